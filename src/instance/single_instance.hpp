#pragma once
// One running instance per session. The guard decides while the application
// is being built: the first launch keeps the instance lock and a receiver
// for later launches; a later launch hands its working directory and
// arguments to the running instance and ends the process with status 0.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "desktop/app.hpp"

namespace nerova::instance {

inline constexpr std::string_view SINGLE_INSTANCE_COMPONENT = "single-instance";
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

// Called on the main thread, once per later launch, while that launch waits.
using SecondLaunchHandler =
    std::function<void(const desktop::App& app, const LaunchContext& launch)>;

// Gets each accepted hand-off (tag, payload bytes and the activation token
// that came beside them, if any) on the main thread; the sender is answered
// after it returns.
using HandoffReceiver = std::function<void(std::uint32_t tag, std::span<const std::uint8_t> payload,
                                           std::string_view activation_token)>;

enum class InstanceRole { First, Second };

// The platform's side of the guard: a lock that says who came first, a
// receiver in the first instance, and the way a later launch reaches it.
class InstanceTransport {
 public:
  virtual ~InstanceTransport() = default;

  // Any failure other than finding the lock held makes this the first
  // instance: better two instances than none.
  virtual InstanceRole take_lock() = 0;
  // First instance: starts receiving. The result holds the lock and the
  // receiver; dropping it releases both.
  virtual std::shared_ptr<void> serve(HandoffReceiver receive) = 0;
  // Later launch: one look for the running instance's receiver.
  virtual bool find_running_instance() = 0;
  // Later launch: sends one hand-off to what find_running_instance found and
  // waits until it has been handled. On failure, the system's error code.
  // A transport that cannot carry the activation token leaves it behind.
  virtual std::optional<int> forward(std::uint32_t tag, std::span<const std::uint8_t> payload,
                                     std::string_view activation_token,
                                     std::chrono::milliseconds timeout) = 0;
  // Later launch: reads this launch's context, and takes the activation
  // token out of the environment so that no child inherits it.
  [[nodiscard]] virtual LaunchContext launch_context() = 0;
};

using TransportFactory = std::function<std::unique_ptr<InstanceTransport>(const InstanceNames&)>;

// The platform's transport (posix/ or win32/).
[[nodiscard]] std::unique_ptr<InstanceTransport> make_native_transport(const InstanceNames& names);

class SingleInstanceGuard final : public desktop::Component {
 public:
  explicit SingleInstanceGuard(SecondLaunchHandler handler,
                               TransportFactory make_transport = make_native_transport)
      : m_handler(std::move(handler)), m_make_transport(std::move(make_transport)) {}

  [[nodiscard]] std::string_view name() const override { return SINGLE_INSTANCE_COMPONENT; }
  // Returns only in the first instance.
  Result<void> initialize(desktop::App& app, const nlohmann::json* settings) override;

 private:
  [[noreturn]] void hand_over_and_exit(const desktop::App& app, InstanceTransport& transport);

  SecondLaunchHandler m_handler;
  TransportFactory m_make_transport;
};

}  // namespace nerova::instance
