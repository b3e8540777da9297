#include "desktop/page_scripts.hpp"

#include <array>
#include <random>

#include <nlohmann/json.hpp>

namespace nerova::desktop {
namespace {

// A JavaScript string literal for any text (JSON strings are valid JS).
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', true,
                                                 nlohmann::json::error_handler_t::replace);
}

void replace_all(std::string& text, std::string_view marker, std::string_view value) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

// The engine-specific half of a call: `send(message)` returns a promise that
// settles with the shell's answer.
constexpr std::string_view WEBKIT_SEND = R"JS(
  const channel = window.webkit.messageHandlers.@CHANNEL@;
  const post = channel.postMessage.bind(channel);
  const send = message => post(stringify(message));
)JS";

constexpr std::string_view WEBVIEW2_SEND = R"JS(
  const webview = window.chrome.webview;
  const post = webview.postMessage.bind(webview);
  const send = message => new Promise((resolve, reject) => {
    const ok = transformCallback(value => { unregisterCallback(failed); resolve(value); }, true);
    const failed = transformCallback(error => { unregisterCallback(ok); reject(error); }, true);
    message.callback = ok;
    message.error = failed;
    post(stringify(message));
  });
)JS";

constexpr std::string_view BRIDGE_TEMPLATE = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '@OBJECT@')) return;
  // Captured before any page script runs, so a page cannot reroute our calls.
  const stringify = JSON.stringify;
  const INVOKE_KEY = @KEY@;
  const OCTET_STREAM = @OCTET@;
  const ASSET_BASE = @ASSET_BASE@;
  const callbacks = new Map();
  let nextCallbackId = 1;

  function transformCallback(callback, once) {
    const id = nextCallbackId++;
    callbacks.set(id, { callback, once: Boolean(once) });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(Number(id));
  }
  function runCallback(id, data) {
    const entry = callbacks.get(Number(id));
    if (!entry) return;
    if (entry.once) callbacks.delete(Number(id));
    if (typeof entry.callback === 'function') entry.callback(data);
  }
@SEND@
  function asText(error) {
    if (error instanceof Error) return error.message;
    return typeof error === 'string' ? error : String(error);
  }
  function encode(args) {
    if (args instanceof ArrayBuffer) return [OCTET_STREAM, Array.from(new Uint8Array(args))];
    if (ArrayBuffer.isView(args)) {
      return [OCTET_STREAM, Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength))];
    }
    if (Array.isArray(args)) return [OCTET_STREAM, Array.from(Uint8Array.from(args))];
    return ['application/json', args === undefined ? {} : args];
  }
  function headersOf(options) {
    const headers = options && options.headers;
    if (!headers) return {};
    if (typeof Headers !== 'undefined' && headers instanceof Headers) {
      return Object.fromEntries(headers.entries());
    }
    return Array.isArray(headers) ? Object.fromEntries(headers) : headers;
  }
  function invoke(cmd, args, options) {
    return new Promise((resolve, reject) => {
      try {
        const [contentType, payload] = encode(args);
        const message = {
          cmd: String(cmd), invokeKey: INVOKE_KEY, contentType, payload,
          options: { headers: headersOf(options) },
        };
        send(message).then(resolve, error => reject(asText(error)));
      } catch (error) {
        reject(asText(error));
      }
    });
  }
  function convertFileSrc(path) {
    return ASSET_BASE + encodeURIComponent(String(path));
  }
  function unregisterListener(event, eventId) {
    return invoke('event:unlisten', { event, eventId });
  }

  Object.defineProperty(window, '@OBJECT@', {
    value: Object.freeze({
      invoke, transformCallback, runCallback, unregisterCallback, convertFileSrc,
      unregisterListener,
      path: Object.freeze({ sep: @SEP@, delimiter: @DELIMITER@ }),
      windowLabel: @WINDOW_LABEL@,
      webviewLabel: @WEBVIEW_LABEL@,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

constexpr std::string_view DRAG_TEMPLATE = R"JS((function () {
  'use strict';
  const ATTRIBUTE = @ATTRIBUTE@;
  // Pressing these must keep doing what they do, unless the page marked them.
  const INTERACTIVE = 'a, button, input, select, textarea, label, option, summary, iframe, ' +
      'video, audio, [contenteditable]:not([contenteditable="false"]), [role="button"], ' +
      '[role="link"], [role="checkbox"], [role="radio"], [role="menuitem"], [role="tab"], ' +
      '[role="textbox"], [role="slider"], [role="switch"], [role="option"]';
  function inDragRegion(target) {
    for (let node = target; node && node.nodeType === Node.ELEMENT_NODE; node = node.parentElement) {
      if (node.hasAttribute(ATTRIBUTE)) return true;
      if (node.matches(INTERACTIVE)) return false;
    }
    return false;
  }
  document.addEventListener('mousedown', event => {
    if (event.button !== 0 || !inDragRegion(event.target)) return;
    const bridge = window.@OBJECT@;
    if (!bridge) return;
    event.preventDefault();
    const command = event.detail === 2 ? 'window:toggle_maximize' : 'window:start_dragging';
    bridge.invoke(command).catch(() => {});
  }, true);
})();
)JS";

}  // namespace

