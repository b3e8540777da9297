// The stand-in's web view: records what the program asks of it and fires the five events the
// program listens to, either on its own (Navigate, Reload) or when a test sends a command.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin_runtime.hpp"
#include "standin_settings.hpp"

namespace nerova::standin {

// Only declared here. WebView holds it through ComPtr, and the .cpp includes
// standin_environment.hpp for the full type.
class Environment;

// The handlers registered for one event. They are AddRef'd while registered, like the runtime does.
template <class Handler>
class EventHandlers {
 public:
  // Only the pointer is stored, so event_name must outlive the list; WebView passes string
  // literals. It appears only in log lines.
  explicit EventHandlers(const char* event_name) : m_event_name(event_name) {}
  // Takes the token from the Runtime's shared counter, not a per-list one, and retains the handler
  // until remove or clear.
  HRESULT add(Handler* handler, EventRegistrationToken* token);
  HRESULT remove(EventRegistrationToken token);
  // A copy, so a handler that unregisters itself (or closes the web view) stays alive while it
  // runs.
  std::vector<ComPtr<Handler>> snapshot() const;
  // Counts registrations, not distinct handlers; dump_state reports it per event.
  std::size_t size() const noexcept { return m_entries.size(); }
  // Releases every retained handler. close() calls this for each of the five lists.
  void clear() noexcept { m_entries.clear(); }

