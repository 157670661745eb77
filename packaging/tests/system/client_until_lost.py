"""A client of the board that keeps asking until the line goes away.

    python3 client_until_lost.py SECONDS

Connects (through the daemon when its socket is there), says "connected",
then reads the MCU's version every tenth of a second. When a read fails it
prints the failure's result code and exits 0; when every read for SECONDS
succeeded it exits 1: the line it was told would vanish never did.
"""

import sys
import time

import korvane

limit = float(sys.argv[1])
with korvane.connect() as board:
    print("connected, MCU version", board.mcu_version(), flush=True)
    deadline = time.monotonic() + limit
    reads = 0
    while time.monotonic() < deadline:
        try:
            board.mcu_version()
        except korvane.KorvaneError as error:
            print(f"lost the line after {reads} reads: code {error.code} ({error})", flush=True)
            sys.exit(0)
        reads += 1
        time.sleep(0.1)
print(f"the line never went away in {limit:g} s ({reads} reads)", flush=True)
sys.exit(1)
