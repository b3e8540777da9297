/*
 * Child-process helpers for the tests. spawn forks and execs with an environment merged from ours,
 * optionally holding the child at a pipe until every write end is closed. wait_exit polls waitpid
 * until a deadline. race_launches releases many gated children through one shared pipe and reaps
 * them as they end. self_path and read_json_lines let tests relaunch this binary and read the
 * JSON-lines logs children append.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

extern char** environ;

namespace nerova::instance::testing {

pid_t spawn(const Spawn& launch) {
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls.
  std::map<std::string, std::string> merged;
  // Splits each entry at the first '=', so a value may itself contain '='. launch.env then
  // overrides and unset removes, so a key named in both ends up removed.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto eq = text.find('=');
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [key, value] : launch.env) merged[key] = value;
  for (const auto& key : launch.unset) merged.erase(key);
  std::vector<std::string> env_text;
  for (const auto& [key, value] : merged) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  // These pointers point into env_text and argv_text, which stay alive in the child because it
  // never returns from this frame.
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = launch.argv;
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  // The parent gets the pid, or -1 when fork fails; only the child goes on.
  if (pid != 0) return pid;
  // The child closes its copy of the write end, then reads until end-of-file. That comes only once
  // every holder of a write end has closed it, so all gated children are released together.
  if (launch.gate >= 0) {
    if (launch.gate_writer >= 0) ::close(launch.gate_writer);
    char byte = 0;
    while (::read(launch.gate, &byte, 1) > 0) {
    }
    ::close(launch.gate);
  }
  if (launch.output >= 0) {
    ::dup2(launch.output, STDOUT_FILENO);
    ::dup2(launch.output, STDERR_FILENO);
  }
  // Exit status 126 for a bad directory and 127 for a failed exec keep the two failures apart.
  if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) ::_exit(126);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // A killed child maps to 128 plus the signal, so SIGKILL gives 137.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A failed waitpid, for instance on a pid already reaped, is reported like a still-running
    // child.
    if (done < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void kill_and_reap(pid_t pid) {
  if (::kill(pid, SIGKILL) == 0) (void)wait_exit(pid, std::chrono::seconds(5));
}

Race race_launches(int count, const GatedStart& start, std::chrono::milliseconds limit) {
  Race race;
  int gate[2];
  // If the pipe cannot be made, nothing is started and the race comes back empty.
  if (::pipe2(gate, O_CLOEXEC) != 0) return race;
  for (int i = 0; i < count; ++i) race.running.push_back(start(i, gate[0], gate[1]));
  ::close(gate[0]);
  ::close(gate[1]);  // all of them go
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Each pass reaps with a zero limit so no child blocks the others, stopping once at most one
  // remains.
  while (race.running.size() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::erase_if(race.running, [&](pid_t pid) {
      const auto status = wait_exit(pid, std::chrono::milliseconds(0));
      if (status) race.ended.emplace_back(pid, *status);
      return status.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return race;
}

std::string self_path() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink writes no terminator and returns the length; -1 leaves an empty path.
  path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return path;
}

std::vector<nlohmann::json> read_json_lines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    // Parsing without exceptions turns a malformed line into a discarded value instead of ending
    // the read.
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return lines;
}

}  // namespace nerova::instance::testing
