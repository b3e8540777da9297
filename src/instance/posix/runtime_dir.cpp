#include "instance/posix/runtime_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nerova::instance::posix {

namespace {

std::string system_message(int error) {
  return std::strerror(error);
}

std::string absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

}  // namespace

Result<void> check_private_dir(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return fail(RuntimeDirError::Unusable, path + ": " + system_message(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail(RuntimeDirError::Unusable, path + " is not a folder");
  }
  if (info.st_uid != ::getuid()) {
    return fail(RuntimeDirError::Unusable, path + " belongs to another user");
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return fail(RuntimeDirError::Unusable, path + " is open to other users");
  }
  return {};
}

Result<std::string> private_runtime_dir(std::string_view identifier) {
  if (std::string runtime = absolute_env("XDG_RUNTIME_DIR"); !runtime.empty()) {
    if (check_private_dir(runtime)) return runtime;
  }
  std::string base = absolute_env("TMPDIR");
  if (base.empty()) base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string dir =
      (base == "/" ? "" : base) + "/" + std::string(identifier) + "-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(RuntimeDirError::Create, dir + ": " + system_message(errno));
  }
  if (auto usable = check_private_dir(dir); !usable) return std::unexpected(usable.error());
  return dir;
}

}  // namespace nerova::instance::posix
