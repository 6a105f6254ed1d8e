#!/usr/bin/env python3
"""A 9-pin (RS-422 VTR protocol) controller, written from the public
protocol description, on a pty pair of its own.

Frames, both ways: CMD-1 (function group in the high nibble, the number of
data bytes in the low nibble), CMD-2, the data bytes, then a checksum byte:
the sum of all preceding bytes modulo 256. The VTR answers every command:
10 01 acknowledge, 11 12 NN negative acknowledge (NN error bits), 12 11 XX YY
device type, 7N ... sense data (74/78 time data, 7N 20 status data).

Timecode in data: frames, seconds, minutes, hours, one byte each, two BCD
digits; the high bits of the frames (drop frame, colour frame), seconds
(field) and hours (binary group flags) bytes are flags, not digits.

The controller makes its own pty pair and prints the slave's path on
standard output; the program under test opens that path as its serial port.
It then reads commands from standard input, one per line, and answers each
with one line on standard output:

  send HH HH ...    CMD-1 CMD-2 data (CMD-1's count nibble must match the data
                    given); the checksum is added. Answer: "reply HH ... us=N"
                    (the reply without its checksum; N the microseconds from
                    the command's last byte written to the reply's first byte
                    read), with " tc=HH:MM:SS:FF" for time data; or "timeout",
                    or "badsum HH ..." when the checksum is wrong.
  sendq HH HH ...   as send, without waiting for a reply: "sent".
  take MS           everything received within MS milliseconds of quiet:
                    "got HH ..." (may be empty).
  poll N MS         N polls, one every MS milliseconds, of status sense
                    (61 20 05) and current time sense (61 0C 03) in turn;
                    answers "poll median=US p99=US bad=K" (K replies missing
                    or malformed).
  quit              ends the controller.

Reading a reply: the first byte gives the data count, so a reply is read to
its end; bytes that arrive before a command is sent are discarded.
"""
import os
import select
import statistics
import sys
import time
import tty


def checksum(data):
    return sum(data) & 0xFF


def frame(cmd):
    """cmd: CMD-1, CMD-2, data. Returns the frame with its checksum."""
    if len(cmd) < 2 or (cmd[0] & 0x0F) != len(cmd) - 2:
        raise ValueError("count nibble does not match the data")
    return bytes(cmd) + bytes([checksum(cmd)])


def bcd(b):
    return (b >> 4) * 10 + (b & 0x0F)


def timecode(data):
    f, s, m, h = data[0] & 0x3F, data[1] & 0x7F, data[2] & 0x7F, data[3] & 0x3F
    return "%02d:%02d:%02d:%02d" % (bcd(h), bcd(m), bcd(s), bcd(f))


class Controller:
    def __init__(self, fd):
        self.fd = fd

    def drain(self):
        while select.select([self.fd], [], [], 0)[0]:
            try:
                if not os.read(self.fd, 4096):
                    return
            except OSError:
                return

    def read_exact(self, n, deadline):
        out = b""
        while len(out) < n:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return out
            try:
                chunk = os.read(self.fd, n - len(out))
            except OSError:
                return out
            if not chunk:
                return out
            out += chunk
        return out

    def write(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.fd], [])
            n = os.write(self.fd, view)
            view = view[n:]

    def command(self, cmd, timeout=2.0):
        """Sends one command and reads its reply: (reply bytes with checksum
        or None, microseconds to the first reply byte)."""
        self.drain()
        self.write(frame(cmd))
        sent = time.monotonic_ns()
        deadline = time.monotonic() + timeout
        first = self.read_exact(1, deadline)
        if not first:
            return None, 0
        latency = (time.monotonic_ns() - sent) // 1000
        count = first[0] & 0x0F
        rest = self.read_exact(count + 2, deadline)
        reply = first + rest
        if len(reply) != count + 3:
            return None, latency
        return reply, latency


def describe(reply, latency):
    body, total = reply[:-1], reply[-1]
    text = " ".join("%02X" % b for b in body)
    if checksum(body) != total:
        return "badsum " + text
    line = "reply %s us=%d" % (text, latency)
    if body[0] in (0x74, 0x78) and len(body) >= 6 and body[1] in (0x00, 0x04, 0x06, 0x14):
        line += " tc=" + timecode(body[2:6])
    return line


def parse_hex(words):
    return [int(w, 16) for w in words]


def main():
    master, slave = os.openpty()
    tty.setraw(slave)
    tty.setraw(master)
    os.set_blocking(master, False)
    print(os.ttyname(slave), flush=True)
    c = Controller(master)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        op, args = words[0], words[1:]
        try:
            if op == "send":
                reply, us = c.command(parse_hex(args))
                print(describe(reply, us) if reply else "timeout", flush=True)
            elif op == "sendq":
                c.drain()
                c.write(frame(parse_hex(args)))
                print("sent", flush=True)
            elif op == "take":
                ms = int(args[0]) if args else 100
                got = b""
                while select.select([master], [], [], ms / 1000.0)[0]:
                    chunk = os.read(master, 4096)
                    if not chunk:
                        break
                    got += chunk
                print(("got " + " ".join("%02X" % b for b in got)).rstrip(), flush=True)
            elif op == "poll":
                n, ms = int(args[0]), int(args[1])
                times, bad = [], 0
                polls = ([0x61, 0x20, 0x05], [0x61, 0x0C, 0x03])
                start = time.monotonic()
                for i in range(n):
                    reply, us = c.command(polls[i % 2], timeout=1.0)
                    if reply and checksum(reply[:-1]) == reply[-1] and reply[0] & 0xF0 == 0x70:
                        times.append(us)
                    else:
                        bad += 1
                    wait = start + (i + 1) * ms / 1000.0 - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
                times.sort()
                med = statistics.median(times) if times else 0
                p99 = times[min(len(times) - 1, int(len(times) * 0.99))] if times else 0
                print("poll median=%d p99=%d bad=%d" % (med, p99, bad), flush=True)
            elif op == "quit":
                break
            else:
                print("error unknown " + op, flush=True)
        except (ValueError, IndexError) as e:
            print("error " + str(e), flush=True)
    os.close(master)


if __name__ == "__main__":
    main()
