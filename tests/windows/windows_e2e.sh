#!/usr/bin/env bash
# The Windows build under wine, end to end: the cross-built kestrel-headless
# and the three tools and kestrel-station answer --help, and inside a private network namespace it broadcasts its
# position frames to the Linux simulator standing where the controller
# stands, every 50 ms, and records the ride into a recording that the Linux
# kestrel-replay checks without a difference, and so does the Windows one;
# last, the Windows kestrel-station authenticates at a stand-in seat and its
# page logs in.
# The Linux console runs the same
# way beside it, for the intervals. Then the Windows console reads the
# seat's interlock module (kestrel-io-module) and lowers the seat when the
# restraint opens. Takes the Linux bin folder; builds the
# Windows programs into build/windows. Exits 77 when wine, the MinGW compiler
# or the Qt for Windows prefix is missing.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/windows_qt_prefix.sh"
root="$(cd "$(dirname "$0")/../.." && pwd)"
linux_bin="$(cd "$1" && pwd)"
skip() { echo "SKIP: $*"; exit 77; }

if [ "${KESTREL_IN_NETNS:-}" != 1 ]; then
  command -v wine >/dev/null || skip "wine is not installed"
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || skip "the MinGW-w64 compiler is not installed"
  prefix="$(kestrel_windows_qt_prefix)"
  [ -n "$prefix" ] && [ -f "$prefix/.kestrel-windows-qt" ] ||
    skip "no Qt for Windows prefix (bash scripts/windows-qt.sh --without-websockets builds one)"
  # The programs as scripts/windows.sh builds them, into build/windows.
  build="$root/build/windows"
  KESTREL_WINDOWS_QT_PREFIX="$prefix" bash "$root/scripts/windows.sh" >/dev/null 2>"$build.e2e.log" ||
    { tail -n 30 "$build.e2e.log"; echo "FAIL: the Windows build"; exit 1; }
  export KESTREL_WINDOWS_BIN="$build/bin"
  # A wine prefix of this run's own, and only its wineserver is ended.
  export WINEPREFIX WINEDEBUG=-all
  WINEPREFIX="$(mktemp -d /tmp/kestrel-wine.XXXXXX)"
  trap 'wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX"' EXIT
  wineboot -i >/dev/null 2>&1 || skip "wineboot cannot make a wine prefix here"
  help="$(timeout 120 wine "$KESTREL_WINDOWS_BIN/kestrel-headless.exe" --help 2>&1)"
  grep -q -- "--prepare" <<<"$help" || { echo "FAIL: kestrel-headless.exe --help"; echo "$help"; exit 1; }
  echo "kestrel-headless.exe --help: ok"
  # Each program's own usage, so a program that starts but parses nothing, or
  # dies before its first line, is caught; the window's too, a windowed
  # program on Windows that still prints where it was started.
  for tool in "kestrel:--check-config" "kestrel-replay:Usage: kestrel-replay COMMAND" "kestrel-send:usage: kestrel-send KIND" \
    "kestrel-controller-sim:Stands where the motion controller stands" \
    "kestrel-station:The attendant's page for every seat of a venue"; do
    exe="${tool%%:*}.exe"
    help="$(timeout 120 wine "$KESTREL_WINDOWS_BIN/$exe" --help 2>&1)" ||
      { echo "FAIL: $exe --help exit $?"; echo "$help"; exit 1; }
    grep -qF -- "${tool#*:}" <<<"$help" || { echo "FAIL: $exe --help"; echo "$help"; exit 1; }
    echo "$exe --help: ok"
  done
  wineserver -k 2>/dev/null
  bash "$root/tests/netns/run_in_netns.sh" bash "$0" "$linux_bin"
  exit $?
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.err "$work"/*.log; do [ -f "$f" ] && { echo "== $f"; tail -n 30 "$f"; }; done
  exit 1
}
number() { # the value of a numeric key of a flat JSON line
  [[ "$2" =~ \"$1\":(-?[0-9.]+) ]] || fail "no number for $1 in $2"
  echo "${BASH_REMATCH[1]}"
}

# One console against the simulator: $1 names it, the rest runs it.
ride() {
  local name="$1"
  shift
  "$linux_bin/kestrel-controller-sim" --duration 40 --json --no-live \
    >"$work/$name.sim.json" 2>"$work/$name.sim.err" &
  local sim=$!
  for _ in $(seq 100); do
    grep -q "listening on" "$work/$name.sim.err" && break
    sleep 0.05
  done
  "$@" --prepare --duration 6 >"$work/$name.log" 2>&1 || fail "$name console exit $?"
  kill -TERM "$sim"
  wait "$sim"
  local json
  json="$(tail -n 1 "$work/$name.sim.json")"
  local frames p50 p99 bad
  frames="$(number frames "$json")"
  p50="$(number interval_p50_ms "$json")"
  p99="$(number interval_p99_ms "$json")"
  bad="$(number bad_frames "$json")"
  echo "$name: $frames frames, |interval - 50 ms| p50 $p50 ms, p99 $p99 ms, bad $bad"
  [ "$bad" = 0 ] || fail "$name: bad frames"
  # Six seconds at 20 a second, less the start; generous bounds: wine's
  # timers are Linux's, and other builds share the cores.
  awk -v n="$frames" -v p50="$p50" -v p99="$p99" \
    'BEGIN { exit !(n >= 80 && p50 < 5 && p99 < 20) }' ||
    fail "$name: frames or timing out of bounds"
}

ride windows wine "$KESTREL_WINDOWS_BIN/kestrel-headless.exe"
ride linux "$linux_bin/kestrel-headless"

# The Windows console's state folder, wherever the wine prefix puts it.
recording="$(find "$WINEPREFIX/drive_c/users" -name '*-000.krec' | head -n 1)"
[ -n "$recording" ] || fail "the Windows console left no recording"
echo "recording: ${recording#"$WINEPREFIX"/}"
"$linux_bin/kestrel-replay" check "$recording" >"$work/check.log" 2>&1 ||
  fail "the Linux kestrel-replay check of the Windows recording"
cat "$work/check.log"
grep -qE "(^| )0 differ" "$work/check.log" || fail "the replay differs"
# The same check by the Windows reader, on the path as Windows names it.
timeout 120 wine "$KESTREL_WINDOWS_BIN/kestrel-replay.exe" check "$(winepath -w "$recording")" \
  >"$work/wcheck.log" 2>&1 || fail "the Windows kestrel-replay check of the Windows recording"
echo "windows: $(tail -n 1 "$work/wcheck.log")"
grep -qE "(^| )0 differ" "$work/wcheck.log" || fail "the Windows replay differs"

# The Windows console reads the seat's interlock module (libmodbus's DLL)
# at 192.168.15.20 on the controller's subnet: the prepare waits for the
# inputs, the restraint opening lowers the seat, the module's end is a loss.
ip addr add 192.168.15.20/24 dev kveth1
cat >"$work/interlocks.ini" <<'INI'
[PULSES]
MaxSum=20000
MinSum=0
[RUNTIME]
FULLTIME=600
[INTERLOCKS]
ModbusHost=192.168.15.20
Restraint=0
Gate=1
LocalStop=3
INI
mkfifo "$work/module.in"
"$linux_bin/kestrel-io-module" --bind 192.168.15.20 --port 502 --duration 60 \
  <"$work/module.in" >"$work/module.out" 2>"$work/module.err" &
module=$!
exec 3>"$work/module.in"
"$linux_bin/kestrel-controller-sim" --duration 40 --no-live --quiet --csv "$work/il.csv" \
  2>"$work/il.sim.err" &
sim=$!
for _ in $(seq 100); do grep -q "listening on" "$work/il.sim.err" && break; sleep 0.05; done
timeout 60 wine "$KESTREL_WINDOWS_BIN/kestrel-headless.exe" --settings "$(winepath -w "$work/interlocks.ini")" \
  --prepare --duration 8 >"$work/il.log" 2>&1 &
console=$!
for _ in $(seq 200); do grep -q "prepare: ramp to the middle" "$work/il.log" && break; sleep 0.05; done
sleep 1
echo "set 0 0" >&3
sleep 1.5
echo "quit" >&3
exec 3>&-
wait "$module"
wait "$console"
kill -TERM "$sim"
wait "$sim"
grep -q "unit 1 answers: its inputs are read every 20 ms" "$work/il.log" ||
  fail "the Windows console did not read the interlock module"
grep -q "fall: ramp to the bottom" "$work/il.log" || fail "the restraint did not lower the seat"
grep -q "unit 1 lost (the connection was closed)" "$work/il.log" ||
  fail "the module's end is not told as a loss"
python3 - "$work/il.csv" <<'PY' || fail "the frames did not rise to the middle and fall"
import csv, sys
p1 = [int(r["p1"]) for r in csv.DictReader(open(sys.argv[1])) if r["kind"] == "position"]
top = max(p1)
sys.exit(0 if top == 10000 and p1[-1] == 0 and p1.index(top) < len(p1) - 1 else 1)
PY
echo "windows interlocks: read, the restraint lowered the seat, the module's end a loss"

# The Windows kestrel-station: its password set, a stand-in seat answered
# with the venue's token, its page logging in over HTTP.
if [ -x "$linux_bin/kestrel-fake-seat" ] && command -v curl >/dev/null; then
  head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/venue.token"
  echo >>"$work/venue.token"
  chmod 600 "$work/venue.token"
  printf '[Station]\nListenAddress=127.0.0.1\nPort=18480\nPasswordFile=station.password\n[A1]\nAddress=127.0.0.1\nPort=18420\nTokenFile=venue.token\n' \
    >"$work/station.ini"
  echo "attendant-4711" | timeout 120 wine "$KESTREL_WINDOWS_BIN/kestrel-station.exe" --set-password \
    --config "$(winepath -w "$work/station.ini")" >"$work/station-password.log" 2>&1 ||
    fail "kestrel-station.exe --set-password"
  "$linux_bin/kestrel-fake-seat" --listen 127.0.0.1 --port 18420 --token "$work/venue.token" --name A1 \
    >"$work/fake-seat.log" 2>&1 &
  seat=$!
  timeout 60 wine "$KESTREL_WINDOWS_BIN/kestrel-station.exe" --config "$(winepath -w "$work/station.ini")" \
    >"$work/station.log" 2>&1 &
  station=$!
  for _ in $(seq 300); do grep -q authenticated "$work/fake-seat.log" && break; sleep 0.1; done
  grep -q authenticated "$work/fake-seat.log" || fail "kestrel-station.exe did not authenticate at the seat"
  code="$(curl -s -c "$work/jar" -o /dev/null -w '%{http_code}' -d password=attendant-4711 http://127.0.0.1:18480/login)"
  ticket="$(curl -s -b "$work/jar" http://127.0.0.1:18480/ticket)"
  kill -TERM "$station" "$seat" 2>/dev/null
  wait "$station" "$seat" 2>/dev/null
  [ "$code" = 303 ] && [[ "$ticket" == *'"ticket":'* ]] ||
    fail "kestrel-station.exe's page: login $code, ticket '$ticket'"
  echo "windows kestrel-station: authenticated at the seat, the page logs in"
fi
echo "PASS"
