#pragma once
// The scripts every page gets before its own: the message channel, the
// bridge into the shell and the drag regions. Only the texts live here; each
// backend registers them with its engine and carries the messages back.
//
// A bridge call reaches the shell as one JSON text:
//   {"cmd": name, "invokeKey": key, "contentType": "application/json" or
//    "application/octet-stream", "payload": value (bytes as an array of
//    numbers), "options": {"headers": {...}}}
// On WebView2 it also carries "callback" and "error", the ids of two
// registered one-shot callbacks; the shell settles the call by running
// `window.__NEROVA__.runCallback(id, value)` with one of them. On WebKitGTK
// the call goes to a script message handler that replies, so the promise
// settles without callbacks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/types.hpp"

namespace nerova::desktop {

enum class PageHost { WebKitGtk, WebView2 };

// Where a page's messages arrive.
inline constexpr std::string_view IPC_CHANNEL_NAME = "ipc";
inline constexpr std::string_view BRIDGE_CHANNEL_NAME = "__nerova_invoke";
inline constexpr std::string_view BRIDGE_OBJECT_NAME = "__NEROVA__";
inline constexpr std::string_view DRAG_REGION_ATTRIBUTE = "data-nerova-drag-region";
inline constexpr std::string_view OCTET_STREAM = "application/octet-stream";

// Limits applied to every bridge message before it is looked at further.
inline constexpr std::size_t MAX_PAGE_MESSAGE_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_COMMAND_BYTES = 256;

struct BridgeScriptOptions {
  PageHost host = PageHost::WebKitGtk;
  std::string invoke_key;
  std::string window_label;
  std::string webview_label;
  // Prefix of the addresses convertFileSrc produces, ending in "/".
  // Empty: the host's default (see default_asset_base).
  std::string asset_base;
};

[[nodiscard]] std::string_view default_asset_base(PageHost host);

// `window.ipc`: frozen, non-writable, posts a string to the shell.
[[nodiscard]] std::string ipc_channel_script(PageHost host);
// `window.__NEROVA__`: invoke, callbacks, convertFileSrc, labels, separators.
[[nodiscard]] std::string bridge_script(const BridgeScriptOptions& options);
// Moves or maximises the window from elements marked as drag regions.
[[nodiscard]] std::string drag_region_script();
[[nodiscard]] std::string freeze_prototype_script();

// A bridge call that carries this process's invoke key: a JSON object whose
// "invokeKey" is the key and whose "cmd" is a string. Anything else (not
// JSON, another key, no name) is forged or unreadable and gets no answer.
struct BridgeMessage {
  std::string command;
  // The page's one-shot callbacks for a result and for a refusal (WebView2);
  // nothing when the call names no usable id.
  std::optional<std::uint64_t> callback;
  std::optional<std::uint64_t> error;
  // Whether the call keeps the limits: a command name of 1 to
  // MAX_COMMAND_BYTES bytes in a text of at most MAX_PAGE_MESSAGE_BYTES. A
  // call that breaks them is still answered, always with a refusal.
  bool within_limits = true;
};
[[nodiscard]] std::optional<BridgeMessage> read_bridge_message(std::string_view text,
                                                               std::string_view invoke_key);

// The answer a call gets: `answer` for a call within the limits, a refusal
// for one beyond them, whatever `answer` would have granted.
[[nodiscard]] BridgeReply settle_bridge_call(const BridgeMessage& message,
                                             const std::function<BridgeReply()>& answer);

// A fresh random token (hex) that bridge calls must carry; one per process.
[[nodiscard]] std::string generate_invoke_key();

}  // namespace nerova::desktop
