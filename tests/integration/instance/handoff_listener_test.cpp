// The first instance's receiver against hostile and clumsy peers, in one
// process: real sockets, the poll loop standing in for GTK's.
#include "instance/posix/handoff_listener.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "instance/handoff_frame.hpp"
#include "instance/launch_payload.hpp"
#include "instance/posix/handoff_socket.hpp"
#include "poll_loop.hpp"
#include "support/test_support.hpp"

namespace nerova::instance::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Delivery {
  std::uint32_t tag;
  std::vector<std::uint8_t> payload;
  std::string activation_token;
};

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    m_root = m_dir.path().string();
    m_path = m_root + "/test-sim";
    auto listening = posix::listen_at(m_path);
    ASSERT_TRUE(listening.has_value()) << listening.error().describe();
    posix::ListenerOptions options;
    options.receive_timeout = 300ms;
    options.max_connections = 16;
    m_listener = std::make_unique<posix::HandoffListener>(
        *std::move(listening), m_loop,
        [this](std::uint32_t tag, std::span<const std::uint8_t> payload,
               std::string_view activation_token) {
          // Its sender must still be waiting while the handler runs.
          m_answered_early = m_answered_early || answer_waiting(payload);
          m_deliveries.push_back(
              {tag, {payload.begin(), payload.end()}, std::string(activation_token)});
        },
        options);
  }
  void TearDown() override { m_listener.reset(); }

  posix::UniqueFd connect() {
    auto fd = posix::connect_to(m_path, 1000ms);
    EXPECT_TRUE(fd.has_value());
    return fd ? std::move(*fd) : posix::UniqueFd();
  }
  void send_bytes(const posix::UniqueFd& fd, std::span<const std::uint8_t> bytes) {
    ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // What the peer sees: "answer", "closed" or "open" (nothing yet).
  static std::string peer_state(const posix::UniqueFd& fd) {
    std::array<std::uint8_t, 8> buffer{};
    const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n == 4 && std::equal(FRAME_ANSWER.begin(), FRAME_ANSWER.end(), buffer.begin()))
      return "answer";
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return "closed";
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "open";
    return "unexpected " + std::to_string(n);
  }
  // Payloads of the form "p<index of the peer in m_watching>".
  bool answer_waiting(std::span<const std::uint8_t> payload) const {
    if (payload.size() < 2 || payload[0] != 'p') return false;
    const std::size_t index = std::stoul(std::string(payload.begin() + 1, payload.end()));
    if (index >= m_watching.size()) return false;
    std::array<std::uint8_t, 4> buffer{};
    return ::recv(m_watching[index]->get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_PEEK) >
           0;
  }
  void pump(std::chrono::milliseconds time) {
    m_loop->run_until([] { return false; }, time);
  }

  std::shared_ptr<PollLoop> m_loop = std::make_shared<PollLoop>();
  nerova::testing::TempDir m_dir;
  std::string m_root;
  std::string m_path;
  std::unique_ptr<posix::HandoffListener> m_listener;
  std::vector<Delivery> m_deliveries;
  // Peers whose answer the handler checks.
  std::vector<const posix::UniqueFd*> m_watching;
  bool m_answered_early = false;
};

using namespace std::string_literals;

std::vector<std::uint8_t> launch_frame(std::string_view payload, std::uint32_t tag = LAUNCH_TAG) {
  return encode_frame(tag, std::vector<std::uint8_t>(payload.begin(), payload.end()));
}

TEST_F(Listener, AnswersEachFrameAfterItsHandlerReturned) {
  std::vector<posix::UniqueFd> peers;
  for (int i = 0; i < 10; ++i) peers.push_back(connect());
  for (auto& peer : peers) m_watching.push_back(&peer);
  for (std::size_t i = 0; i < peers.size(); ++i)
    send_bytes(peers[i], launch_frame("p" + std::to_string(i)));
  for (auto& peer : peers) EXPECT_EQ(peer_state(peer), "open") << "no answer before the loop ran";
  pump(200ms);
  ASSERT_EQ(m_deliveries.size(), peers.size());
  EXPECT_FALSE(m_answered_early);
  for (auto& peer : peers) EXPECT_EQ(peer_state(peer), "answer");
  for (const auto& d : m_deliveries) EXPECT_EQ(d.tag, LAUNCH_TAG);
}

