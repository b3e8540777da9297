"""Wine and X server helpers shared by the Windows build's end-to-end tests.

Each test runs the real programs in a Wine prefix of its own, on a private
Xvfb, with the stand-in WebView2 runtime (tests/windows/webview2_standin)
writing its log where the test reads it.
"""
import json
import os
import shutil
import subprocess
import time
from pathlib import Path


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
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "2400x1600x24",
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
    # Lines end in "\n" only: U+2028 inside a message is not a line break.
    for line in path.read_text(encoding="utf-8", errors="replace").split("\n"):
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


def start_program(wine, exe, standin, log, extra_env=None):
    """The program on the stand-in: as a fixed-version runtime in `standin`, or
    (None) wherever the lookup finds one."""
    env = dict(wine.env, NEROVA_WEBVIEW2_STANDIN_LOG=win_path(log), **(extra_env or {}))
    if standin is not None:
        env["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = win_path(standin)
    program = subprocess.Popen([wine.wine, str(exe)], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return program, env


def screenshot(env, path):
    subprocess.run(["import", "-display", env["DISPLAY"], "-window", "root", str(path)],
                   timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def session_folders():
    """The program, the stand-in runtime, a fresh work folder, the artifacts
    folder and the stand-in's log file, from the test's environment."""
    exe = Path(os.environ["NEROVA_VAULT_EXE"])
    standin = Path(os.environ["NEROVA_STANDIN_DIR"])
    work = Path(os.environ["NEROVA_WORK_DIR"])
    artifacts = Path(os.environ["NEROVA_ARTIFACTS_DIR"])
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    artifacts.mkdir(parents=True, exist_ok=True)
    return exe, standin, work, artifacts, work / "standin.jsonl"
