#!/usr/bin/env bash
# The black box under two faults, measured with the real programs:
#
#  1. flood: a sender outside AllowedSenders at 50,000 datagrams/s with
#     KeepMegabytes=20, beside a reference run of the same length without it.
#     The two run one after the other in this invocation (reference first),
#     each with a 60 Hz game from the allowed address. Printed: the
#     recordings folder's size every 5 s, the frames lost and the output
#     cycle's cadence at the controller's listener (kestrel-controller-sim).
#  2. disk: the recordings folder on a small tmpfs in a mount namespace of its
#     own, filled by a file and freed after 30 s; once with a 1000/s game (the
#     outage fits in the 16 MB the recorder keeps in memory), once with a
#     50,000/s game from the allowed address (it does not: the headless
#     runner has no setting for that bound, so the game is made fast enough).
#     Printed: the records lost (log and kestrel-replay info), the time from
#     freeing to writing again, and kestrel-replay check of the recording.
#
# Everything runs in a private network namespace (tests/netns/run_in_netns.sh)
# and, for the disk, a private mount namespace: nothing leaves this machine
# and nothing is mounted outside. Every sender is bounded in count and time.
#
# A watcher thread wakes every millisecond and notes each wake-up later than
# 20 ms: the hypervisor freezing a virtual CPU (up to ~100 ms on this VM).
# Frame intervals that overlap such a freeze are counted apart.
#
#   bench/recorder_faults.sh [--seconds N] [--bin DIR]
#
#   --seconds N  the flood and reference runs last N s and the outage
#                min(N, 30) s (default 60)
#   --bin DIR    the built programs (default build/release/bin)
#
# Exits 77 where a network namespace cannot be made.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=60
bin="$root/build/release/bin"
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift ;;
    --seconds=*) seconds="${1#*=}" ;;
    --bin) bin="$2"; shift ;;
    --bin=*) bin="${1#*=}" ;;
    *) echo "usage: $0 [--seconds N] [--bin DIR]" >&2; exit 2 ;;
  esac
  shift
done
case "$seconds" in ''|*[!0-9]*) echo "--seconds: a whole number of seconds" >&2; exit 2 ;; esac
if [ "$seconds" -lt 5 ] || [ "$seconds" -gt 600 ]; then
  echo "--seconds: 5 to 600" >&2; exit 2
fi
for p in kestrel-headless kestrel-send kestrel-controller-sim kestrel-replay; do
  [ -x "$bin/$p" ] || { echo "$0: $bin/$p is not built" >&2; exit 1; }
done
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }

if [ "${KESTREL_IN_NETNS:-}" != 1 ]; then
  exec "$root/tests/netns/run_in_netns.sh" bash "$0" "${args[@]}"
fi
# The disk cases mount a tmpfs: a private mount namespace as well, where one
# can be made; without it they are skipped and said so.
if [ "${KESTREL_IN_MNTNS:-}" = "" ]; then
  if unshare -m true 2>/dev/null; then
    exec unshare -m --propagation private env KESTREL_IN_MNTNS=1 bash "$0" "${args[@]}"
  fi
  export KESTREL_IN_MNTNS=0
fi

outage=$((seconds < 30 ? seconds : 30))
flood_rate=50000
fast_game_rate=50000
source "$root/scripts/lib/scratch.sh"
kestrel_scratch /tmp/kestrel-recfaults.XXXXXX

# A paced UDP sender: RATE datagrams a second for SECONDS from SRC to DST,
# six-axis messages whose first value walks 1000..1999. At most RATE*SECONDS
# datagrams and SECONDS+5 s. Prints the count sent.
cat >"$work/sender.py" <<'PY'
import socket, sys, time
rate, secs, src, host, port = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
msgs = [("a%db1024c1024d1024e1024f1024" % v).encode() for v in range(1000, 2000)]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
s.bind((src, 0))
dst = (host, port)
total = int(rate * secs)
sent = 0
start = time.monotonic()
while sent < total:
    now = time.monotonic() - start
    if now > secs + 5:
        break
    due = min(total, int(now * rate) + 1)
    while sent < due:
        try:
            s.sendto(msgs[sent % 1000], dst)
        except (BlockingIOError, OSError):
            pass
        sent += 1
    time.sleep(0.0005)
