#!/usr/bin/env bash
# The real console on a virtual display inside the private controller
# network: click the prepare button ("中位准备" on its picture) with xdotool
# and see the prepare ramp's frames arrive at a simulated controller. Run
# through run_in_netns.sh.
#   console_e2e.sh BIN-DIR RES-DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/lib/console_session.sh"
kestrel_e2e_begin "$@"

# Settings beside a copy of the console: a short ramp so the test is quick.
printf '[RUNTIME]\nFULLTIME=1000\n' > "$work/app/Parameters/NetandMotorconfig.ini"

"$bin/kestrel-controller-sim" --duration 8 --json --no-live --quiet >"$work/sim.json" 2>"$work/sim.err" &
sim=$!
KESTREL_PIDS+=($sim)
(cd "$res" && exec "$work/app/kestrel") >"$work/console.log" 2>&1 &
console=$!
KESTREL_PIDS+=($console)

wid="$(kestrel_wait_window 10)"
[ -n "$wid" ] || { echo "FAIL: the console window did not appear"; cat "$work/console.log"; exit 1; }
sleep 1
kestrel_click_control "$bin" "$wid" prepare || { echo "FAIL: could not click prepare"; exit 1; }
kestrel_wait_pid "$sim" 20
# SIGTERM closes the window like its close box: exit code 0.
kill -TERM "$console"
kestrel_wait_pid "$console" 10
console_rc=$KESTREL_EXIT
grep -q "SIGTERM received: closing the console" "$work/console.log" || console_rc=99
summary="$(tail -n1 "$work/sim.json")"
echo "$summary"
python3 - "$summary" "$console_rc" <<'PY'
import json, sys
s = json.loads(sys.argv[1])
problems = []
if sys.argv[2] != "0": problems.append(f"SIGTERM ended the console with {sys.argv[2]}")
if s["bad_frames"] != 0: problems.append("bad frames")
if not 130 <= s["frames"] <= 170: problems.append(f"{s['frames']} frames in 8 s")
# The prepare ramp from 0 to the middle: every actuator reached 10000 exactly.
if s["positions_max"] != [10000] * 6: problems.append(f"positions_max {s['positions_max']}")
if s["positions_min"] != [0] * 6: problems.append(f"positions_min {s['positions_min']}")
print("FAIL: " + "; ".join(problems) if problems else "PASS: prepare ramp seen at the controller")
sys.exit(1 if problems else 0)
PY
