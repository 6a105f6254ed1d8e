#!/usr/bin/env python3
"""A video disk recorder that answers VDCP, for tests of a controller.

Written from the public description of the VDCP protocol: serial, 38,400
baud 8-O-1; frames STX, byte count (command byte to last data byte), command
byte (type in the high nibble, unit in the low), code, data, checksum (the
bytes from the command byte on and the checksum add up to 0 modulo 256);
immediate and preset commands are answered with the one byte ACK 0x04 or NAK
0x05 and an error byte; sense requests with a frame of the request's type
and its code + 0x80. Types 8 to 0xB are types 0 to 3 with ids sent as a
length byte and the characters instead of 8 characters padded with spaces.

The recorder has one port. It starts idle (port status 0x01). A cue (20.24,
20.25) or a record preparation (20.23) is acknowledged; the port status then
shows cue/init (0x02) after --cue-polls status requests and cue/init done
(0x80) after as many more (never with --never-done). Play, still, stop,
variable play and jog change the port status as a recorder does.

It waits on a pty of its own (--pty; the slave's path is the first line it
prints) or on a TCP port of 127.0.0.1 (--tcp; the port is the first line).
Every command received is printed as a line "rx TT.CC HEXDATA". Lines on
its standard input change it while it runs:
  busy N          the next N port status replies show busy (0x40)
  silent 1|0      answer nothing / answer again
  refuse TT.CC    answer that command with NAK 01 from now on
  badsum TT.CC    corrupt the checksum of the next reply frame to it
  short TT.CC N   cut the next reply frame to it to N data bytes
  error B1 B2 B3  the error status bytes
It ends when its input closes.
"""

import argparse
import os
import pty
import select
import socket
import sys
import termios
import tty

STX, ACK, NAK = 0x02, 0x04, 0x05


