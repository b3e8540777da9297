// One instance per session between real processes: each test host runs the
// real guard and transport, exactly as start-up registers them, and writes
// what its handler received to a log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

#include "host.hpp"
#include "instance/handoff_frame.hpp"
#include "instance/posix/handoff_socket.hpp"
#include "instance/posix/socket_transport.hpp"
#include "instance/single_instance.hpp"
#include "process.hpp"
#include "support/test_support.hpp"

namespace nerova::instance::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Hosts are launched from this binary into a temporary root with its own runtime directory. The
// identifier includes our pid, so concurrent test runs get different socket and lock paths.
class Hosts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    m_root = m_dir.path().string();
    m_runtime = m_root + "/runtime";
    ::mkdir(m_runtime.c_str(), 0700);
    m_identifier = "test.nerova.instance." + std::to_string(::getpid());
    const auto names = instance_names(m_identifier);
    // Derived the way the guard derives them, giving tests the socket and lock paths to inspect or
    // occupy.
    m_paths = posix::socket_paths(m_runtime, names);
  }

  void TearDown() override {
    // Kills and reaps every host, including any already reaped.
    for (pid_t pid : m_children) kill_and_reap(pid);
  }

  pid_t launch(std::vector<std::string> extra = {}, std::string cwd = {}, int gate = -1,
               int gate_writer = -1) {
    Spawn launch;
    // The host flag makes main() run run_instance_host, and extra arguments follow the flag, so a
    // later launch's handed-over vector starts with these two.
    launch.argv = {self_path(), std::string(HOST_FLAG)};
    launch.argv.insert(launch.argv.end(), extra.begin(), extra.end());
    launch.env = {{"XDG_RUNTIME_DIR", m_runtime},
                  {"NEROVA_INSTANCE_ID", m_identifier},
                  {"NEROVA_INSTANCE_LOG", m_root + "/events.jsonl"},
                  {"NEROVA_DIAGNOSTICS_LOG", m_root + "/diagnostics.jsonl"}};
    // A map's range insert keeps existing keys, so m_extra_env can add variables but cannot
    // replace the four set above.
    launch.env.insert(m_extra_env.begin(), m_extra_env.end());
    // The working directory defaults to the root; the hand-over test checks it arrives unchanged.
    launch.cwd = cwd.empty() ? m_root : cwd;
    launch.gate = gate;
    launch.gate_writer = gate_writer;
    const pid_t pid = spawn(launch);
    m_children.push_back(pid);
    return pid;
  }

  std::vector<nlohmann::json> events(std::string_view kind) const {
    // Re-reads the whole log on each call. A line without an event compares as empty and is
    // dropped.
    auto all = read_json_lines(m_root + "/events.jsonl");
    std::erase_if(all, [&](const nlohmann::json& e) { return e.value("event", "") != kind; });
    return all;
  }
  std::vector<nlohmann::json> diagnostics() const {
    return read_json_lines(m_root + "/diagnostics.jsonl");
  }

  // Waits until `pid` reports ready: it is the first instance and its loop runs.
  bool ready(pid_t pid, std::chrono::milliseconds limit = 10s) const {
    // Polls every 10 ms for a ready line carrying this pid; a zero limit checks once.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      for (const auto& e : events("ready")) {
        if (e["pid"] == pid) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }

  nerova::testing::TempDir m_dir;
  std::string m_root;
  std::string m_runtime;
  std::string m_identifier;
  posix::SocketPaths m_paths;
  std::vector<pid_t> m_children;
  std::map<std::string, std::string> m_extra_env;  // for the next launches
};

