#include "servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace nerova::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto POLL = 20ms;
constexpr auto START_LIMIT = 10s;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool accepts_connections(std::uint16_t port) {
  Fd socket_fd{::socket(AF_INET, SOCK_STREAM, 0)};
  if (socket_fd.fd < 0) return false;
  const sockaddr_in address = loopback(port);
  return ::connect(socket_fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& args,
                                                const fs::path& output) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  return ChildProcess(pid);
}

bool ChildProcess::running() {
  if (m_pid < 0) return false;
  int status = 0;
  if (::waitpid(m_pid, &status, WNOHANG) == 0) return true;
  m_pid = -1;
  return false;
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (m_pid >= 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(POLL);
  }
  return -1;
}

ChildProcess::~ChildProcess() {
  if (m_pid < 0) return;
  ::kill(m_pid, SIGTERM);
  if (wait(3s) == -1 && m_pid >= 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
}

bool run_quietly(const std::vector<std::string>& args, const fs::path& output) {
  auto child = ChildProcess::start(args, output);
  return child && child->wait(30s) == 0;
}

std::uint16_t unused_port() {
  Fd socket_fd{::socket(AF_INET, SOCK_STREAM, 0)};
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (socket_fd.fd < 0 ||
      ::bind(socket_fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_fd.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

std::optional<TestPki> make_test_pki(const fs::path& folder) {
  const fs::path log = folder / "openssl.log";
  TestPki pki{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  const fs::path ca_key = folder / "ca.key";
  const fs::path csr = folder / "server.csr";
  const fs::path extensions = folder / "server.ext";
  std::ofstream(extensions) << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                               "basicConstraints=critical,CA:FALSE\n"
                               "keyUsage=critical,digitalSignature\n"
                               "extendedKeyUsage=serverAuth\n";
  const bool made =
      run_quietly({"openssl",
                   "req",
                   "-x509",
                   "-newkey",
                   "ec",
                   "-pkeyopt",
                   "ec_paramgen_curve:prime256v1",
                   "-nodes",
                   "-keyout",
                   ca_key.string(),
                   "-out",
                   pki.ca_cert.string(),
                   "-days",
                   "2",
                   "-subj",
                   "/CN=Nerova Test CA",
                   "-addext",
                   "basicConstraints=critical,CA:TRUE",
                   "-addext",
                   "keyUsage=critical,keyCertSign,cRLSign"},
                  log) &&
      run_quietly(
          {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", pki.server_key.string(), "-out", csr.string(), "-subj", "/CN=localhost"},
          log) &&
      run_quietly({"openssl", "x509", "-req", "-in", csr.string(), "-CA", pki.ca_cert.string(),
                   "-CAkey", ca_key.string(), "-CAcreateserial", "-out", pki.server_cert.string(),
                   "-days", "2", "-extfile", extensions.string()},
                  log);
  if (!made) return std::nullopt;
  return pki;
}

UpdateServer::UpdateServer(const fs::path& folder, const TestPki& pki)
    : m_routes(folder / "routes.json"), m_log(folder / "requests.jsonl") {
  const fs::path port_file = folder / "ports";
  set_routes({});
  std::ofstream(m_log).flush();
  m_process = ChildProcess::start(
      {"/usr/bin/python3",
       fs::path(NEROVA_SOURCE_DIR) / "tests/integration/update/update_server.py", "--cert",
       pki.server_cert.string(), "--key", pki.server_key.string(), "--routes", m_routes.string(),
       "--log", m_log.string(), "--port-file", port_file.string()},
      folder / "server.out");
  if (!m_process) return;
  const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
  while (std::chrono::steady_clock::now() < deadline && m_process->running()) {
    std::ifstream ports(port_file);
    unsigned https = 0;
    unsigned http = 0;
    if (ports >> https >> http) {
      m_https_port = static_cast<std::uint16_t>(https);
      m_http_port = static_cast<std::uint16_t>(http);
      return;
    }
    std::this_thread::sleep_for(POLL);
  }
}

std::string UpdateServer::https_url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(m_https_port) + std::string(path);
}

std::string UpdateServer::http_url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(m_http_port) + std::string(path);
}

void UpdateServer::set_routes(const std::vector<std::pair<std::string, Route>>& routes) {
  nlohmann::json table = nlohmann::json::object();
  for (const auto& [path, route] : routes) {
    nlohmann::json entry = {{"status", route.status}, {"body", route.body}};
    if (route.body_file) entry["body_file"] = route.body_file->string();
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : route.headers) headers[name] = value;
    entry["headers"] = headers;
    if (route.stall_seconds > 0) entry["stall"] = route.stall_seconds;
    if (route.stall_body_seconds > 0) entry["stall_body"] = route.stall_body_seconds;
    table[path] = entry;
  }
  // Replaced in one step: the server may read it at any moment.
  const fs::path temporary = m_routes.string() + ".tmp";
  std::ofstream(temporary) << table.dump();
  fs::rename(temporary, m_routes);
}

std::vector<LoggedRequest> UpdateServer::requests() const {
  std::vector<LoggedRequest> found;
  std::ifstream log(m_log);
  for (std::string line; std::getline(log, line);) {
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded()) continue;
    found.push_back({entry.value("path", ""), entry.value("scheme", ""),
                     entry.value("headers", nlohmann::json::object())});
  }
  return found;
}

std::vector<std::string> UpdateServer::requested_paths() const {
  std::vector<std::string> paths;
  for (const auto& request : requests()) paths.push_back(request.path);
  return paths;
}

void UpdateServer::clear_log() {
  std::ofstream(m_log, std::ios::trunc).flush();
}

Tinyproxy::Tinyproxy(const fs::path& folder) : m_log(folder / "tinyproxy.log") {
  for (int attempt = 0; attempt < 3 && !ok(); ++attempt) {
    m_process.reset();
    m_port = unused_port();
    const fs::path config = folder / "tinyproxy.conf";
    std::ofstream(config) << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 30\n"
                          << "LogFile \"" << m_log.string() << "\"\nLogLevel Connect\n"
                          << "MaxClients 20\nAllow 127.0.0.1\n";
    m_process =
        ChildProcess::start({"tinyproxy", "-d", "-c", config.string()}, folder / "tinyproxy.out");
    const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
    bool listening = false;
    while (m_process && !listening && m_process->running() &&
           std::chrono::steady_clock::now() < deadline) {
      listening = accepts_connections(m_port);
      if (!listening) std::this_thread::sleep_for(POLL);
    }
    if (!listening) m_port = 0;  // lost the port to someone else, or no tinyproxy
  }
}

std::string Tinyproxy::log() const {
  return read_file(m_log);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
  if (const char* previous = std::getenv(m_name.c_str())) m_previous = previous;
  if (value) {
    ::setenv(m_name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (m_previous) {
    ::setenv(m_name.c_str(), m_previous->c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

NoProxyEnvironment::NoProxyEnvironment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    m_cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
}

}  // namespace nerova::testing
