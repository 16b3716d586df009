"""Motion messages for the Kestrel console. Copy this one file; it needs only
Python 3's standard library.

Each builder returns one message as the exact bytes to send, in the form the
console documents. Values are integers and are clamped, never refused:

    pose values  -9999..9999, in 1/1024 of full deflection: +-1024 is full
                 deflection, the console clamps further to that
    raw values   0..1999, in 1/1024 of the stroke: 0 bottom, 1024 top
    handle       0..1999 on each channel

A float is refused with TypeError: it is usually a value in the wrong unit
(0.5 meaning half deflection would be sent as 0). Scale and round first:
round(0.5 * POSE_FULL).

    with Sender("127.0.0.1") as sender:
        sender.send(six_pose(10, -20, 500, -200, 100, -30))
    # sends b"x+0010y-0020z+0500u-0200v+0100w-0030"

Errors are Python's: a host that cannot be resolved raises socket.gaierror,
a send the system refuses raises OSError (both say why). A failed send loses
that one message: catch, and send the next one.
"""

import operator
import socket

__all__ = [
    "DEFAULT_PORT", "POSE_FULL", "POSE_LIMIT", "AXIS_FULL", "AXIS_LIMIT", "MESSAGE_MAX",
    "DATAGRAM_MAX", "six_pose", "three_pose", "six_axis", "three_axis", "handle", "run",
    "stop", "Sender",
]

DEFAULT_PORT = 1030  # the console's command port unless its settings say otherwise
POSE_FULL = 1024  # full deflection of a pose value
POSE_LIMIT = 9999  # the largest pose magnitude the wire carries
AXIS_FULL = 1024  # top of the stroke for a raw value
AXIS_LIMIT = 1999  # the largest raw or handle value the wire carries
MESSAGE_MAX = 36  # the longest message (a six-axis pose)
DATAGRAM_MAX = 256  # the console reads at most this many bytes of a datagram


def _integer(name, value):
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer in 1/1024 units, not %s %r"
                        % (name, type(value).__name__, value)) from None


def _clamp(value, low, high):
    return low if value < low else high if value > high else value


def _pose(tag, value):
    # Zero is written "+0000".
    value = _clamp(_integer(tag, value), -POSE_LIMIT, POSE_LIMIT)
    return "%s%s%04d" % (tag, "-" if value < 0 else "+", abs(value))


def _axis(tag, name, value):
    return "%s%04d" % (tag, _clamp(_integer(name, value), 0, AXIS_LIMIT))


def six_pose(x, y, z, u, v, w):
    """Six-axis pose, 36 bytes: lateral x, longitudinal y, heave z, pitch u,
    roll v, yaw w."""
    return "".join(_pose(t, n) for t, n in zip("xyzuvw", (x, y, z, u, v, w))).encode("ascii")


def three_pose(z, u, v):
    """Three-actuator pose, 18 bytes: heave z, pitch u, roll v."""
    return "".join(_pose(t, n) for t, n in zip("zuv", (z, u, v))).encode("ascii")


def six_axis(a1, a2, a3, a4, a5, a6):
    """Raw positions of actuators 1 to 6, 30 bytes."""
    values = (a1, a2, a3, a4, a5, a6)
    return "".join(_axis(t, "a%d" % (i + 1), n)
                   for i, (t, n) in enumerate(zip("abcdef", values))).encode("ascii")


def three_axis(a1, a2, a3):
    """Raw positions of actuators 1 to 3, 15 bytes."""
    return "".join(_axis(t, "a%d" % (i + 1), n)
                   for i, (t, n) in enumerate(zip("abc", (a1, a2, a3)))).encode("ascii")


def handle(front, back, left, right):
    """The four handle channels, 20 bytes."""
    return (_axis("u", "front", front) + _axis("d", "back", back) + _axis("l", "left", left)
            + _axis("r", "right", right)).encode("ascii")


def run():
    """b"run": the run/stop effect output to 0 (it holds only while run keeps
    coming faster than the console's 20 frames a second)."""
    return b"run"


def stop():
    """b"stop": the run/stop effect output to 1 at the next frame."""
    return b"stop"


class Sender:
    """A UDP socket to one console: host is an IPv4 address or a name (the
    console listens on IPv4), port its LocalPort. Not for two threads at once."""

    def __init__(self, host, port=DEFAULT_PORT):
        if not isinstance(host, str) or not host:
            raise ValueError("host must be a non-empty string, not %r" % (host,))
        port = operator.index(port)
        if not 1 <= port <= 65535:
            raise ValueError("port must be 1..65535, not %d" % port)
        found = socket.getaddrinfo(host, port, socket.AF_INET, socket.SOCK_DGRAM)
        self._address = found[0][4]
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def send(self, message):
        """Sends one message (bytes) as one datagram."""
        if self._socket is None:
            raise ValueError("send on a closed Sender")
        if not isinstance(message, (bytes, bytearray, memoryview)):
            raise TypeError("message must be bytes, not %s" % type(message).__name__)
        if not 1 <= len(message) <= DATAGRAM_MAX:
            raise ValueError("a message is 1..256 bytes, not %d" % len(message))
        self._socket.sendto(message, self._address)

    def close(self):
        if self._socket is not None:
            self._socket.close()
            self._socket = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
