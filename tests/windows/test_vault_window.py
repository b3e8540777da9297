#!/usr/bin/env python3
"""The real nerova-vault.exe under Wine, on the stand-in WebView2 runtime.

The real runtime does not run under Wine; the stand-in (a test fixture,
tests/windows/webview2_standin) completes the environment and controller
asynchronously, records what the program asks of it and fires events into
the program's handlers on request. This test starts the program on a private
X server and Wine prefix and checks, from the stand-in's log, what the
program set up and how its handlers answered.

Environment: NEROVA_VAULT_EXE, NEROVA_STANDIN_DIR (the folder holding
EBWebView/x64 and webview2-standin-ctl.exe), NEROVA_WINE, NEROVA_WORK_DIR,
NEROVA_ARTIFACTS_DIR.
"""
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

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

# The menu bar's command ids, in the order of its items: "Lock vault" then
# "Quit". Wine does not let one process read another's menus, so the labels
# are seen in the screenshots and checked by the menu's own unit tests.
LOCK_COMMAND, QUIT_COMMAND = 1, 2

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def win_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Wine:
    def __init__(self, work):
        self.wine = os.environ.get("NEROVA_WINE", "/usr/lib/wine/wine64")
        self.server = str(Path(self.wine).with_name("wineserver"))
        self.env = dict(os.environ, WINEPREFIX=str(work / "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        for name in ("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "WEBVIEW2_USER_DATA_FOLDER",
                     "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "WEBVIEW2_RELEASE_CHANNELS",
                     "WEBVIEW2_CHANNEL_SEARCH_KIND"):
            self.env.pop(name, None)

    def run(self, *args, timeout=60, env=None):
        # Never pipes: Wine's own processes, started with the first program,
        # would inherit them and keep them open.
        return subprocess.run([self.wine, *args], env=env or self.env, timeout=timeout,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)

    def start(self, display):
        self.env["DISPLAY"] = display
        self.run("wineboot", "-i", timeout=180)
        subprocess.run([self.server, "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.run("cmd", "/c", "exit")

    def stop(self):
        subprocess.run([self.server, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_x_server():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1200x24",
                             "-nolisten", "tcp"], pass_fds=(write,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    if not number:
        raise SystemExit("Xvfb did not start")
    return xvfb, ":" + number


def read_log(path):
    if not path.exists():
        return []
    events = []
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
        try:
            events.append(json.loads(line))
        except json.JSONDecodeError:
            pass
    return events


def wait_for(path, predicate, limit=45):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        found = [e for e in read_log(path) if predicate(e)]
        if found:
            return found
        time.sleep(0.2)
    return []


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


def start_program(wine, exe, standin, log, extra_env=None):
    env = dict(wine.env, WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=win_path(standin),
               NEROVA_WEBVIEW2_STANDIN_LOG=win_path(log), **(extra_env or {}))
    program = subprocess.Popen([wine.wine, str(exe)], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return program, env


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
        subprocess.run(["import", "-display", env["DISPLAY"], "-window", "root",
                        str(artifacts / "vault-window-zh.png")], timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        probe(wine, env, "command", str(QUIT_COMMAND))
        check(program.wait(timeout=30) == 0, "Chinese: Quit ends the program with status 0")
    finally:
        if program.poll() is None:
            program.kill()


def main():
    exe = Path(os.environ["NEROVA_VAULT_EXE"])
    standin = Path(os.environ["NEROVA_STANDIN_DIR"])
    work = Path(os.environ["NEROVA_WORK_DIR"])
    artifacts = Path(os.environ["NEROVA_ARTIFACTS_DIR"])
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    artifacts.mkdir(parents=True, exist_ok=True)
    log = work / "standin.jsonl"
    ctl = standin / "webview2-standin-ctl.exe"

    xvfb, display = start_x_server()
    wine = Wine(work)
    program = None
    try:
        wine.start(display)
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

        for uri, cancelled in NAVIGATIONS:
            wine.run(str(ctl), "navigation-starting " + uri, env=program_env)
            answers = [e for e in read_log(log)
                       if e.get("event") == "navigation-starting" and e.get("trigger") == "command"
                       and e.get("uri") == uri]
            check(bool(answers) and answers[-1].get("cancelled") == cancelled,
                  ("cancelled " if cancelled else "allowed ") + uri)

        for uri in ("https://example.com/page", "http://example.com/", "https://example.com:8443/"):
            wine.run(str(ctl), "new-window-requested " + uri, env=program_env)
            answers = [e for e in read_log(log)
                       if e.get("event") == "new-window-requested" and e.get("uri") == uri]
            check(bool(answers) and answers[-1].get("handled") is True and
                  not answers[-1].get("new_window_set"), "new window handled, none opened: " + uri)

        wine.run(str(ctl), "context-menu back,reload,inspectElement", env=program_env)
        menus = [e for e in read_log(log) if e.get("event") == "context-menu"]
        check(bool(menus) and menus[-1].get("items_after") == ["back", "reload"],
              "no inspect entry in the context menu")

        subprocess.run(["import", "-display", display, "-window", "root",
                        str(artifacts / "vault-window.png")], timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(program.poll() is None, "the program is still running")

        # The window as the user sees it, and its menu.
        check(probe(wine, program_env, "client") == "1160x800", "client area 1160 x 800 at 96 DPI")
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
