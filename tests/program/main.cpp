// The test build of the program. Identical start-up; in addition, when
// NEROVA_DIAGNOSTICS_LOG names a file, every diagnostic record is appended to
// it as one JSON line, so tests can see what the shipped program keeps silent.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/startup.hpp"
#include "base/diagnostics.hpp"
#include "desktop/native_backend.hpp"

namespace {

void install_file_sink(const char* path) {
  std::FILE* file = std::fopen(path, "a");
  if (file == nullptr) return;
  auto mutex = std::make_shared<std::mutex>();
  nerova::diag::set_sink([file, mutex](const nerova::diag::Record& record) {
    const nlohmann::json line{
        {"level", record.level == nerova::diag::Level::Warning ? "warning" : "error"},
        {"target", record.target},
        {"message", record.message}};
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(*mutex);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
  });
}

}  // namespace

int main() {
  if (const char* path = std::getenv("NEROVA_DIAGNOSTICS_LOG"); path != nullptr && *path != '\0') {
    install_file_sink(path);
  }
  nerova::run_vault(nerova::desktop::make_native_backend());
}
