#!/usr/bin/env python3
"""A peer that never answers: it listens on the address given (a loopback
address by default), prints its port, accepts one connection and reads
everything that arrives without writing a byte, until the connection or its
standard input closes.

Usage: silent_peer.py [ADDRESS]"""

import select
import socket
import sys


def main():
    ear = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ear.bind((sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1", 0))
    ear.listen(1)
    print(ear.getsockname()[1], flush=True)
    conn = None
    watched = [ear, sys.stdin]
    while True:
        ready, _, _ = select.select(watched, [], [])
        if sys.stdin in ready and not sys.stdin.buffer.read1(4096):
            return 0
        if ear in ready:
            conn, _ = ear.accept()
            watched = [conn, sys.stdin]
        if conn is not None and conn in ready and not conn.recv(65536):
            return 0


if __name__ == "__main__":
    sys.exit(main())
