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
  malformed         sends what a broken line or a hurried automation sends,
                    one row at a time, and checks each answer against the
                    public rule, then that a status sense right after it is
                    answered (the line stays usable). One line per row:
                    "row NAME ok|bad got=HH ... probe=ok|missing", then
                    "malformed bad=K".
  speed FPS MS HH HH ...
                    sends a jog, variable or shuttle command (CMD-1 CMD-2 and
                    one or two speed bytes), then reads the LTC time (61 0C
                    01) as often as it is answered for MS milliseconds and
                    measures the tape's speed from the moments the time
                    changed (FPS frames a second): "speed expected=R
                    measured=R changes=N", R in times play speed, negative
                    backwards, expected from the speed data by the public law
                    below.
  senses            presets user bits and the in and out points, then asks
                    each time and data sense the public protocol defines
                    and checks its answer's form and data, and the direction
                    bit of status sense after forward and reverse motion: one
                    line per row "row NAME ok|bad got=HH ...", then
                    "senses bad=K".
  monotonic FPS MS  reads the standing time, sends play (20 01), then reads
                    the time (61 0C 03) for MS milliseconds: "monotonic
                    standing=TC first=TC last=TC back=K reads=N", K the reads
                    that came before the one before them or before the
                    standing time.
  quit              ends the controller.

Speed data of jog (x1), variable (x2) and shuttle (x3), forward 2x 1x and
reverse 2x 2x: one byte N runs the tape at 10^(N/32 - 2) times play speed
(0x20 one tenth, 0x40 play speed, 0x4F about 2.9 times); a second byte N2
adds N2/256 of the step from N to N+1. Status byte 2 bit 2 is set while the
tape runs in reverse.

Current time sense 61 0C with the data bit of what is asked: 01 LTC time
(74 04), 02 VITC time (74 06), 04 timer 1 (74 00), 08 timer 2 (74 01), 10 LTC
user bits (74 05, the four user-bit bytes alone), 20 VITC user bits (74 07);
11 LTC time with its user bits (78 04), 22 VITC time with its (78 06). In and
out data sense 60 10 / 60 11 answer 74 10 / 74 11 with the point's time.

The public rules the malformed rows check: a block with a wrong checksum is
refused with NAK 11 12 and error bit 04 and not executed; a block left
incomplete (its count says more bytes than come, or its bytes come more
than 10 ms apart) is dropped after the inter-byte time-out, answered with
NAK bit 80 or not at all, and the next block is served; blocks that arrive
together are each answered, in order; a command the device does not know
is refused with NAK bit 01.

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


def split_frames(data):
    """Received bytes as frames, each as long as its count nibble says."""
    frames, i = [], 0
    while i < len(data):
        n = (data[i] & 0x0F) + 3
        frames.append(bytes(data[i:i + n]))
        i += n
    return frames


def well_formed(f):
    return len(f) >= 3 and len(f) == (f[0] & 0x0F) + 3 and checksum(f[:-1]) == f[-1]


def is_nak(f, bit):
    return well_formed(f) and f[0] == 0x11 and f[1] == 0x12 and f[2] == bit


def is_sense(f, cmd2):
    return well_formed(f) and f[0] & 0xF0 == 0x70 and f[1] == cmd2


STATUS = [0x61, 0x20, 0x05]
TIME = [0x61, 0x0C, 0x03]


def only_timeouts(frames):
    return all(is_nak(f, 0x80) for f in frames)


def timeouts_then(frames, last):
    return bool(frames) and only_timeouts(frames[:-1]) and last(frames[-1])


