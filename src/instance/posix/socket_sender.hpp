#pragma once
// The later launch's side of the Linux single-instance transport: the
// running instance's socket, found by the instance names, and this launch's
// context. The launcher uses it alone; the guard's transport through its own.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instance/later_launch.hpp"
#include "instance/posix/unique_fd.hpp"

namespace nerova::instance::posix {

struct SocketPaths {
  std::string socket;  // <dir>/<identifier>-sim
  std::string lock;    // <dir>/<identifier>-sim.lock
};
[[nodiscard]] SocketPaths socket_paths(const std::string& dir, const InstanceNames& names);

class SocketSender final : public LaunchForwarder {
 public:
  // Nothing to look for when `socket` is nothing (no private folder).
  explicit SocketSender(std::optional<std::string> socket = std::nullopt)
      : m_socket(std::move(socket)) {}
  // The socket of the instance named `names`, in this user's private folder.
  [[nodiscard]] static SocketSender for_instance(const InstanceNames& names);

  // One connection attempt; a listener whose queue stays full for longer
  // than one search interval counts as not found.
  bool find_running_instance() override;
  Result<void> forward(std::uint32_t tag, std::span<const std::uint8_t> payload,
                       std::string_view activation_token,
                       std::chrono::milliseconds timeout) override;
  [[nodiscard]] LaunchContext launch_context() override;

 private:
  std::optional<std::string> m_socket;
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
