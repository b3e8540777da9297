#!/usr/bin/env bash
# Builds the static mingw-w64 x86-64 libraries the Windows build links, from
# Debian 12's own source packages, into a prefix cached outside the source
# tree. Prints that prefix as the last line on stdout; everything else goes
# to stderr:
#
#   prefix=$(scripts/windows-deps.sh | tail -1)
#   cmake -S . -B build-windows \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#     -DNEROVA_WINDOWS_DEPS_PREFIX="$prefix"
#
# The prefix is <cache>/<key>, where <cache> is $NEROVA_WINDOWS_DEPS_CACHE or
# ${XDG_CACHE_HOME:-$HOME/.cache}/nerova-vault/mingw-deps and <key> hashes the
# Debian source versions, the cross compiler's version and this script plus
# the toolchain file; so a new Debian revision, a compiler upgrade or a
# changed recipe builds a fresh prefix, and an unchanged one costs a couple
# of seconds.
# A complete prefix holds .complete (written last) and is never touched again.
#
# What the prefix holds, and what a consumer must do:
#   libsodium  lib/libsodium.a, lib/pkgconfig/libsodium.pc. Define SODIUM_STATIC
#              (the .pc file's Cflags do): it tells sodium's headers the
#              library is linked statically, so they drop their export
#              attributes. Needs advapi32 (a default library of mingw's GCC).
#   brotli     lib/libbrotli{dec,enc,common}.a, lib/pkgconfig/libbrotli{dec,enc,common}.pc.
#              Link brotlidec (or brotlienc) before brotlicommon; the .pc files
#              list both because nothing here is shared.
#   googletest lib/libgtest.a, libgtest_main.a, libgmock.a, libgmock_main.a,
#              lib/cmake/GTest (find_package(GTest CONFIG): GTest::gtest,
#              GTest::gtest_main, GTest::gmock, GTest::gmock_main).
#   nlohmann   include/nlohmann, share/cmake/nlohmann_json (find_package(nlohmann_json)).
#   ICU        lib/libicuuc.a and lib/libicudata-uts46.a, include/unicode,
#              lib/pkgconfig/icu-uc.pc. Define U_STATIC_IMPLEMENTATION (the
#              .pc file's Cflags do), as icuuc itself was built: without it
#              ICU's headers declare the C API dllexport and the C++ API
#              dllimport, as if ICU were a DLL. Link icuuc before
#              icudata-uts46 (icuuc refers to the data's entry point), and
#              both before libstdc++. The data library holds only what UTS #46
#              (uidna_openUTS46 and friends) loads at run time: uts46.nrm.
#              Character properties, bidi classes and NFC are compiled into
#              icuuc itself. ICU here never looks for data files on disk (no
#              ICU_DATA, no default data directory), so any other ICU service
#              that needs data fails with U_MISSING_RESOURCE_ERROR or
#              U_FILE_ACCESS_ERROR instead of behaving differently per machine.
#
# Needs root only to apt-get install missing tools (CI runs it as root on a
# fresh Debian 12). Debian's sources are fetched through a private apt state
# under the cache, so the machine's own apt lists stay as they are.
set -euo pipefail

triple=x86_64-w64-mingw32
cross_cc=$triple-gcc-posix
cross_cxx=$triple-g++-posix
script_path=$(readlink -f "${BASH_SOURCE[0]}")
repo_root=$(dirname "$(dirname "$script_path")")
toolchain_file=$repo_root/cmake/toolchains/mingw-w64-x86_64.cmake
cache_root=${NEROVA_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nerova-vault/mingw-deps}
jobs=$(nproc)
readonly triple cross_cc cross_cxx script_path repo_root toolchain_file cache_root jobs
# Debian's own lists are refreshed at most this often; a new source revision
# then changes the key and rebuilds.
readonly lists_max_age_minutes=$((24 * 60))

# Callers read the prefix from our stdout; tools talk on stderr.
exec 3>&1 1>&2

