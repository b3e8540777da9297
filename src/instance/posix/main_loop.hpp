#pragma once
// The two things the hand-off receiver needs from the program's main loop.
// The program's loop is GLib's (instance/gtk/); tests may drive their own.
#include <chrono>
#include <functional>
#include <memory>

namespace nerova::instance::posix {

// A registration on the loop; destroying it removes it. Destroying it from
// inside its own callback is allowed.
class LoopSource {
 public:
  virtual ~LoopSource() = default;
};

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Calls `ready` on the main loop whenever `fd` is readable or hung up.
  virtual std::unique_ptr<LoopSource> watch_readable(int fd, std::function<void()> ready) = 0;
  // Calls `fire` once, on the main loop, after `delay`.
  virtual std::unique_ptr<LoopSource> after(std::chrono::milliseconds delay,
                                            std::function<void()> fire) = 0;
};

// The loop the program runs on (the toolkit's).
[[nodiscard]] std::shared_ptr<MainLoop> make_program_main_loop();

}  // namespace nerova::instance::posix
