/*
 * Helpers that turn wide strings, bytes and HRESULTs into UTF-8 text, plus two builders,
 * JsonObject and JsonArray, that grow a JSON body string by appending already-escaped fields with
 * commas between them. Nested objects and arrays are added as finished text, so a child must be
 * complete before it is added to its parent. LogLine seeds an object with pid and event. write()
 * wraps the body with a process-wide sequence number and appends it as one line to the file named
 * by the environment, with a mutex serialising writers.
 */
#include "json_log.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <mutex>
#include <vector>

namespace nerova::standin {

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  // The first call only measures. A result of 0 means the conversion failed, and the function then
  // returns an empty string rather than an error.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}

std::optional<std::wstring> from_utf8(std::string_view text) {
  if (text.empty()) {
    // Empty input counts as success (an empty wide string), not as a failure, so callers can tell
    // it apart from malformed text.
    return std::wstring();
  }
  // Longer input could not be passed through the int length parameter.
  if (text.size() > 0x7fffffff) {
    return std::nullopt;
  }
  // MB_ERR_INVALID_CHARS makes an invalid byte sequence return 0, which becomes nullopt instead of
  // replacement characters.
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) {
    return std::nullopt;
  }
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), size);
  return out;
}

std::string to_base64(std::string_view bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes yields four characters; for 4 bytes that is (4+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                   (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                   std::uint32_t(std::uint8_t(bytes[i + 2]));
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += ALPHABET[n & 63];
  }
  // One or two leftover bytes become a padded final group. With 4 bytes, one full group is written
  // and rest is 1, which gives two characters and "==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) {
      n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    }
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += rest == 2 ? ALPHABET[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string hresult_text(HRESULT hr) {
  std::array<char, 16> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(),
                                       static_cast<std::uint32_t>(hr), 16);
  // If to_chars fails, the digit text is empty and the result is all zeros.
  std::string hex(digits.data(), ec == std::errc() ? end : digits.data());
  // Pads to eight hex digits. A failure HRESULT is negative, so it is cast to unsigned first and
  // prints as its full 32-bit pattern; S_OK gives "0x00000000".
  return "0x" + std::string(8 - std::min<std::size_t>(8, hex.size()), '0') + hex;
}

bool is_printable_utf8(std::string_view bytes) {
  // The text must first be well-formed UTF-8. After that, any control byte below 0x20 other than
  // newline, carriage return and tab rejects it; DEL (0x7f) passes.
  if (!from_utf8(bytes)) {
    return false;
  }
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\n' && c != '\r' && c != '\t') {
      return false;
    }
  }
  return true;
}

// Bytes of 0x80 and above are copied unchanged, so multi-byte UTF-8 passes through intact. Only
// quote, backslash, the three named controls and the other control bytes are escaped.
void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          static constexpr char HEX[] = "0123456789abcdef";
          out += "\\u00";
          out += HEX[u >> 4];
          out += HEX[u & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void JsonObject::key(std::string_view name) {
  // A comma is needed before every key except the first. Duplicate keys are not detected and are
  // written as given.
  if (!m_body.empty()) {
    m_body += ',';
  }
  append_json_string(m_body, name);
  m_body += ':';
}

JsonObject& JsonObject::str(std::string_view key_name, std::string_view utf8) {
  key(key_name);
  append_json_string(m_body, utf8);
  return *this;
}

JsonObject& JsonObject::str(std::string_view key_name, std::wstring_view text) {
  return str(key_name, to_utf8(text));
}

JsonObject& JsonObject::str_or_null(std::string_view key_name, const wchar_t* text) {
  // A null pointer becomes null, while an empty string becomes "".
  return text ? str(key_name, std::wstring_view(text)) : null(key_name);
}

JsonObject& JsonObject::boolean(std::string_view key_name, bool value) {
  key(key_name);
  m_body += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::number(std::string_view key_name, std::int64_t value) {
  key(key_name);
  m_body += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::real(std::string_view key_name, double value) {
  key(key_name);
  std::array<char, 32> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  // to_chars writes the shortest form that round-trips the double. If that does not fit in 32
  // chars, the field is written as null.
  m_body += ec == std::errc() ? std::string(digits.data(), end) : std::string("null");
  return *this;
}

JsonObject& JsonObject::null(std::string_view key_name) {
  key(key_name);
  m_body += "null";
  return *this;
}

JsonObject& JsonObject::object(std::string_view key_name, const JsonObject& value) {
  key(key_name);
  m_body += value.text();
  return *this;
}

JsonObject& JsonObject::array(std::string_view key_name, const JsonArray& value) {
  key(key_name);
  m_body += value.text();
  return *this;
}

// Same comma rule as JsonObject::key, applied to array elements.
void JsonArray::separator() {
  if (!m_body.empty()) {
    m_body += ',';
  }
}

JsonArray& JsonArray::str(std::string_view utf8) {
  separator();
  append_json_string(m_body, utf8);
  return *this;
}

JsonArray& JsonArray::str(std::wstring_view text) {
  return str(to_utf8(text));
}

JsonArray& JsonArray::number(std::int64_t value) {
  separator();
  m_body += std::to_string(value);
  return *this;
}

JsonArray& JsonArray::object(const JsonObject& value) {
  separator();
  m_body += value.text();
  return *this;
}

JsonArray& JsonArray::array(const JsonArray& value) {
  separator();
  m_body += value.text();
  return *this;
}

namespace {

// Incremented only while g_write_lock is held, so the numbers follow file order. The count spans
// the whole process and is never reset.
std::atomic<std::int64_t> g_sequence{0};
std::mutex g_write_lock;

// Closes the log file handle on every path out of write().
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { CloseHandle(handle); }
};

}  // namespace

LogLine::LogLine(std::string_view event) {
  // pid and event come first, so they follow seq directly in each line.
  number("pid", static_cast<std::int64_t>(GetCurrentProcessId()));
  str("event", event);
}

void JsonObject::write() const noexcept {
  try {
    // Read every time: a test may point the log elsewhere between runs of one process.
    std::vector<wchar_t> path(32768);
    // GetEnvironmentVariableW returns 0 when the variable is missing or empty, and returns the
    // needed size when the buffer is too small. Both cases skip logging.
    const DWORD length =
        GetEnvironmentVariableW(LOG_PATH_VARIABLE, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
      return;
    }
    // The lock covers numbering and the append together, so two threads cannot write lines out of
    // sequence order.
    const std::lock_guard lock(g_write_lock);
    // Numbered as written, so the sequence is the file order.
    const std::string line =
        "{\"seq\":" + std::to_string(++g_sequence) + (m_body.empty() ? "" : ",") + m_body + "}\n";
    // The file is opened per line and closed at once. FILE_APPEND_DATA appends at the end,
    // OPEN_ALWAYS creates the file on first use, and the share flags let a test read or delete it
    // while the program runs.
    const HANDLE file = CreateFileW(path.data(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return;
    }
    const HandleCloser closer{file};
    DWORD written = 0;
    // A short or failed write is ignored.
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  } catch (...) {
    // Logging must never take the runtime down with it.
  }
}

}  // namespace nerova::standin
