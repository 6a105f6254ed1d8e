#!/usr/bin/env python3
"""An independent peer of the client/server packet protocol.

Written from the protocol's description: every packet is a 44-byte header
followed by its payload. Header bytes 0-15 belong to the sender and are
ignored here; from byte 16 seven big-endian 32-bit words follow: the magic
'MwAf', the message type, the flags, the message's total size, this packet's
payload size, the number of packets of the message and this packet's index
(from 1).

Flags: 0x1 empty message, 0x2 file request (index 1) or data part, 0x4
resource part, 0x20 poll request, 0x40 poll reply, 0x80 run-length coded,
0x100 scrambled, 0x200 configuration ('NILL'), 0x400 Huffman coded, 0x800
private, 0x1000 'PCKS' (the payload holds whole packets, headers big-endian).

The configuration payload is 40 bytes: u16 version, u16 file compression,
u16 file scrambling, u16 message compression, u16 message scrambling, u16
reserved, u32 platform 'MAC ', u32 hardware address, u32 keep-alive seconds,
u32 largest packet size, then three words of same-machine delivery (0 here).

A file transfer is one message: packet 1 (flag 0x2) carries a 320-byte
descriptor (u32 data size, u32 resource size, a length-prefixed name in 36
bytes, u32 creator, u32 type, ...) and extra data; the data part follows in
packets flagged 0x2 with indexes from 2. Its total size is 320 + the extra.

Usage: cls_peer.py FD. Descriptor FD is connected to the pipe under test
(a socket, or the master side of a pty whose slave is the pipe's serial
port), which answers every 'PEER' message with an 'ECHO' of the same
bytes, reports a received file with a 'GOT ' message holding its contents,
sends one 'BIG ' message of 20000 bytes once it has our configuration, and
polls us for keep-alive.
The peer exits 0 when everything checked out, else 1 with a reason.
"""

import os
import select
import socket
import stat
import struct
import sys

MAGIC = b"MwAf"
HEADER = struct.Struct(">4s4sIIIII")  # the seven words from byte 16
LARGEST = 1000  # the largest packet we announce, header included
LIMIT = LARGEST - 44

F_EMPTY, F_FILE, F_POLL_REQ, F_POLL_REPLY = 0x1, 0x2, 0x20, 0x40
F_RLE, F_SCRAMBLED, F_CONFIG, F_HUFFMAN, F_PRIVATE, F_PCKS = 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000


def fail(why):
    sys.stderr.write("cls_peer: " + why + "\n")
    sys.exit(1)


def packet(mtype, flags, payload, total, count, index):
    head = b"\0" * 16 + HEADER.pack(MAGIC, mtype, flags, total, len(payload), count, index)
    return head + payload


def message(mtype, data):
    """The packets of one message at our own largest size."""
    if not data:
        return [packet(mtype, F_EMPTY, b"", 0, 1, 1)]
    parts = [data[i:i + LIMIT] for i in range(0, len(data), LIMIT)]
    return [packet(mtype, 0, p, len(data), len(parts), i + 1) for i, p in enumerate(parts)]


class Stream:
    """A byte stream on a descriptor that is not a socket (a pty master),
    with the same 20-second patience as the socket."""

    def __init__(self, fd):
        self.fd = fd
        os.set_blocking(fd, False)

    def sendall(self, data):
        view = memoryview(data)
        while view:
            if not select.select([], [self.fd], [], 20)[1]:
                fail("the line takes no more bytes")
            try:
                view = view[os.write(self.fd, view):]
            except BlockingIOError:
                pass

    def recv(self, n):
        while True:
            if not select.select([self.fd], [], [], 20)[0]:
                fail("nothing arrives")
            try:
                return os.read(self.fd, n)
            except BlockingIOError:
                pass
            except OSError:
                return b""  # the other side has gone


