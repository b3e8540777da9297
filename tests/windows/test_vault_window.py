#!/usr/bin/env python3
"""The real nerova-vault.exe under Wine, on the stand-in WebView2 runtime.

The real runtime does not run under Wine; the stand-in (a test fixture,
tests/windows/webview2_standin) completes the environment and controller
asynchronously, records what the program asks of it and fires events into
the program's handlers on request. This test starts the program on a private
X server and Wine prefix and checks, from the stand-in's log, what the
program set up and how its handlers answered.

Further runs of the same program: the page bridge's answers, a Chinese
user interface language, a display scaled to 144 DPI, and a prefix with no
WebView2 runtime at all (the task dialog, then the stop with status 101).

Environment: NEROVA_VAULT_EXE, NEROVA_STANDIN_DIR (the folder holding
EBWebView/x64 and webview2-standin-ctl.exe), NEROVA_WINDOW_PROBE, NEROVA_WINE,
NEROVA_WORK_DIR, NEROVA_ARTIFACTS_DIR. Needs Xvfb, xdotool and ImageMagick's
import.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

# Nothing written beside the tests.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from wine_session import (Wine, read_log, screenshot, start_program, start_x_server,  # noqa: E402
                          session_folders, wait_for, win_path)

VAULT_URL = "https://vault.nerova.group/passwords"
VAULT_ARGUMENTS = ("--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
                   " --autoplay-policy=no-user-gesture-required")
SETTINGS_IN_ORDER = [
    ("IsStatusBarEnabled", False),
    ("AreDefaultContextMenusEnabled", True),
    ("IsZoomControlEnabled", False),
    ("AreDevToolsEnabled", False),
    ("IsScriptEnabled", True),
    ("IsGeneralAutofillEnabled", True),
    ("IsPinchZoomEnabled", False),
    ("IsSwipeNavigationEnabled", False),
    ("IsNonClientRegionSupportEnabled", True),
]
IPC_SCRIPT = ("Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
              "window.chrome.webview.postMessage(s) }) });")
# (uri, cancelled)
NAVIGATIONS = [
    ("https://vault.nerova.group/passwords/item", False),
    ("https://login.microsoftonline.com/common/oauth2", False),
    ("https://vqhzkcmrtnwbalpdfeyx.supabase.co/auth/v1/authorize", False),
    ("https://vqhzkcmrtnwbalpdfeyx.supabase.co/rest/v1/items", True),
    ("https://evil.example/", True),
    ("http://vault.nerova.group/passwords", True),
    ("https://vault.nerova.group:8443/", True),
    ("https://user:pw@vault.nerova.group/", True),
    ("https://vault.nerova.group.evil.example/", True),
    ("about:blank", True),
    ("data:text/html,hi", True),
    ("https://[bad", True),
]

STANDIN_VERSION = "145.0.3800.47"
STABLE_CLIENT_STATE = (r"HKCU\Software\Microsoft\EdgeUpdate\ClientState"
                       r"\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")
MISSING_RUNTIME_STOP = ("Failed to setup app: desktop: no WebView2 runtime is available "
                        "(0x80070002)")
DOWNLOAD_URL = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
MISSING_RUNTIME_CONTENT = (
    "Could not find the WebView2 Runtime.\n\n"
    "Make sure it is installed or download it from "
    f'<A href="{DOWNLOAD_URL}">{DOWNLOAD_URL}</A>\n\n'
    "You may have it installed on another user account, but it is not available for this one.\n")

# The menu bar's command ids, in the order of its items: "Lock vault" then
# "Quit". Wine does not let one process read another's menus, so the labels
# are seen in the screenshots and checked by the menu's own unit tests.
LOCK_COMMAND, QUIT_COMMAND = 1, 2

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def compiled_locale(work, name="zh_CN.UTF-8"):
    """A private compiled copy of `name` for LOCPATH: the machine may have none."""
    folder = work / "locales"
    folder.mkdir(exist_ok=True)
    source, charmap = name.split(".")
    subprocess.run(["localedef", "-i", source, "-f", charmap, str(folder / name)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return folder


def probe(wine, env, *args):
    result = subprocess.run([wine.wine, os.environ["NEROVA_WINDOW_PROBE"], *args], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=60, start_new_session=True)
    return result.stdout.decode("utf-8", errors="replace").strip()


def send_all(wine, ctl, env, commands):
    """Control commands to the stand-in, in order, through one run of its control tool."""
    batch = Path(os.environ["NEROVA_WORK_DIR"]) / "commands.txt"
    batch.write_text("".join(command + "\n" for command in commands), encoding="utf-8")
    wine.run(str(ctl), "--batch", win_path(batch), env=env)


def bridge_message(key, command, callback=11, error=12, **extra):
    return json.dumps(dict(cmd=command, invokeKey=key, contentType="application/json",
                           payload={}, options={}, callback=callback, error=error, **extra),
                      ensure_ascii=False)


def run_callback(callback_id, value):
    return f"window.__NEROVA__.runCallback({callback_id}, {json.dumps(value)});"


def bridge_calls(wine, ctl, log, env):
    """Page-bridge calls answered, refused or dropped, through WebMessageReceived."""
    scripts = [e["script"] for e in read_log(log) if e.get("event") == "add-script"]
    found = re.search(r'const INVOKE_KEY = "([0-9a-f]+)";', scripts[1] if len(scripts) > 1 else "")
    check(found is not None, "the bridge script carries the invoke key")
    if not found:
        return
    key = found.group(1)
    acl = "Command {} not allowed by ACL"
    unknown = "Command {} not found"
    # (what, message posted by the page, the script that answers it)
    answered = [
        ("app:version", bridge_message(key, "app:version"),
         run_callback(12, acl.format("app:version"))),
        ("updater:check", bridge_message(key, "updater:check", 3, 4),
         run_callback(4, acl.format("updater:check"))),
        ("updater:download_and_install", bridge_message(key, "updater:download_and_install"),
         run_callback(12, acl.format("updater:download_and_install"))),
        ("window:close", bridge_message(key, "window:close", 9007199254740992, 5),
         run_callback(5, acl.format("window:close"))),
        ("an unknown command", bridge_message(key, "vault:unlock"),
         run_callback(12, unknown.format("vault:unlock"))),
        ("an unknown operation of a known group", bridge_message(key, "app:secrets"),
         run_callback(12, unknown.format("app:secrets"))),
        ("a name with quotes and non-ASCII", bridge_message(key, 'x"</script>\u00e9\u2028'),
         run_callback(12, unknown.format('x"</script>\u00e9\u2028'))),
        # Beyond the limits, still answered: a call the page cannot tell was dropped never settles.
        ("an empty command", bridge_message(key, ""), run_callback(12, unknown.format(""))),
        ("a command of 257 bytes", bridge_message(key, "a" * 257),
         run_callback(12, unknown.format("a" * 257))),
        ("a message over 1 MiB", bridge_message(key, "app:version", 21, 22, pad="p" * (1 << 20)),
         run_callback(22, acl.format("app:version"))),
        ("the chunk collector", bridge_message(key, "bridge:fetch_chunk"),
         run_callback(12, "Command bridge:fetch_chunk has nothing to collect: "
                          "no operation is callable")),
    ]
    # (what, message posted by the page): nothing answers these.
    dropped = [
        ("a window.ipc message", "hello from the page"),
        ("not JSON", "{\"cmd\": \"app:version\", "),
        ("a JSON array", "[1, 2, 3]"),
        ("a wrong invoke key", bridge_message("0" * len(key), "app:version")),
        ("no invoke key", json.dumps({"cmd": "app:version", "callback": 1, "error": 2})),
        ("an empty command with a wrong key", bridge_message("0" * len(key), "")),
        ("a message over 1 MiB with a wrong key",
         bridge_message("0" * len(key), "app:version", pad="p" * (1 << 20))),
        ("a command that is not a string", bridge_message(key, 42)),
        ("no callback ids", json.dumps({"cmd": "app:version", "invokeKey": key})),
        ("callback id 0", bridge_message(key, "app:version", 0, 0)),
        ("a callback id beyond 2^53", bridge_message(key, "app:version", 1, 2 ** 53 + 1)),
        ("a negative callback id", bridge_message(key, "app:version", -1, -2)),
        ("a callback id as text", bridge_message(key, "app:version", "1", "2")),
    ]
    cases = answered + [(w, m, None) for w, m in dropped]
    send_all(wine, ctl, env, ["web-message " + message for _, message, _ in cases] +
             ["web-message-json " + bridge_message(key, "app:version")])
    for what, message, script in cases:
        events = [e for e in read_log(log) if e.get("event") == "web-message" and
                  e.get("kind") == "string" and e.get("message") == message]
        replies = events[-1].get("replies") if events else None
        expected = [{"kind": "script", "message": script}] if script else []
        check(replies == expected, ("answered " if script else "dropped ") + what +
              ("" if replies == expected else ": " + repr(replies)))
    # An object posted by the page is not a bridge call.
    events = [e for e in read_log(log) if e.get("event") == "web-message" and e.get("kind") == "json"]
    check(bool(events) and events[-1].get("replies") == [], "dropped a posted object")
    # Each answer completes later, from the message loop, as the runtime's do.
    deadline = time.monotonic() + 10
    while True:
        executed = [e for e in read_log(log) if e.get("event") == "script-executed"]
        if len(executed) >= len(answered) or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    check(len(executed) == len(answered) and
          all(e.get("handler_result") == "0x00000000" for e in executed),
          "every answer ran and completed")


def chinese_run(wine, exe, standin, work, artifacts):
    """The same program under a Chinese user interface language."""
    log = work / "standin-zh.jsonl"
    locales = compiled_locale(work)
    program, env = start_program(wine, exe, standin, log,
                                 {"LC_ALL": "zh_CN.UTF-8", "LANG": "zh_CN.UTF-8",
                                  "LOCPATH": str(locales)})
    try:
        created = wait_for(log, lambda e: e.get("event") == "create-environment")
        language = created[0]["options"]["values"].get("Language") if created else None
        check(language == "zh-CN", "Chinese: the web view's language is zh-CN (" + repr(language) + ")")
        check(program.poll() is None, "Chinese: the program runs")
        wait_for(log, lambda e: e.get("event") == "navigate")
        # The drop-down open, as a click on the menu bar opens it: the Chinese
        # labels are seen in the screenshot.
        x, y = probe(wine, env, "menubar").split()
        subprocess.run(["xdotool", "mousemove", x, y, "click", "1"], env=env, timeout=30)
        opened = ""
        for _ in range(25):
            opened = probe(wine, env, "popup")
            if opened:
                break
            time.sleep(0.2)
        check(bool(opened), "Chinese: a click on the menu bar opens its menu")
        screenshot(env, artifacts / "vault-window-zh.png")
        subprocess.run(["xdotool", "key", "Escape", "Escape"], env=env, timeout=30)
        probe(wine, env, "command", str(QUIT_COMMAND))
        check(program.wait(timeout=30) == 0, "Chinese: Quit ends the program with status 0")
    finally:
        if program.poll() is None:
            program.kill()


def scaled_run(wine, exe, standin, work, artifacts):
    """The prefix's display at 144 DPI: the client area is 1160 x 800 logical
    pixels. This time the runtime is an installed one, registered for the
    user in the 32-bit registry view, and the profile folder comes from
    WEBVIEW2_USER_DATA_FOLDER."""
    log = work / "standin-dpi.jsonl"
    desktop = r"HKCU\Control Panel\Desktop"
    wine.run("reg", "add", desktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f")
    # An installed runtime's folder is named after its version.
    installed = work / "installed" / STANDIN_VERSION
    installed.parent.mkdir(exist_ok=True)
    if not installed.is_symlink():
        installed.symlink_to(standin)
    wine.run("reg", "add", STABLE_CLIENT_STATE, "/v", "EBWebView", "/t", "REG_SZ",
             "/d", win_path(installed), "/f", "/reg:32")
    profile = r"C:\users\Public\nerova-profile"
    program, env = start_program(wine, exe, None, log, {"WEBVIEW2_USER_DATA_FOLDER": profile})
    try:
        created = wait_for(log, lambda e: e.get("event") == "create-environment")
        check(bool(created) and created[0].get("runtime_type") == 0 and
              created[0].get("user_data_folder") == profile,
              "the installed runtime from the registry, the profile from the variable " +
              repr([(e.get("runtime_type"), e.get("user_data_folder")) for e in created]))
        check(bool(wait_for(log, lambda e: e.get("event") == "navigate")), "144 DPI: the web view")
        client = probe(wine, env, "client")
        check(client == "1740x1200", "144 DPI: client area 1740 x 1200 (" + client + ")")
        bounds = [e["bounds"] for e in read_log(log) if e.get("event") == "put-bounds"]
        check(bool(bounds) and bounds[-1] == {"left": 0, "top": 0, "right": 1740, "bottom": 1200},
              "144 DPI: the web view fills it " + repr(bounds[-1:]))
        screenshot(env, artifacts / "vault-window-144dpi.png")
        probe(wine, env, "resize", "100", "100")
        smallest = probe(wine, env, "client")
        check(smallest == "720x780", "144 DPI: no smaller than 720 x 780 (" + smallest + ")")
        probe(wine, env, "command", str(QUIT_COMMAND))
        check(program.wait(timeout=30) == 0, "144 DPI: Quit ends the program with status 0")
    finally:
        if program.poll() is None:
            program.kill()
        wine.run("reg", "delete", desktop, "/v", "LogPixels", "/f")
        wine.run("reg", "delete", STABLE_CLIENT_STATE, "/f", "/reg:32")


def record_browser(wine, work):
    """The prefix's default browser becomes a script that writes down the
    addresses it is given (Wine hands what ShellExecuteW opens to the first of
    the "Browsers" it can start). Returns the file it writes to."""
    opened = work / "opened-addresses.txt"
    browser = work / "record-address.sh"
    browser.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{opened}"\n', encoding="utf-8")
    browser.chmod(0o755)
    wine.run("reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/t", "REG_SZ",
             "/d", str(browser), "/f")
    return opened


def opened_addresses(opened, count, limit=15):
    """The addresses the default browser was given, once `count` have come (or the time is up)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        lines = opened.read_text().splitlines() if opened.exists() else []
        if len(lines) >= count:
            time.sleep(0.5)  # one too many would have come by now
            break
        time.sleep(0.2)
    addresses = opened.read_text().splitlines() if opened.exists() else []
    opened.unlink(missing_ok=True)
    return addresses


