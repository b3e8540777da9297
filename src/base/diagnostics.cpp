#include "base/diagnostics.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace nerova::diag {
namespace {
std::mutex g_mutex;
std::shared_ptr<const Sink> g_sink;
std::atomic<bool> g_has_sink{false};
}  // namespace

void set_sink(Sink sink) {
  std::shared_ptr<const Sink> next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_has_sink.store(next != nullptr, std::memory_order_relaxed);
  g_sink = std::move(next);
}

void emit(Level level, std::string_view target, std::string message) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink) (*sink)(Record{level, std::string(target), std::move(message)});
}

void step(std::string_view what) {
  if (!g_has_sink.load(std::memory_order_relaxed)) return;
  emit(Level::Step, STARTUP, std::string(what));
}

}  // namespace nerova::diag
