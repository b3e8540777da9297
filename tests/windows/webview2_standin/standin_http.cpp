#include "standin_http.hpp"

#include <cwctype>

namespace nerova::standin {

namespace {

// Reading more than this from a program's stream means something is wrong with the stream.
constexpr std::size_t MAX_BODY_BYTES = 16 * 1024 * 1024;

// Names match ordinally, ignoring case, so "content-type" equals "Content-Type"; the size test
// first rejects names of different length without calling into Windows.
bool same_header_name(std::wstring_view a, std::wstring_view b) noexcept {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Strips whitespace as iswspace classifies it; a view of only whitespace comes back empty, which
// parse_header_block uses to reject nameless lines.
std::wstring_view trim(std::wstring_view text) noexcept {
  while (!text.empty() && std::iswspace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::iswspace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Copies every header whose name matches, keeping order and duplicates; the result does not change
// when headers is edited later.
HeaderList matching(const HeaderList& headers, const wchar_t* name) {
  HeaderList found;
  for (const auto& header : headers) {
    if (same_header_name(header.first, name)) {
      found.push_back(header);
    }
  }
  return found;
}

// Gives out the value of the first matching header only; with no match, *value is set to null and
// the Win32 not-found error is returned.
HRESULT first_value(const HeaderList& headers, LPCWSTR name, LPWSTR* value) {
  if (!name || !value) {
    return E_POINTER;
  }
  for (const auto& header : headers) {
    if (same_header_name(header.first, name)) {
      return hand_out(header.second, value);
    }
  }
  *value = nullptr;
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// Takes the list by value, so the iterator owns its own copy; the new object's reference is
// detached straight into *iterator for the caller to release.
HRESULT iterator_over(HeaderList headers,
                      wv2::ICoreWebView2HttpHeadersCollectionIterator** iterator) {
  if (!iterator) {
    return E_POINTER;
  }
  *iterator = make_com<HeaderIterator>(std::move(headers)).detach();
  return S_OK;
}

}  // namespace

HeaderList parse_header_block(const wchar_t* block) {
  HeaderList headers;
  std::wstring_view rest = block ? std::wstring_view(block) : std::wstring_view();
  while (!rest.empty()) {
    const std::size_t end = rest.find(L'\n');
    std::wstring_view line = rest.substr(0, end);
    // Once no LF is left, the remainder is the last line and rest is emptied, which ends the loop.
    rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == L'\r') {
      line.remove_suffix(1);
    }
    const std::size_t colon = line.find(L':');
    if (colon == std::wstring_view::npos || trim(line.substr(0, colon)).empty()) {
      continue;
    }
    headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return headers;
}

// Each header becomes a two-element array [name, value], in list order with duplicates kept.
JsonArray headers_json(const HeaderList& headers) {
  JsonArray list;
  for (const auto& [name, value] : headers) {
    list.array(JsonArray().str(name).str(value));
  }
  return list;
}

// Both outputs are nulled first, so on any error after the pointer check the caller holds no
// strings. Past the end it returns E_INVALIDARG.
HRESULT HeaderIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
  if (!name || !value) {
    return E_POINTER;
  }
  *name = nullptr;
  *value = nullptr;
  if (m_index >= m_headers.size()) {
    return E_INVALIDARG;
  }
  if (const HRESULT hr = hand_out(m_headers[m_index].first, name); FAILED(hr)) {
    return hr;
  }
  // If the value cannot be handed out, the name already given out is freed, so the caller never
  // receives half a pair.
  if (const HRESULT hr = hand_out(m_headers[m_index].second, value); FAILED(hr)) {
    CoTaskMemFree(*name);
    *name = nullptr;
    return hr;
  }
  return S_OK;
}

HRESULT HeaderIterator::get_HasCurrentHeader(BOOL* has_current) {
  return hand_out_value<BOOL>(m_index < m_headers.size(), has_current);
}

// The index stops at the list size, and calls past the end keep returning FALSE. With two headers:
// 0→1 (TRUE), 1→2 (FALSE), then it stays at 2 (FALSE).
HRESULT HeaderIterator::MoveNext(BOOL* has_next) {
  if (m_index < m_headers.size()) {
    ++m_index;
  }
  return hand_out_value<BOOL>(m_index < m_headers.size(), has_next);
}

HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
  return guarded([&] { return first_value(m_headers, name, value); });
}

// The iterator covers only headers with that name, copied now, so a later SetHeader does not show
// in it.
HRESULT RequestHeaders::GetHeaders(LPCWSTR name,
                                   wv2::ICoreWebView2HttpHeadersCollectionIterator** iterator) {
  return guarded(
      [&] { return name ? iterator_over(matching(m_headers, name), iterator) : E_POINTER; });
}

HRESULT RequestHeaders::Contains(LPCWSTR name, BOOL* contains) {
  return guarded([&] {
    return name ? hand_out_value<BOOL>(!matching(m_headers, name).empty(), contains) : E_POINTER;
  });
}

HRESULT RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
  return guarded([&] {
    if (!name || !value) {
      return E_POINTER;
    }
    std::erase_if(m_headers,
                  [&](const auto& header) { return same_header_name(header.first, name); });
    m_headers.emplace_back(name, value);
    return S_OK;
  });
}

// Removes all headers of that name; a name that is absent still gives S_OK.
HRESULT RequestHeaders::RemoveHeader(LPCWSTR name) {
  return guarded([&] {
    if (!name) {
      return E_POINTER;
    }
    std::erase_if(m_headers,
                  [&](const auto& header) { return same_header_name(header.first, name); });
    return S_OK;
  });
}

HRESULT RequestHeaders::GetIterator(wv2::ICoreWebView2HttpHeadersCollectionIterator** iterator) {
  return guarded([&] { return iterator_over(m_headers, iterator); });
}

// Appends without looking for an existing header of that name, so repeated names stay as separate
// entries.
HRESULT ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
  return guarded([&] {
    if (!name || !value) {
      return E_POINTER;
    }
    m_headers.emplace_back(name, value);
    return S_OK;
  });
}

HRESULT ResponseHeaders::Contains(LPCWSTR name, BOOL* contains) {
  return guarded([&] {
    return name ? hand_out_value<BOOL>(!matching(m_headers, name).empty(), contains) : E_POINTER;
  });
}

HRESULT ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
  return guarded([&] { return first_value(m_headers, name, value); });
}

