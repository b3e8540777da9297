#include "update/update_task.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/fatal.hpp"
#include "update/pending_update.hpp"
#include "update/platform.hpp"
#include "update/updater.hpp"

namespace nerova::update {

namespace {

PendingUpdate::Guard lock_pending(const desktop::App& app) {
  auto slot = app.state<PendingUpdate>().lock();
  if (!slot) fatal(UPDATE_LOCK_STOP, "poisoned");
  return *std::move(slot);
}

bool is_parked(const desktop::App& app) {
  return lock_pending(app)->has_value();
}

}  // namespace

UpdateOptions update_task_options() {
  UpdateOptions options;
  options.timeout = UPDATE_REQUEST_TIMEOUT;
  options.relaunch_after_install = false;
  return options;
}

UpdateResult<void> stage_update(const desktop::App& app, const UpdateOptions& options) {
  const auto& config = app.config();
  auto running = Version::parse(config.version);
  if (!running) {
    UpdateError error{UpdateErrorKind::Manifest,
                      "the running version does not parse: " + config.version,
                      {},
                      0,
                      std::nullopt};
    return std::unexpected(std::move(error));
  }
  auto client = UpdateClient::build(app.state<Updater>().settings, options, config.product_name,
                                    *std::move(running), this_platform(), current_executable_path);
  if (!client) return std::unexpected(client.error());
  auto found = client->check();
  if (!found) return std::unexpected(found.error());
  if (!found->has_value()) return {};
  auto package = download_update(**found);
  if (!package) return std::unexpected(package.error());

  auto slot = lock_pending(app);
  *slot = StagedUpdate{**std::move(found), *std::move(package)};
  return {};
}

void update_task(std::stop_token stop, desktop::App app,
                 std::chrono::steady_clock::duration interval, UpdateOptions options) {
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    (void)stage_update(app, options);  // every failure is silent; the next attempt follows
    if (is_parked(app)) return;
    const auto deadline = std::chrono::steady_clock::now() + interval;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, deadline, [] { return false; });
  }
}

void start_update_task(const desktop::App& app) {
  std::jthread(update_task, app, UPDATE_CHECK_INTERVAL, update_task_options()).detach();
}

}  // namespace nerova::update
