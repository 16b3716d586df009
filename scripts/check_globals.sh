#!/usr/bin/env bash
# Fails when a product library defines a writable variable at namespace
# scope: the controller owns its state, and two sessions in one process must
# share nothing. Reads the symbols with nm; function-local statics (logging
# categories, the once-computed neutral leg length) and Qt's own template
# bookkeeping are not namespace-scope variables of ours.
#   scripts/check_globals.sh LIBRARY.a...
set -uo pipefail
found=0
for lib in "$@"; do
  while IFS= read -r line; do
    echo "writable global in $(basename "$lib"): $line"
    found=1
  done < <(nm -C -f sysv --defined-only "$lib" 2>/dev/null |
    awk -F'|' '$7 ~ /\.(bss|data|tbss|tdata)/ && $7 !~ /\.data\.rel\.ro/ {
                 name = $1; gsub(/ +$/, "", name)
                 if (name ~ /^kestrel::/ && name !~ /\)::/) print name }' | sort -u)
done
[ "$found" -eq 0 ] && echo "no writable namespace-scope variable in: $*"
exit "$found"
