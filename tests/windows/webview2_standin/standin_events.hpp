// Event arguments the stand-in passes to the program's handlers, and the deferral bookkeeping
// that decides when an event's outcome is final.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin_http.hpp"

namespace nerova::standin {

// The outcome of an event is read once its handlers have returned and every deferral they took
// has been completed, as the real runtime waits for deferrals.
class DeferralGate {
 public:
  DeferralGate();
  HRESULT take(wv2::ICoreWebView2Deferral** deferral);
  // Runs `finish` now if nothing is outstanding, otherwise when the last deferral completes.
  // Returns whether it ran now.
  bool handlers_returned(std::function<void()> finish);

  struct State {
    int outstanding = 0;
    bool returned = false;
    bool finished = false;
    std::function<void()> finish;
  };

 private:
  std::shared_ptr<State> m_state;
};

class Deferral final : public ComObject<Deferral, wv2::ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::shared_ptr<DeferralGate::State> state) : m_state(std::move(state)) {}
  ~Deferral();
  HRESULT STDMETHODCALLTYPE Complete() override;

 private:
  std::shared_ptr<DeferralGate::State> m_state;
  bool m_completed = false;
};

class NavigationStartingArgs final
    : public ComObject<NavigationStartingArgs, wv2::ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user_initiated, UINT64 navigation_id);

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(m_uri, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    return hand_out_value<BOOL>(m_user_initiated, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    return hand_out_value<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE
  get_RequestHeaders(wv2::ICoreWebView2HttpRequestHeaders** headers) override {
    return hand_out(m_headers, headers);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    return hand_out_value(m_cancel, cancel);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    return hand_out_value(m_navigation_id, id);
  }

  bool cancelled() const noexcept { return m_cancel != FALSE; }

 private:
  std::wstring m_uri;
  bool m_user_initiated;
  UINT64 m_navigation_id;
  BOOL m_cancel = FALSE;
  ComPtr<RequestHeaders> m_headers;
};

class NewWindowRequestedArgs final
    : public ComObject<NewWindowRequestedArgs, wv2::ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowRequestedArgs(std::wstring uri) : m_uri(std::move(uri)) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(m_uri, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(wv2::ICoreWebView2* new_window) override;
  HRESULT STDMETHODCALLTYPE get_NewWindow(wv2::ICoreWebView2** new_window) override {
    return hand_out(m_new_window, new_window);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    return hand_out_value(m_handled, handled);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    return hand_out_value<BOOL>(TRUE, value);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(wv2::ICoreWebView2Deferral** deferral) override {
    return m_gate.take(deferral);
  }
  HRESULT STDMETHODCALLTYPE
  get_WindowFeatures(wv2::ICoreWebView2WindowFeatures** features) override;

  bool handled() const noexcept { return m_handled != FALSE; }
  bool new_window_set() const noexcept { return static_cast<bool>(m_new_window); }
  DeferralGate& gate() noexcept { return m_gate; }

 private:
  std::wstring m_uri;
  ComPtr<wv2::ICoreWebView2> m_new_window;
  BOOL m_handled = FALSE;
  DeferralGate m_gate;
};

class WebMessageReceivedArgs final
    : public ComObject<WebMessageReceivedArgs, wv2::ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // `text` is set when the page posted a string; `json` is always the message as JSON.
  WebMessageReceivedArgs(std::wstring source, std::wstring json, std::optional<std::wstring> text);

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    return hand_out(m_source, source);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    return hand_out(m_json, json);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override;

 private:
  std::wstring m_source;
  std::wstring m_json;
  std::optional<std::wstring> m_text;
};

class WebResourceRequestedArgs final
    : public ComObject<WebResourceRequestedArgs, wv2::ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  WebResourceRequestedArgs(std::wstring uri, std::wstring method, wv2::WebResourceContext context);

  HRESULT STDMETHODCALLTYPE get_Request(wv2::ICoreWebView2WebResourceRequest** request) override {
    return hand_out(m_request, request);
  }
  HRESULT STDMETHODCALLTYPE
  get_Response(wv2::ICoreWebView2WebResourceResponse** response) override {
    return hand_out(m_response, response);
  }
  HRESULT STDMETHODCALLTYPE put_Response(wv2::ICoreWebView2WebResourceResponse* response) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(wv2::ICoreWebView2Deferral** deferral) override {
    return m_gate.take(deferral);
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(wv2::WebResourceContext* context) override {
    return hand_out_value(m_context, context);
  }

  bool response_put() const noexcept { return m_response_put; }
  wv2::ICoreWebView2WebResourceResponse* response() const noexcept { return m_response.get(); }
  DeferralGate& gate() noexcept { return m_gate; }

 private:
  ComPtr<WebResourceRequest> m_request;
  ComPtr<wv2::ICoreWebView2WebResourceResponse> m_response;
  bool m_response_put = false;
  wv2::WebResourceContext m_context;
  DeferralGate m_gate;
};

class ContextMenuItem final : public ComObject<ContextMenuItem, wv2::ICoreWebView2ContextMenuItem> {
 public:
  ContextMenuItem(std::wstring name, std::wstring label, INT32 command_id);

  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override { return hand_out(m_name, name); }
  HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* label) override { return hand_out(m_label, label); }
  HRESULT STDMETHODCALLTYPE get_CommandId(INT32* id) override {
    return hand_out_value(m_command_id, id);
  }
  HRESULT STDMETHODCALLTYPE get_ShortcutKeyDescription(LPWSTR* text) override {
    return hand_out(L"", text);
  }
  HRESULT STDMETHODCALLTYPE get_Icon(IStream** icon) override;
  HRESULT STDMETHODCALLTYPE get_Kind(wv2::ContextMenuItemKind* kind) override {
    return hand_out_value(wv2::ContextMenuItemKind::command, kind);
  }
  HRESULT STDMETHODCALLTYPE put_IsEnabled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* value) override {
    return hand_out_value(m_enabled, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsChecked(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_IsChecked(BOOL* value) override {
    return hand_out_value(m_checked, value);
  }
  HRESULT STDMETHODCALLTYPE
  get_Children(wv2::ICoreWebView2ContextMenuItemCollection** children) override;
  HRESULT STDMETHODCALLTYPE add_CustomItemSelected(
      wv2::ICoreWebView2CustomItemSelectedEventHandler*, EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_CustomItemSelected(EventRegistrationToken) override;

 private:
  std::wstring m_name;
  std::wstring m_label;
  INT32 m_command_id;
  BOOL m_enabled = TRUE;
  BOOL m_checked = FALSE;
};

class ContextMenuItemCollection final
    : public ComObject<ContextMenuItemCollection, wv2::ICoreWebView2ContextMenuItemCollection> {
 public:
  explicit ContextMenuItemCollection(const std::vector<std::wstring>& names);

  HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
    return hand_out_value(static_cast<UINT32>(m_items.size()), count);
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                            wv2::ICoreWebView2ContextMenuItem** item) override;
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override;
  HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32 index,
                                               wv2::ICoreWebView2ContextMenuItem* item) override;

  // The names as the items report them (items the program inserted included).
  JsonArray names() const;

 private:
  std::vector<ComPtr<wv2::ICoreWebView2ContextMenuItem>> m_items;
};

class ContextMenuRequestedArgs final
    : public ComObject<ContextMenuRequestedArgs, wv2::ICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  explicit ContextMenuRequestedArgs(const std::vector<std::wstring>& names);

  HRESULT STDMETHODCALLTYPE
  get_MenuItems(wv2::ICoreWebView2ContextMenuItemCollection** items) override {
    return hand_out(m_items, items);
  }
  HRESULT STDMETHODCALLTYPE
  get_ContextMenuTarget(wv2::ICoreWebView2ContextMenuTarget** target) override;
  HRESULT STDMETHODCALLTYPE get_Location(POINT* location) override {
    return hand_out_value(POINT{40, 30}, location);
  }
  HRESULT STDMETHODCALLTYPE put_SelectedCommandId(INT32 id) override;
  HRESULT STDMETHODCALLTYPE get_SelectedCommandId(INT32* id) override {
    return hand_out_value(m_selected, id);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    return hand_out_value(m_handled, handled);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(wv2::ICoreWebView2Deferral** deferral) override {
    return m_gate.take(deferral);
  }

  const ContextMenuItemCollection& items() const noexcept { return *m_items.get(); }
  INT32 selected() const noexcept { return m_selected; }
  bool handled() const noexcept { return m_handled != FALSE; }
  DeferralGate& gate() noexcept { return m_gate; }

 private:
  ComPtr<ContextMenuItemCollection> m_items;
  INT32 m_selected = -1;
  BOOL m_handled = FALSE;
  DeferralGate m_gate;
};

}  // namespace nerova::standin
