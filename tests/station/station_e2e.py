#!/usr/bin/env python3
"""The venue station as an attendant uses it, inside the private network
run_in_netns.sh made: N seats, each in a network namespace of its own behind
a veth pair (the station's side 10.78.i.1, the seat's 10.78.i.2), one
kestrel-station, and headless Chromium driven over chromedriver. The
browser logs in (a wrong password first), sees every tile, starts a ride
timer on one seat, presses 全部停止 RUNS times, and watches one seat killed
and one cut off turn unreachable. With --seats real the seats are
kestrel-headless consoles with [REMOTE], each with a listener on its
controller network that times the first fall frame; with fake, the
stand-in kestrel-fake-seat, timed when it takes the command.

    station_e2e.py BIN-DIR [--seats fake|real] [--count 24] [--runs 20]
                   [--screens DIR] [--report FILE]

Exits 77 when Chromium, chromedriver or a namespace is missing."""

import argparse
import datetime
import json
import os
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROCS = []


def skip(why):
    print("SKIP: " + why)
    sys.exit(77)


def fail(why):
    print("FAIL: " + why)
    raise SystemExit(1)


def start(cmd, log, **kw):
    p = subprocess.Popen(cmd, stdout=open(log, "wb"), stderr=subprocess.STDOUT, **kw)
    PROCS.append(p)
    return p


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def percentile(values, q):
    s = sorted(values)
    if not s:
        return float("nan")
    k = (len(s) - 1) * q
    lo, hi = int(k), min(int(k) + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            out = []
            for line in f:
                line = line.strip()
                if line.startswith("{"):
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        pass
            return out
    except FileNotFoundError:
        return []


class Seat:
    def __init__(self, index, work):
        self.index = index
        self.name = f"{index + 1:02d}号座椅"
        self.dir = os.path.join(work, f"seat{index + 1}")
        os.makedirs(self.dir)
        self.address = f"10.78.{index + 1}.2"
        self.peer = f"10.78.{index + 1}.1"
        self.link = f"st{index + 1}"
        self.holder = subprocess.Popen(["unshare", "-n", "sleep", "3600"])
        PROCS.append(self.holder)
        me = os.readlink("/proc/self/ns/net")
        for _ in range(200):
            try:
                if os.readlink(f"/proc/{self.holder.pid}/ns/net") != me:
                    break
            except OSError:
                pass
            time.sleep(0.01)
        else:
            skip("cannot make a network namespace for a seat")
        if subprocess.run(["ip", "link", "add", self.link, "type", "veth", "peer", "name", "seat",
                           "netns", str(self.holder.pid)]).returncode != 0:
            skip("cannot make a veth pair into a seat's namespace")
        run(["ip", "addr", "add", self.peer + "/24", "dev", self.link])
        run(["ip", "link", "set", self.link, "up"])
        self.inside(["sh", "-e", "-c", f"""
            ip link set lo up
            ip addr add {self.address}/24 dev seat
            ip link set seat up
            ip link add ctl type veth peer name ctlpeer
            ip addr add 192.168.15.1/24 dev ctl
            ip link set ctl up
            ip link set ctlpeer up"""])
        self.process = None
        self.tls = False

    def inside(self, cmd):
        return run(["nsenter", "-t", str(self.holder.pid), "-n"] + cmd)

    def enter(self):
        return ["nsenter", "-t", str(self.holder.pid), "-n"]

    @property
    def log(self):
        return os.path.join(self.dir, "seat.log")


# What the stand-ins show, so that the page's colours can be seen together.
SCENES = {1: ("game", "极速赛车"), 2: ("ready", None), 5: ("game", "太空漫游"), 7: ("lowering", None),
          9: ("preparing", None), 10: ("game", "过山车"), 13: ("parked", "极速赛车"), 16: ("ready", None)}


def start_fake(seat, bin_dir, token, change_every=None):
    cmd = seat.enter() + [os.path.join(bin_dir, "kestrel-fake-seat"), "--listen", seat.address,
                          "--port", "8420", "--token", token, "--name", seat.name]
    activity, game = SCENES.get(seat.index, (None, None))
    if activity:
        cmd += ["--activity", activity]
    if game:
        cmd += ["--game", game]
    if change_every:
        cmd += ["--change-every", str(change_every)]
    seat.process = start(cmd, seat.log)


def start_real(seat, bin_dir, token, cert, key):
    settings = os.path.join(seat.dir, "settings.ini")
    with open(settings, "w", encoding="utf-8") as f:
        f.write(f"[SEAT]\nName={seat.name}\n[REMOTE]\nListenAddress={seat.address}\nPort=8420\n"
                f"TokenFile={token}\nAllowRemoteStart=1\n")
        if seat.tls:
            f.write(f"CertificateFile={cert}\nKeyFile={key}\n")
    seat.frames = os.path.join(seat.dir, "frames.log")
    listener = os.path.join(os.path.dirname(os.path.abspath(__file__)), "frame_listener.py")
    seat.listener = start(seat.enter() + [sys.executable, listener, seat.frames],
                          os.path.join(seat.dir, "listener.log"))
    seat.process = start(seat.enter() + ["env", f"XDG_STATE_HOME={seat.dir}/state",
                                         os.path.join(bin_dir, "kestrel-headless"), "--settings",
                                         settings, "--prepare"], seat.log)


def fall_times_real(seat, after_ms):
    """The arrival of each frame after `after_ms` that lowers the seat."""
    out, last = [], None
    for e in lines(seat.frames):
        if "p" not in e:
            continue
        if last is not None and e["ms"] >= after_ms and sum(e["p"]) < sum(last):
            out.append(e["ms"])
        last = e["p"]
    return out


def ramp_starts(seat):
    """When the console's log says a fall ramp started, in epoch ms."""
    out = []
    with open(seat.log, encoding="utf-8", errors="replace") as f:
        for line in f:
            if "kestrel.core info: fall: ramp" in line:
                stamp = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")
                out.append(stamp.timestamp() * 1000.0)
    return out


def fall_times_fake(seat, after_ms):
    return [e["ms"] for e in lines(seat.log)
            if e.get("event") == "command" and e.get("command") == "fall" and e["ms"] >= after_ms]


def measure_state_to_tile(browser, seats, report):
    """Seat 1 changes its game every 250 ms; each change, from the moment the
    seat made it to the moment its tile showed it."""
    browser.script("window.__seen = []; const g = document.querySelector(\".tile[data-seat='0'] .game\");"
                   "new MutationObserver(() => window.__seen.push([Date.now(), g.textContent]))"
                   ".observe(g, {childList: true, characterData: true, subtree: true});")
    time.sleep(12)
    seen = browser.script("return window.__seen")
    changes = {e["value"]: e["ms"] for e in lines(seats[0].log)
               if e.get("event") == "change" and e.get("key") == "game"}
    delays = []
    for ms, text in seen:
        if text in changes:
            delays.append(ms - changes.pop(text))
    if len(delays) < 30:
        fail(f"only {len(delays)} of the seat's changes reached its tile")
    report["state_to_tile_ms"] = {"samples": len(delays), "p50": percentile(delays, 0.5),
                                  "p99": percentile(delays, 0.99), "max": max(delays)}
    print(f"state to tile: p50 {percentile(delays, 0.5):.1f} ms, p99 {percentile(delays, 0.99):.1f} ms "
          f"over {len(delays)} changes")
    if percentile(delays, 0.99) > 200:
        fail("a seat's change took over 200 ms to its tile at p99")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("--seats", choices=["fake", "real"], default="fake")
    ap.add_argument("--count", type=int, default=24)
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--screens")
    ap.add_argument("--report")
    a = ap.parse_args()
    for tool in ("chromium", "chromedriver", "nsenter", "unshare", "ip", "openssl"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed (scripts/packages.sh installs it)")
    # Chromium drops what it is loading when the network changes (a link's
    # carrier, an address coming up): no IPv6 addresses appear on the seats'
    # links here, and the browser starts once their carrier has settled.
    for conf in ("default", "all"):
        try:
            with open(f"/proc/sys/net/ipv6/conf/{conf}/disable_ipv6", "w") as f:
                f.write("1")
        except OSError:
            pass
    work = tempfile.mkdtemp(prefix="kestrel-station-e2e.")
    report = {"seats": a.seats, "count": a.count}
    browser = None
    try:
        token = os.path.join(work, "venue.token")
        with open(token, "w") as f:
            f.write(os.urandom(32).hex() + "\n")
        os.chmod(token, 0o600)

        # TLS where the product offers it: the page, and the first seat.
        cert, key = os.path.join(work, "tls.pem"), os.path.join(work, "tls.key")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
             "-days", "2", "-subj", "/CN=kestrel-test"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(key, 0o600)
        seats = [Seat(i, work) for i in range(a.count)]
        if a.seats == "real":
            seats[0].tls = True
        # Seat 1's game changes every 250 ms: the state-to-tile figure.
        for s in seats:
            if a.seats == "fake":
                start_fake(s, a.bin, token, 250 if s.index == 0 else None)
            else:
                start_real(s, a.bin, token, cert, key)
        fall_times = fall_times_fake if a.seats == "fake" else fall_times_real

        page_port = webdriver.free_port()
        ini = os.path.join(work, "station.ini")
        with open(ini, "w", encoding="utf-8") as f:
            f.write(f"[Station]\nListenAddress=127.0.0.1\nPort={page_port}\nSocketPort={page_port + 1}\n"
                    f"PasswordFile={work}/station.password\nCertificateFile={cert}\nKeyFile={key}\n")
            for s in seats:
                f.write(f"[{s.name}]\nAddress={s.address}\nPort=8420\nTokenFile={token}\n")
                if s.tls:
                    f.write(f"Tls=1\nCertificateFile={cert}\n")
        password = "attendant-4711"
        run([os.path.join(a.bin, "kestrel-station"), "--set-password", "--config", ini],
            input=(password + "\n").encode(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        station_log = os.path.join(work, "station.log")
        station = start([os.path.join(a.bin, "kestrel-station"), "--config", ini], station_log)
        url = f"https://127.0.0.1:{page_port}/"
        unverified = ssl._create_unverified_context()
        for _ in range(100):
            try:
                urllib.request.urlopen(url, timeout=1, context=unverified).read()
                break
            except OSError:
                time.sleep(0.05)
        else:
            fail("the station's page did not come up:\n" + open(station_log).read())
        # Nothing of the page but the login form without the password.
        for path in ("station.js", "station.css", "ticket"):
            try:
                urllib.request.urlopen(url + path, timeout=2, context=unverified)
                fail(f"/{path} was served without a login")
            except urllib.error.HTTPError as e:
                if e.code != 403:
                    fail(f"/{path} without a login: {e.code}")

        # The session cookie: out of the page's scripts' reach, this site's
        # own, over TLS only.
        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args, **kwargs):
                return None
        opener = urllib.request.build_opener(NoRedirect, urllib.request.HTTPSHandler(context=unverified))
        try:
            opener.open(url + "login", data=f"password={password}".encode(), timeout=10)
            fail("a login was not answered with a redirect")
        except urllib.error.HTTPError as e:
            cookie = e.headers.get("Set-Cookie", "")
        for attribute in ("HttpOnly", "SameSite=Strict", "Secure", "Path=/"):
            if attribute not in cookie:
                fail(f"the session cookie lacks {attribute}: {cookie}")
        print("ok: the session cookie is HttpOnly, SameSite=Strict and Secure")

        for s in seats:
            for _ in range(300):
                try:
                    with open(f"/sys/class/net/{s.link}/carrier") as f:
                        if f.read().strip() == "1":
                            break
                except OSError:
                    pass
                time.sleep(0.01)
        time.sleep(1.5)  # the kernel tells of a carrier change up to a second late
        browser = webdriver.Browser(1280, 800)
        browser.open(url)
        try:
            browser.wait("return !!document.getElementById('password')", timeout=10)
        except webdriver.WebDriverError:
            fail("no login form: " + str(browser.script("return location.href + ' ' + document.body.innerText")))
        browser.type("#password", "not-the-password")
        browser.click("#login")
        browser.wait("return location.hash === '#wrong' && "
                     "getComputedStyle(document.getElementById('wrong')).display !== 'none'")
        if browser.script("return document.querySelectorAll('.tile').length") != 0:
            fail("tiles shown after a wrong password")
        print("ok: a wrong password is refused and shows nothing")
        if a.screens:
            path = os.path.join(a.screens, "station-login-refused.png")
            browser.screenshot(path)
            print("screenshot: " + path)

        browser.type("#password", password)
        browser.click("#login")
        t0 = time.monotonic()
        try:
            browser.wait(f"return document.querySelectorAll('.tile[data-reach=live]').length === {a.count}",
                         timeout=30)
        except webdriver.WebDriverError:
            fail("not every tile live: " + str(browser.script(
                "return location.href + ' | ' + document.getElementById('channel').textContent + ' | ' + "
                "Array.from(document.querySelectorAll('.tile')).map(t => t.dataset.reach).join(',')")) +
                 "\n" + open(station_log, encoding="utf-8", errors="replace").read()[-3000:])
        print(f"ok: {a.count} tiles live {time.monotonic() - t0:.2f} s after the login")

        # A ride timer on the third seat.
        target = seats[2]
        sel = f".tile[data-seat='2']"
        browser.clear(sel + " .minutes")
        browser.type(sel + " .minutes", "5")
        browser.click(sel + " button[data-command='ride-timer']")
        left = browser.wait(f"const t = document.querySelector(\"{sel}\"); "
                            "return t.dataset.rideTimer && Number(t.dataset.rideTimer)", timeout=5)
        if not 290 <= left <= 300:
            fail(f"the ride timer shows {left} s after asking for 5 minutes")
        shown = browser.script(f"return document.querySelector(\"{sel} .time-left\").textContent")
        print(f"ok: a 5-minute ride timer on {target.name}: the tile shows {shown}")
        report["ride_timer_tile"] = shown

        # 全部停止, RUNS times.
        browser.script("window.__clicks = []; document.getElementById('stop-all').addEventListener("
                       "'click', () => window.__clicks.push(Date.now()), true);")
        per_seat = []
        last_seat = []
        all_ready = ("return seats.filter(t => t && t.state && t.state.activity === 'ready' && "
                     f"t.state.ramp === 'none').length === {a.count}")
        tile_times = []
        for r in range(a.runs):
            if a.seats == "real":
                # A real seat's fall is timed from up: every seat prepared first.
                browser.wait(all_ready, timeout=60)
                browser.script("window.__fell = {}; window.__draw = window.__draw || draw;"
                               "draw = (t) => { window.__draw(t); if (t.state && t.state.ramp === 'fall' && "
                               "!(t.index in window.__fell)) window.__fell[t.index] = Date.now(); };")
            browser.click("#stop-all")
            clicked = browser.wait("return window.__clicks.length > %d && window.__clicks[%d]" % (r, r))
            deadline = time.monotonic() + 5
            arrivals = {}
            while len(arrivals) < a.count and time.monotonic() < deadline:
                for s in seats:
                    if s.index not in arrivals:
                        t = fall_times(s, clicked)
                        if t:
                            arrivals[s.index] = t[0] - clicked
                time.sleep(0.02)
            if len(arrivals) < a.count:
                fail(f"run {r + 1}: no fall at {sorted(set(range(a.count)) - set(arrivals))}")
            per_seat += arrivals.values()
            last_seat.append(max(arrivals.values()))
            if a.seats == "real":
                # The seat's change (the fall ramp started, as its log
                # tells to the millisecond) to its tile showing it.
                fell = browser.wait(f"return Object.keys(window.__fell).length === {a.count} && "
                                    "window.__fell", timeout=5)
                for s in seats:
                    started = [t for t in ramp_starts(s) if t >= clicked - 1]
                    if started:
                        tile_times.append(fell[str(s.index)] - started[0])
                browser.script(f"for (let i = 0; i < {a.count}; i++) socket.send(JSON.stringify("
                               "{type: 'command', seat: i, command: 'prepare'}));")
                time.sleep(0.3)
            else:
                time.sleep(1.3)  # the seats back at rest before the next press
        p99 = percentile(per_seat, 0.99)
        report["stop_all_ms"] = {"runs": a.runs, "p50": percentile(per_seat, 0.5), "p99": p99,
                                 "last_seat_p50": percentile(last_seat, 0.5),
                                 "last_seat_max": max(last_seat)}
        print(f"stop-all: every seat's fall p50 {percentile(per_seat, 0.5):.1f} ms, p99 {p99:.1f} ms; "
              f"the last seat's p50 {percentile(last_seat, 0.5):.1f} ms, worst {max(last_seat):.1f} ms")
        if p99 > 150:
            fail(f"stop-all p99 {p99:.1f} ms, above 150 ms")

        if tile_times:
            report["ramp_start_to_tile_ms"] = {"samples": len(tile_times), "p50": percentile(tile_times, 0.5),
                                               "p99": percentile(tile_times, 0.99), "max": max(tile_times)}
            print(f"a seat's fall ramp starting to its tile: p50 {percentile(tile_times, 0.5):.1f} ms, "
                  f"p99 {percentile(tile_times, 0.99):.1f} ms over {len(tile_times)}")
        # A seat's change to its tile in the browser.
        if a.seats == "fake":
            measure_state_to_tile(browser, seats, report)

        # One seat stopped for good, one cut off without a word.
        killed, cut = seats[-1], seats[-2]
        for s, how in ((killed, "killed"), (cut, "cut off")):
            t = time.monotonic()
            if how == "killed":
                s.process.kill()
            else:
                run(["ip", "link", "set", s.link, "down"])
            browser.wait(f"return document.querySelector(\".tile[data-seat='{s.index}']\").dataset.reach "
                         "=== 'unreachable'", timeout=5)
            took = time.monotonic() - t
            report[f"unreachable_{how.replace(' ', '_')}_s"] = round(took, 2)
            print(f"ok: a seat {how} shows unreachable after {took:.2f} s")
            if took > 3:
                fail(f"a seat {how} took {took:.2f} s to show unreachable")
        colour = browser.script(f"return document.querySelector(\".tile[data-seat='{killed.index}']\")"
                                ".dataset.colour")
        if colour != "red":
            fail(f"an unreachable seat's tile is {colour}")
        # The network back, the seat is back on its own.
        t = time.monotonic()
        run(["ip", "link", "set", cut.link, "up"])
        browser.wait(f"return document.querySelector(\".tile[data-seat='{cut.index}']\").dataset.reach "
                     "=== 'live'", timeout=5)
        back = time.monotonic() - t
        report["back_after_cut_s"] = round(back, 2)
        print(f"ok: the cut seat is live again {back:.2f} s after its network came back")
        if back > 2.5:
            fail(f"the cut seat took {back:.2f} s to come back")
        run(["ip", "link", "set", cut.link, "down"])
        browser.wait(f"return document.querySelector(\".tile[data-seat='{cut.index}']\").dataset.reach "
                     "=== 'unreachable'", timeout=5)

        if a.screens:
            if a.seats == "real":
                # The page's colours together: some seats lowered to idle
                # (grey), some lowering (amber), one stopped (red).
                for i in range(15, 20):
                    browser.click(f".tile[data-seat='{i}'] button[data-command='fall']")
                browser.wait("return [15, 16, 17, 18, 19].every(i => seats[i].colour === 'grey')", timeout=15)
                for i in range(6, 10):
                    browser.click(f".tile[data-seat='{i}'] button[data-command='fall']")
            browser.click(".tile[data-seat='4'] button[data-command='estop']")
            browser.wait("return document.querySelector(\".tile[data-seat='4']\").dataset.colour === 'red'")
            for w, h, name in ((1920, 1080, "desktop"), (1280, 800, "tablet-landscape"),
                               (800, 1280, "tablet-portrait")):
                browser.resize(w, h)
                browser.script("window.scrollTo(0, 0)")
                time.sleep(0.5)
                path = os.path.join(a.screens, f"station-{w}x{h}-{name}.png")
                browser.screenshot(path)
                print("screenshot: " + path)
        if station.poll() is not None:
            fail("the station ended:\n" + open(station_log).read())
        print("ok: the station as the attendant uses it")
    finally:
        if browser:
            browser.close()
        for p in reversed(PROCS):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in reversed(PROCS):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        if a.report:
            with open(a.report, "w") as f:
                json.dump(report, f, indent=1)
        if os.environ.get("KESTREL_KEEP_WORK"):
            print("work: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
