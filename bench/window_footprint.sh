#!/usr/bin/env bash
# What the windowed console costs at rest: its CPU (share of one core, from
# /proc/PID/stat) over SECONDS once its window is up, and its memory (VmRSS
# and VmHWM from /proc/PID/status) at the end. A copy of the console runs
# from a folder of its own, on a virtual display, inside the private network
# namespace (run through tests/netns/run_in_netns.sh), so that builds of
# different commits are measured the same way.
#
#   window_footprint.sh KESTREL [SECONDS (default 20)] [--diagnostics]
#
# With --diagnostics a sample game plays (kestrel-send beside KESTREL, or the
# release build's) on a prepared platform, and the console is measured
# twice in the same run, so that the two figures compare: first with only
# the main window, then with the diagnostics window open from the context
# menu.
set -uo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 KESTREL [SECONDS]" >&2
  exit 2
fi
console="$1"
seconds="${2:-20}"
diagnostics=0
[ "${3:-}" = "--diagnostics" ] && diagnostics=1
case "$seconds" in '' | *[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;; esac
if [ "$seconds" -lt 1 ] || [ "$seconds" -gt 600 ]; then
  echo "SECONDS must be 1..600" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/lib/console_session.sh"
kestrel_need_netns window_footprint.sh
kestrel_need_display_tools
source "$root/scripts/lib/scratch.sh"
kestrel_scratch
kestrel_start_xvfb || { echo "window_footprint.sh: no virtual display could be started" >&2; exit 1; }
pids+=("$KESTREL_XVFB_PID")
export QT_QPA_PLATFORM=xcb

mkdir -p "$work/app/Parameters"
cp "$console" "$work/app/kestrel"
printf '[RUNTIME]\nFULLTIME=1000\n' >"$work/app/Parameters/NetandMotorconfig.ini"
(cd "$root/res" && exec "$work/app/kestrel") >"$work/console.log" 2>&1 &
pid=$!
pids+=("$pid")
[ -n "$(kestrel_wait_window 15)" ] || { echo "the console window did not appear"; cat "$work/console.log"; exit 1; }
sleep 2

ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat"; }
measure() {
  local what="$1" load_before t0 t1 start end rss hwm threads hz
  load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
  t0="$(ticks)"
  start="$(date +%s.%N)"
  sleep "$seconds"
  t1="$(ticks)"
  end="$(date +%s.%N)"
  rss="$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")"
  hwm="$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")"
  threads="$(awk '/^Threads/ { print $2 }' "/proc/$pid/status")"
  hz="$(getconf CLK_TCK)"
  awk -v a="$t0" -v b="$t1" -v s="$start" -v e="$end" -v hz="$hz" -v rss="$rss" -v hwm="$hwm" \
    -v threads="$threads" -v load="$load_before" -v after="$(cut -d' ' -f1-3 /proc/loadavg)" -v what="$what" \
    'BEGIN { printf "%s for %.1f s: cpu %.2f%% of a core; VmRSS %.1f MB, VmHWM %.1f MB; %d threads (load average %s before, %s after)\n", what, e - s, 100 * (b - a) / hz / (e - s), rss / 1024, hwm / 1024, threads, load, after }'
}
if [ "$diagnostics" -eq 1 ]; then
  send="$(dirname "$console")/kestrel-send"
  [ -x "$send" ] || send="$root/build/release/bin/kestrel-send"
  wid="$(kestrel_wait_window 5)"
  kestrel_click_control "$root/build/release/bin" "$wid" prepare
  sleep 3
  "$send" --pattern sine --axis z --amplitude 800 --period 4 --rate 60 \
    --duration "$((2 * seconds + 10))" --quiet >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  measure "main window only, a game playing"
  xdotool mousemove --window "$wid" 6 6 click 3
  sleep 0.5
  xdotool key Down Down Return
  diag="$(timeout 10 xdotool search --sync --name '^诊断信息' 2>/dev/null | head -n1)"
  [ -n "$diag" ] || { echo "the diagnostics window did not open"; exit 1; }
  sleep 2
  measure "diagnostics window open, a game playing"
  exit 0
fi
measure "window at rest"
