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

// Looks for the running instance and hands this launch to it; warns when it
// cannot. `toolkit_token` gives the activation token a started toolkit may
// already have taken from the environment.
void hand_over(InstanceTransport& transport, const std::function<std::string()>& toolkit_token) {
  bool found = false;
  for (int attempt = 0; attempt < SEARCH_ATTEMPTS && !found; ++attempt) {
    found = transport.find_running_instance();
    if (!found) std::this_thread::sleep_for(SEARCH_INTERVAL);
  }
  if (!found) {
    diag::warn(SINGLE_INSTANCE_TARGET, not_found_warning());
    return;
  }
  LaunchContext launch = transport.launch_context();
  if (launch.activation_token.empty() && toolkit_token) launch.activation_token = toolkit_token();
  forward_launch(transport, launch);
}

[[noreturn]] void end_later_launch() {
  // A toolkit may have started helper threads by now; running static
  // destructors under them could crash a launch that has nothing left to do.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

void hand_over_if_running(std::string_view identifier) {
  const std::unique_ptr<InstanceTransport> transport =
      make_early_transport(instance_names(identifier));
  if (!transport || !transport->lock_held_elsewhere()) return;
  hand_over(*transport, {});
  end_later_launch();
}

Result<void> SingleInstanceGuard::initialize(desktop::App& app, const nlohmann::json*) {
  std::unique_ptr<InstanceTransport> transport =
      m_make_transport(app, instance_names(app.config().identifier));
  if (transport->take_lock() == InstanceRole::Second) hand_over_and_exit(app, *transport);

  // The receiver is one of the application's resources, so it refers to the
  // application weakly: a strong handle would keep the application alive
  // whenever it ends without its exit clean-up.
  auto receive = [weak = desktop::WeakApp(app), handler = m_handler](
                     std::uint32_t tag, std::span<const std::uint8_t> payload,
                     std::string_view activation_token) {
    std::optional<LaunchRecord> record = decode_launch_payload(tag, payload);
    const std::optional<desktop::App> handle = weak.lock();
    if (!record || !handler || !handle) return;
    handler(*handle, LaunchContext{std::move(record->working_directory),
                                   std::move(record->arguments), std::string(activation_token)});
  };
  app.add_resource(std::string(SINGLE_INSTANCE_COMPONENT), transport->serve(std::move(receive)));
  return {};
}

void SingleInstanceGuard::hand_over_and_exit(const desktop::App& app,
                                             InstanceTransport& transport) {
  hand_over(transport, [&app] { return app.launch_activation_token(); });
  app.cleanup_before_exit();
  end_later_launch();
}

}  // namespace nerova::instance
