#!/usr/bin/python3
"""How long a later launch of the Windows build takes under Wine, against a
small Windows program that only prints and exits (what Wine costs per
process), in one Wine prefix on a private Xvfb.

A first instance of each --program runs on the stand-in WebView2 runtime;
then the runs go in rounds, each round one launch of the baseline and one
later launch of each program, in turn, so that every figure sees the same
load. Each later launch must end with status 0 and leave the first instance
running. Medians (and min/max) are printed at the end, with each program's
ratio to the baseline and the load average.

With --baseline-gui each round also launches the floor: a minimal program
that hands over by window message as a later launch does (mutex, window,
foreground permission, one WM_COPYDATA) and nothing else, so that what
loading the window system costs under Wine is measured too; each program's
ratio to it is printed as well.

  bench/instance/measure_wine.py --program build-windows/src/nerova-vault.exe \
      [--program other.exe] [--runs 40] [--baseline-gui] [--identifier ID] \
      [--standin build-windows/tests/webview2-standin]

Two builds of the same program cannot both be first instances at once (they
share the mutex name), so each --program gets its own first instance and its
own block of rounds, and the blocks alternate (--block rounds each)."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "tests" / "windows"))

from wine_session import Wine, start_program, start_x_server, wait_for  # noqa: E402

COMPILER = "x86_64-w64-mingw32-gcc"
IDENTIFIER = "group.nerova.vault.windows"  # the release build's (cmake/Deployment.cmake)


def build_baseline(folder, source, *flags):
    exe = folder / (Path(source).stem + ".exe")
    subprocess.run([COMPILER, "-O2", "-s", "-static", *flags, str(HERE / source), "-o",
                    str(exe)], check=True)
    return exe


def timed(wine, exe, *args):
    begun = time.perf_counter()
    # Never pipes: Wine's own processes would inherit them (see wine_session).
    status = subprocess.run([wine.wine, str(exe), *args], env=wine.env, timeout=60,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    return status, (time.perf_counter() - begun) * 1000


def summary(name, ms, baseline=None, floor=None):
    line = (f"{name:<28} median {statistics.median(ms):8.1f} ms   min {min(ms):8.1f}   "
            f"max {max(ms):8.1f}   runs {len(ms)}")
    if baseline:
        line += f"   {statistics.median(ms) / statistics.median(baseline):.2f}x baseline"
    if floor:
        line += f"   {statistics.median(ms) / statistics.median(floor):.2f}x floor"
    return line


def first_instance(wine, exe, standin, log):
    program, _ = start_program(wine, exe, standin, log)
    if not wait_for(log, lambda e: e.get("event") == "navigate", limit=60):
        program.kill()
        raise SystemExit(f"{exe}: the first instance did not come up")
    return program


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", action="append", required=True)
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--block", type=int, default=10)
    parser.add_argument("--baseline-gui", action="store_true",
                        help="also time the minimal window-message forwarder (the floor)")
    parser.add_argument("--identifier", default=IDENTIFIER,
                        help="the programs' identifier, which names the floor's mutex and window")
    parser.add_argument("--standin", default=str(ROOT / "build-windows" / "tests" /
                                                 "webview2-standin"))
    args = parser.parse_args()
    programs = [Path(p).resolve() for p in args.program]
    standin = Path(args.standin).resolve()

    work = Path(tempfile.mkdtemp(prefix="nerova-later-launch-"))
    xvfb, display = start_x_server()
    wine = Wine(work)
    times = {"baseline": [], "floor": []}
    times.update({str(p): [] for p in programs})
    try:
        wine.start(display)
        baseline = build_baseline(work, "baseline_hello.c")
        floor = build_baseline(work, "baseline_forwarder.c", "-mwindows")
        for _ in range(3):  # warm the prefix and the page cache
            timed(wine, baseline)
        while any(len(times[str(p)]) < args.runs for p in programs):
            for exe in programs:
                left = args.runs - len(times[str(exe)])
                if left <= 0:
                    continue
                log = work / "standin.jsonl"
                log.unlink(missing_ok=True)
                first = first_instance(wine, exe, standin, log)
                try:
                    timed(wine, exe)  # the first later launch pays for loading the image
                    for _ in range(min(args.block, left)):
                        status, ms = timed(wine, baseline)
                        if status != 0:
                            raise SystemExit(f"baseline exited with {status}")
                        times["baseline"].append(ms)
                        if args.baseline_gui:
                            status, ms = timed(wine, floor, args.identifier)
                            if status != 0:
                                raise SystemExit(f"the floor's hand-off exited with {status}")
                            times["floor"].append(ms)
                        status, ms = timed(wine, exe)
                        if status != 0 or first.poll() is not None:
                            raise SystemExit(f"{exe}: later launch status {status}, first "
                                             f"instance {first.poll()}")
                        times[str(exe)].append(ms)
                finally:
                    first.kill()
                    first.wait()
                    wine.run("cmd", "/c", "exit")  # the mutex is gone with the process
    finally:
        wine.stop()
        xvfb.kill()
        shutil.rmtree(work, ignore_errors=True)

    print(summary("baseline (prints, exits)", times["baseline"]))
    if times["floor"]:
        print(summary("floor (window-message hand-off)", times["floor"], times["baseline"]))
    for exe in programs:
        print(summary(str(exe), times[str(exe)], times["baseline"], times["floor"]))
    print("load average " + ", ".join(f"{x:.2f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
