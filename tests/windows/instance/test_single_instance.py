#!/usr/bin/env python3
"""One instance per session: the real nerova-vault.exe launched again and again under Wine.

The first launch runs on the stand-in WebView2 runtime (as in test_vault_window.py) on a
private X server and Wine prefix. Later launches are real processes of the same program;
nerova-instance-probe.exe looks at the lock and the forwarding window from outside, sends
its own WM_COPYDATA messages, and plays first instances the program cannot be: one that
records what it is sent, one without a window, one that never answers.

Environment: NEROVA_VAULT_EXE, NEROVA_VAULT_DIAGNOSTICS_EXE (the program's test build, which writes its
diagnostics to NEROVA_DIAGNOSTICS_LOG), NEROVA_STANDIN_DIR, NEROVA_INSTANCE_PROBE,
NEROVA_WINE, NEROVA_WORK_DIR, NEROVA_ARTIFACTS_DIR.
"""
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

# The Windows tests' shared Wine and X server helpers; nothing written beside them.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from wine_session import (Wine, read_log, start_program, start_x_server,  # noqa: E402
                          session_folders, wait_for, win_path)

IDENTIFIER = "group.nerova.vault.windows"
WS_CLIPSIBLINGS = 0x04000000
NOT_FOUND_WARNING = ("single_instance detected an existing instance mutex, but the target "
                     "window was not found within 1000ms")
# ERROR_TIMEOUT: the first instance did not answer within 10000 ms.
TIMEOUT_WARNING = ("single_instance failed to forward arguments to the running instance "
                   "within 10000ms (error 1460)")

# What the forwarding window's class is registered with: nothing but its procedure.
CLASS_PROPERTIES = {"class_style": "0x00000000", "class_extra": "0", "window_extra": "0",
                    "class_icon": "0", "class_small_icon": "0", "class_cursor": "0",
                    "class_brush": "0", "class_menu": "0", "class_module_is_program": "1",
                    "top_level": "1", "owner": "0", "menu": "0", "foreground": "0"}

# Later launches of the program: (what, extra arguments, what the vault window is doing).
LAUNCHES = [
    ("plain", [], "normal"),
    ("minimized", [], "minimized"),
    ("behind another window, extra arguments", ["--new-window", "https://example.com/x",
                                                "C:\\Users\\me\\file.txt", ""], "covered"),
    ("already in front", ["a|b"], "normal"),
]

# Messages sent to the forwarding window while the vault window is minimized:
# (what, tag, payload, whether the program's handler runs and restores it).
MESSAGES = [
    ("current layout", 1543, (b"C:\\dir\0C:\\nerova-vault.exe\0--x").hex(), True),
    ("earlier layout, cut at 0x00", 1542, (b"C:\\dir|C:\\nerova-vault.exe|a\0b").hex(), True),
    ("empty payload", 1543, "-", True),
    ("no data, a length", 1543, "null:16", True),
    ("malformed UTF-8", 1543, "fffe00c328c3", True),
    ("malformed UTF-8, earlier layout", 1542, "ff7cc328", True),
    ("unknown tag", 1544, (b"C:\\dir\0x").hex(), False),
    ("tag 0", 0, "-", False),
]

SIMULTANEOUS = 6

failures = []
started = time.monotonic()


def stage(name):
    print(f"---- {name} ({time.monotonic() - started:.1f} s)", flush=True)


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


class Probe:
    def __init__(self, wine, env):
        self.wine, self.env, self.exe = wine, env, os.environ["NEROVA_INSTANCE_PROBE"]

    def __call__(self, *args):
        result = subprocess.run([self.wine.wine, self.exe, *map(str, args)], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=60, start_new_session=True)
        text = result.stdout.decode("utf-8", errors="replace")
        values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
        values["exit"] = result.returncode
        return values

    def start(self, *args):
        return subprocess.Popen([self.wine.wine, self.exe, *map(str, args)], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)


class Part:
    """A probe process that keeps a window or the lock until its folder's stop file appears."""

    def __init__(self, probe, folder, *args, ready="held"):
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        self.folder = folder
        self.process = probe.start(*args)
        deadline = time.monotonic() + 30
        while not (folder / ready).exists() and time.monotonic() < deadline:
            time.sleep(0.05)

    def stop(self):
        (self.folder / "stop").touch()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()


