#!/usr/bin/env bash
# check_layers.py on small trees: one that breaks each rule once, which it
# must name line by line, and one that keeps them all, which it must pass.
#   tests/scripts/check_layers_test.sh PATH-TO-check_layers.py
set -uo pipefail
check="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
put() { mkdir -p "$tree/$(dirname "$1")"; printf '%s\n' "${@:2}" >"$tree/$1"; }

put kinematics/k.h '#pragma once'
put net/n.h '#include "kinematics/k.h"' '#include <vector>' '#include "generated/ui_form.h"'
put core/c.cpp '#include "core/c.h"' '#include "net/n.h"' '#include "session/s.h"'
put core/c.h '#pragma once'
put session/s.h '#include "core/c.h"'
put ui/u.h '#include "app/a.h"'
put app/a.h '#include "ui/u2.h"' '#include "service/v.h"'
put ui/u2.h '#pragma once'
put service/v.h '#include "tools/t.h"'
put tools/t.h '#include "session/s.h"' '#include "tools/t2.h"'
put tools/t2.h '#include "ui/u2.h"'
put recording/r1.h '#include "r2.h"'
put recording/r2.h '#include "recording/r3.h"'
put recording/r3.h '#include "recording/r1.h"'
put tests/x_test.cpp '#include "app/a.h"' '#include "tools/t.h"'
put bench/b.cpp '#include "ui/u.h"'

out="$(python3 "$check" "$tree" 2>/dev/null)"
code=$?
want="core/c.cpp:3: core/ may not include session/s.h
service/v.h:1: service/ may not include tools/t.h
tools/t2.h:1: tools/ may not include ui/u2.h
ui/u.h:1: ui/ may not include app/a.h
include cycle: recording/r1.h -> recording/r2.h -> recording/r3.h -> recording/r1.h"
fail=0
[ "$code" = 1 ] || { echo "exit $code on a tree with problems, want 1"; fail=1; }
[ "$(sort <<<"$out")" = "$(sort <<<"$want")" ] ||
  { printf 'found:\n%s\nwant:\n%s\n' "$out" "$want"; fail=1; }

# Without the faults the same tree passes.
put core/c.cpp '#include "core/c.h"' '#include "net/n.h"'
put service/v.h '#pragma once'
put tools/t2.h '#include "session/s.h"'
put ui/u.h '#include "ui/u2.h"'
put recording/r3.h '#pragma once'
python3 "$check" "$tree" >/dev/null ||
  { echo "a tree that keeps every rule fails:"; python3 "$check" "$tree"; fail=1; }
exit $fail
