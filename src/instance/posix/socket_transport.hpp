#pragma once
// The Linux single-instance transport.
//
// Who is first is decided by an exclusive flock() on a lock file beside the
// socket, never by the socket itself: the kernel grants the lock to exactly
// one of any number of simultaneous launches and takes it back when its
// holder dies, however it dies. The socket is only the channel. Only the
// lock holder binds it, after removing whatever is at its path, so a socket
// left by a crashed instance never blocks the next launch; a later launch
// that finds the lock held connects to it, retrying while the holder is
// still between taking the lock and listening. The lock file itself is never
// removed: unlinking it would let two launches lock two different files.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "instance/later_launch.hpp"
#include "instance/posix/handoff_listener.hpp"
#include "instance/posix/main_loop.hpp"
#include "instance/posix/socket_sender.hpp"
#include "instance/posix/unique_fd.hpp"

namespace nerova::instance::posix {

class SocketTransport final : public InstanceTransport {
 public:
  SocketTransport(InstanceNames names, std::shared_ptr<MainLoop> loop,
                  ListenerOptions options = {});

  InstanceRole take_lock() override;
  std::shared_ptr<void> serve(HandoffReceiver receive) override;
  bool find_running_instance() override;
  Result<void> forward(std::uint32_t tag, std::span<const std::uint8_t> payload,
                       std::string_view activation_token,
                       std::chrono::milliseconds timeout) override;
  [[nodiscard]] LaunchContext launch_context() override;

 private:
  InstanceNames m_names;
  std::shared_ptr<MainLoop> m_loop;
  ListenerOptions m_options;
  std::optional<SocketPaths> m_paths;  // nothing when no private folder could be had
  UniqueFd m_lock;
  SocketSender m_sender;  // looks only once the lock has been found held
};

}  // namespace nerova::instance::posix
