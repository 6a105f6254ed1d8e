#!/usr/bin/env python3
"""A scriptable SMTP server for tests, written from RFC 5321.

Usage: smtp_server.py SCRIPT.json LOGDIR

Listens on 127.0.0.1 on a free port and prints that port as the first line
of its standard output. It serves one session at a time and ends when its
standard input closes.

The script (JSON) says how the server answers; every key is optional:
  "greeting":  reply lines sent on connect (default ["220 peer.test ESMTP"])
  "replies":   {"HELO"|"EHLO"|"MAIL"|"RCPT"|"DATA"|"END"|"QUIT"|"RSET"|"NOOP":
                 reply lines}; "END" answers the end of the message data.
               A list of lines is sent as it stands (so "250-a", "250 b" is a
               multi-line reply); an empty list sends nothing (the server
               stays silent and reads on); the string "close" closes the
               connection instead of answering.
  "chunked":   true: each reply line goes out in two writes, split in the
               middle, so a client must assemble lines across reads.
  "drip":      S: every reply goes out one byte at a time, S seconds apart
               (a server or a line that all but stalls).
  "close_in_data": N: the connection is closed once N bytes of message data
               have come, before the end of the data.

The defaults are the replies of a server that accepts everything: 250 to
HELO, MAIL, RCPT and the end of data, 354 to DATA, 221 to QUIT (after which
it closes the connection, RFC 5321 section 4.1.1.10).

For session N (from 1) it writes to LOGDIR:
  sessionN.cmds  every command line as received, without CR LF, one a line
  sessionN.data  the message content of each DATA, as the mail content after
                 the transparency procedure is undone (section 4.5.2): a
                 line starting with "." loses that "."; lines end in CR LF
  sessionN.done  written last, when the session has ended
"""
import json
import os
import socket
import sys
import threading
import time

DEFAULTS = {
    "HELO": ["250 peer.test"],
    "EHLO": ["250 peer.test"],
    "MAIL": ["250 2.1.0 Ok"],
    "RCPT": ["250 2.1.5 Ok"],
    "DATA": ["354 End data with <CR><LF>.<CR><LF>"],
    "END": ["250 2.0.0 Ok: queued"],
    "QUIT": ["221 2.0.0 Bye"],
    "RSET": ["250 Ok"],
    "NOOP": ["250 Ok"],
}


class Closed(Exception):
    pass


class Session:
    def __init__(self, conn, script, logdir, number):
        self.conn = conn
        self.script = script
        self.number = number
        self.pending = b""
        self.cmds = open(os.path.join(logdir, "session%d.cmds" % number), "w", newline="")
        self.data = open(os.path.join(logdir, "session%d.data" % number), "wb")
        self.logdir = logdir

    def read_line(self):
        # A line ends with CR LF (section 2.3.8); the CR LF is not returned.
        while b"\r\n" not in self.pending:
            chunk = self.conn.recv(65536)
            if not chunk:
                raise Closed()
            self.pending += chunk
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line

    def send(self, lines):
        if lines == "close":
            raise Closed()
        for line in lines:
            raw = line.encode("latin-1") + b"\r\n"
            if self.script.get("drip"):
                for i in range(len(raw)):
                    self.conn.sendall(raw[i:i + 1])
                    time.sleep(self.script["drip"])
            elif self.script.get("chunked"):
                half = len(raw) // 2
                self.conn.sendall(raw[:half])
                time.sleep(0.01)
                self.conn.sendall(raw[half:])
            else:
                self.conn.sendall(raw)

    def reply(self, verb):
        replies = self.script.get("replies", {})
        return replies[verb] if verb in replies else DEFAULTS.get(verb, ["500 5.5.2 Command unrecognized"])

    def read_data(self):
        # Section 4.5.2: the data ends with a line holding only "."; a line
        # that starts with "." has that first "." removed.
        received = 0
        limit = self.script.get("close_in_data")
        while True:
            line = self.read_line()
            received += len(line) + 2
            if limit is not None and received >= limit:
                raise Closed()
            if line == b".":
                break
            if line.startswith(b"."):
                line = line[1:]
            self.data.write(line + b"\r\n")
        self.data.flush()

    def run(self):
        try:
            self.send(self.script.get("greeting", ["220 peer.test ESMTP"]))
            while True:
                line = self.read_line()
                self.cmds.write(line.decode("latin-1") + "\n")
                self.cmds.flush()
                verb = line.split(b" ", 1)[0].split(b":", 1)[0].upper().decode("latin-1")
                answer = self.reply(verb)
                self.send(answer)
                if verb == "DATA" and answer and answer != "close" and answer[-1].startswith("354"):
                    self.read_data()
                    self.send(self.reply("END"))
                if verb == "QUIT" and answer and answer != "close" and answer[-1].startswith("221"):
                    break
        except (Closed, ConnectionError, OSError):
            pass
        finally:
            try:
                self.conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.conn.close()
            self.cmds.close()
            self.data.close()
            with open(os.path.join(self.logdir, "session%d.done" % self.number), "w"):
                pass


def watch_stdin():
    while sys.stdin.buffer.read(1):
        pass
    os._exit(0)


def main():
    with open(sys.argv[1]) as f:
        script = json.load(f)
    logdir = sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    sys.stdout.write("%d\n" % listener.getsockname()[1])
    sys.stdout.flush()
    threading.Thread(target=watch_stdin, daemon=True).start()
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        Session(conn, script, logdir, number).run()


if __name__ == "__main__":
    main()