# Each row: a name, the writes (milliseconds to wait before each, its bytes),
# and the check of every frame that came back.
MALFORMED = [
    ("wrong checksum", [(0, bytes([0x20, 0x00, 0x21]))], lambda fs: len(fs) == 1 and is_nak(fs[0], 0x04)),
    ("count above the data", [(0, bytes([0x61, 0x20]))], only_timeouts),
    ("bytes 50 ms apart", [(0, bytes([0x61, 0x20])), (50, bytes([0x05, 0x86]))], only_timeouts),
    ("two blocks in one write", [(0, frame(STATUS) + frame(TIME))],
     lambda fs: len(fs) == 2 and is_sense(fs[0], 0x20) and is_sense(fs[1], 0x04)),
    ("truncated, a pause, a valid block", [(0, bytes([0x61, 0x20])), (50, frame(STATUS))],
     lambda fs: timeouts_then(fs, lambda f: is_sense(f, 0x20))),
    ("undefined group", [(0, frame([0xE0, 0x00]))], lambda fs: len(fs) == 1 and is_nak(fs[0], 0x01)),
]


def collect(fd, quiet_ms):
    got = b""
    while select.select([fd], [], [], quiet_ms / 1000.0)[0]:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got


def malformed(c):
    """Runs the rows; the number that broke the rule."""
    bad = 0
    # Playing first: the corrupted stop of the first row must leave it so.
    c.command([0x20, 0x01])
    for name, writes, check in MALFORMED:
        c.drain()
        for wait, data in writes:
            if wait:
                time.sleep(wait / 1000.0)
            c.write(data)
        got = collect(c.fd, 200)
        good = check(split_frames(got))
        reply, _ = c.command(STATUS)
        probed = reply is not None and is_sense(reply, 0x20)
        if name == "wrong checksum":
            probed = probed and bool(reply[3] & 0x01)  # still playing: the stop was not executed
        ok = good and probed
        bad += 0 if ok else 1
        print("row %s %s got=%s probe=%s" % (name, "ok" if ok else "bad", got.hex(" ").upper(),
                                             "ok" if probed else "missing"), flush=True)
    c.command([0x20, 0x00])
    print("malformed bad=%d" % bad, flush=True)


def law(data):
    """The tape speed of speed data, in times play speed (0 stands still)."""
    n = data[0]
    fine = data[1] if len(data) > 1 else 0
    if n == 0 and fine == 0:
        return 0.0
    low = 10 ** (n / 32.0 - 2)
    return low + (10 ** ((n + 1) / 32.0 - 2) - low) * fine / 256.0


def frames_of(body, fps):
    """Frames of the time code in a time-data reply."""
    f, s, m, h = body[2] & 0x3F, body[3] & 0x7F, body[4] & 0x7F, body[5] & 0x3F
    return ((bcd(h) * 60 + bcd(m)) * 60 + bcd(s)) * fps + bcd(f)


def read_time(c, cmd, fps):
    reply, _ = c.command(cmd, timeout=1.0)
    if not reply or not well_formed(reply) or reply[0] != 0x74:
        return None
    return frames_of(reply, fps)


def speed(c, fps, ms, cmd):
    """Runs the tape by cmd and measures its speed from the time changes."""
    reply, _ = c.command(cmd)
    expected = law(cmd[2:]) * (-1 if cmd[1] & 0x20 else 1)
    changes = []
    last = None
    end = time.monotonic() + ms / 1000.0
    while time.monotonic() < end:
        f = read_time(c, [0x61, 0x0C, 0x01], fps)
        now = time.monotonic()
        if f is None:
            continue
        if last is not None and f != last:
            changes.append((now, f))
        last = f
    c.command([0x20, 0x00])
    measured = 0.0
    if len(changes) >= 2:
        (t0, f0), (t1, f1) = changes[0], changes[-1]
        measured = (f1 - f0) / ((t1 - t0) * fps)
    print("speed expected=%.4f measured=%.4f changes=%d" % (expected, measured, len(changes)), flush=True)


