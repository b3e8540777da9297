/*
 * Tests the functions that turn a window's options into the webview's environment and display
 * setup. One group checks the browser argument string built from a window and an optional proxy.
 * Another checks the ordered settings list and the engine property name of each setting. Others
 * check the language derived from a Windows language id or POSIX locale names, and the user data
 * folder resolved from the window, an identifier and the local app data result. The last groups
 * check the full environment options record, the document-created scripts and the missing-runtime
 * dialog record. Every case starts from the vault window's options and changes only the fields its
 * row names.
 */
#include "desktop/win32/webview_environment.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/diagnostics.hpp"
#include "support/test_support.hpp"
#include "window/vault_window.hpp"

namespace nerova::desktop {
namespace {

using desktop::Feature;
using desktop::WindowOptions;

// What the default vault window yields with no proxy. The proxy rows expect their --proxy-server
// argument after it, separated by one space.
constexpr std::string_view VAULT_ARGUMENTS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
    " --autoplay-policy=no-user-gesture-required";

// The baseline for every case, built with an empty menu bar.
WindowOptions vault_window() {
  return vault_window_options(desktop::MenuBar{});
}

// Copies the baseline and applies one change, so a row differs from the vault window only in the
// fields its lambda sets.
WindowOptions with(std::function<void(WindowOptions&)> change) {
  WindowOptions options = vault_window();
  change(options);
  return options;
}

// --- browser arguments ---------------------------------------------------------------

TEST(BrowserArguments, PiecesInOrderOrTheWindowsOwnString) {
  // A case gives a window and an optional proxy, and the exact argument string expected for them.
  struct Case {
    std::string_view name;
    WindowOptions window;
    std::optional<ProxyConfig> proxy;
    std::string expected;
  };
  // IPv6 hosts are expected in brackets unless already bracketed, and port 65535 is kept. Any
  // additional_browser_args, even an empty one, is expected to replace the whole string, including
  // the proxy argument.
  const Case cases[] = {
      {"vault window", vault_window(), std::nullopt, std::string(VAULT_ARGUMENTS)},
      {"no autoplay", with([](auto& w) { w.autoplay = Feature::Disabled; }), std::nullopt,
       "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"},
      {"http proxy", vault_window(), ProxyConfig{ProxyScheme::Http, "proxy.example", 3128},
       std::string(VAULT_ARGUMENTS) + " --proxy-server=http://proxy.example:3128"},
      {"socks5 proxy", vault_window(), ProxyConfig{ProxyScheme::Socks5, "127.0.0.1", 1080},
       std::string(VAULT_ARGUMENTS) + " --proxy-server=socks5://127.0.0.1:1080"},
      {"proxy without autoplay", with([](auto& w) { w.autoplay = Feature::Disabled; }),
       ProxyConfig{ProxyScheme::Http, "p", 65535},
       "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
       " --proxy-server=http://p:65535"},
      {"IPv6 proxy gets brackets", vault_window(), ProxyConfig{ProxyScheme::Http, "::1", 8080},
       std::string(VAULT_ARGUMENTS) + " --proxy-server=http://[::1]:8080"},
      {"bracketed IPv6 proxy kept", vault_window(),
       ProxyConfig{ProxyScheme::Socks5, "[2001:db8::1]", 1},
       std::string(VAULT_ARGUMENTS) + " --proxy-server=socks5://[2001:db8::1]:1"},
      {"own string replaces everything",
       with([](auto& w) { w.additional_browser_args = "--lang=de --no-first-run"; }),
       ProxyConfig{ProxyScheme::Http, "proxy.example", 3128}, "--lang=de --no-first-run"},
      {"own empty string is still the window's own",
       with([](auto& w) { w.additional_browser_args = ""; }), std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_arguments(c.window, c.proxy), c.expected) << c.name;
}

// --- settings ------------------------------------------------------------------------------

std::vector<SettingEntry> settings_with(bool zoom, bool devtools, bool script,
                                        std::optional<std::string> user_agent,
                                        bool accelerators_off, bool autofill) {
  // Builds the expected list in the engine's order. UserAgent appears only when one is given, and
  // an empty string still counts. BrowserAcceleratorKeys appears only when they are turned off,
  // and zoom drives both ZoomControl and PinchZoom.
  std::vector<SettingEntry> list = {
      {WebViewSetting::StatusBar, false},  {WebViewSetting::DefaultContextMenus, true},
      {WebViewSetting::ZoomControl, zoom}, {WebViewSetting::DevTools, devtools},
      {WebViewSetting::Script, script},
  };
  if (user_agent) list.push_back({WebViewSetting::UserAgent, *user_agent});
  if (accelerators_off) list.push_back({WebViewSetting::BrowserAcceleratorKeys, false});
  list.push_back({WebViewSetting::GeneralAutofill, autofill});
  list.push_back({WebViewSetting::PinchZoom, zoom});
  list.push_back({WebViewSetting::SwipeNavigation, false});
  list.push_back({WebViewSetting::NonClientRegionSupport, true});
  return list;
}

TEST(WebViewSettings, OrderAndValuesFollowTheWindow) {
  struct Case {
    std::string_view name;
    WindowOptions window;
    std::vector<SettingEntry> expected;
  };
  // The last row sets an empty user agent; the expected list then still has a UserAgent entry with
  // "".
  const Case cases[] = {
      {"vault window", vault_window(), settings_with(false, false, true, {}, false, true)},
      {"zoom hotkeys", with([](auto& w) { w.zoom_hotkeys = Feature::Enabled; }),
       settings_with(true, false, true, {}, false, true)},
      {"no accelerator keys", with([](auto& w) { w.browser_accelerator_keys = Feature::Disabled; }),
       settings_with(false, false, true, {}, true, true)},
      {"no script", with([](auto& w) { w.javascript = Feature::Disabled; }),
       settings_with(false, false, false, {}, false, true)},
      {"user agent", with([](auto& w) { w.user_agent = "NerovaTest/1.0"; }),
       settings_with(false, false, true, "NerovaTest/1.0", false, true)},
      {"no autofill", with([](auto& w) { w.general_autofill = Feature::Disabled; }),
       settings_with(false, false, true, {}, false, false)},
      {"devtools window", with([](auto& w) { w.devtools = desktop::DevTools::Enabled; }),
       settings_with(false, true, true, {}, false, true)},
      {"everything at once", with([](auto& w) {
         w.zoom_hotkeys = Feature::Enabled;
         w.browser_accelerator_keys = Feature::Disabled;
         w.javascript = Feature::Disabled;
         w.user_agent = "";
       }),
       settings_with(true, false, false, "", true, true)},
  };
  // The row name is printed with any mismatch.
  for (const auto& c : cases) EXPECT_EQ(webview_settings(c.window), c.expected) << c.name;
}

TEST(WebViewSettings, NamesAreTheEnginesPropertyNames) {
  // Both optional entries are included, so the names cover all eleven settings in list order.
  const std::vector<SettingEntry> all = settings_with(false, false, true, "ua", true, true);
  std::vector<std::string_view> names;
  for (const auto& entry : all) names.push_back(setting_name(entry.setting));
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "IsStatusBarEnabled", "AreDefaultContextMenusEnabled",
                       "IsZoomControlEnabled", "AreDevToolsEnabled", "IsScriptEnabled", "UserAgent",
                       "AreBrowserAcceleratorKeysEnabled", "IsGeneralAutofillEnabled",
                       "IsPinchZoomEnabled", "IsSwipeNavigationEnabled",
                       "IsNonClientRegionSupportEnabled"}));
}

