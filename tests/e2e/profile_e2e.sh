#!/usr/bin/env bash
# A game's motion profile and the ride intensity on the real console: a
# catalogue game with MotionPercent=50 (a script sending a full-stroke pose
# with kestrel-send) is started from the window's list and moves the seat to
# the middle plus half the way; the context menu's 25 % then brings it to a
# quarter of that, over at least one second and never by a larger step.
# Before that, a game started through a launcher that starts the motion
# sender and exits at once: the profile holds until the sender, the last of
# the game's processes, ends. The positions are read from the simulated
# controller's frames inside the private controller network. Run through
# run_in_netns.sh.
#   profile_e2e.sh BIN-DIR RES-DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/lib/console_session.sh"
kestrel_e2e_begin "$@"
# The intensity is kept in the state folder: this run's own.
export XDG_STATE_HOME="$work/state"

# The default stroke 0..20000 (middle 10000), no speed limit.
printf '[PULSES]\nMaxSum=20000\nMinSum=0\n' > "$work/app/Parameters/NetandMotorconfig.ini"
cat > "$work/game.sh" <<SH
#!/bin/sh
exec "$bin/kestrel-send" raw a1024b1024c1024d1024e1024f1024 --rate 60 --duration 12 --quiet
SH
chmod +x "$work/game.sh"
printf '[GAME]\nGameSum=1\n[GAME1]\nGameName=半程\nGamePath=%s\nMotionPercent=50\n' \
  "$work/game.sh" > "$work/app/Parameters/GameInfo.ini"

fail() {
  echo "FAIL: $1"
  cat "$work/console.log"
  exit 1
}

# Clicks prepare, waits for the ramp, then the list's first entry (a row's
# height below the list's top edge).
prepare_and_choose_first_game() {
  local wid="$1" lx top
  kestrel_click_control "$bin" "$wid" prepare || fail "could not click prepare"
  sleep 3 # the prepare ramp takes 2.5 s
  # The list's first entry: a row's height below the list's top edge.
  read -r lx top < <("$bin/kestrel-layout-probe" game-list top) || fail "no game list"
  xdotool mousemove --window "$wid" "$lx" $((top + 12)) click 1
}

# The launcher: the sender runs on as the launcher's orphan for 5 s.
cat > "$work/launcher.sh" <<SH
#!/bin/sh
"$bin/kestrel-send" raw a1024b1024c1024d1024e1024f1024 --rate 60 --duration 5 --quiet &
exit 0
SH
chmod +x "$work/launcher.sh"
mkdir -p "$work/launched/Parameters"
cp "$bin/kestrel" "$work/launched/"
cp "$work/app/Parameters/NetandMotorconfig.ini" "$work/launched/Parameters/"
printf '[GAME]\nGameSum=1\n[GAME1]\nGameName=商店\nGamePath=%s\nMotionPercent=50\n' \
  "$work/launcher.sh" > "$work/launched/Parameters/GameInfo.ini"
"$bin/kestrel-controller-sim" --duration 13 --csv "$work/launched.csv" --json --no-live --quiet \
  >/dev/null 2>"$work/launched-sim.err" &
sim=$!
KESTREL_PIDS+=($sim)
(cd "$res" && XDG_STATE_HOME="$work/launched-state" exec "$work/launched/kestrel") \
  >"$work/console.log" 2>&1 &
console=$!
KESTREL_PIDS+=($console)
wid="$(kestrel_wait_window 10)"
[ -n "$wid" ] || fail "the console window did not appear"
sleep 0.5
prepare_and_choose_first_game "$wid"
kestrel_wait_pid "$sim" 20
python3 - "$work/launched.csv" <<'PY' || fail "the launched game's frames do not follow its profile"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
cols = [c for c in rows[0] if c.startswith("p")][:6] if rows else []
track = [[int(r[c]) for c in cols] for r in rows if r.get("p1")]
# The sender runs 5 s (100 frames): its motion is half the way throughout,
# at least 3 s of frames in a row where a busy machine delays the sender's
# start or a frame (a launcher's profile used to leave before the first
# message: none). Once it has ended the released profile brings its last
# pose back to the full way, over a second.
run = best = end = 0
for i, p in enumerate(track):
    run = run + 1 if p == [15000] * 6 else 0
    if run > best:
        best, end = run, i
