#!/usr/bin/env python3
"""A scripted far end of a byte line: a pty master, a TCP listener or a TCP
client on 127.0.0.1. It sends bytes in the pieces and gaps a script gives and
records everything that arrives, time-stamped.

Usage:
  far_end.py --pty SCRIPT         makes a pty pair; first line "slave PATH"
  far_end.py --listen SCRIPT      listens on 127.0.0.1, any port; first line "port N"
  far_end.py --connect PORT SCRIPT

SCRIPT is a file of steps, one a line ('#' starts a comment):
  send HEX...         writes the bytes (hex pairs, blanks allowed) at once
  pieces N HEX...     writes the bytes N at a time, as separate writes
  wait MS             sleeps MS milliseconds (still recording)
  expect N [MS]       waits until N bytes in all have arrived (at most MS, 5000)
  quiet MS            waits until nothing has arrived for MS milliseconds
  close               closes the line

Output, after the first line: one line per event, "rx T HEX" for bytes that
arrived and "tx T HEX" for bytes written, T in microseconds since the
script started; "timeout expect N" when an expect ran out; "end" last.
Exit status 0, or 1 when an expect ran out.
"""
import os
import pty
import select
import socket
import sys
import time
import tty


class Line:
    def __init__(self, rfd, wfd, keep=None):
        self.rfd, self.wfd, self.keep = rfd, wfd, keep
        self.start = time.monotonic()
        self.received = 0
        self.last_rx = self.start
        self.events = []
        self.open = True

    def now_us(self):
        return int((time.monotonic() - self.start) * 1e6)

    def pump(self, timeout):
        """Records what arrives within timeout seconds (one wait)."""
        if not self.open:
            time.sleep(max(timeout, 0))
            return
        r, _, _ = select.select([self.rfd], [], [], max(timeout, 0))
        if not r:
            return
        try:
            data = os.read(self.rfd, 4096)
        except OSError:
            data = b""
        if not data:
            self.open = False
            return
        self.received += len(data)
        self.last_rx = time.monotonic()
        self.events.append("rx %d %s" % (self.now_us(), data.hex().upper()))

    def write(self, data):
        t = self.now_us()
        view = memoryview(data)
        while view:
            n = os.write(self.wfd, view)
            view = view[n:]
        self.events.append("tx %d %s" % (t, data.hex().upper()))

    def run_for(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            self.pump(min(left, 0.05))


def parse_hex(words):
    return bytes.fromhex("".join(words))


def run(line, steps):
    ok = True
    for raw in steps:
        words = raw.split("#", 1)[0].split()
        if not words:
            continue
        op, args = words[0], words[1:]
        if op == "send":
            line.write(parse_hex(args))
        elif op == "pieces":
            n = int(args[0])
            data = parse_hex(args[1:])
            for i in range(0, len(data), n):
                line.write(data[i:i + n])
        elif op == "wait":
            line.run_for(int(args[0]) / 1000.0)
        elif op == "expect":
            want = int(args[0])
            limit = time.monotonic() + (int(args[1]) if len(args) > 1 else 5000) / 1000.0
            while line.received < want and time.monotonic() < limit and line.open:
                line.pump(min(0.05, limit - time.monotonic()))
            if line.received < want:
                line.events.append("timeout expect %d" % want)
                ok = False
        elif op == "quiet":
            ms = int(args[0]) / 1000.0
            while line.open and time.monotonic() - line.last_rx < ms:
                line.pump(ms - (time.monotonic() - line.last_rx))
        elif op == "close":
            os.close(line.wfd)
            if line.rfd != line.wfd:
                os.close(line.rfd)
            line.open = False
        else:
            raise SystemExit("unknown step: " + raw)
    return ok


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    mode = argv[1]
    if mode == "--pty":
        master, slave = pty.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        print("slave " + os.ttyname(slave), flush=True)
        # Our copy of the slave keeps the master readable while the other
        # side reopens it.
        line = Line(master, master, keep=slave)
        script = argv[2]
    elif mode == "--listen":
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        print("port %d" % server.getsockname()[1], flush=True)
        conn, _ = server.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        server.close()
        line = Line(conn.fileno(), conn.fileno(), keep=conn)
        script = argv[2]
    elif mode == "--connect":
        conn = socket.create_connection(("127.0.0.1", int(argv[2])))
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        line = Line(conn.fileno(), conn.fileno(), keep=conn)
        script = argv[3]
    else:
        print(__doc__, file=sys.stderr)
        return 2
    with open(script) as f:
        steps = f.read().splitlines()
    line.start = time.monotonic()
    ok = run(line, steps)
    for e in line.events:
        print(e)
    print("end", flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