class Link:
    def __init__(self, fd):
        if stat.S_ISSOCK(os.fstat(fd).st_mode):
            self.sock = socket.socket(fileno=fd)
            self.sock.settimeout(20)
        else:
            self.sock = Stream(fd)
        self.buffer = b""
        self.largest_seen = 0
        self.pending = {}  # (type, total) -> {index: payload}

    def send(self, *packets):
        for p in packets:
            self.sock.sendall(p)

    def read_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                fail("connection closed while waiting for %d bytes" % n)
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def read_packet(self):
        head = self.read_exact(44)
        magic, mtype, flags, total, size, count, index = HEADER.unpack(head[16:])
        if magic != MAGIC:
            fail("bad magic %r" % magic)
        payload = self.read_exact(size)
        self.largest_seen = max(self.largest_seen, 44 + size)
        return mtype, flags, total, size, count, index, payload

    def inner_packets(self, payload):
        at = 0
        while at < len(payload):
            if at + 44 > len(payload):
                fail("short inner header")
            magic, mtype, flags, total, size, count, index = HEADER.unpack(payload[at + 16:at + 44])
            if magic != MAGIC:
                fail("bad inner magic")
            body = payload[at + 44:at + 44 + size]
            if len(body) != size:
                fail("inner payload runs past the end")
            at += 44 + size
            yield mtype, flags, total, size, count, index, body

    def next_events(self):
        """Whole messages and the layer's own packets, one packet read."""
        pkt = self.read_packet()
        mtype, flags = pkt[0], pkt[1]
        if mtype == b"PCKS" and flags & F_PCKS:
            for inner in self.inner_packets(pkt[6]):
                yield from self.handle(inner)
        else:
            yield from self.handle(pkt)

    def handle(self, pkt):
        mtype, flags, total, size, count, index, payload = pkt
        if flags & (F_RLE | F_HUFFMAN | F_SCRAMBLED):
            fail("coded payload although none was asked for")
        if flags & (F_POLL_REQ | F_POLL_REPLY) and mtype == b"POLL":
            yield ("poll", flags, payload)
            return
        if flags & (F_CONFIG | F_PRIVATE):
            yield ("own", mtype, payload)
            return
        if flags & F_EMPTY:
            yield ("message", mtype, b"")
            return
        if index < 1 or index > count or size > total:
            fail("inconsistent packet %r %d/%d" % (mtype, index, count))
        parts = self.pending.setdefault((mtype, total), {})
        parts[index] = payload
        if index == count:
            del self.pending[(mtype, total)]
            if sorted(parts) != list(range(1, count + 1)):
                fail("missing packet of %r" % mtype)
            data = b"".join(parts[i] for i in range(1, count + 1))
            if len(data) != total:
                fail("message %r has %d bytes, total says %d" % (mtype, len(data), total))
            yield ("message", mtype, data)


def config_payload():
    return struct.pack(">HHHHHHIIII", 5, 0, 0, 0, 0, 0, 0x4D414320, 0x0BADCAFE, 0, LARGEST) + b"\0" * 12


def file_transfer(name, content, extra):
    desc = struct.pack(">II", len(content), 0)
    desc += bytes([len(name)]) + name + b"\0" * (35 - len(name))
    desc += b"TEXT" + b"ttxt" + b"\0" * (320 - 52)
    assert len(desc) == 320
    request = desc + extra
    parts = [content[i:i + LIMIT] for i in range(0, len(content), LIMIT)]
    count = 1 + len(parts)
    total = len(request)
    out = [packet(b"FILE", F_FILE, request, total, count, 1)]
    out += [packet(b"FILE", F_FILE, p, total, count, i + 2) for i, p in enumerate(parts)]
    return out


def main():
    link = Link(int(sys.argv[1]))
    hello = b"hello from the peer"
    long_one = bytes((i * 7) & 0xFF for i in range(3000))
    content = bytes((i * 13 + 1) & 0xFF for i in range(2500))
    stamp = b"\x0a\x1e\x2d\x05" + struct.pack(">i", 160123)

    link.send(packet(b"NILL", F_CONFIG, config_payload(), 40, 1, 1))
    link.send(*message(b"PEER", hello))
    link.send(*message(b"PEER", long_one))
    link.send(*message(b"PEER", b""))
    link.send(packet(b"POLL", F_POLL_REQ, stamp + b"\0" * 8, 16, 1, 1))
    link.send(*file_transfer(b"peer.txt", content, b"xtra"))

    want_echo = [hello, long_one, b""]
    got_echo, got_poll, got_request, got_file, got_big = [], False, False, None, None
    while len(got_echo) < 3 or not got_poll or not got_request or got_file is None or got_big is None:
        for event in link.next_events():
            kind = event[0]
            if kind == "poll":
                flags, payload = event[1], event[2]
                if len(payload) != 16:
                    fail("poll of %d bytes" % len(payload))
                if flags & F_POLL_REPLY:
                    # The answer to our request returns our time stamp, and
                    # so does a server's answer to our reply to its poll
                    # (a later reply may take the place of an earlier one).
                    if payload[:8] != stamp:
                        fail("poll reply does not return our time: %r" % payload)
                    got_poll = True
                elif flags & F_POLL_REQ:
                    got_request = True
                    # A client's reply carries its own time first.
                    link.send(packet(b"POLL", F_POLL_REPLY, stamp + b"\0" * 8, 16, 1, 1))
            elif kind == "message":
                mtype, data = event[1], event[2]
                if mtype == b"ECHO":
                    got_echo.append(data)
                elif mtype == b"GOT ":
                    got_file = data
                elif mtype == b"BIG ":
                    got_big = data
                else:
                    fail("unexpected message %r" % mtype)

    if got_echo != want_echo:
        fail("echoes differ")
    if got_file != content:
        fail("file contents differ")
    if got_big != bytes((i * 3) & 0xFF for i in range(20000)):
        fail("big message differs")
    if link.largest_seen > LARGEST:
        fail("a packet of %d bytes exceeds the announced %d" % (link.largest_seen, LARGEST))
    link.send(*message(b"BYE ", b"done"))
    print("cls_peer: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
