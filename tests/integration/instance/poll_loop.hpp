#pragma once
// A main loop for the test host: poll(2) over the watched descriptors plus
// one-shot timers, and a shell backend that runs it. It stands in for GTK's
// loop so that real processes can run the real guard without a display.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "desktop/backend.hpp"
#include "instance/posix/main_loop.hpp"

namespace nerova::instance::testing {

class PollLoop final : public posix::MainLoop, public std::enable_shared_from_this<PollLoop> {
 public:
  std::unique_ptr<posix::LoopSource> watch_readable(int fd, std::function<void()> ready) override;
  std::unique_ptr<posix::LoopSource> after(std::chrono::milliseconds delay,
                                           std::function<void()> fire) override;

  // One turn: waits up to `wait` for a descriptor or timer, runs what is due.
  void turn(std::chrono::milliseconds wait);
  // Turns until `done()` or the time is up; returns done().
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

 private:
  using Clock = std::chrono::steady_clock;
  using Callback = std::shared_ptr<std::function<void()>>;
  struct Watch {
    int fd;
    Callback callback;
  };
  struct Timer {
    Clock::time_point at;
    Callback callback;
  };
  friend class PollSource;
  void remove(std::uint64_t id);

  std::map<std::uint64_t, Watch> m_watches;
  std::map<std::uint64_t, Timer> m_timers;
  std::uint64_t m_next = 1;
};

class PollBackend final : public desktop::Backend {
 public:
  explicit PollBackend(std::shared_ptr<PollLoop> loop) : m_loop(std::move(loop)) {}
  Result<void> start(const desktop::ShellContext&) override { return {}; }
  Result<desktop::WindowId> create_window(const desktop::WindowOptions&) override {
    return unsupported();
  }
  Result<void> navigate(desktop::WindowId, const net::Url&) override { return unsupported(); }
  Result<void> request_close(desktop::WindowId) override { return unsupported(); }
  Result<void> unminimize(desktop::WindowId) override { return unsupported(); }
  Result<void> set_focus(desktop::WindowId, std::string_view) override { return unsupported(); }
  [[nodiscard]] desktop::UiLanguage ui_language() const override { return {}; }
  // Never asked: the host builds no configuration.
  [[nodiscard]] std::unique_ptr<desktop::IconSource> application_icon_source() const override {
    return nullptr;
  }
  void open_in_default_browser(const net::Url&) override {}
  std::unique_ptr<desktop::LoopSource> watch_readable(int fd,
                                                      std::function<void()> ready) override {
    return m_loop->watch_readable(fd, std::move(ready));
  }
  std::unique_ptr<desktop::LoopSource> after(std::chrono::milliseconds delay,
                                             std::function<void()> fire) override {
    return m_loop->after(delay, std::move(fire));
  }
  void dispatch(std::function<void()> task) override { m_queue.push_back(std::move(task)); }
  int run(desktop::BackendListener& listener) override;
  void quit(int code) override { m_exit = code; }

 private:
  static std::unexpected<Error> unsupported();
  std::shared_ptr<PollLoop> m_loop;
  std::deque<std::function<void()>> m_queue;
  std::optional<int> m_exit;
};

}  // namespace nerova::instance::testing
