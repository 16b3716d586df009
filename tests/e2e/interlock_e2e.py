#!/usr/bin/env python3
"""The seat's interlocks end to end, inside a private network namespace (run it
through tests/netns/run_in_netns.sh): the real headless console reads the
module at 192.168.15.20 on the controller's subnet while a game moves the seat
and the controller simulator takes every frame.

  killed      the module's server dies while the seat is up: the module is
              lost, the seat falls, the log says so once, and the seat stays
              down when the module comes back
  local stop  its opening sends the emergency-stop frame at once and again
              while it is open; nothing moves the seat afterwards

Where the black box recorded a scenario, kestrel-replay check finds every
frame of it replayed to the byte.
  broken wire the gate's wire cut before a prepare (the input reads 0): the
              seat never leaves the bottom until it is mended
  absent      nothing answers at the module's address: the seat stays down,
              the log says so once
  pymodbus    the restraint opening against Debian's pymodbus server: the seat
              falls within 80 ms of the change

    interlock_e2e.py BIN-DIR [SCENARIO...]
"""
import os
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(root, "scripts", "lib"))
import interlock_rig as rl  # noqa: E402

problems = []


def check(ok, what):
    print(("ok:   " if ok else "FAIL: ") + what)
    if not ok:
        problems.append(what)


def positions_between(frames, start, end):
    return [p for t, k, p in frames if k == "position" and start <= t <= end]


def prepared(rig):
    rig.start_console(prepare=True)
    ok = rig.wait_console_log("prepare: ramp to the middle", 12)
    time.sleep(0.8)  # the ramp, then the game
    return ok


def replays(rig):
    """Every recording of the scenario replays to the byte: the readings are
    recorded as commands, the changes as events."""
    recs = rig.recordings()
    check(recs, "the black box recorded the run")
    for path in recs:
        code, last = rig.replay_check(path)
        check(code == 0 and last.endswith(" frames, 0 differ"),
              "kestrel-replay check %s: %s" % (os.path.basename(path), last))


