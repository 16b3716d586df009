#!/usr/bin/env bash
# The real console on a virtual display inside the private controller
# network: open the diagnostics window from the context menu, as an operator
# would, and read the frame rate from its title. Run through run_in_netns.sh.
#   diagnostics_e2e.sh BIN-DIR RES-DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/lib/console_session.sh"
kestrel_e2e_begin "$@"

kestrel_e2e_start_console

fail() {
  echo "FAIL: $1"
  cat "$work/console.log"
  exit 1
}

wid="$(kestrel_wait_window 10)"
[ -n "$wid" ] || fail "the console window did not appear"
sleep 1
# Right-click the window's background (the hidden service buttons' corner),
# then the menu's second entry, "诊断信息".
xdotool mousemove --window "$wid" 6 6 click 3
sleep 0.5
xdotool key Down Down Return
diag="$(timeout 10 xdotool search --sync --name '^诊断信息' 2>/dev/null | head -n1)"
[ -n "$diag" ] || fail "the diagnostics window did not open"

# The title carries the seat (here the host name: the settings name none)
# and the frame rate; after two seconds the rate is the cycle's own.
sleep 2
title=""
for _ in $(seq 30); do
  title="$(xdotool getwindowname "$diag" 2>/dev/null)"
  rate="$(sed -n "s/^诊断信息 — $(hostname) — \([0-9.]*\) 帧\/秒\$/\1/p" <<<"$title")"
  if [ -n "$rate" ] && python3 -c "import sys; sys.exit(0 if 19.5 <= float('$rate') <= 20.5 else 1)"; then
    echo "PASS: \"$title\""
    exit 0
  fi
  sleep 0.2
done
fail "the diagnostics window's title reads \"$title\", not about 20 frames a second"