print(sent)
PY

# The freeze watcher: wakes every millisecond for SECONDS; each wake-up more
# than 20 ms late is written as "start end" in wall-clock seconds.
cat >"$work/freezes.py" <<'PY'
import sys, time
secs, out = float(sys.argv[1]), sys.argv[2]
end = time.monotonic() + secs
freezes = []
last = time.monotonic()
while last < end:
    time.sleep(0.001)
    now = time.monotonic()
    if now - last > 0.020:
        w = time.time()
        freezes.append((w - (now - last), w))
    last = now
with open(out, "w") as f:
    for a, b in freezes:
        f.write("%.6f %.6f\n" % (a, b))
PY

# The cadence at the listener: intervals of position frames from the
# simulator's CSV, those overlapping a freeze set apart. The first frame's
# wall time is the console's "frames leave for the controller" log line.
cat >"$work/cadence.py" <<'PY'
import csv, datetime, json, sys
csv_path, log_path, freeze_path = sys.argv[1:4]
t = [float(r["t_s"]) for r in csv.DictReader(open(csv_path)) if r["kind"] == "position"]
first = None
for line in open(log_path, errors="replace"):
    if "frames leave for the controller" in line:
        first = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()
        break
freezes = [tuple(map(float, l.split())) for l in open(freeze_path) if l.strip()]
def pct(v, p):
    if not v: return 0.0
    v = sorted(v); return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]
iv = [(t[i - 1], t[i]) for i in range(1, len(t))]
dev, dev_clear, late, late_freeze, lost, lost_freeze = [], [], 0, 0, 0, 0
for a, b in iv:
    d = (b - a) * 1000
    at_freeze = first is not None and any(fa < first + b + 0.010 and fb > first + a - 0.010
                                          for fa, fb in freezes)
    dev.append(abs(d - 50))
    if not at_freeze: dev_clear.append(abs(d - 50))
    if d > 75:
        n = max(1, round(d / 50) - 1)
        late += 1; lost += n
        if at_freeze: late_freeze += 1; lost_freeze += n
print(json.dumps({
    "frames": len(t), "p50": pct(dev, 50), "p99": pct(dev, 99), "max": max(dev, default=0),
    "p99_clear": pct(dev_clear, 99), "max_clear": max(dev_clear, default=0),
    "late": late, "late_at_freeze": late_freeze, "lost": lost, "lost_at_freeze": lost_freeze,
    "freezes": len(freezes),
    "longest_freeze_ms": max(((b - a) * 1000 for a, b in freezes), default=0)}))
PY

# What the folder's recordings hold of two record kinds kestrel-replay info
# does not sum, read by the format in docs/recording-format.md: 11 (refused datagrams of a
# second) and 13 (records lost). Prints "refused lost_write_failed lost_ring".
cat >"$work/krec_counts.py" <<'PY'
import glob, os, struct, sys
refused = lost_write = lost_ring = 0
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.krec"))):
    b = open(path, "rb").read()
    i = 8
    while i + 5 <= len(b):
        n = struct.unpack_from("<I", b, i)[0]
        if n == 0 or n > (1 << 20) or i + 4 + n + 4 > len(b): break
        kind, p = b[i + 4], i + 5
        if kind == 11:
            refused += struct.unpack_from("<I", b, p + 8 + 1 + 4 + 2)[0]
        elif kind == 13:
            cause, records = struct.unpack_from("<BQ", b, p + 8)
            if cause == 2: lost_write += records
            else: lost_ring += records
        i += 4 + n + 4
print(refused, lost_write, lost_ring)
PY

# settings FILE FOLDER KEEP_MB
settings() {
  printf '[LocalNET]\nAllowedSenders=127.0.0.1\n[RECORDER]\nFolder=%s\nKeepMegabytes=%s\n' \
    "$2" "$3" >"$1"
}

