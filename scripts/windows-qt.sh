#!/usr/bin/env bash
# Qt for 64-bit Windows, cross-built with MinGW-w64 (posix threads) from
# Debian's own source packages, for the console's Windows build:
#
#   prefix=$(bash scripts/windows-qt.sh [--prefix DIR] [--work DIR]
#                                       [--without-websockets])
#
# Builds qtbase (Core, Gui, Widgets, Network with the Schannel TLS backend,
# Test, the windows, offscreen and minimal platform plugins, the
# windowsvista style), qtwebsockets and qthttpserver against it, and
# libmodbus, all shared and release, and installs them into one prefix
# together with their licence texts and the Chinese Qt translations.
#
# The prefix is ~/.cache/kestrel/windows-qt-<Qt version>-<key> unless
# --prefix or KESTREL_WINDOWS_QT_CACHE (the folder instead of
# ~/.cache/kestrel) says otherwise; <key> hashes this script, the MinGW
# toolchain file and the Debian source versions, so an edit builds anew
# and a rerun with the prefix in place only prints its path. Everything is
# installed into a .partial folder beside it first and moved into place once
# complete:
# a prefix that exists is whole. The work folder (sources, build trees, one
# log per step in logs/) stays for incremental reruns; it is
# <cache>/windows-qt-<Qt version>-work unless --work or
# KESTREL_WINDOWS_QT_WORK says otherwise.
#
# --without-websockets (or KESTREL_WINDOWS_QT_WITHOUT_WEBSOCKETS=1) leaves
# qtwebsockets out, for a mirror that lacks its source; qthttpserver is then
# built without its WebSocket upgrade.
#
# KESTREL_JOBS (default: nproc) sets the build jobs. Messages go to
# standard error; the last line of standard output is the prefix.
set -euo pipefail

exec 3>&1 1>&2

script="$(readlink -f "${BASH_SOURCE[0]}")"
repo="$(cd "$(dirname "$script")/.." && pwd)"
toolchain_src="$repo/cmake/toolchains"
triplet=x86_64-w64-mingw32
qt_version=6.4.2
modbus_upstream=3.1.6

usage() {
  sed -n '2,/^set -euo/p' "$script" | sed '$d; s/^# \{0,1\}//' >&2
  exit "${1:-0}"
}

prefix=""
work="${KESTREL_WINDOWS_QT_WORK:-}"
with_websockets=1
[ "${KESTREL_WINDOWS_QT_WITHOUT_WEBSOCKETS:-0}" = 1 ] && with_websockets=0
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix="$2"; shift 2 ;;
    --prefix=*) prefix="${1#*=}"; shift ;;
    --work) work="$2"; shift 2 ;;
    --work=*) work="${1#*=}"; shift ;;
    --without-websockets) with_websockets=0; shift ;;
    -h | --help) usage 0 ;;
    *) echo "windows-qt: unknown argument $1" >&2; usage 2 ;;
  esac
done

jobs="${KESTREL_JOBS:-$(nproc)}"
cache="${KESTREL_WINDOWS_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrel}"
say() { echo "windows-qt: $*" >&2; }

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)

# --- 1. Packages ----------------------------------------------------------

# shellcheck source=scripts/packages.sh
source "$repo/scripts/packages.sh"
# shellcheck disable=SC2034 # read by kestrel_install_packages
KESTREL_PACKAGES=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-httpserver-dev qt6-translations-l10n
  wine64 autoconf automake libtool pkg-config
)

# The Debian source version of the package that built an installed binary.
source_version() { dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null; }

# The versions decide the key; they are known once the host Qt is there.
# A rerun with a complete prefix must not touch apt at all, so the check
# uses dpkg only.
versions_known() {
  qtbase_version="$(source_version qt6-base-dev)"
  websockets_version="$(source_version qt6-websockets-dev)"
  httpserver_version="$(source_version qt6-httpserver-dev)"
  [ -n "$qtbase_version" ] && [ -n "$websockets_version" ] && [ -n "$httpserver_version" ]
}

if ! versions_known; then
  kestrel_install_packages
  versions_known
fi
case "$qtbase_version" in
  "$qt_version"*) ;;
  *) say "the host Qt is $qtbase_version, not $qt_version"; exit 1 ;;
esac

