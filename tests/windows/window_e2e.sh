#!/usr/bin/env bash
# The Windows console's window under wine, end to end, inside a private
# network namespace on a virtual display:
#
#   window_e2e.sh LINUX-BIN-DIR WORK
#
# kestrel.exe opens its window "游戏互动系统" at 872 x 446 with its Song face
# found (wine's font registry pointed at Debian's Chinese fonts), sends a
# frame every 50 ms to the Linux simulator standing where the controller
# stands; prepare is clicked and the same kestrel-send poses are given to it
# and to the Linux console run the same way after it: every position the
# two send, in order, must be the same. The recording kestrel.exe made checks
# with 0 differing frames under the Linux kestrel-replay. A game from its
# list (a MinGW program in a folder with Chinese in its name, written into
# GameInfo.ini in GB18030) is started by a click, gets its arguments, and is
# followed to the end of the copy of itself it leaves running.
#
# WORK keeps what a run leaves to look at: windows-window.png and
# linux-window.png (the two windows with the second pose held),
# intervals.txt (both consoles' frame intervals), the logs.
# Exits 77 when wine, Xvfb, the MinGW compiler or Qt for Windows is missing,
# or no namespace can be made.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/windows_qt_prefix.sh"
root="$(cd "$(dirname "$0")/../.." && pwd)"
skip() { echo "SKIP: $*"; exit 77; }

if [ "${KESTREL_IN_NETNS:-}" != 1 ]; then
  linux_bin="$(cd "${1:?usage: window_e2e.sh LINUX-BIN-DIR WORK}" && pwd)"
  mkdir -p "${2:?usage: window_e2e.sh LINUX-BIN-DIR WORK}"
  out="$(cd "$2" && pwd)"
  for tool in wine wineboot Xvfb xdotool xwininfo xprop import iconv python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (bash scripts/packages.sh lists it)"
  done
  command -v x86_64-w64-mingw32-gcc-posix >/dev/null ||
    skip "the MinGW-w64 compiler is not installed (gcc-mingw-w64-x86-64-posix)"
  [ -f /usr/share/fonts/truetype/arphic/uming.ttc ] && [ -f /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc ] ||
    skip "the Chinese fonts are not installed (fonts-arphic-uming, fonts-wqy-zenhei)"
  prefix="$(kestrel_windows_qt_prefix)"
  [ -n "$prefix" ] && [ -f "$prefix/.kestrel-windows-qt" ] ||
    skip "no Qt for Windows prefix (bash scripts/windows-qt.sh --without-websockets builds one)"
  # The programs as scripts/windows.sh builds them, into build/windows.
  build="$root/build/windows"
  KESTREL_WINDOWS_QT_PREFIX="$prefix" bash "$root/scripts/windows.sh" >/dev/null 2>"$build.e2e.log" ||
    { tail -n 30 "$build.e2e.log"; echo "FAIL: the Windows build"; exit 1; }
  rm -rf "$out/run"
  mkdir -p "$out/run"
  # The game, in a folder whose name is Chinese and holds a blank.
  gamedir="$out/run/游戏 目录"
  mkdir -p "$gamedir"
  x86_64-w64-mingw32-gcc-posix -O1 -s -municode -Wall -Wextra -Werror \
    -o "$gamedir/测试游戏.exe" "$root/tests/windows/game/game.c" || { echo "FAIL: the game's build"; exit 1; }
  export WINEPREFIX="$out/run/wine-prefix" WINEDEBUG=-all
  trap 'wineserver -k 2>/dev/null' EXIT
  wineboot -i >/dev/null 2>&1 || skip "wineboot cannot make a wine prefix here"
  # What the window asks for and Windows would have (SimSun, Microsoft
  # YaHei), and the faces Qt's own texts fall back to, all on Debian's.
  cat >"$out/run/fonts.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]
