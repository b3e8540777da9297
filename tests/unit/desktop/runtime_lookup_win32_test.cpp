// The WebView2 runtime lookup against the real process environment, registry
// and file system (under Wine: the build's private prefix). Each row writes
// its variables, policy values, installed-runtime entries and folders, looks
// the runtime up through `system_runtime_sources()`, and removes it all again.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>
// windows.h first
#include <shobjidl.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/win32/runtime_lookup.hpp"

namespace nerova::desktop::win32 {
namespace {

namespace fs = std::filesystem;

// Prefix of the policy keys; policy() appends the setting's name, so a key ends in a setting such
// as ReleaseChannels, each value name selects a program ("*", the executable's file name or the
// app user model id) and its data holds the setting.
constexpr std::wstring_view POLICY = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";
constexpr std::wstring_view CLIENT_STATE = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
// Channel subkeys under CLIENT_STATE. The rows reach them only through installed(), which pairs
// each one with the channel the lookup is expected to report.
constexpr std::wstring_view STABLE = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::wstring_view BETA = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr std::wstring_view DEV = L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
constexpr std::wstring_view CANARY = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

// Every variable clear() unsets between rows. A row that sets a variable missing from this list
// would leave it in the process environment for all later rows.
constexpr const wchar_t* VARIABLES[] = {
    L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_USER_DATA_FOLDER",
    L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"WEBVIEW2_RELEASE_CHANNELS",
    L"WEBVIEW2_CHANNEL_SEARCH_KIND"};

// In texts of the table: "@" is the row's scratch folder (absolute), "$" the
// running executable's file name and "%" the process's app user model id (as
// policy value names).
constexpr wchar_t SCRATCH = L'@';
constexpr wchar_t EXECUTABLE = L'$';
constexpr wchar_t APP_ID = L'%';
// Set as the process's explicit id at the start of the first test, and written wherever a row's
// text has "%".
constexpr std::wstring_view APP_USER_MODEL_ID = L"Nerova.Tests.RuntimeLookup";
// A fixed-version folder holding the stand-in runtime, whose ProductVersion is this.
constexpr std::wstring_view STANDIN_VERSION = L"145.0.3800.47";

// Both parts are expanded before SetEnvironmentVariableW. An empty value still sets the variable,
// which the rows with "" rely on, unlike the nullptr that clear() passes to remove it.
struct Variable {
  const wchar_t* name;
  const wchar_t* value;
};

// write() maps Native to KEY_WOW64_64KEY and Wow64_32 to KEY_WOW64_32KEY, so neither view depends
// on the bitness of the test process.
enum class View { Native, Wow64_32 };

// One registry value a row writes. The value name and any text data pass through Scene::expand,
// and the alternative held in data decides between REG_SZ and REG_DWORD.
struct Value {
  HKEY root;
  std::wstring key;
  const wchar_t* name;
  std::variant<const wchar_t*, DWORD> data;
  View view = View::Native;
};

// The installed runtime of a channel: its ClientState entry, in the 32-bit view.
Value installed(HKEY root, std::wstring_view channel, const wchar_t* folder) {
  // The folder is the string data of the EBWebView value. A trailing backslash, as in the beta
  // row, is expected to be gone from the reported folder.
  return {root, std::wstring(CLIENT_STATE) + std::wstring(channel), L"EBWebView", folder,
          View::Wow64_32};
}
Value policy(HKEY root, const wchar_t* name, const wchar_t* value_name,
             std::variant<const wchar_t*, DWORD> data) {
  // The view is left at its default, Native, so policy values go to the 64-bit view.
  return {root, std::wstring(POLICY) + name, value_name, data};
}

// The folder is in "@" notation and is expanded only when compared. The DLL path is derived from
// it, and version is the full expected text, with a channel suffix such as "121.0.2277.4 beta"
// where the row gives one.
struct Expected {
  wv2::RuntimeType type;
  const wchar_t* folder;
  std::wstring version;
  std::optional<RuntimeChannel> channel;
  std::optional<std::wstring> user_data_folder;
};

// The table fills this positionally, in this order: name, variables, values, dll_folders,
// standin_folders, expected, search and needs_app_id. Trailing fields may be left out.
struct Case {
  const char* name;
  std::vector<Variable> variables;
  std::vector<Value> values;
  // Folders below "@" that get an empty runtime DLL / a copy of the stand-in runtime.
  std::vector<const wchar_t*> dll_folders;
  // These get a copy of a real DLL, so reading its product version yields STANDIN_VERSION. The
  // dll_folders files hold plain text instead, which is enough for the file to exist but not for a
  // version to be read.
  std::vector<const wchar_t*> standin_folders;
  std::optional<Expected> expected;  // nothing: not found
  RuntimeSearch search = {};         // what the program's options ask for
  bool needs_app_id = false;         // the system must report the process's app user model id
};

// The build folder as Wine sees it: the Linux root is drive Z:.
fs::path standin_dll() {
  // Each "/" of the build path becomes "\" and every character is widened one by one, so "/b/wv2"
  // turns into "Z:\b\wv2".
  std::wstring path = L"Z:";
  for (const char c : std::string_view(NEROVA_WV2_STANDIN_DIR)) {
    path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  }
  return fs::path(path) / wv2::RUNTIME_DLL_RELATIVE_PATH;
}

// Owns the process-wide state a row touches: the environment variables, the policy and EdgeUpdate
// keys under both roots, and a scratch folder beside the executable. It cannot be copied, so only
// one object removes that state.
class Scene {
 public:
  Scene() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const fs::path executable(path);
    m_executable_name = executable.filename().wstring();
    // The process id in the folder name keeps two test processes running at once from sharing one
    // scratch folder.
    m_relative = L"runtime-lookup-" + std::to_wstring(GetCurrentProcessId());
    m_scratch = executable.parent_path() / m_relative;
    // Clearing on construction also removes whatever a run left behind when it ended before its
    // destructor ran.
    clear();
  }
  ~Scene() { clear(); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Nothing of a row outlives it.
  void clear() {
    // A nullptr value deletes the variable rather than leaving it set but empty.
    for (const wchar_t* name : VARIABLES) SetEnvironmentVariableW(name, nullptr);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      delete_tree(root, L"Software\\Policies\\Microsoft\\Edge", L"WebView2", 0);
      // Rows write EdgeUpdate entries under both the 32-bit and the native view, so the default
      // view and both explicit views are cleared.
      for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}, REGSAM{KEY_WOW64_64KEY}}) {
        delete_tree(root, L"Software\\Microsoft", L"EdgeUpdate", view);
      }
    }
    std::error_code ignored;
    // The error_code overload keeps a missing scratch folder from throwing.
    fs::remove_all(m_scratch, ignored);
  }

  // Replaces each marker character and copies every other one, so "@\s\1.0" becomes "<executable
  // folder>\runtime-lookup-<pid>\s\1.0". A literal "@", "$" or "%" therefore cannot appear in a
  // row's text.
  std::wstring expand(std::wstring_view text) const {
    std::wstring out;
    for (const wchar_t c : text) {
      if (c == SCRATCH) {
        out += m_scratch.wstring();
      } else if (c == EXECUTABLE) {
        out += m_executable_name;
      } else if (c == APP_ID) {
        out += APP_USER_MODEL_ID;
      } else {
        out += c;
      }
    }
    return out;
  }

  // Only the scratch folder's name, with no drive or parent, for the tests of relative folder
  // variables.
  const std::wstring& relative_scratch() const { return m_relative; }

  // A failing ASSERT inside set() or write() leaves only that function, not the test. The row then
  // goes on to run against partly written state, and the failure is still reported.
  void set(const Case& row) {
    for (const Variable& variable : row.variables) {
      ASSERT_TRUE(SetEnvironmentVariableW(variable.name, expand(variable.value).c_str()));
    }
    for (const Value& value : row.values) write(value);
    // Each file here holds text that is not a DLL. It satisfies the existence check, and the
    // installed rows expect their version from the registered folder's name. For a fixed folder,
    // such as "@\broken", the row expects nothing to be found.
    for (const wchar_t* folder : row.dll_folders) {
      const fs::path dll = fs::path(expand(folder)) / wv2::RUNTIME_DLL_RELATIVE_PATH;
      fs::create_directories(dll.parent_path());
      std::ofstream(dll) << "not a DLL";
    }
    for (const wchar_t* folder : row.standin_folders) {
      const fs::path dll = fs::path(expand(folder)) / wv2::RUNTIME_DLL_RELATIVE_PATH;
      fs::create_directories(dll.parent_path());
      // copy_file fails if the target exists. clear() has removed the whole scratch folder before
      // each row is set, so it never does.
      fs::copy_file(standin_dll(), dll);
    }
  }

 private:
  void write(const Value& value) const {
    const REGSAM view = value.view == View::Wow64_32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    HKEY key = nullptr;
    // RegCreateKeyExW also creates any missing parent keys, so no row needs to create the policy
    // or ClientState path first.
    ASSERT_EQ(RegCreateKeyExW(value.root, value.key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring name = expand(value.name);
    LSTATUS written = ERROR_SUCCESS;
    if (const auto* text = std::get_if<const wchar_t*>(&value.data)) {
      const std::wstring data = expand(*text);
      written =
          RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    } else {
      const DWORD number = std::get<DWORD>(value.data);
      written = RegSetValueExW(key, name.c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&number), sizeof number);
    }
    // The key is closed before the assertion, so a failed write does not leak the handle.
    RegCloseKey(key);
    ASSERT_EQ(written, ERROR_SUCCESS);
  }

  // A parent that does not exist is skipped silently, and the result of RegDeleteTreeW is ignored,
  // so clearing an already clean system does nothing.
  static void delete_tree(HKEY root, const wchar_t* parent, const wchar_t* child, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, parent, 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS) return;
    RegDeleteTreeW(key, child);
    RegCloseKey(key);
  }

  std::wstring m_executable_name;
  std::wstring m_relative;
  // Always the executable's folder joined with m_relative.
  fs::path m_scratch;
};