std::string_view default_asset_base(PageHost host) {
  return host == PageHost::WebView2 ? "http://nerova.localhost/" : "nerova://localhost/";
}

std::string ipc_channel_script(PageHost host) {
  const std::string_view target = host == PageHost::WebView2
                                      ? "window.chrome.webview.postMessage(s)"
                                      : "window.webkit.messageHandlers.ipc.postMessage(s)";
  return "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => " +
         std::string(target) + " }) });";
}

std::string bridge_script(const BridgeScriptOptions& options) {
  const bool windows = options.host == PageHost::WebView2;
  std::string script(BRIDGE_TEMPLATE);
  replace_all(script, "@SEND@", windows ? WEBVIEW2_SEND : WEBKIT_SEND);
  replace_all(script, "@CHANNEL@", BRIDGE_CHANNEL_NAME);
  replace_all(script, "@OBJECT@", BRIDGE_OBJECT_NAME);
  replace_all(script, "@KEY@", js_string(options.invoke_key));
  replace_all(script, "@OCTET@", js_string(OCTET_STREAM));
  replace_all(script, "@ASSET_BASE@",
              js_string(options.asset_base.empty() ? default_asset_base(options.host)
                                                   : std::string_view(options.asset_base)));
  replace_all(script, "@SEP@", js_string(windows ? "\\" : "/"));
  replace_all(script, "@DELIMITER@", js_string(windows ? ";" : ":"));
  replace_all(script, "@WINDOW_LABEL@", js_string(options.window_label));
  replace_all(script, "@WEBVIEW_LABEL@", js_string(options.webview_label));
  return script;
}

std::string drag_region_script() {
  std::string script(DRAG_TEMPLATE);
  replace_all(script, "@ATTRIBUTE@", js_string(DRAG_REGION_ATTRIBUTE));
  replace_all(script, "@OBJECT@", BRIDGE_OBJECT_NAME);
  return script;
}

std::string freeze_prototype_script() { return "Object.freeze(Object.prototype);"; }

std::string generate_invoke_key() {
  std::random_device source;
  std::array<unsigned int, 8> words{};
  for (auto& word : words) word = source();
  constexpr std::string_view DIGITS = "0123456789abcdef";
  std::string key;
  key.reserve(words.size() * 8);
  for (unsigned int word : words) {
    for (int shift = 28; shift >= 0; shift -= 4) {
      key.push_back(DIGITS[(word >> static_cast<unsigned int>(shift)) & 0xFU]);
    }
  }
  return key;
}

}  // namespace nerova::desktop
