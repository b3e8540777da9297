// The real view behind the runtime lookup: process environment, registry,
// file system and version resources.
#include <windows.h>
// windows.h first
#include <shobjidl.h>
#include <winver.h>

#include <string>
#include <vector>

#include "base/unique_handle.hpp"
#include "desktop/win32/runtime_lookup.hpp"

namespace nerova::desktop::win32 {
namespace {

using RegistryKey = UniqueHandle<HKEY, RegCloseKey>;

// Wide strings the API wants NUL-terminated.
std::wstring terminated(std::wstring_view text) {
  return std::wstring(text);
}

class SystemRuntimeSources final : public RuntimeSources {
 public:
  std::optional<std::wstring> environment(std::wstring_view name) const override {
    const std::wstring key = terminated(name);
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (needed == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(key.c_str(), value.data(), needed);
    if (length == 0 || length >= needed) {
      return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                      : std::optional<std::wstring>(L"");
    }
    value.resize(length);
    return value;
  }

  std::optional<std::wstring> registry_string(RegistryRoot root, std::wstring_view key,
                                              std::wstring_view value,
                                              RegistryView view) const override {
    const HKEY hive = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const REGSAM access = KEY_QUERY_VALUE | (view == RegistryView::Wow64_32 ? KEY_WOW64_32KEY : 0);
    RegistryKey opened;
    const std::wstring path = terminated(key);
    if (RegOpenKeyExW(hive, path.c_str(), 0, access, opened.out()) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    const std::wstring name = terminated(value);
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, nullptr, &bytes) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    if (type == REG_DWORD && bytes == sizeof(DWORD)) {
      DWORD number = 0;
      if (RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(&number), &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
      }
      return std::to_wstring(number);
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // Room for a terminator the writer may have left out.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::wstring text(buffer.data(), std::min<std::size_t>(size / sizeof(wchar_t), buffer.size()));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }

  std::wstring executable_path() const override {
    std::wstring path(MAX_PATH, L'\0');
    while (path.size() <= 32768) {
      const DWORD length =
          GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) return {};
      if (length < path.size()) {
        path.resize(length);
        return path;
      }
      path.resize(path.size() * 2);
    }
    return {};
  }

  std::optional<std::wstring> app_user_model_id() const override {
    PWSTR id = nullptr;
    if (FAILED(GetCurrentProcessExplicitAppUserModelID(&id)) || id == nullptr) return std::nullopt;
    std::wstring text(id);
    CoTaskMemFree(id);
    if (text.empty()) return std::nullopt;
    return text;
  }

  bool file_exists(std::wstring_view path) const override {
    const std::wstring name = terminated(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  std::optional<std::wstring> product_version(std::wstring_view path) const override {
    const std::wstring name = terminated(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(name.c_str(), 0, size, block.data())) return std::nullopt;
    void* text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", &text,
                        &length) ||
        text == nullptr || length == 0) {
      return std::nullopt;
    }
    std::wstring version(static_cast<const wchar_t*>(text), length);
    while (!version.empty() && version.back() == L'\0') version.pop_back();
    return version;
  }
};

}  // namespace

std::unique_ptr<RuntimeSources> system_runtime_sources() {
  return std::make_unique<SystemRuntimeSources>();
}

}  // namespace nerova::desktop::win32