TEST_F(Listener, MoreLaunchesThanItServesAtOnceWaitTheirTurn) {
  std::vector<posix::UniqueFd> peers;
  for (int i = 0; i < 40; ++i) peers.push_back(connect());  // the limit here is 16
  for (auto& peer : peers) send_bytes(peer, launch_frame("/d\0p"s));
  pump(500ms);
  EXPECT_EQ(m_deliveries.size(), peers.size());
  for (auto& peer : peers) EXPECT_EQ(peer_state(peer), "answer");
}

TEST_F(Listener, ServesAgainAfterIdlePeersAtTheLimitTimedOut) {
  // As many silent peers as it serves at once: accepting pauses at the
  // limit and must resume once their time-outs free the slots.
  std::vector<posix::UniqueFd> idle;
  for (int i = 0; i < 16; ++i) idle.push_back(connect());
  auto waiting = connect();  // queued behind them
  send_bytes(waiting, launch_frame("/d\0p"s));
  pump(600ms);  // past the receive time-out
  for (auto& peer : idle) EXPECT_EQ(peer_state(peer), "closed");
  EXPECT_EQ(peer_state(waiting), "answer");
  auto later = connect();
  send_bytes(later, launch_frame("/d\0p"s));
  pump(100ms);
  EXPECT_EQ(m_deliveries.size(), 2u);
  EXPECT_EQ(peer_state(later), "answer");
}

TEST_F(Listener, DropsBrokenFramesWithoutHarm) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool close_after;
  };
  auto header_only = launch_frame("abcd");
  header_only.resize(FRAME_HEADER_SIZE);
  auto too_long = header_only;
  too_long[8] = 0x01, too_long[9] = 0x00, too_long[10] = 0x10, too_long[11] = 0x00;  // 1 MiB + 1
  auto truncated = launch_frame("abcdef");
  truncated.resize(truncated.size() - 2);
  auto bad_magic = launch_frame("abc");
  bad_magic[0] = 'X';
  const Case cases[] = {
      {"payload longer than the cap", too_long, false},
      {"truncated, then closed", truncated, true},
      {"bad magic", bad_magic, false},
      {"header then silence (timed out)", header_only, false},
      {"nothing then silence (timed out)", {}, false},
      {"closed at once", {}, true},
  };
  for (const auto& c : cases) {
    auto peer = connect();
    if (!c.bytes.empty()) send_bytes(peer, c.bytes);
    if (c.close_after) ::shutdown(peer.get(), SHUT_WR);
    pump(500ms);  // past the receive time-out
    EXPECT_TRUE(m_deliveries.empty()) << c.name;
    EXPECT_EQ(peer_state(peer), "closed") << c.name;

    auto good = connect();
    send_bytes(good, launch_frame("/d\0p"s));
    pump(100ms);
    ASSERT_EQ(m_deliveries.size(), 1u) << "still serving after: " << c.name;
    EXPECT_EQ(peer_state(good), "answer");
    m_deliveries.clear();
  }
}

TEST_F(Listener, ReadsNothingPastTheFrame) {
  auto peer = connect();
  auto bytes = launch_frame("/d\0p"s);
  bytes.insert(bytes.end(), 1000, 'x');
  send_bytes(peer, bytes);
  pump(100ms);
  ASSERT_EQ(m_deliveries.size(), 1u);
  EXPECT_EQ(m_deliveries[0].payload.size(), 4u);
}

// A later launch in a process of its own: sends `payload` with `token` and
// exits 0 once answered.
pid_t sender(const std::string& path, std::vector<std::uint8_t> payload, std::string token) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto fd = posix::connect_to(path, 1000ms);
    if (!fd) ::_exit(4);
    ::_exit(posix::send_frame(fd->get(), LAUNCH_TAG, payload, 5000ms, token) ? 1 : 0);
  }
  return child;
}

