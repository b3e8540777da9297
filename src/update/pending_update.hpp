#pragma once
// The one object the update task shares with the main thread: at most one
// downloaded, verified and not yet installed update.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/poison_mutex.hpp"

namespace nerova::update {

// A newer release found by the check, with what download, verification and
// installation need again.
struct AvailableUpdate {
  std::string version;          // canonical text
  std::string current_version;  // the running program's version
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;
  nlohmann::json manifest;
};

struct StagedUpdate {
  AvailableUpdate update;
  std::vector<std::uint8_t> package;  // verified installer bytes
};

struct PendingUpdate : PoisonMutex<std::optional<StagedUpdate>> {};

}  // namespace nerova::update
