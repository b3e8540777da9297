#include "instance/win32/window_transport.hpp"

#include <algorithm>
#include <limits>

#include "base/win32/wide_text.hpp"
#include "instance/single_instance.hpp"
#include "instance/win32/forwarding_window.hpp"

namespace nerova::instance {

std::unique_ptr<InstanceTransport> make_native_transport(const desktop::App&,
                                                         const InstanceNames& names) {
  return std::make_unique<win32::WindowTransport>(names);
}

namespace win32 {

using nerova::win32::to_wide;

namespace {

// What the first instance holds for its whole life. The exit clean-up drops
// it on the thread that created both, which is what ReleaseMutex and
// DestroyWindow require; the lock goes first so that a launch arriving now
// becomes a first instance instead of finding a window about to vanish.
class Held {
 public:
  Held(UniqueKernelHandle mutex, UniqueWindow window)
      : m_mutex(std::move(mutex)), m_window(std::move(window)) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (m_mutex) static_cast<void>(ReleaseMutex(m_mutex.get()));
    m_mutex.reset();
    m_window.reset();  // WM_DESTROY lets the receiver go
  }

 private:
  UniqueKernelHandle m_mutex;
  UniqueWindow m_window;
};

}  // namespace

InstanceRole WindowTransport::take_lock() {
  const std::wstring name = to_wide(m_names.lock);
  UniqueKernelHandle mutex(CreateMutexW(nullptr, TRUE, name.c_str()));
  // Read before anything else can overwrite it; it is set on success too.
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return InstanceRole::Second;
  // Without a mutex at all (access denied, say) this still runs as the first
  // instance: two instances side by side are better than none.
  m_mutex = std::move(mutex);
  return InstanceRole::First;
}

std::shared_ptr<void> WindowTransport::serve(HandoffReceiver receive) {
  // A window that cannot be created is not reported: later launches look
  // for it, warn and end, as they would with a first instance that hangs.
  UniqueWindow window = create_forwarding_window(m_names, std::move(receive));
  return std::make_shared<Held>(std::move(m_mutex), std::move(window));
}

bool WindowTransport::find_running_instance() {
  const std::wstring class_name = to_wide(m_names.window_class);
  const std::wstring title = to_wide(m_names.window_title);
  m_target = FindWindowW(class_name.c_str(), title.c_str());
  return m_target != nullptr;
}

Result<void> WindowTransport::forward(std::uint32_t tag, std::span<const std::uint8_t> payload,
                                      std::string_view /*activation_token*/,
                                      std::chrono::milliseconds timeout) {
  if (m_target == nullptr) {
    return std::unexpected(
        Error::system(static_cast<int>(ERROR_INVALID_WINDOW_HANDLE), "no running instance found"));
  }
  if (payload.size() > std::numeric_limits<DWORD>::max()) {
    return std::unexpected(
        Error::system(static_cast<int>(ERROR_INVALID_PARAMETER), "the hand-off is too large"));
  }
  // Only a process that may take the foreground can pass that right on; the
  // running instance needs it to bring its window forward.
  DWORD owner = 0;
  static_cast<void>(GetWindowThreadProcessId(m_target, &owner));
  if (owner != 0) static_cast<void>(AllowSetForegroundWindow(owner));

  COPYDATASTRUCT message{};
  message.dwData = tag;
  message.cbData = static_cast<DWORD>(payload.size());
  // The system copies the bytes into the receiver; nobody writes through this.
  message.lpData = const_cast<std::uint8_t*>(payload.data());
  const auto wait = static_cast<UINT>(std::clamp<std::chrono::milliseconds::rep>(
      timeout.count(), 0, std::numeric_limits<UINT>::max()));
  SetLastError(ERROR_SUCCESS);
  const LRESULT sent = SendMessageTimeoutW(
      m_target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message), SMTO_NORMAL, wait, nullptr);
  if (sent == 0) {
    return std::unexpected(
        Error::system(static_cast<int>(GetLastError()), "the hand-off was not answered"));
  }
  return {};
}

LaunchContext WindowTransport::launch_context() {
  // Windows passes the right to take the foreground with AllowSetForegroundWindow.
  return {current_directory(), command_line(), {}};
}

}  // namespace win32
}  // namespace nerova::instance
