#include <algorithm>

#include "net/url_internal.hpp"
#include "net/url_parser.hpp"

namespace nerova::net {
namespace detail {

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && ascii::is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && ascii::is_alpha(text[0]) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

}  // namespace detail

namespace {

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || ascii::equals_ignore_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || ascii::equals_ignore_case(segment, ".%2e") ||
         ascii::equals_ignore_case(segment, "%2e.") || ascii::equals_ignore_case(segment, "%2e%2e");
}

}  // namespace

std::string_view UrlParser::take_run(std::size_t end) {
  const std::string_view run = std::string_view(m_input).substr(m_pointer, end - m_pointer);
  m_pointer = end - 1;
  return run;
}

void UrlParser::shorten_path() {
  std::vector<std::string>& segments = path();
  // A file URL's drive letter is the root of its path and is never removed.
  if (m_url.m_scheme == "file" && segments.size() == 1 &&
      detail::is_normalized_windows_drive_letter(segments[0])) {
    return;
  }
  if (!segments.empty()) segments.pop_back();
}

UrlParser::Step UrlParser::file_state() {
  set_scheme("file");
  m_url.m_host = EmptyHost{};
  if (m_c == '/' || m_c == '\\') {
    m_state = State::FileSlash;
    return Step::Continue;
  }
  if (m_base != nullptr && m_base->m_scheme == "file") {
    m_url.m_host = m_base->m_host;
    m_url.m_path = m_base->m_path;
    m_url.m_query = m_base->m_query;
    if (m_c == '?') {
      start_query();
    } else if (m_c == '#') {
      start_fragment();
    } else if (m_c != END) {
      m_url.m_query.reset();
      if (!detail::starts_with_windows_drive_letter(std::string_view(m_input).substr(m_pointer))) {
        shorten_path();
      } else {
        path().clear();
      }
      m_state = State::Path;
      --m_pointer;
    }
    return Step::Continue;
  }
  m_state = State::Path;
  --m_pointer;
  return Step::Continue;
}

UrlParser::Step UrlParser::file_slash_state() {
  if (m_c == '/' || m_c == '\\') {
    m_state = State::FileHost;
    return Step::Continue;
  }
  if (m_base != nullptr && m_base->m_scheme == "file") {
    m_url.m_host = m_base->m_host;
    const std::string_view rest = std::string_view(m_input).substr(m_pointer);
    const auto* base_path = std::get_if<std::vector<std::string>>(&m_base->m_path);
    if (!detail::starts_with_windows_drive_letter(rest) && base_path != nullptr &&
        !base_path->empty() && detail::is_normalized_windows_drive_letter(base_path->front())) {
      path().push_back(base_path->front());
    }
  }
  m_state = State::Path;
  --m_pointer;
  return Step::Continue;
}

UrlParser::Step UrlParser::file_host_state() {
  if (m_c != END && m_c != '/' && m_c != '\\' && m_c != '?' && m_c != '#') {
    m_buffer += static_cast<char>(m_c);
    return Step::Continue;
  }
  --m_pointer;
  if (detail::is_windows_drive_letter(m_buffer)) {
    // "file://C:/x": the would-be host is a drive letter; the path state takes the buffer over.
    m_state = State::Path;
    return Step::Continue;
  }
  if (m_buffer.empty()) {
    m_url.m_host = EmptyHost{};
  } else {
    auto host = detail::parse_host(m_buffer, detail::HostMode::Special);
    if (!host) return fail(host.error());
    const auto* domain = std::get_if<Domain>(&*host);
    if (domain != nullptr && domain->ascii == "localhost") {
      m_url.m_host = EmptyHost{};
    } else {
      m_url.m_host = std::move(*host);
    }
    m_buffer.clear();
  }
  m_state = State::PathStart;
  return Step::Continue;
}

UrlParser::Step UrlParser::path_start_state() {
  if (m_special) {
    m_state = State::Path;
    if (m_c != '/' && m_c != '\\') --m_pointer;
  } else if (m_c == '?') {
    start_query();
  } else if (m_c == '#') {
    start_fragment();
  } else if (m_c != END) {
    m_state = State::Path;
    if (m_c != '/') --m_pointer;
  }
  return Step::Continue;
}

UrlParser::Step UrlParser::path_state() {
  const bool slash = is_slash_or_special_backslash();
  if (m_c != END && !slash && m_c != '?' && m_c != '#') {
    // Every code point up to the segment's end takes this branch, so take them all at once.
    std::size_t end = m_pointer + 1;
    while (end < m_input.size() && !ends_segment(m_input[end])) ++end;
    detail::append_encoded(m_buffer, take_run(end), detail::EncodeSet::Path);
    return Step::Continue;
  }
  if (is_double_dot_segment(m_buffer)) {
    shorten_path();
    if (!slash) path().emplace_back();
  } else if (is_single_dot_segment(m_buffer)) {
    if (!slash) path().emplace_back();
  } else {
    if (m_url.m_scheme == "file" && path().empty() && detail::is_windows_drive_letter(m_buffer)) {
      m_buffer[1] = ':';
    }
    path().push_back(std::move(m_buffer));
  }
  m_buffer.clear();
  if (m_c == '?') start_query();
  if (m_c == '#') start_fragment();
  return Step::Continue;
}

UrlParser::Step UrlParser::opaque_path_state() {
  auto& opaque = std::get<std::string>(m_url.m_path);
  if (m_c == '?') {
    start_query();
  } else if (m_c == '#') {
    start_fragment();
  } else if (m_c == ' ') {
    // A space right before the query or fragment would be lost when the URL
    // is read back, so that one is encoded.
    if (remaining_starts_with('?') || remaining_starts_with('#')) {
      opaque += "%20";
    } else {
      opaque += ' ';
    }
  } else if (m_c != END) {
    detail::append_encoded(opaque, static_cast<char>(m_c), detail::EncodeSet::C0Control);
  }
  return Step::Continue;
}

UrlParser::Step UrlParser::query_state() {
  if (m_c == '#') {
    start_fragment();
  } else if (m_c != END) {
    const auto set = m_special ? detail::EncodeSet::SpecialQuery : detail::EncodeSet::Query;
    const std::size_t hash = m_input.find('#', m_pointer);
    detail::append_encoded(*m_url.m_query, take_run(std::min(hash, m_input.size())), set);
  }
  return Step::Continue;
}

UrlParser::Step UrlParser::fragment_state() {
  if (m_c != END) {
    detail::append_encoded(*m_url.m_fragment, take_run(m_input.size()),
                           detail::EncodeSet::Fragment);
  }
  return Step::Continue;
}

}  // namespace nerova::net
