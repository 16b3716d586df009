#!/usr/bin/env bash
# The monitor PC's files in packaging/monitor, checked with the tools that
# read them. Exits 77 (CTest's skip code) when the tool is not installed.
#   check_monitor_files.sh rules-unit|rules|config|alertmanager|shortened
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
files="$(cd "$here/../../packaging/monitor" && pwd)"
tool=promtool
[ "${1:-}" = alertmanager ] && tool=amtool
if ! command -v "$tool" >/dev/null; then
  echo "SKIP: $tool not found (Debian packages prometheus and prometheus-alertmanager;" \
       "scripts/packages.sh installs them)"
  exit 77
fi

case "${1:-}" in
  rules-unit) exec promtool test rules "$here/kestrel-alerts.test.yml" ;;
  rules) exec promtool check rules "$files/kestrel-alerts.yml" ;;
  # Also checks the rule file and the seat list it names; a file it names
  # that is missing is only a warning to promtool, a failure here.
  config)
    out="$(promtool check config "$files/prometheus.yml" 2>&1)"
    rc=$?
    echo "$out"
    [ "$rc" -eq 0 ] && ! grep -q WARNING <<<"$out"
    exit $? ;;
  alertmanager) exec amtool check-config "$files/alertmanager.yml" ;;
  shortened) ;;
  *) echo "usage: $0 rules-unit|rules|config|alertmanager|shortened" >&2; exit 2 ;;
esac

# The rules with every `for:` shortened: the same rules, valid, only the
# durations changed, the shipped file untouched, and an alert that waits a
# minute in the shipped file fires within seconds.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
shipped="$files/kestrel-alerts.yml"
before="$(sha256sum < "$shipped")"
bash "$here/shorten_for.sh" "$shipped" "$work/fast.yml" 5s || exit 1
status=0
fail() { echo "FAIL: $*"; status=1; }
[ "$(sha256sum < "$shipped")" = "$before" ] || fail "the shipped rules changed"
shipped_for=$(grep -cE '^[[:space:]]+for:' "$shipped")
fast_for=$(grep -cE '^[[:space:]]+for: 5s$' "$work/fast.yml")
[ "$shipped_for" -gt 0 ] && [ "$fast_for" = "$shipped_for" ] ||
  fail "$fast_for of $shipped_for durations shortened"
diff <(grep -vE '^[[:space:]]+for:' "$shipped") <(grep -vE '^[[:space:]]+for:' "$work/fast.yml") ||
  fail "lines other than for: changed"
promtool check rules "$work/fast.yml" || fail "promtool check rules on the shortened copy"
[ "$(promtool check rules "$shipped" | grep -o '[0-9]* rules found')" = \
  "$(promtool check rules "$work/fast.yml" | grep -o '[0-9]* rules found')" ] ||
  fail "the shortened copy has another number of rules"
cat > "$work/fast.test.yml" <<'TEST'
rule_files: [fast.yml]
evaluation_interval: 5s
tests:
  - interval: 5s
    input_series:
      - series: 'kestrel_up{instance="a:9100",job="kestrel-seats",seat="seat-01"}'
        values: '0x4'
    alert_rule_test:
      - eval_time: 5s
        alertname: KestrelConsoleClosed
        exp_alerts:
          - exp_labels: {severity: warning, instance: "a:9100", job: kestrel-seats, seat: seat-01}
            exp_annotations:
              summary: "Kestrel is not running on seat seat-01"
              description: "The console on seat seat-01 (a:9100) closed more than a minute ago. No position frames go to the platform; no game can move it."
              runbook: "If the seat should be open: at the seat PC, start Kestrel from the menu, or with systemctl --user start kestrel where it runs as a service (or log the operator in again, if it starts at login). If it closed without anyone closing it, the console's log says why: journalctl -p info KESTREL_SEAT=seat-01 --since \"-15 min\". At closing time this alert is expected; silence it in Alertmanager for the night."
TEST
promtool test rules "$work/fast.test.yml" || fail "KestrelConsoleClosed does not fire after 5 s in the shortened copy"
[ "$status" -eq 0 ] && echo "shortened rules: $fast_for durations set to 5s, valid"
exit "$status"
