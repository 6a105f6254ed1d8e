#!/usr/bin/env python3
"""An independent master clock and time asker for the house clock's time
packets, carried as messages of the client/server packet protocol (see
cls_peer.py and cls_tcp_peer.py for the packet layer, whose helpers are
reused).

A time request is a message of type -2 (0xFFFFFFFE) without data. The answer
is a message of the same type with 20 bytes:
  0   4  the time of day as it lies in the server's memory: byte 0 hours
         (bits 0-4), byte 1 minutes (bits 0-5), byte 2 seconds (bits 0-5),
         byte 3 frames; the other bits carry timebase bits the reader ignores
  4   4  the day number, big-endian
  8   4  microseconds within the current second, big-endian
  12  4  the server's hardware address, big-endian
  16  4  0
A short answer has 8 bytes: the time of day, then an unused word.

Usage:
  rtc_master.py server [--short] [--time HH:MM:SS:FF] [--us N] [--day N] [--flood N] [--ignore N]
      Listen on 127.0.0.1, print the port, and serve one connection after
      another as a client/server server with a 1-second keep-alive. Every
      time request is answered with the given time (timebase bits set in the
      hours byte, which a reader must ignore), day and microseconds, 20
      bytes or with --short 8. Prints "ident NAME" for the client's
      identification, "request" for each request and "closed" when a
      connection ends. The line "drop" on standard input closes the
      connection; the peer ends when its input closes. With --flood N the
      first connection gets, right after the greeting, N poll requests and N
      time answers nobody asked for in one burst, and is then closed in
      order (FIN) while the client is still answering the polls; it prints
      "flooded" then. With --ignore N the first N time requests of each
      connection are left unanswered ("request" and then "ignored" is
      printed for each).
  rtc_master.py ask PORT
      Connect to a server on 127.0.0.1:PORT as a client, send one time
      request and print the answer's fields:
      "len L time HH:MM:SS:FF bits B day D us U hw H zero Z".
"""

import os
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cls_peer import F_CONFIG, F_POLL_REPLY, F_POLL_REQ, F_PRIVATE, Link, message, packet  # noqa: E402
from cls_tcp_peer import Closed, ServerLink, config  # noqa: E402

TIME_TYPE = b"\xff\xff\xff\xfe"
TIMEBASE_BITS = 0x20  # bit 5 of the hours byte


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def answer(hms, us, day, short):
    h, m, s, f = hms
    head = bytes([h | TIMEBASE_BITS, m, s, f])
    if short:
        return head + struct.pack(">I", 0xDEADBEEF)
    return head + struct.pack(">IIII", day, us, 0x0A0B0C0D, 0)


def stamp():
    return bytes([10, 0, 0, 0]) + struct.pack(">i", 160000)


def flood(conn, args):
    one = packet(b"POLL", F_POLL_REQ, b"\0" * 16, 16, 1, 1) + b"".join(
        message(TIME_TYPE, answer(args["time"], args["us"], args["day"], args["short"])))
    conn.sendall(packet(b"NILL", F_CONFIG, config(1), 40, 1, 1) + one * args["flood"])
    conn.shutdown(socket.SHUT_WR)
    try:
        conn.settimeout(5)
        while conn.recv(1 << 16):
            pass
    except OSError:
        pass
    conn.close()
    say("flooded")


def serve(conn, args, current):
    if args.get("flood"):
        flood(conn, args)
        args["flood"] = 0
        return
    link = ServerLink(os.dup(conn.fileno()))
    current["conn"] = conn
    link.send(packet(b"NILL", F_CONFIG, config(1), 40, 1, 1))
    link.send(packet(b"\0\0\0\x0b", F_PRIVATE, b"\0" * 64, 64, 1, 1))
    link.send(packet(b"POLL", F_POLL_REQ, b"\0" * 16, 16, 1, 1))
    ignored = 0
    try:
        while True:
            for ev in link.next_events():
                if ev[0] == "own" and ev[1] == b"\0\0\0\x06":
                    name = ev[2][1:1 + ev[2][0]].decode("latin-1")
                    say("ident " + name)
                elif ev[0] == "poll" and ev[1] & F_POLL_REQ:
                    link.send(packet(b"POLL", F_POLL_REPLY, ev[2][:8] + stamp(), 16, 1, 1))
                elif ev[0] == "message" and ev[1] == TIME_TYPE:
                    say("request")
                    if ignored < args["ignore"]:
                        ignored += 1
                        say("ignored")
                        continue
                    link.send(*message(TIME_TYPE, answer(args["time"], args["us"], args["day"], args["short"])))
    except (Closed, OSError):
        pass
    say("closed")
    link.sock.close()


def run_server(argv):
    args = {"short": False, "time": (10, 0, 0, 10), "us": 400000, "day": 160000, "ignore": 0}
    i = 0
    while i < len(argv):
        if argv[i] == "--short":
            args["short"] = True
        elif argv[i] == "--time":
            i += 1
            args["time"] = tuple(int(x) for x in argv[i].split(":"))
        elif argv[i] == "--us":
            i += 1
            args["us"] = int(argv[i])
        elif argv[i] == "--day":
            i += 1
            args["day"] = int(argv[i])
        elif argv[i] == "--flood":
            i += 1
            args["flood"] = int(argv[i])
        elif argv[i] == "--ignore":
            i += 1
            args["ignore"] = int(argv[i])
        i += 1
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    say(str(listener.getsockname()[1]))
    current = {}

    def commands():
        for line in sys.stdin:
            if line.strip() == "drop" and current.get("conn"):
                try:
                    current["conn"].shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        os._exit(0)

    threading.Thread(target=commands, daemon=True).start()
    while True:
        conn, _ = listener.accept()
        serve(conn, args, current)


def run_ask(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    link = Link(os.dup(sock.fileno()))
    sock.close()
    while True:
        for ev in link.next_events():
            if ev[0] == "own" and ev[1] == b"NILL":
                link.send(packet(b"NILL", F_CONFIG, config(0), 40, 1, 1))
                link.send(*message(TIME_TYPE, b""))
            elif ev[0] == "poll" and ev[1] & F_POLL_REQ:
                link.send(packet(b"POLL", F_POLL_REPLY, stamp() + b"\0" * 8, 16, 1, 1))
            elif ev[0] == "message" and ev[1] == TIME_TYPE:
                data = ev[2]
                if len(data) != 20:
                    say("len %d" % len(data))
                    return 1
                day, us, hw, zero = struct.unpack(">IIII", data[4:])
                say("len %d time %02d:%02d:%02d:%02d bits %d day %d us %d hw %d zero %d" %
                    (len(data), data[0] & 0x1F, data[1] & 0x3F, data[2] & 0x3F, data[3],
                     (data[0] & 0xE0) | (data[1] & 0xC0) | (data[2] & 0xC0), day, us, hw, zero))
                return 0


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "server":
        sys.exit(run_server(sys.argv[2:]))
    if len(sys.argv) >= 3 and sys.argv[1] == "ask":
        sys.exit(run_ask(int(sys.argv[2])))
    sys.stderr.write(__doc__)
    sys.exit(2)
