#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP close the console the way its close box does:
# timers stopped, endpoints closed, one log line, exit code 0. The headless
# runner and the window share the session and its shutdown. Run through
# run_in_netns.sh.
#   signals_e2e.sh BIN-DIR
set -uo pipefail
bin="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
for sig in TERM INT HUP; do
  "$bin/kestrel-headless" --settings /nonexistent --duration 20 >"$work/$sig.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do grep -q "output cycle started" "$work/$sig.log" && break; sleep 0.05; done
  kill "-$sig" "$pid"
  wait "$pid"
  rc=$?
  if [ "$rc" -ne 0 ] || ! grep -q "SIG$sig received: closing the console" "$work/$sig.log" ||
     ! grep -q "console closed: timers stopped, endpoints closed" "$work/$sig.log"; then
    echo "FAIL: SIG$sig gave exit code $rc"; cat "$work/$sig.log"; failed=1
  else
    echo "SIG$sig: exit 0, closed cleanly"
  fi
done
exit "$failed"
