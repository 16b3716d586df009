#!/usr/bin/env bash
# The installer with the real programs: scripts/windows.sh --package, the
# installer run silently (/S) in a fresh wine prefix, the installed programs
# started from Program Files inside a private network namespace, then the
# silent uninstall:
#
#   installed_e2e.sh LINUX-BIN-DIR WORK
#
# kestrel-headless.exe reads the settings an operator edited in the installed
# Parameters folder (a longer stroke time, which the prepare ramp's step
# count shows) and sends its frames to the Linux simulator; kestrel.exe
# opens its window, titled "游戏互动系统", and sends frames too. After the
# uninstall the programs are gone and the edited settings are kept. WORK
# keeps sizes.txt: the programs' folder, the installer and the ZIP.
# Exits 77 when wine, Xvfb, nsis, the MinGW compiler or Qt for Windows is
# missing, or no namespace can be made.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/windows_qt_prefix.sh"
root="$(cd "$(dirname "$0")/../.." && pwd)"
skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*"
  for f in "$out"/*.log "$out"/*.err; do [ -f "$f" ] && { echo "== $f"; tail -n 30 "$f"; }; done
  exit 1
}
inst_win='C:\Program Files\Kestrel'

if [ "${KESTREL_IN_NETNS:-}" != 1 ]; then
  linux_bin="$(cd "${1:?usage: installed_e2e.sh LINUX-BIN-DIR WORK}" && pwd)"
  mkdir -p "${2:?usage: installed_e2e.sh LINUX-BIN-DIR WORK}"
  out="$(cd "$2" && pwd)"
  for tool in wine wineboot wineserver makensis zip Xvfb xdotool xprop; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (bash scripts/packages.sh lists it)"
  done
  command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
    skip "the MinGW-w64 compiler is not installed (g++-mingw-w64-x86-64-posix)"
  found="$(kestrel_windows_qt_prefix)"
  [ -n "$found" ] ||
    skip "no Qt for Windows prefix (bash scripts/windows-qt.sh --without-websockets builds one)"
  # Never a Qt build from here: the prefix found is the one to use.
  export KESTREL_WINDOWS_QT_PREFIX="$found"
  rm -rf "$out"/*
  made="$(bash "$root/scripts/windows.sh" --package 2>"$out/package.err")" || fail "scripts/windows.sh --package"
  folder="$(tail -n 3 <<<"$made" | sed -n 1p)"
  setup="$(tail -n 2 <<<"$made" | sed -n 1p)"
  zip="$(tail -n 1 <<<"$made")"
  [ -f "$setup" ] && [ -f "$zip" ] && [ -f "$folder/kestrel.exe" ] || fail "windows.sh printed no installer: $made"
  {
    echo "programs' folder: $(du -sb "$folder" | cut -f1) bytes, $(find "$folder" -type f | wc -l) files"
    echo "installer: $(stat -c %s "$setup") bytes ($(basename "$setup"))"
    echo "ZIP: $(stat -c %s "$zip") bytes ($(basename "$zip"))"
  } | tee "$out/sizes.txt"

  export WINEPREFIX="$out/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap 'wineserver -k 2>/dev/null' EXIT
  wineboot -i >/dev/null 2>&1 || skip "wineboot cannot make a wine prefix here"
  timeout 300 wine "$setup" /S >"$out/install.log" 2>&1 || fail "the silent install"
  wineserver -w
  inst="$WINEPREFIX/drive_c/Program Files/Kestrel"
  for f in kestrel.exe kestrel-headless.exe kestrel-replay.exe Qt6Core.dll plugins/platforms/qwindows.dll \
           Parameters/NetandMotorconfig.ini Parameters/GameInfo.ini Black.bmp uninstall.exe; do
    [ -f "$inst/$f" ] || fail "not installed: $f"
  done
  echo "installed into $inst_win"
  # The operator's edit: a stroke time of 3 s, so prepare takes 30 steps.
  sed -i 's/^FULLTIME=[0-9]*/FULLTIME=3000/' "$inst/Parameters/NetandMotorconfig.ini"
  cp "$inst/Parameters/NetandMotorconfig.ini" "$out/edited.ini"
  # The wineserver makes the programs' sockets: the one inside the namespace
  # must be the only one.
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  KESTREL_OUT="$out" bash "$root/tests/netns/run_in_netns.sh" bash "$0" "$linux_bin" || exit $?
  wineserver -w 2>/dev/null

  timeout 300 wine "$inst_win\\uninstall.exe" /S >"$out/uninstall.log" 2>&1 || fail "the silent uninstall"
  wineserver -w
  # The uninstaller hands itself to a copy in the temporary folder and returns.
  for _ in $(seq 100); do [ -e "$inst/kestrel.exe" ] || break; sleep 0.1; done
  for f in kestrel.exe kestrel-headless.exe Qt6Core.dll plugins Black.bmp uninstall.exe; do
    [ ! -e "$inst/$f" ] || fail "left after the uninstall: $f"
  done
  cmp -s "$inst/Parameters/NetandMotorconfig.ini" "$out/edited.ini" || fail "the edited settings were not kept"
  echo "uninstalled; the edited settings kept"
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  rm -rf "$WINEPREFIX"
  echo "PASS"
  exit 0
