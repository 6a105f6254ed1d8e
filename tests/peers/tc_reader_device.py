#!/usr/bin/env python3
"""A timecode reader device that speaks its time of day as ASCII text, on a
pty (default) or as a TCP server on 127.0.0.1 (--tcp).

Text forms (25 frames a second):
  polled   answers every "L" it receives with "L" hh:mm:ss:ff; before it
           has seen "U23580000" CR "G" it answers nothing when --need-start
           is given.

It prints where to reach it first: the pty slave's path, or the TCP port.
Every byte received is appended to the --log file. A line "send TEXT" on
standard input writes TEXT (Python escapes such as \\r allowed); "drop"
closes the TCP connection. The device ends when its input closes.
"""
import argparse
import os
import select
import socket
import sys
import tty


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--tcp", action="store_true")
    ap.add_argument("--start", default="10:00:00:00")
    ap.add_argument("--need-start", action="store_true")
    args = ap.parse_args()

    h, m, s, f = (int(x) for x in args.start.split(":"))
    frame = ((h * 60 + m) * 60 + s) * 25 + f

    listener = None
    conn = None
    master = None
    if args.tcp:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        print(listener.getsockname()[1], flush=True)
    else:
        master, slave = os.openpty()
        tty.setraw(slave)
        print(os.ttyname(slave), flush=True)
    log = open(args.log, "ab", buffering=0)
    seen = b""
    started = not args.need_start

    def write(data):
        if args.tcp:
            if conn:
                conn.sendall(data)
        else:
            os.write(master, data)

    def text(n):
        ff = n % 25
        ss = n // 25
        return "L%02d:%02d:%02d:%02d" % (ss // 3600 % 24, ss // 60 % 60, ss % 60, ff)

    stdin = sys.stdin.buffer
    while True:
        watch = [stdin]
        if listener:
            watch.append(listener)
        if conn:
            watch.append(conn)
        if master is not None:
            watch.append(master)
        r, _, _ = select.select(watch, [], [], 0.05)
        if stdin in r:
            line = stdin.readline()
            if not line:
                return
            line = line.decode("latin-1").rstrip("\n")
            if line.startswith("send "):
                write(line[5:].encode("latin-1").decode("unicode_escape").encode("latin-1"))
            elif line == "drop" and conn:
                conn.close()
                conn = None
        if listener and listener in r:
            if conn:
                conn.close()
            conn, _ = listener.accept()
        data = b""
        if conn and conn in r:
            data = conn.recv(4096)
            if not data:
                conn.close()
                conn = None
        if master is not None and master in r:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
        if not data:
            continue
        log.write(data)
        seen += data
        if not started and b"U23580000\rG" in seen:
            started = True
        for byte in data:
            if byte == ord("L") and started:
                write(text(frame).encode("latin-1"))
                frame += 1


if __name__ == "__main__":
    main()