HRESULT ResponseHeaders::GetHeaders(LPCWSTR name,
                                    wv2::ICoreWebView2HttpHeadersCollectionIterator** iterator) {
  return guarded(
      [&] { return name ? iterator_over(matching(m_headers, name), iterator) : E_POINTER; });
}

HRESULT ResponseHeaders::GetIterator(wv2::ICoreWebView2HttpHeadersCollectionIterator** iterator) {
  return guarded([&] { return iterator_over(m_headers, iterator); });
}

WebResourceRequest::WebResourceRequest(std::wstring uri, std::wstring method)
    : m_uri(std::move(uri)),
      m_method(std::move(method)),
      m_headers(make_com<RequestHeaders>(HeaderList{{L"Accept", L"*/*"}})) {}

// A null URI is refused with E_INVALIDARG, not E_POINTER, and the old URI stays.
HRESULT WebResourceRequest::put_Uri(LPCWSTR uri) {
  return guarded([&] {
    if (!uri) {
      return E_INVALIDARG;
    }
    m_uri = uri;
    return S_OK;
  });
}

HRESULT WebResourceRequest::put_Method(LPCWSTR method) {
  return guarded([&] {
    if (!method) {
      return E_INVALIDARG;
    }
    m_method = method;
    return S_OK;
  });
}