"SimSun"="AR PL UMing CN"
"NSimSun"="AR PL UMing CN"
"Microsoft YaHei"="WenQuanYi Zen Hei"
"SimHei"="WenQuanYi Zen Hei"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]
"Tahoma"=hex(7):77,00,71,00,79,00,2d,00,7a,00,65,00,6e,00,68,00,65,00,69,00,2e,00,74,00,74,00,63,00,2c,00,57,00,65,00,6e,00,51,00,75,00,61,00,6e,00,59,00,69,00,20,00,5a,00,65,00,6e,00,20,00,48,00,65,00,69,00,00,00,00,00
"MS Shell Dlg"=hex(7):77,00,71,00,79,00,2d,00,7a,00,65,00,6e,00,68,00,65,00,69,00,2e,00,74,00,74,00,63,00,2c,00,57,00,65,00,6e,00,51,00,75,00,61,00,6e,00,59,00,69,00,20,00,5a,00,65,00,6e,00,20,00,48,00,65,00,69,00,00,00,00,00
"MS Shell Dlg 2"=hex(7):77,00,71,00,79,00,2d,00,7a,00,65,00,6e,00,68,00,65,00,69,00,2e,00,74,00,74,00,63,00,2c,00,57,00,65,00,6e,00,51,00,75,00,61,00,6e,00,59,00,69,00,20,00,5a,00,65,00,6e,00,20,00,48,00,65,00,69,00,00,00,00,00
"Segoe UI"=hex(7):77,00,71,00,79,00,2d,00,7a,00,65,00,6e,00,68,00,65,00,69,00,2e,00,74,00,74,00,63,00,2c,00,57,00,65,00,6e,00,51,00,75,00,61,00,6e,00,59,00,69,00,20,00,5a,00,65,00,6e,00,20,00,48,00,65,00,69,00,00,00,00,00
REG
  wine regedit /S "$(winepath -w "$out/run/fonts.reg")" >/dev/null 2>&1 || { echo "FAIL: the font registry"; exit 1; }
  cp /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/"
  wineserver -w
  export KESTREL_WINDOWS_BIN="$build/bin" KESTREL_GAME_DIR="$gamedir" KESTREL_OUT="$out"
  bash "$root/tests/netns/run_in_netns.sh" bash "$0" "$linux_bin"
  rc=$?
  # Some 700 MB, made anew by every run; kept for a look when it failed.
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  [ "$rc" = 0 ] && rm -rf "$WINEPREFIX"
  exit "$rc"
fi

linux_bin="$1"
out="$KESTREL_OUT"
source "$root/scripts/lib/console_session.sh"
work="$out/run"
KESTREL_PIDS=()
trap 'for p in "${KESTREL_PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; wineserver -k 2>/dev/null' EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log "$work"/*.err; do [ -f "$f" ] && { echo "== $f"; tail -n 40 "$f"; }; done
  exit 1
}
kestrel_start_xvfb || fail "no virtual display could be started"
KESTREL_PIDS+=("$KESTREL_XVFB_PID")
export QT_QPA_PLATFORM=xcb
res="$root/res"

# Both consoles read the same settings, the shipped ones (the speed limit,
# the link-loss park, recordings) with a 2 s stroke, so prepare takes 1 s.
mkdir -p "$work/win/Parameters" "$work/linux/Parameters"
cp -r "$KESTREL_WINDOWS_BIN"/. "$work/win/"
sed 's/^FULLTIME=.*/FULLTIME=2000/' "$root/Parameters/NetandMotorconfig.ini" |
  tee "$work/linux/Parameters/NetandMotorconfig.ini" >"$work/win/Parameters/NetandMotorconfig.ini"
printf '[GAME]\nGameSum=0\n' >"$work/linux/Parameters/GameInfo.ini"
cp "$linux_bin/kestrel" "$work/linux/"
# The Windows list, in GB18030: the game by its whole path, quoted for the
# blank, with three arguments (its exit code, how long the copy it leaves
# runs, a Chinese word); then the same by a path from the working folder,
# written the Windows way.
game_exe="$(winepath -w "$KESTREL_GAME_DIR/测试游戏.exe")"
game_rel="$(python3 -c 'import os, sys; print(os.path.relpath(sys.argv[1], sys.argv[2]).replace("/", "\\"))' \
  "$KESTREL_GAME_DIR/测试游戏.exe" "$res")"
printf '[GAME]\nGameSum=2\n[GAME1]\nGameName=测试游戏\nGamePath="%s" 3 2500 参数\n[GAME2]\nGameName=相对路径\nGamePath="%s" 0 100\n' \
  "$game_exe" "$game_rel" | iconv -f UTF-8 -t GB18030 >"$work/win/Parameters/GameInfo.ini" || fail "GB18030"