// --- language ------------------------------------------------------------------------------

TEST(Language, WindowsLanguageIds) {
  struct Case {
    std::uint16_t langid;
    std::string_view expected;
  };
  // The Windows language ids, each with the name it should give. Ids that are not in the table,
  // including zero and 0xFFFF, are expected to give "", which leaves the choice to the engine.
  const Case cases[] = {
      // Every Chinese variant, neutral ones included.
      {0x0804, "zh-CN"},
      {0x0404, "zh-TW"},
      {0x0C04, "zh-HK"},
      {0x1004, "zh-SG"},
      {0x1404, "zh-MO"},
      {0x0004, "zh-Hans"},
      {0x7C04, "zh-Hant"},
      {0x7804, "zh"},
      // Common languages.
      {0x0409, "en-US"},
      {0x0809, "en-GB"},
      {0x0411, "ja-JP"},
      {0x0407, "de-DE"},
      {0x040C, "fr-FR"},
      {0x0C0A, "es-ES"},
      {0x040A, "es-ES_tradnl"},
      {0x0412, "ko-KR"},
      {0x0419, "ru-RU"},
      {0x0416, "pt-BR"},
      {0x0816, "pt-PT"},
      {0x0410, "it-IT"},
      {0x0414, "nb-NO"},
      {0x0814, "nn-NO"},
      {0x241A, "sr-Latn-RS"},
      {0x0803, "ca-ES-valencia"},
      // Neutral primary languages.
      {0x0009, "en"},
      {0x0007, "de"},
      {0x0011, "ja"},
      {0x0014, "no"},
      // Not in the table: the engine's default applies.
      {0x0000, ""},
      {0x0400, ""},
      {0x0800, ""},
      {0x7FFF, ""},
      {0xFFFF, ""},
      {0x04FF, ""},
  };
  for (const auto& c : cases) {
    // A failing id is printed in hex so it can be matched against the table.
    EXPECT_EQ(locale_name_for_langid(c.langid), c.expected) << std::hex << c.langid;
  }
}

