#!/usr/bin/env bash
# Proves the WebView2 stand-in runtime (a test fixture, never shipped) together with our own
# WebView2 declarations, for real under Wine: builds everything with mingw-w64, runs the slot
# audit, runs standin_host against the stand-in, drives every control command with
# webview2-standin-ctl and checks the stand-in's log; then the three failure paths.
#
#   selftest.sh [--prebuilt <runtime dir>] [--work <dir>] [--keep]
#
# --prebuilt  use binaries already built into <runtime dir> (EBWebView/x64/… and the tools)
# --work      scratch folder (default: a fresh one under /tmp); kept on failure or with --keep
# Needs: cmake, x86_64-w64-mingw32-g++-posix, windres, wine64 (Wine 8), Xvfb, python3.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prebuilt=""
work=""
keep=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --prebuilt) prebuilt=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 [--prebuilt <runtime dir>] [--work <dir>] [--keep]" >&2; exit 64 ;;
    esac
done
[[ -n "$work" ]] || work=$(mktemp -d /tmp/nerova-webview2-standin.XXXXXX)
mkdir -p "$work"
started=$(date +%s)
wine=$(command -v wine64 || true)
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
python=$(command -v python3)

step() { printf '== %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }
# Wine sees the Linux file system as drive Z:.
win_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

xvfb_pid=""
host_pid=""
cleanup() {
    local status=$?
    set +e
    [[ -n "$host_pid" ]] && kill "$host_pid" 2>/dev/null
    if [[ -n "${WINEPREFIX:-}" && -d "$WINEPREFIX" ]]; then
        timeout 30 wineserver -k 2>/dev/null
    fi
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
    if [[ $status -eq 0 && $keep -eq 0 ]]; then
        rm -rf "$work"
    else
        echo "work folder kept: $work" >&2
    fi
    exit $status
}
trap cleanup EXIT

if [[ -n "$prebuilt" ]]; then
    out=$(cd "$prebuilt" && pwd)
else
    step "building with mingw-w64"
    cmake -S "$here" -B "$work/build" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix \
        -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log" || { cat "$work/cmake.log"; fail "configure"; }
    cmake --build "$work/build" -j"$(nproc)" >>"$work/cmake.log" 2>&1 || { tail -50 "$work/cmake.log"; fail "build"; }
    out="$work/build/runtime"
fi
for file in EBWebView/x64/EmbeddedBrowserWebView.dll webview2-standin-ctl.exe standin_host.exe abi_slot_audit.exe; do
    [[ -f "$out/$file" ]] || fail "missing $out/$file"
done

step "starting Xvfb (Wine cannot create top-level windows without a display)"
display=""
for n in $(seq 90 140); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display=$n; break; fi
done
[[ -n "$display" ]] || fail "no free X display number"
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
[[ -e /tmp/.X11-unix/X$display ]] || fail "Xvfb did not start"
export DISPLAY=":$display"

step "preparing a private Wine prefix"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
unset WINESERVER WINELOADER
# One persistent server for the whole run; otherwise every wine call pays for a new one.
mkdir -p "$WINEPREFIX"
wineserver -p
timeout 180 "$wine" cmd /c exit >"$work/wine-init.log" 2>&1 || { cat "$work/wine-init.log"; fail "wine could not initialise the prefix"; }

step "auditing the vtable slots and IIDs of webview2_abi.hpp"
timeout 60 "$wine" "$out/abi_slot_audit.exe" || fail "slot audit"

ctl() { timeout 60 "$wine" "$out/webview2-standin-ctl.exe" "$@"; }
wait_for_log() {
    local file=$1 pattern=$2
    for _ in $(seq 300); do
        grep -q -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "timed out waiting for $pattern in $file"
}

step "round trip: host, stand-in and control commands"
log="$work/standin.log"
export NEROVA_WEBVIEW2_STANDIN_LOG
NEROVA_WEBVIEW2_STANDIN_LOG=$(win_path "$log")
unset NEROVA_WEBVIEW2_STANDIN_FAIL
timeout 120 "$wine" "$out/standin_host.exe" "$(win_path "$out")" >"$work/host.out" 2>&1 &
host_pid=$!
ctl --wait-ms 30000 ping >/dev/null || fail "the stand-in's control window never appeared"
wait_for_log "$log" '"trigger":"navigate"'
pid=$(grep -o '"pid":[0-9]*' "$log" | head -1 | cut -d: -f2)

send() {  # send <expected reply> <command> [argument…]
    local expected=$1; shift
    ctl --pid "$pid" --expect "$expected" "$@" >/dev/null || fail "command '$*' did not reply $expected"
}
send 2 navigation-starting https://evil.example/phish
send 1 navigation-starting https://allowed.example/next
send 2 new-window-requested https://elsewhere.example/page
send 3 new-window-requested https://elsewhere.example/deferred
send 2 web-message "hello wörld"
send 2 web-message-json '{"a":1}'
send 2 web-message "run window.answer(1, \"ok\");"
send 2 web-resource-request GET https://assets.example/app.js
send 2 web-resource-request GET https://assets.example/binary image
send 2 web-resource-request GET https://assets.example/missing.css stylesheet
send 1 web-resource-request POST https://other.example/api
send 2 context-menu
send 1 dump-state
# Malformed input is refused, never fatal.
send 0 no-such-command
send 0 navigation-starting
send 0 web-resource-request FETCH
send 0 context-menu "two words"
ctl --pid "$pid" --expect 0 --raw-hex fffe41 >/dev/null || fail "invalid UTF-8 was not refused"
ctl --pid "$pid" --expect 0 --raw-hex 70696e67 --tag 5 >/dev/null || fail "a foreign WM_COPYDATA was not refused"
set +e
ctl --pid 1 ping >/dev/null 2>&1
[[ $? -eq 2 ]] || fail "a wrong --pid was not reported as 'no control window'"
set -e
printf 'ping\nping\n' >"$work/batch.txt"
[[ $(ctl --pid "$pid" --batch "$(win_path "$work/batch.txt")" | tr -d '\r') == $'reply 1\nreply 1' ]] ||
    fail "a batch of commands did not reply once per line"
send 1 ping
send 1 web-message quit
host_status=0
wait "$host_pid" || host_status=$?
host_pid=""
cat "$work/host.out"
[[ $host_status -eq 0 ]] || fail "standin_host exited with $host_status"
grep -q "host objects still alive: 0" "$work/host.out" || fail "the runtime kept references to the host's objects"
"$python" "$here/check_log.py" main "$log" || fail "log check (main)"

failure_run() {  # failure_run <point> <NEROVA_WEBVIEW2_STANDIN_FAIL> [host options…]
    local point=$1 setting=$2; shift 2
    local failure_log="$work/standin-$point.log" status=0
    step "failure path: $point"
    NEROVA_WEBVIEW2_STANDIN_LOG=$(win_path "$failure_log") NEROVA_WEBVIEW2_STANDIN_FAIL=$setting \
        timeout 60 "$wine" "$out/standin_host.exe" "$(win_path "$out")" --expect-failure "$point" "$@" >"$work/host-$point.out" 2>&1 || status=$?
    [[ $status -eq 0 ]] || { cat "$work/host-$point.out"; fail "standin_host expecting a $point failure exited with $status"; }
    "$python" "$here/check_log.py" "failure-$point" "$failure_log" || fail "log check ($point)"
}
failure_run create create
failure_run environment environment
failure_run controller controller:0x8007139F --foreign-string yes

step "selftest passed in $(( $(date +%s) - started )) s"