key="$(cat "$script" "$toolchain_src/mingw-w64-posix.cmake" "$toolchain_src/wine-run.sh" \
  <(echo "$qtbase_version $websockets_version $httpserver_version $modbus_upstream $with_websockets") |
  sha256sum | cut -c1-12)"
variant=""
[ "$with_websockets" = 1 ] || variant="-nows"
[ -n "$prefix" ] || prefix="$cache/windows-qt-$qt_version$variant-$key"
prefix="$(readlink -m "$prefix")"
stamp_file=.kestrel-windows-qt
if [ -f "$prefix/$stamp_file" ] && [ "$(head -n1 "$prefix/$stamp_file")" = "$key" ]; then
  say "up to date"
  echo "$prefix" >&3
  exit 0
fi
if [ -e "$prefix" ] && [ ! -f "$prefix/$stamp_file" ]; then
  say "$prefix exists and is not a prefix this script made; not replacing it"
  exit 1
fi

kestrel_install_packages
[ -n "$work" ] || work="$cache/windows-qt-$qt_version-work"
work="$(readlink -m "$work")"
# The staging path and the toolchain's path stay the same from key to key:
# the qtbase build tree remembers both, and a new install path would
# rebuild much of Qt.
staging="$(dirname "$prefix")/windows-qt-$qt_version$variant.partial"
mkdir -p "$work/logs" "$work/src" "$work/build" "$(dirname "$prefix")"

# One build at a time per work folder.
exec 9>"$work/lock"
if ! flock -n 9; then
  say "waiting for another build in $work"
  flock 9
fi
if [ -f "$prefix/$stamp_file" ] && [ "$(head -n1 "$prefix/$stamp_file")" = "$key" ]; then
  echo "$prefix" >&3
  exit 0
fi

start_seconds=$SECONDS
: >"$work/logs/times.txt"

# Runs one step with its output in logs/NAME.log; on failure shows the end
# of that log and stops.
run_step() {
  local name="$1" log="$work/logs/$1.log" t0=$SECONDS
  shift
  say "$name (log: $log)"
  # A plain subshell, not a condition: errexit holds inside the step.
  local rc=0
  set +e
  (
    set -e
    "$@"
  ) >"$log" 2>&1 </dev/null
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    say "$name failed; the end of $log:"
    tail -n 60 "$log" >&2
    exit 1
  fi
  echo "$name $((SECONDS - t0)) s, work folder $(du -sm "$work" | cut -f1) MB" >>"$work/logs/times.txt"
}

# --- 2. Sources -------------------------------------------------------------

# deb-src twins of the Debian entries the machine's apt sources already
# use, one-line (.list) and deb822 (.sources) alike.
deb_src_entries() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    case "$f" in */kestrel-deb-src.*) continue ;; esac
    awk '$1 == "deb" && /debian/ { $1 = "deb-src"; print }' "$f"
  done >"$work/deb-src.list"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case "$f" in */kestrel-deb-src.*) continue ;; esac
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""; enabled = 1; out = ""
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          if (line ~ /^Types:/) { types = line; continue }
          if (line ~ /^URIs:/) uris = line
          if (line ~ /^Enabled: *no/) enabled = 0
          out = out line "\n"
        }
        if (enabled && types ~ /[: ]deb( |$)/ && uris ~ /debian/)
          printf "Types: deb-src\n%s\n", out
      }' "$f"
  done >"$work/deb-src.sources"
}

add_deb_src() {
  if apt-cache showsrc qt6-base 2>/dev/null | grep -qx "Version: $qtbase_version"; then
    echo "deb-src entries already present"
    return 0
  fi
  deb_src_entries
  local ext
  for ext in list sources; do
    if [ -s "$work/deb-src.$ext" ]; then
      "${sudo[@]}" install -m 644 "$work/deb-src.$ext" "/etc/apt/sources.list.d/kestrel-deb-src.$ext"
      cat "$work/deb-src.$ext"
    fi
  done
  "${sudo[@]}" apt-get update -qq
}

