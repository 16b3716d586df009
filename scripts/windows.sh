#!/usr/bin/env bash
# Builds every program for 64-bit Windows (MinGW-w64, Qt for Windows from
# scripts/windows-qt.sh) into build/windows and gathers them, with the DLLs,
# Qt plugins and translations they need, into one folder that runs as it is
# on a Windows PC or under wine. The folder's path is the last line printed;
# with --package the installer and the ZIP are made from it too
# (scripts/windows-package.sh) and their paths follow it.
#
#   bash scripts/windows.sh [--package]
#
# KESTREL_JOBS (default 2, at most 4) bounds the build's jobs.
# KESTREL_WINDOWS_QT_PREFIX names a prefix instead of asking the script.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
package=0
for arg in "$@"; do
  case "$arg" in
    --package) package=1 ;;
    *) echo "windows.sh: unknown argument $arg (only --package)" >&2; exit 2 ;;
  esac
done
source scripts/packages.sh
KESTREL_PACKAGES=(cmake ninja-build qt6-base-dev qt6-translations-l10n
                  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix)
kestrel_install_packages

jobs="${KESTREL_JOBS:-2}"
[ "$jobs" -gt 4 ] && jobs=4
prefix="${KESTREL_WINDOWS_QT_PREFIX:-}"
if [ -z "$prefix" ]; then
  # Debian's mirror lacks qtwebsockets' sources; the console needs none of it.
  prefix="$(bash scripts/windows-qt.sh --without-websockets | tail -n 1)"
fi
build="$root/build/windows"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-posix.cmake" \
  -DKESTREL_WINDOWS_QT_PREFIX="$prefix" -DKESTREL_WERROR=ON \
  -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF >"$build.configure.log" 2>&1 ||
  { tail -n 40 "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs" >&2
# Every program was deployed beside the others (kestrel_program).
for p in kestrel kestrel-headless kestrel-replay kestrel-send kestrel-controller-sim kestrel-station; do
  [ -f "$build/bin/$p.exe" ] || { echo "$p.exe was not built" >&2; exit 1; }
done
folder="$build/bin"
echo "$folder"
if [ "$package" = 1 ]; then
  # The packager's own progress goes to stderr; its last two lines are
  # the installer's and the ZIP's paths.
  made="$(bash scripts/windows-package.sh "$folder")" || exit 1
  tail -n 2 <<<"$made"
fi
