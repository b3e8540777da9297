#include "instance/posix/handoff_listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "instance/handoff_frame.hpp"

namespace nerova::instance::posix {

struct HandoffListener::Connection {
  UniqueFd fd;
  FrameReader reader;
  std::unique_ptr<LoopSource> watch;
  std::unique_ptr<LoopSource> timer;
};

namespace {

constexpr std::chrono::milliseconds RETRY_DELAY{100};

bool same_user(int fd) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

}  // namespace

HandoffListener::HandoffListener(UniqueFd listening, std::shared_ptr<MainLoop> loop,
                                 HandoffReceiver receive, ListenerOptions options)
    : m_listening(std::move(listening)),
      m_loop(std::move(loop)),
      m_receive(std::move(receive)),
      m_options(options) {
  resume_accepting();
}

HandoffListener::~HandoffListener() {
  // Sources first: none may fire into a half-destroyed listener.
  m_accept_watch.reset();
  m_resume_timer.reset();
  for (auto& [fd, connection] : m_connections) {
    connection->watch.reset();
    connection->timer.reset();
  }
}

void HandoffListener::accept_all() {
  while (m_connections.size() < m_options.max_connections) {
    UniqueFd fd(::accept4(m_listening.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: the queue stays readable, so stop
      // watching it for a moment rather than spin the loop.
      pause_accepting(RETRY_DELAY);
      return;
    }
    if (!same_user(fd.get())) continue;
    const int key = fd.get();
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(fd);
    connection->watch = m_loop->watch_readable(key, [this, key] { on_readable(key); });
    connection->timer = m_loop->after(m_options.receive_timeout, [this, key] { drop(key); });
    m_connections.emplace(key, std::move(connection));
  }
  // At the limit: later launches wait in the kernel's queue until a
  // connection ends (their own time-out still runs).
  pause_accepting(std::nullopt);
}

void HandoffListener::pause_accepting(std::optional<std::chrono::milliseconds> retry) {
  m_accept_watch.reset();
  if (retry) m_resume_timer = m_loop->after(*retry, [this] { resume_accepting(); });
}

void HandoffListener::resume_accepting() {
  m_resume_timer.reset();
  if (!m_accept_watch) {
    m_accept_watch = m_loop->watch_readable(m_listening.get(), [this] { accept_all(); });
  }
}

void HandoffListener::on_readable(int fd) {
  auto it = m_connections.find(fd);
  if (it == m_connections.end()) return;
  FrameReader& reader = it->second->reader;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  while (reader.state() == FrameReader::State::NeedMore || reader.open_for_extension()) {
    const std::size_t want = std::min(buffer.size(), reader.missing());
    const ssize_t got = ::recv(fd, buffer.data(), want, MSG_DONTWAIT);
    if (got > 0) {
      reader.feed(std::span(buffer).first(static_cast<std::size_t>(got)));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (reader.frame_complete()) {
      // An extension comes whole in the same write as the frame's last
      // byte: what is not there now never comes (a sender from before the
      // extension sends none).
      reader.end_of_stream();
    } else if (got == 0) {
      reader.end_of_stream();
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;  // the rest comes later
    } else {
      reader.end_of_stream();
    }
  }
  if (reader.state() == FrameReader::State::Complete) {
    deliver(fd);
  } else {
    drop(fd);
  }
}

void HandoffListener::deliver(int fd) {
  auto node = m_connections.extract(fd);
  std::unique_ptr<Connection> connection = std::move(node.mapped());
  connection->watch.reset();
  connection->timer.reset();
  const std::weak_ptr<bool> alive = m_alive;
  // A copy: the receiver may end the hand-offs, and this listener with them.
  if (const HandoffReceiver receive = m_receive)
    receive(connection->reader.tag(), connection->reader.payload(),
            connection->reader.extension().activation_token);
  if (alive.expired()) return;  // the receiver ended the program's hand-offs
  // The sender waits for this; a sender that has gone is no concern of ours.
  (void)::send(fd, FRAME_ANSWER.data(), FRAME_ANSWER.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  resume_accepting();
}

void HandoffListener::drop(int fd) {
  m_connections.erase(fd);
  // A slot is free again: take the launches waiting in the kernel's queue.
  resume_accepting();
}

}  // namespace nerova::instance::posix