# The poses both consoles are given after prepare: each held 1.5 s, then
# silence, after which the link-loss park brings the seat back to the middle.
give_poses() {
  "$linux_bin/kestrel-send" six-pose --z 300 --u -200 --v 150 --rate 60 --duration 1.5 --quiet
  "$linux_bin/kestrel-send" six-pose --x 100 --y -80 --w 500 --rate 60 --duration 1.5 --quiet
}

# One console's ride: $1 names it, the rest starts it in the folder of
# Black.bmp. Leaves $1.csv (every frame at the controller) and $1.json.
ride() {
  local name="$1" wid sim console
  shift
  "$linux_bin/kestrel-controller-sim" --duration 120 --csv "$work/$name.csv" --json --no-live \
    --quiet >"$work/$name.json" 2>"$work/$name-sim.err" &
  sim=$!
  KESTREL_PIDS+=("$sim")
  (cd "$res" && exec "$@") >"$work/$name.log" 2>&1 &
  console=$!
  KESTREL_PIDS+=("$console")
  wid="$(kestrel_wait_window 90)"
  [ -n "$wid" ] || fail "$name: the console window did not appear"
  sleep 2
  [ "$name" = windows ] && check_window "$wid"
  # Clicked where the Linux probe puts the buttons, which holds on Windows
  # because the window's size, checked above, is the design's.
  kestrel_click_control "$linux_bin" "$wid" prepare || fail "could not click prepare"
  sleep 2 # prepare: 1 s
  give_poses &
  local poses=$!
  sleep 2.2
  import -window "$wid" "$out/$name-window.png"
  wait "$poses"
  sleep 2.5 # the park: 0.5 s of silence, then 1 s back to the middle
  [ "$name" = windows ] && start_game "$wid"
  kestrel_click_control "$linux_bin" "$wid" exit || fail "could not click exit"
  kestrel_wait_pid "$console" 30
  [ "$KESTREL_EXIT" = 0 ] || fail "$name: the console's exit code $KESTREL_EXIT"
  kill -TERM "$sim"
  wait "$sim"
}

check_window() {
  local wid="$1" w h title
  w="$(xwininfo -id "$wid" | awk '/Width:/ {print $2}')"
  h="$(xwininfo -id "$wid" | awk '/Height:/ {print $2}')"
  title="$(xprop -id "$wid" _NET_WM_NAME)"
  echo "windows: window ${w}x${h}, $title"
  [ "$title" = '_NET_WM_NAME(UTF8_STRING) = "游戏互动系统"' ] || fail "the window's title"
  awk -v w="$w" -v h="$h" 'BEGIN { exit !(w >= 868 && w <= 876 && h >= 442 && h <= 450) }' ||
    fail "the window is ${w}x${h}, not 872x446"
  # The console says when its Song face is missing and it lays out with a
  # stand-in; the list shows the game's name decoded.
  grep -q "dialog face" "$work/windows.log" && fail "the Song face is not found under wine"
  grep -q "is found neither" "$work/windows.log" && fail "the console cannot find the game"
  return 0
}

