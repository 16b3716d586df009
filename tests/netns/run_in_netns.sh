#!/usr/bin/env bash
# Runs a command in a fresh private network namespace: loopback up and a veth
# pair whose one end carries 192.168.15.1/24, the controller's subnet. Nothing
# sent inside can leave the namespace. Exits 77 (CTest's skip code) with the
# reason when no namespace can be made here.
set -uo pipefail
if [ "${KESTREL_IN_NETNS:-}" != 1 ]; then
  if ! unshare -n true 2>/dev/null && ! unshare -rn true 2>/dev/null; then
    echo "SKIP: cannot create a network namespace (needs root or unprivileged user namespaces)"
    exit 77
  fi
  flags=(-n)
  unshare -n true 2>/dev/null || flags=(-rn)
  exec unshare "${flags[@]}" env KESTREL_IN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up || { echo "SKIP: cannot configure the namespace's loopback"; exit 77; }
if ! ip link add kveth0 type veth peer name kveth1 2>/dev/null; then
  echo "SKIP: cannot create a veth pair in the namespace"
  exit 77
fi
ip addr add 192.168.15.1/24 dev kveth0
ip link set kveth0 up
ip link set kveth1 up
# What the programs keep across a restart (the last frame, recordings) goes
# to a folder of this run's own unless the caller chose one: one test's seat
# left up must not lower the next test's.
if [ -z "${KESTREL_KEEP_XDG_STATE:-}" ]; then
  state="$(mktemp -d /tmp/kestrel-state.XXXXXX)"
  trap 'rm -rf "$state"' EXIT
  export XDG_STATE_HOME="$state"
  "$@"
  exit $?
fi
exec "$@"
