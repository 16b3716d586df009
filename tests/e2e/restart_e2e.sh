#!/usr/bin/env bash
# A restart never jumps: the real console is killed outright again and again
# while a game moves the seat, and started again each time. The first frame
# after every restart carries what the last one before the kill carried; no
# step anywhere is above the speed limit; a last start without a game lowers
# the seat to the bottom. Then a state folder on a full file system: the
# console says once that it cannot keep its memory, and its metrics say 0.
# Run through run_in_netns.sh (its own XDG_STATE_HOME).
#   restart_e2e.sh BIN-DIR [KILLS]
set -uo pipefail
bin="$1"
kills="${2:-11}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/lib/console_session.sh"
source "$root/scripts/lib/scratch.sh"
kestrel_scratch
cat >"$work/settings.ini" <<'INI'
[PULSES]
MaxSum=20000
MinSum=0
[RUNTIME]
FULLTIME=1000
[SAFETY]
MaxStepPulses=1000
INI

# Each run lasts about 2 s: the kills, the last run and some margin.
"$bin/kestrel-controller-sim" --duration $((kills * 2 + 12)) --no-live --quiet \
  --csv "$work/frames.csv" 2>"$work/sim.err" &
sim=$!
pids+=("$sim")
for _ in $(seq 100); do grep -q "listening on" "$work/sim.err" && break; sleep 0.05; done
# The game: the seat up and down and back, faster than the speed limit lets
# it follow, for the whole of the kills.
"$bin/kestrel-send" --pattern sine --axis z --amplitude 1000 --period 1.5 --rate 60 \
  --duration $((kills * 2 + 4)) --quiet &
game=$!
pids+=("$game")

for i in $(seq "$kills"); do
  "$bin/kestrel-headless" --settings "$work/settings.ini" --prepare --duration 30 \
    >"$work/run$i.log" 2>&1 &
  run=$!
  pids+=("$run")
  # Somewhere within the game's motion, not on a period of it.
  sleep "1.$(( (i * 37) % 9 ))"
  kill -KILL "$run"
  kestrel_wait_pid "$run" 5
  sleep 0.3
done
kill "$game" 2>/dev/null
wait "$game" 2>/dev/null
"$bin/kestrel-headless" --settings "$work/settings.ini" --duration 4 >"$work/last.log" 2>&1 &
last=$!
pids+=("$last")
kestrel_wait_pid "$last" 15
echo "last run: exit $KESTREL_EXIT"
kestrel_wait_pid "$sim" $((kills * 2 + 20))

status=0
python3 - "$work/frames.csv" "$kills" "$work" <<'PY' || status=1
import csv, glob, sys
rows = [r for r in csv.DictReader(open(sys.argv[1])) if r["kind"] == "position" and r["bad"] in ("", "0")]
kills = int(sys.argv[2])
times = [float(r["t_s"]) for r in rows]
pos = [[int(r["p%d" % i]) for i in range(1, 7)] for r in rows]
# A kill and its restart leave a pause of more than 300 ms; the VM's own
# pauses stay near 100 ms.
cuts = [i for i in range(1, len(times)) if times[i] - times[i - 1] > 0.25]
problems = []
if len(cuts) != kills:
    problems.append("%d pauses between runs, not %d" % (len(cuts), kills))
jumps = []
moving = 0
for i in cuts:
    before, after = pos[i - 1], pos[i]
    if before != pos[i - 2]: moving += 1
    if after != before:
        jumps.append(max(abs(a - b) for a, b in zip(after, before)))
steps = [max(abs(a - b) for a, b in zip(x, y)) for x, y in zip(pos, pos[1:])]
print("%d kills; the seat moving at %d of them; the first frame after a restart differed from "
      "the last before at %d (by %s pulses); largest step %d" %
      (len(cuts), moving, len(jumps), jumps, max(steps)))
if jumps: problems.append("%d restarts jumped" % len(jumps))
if max(steps) > 1000: problems.append("a step of %d pulses" % max(steps))
if moving < kills // 2: problems.append("the game hardly moved the seat at the kills")
if pos[-1] != [0] * 6: problems.append("the last run did not lower the seat to the bottom: %s" % pos[-1])
log = open(sys.argv[3] + "/last.log", encoding="utf-8", errors="replace").read()
if "the last run ended with the platform off the bottom" not in log:
    problems.append("the last run does not say why it lowers")
if problems:
    print("FAIL: " + "; ".join(problems)); sys.exit(1)
print("every restart went on from the frame sent last")
PY

# A state folder on a file system with no room: the memory cannot be kept,
# which the console says once and its metrics say as 0.
if unshare -m true 2>/dev/null; then
  mkdir -p "$work/full" "$work/metrics"
  cat >>"$work/settings.ini" <<INI
[METRICS]
TextfileDir=$work/metrics
INI
  unshare -m bash -c '
    set -u
    mount --make-rprivate / 2>/dev/null
    mount -t tmpfs -o size=16k tmpfs "$1/full" || exit 77
    dd if=/dev/zero of="$1/full/filler" bs=4k count=64 2>/dev/null
    XDG_STATE_HOME="$1/full" timeout 20 "$2/kestrel-headless" --settings "$1/settings.ini" \
      --duration 3 >"$1/full.log" 2>&1
    cp "$1/metrics/kestrel.prom" "$1/full.prom" 2>/dev/null
    exit 0' _ "$work" "$bin"
  said=$(grep -c "keeps neither the last frame nor the ride intensity" "$work/full.log")
  echo "full state folder: said $said time(s): $(grep -o 'cannot write.*)' "$work/full.log" | head -n1)"
  [ "$said" = 1 ] || { echo "FAIL: a full state folder must be said once"; status=1; }
  grep -q 'No space left on device' "$work/full.log" ||
    { echo "FAIL: the reason is not given"; status=1; }
  grep -q '^kestrel_state_writable{[^}]*} 0$' "$work/full.prom" 2>/dev/null ||
    { echo "FAIL: the metrics do not say the state folder cannot be written"; status=1; }
else
  echo "no mount namespace here: the full state folder is not tried"
fi
exit "$status"
