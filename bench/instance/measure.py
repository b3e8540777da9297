#!/usr/bin/python3
"""How fast a later launch gets the running window back, measured on the
real program in the hermetic runner (private Xvfb with openbox).

Per run, with the vault window first minimized or covered (alternately):
  exit     start of the later launch -> its exit (status 0)
  active   start of the later launch -> the vault window is the active one
           (_NET_ACTIVE_WINDOW, watched with `xprop -spy`)
  hand-off one frame sent straight to the running instance's socket -> its
           answer (the hand-off alone: no process start, no toolkit start)
Medians (and min/max) over the runs are printed at the end, with the load
average beside them.

Given --program more than once, the builds are compared under the same load:
the runs go in rounds (--round later launches each), one build's session
after the other's, round after round, until each build has --runs."""

import argparse
import os
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import hermetic  # noqa: E402
import processes  # noqa: E402

SOCKET_NAME = "group.nerova.vault.linux-sim"


class ActiveWatch:
    """Times at which _NET_ACTIVE_WINDOW changed, and to what."""

    def __init__(self, session):
        self.changes = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(["xprop", "-root", "-spy", "_NET_ACTIVE_WINDOW"],
                                     env=session.app_env(), stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            now = time.monotonic()
            value = line.rsplit("#", 1)[-1].strip().split(",")[0].strip()
            try:
                window = int(value, 16)
            except ValueError:
                continue
            with self.lock:
                self.changes.append((now, window))

    def first_since(self, start, window, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                for when, which in self.changes:
                    if when >= start and which == window:
                        return when
            time.sleep(0.002)
        return None

    def stop(self):
        self.proc.kill()


def handoff_round_trip(path):
    payload = b"/\x00/usr/bin/nerova-vault"
    frame = b"NVSI" + struct.pack("<II", 1543, len(payload)) + payload
    start = time.perf_counter()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect(path)
        s.sendall(frame)
        answer = s.recv(4)
    elapsed = time.perf_counter() - start
    if answer != b"NVOK":
        raise RuntimeError(f"unexpected answer {answer!r}")
    return elapsed


def put_behind(session, vault, other, minimize):
    if minimize:
        session.x("xdotool", "windowminimize", "--sync", str(vault))
    else:
        session.activate(other)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        active = session.x("xdotool", "getactivewindow", check=False).strip()
        if active != str(vault):
            return
        time.sleep(0.02)
    raise RuntimeError("could not move the focus away from the vault window")


def describe(name, values):
    ms = [v * 1000 for v in values]
    return (f"{name:<9} median {statistics.median(ms):8.2f} ms   min {min(ms):8.2f}   "
            f"max {max(ms):8.2f}   (n={len(ms)})")


def measure_session(program, runs, results, first_index):
    """One session with `program` as the running instance: `runs` later
    launches of it, their figures appended to `results`."""
    with hermetic.Session(name="bench-instance") as run:
        first = run.launch([program])
        vault = run.wait_for_window(proc=first, timeout=90)
        run.wait_for_request(lambda e: e["path"] == "/painted", timeout=90, alive=first)
        other = run.launch(["xmessage", "-geometry", "400x300+50+50", "another application"], name="other")
        other_window = run.wait_for_window("xmessage", proc=other)
        sock = os.path.join(run.env["XDG_RUNTIME_DIR"], SOCKET_NAME)
        watch = ActiveWatch(run)
        try:
            for i in range(first_index, first_index + runs):
                results["hand-off"].append(handoff_round_trip(sock))
                put_behind(run, vault, other_window, minimize=(i % 2 == 0))
                time.sleep(0.2)
                start = time.monotonic()
                later = subprocess.Popen([program], env=run.app_env(), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
                status = later.wait(timeout=30)
                ended = time.monotonic()
                if status != 0:
                    raise RuntimeError(f"later launch ended with {status}")
                activated = watch.first_since(start, vault)
                if activated is None:
                    raise RuntimeError("the vault window did not become active")
                results["exit"].append(ended - start)
                results["active"].append(activated - start)
                print(f"{os.path.basename(program)} run {i + 1:>3}: exit {1000 * (ended - start):7.2f} ms, "
                      f"active {1000 * (activated - start):7.2f} ms, "
                      f"hand-off {1000 * results['hand-off'][-1]:6.2f} ms", flush=True)
        finally:
            watch.stop()
            processes.kill_group(first)


def load_average():
    return "load average " + ", ".join(f"{x:.2f}" for x in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--round", type=int, default=5,
                        help="later launches per build and round when comparing builds")
    parser.add_argument("--program", action="append",
                        help="the program (repeat to compare builds); default NEROVA_VAULT_BIN or "
                             "build/src/nerova-vault")
    args = parser.parse_args()
    programs = args.program or [os.environ.get("NEROVA_VAULT_BIN") or
                                os.path.join(ROOT, "build", "src", "nerova-vault")]
    for program in programs:
        if not os.access(program, os.X_OK):
            parser.error(f"program not found: {program} (--program or NEROVA_VAULT_BIN)")
    hermetic.enter_namespace()

    results = {p: {"exit": [], "active": [], "hand-off": []} for p in programs}
    per_round = args.round if len(programs) > 1 else args.runs
    print(f"start: {load_average()}", flush=True)
    while any(len(results[p]["exit"]) < args.runs for p in programs):
        for program in programs:
            done = len(results[program]["exit"])
            if done < args.runs:
                measure_session(program, min(per_round, args.runs - done), results[program], done)
        print(f"round: {load_average()}", flush=True)
    for program in programs:
        print()
        print(program)
        for name in ("exit", "active", "hand-off"):
            print(describe(name, results[program][name]))
    print()
    print(f"end: {load_average()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
