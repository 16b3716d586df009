#!/usr/bin/env bash
# The black box end to end: inside a private network namespace the headless
# console, prepared, records a ride while kestrel-send plays a 60 Hz heave
# sine and the simulator logs every frame it receives. Then kestrel-replay
# must replay the recording to the frame, export exactly the frames the
# simulator saw, draw the picture, and send the datagrams again inside the
# namespace. Run through tests/netns/run_in_netns.sh; takes the bin folder.
set -uo pipefail
bin="$1"
source "$(dirname "$0")/../../../scripts/lib/scratch.sh"
kestrel_scratch
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.err "$work"/*.log; do [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done
  exit 1
}
# Waits up to 10 s for a line in a file.
wait_for() {
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}

"$bin/kestrel-controller-sim" --duration 20 --no-live --quiet --csv "$work/sim.csv" \
  2>"$work/sim.err" &
sim=$!
pids+=("$sim")
wait_for "$work/sim.err" "listening on" || fail "the simulator did not start"

# The sample settings beside the programs: [RECORDER] on, the speed limit
# and the motion-timeout park on.
"$bin/kestrel-headless" --prepare --duration 4 >"$work/headless.log" 2>&1 &
headless=$!
pids+=("$headless")
wait_for "$work/headless.log" "command endpoint bound" || fail "the console did not open its port"
"$bin/kestrel-send" --pattern sine --axis z --amplitude 800 --period 1 --rate 60 --duration 2.5 \
  >"$work/send.log" 2>&1 || fail "kestrel-send"
# What the endpoint drops unread and what a sender not allowed sends are
# recorded too: 100 empty datagrams, 200 too long for the parser, and 500
# from 127.0.0.2, which the sample settings do not allow.
python3 - <<'PY' || fail "the datagrams the console drops"
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for _ in range(100):
    s.sendto(b"", ("127.0.0.1", 1030))
for _ in range(200):
    s.sendto(b"x" * 300, ("127.0.0.1", 1030))
r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
r.bind(("127.0.0.2", 0))
for _ in range(500):
    r.sendto(b"a1999b1999c1999d1999e1999f1999", ("127.0.0.1", 1030))
PY
wait "$headless" || fail "kestrel-headless exit $?"
# Every frame has left; the simulator ends on SIGTERM and closes its log.
kill -TERM "$sim"
wait "$sim"

shopt -s nullglob
recordings=("$XDG_STATE_HOME"/kestrel/recordings/*-000.krec)
[ ${#recordings[@]} -eq 1 ] || fail "expected one recording, found ${#recordings[@]}"
rec="${recordings[0]}"
echo "recording: $rec ($(stat -c %s "$rec") bytes)"

"$bin/kestrel-replay" info "$rec" >"$work/info.txt" 2>"$work/info.err" || fail "info exit $?"
cat "$work/info.txt"
grep -q "^rides       1 " "$work/info.txt" || fail "info: not one ride"
grep -q "six-axis pose" "$work/info.txt" || fail "info: no six-axis pose messages"
grep -qE "dropped: 300 .*empty 100.*too long 200" "$work/info.txt" ||
  grep -qE "dropped: 300 .*too long 200.*empty 100" "$work/info.txt" ||
  fail "info: the 100 empty and 200 too long datagrams are not all there"
grep -q "refused: 500 " "$work/info.txt" || fail "info: the 500 refused datagrams are not all there"

"$bin/kestrel-replay" check "$rec" >"$work/check.txt" 2>"$work/check.err"
check_rc=$?
cat "$work/check.txt"
[ "$check_rc" -eq 0 ] || fail "check exit $check_rc"
grep -qE '^[0-9]+ frames, 0 differ$' "$work/check.txt" || fail "check did not say N frames, 0 differ"

"$bin/kestrel-replay" export "$rec" --csv "$work/frames.csv" --events "$work/events.csv" \
  2>"$work/export.err" || fail "export exit $?"
"$bin/kestrel-replay" plot "$rec" --png "$work/ride.png" 2>"$work/plot.err" || fail "plot exit $?"

python3 - "$work/frames.csv" "$work/sim.csv" "$work/events.csv" "$work/ride.png" "$work/check.txt" <<'PY' || fail "the files"
import csv, struct, sys
frames_path, sim_path, events_path, png_path, check_path = sys.argv[1:]
problems = []
with open(frames_path, encoding="utf-8", newline="") as f:
    frames = list(csv.DictReader(f))
with open(sim_path, encoding="utf-8", newline="") as f:
    sim = [r for r in csv.DictReader(f) if r["kind"] == "position"]
checked = int(open(check_path).read().split()[0])
if len(frames) != checked:
    problems.append(f"{len(frames)} CSV rows, the check compared {checked} frames")
ours = [tuple(int(r[f"p{i}"]) for i in range(1, 7)) for r in frames if r["state"] not in ("estop", "estop-release")]
theirs = [tuple(int(r[f"p{i}"]) for i in range(1, 7)) for r in sim]
# The simulator started first and ended last: it saw every frame the
# console sent, in order.
if ours != theirs:
    n = next((i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b), min(len(ours), len(theirs)))
    problems.append(f"{len(ours)} frames recorded, {len(theirs)} received; first difference at {n}")
# The game moves the prepared platform, then falls silent for longer than
# the sample settings' 500 ms: the platform parks.
states = {r["state"] for r in frames}
if not {"prepared", "park"} <= states:
    problems.append(f"states {sorted(states)}: no prepared or park rows")
times = [float(r["t"]) for r in frames]
if times != sorted(times) or not 0 < times[0] < 1:
    problems.append(f"times out of order or not from the recording's start: {times[:3]}")
gaps = [b - a for a, b in zip(times, times[1:])]
if not 0.045 < sum(gaps) / len(gaps) < 0.055:
    problems.append(f"mean gap {sum(gaps) / len(gaps)}")
with open(events_path, encoding="utf-8", newline="") as f:
    events = list(csv.reader(f))
if events[0] != ["t", "type", "name", "sender", "length", "reason", "text"] or any(len(r) != 7 for r in events):
    problems.append("the events file is not 7 columns a row")
if sum(1 for r in events if r[1] == "datagram" and r[2] == "six-axis pose") < 100:
    problems.append("fewer than 100 six-axis pose datagrams in the events file")
with open(png_path, "rb") as f:
    head = f.read(24)
if head[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", head[16:24]) != (1600, 1000):
    problems.append("the picture is not a 1600x1000 PNG")
print("FAIL: " + "; ".join(problems) if problems else f"ok: {len(frames)} frames as the simulator received them")
sys.exit(1 if problems else 0)
PY

# A plotting tool's loader takes both files as they are: numpy's, from
# whichever Python has it (Debian's python3-numpy).
numpy_python=""
for py in python3 /usr/bin/python3; do
  "$py" -c "import numpy" 2>/dev/null && { numpy_python="$py"; break; }
done
if [ -n "$numpy_python" ]; then
  "$numpy_python" - "$work/frames.csv" "$work/events.csv" <<'PY' || fail "numpy's loader"
import csv, sys, numpy
frames = numpy.genfromtxt(sys.argv[1], delimiter=",", names=True, dtype=None, encoding="utf-8")
rows = list(csv.DictReader(open(sys.argv[1], encoding="utf-8")))
assert len(frames) == len(rows), (len(frames), len(rows))
assert frames.dtype["t"].kind == "f" and frames.dtype["p1"].kind == "i" and frames.dtype["effects"].kind == "i", frames.dtype
assert all(abs(float(a) - float(r["t"])) < 1e-9 and int(p) == int(r["p3"]) for a, p, r in zip(frames["t"], frames["p3"], rows))
events = numpy.genfromtxt(sys.argv[2], delimiter=",", names=True, dtype=None, encoding="utf-8", usecols=(0, 1, 2))
assert events.dtype["t"].kind == "f" and len(events) > 100
print(f"ok: numpy reads {len(frames)} frames and {len(events)} events")
PY
else
  echo "numpy is not installed: its loader is not tried"
fi

# Sent again inside the namespace: its broadcast address is allowed here,
# and here only. Nothing listens on 1030 now; the sends themselves succeed.
"$bin/kestrel-replay" send "$rec" --to 192.168.15.255:1030 --speed 20 >"$work/send2.log" 2>&1 \
  || fail "send to the namespace's broadcast: exit $?"
grep -qE "sent ([0-9]+) of \1 datagrams" "$work/send2.log" || fail "send: $(cat "$work/send2.log")"
echo "PASS"