say() { printf 'windows-deps: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

# --- host tools -------------------------------------------------------------

host_packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev
  autoconf automake libtool make     # libsodium ships without configure
  cmake ninja-build g++              # brotli, googletest; ICU's build tools run here
  dpkg-dev xz-utils                  # apt-get source unpacks with dpkg-source
  icu-devtools                       # icupkg, genccode for the ICU data library
  googletest nlohmann-json3-dev      # taken from the host as source / headers
  util-linux                         # flock
)

install_host_packages() {
  local missing=() p
  for p in "${host_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  say "installing ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || die "not root and no sudo: install ${missing[*]}"
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
}

# --- Debian sources through a private apt state -------------------------------

readonly apt_dir=$cache_root/apt
apt_private_opts=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o DPkg::Lock::Timeout=600
  # The cache usually sits in a private home that apt's _apt user cannot enter.
  -o APT::Sandbox::User=root
)

# "<uri> <suite> <keyring or ->" for every deb entry of this machine's own
# sources (one-line and deb822 formats) that carries the main component.
machine_archives() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -r $f ]] || continue
    awk '
      { sub(/#.*/, "") }
      $1 != "deb" { next }
      {
        i = 2; keyring = "-"
        if ($2 ~ /^\[/) {
          for (; i <= NF; i++) {
            if ($i ~ /^\[?signed-by=/) { keyring = $i; sub(/^\[?signed-by=/, "", keyring); sub(/\]$/, "", keyring) }
            if ($i ~ /\]$/) { i++; break }
          }
        }
        uri = $i; suite = $(i + 1); main = 0
        for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
        if (main) print uri, suite, keyring
      }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -r $f ]] || continue
    awk '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = uris = suites = comps = ""; keyring = "-"; enabled = "yes"
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^[ \t]*#/ || !match($i, /^[A-Za-z-]+:/)) continue
          key = tolower(substr($i, 1, RLENGTH - 1)); val = substr($i, RLENGTH + 1)
          gsub(/^[ \t]+|[ \t]+$/, "", val)
          if (key == "types") types = val
          else if (key == "uris") uris = val
          else if (key == "suites") suites = val
          else if (key == "components") comps = val
          else if (key == "signed-by" && val ~ /^\//) keyring = val
          else if (key == "enabled") enabled = tolower(val)
        }
        if (enabled == "no" || (" " types " ") !~ / deb / || (" " comps " ") !~ / main /) next
        n = split(uris, u, /[ \t]+/); m = split(suites, s, /[ \t]+/)
        for (a = 1; a <= n; a++) for (b = 1; b <= m; b++) print u[a], s[b], keyring
      }' "$f"
  done
}

# deb-src lines for this release, its updates and its security archive, from
# the mirrors the machine already uses.
private_sources_list() {
  local codename lines
  # shellcheck source=/dev/null
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
  lines=$(machine_archives | awk -v c="$codename" '
    $2 == c || $2 == c "-updates" || $2 == c "-security" {
      keyring = ($3 == "-") ? "/usr/share/keyrings/debian-archive-keyring.gpg" : $3
      print "deb-src [signed-by=" keyring "] " $1 " " $2 " main"
    }' | sort -u)
  if [[ -z $lines ]]; then
    lines="deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $codename main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security $codename-security main"
  fi
  printf '%s\n' "$lines"
}

refresh_private_lists() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache"
  local wanted stamp=$apt_dir/updated
  wanted=$(private_sources_list)
  if [[ ! -f $apt_dir/sources.list || $(<"$apt_dir/sources.list") != "$wanted" ]]; then
    printf '%s\n' "$wanted" >"$apt_dir/sources.list"
    rm -f "$stamp"
  fi
  if [[ -z $(find "$stamp" -mmin "-$lists_max_age_minutes" 2>/dev/null) ]]; then
    say "refreshing the private list of Debian sources"
    if apt-get "${apt_private_opts[@]}" update -qq; then
      touch "$stamp"
    elif [[ -f $stamp ]]; then
      say "could not refresh; keeping the lists of $(date -r "$stamp" '+%F %T')"
    else
      die "could not fetch the list of Debian sources"
    fi
  fi
}

