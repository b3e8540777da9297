#!/bin/sh
# Builds the GTK backend harness against the libraries of build-gtk.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-gtk}
cmake --build "$build" --target nerova_desktop_gtk nerova_desktop nerova_net nerova_base
exec g++ -std=c++23 -g -Wall -Wextra -I"$root/src" "$root/tests/manual/gtk_harness.cpp" \
  -o "$build/gtk_harness" \
  "$build/src/libnerova_desktop_gtk.a" "$build/src/libnerova_desktop.a" \
  "$build/src/libnerova_net.a" "$build/src/libnerova_base.a" \
  $(pkg-config --libs webkit2gtk-4.1 gtk+-3.0 icu-uc) -pthread
