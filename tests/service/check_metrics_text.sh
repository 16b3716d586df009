#!/usr/bin/env bash
# The metrics text as Prometheus's own checker reads it: sample values, then
# the largest values with a seat name that needs every escape. Exits 77
# (CTest's skip code) when promtool is not installed.
#   check_metrics_text.sh KESTREL-METRICS-SAMPLE
set -uo pipefail
sample="$1"
if ! command -v promtool >/dev/null; then
  echo "SKIP: promtool not found (Debian package prometheus; scripts/packages.sh installs it)"
  exit 77
fi
status=0
for args in "" "--largest"; do
  # shellcheck disable=SC2086
  text="$("$sample" $args)" || { echo "FAIL: $sample $args"; exit 1; }
  size=$(printf '%s\n' "$text" | wc -c)
  echo "kestrel-metrics-sample $args: $size bytes"
  if [ "$size" -ge 8192 ]; then
    echo "FAIL: the file must stay under 8 KB"
    status=1
  fi
  if ! printf '%s\n' "$text" | promtool check metrics; then
    echo "FAIL: promtool check metrics on kestrel-metrics-sample $args:"
    printf '%s\n' "$text"
    status=1
  fi
done
exit "$status"
