#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "update/posix/deb_handoff.hpp"

extern char** environ;

namespace nerova::update {

namespace {

// Where the watcher keeps its end of the report pipe; every descriptor above
// it is closed.
constexpr int REPORT_DESCRIPTOR = 3;
// Closed one by one when the kernel has no close_range().
constexpr int FALLBACK_DESCRIPTOR_LIMIT = 65536;

std::unexpected<Error> start_failure(int code, const std::string& what) {
  return fail(InstallError::StartFailed, what + ": " + std::generic_category().message(code));
}

// Everything the watcher needs, made before forking: the program has other
// threads, so between fork() and exit the children may only make
// async-signal-safe calls (no allocation, no locks).
struct WatcherPlan {
  std::string agent;
  std::vector<std::string> argument_texts;
  std::vector<char*> argv;
  std::string package;
  std::string folder;
  int descriptor_limit = FALLBACK_DESCRIPTOR_LIMIT;
};

void report(int error) noexcept {
  ssize_t written = 0;
  do {
    written = ::write(REPORT_DESCRIPTOR, &error, sizeof error);
  } while (written < 0 && errno == EINTR);
}

int read_error(int descriptor) noexcept {
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(descriptor, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  return got > 0 ? error : 0;
}

void close_above(int lowest, int limit) noexcept {
  if (::close_range(static_cast<unsigned>(lowest), ~0U, 0) == 0) return;
  for (int descriptor = lowest; descriptor < limit; ++descriptor) ::close(descriptor);
}

// Its own session, so no controlling terminal: pkexec then asks through the
// desktop's agent only, never on a terminal that the program has left, and
// nothing the terminal sends reaches it. The program's descriptors (the
// single-instance lock, sockets, the display connection) are not inherited.
void detach(int report_descriptor, int descriptor_limit) noexcept {
  ::setsid();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  // Waiting for pkexec needs SIGCHLD as the system has it; apt and dpkg
  // expect SIGPIPE as the system has it.
  ::sigaction(SIGCHLD, &default_action, nullptr);
  ::sigaction(SIGPIPE, &default_action, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (report_descriptor != REPORT_DESCRIPTOR) ::dup2(report_descriptor, REPORT_DESCRIPTOR);
  ::fcntl(REPORT_DESCRIPTOR, F_SETFD, FD_CLOEXEC);
  const int null = ::open("/dev/null", O_RDWR);
  for (int standard = 0; standard < REPORT_DESCRIPTOR; ++standard) {
    if (null >= 0 && null != standard) ::dup2(null, standard);
  }
  close_above(REPORT_DESCRIPTOR + 1, descriptor_limit);
}

[[noreturn]] void run_watcher(const WatcherPlan& plan, int report_descriptor) noexcept {
  detach(report_descriptor, plan.descriptor_limit);

  int exec_status[2];
  if (::pipe2(exec_status, O_CLOEXEC) != 0) {
    report(errno);
    ::_exit(1);
  }
  const pid_t agent = ::fork();
  if (agent == 0) {
    ::execve(plan.agent.c_str(), plan.argv.data(), environ);
    const int error = errno;
    ssize_t written = 0;
    do {
      written = ::write(exec_status[1], &error, sizeof error);
    } while (written < 0 && errno == EINTR);
    ::_exit(127);
  }
  if (agent < 0) {
    report(errno);
    ::_exit(1);
  }
  ::close(exec_status[1]);
  // Nothing to read: the pipe closed with the exec, pkexec runs.
  const int exec_error = read_error(exec_status[0]);
  ::close(exec_status[0]);
  int status = 0;
  if (exec_error != 0) {
    while (::waitpid(agent, &status, 0) < 0 && errno == EINTR) {
    }
    report(exec_error);  // the package stays: the caller deals with it
    ::_exit(1);
  }
  ::close(REPORT_DESCRIPTOR);  // the program may end now

  while (::waitpid(agent, &status, 0) < 0 && errno == EINTR) {
  }
  // Installed or not (refused, no agent, apt failed), the file has served.
  ::unlink(plan.package.c_str());
  ::rmdir(plan.folder.c_str());
  ::_exit(0);
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    const auto colon = search_path.find(':');
    const std::string_view folder = search_path.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') {
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

Result<void> hand_over_deb(const InstallerCommand& command) {
  const char* search_path = std::getenv("PATH");
  const std::string name = from_native(command.program.native());
  auto agent = find_program(name, search_path != nullptr ? search_path : "");
  if (!agent) {
    return fail(InstallError::StartFailed, "no " + name + " on PATH: the update is not installed");
  }

  WatcherPlan plan;
  plan.agent = agent->native();
  plan.argument_texts.push_back(name);
  for (const auto& argument : command.arguments) plan.argument_texts.push_back(argument);
  for (auto& text : plan.argument_texts) plan.argv.push_back(text.data());
  plan.argv.push_back(nullptr);
  plan.package = command.package.native();
  plan.folder = command.package.parent_path().native();
  if (const long limit = ::sysconf(_SC_OPEN_MAX); limit > 0 && limit < FALLBACK_DESCRIPTOR_LIMIT) {
    plan.descriptor_limit = static_cast<int>(limit);
  }

  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return start_failure(errno, "cannot start " + name);
  const pid_t watcher = ::fork();
  if (watcher < 0) {
    const int error = errno;
    ::close(report_pipe[0]);
    ::close(report_pipe[1]);
    return start_failure(error, "cannot start " + name);
  }
  if (watcher == 0) {
    ::close(report_pipe[0]);
    run_watcher(plan, report_pipe[1]);
  }
  ::close(report_pipe[1]);
  const int error = read_error(report_pipe[0]);
  ::close(report_pipe[0]);
  if (error == 0) return {};  // pkexec runs; the watcher owns the package now
  while (::waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
  }
  return start_failure(error, "cannot start " + plan.agent);
}

}  // namespace nerova::update
