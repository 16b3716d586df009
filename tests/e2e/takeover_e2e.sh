#!/usr/bin/env bash
# A game holding the platform at the top while the operator presses prepare:
# the real console on a virtual display, the game and a simulated controller
# inside the private controller network. No frame may carry a position
# outside the stroke, and once the game has moved the platform the frames
# stay at its pose (no ramp on top of it, no landing jerk). Run through
# run_in_netns.sh.
#   takeover_e2e.sh BIN-DIR RES-DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/lib/console_session.sh"
kestrel_e2e_begin "$@"

# The default stroke 0..20000 and a 2.5 s prepare ramp; no safety options.
printf '[PULSES]\nMaxSum=20000\nMinSum=0\n' > "$work/app/Parameters/NetandMotorconfig.ini"

"$bin/kestrel-controller-sim" --duration 9 --csv "$work/frames.csv" --json --no-live --quiet \
  >"$work/sim.json" 2>"$work/sim.err" &
sim=$!
KESTREL_PIDS+=($sim)
kestrel_e2e_start_console
wid="$(kestrel_wait_window 10)"
[ -n "$wid" ] || { echo "FAIL: the console window did not appear"; cat "$work/console.log"; exit 1; }
"$bin/kestrel-send" raw a1024b1024c1024d1024e1024f1024 --rate 60 --duration 7 --quiet \
  >"$work/game.log" 2>&1 &
KESTREL_PIDS+=($!)
sleep 1
kestrel_click_control "$bin" "$wid" prepare || { echo "FAIL: could not click prepare"; exit 1; }
kestrel_wait_pid "$sim" 20
summary="$(tail -n1 "$work/sim.json")"
echo "$summary"
python3 - "$summary" "$work/frames.csv" <<'PY'
import csv, json, sys
s = json.loads(sys.argv[1])
problems = []
if s["bad_frames"] != 0: problems.append("bad frames")
if s["frames"] < 150: problems.append(f"only {s['frames']} frames")
if max(s["positions_max"]) > 20000: problems.append(f"beyond the top: {s['positions_max']}")
if min(s["positions_min"]) < 0: problems.append(f"below the bottom: {s['positions_min']}")
rows = list(csv.DictReader(open(sys.argv[2])))
cols = [c for c in rows[0] if c.startswith("p")][:6] if rows else []
track = [[int(r[c]) for c in cols] for r in rows if r.get("p1")]
# From the first frame at the game's pose on, every frame stays there.
first = next((i for i, p in enumerate(track) if p == [20000] * 6), None)
if first is None: problems.append("the game's pose never reached the controller")
else:
    later = [p for p in track[first:] if p != [20000] * 6]
    if later: problems.append(f"{len(later)} frames left the game's pose after it arrived, e.g. {later[0]}")
print("FAIL: " + "; ".join(problems) if problems else "PASS: the game took over; no frame outside the stroke")
sys.exit(1 if problems else 0)
PY
