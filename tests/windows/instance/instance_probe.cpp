// Test tool: looks at the single-instance protocol from outside the program,
// as another launch (or another program) sees it, and plays the parts the
// tests need. Prints "key=value" lines; <id> is the application identifier.
//
//   inspect <id>                    the instance lock and the forwarding window
//   send <id> <tag> <payload> [minimized]
//                                   one WM_COPYDATA to the forwarding window; <payload>
//                                   is hex bytes, "-" (empty) or "null:<n>" (no data, length n);
//                                   "minimized": minimizes the vault window first and tells
//                                   whether it still is afterwards
//   scribble <id>                   writes over the forwarding window's user data (GWLP_USERDATA)
//                                   from this process; prints whether the system let it
//   hold <id> <dir> [mode]          holds the instance lock until <dir>\stop exists; mode:
//                                   "none" (no window), "late:<ms>" (a recording window
//                                   after <ms>), "hang" (a window that never answers)
//   cover <dir>                     a plain window in front of everything until <dir>\stop
//   vault                           the vault window: count, iconic, foreground, rect
//   minimize | quit                 minimizes the vault window / chooses its "Quit" command
//   spawn <exe> <arguments>         starts <exe> with that command-line tail, where \uXXXX is
//                                   one UTF-16 unit; prints its exit status
//   forced-style                    the styles a plain top-level window of ours ends up with
//                                   after the forwarding window's style is set on it
//   release-order                   the real transport in this process: what dropping the
//                                   first instance's hold releases, in which order
//
// Exit status: 0 done, 1 failed, 64 usage.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "probe_support.hpp"

namespace probe = nerova::instance_probe;

namespace {

constexpr wchar_t VAULT_CLASS[] = L"NerovaVaultWindow";
constexpr WORD QUIT_COMMAND = 2;

HWND find_forwarding_window(const std::wstring& id) {
  return FindWindowW((id + L"-sic").c_str(), (id + L"-siw").c_str());
}

bool mutex_exists(const std::wstring& name) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

// The base address of the main module of the process that owns `window`.
ULONG_PTR owner_module(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) return 0;
  HMODULE module = nullptr;
  DWORD needed = 0;
  const BOOL ok = EnumProcessModules(process, &module, sizeof module, &needed);
  CloseHandle(process);
  return ok ? reinterpret_cast<ULONG_PTR>(module) : 0;
}

int inspect(const std::wstring& id) {
  probe::print("mutex", mutex_exists(id + L"-sim"));
  probe::print("mutex_local", mutex_exists(L"Local\\" + id + L"-sim"));
  HWND window = find_forwarding_window(id);
  probe::print("window", window != nullptr);
  if (window == nullptr) return 0;
  probe::print_hex("style", static_cast<ULONG_PTR>(GetWindowLongPtrW(window, GWL_STYLE)));
  probe::print_hex("exstyle", static_cast<ULONG_PTR>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  probe::print("top_level", GetAncestor(window, GA_PARENT) == GetDesktopWindow());
  probe::print("owner", GetWindow(window, GW_OWNER) != nullptr);
  probe::print("menu", GetMenu(window) != nullptr);
  RECT rect{};
  GetWindowRect(window, &rect);
  probe::print("rect", probe::rect_text(rect));
  probe::print("visible", IsWindowVisible(window) != FALSE);
  probe::print("foreground", GetForegroundWindow() == window);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  probe::print("pid", pid);
  probe::print_hex("class_style", GetClassLongPtrW(window, GCL_STYLE));
  probe::print("class_extra", GetClassLongPtrW(window, GCL_CBCLSEXTRA));
  probe::print("window_extra", GetClassLongPtrW(window, GCL_CBWNDEXTRA));
  probe::print("class_icon", GetClassLongPtrW(window, GCLP_HICON));
  probe::print("class_small_icon", GetClassLongPtrW(window, GCLP_HICONSM));
  probe::print("class_cursor", GetClassLongPtrW(window, GCLP_HCURSOR));
  probe::print("class_brush", GetClassLongPtrW(window, GCLP_HBRBACKGROUND));
  probe::print("class_menu", GetClassLongPtrW(window, GCLP_MENUNAME));
  const ULONG_PTR module = GetClassLongPtrW(window, GCLP_HMODULE);
  probe::print("class_module_is_program", module != 0 && module == owner_module(window));
  return 0;
}

HWND vault_window() {
  return FindWindowW(VAULT_CLASS, nullptr);
}

int send(const std::wstring& id, const std::wstring& tag, const std::wstring& payload_text,
         bool minimized) {
  HWND window = find_forwarding_window(id);
  HWND vault = vault_window();
  if (window == nullptr || (minimized && vault == nullptr)) return 1;
  if (minimized) ShowWindow(vault, SW_MINIMIZE);
  std::vector<unsigned char> bytes;
  COPYDATASTRUCT message{};
  message.dwData = static_cast<ULONG_PTR>(std::wcstoull(tag.c_str(), nullptr, 10));
  if (payload_text.rfind(L"null:", 0) == 0) {
    message.cbData = static_cast<DWORD>(std::wcstoul(payload_text.c_str() + 5, nullptr, 10));
  } else {
    if (payload_text != L"-" && !probe::parse_hex(payload_text, bytes)) return 64;
    message.cbData = static_cast<DWORD>(bytes.size());
    message.lpData = bytes.empty() ? nullptr : bytes.data();
    // An empty payload still points somewhere, as a sender's buffer would.
    static unsigned char nothing = 0;
    if (bytes.empty()) message.lpData = &nothing;
  }
  DWORD_PTR result = 0;
  SetLastError(ERROR_SUCCESS);
  const LRESULT sent = SendMessageTimeoutW(
      window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message), SMTO_NORMAL, 5000, &result);
  probe::print("sent", sent != 0);
  probe::print("result", result);
  if (minimized) probe::print("iconic_after", IsIconic(vault) != FALSE);
  return sent != 0 ? 0 : 1;
}

