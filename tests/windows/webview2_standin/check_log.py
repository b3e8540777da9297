#!/usr/bin/env python3
"""Checks the WebView2 stand-in's log (a test fixture) after a self-test scenario.

    check_log.py main <log>           the full round trip driven by selftest.sh
    check_log.py failure-create <log> the export refused to create an environment
    check_log.py failure-environment <log>
    check_log.py failure-controller <log>

Exits 0 when every expectation holds; prints each failed expectation otherwise.
"""
import base64
import json
import sys

IPC_SCRIPT = ("Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: "
              "s => window.chrome.webview.postMessage(s) }) });")
ESCAPING_SCRIPT = 'window.__standin = "\u00fcn\u00efc\u00f6d\u00e9 \u2713\\n";\t// tab, quote " and backslash \\'
SETTINGS_IN_ORDER = [
    ("IsStatusBarEnabled", False), ("AreDefaultContextMenusEnabled", True), ("IsZoomControlEnabled", False),
    ("AreDevToolsEnabled", False), ("IsScriptEnabled", True), ("AreBrowserAcceleratorKeysEnabled", False),
    ("IsGeneralAutofillEnabled", False), ("IsPinchZoomEnabled", False), ("IsSwipeNavigationEnabled", False),
    ("IsNonClientRegionSupportEnabled", True),
]
EXPECTED_OPTIONS = {
    "AdditionalBrowserArguments": "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
                                  "--autoplay-policy=no-user-gesture-required",
    "TargetCompatibleBrowserVersion": "145.0.3800.47",
    "AllowSingleSignOnUsingOSPrimaryAccount": False,
    "ExclusiveUserDataFolderAccess": False,
    "IsCustomCrashReportingEnabled": False,
    "CustomSchemeRegistrations": [{"SchemeName": "nerova-test", "TreatAsSecure": True, "HasAuthorityComponent": True,
                                   "AllowedOrigins": ["https://allowed.example"]}],
    "EnableTrackingPrevention": True,
    "AreBrowserExtensionsEnabled": False,
    "ChannelSearchKind": 0,
    "ReleaseChannels": 15,
    "ScrollBarStyle": 0,
}
MENU = ["back", "forward", "reload", "saveAs", "print", "copy", "paste", "inspectElement"]


class Checker:
    def __init__(self, path):
        self.failures = []
        with open(path, encoding="utf-8") as log:
            self.lines = [json.loads(line) for line in log if line.strip()]

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition

    def events(self, name, **fields):
        return [line for line in self.lines if line["event"] == name and all(line.get(k) == v for k, v in fields.items())]

    def one(self, name, **fields):
        found = self.events(name, **fields)
        self.expect(len(found) == 1, f"expected one {name} {fields or ''}, found {len(found)}")
        return found[0] if found else {}

    def well_formed(self):
        seqs = [line["seq"] for line in self.lines]
        self.expect(seqs == list(range(1, len(seqs) + 1)), "seq numbers are not 1..n in file order")
        self.expect(len({line["pid"] for line in self.lines}) == 1, "lines from more than one process")

    def created_environment(self, result="0x00000000"):
        create = self.one("create-environment")
        self.expect(create.get("unknown_flag") is True, "the export's first argument was not true")
        self.expect(create.get("runtime_type") == 1, "runtime_type is not 1 (fixed version)")
        self.expect(str(create.get("user_data_folder", "")).endswith("host-profile"), "user data folder not passed through")
        self.expect(create.get("pinned") is True, "the runtime did not pin itself")
        self.expect(create.get("sta") is True, "the caller was not in a single-threaded apartment")
        self.expect(create.get("result") == result, f"create result {create.get('result')} != {result}")
        return create.get("options", {})


