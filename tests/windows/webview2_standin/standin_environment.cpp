#include "standin_environment.hpp"

#include <string>

#include "standin_http.hpp"
#include "standin_version.h"

namespace nerova::standin {

namespace {

constexpr wchar_t VIEW_WINDOW_CLASS[] = L"NerovaWebView2StandinView";

std::wstring window_class_of(HWND window) {
  // GetClassNameW returns 0 on failure, which yields an empty class name.
  wchar_t name[256] = {};
  const int length = GetClassNameW(window, name, 256);
  return std::wstring(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// Paints what a person looking at the Xvfb screen needs to know: this is not a browser.
LRESULT CALLBACK view_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint{};
    const HDC dc = BeginPaint(window, &paint);
    RECT area{};
    GetClientRect(window, &area);
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
    // GWLP_USERDATA is 0 until create_view_window stores the web view, so an early paint draws
    // only the label.
    const auto* web_view =
        reinterpret_cast<const WebView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const std::wstring text =
        L"WebView2 stand-in (test fixture)\n" + (web_view ? web_view->source() : std::wstring());
    SetBkMode(dc, TRANSPARENT);
    // DT_NOPREFIX keeps an ampersand in a URI from being drawn as an underline. The newline puts
    // the label and the source on two lines.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, DT_CENTER | DT_NOPREFIX);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND create_view_window(HWND parent, WebView* web_view) {
  // Registration runs once per process, and a class already registered counts as success. If
  // registration fails, it is never retried and every later view window is skipped.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &view_window_proc;
    window_class.hInstance = Runtime::instance().module();
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = VIEW_WINDOW_CLASS;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) {
    return nullptr;
  }
  // The window starts zero-sized at 0,0 and only takes a size once the program sets bounds.
  const HWND view =
      CreateWindowExW(0, VIEW_WINDOW_CLASS, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0,
                      0, parent, nullptr, Runtime::instance().module(), nullptr);
  if (view) {
    // The stored pointer holds no reference. The Controller keeps the web view alive and destroys
    // this window in Close or in its destructor.
    SetWindowLongPtrW(view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(web_view));
    web_view->set_view_window(view);
  }
  return view;
}

JsonObject rect_json(const RECT& rect) {
  return JsonObject()
      .number("left", rect.left)
      .number("top", rect.top)
      .number("right", rect.right)
      .number("bottom", rect.bottom);
}

}  // namespace

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  return ui_call("ICoreWebView2Environment::CreateCoreWebView2Controller", [&] {
    // A null handler is refused before anything is logged.
    if (!handler) {
      return E_POINTER;
    }
    RECT client{};
    // GetClientRect's rectangle starts at 0,0, so right and bottom are the client width and
    // height.
    const bool valid = IsWindow(parent) && GetClientRect(parent, &client);
    LogLine line("create-controller");
    line.boolean("parent_valid", valid);
    if (valid) {
      line.str("parent_class", window_class_of(parent))
          .number("client_width", client.right)
          .number("client_height", client.bottom);
    }
    line.write();
    // An invalid parent is reported synchronously, and the handler is not called.
    if (!valid) {
      return E_INVALIDARG;
    }
    // The environment and handler are retained so they stay alive until the posted task runs.
    const auto self = ComPtr<Environment>::retain(this);
    const auto kept =
        ComPtr<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(handler);
    // The injected failure is read now, at request time, not when the task runs.
    const InjectedFailure failure = injected_failure();
    const bool posted = Runtime::instance().post([self, kept, parent, failure] {
      HRESULT result = S_OK;
      ComPtr<Controller> controller;
      // An injected controller failure takes precedence over the window check. On either failure,
      // the handler receives a null controller with the error.
      if (failure.point == FailurePoint::controller) {
        result = failure.error;
      } else if (!IsWindow(parent)) {
        // The window went away while we were "starting the browser".
        result = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
      } else {
        controller = make_com<Controller>(self, parent);
      }
      LogLine("controller-created").str("result", hresult_text(result)).write();
      // Unless the handler keeps its own reference, the controller is released when this task
      // ends.
      const HRESULT handler_result = kept->Invoke(result, controller.get());
      LogLine("controller-handler-returned")
          .str("handler_result", hresult_text(handler_result))
          .write();
    });
    // Returns E_FAIL when the task could not be posted.
    return posted ? S_OK : E_FAIL;
  });
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers,
                                               wv2::ICoreWebView2WebResourceResponse** response) {
  return ui_call("ICoreWebView2Environment::CreateWebResourceResponse", [&] {
    if (!response) {
      return E_POINTER;
    }
    // Headers are parsed once. The log line reads them before the next statement moves them into
    // the response.
    HeaderList parsed = parse_header_block(headers);
    LogLine("create-web-resource-response")
        .number("status", status)
        .str_or_null("reason", reason)
        .array("headers", headers_json(parsed))
        .boolean("has_content", content != nullptr)
        .write();
    *response =
        make_com<WebResourceResponse>(content, status, reason ? reason : L"", std::move(parsed))
            .detach();
    return S_OK;
  });
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
  return ui_call("ICoreWebView2Environment::get_BrowserVersionString",
                 [&] { return hand_out(STANDIN_VERSION_WIDE, version); });
}

