# Shell helpers shared by the demo and the end-to-end tests: a virtual
# display, the console's window, and clicks on its controls. Sourced.

# Starts Xvfb on a free display number, exports DISPLAY and sets
# KESTREL_XVFB_PID. Call it directly, not in a command substitution.
# -noreset: without it the server resets when its last client leaves, and a
# program connecting at that moment fails ("could not connect to display").
# The display counts as ours only once its lock file names our server: a
# number another server grabbed at the same moment is passed over.
kestrel_start_xvfb() {
  local n i
  for n in $(seq 90 130); do
    { [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; } && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    KESTREL_XVFB_PID=$!
    export DISPLAY=":$n"
    for i in $(seq 100); do
      if [ "$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null)" = "$KESTREL_XVFB_PID" ] &&
         xdotool getmouselocation >/dev/null 2>&1; then
        return 0
      fi
      kill -0 "$KESTREL_XVFB_PID" 2>/dev/null || break
      sleep 0.05
    done
    kill "$KESTREL_XVFB_PID" 2>/dev/null
    wait "$KESTREL_XVFB_PID" 2>/dev/null
  done
  return 1
}

# Waits at most SECONDS for process PID (a child of this shell) to end and
# sets KESTREL_EXIT to its exit code; a process still running then is killed
# and KESTREL_EXIT is 124, so that a hang fails in seconds, not at the test's
# timeout.
kestrel_wait_pid() {
  local pid="$1" seconds="$2" i
  for i in $(seq $((seconds * 20))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "process $pid still running after ${seconds} s: killed" >&2
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    KESTREL_EXIT=124
    return 124
  fi
  wait "$pid"
  KESTREL_EXIT=$?
  return "$KESTREL_EXIT"
}

# Waits (bounded) for the console's window; prints its X id.
kestrel_wait_window() {
  timeout "${1:-15}" xdotool search --sync --name '游戏互动系统' 2>/dev/null | head -n1
}

# Clicks a control of the console's window, by its script name (see
# ScriptedControls) or id.
kestrel_click_control() {
  local bin="$1" wid="$2" id="$3" x y
  read -r x y < <("$bin/kestrel-layout-probe" "$id" 2>/dev/null) || return 1
  xdotool mousemove --window "$wid" "$x" "$y" click 1
}

# Exits 77 (a skip) where Xvfb or xdotool is missing.
kestrel_need_display_tools() {
  local tool
  for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
}

# Exits 77 unless inside the private network of tests/netns/run_in_netns.sh,
# so that a bench's frames never leave the machine; NAME: the script's.
#   kestrel_need_netns NAME
kestrel_need_netns() {
  if [ "${KESTREL_IN_NETNS:-}" != 1 ]; then
    echo "$1: refusing to run outside tests/netns/run_in_netns.sh" >&2
    exit 77
  fi
}

# The opening every window end-to-end test shares: the script's BIN-DIR and
# RES-DIR as bin and res, a work folder (KESTREL_WORK, also work) holding a
# copy of the console beside an empty Parameters folder (app/), a list of
# processes (KESTREL_PIDS) ended on exit, a skip (exit 77) where Xvfb or
# xdotool is missing, and a virtual display for the console. Call it
# directly, not in a command substitution.
#   kestrel_e2e_begin BIN-DIR RES-DIR
kestrel_e2e_begin() {
  bin="$1"
  res="$2"
  KESTREL_WORK="$(mktemp -d)"
  work="$KESTREL_WORK"
  KESTREL_PIDS=()
  trap 'for p in "${KESTREL_PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$KESTREL_WORK"' EXIT
  kestrel_need_display_tools
  kestrel_start_xvfb || { echo "FAIL: no virtual display could be started"; exit 1; }
  KESTREL_PIDS+=("$KESTREL_XVFB_PID")
  export QT_QPA_PLATFORM=xcb
  mkdir -p "$work/app/Parameters"
  cp "$bin/kestrel" "$work/app/"
}

# Starts the copy of the console that kestrel_e2e_begin made, in RES-DIR,
# its output in console.log of the work folder, and lists it to be ended.
kestrel_e2e_start_console() {
  (cd "$res" && exec "$work/app/kestrel") >"$work/console.log" 2>&1 &
  KESTREL_PIDS+=($!)
}