TEST(Language, PosixLocaleNames) {
  struct Case {
    std::string_view name;
    std::string_view expected;
  };
  // The encoding after "." and the modifier after "@" are dropped, except the latin and cyrillic
  // modifiers, which become a script part. Case is normalized, and anything malformed, or the C
  // and POSIX locales, gives "".
  const Case cases[] = {
      {"zh_CN.UTF-8", "zh-CN"},
      {"zh_CN", "zh-CN"},
      {"zh_TW.Big5", "zh-TW"},
      {"zh", "zh"},
      {"en_US.utf8", "en-US"},
      {"de_DE@euro", "de-DE"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"uz_UZ.UTF-8@cyrillic", "uz-Cyrl-UZ"},
      {"es_419.UTF-8", "es-419"},
      {"fil_PH", "fil-PH"},
      {"EN_us", "en-US"},
      {"C", ""},
      {"POSIX", ""},
      {"C.UTF-8", ""},
      {"", ""},
      {"_US", ""},
      {"e1_US", ""},
      {"en_USA", ""},
      {"en_1", ""},
      {"english", ""},
      {"zh_CN\xff", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(locale_name_for_posix_name(c.name), c.expected) << c.name;
}

TEST(Language, NamesWinOverTheId) {
  // With no names, the language id is used.
  EXPECT_EQ(environment_language({0x0804, {}}), "zh-CN");
  // With id 0, the first name in the list, "zh_TW.UTF-8", decides the result.
  EXPECT_EQ(environment_language({0, {"zh_TW.UTF-8", "zh_TW", "zh", "C"}}), "zh-TW");
  // A name that maps to nothing, together with id 0, leaves the language empty.
  EXPECT_EQ(environment_language({0, {"C"}}), "");
  EXPECT_EQ(environment_language({}), "");
}

// --- user data folder --------------------------------------------------------------------------

using LocalAppData = std::expected<std::filesystem::path, std::string>;
// The folder name expected below the local app data folder.
constexpr std::string_view IDENTIFIER = "group.nerova.vault.windows";

TEST(UserDataFolder, WindowsOwnFolderWins) {
  testing::CapturedDiagnostics diagnostics;
  const std::filesystem::path own = "/srv/profiles/vault";
  // The window's own folder is returned unchanged, whether or not the local app data folder could
  // be resolved, and nothing is logged.
  EXPECT_EQ(user_data_folder(own, IDENTIFIER, LocalAppData("/home/u/.local/share")), own);
  EXPECT_EQ(user_data_folder(own, IDENTIFIER, std::unexpected(std::string("no folder"))), own);
  EXPECT_TRUE(diagnostics.records().empty());
}

TEST(UserDataFolder, IdentifierBelowTheLocalDataFolder) {
  testing::CapturedDiagnostics diagnostics;
  const std::filesystem::path folder =
      user_data_folder(std::nullopt, IDENTIFIER, LocalAppData("/home/u/.local/share"));
  // The identifier becomes a single path component directly below the resolved folder.
  EXPECT_EQ(folder, std::filesystem::path("/home/u/.local/share/group.nerova.vault.windows"));
  EXPECT_EQ(folder.parent_path(), std::filesystem::path("/home/u/.local/share"));
  EXPECT_TRUE(diagnostics.records().empty());
}

TEST(UserDataFolder, UnresolvedFolderFallsBackToTheEnginesDefault) {
  testing::CapturedDiagnostics diagnostics;
  const std::filesystem::path folder =
      user_data_folder(std::nullopt, IDENTIFIER, std::unexpected(std::string("0x80070002")));
  // An empty path stands for the engine's default folder. The failure is logged once as an error
  // whose message ends with the resolver's error text.
  EXPECT_TRUE(folder.empty());
  ASSERT_EQ(diagnostics.records().size(), 1u);
  EXPECT_EQ(diagnostics.records()[0].level, diag::Level::Error);
  EXPECT_EQ(diagnostics.records()[0].message,
            "failed to resolve the app local data directory, the webview falls back to its "
            "default data directory: 0x80070002");
}

// --- environment options
// --------------------------------------------------------------------------

TEST(EnvironmentOptionsRecord, VaultWindow) {
  // The vault window with no proxy, a resolved data folder and a language.
  const EnvironmentOptions options = environment_options(
      vault_window(), std::nullopt, "/data/group.nerova.vault.windows", "zh-CN");
  EXPECT_EQ(options.browser_executable_folder, std::nullopt);
  EXPECT_EQ(options.user_data_folder, std::filesystem::path("/data/group.nerova.vault.windows"));
  EXPECT_EQ(options.additional_browser_arguments, VAULT_ARGUMENTS);
  EXPECT_EQ(options.language, "zh-CN");
  // The same version that the runtime lookup test expects from the copied runtime DLL.
  EXPECT_EQ(options.target_compatible_browser_version, "145.0.3800.47");
  EXPECT_FALSE(options.allow_single_sign_on_using_os_primary_account);
  EXPECT_FALSE(options.exclusive_user_data_folder_access);
  EXPECT_FALSE(options.custom_crash_reporting_enabled);
  EXPECT_TRUE(options.custom_scheme_registrations.empty());
  EXPECT_TRUE(options.tracking_prevention_enabled);
  EXPECT_FALSE(options.browser_extensions_enabled);
  // The channel set is compared as its raw underlying value, 0xF.
  EXPECT_EQ(std::to_underlying(options.release_channels), 0xFu);
  EXPECT_EQ(options.channel_search_kind, ChannelSearchKind::MostStable);
  EXPECT_EQ(options.scroll_bar_style, ScrollBarStyle::Default);
}

TEST(EnvironmentOptionsRecord, FollowsTheWindowAndProxy) {
  const WindowOptions window = with([](auto& w) { w.browser_extensions = Feature::Enabled; });
  const ProxyConfig proxy{ProxyScheme::Socks5, "10.0.0.1", 9050};
  // An empty data folder and an empty language are expected to pass through unchanged.
  const EnvironmentOptions options = environment_options(window, proxy, {}, "");
  EXPECT_TRUE(options.browser_extensions_enabled);
  EXPECT_EQ(options.additional_browser_arguments, browser_arguments(window, proxy));
  EXPECT_TRUE(options.user_data_folder.empty());
  EXPECT_TRUE(options.language.empty());
}

// --- scripts
// -------------------------------------------------------------------------------------------

TEST(DocumentCreatedScripts, RolesInOrderFreezeOnlyWhenAsked) {
  // Both labels are "vault". The key is only compared through bridge_script(), so any fixed text
  // works.
  desktop::BridgeScriptOptions bridge;
  bridge.host = desktop::PageHost::WebView2;
  bridge.invoke_key = "0123abcd";
  bridge.window_label = "vault";
  bridge.webview_label = "vault";

  // Off gives three scripts, in the fixed order IPC channel, shell bridge, drag regions.
  const auto plain = document_created_scripts(bridge, PrototypeFreeze::Off);
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0].role, ScriptRole::IpcChannel);
  EXPECT_EQ(plain[0].source,
            "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
            "window.chrome.webview.postMessage(s) }) });");
  EXPECT_EQ(plain[1].role, ScriptRole::ShellBridge);
  EXPECT_EQ(plain[1].source, desktop::bridge_script(bridge));
  EXPECT_EQ(plain[2].role, ScriptRole::DragRegions);
  EXPECT_EQ(plain[2].source, desktop::drag_region_script());

  // On gives the same three scripts, then a fourth, the prototype freeze script, in the last
  // place.
  const auto frozen = document_created_scripts(bridge, PrototypeFreeze::On);
  ASSERT_EQ(frozen.size(), 4u);
  EXPECT_EQ(frozen[3].role, ScriptRole::FreezePrototype);
  EXPECT_EQ(frozen[3].source, desktop::freeze_prototype_script());
}

