#!/usr/bin/env bash
# The Debian package, for real: builds build/nerova-vault_<version>_amd64.deb
# with CPack and checks it with lintian, desktop-file-validate and
# appstreamcli; hands it over as an update would (the real .deb through the
# stand-in pkexec into a scratch dpkg root); then, in a fresh Debian 12 root
# (debootstrap, cached outside the tree), installs it with apt-get exactly as
# the update hand-off asks (a path with spaces in a private folder), starts
# it on a private Xvfb, waits for its window and takes a screenshot, and
# purges it again.
#
#   sudo tests/package/test_deb.sh [--quick] [BUILD_DIR]     (default: build)
#
# --quick stops before the Debian root: package, static checks and hand-off
# only (about 40 s), for CI; the whole run is the release check.
#
# Needs root (debootstrap, chroot, mounts), network access to the Debian
# archive, and: cmake, dpkg-dev, lintian, desktop-file-utils, appstream,
# debootstrap, xvfb, xdotool, imagemagick. The Debian root is kept in
# $NEROVA_DEBIAN_ROOT_CACHE (default ~/.cache/nerova-vault/debian-12-root) and
# the packages apt fetches into it beside it, so later runs download little.
# Screenshot and logs: BUILD_DIR/artifacts/package/.
set -euo pipefail

