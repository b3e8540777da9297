// Requests, responses and their headers as the stand-in hands them to the program's
// WebResourceRequested handler, and the report of what the program answered.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "com_object.hpp"

namespace nerova::standin {

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// "Name: value" lines separated by CRLF (or LF), as CreateWebResourceResponse takes them.
HeaderList parse_header_block(const wchar_t* block);
JsonArray headers_json(const HeaderList& headers);

// Walks a private copy of a header list. m_index is the current position and equals the list size
// once the end is passed.
class HeaderIterator final
    : public ComObject<HeaderIterator, wv2::ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(HeaderList headers) : m_headers(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has_current) override;
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override;

 private:
  HeaderList m_headers;
  // Starts at the first header; with an empty list there is no current header from the start.
  std::size_t m_index = 0;
};

// Request headers as the handler sees them: lookups ignore case, SetHeader replaces all same-name
// entries, and RemoveHeader drops them.
class RequestHeaders final
    : public ComObject<RequestHeaders, wv2::ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(HeaderList headers) : m_headers(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE
  GetHeaders(LPCWSTR name, wv2::ICoreWebView2HttpHeadersCollectionIterator** iterator) override;
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override;
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE
  GetIterator(wv2::ICoreWebView2HttpHeadersCollectionIterator** iterator) override;

 private:
  HeaderList m_headers;
};

// Response headers can be appended but not replaced or removed, so duplicates built up by
// AppendHeader remain.
class ResponseHeaders final
    : public ComObject<ResponseHeaders, wv2::ICoreWebView2HttpResponseHeaders> {
 public:
  explicit ResponseHeaders(HeaderList headers) : m_headers(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override;
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE
  GetHeaders(LPCWSTR name, wv2::ICoreWebView2HttpHeadersCollectionIterator** iterator) override;
  HRESULT STDMETHODCALLTYPE
  GetIterator(wv2::ICoreWebView2HttpHeadersCollectionIterator** iterator) override;

  const HeaderList& list() const noexcept { return m_headers; }

 private:
  HeaderList m_headers;
};

// The request handed to the handler; the program can change its URI, method, content and headers.
class WebResourceRequest final
    : public ComObject<WebResourceRequest, wv2::ICoreWebView2WebResourceRequest> {
 public:
  WebResourceRequest(std::wstring uri, std::wstring method);

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(m_uri, uri); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    return hand_out(m_method, method);
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    return hand_out(m_content, content);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  // Hands out the one RequestHeaders object made in the constructor, so header edits through it
  // change this request.
  HRESULT STDMETHODCALLTYPE get_Headers(wv2::ICoreWebView2HttpRequestHeaders** headers) override {
    return hand_out(m_headers, headers);
  }

 private:
  std::wstring m_uri;
  std::wstring m_method;
  // Empty until put_Content is called.
  ComPtr<IStream> m_content;
  // Created in the constructor and never replaced, so get_Headers always reaches the same
  // collection.
  ComPtr<RequestHeaders> m_headers;
};

// A response made from content, status, reason and a header list; each of these can be changed
// later through the put_ methods or the header collection.
class WebResourceResponse final
    : public ComObject<WebResourceResponse, wv2::ICoreWebView2WebResourceResponse> {
 public:
  WebResourceResponse(IStream* content, int status, std::wstring reason, HeaderList headers);

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    return hand_out(m_content, content);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_Headers(wv2::ICoreWebView2HttpResponseHeaders** headers) override {
    return hand_out(m_headers, headers);
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    return hand_out_value(m_status, status);
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    return hand_out(m_reason, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;

 private:
  ComPtr<IStream> m_content;
  // Holds whatever int the constructor or put_StatusCode supplied, unchecked.
  int m_status;
  std::wstring m_reason;
  ComPtr<ResponseHeaders> m_headers;
};

// Reads a response the program supplied, through its interface like the real runtime would:
// status, reason, every header and the whole body (as base64, plus text when it is text).
JsonObject describe_response(wv2::ICoreWebView2WebResourceResponse* response);

}  // namespace nerova::standin