def killed(rig, bin_dir):
    module = rig.start_module("kestrel")
    rig.start_sim(30)
    rig.start_game(30)
    check(prepared(rig), "the console prepares once the interlocks are in")
    died = module.kill()
    time.sleep(1.5)
    # The module back: the seat stays where the fall left it.
    rig.start_module("kestrel")
    time.sleep(1.5)
    rig.stop_console()
    log = rig.console_text()
    frames = rig.stop_sim()
    fall = rl.first_fall_after(frames, died)
    before = rl.last_position_before(frames, died)
    check(before is not None and before[0] > rl.MIDDLE // 2, "the seat was up when the module died")
    check(fall is not None and fall[0] - died < 200_000_000,
          "the seat falls within 200 ms of the module's death (%s ms)" %
          (fall and round((fall[0] - died) / 1e6, 1)))
    after = positions_between(frames, died + 1_200_000_000, died + 3_000_000_000)
    check(after and all(p == [0] * 6 for p in after),
          "the seat is at the bottom and stays there when the module answers again")
    check(log.count("interlock module 192.168.15.20:502 unit 1 lost") == 1,
          "the loss is logged once")
    check(log.count("unit 1 answers again") == 1, "the return is logged once")
    replays(rig)
    if problems:
        print(log)


def local_stop(rig, bin_dir):
    module = rig.start_module("kestrel")
    rig.start_sim(30)
    rig.start_game(30)
    check(prepared(rig), "the console prepares")
    opened = module.set(rl.LOCAL_STOP, 0)
    time.sleep(0.5)
    closed = module.set(rl.LOCAL_STOP, 1)
    time.sleep(1.0)
    rig.stop_console()
    frames = rig.stop_sim()
    estops = [t for t, k, _ in frames if k == "estop"]
    first = rl.first_kind_after(frames, opened, "estop")
    check(first is not None and first - opened <= 25_000_000,
          "the emergency stop leaves within 25 ms of the opening (%s ms)" %
          (first and round((first - opened) / 1e6, 1)))
    while_open = [t for t in estops if opened < t <= closed]
    check(len(while_open) >= 5, "it is repeated while the stop is open (%d frames in 0.5 s)" %
          len(while_open))
    check(not [t for t in estops if t > closed + 100_000_000],
          "no emergency stop once the stop is closed again")
    frozen = positions_between(frames, opened + 30_000_000, closed + 1_000_000_000)
    check(frozen and all(p == frozen[0] for p in frozen),
          "the seat stays where it was: no game, no ramp moves it")
    replays(rig)


def broken_wire(rig, bin_dir):
    module = rig.start_module("kestrel")
    module.set(rl.GATE, 0)
    rig.start_sim(30)
    rig.start_game(30)
    start = rl.now_ns()
    rig.start_console(prepare=True)
    time.sleep(1.5)
    # The wire mended: the prepare the headless console waits with goes.
    mended = module.set(rl.GATE, 1)
    time.sleep(1.5)
    rig.stop_console()
    log = rig.console_text()
    frames = rig.stop_sim()
    seat = positions_between(frames, start, mended)
    check(seat and all(p == [0] * 6 for p in seat),
          "the seat never leaves the bottom while the gate reads 0")
    check(log.count("interlock closed: the gate") == 1 and
          log.index("interlock closed: the gate") < log.index("prepare: ramp to the middle"),
          "the prepare waits for the gate")
    up = positions_between(frames, mended + 1_000_000_000, mended + 1_400_000_000)
    check(up and all(p[0] > rl.MIDDLE // 2 for p in up), "the seat is up once the gate closed")
    if problems:
        print(log)


def absent(rig, bin_dir):
    # Nothing at the module's address: the connection is never answered.
    rig.start_sim(30)
    rig.start_game(30)
    start = rl.now_ns()
    rig.start_console(prepare=True)
    time.sleep(2.5)
    rig.stop_console()
    log = rig.console_text()
    frames = rig.stop_sim()
    seat = positions_between(frames, start, rl.now_ns())
    check(seat and all(p == [0] * 6 for p in seat), "without the module the seat stays down")
    check(log.count("192.168.15.30:502 unit 1 not reached (no answer within 100 ms)") == 1,
          "the log says once that the module does not answer")
    check(log.count("lost (") == 0, "and tells no loss of what was never there")
    if problems:
        print(log)


def pymodbus(rig, bin_dir):
    module = rig.start_module("pymodbus")
    rig.start_sim(60)
    rig.start_game(60)
    delays = []
    for _ in range(5):
        if not prepared(rig):
            check(False, "the console prepares against pymodbus:\n" + rig.console_text())
            break
        delays.append(module.set(rl.RESTRAINT, 0))
        time.sleep(0.2)
        module.set(rl.RESTRAINT, 1)
        time.sleep(0.6)
        rig.stop_console()
    frames = rig.stop_sim()
    late = []
    for at in delays:
        fall = rl.first_fall_after(frames, at)
        late.append(None if fall is None else round((fall[0] - at) / 1e6, 1))
    check(delays and all(d is not None and d <= 80 for d in late),
          "against pymodbus the seat falls within 80 ms of the restraint opening (%s ms)" % late)


SCENARIOS = {"killed": killed, "local-stop": local_stop, "broken-wire": broken_wire,
             "absent": absent, "pymodbus": pymodbus}
# Where the scenario's module is: nothing answers at 192.168.15.30.
MODULE_IP = {"absent": "192.168.15.30"}


def main():
    bin_dir = sys.argv[1]
    names = sys.argv[2:] or list(SCENARIOS)
    for name in names:
        print("== " + name)
        with tempfile.TemporaryDirectory() as work:
            rig = rl.Rig(bin_dir, work, root, record=True,
                         module_ip=MODULE_IP.get(name, rl.MODULE_IP))
            try:
                SCENARIOS[name](rig, bin_dir)
            finally:
                rig.close()
    if problems:
        print("%d problem(s)" % len(problems))
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