def check_main(c):
    c.well_formed()
    options = c.created_environment()
    values = options.get("values", {})
    for name, value in EXPECTED_OPTIONS.items():
        c.expect(values.get(name) == value, f"option {name} = {values.get(name)!r}, expected {value!r}")
    c.expect(isinstance(values.get("Language"), str) and values["Language"], "no language option")
    c.expect(options.get("missing_revisions") == [], f"option revisions not answered: {options.get('missing_revisions')}")
    c.expect(options.get("getter_errors") == {}, f"option getters failed: {options.get('getter_errors')}")
    c.expect(options.get("not_cotaskmem") == [], "strings not from CoTaskMemAlloc")
    c.one("control-window", **{"class": "NerovaWebView2StandinControl"})
    c.one("environment-created", result="0x00000000")
    controller = c.one("create-controller", parent_class="NerovaStandinHostWindow")
    c.expect(controller.get("client_width", 0) > 0 and controller.get("client_height", 0) > 0, "parent has no client area")
    c.one("controller-created", result="0x00000000")

    settings = [(line["name"], line["value"]) for line in c.events("setting")]
    c.expect(settings == SETTINGS_IN_ORDER, f"settings applied as {settings}")
    handlers = {line["name"] for line in c.events("add-handler", modelled=True)}
    c.expect(handlers == {"NavigationStarting", "NewWindowRequested", "WebMessageReceived", "WebResourceRequested",
                          "ContextMenuRequested"}, f"handlers registered: {sorted(handlers)}")
    c.one("add-web-resource-filter", uri="https://assets.example/*", context=0)
    scripts = c.events("add-script")
    c.expect([s["script"] for s in scripts] == [IPC_SCRIPT, ESCAPING_SCRIPT], "scripts not recorded verbatim")
    added = {line["id"] for line in c.events("script-added", handler_result="0x00000000")}
    c.expect(added == {s["id"] for s in scripts}, "script registrations did not all complete")
    bounds = c.one("put-bounds").get("bounds", {})
    c.expect(bounds.get("right", 0) > 0 and bounds.get("bottom", 0) > 0, f"bounds {bounds}")
    c.one("put-visible", value=True)
    c.one("move-focus", reason=0)
    c.one("wrong-thread", method="ICoreWebView2::Navigate")
    c.expect(not c.events("navigate", uri="https://allowed.example/from-worker"), "a call from another thread was served")

    navigate = c.one("navigate", uri="https://allowed.example/start")
    first = c.one("navigation-starting", trigger="navigate")
    c.expect(first.get("uri") == "https://allowed.example/start" and first.get("cancelled") is False, "first navigation not allowed")
    c.expect(first.get("seq", 0) > navigate.get("seq", 0) and first.get("seq", 0) > c.events("controller-handler-returned")[0]["seq"],
             "NavigationStarting fired inside Navigate instead of from the message loop")
    evil = c.one("navigation-starting", uri="https://evil.example/phish")
    c.expect(evil.get("cancelled") is True and evil.get("source") == "https://allowed.example/start", "foreign navigation not cancelled")
    c.expect(c.one("navigation-starting", uri="https://allowed.example/next").get("cancelled") is False, "allowed navigation cancelled")

    window = c.one("new-window-requested", uri="https://elsewhere.example/page")
    c.expect(window.get("handled") is True and window.get("new_window_set") is False, f"new window {window}")

    later = c.one("new-window-requested", uri="https://elsewhere.example/deferred")
    c.expect(later.get("handled") is True, "the deferred decision was not recorded")
    marks = [line for line in c.events("event-deferred") if line.get("uri") == "https://elsewhere.example/deferred"]
    c.expect(len(marks) == 1 and marks[0]["seq"] < later.get("seq", 0), "the deferral was not waited for")

    text = c.one("web-message", kind="string", message="hello w\u00f6rld")
    c.expect(text.get("replies") == [{"kind": "string", "message": "echo:hello w\u00f6rld"}], f"string reply {text.get('replies')}")
    c.one("post-web-message", kind="string", message="echo:hello w\u00f6rld", during_event=True)
    json_message = c.one("web-message", kind="json", message='{"a":1}')
    c.expect(json_message.get("replies") == [{"kind": "json", "message": '{"echo":{"a":1}}'}], "json reply")

    script = 'window.answer(1, "ok");'
    ran = c.one("web-message", kind="string", message="run " + script)
    c.expect(ran.get("replies") == [{"kind": "script", "message": script}], f"script reply {ran.get('replies')}")
    asked = c.one("execute-script", script=script, during_event=True)
    done = c.one("script-executed", result="null", handler_result="0x00000000")
    c.expect(done.get("seq", 0) > ran.get("seq", 0) > asked.get("seq", 0),
             "ExecuteScript completed inside the call instead of from the message loop")

    page = c.one("web-resource-request", uri="https://assets.example/app.js").get("response", {})
    c.expect(page.get("status") == 200 and page.get("reason") == "OK", f"response {page}")
    c.expect(page.get("headers") == [["Content-Type", "text/plain; charset=utf-8"], ["X-Nerova-Standin", "host"]], "response headers")
    c.expect(page.get("body_text") == "served GET https://assets.example/app.js \u2713", f"body {page.get('body_text')!r}")
    binary = c.one("web-resource-request", uri="https://assets.example/binary", context=3).get("response", {})
    c.expect(base64.b64decode(binary.get("body_base64", "")) == bytes(range(256)) and "body_text" not in binary, "binary body")
    missing = c.one("web-resource-request", uri="https://assets.example/missing.css", context=2).get("response", {})
    c.expect(missing.get("status") == 404 and missing.get("reason") == "Not Found", f"missing {missing}")
    c.expect(c.one("web-resource-request", uri="https://other.example/api").get("matched") is False, "unfiltered request fired")

    menu = c.one("context-menu")
    c.expect(menu.get("items_before") == MENU and menu.get("items_after") == MENU[:-1], f"context menu {menu}")

    state = c.one("state")
    c.expect(state.get("source") == "https://allowed.example/next", "state source")
    c.expect(all(count == 1 for count in state.get("handlers", {}).values()), "state handler counts")
    c.expect(all(state.get("settings", {}).get(name) == value for name, value in SETTINGS_IN_ORDER), "state settings")

    reasons = [line["reason"] for line in c.events("command-rejected")]
    for reason in ["unknown command", "navigation-starting needs one URI", "web-resource-request needs <method> <uri> [context]",
                   "not UTF-8", "not a stand-in command", "context-menu takes comma-separated item names"]:
        c.expect(reason in reasons, f"no rejection for: {reason}")
    c.one("web-message", kind="string", message="quit")
    c.expect(c.lines[-2:] and [line["event"] for line in c.lines[-2:]] == ["controller-close", "web-view-closed"], "did not end by closing")
    c.expect(not c.events("unsupported"), f"unsupported calls: {c.events('unsupported')}")


def check_failure(c, point):
    c.well_formed()
    if point == "create":
        c.created_environment(result="0x80070002")
        c.expect(not c.events("environment-created"), "environment created although the export failed")
        return
    options = c.created_environment()
    if point == "environment":
        c.one("environment-created", result="0x80004005")
        c.expect(not c.events("create-controller"), "controller requested without an environment")
        return
    c.one("controller-created", result="0x8007139f")
    c.expect(options.get("not_cotaskmem") == ["Language"], f"foreign string not noticed: {options.get('not_cotaskmem')}")
    c.expect(options.get("values", {}).get("Language") == "xx-FOREIGN", "foreign string not read")
    c.expect(not c.events("setting"), "settings applied without a controller")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 64
    mode, path = sys.argv[1:]
    checker = Checker(path)
    if mode == "main":
        check_main(checker)
    elif mode.startswith("failure-"):
        check_failure(checker, mode[len("failure-"):])
    else:
        print(__doc__)
        return 64
    for failure in checker.failures:
        print(f"FAIL [{mode}] {failure}")
    print(f"{mode}: {len(checker.lines)} log lines, {len(checker.failures)} failed expectations")
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())
