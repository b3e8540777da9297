// The fast path of a later launch: the running instance's socket, straight.
//
// Only the holder of the instance lock ever binds and listens on the socket,
// so a connection it accepts is proof enough that an instance runs: this
// launch is a later one. Anything less (no folder, no socket, a dead
// instance's socket, a full queue, an instance between taking the lock and
// listening) proves nothing, and the launch goes on to the guard, which
// decides by the lock as always.
#include "instance/later_launch.hpp"
#include "instance/posix/socket_sender.hpp"
#include "launcher/launcher.hpp"

namespace nerova::launcher {

HandOff hand_to_running_instance(std::string_view identifier) {
  auto sender = instance::posix::SocketSender::for_instance(instance::instance_names(identifier));
  // One search attempt of the guard's: a queue that stays full for longer
  // is left to the guard's own attempts.
  if (!sender.find_running_instance()) return HandOff::NoInstance;
  // The context (and with it the activation token) is taken only now: a
  // launch that goes on to start the program keeps its token for the
  // toolkit.
  instance::forward_launch(sender, sender.launch_context());
  return HandOff::Forwarded;
}

}  // namespace nerova::launcher
