#pragma once
// The one object the update task shares with the main thread: at most one
// downloaded, verified and not yet installed update.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/poison_mutex.hpp"
#include "update/available_update.hpp"

namespace nerova::update {

struct StagedUpdate {
  AvailableUpdate update;
  std::vector<std::uint8_t> package;  // verified installer bytes
};

struct PendingUpdate : PoisonMutex<std::optional<StagedUpdate>> {};

}  // namespace nerova::update
