// What the user sees when no WebView2 runtime can be found: an error task
// dialog whose link opens the runtime's download page.
#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>

#include "base/diagnostics.hpp"
#include "desktop/win32/com_object.hpp"
#include "desktop/win32/webview_environment.hpp"
#include "desktop/win32/win32_internal.hpp"
#include "desktop/win32/win32_text.hpp"

namespace nerova::desktop::win32 {
namespace {

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

HRESULT CALLBACK on_notification(HWND, UINT notification, WPARAM, LPARAM lparam,
                                 LONG_PTR) noexcept {
  try {
    if (notification != std::to_underlying(TaskDialogNotification::HyperlinkClicked) ||
        lparam == 0) {
      return S_OK;
    }
    const auto* href = reinterpret_cast<const wchar_t*>(lparam);
    shell_open(MissingRuntimeDialog::on_link_clicked(to_utf8(href)));
  } catch (...) {
    report_callback_failure("task dialog");
  }
  return S_OK;
}

TaskDialogIndirectFn find_task_dialog() {
  // Resolved by name so that the activation context of the executable's
  // manifest picks version 6 of the common controls, which has it.
  const HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  if (comctl == nullptr) return nullptr;
  // comctl32 stays loaded: the process keeps using it for the dialog's life and after.
  return reinterpret_cast<TaskDialogIndirectFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(comctl, "TaskDialogIndirect")));
}

}  // namespace

void show_missing_runtime_dialog() noexcept {
  try {
    const MissingRuntimeDialog dialog = missing_runtime_dialog();
    const TaskDialogIndirectFn task_dialog = find_task_dialog();
    if (task_dialog == nullptr) {
      diag::error("desktop",
                  "TaskDialogIndirect is not available; the missing-runtime dialog "
                  "was not shown");
      return;
    }
    const std::wstring title = to_wide(dialog.title);
    const std::wstring content = to_wide(dialog.content);
    const std::wstring instruction =
        dialog.main_instruction ? to_wide(*dialog.main_instruction) : std::wstring();

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = nullptr;  // DialogOwner::None
    config.dwFlags = static_cast<TASKDIALOG_FLAGS>(dialog.flags);
    config.dwCommonButtons = static_cast<TASKDIALOG_COMMON_BUTTON_FLAGS>(dialog.common_buttons);
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon =
        reinterpret_cast<PCWSTR>(static_cast<ULONG_PTR>(std::to_underlying(dialog.main_icon)));
    config.pszMainInstruction = dialog.main_instruction ? instruction.c_str() : nullptr;
    config.pszContent = content.c_str();
    config.pfCallback = on_notification;
    int button = 0;
    const HRESULT shown = task_dialog(&config, &button, nullptr, nullptr);
    if (FAILED(shown)) {
      diag::error("desktop", "the missing-runtime dialog failed with " + hresult_text(shown));
    }
  } catch (...) {
    report_callback_failure("missing-runtime dialog");
  }
}

}  // namespace nerova::desktop::win32
