#!/usr/bin/env bash
# The one-command demo: installs what is missing, builds, creates a private
# controller network, and runs the simulated motion controller, the console
# and a sample game playing a motion pattern.
#
#   scripts/demo.sh                  on your display: click "中位准备" and watch
#   scripts/demo.sh --headless       clicks by itself on a virtual display
#        [--duration S] [--out DIR]  (default 20 s; results in demo-out/)
#
# Headless, it saves a screenshot of the console and a plot of the actuator
# traces, and prints the simulator's JSON summary as its very last line.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

headless=0
duration=20
out="$root/demo-out"
build="$root/build/release"
skip_build=0
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --duration) duration="$2"; shift ;;
    --out) out="$2"; shift ;;
    --build-dir) build="$2"; shift ;;
    --no-build) skip_build=1 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "demo.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
case "$duration" in ''|*[!0-9]*) echo "demo.sh: --duration takes whole seconds" >&2; exit 2 ;; esac

case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

if [ "${KESTREL_IN_NETNS:-}" != 1 ]; then
  cd "$root"
  if [ "$skip_build" -eq 0 ]; then
    source scripts/packages.sh
    kestrel_install_packages || { echo "demo.sh: installing packages failed" >&2; exit 1; }
    if [ "$build" = "$root/build/release" ]; then
      cmake --preset release >/dev/null || exit 1
    else
      cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
    fi
    cmake --build "$build" -j 2 || exit 1
  fi
  if ! unshare -n true 2>/dev/null && ! unshare -rn true 2>/dev/null; then
    cat >&2 <<'MSG'
demo.sh: cannot create a private network namespace for the controller network.
Run the demo as root (sudo scripts/demo.sh), or enable unprivileged user
namespaces (sysctl kernel.unprivileged_userns_clone=1).
MSG
    exit 1
  fi
  args=(--duration "$duration" --out "$out" --build-dir "$build" --no-build)
  [ "$headless" -eq 1 ] && args+=(--headless)
  # Keep the user's display reachable from inside: X's filesystem socket is.
  exec "$root/tests/netns/run_in_netns.sh" env KESTREL_DEMO_DISPLAY="${DISPLAY:-}" \
    bash "$0" "${args[@]}"
fi

# --- inside the private network: 192.168.15.1/24 on a veth, nothing leaves ---
bin="$build/bin"
source "$root/scripts/lib/console_session.sh"
mkdir -p "$out"
pids=()
failed=0
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT
trap 'echo; echo "demo.sh: interrupted"; exit 130' INT TERM

if [ "$headless" -eq 0 ] && [ -n "${KESTREL_DEMO_DISPLAY:-}" ]; then
  export DISPLAY="$KESTREL_DEMO_DISPLAY"
else
  headless=1
  kestrel_start_xvfb || { echo "demo.sh: no virtual display could be started" >&2; exit 1; }
  pids+=("$KESTREL_XVFB_PID")
fi
export QT_QPA_PLATFORM=xcb

# The simulator listens where the motion controller would, on 192.168.15.x.
sim_args=(--json --plot "$out/actuators.png")
if [ "$headless" -eq 1 ]; then
  sim_args+=(--duration "$duration" --no-live --quiet)
else
  sim_args+=(--duration 3600 --live)
fi
"$bin/kestrel-controller-sim" "${sim_args[@]}" >"$out/sim.json" 2>"$out/sim.log" &
sim=$!
pids+=("$sim")

# The console runs from res/, where Black.bmp lies, like an installed one
# runs from its own folder.
(cd "$root/res" && exec "$bin/kestrel") >"$out/console.log" 2>&1 &
console=$!
pids+=("$console")
wid="$(kestrel_wait_window 15)"
if [ -z "$wid" ]; then
  echo "demo.sh: the console window did not appear; see $out/console.log" >&2
  exit 1
fi

# The sample game: heave swinging ±800 every 4 s, 60 messages a second.
"$bin/kestrel-send" --pattern sine --axis z --amplitude 800 --period 4 --rate 60 \
  --duration "$([ "$headless" -eq 1 ] && echo "$duration" || echo 3600)" --quiet \
  >"$out/game.log" 2>&1 &
pids+=($!)

if [ "$headless" -eq 1 ]; then
  sleep 1
  kestrel_click_control "$bin" "$wid" prepare || { echo "demo.sh: could not click prepare" >&2; failed=1; }
  sleep "$((duration > 4 ? duration - 3 : 1))"
  import -window "$wid" "$out/console.png" 2>/dev/null || echo "demo.sh: no screenshot taken" >&2
  kestrel_wait_pid "$sim" "$((duration + 20))" || failed=1
else
  echo "The console is open: click 中位准备 (prepare) and watch the platform follow."
  echo "Close the console window to end the demo."
  wait "$console"
  kill -INT "$sim" 2>/dev/null
  wait "$sim"
fi

summary="$(tail -n1 "$out/sim.json")"
[ -n "$summary" ] || { echo "demo.sh: the simulator wrote no summary; see $out/sim.log" >&2; exit 1; }
echo "screenshot: $out/console.png  plot: $out/actuators.png"
echo "$summary"
exit "$failed"
