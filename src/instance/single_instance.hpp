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
#include "instance/later_launch.hpp"

namespace nerova::instance {

inline constexpr std::string_view SINGLE_INSTANCE_COMPONENT = "single-instance";

// Called on the main thread, once per later launch, while that launch waits.
using SecondLaunchHandler =
    std::function<void(const desktop::App& app, const LaunchContext& launch)>;

// The application is there for a transport that receives on the program's
// main loop, which the desktop backend owns.
using TransportFactory = std::function<std::unique_ptr<InstanceTransport>(
    const desktop::App& app, const InstanceNames& names)>;

// The platform's transport (posix/ or win32/).
[[nodiscard]] std::unique_ptr<InstanceTransport> make_native_transport(const desktop::App& app,
                                                                       const InstanceNames& names);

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
