#include "diagnostics_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "base/diagnostics.hpp"

namespace nerova::testing {

void install_diagnostics_log() {
  const char* path = std::getenv("NEROVA_DIAGNOSTICS_LOG");
  if (path == nullptr || *path == '\0') return;
  std::FILE* file = std::fopen(path, "a");
  if (file == nullptr) return;
  auto mutex = std::make_shared<std::mutex>();
  diag::set_sink([file, mutex](const diag::Record& record) {
    const nlohmann::json line{{"level", record.level == diag::Level::Warning ? "warning" : "error"},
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
