#include "diagnostics_log.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "base/diagnostics.hpp"

namespace nerova::testing {

namespace {

const char* level_name(diag::Level level) {
  switch (level) {
    case diag::Level::Step:
      return "step";
    case diag::Level::Warning:
      return "warning";
    case diag::Level::Error:
      return "error";
  }
  return "error";
}

}  // namespace

void install_diagnostics_log() {
  const char* path = std::getenv("NEROVA_DIAGNOSTICS_LOG");
  if (path == nullptr || *path == '\0') return;
  std::FILE* file = std::fopen(path, "a");
  if (file == nullptr) return;
  auto mutex = std::make_shared<std::mutex>();
  diag::set_sink([file, mutex](const diag::Record& record) {
    // Wall-clock seconds, the clock the start-up benchmark and the stand-in
    // service time their own events by.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const nlohmann::json line{{"time", now},
                              {"level", level_name(record.level)},
                              {"target", record.target},
                              {"message", record.message}};
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(*mutex);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
  });
}

}  // namespace nerova::testing