def senses(c):
    """The time and data senses and the direction bit, row by row."""
    ub = [0x11, 0x22, 0x33, 0x44]
    tin = [0x01, 0x02, 0x03, 0x00]
    tout = [0x04, 0x05, 0x06, 0x00]
    c.command([0x44, 0x05] + ub)   # user bits preset
    c.command([0x44, 0x14] + tin)  # in entry with data
    c.command([0x44, 0x15] + tout)  # out entry with data

    def time_form(cmd2):
        return lambda f: well_formed(f) and f[0] == 0x74 and f[1] == cmd2

    def data(head, payload):
        return lambda f: well_formed(f) and list(f[:-1]) == head + payload

    def time_and_ub(cmd2):
        return lambda f: well_formed(f) and f[0] == 0x78 and f[1] == cmd2 and list(f[6:10]) == ub

    def direction(reverse):
        return lambda f: is_sense(f, 0x20) and len(f) >= 6 and bool(f[4] & 0x04) == reverse

    rows = [
        ("LTC time", None, [0x61, 0x0C, 0x01], time_form(0x04)),
        ("timer 1", None, [0x61, 0x0C, 0x04], time_form(0x00)),
        ("timer 2", None, [0x61, 0x0C, 0x08], time_form(0x01)),
        ("LTC user bits", None, [0x61, 0x0C, 0x10], data([0x74, 0x05], ub)),
        ("VITC user bits", None, [0x61, 0x0C, 0x20], lambda f: well_formed(f) and f[0] == 0x74 and f[1] == 0x07),
        ("LTC time and user bits", None, [0x61, 0x0C, 0x11], time_and_ub(0x04)),
        ("VITC time and user bits", None, [0x61, 0x0C, 0x22], time_and_ub(0x06)),
        ("in data sense", None, [0x60, 0x10], data([0x74, 0x10], tin)),
        ("out data sense", None, [0x60, 0x11], data([0x74, 0x11], tout)),
        ("shuttle forward", [0x21, 0x13, 0x40], STATUS, direction(False)),
        ("shuttle reverse", [0x21, 0x23, 0x40], STATUS, direction(True)),
        ("jog reverse", [0x21, 0x21, 0x20], STATUS, direction(True)),
        ("variable reverse", [0x22, 0x22, 0x30, 0x80], STATUS, direction(True)),
        ("jog forward", [0x21, 0x11, 0x20], STATUS, direction(False)),
        ("play", [0x20, 0x01], STATUS, direction(False)),
    ]
    bad = 0
    for name, before, cmd, check in rows:
        if before:
            c.command(before)
        reply, _ = c.command(cmd)
        ok = reply is not None and check(reply)
        bad += 0 if ok else 1
        got = reply.hex(" ").upper() if reply else ""
        print("row %s %s got=%s" % (name, "ok" if ok else "bad", got), flush=True)
    c.command([0x20, 0x00])
    print("senses bad=%d" % bad, flush=True)


def monotonic(c, fps, ms):
    """Play from standing: does the time read ever go back?"""
    standing = read_time(c, TIME, fps)
    c.command([0x20, 0x01])
    reads, back, prev = [], 0, standing
    end = time.monotonic() + ms / 1000.0
    while time.monotonic() < end:
        f = read_time(c, TIME, fps)
        if f is None:
            continue
        if prev is not None and f < prev:
            back += 1
        reads.append(f)
        prev = f
    c.command([0x20, 0x00])

    def tc(f):
        if f is None:
            return "none"
        return "%02d:%02d:%02d:%02d" % (f // (3600 * fps), f // (60 * fps) % 60, f // fps % 60, f % fps)

    print("monotonic standing=%s first=%s last=%s back=%d reads=%d" %
          (tc(standing), tc(reads[0] if reads else None), tc(reads[-1] if reads else None), back, len(reads)),
          flush=True)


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
            elif op == "malformed":
                malformed(c)
            elif op == "speed":
                speed(c, int(args[0]), int(args[1]), parse_hex(args[2:]))
            elif op == "senses":
                senses(c)
            elif op == "monotonic":
                monotonic(c, int(args[0]), int(args[1]))
            elif op == "quit":
                break
            else:
                print("error unknown " + op, flush=True)
        except (ValueError, IndexError) as e:
            print("error " + str(e), flush=True)
    os.close(master)


if __name__ == "__main__":
    main()