# Waits (bounded) for PID, killing it after SECONDS.
wait_bounded() {
  local pid="$1" s="$2" i
  for i in $(seq $((s * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

fmt_cadence() {
  python3 -c '
import json, sys
c = json.loads(sys.argv[1])
print("%d frames; |interval-50 ms| p50 %.3f ms, p99 %.3f ms, max %.2f ms; late >75 ms: %d (%d at a freeze); frames lost %d (%d at a freeze); freezes seen %d, longest %.0f ms; p99/max away from freezes %.3f/%.2f ms" % (
  c["frames"], c["p50"], c["p99"], c["max"], c["late"], c["late_at_freeze"], c["lost"],
  c["lost_at_freeze"], c["freezes"], c["longest_freeze_ms"], c["p99_clear"], c["max_clear"]))' "$1"
}

# ---- 1. flood beside a reference --------------------------------------------
# flood_run NAME FLOOD(0|1): sets RUN_CADENCE, RUN_SIZES, RUN_REFUSED, RUN_SENT
flood_run() {
  local name="$1" flood="$2" d="$work/$1"
  mkdir -p "$d/rec"
  settings "$d/settings.ini" "$d/rec" 20
  "$bin/kestrel-controller-sim" --duration $((seconds + 6)) --csv "$d/frames.csv" --no-live \
    --quiet 2>"$d/sim.err" &
  local sim=$!; pids+=("$sim")
  for _ in $(seq 100); do grep -q "listening on" "$d/sim.err" && break; sleep 0.05; done
  python3 "$work/freezes.py" $((seconds + 3)) "$d/freezes" &
  local watch=$!; pids+=("$watch")
  "$bin/kestrel-headless" --settings "$d/settings.ini" --prepare --duration $((seconds + 2)) \
    >"$d/console.log" 2>&1 &
  local console=$!; pids+=("$console")
  sleep 0.5
  "$bin/kestrel-send" --pattern sine --axis z --amplitude 300 --rate 60 --duration "$seconds" \
    --quiet >/dev/null 2>&1 &
  local game=$!; pids+=("$game")
  local flooder=""
  if [ "$flood" = 1 ]; then
    python3 "$work/sender.py" "$flood_rate" "$seconds" 127.0.0.2 127.0.0.1 1030 >"$d/sent" &
    flooder=$!; pids+=("$flooder")
  fi
  RUN_SIZES=""
  local s
  for s in $(seq 5 5 "$seconds"); do
    sleep 5
    RUN_SIZES+="$s:$(du -sb "$d/rec" | cut -f1) "
  done
  [ -n "$flooder" ] && wait_bounded "$flooder" 10
  wait_bounded "$game" 10
  wait_bounded "$console" 10
  wait_bounded "$watch" 10
  wait_bounded "$sim" 10
  RUN_CADENCE="$(python3 "$work/cadence.py" "$d/frames.csv" "$d/console.log" "$d/freezes")"
  RUN_SENT="$(cat "$d/sent" 2>/dev/null || echo 0)"
  local first
  first="$(ls "$d/rec"/*.krec 2>/dev/null | sort | head -n1)"
  RUN_REFUSED_INFO="$("$bin/kestrel-replay" info "$first" 2>/dev/null | sed -n 's/^  refused: \([0-9,]*\).*/\1/p')"
  RUN_REFUSED="$(python3 "$work/krec_counts.py" "$d/rec" | cut -d' ' -f1)"
  RUN_FINAL="$(du -sb "$d/rec" | cut -f1)"
  echo "== $name: $seconds s ($(cut -d' ' -f1-3 /proc/loadavg) load average after)"
  [ "$flood" = 1 ] && echo "   refused sender: $RUN_SENT sent from 127.0.0.2, the recording counts ${RUN_REFUSED:-?} refused (records 11; kestrel-replay info says ${RUN_REFUSED_INFO:-?})"
  echo "   folder bytes every 5 s: $RUN_SIZES(at the end $RUN_FINAL)"
  echo "   cadence: $(fmt_cadence "$RUN_CADENCE")"
}

echo "recorder_faults: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "runs one after the other: reference, then flood"
flood_run reference 0
ref_cadence="$RUN_CADENCE"; ref_sizes="$RUN_SIZES"; ref_final="$RUN_FINAL"
flood_run flood 1
fl_cadence="$RUN_CADENCE"; fl_sizes="$RUN_SIZES"; fl_final="$RUN_FINAL"
fl_sent="$RUN_SENT"; fl_refused="$RUN_REFUSED"

# ---- 2. the disk full, then freed -----------------------------------------
# disk_case NAME GAME_RATE: in a private mount namespace; writes NAME.result
# The tmpfs and KeepMegabytes are large enough that no part of the run is
# removed: the check covers all of it.
disk_case() {
  local name="$1" rate="$2" d="$work/$1" size_mb=64 keep_mb=40
  [ "$rate" -gt 1000 ] && { size_mb=192; keep_mb=160; }
  mkdir -p "$d/disk"
  mount -t tmpfs -o "size=${size_mb}m" kestrel-recfaults "$d/disk" || return 77
  mkdir -p "$d/disk/rec"
  settings "$d/settings.ini" "$d/disk/rec" "$keep_mb"
  local total=$((3 + outage + 6))
  "$bin/kestrel-controller-sim" --duration $((total + 4)) --csv "$d/frames.csv" --no-live \
    --quiet 2>"$d/sim.err" &
  local sim=$!; pids+=("$sim")
  for _ in $(seq 100); do grep -q "listening on" "$d/sim.err" && break; sleep 0.05; done
  python3 "$work/freezes.py" $((total + 1)) "$d/freezes" &
  local watch=$!; pids+=("$watch")
  "$bin/kestrel-headless" --settings "$d/settings.ini" --prepare --duration "$total" \
    >"$d/console.log" 2>&1 &
  local console=$!; pids+=("$console")
  sleep 0.5
  local game
  if [ "$rate" -le 1000 ]; then
    "$bin/kestrel-send" raw a1500b1500c1500d1500e1500f1500 --rate "$rate" \
      --count $((rate * (total - 1))) --quiet >/dev/null 2>&1 &
    game=$!
  else
    python3 "$work/sender.py" "$rate" $((total - 1)) 127.0.0.1 127.0.0.1 1030 >"$d/sent" &
    game=$!
  fi
  pids+=("$game")
  sleep 2.5
  dd if=/dev/zero of="$d/disk/fill" bs=1M 2>/dev/null
  local full_at; full_at="$(date +%s.%N)"
  sleep "$outage"
  rm -f "$d/disk/fill"
  local freed_at; freed_at="$(date +%s.%N)"
  wait_bounded "$game" 15
  wait_bounded "$console" 15
  wait_bounded "$watch" 10
  wait_bounded "$sim" 10
  local first
  first="$(ls "$d/disk/rec"/*.krec 2>/dev/null | sort | head -n1)"
  "$bin/kestrel-replay" info "$first" >"$d/info.txt" 2>&1
  "$bin/kestrel-replay" check "$first" >"$d/check.txt" 2>&1
  ls -l "$d/disk/rec" >"$d/parts.txt"
  python3 "$work/krec_counts.py" "$d/disk/rec" >"$d/counts.txt"
  python3 - "$d" "$full_at" "$freed_at" "$(python3 "$work/cadence.py" "$d/frames.csv" "$d/console.log" "$d/freezes")" \
    >"$d.result" <<'PY'
import datetime, json, re, sys
d, full_at, freed_at, cadence = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), json.loads(sys.argv[4])
def ts(line): return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()
stopped = again = None; lost = None; lost_span = ""; not_written = ""
for line in open(d + "/console.log", errors="replace"):
    if "recording stopped" in line and stopped is None: stopped = ts(line)
    if "recorder: writing again" in line and again is None:
        again = ts(line)
        m = re.search(r"(\d+) records lost from ([\d.]+) s to ([\d.]+) s", line)
        lost = int(m.group(1)) if m else 0
        if m: lost_span = "%s s to %s s" % (m.group(2), m.group(3))
    if "recording ended" in line: not_written = line.split("recording ended: ", 1)[1].strip()
info = open(d + "/info.txt").read()
check = [l for l in open(d + "/check.txt").read().splitlines() if "differ" in l]
refused, lost_file, lost_ring = map(int, open(d + "/counts.txt").read().split())
lost_info = [l.strip() for l in info.splitlines() if re.search(r"lost|not kept|not written", l)]
print(json.dumps({
    "warned_after_s": None if stopped is None else round(stopped - full_at, 3),
    "writing_again_after_s": None if again is None else round(again - freed_at, 3),
    "lost_log": lost, "lost_span": lost_span, "lost_info": lost_info,
    "ended": not_written, "check": check[-1] if check else "(no verdict)",
    "lost_file": lost_file, "lost_ring_file": lost_ring,
    "parts": sum(1 for l in open(d + "/parts.txt") if l.endswith(".krec\n")),
    "cadence": cadence}))
PY
  umount "$d/disk"
}

disk_names=(in_memory beyond_memory)
disk_rates=(1000 "$fast_game_rate")
disk_done=0
if [ "$KESTREL_IN_MNTNS" = 1 ]; then
  for i in 0 1; do
    disk_case "${disk_names[$i]}" "${disk_rates[$i]}"
    rc=$?
    [ $rc -eq 77 ] && { echo "== disk: cannot mount a tmpfs here: skipped"; break; }
    disk_done=$((i + 1))
    python3 - "${disk_names[$i]}" "${disk_rates[$i]}" "$outage" "$work/${disk_names[$i]}.result" <<'PY'
import json, sys
name, rate, outage, r = sys.argv[1], sys.argv[2], sys.argv[3], json.load(open(sys.argv[4]))
print("== disk full %s s then freed, a %s/s game (%s)" % (outage, rate, name.replace("_", " ")))
print("   warning %s s after the disk filled; writing again %s s after it was freed" % (r["warned_after_s"], r["writing_again_after_s"]))
print("   log: %s records lost%s; at the end: %s" % (r["lost_log"], (" from " + r["lost_span"]) if r["lost_span"] else "", r["ended"]))
print("   the recording's records 13: %d lost to the refusing disk, %d to a full buffer; kestrel-replay info: %s" % (r["lost_file"], r["lost_ring_file"], "; ".join(r["lost_info"]) or "no loss shown"))
print("   kestrel-replay check: %s (%d parts)" % (r["check"], r["parts"]))
c = r["cadence"]
print("   at the controller: frames %d, late >75 ms %d (%d at a freeze), lost %d" % (c["frames"], c["late"], c["late_at_freeze"], c["lost"]))
PY
  done
else
  echo "== disk: no private mount namespace here: the disk cases are skipped"
fi

# ---- summary ------------------------------------------------------------------
python3 - "$ref_cadence" "$fl_cadence" "$ref_sizes" "$fl_sizes" "$ref_final" "$fl_final" \
  "$fl_sent" "${fl_refused:-?}" "$seconds" "$outage" "$disk_done" "$work" <<'PY'
import json, os, sys
ref, fl = json.loads(sys.argv[1]), json.loads(sys.argv[2])
rs, fs = sys.argv[3].split(), sys.argv[4].split()
secs, outage, disk_done, work = sys.argv[9], sys.argv[10], int(sys.argv[11]), sys.argv[12]
print()
print("summary (%s s runs, one after the other; outage %s s; load average %s)" % (secs, outage, " ".join(open("/proc/loadavg").read().split()[:3])))
print("| run | folder at 5 s / end (bytes) | frames | lost | late >75 ms (at a freeze) | p50 / p99 / max |interval-50| ms |")
print("| --- | --- | --- | --- | --- | --- |")
for name, c, s, final in (("reference", ref, rs, sys.argv[5]), ("flood %s sent, %s refused" % (sys.argv[7], sys.argv[8]), fl, fs, sys.argv[6])):
    first = s[0].split(":")[1] if s else "-"
    print("| %s | %s / %s | %d | %d | %d (%d) | %.3f / %.3f / %.2f |" % (name, first, final, c["frames"], c["lost"], c["late"], c["late_at_freeze"], c["p50"], c["p99"], c["max"]))
names = ["in_memory", "beyond_memory"][:disk_done]
if names:
    print("| disk case | records lost (log / recording) | writing again after freeing | check | frames late |")
    print("| --- | --- | --- | --- | --- |")
    for n in names:
        r = json.load(open(os.path.join(work, n + ".result")))
        print("| %s | %s / %s | %s s | %s | %d |" % (n.replace("_", " "), r["lost_log"], r["lost_file"], r["writing_again_after_s"], r["check"], r["cadence"]["late"]))
else:
    print("| disk cases | skipped: no private mount namespace |")
print("recorder_faults: done")
PY
