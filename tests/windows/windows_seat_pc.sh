#!/usr/bin/env bash
# The Windows console under wine as a seat PC's Windows treats it, inside a
# private network namespace (the frames go to 192.168.15.255 there only):
#
#   windows_seat_pc.sh metrics LINUX_BIN   kestrel-headless.exe writes the
#       metrics file into a Windows folder named with backslashes: bytes as
#       windows_exporter's textfile collector takes them (UTF-8 without a
#       byte-order mark, line feeds only, a line feed at the end, no
#       timestamps, HELP and TYPE once a family), promtool's check, the same
#       series and labels as the Linux console's file, no temporary left in
#       the folder, and kestrel_up 0 in the file of its close; and the file
#       replaced while a reader holds it as windows_exporter does
#       (held_file.cpp)
#   windows_seat_pc.sh end LINUX_BIN       log-off and shut-down: on Xvfb,
#       wineboot --end-session sends WM_QUERYENDSESSION and WM_ENDSESSION;
#       kestrel-headless.exe and kestrel.exe close as their close box does:
#       the log names the message, the console's close is logged, the
#       metrics file of the close is written and the exit code is 0
#
# wine ends a process that is still there once all its windows have answered
# WM_ENDSESSION, with exit code 0 too: the close's log line and file are
# what tell a clean close from that end.
# Builds the Windows programs (scripts/windows.sh, into build/windows). Exits 77
# when wine, the MinGW compiler, Qt for Windows, Xvfb or a namespace is
# missing.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/windows_qt_prefix.sh"
root="$(cd "$(dirname "$0")/../.." && pwd)"
mode="${1:-}"
linux_bin="$(cd "${2:-.}" && pwd)"
skip() { echo "SKIP: $*"; exit 77; }
case "$mode" in metrics | end) ;; *) sed -n '2,19p' "$0" >&2; exit 2 ;; esac

if [ "${KESTREL_IN_NETNS:-}" != 1 ]; then
  command -v wine >/dev/null || skip "wine is not installed (Debian package wine64)"
  command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
    skip "the MinGW-w64 compiler is not installed (g++-mingw-w64-x86-64-posix)"
  [ "$mode" = metrics ] || command -v Xvfb >/dev/null || skip "Xvfb is not installed (xvfb)"
  # The Qt for Windows prefix scripts/windows-qt.sh left in its cache; without
  # one this is a skip, not a Qt build of an hour.
  prefix="$(kestrel_windows_qt_prefix)"
  [ -n "$prefix" ] && [ -f "$prefix/.kestrel-windows-qt" ] ||
    skip "no Qt for Windows prefix (bash scripts/windows-qt.sh --without-websockets builds one)"
  built="$(mktemp)"
  KESTREL_WINDOWS_QT_PREFIX="$prefix" bash "$root/scripts/windows.sh" >"$built" 2>"$built.log" ||
    { tail -n 30 "$built.log"; rm -f "$built" "$built.log"; echo "FAIL: the Windows build"; exit 1; }
  KESTREL_WINDOWS_BIN="$(tail -n 1 "$built")"
  rm -f "$built" "$built.log"
  export KESTREL_WINDOWS_BIN
  exec bash "$root/tests/netns/run_in_netns.sh" bash "$0" "$mode" "$linux_bin"
fi

work="$(mktemp -d)"
export WINEDEBUG=-all WINEPREFIX="$work/prefix"
xvfb=
cleanup() {
  wineserver -k 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log; do [ -f "$f" ] && { echo "== $f"; tail -n 25 "$f"; }; done
  exit 1
}
# The display first: wine's desktop, made with the prefix, holds the
# windows that are told of the session's end.
if [ "$mode" = end ]; then
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || skip "Xvfb did not start"
  export DISPLAY=":$(cat "$work/display")"
fi
wineboot -i >/dev/null 2>&1 || skip "wineboot cannot make a wine prefix here"

