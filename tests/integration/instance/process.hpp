#pragma once
// Child processes for the tests: started with their own argument vector,
// environment and working directory, optionally held at a gate so that many
// start at the same moment.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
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

// Launches started together: each child waits at one gate until all exist.
struct Race {
  std::vector<pid_t> running;                // still running when the wait ended
  std::vector<std::pair<pid_t, int>> ended;  // pid and exit status
};
using GatedStart = std::function<pid_t(int index, int gate, int gate_writer)>;

// Starts `count` launches, opens the gate, and waits until at most one is
// still running or `limit` has passed.
Race race_launches(int count, const GatedStart& start, std::chrono::milliseconds limit);

std::string self_path();
std::vector<nlohmann::json> read_json_lines(const std::string& path);

}  // namespace nerova::instance::testing
