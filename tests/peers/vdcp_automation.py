#!/usr/bin/env python3
"""An automation system that drives a VDCP disk recorder.

Written from the public description of the VDCP protocol (serial, 38,400
baud 8-O-1, frames STX, byte count, command byte, code, data, checksum; the
one-byte ACK 0x04 and NAK 0x05 with an error byte) and the command table of
the recorder under test. It is the master: it sends a command and waits for
its answer before the next.

It waits for the recorder on a pty of its own (--pty; the slave's path is the
first line it prints) or on a TCP port of 127.0.0.1 it listens on (--tcp;
the port is the first line), then plays a clip the way a playout automation
does: open the port, read the clip list in both id forms, cue, wait for the
cue, play, poll status and position, still, stop, and tries a few things a
recorder must refuse or flag. It prints one JSON object per step and a last
line {"ok": true|false, ...}; the exit code is 0 when every check held.

With --malformed it opens the port and then sends what a broken line or a
hurried automation sends, one row at a time, each checked against the
public rule and followed by a probe (30.01) that must be answered: a frame
with a wrong checksum is refused with NAK and error bit 04 and not executed;
a frame left incomplete (its count says more bytes than come, or its bytes
come more than 10 ms apart) is dropped after the inter-byte time-out,
answered with NAK bit 80 or not at all; frames that arrive together are each
answered, in order; a command the recorder does not know is refused with
NAK bit 01.

With --stop it cues and plays, stops (10.00) and checks that the position
holds for two seconds and port status no longer shows play; then plays
without a cue (10.01), stops, and checks the same.

With --record ID it then prepares a recording of that id (20.23), records
(10.02) and stops (10.00), and finds the id in the list; --record-hold lets
the recording run that many seconds, checking that the port shows record
throughout and no longer once stopped.
"""

import argparse
import json
import os
import pty
import select
import socket
import sys
import termios
import time
import tty

STX, ACK, NAK = 0x02, 0x04, 0x05


class Link:
    """Byte I/O on a pty master or an accepted socket."""

    def __init__(self, fd=None, sock=None):
        self.fd, self.sock = fd, sock

    def write(self, data):
        if self.sock:
            self.sock.sendall(data)
        else:
            os.write(self.fd, data)

    def read(self, timeout):
        fd = self.sock.fileno() if self.sock else self.fd
        r, _, _ = select.select([fd], [], [], timeout)
        if not r:
            return b""
        try:
            return self.sock.recv(4096) if self.sock else os.read(fd, 4096)
        except OSError:
            return b""


def checksum(body):
    # The two's complement of the sum from the command byte to the last data
    # byte, so that those bytes and the checksum add up to 0 modulo 256.
    return (-sum(body)) & 0xFF


def frame(command, code, data=b""):
    body = bytes([command, code]) + data
    return bytes([STX, len(body)]) + body + bytes([checksum(body)])


class Answer:
    def __init__(self, kind, command=None, code=None, data=b"", error=None):
        self.kind, self.command, self.code, self.data, self.error = kind, command, code, data, error

    def __repr__(self):
        return "Answer(%s %s %s %s %s)" % (self.kind, self.command, self.code, self.data.hex(), self.error)


