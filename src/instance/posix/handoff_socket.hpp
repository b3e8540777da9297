#pragma once
// The later launch's side of the hand-off socket, and the socket address.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "instance/posix/unique_fd.hpp"

namespace nerova::instance::posix {

// A bound, listening, non-blocking socket at `path`, readable and writable by
// its owner only. Whatever was at `path` is replaced: only the holder of the
// instance lock calls this, so it can only be a dead instance's socket.
Result<UniqueFd> listen_at(const std::string& path);

// Connects to the socket at `path`; nothing when no instance listens there
// (no socket, or a dead instance's). `connect_timeout` bounds the wait when
// the listener's queue is full.
std::optional<UniqueFd> connect_to(const std::string& path,
                                   std::chrono::milliseconds connect_timeout);

// Sends one frame, with the activation token in its extension when there is
// one, and waits for the answer, all within `timeout`. On failure, the error
// code: the system's, ETIMEDOUT when the time ran out, ECONNRESET when the
// receiver closed without answering, EPROTO for a wrong answer.
std::optional<int> send_frame(int fd, std::uint32_t tag, std::span<const std::uint8_t> payload,
                              std::chrono::milliseconds timeout,
                              std::string_view activation_token = {});

}  // namespace nerova::instance::posix
