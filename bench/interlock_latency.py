#!/usr/bin/env python3
"""The delay from an interlock input's change at the module to the first frame
the console sends because of it, measured in a private network namespace
(run it through tests/netns/run_in_netns.sh; bench/interlock_latency.sh does).

Two kinds of trial, each stamped on CLOCK_MONOTONIC at both ends (the module
prints when a change takes effect, the simulator stamps each frame's arrival):

  restraint   a prepared seat that a game moves; the restraint opens; the
              first frame of the fall.
  local stop  then, the seat down, the local stop opens; the first
              emergency-stop frame.

Beside them, in the same run, the reference: the console's own module reader
in a process of its own at normal priority with no session behind it
(interlock_reference), stamping when it has each reading. Its delay is the
reading's share (up to one 20 ms poll); the console's delay beyond it is the
session's reaction.

This machine's hypervisor freezes a busy virtual CPU for up to ~100 ms now and
then. A trial during which the console's frames stopped for longer than they
ever do (75 ms; 110 ms up to a ramp's first frame), or the reference took
over 40 ms to see the change, is set apart and counted, and the figures are
given with and without such trials.

    interlock_latency.py BIN-DIR [--restraint N] [--local-stop N] [--module kestrel|pymodbus]
                         [--check] [--json FILE]

--check: exit 1 when p99 of the restraint's trials (not set apart) is above
80 ms, the local stop's above 25 ms, or more than a tenth were set apart.
"""
import argparse
import json
import os
import random
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "scripts", "lib"))
import interlock_rig as rig_lib  # noqa: E402

FREEZE_GAP_NS = 75_000_000
RAMP_GAP_NS = 110_000_000
REFERENCE_SLOW_NS = 40_000_000
BOUND_MS = {"restraint": 80.0, "local stop": 25.0}


def frozen(frames, at_ns, first_ns):
    """Whether the console's frames stopped for over 75 ms in the 300 ms
    before the change or after its answer, or for over 110 ms up to the
    answer: a ramp's first frame leaves one period after the ramp starts, so
    up to about 100 ms after the frame before it."""
    def gaps(lo, hi):
        t = [f[0] for f in frames if lo <= f[0] <= hi]
        return [b - a for a, b in zip(t, t[1:])]

    return (any(g > FREEZE_GAP_NS for g in gaps(at_ns - 300_000_000, at_ns)) or
            any(g > FREEZE_GAP_NS for g in gaps(first_ns, first_ns + 300_000_000)) or
            any(g > RAMP_GAP_NS for g in gaps(at_ns - 100_000_000, first_ns)))


def reference_delay(seen, at_ns, bit):
    for t, up, closed in seen:
        if t > at_ns and (not up or not closed & (1 << bit)):
            return t - at_ns
    return None


def summary(name, delays, ref, apart):
    def ms(q):
        return None if q is None else tuple(round(v / 1e6, 2) for v in q)

    kept = [d for d, a in zip(delays, apart) if not a]
    return {
        "trials": len(delays),
        "set_apart": sum(apart),
        "console_ms": ms(rig_lib.quantiles(kept)),
        "console_all_ms": ms(rig_lib.quantiles(delays)),
        "reference_ms": ms(rig_lib.quantiles([r for r in ref if r is not None])),
        "bound_ms": BOUND_MS[name],
    }


def print_summary(name, s):
    def row(label, q):
        if q is None:
            return "  %-34s none" % label
        return "  %-34s p50 %6.2f  p99 %6.2f  max %6.2f ms" % (label, q[0], q[1], q[2])

    print("%s: %d trials, %d set apart (a VM freeze)" % (name, s["trials"], s["set_apart"]))
    print(row("console, change to first frame", s["console_ms"]))
    print(row("console, every trial", s["console_all_ms"]))
    print(row("reference, change to reading", s["reference_ms"]))


