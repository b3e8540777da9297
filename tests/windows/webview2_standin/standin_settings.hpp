// The web view's settings, starting from the runtime's documented defaults. Every put_ call is
// logged in order with its value, because the program's tests check that order too.
#pragma once

#include <string>

#include "com_object.hpp"

namespace nerova::standin {

// Lists ICoreWebView2Settings9 first and each earlier version after it; because each version in
// the WebView2 SDK extends the one before, one set of overrides serves all nine interfaces.
class Settings final : public ComObject<Settings, wv2::ICoreWebView2Settings9,
                                        wv2::ICoreWebView2Settings, wv2::ICoreWebView2Settings2,
                                        wv2::ICoreWebView2Settings3, wv2::ICoreWebView2Settings4,
                                        wv2::ICoreWebView2Settings5, wv2::ICoreWebView2Settings6,
                                        wv2::ICoreWebView2Settings7, wv2::ICoreWebView2Settings8> {
 public:
  // Each BOOL property is a getter and setter pair over one field, passing through get and put so
  // that thread checks and logging are the same for every one.
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) override { return get(m_script, v); }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override {
    return put("IsScriptEnabled", m_script, v);
  }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) override {
    return get(m_web_message, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
    return put("IsWebMessageEnabled", m_web_message, v);
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* v) override {
    return get(m_script_dialogs, v);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
    return put("AreDefaultScriptDialogsEnabled", m_script_dialogs, v);
  }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) override {
    return get(m_status_bar, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override {
    return put("IsStatusBarEnabled", m_status_bar, v);
  }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) override { return get(m_dev_tools, v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override {
    return put("AreDevToolsEnabled", m_dev_tools, v);
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) override {
    return get(m_context_menus, v);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return put("AreDefaultContextMenusEnabled", m_context_menus, v);
  }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* v) override {
    return get(m_host_objects, v);
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
    return put("AreHostObjectsAllowed", m_host_objects, v);
  }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* v) override {
    return get(m_zoom_control, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override {
    return put("IsZoomControlEnabled", m_zoom_control, v);
  }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* v) override {
    return get(m_error_page, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override {
    return put("IsBuiltInErrorPageEnabled", m_error_page, v);
  }
  // The user agent and the PDF toolbar flags are not BOOLs, so their methods are defined in the
  // .cpp.
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* v) override;
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR v) override;
  HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* v) override {
    return get(m_accelerator_keys, v);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return put("AreBrowserAcceleratorKeysEnabled", m_accelerator_keys, v);
  }
  HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* v) override {
    return get(m_password_autosave, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL v) override {
    return put("IsPasswordAutosaveEnabled", m_password_autosave, v);
  }
  HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* v) override {
    return get(m_general_autofill, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL v) override {
    return put("IsGeneralAutofillEnabled", m_general_autofill, v);
  }
  HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL* v) override {
    return get(m_pinch_zoom, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) override {
    return put("IsPinchZoomEnabled", m_pinch_zoom, v);
  }
  HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(BOOL* v) override {
    return get(m_swipe_navigation, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL v) override {
    return put("IsSwipeNavigationEnabled", m_swipe_navigation, v);
  }
  HRESULT STDMETHODCALLTYPE get_HiddenPdfToolbarItems(wv2::PdfToolbarItems* v) override;
  HRESULT STDMETHODCALLTYPE put_HiddenPdfToolbarItems(wv2::PdfToolbarItems v) override;
  HRESULT STDMETHODCALLTYPE get_IsReputationCheckingRequired(BOOL* v) override {
    return get(m_reputation_checking, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsReputationCheckingRequired(BOOL v) override {
    return put("IsReputationCheckingRequired", m_reputation_checking, v);
  }
  HRESULT STDMETHODCALLTYPE get_IsNonClientRegionSupportEnabled(BOOL* v) override {
    return get(m_non_client_region, v);
  }
  HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL v) override {
    return put("IsNonClientRegionSupportEnabled", m_non_client_region, v);
  }

  bool web_messages_enabled() const noexcept { return m_web_message != FALSE; }
  JsonObject describe() const;

 private:
  // get reads the field by value, while put writes it by reference and needs the property name for
  // its log line.
  HRESULT get(BOOL field, BOOL* out) noexcept;
  HRESULT put(const char* name, BOOL& field, BOOL value) noexcept;

  // Starting values: every BOOL field is TRUE except m_password_autosave and m_non_client_region,
  // which start FALSE; describe() reports these until a put_ call changes them.
  BOOL m_script = TRUE;
  BOOL m_web_message = TRUE;
  BOOL m_script_dialogs = TRUE;
  BOOL m_status_bar = TRUE;
  BOOL m_dev_tools = TRUE;
  BOOL m_context_menus = TRUE;
  BOOL m_host_objects = TRUE;
  BOOL m_zoom_control = TRUE;
  BOOL m_error_page = TRUE;
  // Used only once m_user_agent_set is true; before that, reads give the built-in default.
  std::wstring m_user_agent;
  // Set by the first successful put_UserAgent and never cleared.
  bool m_user_agent_set = false;
  BOOL m_accelerator_keys = TRUE;
  BOOL m_password_autosave = FALSE;
  BOOL m_general_autofill = TRUE;
  BOOL m_pinch_zoom = TRUE;
  BOOL m_swipe_navigation = TRUE;
  // Value-initialised to zero until put_HiddenPdfToolbarItems stores something.
  wv2::PdfToolbarItems m_hidden_pdf_items{};
  BOOL m_reputation_checking = TRUE;
  BOOL m_non_client_region = FALSE;
};

}  // namespace nerova::standin
