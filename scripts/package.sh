#!/usr/bin/env bash
# Builds the Debian package "kestrel" from the source tree, in a build folder
# of its own (Release, the product only), and prints the .deb's path as its
# last line.
#   scripts/package.sh [--build-dir DIR] [--clean]
# Install it on a seat PC with: apt install ./kestrel_<version>_amd64.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/package"
clean=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build="$2"; shift ;;
    --clean) clean=1 ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

cd "$root"
source scripts/packages.sh
kestrel_install_packages >&2 || { echo "package.sh: installing packages failed" >&2; exit 1; }
[ "$clean" -eq 1 ] && rm -rf "$build"

# Debian's hardening flags: stack protector, fortified calls, full RELRO and
# immediate binding. Warnings do not stop the package; the test build treats
# them as errors.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF -DKESTREL_WERROR=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >&2
cmake --build "$build" -j "${KESTREL_JOBS:-2}" >&2
rm -f "$build"/kestrel_*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake) >&2
deb="$(ls "$build"/kestrel_*.deb)"
echo "$deb"
