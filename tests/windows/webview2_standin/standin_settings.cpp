/*
 * Implements the settings methods that need more than a plain field read. Every getter and setter
 * goes through ui_call, so calls off the UI thread fail and are logged, and each setter logs its
 * name and value before storing. The user agent stays unset until the program assigns one; until
 * then, reads build a default string from STANDIN_VERSION_WIDE. describe() reports every setting
 * as JSON.
 */
#include "standin_settings.hpp"

#include "standin_runtime.hpp"
#include "standin_version.h"

namespace nerova::standin {

namespace {

// String literal concatenation needs STANDIN_VERSION_WIDE to be a wide string literal; the same
// version fills both the Chrome and Edg tokens.
std::wstring default_user_agent() {
  return L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         L"Chrome/" STANDIN_VERSION_WIDE L" Safari/537.36 Edg/" STANDIN_VERSION_WIDE;
}

}  // namespace

// Shared by every BOOL getter, so a wrong-thread log names this generic method rather than the
// property.
HRESULT Settings::get(BOOL field, BOOL* out) noexcept {
  return ui_call("ICoreWebView2Settings::get", [&] { return hand_out_value(field, out); });
}

// The log shows value != FALSE, so any nonzero BOOL is logged as true while the raw value is
// stored: put 2 and get returns 2. Every call is logged, even one that leaves the value unchanged.
HRESULT Settings::put(const char* name, BOOL& field, BOOL value) noexcept {
  return ui_call(name, [&] {
    LogLine("setting").str("name", name).boolean("value", value != FALSE).write();
    field = value;
    return S_OK;
  });
}

// Until put_UserAgent succeeds, the default string is built afresh on each read.
HRESULT Settings::get_UserAgent(LPWSTR* value) {
  return ui_call("ICoreWebView2Settings2::get_UserAgent", [&] {
    return hand_out(m_user_agent_set ? m_user_agent : default_user_agent(), value);
  });
}

HRESULT Settings::put_UserAgent(LPCWSTR value) {
  return ui_call("ICoreWebView2Settings2::put_UserAgent", [&] {
    if (!value) {
      return E_INVALIDARG;
    }
    LogLine("setting").str("name", "UserAgent").str("value", std::wstring_view(value)).write();
    m_user_agent = value;
    m_user_agent_set = true;
    return S_OK;
  });
}

HRESULT Settings::get_HiddenPdfToolbarItems(wv2::PdfToolbarItems* value) {
  return ui_call("ICoreWebView2Settings7::get_HiddenPdfToolbarItems",
                 [&] { return hand_out_value(m_hidden_pdf_items, value); });
}

// The flags are not checked; whatever value arrives is logged as an int32 and stored.
HRESULT Settings::put_HiddenPdfToolbarItems(wv2::PdfToolbarItems value) {
  return ui_call("ICoreWebView2Settings7::put_HiddenPdfToolbarItems", [&] {
    LogLine("setting")
        .str("name", "HiddenPdfToolbarItems")
        .number("value", static_cast<std::int32_t>(value))
        .write();
    m_hidden_pdf_items = value;
    return S_OK;
  });
}

// UserAgent is null unless the program set one, so the report tells a chosen agent apart from the
// built-in default.
JsonObject Settings::describe() const {
  JsonObject out;
  out.boolean("IsScriptEnabled", m_script)
      .boolean("IsWebMessageEnabled", m_web_message)
      .boolean("AreDefaultScriptDialogsEnabled", m_script_dialogs)
      .boolean("IsStatusBarEnabled", m_status_bar)
      .boolean("AreDevToolsEnabled", m_dev_tools)
      .boolean("AreDefaultContextMenusEnabled", m_context_menus)
      .boolean("AreHostObjectsAllowed", m_host_objects)
      .boolean("IsZoomControlEnabled", m_zoom_control)
      .boolean("IsBuiltInErrorPageEnabled", m_error_page);
  if (m_user_agent_set) {
    out.str("UserAgent", m_user_agent);
  } else {
    out.null("UserAgent");
  }
  return out.boolean("AreBrowserAcceleratorKeysEnabled", m_accelerator_keys)
      .boolean("IsPasswordAutosaveEnabled", m_password_autosave)
      .boolean("IsGeneralAutofillEnabled", m_general_autofill)
      .boolean("IsPinchZoomEnabled", m_pinch_zoom)
      .boolean("IsSwipeNavigationEnabled", m_swipe_navigation)
      .number("HiddenPdfToolbarItems", static_cast<std::int32_t>(m_hidden_pdf_items))
      .boolean("IsReputationCheckingRequired", m_reputation_checking)
      .boolean("IsNonClientRegionSupportEnabled", m_non_client_region);
}

}  // namespace nerova::standin
