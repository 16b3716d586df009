#!/usr/bin/env bash
# Builds one game-side kit's test program and judges it with the console's
# own parser and validator (kestrel-sdk-check):
#
#   kit_test.sh KIT CHECKER SOURCE_DIR WORK_DIR
#
# KIT: c-gcc, c-clang (the header as C99), cxx-gcc, cxx-clang (as C++20),
# c-symbols (what the header's object files need from outside), csharp,
# python, windows (the C kit cross-built with MinGW-w64, run under wine).
#
# For every kit but c-symbols: the builders' output for the edge values and
# KESTREL_SDK_COUNT (default 10000) seeded random sets per kind
# (KESTREL_SDK_SEED, default 20261216) must each be accepted in the
# documented form with the clamped values; the kit's sender must deliver
# docs/integrator.md's seven examples to a loopback listener; its refusals
# must hold.
# A missing compiler or runtime is a skip (exit 77) that names the package.
set -uo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 KIT CHECKER SOURCE_DIR WORK_DIR" >&2
  exit 2
fi
kit="$1" checker="$2" src="$3" work="$4/$1"
count="${KESTREL_SDK_COUNT:-10000}"
seed="${KESTREL_SDK_SEED:-20261216}"
mkdir -p "$work"

skip() {
  echo "SKIP: $*"
  exit 77
}
need() { # PROGRAM PACKAGE
  command -v "$1" >/dev/null 2>&1 || skip "$1 not found (Debian package $2)"
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# The flags integrators are promised the header compiles cleanly with.
strict=(-Wall -Wextra -Werror -pedantic)

# judge PROGRAM... : the three checks, each step timed.
judge() {
  local t
  t=$(now)
  if ! "$@" lines "$count" "$seed" >"$work/lines.txt"; then
    echo "FAIL: $* lines exited non-zero"
    return 1
  fi
  echo "builders: $(wc -l <"$work/lines.txt") lines (seed $seed) in $(since "$t") s"
  t=$(now)
  "$checker" lines --min-per-kind "$count" <"$work/lines.txt" || return 1
  echo "checked in $(since "$t") s"
  "$checker" receive --timeout-ms "${KESTREL_SDK_SEND_TIMEOUT_MS:-20000}" -- "$@" send @PORT@ ||
    return 1
  "$@" errors >"$work/errors.txt"
  local rc=$?
  grep -v '^ok ' "$work/errors.txt"
  echo "refusals: $(grep -c '^ok ' "$work/errors.txt") held"
  [ $rc -eq 0 ]
}

case "$kit" in
c-gcc | c-clang | cxx-gcc | cxx-clang)
  case "$kit" in
  c-gcc) compiler=(gcc -std=c99) pkg=gcc ;;
  c-clang) compiler=(clang -std=c99) pkg=clang ;;
  cxx-gcc) compiler=(g++ -x c++ -std=c++20) pkg=g++ ;;
  cxx-clang) compiler=(clang++ -x c++ -std=c++20) pkg=clang ;;
  esac
  need "${compiler[0]}" "$pkg"
  echo "compiling: ${compiler[*]} ${strict[*]} -O2"
  "${compiler[@]}" "${strict[@]}" -O2 -I"$src/sdk/c" "$src/tests/sdk/c_kit_main.c" \
    -o "$work/c_kit" || exit 1
  judge "$work/c_kit" || exit 1
  ;;