TEST_F(Hosts, ALaunchWithNoInstanceRunningBecomesTheFirst) {
  const pid_t first = launch();
  ASSERT_TRUE(ready(first));
  // 200 ms shows the instance keeps serving rather than exiting right after setup.
  EXPECT_FALSE(wait_exit(first, 200ms).has_value()) << "the first instance keeps running";
  struct stat info {};
  ASSERT_EQ(::lstat(m_paths.socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The sink drops Step records, so on a clean run the file stays empty and any warning or error
  // fails here.
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(Hosts, LaterLaunchesHandOverDirectoryAndFullArgumentVectorAndExitZero) {
  const pid_t first = launch();
  ASSERT_TRUE(ready(first));
  // The space and the non-ASCII character check that the working directory arrives byte for byte.
  const std::string elsewhere = m_root + "/some dir \xE2\x9C\x93";
  fs::create_directory(elsewhere);
  struct Case {
    std::vector<std::string> extra;
    std::string cwd;
  };
  // Covers no arguments, an empty argument with shell-like characters and a URL, and an argument
  // holding an invalid UTF-8 byte.
  const Case cases[] = {
      {{}, m_root},
      {{"", "a|b", "--flag=1", "https://vault.nerova.group/x?y=1"}, elsewhere},
      {{"not utf-8 \xFF"}, m_root},
  };
  for (const auto& c : cases) {
    const pid_t later = launch(c.extra, c.cwd);
    ASSERT_EQ(wait_exit(later, 10s), 0);
    std::vector<std::string> expected{self_path(), std::string(HOST_FLAG)};
    for (const auto& argument : c.extra)
      expected.push_back(argument == "not utf-8 \xFF" ? "not utf-8 \xEF\xBF\xBD" : argument);
    const auto launches = events("launch");
    ASSERT_FALSE(launches.empty());
    // back() is the newest line, so each case checks the launch it just made.
    EXPECT_EQ(launches.back()["pid"], first) << "handled by the first instance";
    EXPECT_EQ(launches.back()["arguments"].get<std::vector<std::string>>(), expected);
    EXPECT_EQ(launches.back()["working_directory"], c.cwd);
  }
  EXPECT_EQ(events("launch").size(), std::size(cases));
  // Only the first host logged ready: every later one handed over and exited before setup.
  EXPECT_EQ(events("ready").size(), 1u) << "no later launch got as far as its window";
  EXPECT_TRUE(diagnostics().empty()) << diagnostics().front().dump();
  EXPECT_FALSE(wait_exit(first, 0ms).has_value());
}

TEST_F(Hosts, ALaterLaunchCarriesTheActivationTokenItWasGiven) {
  const pid_t first = launch();
  ASSERT_TRUE(ready(first));
  struct Case {
    std::map<std::string, std::string> env;
    std::string token;
  };
  // The cases set the precedence: XDG_ACTIVATION_TOKEN wins, DESKTOP_STARTUP_ID is used when it is
  // absent or empty, and a value with a control character gives no token. A token exactly
  // MAX_ACTIVATION_TOKEN characters long still passes.
  const Case cases[] = {
      {{}, ""},
      {{{"DESKTOP_STARTUP_ID", "launcher-1-host-nerova_TIME4242"}},
       "launcher-1-host-nerova_TIME4242"},
      {{{"XDG_ACTIVATION_TOKEN", "wl-token-1"}, {"DESKTOP_STARTUP_ID", "x_TIME1"}}, "wl-token-1"},
      {{{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "x_TIME1"}}, "x_TIME1"},
      {{{"DESKTOP_STARTUP_ID", "control\x01character"}}, ""},
      {{{"DESKTOP_STARTUP_ID", std::string(MAX_ACTIVATION_TOKEN, 't')}},
       std::string(MAX_ACTIVATION_TOKEN, 't')},
  };
  for (const auto& c : cases) {
    // Replaced per case, so variables from an earlier case do not carry into the next launch.
    m_extra_env = c.env;
    ASSERT_EQ(wait_exit(launch(), 10s), 0);
    const auto launches = events("launch");
    ASSERT_FALSE(launches.empty());
    EXPECT_EQ(launches.back()["pid"], first);
    EXPECT_EQ(launches.back()["activation_token"], c.token);
  }
  EXPECT_EQ(events("launch").size(), std::size(cases));
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(Hosts, ASocketLeftByAKilledInstanceDoesNotBlockTheNextLaunch) {
  const pid_t crashed = launch();
  ASSERT_TRUE(ready(crashed));
  kill_and_reap(crashed);
  ASSERT_TRUE(fs::exists(m_paths.socket)) << "a killed instance leaves its socket behind";

  // The socket file is there, but nobody accepts on it. The next launch must take it as stale and
  // become the first instance.
  const pid_t next = launch();
  ASSERT_TRUE(ready(next)) << "the next launch becomes the first instance";
  const pid_t later = launch({"after the crash"});
  EXPECT_EQ(wait_exit(later, 10s), 0);
  const auto launches = events("launch");
  // One launch line: the new instance handled the later launch, and the crashed one handled none.
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["pid"], next);
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(Hosts, TwentySimultaneousLaunchesLeaveExactlyOneInstance) {
  constexpr int LAUNCHES = 20;
  const Race race = race_launches(
      LAUNCHES,
      [&](int i, int gate, int writer) {
        // A distinct argument per launch keeps the handed-over launches apart.
        return launch({"launch " + std::to_string(i)}, {}, gate, writer);
      },
      30s);
  for (const auto& [pid, status] : race.ended) EXPECT_EQ(status, 0) << "launch " << pid;
  ASSERT_EQ(race.running.size(), 1u);
  EXPECT_EQ(race.ended.size(), static_cast<std::size_t>(LAUNCHES - 1));
  const pid_t survivor = race.running[0];
  // A zero limit: the survivor's ready line must already be in the log when the race ends.
  EXPECT_TRUE(ready(survivor, 0ms));
  EXPECT_EQ(events("ready").size(), 1u);
  const auto launches = events("launch");
  // Nineteen launch lines, each attributed to the survivor below.
  EXPECT_EQ(launches.size(), static_cast<std::size_t>(LAUNCHES - 1))
      << "every later launch was handed over";
  for (const auto& e : launches) EXPECT_EQ(e["pid"], survivor);
  EXPECT_TRUE(diagnostics().empty()) << diagnostics().size() << " warnings";
}

TEST_F(Hosts, TheRunningInstanceIgnoresUnknownTagsAndBrokenFramesAndGoesOn) {
  const pid_t first = launch();
  ASSERT_TRUE(ready(first));
  // A raw peer that bypasses the guard to send a frame with a tag the instance does not handle.
  auto peer = posix::connect_to(m_paths.socket, 1000ms);
  ASSERT_TRUE(peer.has_value());
  const std::vector<std::uint8_t> payload{'/', 0, 'x'};
  // nullopt means the send got its answer, so the instance replied even to the unknown tag.
  EXPECT_EQ(posix::send_frame(peer->get(), 1544, payload, 5000ms), std::nullopt)
      << "answered all the same";
  auto broken = posix::connect_to(m_paths.socket, 1000ms);
  ASSERT_TRUE(broken.has_value());
  // 100 bytes of junk that make no valid frame.
  const std::string junk(100, 'x');
  ASSERT_EQ(::write(broken->get(), junk.data(), junk.size()), 100);
  // Closing the descriptor lets the instance see the peer go away before any valid frame arrives.
  broken->reset();

  const pid_t later = launch();
  EXPECT_EQ(wait_exit(later, 10s), 0);
  const auto launches = events("launch");
  // Neither raw connection reached the handler. The real launch's two arguments are the binary
  // path and the host flag.
  ASSERT_EQ(launches.size(), 1u) << "only the real launch reached the handler";
  EXPECT_EQ(launches[0]["arguments"].size(), 2u);
}

// The running instance is there (its lock is held) but does not do its part.
TEST_F(Hosts, ALaunchThatCannotHandOverWarnsAndStillExitsZero) {
  // Holding the lock makes every launch below see a running instance, whatever then answers or
  // fails to answer on the socket.
  posix::UniqueFd lock(::open(m_paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  struct Case {
    std::string name;
    std::function<std::jthread()> instance;  // what plays the running instance
    std::string warning;
  };
  const std::string prefix =
      "single_instance failed to forward arguments to the running instance within 10000ms (error ";
  // Three failures: nobody listening, a listener that accepts and hangs up, and one that never
  // accepts. Each must end in exactly one warning, and the last two carry the errno in the
  // message.
  const Case cases[] = {
      {"lock held, nobody listening", [] { return std::jthread(); },
       "single_instance detected an existing instance mutex, but the target window was not found "
       "within 1000ms"},
      {"closes without answering",
       [this] {
         auto listening = posix::listen_at(m_paths.socket);
         // Tries to accept for about five seconds (500 × 10 ms), holds the first connection 100
         // ms, then closes it.
         return std::jthread([fd = std::make_shared<posix::UniqueFd>(*std::move(listening))] {
           for (int i = 0; i < 500; ++i) {
             posix::UniqueFd peer(::accept4(fd->get(), nullptr, nullptr, SOCK_CLOEXEC));
             if (peer.valid()) {
               std::this_thread::sleep_for(100ms);  // let the frame arrive, then hang up
               return;
             }
             std::this_thread::sleep_for(10ms);
           }
         });
       },
       prefix + std::to_string(ECONNRESET) + ")"},
      {"never answers",
       [this] {
         auto listening = posix::listen_at(m_paths.socket);
         // Listens without ever accepting, so no answer comes; the loop ends when the jthread's
         // destructor requests stop.
         return std::jthread(
             [fd = std::make_shared<posix::UniqueFd>(*std::move(listening))](std::stop_token stop) {
               while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
             });
       },
       prefix + std::to_string(ETIMEDOUT) + ")"},
  };
  for (const auto& c : cases) {
    // Cleared first so each case counts only its own lines.
    fs::remove(m_root + "/diagnostics.jsonl");
    // Lives to the end of the iteration; its destructor stops and joins the listener thread.
    std::jthread instance = c.instance();
    const pid_t later = launch();
    // 15 s covers the 10000 ms forwarding limit plus start-up.
    EXPECT_EQ(wait_exit(later, 15s), 0) << c.name;
    const auto lines = diagnostics();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0]["level"], "warning");
    EXPECT_EQ(lines[0]["target"], "single_instance");
    EXPECT_EQ(lines[0]["message"], c.warning) << c.name;
    EXPECT_TRUE(events("ready").empty()) << c.name << ": the later launch never became an instance";
    // Removes the listener's socket file so the next case starts with nothing at the path.
    fs::remove(m_paths.socket);
  }
}

}  // namespace
}  // namespace nerova::instance::testing
