// Between the controller and the first page: the settings in their order,
// and the handlers for navigations, new windows, page messages, the shell's
// own scheme and the context menu.
#include <variant>

#include "desktop/win32/com_object.hpp"
#include "desktop/win32/webview_environment.hpp"
#include "desktop/win32/win32_internal.hpp"
#include "desktop/win32/win32_text.hpp"

namespace nerova::desktop::win32 {
namespace {

using Weak = std::weak_ptr<NativeWindow>;

BOOL flag(const SettingValue& value) {
  const bool* on = std::get_if<bool>(&value);
  return on != nullptr && *on ? TRUE : FALSE;
}

// A revision this runtime lacks is skipped: a runtime too old to know the
// setting cannot have what it governs turned on by us either.
template <class Revision, class Put>
HRESULT put_revision(const ComPtr<wv2::ICoreWebView2Settings>& settings, WebViewSetting setting,
                     Put put) {
  const ComPtr<Revision> revision = settings.query<Revision>();
  if (!revision) {
    report_callback_failure(std::string(setting_name(setting)).c_str());
    return S_OK;
  }
  return put(revision.get());
}

HRESULT apply(const ComPtr<wv2::ICoreWebView2Settings>& settings, const SettingEntry& entry) {
  const BOOL on = flag(entry.value);
  switch (entry.setting) {
    case WebViewSetting::StatusBar:
      return settings->put_IsStatusBarEnabled(on);
    case WebViewSetting::DefaultContextMenus:
      return settings->put_AreDefaultContextMenusEnabled(on);
    case WebViewSetting::ZoomControl:
      return settings->put_IsZoomControlEnabled(on);
    case WebViewSetting::DevTools:
      return settings->put_AreDevToolsEnabled(on);
    case WebViewSetting::Script:
      return settings->put_IsScriptEnabled(on);
    case WebViewSetting::UserAgent: {
      const std::string* text = std::get_if<std::string>(&entry.value);
      const std::wstring agent = to_wide(text == nullptr ? std::string() : *text);
      return put_revision<wv2::ICoreWebView2Settings2>(
          settings, entry.setting, [&](auto* s) { return s->put_UserAgent(agent.c_str()); });
    }
    case WebViewSetting::BrowserAcceleratorKeys:
      return put_revision<wv2::ICoreWebView2Settings3>(settings, entry.setting, [&](auto* s) {
        return s->put_AreBrowserAcceleratorKeysEnabled(on);
      });
    case WebViewSetting::GeneralAutofill:
      return put_revision<wv2::ICoreWebView2Settings4>(
          settings, entry.setting, [&](auto* s) { return s->put_IsGeneralAutofillEnabled(on); });
    case WebViewSetting::PinchZoom:
      return put_revision<wv2::ICoreWebView2Settings5>(
          settings, entry.setting, [&](auto* s) { return s->put_IsPinchZoomEnabled(on); });
    case WebViewSetting::SwipeNavigation:
      return put_revision<wv2::ICoreWebView2Settings6>(
          settings, entry.setting, [&](auto* s) { return s->put_IsSwipeNavigationEnabled(on); });
    case WebViewSetting::NonClientRegionSupport:
      return put_revision<wv2::ICoreWebView2Settings9>(settings, entry.setting, [&](auto* s) {
        return s->put_IsNonClientRegionSupportEnabled(on);
      });
  }
  return E_INVALIDARG;
}

std::optional<net::Url> parse_uri(const CoTaskString& uri) {
  auto parsed = net::Url::parse(to_utf8(uri.view()));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

HRESULT on_navigation_starting(NativeWindow& window,
                               wv2::ICoreWebView2NavigationStartingEventArgs* args) {
  // Refused unless proven allowed: a failure on the way cancels.
  BOOL cancel = TRUE;
  try {
    CoTaskString uri;
    if (SUCCEEDED(args->get_Uri(uri.put()))) {
      const std::optional<net::Url> url = parse_uri(uri);
      const NavigationCheck& check = window.options.navigation_check;
      if (url && (!check || check(*url))) cancel = FALSE;
    }
  } catch (...) {
    report_callback_failure("NavigationStarting");
  }
  if (cancel) return args->put_Cancel(TRUE);
  return S_OK;
}

HRESULT on_new_window(NativeWindow& window, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Never a window of the runtime's own, whatever the handler does.
  const HRESULT handled = args->put_Handled(TRUE);
  const NewWindowHandler& handler = window.options.new_window_handler;
  CoTaskString uri;
  if (handler && SUCCEEDED(args->get_Uri(uri.put()))) {
    const std::optional<net::Url> url = parse_uri(uri);
    if (url && handler(*url, NewWindowFeatures{}) == NewWindowResponse::OpenInDefaultBrowser)
      window.backend->open_in_default_browser(*url);
  }
  return handled;
}

HRESULT on_context_menu(NativeWindow& window,
                        wv2::ICoreWebView2ContextMenuRequestedEventArgs* args) {
  if (window.options.devtools == DevTools::Enabled) return S_OK;
  ComPtr<wv2::ICoreWebView2ContextMenuItemCollection> items;
  if (FAILED(args->get_MenuItems(items.put())) || !items) return S_OK;
  UINT32 count = 0;
  if (FAILED(items->get_Count(&count))) return S_OK;
  for (UINT32 index = count; index-- > 0;) {
    ComPtr<wv2::ICoreWebView2ContextMenuItem> item;
    CoTaskString name;
    if (SUCCEEDED(items->GetValueAtIndex(index, item.put())) && item &&
        SUCCEEDED(item->get_Name(name.put())) && name.view() == L"inspectElement") {
      (void)items->RemoveValueAtIndex(index);
    }
  }
  return S_OK;
}

// Registers `body` for one event of `target`; the undo goes on the window's list.
template <class Handler, class Target, class Add, class Remove, class Body>
HRESULT subscribe(NativeWindow& window, const Weak& weak, const char* name, Target* target, Add add,
                  Remove remove, Body body) {
  auto handler = make_handler<Handler>(name, [weak, body](wv2::ICoreWebView2* sender, auto* args) {
    const auto live = weak.lock();
    if (!live || live->web.phase == WebViewState::Phase::Closed || args == nullptr) return S_OK;
    return body(*live, sender, args);
  });
  if (!handler) return E_OUTOFMEMORY;
  EventRegistrationToken token{};
  if (const HRESULT hr = (target->*add)(handler.get(), &token); FAILED(hr)) return hr;
  window.web.unregister.push_back([target, remove, token] { (void)(target->*remove)(token); });
  return S_OK;
}

}  // namespace

HRESULT apply_settings(NativeWindow& window) {
  ComPtr<wv2::ICoreWebView2Settings> settings;
  if (const HRESULT hr = window.web.view->get_Settings(settings.put()); FAILED(hr)) return hr;
  if (!settings) return E_POINTER;
  for (const SettingEntry& entry : webview_settings(window.options)) {
    if (const HRESULT hr = apply(settings, entry); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT register_event_handlers(NativeWindow& window, const std::shared_ptr<NativeWindow>& shared) {
  const Weak weak = shared;
  wv2::ICoreWebView2* view = window.web.view.get();
  HRESULT hr = subscribe<wv2::ICoreWebView2NavigationStartingEventHandler>(
      window, weak, "NavigationStarting", view, &wv2::ICoreWebView2::add_NavigationStarting,
      &wv2::ICoreWebView2::remove_NavigationStarting,
      [](NativeWindow& w, wv2::ICoreWebView2*, auto* args) {
        return on_navigation_starting(w, args);
      });
  if (SUCCEEDED(hr)) {
    hr = subscribe<wv2::ICoreWebView2NewWindowRequestedEventHandler>(
        window, weak, "NewWindowRequested", view, &wv2::ICoreWebView2::add_NewWindowRequested,
        &wv2::ICoreWebView2::remove_NewWindowRequested,
        [](NativeWindow& w, wv2::ICoreWebView2*, auto* args) { return on_new_window(w, args); });
  }
  if (SUCCEEDED(hr)) {
    hr = subscribe<wv2::ICoreWebView2WebMessageReceivedEventHandler>(
        window, weak, "WebMessageReceived", view, &wv2::ICoreWebView2::add_WebMessageReceived,
        &wv2::ICoreWebView2::remove_WebMessageReceived,
        [](NativeWindow& w, wv2::ICoreWebView2* sender, auto* args) {
          return handle_web_message(w, sender, args);
        });
  }
  if (SUCCEEDED(hr)) {
    hr = subscribe<wv2::ICoreWebView2WebResourceRequestedEventHandler>(
        window, weak, "WebResourceRequested", view, &wv2::ICoreWebView2::add_WebResourceRequested,
        &wv2::ICoreWebView2::remove_WebResourceRequested,
        [](NativeWindow& w, wv2::ICoreWebView2*, auto* args) {
          return handle_resource_request(w, args);
        });
  }
  if (FAILED(hr)) return hr;
  // The context menu event came with revision 11; an older runtime keeps its
  // menu, whose inspector entry is already off with the developer tools.
  const ComPtr<wv2::ICoreWebView2_11> view11 = window.web.view.query<wv2::ICoreWebView2_11>();
  if (!view11) return S_OK;
  // The same object as the view, which outlives the unregister list.
  wv2::ICoreWebView2_11* raw11 = view11.get();
  hr = subscribe<wv2::ICoreWebView2ContextMenuRequestedEventHandler>(
      window, weak, "ContextMenuRequested", raw11, &wv2::ICoreWebView2_11::add_ContextMenuRequested,
      &wv2::ICoreWebView2_11::remove_ContextMenuRequested,
      [](NativeWindow& w, wv2::ICoreWebView2*, auto* args) { return on_context_menu(w, args); });
  return hr;
}

}  // namespace nerova::desktop::win32