# Unpacks (with Debian's patches) source package $1 at version $2 into
# src/$3, once.
fetch_source() {
  local package="$1" version="$2" dir="$work/src/$3"
  if [ -f "$dir/.kestrel-version" ] && [ "$(cat "$dir/.kestrel-version")" = "$version" ]; then
    echo "$package $version already unpacked"
    return 0
  fi
  rm -rf "$dir" "$work/src/download-$3"
  mkdir -p "$work/src/download-$3"
  if ! (cd "$work/src/download-$3" && apt-get source --download-only "$package=$version"); then
    echo "$package $version: apt-get source failed (a mirror without the source?)"
    [ "$package" != qt6-websockets ] || echo "--without-websockets builds the rest"
    return 1
  fi
  dpkg-source -x "$work/src/download-$3/${package}_${version#*:}.dsc" "$dir"
  rm -rf "$work/src/download-$3"
  echo "$version" >"$dir/.kestrel-version"
}

# libmodbus has no binary package installed to name its version: the
# newest source of the upstream release the console is built against.
modbus_version() {
  apt-cache showsrc libmodbus | awk '/^Version:/ { print $2 }' |
    grep "^$modbus_upstream-" | sort -V | tail -n1
}

fetch_sources() {
  fetch_source qt6-base "$qtbase_version" qtbase
  if [ "$with_websockets" = 1 ]; then
    fetch_source qt6-websockets "$websockets_version" qtwebsockets
  fi
  fetch_source qt6-httpserver "$httpserver_version" qthttpserver
  local mv
  mv="$(modbus_version)"
  if [ -z "$mv" ]; then
    echo "no libmodbus $modbus_upstream source package"
    return 1
  fi
  fetch_source libmodbus "$mv" libmodbus
}

run_step 01-deb-src add_deb_src
run_step 02-sources fetch_sources

# --- 3. Builds into the staging prefix --------------------------------------

# The staging prefix belongs to one key; a different one starts afresh (the
# build trees stay, so that costs an install, not a build).
if [ ! -f "$staging/$stamp_file" ] || [ "$(head -n1 "$staging/$stamp_file")" != "$key" ]; then
  rm -rf "$staging"
  mkdir -p "$staging/.steps"
  echo "$key" >"$staging/$stamp_file"
fi

# Runs a build step unless this staging prefix already holds its result.
build_step() {
  local name="$1"
  if [ -f "$staging/.steps/$name" ]; then
    say "$name already installed"
    return 0
  fi
  run_step "$@"
  touch "$staging/.steps/$name"
}

# The toolchain travels with the prefix: Qt's qt.toolchain.cmake loads the
# one qtbase was configured with, and a worktree may go away. The build
# uses a copy in the work folder; the relocation points Qt at the
# prefix's own.
copy_toolchain() {
  mkdir -p "$work/toolchains" "$staging/share/kestrel/toolchains"
  cp "$toolchain_src/mingw-w64-posix.cmake" "$toolchain_src/wine-run.sh" "$work/toolchains/"
  cp "$toolchain_src/mingw-w64-posix.cmake" "$toolchain_src/wine-run.sh" "$staging/share/kestrel/toolchains/"
}

host_qt=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)

build_qtbase() {
  copy_toolchain
  local build="$work/build/qtbase" toolchain="$work/toolchains/mingw-w64-posix.cmake"
  # A build tree keeps the toolchain it began with.
  if [ -f "$build/CMakeCache.txt" ] &&
    ! grep -q "^CMAKE_TOOLCHAIN_FILE:[A-Z]*=$toolchain\$" "$build/CMakeCache.txt"; then
    rm -rf "$build"
  fi
  # Off, each for a reason:
  # - sql, printsupport, dbus, concurrent, xml, opengl, vulkan, jpeg,
  #   fontconfig, examples, tests: the console uses none of them;
  # - tabletevent: Debian's +dfsg source leaves out src/3rdparty/wintab;
  # - openssl: Debian has no OpenSSL for MinGW; Schannel (Windows' own)
  #   gives TLS instead, as a TLS backend plugin.
  # Direct2D stays on: without it 6.4.2's windows platform plugin does not
  # link. Freetype stays on (bundled): the offscreen plugin needs it.
  cmake -S "$work/src/qtbase" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$staging" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    "${host_qt[@]}" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF \
    -DFEATURE_jpeg=OFF -DFEATURE_fontconfig=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_openssl=OFF -DFEATURE_schannel=ON -DFEATURE_ssl=ON \
    -DFEATURE_direct2d=ON -DFEATURE_freetype=ON -DFEATURE_testlib=ON \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_doubleconversion=OFF
  cmake --build "$build" --parallel "$jobs"
  cmake --install "$build"
}

