#include "update/update_task.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/fatal.hpp"
#include "update/platform.hpp"

namespace nerova::update {

namespace {

PendingUpdate::Guard lock_pending(PendingUpdate& pending) {
  auto slot = pending.lock();
  if (!slot) fatal(UPDATE_LOCK_STOP, "poisoned");
  return *std::move(slot);
}

enum class Staged { Nothing, Parked };

UpdateResult<Staged> stage(const UpdateSubject& subject, PendingUpdate& pending,
                           const UpdateOptions& options) {
  auto client = UpdateClient::build(subject.settings, options, subject.product_name,
                                    subject.running, this_platform(), current_executable_path);
  if (!client) return std::unexpected(client.error());
  auto found = client->check();
  if (!found) return std::unexpected(found.error());
  if (!found->has_value()) return Staged::Nothing;
  auto package = download_update(**found, {}, options.stop);
  if (!package) return std::unexpected(package.error());

  auto slot = lock_pending(pending);
  *slot = StagedUpdate{**std::move(found), *std::move(package)};
  return Staged::Parked;
}

// Whether the attempt parked an update. The task never takes the pending
// lock again after parking: the exit path holds it while it installs, and
// waits for this thread to end.
bool attempt_parks(const UpdateSubject& subject, PendingUpdate& pending,
                   const UpdateOptions& options) {
  try {
    const auto staged = stage(subject, pending, options);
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

UpdateResult<void> stage_update(const UpdateSubject& subject, PendingUpdate& pending,
                                const UpdateOptions& options) {
  auto staged = stage(subject, pending, options);
  if (!staged) return std::unexpected(staged.error());
  return {};
}

void update_task(std::stop_token stop, UpdateTaskInputs inputs,
                 std::chrono::steady_clock::duration interval, UpdateOptions options) {
  options.stop = stop;
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    if (attempt_parks(*inputs.subject, *inputs.pending, options)) return;
    release_freed_memory();
    const auto deadline = std::chrono::steady_clock::now() + interval;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, deadline, [] { return false; });
  }
}

void start_update_task(UpdateTaskInputs inputs, std::chrono::steady_clock::duration interval,
                       UpdateOptions options) {
  const desktop::App app = inputs.app;
  auto worker = std::make_shared<UpdateWorker>();
  worker->thread = std::jthread(update_task, std::move(inputs), interval, std::move(options));
  app.add_resource("update task", std::move(worker));
}

}  // namespace nerova::update
