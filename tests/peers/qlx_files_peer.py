#!/usr/bin/env python3
"""Clip URLs a hostile client tries on the player server.

Speaks the player server's messages with the packet code of qlx_peer.py
(same folder). A clip record on the wire is 856 bytes, numbers big-endian:
0 u32 flags (0x1 file, 0x80 URL), 4 name (64, length-prefixed), 68 and 76
driver words, 72 identity, 80 path (256), 336 selection (20), 356 URL (500,
zero-terminated text of bracketed fields such as "[v=Media][f=a.mov]"; the
field w holds a share password).

Usage:
  qlx_files_peer.py block33 PORT DEVICE URL
      command 33 for DEVICE with one clip record whose URL is URL; exits 0
      once it is echoed and completed within a few seconds
  qlx_files_peer.py secrets PORT DEVICE SECRET ID
      lists, subscribes to DEVICE, sends record on (17), record off (18),
      the added-clips list (20, selector 1) and close record (19); exits 0
      when a clip record naming the file ID came back and neither SECRET nor a
      password field is in any byte the server sent
Prints one line of JSON; exit 1 with a reason otherwise.
"""

import json
import struct
import sys

import qlx_peer
from qlx_peer import acknowledged, command, completion_for, connect, header, name64, subscription

COMPLETION_WAIT = 8.0


class Recorded:
    """The connection's socket, keeping every byte that arrives."""

    def __init__(self, sock):
        self.sock, self.got = sock, bytearray()

    def recv(self, n):
        chunk = self.sock.recv(n)
        self.got += chunk
        return chunk

    def sendall(self, data):
        self.sock.sendall(data)

    def fileno(self):
        return self.sock.fileno()


def clip_spec(name, url, flags=0x81):
    c = bytearray(856)
    struct.pack_into(">I", c, 0, flags)
    c[4:68] = name64(name)
    u = url.encode("latin-1")[:499]
    c[356:356 + len(u)] = u
    return bytes(c)


def run_block33(port, device, url):
    conn = connect(port)
    sent = command(301, device, 33, clip_spec("Pipe", url))
    acknowledged(conn, sent)
    _, done = conn.wait(completion_for(301), COMPLETION_WAIT)
    print(json.dumps({"completed": header(done)["result"]}), flush=True)
    return 0


def run_secrets(port, device, secret, clip_id):
    conn = connect(port)
    conn.sock = Recorded(conn.sock)
    conn.send(b"qlx ", b"")
    conn.wait(b"qlx!")
    conn.send(b'qlx"', subscription(device))
    conn.wait(b"qlx#")
    results, urls = {}, []
    for seq, cmd, arg in ((401, 17, b""), (402, 18, b""), (403, 20, struct.pack(">H", 1)), (404, 19, b"")):
        acknowledged(conn, command(seq, device, cmd, arg))
        _, done = conn.wait(completion_for(seq), COMPLETION_WAIT)
        results[cmd] = header(done)["result"]
        data = done[72:72 + header(done)["size"]]
        for at in range(0, len(data) - 855, 856):
            urls.append(data[at + 356:at + 856].split(b"\0")[0].decode("latin-1"))
    # The pushes that follow the commands.
    conn.pump(0.5)
    named = [u for u in urls if ("[f=%s]" % clip_id) in u]
    report = {"results": results, "urls": urls, "bytes": len(conn.sock.got)}
    print(json.dumps(report), flush=True)
    if not named:
        qlx_peer.fail("no clip record named the file %s: %r" % (clip_id, urls))
    if secret.encode("latin-1") in conn.sock.got:
        qlx_peer.fail("the share password came in the server's bytes")
    if any("[w=" in u.lower() for u in urls):
        qlx_peer.fail("a password field came in a clip record")
    return 0


if __name__ == "__main__":
    a = sys.argv[1:]
    if len(a) == 4 and a[0] == "block33":
        sys.exit(run_block33(int(a[1]), int(a[2]), a[3]))
    if len(a) == 5 and a[0] == "secrets":
        sys.exit(run_secrets(int(a[1]), int(a[2]), a[3], a[4]))
    sys.stderr.write(__doc__)
    sys.exit(2)