std::vector<std::uint8_t> payload_of_size(std::size_t size) {
  std::vector<std::uint8_t> payload(size, 'a');
  for (std::size_t i = 0; i < size; i += 4096) payload[i] = 0;
  return payload;
}

TEST_F(Listener, TakesTheTokenBesideTheFrameAndFramesOfSendersWithoutOne) {
  struct Case {
    std::size_t payload_size;
    std::string token;
  };
  // Payloads beyond one socket buffer arrive in many pieces; the token must
  // still come with the frame's last one.
  const Case cases[] = {
      {0, ""},
      {6, ""},
      {6, "host-3-nerova_TIME99"},
      {0, std::string(MAX_ACTIVATION_TOKEN, 'k')},
      {300 * 1024, "big-launch_TIME5"},
      {MAX_FRAME_PAYLOAD, "largest_TIME6"},
      {300 * 1024, ""},
  };
  for (const auto& c : cases) {
    const auto payload = payload_of_size(c.payload_size);
    const pid_t child = sender(m_path, payload, c.token);
    int status = -1;
    m_loop->run_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10s);
    const std::string what = std::to_string(c.payload_size) + " bytes, token " + c.token;
    ASSERT_TRUE(WIFEXITED(status)) << what;
    EXPECT_EQ(WEXITSTATUS(status), 0) << what << ": not answered";
    ASSERT_EQ(m_deliveries.size(), 1u) << what;
    EXPECT_EQ(m_deliveries[0].payload, payload) << what;
    EXPECT_EQ(m_deliveries[0].activation_token, c.token) << what;
    m_deliveries.clear();
  }
}

// A receiver of before the extension: reads exactly the frame, answers,
// closes, whatever else its peer wrote.
TEST(ReceiverWithoutExtension, StillAnswersALaunchThatSendsAToken) {
  nerova::testing::TempDir dir;
  const std::string path = dir.path().string() + "/old-sim";
  auto listening = posix::listen_at(path);
  ASSERT_TRUE(listening.has_value());
  for (const std::size_t size : {std::size_t{6}, std::size_t{300 * 1024}}) {
    const auto payload = payload_of_size(size);
    const pid_t child = sender(path, payload, "old-peer-launch_TIME77");
    pollfd ready{listening->get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    posix::UniqueFd peer(::accept4(listening->get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(peer.valid());
    FrameReader frame;
    std::vector<std::uint8_t> buffer(64 * 1024);
    // The frame alone, as such a receiver read it.
    while (frame.state() == FrameReader::State::NeedMore) {
      const ssize_t got =
          ::recv(peer.get(), buffer.data(), std::min(buffer.size(), frame.missing()), 0);
      ASSERT_GT(got, 0);
      frame.feed(std::span(buffer).first(static_cast<std::size_t>(got)));
    }
    ASSERT_EQ(frame.state(), FrameReader::State::Complete);
    EXPECT_EQ(std::vector(frame.payload().begin(), frame.payload().end()), payload);
    ASSERT_EQ(::send(peer.get(), FRAME_ANSWER.data(), FRAME_ANSWER.size(), MSG_NOSIGNAL), 4);
    peer.reset();  // the token is still unread in its queue
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << size << " bytes: the sender took it as failed";
  }
}

TEST_F(Listener, TurnsAwayPeersOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Let the other user reach the socket at all; the peer check must stop it.
  ::chmod(m_root.c_str(), 0755);
  ::chmod(m_path.c_str(), 0666);
  const auto frame = launch_frame("/d\0p"s);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto fd = posix::connect_to(m_path, 1000ms);
    if (!fd) ::_exit(4);
    ::_exit(posix::send_frame(fd->get(), LAUNCH_TAG, std::span(frame).subspan(FRAME_HEADER_SIZE),
                              2000ms)
                ? 0
                : 1);
  }
  int status = -1;
  m_loop->run_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 5s);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's frame was not answered";
  EXPECT_TRUE(m_deliveries.empty());
}

}  // namespace
}  // namespace nerova::instance::testing
