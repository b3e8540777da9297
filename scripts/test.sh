#!/usr/bin/env bash
# Builds both builds and runs every test suite: on Linux unit, integration and
# the end-to-end tests of the real program in the hermetic runner (needs
# root); the Windows build's suites under Wine. CTest options pass through to
# both runs (scripts/test.sh -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {
  local name=$1
  shift
  local start=$SECONDS
  "$@"
  echo "== stage ${name}: $((SECONDS - start)) s" >&2
}

stage deps bash scripts/install-deps.sh
stage format bash scripts/check-format.sh

stage linux-configure cmake --preset linux
stage linux-build cmake --build --preset linux
stage linux-test ctest --preset linux "$@"
# The Debian package: built, checked (lintian, desktop entry, metainfo) and
# handed over as an update would (the fresh-root install is the release check).
stage package bash tests/package/test_deb.sh --quick build

# The unit and integration suites again under AddressSanitizer and
# UndefinedBehaviorSanitizer (the suites only: the GTK program is not theirs).
asan_build() {
  cmake --preset linux-asan
  local suites
  suites=$(ninja -C build-asan -t targets all | sed -n 's/^\(\(unit\|integration\)_[a-z0-9_]*\): .*/\1/p')
  # shellcheck disable=SC2086
  cmake --build --preset linux-asan --target $suites
}
stage asan-build asan_build
stage asan-test ctest --preset linux-asan -L 'unit|integration' "$@"

# Every fuzz target over its corpus, then a few seconds of fuzzing each.
stage fuzz bash scripts/fuzz.sh replay 5

NEROVA_WINDOWS_DEPS_PREFIX=$(bash scripts/windows-deps.sh | tail -1)
export NEROVA_WINDOWS_DEPS_PREFIX
echo "== stage windows-deps: prefix ${NEROVA_WINDOWS_DEPS_PREFIX}" >&2
stage windows-configure cmake --preset windows
stage windows-build cmake --build --preset windows
stage windows-test ctest --preset windows "$@"
