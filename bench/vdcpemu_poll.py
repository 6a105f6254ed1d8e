#!/usr/bin/env python3
"""How fast the emulated disk recorder answers in the running application.

An automation master polls port status (30.05, mask 07) and position
(30.06, timecode) in turn, one every frame (40 ms), over a pty pair whose
other end is the application's VDCP emulator line. The application runs a
simulation player the emulator is attached to and 30 more simulation
players idling. Measured: from the command's last byte written to the
reply's first byte read. The reference, in the same run and on the same pty
pair before the application opens it: a plain echo process on the other
end that writes back every byte it reads, polled the same way.

Usage: bench/vdcpemu_poll.py BINARY [--polls N] [--players N] [--reference-polls N]
  BINARY  the application (build/release/bin/clipspinner for figures that
          mean something); it runs from a copy in a temporary folder, its
          settings holding the players and the emulator on the pty.
Prints the median and the 99th percentile of both, and their ratios.
"""
import argparse
import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
import ninepin_controller as nine  # noqa: E402
import vdcp_automation as vdcp  # noqa: E402

sys.path.insert(0, HERE)
import vtremu_poll as vtr  # noqa: E402
from vtremu_poll import unit  # noqa: E402

FRAME = 0.040
POLLS = ((0x30, 0x05, b"\x07"), (0x30, 0x06, b"\x02"))
SIMULATION = 0x4


class Line(nine.Controller):
    def ask(self, command, code, data, timeout=1.0):
        """One frame; (reply bytes, microseconds to the first byte)."""
        self.drain()
        self.write(vdcp.frame(command, code, data))
        sent = time.monotonic_ns()
        deadline = time.monotonic() + timeout
        first = self.read_exact(1, deadline)
        if not first:
            return b"", 0
        us = (time.monotonic_ns() - sent) // 1000
        if first[0] != vdcp.STX:
            return first, us
        count = self.read_exact(1, deadline)
        if not count:
            return b"", 0
        return first + count + self.read_exact(count[0] + 1, deadline), us


def poll(line, n, echo=False):
    times, bad = [], 0
    start = time.monotonic()
    for i in range(n):
        command, code, data = POLLS[i % 2]
        reply, us = line.ask(command, code, data)
        good = len(reply) >= 5 and reply[0] == vdcp.STX
        if good and not echo:
            body = reply[2:-1]
            good = vdcp.checksum(body) == reply[-1] and body[1] == (code | 0x80)
        if good:
            times.append(us)
        else:
            bad += 1
        wait = start + (i + 1) * FRAME - time.monotonic()
        if wait > 0:
            time.sleep(wait)
    return times, bad


def emulator_settings(port):
    # The emulator's settings: its line (the address record of the VTR
    # emulator's, 456 bytes), then the recorder's defaults: shuttle 75 % at
    # 460, play latency 40 at 468, play port 1 at 470, cued latency 40 at 476.
    d = bytearray(vtr.emulator_settings(port)[:456]) + bytearray(1988 - 456)
    struct.pack_into("<f", d, 460, 75.0)
    struct.pack_into("<H", d, 468, 40)
    d[470] = 1
    struct.pack_into("<H", d, 476, 40)
    return bytes(d)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--polls", type=int, default=1000)
    ap.add_argument("--players", type=int, default=30, help="simulation players idling beside the attached one")
    ap.add_argument("--reference-polls", type=int, default=0,
                    help="polls of the plain echo (default: as many as --polls; fewer for a long soak)")
    args = ap.parse_args()

    master, slave, slave_path = vtr.open_line()
    line = Line(master)
    # Reference: a plain echo on the slave, in a process of its own.
    echo_polls = args.reference_polls or args.polls
    echo_times, echo_bad = vtr.echo_reference(slave, lambda: poll(line, echo_polls, echo=True))
    line.drain()

    def ready():  # up once the port is granted
        reply, _ = line.ask(0x30, 0x01, b"\x01\x00", timeout=0.5)
        return len(reply) >= 5 and reply[2:4] == b"\x30\x81"

    players = unit(30, 1, "Sim 30", flags=SIMULATION)
    for i in range(args.players):
        players += unit(14, 100 + i, "Idle %d" % (i + 1))
    result = vtr.run_application(args.binary, players,
                                 unit(10, 2, "VDCP Emu", driver=emulator_settings("AUTO"), attached=1), "AUTO",
                                 slave_path, ready, lambda: poll(line, args.polls), "vdcpemu-bench-")
    os.close(master)
    os.close(slave)
    if result is None:
        print("the emulated recorder never answered")
        return 1
    vtr.report("VDCP emulator", "%d each (30.05 and 30.06 in turn, one per frame), %d more players idling"
               % (args.polls, args.players), *result, echo_times, echo_bad)
    return 0


if __name__ == "__main__":
    sys.exit(main())
