#!/usr/bin/env bash
# The fuzz targets of tests/fuzz (clang 16 + libc++ + libFuzzer, ASan + UBSan).
#
#   scripts/fuzz.sh replay [seconds]           build, run every target over its corpus once,
#                                              then fuzz each for `seconds` (default 10; 0: skip)
#   scripts/fuzz.sh campaign [cpu-seconds] [lanes]
#                                              fuzz each target for `cpu-seconds` of CPU time
#                                              (default 900), `lanes` targets at once (default 1);
#                                              new inputs go to the work corpus, outside the tree
#   scripts/fuzz.sh reproduce <target> <input> run one target on one input (a crash file)
#   scripts/fuzz.sh minimize <target> <crash>  the smallest input that still crashes the same way
#   scripts/fuzz.sh list                       the targets
#
# Targets are named after their source: tests/fuzz/<target>_fuzz.cpp builds fuzz_<target>.
# Environment: NEROVA_FUZZ_WORK (work corpus and crashes; default
# ~/.cache/nerova-vault/fuzz), NEROVA_FUZZ_TARGETS (a space-separated subset),
# NEROVA_FUZZ_BUILD_JOBS (default 2), NEROVA_FUZZ_NO_BUILD=1 (use the built targets as they are).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD="$ROOT/build-fuzz"
FUZZ="$ROOT/tests/fuzz"
WORK="${NEROVA_FUZZ_WORK:-${XDG_CACHE_HOME:-$HOME/.cache}/nerova-vault/fuzz}"

targets() {
  if [[ -n "${NEROVA_FUZZ_TARGETS:-}" ]]; then
    tr ' ' '\n' <<<"$NEROVA_FUZZ_TARGETS" | sed '/^$/d'
  else
    find "$FUZZ" -maxdepth 1 -name '*_fuzz.cpp' -printf '%f\n' | sed 's/_fuzz\.cpp$//' | sort
  fi
}

build() {
  [[ "${NEROVA_FUZZ_NO_BUILD:-}" == 1 ]] && return
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "${NEROVA_FUZZ_BUILD_JOBS:-2}"
}

# The options every run of `target` gets: its dictionary, if it has one.
dict_option() {
  local dict="$FUZZ/dict/$1.dict"
  [[ -f "$dict" ]] && printf -- '-dict=%s\n' "$dict"
  return 0
}

# "execs N  cov N  ft N  corpus N" from a libFuzzer log.
summary() {
  local log=$1
  local execs stats
  execs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  if done_line=$(grep -E '^Done [0-9]+ runs' "$log" | tail -1) && [[ -n "$done_line" ]]; then
    execs=$(awk '{print $2}' <<<"$done_line")
  fi
  if final=$(grep -E '^stat::number_of_executed_units:' "$log" | tail -1) && [[ -n "$final" ]]; then
    execs=$(awk '{print $2}' <<<"$final")
  fi
  stats=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -1 |
          awk '{printf "cov %s  ft %s  corpus %s", $2, $4, $6}')
  printf 'execs %s  %s' "${execs:-0}" "${stats:-no coverage line}"
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

