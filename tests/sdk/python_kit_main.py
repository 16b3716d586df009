"""The Python kit's test program (sdk/python on PYTHONPATH).

    python_kit_main.py lines COUNT SEED   "KIND VALUE... HEX" for every kind: the
                                          edge values, then COUNT seeded random sets
    python_kit_main.py send PORT          docs/integrator.md's seven examples to 127.0.0.1
    python_kit_main.py errors             refusals: wrong types, bad arguments
"""

import random
import socket
import sys

import kestrel_motion as km

INT_MIN, INT_MAX = -2**31, 2**31 - 1
# Python's integers have no ends: the edges go far beyond C's.
EDGES = [-10**30, -2**63 - 1, INT_MIN, INT_MIN + 1, -100000, -10000, -9999, -9998, -1025,
         -1024, -1, 0, 1, 1023, 1024, 1025, 1998, 1999, 2000, 9998, 9999, 10000, 100000,
         INT_MAX - 1, INT_MAX, 2**63, 10**30]


def line(kind, values, message):
    return " ".join([kind] + [str(v) for v in values] + [message.hex()])


def kinds(v, pose=True, raw=True):
    out = []
    if pose:
        out.append(line("six_pose", v, km.six_pose(*v)))
        out.append(line("three_pose", v[:3], km.three_pose(*v[:3])))
    if raw:
        out.append(line("six_axis", v, km.six_axis(*v)))
        out.append(line("three_axis", v[:3], km.three_axis(*v[:3])))
        out.append(line("handle", v[:4], km.handle(*v[:4])))
    return out


def random_value(r, low, high):
    """Mostly inside low..high, often at or just beyond a limit, sometimes
    anywhere in C's int or far beyond it."""
    k = r.randrange(10)
    if k < 4:
        return r.randint(low, high)
    if k == 4:
        return low + r.randint(-2, 2)
    if k == 5:
        return high + r.randint(-2, 2)
    if k < 8:
        return r.randint(INT_MIN, INT_MAX)
    if k == 8:
        return r.choice([INT_MIN, INT_MAX, -2**64, 2**64])
    return r.choice([0, 1, -1, 1024, -1024, 1025, -1025, 512])


def lines(count, seed):
    out = []
    for i in range(len(EDGES)):
        out += kinds([EDGES[(i + k) % len(EDGES)] for k in range(6)])
    r = random.Random(seed)
    for _ in range(count):
        out += kinds([random_value(r, -9999, 9999) for _ in range(6)], raw=False)
        out += kinds([random_value(r, 0, 1999) for _ in range(6)], pose=False)
    out.append(line("run", [], km.run()))
    out.append(line("stop", [], km.stop()))
    sys.stdout.write("\n".join(out) + "\n")
    return 0


def send(port):
    with km.Sender("127.0.0.1", port) as sender:
        sender.send(km.six_pose(10, -20, 500, -200, 100, -30))
        sender.send(km.three_pose(500, -200, 100))
        sender.send(km.six_axis(100, 200, 300, 400, 500, 600))
        sender.send(km.three_axis(1000, 500, 0))
        sender.send(km.handle(512, 300, 1024, 0))
        sender.send(km.run())
        sender.send(km.stop())
    return 0


def errors():
    failures = 0

    def expect(what, exception, action):
        nonlocal failures
        try:
            action()
            got = "nothing"
        except exception:
            got = None
        except Exception as e:  # anything else is a failure too
            got = type(e).__name__
        print("%s %s%s" % ("ok  " if got is None else "FAIL", what,
                           "" if got is None else ": raised " + got))
        failures += got is not None

    expect("a float value", TypeError, lambda: km.six_pose(0.5, 0, 0, 0, 0, 0))
    expect("a string value", TypeError, lambda: km.handle("512", 0, 0, 0))
    expect("None", TypeError, lambda: km.three_axis(None, 0, 0))
    expect("no host", ValueError, lambda: km.Sender(None))
    expect("empty host", ValueError, lambda: km.Sender(""))
    expect("port 0", ValueError, lambda: km.Sender("127.0.0.1", 0))
    expect("port 65536", ValueError, lambda: km.Sender("127.0.0.1", 65536))
    # IPv6 only: the console listens on IPv4.
    expect("an IPv6 address", socket.gaierror, lambda: km.Sender("::1"))
    sender = km.Sender("localhost")
    expect("send a str", TypeError, lambda: sender.send("run"))
    expect("send 0 bytes", ValueError, lambda: sender.send(b""))
    expect("send 257 bytes", ValueError, lambda: sender.send(bytes(257)))
    sender.close()
    sender.close()
    expect("send after close", ValueError, lambda: sender.send(km.run()))
    # A bool is an int; True is 1.
    ok = km.three_axis(True, False, 1) == b"a0001b0000c0001"
    print("%s a bool is an integer" % ("ok  " if ok else "FAIL"))
    failures += not ok
    return 0 if failures == 0 else 1


def main(argv):
    if len(argv) == 4 and argv[1] == "lines":
        return lines(int(argv[2]), int(argv[3]))
    if len(argv) == 3 and argv[1] == "send":
        return send(int(argv[2]))
    if len(argv) == 2 and argv[1] == "errors":
        return errors()
    sys.stderr.write("usage: python_kit_main.py lines COUNT SEED | send PORT | errors\n")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
