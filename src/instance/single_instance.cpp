#include "instance/single_instance.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/diagnostics.hpp"
#include "instance/launch_payload.hpp"

namespace nerova::instance {

namespace {

std::string not_found_warning() {
  return "single_instance detected an existing instance mutex, but the target window was not "
         "found within " +
         std::to_string(SEARCH_ATTEMPTS * SEARCH_INTERVAL.count()) + "ms";
}

}  // namespace

Result<void> SingleInstanceGuard::initialize(desktop::App& app, const nlohmann::json*) {
  std::unique_ptr<InstanceTransport> transport =
      m_make_transport(app, instance_names(app.config().identifier));
  if (transport->take_lock() == InstanceRole::Second) hand_over_and_exit(app, *transport);

  // The receiver keeps a handle of the application: the exit clean-up, which
  // drops the receiver, is what lets the application go.
  auto receive = [handle = desktop::App(app), handler = m_handler](
                     std::uint32_t tag, std::span<const std::uint8_t> payload,
                     std::string_view activation_token) {
    std::optional<LaunchRecord> record = decode_launch_payload(tag, payload);
    if (!record || !handler) return;
    handler(handle, LaunchContext{std::move(record->working_directory),
                                  std::move(record->arguments), std::string(activation_token)});
  };
  app.add_resource(std::string(SINGLE_INSTANCE_COMPONENT), transport->serve(std::move(receive)));
  return {};
}

void SingleInstanceGuard::hand_over_and_exit(const desktop::App& app,
                                             InstanceTransport& transport) {
  bool found = false;
  for (int attempt = 0; attempt < SEARCH_ATTEMPTS && !found; ++attempt) {
    found = transport.find_running_instance();
    if (!found) std::this_thread::sleep_for(SEARCH_INTERVAL);
  }
  if (!found) {
    diag::warn(SINGLE_INSTANCE_TARGET, not_found_warning());
  } else {
    LaunchContext launch = transport.launch_context();
    // The toolkit may have taken the token from the environment already.
    if (launch.activation_token.empty()) launch.activation_token = app.launch_activation_token();
    forward_launch(transport, launch);
  }
  app.cleanup_before_exit();
  // The toolkit has started its helper threads by now; running static
  // destructors under them could crash a launch that has nothing left to do.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace nerova::instance
