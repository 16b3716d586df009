#!/usr/bin/env bash
# The simulator against the real console: inside a private network namespace
# the headless console broadcasts its frames to 192.168.15.255:7408 and the
# simulator, standing where the controller stands, must see 40 clean ones on
# time. Run through tests/netns/run_in_netns.sh; takes the bin folder.
set -uo pipefail
bin="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$bin/kestrel-controller-sim" --frames 40 --duration 20 --json --no-live \
  >"$work/sim.json" 2>"$work/sim.err" &
sim=$!
# The console must not start before the simulator listens.
for _ in $(seq 100); do
  grep -q "listening on" "$work/sim.err" && break
  sleep 0.05
done
"$bin/kestrel-headless" --duration 3 >"$work/headless.log" 2>&1
headless_rc=$?
wait "$sim"
sim_rc=$?

json="$(tail -n 1 "$work/sim.json")"
echo "headless exit $headless_rc, simulator exit $sim_rc"
echo "$json"
fail() { echo "FAIL: $*"; cat "$work/sim.err" "$work/headless.log"; exit 1; }
[ "$sim_rc" -eq 0 ] || fail "simulator exit code $sim_rc"

number() { # the value of a numeric key of the flat JSON line
  [[ "$json" =~ \"$1\":(-?[0-9.]+) ]] || fail "no number for $1"
  echo "${BASH_REMATCH[1]}"
}
[ "$(number frames)" = 40 ] || fail "frames"
[ "$(number bad_frames)" = 0 ] || fail "bad frames"
[ "$(number estops)" = 0 ] || fail "estops"
# Generous bounds: other builds share the two cores.
awk -v p99="$(number interval_p99_ms)" -v fps="$(number fps)" \
  'BEGIN { exit !(p99 < 20 && fps > 15 && fps < 25) }' || fail "timing out of bounds"
echo "PASS"
