#!/usr/bin/python3
"""A third-party Modbus TCP server as the seat's I/O module: Debian's pymodbus
(python3-pymodbus) serving 16 discrete inputs, all 1 (closed) at the start.

Driven like kestrel-io-module, one command a line on standard input:
    set ADDR 0|1
    quit
and each change printed on standard output with the CLOCK_MONOTONIC time in
nanoseconds at which the server answers with it:
    changed ADDR VALUE NS

    pymodbus_module.py ADDRESS PORT [UNIT]
"""
import asyncio
import sys
import time

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusTcpServer

INPUTS = 16


async def commands(store, server):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = (await reader.readline()).decode().strip()
        if not line or line == "quit":
            # The end of the input or quit: the test is done with us.
            await server.shutdown()
            return
        words = line.split()
        if len(words) == 3 and words[0] == "set":
            address, value = int(words[1]), int(words[2])
            # Function code 2 reads the "d" block.
            store.setValues(2, address, [value])
            print("changed %d %d %d" % (address, value, time.monotonic_ns()), flush=True)
        else:
            print("what is %r?" % line, file=sys.stderr, flush=True)


async def main():
    host, port = sys.argv[1], int(sys.argv[2])
    unit = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    # zero_mode: address 0 is the first input, as on the wire.
    store = ModbusSlaveContext(di=ModbusSequentialDataBlock(0, [1] * INPUTS), zero_mode=True)
    context = ModbusServerContext(slaves={unit: store}, single=False)
    server = ModbusTcpServer(context, address=(host, port), allow_reuse_address=True)
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    print("pymodbus module: listening on %s:%d as unit %d" % (host, port, unit),
          file=sys.stderr, flush=True)
    await commands(store, server)
    serving.cancel()


asyncio.run(main())
