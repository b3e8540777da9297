#include "standin_runtime.hpp"

#include <algorithm>
#include <memory>

#include "standin_webview.hpp"

namespace nerova::standin {

namespace {

// A private message number in the WM_APP range, used only for posted tasks on the control window.
constexpr UINT WM_STANDIN_TASK = WM_APP + 0x57;
// A command larger than this is not a test talking to us.
constexpr DWORD MAX_COMMAND_BYTES = 4 * 1024 * 1024;

// Rejects messages with the wrong tag, more than 4 MiB, or a nonzero size with null data; a
// zero-size command reaches run_command as empty text. Exceptions are caught because none may
// leave a window procedure.
LRESULT handle_copy_data(const COPYDATASTRUCT* data) noexcept {
  try {
    if (!data || data->dwData != COMMAND_TAG || data->cbData > MAX_COMMAND_BYTES ||
        (data->cbData > 0 && !data->lpData)) {
      LogLine("command-rejected").str("reason", "not a stand-in command").write();
      return static_cast<LRESULT>(Reply::rejected);
    }
    const std::string_view text(static_cast<const char*>(data->lpData), data->cbData);
    return static_cast<LRESULT>(run_command(text));
  } catch (...) {
    return static_cast<LRESULT>(Reply::rejected);
  }
}

}  // namespace

// Created on the first call as a function-local static and kept until the process exits.
Runtime& Runtime::instance() {
  static Runtime runtime;
  return runtime;
}

// A second call only checks the thread: S_OK on the attached thread, RPC_E_WRONG_THREAD elsewhere.
// An already-registered class is accepted, so the window can still be created.
HRESULT Runtime::attach_to_calling_thread() {
  if (m_window) {
    return on_ui_thread() ? S_OK : RPC_E_WRONG_THREAD;
  }
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &Runtime::window_proc;
  window_class.hInstance = m_module;
  window_class.lpszClassName = CONTROL_WINDOW_CLASS;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  // A hidden top-level window rather than a message-only one, so FindWindowW finds it; the
  // process id in the title tells several instances apart.
  const std::wstring title = CONTROL_WINDOW_TITLE_PREFIX + std::to_wstring(GetCurrentProcessId());
  m_window = CreateWindowExW(WS_EX_TOOLWINDOW, CONTROL_WINDOW_CLASS, title.c_str(), WS_POPUP, 0, 0,
                             0, 0, nullptr, nullptr, m_module, nullptr);
  if (!m_window) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  // Set only once the window exists; a failed attach leaves the runtime unbound, and a later call
  // tries again.
  m_thread = GetCurrentThreadId();
  // Accept commands from a test process even where message filtering is strict.
  ChangeWindowMessageFilterEx(m_window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  LogLine("control-window")
      .str("class", std::wstring_view(CONTROL_WINDOW_CLASS))
      .str("title", title)
      .write();
  return S_OK;
}

// The task travels through the message as a raw pointer. It is released from the unique_ptr only
// after PostMessageW succeeds, and window_proc takes it back and deletes it. With no window, or a
// failed post, the task is deleted here and never runs.
bool Runtime::post(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  if (!m_window ||
      !PostMessageW(m_window, WM_STANDIN_TASK, 0, reinterpret_cast<LPARAM>(owned.get()))) {
    return false;
  }
  owned.release();
  return true;
}

// No duplicate check; remove_web_view erases every copy of the pointer.
void Runtime::add_web_view(WebView* web_view) {
  m_web_views.push_back(web_view);
}

void Runtime::remove_web_view(WebView* web_view) noexcept {
  std::erase(m_web_views, web_view);
}

WebView* Runtime::latest_web_view() const noexcept {
  return m_web_views.empty() ? nullptr : m_web_views.back();
}

// Ids start at standin-script-1 because the counter is pre-incremented from 0.
std::wstring Runtime::next_script_id() {
  return L"standin-script-" + std::to_wstring(++m_last_script_id);
}

// Issues a fresh token and logs the registration but stores no handler; off the UI thread no token
// is issued.
HRESULT accept_unmodelled_handler(const char* event_name, EventRegistrationToken* token) noexcept {
  return ui_call(event_name, [&] {
    if (!token) {
      return E_POINTER;
    }
    token->value = Runtime::instance().next_token();
    LogLine("add-handler")
        .str("name", event_name)
        .number("token", token->value)
        .boolean("modelled", false)
        .write();
    return S_OK;
  });
}

HRESULT record_call(const char* event_name) noexcept {
  return ui_call(event_name, [&] {
    LogLine(event_name).write();
    return S_OK;
  });
}

LRESULT CALLBACK Runtime::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_STANDIN_TASK: {
      // Takes back ownership of the task from post(), so the task is deleted after running even if
      // it throws; the exception is logged and not passed into Windows.
      const std::unique_ptr<std::function<void()>> task(
          reinterpret_cast<std::function<void()>*>(lparam));
      try {
        (*task)();
      } catch (...) {
        LogLine("task-failed").write();
      }
      return 0;
    }
    case WM_COPYDATA:
      return handle_copy_data(reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace nerova::standin
