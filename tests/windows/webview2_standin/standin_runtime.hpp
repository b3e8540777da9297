// Process-wide state of the stand-in runtime: the UI thread it was created on, its hidden control
// window (posted completions and WM_COPYDATA commands arrive there), the live web views and the
// counters for tokens and ids. Everything here runs on that one UI thread, as with the real
// runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "com_object.hpp"

namespace nerova::standin {

class WebView;

inline constexpr wchar_t CONTROL_WINDOW_CLASS[] = L"NerovaWebView2StandinControl";
inline constexpr wchar_t CONTROL_WINDOW_TITLE_PREFIX[] = L"NerovaWebView2Standin pid=";
// dwData of every command, so stray WM_COPYDATA traffic is told apart from ours.
inline constexpr ULONG_PTR COMMAND_TAG = 0x4E575632;  // "NWV2"

// What a command's SendMessage returns.
enum class Reply : LRESULT {
  rejected = 0,    // malformed, unknown, or no live web view
  passed = 1,      // delivered; the program did not intervene
  intervened = 2,  // delivered; the program cancelled, handled, answered or changed something
  deferred = 3,    // delivered; the program took a deferral, the result is logged on completion
};

class Runtime {
 public:
  static Runtime& instance();

  void set_module(HINSTANCE module) noexcept { m_module = module; }
  HINSTANCE module() const noexcept { return m_module; }

  // Binds the runtime to the calling thread on first use and creates the control window there.
  HRESULT attach_to_calling_thread();
  bool on_ui_thread() const noexcept { return GetCurrentThreadId() == m_thread; }

  // Runs the task later from the calling thread's message loop, as the real runtime completes
  // its asynchronous operations.
  bool post(std::function<void()> task);

  void add_web_view(WebView* web_view);
  void remove_web_view(WebView* web_view) noexcept;
  WebView* latest_web_view() const noexcept;

  std::int64_t next_token() noexcept { return ++m_last_token; }
  std::uint64_t next_navigation_id() noexcept { return ++m_last_navigation_id; }
  std::wstring next_script_id();

 private:
  Runtime() = default;
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HINSTANCE m_module = nullptr;
  HWND m_window = nullptr;
  DWORD m_thread = 0;
  std::vector<WebView*> m_web_views;
  std::int64_t m_last_token = 0;
  std::uint64_t m_last_navigation_id = 0;
  std::uint64_t m_last_script_id = 0;
};

// Runs a method body of an object that belongs to the UI thread: the real runtime refuses calls
// from other threads, so a program that forgets to marshal finds out here too.
template <class F>
HRESULT ui_call(std::string_view method, F&& body) noexcept {
  if (!Runtime::instance().on_ui_thread()) {
    try {
      LogLine("wrong-thread").str("method", method).write();
    } catch (...) {
    }
    return RPC_E_WRONG_THREAD;
  }
  return guarded(std::forward<F>(body));
}

// An event the stand-in never raises: the registration succeeds and is logged, the handler is
// not kept (it would never be called).
HRESULT accept_unmodelled_handler(const char* event_name, EventRegistrationToken* token) noexcept;
// A call with nothing to model but worth seeing in the log (Stop, GoBack, OpenDevToolsWindow…).
HRESULT record_call(const char* event_name) noexcept;

// What methods of a closed web view or controller return, as with the real runtime.
inline constexpr HRESULT CLOSED_ERROR = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Executes one control command (UTF-8 text) against the latest web view.
Reply run_command(std::string_view utf8);

}  // namespace nerova::standin
