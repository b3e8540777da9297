// The first instance's side of the Windows transport, in this process: what
// it holds, and the order in which dropping it lets go. Prints "key=value"
// lines (see probe_support.hpp); the test reads them.
#include <windows.h>

#include <memory>
#include <string>

#include "instance/single_instance.hpp"
#include "instance/win32/window_transport.hpp"
#include "probe_support.hpp"

namespace nerova::instance_probe {

namespace {

using instance::InstanceRole;
using instance::win32::WindowTransport;

bool mutex_exists(const std::string& name) {
  const std::wstring wide(name.begin(), name.end());
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, wide.c_str());
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

// Lives in the receiver, which the window lets go while it is destroyed:
// what it sees then is the state at the end of the release.
struct Witness {
  std::string lock;
  HWND window = nullptr;
  ~Witness() {
    print("lock_at_receiver_release", mutex_exists(lock));
    print("window_at_receiver_release", IsWindow(window) != FALSE);
  }
};

}  // namespace

int release_order() {
  // A name of this process alone, so that nothing else can be holding it.
  const auto names =
      instance::instance_names("nerova.instance-probe." + std::to_string(GetCurrentProcessId()));
  WindowTransport first(names);
  print("first", first.take_lock() == InstanceRole::First);
  print("second_while_held", WindowTransport(names).take_lock() == InstanceRole::Second);

  auto witness = std::make_shared<Witness>();
  witness->lock = names.lock;
  std::weak_ptr<Witness> watching = witness;
  std::shared_ptr<void> held =
      first.serve([witness = std::move(witness)](std::uint32_t, std::span<const std::uint8_t>,
                                                 std::string_view) {});
  const std::wstring class_name(names.window_class.begin(), names.window_class.end());
  const std::wstring title(names.window_title.begin(), names.window_title.end());
  HWND window = FindWindowW(class_name.c_str(), title.c_str());
  print("window", window != nullptr);
  if (auto alive = watching.lock()) alive->window = window;

  held.reset();
  print("receiver_released", watching.expired());
  print("lock_after", mutex_exists(names.lock));
  print("window_after", IsWindow(window) != FALSE);
  print("first_again", WindowTransport(names).take_lock() == InstanceRole::First);
  return 0;
}

}  // namespace nerova::instance_probe
