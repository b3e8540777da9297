#include "config/permissions.hpp"

#include <algorithm>
#include <array>

#include "base/utf.hpp"

namespace nerova::config {
namespace {

using std::string_view_literals::operator""sv;

// What the window shell and the update component could expose to pages.
// clang-format off
constexpr std::array APP_OPERATIONS{
    "version"sv, "name"sv, "identifier"sv, "default_window_icon"sv, "show"sv, "hide"sv};
constexpr std::array EVENT_OPERATIONS{"listen"sv, "unlisten"sv, "emit"sv, "emit_to"sv};
constexpr std::array IMAGE_OPERATIONS{"from_bytes"sv, "from_path"sv, "rgba"sv, "size"sv};
constexpr std::array MENU_OPERATIONS{
    "create"sv, "append"sv, "insert"sv, "remove"sv, "items"sv, "popup"sv, "set_as_window_menu"sv,
    "set_text"sv, "set_enabled"sv, "set_checked"sv, "set_icon"sv};
constexpr std::array PATH_OPERATIONS{
    "resolve_directory"sv, "resolve"sv, "normalize"sv, "join"sv, "dirname"sv, "basename"sv,
    "extname"sv, "is_absolute"sv};
constexpr std::array RESOURCES_OPERATIONS{"close"sv};
constexpr std::array TRAY_OPERATIONS{
    "create"sv, "remove"sv, "set_icon"sv, "set_menu"sv, "set_tooltip"sv, "set_title"sv,
    "set_visible"sv};
constexpr std::array WEBVIEW_OPERATIONS{
    "create"sv, "list"sv, "position"sv, "size"sv, "set_position"sv, "set_size"sv, "set_focus"sv,
    "set_zoom"sv, "close"sv, "print"sv, "clear_browsing_data"sv, "set_background_color"sv};
constexpr std::array WINDOW_OPERATIONS{
    "list"sv, "current"sv, "title"sv, "set_title"sv, "position"sv, "set_position"sv,
    "inner_size"sv, "outer_size"sv, "set_size"sv, "set_min_size"sv, "set_max_size"sv,
    "scale_factor"sv, "is_maximized"sv, "is_minimized"sv, "is_fullscreen"sv, "is_focused"sv,
    "is_visible"sv, "maximize"sv, "unmaximize"sv, "toggle_maximize"sv, "minimize"sv,
    "unminimize"sv, "show"sv, "hide"sv, "close"sv, "destroy"sv, "set_focus"sv,
    "set_fullscreen"sv, "set_always_on_top"sv, "set_decorations"sv, "set_resizable"sv,
    "center"sv, "start_dragging"sv, "start_resize_dragging"sv, "set_icon"sv,
    "set_cursor_icon"sv, "request_user_attention"sv, "theme"sv};
constexpr std::array UPDATER_OPERATIONS{
    "check"sv, "download"sv, "install"sv, "download_and_install"sv};

constexpr std::array CATALOGUE{
    OperationGroup{"app", APP_OPERATIONS},
    OperationGroup{"event", EVENT_OPERATIONS},
    OperationGroup{"image", IMAGE_OPERATIONS},
    OperationGroup{"menu", MENU_OPERATIONS},
    OperationGroup{"path", PATH_OPERATIONS},
    OperationGroup{"resources", RESOURCES_OPERATIONS},
    OperationGroup{"tray", TRAY_OPERATIONS},
    OperationGroup{"webview", WEBVIEW_OPERATIONS},
    OperationGroup{"window", WINDOW_OPERATIONS},
    OperationGroup{"updater", UPDATER_OPERATIONS},
};
// clang-format on

bool label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns,
                             [&](const std::string& p) { return p == "*" || p == label; });
}

bool url_matches(const std::vector<std::string>& patterns, std::string_view url) {
  return std::ranges::any_of(patterns, [&](std::string_view p) {
    if (!p.empty() && p.back() == '*') return url.starts_with(p.substr(0, p.size() - 1));
    return url == p;
  });
}

bool grant_covers(const ResolvedGrant& grant, const desktop::BridgeRequest& request) {
  if (!label_matches(grant.windows, request.window_label)) return false;
  if (!label_matches(grant.webviews, request.webview_label)) return false;
  if (request.local) return grant.pages == PageKind::Local;
  return grant.pages == PageKind::Remote &&
         url_matches(grant.remote_url_patterns, request.page_url);
}

bool table_covers(const GrantTable& table, const desktop::BridgeRequest& request,
                  const ResolvedGrant** found) {
  auto it = table.find(request.command);
  if (it == table.end()) return false;
  for (const ResolvedGrant& grant : it->second) {
    if (grant_covers(grant, request)) {
      if (found != nullptr) *found = &grant;
      return true;
    }
  }
  return false;
}

desktop::BridgeReply refuse(std::string text) {
  return desktop::BridgeReply{false, std::move(text)};
}

}  // namespace

PagePermissions PagePermissions::compiled_in() {
  return PagePermissions();
}

std::span<const OperationGroup> PagePermissions::catalogue() const {
  return CATALOGUE;
}

bool PagePermissions::is_catalogued(std::string_view command) const {
  std::size_t colon = command.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view group = command.substr(0, colon);
  std::string_view operation = command.substr(colon + 1);
  return std::ranges::any_of(CATALOGUE, [&](const OperationGroup& g) {
    return g.name == group && std::ranges::find(g.operations, operation) != g.operations.end();
  });
}

const ResolvedGrant* PagePermissions::find_grant(const desktop::BridgeRequest& request) const {
  if (table_covers(m_resolved.denied, request, nullptr)) return nullptr;
  const ResolvedGrant* grant = nullptr;
  table_covers(m_resolved.allowed, request, &grant);
  return grant;
}

desktop::BridgeReply answer_bridge_request(const PagePermissions& permissions,
                                           const desktop::BridgeRequest& request) {
  // The name goes back to page script as text; keep it valid UTF-8.
  const std::string name = utf::sanitize_utf8(std::string_view(request.command));

  if (request.command == FETCH_CHUNK_COMMAND) {
    return refuse("Command " + name + " has nothing to collect: no operation is callable");
  }
  if (permissions.is_catalogued(request.command)) {
    if (permissions.find_grant(request) == nullptr) {
      return refuse("Command " + name + " not allowed by ACL");
    }
    // A grant would hand the call to the operation; this shell implements
    // none of them for pages, so it is as unknown as any other name.
  }
  return refuse("Command " + name + " not found");
}

}  // namespace nerova::config
