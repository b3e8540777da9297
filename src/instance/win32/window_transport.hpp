#pragma once
// The Windows single-instance transport.
//
// Who is first is decided by a named mutex in the session's namespace,
// created with initial ownership: the system answers "already exists" to
// every launch after the first, and forgets the name when its last handle
// goes, however the holder ends. Nobody ever waits on it. The first
// instance also keeps a hidden forwarding window; a later launch finds it by
// class name and title and sends it one WM_COPYDATA.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "base/win32/handles.hpp"
#include "instance/later_launch.hpp"

namespace nerova::instance::win32 {

using UniqueKernelHandle = nerova::win32::KernelHandle;

class WindowTransport final : public InstanceTransport {
 public:
  explicit WindowTransport(InstanceNames names) : m_names(std::move(names)) {}

  InstanceRole take_lock() override;
  std::shared_ptr<void> serve(HandoffReceiver receive) override;
  bool find_running_instance() override;
  Result<void> forward(std::uint32_t tag, std::span<const std::uint8_t> payload,
                       std::string_view activation_token,
                       std::chrono::milliseconds timeout) override;
  [[nodiscard]] LaunchContext launch_context() override;
  [[nodiscard]] bool lock_held_elsewhere() override;

 private:
  InstanceNames m_names;
  UniqueKernelHandle m_mutex;  // the first instance's, until serve() takes it
  HWND m_target = nullptr;     // the running instance's window; not ours to destroy
};

// Pieces of the launch context, apart for tests.
[[nodiscard]] std::string current_directory();
[[nodiscard]] std::vector<std::string> command_line();

}  // namespace nerova::instance::win32