def missing_runtime_run(wine, exe, work, artifacts, opened):
    """No runtime anywhere: the task dialog, then the stop with status 101."""
    stderr = work / "missing-runtime.stderr"
    with stderr.open("wb") as sink:
        program = subprocess.Popen([wine.wine, str(exe)], env=wine.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=sink)
    try:
        deadline = time.monotonic() + 45
        lines = []
        while time.monotonic() < deadline and program.poll() is None:
            lines = probe(wine, wine.env, "dialog", "Error").splitlines()
            if lines:
                break
            time.sleep(0.3)
        (artifacts / "missing-runtime-dialog.txt").write_text("\n".join(lines) + "\n",
                                                              encoding="utf-8")
        screenshot(wine.env, artifacts / "missing-runtime-dialog.png")
        check(lines[:1] == ["Error"], "missing runtime: a dialog titled Error " + repr(lines[:1]))
        texts = [line.split("|", 2)[2] for line in lines[1:] if line.count("|") >= 2]
        content = MISSING_RUNTIME_CONTENT.replace("\n", "~")
        check(content in texts or content.rstrip("~") in texts,
              "missing runtime: the content with its link " + repr(texts))
        buttons = [line for line in lines[1:] if line.startswith("Button|")]
        check(buttons == ["Button|1|OK"], "missing runtime: one button, OK " + repr(buttons))
        # The link, from the keyboard: it takes the focus first, then Enter follows it.
        # Without a window manager the keyboard goes to the window under the pointer.
        x, y = probe(wine, wine.env, "centre", "Error").split()
        subprocess.run(["xdotool", "mousemove", x, y, "sleep", "0.2", "key", "Tab", "Return"],
                       env=wine.env, timeout=30)
        addresses = opened_addresses(opened, 1)
        check(addresses == [DOWNLOAD_URL],
              "missing runtime: the link opens the download page " + repr(addresses))
        check(program.poll() is None, "missing runtime: the dialog waits for the user")
        # The dialog may be cancelled: Alt+F4 closes it. (Wine's task dialog
        # does not take Escape for a cancel; Windows' does.)
        subprocess.run(["xdotool", "key", "alt+F4"], env=wine.env, timeout=30)
        try:
            status = program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            check(False, "missing runtime: Alt+F4 closes the dialog")
            probe(wine, wine.env, "dismiss", "Error")
            try:
                status = program.wait(timeout=30)
            except subprocess.TimeoutExpired:
                status = None
        check(status == 101, "missing runtime: exit status 101 (" + repr(status) + ")")
        printed = stderr.read_text(encoding="utf-8", errors="replace").splitlines()
        check(MISSING_RUNTIME_STOP in printed, "missing runtime: " + MISSING_RUNTIME_STOP)
    finally:
        if program.poll() is None:
            program.kill()
        if stderr.exists():
            shutil.copy(stderr, artifacts / "missing-runtime.stderr")


