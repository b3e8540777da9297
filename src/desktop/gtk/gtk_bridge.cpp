// Page messages: the bridge (answered through the shell) and the plain
// channel (which the program does not listen to). Everything a page sends
// is untrusted and checked before anything else looks at it.
#include <optional>
#include <string>

#include "desktop/gtk/gtk_internal.hpp"
#include "desktop/page_scripts.hpp"

namespace nerova::desktop::gtk {
namespace {

NativeWindow& record_of(gpointer data) {
  return *static_cast<NativeWindow*>(data);
}

std::optional<std::string> message_text(JSCValue* value) {
  if (value == nullptr || jsc_value_is_string(value) == FALSE) return std::nullopt;
  const GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  // The bytes end with the string's NUL terminator.
  if (size > 0 && data[size - 1] == '\0') --size;
  return std::string(data == nullptr ? "" : data, size);
}

bool is_local(const std::string& page_url) {
  const auto url = net::Url::parse(page_url);
  return url && url->scheme() == SHELL_SCHEME;
}

BridgeReply answer(const NativeWindow& window, const BridgeMessage& message) {
  const char* uri = webkit_web_view_get_uri(window.web_view);
  BridgeRequest request{
      .command = message.command,
      .window_label = window.options.label,
      .webview_label = window.options.label,
      .page_url = uri == nullptr ? std::string() : std::string(uri),
      .local = false,
  };
  request.local = is_local(request.page_url);
  const auto& answer_bridge = window.backend->context().answer_bridge;
  if (!answer_bridge) return {.ok = false, .body = "Command " + message.command + " not found"};
  return answer_bridge(request);
}

void on_channel_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                        gpointer) noexcept {
  // Nothing in the program listens here; a message is checked and dropped.
  guarded("ipc message",
          [result] { (void)message_text(webkit_javascript_result_get_js_value(result)); });
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) noexcept {
  // Returning FALSE leaves the reply to WebKit (undefined): how a dropped
  // message ends, with nothing in the shell touched.
  gboolean handled = FALSE;
  guarded("bridge message", [&] {
    const NativeWindow& window = record_of(data);
    const std::optional<std::string> text = message_text(value);
    if (!text) return;
    const std::optional<BridgeMessage> message =
        read_bridge_message(*text, window.backend->invoke_key());
    if (!message) return;
    const BridgeReply reply_value =
        settle_bridge_call(*message, [&] { return answer(window, *message); });
    if (reply_value.ok) {
      JSCValue* result =
          jsc_value_new_from_json(jsc_value_get_context(value), reply_value.body.c_str());
      if (result == nullptr) {
        webkit_script_message_reply_return_error_message(reply, "malformed reply");
      } else {
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
      }
    } else {
      webkit_script_message_reply_return_error_message(reply, reply_value.body.c_str());
    }
    handled = TRUE;
  });
  return handled;
}

}  // namespace

void attach_bridge(NativeWindow& window, WebKitUserContentManager* content) {
  const std::string channel(IPC_CHANNEL_NAME);
  const std::string bridge(BRIDGE_CHANNEL_NAME);
  webkit_user_content_manager_register_script_message_handler(content, channel.c_str());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge.c_str(),
                                                                         nullptr);
  g_signal_connect(content, ("script-message-received::" + channel).c_str(),
                   G_CALLBACK(on_channel_message), &window);
  g_signal_connect(content, ("script-message-with-reply-received::" + bridge).c_str(),
                   G_CALLBACK(on_bridge_message), &window);
}

}  // namespace nerova::desktop::gtk