def run(args, work):
    rig = rig_lib.Rig(args.bin, work, root)
    failures = []
    try:
        module = rig.start_module(args.module)
        seconds = int(max(args.restraint, args.local_stop) * 4 + 60)
        rig.start_sim(seconds)
        rig.start_reference(seconds)
        rig.start_game(seconds)
        time.sleep(0.5)
        restraint_at, local_stop_at = [], []
        # One console a run: only the operator prepares the seat again after
        # a fall and releases a local stop, and a headless console has no
        # operator. Each run lowers the seat with the restraint, then stops
        # it with the local stop: both are the first of their run.
        for i in range(max(args.restraint, args.local_stop)):
            rig.start_console(prepare=True)
            if not rig.wait_console_log("prepare: ramp to the middle", 12):
                failures.append("a console did not prepare:\n" + rig.console_text())
                break
            # The prepare ramp (0.3 s) and a little of the game; somewhere
            # within the module's poll, not on a phase of it.
            time.sleep(0.6 + random.random() * 0.05)
            if i < args.restraint:
                restraint_at.append(module.set(rig_lib.RESTRAINT, 0))
                time.sleep(0.2)
                module.set(rig_lib.RESTRAINT, 1)
                time.sleep(0.6 + random.random() * 0.05)  # the fall
            if i < args.local_stop:
                local_stop_at.append(module.set(rig_lib.LOCAL_STOP, 0))
                time.sleep(0.12)
                module.set(rig_lib.LOCAL_STOP, 1)
                time.sleep(0.35)  # frames after it, to see a freeze
            rig.stop_console()
        time.sleep(0.3)
        frames = rig.stop_sim()
        seen = rig.reference_seen()
    finally:
        rig.close()

    results = {}
    for name, changes, bit in (("restraint", restraint_at, rig_lib.RESTRAINT),
                               ("local stop", local_stop_at, rig_lib.LOCAL_STOP)):
        if not changes:
            continue
        delays, ref, apart = [], [], []
        for at in changes:
            before = rig_lib.last_position_before(frames, at)
            if name == "restraint" and (before is None or before[0] < rig_lib.MIDDLE // 2):
                failures.append("%s at %d: the seat was not up (%s)" % (name, at, before))
                continue
            if name == "restraint":
                fall = rig_lib.first_fall_after(frames, at)
                first = fall[0] if fall else None
            else:
                first = rig_lib.first_kind_after(frames, at, "estop")
            if first is None:
                failures.append("%s at %d: no frame answered it" % (name, at))
                continue
            r = reference_delay(seen, at, bit)
            delays.append(first - at)
            ref.append(r)
            apart.append(frozen(frames, at, first) or (r is not None and r > REFERENCE_SLOW_NS))
        s = summary(name, delays, ref, apart)
        results[name] = s
        print_summary(name, s)
        if args.check and delays:
            if s["console_ms"] is None or s["console_ms"][1] > s["bound_ms"]:
                failures.append("%s: p99 %s ms above %s ms" %
                                (name, s["console_ms"] and s["console_ms"][1], s["bound_ms"]))
            if s["set_apart"] * 10 > s["trials"]:
                failures.append("%s: %d of %d trials set apart" %
                                (name, s["set_apart"], s["trials"]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("bin")
    p.add_argument("--restraint", type=int, default=100)
    p.add_argument("--local-stop", type=int, default=100)
    p.add_argument("--module", choices=["kestrel", "pymodbus"], default="kestrel")
    p.add_argument("--check", action="store_true")
    p.add_argument("--json")
    args = p.parse_args()
    if not 0 <= args.restraint <= 1000 or not 0 <= args.local_stop <= 1000:
        p.error("at most 1000 trials of each kind")
    with tempfile.TemporaryDirectory() as work:
        code = run(args, work)
        if code and os.environ.get("KESTREL_KEEP_WORK"):
            os.system("cp -r %s %s" % (work, os.environ["KESTREL_KEEP_WORK"]))
    return code


if __name__ == "__main__":
    sys.exit(main())