# A Qt module from its source tree against the staging qtbase.
build_qt_module() {
  local name="$1" build="$work/build/$1"
  # The module caches where it found qtbase; a new staging path or key
  # means configuring it afresh (it is small).
  rm -rf "$build"
  cmake -S "$work/src/$name" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$staging/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$staging" -DCMAKE_PREFIX_PATH="$staging" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    "${host_qt[@]}" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  cmake --build "$build" --parallel "$jobs"
  cmake --install "$build"
}

build_libmodbus() {
  local src="$work/src/libmodbus" build="$work/build/libmodbus"
  [ -x "$src/configure" ] || (cd "$src" && autoreconf -fi)
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$build" && "$src/configure" --host="$triplet" --prefix="$staging" \
    CC="$triplet-gcc-posix" --enable-shared --disable-static --disable-tests \
    --without-documentation)
  make -C "$build" -j "$jobs"
  make -C "$build" install
}

# What ships beside the programs: the licence texts and the Chinese Qt
# translations (platform independent, so Debian's own .qm files).
ship_extras() {
  local d
  for d in qtbase qtwebsockets qthttpserver; do
    if [ ! -d "$work/src/$d" ]; then continue; fi
    mkdir -p "$staging/licenses/$d"
    cp "$work/src/$d/LICENSES/"* "$staging/licenses/$d/"
    cp "$work/src/$d/debian/copyright" "$staging/licenses/$d/debian-copyright"
  done
  mkdir -p "$staging/licenses/libmodbus"
  cp "$work/src/libmodbus/COPYING.LESSER" "$work/src/libmodbus/AUTHORS" "$staging/licenses/libmodbus/"
  cp "$work/src/libmodbus/debian/copyright" "$staging/licenses/libmodbus/debian-copyright"
  mkdir -p "$staging/translations"
  # qt_zh_CN.qm is a catalogue of qtbase_zh_CN and qtmultimedia_zh_CN and
  # loads only with both beside it.
  for d in qt qtbase qtmultimedia qtwebsockets qthttpserver; do
    if [ -f "/usr/share/qt6/translations/${d}_zh_CN.qm" ]; then
      cp "/usr/share/qt6/translations/${d}_zh_CN.qm" "$staging/translations/"
    fi
  done
  ls -l "$staging/translations"
}

build_step 03-qtbase build_qtbase
if [ "$with_websockets" = 1 ]; then
  build_step 04-qtwebsockets build_qt_module qtwebsockets
fi
build_step 05-qthttpserver build_qt_module qthttpserver
build_step 06-libmodbus build_libmodbus
build_step 07-extras ship_extras

# --- 4. Into place ----------------------------------------------------------

# Text files (CMake packages, pkg-config, libtool, qmake wrappers) name the
# staging path; they must name the prefix. Binaries embed it too, but Qt
# finds its plugins relative to its DLLs on Windows and nothing else reads
# it.
relocate() {
  local f
  grep -rlI --null -F -e "$staging" -e "$work/toolchains" "$staging" | while IFS= read -r -d '' f; do
    sed -i -e "s|$work/toolchains|$prefix/share/kestrel/toolchains|g" -e "s|$staging|$prefix|g" "$f"
    echo "relocated $f"
  done
  rm -rf "$staging/.steps"
  {
    echo "$key"
    echo "qt6-base $qtbase_version, qt6-websockets $([ "$with_websockets" = 1 ] && echo "$websockets_version" || echo none),"
    echo "qt6-httpserver $httpserver_version, libmodbus $(cat "$work/src/libmodbus/.kestrel-version")"
    echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ) by scripts/windows-qt.sh"
  } >"$staging/$stamp_file"
  local old=""
  if [ -e "$prefix" ]; then
    old="$prefix.old-$$"
    mv "$prefix" "$old"
  fi
  mv "$staging" "$prefix"
  if [ -n "$old" ]; then rm -rf "$old"; fi
}
run_step 08-relocate relocate

say "took $((SECONDS - start_seconds)) s; work folder $(du -sm "$work" | cut -f1) MB, prefix $(du -sm "$prefix" | cut -f1) MB"
times >>"$work/logs/times.txt"
echo "$prefix" >&3
