#include "host.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/diagnostics.hpp"
#include "desktop/app.hpp"
#include "instance/posix/socket_transport.hpp"
#include "instance/single_instance.hpp"
#include "poll_loop.hpp"

namespace nerova::instance::testing {

namespace {

// One line per write(2) with O_APPEND, so lines of many processes never mix.
void append_line(const char* variable, nlohmann::json line) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return;
  line["pid"] = ::getpid();
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // A failed write shows up as a missing record in the test that reads it.
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

int run_instance_host() {
  diag::set_sink([](const diag::Record& record) {
    if (record.level == diag::Level::Step) return;
    append_line("NEROVA_DIAGNOSTICS_LOG",
                {{"level", record.level == diag::Level::Warning ? "warning" : "error"},
                 {"target", record.target},
                 {"message", record.message}});
  });
  auto loop = std::make_shared<PollLoop>();
  desktop::AppBuilder builder(std::make_unique<PollBackend>(loop));
  auto log_launch = [](const desktop::App&, const LaunchContext& launch) {
    append_line("NEROVA_INSTANCE_LOG", {{"event", "launch"},
                                        {"arguments", launch.arguments},
                                        {"working_directory", launch.working_directory},
                                        {"activation_token", launch.activation_token}});
  };
  // The program's own transport: it receives on the backend's loop, here
  // the poll loop.
  builder.component(std::make_unique<SingleInstanceGuard>(log_launch));
  // Where the program would open its window.
  builder.setup([](desktop::App&) -> Result<void> {
    append_line("NEROVA_INSTANCE_LOG", {{"event", "ready"}});
    return {};
  });
  desktop::ShellConfig config;
  const char* id = std::getenv("NEROVA_INSTANCE_ID");
  config.identifier = id != nullptr ? id : "test.nerova.instance.integration";
  auto app = std::move(builder).build(std::move(config));
  if (!app) return 2;
  return app->run_return({});
}

}  // namespace nerova::instance::testing
