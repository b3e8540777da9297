#pragma once
// Child processes for the tests: started with their own argument vector,
// environment and working directory, optionally held at a gate so that many
// start at the same moment.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace nerova::instance::testing {

struct Spawn {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;  // added to (or replacing in) ours
  std::vector<std::string> unset;          // removed from ours
  std::string cwd;
  int gate = -1;         // if set, the child waits for end-of-file on it before exec
  int gate_writer = -1;  // the gate's other end, closed in the child
  int output = -1;       // if set, becomes the child's stdout and stderr
};

pid_t spawn(const Spawn& launch);

// The exit status (128 + signal when killed), or nothing if still running.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit);
void kill_and_reap(pid_t pid);

std::string self_path();
std::vector<nlohmann::json> read_json_lines(const std::string& path);

}  // namespace nerova::instance::testing
