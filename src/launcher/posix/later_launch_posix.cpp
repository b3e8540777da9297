// The fast path of a later launch: the running instance's socket, straight.
//
// Only the holder of the instance lock ever binds and listens on the socket,
// so a connection it accepts is proof enough that an instance runs: this
// launch is a later one. Anything less (no folder, no socket, a dead
// instance's socket, a full queue, an instance between taking the lock and
// listening) proves nothing, and the launch goes on to the guard, which
// decides by the lock as always.
#include <string>

#include "base/diagnostics.hpp"
#include "instance/launch_payload.hpp"
#include "instance/posix/handoff_socket.hpp"
#include "instance/posix/runtime_dir.hpp"
#include "instance/posix/socket_transport.hpp"
#include "instance/single_instance.hpp"
#include "launcher/launcher.hpp"

namespace nerova::launcher {

namespace {

namespace posix = instance::posix;

// The guard's own warning for a hand-off that was not answered.
std::string forward_failed_warning(int error) {
  return "single_instance failed to forward arguments to the running instance within " +
         std::to_string(instance::FORWARD_TIMEOUT.count()) + "ms (error " + std::to_string(error) +
         ")";
}

}  // namespace

HandOff hand_to_running_instance(std::string_view identifier) {
  auto dir = posix::private_runtime_dir(identifier);
  if (!dir) return HandOff::NoInstance;
  // The socket's name is the instance lock's, as the transport forms it.
  const std::string socket = *dir + "/" + std::string(identifier) + "-sim";
  // One search attempt of the guard's: a queue that stays full for longer
  // is left to the guard's own attempts.
  auto peer = posix::connect_to(socket, instance::SEARCH_INTERVAL);
  if (!peer) return HandOff::NoInstance;

  // Taken only now: a launch that goes on to start the program keeps its
  // token for the toolkit.
  const std::string token = posix::take_activation_token();
  const auto payload =
      instance::encode_launch_payload(posix::current_directory(), posix::command_line());
  if (auto error = posix::send_frame(peer->get(), instance::LAUNCH_TAG, payload,
                                     instance::FORWARD_TIMEOUT, token)) {
    diag::warn(instance::SINGLE_INSTANCE_TARGET, forward_failed_warning(*error));
  }
  return HandOff::Forwarded;
}

}  // namespace nerova::launcher
