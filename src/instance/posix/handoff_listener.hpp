#pragma once
// The first instance's side of the hand-off socket: accepts any number of
// later launches on the main loop, one frame per connection, and answers
// each after the receiver has handled it. Nothing a peer sends can block the
// loop or make it hold much: reads are non-blocking, frames are capped,
// slow peers are timed out, and peers of another user are turned away.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>

#include "instance/later_launch.hpp"
#include "instance/posix/main_loop.hpp"
#include "instance/posix/unique_fd.hpp"

namespace nerova::instance::posix {

struct ListenerOptions {
  // A launch writes its whole frame at once; one that has not after this
  // long is not a launch of ours.
  std::chrono::milliseconds receive_timeout{5000};
  std::size_t max_connections = 64;
};

class HandoffListener {
 public:
  // `listening` is a bound, listening, non-blocking stream socket.
  HandoffListener(UniqueFd listening, std::shared_ptr<MainLoop> loop, HandoffReceiver receive,
                  ListenerOptions options = {});
  ~HandoffListener();
  HandoffListener(const HandoffListener&) = delete;
  HandoffListener& operator=(const HandoffListener&) = delete;

 private:
  struct Connection;

  void accept_all();
  void pause_accepting(std::optional<std::chrono::milliseconds> retry);
  void resume_accepting();
  void on_readable(int fd);
  void deliver(int fd);
  void drop(int fd);

  UniqueFd m_listening;
  std::shared_ptr<MainLoop> m_loop;
  HandoffReceiver m_receive;
  ListenerOptions m_options;
  std::unique_ptr<LoopSource> m_accept_watch;  // none while paused
  std::unique_ptr<LoopSource> m_resume_timer;
  std::map<int, std::unique_ptr<Connection>> m_connections;
  // Lets a callback notice that the receiver it called destroyed us.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace nerova::instance::posix
