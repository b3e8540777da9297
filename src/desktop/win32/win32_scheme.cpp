// The shell's own pages: requests under the asset base WebView2 pages use
// (http://nerova.localhost/) are answered from the program's assets and
// never reach the network.
#include <shlwapi.h>

#include <climits>

#include "desktop/page_scripts.hpp"
#include "desktop/win32/com_object.hpp"
#include "desktop/win32/win32_internal.hpp"
#include "desktop/win32/win32_text.hpp"

namespace nerova::desktop::win32 {
namespace {

using StreamPtr = ComPtr<IStream>;

std::optional<net::Url> shell_url(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return std::nullopt;
  CoTaskString uri;
  if (FAILED(request->get_Uri(uri.put()))) return std::nullopt;
  auto url = net::Url::parse(to_utf8(uri.view()));
  const auto base = net::Url::parse(default_asset_base(PageHost::WebView2));
  if (!url || !base || url->origin() != base->origin()) return std::nullopt;
  return std::move(*url);
}

}  // namespace

std::wstring shell_scheme_filter() {
  return to_wide(default_asset_base(PageHost::WebView2)) + L"*";
}

HRESULT handle_resource_request(NativeWindow& window,
                                wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  const auto& environment = window.web.environment;
  if (!environment) return S_OK;
  const std::optional<net::Url> url = shell_url(args);
  if (!url) return S_OK;  // not ours: the runtime goes on as usual

  const auto& resolve = window.backend->context().resolve_asset;
  const std::optional<Asset> asset = resolve ? resolve(url->pathname()) : std::nullopt;
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
  HRESULT hr = S_OK;
  if (asset && asset->bytes.size() <= UINT_MAX) {
    // SHCreateMemStream copies the bytes; the stream owns its copy.
    StreamPtr stream = StreamPtr::adopt(
        SHCreateMemStream(asset->bytes.data(), static_cast<UINT>(asset->bytes.size())));
    if (!stream) return E_OUTOFMEMORY;
    const std::string type =
        asset->mime_type.empty() ? "application/octet-stream" : asset->mime_type;
    const std::wstring headers = L"Content-Type: " + to_wide(type);
    hr = environment->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(),
                                                response.put());
  } else {
    hr = environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
  }
  if (FAILED(hr)) return hr;
  return args->put_Response(response.get());
}

}  // namespace nerova::desktop::win32