early = sum(1 for p in track[:end] if max(p) > 15000)
print(f"{best} frames in a row at 15000, {early} beyond before their end")
sys.exit(0 if best >= 60 and early == 0 else 1)
PY
grep -q 'game 1 "商店" (process [0-9]*) exit code 0 .*1 of its processes run on' \
  "$work/console.log" || fail "the log does not say that the launcher's sender ran on"
grep -q 'game 1 "商店" ended: its last process (process [0-9]*) ended after [4-9]\.' \
  "$work/console.log" || fail "the game did not end with its sender"
kill "$console" 2>/dev/null
wait "$console" 2>/dev/null
echo "PASS: a launcher's game keeps its profile until its last process ends"

"$bin/kestrel-controller-sim" --duration 13 --csv "$work/frames.csv" --json --no-live --quiet \
  >"$work/sim.json" 2>"$work/sim.err" &
sim=$!
KESTREL_PIDS+=($sim)
kestrel_e2e_start_console
wid="$(kestrel_wait_window 10)"
[ -n "$wid" ] || fail "the console window did not appear"
sleep 0.5
prepare_and_choose_first_game "$wid"
sleep 3
# Right-click the window's background, then 运动强度 (the third entry) and
# its fourth choice, 25%.
xdotool mousemove --window "$wid" 6 6 click 3
sleep 0.5
xdotool key Down Down Down Right
sleep 0.3
xdotool key Down Down Down Return
kestrel_wait_pid "$sim" 25

grep -q 'game "半程" started: profile MotionPercent=50' "$work/console.log" ||
  fail "the log does not say which profile applied"
grep -q 'ride intensity 25 %' "$work/console.log" || fail "the log does not name the intensity"
[ "$(cat "$work/state/kestrel/ride-intensity" 2>/dev/null)" = "25" ] ||
  fail "the intensity is not kept in the state folder"
python3 - "$work/frames.csv" <<'PY' || fail "the frames do not follow the profile"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
cols = [c for c in rows[0] if c.startswith("p")][:6] if rows else []
track = [[int(r[c]) for c in cols] for r in rows if r.get("p1")]
problems = []
half = next((i for i, p in enumerate(track) if p == [15000] * 6), None)
if half is None:
    problems.append("no frame at the middle plus half the way (15000)")
if any(max(p) > 15000 for p in track):
    problems.append("a frame beyond half the way: the profile did not hold from the first message")
if half is not None:
    # 25 % of MotionPercent=50: a quarter of the half way, 10000 + 1250.
    quarter = next((i for i in range(half, len(track)) if track[i] == [11250] * 6), None)
    if quarter is None:
        problems.append("no frame at a quarter of the half way (11250) after 25 %")
    else:
        left = max(i for i in range(half, quarter) if track[i] == [15000] * 6)
        steps = [abs(track[i + 1][0] - track[i][0]) for i in range(left, quarter)]
        print(f"15000 -> 11250 over {quarter - left} frames, largest step {max(steps)}")
        if quarter - left < 20:
            problems.append(f"the change took {quarter - left} frames, less than a second")
        if max(steps) > 188:
            problems.append(f"a step of {max(steps)} pulses, more than 3750 / 20")
        if any(p != [11250] * 6 for p in track[quarter:]):
            problems.append("the frames left the quarter while the game held its pose")
print("FAIL: " + "; ".join(problems) if problems else
      "PASS: half the way from the first message, a quarter after 25 %, spread over a second")
sys.exit(1 if problems else 0)
PY
echo "PASS: the profile and the intensity on the real console"
