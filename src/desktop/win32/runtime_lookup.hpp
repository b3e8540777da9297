#pragma once
// Finding the WebView2 runtime the way Microsoft's loader documents it, as a
// pure function over a view of the environment, the registry and the file
// system, so that every rule can be checked from a table. The real view is
// `system_runtime_sources()`.
#include <windows.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/win32/webview2_abi.hpp"
#include "desktop/win32/webview_environment.hpp"

namespace nerova::desktop::win32 {

enum class RegistryRoot { LocalMachine, CurrentUser };
// The installed runtime's keys live in the 32-bit view of the registry.
enum class RegistryView { Native, Wow64_32 };

class RuntimeSources {
 public:
  virtual ~RuntimeSources() = default;
  // Nothing when the variable does not exist; an empty text when it exists empty.
  [[nodiscard]] virtual std::optional<std::wstring> environment(std::wstring_view name) const = 0;
  // A string value (a DWORD value as decimal text); nothing when absent.
  [[nodiscard]] virtual std::optional<std::wstring> registry_string(RegistryRoot root,
                                                                    std::wstring_view key,
                                                                    std::wstring_view value,
                                                                    RegistryView view) const = 0;
  // Full path of the running executable.
  [[nodiscard]] virtual std::wstring executable_path() const = 0;
  [[nodiscard]] virtual bool file_exists(std::wstring_view path) const = 0;
  // The file's \StringFileInfo\040904B0\ProductVersion.
  [[nodiscard]] virtual std::optional<std::wstring> product_version(
      std::wstring_view path) const = 0;
};

[[nodiscard]] std::unique_ptr<RuntimeSources> system_runtime_sources();

// What the program's environment options ask of the search.
struct RuntimeSearch {
  ReleaseChannels channels = ALL_RELEASE_CHANNELS;
  ChannelSearchKind kind = ChannelSearchKind::MostStable;
};

enum class RuntimeChannel { Stable, Beta, Dev, Canary };

struct RuntimeLocation {
  wv2::RuntimeType type = wv2::RuntimeType::installed;
  std::wstring folder;    // holds EBWebView\x64\EmbeddedBrowserWebView.dll
  std::wstring dll_path;  // that DLL
  // As GetAvailableCoreWebView2BrowserVersionString gives it: "120.0.2210.91",
  // "121.0.2277.4 beta"; a fixed runtime's ProductVersion.
  std::wstring version;
  std::optional<RuntimeChannel> channel;  // installed runtimes only
  // WEBVIEW2_USER_DATA_FOLDER or its policy, which win over the program's folder.
  std::optional<std::wstring> user_data_folder;

  friend bool operator==(const RuntimeLocation&, const RuntimeLocation&) = default;
};

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), what the loader answers when no runtime qualifies.
inline constexpr HRESULT RUNTIME_NOT_FOUND = static_cast<HRESULT>(0x80070002UL);

[[nodiscard]] std::expected<RuntimeLocation, HRESULT> find_runtime(const RuntimeSources& sources,
                                                                   const RuntimeSearch& search);

// Four dotted numbers; nothing for anything else.
struct RuntimeVersion {
  std::uint32_t parts[4] = {};
  friend auto operator<=>(const RuntimeVersion&, const RuntimeVersion&) = default;
};
[[nodiscard]] std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text);

// The oldest runtime the loader accepts.
inline constexpr RuntimeVersion MINIMUM_RUNTIME_VERSION{{86, 0, 616, 0}};

}  // namespace nerova::desktop::win32
