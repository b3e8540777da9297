// Page messages: bridge calls are answered through the shell core; plain
// channel messages (window.ipc) have no listener in the program and are
// dropped. Everything a page sends is untrusted and checked first.
#include "desktop/win32/win32_bridge.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "desktop/page_scripts.hpp"
#include "desktop/win32/com_object.hpp"
#include "desktop/win32/win32_internal.hpp"
#include "desktop/win32/win32_text.hpp"

namespace nerova::desktop::win32 {
namespace {

// The origin of the shell's own pages on this engine.
bool is_local(const std::string& page_url) {
  const auto page = net::Url::parse(page_url);
  const auto base = net::Url::parse(default_asset_base(PageHost::WebView2));
  return page && base && page->origin() == base->origin();
}

BridgeReply answer(const NativeWindow& window, const BridgeMessage& message, std::string page_url) {
  BridgeRequest request{
      .command = message.command,
      .window_label = window.options.label,
      .webview_label = window.options.label,
      .page_url = std::move(page_url),
      .local = false,
  };
  request.local = is_local(request.page_url);
  const auto& answer_bridge = window.backend->context().answer_bridge;
  if (!answer_bridge) return {.ok = false, .body = "Command " + message.command + " not found"};
  return answer_bridge(request);
}

}  // namespace

std::optional<std::string> bridge_reply_script(const BridgeMessage& message,
                                               const BridgeReply& reply) {
  const std::optional<std::uint64_t> id = reply.ok ? message.callback : message.error;
  if (!id) return std::nullopt;
  std::string value;
  if (reply.ok) {
    // The shell's own JSON, re-serialised so that nothing but one JSON value reaches the page.
    const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
    if (body.is_discarded()) {
      if (!message.error) return std::nullopt;
      return "window." + std::string(BRIDGE_OBJECT_NAME) + ".runCallback(" +
             std::to_string(*message.error) + ", \"malformed reply\");";
    }
    value = body.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  } else {
    // ASCII only: U+2028 and U+2029 end a statement in older engines.
    value =
        nlohmann::json(reply.body).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
  return "window." + std::string(BRIDGE_OBJECT_NAME) + ".runCallback(" + std::to_string(*id) +
         ", " + value + ");";
}

HRESULT handle_web_message(NativeWindow& window, wv2::ICoreWebView2* sender,
                           wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (sender == nullptr) return S_OK;
  // Bridge calls are strings; a page that posts an object is not talking to us.
  CoTaskString text;
  if (FAILED(args->TryGetWebMessageAsString(text.put())) || text.empty()) return S_OK;
  const std::string utf8 = to_utf8(text.view());
  const std::optional<BridgeMessage> message =
      read_bridge_message(utf8, window.backend->invoke_key());
  if (!message) return S_OK;

  CoTaskString source;
  std::string page_url;
  if (SUCCEEDED(args->get_Source(source.put()))) page_url = to_utf8(source.view());
  const BridgeReply reply =
      settle_bridge_call(*message, [&] { return answer(window, *message, std::move(page_url)); });
  const std::optional<std::string> script = bridge_reply_script(*message, reply);
  if (!script) return S_OK;
  auto done = make_handler<wv2::ICoreWebView2ExecuteScriptCompletedHandler>(
      "bridge reply", [](HRESULT, LPCWSTR) { return S_OK; });
  if (!done) return E_OUTOFMEMORY;
  const std::wstring wide = to_wide(*script);
  // A reply that cannot be delivered leaves the page's call pending; there is
  // no one else to tell.
  (void)sender->ExecuteScript(wide.c_str(), done.get());
  return S_OK;
}

}  // namespace nerova::desktop::win32
