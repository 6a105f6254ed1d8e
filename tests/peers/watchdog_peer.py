#!/usr/bin/env python3
"""An independent pulsar and collector of the watchdog's messages, carried
as messages of the client/server packet protocol (the packet layer's helpers
come from cls_peer.py and cls_tcp_peer.py).

Messages (types are four-character codes):
  'PRIK'  a pulse; its data is the sender's text as a length-prefixed string
          (the length byte counted in the message's size), or nothing.
  'pRIK'  goodbye, with the stopping sender's text; a collector answers with
          an empty 'pRIK'.

Usage:
  watchdog_peer.py pulsar PORT STEP...
      Connect to a collector on 127.0.0.1:PORT and run the steps in order,
      answering the server's polls in between:
        pulse:TEXT    a 'PRIK' with TEXT as a length-prefixed string
        empty         a 'PRIK' without data
        raw:HEX       a 'PRIK' whose data is the given bytes as they stand
        goodbye:TEXT  a 'pRIK' with TEXT; waits up to 5 s for the empty
                      answer and prints "answered" when it comes
        wait:MS       serve the link for MS milliseconds
        close         close the connection (the steps end)
      Prints "connected" once the server's configuration came, and "done"
      after the last step.
  watchdog_peer.py collector [--silent]
      Listen on 127.0.0.1, print the port, and serve one connection after
      another: print "pulse HEX" for each 'PRIK' (its data in hexadecimal,
      "-" for none), "goodbye HEX" for each 'pRIK' and answer it with an
      empty 'pRIK' (not with --silent), "closed" when a connection ends. The
      peer ends when its standard input closes.
"""

import os
import select
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cls_peer import F_CONFIG, F_POLL_REPLY, F_POLL_REQ, F_PRIVATE, message, packet  # noqa: E402
from cls_tcp_peer import Closed, ServerLink, config  # noqa: E402

PULSE, GOODBYE = b"PRIK", b"pRIK"


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def stamp():
    return bytes([10, 0, 0, 0]) + (160000).to_bytes(4, "big")


def pstring(text):
    raw = text.encode("latin-1")
    return bytes([len(raw)]) + raw


def readable(link, seconds):
    if link.buffer:
        return True
    return bool(select.select([link.sock], [], [], seconds)[0])


def serve_events(link, on_message, seconds):
    """Answers polls and hands messages on for `seconds`; False when the link
    closed."""
    end = time.monotonic() + seconds
    try:
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return True
            if not readable(link, left):
                return True
            for ev in link.next_events():
                if ev[0] == "poll" and ev[1] & F_POLL_REQ:
                    link.send(packet(b"POLL", F_POLL_REPLY, ev[2][:8] + stamp(), 16, 1, 1))
                elif ev[0] == "message":
                    on_message(ev[1], ev[2])
    except (Closed, OSError):
        return False


def run_pulsar(port, steps):
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    link = ServerLink(os.dup(sock.fileno()))
    sock.close()
    link.sock.settimeout(20)
    # The server speaks first: its configuration, then ours.
    while True:
        events = list(link.next_events())
        if any(ev[0] == "own" and ev[1] == b"NILL" for ev in events):
            break
    link.send(packet(b"NILL", F_CONFIG, config(0), 40, 1, 1))
    link.send(packet(b"\0\0\0\x0b", F_PRIVATE, b"\0" * 64, 64, 1, 1))
    say("connected")
    answered = []

    def on_message(mtype, data):
        if mtype == GOODBYE and not data:
            answered.append(True)

    for step in steps:
        kind, _, arg = step.partition(":")
        if kind == "pulse":
            link.send(*message(PULSE, pstring(arg)))
        elif kind == "empty":
            link.send(*message(PULSE, b""))
        elif kind == "raw":
            link.send(*message(PULSE, bytes.fromhex(arg)))
        elif kind == "goodbye":
            link.send(*message(GOODBYE, pstring(arg)))
            end = time.monotonic() + 5
            while not answered and time.monotonic() < end:
                if not serve_events(link, on_message, 0.05):
                    break
            if answered:
                say("answered")
        elif kind == "wait":
            serve_events(link, on_message, int(arg) / 1000.0)
        elif kind == "close":
            break
        serve_events(link, on_message, 0.02)
    link.sock.close()
    say("done")
    return 0


def serve_collector(conn, silent):
    link = ServerLink(os.dup(conn.fileno()))
    conn.close()
    link.send(packet(b"NILL", F_CONFIG, config(1), 40, 1, 1))
    link.send(packet(b"\0\0\0\x0b", F_PRIVATE, b"\0" * 64, 64, 1, 1))
    link.send(packet(b"POLL", F_POLL_REQ, b"\0" * 16, 16, 1, 1))

    def on_message(mtype, data):
        if mtype == PULSE:
            say("pulse " + (data.hex() if data else "-"))
        elif mtype == GOODBYE:
            say("goodbye " + (data.hex() if data else "-"))
            if not silent:
                link.send(*message(GOODBYE, b""))

    while serve_events(link, on_message, 1.0):
        pass
    say("closed")
    link.sock.close()


def run_collector(silent):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    say(str(listener.getsockname()[1]))

    def watch_input():
        for _ in sys.stdin:
            pass
        os._exit(0)

    threading.Thread(target=watch_input, daemon=True).start()
    while True:
        conn, _ = listener.accept()
        serve_collector(conn, silent)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "pulsar":
        sys.exit(run_pulsar(int(sys.argv[2]), sys.argv[3:]))
    if len(sys.argv) >= 2 and sys.argv[1] == "collector":
        sys.exit(run_collector("--silent" in sys.argv[2:]))
    sys.stderr.write(__doc__)
    sys.exit(2)
