#!/usr/bin/env python3
"""A scripted Hayes-compatible modem on a pty, written from the public AT
command description (commands "AT..." ended by CR; verbose result codes
framed by CR LF; "+++" with guard times escapes to command mode; ATH0 hangs
up; ATA answers a ringing line; ATS0=n sets automatic answering).

The modem makes its own pty pair and prints the slave's path on standard
output; the program under test opens that path as its serial port. Every
command line the modem receives is appended to the log file (one per line,
CR dropped; "+++" is logged as its own line).

Options:
  --log PATH          command log (required)
  --ok MODE           reply to AT / AT<init> / ATS0=0: "ok" (default),
                      "silence", "ook" (O, O, K: a stuttering modem)
  --dial RESULT       reply to ATD: a result text such as "CONNECT 9600",
                      "BUSY", "NO DIALTONE", or "silence"
  --noise TEXT        bytes sent before the dial result
  --rings N           after ATS0=0, ring N times (one second apart, or
                      --ring-gap seconds) and answer ATA with --answer
  --ring-gap S
  --answer RESULT     result of ATA (default "CONNECT 9600")
  --drop-on TEXT      once connected, reply "NO CARRIER" when the data
                      received so far contains TEXT
  --echo              once connected, send back the data received
"""
import argparse
import os
import select
import sys
import time
import tty


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--ok", default="ok")
    ap.add_argument("--dial", default="CONNECT 9600")
    ap.add_argument("--noise", default="")
    ap.add_argument("--rings", type=int, default=0)
    ap.add_argument("--ring-gap", type=float, default=1.0)
    ap.add_argument("--answer", default="CONNECT 9600")
    ap.add_argument("--drop-on", default="")
    ap.add_argument("--echo", action="store_true")
    args = ap.parse_args()

    master, slave = os.openpty()
    tty.setraw(slave)
    print(os.ttyname(slave), flush=True)
    log = open(args.log, "a", buffering=1)

    def send(text):
        os.write(master, text.encode("latin-1"))

    def result(text):
        send("\r\n" + text + "\r\n")

    def ok_reply():
        if args.ok == "silence":
            return
        if args.ok == "ook":
            send("\r\nOOK\r\n")
        else:
            result("OK")

    online = False
    line = b""
    data = b""
    rings_left = 0
    next_ring = 0.0
    while True:
        timeout = 0.05
        r, _, _ = select.select([master, sys.stdin], [], [], timeout)
        if sys.stdin in r:
            if not os.read(sys.stdin.fileno(), 100):
                return  # the test has gone
        now = time.monotonic()
        if rings_left and not online and now >= next_ring:
            result("RING")
            rings_left -= 1
            next_ring = now + args.ring_gap
        if master not in r:
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:
            time.sleep(0.05)
            continue
        if online:
            data += chunk
            if b"+++" in data:
                log.write("+++\n")
                online = False
                data = data[data.index(b"+++") + 3:]
                line = data
                data = b""
                time.sleep(0.2)  # guard time after the escape
                result("OK")
            else:
                if args.echo:
                    os.write(master, chunk)
                if args.drop_on and args.drop_on.encode() in data:
                    time.sleep(0.05)
                    result("NO CARRIER")
                    online = False
                    data = b""
                continue
        else:
            line += chunk
        while True:
            if line.startswith(b"+++"):
                log.write("+++\n")
                line = line[3:]
                time.sleep(0.2)
                result("OK")
                continue
            if b"\r" not in line:
                break
            cmd, line = line.split(b"\r", 1)
            text = cmd.decode("latin-1").strip()
            log.write(text + "\n")
            upper = text.upper()
            if not upper.startswith("AT"):
                continue
            body = upper[2:]
            if body.startswith("D"):
                if args.noise:
                    send(args.noise)
                if args.dial != "silence":
                    result(args.dial)
                    online = args.dial.startswith("CONNECT")
            elif body.startswith("A"):
                result(args.answer)
                online = args.answer.startswith("CONNECT")
                rings_left = 0
            elif body.startswith("H"):
                online = False
                result("OK")
            elif body.startswith("S0="):
                ok_reply()
                if args.rings:
                    rings_left = args.rings
                    next_ring = time.monotonic() + 0.2
            else:
                ok_reply()


if __name__ == "__main__":
    main()
