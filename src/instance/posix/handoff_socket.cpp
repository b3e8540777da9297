#include "instance/posix/handoff_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "instance/handoff_frame.hpp"
#include "instance/posix/runtime_dir.hpp"

namespace nerova::instance::posix {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// Waits until `fd` is ready for `events` or the deadline passes.
std::optional<int> wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready > 0) return std::nullopt;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

// Sends all of `data` by `deadline`.
std::optional<int> send_all(int fd, std::span<const std::uint8_t> data,
                            Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto error = wait_for(fd, POLLOUT, deadline)) return error;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<UniqueFd> listen_at(const std::string& path) {
  const auto address = address_of(path);
  if (!address) return fail(RuntimeDirError::PathTooLong, path + ": path too long for a socket");
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail_system(errno, std::string("socket: ") + std::strerror(errno));
  (void)::unlink(path.c_str());
  if (::bind(fd.get(), as_sockaddr(*address), sizeof *address) != 0) {
    return fail_system(errno, path + ": " + std::strerror(errno));
  }
  // The folder already keeps others out; the socket says the same on its own.
  (void)::chmod(path.c_str(), 0600);
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    return fail_system(errno, path + ": " + std::strerror(errno));
  }
  return fd;
}

std::optional<UniqueFd> connect_to(const std::string& path,
                                   std::chrono::milliseconds connect_timeout) {
  const auto address = address_of(path);
  if (!address) return std::nullopt;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;
  // A blocking connect to a full queue waits for the send time-out.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(connect_timeout).count();
  const timeval limit{static_cast<time_t>(micros / 1000000),
                      static_cast<suseconds_t>(micros % 1000000)};
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int result = 0;
  do {
    result = ::connect(fd.get(), as_sockaddr(*address), sizeof *address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::nullopt;
  return fd;
}

std::optional<int> send_frame(int fd, std::uint32_t tag, std::span<const std::uint8_t> payload,
                              std::chrono::milliseconds timeout,
                              std::string_view activation_token) {
  const auto deadline = Clock::now() + timeout;
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return errno;

  const std::vector<std::uint8_t> bytes =
      encode_frame(tag, payload, FrameExtension{std::string(activation_token)});
  const std::size_t frame_size = FRAME_HEADER_SIZE + payload.size();
  const std::span<const std::uint8_t> all(bytes);
  if (bytes.size() == frame_size) {
    if (auto error = send_all(fd, all, deadline)) return error;
  } else {
    // The frame's last byte and the extension go in one write, which Linux
    // queues as one piece (it is far below a socket buffer): a receiver that
    // has the whole frame can tell at once whether an extension follows.
    if (auto error = send_all(fd, all.first(frame_size - 1), deadline)) return error;
    const std::span<const std::uint8_t> rest = all.subspan(frame_size - 1);
    ssize_t written = 0;
    while ((written = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL)) < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      if (auto error = wait_for(fd, POLLOUT, deadline)) return error;
    }
    // A receiver from before the extension may have answered and closed as
    // soon as the frame was whole; what it did not read is no loss.
    if (static_cast<std::size_t>(written) < rest.size()) {
      (void)send_all(fd, rest.subspan(static_cast<std::size_t>(written)), deadline);
    }
  }

  std::array<std::uint8_t, FRAME_ANSWER.size()> answer{};
  std::size_t got = 0;
  while (got < answer.size()) {
    const ssize_t n = ::recv(fd, answer.data() + got, answer.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return ECONNRESET;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto error = wait_for(fd, POLLIN, deadline)) return error;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  if (answer != FRAME_ANSWER) return EPROTO;
  return std::nullopt;
}

}  // namespace nerova::instance::posix
