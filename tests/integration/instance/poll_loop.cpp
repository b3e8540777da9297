/*
 * Implements the poll-based loop and its shell backend. Watches and timers sit in two maps keyed
 * by ids from one shared counter, and each registration returns a PollSource whose destruction
 * erases that id. turn() bounds its wait by the nearest timer, polls the watched descriptors once,
 * runs the ready callbacks, then fires and drops due timers. PollBackend::run alternates draining
 * its dispatched tasks with turns until quit() sets an exit code.
 */
#include "poll_loop.hpp"

#include <poll.h>

#include <algorithm>
#include <vector>

namespace nerova::instance::testing {

// Holds the loop weakly, so a handle destroyed after the loop is gone does nothing instead of
// reaching into a freed loop.
class PollSource final : public posix::LoopSource {
 public:
  PollSource(std::weak_ptr<PollLoop> loop, std::uint64_t id) : m_loop(std::move(loop)), m_id(id) {}
  ~PollSource() override {
    if (auto loop = m_loop.lock()) loop->remove(m_id);
  }

 private:
  std::weak_ptr<PollLoop> m_loop;
  std::uint64_t m_id;
};

std::unique_ptr<posix::LoopSource> PollLoop::watch_readable(int fd, std::function<void()> ready) {
  // Watches and timers share one counter, so remove() can erase an id from both maps without
  // knowing its kind.
  const auto id = m_next++;
  // Kept behind a shared_ptr so turn() can hold a copy alive while the callback destroys its own
  // source.
  m_watches.emplace(id, Watch{fd, std::make_shared<std::function<void()>>(std::move(ready))});
  return std::make_unique<PollSource>(weak_from_this(), id);
}

std::unique_ptr<posix::LoopSource> PollLoop::after(std::chrono::milliseconds delay,
                                                   std::function<void()> fire) {
  const auto id = m_next++;
  m_timers.emplace(
      id, Timer{Clock::now() + delay, std::make_shared<std::function<void()>>(std::move(fire))});
  return std::make_unique<PollSource>(weak_from_this(), id);
}

void PollLoop::remove(std::uint64_t id) {
  m_watches.erase(id);
  m_timers.erase(id);
}

void PollLoop::turn(std::chrono::milliseconds wait) {
  auto now = Clock::now();
  // Shrinks the wait to the nearest timer, rounded up so poll does not wake just short of it; an
  // overdue timer clamps to zero. A timer 12.3 ms away with a wait of 20 gives 13.
  for (const auto& [id, timer] : m_timers) {
    wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                              std::max(timer.at - now, Clock::duration{})));
  }
  // Parallel vectors: ids[i] names the watch polled in fds[i], looked up again after poll because
  // callbacks may change the map.
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  for (const auto& [id, watch] : m_watches) {
    fds.push_back({watch.fd, POLLIN, 0});
    ids.push_back(id);
  }
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
  for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    auto it = m_watches.find(ids[i]);
    if (it == m_watches.end()) continue;            // removed by an earlier callback
    const Callback callback = it->second.callback;  // may remove itself while running
    (*callback)();
  }
  now = Clock::now();
  // Due ids are gathered first because a firing timer may add or remove timers, which would break
  // iteration over the map.
  std::vector<std::uint64_t> due;
  for (const auto& [id, timer] : m_timers) {
    if (timer.at <= now) due.push_back(id);
  }
  for (const auto id : due) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) continue;
    const Callback callback = it->second.callback;
    // Erased before it runs, so a one-shot timer never fires twice even if its callback re-arms
    // through after().
    m_timers.erase(it);
    (*callback)();
  }
}

bool PollLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) turn(std::chrono::milliseconds(20));
  return done();
}

std::unexpected<Error> PollBackend::unsupported() {
  return fail(desktop::DesktopError::Unsupported, "the test host has no windows");
}

// on_ready comes before any task or turn. A task that calls quit() stops the rest of the queue at
// once; tasks dispatched during a turn wait for the next round.
int PollBackend::run(desktop::BackendListener& listener) {
  listener.on_ready();
  while (!m_exit) {
    while (!m_queue.empty() && !m_exit) {
      auto task = std::move(m_queue.front());
      m_queue.pop_front();
      task();
    }
    m_loop->turn(std::chrono::milliseconds(100));
  }
  return *m_exit;
}

}  // namespace nerova::instance::testing
