#!/usr/bin/env python3
"""A seat's motion controller as the station's test sees it: listens for
the console's position frames on the controller port and writes one JSON
line per frame whose positions differ from the one before, with the
wall-clock time in milliseconds of its arrival.

    frame_listener.py OUT-FILE [SECONDS]"""

import json
import socket
import sys
import time

out = open(sys.argv[1], "w", buffering=1)
end = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 3600)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 7408))
s.settimeout(0.5)
last = None
print(json.dumps({"event": "listening"}), file=out)
while time.monotonic() < end:
    try:
        data = s.recv(256)
    except socket.timeout:
        continue
    ms = time.time() * 1000.0
    if len(data) != 50:
        print(json.dumps({"ms": ms, "short": data.hex()}), file=out)
        continue
    positions = [int.from_bytes(data[20 + 4 * i:24 + 4 * i], "big") for i in range(6)]
    if positions != last:
        print(json.dumps({"ms": ms, "p": positions}), file=out)
        last = positions
