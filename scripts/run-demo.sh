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
# The window appears on your display when $DISPLAY is a local display the
# namespace can reach (through its /tmp/.X11-unix socket file: the abstract
# X socket belongs to the outer network namespace), otherwise on a private
# Xvfb. The script waits until the page has been painted, saves a screenshot,
# prints its path and closes the program.
#
# Environment: NEROVA_BUILD_DIR (default build), NEROVA_VAULT_BIN (a program
# already built elsewhere; skips the build), NEROVA_DEMO_SECONDS (how
# long the window stays open after the screenshot; default 3),
# NEROVA_DEMO_DISPLAY (auto, host or xvfb; default auto).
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
  "${as_user[@]}" cmake --build "$build_dir" --target nerova-vault
  program=$build_dir/src/nerova-vault
fi
artifacts=$build_dir/artifacts
"${as_user[@]}" mkdir -p "$artifacts"

exec /usr/bin/python3 "$root_dir/tests/e2e/hermetic.py" \
  --display "${NEROVA_DEMO_DISPLAY:-auto}" \
  --artifacts "$artifacts" --name demo \
  --wait-painted --screenshot nerova-vault \
  --hold "${NEROVA_DEMO_SECONDS:-3}" --close auto \
  -- "$program"
