#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh and checks it without
# installing it anywhere: its files, links and conffiles, its control data,
# lintian, and the programs run from the package's tree unpacked into a
# temporary folder, the console on a virtual display inside a private network
# namespace sending frames with the packaged settings.
#   check_package.sh [DEB]     (builds the package when none is given)
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

if [ "${KESTREL_IN_NETNS:-}" != 1 ]; then
  deb="${1:-}"
  if [ -z "$deb" ]; then
    deb="$("$root/scripts/package.sh" | tail -n1)" || { echo "FAIL: the package did not build"; exit 1; }
  fi
  [ -f "$deb" ] || { echo "FAIL: no package at '$deb'"; exit 1; }
  echo "== $deb"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT

  # --- contents -----------------------------------------------------------
  dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' > "$work/contents"
  while read -r entry; do
    grep -qxF -- "$entry" "$work/contents" && pass "$entry" || fail "missing: $entry"
  done <<'LIST'
./usr/lib/kestrel/kestrel
./usr/lib/kestrel/kestrel-send
./usr/lib/kestrel/kestrel-controller-sim
./usr/lib/kestrel/kestrel-headless
./usr/lib/kestrel/kestrel-replay
./usr/lib/kestrel/kestrel-station
./usr/lib/kestrel/Parameters -> /etc/kestrel
./usr/bin/kestrel -> ../lib/kestrel/kestrel
./usr/bin/kestrel-send -> ../lib/kestrel/kestrel-send
./usr/bin/kestrel-controller-sim -> ../lib/kestrel/kestrel-controller-sim
./usr/bin/kestrel-headless -> ../lib/kestrel/kestrel-headless
./usr/bin/kestrel-replay -> ../lib/kestrel/kestrel-replay
./usr/bin/kestrel-station -> ../lib/kestrel/kestrel-station
./etc/kestrel/NetandMotorconfig.ini
./etc/kestrel/GameInfo.ini
./etc/kestrel/station.ini
./etc/security/limits.d/kestrel.conf
./usr/share/kestrel/Black.bmp
./usr/share/kestrel/monitor/prometheus.yml
./usr/share/kestrel/monitor/kestrel-seats.yml
./usr/share/kestrel/monitor/kestrel-alerts.yml
./usr/share/kestrel/monitor/alertmanager.yml
./usr/share/kestrel/monitor/kestrel-seats.html
./usr/share/kestrel/sdk/README.md
./usr/share/kestrel/sdk/c/kestrel_motion.h
./usr/share/kestrel/sdk/csharp/KestrelMotion.cs
./usr/share/kestrel/sdk/csharp/KestrelMotionSender.cs
./usr/share/kestrel/sdk/python/kestrel_motion.py
./usr/share/applications/kestrel.desktop
./usr/lib/systemd/user/kestrel.service
./usr/lib/systemd/system/kestrel-station.service
./usr/share/icons/hicolor/16x16/apps/kestrel.png
./usr/share/icons/hicolor/48x48/apps/kestrel.png
./usr/share/icons/hicolor/256x256/apps/kestrel.png
./usr/share/man/man1/kestrel.1.gz
./usr/share/man/man1/kestrel-send.1.gz
./usr/share/man/man1/kestrel-controller-sim.1.gz
./usr/share/man/man1/kestrel-headless.1.gz
./usr/share/man/man1/kestrel-replay.1.gz
./usr/share/man/man1/kestrel-station.1.gz
./usr/share/doc/kestrel/copyright
./usr/share/doc/kestrel/changelog.Debian.gz
LIST
  # Nothing of the build or the tests slips in.
  stray="$(grep -vE '^\./(usr/(lib/kestrel|lib/systemd/user/kestrel\.service|lib/systemd/system/kestrel-station\.service|bin|share/(kestrel|applications|icons|man|doc))|etc/(kestrel|security))' "$work/contents" | grep -vE '^\./(usr/?|usr/share/?|usr/lib/?|usr/lib/systemd/?|usr/lib/systemd/(user|system)/?|etc/?|)$')"
  [ -z "$stray" ] && pass "no stray files" || fail "stray files: $stray"

  # The kits and the monitor files are the source's own, byte for byte.
  for f in sdk/README.md sdk/c/kestrel_motion.h sdk/csharp/KestrelMotion.cs \
           sdk/csharp/KestrelMotionSender.cs sdk/python/kestrel_motion.py \
           packaging/monitor/kestrel-seats.html packaging/monitor/kestrel-alerts.yml \
           Parameters/station.ini; do
    packaged="./usr/share/kestrel/${f#packaging/}"
    [ "$f" = Parameters/station.ini ] && packaged=./etc/kestrel/station.ini
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "$packaged" 2>/dev/null | cmp -s - "$root/$f" &&
      pass "$packaged is $f" || fail "$packaged differs from $f"
  done

  # --- control data -------------------------------------------------------
  dpkg-deb -e "$deb" "$work/control"
  printf '/etc/kestrel/NetandMotorconfig.ini\n/etc/kestrel/GameInfo.ini\n/etc/kestrel/station.ini\n/etc/security/limits.d/kestrel.conf\n' \
    | diff - "$work/control/conffiles" >/dev/null && pass "conffiles" || fail "conffiles: $(cat "$work/control/conffiles")"
  [ -x "$work/control/postinst" ] && grep -q 'addgroup --system' "$work/control/postinst" \
    && pass "postinst makes the group" || fail "postinst"
  grep -q 'adduser --system --quiet --group --home /var/lib/kestrel-station' "$work/control/postinst" \
    && pass "postinst makes the station's user" || fail "postinst makes no kestrel-station user"
  depends="$(dpkg-deb -f "$deb" Depends)"
  for d in qt6-qpa-plugins fonts-arphic-uming adduser libqt6widgets6 libsystemd0 libc6; do
    case ", $depends," in *", $d"[\ ,]*) pass "depends on $d" ;; *) fail "no dependency on $d: $depends" ;; esac
  done
  # The user unit: the console under systemd, told apart from the desktop
  # entry; systemd's own checker where there is one.
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/user/kestrel.service > "$work/kestrel.service"
  for line in Type=notify WatchdogSec=10 Restart=on-failure PartOf=graphical-session.target \
              After=graphical-session.target WantedBy=graphical-session.target \
              ExecStart=/usr/bin/kestrel WorkingDirectory=/usr/share/kestrel; do
    grep -qxF "$line" "$work/kestrel.service" && pass "kestrel.service: $line" \
      || fail "kestrel.service lacks $line"
  done
  if command -v systemd-analyze >/dev/null; then
    # Verified as a user unit would be; the program it names is this tree's
    # only once installed, so only the unit's own problems count.
    out="$(XDG_RUNTIME_DIR="$work" systemd-analyze --user --man=no verify "$work/kestrel.service" 2>&1 |
           grep -v 'Command /usr/bin/kestrel is not executable')"
    [ -z "$out" ] && pass "systemd-analyze verify kestrel.service" || fail "systemd-analyze: $out"
  fi
  # The venue station: a system unit, as its own user, not enabled.
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/kestrel-station.service \
    > "$work/kestrel-station.service"
  for line in User=kestrel-station Restart=on-failure WantedBy=multi-user.target \
              "ExecStart=/usr/bin/kestrel-station --config /etc/kestrel/station.ini"; do
    grep -qxF "$line" "$work/kestrel-station.service" && pass "kestrel-station.service: $line" \
      || fail "kestrel-station.service lacks $line"
  done
  if command -v systemd-analyze >/dev/null; then
    out="$(systemd-analyze --man=no verify "$work/kestrel-station.service" 2>&1 |
           grep -v 'Command /usr/bin/kestrel-station is not executable')"
    [ -z "$out" ] && pass "systemd-analyze verify kestrel-station.service" || fail "systemd-analyze: $out"
  fi
  version="$(sed -n 's/^project(Kestrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] && pass "version $version-1" \
    || fail "version $(dpkg-deb -f "$deb" Version), project $version"

  # --- lintian ------------------------------------------------------------
  if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" > "$work/lintian.txt" 2>&1
    status=$?
    sed 's/^/  lintian: /' "$work/lintian.txt"
    [ "$status" -eq 0 ] && pass "lintian: no errors" || fail "lintian reports errors"
  else
    fail "lintian is not installed"
  fi

  # --- the unpacked tree --------------------------------------------------
  tree="$work/root"
  dpkg-deb -x "$deb" "$tree"
  for p in kestrel kestrel-send kestrel-controller-sim kestrel-headless kestrel-replay kestrel-station; do
    out="$("$tree/usr/lib/kestrel/$p" --version 2>&1)"
    [ "$out" = "$p $version" ] && pass "$p --version" || fail "$p --version said '$out'"
  done
  # The packaged settings are clean and every packaged game is found. The
  # Parameters link points at /etc/kestrel, which is not this tree's.
  if (cd "$tree/usr/share/kestrel" && env -u DISPLAY QT_QPA_PLATFORM=xcb \
        "$tree/usr/lib/kestrel/kestrel" --check-config --parameters "$tree/etc/kestrel") > "$work/check.txt" 2>&1; then
    pass "--check-config on the packaged settings"
  else
    fail "--check-config on the packaged settings:"; sed 's/^/  /' "$work/check.txt"
  fi
  grep -q "program: $tree/usr/lib/kestrel/kestrel-send" "$work/check.txt" \
    && pass "games found beside the console" || fail "the sample games' program not found beside the console"
  # The packaged station.ini reads cleanly; only its secrets, made by the
  # installer, are still missing.
  "$tree/usr/lib/kestrel/kestrel-station" --check-config --config "$tree/etc/kestrel/station.ini" \
    > "$work/station-check.txt" 2>&1
  if grep -q '^1 seats, page on 127.0.0.1:8480' "$work/station-check.txt" &&
     ! grep -v -e 'station.password' -e 'venue.token' "$work/station-check.txt" | grep -q '^error:'; then
    pass "kestrel-station --check-config on the packaged station.ini"
  else
    fail "kestrel-station --check-config on the packaged station.ini:"; sed 's/^/  /' "$work/station-check.txt"
  fi

  if [ "$failures" -gt 0 ]; then echo "$failures check(s) failed"; exit 1; fi
  "$root/tests/netns/run_in_netns.sh" bash "$0" "$tree"
  status=$?
  [ "$status" -eq 77 ] && { echo "the console run was skipped: no private network here"; exit 0; }
  exit "$status"
