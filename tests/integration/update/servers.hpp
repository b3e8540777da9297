#pragma once
// Real servers for the update client's integration tests, all on loopback:
// a test CA made with openssl, the HTTPS/HTTP stand-in update server
// (update_server.py) and tinyproxy. Each is stopped when its object goes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace nerova::testing {

// A child process, stopped (SIGTERM, then SIGKILL) and reaped on destruction.
class ChildProcess {
 public:
  // Output goes to `output` (appended); nullopt when the program cannot start.
  static std::optional<ChildProcess> start(const std::vector<std::string>& args,
                                           const std::filesystem::path& output);
  ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    std::swap(m_pid, other.m_pid);  // ours is stopped when `other` goes
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] bool running();
  // Waits (bounded) for a process that is meant to end; its exit status or -1.
  int wait(std::chrono::milliseconds limit);

 private:
  explicit ChildProcess(pid_t pid) : m_pid(pid) {}
  pid_t m_pid = -1;
};

// Runs a program to its end (bounded), output to `output`; true when it exits 0.
bool run_quietly(const std::vector<std::string>& args, const std::filesystem::path& output);

// A loopback TCP port that nothing listens on (just closed by us).
std::uint16_t unused_port();

// A CA and a server certificate for localhost and 127.0.0.1, made now.
struct TestPki {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};
std::optional<TestPki> make_test_pki(const std::filesystem::path& folder);

struct Route {
  int status = 200;
  std::string body;
  std::optional<std::filesystem::path> body_file;
  std::vector<std::pair<std::string, std::string>> headers;
  double stall_seconds = 0;       // before the head
  double stall_body_seconds = 0;  // after the head and half the body
};

struct LoggedRequest {
  std::string path;    // with the query
  std::string scheme;  // "https" or "http"
  nlohmann::json headers;
};

class UpdateServer {
 public:
  // Starts the server; check ok() before use.
  explicit UpdateServer(const std::filesystem::path& folder, const TestPki& pki);

  [[nodiscard]] bool ok() const { return m_process.has_value() && m_https_port != 0; }
  [[nodiscard]] std::string https_url(std::string_view path) const;
  [[nodiscard]] std::string http_url(std::string_view path) const;
  [[nodiscard]] std::uint16_t https_port() const { return m_https_port; }

  void set_routes(const std::vector<std::pair<std::string, Route>>& routes);
  [[nodiscard]] std::vector<LoggedRequest> requests() const;
  [[nodiscard]] std::vector<std::string> requested_paths() const;
  void clear_log();

 private:
  std::filesystem::path m_routes;
  std::filesystem::path m_log;
  std::optional<ChildProcess> m_process;
  std::uint16_t m_https_port = 0;
  std::uint16_t m_http_port = 0;
};

class Tinyproxy {
 public:
  explicit Tinyproxy(const std::filesystem::path& folder);

  [[nodiscard]] bool ok() const { return m_process.has_value() && m_port != 0; }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // The proxy's log so far.
  [[nodiscard]] std::string log() const;

 private:
  std::filesystem::path m_log;
  std::optional<ChildProcess> m_process;
  std::uint16_t m_port = 0;
};

// Sets or removes an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_previous;
};

// Every proxy variable the client reads, removed for the lifetime of the object.
class NoProxyEnvironment {
 public:
  NoProxyEnvironment();

 private:
  std::vector<std::unique_ptr<ScopedEnv>> m_cleared;
};

}  // namespace nerova::testing