Controller::Controller(ComPtr<Environment> environment, HWND parent)
    : m_web_view(make_com<WebView>(std::move(environment))), m_parent(parent) {
  m_view = create_view_window(parent, m_web_view.get());
}

Controller::~Controller() {
  // m_view is null here if Close already destroyed the window. The web view member is still alive,
  // because members are destroyed after this body runs.
  if (m_view) {
    DestroyWindow(m_view);
  }
}

void Controller::apply_bounds() noexcept {
  if (m_view) {
    // Converts the RECT edges to a size: bounds {10,20,110,220} move the view to 10,20 at 100 by
    // 200.
    MoveWindow(m_view, m_bounds.left, m_bounds.top, m_bounds.right - m_bounds.left,
               m_bounds.bottom - m_bounds.top, TRUE);
  }
}

HRESULT Controller::put_IsVisible(BOOL visible) {
  return ui_call("ICoreWebView2Controller::put_IsVisible", [&] {
    if (m_closed) {
      return CLOSED_ERROR;
    }
    LogLine("put-visible").boolean("value", visible != FALSE).write();
    m_visible = visible;
    if (m_view) {
      // SW_SHOWNA shows the view without activating it, so it does not take activation from the
      // program's windows.
      ShowWindow(m_view, visible ? SW_SHOWNA : SW_HIDE);
    }
    return S_OK;
  });
}

HRESULT Controller::put_Bounds(RECT bounds) {
  return ui_call("ICoreWebView2Controller::put_Bounds", [&] {
    if (m_closed) {
      return CLOSED_ERROR;
    }
    LogLine("put-bounds").object("bounds", rect_json(bounds)).write();
    m_bounds = bounds;
    apply_bounds();
    return S_OK;
  });
}

HRESULT Controller::put_ZoomFactor(double zoom) {
  return ui_call("ICoreWebView2Controller::put_ZoomFactor", [&] {
    if (m_closed) {
      return CLOSED_ERROR;
    }
    LogLine("put-zoom-factor").real("value", zoom).write();
    // Zoom is only logged and stored; it does not change the view window.
    m_zoom = zoom;
    return S_OK;
  });
}

HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double zoom) {
  return ui_call("ICoreWebView2Controller::SetBoundsAndZoomFactor", [&] {
    if (m_closed) {
      return CLOSED_ERROR;
    }
    LogLine("set-bounds-and-zoom-factor")
        .object("bounds", rect_json(bounds))
        .real("zoom", zoom)
        .write();
    m_bounds = bounds;
    m_zoom = zoom;
    apply_bounds();
    return S_OK;
  });
}

HRESULT Controller::MoveFocus(wv2::MoveFocusReason reason) {
  return ui_call("ICoreWebView2Controller::MoveFocus", [&] {
    if (m_closed) {
      return CLOSED_ERROR;
    }
    LogLine("move-focus").number("reason", static_cast<std::int32_t>(reason)).write();
    if (m_view) {
      SetFocus(m_view);
    }
    return S_OK;
  });
}

HRESULT Controller::put_ParentWindow(HWND parent) {
  return ui_call("ICoreWebView2Controller::put_ParentWindow", [&] {
    if (m_closed) {
      return CLOSED_ERROR;
    }
    // The closed check comes first. An invalid parent is refused without a log line and leaves the
    // old parent in place.
    if (!IsWindow(parent)) {
      return E_INVALIDARG;
    }
    LogLine("put-parent-window").str("parent_class", window_class_of(parent)).write();
    m_parent = parent;
    if (m_view) {
      SetParent(m_view, parent);
    }
    return S_OK;
  });
}

HRESULT Controller::Close() {
  return ui_call("ICoreWebView2Controller::Close", [&] {
    // A second Close succeeds without logging or touching the web view again.
    if (m_closed) {
      return S_OK;
    }
    LogLine("controller-close").write();
    m_closed = true;
    // The closed flag is set first, then the web view is closed, then the window destroyed.
    // Clearing m_view stops the destructor from destroying the window twice.
    m_web_view->close();
    if (m_view) {
      DestroyWindow(m_view);
      m_view = nullptr;
    }
    return S_OK;
  });
}

HRESULT Controller::get_CoreWebView2(wv2::ICoreWebView2** web_view) {
  // After Close the web view is no longer handed out, even though the controller still holds it.
  return ui_call("ICoreWebView2Controller::get_CoreWebView2",
                 [&] { return m_closed ? CLOSED_ERROR : hand_out(m_web_view, web_view); });
}

}  // namespace nerova::standin
