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
  m_accept_watch = m_loop->watch_readable(m_listening.get(), [this] { accept_all(); });
}

HandoffListener::~HandoffListener() {
  // Sources first: none may fire into a half-destroyed listener.
  m_accept_watch.reset();
  for (auto& [fd, connection] : m_connections) {
    connection->watch.reset();
    connection->timer.reset();
  }
}

void HandoffListener::accept_all() {
  while (true) {
    UniqueFd fd(::accept4(m_listening.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
      // EAGAIN: nothing more queued. Anything else (a peer that gave up,
      // no file descriptors left) is retried on the next wake-up.
      return;
    }
    if (!same_user(fd.get()) || m_connections.size() >= m_options.max_connections) continue;
    const int key = fd.get();
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(fd);
    connection->watch = m_loop->watch_readable(key, [this, key] { on_readable(key); });
    connection->timer = m_loop->after(m_options.receive_timeout, [this, key] { drop(key); });
    m_connections.emplace(key, std::move(connection));
  }
}

void HandoffListener::on_readable(int fd) {
  auto it = m_connections.find(fd);
  if (it == m_connections.end()) return;
  Connection& connection = *it->second;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  while (connection.reader.state() == FrameReader::State::NeedMore) {
    const std::size_t want = std::min(buffer.size(), connection.reader.missing());
    const ssize_t got = ::recv(fd, buffer.data(), want, MSG_DONTWAIT);
    if (got > 0) {
      connection.reader.feed(std::span(buffer).first(static_cast<std::size_t>(got)));
    } else if (got == 0) {
      connection.reader.end_of_stream();
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;  // the rest comes later
    } else if (errno != EINTR) {
      connection.reader.end_of_stream();
    }
  }
  if (connection.reader.state() == FrameReader::State::Complete) {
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
  if (const HandoffReceiver receive = m_receive) receive(connection->reader.tag(), connection->reader.payload());
  if (alive.expired()) return;  // the receiver ended the program's hand-offs
  // The sender waits for this; a sender that has gone is no concern of ours.
  (void)::send(fd, FRAME_ANSWER.data(), FRAME_ANSWER.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void HandoffListener::drop(int fd) { m_connections.erase(fd); }

}  // namespace nerova::instance::posix
