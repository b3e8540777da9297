// The control commands a test sends through WM_COPYDATA. Anything malformed is refused with a log
// line and Reply::rejected; nothing a test sends can crash the program under test.
#include <algorithm>
#include <cwctype>

#include "standin_environment.hpp"

namespace nerova::standin {

namespace {

// Upper bound, in wide characters, for a URI argument.
constexpr std::size_t MAX_URI_LENGTH = 64 * 1024;

// Item names used when context-menu arrives with no argument. The list is built once, on first
// use.
const std::vector<std::wstring>& default_menu() {
  static const std::vector<std::wstring> items{L"back",  L"forward", L"reload", L"saveAs",
                                               L"print", L"copy",    L"paste",  L"inspectElement"};
  return items;
}

// Logs the refusal with at most the first 200 characters of what is passed as command. Callers
// pass only the command name, never its argument.
Reply reject(std::string_view reason, std::wstring_view command = {}) {
  LogLine("command-rejected").str("reason", reason).str("command", command.substr(0, 200)).write();
  return Reply::rejected;
}

bool is_token(std::wstring_view text, std::size_t max_length) {
  if (text.empty() || text.size() > max_length) {
    return false;
  }
  for (const wchar_t c : text) {
    if (c <= L' ' || c == 0x7f || std::iswspace(c)) {
      return false;
    }
  }
  return true;
}

// Accepts letters only, 1 to 16 of them: "GET" passes, "M-SEARCH" does not.
bool is_method(std::wstring_view text) {
  if (text.empty() || text.size() > 16) {
    return false;
  }
  for (const wchar_t c : text) {
    if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'))) {
      return false;
    }
  }
  return true;
}

std::optional<wv2::WebResourceContext> parse_context(std::wstring_view text) {
  static const std::pair<std::wstring_view, wv2::WebResourceContext> NAMES[] = {
      {L"all", wv2::WebResourceContext::all},
      {L"document", wv2::WebResourceContext::document},
      {L"stylesheet", wv2::WebResourceContext::stylesheet},
      {L"image", wv2::WebResourceContext::image},
      {L"media", wv2::WebResourceContext::media},
      {L"font", wv2::WebResourceContext::font},
      {L"script", wv2::WebResourceContext::script},
      {L"xhr", wv2::WebResourceContext::xml_http_request},
      {L"fetch", wv2::WebResourceContext::fetch},
      {L"other", wv2::WebResourceContext::other},
  };
  for (const auto& [name, context] : NAMES) {
    if (text == name) {
      return context;
    }
  }
  // Besides the names, one or two decimal digits are accepted as a raw enum value if not above
  // other's. stoi cannot throw here, since the value is at most 99.
  if (text.size() <= 2 && !text.empty() &&
      std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
    const int value = std::stoi(std::wstring(text));
    if (value <= static_cast<int>(wv2::WebResourceContext::other)) {
      return static_cast<wv2::WebResourceContext>(value);
    }
  }
  return std::nullopt;
}

// Always returns at least one part. Empty text gives one empty part, and adjacent separators give
// empty parts, which the token checks later refuse.
std::vector<std::wstring_view> split(std::wstring_view text, wchar_t separator) {
  std::vector<std::wstring_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::wstring_view::npos) {
      return parts;
    }
    text.remove_prefix(at + 1);
  }
}

// A page posting a string delivers it both as text and as a JSON string literal.
std::wstring json_string_literal(std::wstring_view text) {
  std::string json;
  append_json_string(json, to_utf8(text));
  // If the escaped text cannot be read back as UTF-8, an empty JSON string literal is used
  // instead.
  return from_utf8(json).value_or(L"\"\"");
}

Reply run_on(WebView& web_view, std::wstring_view name, std::wstring_view argument) {
  if (name == L"navigation-starting") {
    return is_token(argument, MAX_URI_LENGTH)
               ? web_view.fire_navigation_starting(std::wstring(argument), "command", true)
               : reject("navigation-starting needs one URI", name);
  }
  if (name == L"new-window-requested") {
    return is_token(argument, MAX_URI_LENGTH)
               ? web_view.fire_new_window_requested(std::wstring(argument))
               : reject("new-window-requested needs one URI", name);
  }
  // Any argument is accepted, including an empty one, which posts "" as the JSON form.
  if (name == L"web-message" || name == L"web-message-string") {
    return web_view.fire_web_message(json_string_literal(argument), std::wstring(argument));
  }
  if (name == L"web-message-json") {
    // The argument is passed on as JSON without checking its syntax; only emptiness is refused.
    return argument.empty() ? reject("web-message-json needs JSON", name)
                            : web_view.fire_web_message(std::wstring(argument), std::nullopt);
  }
  if (name == L"web-resource-request") {
    const auto parts = split(argument, L' ');
    if (parts.size() < 2 || parts.size() > 3 || !is_method(parts[0]) ||
        !is_token(parts[1], MAX_URI_LENGTH)) {
      return reject("web-resource-request needs <method> <uri> [context]", name);
    }
    // With no context given, the request is treated as a document request.
    const auto context = parts.size() == 3 ? parse_context(parts[2])
                                           : std::optional(wv2::WebResourceContext::document);
    if (!context) {
      return reject("unknown resource context", name);
    }
    return web_view.fire_web_resource_requested(std::wstring(parts[0]), std::wstring(parts[1]),
                                                *context);
  }
  if (name == L"context-menu") {
    if (argument.empty()) {
      return web_view.fire_context_menu_requested(default_menu());
    }
    std::vector<std::wstring> items;
    // Each comma-separated item must be a token of at most 64 characters. So "copy,,paste" or a
    // trailing comma refuses the whole command.
    for (const auto item : split(argument, L',')) {
      if (!is_token(item, 64)) {
        return reject("context-menu takes comma-separated item names", name);
      }
      items.emplace_back(item);
    }
    return web_view.fire_context_menu_requested(items);
  }
  if (name == L"dump-state") {
    // dump_state returns nothing, so this command always passes.
    web_view.dump_state();
    return Reply::passed;
  }
  return reject("unknown command", name);
}

}  // namespace

// Parses "<name> [argument]" from UTF-8 bytes and dispatches it to the latest web view.
Reply run_command(std::string_view utf8) {
  const auto text = from_utf8(utf8);
  if (!text) {
    return reject("not UTF-8");
  }
  const std::wstring_view command(*text);
  // Only the first space splits name from argument; the rest, spaces included, stays in the
  // argument.
  const std::size_t space = command.find(L' ');
  const std::wstring_view name = command.substr(0, space);
  const std::wstring_view argument =
      space == std::wstring_view::npos ? std::wstring_view() : command.substr(space + 1);
  if (name.empty()) {
    return reject("empty command");
  }
  // ping needs no web view, so a test can check the channel before the program has created one.
  if (name == L"ping") {
    LogLine("ping").write();
    return Reply::passed;
  }
  // Commands go only to the most recently created web view. If that one is closed, the command is
  // refused rather than run.
  WebView* latest = Runtime::instance().latest_web_view();
  if (!latest || latest->closed()) {
    return reject("no live web view", name);
  }
  // The program may close the web view from inside its handler; keep it alive until we are done.
  const auto web_view = ComPtr<WebView>::retain(latest);
  return run_on(*web_view.get(), name, argument);
}

}  // namespace nerova::standin