# Newest first, in Debian's version order.
source_versions() {
  local v sorted=() i
  while read -r v; do
    for ((i = 0; i < ${#sorted[@]}; i++)); do
      dpkg --compare-versions "$v" gt "${sorted[i]}" && break
    done
    sorted=("${sorted[@]:0:i}" "$v" "${sorted[@]:i}")
  done < <(apt-cache "${apt_private_opts[@]}" showsrc --only-source "$1" | awk '/^Version:/ { print $2 }' | sort -u)
  ((${#sorted[@]})) || die "no Debian source package named $1 in $apt_dir/sources.list"
  printf '%s\n' "${sorted[@]}"
}

installed_source_version() { dpkg-query -W -f='${source:Version}' "$1"; }

# Downloads (once, into the cache) and unpacks a source package with Debian's
# patches applied; prints the unpacked directory. A mirror may list a
# revision whose files it does not carry yet, so older ones are tried next.
unpack_source() {
  local package=$1 dest=$2 version dsc
  local downloads=$cache_root/downloads
  mkdir -p "$downloads" "$dest"
  while read -r version; do
    if (cd "$downloads" && apt-get "${apt_private_opts[@]}" \
          source --download-only --only-source -qq "$package=$version" >&2); then
      dsc=$downloads/${package}_${version#*:}.dsc
      rm -rf "${dest:?}/$package"
      dpkg-source -x "$dsc" "$dest/$package" >&2
      echo "$package $version" >>"$built_versions"
      echo "$dest/$package"
      return 0
    fi
    say "$package $version could not be downloaded; trying an older revision"
  done < <(source_versions "$package")
  die "no revision of $package could be downloaded"
}

# --- the libraries -----------------------------------------------------------

build_libsodium() {
  local src
  src=$(unpack_source libsodium "$work/src")
  cd "$src"
  # The orig tarball is a git export without configure; the config.guess/sub
  # that libtoolize installs know mingw, so nothing is fetched from the net.
  [[ -x configure ]] || DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh
  ./configure --host="$triple" --prefix="$prefix" --disable-shared --enable-static \
    --disable-dependency-tracking CC="$cross_cc"
  make -j"$jobs"
  make install
  sed -i 's/^Cflags: .*/& -DSODIUM_STATIC/' "$prefix/lib/pkgconfig/libsodium.pc"
  rm -f "$prefix"/lib/libsodium.la
}

build_brotli() {
  local src
  src=$(unpack_source brotli "$work/src")
  # Only the static targets: brotli's install() rules also install DLLs and
  # import libraries, which -lbrotlidec would then prefer over the archives.
  cmake -S "$src" -B "$work/brotli-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DCMAKE_BUILD_TYPE=Release \
    -DBROTLI_DISABLE_TESTS=ON -DBROTLI_BUNDLED_MODE=ON
  cmake --build "$work/brotli-build" -j "$jobs" \
    --target brotlicommon-static brotlidec-static brotlienc-static
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp -r "$src/c/include/brotli" "$prefix/include/"
  local lib version
  version=$(sed -n 's/^#define BROTLI_VERSION 0x\([0-9A-Fa-f]*\)$/\1/p' "$src/c/common/version.h")
  version=$((16#$version >> 24)).$(((16#$version >> 12) & 0xFFF)).$((16#$version & 0xFFF))
  for lib in common dec enc; do
    cp "$work/brotli-build/libbrotli$lib-static.a" "$prefix/lib/libbrotli$lib.a"
    local libs="-lbrotli$lib"
    [[ $lib == common ]] || libs+=" -lbrotlicommon"
    cat >"$prefix/lib/pkgconfig/libbrotli$lib.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libbrotli$lib
Description: Brotli $lib library (static, mingw-w64)
Version: $version
Libs: -L\${libdir} $libs
Cflags: -I\${includedir}
EOF
  done
}

build_googletest() {
  # Debian ships googletest as source for exactly this. gtest's CMake already
  # refuses pthreads on MinGW; saying so keeps the library's GTEST_HAS_PTHREAD
  # (0: gtest's own Win32 mutexes and thread-locals) equal to what our test
  # code's headers assume, so gtest stays thread-safe and ODR-consistent with
  # the posix-threads libstdc++ our code uses for std::thread.
  cmake -S /usr/src/googletest -B "$work/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
  cmake --build "$work/googletest-build" -j "$jobs"
  cmake --install "$work/googletest-build"
}

build_nlohmann_json() {
  # Header-only; the host package's CMake files locate themselves relative to
  # their own directory, so a copy works from the prefix.
  mkdir -p "$prefix/include" "$prefix/share/cmake" "$prefix/share/pkgconfig"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  sed "s|^prefix=.*|prefix=$prefix|" /usr/share/pkgconfig/nlohmann_json.pc \
    >"$prefix/share/pkgconfig/nlohmann_json.pc"
}

build_icu() {
  local src host=$work/icu-host cross=$work/icu-cross data=$work/icu-data
  src=$(unpack_source icu "$work/src")/source
  local major
  major=$(sed -n 's/^#define U_ICU_VERSION_MAJOR_NUM \([0-9]*\)$/\1/p' "$src/common/unicode/uvernum.h")
  local configure_common=(--disable-shared --enable-static --disable-extras --disable-icuio
    --disable-layoutex --disable-tests --disable-samples)

  # 1. The native ("cross-build") tree ICU's configure insists on. ICU needs
  #    its host tools only to build its data and its own tools, and we build
  #    neither for Windows: libicuuc compiles with the cross compiler alone,
  #    and the two tools our data step runs, icupkg and genccode, come from
  #    Debian's icu-devtools, built from this same source package. So the
  #    native tree is configured, never compiled (compiling ICU's tools would
  #    cost some five CPU-minutes for nothing we use). ICU's configure picks
  #    clang when installed; say gcc so the tree is the same everywhere.
  mkdir -p "$host"
  (cd "$host" && CC=gcc CXX=g++ "$src/configure" "${configure_common[@]}")
  make -C "$host" config/icucross.mk config/icucross.inc

  # 2. The Windows libicuuc. mh-mingw64 adds -DU_STATIC_IMPLEMENTATION for a
  #    static-only build; the posix-threads compiler is required, ICU's
  #    mutexes are std::mutex. With static data packaging there is no default
  #    data directory, and ICU_NO_USER_DATA_OVERRIDE ignores %ICU_DATA%: with
  #    no data path at all ICU never looks on disk for its own data (it
  #    would otherwise try files before the linked-in data, for every item).
  mkdir -p "$cross/lib" "$cross/bin"
  (cd "$cross" && "$src/configure" --host="$triple" --with-cross-build="$host" \
    --prefix="$prefix" --with-data-packaging=static "${configure_common[@]}" --disable-tools \
    CC="$cross_cc" CXX="$cross_cxx" CPPFLAGS=-DICU_NO_USER_DATA_OVERRIDE)
  make -C "$cross/common" -j"$jobs"
  make -C "$cross/common" install
  mv "$prefix/lib/libsicuuc.a" "$prefix/lib/libicuuc.a"

  # 3. The data. The ICU data build tool's filters (ICU_DATA_FILTER_FILE)
  #    need ICU's data sources, which Debian's source package does not carry
  #    (only the prebuilt data/in/icudt*l.dat, which the build would use as
  #    is); so we do what ICU's static packaging does, for one item: icupkg
  #    makes a common-format package holding only what UTS #46 loads, and
  #    genccode turns it into C defining ICU's data entry point
  #    icudt<major>_dat (named after the file, hence the copy).
  local items=(uts46.nrm)
  mkdir -p "$data/items"
  printf '%s\n' "${items[@]}" >"$data/items.txt"
  icupkg -d "$data/items" -x "$data/items.txt" "$src/data/in/icudt${major}l.dat"
  icupkg -tl -s "$data/items" -a "$data/items.txt" new "$data/icudt${major}l.dat"
  icupkg -l "$data/icudt${major}l.dat"
  cp "$data/icudt${major}l.dat" "$data/icudt${major}.dat"
  genccode -d "$data" "$data/icudt${major}.dat"
  grep -q "^} icudt${major}_dat=" "$data/icudt${major}_dat.c" || die "unexpected genccode output"
  "$cross_cc" -O2 -c -I"$prefix/include" "$data/icudt${major}_dat.c" -o "$data/icudt${major}_dat.o"
  rm -f "$prefix/lib/libicudata-uts46.a"
  "$triple-ar" rcs "$prefix/lib/libicudata-uts46.a" "$data/icudt${major}_dat.o"

  local version
  version=$(sed -n 's/^#define U_ICU_VERSION "\(.*\)"$/\1/p' "$src/common/unicode/uvernum.h")
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/icu-uc.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: icu-uc
Description: ICU common library (static, mingw-w64) with only the UTS #46 data
Version: $version
Libs: -L\${libdir} -licuuc -licudata-uts46
Cflags: -I\${includedir} -DU_STATIC_IMPLEMENTATION
EOF
}

# CPU seconds used so far by this shell's finished children.
children_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($16 + $17) / hz }' "/proc/$$/stat"; }

# Runs one build step with its output in a log, timing it (wall clock and
# CPU: on a shared machine the two tell different stories).
step() {
  local name=$1 start cpu rc
  start=$(date +%s)
  cpu=$(children_cpu)
  say "building $name (log: $logs/$name.log)"
  set +e
  (set -e; "build_$name") >"$logs/$name.log" 2>&1
  rc=$?
  set -e
  if ((rc != 0)); then
    tail -n 40 "$logs/$name.log"
    die "$name failed; see $logs/$name.log"
  fi
  local took=$(($(date +%s) - start)) took_cpu=$(($(children_cpu) - cpu))
  say "built $name in ${took}s (${took_cpu}s CPU)"
  echo "$name ${took}s wall ${took_cpu}s cpu" >>"$prefix/share/nerova-windows-deps/build-times.txt"
}

# --- main -------------------------------------------------------------------

install_host_packages
mkdir -p "$cache_root"
refresh_private_lists

# Everything that decides what gets built; a hash of it names the prefix.
recipe=""
for package in icu libsodium brotli; do
  versions=$(source_versions "$package")
  recipe+="$package ${versions%%$'\n'*}"$'\n'
done
recipe+="googletest $(installed_source_version googletest)"$'\n'
recipe+="nlohmann-json3 $(installed_source_version nlohmann-json3-dev)"$'\n'
compiler=$("$cross_cxx" --version)
recipe+="compiler ${compiler%%$'\n'*}"$'\n'
for package in g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev icu-devtools; do
  recipe+="$package $(dpkg-query -W -f='${Version}' "$package")"$'\n'
done
recipe_files_hash=$(cat "$script_path" "$toolchain_file" | sha256sum)
recipe+="recipe ${recipe_files_hash%% *}"
key=$(sha256sum <<<"$recipe" | cut -c1-16)
prefix=$cache_root/$key

if [[ ! -f $prefix/.complete ]]; then
  exec 4>"$cache_root/.lock"
  flock 4
  if [[ ! -f $prefix/.complete ]]; then
    say "building $prefix"
    total_start=$(date +%s)
    work=$cache_root/work-$key
    logs=$cache_root/logs-$key
    # Leftovers of failed runs (an ICU tree is some 300 MB) and this key's
    # half-built prefix; finished prefixes of other keys stay for other
    # checkouts.
    rm -rf "$prefix" "$cache_root"/work-* "$logs"
    mkdir -p "$prefix/share/nerova-windows-deps" "$work" "$logs"
    printf '%s\n' "$recipe" >"$prefix/share/nerova-windows-deps/recipe.txt"
    built_versions=$prefix/share/nerova-windows-deps/source-versions.txt
    : >"$built_versions"
    step nlohmann_json
    step googletest
    step brotli
    step libsodium
    step icu
    echo "total $(($(date +%s) - total_start))s wall $(children_cpu)s cpu" >>"$prefix/share/nerova-windows-deps/build-times.txt"
    rm -rf "$work"
    touch "$prefix/.complete"
    say "done in $(($(date +%s) - total_start))s"
  fi
  exec 4>&-
fi

echo "$prefix" >&3
