#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them; those that send frames run
# inside a private network namespace, so nothing leaves this machine. The
# window phase of the output cycle needs Xvfb and is skipped without it.
#
#   bench/run_all.sh [--long] [--check] [--json DIR]
#
#   --long      the output cycle for 600 s a phase (idle, flood, busy PC, busy
#               window), to see drift over ten minutes; about 42 minutes in all
#   --check     exit non-zero when a benchmark misses a target
#   --json DIR  also write solver.json, output_cycle.json, busy_window.json,
#               message_rate.json
#
# KESTREL_BENCH_BUILD (default build/bench) is the build folder, KESTREL_JOBS
# (default 2) the build's parallelism. Run it on a machine that is otherwise
# quiet: the figures are real time, and other work shows in them (each
# program prints the load it saw).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTREL_BENCH_BUILD:-$root/build/bench}"
jobs="${KESTREL_JOBS:-2}"
cycle_s=20
rate_s=20
check=()
json_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --long) cycle_s=600 ;;
    --check) check=(--check) ;;
    --json) json_dir="$2"; shift ;;
    *) echo "usage: $0 [--long] [--check] [--json DIR]" >&2; exit 2 ;;
  esac
  shift
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build "$build" -j "$jobs" \
  --target solver_bench seat_feed_bench output_cycle_bench message_rate_bench replay_bench \
           websocket_bench kestrel-headless kestrel \
  || exit 1
bin="$build/bin"
netns="$root/tests/netns/run_in_netns.sh"
[ -n "$json_dir" ] && mkdir -p "$json_dir"

status=0
# Runs one benchmark; 77 means the namespace could not be made here.
run() {
  local name="$1"; shift
  echo
  echo "== $name ($(cut -d' ' -f1-3 /proc/loadavg) load average before)"
  "$@"
  local rc=$?
  if [ $rc -eq 77 ]; then
    echo "$name: skipped, no private network namespace on this machine"
  elif [ $rc -ne 0 ]; then
    echo "$name: exit status $rc"
    status=1
  fi
}

solver_args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
[ -n "$json_dir" ] && solver_args+=(--benchmark_out="$json_dir/solver.json" --benchmark_out_format=json)
run "solver_bench (median of 5)" "$bin/solver_bench" "${solver_args[@]}" "${check[@]}"

cycle_args=(--duration "$cycle_s" "${check[@]}")
window_args=(--duration "$cycle_s" "${check[@]}")
rate_args=(--duration "$rate_s" "${check[@]}")
if [ -n "$json_dir" ]; then
  cycle_args+=(--json-file "$json_dir/output_cycle.json")
  window_args+=(--json-file "$json_dir/busy_window.json")
  rate_args+=(--json-file "$json_dir/message_rate.json")
fi
run "seat_feed_bench (median of 5)" "$bin/seat_feed_bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
run "output_cycle_bench (${cycle_s} s a phase)" "$netns" "$bin/output_cycle_bench" "${cycle_args[@]}"
# The busy PC again, with the metrics file off and on in the same run.
run "output_cycle_bench, busy PC, metrics off and on (${cycle_s} s each)" "$netns" \
  "$bin/output_cycle_bench" --phases busy --metrics --duration "$cycle_s" "${check[@]}"
run "busy window (${cycle_s} s)" "$netns" "$root/bench/busy_window.sh" "$bin" "${window_args[@]}"
run "message_rate_bench (${rate_s} s a receiver)" "$netns" "$bin/message_rate_bench" "${rate_args[@]}"
run "replay_bench (an hour's recording, best of 3)" "$bin/replay_bench" --minutes 60 "${check[@]}"
run "websocket_bench (2000 rounds on loopback)" "$bin/websocket_bench" --rounds 2000
exit $status
