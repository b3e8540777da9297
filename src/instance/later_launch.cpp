#include "instance/later_launch.hpp"

#include "base/diagnostics.hpp"
#include "instance/launch_payload.hpp"

namespace nerova::instance {

InstanceNames instance_names(std::string_view identifier) {
  const std::string id(identifier);
  return {id, id + "-sim", id + "-sic", id + "-siw"};
}

void forward_launch(LaunchForwarder& to, const LaunchContext& launch) {
  const auto payload = encode_launch_payload(launch.working_directory, launch.arguments);
  auto sent = to.forward(LAUNCH_TAG, payload, launch.activation_token, FORWARD_TIMEOUT);
  if (sent) return;
  // The number alone, as earlier builds wrote it: logs are searched for it.
  const std::string code = sent.error().system_code() ? std::to_string(*sent.error().system_code())
                                                      : sent.error().message;
  diag::warn(SINGLE_INSTANCE_TARGET,
             "single_instance failed to forward arguments to the running instance within " +
                 std::to_string(FORWARD_TIMEOUT.count()) + "ms (error " + code + ")");
}

}  // namespace nerova::instance