def main():
    exe, standin, work, artifacts, log = session_folders()
    ctl = standin / "webview2-standin-ctl.exe"

    xvfb, display = start_x_server()
    wine = Wine(work)
    program = None
    try:
        wine.start(display)
        opened = record_browser(wine, work)
        program, program_env = start_program(wine, exe, standin, log)
        navigations = wait_for(log, lambda e: e.get("event") == "navigate")
        check(bool(navigations), "the web view was created and navigated")
        if not navigations:
            return
        check(navigations[0]["uri"] == VAULT_URL, "the first navigation is the vault URL")

        events = read_log(log)
        created = [e for e in events if e.get("event") == "create-environment"]
        check(len(created) == 1, "one environment")
        options = created[0]["options"] if created else {}
        values = options.get("values", {})
        check(options.get("missing_revisions") == [], "all eight option revisions answer")
        check(values.get("AdditionalBrowserArguments") == VAULT_ARGUMENTS, "browser arguments")
        check(values.get("TargetCompatibleBrowserVersion") == "145.0.3800.47", "target version")
        check(values.get("EnableTrackingPrevention") is True, "tracking prevention on")
        check(values.get("ReleaseChannels") == 15 and values.get("ChannelSearchKind") == 0,
              "all channels, most stable first")
        check(values.get("AreBrowserExtensionsEnabled") is False and
              values.get("AllowSingleSignOnUsingOSPrimaryAccount") is False and
              values.get("ExclusiveUserDataFolderAccess") is False and
              values.get("IsCustomCrashReportingEnabled") is False and
              values.get("CustomSchemeRegistrations") == [] and
              values.get("ScrollBarStyle") == 0, "the options that stay off")
        check(values.get("Language") == "en-US", "language from the UI language")
        check(created and created[0].get("user_data_folder", "").endswith(
            "\\AppData\\Local\\group.nerova.vault.windows"), "profile under local app data")

        settings = [(e["name"], e["value"]) for e in events if e.get("event") == "setting"]
        check(settings == SETTINGS_IN_ORDER, "settings in order: " + repr(settings))
        scripts = [e["script"] for e in events if e.get("event") == "add-script"]
        check(len(scripts) == 3 and scripts[0] == IPC_SCRIPT, "the three page scripts")
        check(any(e.get("event") == "add-web-resource-filter" for e in events),
              "the shell's scheme is served")

        bridge_calls(wine, ctl, log, program_env)
        check(program.poll() is None, "the program runs after the bridge calls")

        new_windows = ("https://example.com/page", "http://example.com/", "https://example.com:8443/")
        send_all(wine, ctl, program_env,
                 ["navigation-starting " + uri for uri, _ in NAVIGATIONS] +
                 ["new-window-requested " + uri for uri in new_windows] +
                 ["context-menu back,reload,inspectElement"])
        for uri, cancelled in NAVIGATIONS:
            answers = [e for e in read_log(log)
                       if e.get("event") == "navigation-starting" and e.get("trigger") == "command"
                       and e.get("uri") == uri]
            check(bool(answers) and answers[-1].get("cancelled") == cancelled,
                  ("cancelled " if cancelled else "allowed ") + uri)

        for uri in new_windows:
            answers = [e for e in read_log(log)
                       if e.get("event") == "new-window-requested" and e.get("uri") == uri]
            check(bool(answers) and answers[-1].get("handled") is True and
                  not answers[-1].get("new_window_set"), "new window handled, none opened: " + uri)
        # Only the plain https address goes to the default browser.
        addresses = opened_addresses(opened, 1)
        check(addresses == [new_windows[0]], "the default browser got " + repr(addresses))

        menus = [e for e in read_log(log) if e.get("event") == "context-menu"]
        check(bool(menus) and menus[-1].get("items_after") == ["back", "reload"],
              "no inspect entry in the context menu")

        subprocess.run(["import", "-display", display, "-window", "root",
                        str(artifacts / "vault-window.png")], timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(program.poll() is None, "the program is still running")

        # The window as the user sees it, and its menu.
        check(probe(wine, program_env, "client") == "1160x800", "client area 1160 x 800 at 96 DPI")
        probe(wine, program_env, "resize", "100", "100")
        smallest = probe(wine, program_env, "client")
        check(smallest == "480x520", "no smaller than 480 x 520 (" + smallest + ")")
        probe(wine, program_env, "resize", "2300", "1500")
        width, height = (int(n) for n in probe(wine, program_env, "client").split("x"))
        check(width > 1160 and height > 800, f"grows beyond its first size ({width}x{height})")
        before = len([e for e in read_log(log) if e.get("event") == "navigate"])
        probe(wine, program_env, "command", str(LOCK_COMMAND))
        wait_for(log, lambda e: e.get("event") == "navigate" and
                 len([n for n in read_log(log) if n.get("event") == "navigate"]) > before, limit=10)
        navigations = [e for e in read_log(log) if e.get("event") == "navigate"]
        check(len(navigations) == before + 1 and navigations[-1]["uri"] == VAULT_URL,
              "Lock navigates to the vault URL again")
        probe(wine, program_env, "command", str(QUIT_COMMAND))
        try:
            status = program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, "Quit ends the program with status 0 (" + repr(status) + ")")

        chinese_run(wine, exe, standin, work, artifacts)
        scaled_run(wine, exe, standin, work, artifacts)
        missing_runtime_run(wine, exe, work, artifacts, opened)
    finally:
        if program is not None and program.poll() is None:
            program.kill()
        wine.stop()
        xvfb.kill()
        if log.exists():
            shutil.copy(log, artifacts / "standin.jsonl")


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} failed", file=sys.stderr)
        sys.exit(1)
