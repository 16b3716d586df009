#!/usr/bin/env bash
# The pure layers on Windows, one step a CTest (tests/windows/CMakeLists.txt):
#
#   windows_test.sh build  WORK SOURCE_DIR SOURCE_LIST   cross-build into WORK
#   windows_test.sh unit   WORK PREFIX [FILTER]          unit_tests.exe under wine
#   windows_test.sh parity WORK PREFIX LINUX_PARITY      the solvers against Linux
#   windows_test.sh down   WORK PREFIX                   wait for the wineserver
#
# FILTER lists the tests left out, as GoogleTest names joined by ':'.
# KESTREL_JOBS (default 2) bounds the build's jobs; KESTREL_WINE_TIMEOUT
# (default 300 s) each wine run. A missing compiler, GoogleTest source or
# wine is a skip (exit 77) that names the Debian package.
set -uo pipefail
if [ $# -lt 3 ]; then
  sed -n '2,7p' "$0" >&2
  exit 2
fi
step="$1" work="$2"
here="$(cd "$(dirname "$0")" && pwd)"
run="$here/../../cmake/toolchains/wine-run.sh"

skip() {
  echo "SKIP: $*"
  exit 77
}
need() { # PROGRAM PACKAGE
  command -v "$1" >/dev/null 2>&1 || skip "$1 not found (Debian package $2)"
}
need_wine() {
  command -v wine64 >/dev/null 2>&1 || [ -x /usr/lib/wine/wine64 ] || need wine wine64
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
# The first program in a new prefix makes it: say so beside the time.
prefix_state() { [ -d "$1" ] && echo "prefix ready" || echo "new prefix"; }

case "$step" in
build)
  src="$3" list="$4"
  need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
  need x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix
  need cmake cmake
  need ninja ninja-build
  [ -f /usr/src/googletest/CMakeLists.txt ] || skip "no /usr/src/googletest (Debian package libgtest-dev)"
  t=$(now)
  cmake -S "$here/cross" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/mingw-w64-posix.cmake" \
    -DKESTREL_SOURCE_DIR="$src" -DKESTREL_UNIT_TEST_LIST="$list" >"$work.configure.log" 2>&1 ||
    { cat "$work.configure.log"; exit 1; }
  cmake --build "$work" -j "${KESTREL_JOBS:-2}" >"$work.build.log" 2>&1 ||
    { cat "$work.build.log"; exit 1; }
  echo "cross-built kinematics, net, core, GoogleTest, unit_tests.exe and solver_parity.exe in $(since "$t") s"
  ;;

unit)
  prefix="$3" filter="${4:-}"
  need_wine
  [ -f "$work/unit_tests.exe" ] || skip "unit_tests.exe not built (windows_cross_build)"
  args=(--gtest_brief=1)
  [ -n "$filter" ] && args+=("--gtest_filter=-$filter")
  state=$(prefix_state "$prefix")
  t=$(now)
  "$run" "$prefix" "$work/unit_tests.exe" "${args[@]}" >"$work.unit.log" 2>&1
  status=$?
  tr -d '\r' <"$work.unit.log"
  echo "unit_tests.exe under wine ($state): $(since "$t") s"
  # A run that ran nothing has not shown anything.
  grep -q '^\[  PASSED  \] [1-9]' "$work.unit.log" || status=1
  exit $status
  ;;

parity)
  prefix="$3" linux="$4"
  need_wine
  [ -f "$work/solver_parity.exe" ] || skip "solver_parity.exe not built (windows_cross_build)"
  state=$(prefix_state "$prefix")
  t=$(now)
  "$run" "$prefix" "$work/solver_parity.exe" table >"$work.parity.txt" || exit 1
  echo "solver_parity.exe under wine ($state): $(since "$t") s"
  t=$(now)
  "$linux" compare "$work.parity.txt"
  status=$?
  echo "compared on Linux in $(since "$t") s"
  exit $status
  ;;

down)
  prefix="$3"
  [ -d "$prefix" ] || exit 0
  server=wineserver
  command -v "$server" >/dev/null 2>&1 || server=/usr/lib/wine/wineserver64
  [ -x "$(command -v "$server")" ] || exit 0
  t=$(now)
  WINEPREFIX="$prefix" timeout 60 "$server" -w
  echo "wineserver ended $(since "$t") s after the last program"
  ;;

*)
  echo "unknown step: $step" >&2
  exit 2
  ;;
esac