int scribble(const std::wstring& id) {
  HWND window = find_forwarding_window(id);
  if (window == nullptr) return 1;
  SetLastError(ERROR_SUCCESS);
  SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR{0x5A5A5A5A5A5A});
  const DWORD error = GetLastError();
  probe::print("error", error);
  probe::print("written", GetWindowLongPtrW(window, GWLP_USERDATA) == LONG_PTR{0x5A5A5A5A5A5A});
  return 0;
}

int vault() {
  int count = 0;
  HWND found = nullptr;
  while ((found = FindWindowExW(nullptr, found, VAULT_CLASS, nullptr)) != nullptr) ++count;
  probe::print("count", count);
  HWND window = vault_window();
  if (window == nullptr) return 1;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  GetWindowPlacement(window, &placement);
  probe::print("iconic", IsIconic(window) != FALSE);
  probe::print("visible", IsWindowVisible(window) != FALSE);
  probe::print("foreground", GetForegroundWindow() == window);
  probe::print("focus_in_program", probe::focus_thread_is_window_thread(window));
  probe::print("normal_rect", probe::rect_text(placement.rcNormalPosition));
  return 0;
}

int minimize() {
  HWND window = vault_window();
  if (window == nullptr) return 1;
  ShowWindow(window, SW_MINIMIZE);
  return IsIconic(window) ? 0 : 1;
}

int quit() {
  HWND window = vault_window();
  if (window == nullptr) return 1;
  return PostMessageW(window, WM_COMMAND, MAKEWPARAM(QUIT_COMMAND, 0), 0) ? 0 : 1;
}

int spawn(const std::wstring& exe, const std::wstring& tail) {
  std::wstring command_line = L"\"" + exe + L"\" " + probe::unescape_units(tail);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    probe::print("error", GetLastError());
    return 1;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, 60000);
  DWORD status = STILL_ACTIVE;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  probe::print("status", status);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.empty()) return 64;
  const std::wstring& command = args[0];
  if (command == L"inspect" && args.size() == 2) return inspect(args[1]);
  if (command == L"send" && (args.size() == 4 || args.size() == 5)) {
    return send(args[1], args[2], args[3], args.size() == 5 && args[4] == L"minimized");
  }
  if (command == L"scribble" && args.size() == 2) return scribble(args[1]);
  if (command == L"hold" && (args.size() == 3 || args.size() == 4)) {
    return probe::hold(args[1], args[2], args.size() == 4 ? args[3] : L"none");
  }
  if (command == L"cover" && args.size() == 2) return probe::cover(args[1]);
  if (command == L"vault") return vault();
  if (command == L"minimize") return minimize();
  if (command == L"quit") return quit();
  if (command == L"spawn" && args.size() == 3) return spawn(args[1], args[2]);
  if (command == L"forced-style") return probe::top_level_style();
  if (command == L"release-order") return probe::release_order();
  return 64;
}
