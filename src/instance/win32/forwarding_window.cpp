#include "instance/win32/forwarding_window.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "base/win32/wide_text.hpp"
#include "instance/launch_payload.hpp"

namespace nerova::instance::win32 {

using nerova::win32::to_utf8;
using nerova::win32::to_wide;

namespace {

// What the window holds from WM_CREATE to WM_DESTROY. The receiver is
// shared so that a receiver whose work ends up destroying the window (an exit
// clean-up, say) is still alive until it returns.
struct Attached {
  std::shared_ptr<HandoffReceiver> receive;
};

// Kept in this process, by window, and not in the window's user data: any
// process of the session can write that (Wine lets it), and a pointer read
// back from there could point anywhere.
class AttachedTable {
 public:
  void attach(HWND window, std::unique_ptr<Attached> attached) {
    const std::lock_guard lock(m_mutex);
    m_table[window] = std::move(attached);
  }
  [[nodiscard]] std::shared_ptr<HandoffReceiver> receiver(HWND window) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_table.find(window);
    return found == m_table.end() ? nullptr : found->second->receive;
  }
  // Handed back so that it dies outside the lock: a receiver's destructor
  // may do anything.
  [[nodiscard]] std::unique_ptr<Attached> detach(HWND window) {
    const std::lock_guard lock(m_mutex);
    const auto node = m_table.extract(window);
    return node.empty() ? nullptr : std::move(node.mapped());
  }

 private:
  std::mutex m_mutex;
  std::map<HWND, std::unique_ptr<Attached>> m_table;
};

AttachedTable& attached_table() {
  // Never destroyed: a window still open when the process ends keeps a
  // receiver that holds the application, which must not be let go from a
  // static destructor.
  static auto* const table = new AttachedTable;
  return *table;
}

// Only the two tags of our launches are delivered; anything else sent to a
// window whose name is public is answered and dropped.
bool is_launch_tag(ULONG_PTR tag) {
  return tag == LAUNCH_TAG || tag == LEGACY_LAUNCH_TAG;
}

LRESULT on_copy_data(HWND window, LPARAM lparam) noexcept {
  const auto* message = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  if (message == nullptr || !is_launch_tag(message->dwData)) return COPYDATA_HANDLED;
  const std::shared_ptr<HandoffReceiver> receive = attached_table().receiver(window);
  if (!receive || !*receive) return COPYDATA_HANDLED;
  // A null pointer is an empty payload, whatever length came with it.
  const std::span<const std::uint8_t> payload =
      message->lpData == nullptr
          ? std::span<const std::uint8_t>()
          : std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(message->lpData),
                                          message->cbData);
  try {
    (*receive)(static_cast<std::uint32_t>(message->dwData), payload, {});
  } catch (...) {
    // Unwinding through the system's dispatch code is undefined; the launch
    // that sent this is answered all the same.
  }
  return COPYDATA_HANDLED;
}

LRESULT CALLBACK forwarding_window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) noexcept {
  switch (message) {
    case WM_CREATE: {
      // The creation parameter points at the owner of the receiver; taking
      // it over here leaves nothing behind when creation fails before.
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      auto* pending = create == nullptr
                          ? nullptr
                          : static_cast<std::unique_ptr<Attached>*>(create->lpCreateParams);
      if (pending == nullptr || !*pending) return 0;
      try {
        attached_table().attach(window, std::move(*pending));
      } catch (...) {
        return -1;  // out of memory: no window rather than one that drops every launch
      }
      return 0;
    }
    case WM_COPYDATA:
      return on_copy_data(window, lparam);
    case WM_DESTROY:
      static_cast<void>(attached_table().detach(window));
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

UniqueWindow create_forwarding_window(const InstanceNames& names, HandoffReceiver receive) {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  const std::wstring class_name = to_wide(names.window_class);
  const std::wstring title = to_wide(names.window_title);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = forwarding_window_procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = class_name.c_str();
  // A failure shows as a window that cannot be created; a class registered
  // by an earlier window of this process is the same class.
  static_cast<void>(RegisterClassExW(&window_class));

  auto pending =
      std::make_unique<Attached>(Attached{std::make_shared<HandoffReceiver>(std::move(receive))});
  UniqueWindow window(CreateWindowExW(FORWARDING_WINDOW_EX_STYLE, class_name.c_str(), title.c_str(),
                                      0, 0, 0, 0, 0, nullptr, nullptr, module, &pending));
  if (window) SetWindowLongPtrW(window.get(), GWL_STYLE, LONG_PTR{FORWARDING_WINDOW_STYLE});
  return window;
}

}  // namespace nerova::instance::win32
