#!/usr/bin/env bash
# Runs a Windows program under wine in a private prefix, bounded in time:
#
#   wine-run.sh PREFIX PROGRAM.exe [ARG...]
#
# The first run creates the prefix (some 700 MB, several seconds). Every run
# first boots the prefix with its output closed: the wine services that the
# first program of a session starts live on after it and would otherwise
# hold that program's stdout open, so a pipe from it would not close until
# the wineserver shuts down. They end by themselves a few seconds after the
# last program; `WINEPREFIX=PREFIX wineserver -w` waits for that.
#
# KESTREL_WINE_TIMEOUT (default 300) bounds each run in seconds. Exits 77,
# CTest's skip code, when wine is not installed.
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM.exe [ARG...]" >&2
  exit 2
fi
prefix="$1"
shift
wine=""
for w in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$w" >/dev/null 2>&1; then wine="$(command -v "$w")"; break; fi
done
if [ -z "$wine" ]; then
  echo "SKIP: wine is not installed (Debian package wine64)"
  exit 77
fi
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko download prompts for a new prefix, no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
limit="${KESTREL_WINE_TIMEOUT:-300}"
timeout --kill-after=10 "$limit" "$wine" wineboot </dev/null >/dev/null 2>&1
exec timeout --kill-after=10 "$limit" "$wine" "$@"
