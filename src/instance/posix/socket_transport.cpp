#include "instance/posix/socket_transport.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "instance/posix/handoff_socket.hpp"
#include "instance/posix/runtime_dir.hpp"
#include "instance/single_instance.hpp"

namespace nerova::instance {

std::unique_ptr<InstanceTransport> make_native_transport(const desktop::App& app,
                                                         const InstanceNames& names) {
  return std::make_unique<posix::SocketTransport>(names, posix::make_program_main_loop(app));
}

std::unique_ptr<InstanceTransport> make_early_transport(const InstanceNames&) {
  // The launcher has already handed over any launch a running instance takes.
  return nullptr;
}

namespace posix {

namespace {

// The application's loop, for the receiver the application itself holds:
// so a weak reference. Once the application is gone there is nothing to
// watch.
class ProgramMainLoop final : public MainLoop {
 public:
  explicit ProgramMainLoop(const desktop::App& app) : m_app(app) {}
  std::unique_ptr<LoopSource> watch_readable(int fd, std::function<void()> ready) override {
    const auto app = m_app.lock();
    return app ? app->watch_readable(fd, std::move(ready)) : nullptr;
  }
  std::unique_ptr<LoopSource> after(std::chrono::milliseconds delay,
                                    std::function<void()> fire) override {
    const auto app = m_app.lock();
    return app ? app->after(delay, std::move(fire)) : nullptr;
  }

 private:
  desktop::WeakApp m_app;
};

// What the first instance holds for its whole life, released in this order
// by the exit clean-up: the receiver, our socket's name, the lock.
struct Held {
  UniqueFd lock;
  std::unique_ptr<HandoffListener> listener;
  std::string socket_path;
  dev_t device = 0;
  ino_t inode = 0;

  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    listener.reset();
    struct stat now {};
    // Still ours as long as we hold the lock; checked all the same.
    if (!socket_path.empty() && ::lstat(socket_path.c_str(), &now) == 0 && now.st_dev == device &&
        now.st_ino == inode) {
      (void)::unlink(socket_path.c_str());
    }
  }
};

}  // namespace

std::shared_ptr<MainLoop> make_program_main_loop(const desktop::App& app) {
  return std::make_shared<ProgramMainLoop>(app);
}

SocketTransport::SocketTransport(InstanceNames names, std::shared_ptr<MainLoop> loop,
                                 ListenerOptions options)
    : m_names(std::move(names)), m_loop(std::move(loop)), m_options(options) {}

InstanceRole SocketTransport::take_lock() {
  auto dir = private_runtime_dir(m_names.identifier);
  if (!dir) return InstanceRole::First;
  m_paths = socket_paths(*dir, m_names);
  m_sender = SocketSender(m_paths->socket);
  m_lock.reset(::open(m_paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!m_lock.valid()) return InstanceRole::First;
  int result = 0;
  do {
    result = ::flock(m_lock.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return InstanceRole::First;
  const bool held_by_another = errno == EWOULDBLOCK;
  // Without the lock this launch runs on its own but never touches the
  // socket, which may be a running instance's.
  m_lock.reset();
  return held_by_another ? InstanceRole::Second : InstanceRole::First;
}

std::shared_ptr<void> SocketTransport::serve(HandoffReceiver receive) {
  auto held = std::make_shared<Held>();
  held->lock = std::move(m_lock);
  if (!m_paths || !held->lock.valid()) return held;
  // A failure leaves the lock held and no receiver, as a first instance that
  // could not create its forwarding window: later launches look, warn, end.
  auto listening = listen_at(m_paths->socket);
  if (!listening) return held;
  struct stat bound {};
  if (::lstat(m_paths->socket.c_str(), &bound) == 0) {
    held->socket_path = m_paths->socket;
    held->device = bound.st_dev;
    held->inode = bound.st_ino;
  }
  held->listener = std::make_unique<HandoffListener>(*std::move(listening), m_loop,
                                                     std::move(receive), m_options);
  return held;
}

bool SocketTransport::find_running_instance() {
  return m_sender.find_running_instance();
}

Result<void> SocketTransport::forward(std::uint32_t tag, std::span<const std::uint8_t> payload,
                                      std::string_view activation_token,
                                      std::chrono::milliseconds timeout) {
  return m_sender.forward(tag, payload, activation_token, timeout);
}

LaunchContext SocketTransport::launch_context() {
  return m_sender.launch_context();
}

}  // namespace posix
}  // namespace nerova::instance
