#!/usr/bin/env python3
"""An independent viewer of the ZES stream.

Written from the stream's description. A ZES server is a client/server
packet server over TCP (framing as in cls_peer.py). Its message type 1 is a
stream packet: a 36-byte header of nine 32-bit words in the sender's byte
order (version, reserved, audio mask, meter word 1, meter word 2, audio
description size, video description size, audio size, video size), then the
audio description, the video description (each 1276 bytes when its size says
so), the audio bytes and the video bytes. The version word tells the order:
2 as read means the sender's order is ours, a value above 100 means the other
order. A viewer may send message type 2, a 16-byte control packet in its own
byte order: mark 1, the audio mask, two further words.

Usage: zes_viewer.py PORT [--bind IP] [--slow] [--control MASK]
  --bind IP       connect from this local address
  --slow          a 4 KB receive buffer, and no reading until the line "read"
                  arrives on standard input
  --control MASK  once configured, send a control packet (big-endian, words
                  1, MASK, 7, 9)

Prints "connected" once the server's configuration is answered, one line
per stream packet:
  packet ORDER MASK METER1 METER2 ADESC VDESC ASIZE VSIZE AKIND VKIND
(ORDER "le" or "be", numbers in hex, AKIND/VKIND the descriptions' kind
field or "-"), "control" when the control packet went out, "closed" when
the server closed the connection, and "quiet" (slow mode) after one second
without data. Ends when standard input closes. Exits 1 with a reason on any
packet that breaks the layout.
"""

import os
import select
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cls_peer import F_CONFIG, F_PRIVATE, F_POLL_REPLY, F_POLL_REQ, Link, fail, message, packet  # noqa: E402
from cls_tcp_peer import Closed, ServerLink, stamp  # noqa: E402

DESC = 1276
HEADER_SIZE = 36


def config():
    """Our configuration: no keep-alive, packets up to 40000 bytes."""
    return struct.pack(">HHHHHHIIII", 5, 0, 0, 0, 0, 0, 0x4D414320, 0x0BADCAFE, 0, 40000) + b"\0" * 12


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def stream_packet(data):
    if len(data) < HEADER_SIZE:
        fail("a stream packet of %d bytes" % len(data))
    order = "<" if struct.unpack("<I", data[:4])[0] <= 100 else ">"
    words = struct.unpack(order + "9I", data[:HEADER_SIZE])
    version, _, mask, m1, m2, adesc, vdesc, asize, vsize = words
    if version not in (1, 2):
        fail("version %d" % version)
    for s in (adesc, vdesc):
        if s not in (0, DESC):
            fail("description size %d" % s)
    total = HEADER_SIZE + adesc + vdesc + asize + vsize
    if total != len(data):
        fail("sizes add up to %d, the message holds %d" % (total, len(data)))
    at = HEADER_SIZE
    kinds = []
    for s in (adesc, vdesc):
        if s:
            # The kind word sits at byte 72 of a description.
            kinds.append(data[at + 72:at + 76].decode("latin-1")[::-1 if order == "<" else 1])
            at += s
        else:
            kinds.append("-")
    say("packet %s %x %x %x %x %x %x %x %s %s" % ("le" if order == "<" else "be", mask, m1, m2, adesc, vdesc,
                                                  asize, vsize, kinds[0].replace(" ", "_"),
                                                  kinds[1].replace(" ", "_")))


def main():
    args = sys.argv[1:]
    if not args:
        sys.stderr.write(__doc__)
        return 2
    port = int(args[0])
    bind = None
    slow = False
    control = None
    i = 1
    while i < len(args):
        if args[i] == "--bind":
            bind = args[i + 1]
            i += 2
        elif args[i] == "--slow":
            slow = True
            i += 1
        elif args[i] == "--control":
            control = int(args[i + 1], 0)
            i += 2
        else:
            fail("unknown argument " + args[i])
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if slow:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    if bind:
        sock.bind((bind, 0))
    sock.settimeout(20)
    sock.connect(("127.0.0.1", port))
    link = ServerLink(os.dup(sock.fileno()))
    sock.close()
    link.sock.settimeout(20)
    reading = not slow
    connected = False
    stdin_open = True
    while True:
        fds = [0] if stdin_open else []
        # Until configured we always read; a slow viewer then stops.
        if reading or not connected:
            fds.append(link.sock.fileno())
        if not fds:
            break
        ready = select.select(fds, [], [], 1.0)[0]
        if not ready:
            if slow and reading:
                say("quiet")
                reading = False
            continue
        if 0 in ready:
            line = sys.stdin.readline()
            if not line:
                stdin_open = False
                break
            if line.strip() == "read":
                reading = True
        while link.sock.fileno() in ready and (reading or not connected):
            try:
                events = list(link.next_events())
            except Closed:
                say("closed")
                reading = False
                connected = True
                break
            for ev in events:
                if ev[0] == "own" and ev[1] == b"NILL":
                    link.send(packet(b"NILL", F_CONFIG, config(), 40, 1, 1))
                    link.send(packet(b"\0\0\0\x0b", F_PRIVATE, b"\0" * 64, 64, 1, 1))
                    connected = True
                    say("connected")
                    if control is not None:
                        link.send(*message(b"\0\0\0\x02", struct.pack(">4I", 1, control, 7, 9)))
                        say("control")
                elif ev[0] == "poll" and ev[1] & F_POLL_REQ:
                    link.send(packet(b"POLL", F_POLL_REPLY, stamp() + b"\0" * 8, 16, 1, 1))
                elif ev[0] == "message":
                    if ev[1] != b"\0\0\0\x01":
                        fail("unexpected message %r" % ev[1])
                    stream_packet(ev[2])
            # Whole packets may already wait in the buffer.
            if len(link.buffer) < 44:
                break
    return 0


if __name__ == "__main__":
    sys.exit(main())
