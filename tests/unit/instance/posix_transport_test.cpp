// The pieces of the Linux transport that need no second process: where the
// socket may live, how a launch reads its own command line, and what the
// first instance holds and gives back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "desktop/headless/headless_backend.hpp"
#include "instance/posix/runtime_dir.hpp"
#include "instance/posix/socket_transport.hpp"
#include "instance/single_instance.hpp"
#include "support/test_support.hpp"

namespace nerova::instance {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::string_view IDENTIFIER = "test.nerova.instance.unit";

// A scratch folder, and XDG_RUNTIME_DIR/TMPDIR pointed into it.
class ScratchEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    m_root = m_dir.path().string();
    ::setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
    ::setenv("TMPDIR", m_root.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
  }
  std::string path(std::string_view name) const { return m_root + "/" + std::string(name); }
  nerova::testing::TempDir m_dir;
  std::string m_root;
};

TEST(InstanceNames, AreTheIdentifierWithItsSuffixes) {
  const auto names = instance_names("group.nerova.vault.linux");
  EXPECT_EQ(names.lock, "group.nerova.vault.linux-sim");
  EXPECT_EQ(names.window_class, "group.nerova.vault.linux-sic");
  EXPECT_EQ(names.window_title, "group.nerova.vault.linux-siw");
}

TEST(CommandLine, SplitsTheKernelsArgumentBlock) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"/usr/bin/nerova-vault\0"s, {"/usr/bin/nerova-vault"}},
      {"/p\0\0"s, {"/p", ""}},
      {"/p\0a|b\0\0x\0"s, {"/p", "a|b", "", "x"}},
      {"/p\0unterminated"s, {"/p", "unterminated"}},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(posix::split_command_line(bytes), expected);
  const auto own = posix::command_line();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(fs::path(own.front()).filename(), "unit_instance");
  EXPECT_EQ(posix::current_directory(), fs::current_path().string());
}

TEST(ActivationToken, IsTakenFromTheEnvironmentAndLeavesNothingToInherit) {
  struct Case {
    const char* xdg_activation_token;  // nullptr: unset
    const char* desktop_startup_id;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, ""},
      {nullptr, "host-12-nerova_TIME8765", "host-12-nerova_TIME8765"},
      {"wayland-token", nullptr, "wayland-token"},
      {"wayland-token", "x11-id_TIME1", "wayland-token"},
      {"", "x11-id_TIME1", "x11-id_TIME1"},
      {"bad\ttoken", "x11-id_TIME1", "x11-id_TIME1"},
      {nullptr, "bad\nid", ""},
  };
  for (const auto& c : cases) {
    for (const auto& [name, value] : {std::pair{"XDG_ACTIVATION_TOKEN", c.xdg_activation_token},
                                      std::pair{"DESKTOP_STARTUP_ID", c.desktop_startup_id}}) {
      if (value != nullptr) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    EXPECT_EQ(posix::take_activation_token(), c.expected) << c.expected;
    EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr);
    EXPECT_EQ(std::getenv("DESKTOP_STARTUP_ID"), nullptr);
  }
}

TEST_F(ScratchEnv, OnlyAPrivateFolderOfOursIsUsable) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    bool usable;
  };
  const Case cases[] = {
      {"0700 folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, true},
      {"missing", [](const std::string&) {}, false},
      {"group may enter",
       [](const std::string& p) { ::mkdir(p.c_str(), 0700), ::chmod(p.c_str(), 0710); }, false},
      {"others may read",
       [](const std::string& p) { ::mkdir(p.c_str(), 0700), ::chmod(p.c_str(), 0704); }, false},
      {"a file", [](const std::string& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600)); },
       false},
      {"a link to a private folder",
       [this](const std::string& p) {
         ::mkdir(path("target").c_str(), 0700);
         EXPECT_EQ(::symlink(path("target").c_str(), p.c_str()), 0);
       },
       false},
  };
  for (const auto& c : cases) {
    const std::string dir = path("case-" + std::to_string(&c - cases));
    c.make(dir);
    EXPECT_EQ(posix::check_private_dir(dir).has_value(), c.usable) << c.name;
  }
  if (::getuid() == 0) {
    const std::string foreign = path("foreign");
    ::mkdir(foreign.c_str(), 0700);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(posix::check_private_dir(foreign).has_value()) << "another user's folder";
  }
}

TEST_F(ScratchEnv, RuntimeFolderFallsBackToAPrivateTempFolder) {
  EXPECT_EQ(posix::private_runtime_dir(IDENTIFIER), m_root)
      << "a private XDG_RUNTIME_DIR is used as is";

  const std::string expected =
      m_root + "/" + std::string(IDENTIFIER) + "-" + std::to_string(::getuid());
  for (const char* runtime : {"", "relative/dir", "/nonexistent/nerova"}) {
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    EXPECT_EQ(posix::private_runtime_dir(IDENTIFIER), expected) << "XDG_RUNTIME_DIR=" << runtime;
  }
  struct stat info {};
  ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // Someone else's folder of that name (here: one open to others) is refused.
  ::chmod(expected.c_str(), 0777);
  EXPECT_FALSE(posix::private_runtime_dir(IDENTIFIER).has_value());
}

TEST_F(ScratchEnv, FirstInstanceHoldsLockAndSocketUntilTheExitCleanUp) {
  auto record = std::make_shared<desktop::HeadlessBackend::Record>();
  desktop::AppBuilder builder(std::make_unique<desktop::HeadlessBackend>(record));
  builder.component(std::make_unique<SingleInstanceGuard>(SecondLaunchHandler{}));
  desktop::ShellConfig config;
  config.identifier = std::string(IDENTIFIER);
  auto app = std::move(builder).build(config);
  ASSERT_TRUE(app.has_value());

  const auto paths = posix::socket_paths(m_root, instance_names(IDENTIFIER));
  struct stat info {};
  ASSERT_EQ(::lstat(paths.socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  posix::UniqueFd other(::open(paths.lock.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(other.valid());
  EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << "the lock is held";

  app->cleanup_before_exit();
  EXPECT_NE(::lstat(paths.socket.c_str(), &info), 0) << "the socket is gone";
  EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << "the lock is free";
  EXPECT_EQ(::lstat(paths.lock.c_str(), &info), 0) << "the lock file stays";
}

}  // namespace
}  // namespace nerova::instance
