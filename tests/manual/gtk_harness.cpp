// Drives the GTK backend directly, without the program around it: a window on
// the shell's own scheme whose page exercises the page scripts and reports
// what it saw through bridge calls named "report:...". Every backend event is
// printed on stdout, one line each, for a person or a script to read.
//
//   tests/manual/build_gtk_harness.sh && xvfb-run -a build-gtk/gtk_harness [http-port]
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "desktop/gtk/gtk_backend.hpp"

using namespace nerova;
using namespace nerova::desktop;

namespace {

std::string g_http_base;  // a loopback server for the redirect cases, if given

const char* PAGE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>harness</title>
<style>body{margin:0;font:14px sans-serif} #drag{height:40px;background:#88c}
 #drag button{margin:6px}</style></head>
<body>
<div id="drag" data-nerova-drag-region>drag me <button id="btn">button</button></div>
<p><a id="blank" href="https://example.com/from-target-blank" target="_blank">target blank</a></p>
<p><button id="open" onclick="window.open('https://example.com/from-window-open')">window.open</button></p>
<p><a id="away" href="nerova://localhost/forbidden/link">forbidden link</a></p>
<script>
const B = window.__NEROVA__;
const report = (name, value) => B.invoke('report:' + name + '=' + JSON.stringify(value)).catch(() => {});
const settle = p => p.then(v => ['resolved', v === undefined ? 'undefined' : v],
                           e => ['rejected', typeof e, e instanceof Error ? 'Error:' + e.message : e]);
(async () => {
  report('size', [window.innerWidth, window.innerHeight, window.devicePixelRatio]);
  report('ipc', [typeof window.ipc, Object.isFrozen(window.ipc),
                 (() => { try { window.ipc = 1; } catch (e) {} return typeof window.ipc; })(),
                 (() => { try { delete window.ipc; } catch (e) {} return typeof window.ipc; })()]);
  window.ipc.postMessage('hello');
  try { window.webkit.messageHandlers.ipc.postMessage({ not: 'a string' }); } catch (e) {}
  report('bridge', [B.windowLabel, B.webviewLabel, B.path.sep, B.path.delimiter,
                    B.convertFileSrc('/tmp/a b/ü.png'), Object.isFrozen(B),
                    (() => { try { window.__NEROVA__ = 1; } catch (e) {} return window.__NEROVA__ === B; })()]);
  report('refusal', await settle(B.invoke('app:version')));
  report('unknown', await settle(B.invoke('nothing_here', { a: 1 })));
  report('bytes', await settle(B.invoke('report:bytes', new Uint8Array([1, 2, 3]))));
  report('cyclic', await settle((() => { const o = {}; o.o = o; return B.invoke('x', o); })()));
  report('unlisten', await settle(B.unregisterListener('evt', 7)));
  const id = B.transformCallback(v => report('callback', v), true);
  B.runCallback(id, 'ran'); B.runCallback(id, 'ran twice');
  const raw = window.webkit.messageHandlers.__nerova_invoke;
  report('forged', [
    await settle(raw.postMessage('garbage')),
    await settle(raw.postMessage({ cmd: 'app:version' })),
    await settle(raw.postMessage(JSON.stringify({ cmd: 'report:forged', invokeKey: 'wrong' }))),
    await settle(raw.postMessage(JSON.stringify({ cmd: 'x'.repeat(300), invokeKey: 'wrong' }))),
    await settle(raw.postMessage('['.repeat(1 << 19))),
    await settle(raw.postMessage('x'.repeat(2 << 20))),
  ]);
  setTimeout(() => window.open('https://example.com/no-gesture'), 100);
  report('done', location.href);
})();
</script></body></html>)HTML";

const char* IFRAME_PAGE = R"HTML(<!doctype html><title>frames</title>
<iframe src="nerova://localhost/forbidden/frame"></iframe>
<script>setTimeout(() => window.__NEROVA__.invoke('report:frames=1').catch(() => {}), 500);</script>)HTML";

