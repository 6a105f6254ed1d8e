#!/usr/bin/env python3
"""An independent ZES server that sends its stream in big-endian order.

Written from the stream's description (see zes_viewer.py for the packet
layout). A stream description is a 1276-byte record; the fields used here
(all big-endian, as a big-endian sender writes them): u16 size at 0, the
kind at 72, the format at 76, the audio format at 124, u16 channels at 132,
u16 bits per sample at 134, the 16.16 sample rate at 136, the samples per
frame at 140, the codec at 252, u16 width at 268, u16 height at 270.

Usage: zes_sender.py   listen on this host, print the port, serve one client
(client/server framing as in cls_tcp_peer.py) and print "connected" once
its configuration has come. Then commands on standard input, each answered
with "sent" on standard output:
  whole       a version-2 packet: mask 0x30003, meters 0x11223344 and
              0x55667788, both descriptions, audio bytes 01..08, video bytes
              a0..af
  plain N     version 2, mask 0x30003, no descriptions, 4 audio bytes of
              value N, no video
  v1          a version-1 packet whose mask and meter words hold 5, 6, 7,
              with 4 audio bytes 0x71
  wrap        sizes whose 32-bit sum wraps around to the message's length
  desc1000    an audio description size of 1000, with 1000 bytes after it
  burst N     N "plain" packets numbered 0..N-1, written at once
  take        read until the client's next message (first any it sent
              while connecting) and print
              "message TYPE SIZE HEX" (type as a number)
  close       close the connection
Ends when standard input closes.
"""

import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cls_peer import F_CONFIG, F_PRIVATE, F_POLL_REPLY, F_POLL_REQ, message, packet  # noqa: E402
from cls_tcp_peer import Closed, ServerLink, config, stamp  # noqa: E402

DESC = 1276
MASK, METER1, METER2 = 0x30003, 0x11223344, 0x55667788


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def description(audio):
    d = bytearray(DESC)
    struct.pack_into(">H", d, 0, DESC)
    if audio:
        d[72:76] = b"radi"
        d[76:80] = b"NONE"
        d[124:128] = b"twos"
        struct.pack_into(">HHII", d, 132, 2, 16, 0xBB800000, 1920)
    else:
        d[72:76] = b"cvid"
        d[76:80] = b"dvc "
        d[252:256] = b"dvc "
        struct.pack_into(">HH", d, 268, 720, 576)
    return bytes(d)


def header(version, mask, m1, m2, adesc, vdesc, asize, vsize):
    return struct.pack(">9I", version, 0, mask, m1, m2, adesc, vdesc, asize, vsize)


def stream(data):
    return message(b"\0\0\0\x01", data)


def plain(n):
    return header(2, MASK, METER1, METER2, 0, 0, 4, 0) + bytes([n & 255]) * 4


def command(line):
    words = line.split()
    if not words:
        return []
    c = words[0]
    if c == "whole":
        audio, video = bytes(range(1, 9)), bytes(range(0xA0, 0xB0))
        body = (header(2, MASK, METER1, METER2, DESC, DESC, len(audio), len(video)) + description(True) +
                description(False) + audio + video)
        return stream(body)
    if c == "plain":
        return stream(plain(int(words[1])))
    if c == "v1":
        return stream(header(1, 5, 6, 7, 0, 0, 4, 0) + b"\x71" * 4)
    if c == "wrap":
        # 36 + 0xFFFFFFF0 + 0x20 is 0x100000034: 52 in 32 bits.
        return stream(header(2, MASK, METER1, METER2, 0, 0, 0xFFFFFFF0, 0x20) + b"\x55" * 16)
    if c == "desc1000":
        return stream(header(2, MASK, METER1, METER2, 1000, 0, 0, 0) + b"\x66" * 1000)
    if c == "burst":
        out = []
        for i in range(int(words[1])):
            out += stream(plain(i))
        return out
    raise SystemExit("zes_sender: unknown command " + c)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # Every address of this host: the client/server layer may reach "this
    # machine" through its own interface address rather than loopback.
    listener.bind(("0.0.0.0", 0))
    listener.listen(1)
    say(str(listener.getsockname()[1]))
    listener.settimeout(20)
    conn, _ = listener.accept()
    link = ServerLink(os.dup(conn.fileno()))
    conn.close()
    link.sock.settimeout(20)
    link.send(packet(b"NILL", F_CONFIG, config(0), 40, 1, 1))
    link.send(packet(b"\0\0\0\x0b", F_PRIVATE, b"\0" * 64, 64, 1, 1))
    # Messages the client sends as its connection opens wait for "take".
    early = []
    try:
        configured = False
        while not configured:
            for ev in link.next_events():
                if ev[0] == "own" and ev[1] == b"NILL":
                    configured = True
                elif ev[0] == "message":
                    early.append(ev)
                elif ev[0] == "poll" and ev[1] & F_POLL_REQ:
                    link.send(packet(b"POLL", F_POLL_REPLY, ev[2][:8] + stamp(), 16, 1, 1))
    except Closed:
        raise SystemExit("zes_sender: the client left before its configuration")
    say("connected")
    for line in sys.stdin:
        if line.strip() == "take":
            got = early.pop(0) if early else None
            while got is None:
                for ev in link.next_events():
                    if ev[0] == "message":
                        got = ev
                    elif ev[0] == "poll" and ev[1] & F_POLL_REQ:
                        link.send(packet(b"POLL", F_POLL_REPLY, ev[2][:8] + stamp(), 16, 1, 1))
            say("message %d %d %s" % (struct.unpack(">I", got[1])[0], len(got[2]), got[2].hex()))
            continue
        if line.strip() == "close":
            link.sock.close()
            say("sent")
            continue
        packets = command(line)
        # One write, so a burst reaches the client at once.
        link.sock.sendall(b"".join(packets))
        say("sent")
    return 0


if __name__ == "__main__":
    sys.exit(main())
