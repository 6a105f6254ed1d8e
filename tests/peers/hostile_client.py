#!/usr/bin/env python3
"""A hostile client of a player server, row by row.

Written from the public description of the packet protocol and the player
server's messages (see qlx_peer.py, whose connection helpers are reused:
44-byte headers, magic 'MwAf', the configuration packet 'NILL' with its
version at 0 and largest packet at 24, private packets with flag 0x800,
'PCKS' packets with flag 0x1000 that carry whole packets, and the player
server's 'qlx ' to 'qlx)' messages).

Every row does something a faulty or hostile client might do; after it a
normal request on a connection of its own (a list, 'qlx ') must be answered
within a frame (40 ms), and the server's resident memory must stay within
the bound the row states.

Usage:
  HOSTILE_LOG=FILE hostile_client.py [--any-server] PORT PID DEVICE [ROW...]
    FILE    the server's log, where a slow consumer is named
    PORT    the player server on 127.0.0.1
    PID     the server's process (its /proc status gives resident memory)
    DEVICE  a player of the server to subscribe to
    ROW     rows to run, in order (default: all but "quit"); "quit" sends the
            private packet that asks the application to quit and expects the
            connection to end
    --any-server  the server is a server of the packet layer but no player
            server (the watchdog's collector): no list follows the rows
Prints one line per row; exits 0 when every row held, else 1 with a reason.
"""

import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qlx_peer import (Conn, WORDS, command, completion_for, connect, fail, header,  # noqa: E402
                      subscription)

FRAME = 0.040
MB = 1 << 20


def rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def packet(mtype, flags, payload, total, count, index):
    return bytes(16) + WORDS.pack(b"MwAf", mtype, flags, total, len(payload), count, index) + payload


def config(version, largest):
    return struct.pack(">HHHHHHIIII", version, 0, 0, 0, 0, 0, 0x4D414320, 0x00C0FFEE, 0, largest) + bytes(12)


class Watched(Conn):
    """A connection that notes every 'PCKS' packet and when it came, and
    answers the server's configuration with the version it is given (none
    while it holds its configuration back)."""

    def __init__(self, sock, version):
        super().__init__(sock, server_side=False)
        self.pcks = []  # arrival times
        self.version = version

    def packet(self, mtype, flags, total, size, count, index, payload):
        if flags & 0x1000 and mtype == b"PCKS":
            self.pcks.append(time.time())
        if flags & 0x200:
            self.own.append((mtype, flags, payload))
            if len(payload) >= 28:
                largest = struct.unpack(">I", payload[24:28])[0]
                if largest >= 45:
                    self.limit = min(largest, 8192) - 44
            if self.version:
                self.answer(self.version)
            return
        super().packet(mtype, flags, total, size, count, index, payload)

    def answer(self, version):
        self.sock.sendall(packet(b"NILL", 0x200, config(version, 8192), 40, 1, 1))
        self.sock.sendall(packet(b"\0\0\0\x0b", 0x800, struct.pack(">III", 1, 0, 0) + bytes(52), 64, 1, 1))


def raw_connection(port, rcvbuf=0):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.connect(("127.0.0.1", port))
    return sock


def answered_within_a_frame(port):
    """A list request on a new connection; its round trip, best of three."""
    conn = connect(port)
    best = None
    for _ in range(3):
        t0 = time.time()
        conn.send(b"qlx ", b"")
        conn.wait(b"qlx!", 5)
        took = time.time() - t0
        best = took if best is None else min(best, took)
    conn.sock.close()
    if best > FRAME:
        fail("a list took %.1f ms, more than a frame" % (best * 1000))
    return best


def row_version4(port, pid, device):
    """A client of protocol version 4: nothing encapsulated ever reaches it."""
    conn = Watched(raw_connection(port), 4)
    for i in range(5):
        conn.send(b"qlx ", b"")
    conn.send(b'qlx"', subscription(device))
    for i in range(5):
        conn.wait(b"qlx!")
    conn.wait(b"qlx#")
    conn.pump(0.5)
    conn.sock.close()
    if conn.pcks:
        fail("%d 'PCKS' packets reached a version 4 client" % len(conn.pcks))
    return "no 'PCKS'"


