#!/usr/bin/python3
"""Start-up time and memory of Nerova Vault beside a plain WebKitGTK browser
(surf), both showing the same stand-in vault page in the same hermetic run,
with a timeline of where the start-up time goes.

    sudo bench/startup/measure.py [--runs 20] [--program build/src/nerova-vault]
        [--compare NAME=PATH ...] [--env NAME=VALUE ...]
        [--timeline-program build/tests/program/nerova-vault-test | --no-timeline]

First paint: the stand-in page asks for /painted two animation frames after
it starts (after its first frame was painted); the time is from just before
the process is started to the service logging that request. Every run gets
a fresh home and profile, so no run reuses another's caches.

Memory, a little after the first paint: VmRSS of the program's own process;
VmRSS summed over it and every process below it (WebKit's network and web
processes, the sandbox helpers), which counts shared pages more than once;
and the proportional set size (Pss) summed over the same processes, which
does not.

Timeline: the shipped program writes no diagnostics, so its test build (the
same libraries and start-up, with the diagnostics log) runs as a third
subject, interleaved with the other two, and reports the time of each
start-up step it reaches. The stand-in service adds what every subject shows
from outside: the vault page's request arriving, its answer written out, and
the first paint. Each step is the median over the runs, in ms from just
before the process was started.
"""

import argparse
import json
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
VAULT_PATH = "/passwords"
PAINTED_PATH = "/painted"
TIMELINE_SUBJECT = "timeline"

# What the stand-in service sees of every subject, in the timeline's words.
OUTSIDE_STEPS = (("first request arrived", "time"), ("response sent", "answered"))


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


def read_steps(path):
    """The first time of each start-up step in a diagnostics log."""
    steps = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if record.get("level") == "step":
                    steps.setdefault(record["message"], record["time"])
    except OSError:
        pass
    return steps


def outside_steps(run, answers_seen, start):
    """The vault page's first request and answer after `answers_seen`."""
    found = {}
    for answer in run.answers()[answers_seen:]:
        if answer["path"] == VAULT_PATH:
            for step, key in OUTSIDE_STEPS:
                found[step] = (answer[key] - start) * 1000
            break
    return found


def one_run(run, name, argv, index, timeout, log=None, extra_env=None):
    home = run.path("bench", f"{name}-{index}")
    env = dict(extra_env or {})
    for var, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                     ("XDG_CONFIG_HOME", "config")):
        env[var] = os.path.join(home, sub)
        os.makedirs(env[var], mode=0o700)
    if log:
        env["NEROVA_DIAGNOSTICS_LOG"] = log
    seen = len(run.requests())
    answers_seen = len(run.answers())
    start = time.time()
    proc = run.launch(argv, name=f"{name}-{index}", env=env)
    try:
        _, entry = run.wait_for_request(lambda e: e["path"] == PAINTED_PATH, timeout=timeout,
                                        after=seen, alive=proc)
        painted = entry["time"] - start
        time.sleep(SETTLE_SECONDS)
        pids = tree(proc.pid)
        steps = {step: (at - start) * 1000 for step, at in read_steps(log).items()} if log else {}
        steps.update(outside_steps(run, answers_seen, start))
        steps["first paint"] = painted * 1000
        return {
            "steps": steps,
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


def print_timeline(samples, names):
    """One row per step, in the order of the first subject's medians; one
    column per subject (median ms from exec, and in how many runs it was seen)."""
    medians = {}
    for name in names:
        seen = {}
        for sample in samples[name]:
            for step, ms in sample["steps"].items():
                seen.setdefault(step, []).append(ms)
        medians[name] = {step: (statistics.median(v), len(v)) for step, v in seen.items()}
    steps = sorted({step for name in names for step in medians[name]},
                   key=lambda step: min(medians[n][step][0] for n in names if step in medians[n]))
    print("\nStart-up timeline, median ms from exec (runs that reached the step)")
    print(f"{'step':<26}" + "".join(f"{name:>22}" for name in names))
    for step in steps:
        cells = []
        for name in names:
            if step in medians[name]:
                median, count = medians[name][step]
                cells.append(f"{median:8.0f} ({count:>2})")
            else:
                cells.append("-")
        print(f"{step:<26}" + "".join(f"{cell:>22}" for cell in cells))


def main():
    parser = argparse.ArgumentParser(description="Nerova Vault start-up and memory vs surf")
    parser.add_argument("--runs", type=int, default=20, help=f"runs per program (max {MAX_RUNS})")
    parser.add_argument("--program", default=os.environ.get("NEROVA_VAULT_BIN")
                        or os.path.join(ROOT, "build", "src", "nerova-vault"))
    parser.add_argument("--compare", action="append", default=[], metavar="NAME=PATH",
                        help="another build of the program (e.g. one saved before a change), "
                             "run in the same rounds")
    parser.add_argument("--timeline-program",
                        default=os.path.join(ROOT, "build", "tests", "program", "nerova-vault-test"),
                        help="the test build, whose diagnostics log gives the steps")
    parser.add_argument("--no-timeline", action="store_true",
                        help="run only the program and the browser")
    parser.add_argument("--baseline", default="surf", help="browser to compare with (given the URL)")
    parser.add_argument("--artifacts", default=os.path.join(ROOT, "build", "artifacts"))
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="set in every subject's environment (e.g. to try a WebKit switch)")
    args = parser.parse_args()
    runs = max(1, min(args.runs, MAX_RUNS))
    if any("=" not in item for item in args.env):
        parser.error("--env takes NAME=VALUE")
    extra_env = dict(item.split("=", 1) for item in args.env)
    if any("=" not in item for item in args.compare):
        parser.error("--compare takes NAME=PATH")
    others = [tuple(item.split("=", 1)) for item in args.compare]
    programs = [args.program] + [path for _, path in others]
    for program in programs + ([] if args.no_timeline else [args.timeline_program]):
        if not os.access(program, os.X_OK):
            parser.error(f"no program at {program} (build it first, or --no-timeline)")

    hermetic.enter_namespace()
    baseline = os.path.basename(args.baseline)
    subjects = ([("nerova-vault", [args.program])] + [(name, [path]) for name, path in others]
                + [(baseline, [args.baseline, hermetic.VAULT_URL])])
    if not args.no_timeline:
        subjects.insert(1, (TIMELINE_SUBJECT, [args.timeline_program]))
    samples = {name: [] for name, _ in subjects}
    with hermetic.Session(name="startup-bench", artifacts_dir=args.artifacts) as run:
        os.makedirs(run.path("bench"))

        def measure(name, argv, index):
            log = run.path("bench", f"{name}-{index}.jsonl") if name == TIMELINE_SUBJECT else None
            return one_run(run, name, argv, index, args.timeout, log, extra_env)

        # Warm the disk cache once for each, then rotate the order so that no
        # subject always runs right after another.
        for name, argv in subjects:
            measure(name, argv, "warm")
        for index in range(runs):
            shift = index % len(subjects)
            for name, argv in subjects[shift:] + subjects[:shift]:
                samples[name].append(measure(name, argv, index))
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
    theirs = statistics.median(s["paint_ms"] for s in samples[baseline])
    for name in ["nerova-vault"] + [name for name, _ in others]:
        ours = statistics.median(s["paint_ms"] for s in samples[name])
        print(f"first paint {name} / {baseline}: {ours / theirs:.2f}x")
    print("load average " + ", ".join(f"{x:.2f}" for x in os.getloadavg()))
    print_timeline(samples, [name for name, _ in subjects])
    return 0


if __name__ == "__main__":
    sys.exit(main())
