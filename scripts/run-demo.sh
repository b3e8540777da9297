#!/usr/bin/env bash
# Shows Nerova Vault against a stand-in vault service, with no network needed.
#
#   scripts/run-demo.sh            (asks for root through sudo when needed)
#
# Root is needed because the program runs in private network, mount and PID
# namespaces where the vault's host names resolve to loopback, a test CA made
# for this run is trusted, and the stand-in service answers on port 443.
# Nothing outside those namespaces is changed.
#
# It runs the program's test build (the same program trusting the committed
# test key), and the stand-in service also publishes a newer release signed
# with that key, so the update path can be watched: fetched and verified in
# the background, handed off when the window closes.
#
# On your own display (a local $DISPLAY the namespace can reach through its
# /tmp/.X11-unix socket file: the abstract X socket belongs to the outer
# network namespace) the program runs until you close its window. Otherwise
# (no display, or CI) it runs on a private Xvfb: the script waits until the
# page has been painted, saves a screenshot, prints its path and quits the
# program through its menu.
#
# Environment: NEROVA_BUILD_DIR (default build), NEROVA_VAULT_BIN (a test
# build of the program already built elsewhere; skips the build),
# NEROVA_DEMO_SECONDS (how long the window stays open on a private Xvfb;
# default 3), NEROVA_DEMO_DISPLAY (auto, host or xvfb; default auto).
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${NEROVA_BUILD_DIR:-$root_dir/build}
[[ $build_dir = /* ]] || build_dir=$root_dir/$build_dir

if [[ $(id -u) -ne 0 ]]; then
  echo "run-demo: needs root for its private namespaces; asking sudo" >&2
  exec sudo NEROVA_BUILD_DIR="$build_dir" NEROVA_VAULT_BIN="${NEROVA_VAULT_BIN:-}" \
    NEROVA_DEMO_SECONDS="${NEROVA_DEMO_SECONDS:-3}" \
    NEROVA_DEMO_DISPLAY="${NEROVA_DEMO_DISPLAY:-auto}" "$0" "$@"
fi

# What the build and the runner need, from Debian's packages.
bash "$root_dir/scripts/install-deps.sh"

# Build as the user who asked for the demo, so the build tree stays theirs.
as_user=()
if [[ -n ${SUDO_USER:-} && $SUDO_USER != root ]]; then
  as_user=(sudo -u "$SUDO_USER" --)
fi
program=${NEROVA_VAULT_BIN:-}
if [[ -z $program ]]; then
  if [[ ! -f $build_dir/build.ninja ]]; then
    "${as_user[@]}" cmake -S "$root_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  "${as_user[@]}" cmake --build "$build_dir" --target nerova-vault-test
  program=$build_dir/tests/program/nerova-vault-test
fi
artifacts=$build_dir/artifacts
"${as_user[@]}" mkdir -p "$artifacts"

exec /usr/bin/python3 "$root_dir/tests/e2e/demo.py" \
  --display "${NEROVA_DEMO_DISPLAY:-auto}" --artifacts "$artifacts" \
  --hold "${NEROVA_DEMO_SECONDS:-3}" --program "$program"
