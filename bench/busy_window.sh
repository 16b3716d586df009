#!/usr/bin/env bash
# The window phase of output_cycle_bench: the real console window on a
# virtual display, its window's thread held busy (500 ms once a second by
# default) by the console's test hook, its frames stamped and judged as in
# the other phases. Run through tests/netns/run_in_netns.sh (bench/run_all.sh
# does), so the frames never leave the machine.
#
#   busy_window.sh BIN-DIR [output_cycle_bench options, e.g. --duration 20 --check]
set -uo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BIN-DIR [output_cycle_bench options]" >&2
  exit 2
fi
bin="$1"
shift
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/lib/console_session.sh"
kestrel_need_netns busy_window.sh
kestrel_need_display_tools
kestrel_start_xvfb || { echo "busy_window.sh: no virtual display could be started" >&2; exit 1; }
xvfb=$KESTREL_XVFB_PID
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null' EXIT
"$bin/output_cycle_bench" --phases window --window "$bin/kestrel" "$@"
