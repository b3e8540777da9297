#!/usr/bin/env bash
# Makes the packages of the hand-off tests and signs each with the real
# minisign tool and the committed test key, for version 0.2.0:
#   nsis.exe   the stand-in installer itself (an "MZ" executable)
#   msi.msi    the compound-file signature followed by filler
#   zip.bin    a signed package that is neither
#   deb.deb    a Debian package's first bytes (an ar archive starting with debian-binary)
# Usage: sign_packages.sh <minisign> <secret key> <stand-in exe> <output folder>
set -euo pipefail
minisign=$1 key=$2 standin=$3 out=$4
mkdir -p "$out"
cp "$standin" "$out/nsis.exe"
{ printf '\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1'; printf 'not a real database%.0s' {1..64}; } >"$out/msi.msi"
{ printf 'PK\x03\x04'; printf 'not an installer%.0s' {1..64}; } >"$out/zip.bin"
{ printf '!<arch>\ndebian-binary   1702000000  0     0     100644  4         `\n2.0\n'; } >"$out/deb.deb"
for package in nsis.exe msi.msi zip.bin deb.deb; do
  rm -f "$out/$package.minisig"
  "$minisign" -S -s "$key" -m "$out/$package" -x "$out/$package.minisig" \
    -t "timestamp:1700000000	version:0.2.0	file:$package" </dev/null >/dev/null
done
touch "$out/signed.stamp"