 private:
  const char* m_event_name;
  // Token value and retained handler for each registration, in the order added; snapshot keeps
  // that order.
  std::vector<std::pair<std::int64_t, ComPtr<Handler>>> m_entries;
};

template <class Handler>
HRESULT EventHandlers<Handler>::add(Handler* handler, EventRegistrationToken* token) {
  // Either null pointer gives E_INVALIDARG and stores nothing. Adding the same handler twice is
  // allowed and yields two entries with different tokens.
  if (!handler || !token) {
    return E_INVALIDARG;
  }
  token->value = Runtime::instance().next_token();
  m_entries.emplace_back(token->value, ComPtr<Handler>::retain(handler));
  LogLine("add-handler")
      .str("name", m_event_name)
      .number("token", token->value)
      .boolean("modelled", true)
      .write();
  return S_OK;
}

template <class Handler>
HRESULT EventHandlers<Handler>::remove(EventRegistrationToken token) {
  // Removes every entry with this token value. An unknown or already removed token still returns
  // S_OK and shows only as found=false.
  const auto removed =
      std::erase_if(m_entries, [&](const auto& entry) { return entry.first == token.value; });
  LogLine("remove-handler")
      .str("name", m_event_name)
      .number("token", token.value)
      .boolean("found", removed > 0)
      .write();
  return S_OK;
}

template <class Handler>
std::vector<ComPtr<Handler>> EventHandlers<Handler>::snapshot() const {
  // Built fresh on each call, so later changes to m_entries do not affect the returned copy.
  std::vector<ComPtr<Handler>> handlers;
  for (const auto& entry : m_entries) {
    handlers.push_back(entry.second);
  }
  return handlers;
}

// One AddWebResourceRequestedFilter entry. uri is a '*' pattern matched without case against
// request URIs; context all matches every context.
struct WebResourceFilter {
  std::wstring uri;
  wv2::WebResourceContext context;
};

// One object answers for ICoreWebView2 through ICoreWebView2_11. Only NavigationStarting,
// NewWindowRequested, WebMessageReceived, WebResourceRequested and ContextMenuRequested keep their
// handlers. Other add_ methods go through ignored, and the remaining methods return fixed values,
// log the call through record, or report unsupported.
class WebView final
    : public ComObject<WebView, wv2::ICoreWebView2_11, wv2::ICoreWebView2, wv2::ICoreWebView2_2,
                       wv2::ICoreWebView2_3, wv2::ICoreWebView2_4, wv2::ICoreWebView2_5,
                       wv2::ICoreWebView2_6, wv2::ICoreWebView2_7, wv2::ICoreWebView2_8,
                       wv2::ICoreWebView2_9, wv2::ICoreWebView2_10> {
 public:
  explicit WebView(ComPtr<Environment> environment);
  ~WebView();

  // Called by the controller's Close: drops every handler, as the real runtime does.
  void close();
  // Once true it stays true, since only close() sets m_closed.
  bool closed() const noexcept { return m_closed; }

  // Fired by commands and by our own navigation; each logs its outcome.
  Reply fire_navigation_starting(const std::wstring& uri, std::string_view trigger,
                                 bool user_initiated);
  // Each fire_ method returns a Reply for the test command that triggered it. NavigationStarting
  // is also fired from the tasks posted by Navigate and Reload.
  Reply fire_new_window_requested(const std::wstring& uri);
  Reply fire_web_message(const std::wstring& json, const std::optional<std::wstring>& text);
  Reply fire_web_resource_requested(const std::wstring& method, const std::wstring& uri,
                                    wv2::WebResourceContext context);
  Reply fire_context_menu_requested(const std::vector<std::wstring>& item_names);
  // Writes one state log line with source, settings, scripts, filters, handler counts and the live
  // object count.
  void dump_state() const;

  // Returned by reference, so it is valid only while this view lives.
  const std::wstring& source() const noexcept { return m_source; }
  // The controller's window showing this web view; repainted when the source changes.
  void set_view_window(HWND window) noexcept { m_view_window = window; }

  // ICoreWebView2
  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      wv2::ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override;
  // For events that are not modelled, only the event name and token reach
  // accept_unmodelled_handler. The handler pointer is dropped, so it is neither retained nor ever
  // called.
  HRESULT STDMETHODCALLTYPE add_ContentLoading(wv2::ICoreWebView2ContentLoadingEventHandler*,
                                               EventRegistrationToken* t) override {
    return ignored("ContentLoading", t);
  }
  // Removing an unmodelled handler ignores the token and returns S_OK.
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(wv2::ICoreWebView2SourceChangedEventHandler*,
                                              EventRegistrationToken* t) override {
    return ignored("SourceChanged", t);
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(wv2::ICoreWebView2HistoryChangedEventHandler*,
                                               EventRegistrationToken* t) override {
    return ignored("HistoryChanged", t);
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      wv2::ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken* t) override {
    return ignored("NavigationCompleted", t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      wv2::ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken* t) override {
    return ignored("FrameNavigationStarting", t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      wv2::ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken* t) override {
    return ignored("FrameNavigationCompleted", t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(
      wv2::ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken* t) override {
    return ignored("ScriptDialogOpening", t);
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(
      wv2::ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken* t) override {
    return ignored("PermissionRequested", t);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(wv2::ICoreWebView2ProcessFailedEventHandler*,
                                              EventRegistrationToken* t) override {
    return ignored("ProcessFailed", t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, wv2::ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  // Unmodelled methods report unsupported under their interface-qualified name, matching the names
  // given to ui_call in the .cpp.
  HRESULT STDMETHODCALLTYPE
  CapturePreview(wv2::CapturePreviewImageFormat, IStream*,
                 wv2::ICoreWebView2CapturePreviewCompletedHandler*) override {
    return unsupported("ICoreWebView2::CapturePreview");
  }
  HRESULT STDMETHODCALLTYPE Reload() override;
  // Routed through post_web_message with kind json; the text is not checked as JSON.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    return post_web_message("json", json);
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    return post_web_message("string", text);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      wv2::ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override;
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR, LPCWSTR, wv2::ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return unsupported("ICoreWebView2::CallDevToolsProtocolMethod");
  }
  // Reports the current process's id, since nothing here runs in another process.
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    return hand_out_value<UINT32>(GetCurrentProcessId(), id);
  }
  // No history is kept, so CanGoBack and CanGoForward read FALSE and GoBack or GoForward only
  // record the call.
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override {
    return hand_out_value<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override {
    return hand_out_value<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { return record("go-back"); }
  HRESULT STDMETHODCALLTYPE GoForward() override { return record("go-forward"); }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR, wv2::ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return unsupported("ICoreWebView2::GetDevToolsProtocolEventReceiver");
  }
  // Stop only records the call. A NavigationStarting already posted by Navigate still fires.
  HRESULT STDMETHODCALLTYPE Stop() override { return record("stop"); }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      wv2::ICoreWebView2NewWindowRequestedEventHandler* h, EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override;
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
      wv2::ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken* t) override {
    return ignored("DocumentTitleChanged", t);
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override {
    return S_OK;
  }
  // The title reported is the current source URI, as no page is loaded.
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    return hand_out(m_source, title);
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
    return unsupported("ICoreWebView2::AddHostObjectToScript");
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override {
    return unsupported("ICoreWebView2::RemoveHostObjectFromScript");
  }
  // Recorded only; no window opens.
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return record("open-devtools"); }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      wv2::ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
      EventRegistrationToken* t) override {
    return ignored("ContainsFullScreenElementChanged", t);
  }
  HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
    return hand_out_value<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      wv2::ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          wv2::WebResourceContext context) override;
  HRESULT STDMETHODCALLTYPE
  RemoveWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) override;
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      wv2::ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken* t) override {
    return ignored("WindowCloseRequested", t);
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override {
    return S_OK;
  }

  // ICoreWebView2_2 .. _10: passed through; only get_Environment is modelled.
  HRESULT STDMETHODCALLTYPE
  add_WebResourceResponseReceived(wv2::ICoreWebView2WebResourceResponseReceivedEventHandler*,
                                  EventRegistrationToken* t) override {
    return ignored("WebResourceResponseReceived", t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken) override {
    return S_OK;
  }
  // Navigating with a request object is unsupported, so Navigate and Reload are the only calls
  // that raise NavigationStarting by themselves.
  HRESULT STDMETHODCALLTYPE
  NavigateWithWebResourceRequest(wv2::ICoreWebView2WebResourceRequest*) override {
    return unsupported("ICoreWebView2_2::NavigateWithWebResourceRequest");
  }
  HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(wv2::ICoreWebView2DOMContentLoadedEventHandler*,
                                                 EventRegistrationToken* t) override {
    return ignored("DOMContentLoaded", t);
  }
  HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CookieManager(wv2::ICoreWebView2CookieManager**) override {
    return unsupported("ICoreWebView2_2::get_CookieManager");
  }
  HRESULT STDMETHODCALLTYPE get_Environment(wv2::ICoreWebView2Environment** environment) override;
  HRESULT STDMETHODCALLTYPE TrySuspend(wv2::ICoreWebView2TrySuspendCompletedHandler*) override {
    return unsupported("ICoreWebView2_3::TrySuspend");
  }
  HRESULT STDMETHODCALLTYPE Resume() override { return unsupported("ICoreWebView2_3::Resume"); }
  // Reads FALSE, and TrySuspend and Resume are unsupported, so the view never appears suspended.
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* value) override {
    return hand_out_value<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE
  SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR, wv2::HostResourceAccessKind) override {
    return unsupported("ICoreWebView2_3::SetVirtualHostNameToFolderMapping");
  }
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override {
    return unsupported("ICoreWebView2_3::ClearVirtualHostNameToFolderMapping");
  }
  HRESULT STDMETHODCALLTYPE add_FrameCreated(wv2::ICoreWebView2FrameCreatedEventHandler*,
                                             EventRegistrationToken* t) override {
    return ignored("FrameCreated", t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(wv2::ICoreWebView2DownloadStartingEventHandler*,
                                                 EventRegistrationToken* t) override {
    return ignored("DownloadStarting", t);
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_ClientCertificateRequested(wv2::ICoreWebView2ClientCertificateRequestedEventHandler*,
                                 EventRegistrationToken* t) override {
    return ignored("ClientCertificateRequested", t);
  }
  HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() override { return record("open-task-manager"); }
  HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR, wv2::ICoreWebView2PrintSettings*,
                                       wv2::ICoreWebView2PrintToPdfCompletedHandler*) override {
    return unsupported("ICoreWebView2_7::PrintToPdf");
  }
  HRESULT STDMETHODCALLTYPE add_IsMutedChanged(wv2::ICoreWebView2IsMutedChangedEventHandler*,
                                               EventRegistrationToken* t) override {
    return ignored("IsMutedChanged", t);
  }
  HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken) override { return S_OK; }
  // Mute state reads FALSE and cannot be changed, as put_IsMuted is unsupported.
  HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL* value) override {
    return hand_out_value<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL) override {
    return unsupported("ICoreWebView2_8::put_IsMuted");
  }
  HRESULT STDMETHODCALLTYPE
  add_IsDocumentPlayingAudioChanged(wv2::ICoreWebView2IsDocumentPlayingAudioChangedEventHandler*,
                                    EventRegistrationToken* t) override {
    return ignored("IsDocumentPlayingAudioChanged", t);
  }
  HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL* value) override {
    return hand_out_value<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(
      wv2::ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler*,
      EventRegistrationToken* t) override {
    return ignored("IsDefaultDownloadDialogOpenChanged", t);
  }
  HRESULT STDMETHODCALLTYPE
  remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL* value) override {
    return hand_out_value<BOOL>(FALSE, value);
  }
  // The download dialog calls are only recorded, and get_IsDefaultDownloadDialogOpen keeps
  // reporting FALSE after them.
  HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() override {
    return record("open-download-dialog");
  }
  HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() override {
    return record("close-download-dialog");
  }
  HRESULT STDMETHODCALLTYPE
  get_DefaultDownloadDialogCornerAlignment(wv2::DownloadDialogCornerAlignment*) override {
    return unsupported("ICoreWebView2_9::get_DefaultDownloadDialogCornerAlignment");
  }
  HRESULT STDMETHODCALLTYPE
  put_DefaultDownloadDialogCornerAlignment(wv2::DownloadDialogCornerAlignment) override {
    return unsupported("ICoreWebView2_9::put_DefaultDownloadDialogCornerAlignment");
  }
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT*) override {
    return unsupported("ICoreWebView2_9::get_DefaultDownloadDialogMargin");
  }
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT) override {
    return unsupported("ICoreWebView2_9::put_DefaultDownloadDialogMargin");
  }
  HRESULT STDMETHODCALLTYPE
  add_BasicAuthenticationRequested(wv2::ICoreWebView2BasicAuthenticationRequestedEventHandler*,
                                   EventRegistrationToken* t) override {
    return ignored("BasicAuthenticationRequested", t);
  }
  HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(EventRegistrationToken) override {
    return S_OK;
  }

  // ICoreWebView2_11
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(
      LPCWSTR, LPCWSTR, LPCWSTR,
      wv2::ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return unsupported("ICoreWebView2_11::CallDevToolsProtocolMethodForSession");
  }
  // Modelled with its own handler list like the ICoreWebView2 events, though its calls are logged
  // under ICoreWebView2_11.
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(
      wv2::ICoreWebView2ContextMenuRequestedEventHandler* h, EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken t) override;

 private:
  // Shared by every unmodelled add_ method, so the log names the event the program tried to
  // subscribe to.
  HRESULT ignored(const char* event_name, EventRegistrationToken* token) noexcept {
    return accept_unmodelled_handler(event_name, token);
  }
  // Shared by the methods that only note they were called, such as GoBack, Stop and
  // OpenDevToolsWindow.
  HRESULT record(const char* event_name) noexcept { return record_call(event_name); }
  // Shared body of PostWebMessageAsJson and PostWebMessageAsString; kind is json or string.
  HRESULT post_web_message(const char* kind, LPCWSTR message) noexcept;
  // Finds the first filter in m_filters that covers uri and context, and writes its pattern to
  // matched.
  bool filter_matches(const std::wstring& uri, wv2::WebResourceContext context,
                      std::wstring* matched) const;

  // Kept for the view's whole lifetime so get_Environment can hand it out, even after close.
  ComPtr<Environment> m_environment;
  // Created in the constructor. get_Settings hands it out and dump_state describes it.
  ComPtr<Settings> m_settings;
  // Starts at about:blank. It is read by get_Source, get_DocumentTitle and the task Reload posts.
  std::wstring m_source = L"about:blank";
  // Not owned by the view; close() resets it to null.
  HWND m_view_window = nullptr;
  // Checked by most public methods and by the tasks posted by Navigate and Reload. Only close()
  // sets it, and nothing clears it.
  bool m_closed = false;
  // Pairs of script id and script text in the order added; RemoveScriptToExecuteOnDocumentCreated
  // erases by id.
  std::vector<std::pair<std::wstring, std::wstring>> m_scripts;
  // Order matters, because filter_matches uses the first filter that matches.
  std::vector<WebResourceFilter> m_filters;
  // While a WebMessageReceived handler runs, the answers it posts are collected here too.
  JsonArray* m_collected_replies = nullptr;
  // One list per modelled event, all cleared by close(). The string is the name used in the
  // add-handler and remove-handler log lines.
  EventHandlers<wv2::ICoreWebView2NavigationStartingEventHandler> m_navigation_starting{
      "NavigationStarting"};
  EventHandlers<wv2::ICoreWebView2NewWindowRequestedEventHandler> m_new_window_requested{
      "NewWindowRequested"};
  EventHandlers<wv2::ICoreWebView2WebMessageReceivedEventHandler> m_web_message_received{
      "WebMessageReceived"};
  EventHandlers<wv2::ICoreWebView2WebResourceRequestedEventHandler> m_web_resource_requested{
      "WebResourceRequested"};
  EventHandlers<wv2::ICoreWebView2ContextMenuRequestedEventHandler> m_context_menu_requested{
      "ContextMenuRequested"};
};

}  // namespace nerova::standin
