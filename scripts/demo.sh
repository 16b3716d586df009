#!/usr/bin/env bash
# The one-command demo: installs what is missing, builds, creates a private
# controller network, and runs the simulated motion controller, the console
# and a sample game playing a 20-second ride (tools/samples/ride.csv) over
# and over.
#
#   scripts/demo.sh                  on your display: click "中位准备" and watch
#   scripts/demo.sh --headless       clicks by itself on a virtual display
#        [--duration S] [--out DIR]  (default 20 s; results in demo-out/)
#
# The simulator's view is one plain line a second (time, frame rate, the six
# positions, a bar of the platform's height): in an xterm of its own when
# there is a display and xterm, on this terminal otherwise. Headless, the
# demo saves a screenshot of the console and a plot of the actuator traces.
# It ends with the simulator's JSON summary and then one sentence on whether
# the frames kept their 50 ms cadence.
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
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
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
# Every frame it receives goes into frames.csv for the closing sentence.
sim_args=(--json --plot "$out/actuators.png" --no-live --view-lines "$out/view.txt"
  --csv "$out/frames.csv")
if [ "$headless" -eq 1 ]; then
  sim_args+=(--duration "$duration" --quiet)
else
  sim_args+=(--duration 3600)
fi
: >"$out/view.txt"
"$bin/kestrel-controller-sim" "${sim_args[@]}" >"$out/sim.json" 2>"$out/sim.log" &
sim=$!
pids+=("$sim")

# The view where a person sees it.
if [ "$headless" -eq 0 ] && command -v xterm >/dev/null; then
  xterm -title "Kestrel 控制器模拟" -geometry 110x30 -e tail -n +1 -f "$out/view.txt" &
  pids+=($!)
else
  tail -n +1 -f "$out/view.txt" | sed -u 's/^/sim /' &
  pids+=($!)
fi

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

# The sample game: the ride, again and again, for at most SECONDS; six-axis
# messages, so that the console's boxes show the ride too.
ride() {
  local until=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$until" ]; do
    timeout "$((until - SECONDS + 1))" "$bin/kestrel-send" six-axis \
      --csv "$root/tools/samples/ride.csv" --quiet || break
  done
}

if [ "$headless" -eq 1 ]; then
  sleep 1
  kestrel_click_control "$bin" "$wid" prepare || { echo "demo.sh: could not click prepare" >&2; failed=1; }
  # The ride begins once the prepare ramp (2.5 s) has brought the seat to the middle.
  sleep 3
  ride "$((duration > 6 ? duration - 5 : 1))" >"$out/game.log" 2>&1 &
  pids+=($!)
  sleep "$((duration > 8 ? duration - 7 : 1))"
  import -window "$wid" "$out/console.png" 2>/dev/null || echo "demo.sh: no screenshot taken" >&2
  kestrel_wait_pid "$sim" "$((duration + 20))" || failed=1
else
  ride 3600 >"$out/game.log" 2>&1 &
  pids+=($!)
  echo "The console is open: click 中位准备 (prepare) and watch the platform ride."
  echo "Close the console window to end the demo."
  wait "$console"
  kill -INT "$sim" 2>/dev/null
  wait "$sim"
fi
sleep 0.2 # the view's last line

summary="$(tail -n1 "$out/sim.json")"
[ -n "$summary" ] || { echo "demo.sh: the simulator wrote no summary; see $out/sim.log" >&2; exit 1; }
echo "screenshot: $out/console.png  plot: $out/actuators.png  frames: $out/frames.csv"
echo "$summary"
# The cadence in one sentence, from the frames as the simulator received them.
python3 - "$out/frames.csv" <<'PY' || failed=1
import csv, sys
times = [float(r["t_s"]) for r in csv.DictReader(open(sys.argv[1])) if r["kind"] == "position"]
if len(times) < 2:
    print(f"{len(times)} frames: too few to tell the cadence.")
    sys.exit(1)
gaps = [(b - a) * 1000 for a, b in zip(times, times[1:])]
off = [g for g in gaps if abs(g - 50) > 5]
span = times[-1] - times[0]
if not off:
    print(f"{len(times)} frames in {span:.1f} s, every interval within 50±5 ms.")
else:
    print(f"{len(times)} frames in {span:.1f} s, every interval within 50±5 ms except {len(off)} "
          f"(from {min(off):.1f} to {max(off):.1f} ms; this VM can pause a busy CPU for up to ~100 ms).")
PY
exit "$failed"