def bcd(n):
    return ((n // 10) << 4) | (n % 10)


def time_bytes(h, m, s, f):
    # Frames first, each field packed BCD.
    return bytes([bcd(f), bcd(s), bcd(m), bcd(h)])


def parse_time(text):
    h, m, s, f = (int(x) for x in text.split(":"))
    return h, m, s, f


def frames_to_time(n, fps=25):
    f = n % fps
    n //= fps
    return n // 3600, (n // 60) % 60, n % 60, f


class Recorder:
    def __init__(self, args):
        self.device = args.device.encode("latin-1")
        self.clips = []
        for item in args.clips.split(",") if args.clips else []:
            name, _, dur = item.partition("=")
            self.clips.append((name.encode("latin-1"), parse_time(dur) if dur else (0, 0, 10, 0)))
        self.storage = parse_time(args.storage)
        self.cue_polls = args.cue_polls
        self.never_done = args.never_done
        self.ps = 0x01
        self.selected = 0
        self.cue_count = -1
        self.busy = 0
        self.silent = False
        self.refused = set()
        self.badsum = set()
        self.short = {}
        self.errors = [0, 0, 0]
        self.position = 0
        self.list_left = []

    def control(self, line):
        words = line.split()
        if not words:
            return
        key = words[0]
        if key == "busy":
            self.busy = int(words[1])
        elif key == "silent":
            self.silent = words[1] == "1"
        elif key == "refuse":
            self.refused.add(words[1].upper())
        elif key == "badsum":
            self.badsum.add(words[1].upper())
        elif key == "short":
            self.short[words[1].upper()] = int(words[2])
        elif key == "error":
            self.errors = [int(w, 0) for w in words[1:4]]

    def reply(self, typ, code, data, name):
        if name in self.short:
            data = data[: self.short.pop(name)]
        body = bytes([typ << 4, code]) + data
        sum_ = (-sum(body)) & 0xFF
        if name in self.badsum:
            self.badsum.discard(name)
            sum_ ^= 0x5A
        return bytes([STX, len(body)]) + body + bytes([sum_])

    def read_id(self, data, variable):
        if variable:
            n = data[0] if data else 0
            return data[1 : 1 + n], 1 + n
        return data[:8].rstrip(b" \0"), 8

    def put_id(self, name, variable):
        if variable:
            return bytes([len(name)]) + name
        return name[:8].ljust(8, b" ")

    def list_answer(self, typ, code, variable, name):
        take = self.list_left[:2]
        self.list_left = self.list_left[2:]
        data = len(self.list_left).to_bytes(2, "big")
        for name, _ in take:
            data += self.put_id(name, variable)
        return self.reply(typ, code | 0x80, data, name)

    def handle(self, cmdbyte, code, data):
        typ = cmdbyte >> 4
        base = typ & 0x7
        variable = bool(typ & 0x8)
        name = "%X%X.%02X" % (typ, 0, code)
        print("rx %s %s" % (name, data.hex()), flush=True)
        if self.silent:
            return b""
        if name in self.refused:
            return bytes([NAK, 0x01])
        if base in (1, 2):
            self.immediate(base, code, data, variable)
            return bytes([ACK])
        if base != 3:
            return bytes([NAK, 0x01])
        if code == 0x01:  # open port
            return self.reply(typ, 0x81, bytes([1]), name)
        if code == 0x05:
            mask = data[0] if data else 0
            ps = self.ps
            if self.cue_count >= 0:
                self.cue_count += 1
                if self.cue_count >= self.cue_polls and self.ps & 0x02 == 0 and not self.ps & 0x80:
                    self.ps = 0x02
                    self.cue_count = 0 if not self.never_done else -1
                elif self.cue_count >= self.cue_polls and self.ps & 0x02:
                    self.ps = 0x80
                    self.cue_count = -1
                ps = self.ps
            if self.busy:
                self.busy -= 1
                ps |= 0x40
            out = bytes([mask])
            lens = [None, 1, 3, 1, 4, 3, 1, 0]
            for bit in range(8):
                if mask & (1 << bit):
                    if bit == 0:
                        out += bytes([ps, self.selected])
                    elif bit == 2:
                        out += bytes(self.errors)
                    else:
                        out += bytes(lens[bit])
            return self.reply(typ, 0x85, out, name)
        if code == 0x06:
            if self.ps & 0x04:
                self.position += 1
            return self.reply(typ, 0x86, bytes([data[0] if data else 0]) +
                              time_bytes(*frames_to_time(self.position)), name)
        if code == 0x08:
            return self.reply(typ, 0x88, self.device, name)
        if code == 0x10:
            mask = data[0] if data else 0
            out = bytes([mask])
            for bit, n in enumerate([8, 2, 1, 2, 4, 1]):
                if mask & (1 << bit):
                    if bit == 0:
                        out += time_bytes(*self.storage) + bytes(4 + (4 if mask & 0x40 else 0))
                    elif bit == 1 and mask & 0x40:
                        out += bytes(4)
                    else:
                        out += bytes(n)
            return self.reply(typ, 0x90, out, name)
        if code == 0x11:
            self.list_left = list(self.clips)
            return self.list_answer(typ, code, variable, name)
        if code == 0x02:
            return self.list_answer(typ, code, variable, name)
        if code == 0x14:
            ident, _ = self.read_id(data, variable)
            for n, dur in self.clips:
                if n == ident:
                    return self.reply(typ, 0x94, time_bytes(*dur), name)
            return self.reply(typ, 0x94, bytes(4), name)
        return bytes([NAK, 0x01])

    def immediate(self, base, code, data, variable):
        if base == 1:
            if code == 0x00:
                self.ps = 0x01
            elif code in (0x01, 0x06, 0x02):
                self.ps = 0x04
            elif code == 0x04:
                self.ps = 0x08
            elif code == 0x07:
                self.ps = 0x10
            elif code == 0x08:
                self.ps = 0x20
            self.cue_count = -1
            return
        if code in (0x23, 0x24, 0x25):
            self.ps = 0x00
            self.cue_count = 0
        elif code == 0x22 and data:
            self.selected = data[0]


def main():
    ap = argparse.ArgumentParser()
    g = ap.add_mutually_exclusive_group(required=True)
    g.add_argument("--pty", action="store_true")
    g.add_argument("--tcp", action="store_true")
    ap.add_argument("--device", default="VDCP:RECORDER")
    ap.add_argument("--clips", default="")
    ap.add_argument("--storage", default="01:00:00:00")
    ap.add_argument("--cue-polls", type=int, default=2)
    ap.add_argument("--never-done", action="store_true")
    args = ap.parse_args()
    rec = Recorder(args)
    sock = listener = None
    if args.pty:
        master, slave = pty.openpty()
        tty.setraw(slave)
        print(os.ttyname(slave), flush=True)
        fd = master
    else:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        print(listener.getsockname()[1], flush=True)
        sock, _ = listener.accept()
        fd = sock.fileno()
    buf = b""
    stdin = sys.stdin.fileno()
    pending = b""
    while True:
        r, _, _ = select.select([fd, stdin], [], [])
        if stdin in r:
            chunk = os.read(stdin, 4096)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                rec.control(line.decode())
        if fd in r:
            try:
                got = sock.recv(4096) if sock else os.read(fd, 4096)
            except OSError:
                got = b""
            if not got:
                if sock:
                    return
                continue
            buf += got
            while buf:
                if buf[0] != STX:
                    buf = buf[1:]
                    continue
                if len(buf) < 2 or len(buf) < 3 + buf[1]:
                    break
                n = buf[1]
                body = buf[2 : 2 + n]
                ok = (sum(body) + buf[2 + n]) & 0xFF == 0
                buf = buf[3 + n :]
                if not ok or n < 2:
                    out = bytes([NAK, 0x04])
                else:
                    out = rec.handle(body[0], body[1], body[2:])
                if out:
                    if sock:
                        sock.sendall(out)
                    else:
                        os.write(fd, out)


if __name__ == "__main__":
    main()