c-symbols)
  need nm binutils
  # The builders alone must need nothing from outside, so they cannot
  # allocate; the sender may need the system's socket calls and a few
  # string and errno helpers, and nothing else.
  allowed=' close freeaddrinfo getaddrinfo htons sendto socket strerror memset memcpy
            __errno_location __stack_chk_fail '
  status=0
  for cc in gcc clang; do
    command -v "$cc" >/dev/null 2>&1 || { echo "$cc not found: not checked with it"; continue; }
    for opt in -O0 -O2; do
      for part in builders whole; do
        defs=()
        [ "$part" = builders ] && defs=(-DKESTREL_MOTION_NO_SENDER)
        obj="$work/calls-$cc$opt-$part.o"
        "$cc" -std=c99 "${strict[@]}" "$opt" "${defs[@]}" -I"$src/sdk/c" \
          -c "$src/tests/sdk/c_kit_calls.c" -o "$obj" || exit 1
        mapfile -t undefined < <(nm -u "$obj" | awk '{ print $NF }')
        bad=()
        for sym in "${undefined[@]}"; do
          if [ "$part" = builders ] || [[ "$allowed" != *" $sym "* ]]; then bad+=("$sym"); fi
        done
        # At -O0 nothing is inlined: the builders must be there as functions,
        # or the check above looked at nothing.
        if [ "$opt" = -O0 ] && ! nm "$obj" | grep -q ' t kestrel_six_pose$'; then
          bad+=("(kestrel_six_pose missing)")
        fi
        if [ ${#bad[@]} -eq 0 ]; then
          echo "ok   $cc $opt $part: needs ${undefined[*]:-nothing}"
        else
          echo "FAIL $cc $opt $part: unexpected ${bad[*]}"
          status=1
        fi
      done
    done
  done
  exit $status
  ;;

csharp)
  need mcs mono-mcs
  need mono mono-runtime
  mcs -warnaserror+ -warn:4 -nologo -out:"$work/csharp_kit.exe" \
    "$src/tests/sdk/csharp_kit_main.cs" "$src/sdk/csharp/KestrelMotion.cs" || exit 1
  judge mono "$work/csharp_kit.exe" || exit 1
  ;;

python)
  # Debian's python3, not a user's own, as the integrator's machine would have.
  py=/usr/bin/python3
  [ -x "$py" ] || py="$(command -v python3)" || skip "python3 not found (Debian package python3)"
  echo "python: $("$py" --version 2>&1)"
  # Byte code would land beside the kit in the source tree.
  PYTHONPATH="$src/sdk/python" PYTHONDONTWRITEBYTECODE=1 \
    judge "$py" "$src/tests/sdk/python_kit_main.py" || exit 1
  ;;

windows)
  need x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix
  command -v wine64 >/dev/null 2>&1 || [ -x /usr/lib/wine/wine64 ] || need wine wine64
  need cmake cmake
  need ninja ninja-build
  run="$src/cmake/toolchains/wine-run.sh"
  prefix="$work/wine-prefix"
  t=$(now)
  cmake -S "$src/tests/sdk/windows" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/mingw-w64-posix.cmake" \
    -DKESTREL_SOURCE_DIR="$src" -DKESTREL_WINEPREFIX="$prefix" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
  cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
  echo "cross-built c_kit.exe with MinGW-w64 (C99, ${strict[*]}) in $(since "$t") s"
  # Wine's start-up, apart from the checks: the first run in a new prefix
  # creates it.
  fresh="prefix ready"
  [ -d "$prefix" ] || fresh="new prefix"
  t=$(now)
  "$run" "$prefix" "$work/build/c_kit.exe" >/dev/null 2>&1
  echo "wine start ($fresh): $(since "$t") s"
  t=$(now)
  "$run" "$prefix" "$work/build/c_kit.exe" >/dev/null 2>&1
  echo "wine start (prefix running): $(since "$t") s"
  judge "$run" "$prefix" "$work/build/c_kit.exe"
  status=$?
  # Nothing of this test lives on: wait for the prefix's wineserver and its
  # services to end by themselves.
  t=$(now)
  server=wineserver
  command -v "$server" >/dev/null 2>&1 || server=/usr/lib/wine/wineserver64
  WINEPREFIX="$prefix" timeout 60 "$server" -w
  echo "wineserver ended $(since "$t") s after the last program"
  exit $status
  ;;

*)
  echo "unknown kit: $kit" >&2
  exit 2
  ;;
esac
