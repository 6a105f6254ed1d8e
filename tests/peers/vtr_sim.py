#!/usr/bin/env python3
"""A VTR on a pty that speaks the public 9-pin RS-422 remote protocol.

Frames: byte 0 = CMD1 in the high nibble and the data count in the low
nibble, byte 1 = CMD2, the data, then a checksum (the sum of all bytes before
it, modulo 256). The VTR answers every command: ACK 10 01, NAK 11 12 with an
error byte (0x04 checksum error, 0x01 undefined command), or data.

Commands understood (CMD1 CMD2): 00 11 device type (12 11 d1 d2); 20 00 stop;
20 01 play; 20 02 record; 20 0F eject; 20 10 fast forward; 20 20 rewind;
2x 11/12/13 jog, var, shuttle forward and 2x 21/22/23 reverse (one speed byte
N runs the tape at 10^(N/32 - 2) times play speed; a second byte N2 goes N2/256
of the way to N+1's speed; 0 stands still); 24 31 cue to the
time in the data; 20 64 / 20 65 edit off / on; 44 04 time preset; 42 30 edit
preset; 61 0C current time sense (74 04 and four BCD bytes: frames, seconds,
minutes, hours; 78 04 with user bits when asked to); 61 20 status sense (the
data's high nibble the first byte, low nibble the count: 7N 20 and N bytes).

The tape does not follow the wall clock: it moves once per current-time
sense, by the transport's speed in frames (play 1 frame; shuttle and jog by
their speed, at least one frame; fast forward and rewind 10 frames). A cue
moves the tape to its target over a number of senses, with "cue in
progress" (status byte 4 bit 0) set until it arrives and "cue complete"
(byte 2 bit 0) after.

The simulator makes its own pty pair and prints the slave's path on its
first output line. It logs each frame it receives and each answer it writes
to the log file, one line each: "<monotonic ns> RX|TX <hex bytes>"; for a
received frame the time is that of its first byte, for an answer that of the
write of its last byte.

Standard input takes one control line at a time (answered by "ok" on
standard output):
  silent 1|0            answer nothing / answer again
  nak ERR [C1C2]        answer the next command (or the next one with these
                        two code bytes, hex) with NAK ERR (hex)
  short C1C2            answer the next command with these code bytes with
                        an ACK instead of its data
  corrupt C1C2          answer the next command with these code bytes as
                        usual but with its checksum byte wrong (a line that
                        corrupts one byte)
  local 1|0             status byte 0 bit 0
  tapeout 1|0           status byte 0 bit 5 (eject sets it as well)
  device D1D2           the device type's two bytes (hex)
  pos HH:MM:SS:FF       the tape position
  cuesteps N            senses a cue takes (default 3)
  cueshort N            a cue stops N frames before its target
  stuck 1|0             the transport runs but the tape does not move
  userbits 1|0          time sense answers 78 04 with user bits
  ping N                stop speaking 9-pin: write one byte ("TX 55"), wait
                        for any byte back ("RX"), N times, then answer "ok"
                        (the far end's plain echo, for timing)
  state                 print "state <mode> <HH:MM:SS:FF> <speed>"
"""
import os
import select
import sys
import time
import tty

FPS = 25
DAY = 24 * 3600 * FPS


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def unbcd(b):
    return (b >> 4) * 10 + (b & 0x0F)


def to_frames(h, m, s, f):
    return ((h * 60 + m) * 60 + s) * FPS + f


