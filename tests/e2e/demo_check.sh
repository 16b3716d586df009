#!/usr/bin/env bash
# Runs the headless demo briefly and checks what the simulated controller
# saw: 20 frames a second, none bad, the positions following the sample ride
# once the platform was prepared, the view in plain lines, and the closing
# sentence on the cadence.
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
python3 - "$out" <<'PY'
import csv, json, re, sys
out = sys.argv[1]
lines = open(f"{out}/demo.txt", encoding="utf-8").read().splitlines()
problems = []
sentence = lines[-1] if lines else ""
if not re.fullmatch(r"\d+ frames in \d+\.\d s, every interval within 50±5 ms"
                    r"( except \d+ \(from [\d.]+ to [\d.]+ ms; .*\))?\.", sentence):
    problems.append(f"the closing sentence reads {sentence!r}")
summary = next((l for l in reversed(lines) if l.startswith("{")), None)
if summary is None:
    print("FAIL: no JSON summary"); sys.exit(1)
s = json.loads(summary)
for key in ("frames", "bad_frames", "interval_p50_ms", "interval_p99_ms", "interval_max_ms", "drift_ms"):
    if key not in s: problems.append(f"missing {key}")
if not 19.5 <= s.get("fps", 0) <= 20.5: problems.append(f"fps {s.get('fps')}")
if s.get("bad_frames") != 0: problems.append(f"bad_frames {s.get('bad_frames')}")
if s.get("effects_seen", 0) & 1 == 0: problems.append("the motion-data effect never lit")
# The ride moves the actuators apart around the middle: in the second half
# of the run each spans thousands of pulses, and not all alike.
rows = [r for r in csv.DictReader(open(f"{out}/frames.csv")) if r["kind"] == "position"]
late = rows[len(rows) // 2:]
spans = []
for a in range(1, 7):
    v = [int(r[f"p{a}"]) for r in late]
    spans.append(max(v) - min(v) if v else 0)
if any(x < 3000 for x in spans): problems.append(f"actuator spans {spans}: the seat did not ride")
if late and len({tuple(int(r[f"p{a}"]) for a in range(1, 7)) for r in late[-40:]} ) < 2:
    problems.append("the positions stood still at the end")
if late and all(r["p1"] == r["p2"] == r["p3"] for r in late):
    problems.append("every actuator moved alike: the ride's pitch and roll never arrived")
view = [l for l in lines if l.startswith("sim ")]
if len(view) < 3: problems.append(f"{len(view)} lines of the simulator's view")
if any("\x1b" in l for l in lines): problems.append("escape codes in the demo's output")
print("FAIL: " + "; ".join(problems) if problems else "PASS: the platform rode the sample, " + sentence)
sys.exit(1 if problems else 0)
PY
