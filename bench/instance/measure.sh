#!/bin/sh
# Times a later launch of the running program: to its exit, and to the vault
# window being active again; plus the bare socket hand-off. Medians over N runs.
#   bench/instance/measure.sh [--runs N] [--program PATH]...   (needs root: hermetic runner)
# Two --program options compare two builds, interleaved in rounds (--round N).
exec /usr/bin/python3 "$(dirname "$0")/measure.py" "$@"