# The folder windows_exporter would be pointed at, as a Windows path.
textfile="$WINEPREFIX/drive_c/kestrel/textfile"
mkdir -p "$textfile" "$work/Parameters" "$work/linux-textfile"
settings() { # FOLDER: a settings file whose metrics go to FOLDER
  printf '[SEAT]\r\nName=seat-07\r\n[METRICS]\r\nTextfileDir=%s\r\n' "$1"
}
settings 'C:\kestrel\textfile' >"$work/Parameters/NetandMotorconfig.ini"
windows_settings="$(winepath -w "$work/Parameters/NetandMotorconfig.ini")"
# Waits for a line in a log, while the program runs.
await() { # LOG TEXT PID SECONDS
  local i
  for ((i = 0; i < $4 * 10; ++i)); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

if [ "$mode" = metrics ]; then
  wine "$KESTREL_WINDOWS_BIN/kestrel-headless.exe" --settings "$windows_settings" --prepare \
    --duration 4 >"$work/windows.log" 2>&1 &
  pid=$!
  await "$work/windows.log" "written every 10 s" "$pid" 120 || fail "no metrics file while running"
  cp "$textfile/kestrel.prom" "$work/running.prom"
  wait "$pid" || fail "kestrel-headless.exe exit $?"
  settings "$work/linux-textfile" >"$work/linux.ini"
  "$linux_bin/kestrel-headless" --settings "$work/linux.ini" --prepare --duration 1 \
    >"$work/linux.log" 2>&1 || fail "the Linux kestrel-headless exit $?"
  left="$(ls -A "$textfile")"
  [ "$left" = kestrel.prom ] || fail "the folder holds more than kestrel.prom: $left"
  python3 - "$work/running.prom" "$textfile/kestrel.prom" "$work/linux-textfile/kestrel.prom" <<'EOF' || exit 1
import re, sys

SAMPLE = re.compile(r'([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[^}]*\})? (\S+)')

def read(path):
    """The file as windows_exporter's textfile collector takes it, or exits."""
    data = open(path, 'rb').read()
    problems = []
    if data.startswith(b'\xef\xbb\xbf'):
        problems.append('a byte-order mark')
    if b'\r' in data:
        problems.append('a carriage return')
    if not data.endswith(b'\n'):
        problems.append('no line feed at the end')
    text = data.decode('utf-8')  # strict: invalid UTF-8 fails here
    help_, type_, series = {}, {}, set()
    for n, line in enumerate(text.split('\n')[:-1], 1):
        if line.startswith('# HELP ') or line.startswith('# TYPE '):
            seen = help_ if line[2] == 'H' else type_
            name = line.split(' ')[2]
            seen[name] = seen.get(name, 0) + 1
            continue
        m = SAMPLE.fullmatch(line)
        if not m:  # a timestamp after the value, among others
            problems.append(f'line {n} is no sample of name, labels and one value: {line!r}')
            continue
        if m.group(1) not in type_:
            problems.append(f'line {n}: {m.group(1)} comes before its TYPE')
        series.add((m.group(1), m.group(2) or ''))
    for name in set(help_) | set(type_):
        if help_.get(name) != 1 or type_.get(name) != 1:
            problems.append(f'{name}: {help_.get(name, 0)} HELP and {type_.get(name, 0)} TYPE lines')
    if problems:
        print(f'FAIL: {path}: ' + '; '.join(problems))
        sys.exit(1)
    return text, series

running, closed, linux = (read(p) for p in sys.argv[1:])
if 'kestrel_up{seat="seat-07"} 1\n' not in running[0]:
    sys.exit('FAIL: the running console\'s file lacks kestrel_up{seat="seat-07"} 1')
if 'kestrel_up{seat="seat-07"} 0\n' not in closed[0]:
    sys.exit('FAIL: the file of the close lacks kestrel_up{seat="seat-07"} 0')
if closed[1] != linux[1]:
    print('FAIL: the series differ from the Linux console\'s')
    print('  only on Windows:', sorted(closed[1] - linux[1]))
    print('  only on Linux:', sorted(linux[1] - closed[1]))
    sys.exit(1)
print(f'kestrel.prom from Windows: {len(closed[0].encode())} bytes, {len(closed[1])} series, '
      'the same as Linux\'s; no BOM, no CR, no timestamp')
EOF
  # A reader holding the file: its own small program, on the console's own
  # replacement code.
  x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -s -static -Wall -Wextra -Werror -I"$root" \
    -DUNICODE -D_UNICODE "$root/tests/windows/held_file.cpp" "$root/service/atomic_file.cpp" \
    "$root/service/atomic_file_windows.cpp" -o "$work/held_file.exe" || fail "held_file.exe build"
  mkdir -p "$WINEPREFIX/drive_c/kestrel/held"
  wine "$work/held_file.exe" 'C:\kestrel\held' >"$work/held.log" 2>&1 ||
    fail "the file's replacement while a reader holds it"
  grep '^held' "$work/held.log"
  if command -v promtool >/dev/null; then
    promtool check metrics <"$textfile/kestrel.prom" || fail "promtool check metrics"
    echo "promtool check metrics: ok"
  else
    echo "promtool not found (Debian package prometheus): its check left out"
  fi
  echo PASS
  exit 0
fi

# Both programs: the one the operator sees, and the headless runner.
for program in kestrel-headless kestrel; do
  rm -f "$textfile/kestrel.prom"
  if [ "$program" = kestrel ]; then
    args=(--parameters "$(winepath -w "$work/Parameters")")
  else
    args=(--settings "$windows_settings" --prepare)
  fi
  log="$work/$program.log"
  wine "$KESTREL_WINDOWS_BIN/$program.exe" "${args[@]}" >"$log" 2>&1 &
  pid=$!
  await "$log" "frames leave for the controller" "$pid" 120 || fail "$program.exe did not start"
  timeout 120 wineboot --end-session --shutdown >/dev/null 2>&1 || fail "wineboot --end-session exit $?"
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    fail "$program.exe still runs 30 s after the session's end"
  fi
  wait "$pid"
  code=$?
  [ "$code" = 0 ] || fail "$program.exe exit $code"
  grep -qF "WM_ENDSESSION (shutting down) received: closing the console" "$log" ||
    fail "$program.exe: the session's end was not logged"
  grep -qF "console closed: timers stopped, endpoints closed" "$log" ||
    fail "$program.exe was ended before it closed"
  grep -qxF 'kestrel_up{seat="seat-07"} 0' "$textfile/kestrel.prom" ||
    fail "$program.exe: no metrics file of the close"
  took="$(awk '/WM_ENDSESSION/ { split($2, a, ":"); s = a[1] * 3600 + a[2] * 60 + a[3] }
               /console closed/ { split($2, a, ":"); e = a[1] * 3600 + a[2] * 60 + a[3] }
               END { printf "%.3f", e - s }' "$log")"
  echo "$program.exe: closed at the session's end in $took s, exit code 0"
done
echo PASS
