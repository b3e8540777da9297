// The host's five event handlers: the decisions the desktop shell makes, in miniature.
#include <shlwapi.h>

#include "standin_host.hpp"

namespace nerova::standin_host {

namespace {

std::string utf8(const std::wstring& text) {
  std::string out(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1,
                                                               nullptr, 0, nullptr, nullptr)),
                  '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size()),
                      nullptr, nullptr);
  out.pop_back();
  return out;
}

// What the shell would serve from its own assets: text, bytes, or nothing.
std::string body_for(std::wstring_view method, std::wstring_view uri) {
  if (uri.find(L"/binary") != std::wstring_view::npos) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
      bytes += static_cast<char>(i);
    }
    return bytes;
  }
  return utf8(L"served " + std::wstring(method) + L" " + std::wstring(uri) + L" \u2713");
}

}  // namespace

void Host::complete_deferral() {
  if (m_deferred_args && m_deferral) {
    m_deferred_args->put_Handled(TRUE);
    m_deferral->Complete();
  }
  m_deferral.reset();
  m_deferred_args.reset();
}

HRESULT Host::register_handlers() {
  // Only our own pages may load in the window.
  const auto navigation_starting = make_callback<wv2::ICoreWebView2NavigationStartingEventHandler>(
      [this](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
        standin::CoTaskString uri;
        args->get_Uri(uri.put());
        check_string(uri);
        return uri.view().rfind(ALLOWED_PREFIX, 0) == 0 ? S_OK : args->put_Cancel(TRUE);
      });
  // The shell opens new windows itself (in the system browser), never as a runtime popup. A URI
  // containing "/deferred" is decided later, through a deferral, from the message loop.
  const auto new_window_requested = make_callback<wv2::ICoreWebView2NewWindowRequestedEventHandler>(
      [this](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
        standin::CoTaskString uri;
        args->get_Uri(uri.put());
        if (uri.view().find(L"/deferred") == std::wstring_view::npos) {
          return args->put_Handled(TRUE);
        }
        m_deferred_args = ComPtr<wv2::ICoreWebView2NewWindowRequestedEventArgs>::retain(args);
        const HRESULT hr = args->GetDeferral(m_deferral.put());
        PostMessageW(m_window, WM_COMPLETE_DEFERRAL, 0, 0);
        return hr;
      });
  // Echo what the page sends; "run <script>" answers with a script, as the shell's bridge does;
  // "quit" ends the run.
  const auto web_message_received = make_callback<wv2::ICoreWebView2WebMessageReceivedEventHandler>(
      [this](wv2::ICoreWebView2* sender, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
        standin::CoTaskString text;
        if (SUCCEEDED(args->TryGetWebMessageAsString(text.put()))) {
          check_string(text);
          if (text.view() == L"quit") {
            PostMessageW(m_window, WM_CLOSE, 0, 0);
            return S_OK;
          }
          if (text.view().starts_with(L"run ")) {
            // The runtime reports the script's value as JSON; nothing evaluates here, so "null".
            const auto done = make_callback<wv2::ICoreWebView2ExecuteScriptCompletedHandler>(
                [](HRESULT error, LPCWSTR result) {
                  return SUCCEEDED(error) && result && std::wstring_view(result) == L"null"
                             ? S_OK
                             : E_FAIL;
                });
            return sender->ExecuteScript(std::wstring(text.view().substr(4)).c_str(), done.get());
          }
          return sender->PostWebMessageAsString((L"echo:" + std::wstring(text.view())).c_str());
        }
        standin::CoTaskString json;
        args->get_WebMessageAsJson(json.put());
        check_string(json);
        return sender->PostWebMessageAsJson(
            (L"{\"echo\":" + std::wstring(json.view()) + L"}").c_str());
      });
  // Serve filtered requests from "our assets".
  const auto web_resource_requested =
      make_callback<wv2::ICoreWebView2WebResourceRequestedEventHandler>(
          [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
            ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
            args->get_Request(request.put());
            standin::CoTaskString uri;
            standin::CoTaskString method;
            request->get_Uri(uri.put());
            request->get_Method(method.put());
            const bool missing = uri.view().find(L"/missing") != std::wstring_view::npos;
            const std::string body = body_for(method.view(), uri.view());
            const auto stream = ComPtr<IStream>::adopt(SHCreateMemStream(
                reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
            ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
            const HRESULT created = m_environment->CreateWebResourceResponse(
                stream.get(), missing ? 404 : 200, missing ? L"Not Found" : L"OK",
                L"Content-Type: text/plain; charset=utf-8\r\nX-Nerova-Standin: host",
                response.put());
            return SUCCEEDED(created) ? args->put_Response(response.get()) : created;
          });
  // Keep the runtime's menu, minus the developer tools entry.
  const auto context_menu_requested =
      make_callback<wv2::ICoreWebView2ContextMenuRequestedEventHandler>(
          [](wv2::ICoreWebView2*, wv2::ICoreWebView2ContextMenuRequestedEventArgs* args) {
            ComPtr<wv2::ICoreWebView2ContextMenuItemCollection> items;
            args->get_MenuItems(items.put());
            UINT32 count = 0;
            items->get_Count(&count);
            for (UINT32 i = count; i-- > 0;) {
              ComPtr<wv2::ICoreWebView2ContextMenuItem> item;
              standin::CoTaskString name;
              if (SUCCEEDED(items->GetValueAtIndex(i, item.put())) &&
                  SUCCEEDED(item->get_Name(name.put())) && name.view() == L"inspectElement") {
                items->RemoveValueAtIndex(i);
              }
            }
            return S_OK;
          });

  EventRegistrationToken token{};
  const HRESULT results[] = {
      m_web_view->add_NavigationStarting(navigation_starting.get(), &token),
      m_web_view->add_NewWindowRequested(new_window_requested.get(), &token),
      m_web_view->add_WebMessageReceived(web_message_received.get(), &token),
      m_web_view->add_WebResourceRequested(web_resource_requested.get(), &token),
      m_web_view->add_ContextMenuRequested(context_menu_requested.get(), &token),
  };
  for (const HRESULT hr : results) {
    if (FAILED(hr)) {
      return hr;
    }
  }
  return S_OK;
}

}  // namespace nerova::standin_host
