#include "desktop/page_scripts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace nerova::desktop {
namespace {

BridgeScriptOptions options_for(PageHost host, std::string key, std::string label,
                                std::string asset_base = {}) {
  BridgeScriptOptions options;
  options.host = host;
  options.invoke_key = std::move(key);
  options.window_label = label;
  options.webview_label = std::move(label);
  options.asset_base = std::move(asset_base);
  return options;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(IpcChannelScript, IsExactPerHost) {
  EXPECT_EQ(ipc_channel_script(PageHost::WebView2),
            "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
            "window.chrome.webview.postMessage(s) }) });");
  EXPECT_EQ(ipc_channel_script(PageHost::WebKitGtk),
            "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
            "window.webkit.messageHandlers.ipc.postMessage(s) }) });");
}

struct BridgeCase {
  PageHost host;
  std::string_view separators;  // as the script spells them
  std::string_view transport;
  std::string_view asset_base;
};

TEST(BridgeScript, CarriesLabelsKeyAndPlatformParts) {
  const BridgeCase cases[] = {
      {PageHost::WebKitGtk, R"(sep: "/", delimiter: ":")",
       "window.webkit.messageHandlers.__nerova_invoke", R"("nerova://localhost/")"},
      {PageHost::WebView2, R"(sep: "\\", delimiter: ";")", "window.chrome.webview",
       R"("http://nerova.localhost/")"},
  };
  for (const BridgeCase& c : cases) {
    const std::string script = bridge_script(options_for(c.host, "k3y", "vault"));
    SCOPED_TRACE(script);
    EXPECT_TRUE(contains(script, c.separators));
    EXPECT_TRUE(contains(script, c.transport));
    EXPECT_TRUE(contains(script, c.asset_base));
    EXPECT_TRUE(contains(script, R"(const INVOKE_KEY = "k3y";)"));
    EXPECT_TRUE(contains(script, R"(windowLabel: "vault")"));
    EXPECT_TRUE(contains(script, R"(webviewLabel: "vault")"));
    EXPECT_TRUE(contains(script, "Object.defineProperty(window, '__NEROVA__'"));
    EXPECT_TRUE(contains(script, "'event:unlisten'"));
    EXPECT_TRUE(contains(script, "\"application/octet-stream\""));
    EXPECT_FALSE(contains(script, "@"));  // every marker filled
  }
}

TEST(BridgeScript, QuotesHostileLabelsAsStringLiterals) {
  const std::string script = bridge_script(
      options_for(PageHost::WebKitGtk, "\"; alert(1); \"", "a\"b\\c\n@SEP@</script>"));
  EXPECT_TRUE(contains(script, R"(const INVOKE_KEY = "\"; alert(1); \"";)"));
  EXPECT_TRUE(contains(script, R"(windowLabel: "a\"b\\c\n@SEP@</script>")"));
}

TEST(BridgeScript, HonoursAnExplicitAssetBase) {
  const std::string script =
      bridge_script(options_for(PageHost::WebKitGtk, "k", "vault", "custom://host/"));
  EXPECT_TRUE(contains(script, R"(const ASSET_BASE = "custom://host/";)"));
}

TEST(DragRegionScript, NamesTheAttributeAndBothCommands) {
  const std::string script = drag_region_script();
  EXPECT_TRUE(contains(script, R"("data-nerova-drag-region")"));
  EXPECT_TRUE(contains(script, "'window:start_dragging'"));
  EXPECT_TRUE(contains(script, "'window:toggle_maximize'"));
  EXPECT_TRUE(contains(script, "window.__NEROVA__"));
}

TEST(ReadBridgeMessage, AcceptsAWellFormedCall) {
  const auto message = read_bridge_message(
      R"({"cmd":"app:version","invokeKey":"k3y","contentType":"application/json","payload":{}})",
      "k3y");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->command, "app:version");
}

TEST(ReadBridgeMessage, DropsEverythingElse) {
  const std::string longest_name(MAX_COMMAND_BYTES, 'c');
  const std::string too_long_name(MAX_COMMAND_BYTES + 1, 'c');
  const std::string padding(MAX_PAGE_MESSAGE_BYTES, ' ');
  const std::string unclosed(200000, '[');
  const std::string nested = std::string(500000, '[') + std::string(500000, ']');
  struct Case {
    std::string_view why;
    std::string text;
    std::string_view key;
    bool accepted;
  };
  const Case cases[] = {
      {"longest name", R"({"cmd":")" + longest_name + R"(","invokeKey":"k"})", "k", true},
      {"name too long", R"({"cmd":")" + too_long_name + R"(","invokeKey":"k"})", "k", false},
      {"empty name", R"({"cmd":"","invokeKey":"k"})", "k", false},
      {"name not a string", R"({"cmd":7,"invokeKey":"k"})", "k", false},
      {"no name", R"({"invokeKey":"k"})", "k", false},
      {"wrong key", R"({"cmd":"a","invokeKey":"K"})", "k", false},
      {"key a prefix", R"({"cmd":"a","invokeKey":"k"})", "k3y", false},
      {"key longer", R"({"cmd":"a","invokeKey":"k3y!"})", "k3y", false},
      {"key not a string", R"({"cmd":"a","invokeKey":["k"]})", "k", false},
      {"no key", R"({"cmd":"a"})", "k", false},
      {"shell without a key", R"({"cmd":"a","invokeKey":""})", "", false},
      {"not an object", R"(["a","k"])", "k", false},
      {"plain string", R"("a")", "k", false},
      {"invalid JSON", R"({"cmd":"a",)", "k", false},
      {"empty text", "", "k", false},
      {"invalid UTF-8", "{\"cmd\":\"\xff\",\"invokeKey\":\"k\"}", "k", false},
      {"deeply nested, unclosed", unclosed, "k", false},
      {"deeply nested", nested, "k", false},
      {"over the size cap", R"({"cmd":"a","invokeKey":"k"})" + padding, "k", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_bridge_message(c.text, c.key).has_value(), c.accepted) << c.why;
  }
}

TEST(InvokeKey, IsLongHexAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string key = generate_invoke_key();
    EXPECT_EQ(key.size(), 64U);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 16U);
}

}  // namespace
}  // namespace nerova::desktop
