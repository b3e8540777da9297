#pragma once
// The background update check: at start-up and then every six hours until a
// newer, verified package is parked for installation at exit. Silent.
#include <chrono>
#include <stop_token>

#include "desktop/app.hpp"
#include "update/client.hpp"

namespace nerova::update {

// Pause after an attempt that parked nothing, from the end of that attempt.
inline constexpr std::chrono::seconds UPDATE_CHECK_INTERVAL{21'600};
// Overall time-out of each request: the manifest and the package download.
inline constexpr std::chrono::seconds UPDATE_REQUEST_TIMEOUT{30};

// The options the task sets on top of the configuration's settings.
[[nodiscard]] UpdateOptions update_task_options();

// One attempt: check, download, verify, park. Success covers both "no newer
// version" and "parked". `options` exists for tests (a trusted test CA); its
// stop token cancels the requests.
UpdateResult<void> stage_update(const desktop::App& app,
                                const UpdateOptions& options = update_task_options());

// Attempts until one parks an update, sleeping `interval` on the monotonic
// clock between attempts. Every failure is silent, an exception included:
// the next attempt follows. Ends early when `stop` is requested, cancelling
// a request in flight (the stop token comes first so that std::jthread hands
// over its own; it replaces the one in `options`).
void update_task(std::stop_token stop, desktop::App app,
                 std::chrono::steady_clock::duration interval = UPDATE_CHECK_INTERVAL,
                 UpdateOptions options = update_task_options());

// Starts `update_task` on a worker thread and returns at once. The worker is
// one of the application's resources: the exit clean-up asks it to stop and
// waits for it to end.
void start_update_task(const desktop::App& app);
// The same with the task's interval and options (tests).
void start_update_task(const desktop::App& app, std::chrono::steady_clock::duration interval,
                       UpdateOptions options);

}  // namespace nerova::update