fi

# --- inside the private network: the packaged console sends frames --------
tree="$1"
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
source "$root/scripts/lib/console_session.sh"
source "$root/scripts/lib/scratch.sh"
kestrel_scratch
kestrel_start_xvfb || { echo "FAIL: no virtual display could be started"; exit 1; }
pids+=("$KESTREL_XVFB_PID")
export QT_QPA_PLATFORM=xcb

"$tree/usr/lib/kestrel/kestrel-controller-sim" --duration 6 --json --no-live --quiet \
  >"$work/sim.json" 2>"$work/sim.err" &
sim=$!
pids+=("$sim")
# As the desktop entry starts it: from /usr/share/kestrel, here the tree's.
(cd "$tree/usr/share/kestrel" && exec "$tree/usr/lib/kestrel/kestrel" --parameters "$tree/etc/kestrel") \
  >"$work/console.log" 2>&1 &
pids+=($!)
wid="$(kestrel_wait_window 10)"
[ -n "$wid" ] || { echo "FAIL: the packaged console's window did not appear"; cat "$work/console.log"; exit 1; }
kestrel_wait_pid "$sim" 20
summary="$(tail -n1 "$work/sim.json")"
echo "$summary"
python3 - "$summary" "$work/console.log" <<'PY'
import json, sys
s = json.loads(sys.argv[1])
log = open(sys.argv[2], encoding="utf-8", errors="replace").read()
problems = []
if s["bad_frames"] != 0: problems.append("bad frames")
# Frames from the moment the window is up: a loaded machine may take a
# second or two to show it.
if not 60 <= s["frames"] <= 130: problems.append(f"{s['frames']} frames in 6 s")
# Not prepared, the platform stays at the bottom of the packaged stroke.
if s["positions_max"] != [0] * 6: problems.append(f"positions_max {s['positions_max']}")
if "kestrel.config" in log: problems.append("the console warned about the packaged settings")
print("FAIL: " + "; ".join(problems) if problems else "ok: the packaged console sends its frames")
sys.exit(1 if problems else 0)
PY
