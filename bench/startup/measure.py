#!/usr/bin/python3
"""Start-up time and memory of Nerova Vault beside a plain WebKitGTK browser
(surf), both showing the same stand-in vault page in the same hermetic run.

    sudo bench/startup/measure.py [--runs 10] [--program build/src/nerova-vault]

First paint: the stand-in page asks for /painted two animation frames after
it starts (after its first frame was painted); the time is from just before
the process is started to the service logging that request. Every run gets
a fresh home and profile, so no run reuses another's caches.

Memory, a little after the first paint: VmRSS of the program's own process;
VmRSS summed over it and every process below it (WebKit's network and web
processes, the sandbox helpers), which counts shared pages more than once;
and the proportional set size (Pss) summed over the same processes, which
does not.
"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import hermetic  # noqa: E402
import processes  # noqa: E402

MAX_RUNS = 50
SETTLE_SECONDS = 2.0


def status_kib(pid, field, name="status"):
    try:
        with open(f"/proc/{pid}/{name}") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, queue = [pid], [pid]
    while queue:
        for child in children.get(queue.pop(0), []):
            found.append(child)
            queue.append(child)
    return found


def one_run(run, name, argv, index, timeout):
    home = run.path("bench", f"{name}-{index}")
    env = {}
    for var, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                     ("XDG_CONFIG_HOME", "config")):
        env[var] = os.path.join(home, sub)
        os.makedirs(env[var], mode=0o700)
    seen = len(run.requests())
    start = time.time()
    proc = run.launch(argv, name=f"{name}-{index}", env=env)
    try:
        _, entry = run.wait_for_request(lambda e: e["path"] == "/painted", timeout=timeout,
                                        after=seen, alive=proc)
        painted = entry["time"] - start
        time.sleep(SETTLE_SECONDS)
        pids = tree(proc.pid)
        return {
            "paint_ms": painted * 1000,
            "rss_own": status_kib(proc.pid, "VmRSS") / 1024,
            "rss_tree": sum(status_kib(p, "VmRSS") for p in pids) / 1024,
            "pss_tree": sum(status_kib(p, "Pss", "smaps_rollup") for p in pids) / 1024,
            "processes": len(pids),
        }
    finally:
        processes.kill_group(proc)


def summary(samples, key):
    values = [s[key] for s in samples]
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser(description="Nerova Vault start-up and memory vs surf")
    parser.add_argument("--runs", type=int, default=10, help=f"runs per program (max {MAX_RUNS})")
    parser.add_argument("--program", default=os.environ.get("NEROVA_VAULT_BIN")
                        or os.path.join(ROOT, "build", "src", "nerova-vault"))
    parser.add_argument("--baseline", default="surf", help="browser to compare with (given the URL)")
    parser.add_argument("--artifacts", default=os.path.join(ROOT, "build", "artifacts"))
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    runs = max(1, min(args.runs, MAX_RUNS))
    if not os.access(args.program, os.X_OK):
        parser.error(f"no program at {args.program} (build the nerova-vault target first)")

    hermetic.enter_namespace()
    subjects = [("nerova-vault", [args.program]),
                (os.path.basename(args.baseline), [args.baseline, hermetic.VAULT_URL])]
    samples = {name: [] for name, _ in subjects}
    with hermetic.Session(name="startup-bench", artifacts_dir=args.artifacts) as run:
        os.makedirs(run.path("bench"))
        # Warm the disk cache once for each, then alternate so that neither
        # subject always runs right after the other.
        for name, argv in subjects:
            one_run(run, name, argv, "warm", args.timeout)
        for index in range(runs):
            order = subjects if index % 2 == 0 else list(reversed(subjects))
            for name, argv in order:
                samples[name].append(one_run(run, name, argv, index, args.timeout))
                print(f"  {name:<14} run {index + 1}/{runs}: "
                      f"{samples[name][-1]['paint_ms']:.0f} ms", file=sys.stderr, flush=True)

    print(f"\nStart-up to first paint and memory after load, median of {runs} runs (min-max)")
    print(f"{'':<14} {'first paint ms':>20} {'RSS own MiB':>18} {'RSS all MiB':>18} "
          f"{'PSS all MiB':>18} {'procs':>6}")
    for name, _ in subjects:
        cells = []
        for key, fmt in (("paint_ms", "{:.0f}"), ("rss_own", "{:.1f}"), ("rss_tree", "{:.1f}"),
                         ("pss_tree", "{:.1f}")):
            median, low, high = summary(samples[name], key)
            cells.append(f"{fmt.format(median)} ({fmt.format(low)}-{fmt.format(high)})")
        procs = statistics.median(s["processes"] for s in samples[name])
        print(f"{name:<14} {cells[0]:>20} {cells[1]:>18} {cells[2]:>18} {cells[3]:>18} {procs:>6.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