// This call is not wrapped in guarded. The stream is stored through ComPtr::retain and replaces
// any earlier one.
HRESULT WebResourceRequest::put_Content(IStream* content) {
  m_content = ComPtr<IStream>::retain(content);
  return S_OK;
}

WebResourceResponse::WebResourceResponse(IStream* content, int status, std::wstring reason,
                                         HeaderList headers)
    : m_content(ComPtr<IStream>::retain(content)),
      m_status(status),
      m_reason(std::move(reason)),
      m_headers(make_com<ResponseHeaders>(std::move(headers))) {}

HRESULT WebResourceResponse::put_Content(IStream* content) {
  m_content = ComPtr<IStream>::retain(content);
  return S_OK;
}

// Any int is stored as given, with no check that it is an HTTP status.
HRESULT WebResourceResponse::put_StatusCode(int status) {
  m_status = status;
  return S_OK;
}

HRESULT WebResourceResponse::put_ReasonPhrase(LPCWSTR reason) {
  return guarded([&] {
    if (!reason) {
      return E_INVALIDARG;
    }
    m_reason = reason;
    return S_OK;
  });
}

// A null response gives only {"present": false}. The results of the status and reason getters are
// not checked, so a failing getter leaves status 0 and a null reason.
JsonObject describe_response(wv2::ICoreWebView2WebResourceResponse* response) {
  JsonObject out;
  if (!response) {
    return out.boolean("present", false);
  }
  int status = 0;
  CoTaskString reason;
  response->get_StatusCode(&status);
  response->get_ReasonPhrase(reason.put());
  out.number("status", status).str_or_null("reason", reason.get());

  HeaderList headers;
  ComPtr<wv2::ICoreWebView2HttpResponseHeaders> header_list;
  ComPtr<wv2::ICoreWebView2HttpHeadersCollectionIterator> iterator;
  // Headers are read only when both the collection and its iterator are obtained; otherwise
  // "headers" is an empty array.
  if (SUCCEEDED(response->get_Headers(header_list.put())) && header_list &&
      SUCCEEDED(header_list->GetIterator(iterator.put())) && iterator) {
    BOOL has_current = FALSE;
    // Ends when the program's iterator fails or reports no current header. The 1000-entry cap
    // stops an iterator that never advances.
    while (SUCCEEDED(iterator->get_HasCurrentHeader(&has_current)) && has_current &&
           headers.size() < 1000) {
      CoTaskString name;
      CoTaskString value;
      // A header that cannot be read is skipped, but MoveNext is still called so the loop moves
      // on.
      if (SUCCEEDED(iterator->GetCurrentHeader(name.put(), value.put()))) {
        headers.emplace_back(name.view(), value.view());
      }
      BOOL has_next = FALSE;
      iterator->MoveNext(&has_next);
    }
  }
  out.array("headers", headers_json(headers));

  ComPtr<IStream> content;
  // With no stream, or a failing getter, body_base64 is null and no body_length is written.
  if (FAILED(response->get_Content(content.put())) || !content) {
    return out.null("body_base64");
  }
  // The program may hand over a stream it has just written; the runtime reads it from the start.
  LARGE_INTEGER zero{};
  content->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string body;
  char chunk[64 * 1024];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = content->Read(chunk, sizeof(chunk), &read);
    body.append(chunk, read);
    // Bytes from a failed Read are kept before stopping. The size test runs after appending, so
    // the body can pass MAX_BODY_BYTES by up to one chunk, e.g. 16 MiB plus 64 KiB.
    if (FAILED(hr) || read == 0 || body.size() > MAX_BODY_BYTES) {
      break;
    }
  }
  out.number("body_length", static_cast<std::int64_t>(body.size()))
      .str("body_base64", to_base64(body));
  // body_text is added only when the bytes pass is_printable_utf8; other bodies appear only as
  // base64.
  if (is_printable_utf8(body)) {
    out.str("body_text", body);
  }
  return out;
}

}  // namespace nerova::standin
