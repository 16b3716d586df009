#!/usr/bin/env bash
# The file as the seat's node-exporter serves it: written by the console's
# own atomic write into a private collector folder, read by Debian's
# prometheus-node-exporter listening on loopback inside the network
# namespace run_in_netns.sh made, so nothing outside can reach it or be
# reached. Exits 77 when node-exporter is not installed.
#   textfile_collector_check.sh KESTREL-METRICS-SAMPLE   (inside run_in_netns.sh)
set -uo pipefail
sample="$1"
exporter="$(command -v prometheus-node-exporter || true)"
if [ -z "$exporter" ]; then
  echo "SKIP: prometheus-node-exporter not found (scripts/packages.sh installs it)"
  exit 77
fi
work="$(mktemp -d)"
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$sample" --write "$work" || exit 1
# The collector runs as another user on a seat: the file must be readable.
mode=$(stat -c %a "$work/kestrel.prom")
[ "$mode" = 644 ] || { echo "FAIL: kestrel.prom has mode $mode, not 644"; exit 1; }

"$exporter" --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$work" --web.listen-address=127.0.0.1:9100 \
  >"$work/exporter.log" 2>&1 &
pid=$!
metrics=
for _ in $(seq 1 50); do
  metrics="$(curl -fsS --max-time 2 http://127.0.0.1:9100/metrics 2>/dev/null)" && break
  metrics=
  sleep 0.1
done
if [ -z "$metrics" ]; then
  echo "FAIL: node-exporter did not answer within 5 s"
  cat "$work/exporter.log"
  exit 1
fi

status=0
for line in 'node_textfile_scrape_error 0' \
            'kestrel_up{seat="seat-07"} 1' \
            'kestrel_ramp{kind="prepare",seat="seat-07"} 1' \
            'kestrel_frames_sent_total{seat="seat-07"} 72000' \
            'kestrel_safety_events_total{event="park",seat="seat-07"} 1'; do
  if ! grep -qxF "$line" <<<"$metrics"; then
    echo "FAIL: node-exporter does not serve: $line"
    status=1
  fi
done
[ "$status" -eq 0 ] || { grep -E '^(kestrel|node_textfile)' <<<"$metrics"; cat "$work/exporter.log"; }
[ "$status" -eq 0 ] && echo "node-exporter serves the file: $(grep -c '^kestrel_' <<<"$metrics") kestrel series"
exit "$status"