class Recorder:
    def __init__(self, link, log, wait=2.0):
        self.link, self.log, self.buf, self.wait = link, log, b"", wait

    def _need(self, n, deadline):
        while len(self.buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer")
            self.buf += self.link.read(left)

    def send(self, command, code, data=b"", timeout=None):
        self.buf = b""
        self.link.write(frame(command, code, data))
        self.sent_ns = time.monotonic_ns()  # the command's last byte is out
        deadline = time.monotonic() + (self.wait if timeout is None else timeout)
        self._need(1, deadline)
        first = self.buf[0]
        if first == ACK:
            self.buf = self.buf[1:]
            return Answer("ack")
        if first == NAK:
            self._need(2, deadline)
            err = self.buf[1]
            self.buf = self.buf[2:]
            return Answer("nak", error=err)
        if first != STX:
            raise ValueError("stray byte %02x" % first)
        self._need(2, deadline)
        count = self.buf[1]
        self._need(2 + count + 1, deadline)
        body = self.buf[2:2 + count]
        chk = self.buf[2 + count]
        self.buf = self.buf[3 + count:]
        if checksum(body) != chk:
            raise ValueError("bad checksum")
        return Answer("reply", body[0], body[1], bytes(body[2:]))

    def sense(self, command, code, data=b"", timeout=None):
        a = self.send(command, code, data, timeout)
        if a.kind != "reply":
            raise ValueError("no reply to %02x.%02x: %r" % (command, code, a))
        if a.command != command or a.code != ((code + 0x80) & 0xFF):
            raise ValueError("reply %02x.%02x to %02x.%02x" % (a.command, a.code, command, code))
        return a.data


def fixed_id(name):
    return name.encode("latin-1")[:8].ljust(8, b" ")


def var_id(name):
    b = name.encode("latin-1")
    return bytes([len(b)]) + b


def bcd_time(b):
    d = [((x >> 4) * 10 + (x & 15)) for x in b[:4]]
    return "%02d:%02d:%02d:%02d" % (d[3], d[2], d[1], d[0])


def read_list(rec, variable):
    """30.11 then 30.02 while the count of ids still to come is not 0."""
    t = 0xB0 if variable else 0x30
    ids, data = [], rec.sense(t, 0x11)
    for _ in range(1000):
        remaining = (data[0] << 8) | data[1]
        if variable:
            n = data[2]
            if n:
                ids.append(data[3:3 + n].decode("latin-1"))
        elif len(data) >= 10:
            ids.append(data[2:10].decode("latin-1").rstrip(" "))
        if remaining == 0:
            break
        data = rec.sense(t, 0x02)
    return ids


def port_status(rec, mask=0x07):
    d = rec.sense(0x30, 0x05, bytes([mask]))
    if d[0] != mask:
        raise ValueError("mask not echoed")
    out, at = {}, 1
    if mask & 1:
        out["port"], out["selected"] = d[at], d[at + 1]
        at += 2
    if mask & 2:
        out["second"] = d[at]
        at += 1
    if mask & 4:
        out["errors"] = list(d[at:at + 3])
        at += 3
    return out


def open_port(rec, steps):
    """A recorder that is still starting misses the first frames: ask for
    the port (each ask given 2 s) until it answers."""
    deadline = time.monotonic() + steps.get("wait", 10)
    while True:
        try:
            return rec.sense(0x30, 0x01, bytes([1, 0]), timeout=2.0) == b"\x01"
        except TimeoutError:
            if time.monotonic() > deadline:
                raise


def scenario(rec, clips, steps):
    ok = True

    def step(name, good, **info):
        nonlocal ok
        ok = ok and bool(good)
        rec.log(dict(step=name, ok=bool(good), **info))

    step("open port", open_port(rec, steps))

    fixed = read_list(rec, False)
    step("list fixed", fixed == [c[:8] for c in clips], ids=fixed)
    var = read_list(rec, True)
    step("list variable", var == clips, ids=var)

    e = rec.sense(0x30, 0x16, fixed_id(clips[0]))
    n = rec.sense(0x30, 0x16, fixed_id("NOSUCH"))
    step("id exists", e == b"\x01\x00\x00" and n == b"\x00\x01\x00", known=e.hex(), unknown=n.hex())

    size = rec.sense(0xB0, 0x14, var_id(clips[0]))
    step("id size", len(size) == 4, duration=bcd_time(size))

    a = rec.send(0xA0, 0x24, var_id(clips[0]))
    step("cue", a.kind == "ack")
    seen_busy, done = False, False
    deadline = time.monotonic() + max(5.0, rec.wait)
    while time.monotonic() < deadline:
        s = port_status(rec)
        seen_busy = seen_busy or bool(s["port"] & 0x40)
        if s["port"] & 0x80:
            done = True
            break
        time.sleep(0.02)
    step("cue done", done, port=s["port"], errors=s["errors"])

    a = rec.send(0x10, 0x01)
    s = port_status(rec)
    step("play", a.kind == "ack" and s["port"] & 0x04, port=s["port"])

    active = rec.sense(0x30, 0x07)
    step("active id", active == b"\x01" + fixed_id(clips[0]), reply=active.hex())

    t = rec.sense(0x30, 0x06, b"\x02")
    step("timecode", t[0] == 2 and len(t) == 5, time=bcd_time(t[1:]))
    if steps.get("counts"):
        # A playing recorder's timecode moves on.
        later, deadline = t, time.monotonic() + max(5.0, rec.wait)
        while later == t and time.monotonic() < deadline:
            time.sleep(0.1)
            later = rec.sense(0x30, 0x06, b"\x02")
        step("timecode counts", later != t, first=bcd_time(t[1:]), later=bcd_time(later[1:]))
    # A clip that must be seen on air plays on a while before it is stilled.
    time.sleep(steps.get("hold", 0))

    a = rec.send(0x10, 0x04)
    s = port_status(rec)
    step("still", a.kind == "ack" and s["port"] & 0x08, port=s["port"])

    a = rec.send(0x20, 0x24, fixed_id("NOSUCH"))
    s = port_status(rec, 0x04)
    step("cue unknown", a.kind == "ack" and s["errors"][1] & 0x40, errors=s["errors"])
    s = port_status(rec, 0x04)
    step("errors cleared", s["errors"] == [0, 0, 0], errors=s["errors"])

    a = rec.send(0x30, 0x55)
    step("undefined request", a.kind == "nak" and a.error == 0x01)
    a = rec.send(0x20, 0x26, fixed_id(clips[0]))
    step("delete refused", a.kind == "nak" and a.error == 0x01)

    a = rec.send(0x10, 0x00)
    active = rec.sense(0x30, 0x07)
    step("stop", a.kind == "ack" and active == b"\x00", active=active.hex())

    new = steps.get("record")
    if new:
        # Prepare a recording of ten seconds (BCD frames, seconds, minutes,
        # hours), wait for it, record, stop: the new id is listed.
        a = rec.send(0x20, 0x23, fixed_id(new) + bytes([0x00, 0x10, 0x00, 0x00]))
        done, deadline = False, time.monotonic() + max(5.0, rec.wait)
        while time.monotonic() < deadline:
            s = port_status(rec)
            if s["port"] & 0x80:
                done = True
                break
            time.sleep(0.02)
        step("record init", a.kind == "ack" and done, port=s["port"], errors=s["errors"])
        a = rec.send(0x10, 0x02)
        s = port_status(rec)
        step("record", a.kind == "ack" and s["port"] & 0x04, port=s["port"])
        hold = steps.get("record_hold")
        if hold:
            # A recording made for air runs a while; the port shows record
            # all along.
            recording, deadline = True, time.monotonic() + hold
            while time.monotonic() < deadline:
                recording = recording and bool(port_status(rec)["port"] & 0x04)
                time.sleep(0.1)
            step("still recording", recording)
        a = rec.send(0x10, 0x00)
        step("record stop", a.kind == "ack")
        if hold:
            stopped, deadline = False, time.monotonic() + max(5.0, rec.wait)
            while not stopped and time.monotonic() < deadline:
                s = port_status(rec)
                stopped = not (s["port"] & 0x04)
                time.sleep(0.02)
            step("record stopped", stopped, port=s["port"])
        listed, deadline = [], time.monotonic() + max(5.0, rec.wait)
        while new not in listed and time.monotonic() < deadline:
            listed = read_list(rec, True)
        step("recorded listed", new in listed, ids=listed)
    return ok


def refused_cue(rec, clips, steps):
    """A cue of a clip the recorder cannot read: it is refused with the
    cue-failed error, and the recorder answers the next poll."""
    ok = True

    def step(name, good, **info):
        nonlocal ok
        ok = ok and bool(good)
        rec.log(dict(step=name, ok=bool(good), **info))

    a = rec.send(0xA0, 0x24, var_id(clips[0]))
    step("cue", a.kind == "ack")
    s, deadline = port_status(rec), time.monotonic() + max(15.0, rec.wait)
    while s["port"] & 0x40 and time.monotonic() < deadline:
        time.sleep(0.02)
        s = port_status(rec)
    step("cue refused", not s["port"] & 0xC0 and s["errors"][1] & 0x40, port=s["port"], errors=s["errors"])
    s = port_status(rec)
    step("next poll answered", s["errors"] == [0, 0, 0], port=s["port"], errors=s["errors"])
    return ok


def timed_records(rec, count, hold):
    """Records count clips Lat01, Lat02... of two seconds each: prepare, wait
    for cue/init done, wait a little (so that the record falls on another
    part of the frame each time), record, wait, stop. Each record's step
    gives the monotonic time at which the record command's last byte went
    out; the recorder under test must start on the frame after it plus its
    stated record latency."""
    ok = True
    for i in range(count):
        new = "Lat%02d" % (i + 1)
        a = rec.send(0x20, 0x23, fixed_id(new) + bytes([0x00, 0x02, 0x00, 0x00]))
        done, deadline = False, time.monotonic() + max(5.0, rec.wait)
        while not done and time.monotonic() < deadline:
            done = bool(port_status(rec)["port"] & 0x80)
            time.sleep(0.02)
        time.sleep((i * 7 % 25) * 0.004)
        r = rec.send(0x10, 0x02)
        sent = rec.sent_ns
        good = a.kind == "ack" and done and r.kind == "ack"
        time.sleep(hold)
        rec.send(0x10, 0x00)
        stopped, deadline = False, time.monotonic() + max(5.0, rec.wait)
        while not stopped and time.monotonic() < deadline:
            stopped = not (port_status(rec)["port"] & 0x04)
            time.sleep(0.02)
        ok = ok and good and stopped
        rec.log(dict(step="timed record", ok=bool(good and stopped), id=new, sent_ns=sent))
    return ok


def cue_and_wait(rec, clip, pause):
    """Cues clip by its variable id and polls the port status, pause seconds
    apart, until it says cue/init done: the cue's answer and whether it did."""
    a = rec.send(0xA0, 0x24, var_id(clip))
    done, deadline = False, time.monotonic() + max(5.0, rec.wait)
    while not done and time.monotonic() < deadline:
        done = bool(port_status(rec)["port"] & 0x80)
        time.sleep(pause)
    return a, done


def timed_play(rec, clip, hold):
    """Cues clip, plays it the moment the port says cue/init done, lets it
    play hold seconds and stops. The step gives the monotonic time at which
    the play command's last byte went out: the clip's first frame must be on
    the output a few frames later."""
    a, done = cue_and_wait(rec, clip, 0)
    p = rec.send(0x10, 0x01)
    sent = rec.sent_ns
    time.sleep(hold)
    s = rec.send(0x10, 0x00)
    good = a.kind == "ack" and done and p.kind == "ack" and s.kind == "ack"
    rec.log(dict(step="timed play", ok=bool(good), id=clip, sent_ns=sent))
    return good


def collect(link, quiet):
    """Everything that arrives until nothing has for quiet seconds."""
    got = b""
    while True:
        chunk = link.read(quiet)
        if not chunk:
            return got
        got += chunk


def split_answers(data):
    """Received bytes as answers: ("ack",), ("nak", bits), ("reply", body, good checksum) or ("junk", bytes)."""
    out, i = [], 0
    while i < len(data):
        b = data[i]
        if b == ACK:
            out.append(("ack",))
            i += 1
        elif b == NAK and i + 1 < len(data):
            out.append(("nak", data[i + 1]))
            i += 2
        elif b == STX and i + 1 < len(data) and i + 3 + data[i + 1] <= len(data):
            n = data[i + 1]
            body = data[i + 2:i + 2 + n]
            out.append(("reply", bytes(body), checksum(body) == data[i + 2 + n]))
            i += 3 + n
        else:
            out.append(("junk", bytes(data[i:])))
            break
    return out


def is_reply(a, command, code):
    return a[0] == "reply" and a[2] and a[1][0] == command and a[1][1] == ((code + 0x80) & 0xFF)


def only_timeouts(answers):
    return all(a == ("nak", 0x80) for a in answers)


def malformed(rec, clips):
    """The rows of the malformed table; True when every one held."""
    good_open = frame(0x30, 0x01)
    rows = [
        # The recorder plays (10.01) before this row: a corrupted stop must
        # leave it playing.
        ("wrong checksum", [(0, frame(0x10, 0x00)[:-1] + b"\x01")], lambda a: a == [("nak", 0x04)], True),
        ("count above the data", [(0, bytes([STX, 0x05, 0x30, 0x05]))], only_timeouts, False),
        ("bytes 50 ms apart", [(0, bytes([STX, 0x03, 0x30, 0x05])), (50, bytes([0x01, 0xCA]))], only_timeouts, False),
        ("two frames in one write", [(0, good_open + frame(0x30, 0x07))],
         lambda a: len(a) == 2 and is_reply(a[0], 0x30, 0x01) and is_reply(a[1], 0x30, 0x07), False),
        ("cue then play in one write", [(0, frame(0x20, 0x24, fixed_id(clips[0])) + frame(0x10, 0x01))],
         lambda a: a == [("ack",), ("ack",)], False),
        ("truncated, a pause, a valid frame", [(0, bytes([STX, 0x03, 0x30])), (50, good_open)],
         lambda a: bool(a) and only_timeouts(a[:-1]) and is_reply(a[-1], 0x30, 0x01), False),
        ("undefined immediate command", [(0, frame(0x10, 0x7F))], lambda a: a == [("nak", 0x01)], False),
        ("undefined preset command", [(0, frame(0x20, 0x7F))], lambda a: a == [("nak", 0x01)], False),
    ]
    ok = True
    for name, writes, check, playing in rows:
        if playing:
            rec.send(0x10, 0x01)
        for wait, data in writes:
            if wait:
                time.sleep(wait / 1000.0)
            rec.link.write(data)
        got = collect(rec.link, 0.2)
        held = check(split_answers(got))
        try:
            probed = rec.sense(0x30, 0x01) == b"\x01"
            if playing:
                probed = probed and bool(port_status(rec)["port"] & 0x04)
        except (TimeoutError, ValueError):
            probed = False
        ok = ok and held and probed
        rec.log(dict(step="malformed " + name, ok=bool(held and probed), got=got.hex(), probe=probed))
    rec.send(0x10, 0x00)
    return ok


def position(rec):
    return rec.sense(0x30, 0x06, b"\x02")[1:]


def stop_holds(rec, clips, steps):
    """Cue and play, or play without a cue; then stop: the position holds
    for two seconds and port status no longer shows play."""
    ok = True

    def step(name, good, **info):
        nonlocal ok
        ok = ok and bool(good)
        rec.log(dict(step=name, ok=bool(good), **info))

    for cued in (True, False):
        what = "cued" if cued else "uncued"
        if cued:
            a = rec.send(0xA0, 0x24, var_id(clips[0]))
            done, deadline = False, time.monotonic() + max(5.0, rec.wait)
            while a.kind == "ack" and time.monotonic() < deadline:
                if port_status(rec)["port"] & 0x80:
                    done = True
                    break
                time.sleep(0.02)
            step("cue " + what, done)
        a = rec.send(0x10, 0x01)
        first, later, deadline = position(rec), None, time.monotonic() + max(5.0, rec.wait)
        while time.monotonic() < deadline:
            time.sleep(0.1)
            later = position(rec)
            if later != first:
                break
        step("play " + what, a.kind == "ack" and later != first, first=bcd_time(first), later=bcd_time(later))
        a = rec.send(0x10, 0x00)
        time.sleep(0.2)  # the player's last frame before it stands
        held = position(rec)
        time.sleep(2.0)
        after = position(rec)
        s = port_status(rec)
        step("stop holds " + what, a.kind == "ack" and held == after and not (s["port"] & 0x04),
             stopped=bcd_time(held), two_seconds_later=bcd_time(after), port=s["port"])
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pty", action="store_true")
    ap.add_argument("--tcp", action="store_true")
    ap.add_argument("--clips", required=True, help="comma-separated ids the recorder lists, in order")
    ap.add_argument("--wait", type=float, default=10.0, help="seconds to wait for the recorder")
    ap.add_argument("--answer-wait", type=float, default=2.0,
                    help="seconds to wait for each answer (and at least 5 for a change) once the recorder has answered")
    ap.add_argument("--go", action="store_true", help="start asking only after a line on standard input")
    ap.add_argument("--counts", action="store_true", help="check that the timecode moves while playing")
    ap.add_argument("--hold", type=float, default=0.0, help="seconds the clip plays on before it is stilled")
    ap.add_argument("--record", help="an id to record after the play, then find in the list")
    ap.add_argument("--record-hold", type=float, default=0.0,
                    help="seconds the recording runs before it is stopped; then the port must stop showing record")
    ap.add_argument("--record-times", type=int, default=0,
                    help="record this many clips, each record command timed, then time the play of the first "
                         "clip, instead of the play")
    ap.add_argument("--malformed", action="store_true", help="run the malformed table instead of the play")
    ap.add_argument("--stop", action="store_true", help="check that stop stands the recorder instead of the play")
    ap.add_argument("--refused", action="store_true", help="cue the first clip, which the recorder cannot read")
    args = ap.parse_args()
    clips = args.clips.split(",")

    def log(obj):
        print(json.dumps(obj), flush=True)

    if args.pty:
        master, slave = pty.openpty()
        tty.setraw(slave)
        attrs = termios.tcgetattr(slave)
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        print(os.ttyname(slave), flush=True)
        link = Link(fd=master)
    else:
        srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv.bind(("127.0.0.1", 0))
        srv.listen(1)
        print(srv.getsockname()[1], flush=True)
        srv.settimeout(args.wait)
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            log({"ok": False, "why": "the recorder never connected"})
            return 1
        srv.close()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        link = Link(sock=conn)

    if args.go:
        sys.stdin.readline()
    rec = Recorder(link, log, args.answer_wait)
    try:
        steps = {"counts": args.counts, "record": args.record, "record_hold": args.record_hold, "wait": args.wait,
                 "hold": args.hold}
        if args.record_times:
            opened = open_port(rec, steps)
            rec.log(dict(step="open port", ok=opened))
            ok = opened and timed_records(rec, args.record_times, max(args.record_hold, 0.5))
            ok = ok and timed_play(rec, clips[0], 1.0)
        elif args.malformed or args.stop or args.refused:
            opened = open_port(rec, steps)
            rec.log(dict(step="open port", ok=opened))
            run = malformed if args.malformed else refused_cue if args.refused else stop_holds
            ok = opened and (run(rec, clips) if args.malformed else run(rec, clips, steps))
        else:
            ok = scenario(rec, clips, steps)
    except Exception as e:  # a missing or malformed answer ends the run
        log({"ok": False, "why": str(e)})
        return 1
    log({"ok": ok})
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