replay() {
  local seconds=${1:-10}
  local start failed=() scratch
  start=$(now)
  build
  echo "build: $(elapsed "$start")"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' RETURN
  local phase
  phase=$(now)
  for target in $(targets); do
    local log="$scratch/$target.replay.log"
    if "$BUILD/tests/fuzz/fuzz_$target" -runs=0 -timeout=10 -rss_limit_mb=2048 \
         -artifact_prefix="$scratch/$target-" "$FUZZ/corpus/$target" >"$log" 2>&1; then
      printf '%-18s replay   %s\n' "$target" "$(summary "$log")"
    else
      printf '%-18s replay   FAILED (log: %s)\n' "$target" "$log"
      tail -40 "$log"
      failed+=("$target")
    fi
  done
  echo "replay of every corpus: $(elapsed "$phase")"
  if ((seconds > 0)); then
    phase=$(now)
    for target in $(targets); do
      local log="$scratch/$target.run.log" new="$scratch/$target.new"
      mkdir -p "$new"
      if "$BUILD/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
           -rss_limit_mb=2048 -artifact_prefix="$scratch/$target-" $(dict_option "$target") \
           "$new" "$FUZZ/corpus/$target" >"$log" 2>&1; then
        printf '%-18s %3ss     %s\n' "$target" "$seconds" "$(summary "$log")"
      else
        printf '%-18s %3ss     FAILED\n' "$target" "$seconds"
        tail -40 "$log"
        mkdir -p "$WORK/artifacts"
        cp "$scratch/$target"-* "$WORK/artifacts/" 2>/dev/null || true
        echo "crash inputs kept in $WORK/artifacts/"
        failed+=("$target")
      fi
    done
    echo "bounded runs: $(elapsed "$phase")"
  fi
  echo "fuzz replay: $(elapsed "$start") in all"
  if ((${#failed[@]})); then
    echo "fuzz replay: FAILED: ${failed[*]}" >&2
    return 1
  fi
}

# Fuzz `target` until it has used `budget` seconds of CPU time (not wall-clock time, so a
# busy machine lengthens the run instead of shortening it), then interrupt it so that it
# prints its final statistics. A hard CPU limit a minute later is the backstop.
fuzz_for_cpu_time() {
  local target=$1 budget=$2 corpus="$WORK/corpus/$1" log="$WORK/logs/$1.log"
  mkdir -p "$corpus"
  (
    ulimit -t $((budget + 60))
    exec "$BUILD/tests/fuzz/fuzz_$target" -timeout=120 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$WORK/artifacts/$target-" $(dict_option "$target") \
      "$corpus" "$FUZZ/corpus/$target"
  ) >"$log" 2>&1 &
  local pid=$! tick
  tick=$(getconf CLK_TCK)
  while kill -0 "$pid" 2>/dev/null; do
    local used
    used=$(awk -v t="$tick" '{ printf "%d", ($14 + $15) / t }' "/proc/$pid/stat" 2>/dev/null || echo 0)
    if ((used >= budget)); then
      kill -INT "$pid" 2>/dev/null || true
      break
    fi
    sleep 5
  done
  local status=0
  wait "$pid" || status=$?
  # A slow unit (over 10 s of wall-clock time, which a busy machine alone can
  # cause) is kept for a look but is no finding; crashes, leaks, time-outs and
  # memory exhaustion are.
  local crashes slow
  crashes=$(find "$WORK/artifacts" -name "$target-*" ! -name "$target-slow-unit-*" | wc -l)
  slow=$(find "$WORK/artifacts" -name "$target-slow-unit-*" | wc -l)
  printf '%-18s %s  inputs %s  crash files %s  slow units %s  (exit %s)\n' "$target" \
    "$(summary "$log")" "$(find "$corpus" -type f | wc -l)" "$crashes" "$slow" "$status"
  # libFuzzer ends an interrupted run with status 72; anything else, or a crash file, is a finding.
  ((status == 0 || status == 72)) && ((crashes == 0))
}

campaign() {
  local budget=${1:-900} lanes=${2:-1}
  build
  mkdir -p "$WORK/artifacts" "$WORK/logs"
  local results
  results=$(mktemp -d)
  trap 'rm -rf "$results"' RETURN
  # `lanes` targets at a time, each in its own process.
  targets | xargs -P "$lanes" -I{} bash -c '
      if "$0" fuzz-one {} "$1" >"$2/{}.txt"; then :; else echo {} >"$2/{}.failed"; fi
      cat "$2/{}.txt"' "$0" "$budget" "$results"
  echo "work corpus: $WORK/corpus  logs: $WORK/logs  crashes: $WORK/artifacts"
  local failed
  failed=$(cat "$results"/*.failed 2>/dev/null | tr '\n' ' ')
  if [[ -n "$failed" ]]; then
    echo "campaign: look at $failed" >&2
    return 1
  fi
}

case "${1:-}" in
  replay) shift; replay "$@" ;;
  campaign) shift; campaign "$@" ;;
  fuzz-one) NEROVA_FUZZ_NO_BUILD=1; fuzz_for_cpu_time "$2" "$3" ;;
  reproduce)
    [[ $# -eq 3 ]] || { echo "usage: $0 reproduce <target> <input>" >&2; exit 2; }
    build
    "$BUILD/tests/fuzz/fuzz_$2" "$3" ;;
  minimize)
    [[ $# -eq 3 ]] || { echo "usage: $0 minimize <target> <crash-file>" >&2; exit 2; }
    build
    "$BUILD/tests/fuzz/fuzz_$2" -minimize_crash=1 -runs=100000 -max_total_time=120 \
      -exact_artifact_path="$3.min" "$3"
    echo "smallest input: $3.min" ;;
  list) targets ;;
  *) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
