#!/usr/bin/env bash
# Runs the headless demo briefly and checks what the simulated controller
# saw: 20 frames a second, none bad, and the positions following the game's
# heave pattern once the platform was prepared.
#   demo_check.sh BUILD-DIR [SECONDS]
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
seconds="${2:-12}"
if ! unshare -n true 2>/dev/null && ! unshare -rn true 2>/dev/null; then
  echo "SKIP: cannot create a network namespace here"
  exit 77
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$root/scripts/demo.sh" --headless --duration "$seconds" --no-build --build-dir "$build" \
  --out "$out" > "$out/demo.txt" 2>&1
status=$?
tail -n 3 "$out/demo.txt"
[ "$status" -eq 0 ] || { echo "FAIL: demo exited with $status"; exit 1; }
[ -s "$out/console.png" ] || { echo "FAIL: no screenshot"; exit 1; }
[ -s "$out/actuators.png" ] || { echo "FAIL: no plot"; exit 1; }
python3 - "$(tail -n1 "$out/demo.txt")" <<'PY'
import json, sys
s = json.loads(sys.argv[1])
problems = []
for key in ("frames", "bad_frames", "interval_p50_ms", "interval_p99_ms", "interval_max_ms", "drift_ms"):
    if key not in s: problems.append(f"missing {key}")
if not 19.5 <= s.get("fps", 0) <= 20.5: problems.append(f"fps {s.get('fps')}")
if s.get("bad_frames") != 0: problems.append(f"bad_frames {s.get('bad_frames')}")
# Heave ±800 swings every actuator between about 2000 and 15700 pulses.
top, bottom = s["positions_max"], s["positions_min"]
if any(v < 15000 for v in top): problems.append(f"positions_max {top}: the pattern did not reach the top")
if s.get("effects_seen", 0) & 1 == 0: problems.append("the motion-data effect never lit")
print("FAIL: " + "; ".join(problems) if problems else "PASS: the platform followed the game")
sys.exit(1 if problems else 0)
PY