# The game: the list's first entry, a row below its top edge. It ends with
# code 3 after 0.5 s, the copy it started 2.5 s after its start.
start_game() {
  local wid="$1" lx top
  read -r lx top < <("$linux_bin/kestrel-layout-probe" game-list top) || fail "no game list"
  xdotool mousemove --window "$wid" "$lx" $((top + 12)) click 1
  for _ in $(seq 200); do
    grep -q 'its last process .* ended after' "$work/windows.log" && break
    sleep 0.05
  done
  grep -q 'game 1 "测试游戏" started: .*/游戏 目录/测试游戏.exe' "$work/windows.log" ||
    fail "the game did not start"
  # The test game is a console program: started by the windowed console it
  # gets a console host of its own, which the game's job may count beside
  # its copy.
  grep -Eq 'exit code 3 after 0\.[5-9] s; [12] of its processes run on' "$work/windows.log" ||
    fail "the game's first end, with its copy running on, was not logged"
  grep -q 'game 1 "测试游戏" ended: its last process .* ended after [2-4]\.[0-9] s' \
    "$work/windows.log" || fail "the game's last process's end was not logged"
  python3 - "$KESTREL_GAME_DIR/started.txt" "$game_exe" "$(winepath -w "$res")" <<'PY' ||
import sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
want = [sys.argv[2], sys.argv[3].rstrip("\\"), "3", "2500", "参数"]
got = [lines[0], lines[1].rstrip("\\")] + lines[2:]
if [g.lower() for g in got] != [w.lower() for w in want]:
    sys.exit(f"the game was started as {got}, not {want}")
PY
    fail "the game's path, folder or arguments"
  # The second entry, a row further down.
  xdotool mousemove --window "$wid" "$lx" $((top + 33)) click 1
  for _ in $(seq 100); do
    grep -q 'game 2 "相对路径" .*ended' "$work/windows.log" && break
    sleep 0.05
  done
  grep -q 'game 2 "相对路径" started: .*/游戏 目录/测试游戏.exe' "$work/windows.log" ||
    fail "the game by its relative path did not start"
  grep -q 'game 2 "相对路径" .*ended' "$work/windows.log" || fail "the game by its relative path did not end"
  grep -E "game [12] " "$work/windows.log"
}

ride windows wine "$work/win/kestrel.exe"
ride linux "$work/linux/kestrel"

# The same positions in the same order, once prepare has begun: the two ran
# at different moments, so each position is taken once however many frames
# carried it. Beside it, both consoles' frame intervals.
python3 - "$work/windows.csv" "$work/linux.csv" "$out/intervals.txt" <<'PY' || fail "the frames differ"
import csv, sys

def read(path):
    rows = [r for r in csv.DictReader(open(path)) if r["kind"] == "position" and r["bad"] in ("", "0", "no")]
    return [(float(r["t_s"]), tuple(int(r[f"p{i}"]) for i in range(1, 7))) for r in rows]

def runs(frames):
    out = []
    for _, p in frames:
        if not out or out[-1] != p:
            out.append(p)
    return out

def figures(name, frames):
    gaps = sorted((b[0] - a[0]) * 1000 for a, b in zip(frames, frames[1:]))
    # Frames the span from the first to the last should have held and did not.
    lost = max(0, round((frames[-1][0] - frames[0][0]) * 20) + 1 - len(frames))
    pick = lambda q: gaps[min(len(gaps) - 1, int(q * len(gaps)))]
    return (f"{name}: {len(frames)} frames, interval p50 {pick(0.5):.2f} ms, p99 {pick(0.99):.2f} ms, "
            f"max {gaps[-1]:.2f} ms, lost {lost}")

win, lin = read(sys.argv[1]), read(sys.argv[2])
report = [figures("windows (kestrel.exe under wine)", win), figures("linux (kestrel)", lin)]
open(sys.argv[3], "w").write("\n".join(report) + "\n")
print("\n".join(report))
a, b = runs(win), runs(lin)
middle = (10000,) * 6
if middle not in a or len(a) < 30:
    sys.exit(f"windows: prepare and the poses did not move the seat ({len(a)} positions)")
if a != b:
    n = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    sys.exit(f"{len(a)} against {len(b)} positions; the first difference at {n}: "
             f"{a[n] if n < len(a) else None} against {b[n] if n < len(b) else None}")
print(f"the same {len(a)} positions, in the same order")
for name, frames in (("windows", win), ("linux", lin)):
    gaps = [(y[0] - x[0]) * 1000 for x, y in zip(frames, frames[1:])]
    if len(frames) < 200 or sorted(gaps)[len(gaps) // 2] > 55:
        sys.exit(f"{name}: not a frame every 50 ms")
PY

recording="$(find "$WINEPREFIX/drive_c/users" -name '*-000.krec' | head -n 1)"
[ -n "$recording" ] || fail "kestrel.exe left no recording"
"$linux_bin/kestrel-replay" check "$recording" >"$work/check.log" 2>&1 ||
  fail "the Linux kestrel-replay check of the Windows recording"
tail -n 1 "$work/check.log"
grep -qE "(^| )0 differ" "$work/check.log" || fail "the replay differs"
echo "PASS"