quick=false
if [ "${1:-}" = --quick ]; then quick=true; shift; fi
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
cache=${NEROVA_DEBIAN_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nerova-vault/debian-12-root}
mirror=${NEROVA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
artifacts=$build/artifacts/package
mkdir -p "$artifacts"
started=$SECONDS
stage() { printf '\n== %s (%ds)\n' "$1" $((SECONDS - started)); }
fail() { printf 'FAILED: %s\n' "$1" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run as root"

stage "build and package"
cmake --build "$build" --target nerova-vault nerova_linux_package_files integration_update
rm -f "$build"/nerova-vault_*_amd64.deb
(cd "$build" && cpack --config CPackConfig.cmake -B "$build" > "$artifacts/cpack.log")
debs=("$build"/nerova-vault_*_amd64.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "cpack made no single .deb"; fi
deb=${debs[0]}
dpkg-deb --info "$deb" | tee "$artifacts/info.txt"
dpkg-deb --contents "$deb" | tee "$artifacts/contents.txt"
printf 'package: %s, %d bytes\n' "$(basename "$deb")" "$(stat -c %s "$deb")"

stage "static checks"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/tree"
# The package kind lives in the ELF file (program or private module) with the
# .nerova_package section: "deb" in the package, "unstamped" in the build tree.
stamps() {
  local file
  for file in "$@"; do
    if [ -L "$file" ] || ! readelf -S -W "$file" 2>/dev/null | grep -q ' \.nerova_package '; then continue; fi
    objcopy -O binary --only-section=.nerova_package "$file" "$work/stamp"
    tr -d '\0 ' < "$work/stamp"; echo
  done
}
mapfile -t packaged < <(find "$work/tree" -type f)
[ "$(stamps "${packaged[@]}")" = deb ] || fail "the packaged program is not stamped deb once"
[ "$(stamps "$build"/src/nerova-vault "$build"/src/*.so)" = unstamped ] || fail "the build tree's program is stamped"
# The root-side install helper: root's, in the private library folder, named
# by its own polkit action (asked every time, its own message).
helper=/usr/lib/x86_64-linux-gnu/nerova-vault/nerova-vault-install-update
policy=/usr/share/polkit-1/actions/group.nerova.vault.linux.install-update.policy
grep -qF "./usr/lib/x86_64-linux-gnu/nerova-vault/nerova-vault-install-update" "$artifacts/contents.txt" || fail "no install helper"
grep -E " \.${helper}\$" "$artifacts/contents.txt" | grep -q '^-rwxr-xr-x root/root ' || fail "the install helper is not root's 0755"
[ -f "$work/tree$policy" ] || fail "no polkit action"
grep -qF "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" "$work/tree$policy" || fail "the action does not name the helper"
grep -qF '<message>Authentication is required to install the update of Nerova Vault' "$work/tree$policy" || fail "the action's message"
[ "$(grep -c '<allow_[a-z]*>auth_admin</allow_' "$work/tree$policy")" = 3 ] || fail "the action must ask every time"
xmllint --noout --nonet "$work/tree$policy" || fail "the action is not XML"
# Debian 12's desktop-file-validate (0.26) predates version 1.5 of the
# desktop entry format and its SingleMainWindow key: those two, and nothing
# else, are forgiven.
desktop-file-validate "$work"/tree/usr/share/applications/*.desktop > "$artifacts/desktop-file-validate.txt" || true
cat "$artifacts/desktop-file-validate.txt"
if grep -v -e 'value "1.5" for key "Version"' -e 'key "SingleMainWindow"' "$artifacts/desktop-file-validate.txt" | grep -q .; then
  fail "desktop-file-validate"
fi
grep -qx 'StartupNotify=true' "$work"/tree/usr/share/applications/*.desktop || fail "StartupNotify"
grep -qx 'SingleMainWindow=true' "$work"/tree/usr/share/applications/*.desktop || fail "SingleMainWindow"
appstreamcli validate --no-net --pedantic "$work"/tree/usr/share/metainfo/*.metainfo.xml
# lintian's exit status counts errors only; every tag it prints fails here
# unless it is explained in tests/package/lintian-expected.txt.
lintian --info --display-info --pedantic --tag-display-limit 0 "$deb" | tee "$artifacts/lintian.txt" || true
unexplained=$(grep -E '^[EWIPX]: ' "$artifacts/lintian.txt" | awk '{print $3}' | sort -u |
              grep -vxF -f <(grep -v '^#' "$here/lintian-expected.txt" | awk 'NF {print $1}') || true)
[ -z "$unexplained" ] || fail "lintian tags not explained: $unexplained"

stage "released as an update (the publisher's command, the real minisign)"
version=$(dpkg-deb -f "$deb" Version)
python3 "$source_dir/scripts/release.py" --installer "$deb" --version "${version//\~/-}" \
  --notes "Package test" --secret-key "$source_dir/tests/fixtures/minisign/nerova-test.key" \
  --public-key "$source_dir/tests/fixtures/minisign/nerova-test.pub" \
  --base-url https://vault.nerova.group/releases --out "$work/release" < /dev/null
python3 - "$work/release/nerova-vault-linux.json" "$(basename "$deb")" <<'CHECK'
import json, sys
document = json.load(open(sys.argv[1], encoding="utf-8"))
entry = document["platforms"]["linux-x86_64-deb"]
assert list(document["platforms"]) == ["linux-x86_64-deb"], document["platforms"]
assert entry["url"] == "https://vault.nerova.group/releases/" + sys.argv[2], entry["url"]
print("manifest:", sys.argv[1], "version", document["version"])
CHECK

stage "update hand-off of the real .deb (stand-in pkexec and apt-get, the test build of the install helper, real dpkg into a scratch root)"
NEROVA_TEST_DEB=$deb "$build/tests/integration_update" --gtest_filter='DebHandoff.*'

if $quick; then
  stage "done (quick: no Debian root)"
  echo "1 passed, 0 failed"
  exit 0
fi

stage "fresh Debian 12 root"
if [ ! -x "$cache/usr/bin/apt-get" ]; then
  rm -rf "$cache.partial"
  mkdir -p "$(dirname "$cache")"
  debootstrap --variant=minbase bookworm "$cache.partial" "$mirror"
  mv "$cache.partial" "$cache"
fi
root=$work/root
cp -a "$cache" "$root"
mkdir -p "$cache.archives"
printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb http://security.debian.org/debian-security bookworm-security main\n' \
  "$mirror" "$mirror" > "$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/.X11-unix"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp > "$artifacts/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT

# The root's own mounts live in a private mount namespace and end with it.
unshare --mount --propagation private -- bash -euo pipefail -s -- \
  "$root" "$cache.archives" "$deb" "$display" "$artifacts" <<'INSIDE'
root=$1 archives=$2 deb=$3 display=$4 artifacts=$5
# The root must be a mount point of its own, as / is on a real system: the
# web process sandbox (bubblewrap) remounts it.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount --bind "$archives" "$root/var/cache/apt/archives"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }

echo "-- apt-get update"
in_root apt-get update -q > "$artifacts/apt-update.log"
# As the update hand-off writes it: a private folder, a name with spaces.
folder="/tmp/Nerova Vault-0.1.0-updater-Ab12Cd"
mkdir -m 0700 "$root$folder"
cp "$deb" "$root$folder/Nerova Vault-0.1.0-installer.deb"
echo "-- apt-get install -y <the file> (what pkexec runs)"
in_root apt-get install -y --no-install-recommends "$folder/Nerova Vault-0.1.0-installer.deb" \
  > "$artifacts/apt-install.log" 2>&1 || { tail -30 "$artifacts/apt-install.log"; exit 1; }
in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' nerova-vault
in_root test -x /usr/bin/nerova-vault

echo "-- start under Xvfb"
mkdir -p "$root/root/run" && chmod 0700 "$root/root/run"
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root DISPLAY="$display" \
  XDG_RUNTIME_DIR=/root/run GDK_BACKEND=x11 LANG=C.UTF-8 /usr/bin/nerova-vault \
  > "$artifacts/program.log" 2>&1 &
program=$!
if ! DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible --name '^Nerova Vault$' > "$artifacts/window.txt"; then
  cat "$artifacts/program.log"; exit 1
fi
sleep 5  # let the page paint (the vault's host may not be reachable: WebKit's own page then)
DISPLAY=$display import -window root "$artifacts/installed-program.png"
window=$(head -1 "$artifacts/window.txt")
DISPLAY=$display xdotool getwindowgeometry "$window"
kill "$program"
wait "$program" || true

echo "-- purge"
in_root apt-get purge -y nerova-vault > "$artifacts/apt-purge.log" 2>&1
! in_root dpkg-query -W -f='${Status}\n' nerova-vault 2>/dev/null | grep -q installed
for gone in /usr/bin/nerova-vault /usr/share/applications/group.nerova.vault.linux.desktop \
            /usr/share/icons/hicolor/256x256/apps/group.nerova.vault.linux.png /usr/share/doc/nerova-vault; do
  [ ! -e "$root$gone" ] || { echo "left behind: $gone"; exit 1; }
done
INSIDE

stage "done"
echo "screenshot: $artifacts/installed-program.png"
echo "1 passed, 0 failed"
