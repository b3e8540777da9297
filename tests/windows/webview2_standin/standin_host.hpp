// The test host's one class: a window with a web view in it, set up the way the desktop shell
// sets up its own. Test fixture code, never shipped.
#pragma once

#include <string>

#include "standin_host_handlers.hpp"

namespace nerova::standin_host {

enum class HostExit : int {
  ok = 0,
  usage = 2,
  runtime_missing = 3,
  create_failed = 4,
  environment_failed = 5,
  controller_failed = 6,
  setup_failed = 7,
  timed_out = 8,
  scripts_incomplete = 9,
  references_leaked = 10,
  version_mismatch = 11,
  foreign_strings = 12,
};

inline constexpr wchar_t ALLOWED_PREFIX[] = L"https://allowed.example/";
// Posted to the host window to complete a deferred NewWindowRequested later, from the message loop.
inline constexpr UINT WM_COMPLETE_DEFERRAL = WM_APP + 1;

void say(const std::wstring& text);
std::wstring hex(HRESULT hr);

class Host {
 public:
  Host(std::wstring runtime_folder, std::wstring expected_failure, bool foreign_string)
      : m_runtime_folder(std::move(runtime_folder)),
        m_expected_failure(std::move(expected_failure)),
        m_foreign_string(foreign_string) {}

  HostExit run(int timeout_seconds);

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  HRESULT create_environment();
  HRESULT on_environment(HRESULT result, wv2::ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, wv2::ICoreWebView2Controller* controller);
  HRESULT set_up_web_view();
  HRESULT register_handlers();
  void check_string(const standin::CoTaskString& text);
  void finish(HostExit exit_code);
  void complete_deferral();
  void resize();

  std::wstring m_runtime_folder;
  std::wstring m_expected_failure;
  bool m_foreign_string;
  std::wstring m_runtime_path;
  HWND m_window = nullptr;
  ComPtr<IMalloc> m_allocator;
  ComPtr<wv2::ICoreWebView2Environment> m_environment;
  ComPtr<wv2::ICoreWebView2Controller> m_controller;
  ComPtr<wv2::ICoreWebView2_11> m_web_view;
  ComPtr<wv2::ICoreWebView2NewWindowRequestedEventArgs> m_deferred_args;
  ComPtr<wv2::ICoreWebView2Deferral> m_deferral;
  int m_scripts_added = 0;
  int m_scripts_completed = 0;
  int m_foreign_strings = 0;
  HostExit m_exit = HostExit::ok;
  bool m_finished = false;
};

}  // namespace nerova::standin_host