def row_late_config(port, pid, device):
    """A client that holds its configuration back for a second: plain packets
    until its version 5 comes."""
    conn = Watched(raw_connection(port), 0)
    for i in range(5):
        conn.send(b"qlx ", b"")
    for i in range(5):
        conn.wait(b"qlx!")
    end = time.time() + 1.0
    while time.time() < end:
        conn.pump(0.1)
    said = time.time()
    conn.answer(5)
    for i in range(5):
        conn.send(b"qlx ", b"")
    for i in range(5):
        conn.wait(b"qlx!")
    conn.sock.close()
    early = [t for t in conn.pcks if t < said]
    if early:
        fail("%d 'PCKS' packets came before the configuration" % len(early))
    return "no 'PCKS' before the configuration (%d after)" % len(conn.pcks)


def row_bad_magic(port, pid, device):
    """A packet with a broken magic, then good packets in a later write: the
    connection stays and the good ones are served."""
    conn = connect(port)
    conn.sock.sendall(bytes(16) + b"XXXX" + bytes(40) + b"junk after the broken header")
    time.sleep(0.3)
    for i in range(3):
        conn.send(b"qlx ", b"")
    for i in range(3):
        conn.wait(b"qlx!", 5)
    conn.sock.close()
    return "served after the broken header"


def row_rejected_repeats(port, pid, device):
    """Two hundred broken headers, each in a write of its own over about a
    second: the log gets the first line and the rest counted into a line a
    second, not a line each."""
    text = "PAD Input error (Missed data)"
    path = os.environ.get("HOSTILE_LOG")
    if not path:
        fail("the row needs HOSTILE_LOG")

    def lines():
        with open(path, errors="replace") as f:
            return [l for l in f.read().splitlines() if text in l]

    before = len(lines())
    conn = connect(port)
    t0 = time.time()
    for i in range(200):
        conn.sock.sendall(bytes(16) + b"XXXX" + bytes(24))
        time.sleep(0.005)
    took = time.time() - t0
    end = time.time() + 10
    while time.time() < end and not any("more like it" in l for l in lines()[before:]):
        time.sleep(0.05)
    conn.sock.close()
    got = lines()[before:]
    if not any("more like it" in l for l in got):
        fail("no counted line among %d lines" % len(got))
    # A line, then one per second of the flood (and one for a second it
    # began in), in the log and in the system log's copy.
    bound = 2 * (int(took) + 3)
    if len(got) > bound:
        fail("%d lines for 200 broken headers in %.1f s, the bound is %d" % (len(got), took, bound))
    return "%d lines for 200 broken headers in %.1f s (bound %d)" % (len(got), took, bound)


def row_header_in_parts(port, pid, device):
    """A header sent a few bytes at a time is put together."""
    conn = connect(port)
    whole = packet(b"qlx ", 0x1, b"", 0, 1, 1)
    for i in range(0, len(whole), 7):
        conn.sock.sendall(whole[i:i + 7])
        time.sleep(0.05)
    conn.wait(b"qlx!", 5)
    conn.sock.close()
    return "served"


def row_wrong_sizes(port, pid, device):
    """Commands whose argument size the body cannot hold: echoed, then
    refused with -328 and the header alone."""
    conn = connect(port)
    cases = [command(201, device, 5, b"", arg_size=1000),
             command(202, device, 5, bytes(4), arg_size=0xFFFFFFFF),
             command(203, device, 1, bytes(100), arg_size=856)]
    for body in cases:
        conn.send(b"qlx'", body)
        conn.wait(lambda t, d: t == b"qlx'" and d == body, 5)
        seq = struct.unpack("<I", body[12:16])[0]
        _, d = conn.wait(completion_for(seq), 5)
        h = header(d)
        if len(d) != 76 or h["result"] != -328 or h["size"] != 0:
            fail("a wrong size was refused with %r, %d bytes" % (h, len(d)))
    conn.send(b"qlx ", b"")
    conn.wait(b"qlx!", 5)
    conn.sock.close()
    return "echoed and refused"


