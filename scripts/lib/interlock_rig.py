"""The seat with its interlock module inside a private network namespace, for
the end-to-end tests and the latency benchmark: the module (kestrel-io-module,
or Debian's pymodbus server) at 192.168.15.20 on the controller's subnet, the
controller simulator recording every frame's arrival on the monotonic clock,
a game moving the seat (kestrel-send) and the headless console, each started
and ended by its own pid.

Every time here is CLOCK_MONOTONIC in nanoseconds: the module prints when each
change takes effect, the simulator stamps each frame's arrival, so a delay is
one subtraction. Run inside tests/netns/run_in_netns.sh.
"""
import csv
import math
import os
import signal
import subprocess
import sys
import threading
import time

MODULE_IP = "192.168.15.20"
MODULE_PORT = 502
# The inputs' discrete-input addresses in the settings below.
RESTRAINT, GATE, OCCUPANCY, LOCAL_STOP = 0, 1, 2, 3
# Fast ramps so that a trial is short; a speed limit the ramps keep to.
SETTINGS = """[PULSES]
MaxSum=20000
MinSum=0
[RUNTIME]
FULLTIME=600
[SAFETY]
MaxStepPulses=2000
[INTERLOCKS]
ModbusHost=%s
ModbusPort=%d
UnitId=1
Restraint=0
Gate=1
Occupancy=2
LocalStop=3
""" % (MODULE_IP, MODULE_PORT)
MIDDLE = 10000
# A fall step from the middle is 10000 / 12 pulses; the game's own steps
# (amplitude 100 of 1024, 2 s period) stay far below this.
FALL_STEP = 300


def now_ns():
    return time.monotonic_ns()


class Module:
    """A Modbus TCP module driven through its standard input."""

    def __init__(self, argv, log_path):
        self.log = open(log_path, "w")
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=self.log, text=True, bufsize=1)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self._wait_listening(log_path)

    def _read(self):
        for line in self.p.stdout:
            with self.cond:
                self.lines.append(line.split())
                self.cond.notify_all()

    def _wait_listening(self, log_path):
        end = time.monotonic() + 10
        while time.monotonic() < end:
            with open(log_path) as f:
                if "listening on" in f.read():
                    return
            if self.p.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("the module did not start: " + open(log_path).read())

    def set(self, address, value):
        """The input reads value from the returned moment on."""
        with self.cond:
            seen = len(self.lines)
        self.p.stdin.write("set %d %d\n" % (address, value))
        self.p.stdin.flush()
        with self.cond:
            ok = self.cond.wait_for(lambda: any(
                w[:3] == ["changed", str(address), str(value)] for w in self.lines[seen:]), 5)
            if not ok:
                raise RuntimeError("the module did not take set %d %d" % (address, value))
            for w in self.lines[seen:]:
                if w[:3] == ["changed", str(address), str(value)]:
                    return int(w[3])

    def kill(self):
        """Killed outright, as a module losing its power; the time it died."""
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGKILL)
        self.p.wait(5)
        return now_ns()

    def close(self):
        if self.p.poll() is None:
            try:
                self.p.stdin.write("quit\n")
                self.p.stdin.flush()
                self.p.wait(3)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                pass
        if self.p.poll() is None:
            self.kill()
        self.log.close()


