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

enum class Staged { Nothing, Parked };

UpdateResult<Staged> stage(const desktop::App& app, const UpdateOptions& options) {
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
  if (!found->has_value()) return Staged::Nothing;
  auto package = download_update(**found, {}, options.stop);
  if (!package) return std::unexpected(package.error());

  auto slot = lock_pending(app);
  *slot = StagedUpdate{**std::move(found), *std::move(package)};
  return Staged::Parked;
}

// Whether the attempt parked an update. The task never takes the pending
// lock again after parking: the exit path holds it while it installs, and
// waits for this thread to end.
bool attempt_parks(const desktop::App& app, const UpdateOptions& options) {
  try {
    const auto staged = stage(app, options);
    return staged && *staged == Staged::Parked;
  } catch (...) {
    return false;  // a failed attempt like any other
  }
}

// Owns the task's thread for the exit clean-up: releasing it requests stop
// and joins.
struct UpdateWorker {
  std::jthread thread;

  UpdateWorker() = default;
  UpdateWorker(const UpdateWorker&) = delete;
  UpdateWorker& operator=(const UpdateWorker&) = delete;
  ~UpdateWorker() {
    // The task's own application handle can be the last one, so the table
    // may go on the task's thread, which cannot wait for itself.
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
  }
};

}  // namespace

UpdateOptions update_task_options() {
  UpdateOptions options;
  options.timeout = UPDATE_REQUEST_TIMEOUT;
  options.relaunch_after_install = false;
  return options;
}

UpdateResult<void> stage_update(const desktop::App& app, const UpdateOptions& options) {
  auto staged = stage(app, options);
  if (!staged) return std::unexpected(staged.error());
  return {};
}

void update_task(std::stop_token stop, desktop::App app,
                 std::chrono::steady_clock::duration interval, UpdateOptions options) {
  options.stop = stop;
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    if (attempt_parks(app, options)) return;
    const auto deadline = std::chrono::steady_clock::now() + interval;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, deadline, [] { return false; });
  }
}

void start_update_task(const desktop::App& app) {
  start_update_task(app, UPDATE_CHECK_INTERVAL, update_task_options());
}

void start_update_task(const desktop::App& app, std::chrono::steady_clock::duration interval,
                       UpdateOptions options) {
  auto worker = std::make_shared<UpdateWorker>();
  worker->thread = std::jthread(update_task, app, interval, std::move(options));
  app.add_resource("update task", std::move(worker));
}

}  // namespace nerova::update
