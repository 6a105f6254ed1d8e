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

Usage: bench/vdcpemu_poll.py BINARY [--polls N] [--players N]
  BINARY  the application (build/release/bin/clipspinner for figures that
          mean something); it runs from a copy in a temporary folder, its
          settings holding the players and the emulator on the pty.
Prints the median and the 99th percentile of both, and their ratios.
"""
import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
import ninepin_controller as nine  # noqa: E402
import vdcp_automation as vdcp  # noqa: E402

sys.path.insert(0, HERE)
import vtremu_poll as vtr  # noqa: E402
from vtremu_poll import percentiles, unit  # noqa: E402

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
    args = ap.parse_args()

    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    os.set_blocking(master, False)
    slave_path = os.ttyname(slave)
    line = Line(master)

    # Reference: a plain echo on the slave, in a process of its own.
    echo = subprocess.Popen(
        [sys.executable, "-c",
         "import os,sys\nfd=int(sys.argv[1])\nwhile True:\n b=os.read(fd,256)\n if not b: break\n os.write(fd,b)\n",
         str(slave)], pass_fds=(slave,))
    time.sleep(0.2)
    echo_times, echo_bad = poll(line, args.polls, echo=True)
    echo.kill()
    echo.wait()
    line.drain()

    work = tempfile.mkdtemp(prefix="vdcpemu-bench-")
    try:
        exe = os.path.join(work, "clipspinner")
        shutil.copy(args.binary, exe)
        here = os.path.dirname(args.binary)
        for cand in (os.path.join(here, "..", "resources", "VARN Clipspinner Pro.zkr"),
                     os.path.join(here, "VARN Clipspinner Pro.zkr")):
            if os.path.exists(cand):
                shutil.copy(cand, os.path.join(work, "VARN Clipspinner Pro.zkr"))
                break
        settings = os.path.join(work, "VARN Clipspinner Pro Settings", "VARN Clipspinner Pro")
        os.makedirs(settings)
        players = unit(30, 1, "Sim 30", flags=SIMULATION)
        for i in range(args.players):
            players += unit(14, 100 + i, "Idle %d" % (i + 1))
        with open(os.path.join(settings, "QLX Device Setup.intel"), "wb") as f:
            f.write(players)
        with open(os.path.join(settings, "QLX Emulator Setup.intel"), "wb") as f:
            f.write(unit(10, 2, "VDCP Emu", driver=emulator_settings("AUTO"), attached=1))
        env = dict(os.environ, ZK_SERIAL_PORTS="AUTO=" + slave_path)
        log = open(os.path.join(work, "stderr.txt"), "wb")
        app = subprocess.Popen([exe], cwd=work, env=env, stderr=log, stdout=subprocess.DEVNULL)
        try:
            # Up once the port is granted.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                reply, _ = line.ask(0x30, 0x01, b"\x01\x00", timeout=0.5)
                if len(reply) >= 5 and reply[2:4] == b"\x30\x81":
                    break
            else:
                print("the emulated recorder never answered")
                return 1
            emu_times, emu_bad = poll(line, args.polls)
        finally:
            app.send_signal(signal.SIGINT)
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    os.close(master)
    os.close(slave)

    em, ep = percentiles(emu_times)
    rm, rp = percentiles(echo_times)
    print("polls: %d each (30.05 and 30.06 in turn, one per frame), %d more players idling"
          % (args.polls, args.players))
    print("VDCP emulator: median %d us, p99 %d us, missing %d" % (em, ep, emu_bad))
    print("plain echo:    median %d us, p99 %d us, missing %d" % (rm, rp, echo_bad))
    print("ratio: median %.1f, p99 %.1f" % (em / max(rm, 1), ep / max(rp, 1)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
