#!/usr/bin/env bash
# Fails when a product library defines a variable at namespace scope in a
# data section (nm's b, d, g or s, either case): state belongs to its owner,
# constants are constexpr and live in read-only text, and two sessions in one
# process must share nothing. Function-local statics (logging categories,
# the once-computed neutral leg length), Qt's template bookkeeping and the
# meta-objects moc writes are not namespace-scope variables of ours.
#   scripts/check_globals.sh LIBRARY.a...
set -uo pipefail
found=0
for lib in "$@"; do
  while IFS= read -r line; do
    echo "writable global in $(basename "$lib"): $line"
    found=1
  done < <(nm -C -f sysv --defined-only "$lib" 2>/dev/null |
    awk -F'|' '$7 ~ /\.(bss|data|tbss|tdata|sbss|sdata)/ {
                 name = $1; gsub(/ +$/, "", name)
                 if (name ~ /^kestrel::/ && name !~ /\)::/ && name !~ /::staticMetaObject$/) print name }' |
    sort -u)
done
[ "$found" -eq 0 ] && echo "no writable namespace-scope variable in: $*"
exit "$found"
