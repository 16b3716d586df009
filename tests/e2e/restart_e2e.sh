#!/usr/bin/env bash
# A restart never drops the seat: the real console prepares (the seat at the
# middle), is killed outright, and starts again. The first frame after the
# restart carries what the last one before the kill carried; the frames
# after it are the fall ramp, no step above the speed limit, down to the
# bottom. Run through run_in_netns.sh (its own XDG_STATE_HOME).
#   restart_e2e.sh BIN-DIR
set -uo pipefail
bin="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/lib/console_session.sh"
work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT
cat >"$work/settings.ini" <<'INI'
[PULSES]
MaxSum=20000
MinSum=0
[RUNTIME]
FULLTIME=2000
[SAFETY]
MaxStepPulses=150
INI

"$bin/kestrel-controller-sim" --duration 14 --no-live --quiet --csv "$work/frames.csv" \
  2>"$work/sim.err" &
sim=$!
pids+=("$sim")
for _ in $(seq 100); do grep -q "listening on" "$work/sim.err" && break; sleep 0.05; done

# Prepare: 10000 pulses at 150 a frame take about 3.4 s.
"$bin/kestrel-headless" --settings "$work/settings.ini" --prepare --duration 30 \
  >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
sleep 5
kill -KILL "$first"
kestrel_wait_pid "$first" 5
echo "first run killed: exit $KESTREL_EXIT"
sleep 0.5
"$bin/kestrel-headless" --settings "$work/settings.ini" --duration 6 >"$work/second.log" 2>&1 &
second=$!
pids+=("$second")
kestrel_wait_pid "$second" 15
echo "second run: exit $KESTREL_EXIT"
kestrel_wait_pid "$sim" 20

python3 - "$work/frames.csv" "$work/second.log" <<'PY'
import csv, sys
rows = [r for r in csv.DictReader(open(sys.argv[1])) if r["kind"] == "position" and r["bad"] in ("", "0")]
times = [float(r["t_s"]) for r in rows]
pos = [[int(r["p%d" % i]) for i in range(1, 7)] for r in rows]
# The kill shows as the longest pause between two frames.
gap = max(range(1, len(times)), key=lambda i: times[i] - times[i - 1])
before, after = pos[:gap], pos[gap:]
problems = []
if before[-1] != [10000] * 6: problems.append("the last frame before the kill is %s, not the middle" % before[-1])
if after[0] != before[-1]: problems.append("the first frame after the restart is %s, the last before %s" % (after[0], before[-1]))
steps = [max(abs(a - b) for a, b in zip(x, y)) for x, y in zip(after, after[1:])]
if max(steps) > 150: problems.append("a step of %d pulses after the restart" % max(steps))
if after[-1] != [0] * 6: problems.append("the platform did not reach the bottom: %s" % after[-1])
if any(y[0] > x[0] for x, y in zip(after, after[1:])): problems.append("the fall ramp went up")
log = open(sys.argv[2], encoding="utf-8", errors="replace").read()
if "the last run ended with the platform off the bottom" not in log: problems.append("the log does not say why it lowers")
print("frames before the kill %d, after the restart %d; first after %s; largest step %d" %
      (len(before), len(after), after[0], max(steps)))
if problems:
    print("FAIL: " + "; ".join(problems)); sys.exit(1)
print("the seat was lowered from where it stood")
PY
