#!/usr/bin/env bash
# Three seats and the monitor PC, each seat in a network namespace of its
# own inside the private one run_in_netns.sh made: on each seat a headless
# console writing kestrel.prom and its own node-exporter serving it; on the
# monitor side one Prometheus scraping the three every 2 s with the shipped
# alert rules, their `for:` shortened. The controller link of seat-02 is cut
# (its controller network's address deleted, so its sends fail as with a
# cable pulled out): KestrelControllerLinkDown fires for seat-02 within 40 s
# and for no other seat, and the shipped seats page, served by that
# Prometheus from the shipped folder, lists the three with seat-02's link
# marked down; the address back, the alert resolves. Every process
# is ended by its id; exits 77 where namespaces or programs are missing.
#   seats_monitor_e2e.sh BIN-DIR        (through run_in_netns.sh)
set -uo pipefail
bin="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in prometheus prometheus-node-exporter curl python3 nsenter unshare ip; do
  command -v "$tool" >/dev/null ||
    { echo "SKIP: $tool is not installed (scripts/packages.sh installs it)"; exit 77; }
done

source "$root/scripts/lib/scratch.sh"
kestrel_scratch
fail() { echo "FAIL: $*"; exit 1; }
seconds() { date +%s.%N; }
since() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$1" "$(seconds)"; }

