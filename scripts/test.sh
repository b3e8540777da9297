#!/usr/bin/env bash
# Builds the program and runs every test suite: unit, integration and the
# end-to-end tests of the real program in the hermetic runner (needs root).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh
cmake --preset linux
cmake --build --preset linux
ctest --preset linux "$@"
