// The in-memory backend's main-loop calls, which the wiring tests of the
// modules above (the single-instance receiver) stand on.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "desktop/headless/headless_backend.hpp"

namespace nerova::desktop {
namespace {

struct Listener final : BackendListener {
  void on_ready() override {}
  void on_close_requested(WindowId) override {}
  void on_window_destroyed(WindowId) override {}
  void on_menu_event(WindowId, const std::string&) override {}
  void on_window_event(WindowId, WindowEventKind) override {}
  void on_web_view_created(WindowId, const Result<void>&) override {}
};

struct Loop {
  std::shared_ptr<HeadlessBackend::Record> record = std::make_shared<HeadlessBackend::Record>();
  HeadlessBackend backend{record};
  Listener listener;
  std::vector<int> calls;

  int run() { return backend.run(listener); }
};

TEST(HeadlessLoop, AWatchFiresOnEachReadinessUntilItIsDropped) {
  Loop loop;
  auto watch = loop.backend.watch_readable(7, [&] { loop.calls.push_back(7); });
  auto other = loop.backend.watch_readable(8, [&] { loop.calls.push_back(8); });
  loop.backend.descriptor_ready(7);
  loop.backend.descriptor_ready(7);
  loop.run();
  EXPECT_EQ(loop.calls, (std::vector<int>{7, 7}));

  // Dropped after the readiness was queued, before its turn: nothing runs.
  loop.backend.descriptor_ready(7);
  watch.reset();
  loop.run();
  EXPECT_EQ(loop.calls, (std::vector<int>{7, 7}));
  EXPECT_EQ(loop.backend.watches_on(7), 0u);
  EXPECT_EQ(loop.backend.watches_on(8), 1u);
}

TEST(HeadlessLoop, ATimerFiresOnceAndMayDropItselfOrBeDroppedFirst) {
  Loop loop;
  std::unique_ptr<LoopSource> kept;
  kept = loop.backend.after(std::chrono::milliseconds(5), [&] {
    loop.calls.push_back(1);
    kept.reset();  // from inside its own callback
  });
  auto dropped = loop.backend.after(std::chrono::milliseconds(5), [&] { loop.calls.push_back(2); });
  dropped.reset();
  loop.run();
  loop.run();
  EXPECT_EQ(loop.calls, (std::vector<int>{1}));
  EXPECT_EQ(kept, nullptr);
}

TEST(HeadlessBrowser, RecordsEachAddressInOrder) {
  Loop loop;
  for (const char* href : {"https://a.example/", "https://b.example/x"}) {
    auto url = net::Url::parse(href);
    ASSERT_TRUE(url.has_value());
    loop.backend.open_in_default_browser(*url);
  }
  EXPECT_EQ(loop.record->opened_in_browser,
            (std::vector<std::string>{"https://a.example/", "https://b.example/x"}));
}

}  // namespace
}  // namespace nerova::desktop
