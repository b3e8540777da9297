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

#include "instance/posix/handoff_listener.hpp"
#include "instance/posix/main_loop.hpp"
#include "instance/posix/unique_fd.hpp"
#include "instance/single_instance.hpp"

namespace nerova::instance::posix {

struct SocketPaths {
  std::string socket;  // <dir>/<identifier>-sim
  std::string lock;    // <dir>/<identifier>-sim.lock
};
[[nodiscard]] SocketPaths socket_paths(const std::string& dir, const InstanceNames& names);

class SocketTransport final : public InstanceTransport {
 public:
  SocketTransport(InstanceNames names, std::shared_ptr<MainLoop> loop,
                  ListenerOptions options = {});

  InstanceRole take_lock() override;
  std::shared_ptr<void> serve(HandoffReceiver receive) override;
  bool find_running_instance() override;
  std::optional<int> forward(std::uint32_t tag, std::span<const std::uint8_t> payload,
                             std::string_view activation_token,
                             std::chrono::milliseconds timeout) override;
  [[nodiscard]] LaunchContext launch_context() override;

 private:
  InstanceNames m_names;
  std::shared_ptr<MainLoop> m_loop;
  ListenerOptions m_options;
  std::optional<SocketPaths> m_paths;  // nothing when no private folder could be had
  UniqueFd m_lock;
  UniqueFd m_peer;
};

// Pieces of the launch context, apart for tests.
[[nodiscard]] std::string current_directory();
[[nodiscard]] std::vector<std::string> split_command_line(std::string_view bytes);
[[nodiscard]] std::vector<std::string> command_line();
// The launcher's activation token: XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID. Both are removed from the environment, as the
// launcher's permission is this launch's alone; empty when neither holds a
// token that can travel.
[[nodiscard]] std::string take_activation_token();

}  // namespace nerova::instance::posix
