// The shell's own scheme: nerova://localhost/<path> answered from the
// program's assets.
#include <optional>
#include <string>

#include "desktop/gtk/gtk_internal.hpp"

namespace nerova::desktop::gtk {
namespace {

constexpr const char* SHELL_HOST = "localhost";

void refuse(WebKitURISchemeRequest* request, const char* why) {
  const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

bool on_shell_host(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr) return false;
  const auto url = net::Url::parse(uri);
  return url && url->hostname() == SHELL_HOST;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  bool answered = false;
  guarded("shell scheme", [&] {
    const auto& backend = *static_cast<const GtkBackend*>(data);
    const auto& resolve = backend.context().resolve_asset;
    if (!resolve || !on_shell_host(request)) return;
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::optional<Asset> asset = resolve(path == nullptr ? "" : path);
    if (!asset) return;
    const GBytesPtr bytes(g_bytes_new(asset->bytes.data(), asset->bytes.size()));
    const auto stream = adopt_object(g_memory_input_stream_new_from_bytes(bytes.get()));
    webkit_uri_scheme_request_finish(request, stream.get(),
                                     static_cast<gint64>(asset->bytes.size()),
                                     asset->mime_type.empty() ? nullptr : asset->mime_type.c_str());
    answered = true;
  });
  if (!answered) refuse(request, "no such asset");
}

}  // namespace

void register_shell_scheme(GtkBackend& backend, WebKitWebContext* web_context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure: its pages are secure contexts. Local: remote pages cannot load it.
  webkit_security_manager_register_uri_scheme_as_secure(security, SHELL_SCHEME);
  webkit_security_manager_register_uri_scheme_as_local(security, SHELL_SCHEME);
  webkit_web_context_register_uri_scheme(web_context, SHELL_SCHEME, on_request, &backend, nullptr);
}

}  // namespace nerova::desktop::gtk
