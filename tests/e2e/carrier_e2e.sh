#!/usr/bin/env bash
# A pulled controller cable is seen: the real console runs in the namespace,
# the far end of its veth pair is taken down (the console's own interface
# stays up and keeps its address, as when the cable is pulled at the
# controller), and the console says the controller is not connected within
# a second; the far end comes back and it says connected again. Run through
# run_in_netns.sh.
#   carrier_e2e.sh BIN-DIR
set -uo pipefail
bin="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/lib/console_session.sh"
source "$root/scripts/lib/scratch.sh"
kestrel_scratch
printf '[PULSES]\nMaxSum=20000\nMinSum=0\n' >"$work/settings.ini"

"$bin/kestrel-headless" --settings "$work/settings.ini" --duration 8 >"$work/console.log" 2>&1 &
console=$!
pids+=("$console")
for _ in $(seq 100); do grep -q "output cycle started" "$work/console.log" && break; sleep 0.05; done
sleep 1
down_at=$(date +%s.%N)
ip link set kveth1 down
for _ in $(seq 40); do grep -q "controller not connected" "$work/console.log" && break; sleep 0.05; done
seen_at=$(date +%s.%N)
sleep 1.5
ip link set kveth1 up
for _ in $(seq 100); do grep -q "controller connected again" "$work/console.log" && break; sleep 0.05; done
kestrel_wait_pid "$console" 15

python3 - "$work/console.log" "$down_at" "$seen_at" <<'PY'
import sys
log = open(sys.argv[1], encoding="utf-8", errors="replace").read()
delay = float(sys.argv[3]) - float(sys.argv[2])
problems = []
if "controller not connected: no carrier on kveth0" not in log:
    problems.append("the pulled cable was not reported")
elif delay > 1.0:
    problems.append("reported %.2f s after the carrier went" % delay)
if "controller connected again" not in log.split("controller not connected")[-1]:
    problems.append("the returned carrier was not reported")
print("reported within %.2f s" % delay)
if problems:
    print(log)
    print("FAIL: " + "; ".join(problems)); sys.exit(1)
print("the pulled cable and its return were reported")
PY
