// webview2-standin-ctl: sends one control command to the stand-in WebView2 runtime (a test
// fixture) running inside a program under test, and reports the reply.
//
//   webview2-standin-ctl [--pid N] [--wait-ms N] [--timeout-ms N] [--expect N] <command>
//   [argument…] webview2-standin-ctl [--pid N] … --raw-hex <bytes> [--tag N]   (malformed input,
//   for tests)
//   webview2-standin-ctl [--pid N] … --batch <file>   (one command per line of a UTF-8 file, in
//   order, one "reply N" line each)
//
// Exit status: 0 every command was accepted (and matched --expect when given), 1 one was rejected
// or a reply differed from --expect, 2 no control window, 3 the window did not answer, 4 several
// stand-ins are running and no --pid says which, 64 usage.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr wchar_t CONTROL_WINDOW_CLASS[] = L"NerovaWebView2StandinControl";
constexpr wchar_t CONTROL_WINDOW_TITLE_PREFIX[] = L"NerovaWebView2Standin pid=";
constexpr ULONG_PTR COMMAND_TAG = 0x4E575632;

enum Exit : int { ok = 0, refused = 1, not_found = 2, no_answer = 3, ambiguous = 4, usage = 64 };

struct Options {
  std::optional<DWORD> pid;
  DWORD wait_ms = 0;
  DWORD timeout_ms = 15000;
  std::optional<LRESULT> expect;
  ULONG_PTR tag = COMMAND_TAG;
  std::vector<std::string> payloads;
};

std::optional<unsigned long long> parse_number(const wchar_t* text) {
  if (!text || !*text) {
    return std::nullopt;
  }
  wchar_t* end = nullptr;
  const unsigned long long value = std::wcstoull(text, &end, 0);
  return (end && *end == L'\0') ? std::optional(value) : std::nullopt;
}

std::string to_utf8(const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::optional<std::string> from_hex(const wchar_t* text) {
  std::string bytes;
  const std::size_t length = std::wcslen(text);
  if (length % 2 != 0) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < length; i += 2) {
    const wchar_t pair[3] = {text[i], text[i + 1], L'\0'};
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(pair, &end, 16);
    if (!end || *end != L'\0') {
      return std::nullopt;
    }
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// Lines of a UTF-8 file, without their "\n" or "\r\n"; nothing when it cannot be read.
std::optional<std::vector<std::string>> read_lines(const wchar_t* path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

std::optional<Options> parse(int argc, wchar_t** argv) {
  Options options;
  int i = 1;
  bool raw = false;
  bool batch = false;
  for (; i < argc; ++i) {
    const std::wstring flag = argv[i];
    if (flag.rfind(L"--", 0) != 0) {
      break;
    }
    if (i + 1 >= argc) {
      return std::nullopt;
    }
    const wchar_t* value = argv[++i];
    const auto number = parse_number(value);
    if (flag == L"--raw-hex") {
      auto bytes = from_hex(value);
      if (!bytes) {
        return std::nullopt;
      }
      options.payloads = {*bytes};
      raw = true;
    } else if (flag == L"--batch") {
      auto lines = read_lines(value);
      if (!lines || lines->empty()) {
        return std::nullopt;
      }
      options.payloads = std::move(*lines);
      batch = true;
    } else if (!number) {
      return std::nullopt;
    } else if (flag == L"--pid") {
      options.pid = static_cast<DWORD>(*number);
    } else if (flag == L"--wait-ms") {
      options.wait_ms = static_cast<DWORD>(*number);
    } else if (flag == L"--timeout-ms") {
      options.timeout_ms = static_cast<DWORD>(*number);
    } else if (flag == L"--expect") {
      options.expect = static_cast<LRESULT>(*number);
    } else if (flag == L"--tag") {
      options.tag = static_cast<ULONG_PTR>(*number);
    } else {
      return std::nullopt;
    }
  }
  if (raw || batch) {
    return i == argc && !(raw && batch) ? std::optional(options) : std::nullopt;
  }
  if (i >= argc) {
    return std::nullopt;
  }
  std::wstring command = argv[i];
  for (++i; i < argc; ++i) {
    command += L' ';
    command += argv[i];
  }
  options.payloads = {to_utf8(command)};
  return options;
}

// Finds the control window; with no pid there must be exactly one.
Exit find_window(const Options& options, HWND* found) {
  if (options.pid) {
    const std::wstring title = CONTROL_WINDOW_TITLE_PREFIX + std::to_wstring(*options.pid);
    *found = FindWindowW(CONTROL_WINDOW_CLASS, title.c_str());
    return *found ? ok : not_found;
  }
  *found = FindWindowExW(nullptr, nullptr, CONTROL_WINDOW_CLASS, nullptr);
  if (!*found) {
    return not_found;
  }
  return FindWindowExW(nullptr, *found, CONTROL_WINDOW_CLASS, nullptr) ? ambiguous : ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fwprintf(stderr,
                  L"usage: webview2-standin-ctl [--pid N] [--wait-ms N] [--timeout-ms N] [--expect "
                  L"N] <command> [argument...]\n"
                  L"       webview2-standin-ctl [--pid N] --raw-hex <bytes> [--tag N]\n"
                  L"       webview2-standin-ctl [--pid N] --batch <file>\n");
    return usage;
  }
  HWND window = nullptr;
  const ULONGLONG deadline = GetTickCount64() + options->wait_ms;
  Exit found = find_window(*options, &window);
  while (found == not_found && GetTickCount64() < deadline) {
    Sleep(50);
    found = find_window(*options, &window);
  }
  if (found != ok) {
    std::fwprintf(stderr, found == ambiguous
                              ? L"several stand-in runtimes are running; pass --pid\n"
                              : L"no stand-in control window found\n");
    return found;
  }
  Exit outcome = ok;
  for (const std::string& payload : options->payloads) {
    COPYDATASTRUCT data{};
    data.dwData = options->tag;
    data.cbData = static_cast<DWORD>(payload.size());
    data.lpData = payload.empty() ? nullptr : const_cast<char*>(payload.data());
    DWORD_PTR reply = 0;
    if (!SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG | SMTO_BLOCK, options->timeout_ms, &reply)) {
      std::fwprintf(stderr, L"the stand-in did not answer (error %lu)\n", GetLastError());
      return no_answer;
    }
    std::wprintf(L"reply %lld\n", static_cast<long long>(reply));
    const bool wanted =
        options->expect ? static_cast<LRESULT>(reply) == *options->expect : reply != 0;
    if (!wanted) {
      outcome = refused;
    }
  }
  return outcome;
}
