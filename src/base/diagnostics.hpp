#pragma once
// Diagnostic records (start-up steps, warnings, errors). Nothing is written
// anywhere unless a sink has been installed; the shipped program installs
// none.
#include <functional>
#include <string>
#include <string_view>

namespace nerova::diag {

enum class Level { Step, Warning, Error };

struct Record {
  Level level;
  std::string target;  // the emitting component
  std::string message;
};

using Sink = std::function<void(const Record&)>;

// Replaces the sink; an empty function removes it. Thread-safe.
void set_sink(Sink sink);

void emit(Level level, std::string_view target, std::string message);
inline void warn(std::string_view target, std::string message) {
  emit(Level::Warning, target, std::move(message));
}
inline void error(std::string_view target, std::string message) {
  emit(Level::Error, target, std::move(message));
}

// The target of start-up steps.
inline constexpr std::string_view STARTUP = "startup";

// Marks that start-up reached `what` (a sink stamps the time). Without a sink
// it costs one atomic load and builds no string, so it can sit on the path
// to the first paint.
void step(std::string_view what);

}  // namespace nerova::diag
