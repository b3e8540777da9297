// The web view of a window: environment, controller, settings, scripts and
// first navigation, each step completing asynchronously through the message
// loop. Handlers hold the window weakly: one that has gone is not touched.
#include <shlobj.h>

#include <filesystem>

#include "desktop/page_scripts.hpp"
#include "desktop/win32/com_object.hpp"
#include "desktop/win32/environment_options_object.hpp"
#include "desktop/win32/webview_environment.hpp"
#include "desktop/win32/win32_internal.hpp"
#include "desktop/win32/win32_text.hpp"

namespace nerova::desktop::win32 {
namespace {

using Phase = WebViewState::Phase;
using Weak = std::weak_ptr<NativeWindow>;

// FOLDERID_LocalAppData, kept here so that no GUID library is needed.
constexpr KNOWNFOLDERID LOCAL_APP_DATA = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

std::expected<std::filesystem::path, std::string> local_app_data() {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(LOCAL_APP_DATA, 0, nullptr, &path);
  std::expected<std::filesystem::path, std::string> result = std::unexpected(
      "SHGetKnownFolderPath(FOLDERID_LocalAppData) failed with " + hresult_text(hr));
  if (SUCCEEDED(hr) && path != nullptr) result = std::filesystem::path(std::wstring(path));
  CoTaskMemFree(path);
  return result;
}

// The window behind a handler, while its web view is still being built or in use.
std::shared_ptr<NativeWindow> live(const Weak& weak) {
  auto window = weak.lock();
  if (!window || window->web.phase == Phase::Failed || window->web.phase == Phase::Closed) {
    return nullptr;
  }
  return window;
}

void report(NativeWindow& window, const Result<void>& outcome) {
  if (window.web.reported) return;
  window.web.reported = true;
  if (window.announced) {
    if (BackendListener* listener = window.backend->listener()) {
      listener->on_web_view_created(window.id, outcome);
    }
    return;
  }
  // Completed before create_window returned: the core hears of it once it knows the window.
  Win32Backend* backend = window.backend;
  const WindowId id = window.id;
  backend->dispatch([backend, id, outcome] {
    const auto found = backend->find(id);
    if (!found || !found->announced) return;
    if (BackendListener* listener = backend->listener()) listener->on_web_view_created(id, outcome);
  });
}

RECT client_rect(HWND hwnd) {
  RECT bounds{};
  GetClientRect(hwnd, &bounds);
  return bounds;
}

void finish(NativeWindow& window) {
  WebViewState& web = window.web;
  const std::wstring first = to_wide(window.options.url.href());
  if (const HRESULT hr = web.view->Navigate(first.c_str()); FAILED(hr)) {
    fail_web_view(window, hr, "Navigate");
    return;
  }
  web.phase = Phase::Ready;
  // Asked for while the web view was being built: not lost, and after the first page.
  std::vector<std::wstring> pending;
  pending.swap(web.pending_navigations);
  for (const std::wstring& uri : pending) (void)web.view->Navigate(uri.c_str());
  if (GetForegroundWindow() == window.hwnd) focus_web_view(window);
  report(window, {});
}

HRESULT add_scripts(NativeWindow& window, const std::shared_ptr<NativeWindow>& shared) {
  const BridgeScriptOptions bridge{.host = PageHost::WebView2,
                                   .invoke_key = window.backend->invoke_key(),
                                   .window_label = window.options.label,
                                   .webview_label = window.options.label,
                                   .asset_base = {}};
  const std::vector<PageScript> scripts = document_created_scripts(bridge, PrototypeFreeze::Off);
  if (scripts.empty()) {
    finish(window);
    return S_OK;
  }
  window.web.scripts_outstanding = scripts.size();
  const Weak weak = shared;
  for (const PageScript& script : scripts) {
    auto handler =
        make_handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            "script added", [weak](HRESULT hr, LPCWSTR) {
              const auto target = live(weak);
              if (!target) return S_OK;
              if (FAILED(hr)) {
                fail_web_view(*target, hr, "AddScriptToExecuteOnDocumentCreated");
              } else if (--target->web.scripts_outstanding == 0) {
                // Every script is in place before the first page starts.
                finish(*target);
              }
              return S_OK;
            });
    if (!handler) return E_OUTOFMEMORY;
    const std::wstring source = to_wide(script.source);
    const HRESULT hr =
        window.web.view->AddScriptToExecuteOnDocumentCreated(source.c_str(), handler.get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT on_controller_created(const Weak& weak, HRESULT result,
                              wv2::ICoreWebView2Controller* controller) {
  const auto window = live(weak);
  if (!window) {
    // The window went while the runtime worked: the controller is not wanted.
    if (SUCCEEDED(result) && controller != nullptr) controller->Close();
    return S_OK;
  }
  if (FAILED(result) || controller == nullptr) {
    fail_web_view(*window, FAILED(result) ? result : E_POINTER, "creating the controller");
    return S_OK;
  }
  WebViewState& web = window->web;
  web.controller = ComPtr<wv2::ICoreWebView2Controller>::retain(controller);
  struct Step {
    const char* name;
    HRESULT hr;
  };
  auto check = [&](const Step& step) {
    if (SUCCEEDED(step.hr)) return true;
    fail_web_view(*window, step.hr, step.name);
    return false;
  };
  if (!check({"get_CoreWebView2", controller->get_CoreWebView2(web.view.put())})) return S_OK;
  if (!web.view) {
    fail_web_view(*window, E_POINTER, "get_CoreWebView2");
    return S_OK;
  }
  if (!check({"put_Bounds", controller->put_Bounds(client_rect(window->hwnd))})) return S_OK;
  if (!check({"put_IsVisible", controller->put_IsVisible(TRUE)})) return S_OK;
  if (!check({"applying settings", apply_settings(*window)})) return S_OK;
  if (!check({"registering handlers", register_event_handlers(*window, window)})) return S_OK;
  const std::wstring filter = shell_scheme_filter();
  if (!check(
          {"AddWebResourceRequestedFilter", web.view->AddWebResourceRequestedFilter(
                                                filter.c_str(), wv2::WebResourceContext::all)})) {
    return S_OK;
  }
  (void)check({"adding scripts", add_scripts(*window, window)});
  return S_OK;
}

HRESULT on_environment_created(const Weak& weak, HRESULT result,
                               wv2::ICoreWebView2Environment* environment) {
  const auto window = live(weak);
  if (!window) return S_OK;
  if (FAILED(result) || environment == nullptr) {
    fail_web_view(*window, FAILED(result) ? result : E_POINTER, "creating the environment");
    return S_OK;
  }
  window->web.environment = ComPtr<wv2::ICoreWebView2Environment>::retain(environment);
  auto handler = make_handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      "controller created", [weak](HRESULT hr, wv2::ICoreWebView2Controller* controller) {
        return on_controller_created(weak, hr, controller);
      });
  if (!handler) {
    fail_web_view(*window, E_OUTOFMEMORY, "CreateCoreWebView2Controller");
    return S_OK;
  }
  const HRESULT hr = environment->CreateCoreWebView2Controller(window->hwnd, handler.get());
  if (FAILED(hr)) fail_web_view(*window, hr, "CreateCoreWebView2Controller");
  return S_OK;
}

}  // namespace

Result<void> start_web_view(NativeWindow& window, const std::shared_ptr<NativeWindow>& shared) {
  Win32Backend& backend = *window.backend;
  const WindowOptions& options = window.options;
  const UiLanguage language = backend.ui_language();
  EnvironmentOptions environment = environment_options(
      options, std::nullopt,
      user_data_folder(options.data_directory, backend.context().identifier, local_app_data()),
      environment_language(language));

  const RuntimeSearch search{environment.release_channels, environment.channel_search_kind};
  const auto runtime = find_runtime(*system_runtime_sources(), search);
  if (!runtime) return std::unexpected(com_error(runtime.error(), "finding the runtime"));
  // The user's WEBVIEW2_USER_DATA_FOLDER (or its policy) wins, as with Microsoft's loader.
  if (runtime->user_data_folder) environment.user_data_folder = *runtime->user_data_folder;

  const auto module = backend.load_runtime(runtime->dll_path);
  if (!module) return std::unexpected(module.error());
  const auto create = reinterpret_cast<wv2::CreateEnvironmentExport>(
      reinterpret_cast<void (*)()>(GetProcAddress(*module, wv2::RUNTIME_EXPORT_NAME)));
  if (create == nullptr) {
    return std::unexpected(
        com_error(HRESULT_FROM_WIN32(GetLastError()), "finding the runtime's export"));
  }
  const auto options_object = make_environment_options(environment);
  const Weak weak = shared;
  auto handler = make_handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      "environment created", [weak](HRESULT hr, wv2::ICoreWebView2Environment* created) {
        return on_environment_created(weak, hr, created);
      });
  if (!options_object || !handler) {
    return std::unexpected(com_error(E_OUTOFMEMORY, "creating the environment"));
  }
  const std::wstring folder = environment.user_data_folder.wstring();
  const HRESULT hr = create(true, runtime->type, folder.empty() ? nullptr : folder.c_str(),
                            options_object.get(), handler.get());
  if (FAILED(hr)) return std::unexpected(com_error(hr, "creating the environment"));
  return {};
}

Result<void> navigate_web_view(NativeWindow& window, const std::wstring& uri) {
  WebViewState& web = window.web;
  switch (web.phase) {
    case Phase::Creating:
      web.pending_navigations.push_back(uri);
      return {};
    case Phase::Ready:
      if (const HRESULT hr = web.view->Navigate(uri.c_str()); FAILED(hr)) {
        return std::unexpected(com_error(hr, "Navigate"));
      }
      return {};
    case Phase::Failed:
    case Phase::Closed:
      break;
  }
  return fail(DesktopError::WebViewCreation, "the window has no web view");
}

void resize_web_view(NativeWindow& window) {
  if (window.web.controller) (void)window.web.controller->put_Bounds(client_rect(window.hwnd));
}

void focus_web_view(NativeWindow& window) {
  if (window.web.controller) {
    (void)window.web.controller->MoveFocus(wv2::MoveFocusReason::programmatic);
  }
}

void notify_web_view_moved(NativeWindow& window) {
  if (window.web.controller) (void)window.web.controller->NotifyParentWindowPositionChanged();
}

void close_web_view(NativeWindow& window) {
  WebViewState& web = window.web;
  if (web.phase != Phase::Failed) web.phase = Phase::Closed;
  std::vector<std::function<void()>> unregister;
  unregister.swap(web.unregister);
  for (const auto& undo : unregister) undo();
  // Close releases every handler the runtime still holds for this web view.
  if (web.controller) (void)web.controller->Close();
  web.view.reset();
  web.controller.reset();
  web.environment.reset();
  web.pending_navigations.clear();
}

void fail_web_view(NativeWindow& window, HRESULT hr, const char* step) {
  if (window.web.phase == Phase::Failed || window.web.phase == Phase::Closed) return;
  window.web.phase = Phase::Failed;
  close_web_view(window);
  report(window, std::unexpected(com_error(hr, step)));
}

}  // namespace nerova::desktop::win32
