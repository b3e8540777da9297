#!/usr/bin/env bash
# Verifies the same minisign-signed packages with our verify_signature (the
# signature_bench program) and with `minisign -V`, in one run, and prints the
# time of each and minisign's time divided by ours.
#
#   bench/signature/compare.sh [path/to/signature_bench] [extra benchmark flags...]
#
# REPEATS (default 5) sets how often each side runs (benchmark repetitions, and
# `minisign -V` per file); for both the best run counts, wall-clock and CPU time
# (user plus system) each on its own. Ours verifies a package already in memory;
# minisign's figure includes its process start and reading the file (from the
# page cache: the bench has just written it).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bench=${1:-${BUILD_DIR:-$root/build}/bench/signature_bench}
shift || true
keys=$root/tests/fixtures/minisign

command -v minisign >/dev/null || { echo "minisign is not installed (Debian package minisign)" >&2; exit 1; }
[ -x "$bench" ] || { echo "no benchmark program at $bench" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nerova-sig-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The bench generates and signs the packages into $work and leaves them there.
NEROVA_SIGNATURE_BENCH_DIR=$work "$bench" --benchmark_out="$work/bench.json" \
  --benchmark_out_format=json --benchmark_repetitions="${REPEATS:-5}" "$@" >&2

python3 - "$work" "$keys/nerova-test.pub" "${REPEATS:-5}" <<'PY'
import json, pathlib, resource, subprocess, sys, time

work, pub, repeats = pathlib.Path(sys.argv[1]), sys.argv[2], int(sys.argv[3])
ours = {}
for b in json.loads((work / "bench.json").read_text())["benchmarks"]:
    if b.get("error_occurred"):
        sys.exit(f"{b['name']}: {b.get('error_message')}")
    if b.get("run_type", "iteration") != "iteration":
        continue
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
    name = b.get("run_name", b["name"]).removeprefix("verify/")
    real, cpu = ours.get(name, (float("inf"), float("inf")))
    ours[name] = (min(real, b["real_time"] * scale), min(cpu, b["cpu_time"] * scale))

def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime

def minisign_seconds(package, signature):
    best_real = best_cpu = float("inf")
    for _ in range(repeats):
        cpu, start = child_cpu(), time.perf_counter()
        subprocess.run(["minisign", "-V", "-q", "-p", pub, "-x", str(signature), "-m", str(package)],
                       check=True)
        best_real = min(best_real, time.perf_counter() - start)
        best_cpu = min(best_cpu, child_cpu() - cpu)
    return best_real, best_cpu

# On a busy machine the CPU columns are the fairer comparison.
print(f"{'case':<18}{'ours ms':>9}{'MiB/s':>7}{'minisign ms':>13}{'ratio':>7}"
      f"{'ours cpu ms':>13}{'minisign cpu ms':>17}{'cpu ratio':>11}")
for name, (real, cpu) in ours.items():
    fmt, size = name.split("_")
    package = work / f"package-{size}.bin"
    their_real, their_cpu = minisign_seconds(package, work / f"package-{size}.bin.{fmt}.minisig")
    mib = package.stat().st_size / (1 << 20)
    print(f"{name:<18}{real * 1e3:>9.1f}{mib / real:>7.0f}{their_real * 1e3:>13.1f}"
          f"{their_real / real:>7.2f}{cpu * 1e3:>13.1f}{their_cpu * 1e3:>17.1f}"
          f"{their_cpu / cpu:>11.2f}")
print("ratio = minisign time / our time (above 1: we are faster)")
PY
