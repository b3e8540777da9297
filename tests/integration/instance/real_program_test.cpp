// The same hand-off between launches of the real program (its test build,
// which writes its diagnostics to a file) on GTK, under a private Xvfb.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/fatal.hpp"
#include "instance/posix/socket_transport.hpp"
#include "instance/single_instance.hpp"
#include "process.hpp"
#include "support/test_support.hpp"

namespace nerova::instance::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// NEROVA_BINARY_DIR comes from the build; if this program is missing or not executable, every test
// skips.
const std::string PROGRAM = std::string(NEROVA_BINARY_DIR) + "/tests/program/nerova-vault-test";
// The identifier from which the socket path under the private runtime directory is derived.
constexpr std::string_view IDENTIFIER = "group.nerova.vault.linux";

// Xvfb points the child at the private server; None strips every display variable and records the
// libraries it loads.
enum class Display { Xvfb, None };

class RealProgram : public ::testing::Test {
 protected:
  // Each test gets its own root holding home, XDG and runtime directories, so the program's socket
  // and files stay out of the real session. The expected socket path is derived the same way the
  // program derives it.
  void SetUp() override {
    if (::access(PROGRAM.c_str(), X_OK) != 0) GTEST_SKIP() << PROGRAM << " not built";
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb not installed";
    ASSERT_FALSE(m_dir.path().empty());
    m_root = m_dir.path().string();
    for (const char* sub : {"home", "data", "cache", "config", "runtime"}) {
      ::mkdir((m_root + "/" + sub).c_str(), 0700);
    }
    // The program's and its web processes' chatter, out of the test output.
    m_output =
        ::open((m_root + "/program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    m_socket = posix::socket_paths(m_root + "/runtime", instance_names(IDENTIFIER)).socket;
    start_xvfb();
  }

  // The program's launches are killed newest first, and the display they were pointed at goes
  // last.
  void TearDown() override {
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) kill_and_reap(*it);
    if (m_xvfb > 0) kill_and_reap(m_xvfb);
    if (m_output >= 0) ::close(m_output);
  }

  // With -displayfd, Xvfb picks a free display number and writes it, followed by a newline, to the
  // given descriptor. Reading that line waits until the server is up.
  void start_xvfb() {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
    Spawn launch;
    launch.argv = {"/usr/bin/Xvfb", "-displayfd", std::to_string(pipe_fds[1]),
                   "-screen",       "0",          "1280x800x24",
                   "-nolisten",     "tcp"};
    launch.output = m_output;
    m_xvfb = spawn(launch);
    ::close(pipe_fds[1]);
    std::string number;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe_fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    m_display = ":" + number;
  }

  // Every launch points HOME and the XDG directories into the root and appends diagnostics to one
  // shared file. The session bus address and X authority are removed so nothing reaches the user's
  // session.
  pid_t launch(std::vector<std::string> extra = {}, int gate = -1, int gate_writer = -1,
               Display display = Display::Xvfb) {
    Spawn launch;
    launch.argv = {PROGRAM};
    launch.argv.insert(launch.argv.end(), extra.begin(), extra.end());
    launch.env = {{"DISPLAY", m_display},
                  {"GDK_BACKEND", "x11"},
                  {"NO_AT_BRIDGE", "1"},
                  {"HOME", m_root + "/home"},
                  {"XDG_DATA_HOME", m_root + "/data"},
                  {"XDG_CACHE_HOME", m_root + "/cache"},
                  {"XDG_CONFIG_HOME", m_root + "/config"},
                  {"XDG_RUNTIME_DIR", m_root + "/runtime"},
                  {"NEROVA_DIAGNOSTICS_LOG", m_root + "/diagnostics.jsonl"}};
    launch.unset = {"DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"};
    // Without any display variable the toolkit cannot start. LD_DEBUG=files makes the loader log
    // each object it opens to loaded.<pid>, which loaded_files reads.
    if (display == Display::None) {
      launch.env.erase("DISPLAY");
      launch.unset.insert(launch.unset.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
      // What the dynamic loader loads, in <root>/loaded.<pid>.
      launch.env["LD_DEBUG"] = "files";
      launch.env["LD_DEBUG_OUTPUT"] = m_root + "/loaded";
    }
    launch.cwd = m_root;
    launch.gate = gate;
    launch.gate_writer = gate_writer;
    launch.output = m_output;
    const pid_t pid = spawn(launch);
    m_children.push_back(pid);
    return pid;
  }

  // The first instance is serving once its socket is there.
  std::optional<ino_t> socket_inode(std::chrono::milliseconds limit = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      // Polls every 20 ms, and only a socket counts, not some other file at the path.
      struct stat info {};
      if (::lstat(m_socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return info.st_ino;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Warnings and errors; the start-up steps the log also holds are not.
  std::vector<nlohmann::json> warnings() const {
    // All launches append to this one file, so it holds lines from every process of the test.
    std::vector<nlohmann::json> found = read_json_lines(m_root + "/diagnostics.jsonl");
    std::erase_if(found,
                  [](const nlohmann::json& line) { return line.value("level", "") == "step"; });
    return found;
  }

  // The files the loader opened for the launch `pid` made with Display::None.
  std::string loaded_files(pid_t pid) const {
    // A missing file reads as empty, which the caller's libc.so check then reports.
    std::ifstream file(m_root + "/loaded." + std::to_string(pid));
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  nerova::testing::TempDir m_dir;
  std::string m_root;
  std::string m_display;
  std::string m_socket;
  pid_t m_xvfb = -1;
  int m_output = -1;
  std::vector<pid_t> m_children;
};

TEST_F(RealProgram, LaterLaunchesEndWithZeroAndTheFirstRunsOn) {
  // The first launch must be serving before any later one starts, or a later one could become the
  // first itself.
  const pid_t first = launch();
  ASSERT_TRUE(socket_inode().has_value());
  struct Case {
    std::vector<std::string> extra;
    Display display;
  };
  // A later launch needs no display: it hands over before the toolkit is
  // loaded, let alone started.
  const std::vector<Case> cases{
      {{}, Display::Xvfb},
      {{"--x", "", "a|b"}, Display::Xvfb},
      {{"--x"}, Display::None},
  };
  // Each later launch must exit 0. For the display-less one, the loader's record shows which
  // libraries it pulled in.
  for (const auto& [extra, display] : cases) {
    const pid_t later = launch(extra, -1, -1, display);
    EXPECT_EQ(wait_exit(later, 20s), 0);
    if (display == Display::None) {
      const std::string loaded = loaded_files(later);
      // Checks first that the record exists at all, so the toolkit checks below cannot pass on an
      // empty file.
      EXPECT_NE(loaded.find("libc.so"), std::string::npos) << "the loader's record";
      for (const char* toolkit : {"libgtk-3", "libwebkit2gtk", "libX11", "-shell.so"}) {
        EXPECT_EQ(loaded.find(toolkit), std::string::npos) << toolkit << " loaded";
      }
    }
  }
  // A zero limit only asks whether the process has already ended.
  EXPECT_FALSE(wait_exit(first, 0ms).has_value()) << "the first instance runs on";
  EXPECT_TRUE(warnings().empty()) << warnings().front().dump();
}

TEST_F(RealProgram, AFirstLaunchWithoutADisplayStops) {
  // With no running instance to hand to, the launch must start the toolkit itself, and without a
  // display it ends with the fatal status.
  EXPECT_EQ(wait_exit(launch({}, -1, -1, Display::None), 20s), FATAL_EXIT_STATUS);
}

TEST_F(RealProgram, AKilledInstanceLeavesNothingThatBlocksTheNext) {
  const pid_t crashed = launch();
  ASSERT_TRUE(socket_inode().has_value());
  // After SIGKILL the socket stays behind with nobody accepting on it. The next launch must see it
  // as stale.
  kill_and_reap(crashed);
  ASSERT_TRUE(fs::exists(m_socket)) << "a killed instance leaves its socket behind";
  const pid_t next = launch();
  // A later launch that took the dead socket for a live instance would give
  // up after a second and end; the first instance stays.
  EXPECT_FALSE(wait_exit(next, 3s).has_value()) << "the next launch is the first instance";
  // Confirms the new first instance also accepts hand-overs, not just that it stayed up.
  EXPECT_EQ(wait_exit(launch(), 20s), 0) << "and takes later launches";
  EXPECT_TRUE(warnings().empty());
}

TEST_F(RealProgram, TwentySimultaneousLaunchesLeaveExactlyOne) {
  constexpr int LAUNCHES = 20;
  // All twenty wait at one gate. The race ends once a single process remains, and every other
  // launch must have exited 0.
  const Race race = race_launches(
      LAUNCHES, [&](int, int gate, int writer) { return launch({}, gate, writer); }, 90s);
  for (const auto& [pid, status] : race.ended) EXPECT_EQ(status, 0) << "launch " << pid;
  ASSERT_EQ(race.running.size(), 1u);
  const pid_t survivor = race.running[0];
  // Another half second shows the survivor is serving, not just slow to exit.
  EXPECT_FALSE(wait_exit(survivor, 500ms).has_value());
  EXPECT_TRUE(warnings().empty()) << warnings().size()
                                  << " warnings, first: " << warnings().front().dump();
}

}  // namespace
}  // namespace nerova::instance::testing
