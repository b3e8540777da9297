#include "desktop/win32/webview_environment.hpp"

#include <charconv>

#include "base/diagnostics.hpp"

namespace nerova::desktop {

namespace {

constexpr std::string_view DIAG_TARGET = "webview";

bool enabled(Feature feature) {
  return feature == Feature::Enabled;
}

std::string port_text(std::uint16_t port) {
  char buffer[8];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, port);
  return std::string(buffer, result.ptr);
}

// The engine reads "host:port", so a bare IPv6 literal would be ambiguous.
std::string proxy_host(const std::string& host) {
  if (host.find(':') != std::string::npos && !host.starts_with('[')) return "[" + host + "]";
  return host;
}

std::uint32_t mask(std::initializer_list<std::uint32_t> values) {
  std::uint32_t result = 0;
  for (const std::uint32_t value : values) result |= value;
  return result;
}

}  // namespace

std::string browser_arguments(const WindowOptions& window,
                              const std::optional<ProxyConfig>& proxy) {
  if (window.additional_browser_args) return *window.additional_browser_args;

  std::string arguments(DISABLED_FEATURES_ARGUMENT);
  if (enabled(window.autoplay)) arguments += AUTOPLAY_ARGUMENT;
  if (proxy) {
    arguments += proxy->scheme == ProxyScheme::Socks5 ? " --proxy-server=socks5://"
                                                      : " --proxy-server=http://";
    arguments += proxy_host(proxy->host) + ":" + port_text(proxy->port);
  }
  return arguments;
}

std::filesystem::path user_data_folder(
    const std::optional<std::filesystem::path>& window_data_directory, std::string_view identifier,
    const std::expected<std::filesystem::path, std::string>& local_app_data) {
  if (window_data_directory) return *window_data_directory;
  if (!local_app_data) {
    diag::error(DIAG_TARGET, std::string(DATA_FOLDER_FAILURE_PREFIX) + local_app_data.error());
    return {};
  }
  // One path component, whatever the identifier holds.
  return *local_app_data / std::filesystem::path(std::string(identifier));
}

std::string environment_language(const UiLanguage& language) {
  if (!language.names.empty()) return locale_name_for_posix_name(language.names.front());
  return std::string(locale_name_for_langid(language.langid));
}

EnvironmentOptions environment_options(const WindowOptions& window,
                                       const std::optional<ProxyConfig>& proxy,
                                       std::filesystem::path user_data_folder,
                                       std::string language) {
  EnvironmentOptions options;
  options.user_data_folder = std::move(user_data_folder);
  options.additional_browser_arguments = browser_arguments(window, proxy);
  options.language = std::move(language);
  options.browser_extensions_enabled = enabled(window.browser_extensions);
  return options;
}

std::string_view setting_name(WebViewSetting setting) {
  switch (setting) {
    case WebViewSetting::StatusBar:
      return "IsStatusBarEnabled";
    case WebViewSetting::DefaultContextMenus:
      return "AreDefaultContextMenusEnabled";
    case WebViewSetting::ZoomControl:
      return "IsZoomControlEnabled";
    case WebViewSetting::DevTools:
      return "AreDevToolsEnabled";
    case WebViewSetting::Script:
      return "IsScriptEnabled";
    case WebViewSetting::UserAgent:
      return "UserAgent";
    case WebViewSetting::BrowserAcceleratorKeys:
      return "AreBrowserAcceleratorKeysEnabled";
    case WebViewSetting::GeneralAutofill:
      return "IsGeneralAutofillEnabled";
    case WebViewSetting::PinchZoom:
      return "IsPinchZoomEnabled";
    case WebViewSetting::SwipeNavigation:
      return "IsSwipeNavigationEnabled";
    case WebViewSetting::NonClientRegionSupport:
      return "IsNonClientRegionSupportEnabled";
  }
  return "";
}

std::vector<SettingEntry> webview_settings(const WindowOptions& window) {
  const bool zoom = enabled(window.zoom_hotkeys);
  std::vector<SettingEntry> settings = {
      {WebViewSetting::StatusBar, false},
      {WebViewSetting::DefaultContextMenus, true},
      {WebViewSetting::ZoomControl, zoom},
      {WebViewSetting::DevTools, window.devtools == DevTools::Enabled},
      {WebViewSetting::Script, enabled(window.javascript)},
  };
  if (window.user_agent) settings.push_back({WebViewSetting::UserAgent, *window.user_agent});
  // Only ever turned off: the engine's default is on, and leaving it alone
  // keeps whatever policy the administrator set.
  if (!enabled(window.browser_accelerator_keys)) {
    settings.push_back({WebViewSetting::BrowserAcceleratorKeys, false});
  }
  settings.push_back({WebViewSetting::GeneralAutofill, enabled(window.general_autofill)});
  settings.push_back({WebViewSetting::PinchZoom, zoom});
  settings.push_back({WebViewSetting::SwipeNavigation, false});
  settings.push_back({WebViewSetting::NonClientRegionSupport, true});
  return settings;
}

std::vector<PageScript> document_created_scripts(const BridgeScriptOptions& bridge,
                                                 PrototypeFreeze freeze) {
  std::vector<PageScript> scripts = {
      {ScriptRole::IpcChannel, ipc_channel_script(bridge.host)},
      {ScriptRole::ShellBridge, bridge_script(bridge)},
      {ScriptRole::DragRegions, drag_region_script()},
  };
  if (freeze == PrototypeFreeze::On) {
    scripts.push_back({ScriptRole::FreezePrototype, freeze_prototype_script()});
  }
  return scripts;
}

ShellOpenRequest MissingRuntimeDialog::on_link_clicked(std::string_view href) {
  return ShellOpenRequest{std::string(href), std::nullopt, ShowCommand::ShowNormal};
}

MissingRuntimeDialog missing_runtime_dialog() {
  const std::string url(WEBVIEW2_DOWNLOAD_URL);
  MissingRuntimeDialog dialog;
  dialog.flags = mask({std::to_underlying(TaskDialogFlag::EnableHyperlinks),
                       std::to_underlying(TaskDialogFlag::AllowDialogCancellation)});
  dialog.common_buttons = std::to_underlying(TaskDialogButton::Ok);
  dialog.title = "Error";
  dialog.main_icon = TaskDialogIcon::Error;
  dialog.content =
      "Could not find the WebView2 Runtime.\n\n"
      "Make sure it is installed or download it from <A href=\"" +
      url + "\">" + url +
      "</A>\n\n"
      "You may have it installed on another user account, but it is not available for this "
      "one.\n";
  return dialog;
}

}  // namespace nerova::desktop
