#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "base/diagnostics.hpp"
#include "base/fatal.hpp"
#include "base/poison_mutex.hpp"

namespace nerova {
namespace {

TEST(Diagnostics, NothingIsDeliveredWithoutASinkAndEverythingWithOne) {
  diag::warn("test", "before any sink");  // must not crash or block
  diag::step("before any sink");
  std::vector<diag::Record> seen;
  diag::set_sink([&](const diag::Record& r) { seen.push_back(r); });
  diag::warn("single_instance", "a warning");
  diag::error("webview", "an error");
  diag::step("toolkit ready");
  diag::set_sink({});
  diag::warn("test", "after removal");
  diag::step("after removal");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].level, diag::Level::Warning);
  EXPECT_EQ(seen[0].target, "single_instance");
  EXPECT_EQ(seen[0].message, "a warning");
  EXPECT_EQ(seen[1].level, diag::Level::Error);
  EXPECT_EQ(seen[2].level, diag::Level::Step);
  EXPECT_EQ(seen[2].target, diag::STARTUP);
  EXPECT_EQ(seen[2].message, "toolkit ready");
}

TEST(Fatal, TheLineIsTheCallersMessageThenTheDescription) {
  EXPECT_EQ(fatal_line("stop here", "why"), "stop here: why\n");
  EXPECT_EQ(fatal_line("stop here", ""), "stop here\n");
  EXPECT_EQ(fatal_line("Prefix with separator: ", "why"), "Prefix with separator: why\n");
}

TEST(PoisonMutex, AHolderThatDiesByExceptionPoisonsEveryLaterLock) {
  PoisonMutex<int> mutex(1);
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    **guard = 2;
  }
  EXPECT_FALSE(mutex.is_poisoned());
  EXPECT_THROW(
      {
        auto guard = mutex.lock();
        **guard = 3;
        throw std::runtime_error("died while holding the lock");
      },
      std::runtime_error);
  EXPECT_TRUE(mutex.is_poisoned());
  EXPECT_FALSE(mutex.lock().has_value());
  std::thread other([&] { EXPECT_FALSE(mutex.lock().has_value()); });
  other.join();
}

}  // namespace
}  // namespace nerova