def logged(text):
    """True when the server's log (the file HOSTILE_LOG names) holds text."""
    path = os.environ.get("HOSTILE_LOG")
    if not path:
        return False
    with open(path, errors="replace") as f:
        return text in f.read()


def drain_to_end(sock, timeout):
    """Reads until the server has closed the connection; True when it has."""
    sock.settimeout(0.5)
    end = time.time() + timeout
    while time.time() < end:
        try:
            if not sock.recv(1 << 16):
                return True
        except socket.timeout:
            continue
        except OSError:
            return True
    return False


def row_tiny_packets(port, pid, device):
    """The smallest packet size there is and 2,000 subscriptions, never
    reading: the server's memory stays bounded and it closes the client as a
    slow consumer, naming it."""
    before = rss(pid)
    sock = raw_connection(port, rcvbuf=4096)
    sock.sendall(packet(b"NILL", 0x200, config(5, 45), 40, 1, 1))
    sub = subscription(device)
    burst = b"".join(packet(b'qlx"', 0, sub, len(sub), 1, 1) for _ in range(2000))
    sock.settimeout(60)
    try:
        sock.sendall(burst)
    except OSError:
        pass  # closed while we were still sending
    most = before
    end = time.time() + 60
    while time.time() < end and not logged("slow consumer"):
        most = max(most, rss(pid))
        time.sleep(0.05)
    most = max(most, rss(pid))
    if not logged("slow consumer") or not logged("127.0.0.1"):
        fail("a client that reads nothing was not closed as a slow consumer")
    if not drain_to_end(sock, 30):
        fail("the slow consumer's connection stayed open")
    sock.close()
    bound = 100 * MB
    if most - before > bound:
        fail("resident memory grew by %d MB, the bound is %d MB" % ((most - before) // MB, bound // MB))
    return "closed as a slow consumer; memory grew by %.1f MB (bound %d MB)" % ((most - before) / MB, bound // MB)


def row_header_flood(port, pid, device):
    """100 MB of packets that are headers alone and belong to no message a
    sender makes (no packets, an index beyond the count), with a few empty
    messages among them: kept for nothing, the connection goes on."""
    before = rss(pid)
    conn = connect(port)
    junk = [packet(b"zzzz", 0, b"", 0, 0, 0), packet(b"zzzz", 0, b"", 0, 2, 7), packet(b"zzzz", 0, b"", 0, 3, 3)]
    block = b"".join(junk) * 8000 + packet(b"zzzz", 0x1, b"", 0, 1, 1)
    sent = 0
    most = before
    t0 = time.time()
    while sent < 100 * MB:
        conn.sock.sendall(block)
        sent += len(block)
        if sent % (10 * MB) < len(block):
            most = max(most, rss(pid))
    conn.send(b"qlx ", b"")
    conn.wait(b"qlx!", 30)
    took = time.time() - t0
    most = max(most, rss(pid))
    conn.sock.close()
    bound = 64 * MB
    if most - before > bound:
        fail("resident memory grew by %d MB, the bound is %d MB" % ((most - before) // MB, bound // MB))
    return "%d MB taken in %.1f s; memory grew by %.1f MB (bound %d MB)" % (sent // MB, took, (most - before) / MB,
                                                                          bound // MB)


def row_flood_close(port, pid, device):
    """Connections that send bursts of requests while reading a little, then
    go: half reset the connection, half close it in order, while answers are
    still being written to them."""
    linger_reset = struct.pack("ii", 1, 0)
    for i in range(20):
        conn = connect(port)
        burst = b"".join(packet(b"qlx ", 0x1, b"", 0, 1, 1) for _ in range(300))
        for _ in range(3):
            conn.sock.sendall(burst)
            conn.pump(0.005)
        if i % 2 == 0:
            conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger_reset)
        conn.sock.close()
    return "20 connections gone mid-answer"


TIME = b"\xff\xff\xff\xfe"


def row_time_data(port, pid, device):
    """Time requests that carry 64 KB each, 128 MB in all, answers read as
    they come: the data is freed, so memory comes back to where it was."""
    before = rss(pid)
    conn = connect(port)
    block = bytes(range(256)) * 256
    asked = 2000
    answered = 0
    for i in range(asked):
        conn.send(TIME, block)
        if i % 50 == 49:
            conn.pump(0)
    end = time.time() + 120
    while time.time() < end:
        answered += sum(1 for t, d in conn.inbox if t == TIME)
        conn.inbox = [(t, d) for t, d in conn.inbox if t != TIME]
        if answered >= asked:
            break
        conn.pump(0.2)
    conn.sock.close()
    if answered < asked:
        fail("%d of %d time requests answered" % (answered, asked))
    # The close is seen and the connection's state dropped before the
    # measure: the next list on a new connection is served after it.
    answered_within_a_frame(port)
    grown = rss(pid) - before
    bound = 32 * MB
    if grown > bound:
        fail("resident memory grew by %d MB after 128 MB of time requests, the bound is %d MB" %
             (grown // MB, bound // MB))
    return "%d answered; memory grew by %.1f MB (bound %d MB)" % (answered, grown / MB, bound // MB)


def row_huge_announce(port, pid, device):
    """Twenty connections that each announce a message of 4 GB and send the
    first 64 KB of it: each is refused at its header and closed, and memory
    stays where it was."""
    before = rss(pid)
    socks = []
    for i in range(20):
        conn = connect(port)
        conn.sock.sendall(packet(b"zzzz", 0, bytes(65000), 0xFFFFFFFF, 0xFFFFFFFF // 65000 + 1, 1))
        socks.append(conn.sock)
    for sock in socks:
        if not drain_to_end(sock, 30):
            fail("a connection that announced 4 GB stayed open")
        sock.close()
    grown = rss(pid) - before
    bound = 16 * MB
    if grown > bound:
        fail("resident memory grew by %d MB, the bound is %d MB" % (grown // MB, bound // MB))
    return "20 refused and closed; memory grew by %.1f MB (bound %d MB)" % (grown / MB, bound // MB)


def row_quit(port, pid, device):
    """The private packet that asks the application to quit, from this host."""
    conn = connect(port)
    conn.sock.sendall(packet(b"\0\0\0\x03", 0x800, b"", 0, 1, 1))
    if not drain_to_end(conn.sock, 30):
        fail("the application did not quit")
    return "the connection ended"


ROWS = {
    "version4": row_version4,
    "late-config": row_late_config,
    "bad-magic": row_bad_magic,
    "header-in-parts": row_header_in_parts,
    "rejected-repeats": row_rejected_repeats,
    "wrong-sizes": row_wrong_sizes,
    "tiny-packets": row_tiny_packets,
    "header-flood": row_header_flood,
    "flood-close": row_flood_close,
    "time-data": row_time_data,
    "huge-announce": row_huge_announce,
    "quit": row_quit,
}


def main(argv):
    any_server = bool(argv) and argv[0] == "--any-server"
    if any_server:
        argv = argv[1:]
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    port, pid, device = int(argv[0]), int(argv[1]), int(argv[2])
    rows = argv[3:] or [r for r in ROWS if r != "quit"]
    for name in rows:
        if name not in ROWS:
            fail("no row %r" % name)
        what = ROWS[name](port, pid, device)
        if name == "quit" or any_server:
            print("%s: %s" % (name, what), flush=True)
            continue
        took = answered_within_a_frame(port)
        print("%s: %s; then a list in %.2f ms" % (name, what, took * 1000), flush=True)
    print("hostile_client: all rows held", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