fi

linux_bin="$1"
out="$KESTREL_OUT"
source "$root/scripts/lib/console_session.sh"
KESTREL_PIDS=()
trap 'for p in "${KESTREL_PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; wineserver -k 2>/dev/null' EXIT
inst="$WINEPREFIX/drive_c/Program Files/Kestrel"
# Before the first program: wine's desktop, started with it, serves the
# later ones' windows on the display it found.
kestrel_start_xvfb || fail "no virtual display could be started"
KESTREL_PIDS+=("$KESTREL_XVFB_PID")
frames() { # the frames count of the simulator's JSON summary $1
  python3 -c 'import json, sys; s = json.loads(open(sys.argv[1]).read().splitlines()[-1]); print(s["frames"] if s["bad_frames"] == 0 else -1)' "$1"
}
sim() { # sim NAME SECONDS: the simulator in the background, listening
  "$linux_bin/kestrel-controller-sim" --duration "$2" --json --no-live --quiet \
    >"$out/$1.json" 2>"$out/$1-sim.err" &
  KESTREL_PIDS+=($!)
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q "listening on" "$out/$1-sim.err" && return 0
    sleep 0.05
  done
  fail "the simulator did not start"
}

# The headless console, from Program Files, in its own folder.
sim headless 60
(cd "$inst" && timeout 120 wine "$inst_win\\kestrel-headless.exe" --prepare --duration 5) \
  >"$out/headless.log" 2>&1 || fail "kestrel-headless.exe exit $?"
kill -TERM "$sim_pid"
wait "$sim_pid"
n="$(frames "$out/headless.json")"
echo "kestrel-headless.exe from Program Files: $n frames in 5 s"
[ "$n" -ge 70 ] || fail "kestrel-headless.exe: $n frames"
grep -q "settings from C:/Program Files/Kestrel/Parameters/NetandMotorconfig.ini" "$out/headless.log" ||
  fail "kestrel-headless.exe did not read the installed Parameters"
grep -q "prepare: ramp to the middle, 30 steps of 50 ms" "$out/headless.log" ||
  fail "kestrel-headless.exe did not take the edited FULLTIME"

# The window, from its Start menu entry's folder.
sim window 60
(cd "$inst" && exec wine "$inst_win\\kestrel.exe") >"$out/window.log" 2>&1 &
console=$!
KESTREL_PIDS+=("$console")
wid="$(kestrel_wait_window 90)"
[ -n "$wid" ] || fail "the installed kestrel.exe showed no window"
[ "$(xprop -id "$wid" _NET_WM_NAME)" = '_NET_WM_NAME(UTF8_STRING) = "游戏互动系统"' ] ||
  fail "the installed kestrel.exe's window title"
sleep 3
kestrel_click_control "$linux_bin" "$wid" exit || fail "could not click exit"
kestrel_wait_pid "$console" 30
[ "$KESTREL_EXIT" = 0 ] || fail "the installed kestrel.exe's exit code $KESTREL_EXIT"
kill -TERM "$sim_pid"
wait "$sim_pid"
n="$(frames "$out/window.json")"
echo "kestrel.exe from Program Files: its window, $n frames"
[ "$n" -ge 40 ] || fail "kestrel.exe: $n frames"
grep -q "settings from C:/Program Files/Kestrel/Parameters/NetandMotorconfig.ini" "$out/window.log" ||
  fail "kestrel.exe did not read the installed Parameters"
# The shipped list's games are kestrel-send, installed beside the console
# and named without its .exe.
grep -q "is found neither" "$out/window.log" && fail "kestrel.exe does not find the shipped games' program"
exit 0
