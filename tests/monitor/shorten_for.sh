#!/usr/bin/env bash
# Writes a copy of the alert rules with every `for:` set to DURATION, for an
# end-to-end test that cannot wait minutes for an alert. The shipped file is
# only read.
#   shorten_for.sh RULES.yml OUT.yml [DURATION]     (DURATION: 5s unless given)
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 RULES.yml OUT.yml [DURATION]" >&2; exit 2; }
in="$1" out="$2" duration="${3:-5s}"
[[ "$duration" =~ ^[0-9]+(ms|s|m)$ ]] || { echo "$0: not a duration: $duration" >&2; exit 2; }
[ "$(realpath -m "$in")" != "$(realpath -m "$out")" ] || { echo "$0: OUT must not be RULES" >&2; exit 2; }
sed -E "s/^([[:space:]]+)for:[[:space:]]*[0-9a-z]+[[:space:]]*$/\1for: $duration/" "$in" > "$out"