class Rig:
    def __init__(self, bin_dir, work, root, record=False, module_ip=MODULE_IP):
        # The module's address is a private one: never to be reached outside
        # a namespace of our own.
        if os.environ.get("KESTREL_IN_NETNS") != "1":
            print("interlock rig: refusing to run outside tests/netns/run_in_netns.sh",
                  file=sys.stderr)
            sys.exit(77)
        self.bin = bin_dir
        self.work = work
        self.root = root
        self.procs = []
        self.module = None
        self.sim = None
        self.console = None
        self.runs = 0
        self.settings = os.path.join(work, "settings.ini")
        with open(self.settings, "w") as f:
            # The black box into the rig's own state folder.
            f.write(SETTINGS.replace(MODULE_IP, module_ip) +
                    ("[RECORDER]\nKeepMegabytes=50\n" if record else ""))
        # The module's own address on the controller's subnet.
        subprocess.run(["ip", "addr", "add", MODULE_IP + "/24", "dev", "kveth1"],
                       stderr=subprocess.DEVNULL)

    def _start(self, argv, name):
        log = open(os.path.join(self.work, name), "w")
        # What the console keeps across a restart (the last frame) is this
        # rig's own: one scenario's seat left up must not lift the next.
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(self.work, "state"))
        p = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, env=env)
        self.procs.append(p)
        return p

    def start_module(self, kind="kestrel", extra=()):
        if kind == "kestrel":
            argv = [os.path.join(self.bin, "kestrel-io-module"), "--bind", MODULE_IP,
                    "--port", str(MODULE_PORT), "--duration", "3600"] + list(extra)
        else:
            # Debian's interpreter, where python3-pymodbus is.
            argv = ["/usr/bin/python3", os.path.join(self.root, "tests/e2e/pymodbus_module.py"),
                    MODULE_IP, str(MODULE_PORT)]
        self.module = Module(argv, os.path.join(self.work, "module-%s.log" % kind))
        return self.module

    def start_sim(self, seconds):
        self.frames_csv = os.path.join(self.work, "frames.csv")
        self.sim = self._start([os.path.join(self.bin, "kestrel-controller-sim"), "--duration",
                                str(seconds), "--no-live", "--quiet", "--csv", self.frames_csv,
                                "--monotonic-times"], "sim.log")
        self._wait_log("sim.log", "listening on")

    def start_game(self, seconds):
        return self._start([os.path.join(self.bin, "kestrel-send"), "--pattern", "sine", "--axis",
                            "z", "--amplitude", "100", "--period", "2", "--rate", "60",
                            "--duration", str(seconds), "--quiet"], "game.log")

    def start_reference(self, seconds):
        """The module reader alone; nothing where the benchmarks were not built."""
        if not os.path.exists(os.path.join(self.bin, "interlock_reference")):
            return None
        return self._start([os.path.join(self.bin, "interlock_reference"), MODULE_IP,
                            str(MODULE_PORT), str(seconds)], "reference.log")

    def start_console(self, prepare=True, seconds=600):
        self.runs += 1
        self.console_log = "console%d.log" % self.runs
        argv = [os.path.join(self.bin, "kestrel-headless"), "--settings", self.settings,
                "--duration", str(seconds)]
        if prepare:
            argv.append("--prepare")
        self.console = self._start(argv, self.console_log)
        return self.console

    def stop_console(self):
        if self.console is not None and self.console.poll() is None:
            self.console.terminate()
            try:
                self.console.wait(10)
            except subprocess.TimeoutExpired:
                self.console.kill()
                self.console.wait()
        self.console = None

    def console_text(self, run=None):
        name = "console%d.log" % (run or self.runs)
        with open(os.path.join(self.work, name), encoding="utf-8", errors="replace") as f:
            return f.read()

    def _wait_log(self, name, text, seconds=10):
        end = time.monotonic() + seconds
        path = os.path.join(self.work, name)
        while time.monotonic() < end:
            with open(path, encoding="utf-8", errors="replace") as f:
                if text in f.read():
                    return True
            time.sleep(0.02)
        return False

    def wait_console_log(self, text, seconds=10):
        return self._wait_log(self.console_log, text, seconds)

    def stop_sim(self):
        """The frames, once the simulator has written them all."""
        self.sim.terminate()
        self.sim.wait(10)
        frames = []
        with open(self.frames_csv) as f:
            for r in csv.DictReader(f):
                frames.append((round(float(r["t_s"]) * 1e9), r["kind"],
                               [int(r["p%d" % i]) for i in range(1, 7)]))
        return frames

    def reference_seen(self):
        """(ns, module up, closed bits) of every change the reference saw."""
        seen = []
        path = os.path.join(self.work, "reference.log")
        if not os.path.exists(path):
            return seen
        with open(path) as f:
            for line in f:
                w = line.split()
                if len(w) == 4 and w[0] == "seen":
                    seen.append((int(w[3]), w[1] == "1", int(w[2])))
        return seen

    def recordings(self):
        folder = os.path.join(self.work, "state", "kestrel", "recordings")
        if not os.path.isdir(folder):
            return []
        return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".krec"))

    def replay_check(self, path):
        """kestrel-replay check's exit code and its last line."""
        r = subprocess.run([os.path.join(self.bin, "kestrel-replay"), "check", path],
                           capture_output=True, text=True, timeout=60)
        lines = (r.stdout or r.stderr).strip().splitlines()
        return r.returncode, lines[-1] if lines else ""

    def close(self):
        self.stop_console()
        if self.module is not None:
            self.module.close()
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()


def first_fall_after(frames, at_ns):
    """The first position frame after at_ns that steps down as a fall does;
    (its time, the position before it) or None."""
    prev = None
    for t, kind, pos in frames:
        if kind != "position":
            continue
        if t > at_ns and prev is not None and pos[0] < prev[0] - FALL_STEP:
            return t, prev[0]
        prev = pos
    return None


def last_position_before(frames, at_ns):
    last = None
    for t, kind, pos in frames:
        if t >= at_ns:
            break
        if kind == "position":
            last = pos
    return last


def first_kind_after(frames, at_ns, kind):
    for t, k, _ in frames:
        if t > at_ns and k == kind:
            return t
    return None


def quantiles(values):
    """p50, p99 and max by nearest rank, as the other benchmarks give them."""
    s = sorted(values)
    if not s:
        return None

    def rank(q):
        return s[min(len(s) - 1, max(0, math.ceil(q * len(s)) - 1))]

    return rank(0.50), rank(0.99), s[-1]