def tc_text(fr):
    f = fr % FPS
    s = fr // FPS
    return "%02d:%02d:%02d:%02d" % (s // 3600, (s // 60) % 60, s % 60, f)


class Vtr:
    def __init__(self, master, log):
        self.master = master
        self.log = log
        self.buf = bytearray()
        self.first_at = 0
        self.silent = False
        self.naks = []          # (err, code bytes or None)
        self.shorts = []        # code bytes answered by an ACK
        self.local = False
        self.tapeout = False
        self.device = (0x21, 0x46)
        self.pos = to_frames(10, 0, 0, 0)
        self.mode = "stop"      # stop play record ffwd rewind shuttle still cue
        self.speed = 0          # frames per sense, signed
        self.cue_target = None
        self.cue_left = 0
        self.cue_steps = 3
        self.cue_short = 0
        self.cue_complete = False
        self.stuck = False
        self.userbits = False
        self.edit = False
        self.pings = 0
        self.corrupts = []
        self.corrupt_next = False

    # --- the wire ---------------------------------------------------------
    def write(self, data):
        os.write(self.master, bytes(data))
        self.log.write("%d TX %s\n" % (time.monotonic_ns(), bytes(data).hex()))

    def answer(self, cmd1, cmd2, data=b""):
        frame = bytearray([(cmd1 << 4) | len(data), cmd2]) + bytearray(data)
        frame.append(sum(frame) & 0xFF)
        if self.corrupt_next:
            self.corrupt_next = False
            frame[-1] ^= 0xFF
        self.write(frame)

    def ack(self):
        self.answer(1, 0x01)

    def nak(self, err):
        self.answer(1, 0x12, bytes([err]))

    def ping(self):
        os.write(self.master, b"\x55")
        self.log.write("%d TX 55\n" % time.monotonic_ns())

    def feed(self, data, now):
        if self.pings:
            self.log.write("%d RX %s\n" % (now, data.hex()))
            self.pings -= 1
            if self.pings:
                self.ping()
            else:
                print("ok", flush=True)
            return
        for b in data:
            if not self.buf:
                self.first_at = now
            self.buf.append(b)
            need = (self.buf[0] & 0x0F) + 3
            if len(self.buf) == need:
                frame = bytes(self.buf)
                self.buf.clear()
                self.log.write("%d RX %s\n" % (self.first_at, frame.hex()))
                if not self.silent:
                    self.command(frame)

    # --- commands ---------------------------------------------------------
    def command(self, frame):
        if sum(frame[:-1]) & 0xFF != frame[-1]:
            self.nak(0x04)
            return
        cmd1, count, cmd2 = frame[0] >> 4, frame[0] & 0x0F, frame[1]
        data = frame[2:2 + count]
        code = bytes([frame[0], cmd2])
        for i, (err, want) in enumerate(self.naks):
            if want is None or want == code:
                del self.naks[i]
                self.nak(err)
                return
        if code in self.corrupts:
            self.corrupts.remove(code)
            self.corrupt_next = True
        if code in self.shorts:
            self.shorts.remove(code)
            self.ack()
            return
        if cmd1 == 0 and cmd2 == 0x11:
            self.answer(1, 0x11, bytes(self.device))
        elif cmd1 == 2:
            self.transport(cmd2, data)
        elif cmd1 == 4 and cmd2 == 0x04 and count == 4:
            self.pos = to_frames(unbcd(data[3] & 0x3F), unbcd(data[2] & 0x7F), unbcd(data[1] & 0x7F),
                                 unbcd(data[0] & 0x3F))
            self.ack()
        elif cmd1 == 4 and cmd2 == 0x30:
            self.ack()
        elif cmd1 == 6 and cmd2 == 0x0C:
            self.sense_time()
        elif cmd1 == 6 and cmd2 == 0x20 and count == 1:
            start, n = data[0] >> 4, data[0] & 0x0F
            status = self.status_bytes()
            self.answer(7, 0x20, bytes(status[start:start + n]).ljust(n, b"\0"))
        else:
            self.nak(0x01)

    def transport(self, cmd2, data):
        speed_cmds = (0x11, 0x12, 0x13, 0x21, 0x22, 0x23)
        if self.local and cmd2 != 0x0F:
            self.ack()
            return
        self.cue_complete = False
        if cmd2 == 0x00:
            self.mode, self.speed = "stop", 0
        elif cmd2 == 0x01:
            self.mode, self.speed = "play", 1
        elif cmd2 == 0x02:
            self.mode, self.speed = "record", 1
        elif cmd2 == 0x0F:
            self.mode, self.speed, self.tapeout = "stop", 0, True
        elif cmd2 == 0x10:
            self.mode, self.speed = "ffwd", 10
        elif cmd2 == 0x20:
            self.mode, self.speed = "rewind", -10
        elif cmd2 in speed_cmds and len(data) in (1, 2):
            fine = data[1] if len(data) == 2 else 0
            low = 10 ** (data[0] / 32.0 - 2)
            frames = low + (10 ** ((data[0] + 1) / 32.0 - 2) - low) * fine / 256.0
            sign = -1 if cmd2 & 0x20 else 1
            if data[0] == 0 and fine == 0:
                self.mode, self.speed = "still", 0
            else:
                self.mode = "shuttle"
                self.speed = sign * max(1, int(round(frames)))
        elif cmd2 == 0x31 and len(data) == 4:
            target = to_frames(unbcd(data[3] & 0x3F), unbcd(data[2] & 0x7F), unbcd(data[1] & 0x7F),
                               unbcd(data[0] & 0x3F))
            self.mode, self.speed = "cue", 0
            self.cue_target = (target - self.cue_short) % DAY
            self.cue_left = self.cue_steps
        elif cmd2 == 0x64:
            self.edit = False
        elif cmd2 == 0x65:
            self.edit = True
        else:
            self.nak(0x01)
            return
        self.ack()

    def step(self):
        if self.tapeout or self.stuck:
            return
        if self.mode == "cue":
            self.cue_left -= 1
            if self.cue_left <= 0:
                self.pos = self.cue_target
                self.mode = "still"
                self.cue_complete = True
            return
        self.pos = (self.pos + self.speed) % DAY

    def sense_time(self):
        self.step()
        f = self.pos % FPS
        s = self.pos // FPS
        t = bytes([bcd(f), bcd(s % 60), bcd((s // 60) % 60), bcd(s // 3600)])
        if self.userbits:
            self.answer(7, 0x04, t + bytes([0x01, 0x02, 0x03, 0x04]))
        else:
            self.answer(7, 0x04, t)

    def status_bytes(self):
        s = [0] * 10
        if self.local:
            s[0] |= 0x01
        if self.tapeout:
            s[0] |= 0x20
        m = self.mode
        if m == "play":
            s[1] |= 0x01
        if m == "record":
            s[1] |= 0x03
        if m == "ffwd":
            s[1] |= 0x04
        if m == "rewind":
            s[1] |= 0x08
        if m == "stop":
            s[1] |= 0x20
        if self.cue_complete:
            s[2] |= 0x01
        if m == "still":
            s[2] |= 0x02
        if m == "shuttle":
            s[2] |= 0x20
        if m == "cue":
            s[4] |= 0x01
        if self.edit:
            s[4] |= 0x10
        return s

    # --- control ----------------------------------------------------------
    def control(self, line):
        w = line.split()
        if not w:
            return
        k, a = w[0], w[1:]
        on = bool(a) and a[0] == "1"
        if k == "silent":
            self.silent = on
        elif k == "nak":
            self.naks.append((int(a[0], 16), bytes.fromhex(a[1]) if len(a) > 1 else None))
        elif k == "short":
            self.shorts.append(bytes.fromhex(a[0]))
        elif k == "corrupt":
            self.corrupts.append(bytes.fromhex(a[0]))
        elif k == "local":
            self.local = on
        elif k == "tapeout":
            self.tapeout = on
        elif k == "device":
            d = bytes.fromhex(a[0])
            self.device = (d[0], d[1])
        elif k == "pos":
            h, m, s, f = (int(x) for x in a[0].split(":"))
            self.pos = to_frames(h, m, s, f)
        elif k == "cuesteps":
            self.cue_steps = int(a[0])
        elif k == "cueshort":
            self.cue_short = int(a[0])
        elif k == "stuck":
            self.stuck = on
        elif k == "userbits":
            self.userbits = on
        elif k == "ping":
            self.pings = int(a[0])
            if self.pings:
                self.ping()
                return
        elif k == "state":
            print("state %s %s %d" % (self.mode, tc_text(self.pos), self.speed), flush=True)
            return
        print("ok", flush=True)


def main():
    if len(sys.argv) != 2:
        print("usage: vtr_sim.py LOG", file=sys.stderr)
        return 2
    master, slave = os.openpty()
    tty.setraw(slave)
    tty.setraw(master)
    print(os.ttyname(slave), flush=True)
    log = open(sys.argv[1], "a", buffering=1)
    vtr = Vtr(master, log)
    pending = b""
    while True:
        ready, _, _ = select.select([master, sys.stdin], [], [])
        if master in ready:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            now = time.monotonic_ns()
            if data:
                vtr.feed(data, now)
            else:
                time.sleep(0.005)
        if sys.stdin in ready:
            chunk = os.read(sys.stdin.fileno(), 4096)
            if not chunk:
                return 0
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                vtr.control(line.decode())


if __name__ == "__main__":
    sys.exit(main())
