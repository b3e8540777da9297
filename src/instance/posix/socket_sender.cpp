#include "instance/posix/socket_sender.hpp"

#include <cerrno>

#include "instance/posix/handoff_socket.hpp"
#include "instance/posix/runtime_dir.hpp"

namespace nerova::instance::posix {

SocketPaths socket_paths(const std::string& dir, const InstanceNames& names) {
  return {dir + "/" + names.lock, dir + "/" + names.lock + ".lock"};
}

SocketSender SocketSender::for_instance(const InstanceNames& names) {
  auto dir = private_runtime_dir(names.identifier);
  if (!dir) return SocketSender();
  return SocketSender(socket_paths(*dir, names).socket);
}

bool SocketSender::find_running_instance() {
  if (!m_socket) return false;
  auto peer = connect_to(*m_socket, SEARCH_INTERVAL);
  if (!peer) return false;
  m_peer = std::move(*peer);
  return true;
}

Result<void> SocketSender::forward(std::uint32_t tag, std::span<const std::uint8_t> payload,
                                   std::string_view activation_token,
                                   std::chrono::milliseconds timeout) {
  if (!m_peer.valid()) return std::unexpected(Error::system(ENOTCONN, "no running instance found"));
  auto error = send_frame(m_peer.get(), tag, payload, timeout, activation_token);
  m_peer.reset();
  if (error) return std::unexpected(Error::system(*error, "the hand-off was not answered"));
  return {};
}

LaunchContext SocketSender::launch_context() {
  return {current_directory(), command_line(), take_activation_token()};
}

}  // namespace nerova::instance::posix