// Short names for the roots and runtime types so the table rows fit on a line.
const HKEY LM = HKEY_LOCAL_MACHINE;
const HKEY CU = HKEY_CURRENT_USER;
constexpr auto INSTALLED = wv2::RuntimeType::installed;
constexpr auto FIXED = wv2::RuntimeType::fixed_version;

TEST(RuntimeLookup, FollowsVariablesPoliciesAndInstalledRuntimesOfTheRealSystem) {
  // The id must be set before system_runtime_sources() is asked for it. Rows with needs_app_id are
  // skipped when the system does not report it back.
  ASSERT_EQ(SetCurrentProcessExplicitAppUserModelID(std::wstring(APP_USER_MODEL_ID).c_str()), S_OK);
  Scene scene;
  const std::wstring relative = scene.relative_scratch();
  // In these rows the version expected for an installed runtime is the last part of its registered
  // folder, plus a channel suffix for channels other than stable. For a fixed-version folder it is
  // the copied DLL's product version.
  const Case cases[] = {
      {"nothing anywhere", {}, {}, {}, {}, std::nullopt},
      {"machine-wide stable runtime, 32-bit view",
       {},
       {installed(LM, STABLE, L"@\\stable\\120.0.2210.91")},
       {L"@\\stable\\120.0.2210.91"},
       {},
       Expected{INSTALLED, L"@\\stable\\120.0.2210.91", L"120.0.2210.91", RuntimeChannel::Stable,
                std::nullopt}},
      {"an entry in the 64-bit view only is not the runtime's",
       {},
       {{LM, std::wstring(CLIENT_STATE) + std::wstring(STABLE), L"EBWebView",
         L"@\\stable\\120.0.2210.91", View::Native}},
       {L"@\\stable\\120.0.2210.91"},
       {},
       std::nullopt},
      {"per-user beta runtime",
       {},
       {installed(CU, BETA, L"@\\beta\\121.0.2277.4\\")},
       {L"@\\beta\\121.0.2277.4"},
       {},
       Expected{INSTALLED, L"@\\beta\\121.0.2277.4", L"121.0.2277.4 beta", RuntimeChannel::Beta,
                std::nullopt}},
      {"too old machine-wide, current per-user",
       {},
       {installed(LM, STABLE, L"@\\old\\85.0.564.0"), installed(CU, STABLE, L"@\\new\\120.0.1.0")},
       {L"@\\old\\85.0.564.0", L"@\\new\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\new\\120.0.1.0", L"120.0.1.0", RuntimeChannel::Stable,
                std::nullopt}},
      {"registered folder without its DLL",
       {},
       {installed(LM, STABLE, L"@\\gone\\120.0.1.0"), installed(LM, DEV, L"@\\dev\\122.0.1.0")},
       {L"@\\dev\\122.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\dev\\122.0.1.0", L"122.0.1.0 dev", RuntimeChannel::Dev,
                std::nullopt}},
      {"most stable first",
       {},
       {installed(LM, CANARY, L"@\\c\\124.0.1.0"), installed(CU, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\c\\124.0.1.0", L"@\\s\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\s\\120.0.1.0", L"120.0.1.0", RuntimeChannel::Stable, std::nullopt}},
      {"channel preference variable reverses the order",
       {{L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1"}},
       {installed(LM, CANARY, L"@\\c\\124.0.1.0"), installed(CU, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\c\\124.0.1.0", L"@\\s\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\c\\124.0.1.0", L"124.0.1.0 canary", RuntimeChannel::Canary,
                std::nullopt}},
      {"machine policy for every program, as a DWORD",
       {},
       {policy(LM, L"ReleaseChannelPreference", L"*", DWORD{1}),
        installed(LM, CANARY, L"@\\c\\124.0.1.0"), installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\c\\124.0.1.0", L"@\\s\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\c\\124.0.1.0", L"124.0.1.0 canary", RuntimeChannel::Canary,
                std::nullopt}},
      {"user policy named after the executable",
       {},
       {policy(CU, L"ChannelSearchKind", L"$", L"1"), installed(LM, CANARY, L"@\\c\\124.0.1.0"),
        installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\c\\124.0.1.0", L"@\\s\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\c\\124.0.1.0", L"124.0.1.0 canary", RuntimeChannel::Canary,
                std::nullopt}},
      {"a policy for another program is not ours",
       {},
       {policy(LM, L"ChannelSearchKind", L"other.exe", L"1"),
        installed(LM, CANARY, L"@\\c\\124.0.1.0"), installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\c\\124.0.1.0", L"@\\s\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\s\\120.0.1.0", L"120.0.1.0", RuntimeChannel::Stable, std::nullopt}},
      {"an empty variable settles the switch: the policy is not read",
       {{L"WEBVIEW2_CHANNEL_SEARCH_KIND", L""}},
       {policy(LM, L"ChannelSearchKind", L"*", L"1"), installed(LM, CANARY, L"@\\c\\124.0.1.0"),
        installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\c\\124.0.1.0", L"@\\s\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\s\\120.0.1.0", L"120.0.1.0", RuntimeChannel::Stable, std::nullopt}},
      {"release channels variable",
       {{L"WEBVIEW2_RELEASE_CHANNELS", L"2"}},
       {installed(LM, STABLE, L"@\\s\\120.0.1.0"), installed(LM, DEV, L"@\\d\\122.0.1.0")},
       {L"@\\s\\120.0.1.0", L"@\\d\\122.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\d\\122.0.1.0", L"122.0.1.0 dev", RuntimeChannel::Dev,
                std::nullopt}},
      {"an entry that names no channel counts as stable",
       {{L"WEBVIEW2_RELEASE_CHANNELS", L"5"}},
       {installed(LM, DEV, L"@\\d\\122.0.1.0")},
       {L"@\\d\\122.0.1.0"},
       {},
       std::nullopt},
      {"stable from an invalid entry beside a valid one",
       {{L"WEBVIEW2_RELEASE_CHANNELS", L"2, beta"}},
       {installed(LM, STABLE, L"@\\s\\120.0.1.0"), installed(LM, DEV, L"@\\d\\122.0.1.0")},
       {L"@\\s\\120.0.1.0", L"@\\d\\122.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\s\\120.0.1.0", L"120.0.1.0", RuntimeChannel::Stable, std::nullopt}},
      {"the program asking for no channel finds nothing",
       {},
       {installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\s\\120.0.1.0"},
       {},
       std::nullopt,
       RuntimeSearch{.channels = ReleaseChannels::None}},
      {"the variable's channels over the program's none",
       {{L"WEBVIEW2_RELEASE_CHANNELS", L"0"}},
       {installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\s\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\s\\120.0.1.0", L"120.0.1.0", RuntimeChannel::Stable, std::nullopt},
       RuntimeSearch{.channels = ReleaseChannels::None}},
      {"policy named after the app user model id before the executable's and \"*\"",
       {},
       {policy(LM, L"ChannelSearchKind", L"%", L"1"), policy(LM, L"ChannelSearchKind", L"$", L"0"),
        policy(LM, L"ChannelSearchKind", L"*", L"0"), installed(LM, CANARY, L"@\\c\\124.0.1.0"),
        installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\c\\124.0.1.0", L"@\\s\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\c\\124.0.1.0", L"124.0.1.0 canary", RuntimeChannel::Canary,
                std::nullopt},
       {},
       true},
      {"the executable's policy before \"*\"",
       {},
       {policy(CU, L"ReleaseChannels", L"$", L"3"), policy(CU, L"ReleaseChannels", L"*", L"0"),
        installed(LM, CANARY, L"@\\c\\124.0.1.0"), installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\c\\124.0.1.0", L"@\\s\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\c\\124.0.1.0", L"124.0.1.0 canary", RuntimeChannel::Canary,
                std::nullopt}},
      {"a \"*\" user data folder policy is not the program's",
       {},
       {policy(LM, L"UserDataFolder", L"*", L"C:\\profiles\\shared"),
        policy(CU, L"UserDataFolder", L"*", L"C:\\profiles\\shared"),
        installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\s\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\s\\120.0.1.0", L"120.0.1.0", RuntimeChannel::Stable, std::nullopt}},
      {"user data folder named after the app user model id",
       {},
       {policy(CU, L"UserDataFolder", L"%", L"C:\\profiles\\by-app-id"),
        policy(CU, L"UserDataFolder", L"$", L"C:\\profiles\\by-executable"),
        installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\s\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\s\\120.0.1.0", L"120.0.1.0", RuntimeChannel::Stable,
                L"C:\\profiles\\by-app-id"},
       {},
       true},
      {"release channels policy that names no installed channel",
       {},
       {policy(CU, L"ReleaseChannels", L"*", L"1, 3"), installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\s\\120.0.1.0"},
       {},
       std::nullopt},
      {"fixed-version folder from the variable",
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"@\\fixed"}},
       {installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\s\\120.0.1.0"},
       {L"@\\fixed"},
       Expected{FIXED, L"@\\fixed", std::wstring(STANDIN_VERSION), std::nullopt, std::nullopt}},
      {"fixed-version folder as a \\\\?\\ path",
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"\\\\?\\@\\fixed"}},
       {},
       {},
       {L"@\\fixed"},
       Expected{FIXED, L"\\\\?\\@\\fixed", std::wstring(STANDIN_VERSION), std::nullopt,
                std::nullopt}},
      {"fixed-version folder from the machine policy for the executable",
       {},
       {policy(LM, L"BrowserExecutableFolder", L"$", L"@\\fixed"),
        policy(CU, L"BrowserExecutableFolder", L"*", L"@\\elsewhere")},
       {},
       {L"@\\fixed"},
       Expected{FIXED, L"@\\fixed", std::wstring(STANDIN_VERSION), std::nullopt, std::nullopt}},
      {"a fixed folder without a usable DLL does not fall back to installed runtimes",
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"@\\broken"}},
       {installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\s\\120.0.1.0", L"@\\broken"},
       {},
       std::nullopt},
      {"an empty folder variable hides the folder policy",
       {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L""}},
       {policy(LM, L"BrowserExecutableFolder", L"*", L"@\\fixed"),
        installed(CU, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\s\\120.0.1.0"},
       {L"@\\fixed"},
       Expected{INSTALLED, L"@\\s\\120.0.1.0", L"120.0.1.0", RuntimeChannel::Stable, std::nullopt}},
      {"user data folder: variable over policy",
       {{L"WEBVIEW2_USER_DATA_FOLDER", L"C:\\profiles\\from-variable"}},
       {policy(LM, L"UserDataFolder", L"*", L"C:\\profiles\\from-policy"),
        installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\s\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\s\\120.0.1.0", L"120.0.1.0", RuntimeChannel::Stable,
                L"C:\\profiles\\from-variable"}},
      {"user data folder from the user policy",
       {},
       {policy(CU, L"UserDataFolder", L"$", L"C:\\profiles\\from-policy"),
        installed(LM, STABLE, L"@\\s\\120.0.1.0")},
       {L"@\\s\\120.0.1.0"},
       {},
       Expected{INSTALLED, L"@\\s\\120.0.1.0", L"120.0.1.0", RuntimeChannel::Stable,
                L"C:\\profiles\\from-policy"}},
  };
  // Wine 8's shell32 keeps the id it is given but does not report it back;
  // there the order is shown by AppUserModelIdComesFirst below.
  const bool reports_app_id = system_runtime_sources()->app_user_model_id() ==
                              std::optional<std::wstring>(APP_USER_MODEL_ID);
  if (!reports_app_id) std::cout << "the system does not report the app user model id\n";
  for (const Case& row : cases) {
    // Skipped rows still appear in the output message above, not as failures.
    if (row.needs_app_id && !reports_app_id) continue;
    SCOPED_TRACE(row.name);
    // Each row starts from a cleared system, since the previous row's variables, keys and folders
    // would otherwise change what is found.
    scene.clear();
    scene.set(row);
    // Called anew for each row; find_runtime reads the live environment, registry and file system
    // that set() just wrote.
    const auto found = find_runtime(*system_runtime_sources(), row.search);
    if (!row.expected) {
      ASSERT_FALSE(found.has_value());
      // A row expecting nothing must fail with exactly RUNTIME_NOT_FOUND; any other error code is
      // a failure too.
      EXPECT_EQ(found.error(), RUNTIME_NOT_FOUND);
      continue;
    }
    // On failure the error code is printed in hex.
    ASSERT_TRUE(found.has_value()) << std::hex << found.error();
    const Expected& expected = *row.expected;
    // The expected location rebuilt in absolute form. The DLL path is the expanded folder, a
    // backslash and RUNTIME_DLL_RELATIVE_PATH, matching what a found runtime reports.
    RuntimeLocation location{
        .type = expected.type,
        .folder = scene.expand(expected.folder),
        .dll_path = scene.expand(expected.folder) + L"\\" + wv2::RUNTIME_DLL_RELATIVE_PATH,
        .version = expected.version,
        .channel = expected.channel,
        .user_data_folder = expected.user_data_folder,
    };
    EXPECT_EQ(*found, location);
  }

  // Relative to the executable's folder.
  scene.clear();
  // Only the fixed folder with its DLL is written. The variable is set afterwards because expand()
  // turns "@" into an absolute path, and this case needs a relative one.
  scene.set({.name = "relative",
             .variables = {},
             .values = {},
             .dll_folders = {},
             .standin_folders = {L"@\\fixed"},
             .expected = std::nullopt});
  // "runtime-lookup-<pid>\fixed" is expected to resolve against the executable's folder, giving
  // the same absolute folder that "@\fixed" expands to.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", (relative + L"\\fixed").c_str());
  const auto found = find_runtime(*system_runtime_sources(), RuntimeSearch{});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->folder, scene.expand(L"@\\fixed"));
  EXPECT_EQ(found->version, STANDIN_VERSION);

  // "Z:runtime-lookup-N\fixed" would reach the same folder through the drive's
  // current folder; it is not an absolute path, so it is taken as relative to
  // the executable's folder, where nothing is.
  const fs::path executable_folder = scene.expand(L"@").substr(0, scene.expand(L"@").rfind(L'\\'));
  // With the current folder set, the drive-relative path does reach the DLL through the file
  // system, as the next assertion confirms. The lookup must still reject it.
  ASSERT_TRUE(SetCurrentDirectoryW(executable_folder.c_str()));
  const std::wstring drive_relative =
      executable_folder.wstring().substr(0, 2) + relative + L"\\fixed";
  ASSERT_TRUE(fs::exists(fs::path(drive_relative) / wv2::RUNTIME_DLL_RELATIVE_PATH));
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", drive_relative.c_str());
  const auto drive_found = find_runtime(*system_runtime_sources(), RuntimeSearch{});
  ASSERT_FALSE(drive_found.has_value());
  EXPECT_EQ(drive_found.error(), RUNTIME_NOT_FOUND);
}

// The same rule over a view of the system in memory, for systems that cannot
// report an app user model id.
class PolicyOnlySources final : public RuntimeSources {
 public:
  // Keyed "LM|<key>|<value name>" or "CU|<key>|<value name>". A missing entry reads as no value.
  std::map<std::wstring, std::wstring> policies;  // "root|key|value name" -> data
  // The environment is always empty, so only the policies decide the folder and the profile.
  std::optional<std::wstring> environment(std::wstring_view) const override { return {}; }
  std::optional<std::wstring> registry_string(RegistryRoot root, std::wstring_view key,
                                              std::wstring_view value,
                                              RegistryView) const override {
    // The registry view is ignored, so one entry answers for both views.
    const std::wstring name = std::wstring(root == RegistryRoot::LocalMachine ? L"LM|" : L"CU|") +
                              std::wstring(key) + L"|" + std::wstring(value);
    const auto found = policies.find(name);
    if (found == policies.end()) return std::nullopt;
    return found->second;
  }
  // Its file name, vault.exe, is the value name of the executable's policies.
  std::wstring executable_path() const override { return L"C:\\Program Files\\Vault\\vault.exe"; }
  std::optional<std::wstring> app_user_model_id() const override { return L"Vault.App"; }
  bool file_exists(std::wstring_view path) const override { return path.starts_with(L"C:\\rt\\"); }
  // Every folder reports the same version, so only the chosen folder tells the policies apart.
  std::optional<std::wstring> product_version(std::wstring_view) const override {
    return L"120.0.1.0";
  }
};

TEST(RuntimeLookup, AppUserModelIdComesFirst) {
  const std::wstring folder = std::wstring(POLICY) + L"BrowserExecutableFolder";
  const std::wstring user_data = std::wstring(POLICY) + L"UserDataFolder";
  PolicyOnlySources sources;
  // Three folder policies for the same machine key differ only by selector. The two user data
  // policies sit under different roots, so the app id entry also has to win across roots.
  sources.policies = {
      {L"LM|" + folder + L"|*", L"C:\\rt\\any"},
      {L"LM|" + folder + L"|vault.exe", L"C:\\rt\\by-executable"},
      {L"LM|" + folder + L"|Vault.App", L"C:\\rt\\by-app-id"},
      {L"LM|" + user_data + L"|*", L"C:\\profiles\\any"},
      {L"CU|" + user_data + L"|Vault.App", L"C:\\profiles\\by-app-id"},
  };
  // With all selectors present, the app user model id's entries are expected to win for both the
  // folder and the profile.
  const auto found = find_runtime(sources, RuntimeSearch{});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->folder, L"C:\\rt\\by-app-id");
  EXPECT_EQ(found->user_data_folder, L"C:\\profiles\\by-app-id");

  // Without the app id entries, the executable's folder policy is next. Only the machine "*" user
  // data entry is left, and it does not apply to the profile.
  sources.policies.erase(L"LM|" + folder + L"|Vault.App");
  sources.policies.erase(L"CU|" + user_data + L"|Vault.App");
  const auto fallback = find_runtime(sources, RuntimeSearch{});
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->folder, L"C:\\rt\\by-executable");
  EXPECT_EQ(fallback->user_data_folder, std::nullopt);  // "*" is not for the profile
}

}  // namespace
}  // namespace nerova::desktop::win32

#endif  // _WIN32
