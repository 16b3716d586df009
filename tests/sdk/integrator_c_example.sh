#!/usr/bin/env bash
# The C example of docs/integrator.md's kit section, compiled as written
# with the kit's header (C99, every warning an error) and run against a
# listener on loopback: an integrator who copies it gets a program that
# builds and sends.
#   integrator_c_example.sh SOURCE-DIR WORK-DIR
set -uo pipefail
root="$1"
work="$2/integrator_c_example"
command -v cc >/dev/null || { echo "SKIP: no C compiler"; exit 77; }
mkdir -p "$work"
# The first ```c block after the kit section's "**C and C++.**" paragraph.
awk '/^\*\*C and C\+\+\.\*\*/ { seen = 1 }
     seen && /^```c$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$root/docs/integrator.md" > "$work/example.c"
[ -s "$work/example.c" ] || { echo "FAIL: no C example found in docs/integrator.md"; exit 1; }
cat "$work/example.c"
cc -std=c99 -pedantic -Wall -Wextra -Werror -I "$root/sdk/c" "$work/example.c" -o "$work/example" ||
  { echo "FAIL: the integrator's C example does not compile as written"; exit 1; }
"$work/example" || { echo "FAIL: the integrator's C example exits $?"; exit 1; }
echo "PASS: the integrator's C example compiles and runs"
