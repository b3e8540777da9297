// This launch's working directory and full argument vector, as the system
// splits the command line: the program path first, exactly as launched.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>

#include "base/unique_handle.hpp"
#include "base/win32/wide_text.hpp"
#include "instance/win32/window_transport.hpp"

namespace nerova::instance::win32 {

using nerova::win32::to_utf8;
using nerova::win32::to_wide;

namespace {

// Beyond the longest path the system accepts (32767 characters and the NUL),
// growing a buffer further cannot help.
constexpr DWORD MAX_PATH_BUFFER = 32768;

HLOCAL free_arguments(LPWSTR* arguments) noexcept {
  return LocalFree(arguments);
}
using UniqueArguments = UniqueHandle<LPWSTR*, free_arguments>;

std::string module_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const auto size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return {};
    if (length < size) return to_utf8(std::wstring_view(buffer.data(), length));
    if (size >= MAX_PATH_BUFFER) return {};
    buffer.resize(std::min<std::size_t>(std::size_t{size} * 2, MAX_PATH_BUFFER));
  }
}

}  // namespace

std::string current_directory() {
  // The directory may change between the two calls, so ask until it fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    // On success the length leaves out the NUL; when too small, it counts it.
    if (length < buffer.size()) return to_utf8(std::wstring_view(buffer.data(), length));
    if (length > MAX_PATH_BUFFER) return {};
    buffer.resize(length);
  }
}

std::vector<std::string> command_line() {
  int count = 0;
  const UniqueArguments arguments(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!arguments || count < 0) {
    // Out of memory, in practice; the program path is the least we can say.
    return {module_path()};
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(to_utf8(arguments.get()[i]));
  return out;
}

}  // namespace nerova::instance::win32