# --- three seats, each behind a veth pair ------------------------------------
# A seat's namespace is held by a sleeping process; everything of the seat
# runs in it through nsenter, which becomes the program (same id).
declare -A holder
for i in 1 2 3; do
  unshare -n sleep 300 &
  holder[$i]=$!
  pids+=("${holder[$i]}")
  for _ in $(seq 100); do
    [ "$(readlink "/proc/${holder[$i]}/ns/net" 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.02
  done
  [ "$(readlink "/proc/${holder[$i]}/ns/net")" != "$(readlink /proc/self/ns/net)" ] ||
    { echo "SKIP: cannot make a network namespace for a seat here"; exit 77; }
  # The monitor's side 10.77.i.1, the seat's 10.77.i.2; the seat's controller
  # network 192.168.15.1/24 on a veth pair of its own, as run_in_netns.sh has.
  ip link add "mon$i" type veth peer name "seat$i" netns "${holder[$i]}" ||
    { echo "SKIP: cannot make a veth pair into a seat's namespace"; exit 77; }
  ip addr add "10.77.$i.1/24" dev "mon$i"
  ip link set "mon$i" up
  nsenter -t "${holder[$i]}" -n sh -e -c "
    ip link set lo up
    ip addr add 10.77.$i.2/24 dev seat$i
    ip link set seat$i up
    ip link add ctl$i type veth peer name ctlpeer$i
    ip addr add 192.168.15.1/24 dev ctl$i
    ip link set ctl$i up
    ip link set ctlpeer$i up" || fail "could not set up seat $i's network"
done

for i in 1 2 3; do
  d="$work/seat$i"
  mkdir -p "$d/textfile" "$d/state"
  printf '[SEAT]\nName=seat-0%s\n[METRICS]\nTextfileDir=%s\n' "$i" "$d/textfile" > "$d/settings.ini"
  nsenter -t "${holder[$i]}" -n env XDG_STATE_HOME="$d/state" \
    "$bin/kestrel-headless" --settings "$d/settings.ini" --duration 240 >"$d/console.log" 2>&1 &
  console[$i]=$!
  pids+=("${console[$i]}")
done
for i in 1 2 3; do
  for _ in $(seq 100); do [ -s "$work/seat$i/textfile/kestrel.prom" ] && break; sleep 0.05; done
  [ -s "$work/seat$i/textfile/kestrel.prom" ] ||
    { cat "$work/seat$i/console.log"; fail "seat $i wrote no kestrel.prom within 5 s"; }
  nsenter -t "${holder[$i]}" -n prometheus-node-exporter --collector.disable-defaults \
    --collector.textfile --collector.textfile.directory="$work/seat$i/textfile" \
    --web.listen-address="10.77.$i.2:9100" >"$work/seat$i/exporter.log" 2>&1 &
  pids+=($!)
done

# --- the monitor: Prometheus with the shipped rules, `for:` shortened -----
bash "$root/tests/monitor/shorten_for.sh" "$root/packaging/monitor/kestrel-alerts.yml" \
  "$work/fast.yml" 2s || fail "could not shorten the rules"
cat > "$work/prometheus.yml" <<EOF
global:
  scrape_interval: 2s
  evaluation_interval: 2s
rule_files: [fast.yml]
scrape_configs:
  - job_name: kestrel-seats
    static_configs:
      - targets: ['10.77.1.2:9100', '10.77.2.2:9100', '10.77.3.2:9100']
EOF
# The seats page from the shipped folder, as from /etc/prometheus/consoles;
# it needs no console library.
mkdir -p "$work/console_libraries"
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.console.templates="$root/packaging/monitor" \
  --web.console.libraries="$work/console_libraries" \
  --web.listen-address=127.0.0.1:9090 --log.level=warn >"$work/prometheus.log" 2>&1 &
pids+=($!)
api=http://127.0.0.1:9090/api/v1
for _ in $(seq 150); do curl -fs --max-time 1 http://127.0.0.1:9090/-/ready >/dev/null && break; sleep 0.2; done
curl -fs --max-time 1 http://127.0.0.1:9090/-/ready >/dev/null ||
  { cat "$work/prometheus.log"; fail "Prometheus was not ready within 30 s"; }

# Prints "seat value" for each series of a query.
query() {
  curl -fs --max-time 2 "$api/query" --data-urlencode "query=$1" | python3 -c '
import json, sys
for r in json.load(sys.stdin)["data"]["result"]:
    print(r["metric"].get("seat", "-"), r["value"][1])'
}
# Prints "alertname seat state" for every pending or firing alert.
alerts() {
  curl -fs --max-time 2 "$api/alerts" | python3 -c '
import json, sys
for a in json.load(sys.stdin)["data"]["alerts"]:
    print(a["labels"]["alertname"], a["labels"].get("seat", a["labels"].get("instance", "-")), a["state"])'
}

for _ in $(seq 30); do
  [ "$(query 'kestrel_controller_link_up == 1' | wc -l)" = 3 ] && break
  sleep 1
done
[ "$(query 'kestrel_controller_link_up == 1' | wc -l)" = 3 ] ||
  { query kestrel_controller_link_up; fail "Prometheus did not see three seats with their link up within 30 s"; }
echo "three seats scraped, links up: $(query kestrel_up | tr '\n' ' ')"

# Prints "seat row-class link-cell-class" for each seat row of the seats page.
page_rows() {
  curl -fs --max-time 5 http://127.0.0.1:9090/consoles/kestrel-seats.html | python3 -c '
import html.parser, sys
class Rows(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.row = None; self.cells = []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tr" and "data-seat" in a:
            self.row = [a["data-seat"], a.get("class", "")]; self.cells = []
        elif tag == "td" and self.row is not None:
            self.cells.append(a.get("class", ""))
    def handle_endtag(self, tag):
        if tag == "tr" and self.row is not None:
            link = self.cells[3] if len(self.cells) > 3 else "?"
            print(self.row[0], self.row[1] or "-", link.replace(" ", "+") or "-")
            self.row = None
Rows().feed(sys.stdin.read())'
}
rows="$(page_rows)" || fail "Prometheus did not serve /consoles/kestrel-seats.html"
[ "$(echo "$rows" | awk '{print $1}' | tr '\n' ' ')" = "seat-01 seat-02 seat-03 " ] ||
  { echo "$rows"; fail "the seats page does not list the three seats in order"; }
echo "$rows" | grep -qv ' ok+link-up$' && { echo "$rows"; fail "the seats page shows a link down before any was cut"; }
echo "PASS: the seats page lists the three seats, links up"

# Alerts of the seats left alone: those about the console, its file, its
# link or its PC fail the test; the frame timing ones depend on this
# machine's load (a hypervisor that takes a CPU away for 100 ms makes a late
# frame) and are only shown.
others_ok() {
  local bad
  bad="$(alerts | awk '$2 != "seat-02" && $1 !~ /^KestrelFrame/')"
  [ -z "$bad" ] || { echo "$bad"; return 1; }
  alerts | awk '$2 != "seat-02" && $1 ~ /^KestrelFrame/ {print "note: " $0}' | sort -u
}

# --- cut seat-02's controller link ---------------------------------------
nsenter -t "${holder[2]}" -n ip addr del 192.168.15.1/24 dev ctl2 || fail "could not cut seat-02's link"
cut="$(seconds)"
fired=""
for _ in $(seq 40); do
  others_ok || fail "another seat alerted while seat-02's link was cut"
  if alerts | grep -qx 'KestrelControllerLinkDown seat-02 firing'; then fired="$(since "$cut")"; break; fi
  python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < 40 else 1)" "$(since "$cut")" || break
  sleep 1
done
[ -n "$fired" ] || { alerts; grep kestrel.net "$work/seat2/console.log"; fail "KestrelControllerLinkDown did not fire for seat-02 within 40 s"; }
echo "PASS: KestrelControllerLinkDown fired for seat-02 ${fired} s after its link was cut"
grep -q "controller not connected" "$work/seat2/console.log" || fail "seat-02's console did not say the controller is not connected"
rows="$(page_rows)" || fail "Prometheus did not serve /consoles/kestrel-seats.html"
echo "$rows"
echo "$rows" | grep -qx 'seat-02 bad bad+link-down' || fail "the seats page does not mark seat-02's link down"
[ "$(echo "$rows" | grep -c ' ok+link-up$')" = 2 ] || fail "the seats page does not show the other two seats' links up"
echo "PASS: the seats page marks seat-02, whose link is cut"

# --- restore it ------------------------------------------------------------
nsenter -t "${holder[2]}" -n ip addr add 192.168.15.1/24 dev ctl2 || fail "could not restore seat-02's link"
back="$(seconds)"
resolved=""
for _ in $(seq 40); do
  others_ok || fail "another seat alerted while seat-02's link came back"
  if ! alerts | grep -q '^KestrelControllerLinkDown seat-02 '; then resolved="$(since "$back")"; break; fi
  python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < 40 else 1)" "$(since "$back")" || break
  sleep 1
done
[ -n "$resolved" ] || { alerts; fail "KestrelControllerLinkDown for seat-02 did not resolve within 40 s"; }
echo "PASS: the alert resolved ${resolved} s after the link came back"
alerts | awk '$2 == "seat-02" {print "note: seat-02 after its outage: " $0}'

# --- the consoles close: their last file says so --------------------------
for i in 1 2 3; do kill -TERM "${console[$i]}"; done
for i in 1 2 3; do
  for _ in $(seq 100); do kill -0 "${console[$i]}" 2>/dev/null || break; sleep 0.05; done
  grep -qx "kestrel_up{seat=\"seat-0$i\"} 0" "$work/seat$i/textfile/kestrel.prom" ||
    fail "seat-0$i's last file does not say kestrel_up 0"
done
echo "PASS: three seats watched, one link cut and restored, the others quiet"
