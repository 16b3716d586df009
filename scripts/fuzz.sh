#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (default 60 s each) from the committed seeds. Fails on any crash, leak or
# sanitizer report.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
cmake --preset fuzzing >/dev/null || exit 1
cmake --build --preset fuzzing -j "${KESTREL_JOBS:-2}" >/dev/null || exit 1
failed=0
# name:seeds:longest input. Recordings are seeded with whole kept rides.
for target in motion_message:motion:4096 ini_reader:ini:4096 recording:recording:131072 \
              websocket_frames:websocket:20000; do
  IFS=: read -r base seeds maxlen <<<"$target"
  name="${base}_fuzz"
  work="$(mktemp -d)"
  cp "tests/fuzz/corpus/$seeds"/* "$work"/
  echo "== $name for ${seconds}s"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "build/fuzz/bin/$name" \
    -max_total_time="$seconds" -max_len="$maxlen" -timeout=5 -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ "$work" > "build/fuzz/$name.log" 2>&1
  status=$?
  tail -n 8 "build/fuzz/$name.log"
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    echo "$name FAILED (status $status); log: build/fuzz/$name.log"
    failed=1
  fi
done
exit "$failed"