class Listener final : public BackendListener {
 public:
  Listener(Backend& backend, WindowOptions options)
      : m_backend(backend), m_options(std::move(options)) {}
  void on_ready() override {
    std::printf("ready\n");
    auto id = m_backend.create_window(m_options);
    std::printf("create_window %s\n",
                id ? std::to_string(*id).c_str() : id.error().describe().c_str());
    if (id) m_window = *id;
    std::fflush(stdout);
  }
  void on_close_requested(WindowId id) override {
    std::printf("close_requested %llu\n", static_cast<unsigned long long>(id));
    std::fflush(stdout);
  }
  void on_window_destroyed(WindowId id) override {
    std::printf("destroyed %llu\n", static_cast<unsigned long long>(id));
    std::fflush(stdout);
    m_backend.quit(7);
  }
  void on_menu_event(WindowId id, const std::string& item) override {
    std::printf("menu %llu %s\n", static_cast<unsigned long long>(id), item.c_str());
    std::fflush(stdout);
    if (item == "quit") (void)m_backend.request_close(id);
    if (item == "lock") (void)m_backend.navigate(id, *net::Url::parse("nerova://localhost/frames"));
    if (item == "redirect" && !g_http_base.empty()) {
      (void)m_backend.navigate(id, *net::Url::parse(g_http_base + "/redirect"));
    }
    if (item == "focus") {
      (void)m_backend.unminimize(id);
      (void)m_backend.set_focus(id);
    }
  }
  void on_window_event(WindowId id, WindowEventKind kind) override {
    std::printf("window_event %llu %d\n", static_cast<unsigned long long>(id),
                static_cast<int>(kind));
    std::fflush(stdout);
  }

 private:
  Backend& m_backend;
  WindowOptions m_options;
  WindowId m_window = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_http_base = std::string("http://127.0.0.1:") + argv[1];
  auto backend = make_gtk_backend();
  ShellContext context;
  context.identifier = "group.nerova.vault.harness";
  context.product_name = "Nerova Harness";
  context.default_window_icon = Icon{2, 2, std::vector<std::uint8_t>(16, 200)};
  context.resolve_asset = [](std::string_view path) -> std::optional<Asset> {
    std::printf("asset %.*s\n", static_cast<int>(path.size()), path.data());
    std::fflush(stdout);
    const std::string body = path.find("frames") != std::string_view::npos ? IFRAME_PAGE : PAGE;
    return Asset{{body.begin(), body.end()}, "text/html"};
  };
  context.answer_bridge = [](const BridgeRequest& request) {
    std::printf("bridge cmd=%s window=%s webview=%s url=%s local=%d\n", request.command.c_str(),
                request.window_label.c_str(), request.webview_label.c_str(),
                request.page_url.c_str(), request.local ? 1 : 0);
    std::fflush(stdout);
    if (request.command.rfind("report:", 0) == 0) return BridgeReply{true, "\"noted\""};
    return BridgeReply{false, "Command " + request.command + " not allowed by ACL"};
  };
  if (auto started = backend->start(context); !started) {
    std::printf("start failed: %s\n", started.error().describe().c_str());
    return 2;
  }
  WindowOptions options;
  options.label = "vault";
  // HARNESS_URL: start somewhere else than the harness page.
  const char* start = std::getenv("HARNESS_URL");
  options.url = *net::Url::parse(start != nullptr ? start : "nerova://localhost/index.html");
  options.title = "Nerova Harness";
  options.inner_size = {1160, 800};
  options.min_inner_size = LogicalSize{480, 520};
  options.menu =
      MenuBar{{Submenu{"Nerova Vault",
                       true,
                       {MenuItem{"lock", "Lock vault", true}, MenuSeparator{},
                        MenuItem{"redirect", "Redirect_test", true},
                        MenuItem{"focus", "Focus", true}, MenuItem{"quit", "Quit", true}}}}};
  options.navigation_check = [](const net::Url& url) {
    const bool allowed = url.href().find("forbidden") == std::string::npos;
    std::printf("navigation %s %s\n", allowed ? "allow" : "refuse", url.href().c_str());
    std::fflush(stdout);
    return allowed;
  };
  options.new_window_handler = [](const net::Url& url, const NewWindowFeatures&) {
    std::printf("new_window %s\n", url.href().c_str());
    std::fflush(stdout);
    return NewWindowResponse::Deny;
  };
  Listener listener(*backend, options);
  // HARNESS_FOCUS_AFTER=<seconds>: from another thread, ask for the window to be
  // restored and focused, as a second launch would.
  std::jthread focus;
  if (const char* after = std::getenv("HARNESS_FOCUS_AFTER")) {
    focus = std::jthread([&backend, seconds = std::atoi(after)] {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      backend->dispatch([&backend] {
        auto restored = backend->unminimize(1);
        auto focused = backend->set_focus(1);
        std::printf("focus requested %d %d\n", restored ? 1 : 0, focused ? 1 : 0);
        std::fflush(stdout);
      });
    });
  }
  const int code = backend->run(listener);
  std::printf("run returned %d\n", code);
  return code;
}
