#pragma once
// What a later launch needs to reach the running instance, and nothing of the
// toolkit: the names both sides form from the identifier, a launch's context,
// the timings they agree on, and the one way a launch is forwarded. The
// launcher's fast path and the single-instance guard both go through here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace nerova::instance {

// The diagnostics target of the guard's warnings.
inline constexpr std::string_view SINGLE_INSTANCE_TARGET = "single_instance";

// How long a later launch looks for the running instance, and how long it
// waits for the hand-off to be handled. Part of the protocol between builds.
inline constexpr int SEARCH_ATTEMPTS = 40;
inline constexpr std::chrono::milliseconds SEARCH_INTERVAL{25};
inline constexpr std::chrono::milliseconds FORWARD_TIMEOUT{10000};

// Names seen by other processes, formed from the application identifier.
struct InstanceNames {
  std::string identifier;
  std::string lock;          // identifier + "-sim"
  std::string window_class;  // identifier + "-sic"
  std::string window_title;  // identifier + "-siw"
};
[[nodiscard]] InstanceNames instance_names(std::string_view identifier);

// A launch: its working directory and argument vector as the system gave
// them, and the permission it brings to put a window in front.
struct LaunchContext {
  std::string working_directory;  // empty when it cannot be read
  std::vector<std::string> arguments;
  // The token the launcher gave (an XDG activation token on Wayland, a
  // startup notification id on X11); empty when it gave none or the
  // platform has no such thing.
  std::string activation_token;
};

// Gets each accepted hand-off (tag, payload bytes and the activation token
// that came beside them, if any) on the main thread; the sender is answered
// after it returns.
using HandoffReceiver = std::function<void(std::uint32_t tag, std::span<const std::uint8_t> payload,
                                           std::string_view activation_token)>;

enum class InstanceRole { First, Second };

// A later launch's side of a transport: find the running instance, send it
// this launch.
class LaunchForwarder {
 public:
  virtual ~LaunchForwarder() = default;
  // One look for the running instance's receiver.
  virtual bool find_running_instance() = 0;
  // Sends one hand-off to what find_running_instance found and waits until
  // it has been handled. A failure carries the system's error code. A
  // transport that cannot carry the activation token leaves it behind.
  virtual Result<void> forward(std::uint32_t tag, std::span<const std::uint8_t> payload,
                               std::string_view activation_token,
                               std::chrono::milliseconds timeout) = 0;
  // Reads this launch's context, and takes the activation token out of the
  // environment so that no child inherits it.
  [[nodiscard]] virtual LaunchContext launch_context() = 0;
};

// The platform's side of the guard: a lock that says who came first, a
// receiver in the first instance, and the way a later launch reaches it.
class InstanceTransport : public LaunchForwarder {
 public:
  // Any failure other than finding the lock held makes this the first
  // instance: better two instances than none.
  virtual InstanceRole take_lock() = 0;
  // First instance: starts receiving. The result holds the lock and the
  // receiver; dropping it releases both.
  virtual std::shared_ptr<void> serve(HandoffReceiver receive) = 0;
};

// Sends `launch` to the instance `to` has found, waiting FORWARD_TIMEOUT at
// most. A failure is warned about and goes no further: the running instance
// has been found, so this launch ends all the same.
void forward_launch(LaunchForwarder& to, const LaunchContext& launch);

}  // namespace nerova::instance