// --- missing-runtime dialog
// ---------------------------------------------------------------------------------

TEST(MissingRuntime, DialogRecord) {
  // The dialog has no owner window and its content carries an HTML-style link to the download
  // page.
  const MissingRuntimeDialog dialog = missing_runtime_dialog();
  EXPECT_EQ(dialog.owner, DialogOwner::None);
  EXPECT_EQ(dialog.flags, 0x0009u);  // hyperlinks, cancellation
  EXPECT_EQ(dialog.common_buttons, 0x0001u);
  EXPECT_EQ(dialog.title, "Error");
  EXPECT_EQ(std::to_underlying(dialog.main_icon), 0xFFFEu);
  EXPECT_EQ(dialog.main_instruction, std::nullopt);
  EXPECT_EQ(dialog.content,
            "Could not find the WebView2 Runtime.\n"
            "\n"
            "Make sure it is installed or download it from "
            "<A href=\"https://developer.microsoft.com/en-us/microsoft-edge/webview2/\">"
            "https://developer.microsoft.com/en-us/microsoft-edge/webview2/</A>\n"
            "\n"
            "You may have it installed on another user account, but it is not available for "
            "this one.\n");
  EXPECT_EQ(std::to_underlying(dialog.link_notification), 3u);
}

TEST(MissingRuntime, ClickedLinkOpensWithTheDefaultHandler) {
  // The link is opened with no verb, so the system's default handler for the address is used.
  const ShellOpenRequest request = MissingRuntimeDialog::on_link_clicked(WEBVIEW2_DOWNLOAD_URL);
  EXPECT_EQ(request.target, WEBVIEW2_DOWNLOAD_URL);
  EXPECT_EQ(request.verb, std::nullopt);
  EXPECT_EQ(std::to_underlying(request.show), 1);
}

}  // namespace
}  // namespace nerova::desktop
