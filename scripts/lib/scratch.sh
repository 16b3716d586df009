# A scratch folder and the processes a script starts, both gone when the
# script exits, however it exits. Sourced.

# Makes the folder (work; TEMPLATE as mktemp's, when given), empties the
# list of processes (pids) and ends both on exit. Call it directly, not in a
# command substitution.
#   kestrel_scratch [TEMPLATE]
kestrel_scratch() {
  if [ $# -gt 0 ]; then work="$(mktemp -d "$1")"; else work="$(mktemp -d)"; fi
  pids=()
  trap kestrel_scratch_end EXIT
}

kestrel_scratch_end() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
