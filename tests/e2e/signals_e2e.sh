#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP close the console the way its close box does:
# timers stopped, endpoints closed, one log line, exit code 0. The headless
# runner and the window share the session and its shutdown. A signal early in
# the start, before any event loop runs, closes it the same way. Run through
# run_in_netns.sh.
#   signals_e2e.sh BIN-DIR
set -uo pipefail
bin="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/lib/console_session.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
closed_cleanly() { # LOG SIGNAL EXIT-CODE
  [ "$3" -eq 0 ] && grep -q "SIG$2 received: closing the console" "$1" &&
    grep -q "console closed: timers stopped, endpoints closed" "$1"
}
for sig in TERM INT HUP; do
  "$bin/kestrel-headless" --settings /nonexistent --duration 20 >"$work/$sig.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do grep -q "output cycle started" "$work/$sig.log" && break; sleep 0.05; done
  kill "-$sig" "$pid"
  kestrel_wait_pid "$pid" 10
  rc=$KESTREL_EXIT
  if ! closed_cleanly "$work/$sig.log" "$sig" "$rc"; then
    echo "FAIL: SIG$sig gave exit code $rc"; cat "$work/$sig.log"; failed=1
  else
    echo "SIG$sig: exit 0, closed cleanly"
  fi
done

# A SIGTERM at the very start: the moment the program's own code catches it
# (tens of milliseconds before the window or the session exists), then a
# few milliseconds later, while Qt starts. The headless runner, and the
# window on Qt's offscreen platform (no display needed).
catches_term() { # PID: SIGTERM's bit (15) in the caught-signals mask
  local mask
  mask="$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null)"
  [ -n "$mask" ] && (( (16#$mask >> 14) & 1 ))
}
mkdir -p "$work/params"
for delay in 0 0.005 0.02; do
  for program in headless window; do
    log="$work/early-$program-$delay.log"
    if [ "$program" = headless ]; then
      "$bin/kestrel-headless" --settings /nonexistent --duration 20 >"$log" 2>&1 &
    else
      QT_QPA_PLATFORM=offscreen "$bin/kestrel" --parameters "$work/params" >"$log" 2>&1 &
    fi
    pid=$!
    for _ in $(seq 2000); do catches_term "$pid" && break; sleep 0.001; done
    sleep "$delay"
    kill -TERM "$pid"
    kestrel_wait_pid "$pid" 10
    rc=$KESTREL_EXIT
    if [ "$rc" -ne 0 ] || ! grep -q "SIGTERM received: closing the console" "$log"; then
      echo "FAIL: $program, SIGTERM ${delay} s after it is caught: exit code $rc"; cat "$log"
      failed=1
    else
      echo "$program, SIGTERM ${delay} s after it is caught: exit 0, closed cleanly"
    fi
  done
done
# The programs that run no console leave the signal its default.
"$bin/kestrel" --check-config --parameters "$work/params" >/dev/null 2>&1 &
pid=$!
kill -TERM "$pid" 2>/dev/null
kestrel_wait_pid "$pid" 10
echo "kestrel --check-config under SIGTERM: exit code $KESTREL_EXIT"
exit "$failed"
