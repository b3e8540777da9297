#include "desktop/win32/runtime_lookup.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace nerova::desktop::win32 {
namespace {

constexpr std::wstring_view POLICY_KEY = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";
constexpr std::wstring_view CLIENT_STATE_KEY = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr std::wstring_view INSTALLED_VALUE = L"EBWebView";

struct ChannelEntry {
  RuntimeChannel channel;
  ReleaseChannels flag;
  std::wstring_view guid;
  std::wstring_view version_suffix;
};

// Most stable first.
constexpr std::array<ChannelEntry, 4> CHANNELS = {{
    {RuntimeChannel::Stable, ReleaseChannels::Stable, L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
     L""},
    {RuntimeChannel::Beta, ReleaseChannels::Beta, L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
     L" beta"},
    {RuntimeChannel::Dev, ReleaseChannels::Dev, L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L" dev"},
    {RuntimeChannel::Canary, ReleaseChannels::Canary, L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
     L" canary"},
}};

// Whether a policy value named "*" may answer for this program.
enum class Wildcard { Applies, Ignored };

struct Switch {
  std::wstring_view variable;
  std::wstring_view policy;
  Wildcard wildcard = Wildcard::Applies;
};
constexpr Switch BROWSER_FOLDER{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder"};
// One profile folder shared by every program on the machine would mix their
// data, so Microsoft's loader takes no "*" value for it.
constexpr Switch USER_DATA_FOLDER{L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder",
                                  Wildcard::Ignored};
constexpr Switch CHANNEL_PREFERENCE{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                                    L"ReleaseChannelPreference"};
constexpr Switch RELEASE_CHANNELS{L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels"};
constexpr Switch SEARCH_KIND{L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"ChannelSearchKind"};

std::wstring_view file_name_of(std::wstring_view path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

std::wstring_view folder_of(std::wstring_view path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring_view::npos ? std::wstring_view() : path.substr(0, slash);
}

std::wstring_view trim(std::wstring_view text) {
  while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.remove_suffix(1);
  return text;
}

// A variable that exists, even empty, settles the switch; otherwise the
// policy value named after the process's app user model id, then after the
// executable, then "*", machine policy before user policy.
std::optional<std::wstring> read_switch(const RuntimeSources& sources, const Switch& which) {
  if (auto value = sources.environment(which.variable)) return value;
  const std::wstring key = std::wstring(POLICY_KEY) + std::wstring(which.policy);
  const std::wstring app_id = sources.app_user_model_id().value_or(std::wstring());
  const std::wstring executable(file_name_of(sources.executable_path()));
  const std::wstring_view wildcard = which.wildcard == Wildcard::Applies ? L"*" : L"";
  for (const RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
    for (const std::wstring_view name :
         {std::wstring_view(app_id), std::wstring_view(executable), wildcard}) {
      if (name.empty()) continue;
      if (auto value = sources.registry_string(root, key, name, RegistryView::Native)) return value;
    }
  }
  return std::nullopt;
}

// "0,2" -> Stable | Dev. An entry that names no channel ("5", "beta") counts
// as the stable channel, as Microsoft's loader reads it; a text without any
// entry leaves the program's own choice.
std::optional<ReleaseChannels> parse_channel_list(std::wstring_view text) {
  if (trim(text).empty()) return std::nullopt;
  std::uint32_t mask = 0;
  while (true) {
    const auto comma = text.find(L',');
    const std::wstring_view entry = trim(text.substr(0, comma));
    std::size_t index = 0;
    if (entry.size() == 1 && entry[0] >= L'0' && entry[0] <= L'3') {
      index = static_cast<std::size_t>(entry[0] - L'0');
    }
    mask |= std::to_underlying(CHANNELS[index].flag);
    if (comma == std::wstring_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return static_cast<ReleaseChannels>(mask);
}

// "C:\x" and "\\server\x" stand alone; "C:x" is relative to the drive's
// current folder, which is not ours to pick, so it counts as relative.
bool is_absolute(std::wstring_view path) {
  const bool drive =
      path.size() >= 3 && path[1] == L':' &&
      ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      (path[2] == L'\\' || path[2] == L'/');
  return drive || path.starts_with(L"\\\\");
}

std::wstring dll_in(std::wstring_view folder) {
  std::wstring path(folder);
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  return path + wv2::RUNTIME_DLL_RELATIVE_PATH;
}

bool acceptable(std::wstring_view version) {
  const auto parsed = parse_runtime_version(version);
  return parsed && *parsed >= MINIMUM_RUNTIME_VERSION;
}

std::expected<RuntimeLocation, HRESULT> fixed_runtime(const RuntimeSources& sources,
                                                      std::wstring_view folder) {
  RuntimeLocation location;
  location.type = wv2::RuntimeType::fixed_version;
  location.folder = is_absolute(folder) ? std::wstring(folder)
                                        : std::wstring(folder_of(sources.executable_path())) +
                                              L"\\" + std::wstring(folder);
  location.dll_path = dll_in(location.folder);
  if (!sources.file_exists(location.dll_path)) return std::unexpected(RUNTIME_NOT_FOUND);
  auto version = sources.product_version(location.dll_path);
  if (!version || !acceptable(*version)) return std::unexpected(RUNTIME_NOT_FOUND);
  location.version = std::move(*version);
  return location;
}

std::expected<RuntimeLocation, HRESULT> installed_runtime(const RuntimeSources& sources,
                                                          ReleaseChannels channels,
                                                          bool least_stable_first) {
  std::vector<ChannelEntry> order(CHANNELS.begin(), CHANNELS.end());
  if (least_stable_first) std::reverse(order.begin(), order.end());
  for (const ChannelEntry& entry : order) {
    if ((std::to_underlying(channels) & std::to_underlying(entry.flag)) == 0) continue;
    const std::wstring key = std::wstring(CLIENT_STATE_KEY) + std::wstring(entry.guid);
    for (const RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
      const auto folder =
          sources.registry_string(root, key, INSTALLED_VALUE, RegistryView::Wow64_32);
      if (!folder || folder->empty()) continue;
      std::wstring_view trimmed(*folder);
      while (!trimmed.empty() && (trimmed.back() == L'\\' || trimmed.back() == L'/')) {
        trimmed.remove_suffix(1);
      }
      const std::wstring_view version = file_name_of(trimmed);
      if (!acceptable(version)) continue;
      RuntimeLocation location;
      location.type = wv2::RuntimeType::installed;
      location.folder = std::wstring(trimmed);
      location.dll_path = dll_in(location.folder);
      if (!sources.file_exists(location.dll_path)) continue;
      location.version = std::wstring(version) + std::wstring(entry.version_suffix);
      location.channel = entry.channel;
      return location;
    }
  }
  return std::unexpected(RUNTIME_NOT_FOUND);
}

}  // namespace

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text) {
  RuntimeVersion version;
  std::size_t part = 0;
  std::uint64_t value = 0;
  bool digits = false;
  for (const wchar_t c : text) {
    if (c >= L'0' && c <= L'9') {
      value = value * 10 + static_cast<std::uint64_t>(c - L'0');
      if (value > 0xFFFFFFFFULL) return std::nullopt;
      digits = true;
    } else if (c == L'.' && digits && part < 3) {
      version.parts[part++] = static_cast<std::uint32_t>(value);
      value = 0;
      digits = false;
    } else {
      return std::nullopt;
    }
  }
  if (!digits || part != 3) return std::nullopt;
  version.parts[3] = static_cast<std::uint32_t>(value);
  return version;
}

std::expected<RuntimeLocation, HRESULT> find_runtime(const RuntimeSources& sources,
                                                     const RuntimeSearch& search) {
  std::optional<std::wstring> user_data = read_switch(sources, USER_DATA_FOLDER);
  if (user_data && user_data->empty()) user_data.reset();

  std::expected<RuntimeLocation, HRESULT> found = std::unexpected(RUNTIME_NOT_FOUND);
  const std::optional<std::wstring> folder = read_switch(sources, BROWSER_FOLDER);
  if (folder && !folder->empty()) {
    found = fixed_runtime(sources, *folder);
  } else {
    ReleaseChannels channels = search.channels;
    if (const auto listed = read_switch(sources, RELEASE_CHANNELS)) {
      if (const auto parsed = parse_channel_list(*listed)) channels = *parsed;
    }
    bool least_stable_first = search.kind == ChannelSearchKind::LeastStable;
    if (const auto kind = read_switch(sources, SEARCH_KIND)) {
      const std::wstring_view text = trim(*kind);
      if (text == L"1") least_stable_first = true;
      if (text == L"0") least_stable_first = false;
    }
    if (const auto preference = read_switch(sources, CHANNEL_PREFERENCE)) {
      if (trim(*preference) == L"1") least_stable_first = true;
    }
    // Asking for no channel finds nothing, as Microsoft documents for the option.
    if (channels == ReleaseChannels::None) return std::unexpected(RUNTIME_NOT_FOUND);
    found = installed_runtime(sources, channels, least_stable_first);
  }
  if (found) found->user_data_folder = std::move(user_data);
  return found;
}

}  // namespace nerova::desktop::win32