def launch(wine, exe, args=(), env=None, cwd=None):
    """One later launch; its exit status and how long it took."""
    begun = time.monotonic()
    # Never pipes: see Wine.run.
    result = subprocess.run([wine.wine, str(exe), *args], env=env or wine.env, timeout=60,
                            cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return result.returncode, time.monotonic() - begun


def count(log, event):
    return len([e for e in read_log(log) if e.get("event") == event])


def mapped(display, title):
    """Whether the X server shows a window of that title (Wine maps what Windows would draw)."""
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"], timeout=30,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    ids = [line.split()[0] for line in tree.splitlines() if f'"{title}"' in line]
    states = [subprocess.run(["xwininfo", "-display", display, "-id", i], timeout=30,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
              for i in ids]
    return [("IsViewable" in state) for state in states]


def protocol(probe, forced, display):
    check(mapped(display, IDENTIFIER + "-siw") == [False], "the forwarding window is never shown")
    info = probe("inspect", IDENTIFIER)
    check(info.get("mutex") == "1" and info.get("mutex_local") == "1",
          "the lock is the mutex " + IDENTIFIER + "-sim in the session's namespace")
    check(info.get("window") == "1", "the forwarding window is found by class and title")
    check(info.get("exstyle") == "0x080800A0", "extended style " + repr(info.get("exstyle")))
    # Every top-level window has WS_CLIPSIBLINGS; the system adds it whatever is asked.
    check(forced.get("set_again_style") == f"0x{0x90000000 | WS_CLIPSIBLINGS:08X}" and
          forced.get("popup_style") == f"0x{0x80000000 | WS_CLIPSIBLINGS:08X}",
          "the system keeps WS_CLIPSIBLINGS on any top-level window: " + repr(forced))
    check(info.get("style") == forced.get("set_again_style"),
          "style WS_POPUP | WS_VISIBLE as the system keeps it: " + repr(info.get("style")))
    wrong = {k: info.get(k) for k, v in CLASS_PROPERTIES.items() if info.get(k) != v}
    check(not wrong, "class and window properties" + (": " + repr(wrong) if wrong else ""))


def later_launches(wine, exe, probe, log, work, first):
    environments, navigations = count(log, "create-environment"), count(log, "navigate")
    placed = probe("vault").get("normal_rect")
    for what, args, state in LAUNCHES:
        cover = None
        if state == "minimized":
            probe("minimize")
        elif state == "covered":
            cover = Part(probe, work / "cover", "cover", win_path(work / "cover"), ready="covered")
        before = probe("vault")
        check(before.get("iconic") == "1" if state == "minimized" else
              before.get("foreground") == ("0" if state == "covered" else "1"),
              what + ": set up " + repr(before))
        status, _ = launch(wine, exe, args)
        after = probe("vault")
        if cover:
            cover.stop()
        check(status == 0, what + ": the later launch ends with 0 (" + repr(status) + ")")
        check(after.get("count") == "1", what + ": still one vault window")
        check(after.get("iconic") == "0" and after.get("foreground") == "1" and
              after.get("focus_in_program") == "1",
              what + ": the vault window is restored, in front, with the keyboard focus " +
              repr(after))
        check(after.get("normal_rect") == placed, what + ": size and position unchanged " +
              repr(after.get("normal_rect")))
    check(count(log, "create-environment") == environments and
          count(log, "navigate") == navigations, "no later launch opened or navigated anything")

    statuses = [launch(wine, exe)[0] for _ in range(20)]
    check(statuses == [0] * 20, "20 launches in a row all end with 0: " + repr(statuses))
    check(first.poll() is None and probe("vault").get("count") == "1",
          "the first instance runs on with its one window")


def messages(probe, first):
    # Wine lets another process write the window's user data; nothing the
    # program keeps may depend on it.
    scribbled = probe("scribble", IDENTIFIER)
    print("     another process wrote the forwarding window's user data: " +
          repr(scribbled.get("written")), flush=True)
    for what, tag, payload, delivered in MESSAGES:
        sent = probe("send", IDENTIFIER, tag, payload, "minimized")
        check(sent.get("sent") == "1" and sent.get("result") == "1",
              f"{what} (tag {tag}): answered 1 " + repr(sent))
        check(sent.get("iconic_after") == ("0" if delivered else "1"),
              f"{what} (tag {tag}): " + ("handled" if delivered else "nothing happens"))
    check(first.poll() is None, "the program runs on after every message")


def recorded(folder, before=None):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        tag, payload = folder / "received.tag", folder / "received.bin"
        if tag.exists() and payload.exists() and payload.read_bytes() != before:
            return tag.read_text(), payload.read_bytes()
        time.sleep(0.05)
    return None, None


def what_is_sent(wine, exe, probe, work):
    """What a later launch sends, read by a first instance that is not the program."""
    # The window appears only after a while: the later launch keeps looking.
    part = Part(probe, work / "late", "hold", IDENTIFIER, win_path(work / "late"), "late:700")
    try:
        cwd = work / "later"
        cwd.mkdir(exist_ok=True)
        status, _ = launch(wine, exe, ["", "a|b", "--x"], cwd=cwd)
        tag, payload = recorded(part.folder)
        fields = payload.split(b"\0") if payload else []
        check(status == 0 and tag == "1543", "the later launch found the late window: tag " +
              repr(tag) + ", status " + repr(status))
        check(len(fields) == 5 and fields[0] == win_path(cwd).encode() and
              fields[1].lower().endswith(b"nerova-vault.exe") and fields[2:] == [b"", b"a|b",
                                                                                 b"--x"],
              "working directory, program path, arguments, the empty one kept: " + repr(fields))
        # Through CreateProcessW: UTF-16 the command line of a terminal cannot carry.
        out = probe("spawn", exe_windows_path(exe), '"\\u00FCber" "a\\uD800b" ""')
        tag, payload = recorded(part.folder, payload)
        fields = payload.split(b"\0") if payload else []
        check(out.get("status") == "0" and fields[2:] == ["über".encode(), "a\ufffdb".encode(),
                                                          b""],
              "UTF-8, an unpaired surrogate as U+FFFD, a trailing empty argument: " +
              repr(fields))
    finally:
        part.stop()


def exe_windows_path(exe):
    return win_path(Path(exe).resolve())


def no_answer(wine, probe, work):
    """Later launches of the program with diagnostics, when the lock is held by someone else."""
    exe = os.environ["NEROVA_VAULT_DIAGNOSTICS_EXE"]
    for mode, warning, least in (("none", NOT_FOUND_WARNING, 1.0),
                                 ("hang", TIMEOUT_WARNING, 10.0)):
        diagnostics = work / f"diagnostics-{mode}.jsonl"
        part = Part(probe, work / mode, "hold", IDENTIFIER, win_path(work / mode), mode,
                    ready="held" if mode == "none" else "window")
        try:
            status, took = launch(wine, exe,
                                  env=dict(wine.env, NEROVA_DIAGNOSTICS_LOG=win_path(diagnostics)))
        finally:
            part.stop()
        lines = []
        if diagnostics.exists():
            lines = [json.loads(line) for line in diagnostics.read_text().splitlines() if line]
        mine = [{key: line.get(key) for key in ("level", "target", "message")}
                for line in lines if line.get("target") == "single_instance"]
        check(status == 0, f"lock held, window {mode}: the launch ends with 0 ({status})")
        check(took >= least, f"lock held, window {mode}: it waited {took:.2f} s (at least {least})")
        check(mine == [{"level": "warning", "target": "single_instance", "message": warning}],
              f"lock held, window {mode}: the warning " + repr(mine))


def simultaneous(wine, exe, standin, work, probe):
    """Launches started together with no instance running: exactly one stays."""
    log = work / "standin-race.jsonl"
    programs = [start_program(wine, exe, standin, log)[0] for _ in range(SIMULTANEOUS)]
    deadline = time.monotonic() + 60
    while (len([p for p in programs if p.poll() is None]) > 1 and
           time.monotonic() < deadline):
        time.sleep(0.1)
    wait_for(log, lambda e: e.get("event") == "navigate")
    running = [p for p in programs if p.poll() is None]
    ended = [p.returncode for p in programs if p.poll() is not None]
    check(len(running) == 1 and ended == [0] * (SIMULTANEOUS - 1),
          f"{SIMULTANEOUS} launches at once: one runs, the others end with 0 " + repr(ended))
    check(probe("vault").get("count") == "1", "and there is one vault window")
    probe("quit")
    for program in running:
        try:
            program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()


def main():
    exe, standin, work, artifacts, log = session_folders()

    xvfb, display = start_x_server()
    wine = Wine(work)
    first = None
    try:
        wine.start(display)
        stage("Wine is up")
        probe = Probe(wine, wine.env)
        release = probe("release-order")
        check(release.get("first") == "1" and release.get("second_while_held") == "1" and
              release.get("window") == "1", "the transport takes the lock and serves " +
              repr(release))
        check(release.get("lock_at_receiver_release") == "0" and
              release.get("window_at_receiver_release") == "1" and
              release.get("receiver_released") == "1",
              "release: the lock first, then the window, whose destruction lets the receiver go")
        check(release.get("lock_after") == "0" and release.get("window_after") == "0" and
              release.get("first_again") == "1", "after release the next launch is first")

        first, _ = start_program(wine, exe, standin, log)
        check(bool(wait_for(log, lambda e: e.get("event") == "navigate")), "the program runs")
        stage("first instance up")
        protocol(probe, probe("forced-style"), display)
        stage("protocol read")
        later_launches(wine, exe, probe, log, work, first)
        stage("later launches")
        messages(probe, first)
        stage("messages")
        subprocess.run(["import", "-display", display, "-window", "root",
                        str(artifacts / "single-instance.png")], timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        probe("quit")
        try:
            status = first.wait(timeout=30)
        except subprocess.TimeoutExpired:
            status = None
        gone = probe("inspect", IDENTIFIER)
        check(status == 0 and gone.get("mutex") == "0" and gone.get("window") == "0",
              "Quit: status 0, the lock and the forwarding window are gone " + repr(gone))

        what_is_sent(wine, exe, probe, work)
        stage("what is sent")
        no_answer(wine, probe, work)
        stage("no answer")
        simultaneous(wine, exe, standin, work, probe)
        stage("simultaneous launches")
    finally:
        if first is not None and first.poll() is None:
            first.kill()
        wine.stop()
        xvfb.kill()
        if log.exists():
            shutil.copy(log, artifacts / "single-instance-standin.jsonl")


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} failed", file=sys.stderr)
        sys.exit(1)
