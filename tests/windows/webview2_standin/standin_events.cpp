#include "standin_events.hpp"

#include "standin_runtime.hpp"

namespace nerova::standin {

DeferralGate::DeferralGate() : m_state(std::make_shared<State>()) {}

HRESULT DeferralGate::take(wv2::ICoreWebView2Deferral** deferral) {
  return guarded([&] {
    if (!deferral) {
      return E_POINTER;
    }
    if (m_state->finished) {
      *deferral = nullptr;
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    *deferral = make_com<Deferral>(m_state).detach();
    ++m_state->outstanding;
    return S_OK;
  });
}

bool DeferralGate::handlers_returned(std::function<void()> finish) {
  m_state->returned = true;
  if (m_state->outstanding > 0) {
    m_state->finish = std::move(finish);
    return false;
  }
  m_state->finished = true;
  finish();
  return true;
}

Deferral::~Deferral() {
  if (!m_completed) {
    LogLine("deferral-abandoned").write();
  }
}

HRESULT Deferral::Complete() {
  return guarded([&] {
    if (m_completed) {
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    m_completed = true;
    if (--m_state->outstanding == 0 && m_state->returned && !m_state->finished) {
      m_state->finished = true;
      // The real runtime resumes from its message loop, not inside Complete.
      auto finish = std::move(m_state->finish);
      m_state->finish = nullptr;
      if (!Runtime::instance().post(std::move(finish))) {
        LogLine("deferral-lost").write();
      }
    }
    return S_OK;
  });
}

NavigationStartingArgs::NavigationStartingArgs(std::wstring uri, bool user_initiated,
                                               UINT64 navigation_id)
    : m_uri(std::move(uri)),
      m_user_initiated(user_initiated),
      m_navigation_id(navigation_id),
      m_headers(make_com<RequestHeaders>(HeaderList{{L"Accept", L"text/html"}})) {}

HRESULT NavigationStartingArgs::put_Cancel(BOOL cancel) {
  m_cancel = cancel;
  return S_OK;
}

HRESULT NewWindowRequestedArgs::put_NewWindow(wv2::ICoreWebView2* new_window) {
  m_new_window = ComPtr<wv2::ICoreWebView2>::retain(new_window);
  return S_OK;
}

HRESULT NewWindowRequestedArgs::put_Handled(BOOL handled) {
  m_handled = handled;
  return S_OK;
}

HRESULT NewWindowRequestedArgs::get_WindowFeatures(wv2::ICoreWebView2WindowFeatures** features) {
  if (features) {
    *features = nullptr;
  }
  return unsupported("ICoreWebView2NewWindowRequestedEventArgs::get_WindowFeatures");
}

WebMessageReceivedArgs::WebMessageReceivedArgs(std::wstring source, std::wstring json,
                                               std::optional<std::wstring> text)
    : m_source(std::move(source)), m_json(std::move(json)), m_text(std::move(text)) {}

HRESULT WebMessageReceivedArgs::TryGetWebMessageAsString(LPWSTR* text) {
  if (!text) {
    return E_POINTER;
  }
  if (!m_text) {
    *text = nullptr;
    return E_INVALIDARG;
  }
  return hand_out(*m_text, text);
}

WebResourceRequestedArgs::WebResourceRequestedArgs(std::wstring uri, std::wstring method,
                                                   wv2::WebResourceContext context)
    : m_request(make_com<WebResourceRequest>(std::move(uri), std::move(method))),
      m_response(make_com<WebResourceResponse>(nullptr, 200, L"OK", HeaderList{})),
      m_context(context) {}

HRESULT WebResourceRequestedArgs::put_Response(wv2::ICoreWebView2WebResourceResponse* response) {
  m_response = ComPtr<wv2::ICoreWebView2WebResourceResponse>::retain(response);
  m_response_put = true;
  return S_OK;
}

ContextMenuItem::ContextMenuItem(std::wstring name, std::wstring label, INT32 command_id)
    : m_name(std::move(name)), m_label(std::move(label)), m_command_id(command_id) {}

HRESULT ContextMenuItem::get_Icon(IStream** icon) {
  return hand_out_value<IStream*>(nullptr, icon);
}

HRESULT ContextMenuItem::put_IsEnabled(BOOL value) {
  m_enabled = value;
  return S_OK;
}

HRESULT ContextMenuItem::put_IsChecked(BOOL value) {
  m_checked = value;
  return S_OK;
}

HRESULT ContextMenuItem::get_Children(wv2::ICoreWebView2ContextMenuItemCollection** children) {
  return hand_out_value<wv2::ICoreWebView2ContextMenuItemCollection*>(nullptr, children);
}

HRESULT ContextMenuItem::add_CustomItemSelected(wv2::ICoreWebView2CustomItemSelectedEventHandler*,
                                                EventRegistrationToken*) {
  return unsupported("ICoreWebView2ContextMenuItem::add_CustomItemSelected");
}

HRESULT ContextMenuItem::remove_CustomItemSelected(EventRegistrationToken) {
  return unsupported("ICoreWebView2ContextMenuItem::remove_CustomItemSelected");
}

ContextMenuItemCollection::ContextMenuItemCollection(const std::vector<std::wstring>& names) {
  INT32 command_id = 50100;
  for (const auto& name : names) {
    m_items.push_back(make_com<ContextMenuItem>(name, L"&" + name, command_id++));
  }
}

HRESULT ContextMenuItemCollection::GetValueAtIndex(UINT32 index,
                                                   wv2::ICoreWebView2ContextMenuItem** item) {
  if (!item) {
    return E_POINTER;
  }
  if (index >= m_items.size()) {
    *item = nullptr;
    return E_INVALIDARG;
  }
  return hand_out(m_items[index], item);
}

HRESULT ContextMenuItemCollection::RemoveValueAtIndex(UINT32 index) {
  if (index >= m_items.size()) {
    return E_INVALIDARG;
  }
  m_items.erase(m_items.begin() + index);
  return S_OK;
}

HRESULT ContextMenuItemCollection::InsertValueAtIndex(UINT32 index,
                                                      wv2::ICoreWebView2ContextMenuItem* item) {
  return guarded([&] {
    if (!item) {
      return E_POINTER;
    }
    if (index > m_items.size()) {
      return E_INVALIDARG;
    }
    m_items.insert(m_items.begin() + index,
                   ComPtr<wv2::ICoreWebView2ContextMenuItem>::retain(item));
    return S_OK;
  });
}

JsonArray ContextMenuItemCollection::names() const {
  JsonArray list;
  for (const auto& item : m_items) {
    CoTaskString name;
    if (SUCCEEDED(item->get_Name(name.put()))) {
      list.str(name.view());
    } else {
      list.str("?");
    }
  }
  return list;
}

ContextMenuRequestedArgs::ContextMenuRequestedArgs(const std::vector<std::wstring>& names)
    : m_items(make_com<ContextMenuItemCollection>(names)) {}

HRESULT ContextMenuRequestedArgs::get_ContextMenuTarget(
    wv2::ICoreWebView2ContextMenuTarget** target) {
  if (target) {
    *target = nullptr;
  }
  return unsupported("ICoreWebView2ContextMenuRequestedEventArgs::get_ContextMenuTarget");
}

HRESULT ContextMenuRequestedArgs::put_SelectedCommandId(INT32 id) {
  m_selected = id;
  return S_OK;
}

HRESULT ContextMenuRequestedArgs::put_Handled(BOOL handled) {
  m_handled = handled;
  return S_OK;
}

}  // namespace nerova::standin
