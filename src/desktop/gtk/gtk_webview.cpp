// The web view: settings, document-start scripts, and the navigation and
// new-window decisions.
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "desktop/gtk/gtk_internal.hpp"
#include "desktop/page_scripts.hpp"

namespace nerova::desktop::gtk {
namespace {

NativeWindow& record_of(gpointer data) {
  return *static_cast<NativeWindow*>(data);
}

std::optional<net::Url> url_of(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request == nullptr ? nullptr : webkit_uri_request_get_uri(request);
  if (uri == nullptr) return std::nullopt;
  auto parsed = net::Url::parse(uri);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool navigation_allowed(const NativeWindow& window, const net::Url& url) {
  const NavigationCheck& check = window.options.navigation_check;
  return !check || check(url);
}

void hand_to_new_window_handler(const NativeWindow& window, WebKitNavigationAction* action) {
  const NewWindowHandler& handler = window.options.new_window_handler;
  if (!handler) return;
  if (const std::optional<net::Url> url = url_of(action)) {
    if (handler(*url, NewWindowFeatures{}) == NewWindowResponse::OpenInDefaultBrowser)
      window.backend->open_in_default_browser(*url);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) noexcept {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  bool allow = false;
  guarded("decide-policy", [&] {
    const NativeWindow& window = record_of(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Never a second window; the handler decides what happens elsewhere.
      hand_to_new_window_handler(window, action);
      return;
    }
    // Redirects come through here too (the action then reports a redirect).
    const std::optional<net::Url> url = url_of(action);
    allow = url && navigation_allowed(window, *url);
  });
  if (allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) noexcept {
  // Script calls to window.open arrive here without a new-window decision
  // first; links with a target are decided (and refused) in decide-policy
  // and never get this far.
  guarded("create", [&] { hand_to_new_window_handler(record_of(data), action); });
  return nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) noexcept {
  guarded("context-menu", [&] {
    if (record_of(data).options.devtools == DevTools::Enabled) return;
    std::vector<WebKitContextMenuItem*> inspectors;
    for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(node->data);
      if (webkit_context_menu_item_get_stock_action(item) ==
          WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
        inspectors.push_back(item);
      }
    }
    for (WebKitContextMenuItem* item : inspectors) webkit_context_menu_remove(menu, item);
  });
  return FALSE;  // the default menu, minus the inspector
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) noexcept {
  guarded("web-process-terminated", [&] {
    diag::error("desktop", "the web process of window '" + record_of(data).options.label +
                               "' ended (reason " + std::to_string(static_cast<int>(reason)) + ")");
  });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) noexcept {
  guarded("load-changed", [event] {
    if (event == WEBKIT_LOAD_COMMITTED) diag::step("page committed");
    if (event == WEBKIT_LOAD_FINISHED) diag::step("page loaded");
  });
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

GObjectPtr<WebKitSettings> settings_for(const WindowOptions& options) {
  auto settings = adopt_object(webkit_settings_new());
  WebKitSettings* s = settings.get();
  webkit_settings_set_enable_developer_extras(s, options.devtools == DevTools::Enabled);
  webkit_settings_set_enable_javascript(s, options.javascript == Feature::Enabled);
  webkit_settings_set_media_playback_requires_user_gesture(s, options.autoplay != Feature::Enabled);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  if (options.user_agent) webkit_settings_set_user_agent(s, options.user_agent->c_str());
  // Composited rendering starts a GL context in the UI and web processes
  // before the first frame; where GL is software, as under Xvfb, in virtual
  // machines and on remote desktops, that costs ~0.5 s of start-up, and the
  // vault's pages (tables and forms) gain nothing from it anywhere.
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

}  // namespace

GtkWidget* build_web_view(NativeWindow& window, WebKitWebContext* web_context) {
  const WindowOptions& options = window.options;
  const GObjectPtr<WebKitSettings> settings = settings_for(options);

  const auto content = adopt_object(webkit_user_content_manager_new());
  add_script(content.get(), ipc_channel_script(PageHost::WebKitGtk));
  add_script(content.get(), bridge_script({.host = PageHost::WebKitGtk,
                                           .invoke_key = window.backend->invoke_key(),
                                           .window_label = options.label,
                                           .webview_label = options.label,
                                           .asset_base = {}}));
  add_script(content.get(), drag_region_script());

  const gboolean automated = window.backend->automation() ? TRUE : FALSE;
  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings.get(),
      "user-content-manager", content.get(), "is-controlled-by-automation", automated, nullptr));
  if (view == nullptr) return nullptr;
  window.web_view = WEBKIT_WEB_VIEW(view);
  window.content = content.get();  // the view keeps it alive from here on
  attach_bridge(window, window.content);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &window);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &window);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  return view;
}

}  // namespace nerova::desktop::gtk
