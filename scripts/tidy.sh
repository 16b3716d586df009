#!/usr/bin/env bash
# clang-tidy over the product's sources with the committed .clang-tidy;
# every finding is an error. Uses the compile commands of a configured
# build (default build/release).
#   scripts/tidy.sh [BUILD-DIR]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
cd "$root"
[ -f "$build/compile_commands.json" ] || { echo "tidy.sh: no $build/compile_commands.json; configure first" >&2; exit 2; }
mapfile -t files < <(git ls-files 'kinematics/*.cpp' 'net/*.cpp' 'core/*.cpp' 'recording/*.cpp' 'service/*.cpp' 'session/*.cpp' \
                                  'remote/*.cpp' 'ui/*.cpp' 'app/*.cpp' 'tools/*.cpp' 'station/*.cpp' ':!*_windows.cpp')
# The Windows twins are not in a Linux build's compile commands: the
# Windows build compiles them with warnings as errors.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
printf '%s\n' "${files[@]}" |
  xargs -P "${KESTREL_JOBS:-2}" -n 4 clang-tidy -p "$build" --quiet >"$log" 2>/dev/null
if grep -qE "(warning|error):" "$log"; then
  grep -E -A3 "(warning|error):" "$log"
  echo "tidy.sh: $(grep -cE '(warning|error):' "$log") finding(s)" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} files, no findings"
