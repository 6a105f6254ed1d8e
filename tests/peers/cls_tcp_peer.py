#!/usr/bin/env python3
"""An independent TCP peer of the client/server packet protocol.

Written from the protocol's description (see cls_peer.py for the packet and
configuration layouts, whose helpers are reused here). Over TCP a server
speaks first: when a client connects it sends its configuration packet
('NILL', flag 0x200; its keep-alive word says how often the server polls),
a private packet 11 (flag 0x800) and a poll request (flag 0x20, 16 bytes: the
sender's time stamp, then 8 bytes the answer fills). The client answers with
its own configuration and private packet 11 and answers every poll request
with a poll reply (flag 0x40) carrying the request's stamp. A side that gets
no answer to its poll within one keep-alive interval drops the connection.

Usage:
  cls_tcp_peer.py client PORT   connect to a server on 127.0.0.1:PORT, check
                                its configuration (keep-alive 1 second), send
                                'PEER' messages and expect an 'ECHO' for each,
                                and answer at least three polls, one second
                                apart, before saying 'BYE ' and closing.
  cls_tcp_peer.py server        listen on 127.0.0.1, print the port, act as a
                                server with a 1-second keep-alive: answer
                                every 'PEER' with an 'ECHO', expect the
                                client's configuration, its answers to our
                                polls and its own poll, and an orderly close.
Exits 0 when everything checked out, else 1 with a reason.
"""

import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cls_peer import (HEADER, MAGIC, F_CONFIG, F_PRIVATE, F_POLL_REQ, F_POLL_REPLY, Link, fail,  # noqa: E402
                      message, packet)

KEEPALIVE = 1


class Closed(Exception):
    pass


class ServerLink(Link):
    """A link whose other side may close between packets."""

    def read_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed()
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out


def config(keepalive):
    return struct.pack(">HHHHHHIIII", 5, 0, 0, 0, 0, 0, 0x4D414320, 0x0BADCAFE, keepalive, 1000) + b"\0" * 12


def stamp():
    """A framework time: hours, minutes, seconds and frames bytes, then the
    day number big-endian."""
    t = time.localtime()
    return bytes([t.tm_hour, t.tm_min, t.tm_sec, 0]) + struct.pack(">i", 160123)


def events(link):
    """Every event of the next packet: ('own', type, flags, payload),
    ('poll', flags, payload) or ('message', type, data)."""
    for ev in link.next_events():
        yield ev


def run_client(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    link = Link(os.dup(sock.fileno()))
    sock.close()
    got_config = False
    polls_answered = 0
    echoes = []
    sent = [b"one", bytes(range(256)) * 20, b""]
    started = None
    while True:
        for ev in events(link):
            if ev[0] == "own":
                mtype, payload = ev[1], ev[2]
                if mtype == b"NILL":
                    if len(payload) < 40:
                        fail("short configuration")
                    version, _, _, _, _, _, platform, _, keepalive, largest = struct.unpack(">HHHHHHIIII",
                                                                                          payload[:28])
                    if version != 5 or platform != 0x4D414320:
                        fail("configuration version %d platform %x" % (version, platform))
                    if keepalive != KEEPALIVE:
                        fail("keep-alive %d, want %d" % (keepalive, KEEPALIVE))
                    if largest < 45 or largest > 65535:
                        fail("largest packet %d" % largest)
                    got_config = True
                    link.send(packet(b"NILL", F_CONFIG, config(0), 40, 1, 1))
                    for m in sent:
                        link.send(*message(b"PEER", m))
                    started = time.time()
            elif ev[0] == "poll":
                flags, payload = ev[1], ev[2]
                if flags & F_POLL_REQ:
                    # A server's request carries no time; a client's reply
                    # carries its own time, then zeros.
                    if payload != b"\0" * 16:
                        fail("a server's poll request carries %r" % payload)
                    link.send(packet(b"POLL", F_POLL_REPLY, stamp() + b"\0" * 8, 16, 1, 1))
                    polls_answered += 1
            elif ev[0] == "message":
                if ev[1] != b"ECHO":
                    fail("unexpected message %r" % ev[1])
                echoes.append(ev[2])
        if len(echoes) == len(sent) and polls_answered >= 3:
            break
    if echoes != sent:
        fail("echoes differ")
    # Three polls took at least two keep-alive intervals.
    if time.time() - started < 1.5:
        fail("polls came faster than the keep-alive interval")
    link.send(*message(b"BYE ", b"done"))
    link.sock.shutdown(socket.SHUT_WR)
    link.sock.settimeout(10)
    while link.sock.recv(65536):
        pass
    print("cls_tcp_peer client: all checks passed")
    return 0


def run_server():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(20)
    conn, _ = listener.accept()
    link = ServerLink(os.dup(conn.fileno()))
    conn.close()
    # A server's poll request is 16 zero bytes.
    request = packet(b"POLL", F_POLL_REQ, b"\0" * 16, 16, 1, 1)
    link.send(packet(b"NILL", F_CONFIG, config(KEEPALIVE), 40, 1, 1))
    link.send(packet(b"\0\0\0\x0b", F_PRIVATE, b"\0" * 64, 64, 1, 1))
    link.send(request)
    got_config = got_private = got_reply = got_request = False
    echoes = replies = 0
    last_poll = time.time()
    try:
        while True:
            for ev in events(link):
                if ev[0] == "own":
                    if ev[1] == b"NILL":
                        version, = struct.unpack(">H", ev[2][:2])
                        if version != 5:
                            fail("client configuration version %d" % version)
                        got_config = True
                    else:
                        got_private = True
                elif ev[0] == "poll":
                    flags, payload = ev[1], ev[2]
                    if flags & F_POLL_REPLY:
                        # A client answers with its own time, then zeros.
                        if payload[8:] != b"\0" * 8 or payload[:8] == b"\0" * 8:
                            fail("client's poll reply %r" % payload)
                        got_reply = True
                        replies += 1
                    elif flags & F_POLL_REQ:
                        # A client's request carries its time first; the
                        # answer returns it with ours behind it.
                        if payload[:8] == b"\0" * 8:
                            fail("client's poll request without its time")
                        got_request = True
                        link.send(packet(b"POLL", F_POLL_REPLY, payload[:8] + stamp(), 16, 1, 1))
                elif ev[0] == "message":
                    if ev[1] == b"PEER":
                        link.send(*message(b"ECHO", ev[2]))
                        echoes += 1
            if time.time() - last_poll >= KEEPALIVE and got_reply:
                got_reply = False
                link.send(request)
                last_poll = time.time()
    except Closed:
        pass
    if not (got_config and got_private and got_request and echoes >= 1 and replies >= 1):
        sys.stderr.write("cls_tcp_peer server: config %s private %s poll %s echoes %d replies %d\n" %
                         (got_config, got_private, got_request, echoes, replies))
        return 1
    print("cls_tcp_peer server: all checks passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "client":
        sys.exit(run_client(int(sys.argv[2])))
    if len(sys.argv) >= 2 and sys.argv[1] == "server":
        sys.exit(run_server())
    sys.stderr.write(__doc__)
    sys.exit(2)
