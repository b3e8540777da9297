#include "probe_support.hpp"

#include <cstdio>
#include <cwchar>
#include <fstream>

namespace nerova::instance_probe {

namespace {

constexpr DWORD FORWARDING_EX_STYLE = 0x080800A0;
constexpr DWORD FORWARDING_STYLE = 0x90000000;

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void touch(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void write_file(const std::wstring& path, const void* data, DWORD size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (size > 0) WriteFile(file, data, size, &written, nullptr);
  CloseHandle(file);
}

// Pumps this thread's messages until "<dir>\stop" appears.
void pump_until_stopped(const std::wstring& dir, bool pump) {
  const std::wstring stop = dir + L"\\stop";
  while (!exists(stop)) {
    if (!pump) {
      Sleep(50);
      continue;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
}

std::wstring g_record_dir;

LRESULT CALLBACK recording_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_COPYDATA) return DefWindowProcW(window, message, wparam, lparam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  const std::string tag = std::to_string(data->dwData);
  write_file(g_record_dir + L"\\received.bin", data->lpData, data->lpData ? data->cbData : 0);
  write_file(g_record_dir + L"\\received.tag", tag.data(), static_cast<DWORD>(tag.size()));
  return 1;
}

HWND create_named_window(const std::wstring& class_name, const std::wstring& title, WNDPROC proc,
                         DWORD ex_style, DWORD style, int width, int height) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name.c_str();
  RegisterClassExW(&window_class);
  return CreateWindowExW(ex_style, class_name.c_str(), title.c_str(), style, 0, 0, width, height,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

void print(const char* key, const std::string& value) {
  std::printf("%s=%s\n", key, value.c_str());
  std::fflush(stdout);
}
void print(const char* key, bool value) {
  print(key, std::string(value ? "1" : "0"));
}
void print(const char* key, unsigned long long value) {
  print(key, std::to_string(value));
}
void print(const char* key, int value) {
  print(key, std::to_string(value));
}
void print(const char* key, unsigned long value) {
  print(key, std::to_string(value));
}
void print_hex(const char* key, unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08llX", value);
  print(key, std::string(text));
}

std::string rect_text(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
         std::to_string(rect.right) + "," + std::to_string(rect.bottom);
}

bool parse_hex(const std::wstring& text, std::vector<unsigned char>& out) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    wchar_t* end = nullptr;
    const std::wstring pair = text.substr(i, 2);
    const unsigned long value = std::wcstoul(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return false;
    out.push_back(static_cast<unsigned char>(value));
  }
  return true;
}

std::wstring unescape_units(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, L"\\u") == 0 && i + 6 <= text.size()) {
      out.push_back(static_cast<wchar_t>(std::wcstoul(text.substr(i + 2, 4).c_str(), nullptr, 16)));
      i += 5;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool focus_thread_is_window_thread(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return false;
  return info.hwndFocus != nullptr && GetAncestor(info.hwndFocus, GA_ROOT) == window;
}

int hold(const std::wstring& id, const std::wstring& dir, const std::wstring& mode) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, (id + L"-sim").c_str());
  if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
  touch(dir + L"\\held");
  if (mode.rfind(L"late:", 0) == 0) {
    Sleep(static_cast<DWORD>(std::wcstoul(mode.c_str() + 5, nullptr, 10)));
    g_record_dir = dir;
  } else if (mode != L"hang") {
    pump_until_stopped(dir, false);
    CloseHandle(mutex);
    return 0;
  }
  HWND window =
      create_named_window(id + L"-sic", id + L"-siw", recording_procedure, 0, WS_POPUP, 0, 0);
  if (window == nullptr) return 1;
  touch(dir + L"\\window");
  pump_until_stopped(dir, mode != L"hang");
  DestroyWindow(window);
  CloseHandle(mutex);
  return 0;
}

int cover(const std::wstring& dir) {
  HWND window = create_named_window(L"NerovaInstanceProbeCover", L"cover", DefWindowProcW, 0,
                                    WS_OVERLAPPEDWINDOW | WS_VISIBLE, 1600, 1200);
  if (window == nullptr) return 1;
  SetForegroundWindow(window);
  SetFocus(window);
  touch(dir + L"\\covered");
  pump_until_stopped(dir, true);
  DestroyWindow(window);
  return 0;
}

int top_level_style() {
  HWND window = create_named_window(L"NerovaInstanceProbeStyle", L"style", DefWindowProcW,
                                    FORWARDING_EX_STYLE, 0, 0, 0);
  if (window == nullptr) return 1;
  print_hex("created_style", static_cast<ULONG_PTR>(GetWindowLongPtrW(window, GWL_STYLE)));
  print_hex("created_exstyle", static_cast<ULONG_PTR>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  SetWindowLongPtrW(window, GWL_STYLE, LONG_PTR{FORWARDING_STYLE});
  print_hex("set_style", static_cast<ULONG_PTR>(GetWindowLongPtrW(window, GWL_STYLE)));
  // Once more, now that nothing of the creation-time style is left to keep.
  SetWindowLongPtrW(window, GWL_STYLE, LONG_PTR{FORWARDING_STYLE});
  print_hex("set_again_style", static_cast<ULONG_PTR>(GetWindowLongPtrW(window, GWL_STYLE)));
  DestroyWindow(window);
  // A popup from the start, for comparison.
  HWND popup = create_named_window(L"NerovaInstanceProbeStyle", L"popup", DefWindowProcW,
                                   FORWARDING_EX_STYLE, WS_POPUP, 0, 0);
  if (popup == nullptr) return 1;
  print_hex("popup_style", static_cast<ULONG_PTR>(GetWindowLongPtrW(popup, GWL_STYLE)));
  DestroyWindow(popup);
  return 0;
}

}  // namespace nerova::instance_probe
