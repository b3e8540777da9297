// The environment the stand-in creates for the program, and the controller/web view it builds in
// the program's window.
#pragma once

#include <string>

#include "standin_webview.hpp"

namespace nerova::standin {

// Failures a test can ask for through NEROVA_WEBVIEW2_STANDIN_FAIL ("create", "environment" or
// "controller", optionally followed by ":0x…" for the HRESULT to use).
enum class FailurePoint { none, create, environment, controller };
// The defaults mean no failure is injected; error is the HRESULT used when point matches.
struct InjectedFailure {
  FailurePoint point = FailurePoint::none;
  HRESULT error = S_OK;
};
// CreateCoreWebView2Controller calls this when the request is made. A change to the variable
// afterwards does not affect that pending request.
InjectedFailure injected_failure();

// Reads every value of the program's options object, through each of the eight revisions.
JsonObject read_environment_options(IUnknown* options);

// COM object the program receives as its environment. Controller creation completes asynchronously
// through a posted task.
class Environment final : public ComObject<Environment, wv2::ICoreWebView2Environment> {
 public:
  explicit Environment(std::wstring user_data_folder)
      : m_user_data_folder(std::move(user_data_folder)) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent,
      wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            wv2::ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
  // The handler parameter is unnamed and never kept, so this event is never raised; only the
  // registration is logged.
  HRESULT STDMETHODCALLTYPE
  add_NewBrowserVersionAvailable(wv2::ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                 EventRegistrationToken* token) override {
    return accept_unmodelled_handler("NewBrowserVersionAvailable", token);
  }
  // Any token is accepted and nothing is removed.
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return S_OK;
  }

 private:
  std::wstring m_user_data_folder;
};

// Owns one WebView for its whole life, plus the child window that stands in for the browser view.
class Controller final : public ComObject<Controller, wv2::ICoreWebView2Controller> {
 public:
  Controller(ComPtr<Environment> environment, HWND parent);
  ~Controller();

  // Getters answer from stored state and, unlike the setters, keep working after Close.
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    return hand_out_value(m_visible, visible);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    return hand_out_value(m_bounds, bounds);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
    return hand_out_value(m_zoom, zoom);
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
  // As with the other unmodelled events here, the registration is accepted but the handler is
  // discarded.
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(wv2::ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  EventRegistrationToken* t) override {
    return accept_unmodelled_handler("ZoomFactorChanged", t);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(wv2::MoveFocusReason reason) override;
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(
      wv2::ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken* t) override {
    return accept_unmodelled_handler("MoveFocusRequested", t);
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(wv2::ICoreWebView2FocusChangedEventHandler*,
                                         EventRegistrationToken* t) override {
    return accept_unmodelled_handler("GotFocus", t);
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(wv2::ICoreWebView2FocusChangedEventHandler*,
                                          EventRegistrationToken* t) override {
    return accept_unmodelled_handler("LostFocus", t);
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      wv2::ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken* t) override {
    return accept_unmodelled_handler("AcceleratorKeyPressed", t);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    return hand_out_value(m_parent, parent);
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
  // Only logs the call; it does not check m_closed or move the view.
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return record_call("notify-parent-window-position-changed");
  }
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** web_view) override;

 private:
  void apply_bounds() noexcept;

  // Created with the controller and handed out by get_CoreWebView2 until Close.
  ComPtr<WebView> m_web_view;
  // Changed only by put_ParentWindow, and only to a window that passed IsWindow.
  HWND m_parent;
  // Null if the window could not be created, or after Close destroyed it.
  HWND m_view = nullptr;
  // TRUE to match the view window, which is created WS_VISIBLE.
  BOOL m_visible = TRUE;
  // Empty to match the zero-sized window until bounds are set.
  RECT m_bounds{};
  double m_zoom = 1.0;
  // One-way: set by Close and never cleared.
  bool m_closed = false;
};

}  // namespace nerova::standin
