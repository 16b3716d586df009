#!/usr/bin/env bash
# The Linux suite on Windows, one step a CTest (tests/windows/CMakeLists.txt):
#
#   windows_test.sh build  SUITE SOURCE_DIR             cross-build the tree into SUITE
#   windows_test.sh run    SUITE PREFIX PROGRAM [FILTER] PROGRAM.exe under wine
#   windows_test.sh parity SUITE PREFIX LINUX_PARITY     the solvers against Linux
#   windows_test.sh down   SUITE PREFIX                  wait for the wineserver
#
# FILTER lists the cases left out, as GoogleTest patterns joined by ':'.
# Qt for Windows is KESTREL_WINDOWS_QT_PREFIX, or the newest prefix that
# scripts/windows-qt.sh left in its cache. KESTREL_JOBS (default 2) bounds
# the build's jobs; KESTREL_WINE_TIMEOUT (default 300 s) each wine run. A
# missing compiler, GoogleTest source, Qt for Windows or wine is a skip
# (exit 77) that says what to install.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/windows_qt_prefix.sh"
if [ $# -lt 3 ]; then
  sed -n '2,7p' "$0" >&2
  exit 2
fi
step="$1" suite="$2"
here="$(cd "$(dirname "$0")" && pwd)"
run="$here/../../cmake/toolchains/wine-run.sh"

skip() {
  echo "SKIP: $*"
  # The build's reason is every program's: they skip with it, and fail
  # only when the build ran and left them out.
  [ "$step" = build ] && echo "$*" >"$suite.skipped"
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


# What the Qt programs need of the prefix, set once: wine hands no QT_*
# variable of ours to a Windows program, but it does those of the prefix's
# HKCU\Environment. The offscreen platform (no display), and one folder
# with the fonts the Linux suite finds through fontconfig (offscreen's
# font database reads a single folder).
prepare_prefix() {
  local prefix="$1" fonts="$1/drive_c/kestrel-fonts"
  [ -f "$prefix/.kestrel-qt-environment" ] && return 0
  "$run" "$prefix" reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f >/dev/null 2>&1 || return 1
  mkdir -p "$fonts"
  local f
  for f in /usr/share/fonts/truetype/arphic/uming.ttc /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc \
    /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf; do
    [ -f "$f" ] && ln -sf "$f" "$fonts/"
  done
  "$run" "$prefix" reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /d 'C:\kestrel-fonts' /f >/dev/null 2>&1 || return 1
  # The boot counter Windows 10 keeps and wine does not: the last frame's
  # judgement by boot id is Windows' own path, not the fallback.
  "$run" "$prefix" reg add 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Memory Management\PrefetchParameters' \
    /v BootId /t REG_DWORD /d 7 /f >/dev/null 2>&1 || return 1
  touch "$prefix/.kestrel-qt-environment"
}

case "$step" in
build)
  src="$3"
  need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
  need x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix
  need cmake cmake
  need ninja ninja-build
  [ -f /usr/src/googletest/CMakeLists.txt ] || skip "no /usr/src/googletest (Debian package libgtest-dev)"
  qt="$(kestrel_windows_qt_prefix)"
  [ -n "$qt" ] && [ -f "$qt/.kestrel-windows-qt" ] ||
    skip "no Qt for Windows (bash scripts/windows-qt.sh --without-websockets builds it; scripts/test.sh does)"
  rm -f "$suite.skipped"
  t=$(now)
  mkdir -p "$suite"
  cmake -S "$src" -B "$suite" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/mingw-w64-posix.cmake" \
    -DKESTREL_WINDOWS_QT_PREFIX="$qt" -DKESTREL_WERROR=ON -DKESTREL_TESTS=ON \
    -DKESTREL_BENCH=OFF >"$suite.configure.log" 2>&1 ||
    { cat "$suite.configure.log"; exit 1; }
  # Every program that can be built is, so that the log names every one
  # that fails to compile, not only the first.
  if ! cmake --build "$suite" -j "${KESTREL_JOBS:-2}" --target windows_test_programs -- -k 0 \
    >"$suite.build.log" 2>&1; then
    grep -E -A12 '^FAILED:' "$suite.build.log" | grep -v '^/usr/bin/ccache\|^\[' | head -n 120
    echo "FAIL: the Windows build (the whole log: $suite.build.log)"
    exit 1
  fi
  echo "cross-built the console, its tools and $(ls "$suite"/bin/*_tests.exe | wc -l) test programs against $qt in $(since "$t") s"
  ;;

run)
  prefix="$3" program="$4" filter="${5:-}"
  need_wine
  exe="$suite/bin/$program.exe"
  [ -f "$suite.skipped" ] && skip "$(cat "$suite.skipped")"
  [ -f "$exe" ] || { echo "FAIL: $program.exe was not built (windows_suite_build)"; exit 1; }
  state=$(prefix_state "$prefix")
  t=$(now)
  prepare_prefix "$prefix" || { echo "FAIL: cannot set the wine prefix's environment"; exit 1; }
  args=(--gtest_brief=1)
  [ -n "$filter" ] && args+=("--gtest_filter=-$filter")
  log="$suite/$program.log"
  # From the folder of the programs, as the Linux suite runs from its own.
  (cd "$suite/bin" && "$run" "$prefix" "$exe" "${args[@]}") >"$log" 2>&1
  status=$?
  tr -d '\r' <"$log"
  echo "$program.exe under wine ($state): $(since "$t") s"
  # A run that ran nothing has not shown anything.
  grep -q '^\[  PASSED  \] [1-9]' "$log" || status=1
  exit $status
  ;;

parity)
  prefix="$3" linux="$4"
  need_wine
  exe="$suite/bin/solver_parity.exe"
  [ -f "$suite.skipped" ] && skip "$(cat "$suite.skipped")"
  [ -f "$exe" ] || { echo "FAIL: solver_parity.exe was not built (windows_suite_build)"; exit 1; }
  state=$(prefix_state "$prefix")
  t=$(now)
  "$run" "$prefix" "$exe" table >"$suite.parity.txt" || exit 1
  echo "solver_parity.exe under wine ($state): $(since "$t") s"
  t=$(now)
  "$linux" compare "$suite.parity.txt"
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
