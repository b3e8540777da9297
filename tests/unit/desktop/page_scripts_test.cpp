#include "desktop/page_scripts.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace nerova::desktop {
namespace {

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
    const std::string script = bridge_script(
        {.host = c.host, .invoke_key = "k3y", .window_label = "vault", .webview_label = "vault"});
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
  const std::string script =
      bridge_script({.invoke_key = "\"; alert(1); \"", .window_label = "a\"b\\c\n@SEP@</script>"});
  EXPECT_TRUE(contains(script, R"(const INVOKE_KEY = "\"; alert(1); \"";)"));
  EXPECT_TRUE(contains(script, R"(windowLabel: "a\"b\\c\n@SEP@</script>")"));
}

TEST(BridgeScript, HonoursAnExplicitAssetBase) {
  const std::string script = bridge_script({.asset_base = "custom://host/"});
  EXPECT_TRUE(contains(script, R"(const ASSET_BASE = "custom://host/";)"));
}

TEST(DragRegionScript, NamesTheAttributeAndBothCommands) {
  const std::string script = drag_region_script();
  EXPECT_TRUE(contains(script, R"("data-nerova-drag-region")"));
  EXPECT_TRUE(contains(script, "'window:start_dragging'"));
  EXPECT_TRUE(contains(script, "'window:toggle_maximize'"));
  EXPECT_TRUE(contains(script, "window.__NEROVA__"));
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
