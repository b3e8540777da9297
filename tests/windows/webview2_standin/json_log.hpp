// The stand-in's record of what the program did: one JSON object per line, appended to the file
// named by NEROVA_WEBVIEW2_STANDIN_LOG and flushed line by line, so a test can read it while the
// program still runs and nothing is lost when the program is killed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nerova::standin {

inline constexpr wchar_t LOG_PATH_VARIABLE[] = L"NEROVA_WEBVIEW2_STANDIN_LOG";

std::string to_utf8(std::wstring_view text);
// Fails on anything that is not well-formed UTF-8.
std::optional<std::wstring> from_utf8(std::string_view text);
std::string to_base64(std::string_view bytes);
std::string hresult_text(HRESULT hr);
bool is_printable_utf8(std::string_view bytes);

class JsonArray;

class JsonObject {
 public:
  JsonObject& str(std::string_view key, std::string_view utf8);
  JsonObject& str(std::string_view key, std::wstring_view text);
  // A null pointer becomes JSON null: "the program handed us nothing" is worth telling apart.
  JsonObject& str_or_null(std::string_view key, const wchar_t* text);
  JsonObject& boolean(std::string_view key, bool value);
  JsonObject& number(std::string_view key, std::int64_t value);
  JsonObject& real(std::string_view key, double value);
  JsonObject& null(std::string_view key);
  JsonObject& object(std::string_view key, const JsonObject& value);
  JsonObject& array(std::string_view key, const JsonArray& value);

  std::string text() const { return "{" + m_body + "}"; }
  // Appends this object as one line of the log, numbered ("seq") in file order, if logging is
  // on. Never throws.
  void write() const noexcept;

 private:
  void key(std::string_view name);
  std::string m_body;
};

class JsonArray {
 public:
  JsonArray& str(std::string_view utf8);
  JsonArray& str(std::wstring_view text);
  JsonArray& number(std::int64_t value);
  JsonArray& object(const JsonObject& value);
  JsonArray& array(const JsonArray& value);

  bool empty() const { return m_body.empty(); }
  std::string text() const { return "[" + m_body + "]"; }

 private:
  void separator();
  std::string m_body;
};

// A log line under construction: {"seq":…,"pid":…,"event":…, fields…}; finish with write().
class LogLine : public JsonObject {
 public:
  explicit LogLine(std::string_view event);
};

void append_json_string(std::string& out, std::string_view utf8);

}  // namespace nerova::standin
