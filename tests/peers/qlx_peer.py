#!/usr/bin/env python3
"""An independent peer of the player server's messages.

Written from the public description of the packet protocol and of the
player server's message table.

Packets: a 44-byte header, then the payload. Header bytes 0-15 are the
sender's own; from byte 16 seven big-endian words: magic 'MwAf', message
type, flags, total size of the message, this packet's payload size, number
of packets, index from 1. Flags: 0x1 empty message, 0x20 poll request, 0x40
poll reply, 0x200 configuration ('NILL', 40 bytes: u16 version 5, four u16
settings, u16 reserved, u32 'MAC ', u32 hardware address, u32 keep-alive
seconds, u32 largest packet, three words of same-machine delivery), 0x800
private (the type holds its number), 0x1000 'PCKS' (whole packets inside).
A server speaks first: configuration, private 11, a poll request; a client
answers with its configuration and private 11, and every poll request with
a reply. A poll payload is two 8-byte times (4 bytes time of day, big-endian
day number).

Player server messages (bodies big-endian):
  'qlx '  list request, u16 selector (1 emulators)
  'qlx!'  76-byte entries: name (64, length-prefixed), u32 id, u32 flags,
          u16 type, 2 zero
  'qlx"'  subscribe, 76 bytes: user name (64), u32 device id, 8 zero
  'qlx#'  description (624) + status (1648) = 2272 bytes, empty if refused
  'qlx$'  unsubscribe; 'qlx%' its answer (empty)
  'qlx''  remote command: 72-byte header, argument, 4 spare, extra data;
          echoed unchanged by the server as the acknowledgement
  'qlx('  completion: the header with result, data word (at 24) and data
          size (at 68), then the data; empty when the command was unreadable
  'qlx&'  status push (1648); 'qlx)' description push (624)
Command header: 0 link words, 8 deadline, 12 sequence (the sender's own
order, returned unchanged), 16 u32 target device, 20 u16 command, 24 u32 clip
ref / data word, 28 u32 'when' device, 32 time, 36 i32 day, 40 latency
(sender's order), 44 i32 result, 48 sender's device, 52 completion token,
56 user word (sender's order), 60 and 64 the server's own, 68 u32 argument
size. Description: 0 name, 64 shown name (256), 320 u16 type, 324 u32 id,
328 kind, 332 capabilities, 336 clip flags. Status: 0 u32 id, 4 u32
transport bits (0x1 idle, 0x2 playing, 0x8 still), 8 f32 speed, 12 u32
conditions (0x1 offline, 0x100 no status yet), 16 position (hours, minutes,
seconds, frames bytes).

Usage:
  qlx_peer.py client PORT ID   list, subscribe to player ID, Play and Still
                               it, a command for an unknown device, a short
                               command, unsubscribe
  qlx_peer.py server ID [PORT] be a player server with one player ID for an
                               alias (prints the port): see run_server
  qlx_peer.py drive PORT ID    subscribe to player ID (an alias), wait for
                               its mirrored status, Play it and wait until
                               it plays
  qlx_peer.py bad PORT         send a table of malformed messages; every one
                               that the table answers must be answered
  qlx_peer.py lister [BYTES]   be a player server that answers each list
                               request: see run_lister (prints the port)
  qlx_peer.py stream PORT ID MASK
                               drive network stream player ID: see
                               run_stream (steps on standard output, waits
                               for "stop" on standard input)
  qlx_peer.py play PORT ID PATH SECONDS
                               open the file at PATH (a path name, ':'
                               between volume, folders and name) as a clip
                               on player ID, Play it, stay SECONDS
  qlx_peer.py movie PORT ID PATH
                               wait for the server, subscribe to movie
                               player ID (type 2), open PATH, Play it at
                               100 %, follow its position, print "playing"
                               and wait for a line on standard input, Still
                               it, close the clip and wait for idle
Exits 0 when everything checked out, else 1 with a reason.
"""

import os
import select
import socket
import struct
import sys
import time

WORDS = struct.Struct(">4s4sIIIII")
OUR_LARGEST = 16000
PATIENCE = 20.0


def fail(why):
    sys.stderr.write("qlx_peer: " + why + "\n")
    sys.stderr.flush()
    sys.exit(1)


def stamp():
    t = time.localtime()
    return bytes([t.tm_hour, t.tm_min, t.tm_sec, 0]) + struct.pack(">i", 160123)


def configuration(keepalive):
    return struct.pack(">HHHHHHIIII", 5, 0, 0, 0, 0, 0, 0x4D414320, 0x00C0FFEE, keepalive,
                       OUR_LARGEST) + bytes(12)


class Conn:
    """One packet connection; the other side's largest packet limits ours."""

    def __init__(self, sock, server_side):
        self.sock = sock
        self.server_side = server_side
        self.buf = b""
        self.limit = 1000 - 44  # until the other side's configuration says more
        self.parts = {}
        self.inbox = []  # (type, data) whole messages, in arrival order
        self.own = []    # (type, flags, payload) of the layer's own packets
        self.closed = False

    def raw(self, mtype, flags, payload, total, count, index):
        self.sock.sendall(bytes(16) + WORDS.pack(b"MwAf", mtype, flags, total, len(payload), count, index)
                          + payload)

    def send(self, mtype, data):
        if not data:
            self.raw(mtype, 0x1, b"", 0, 1, 1)
            return
        pieces = [data[i:i + self.limit] for i in range(0, len(data), self.limit)]
        for i, p in enumerate(pieces):
            self.raw(mtype, 0, p, len(data), len(pieces), i + 1)

    def hello_as_server(self, keepalive=60):
        self.raw(b"NILL", 0x200, configuration(keepalive), 40, 1, 1)
        self.raw(b"\0\0\0\x0b", 0x800, struct.pack(">III", 1, 0, 0) + bytes(52), 64, 1, 1)
        self.raw(b"POLL", 0x20, bytes(16), 16, 1, 1)

    def pump(self, timeout):
        """Reads what arrives within timeout seconds; False when closed."""
        if self.closed:
            return False
        ready = select.select([self.sock], [], [], timeout)[0]
        if not ready:
            return True
        chunk = self.sock.recv(1 << 16)
        if not chunk:
            self.closed = True
            return False
        self.buf += chunk
        while len(self.buf) >= 44:
            magic, mtype, flags, total, size, count, index = WORDS.unpack(self.buf[16:44])
            if magic != b"MwAf":
                fail("bad magic %r" % magic)
            if len(self.buf) < 44 + size:
                break
            payload = self.buf[44:44 + size]
            self.buf = self.buf[44 + size:]
            self.packet(mtype, flags, total, size, count, index, payload)
        return True

    def packet(self, mtype, flags, total, size, count, index, payload):
        if flags & 0x1000 and mtype == b"PCKS":
            at = 0
            while at < len(payload):
                if at + 44 > len(payload):
                    fail("short inner packet")
                m, t, f, tot, sz, cnt, idx = WORDS.unpack(payload[at + 16:at + 44])
                if m != b"MwAf" or at + 44 + sz > len(payload):
                    fail("bad inner packet")
                self.packet(t, f, tot, sz, cnt, idx, payload[at + 44:at + 44 + sz])
                at += 44 + sz
            return
        if flags & (0x80 | 0x100 | 0x400):
            fail("coded payload that nobody asked for")
        if mtype == b"POLL" and flags & 0x20:
            if self.server_side:
                self.raw(b"POLL", 0x40, payload[:8] + stamp(), 16, 1, 1)
            else:
                self.raw(b"POLL", 0x40, stamp() + bytes(8), 16, 1, 1)
            return
        if mtype == b"POLL" and flags & 0x40:
            return
        if flags & 0x200:
            if len(payload) >= 28:
                largest = struct.unpack(">I", payload[24:28])[0]
                if largest >= 45:
                    self.limit = min(largest, OUR_LARGEST) - 44
            if not self.server_side:
                self.raw(b"NILL", 0x200, configuration(0), 40, 1, 1)
                self.raw(b"\0\0\0\x0b", 0x800, struct.pack(">III", 1, 0, 0) + bytes(52), 64, 1, 1)
            self.own.append((mtype, flags, payload))
            return
        if flags & 0x800:
            self.own.append((mtype, flags, payload))
            return
        if flags & 0x1:
            self.inbox.append((mtype, b""))
            return
        key = (mtype, total, count)
        got = self.parts.setdefault(key, {})
        got[index] = payload
        if len(got) == count:
            del self.parts[key]
            data = b"".join(got[i] for i in range(1, count + 1))
            if len(data) != total:
                fail("message %r of %d bytes, total says %d" % (mtype, len(data), total))
            self.inbox.append((mtype, data))

    def wait(self, want, timeout=PATIENCE):
        """The first waiting message of a type in want (a type or a test)."""
        test = want if callable(want) else (lambda t, d: t == want)
        end = time.time() + timeout
        while True:
            for i, (t, d) in enumerate(self.inbox):
                if test(t, d):
                    del self.inbox[i]
                    return t, d
            left = end - time.time()
            if left <= 0 or not self.pump(min(left, 0.2)):
                seen = [(t, header(d) if t in (b"qlx'", b"qlx(") and len(d) >= 76 else len(d)) for t, d in self.inbox]
                fail("no %r came (line %d); waiting: %r" % (want if not callable(want) else "awaited message",
                                                           sys._getframe(1).f_lineno, seen[-8:]))


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
    sock.setblocking(True)
    conn = Conn(sock, server_side=False)
    end = time.time() + PATIENCE
    while not any(t == b"NILL" for t, f, p in conn.own):
        if time.time() > end or not conn.pump(0.2):
            fail("the server sent no configuration")
    return conn


def name64(text):
    b = text.encode("latin-1")[:63]
    return bytes([len(b)]) + b + bytes(63 - len(b))


def subscription(device, user="Peer"):
    return name64(user) + struct.pack(">IIH", device, 0, 0) + bytes(2)


def command(seq, device, cmd, arg=b"", token=1, clip=0, extra=b"", arg_size=None):
    """A remote command; the sender's own fields in little-endian order."""
    size = len(arg) if arg_size is None else arg_size
    head = struct.pack("<IIII", 0, 0, 0xDEADBEEF, seq)
    head += struct.pack(">IHHIIIi", device, cmd, 0, clip, 0, 0, 0)
    head += struct.pack("<I", 0)                     # latency, sender's order
    head += struct.pack(">i", 0)                     # result
    head += struct.pack("<IIIII", 7, token, 0x5555, 0, 0)
    head += struct.pack(">I", size)
    assert len(head) == 72
    return head + arg + bytes(4) + extra


def header(data):
    seq = struct.unpack("<I", data[12:16])[0]
    device, cmd = struct.unpack(">IH", data[16:22])
    word = struct.unpack(">I", data[24:28])[0]
    result = struct.unpack(">i", data[44:48])[0]
    token, user = struct.unpack("<II", data[52:60])
    size = struct.unpack(">I", data[68:72])[0]
    return dict(seq=seq, device=device, cmd=cmd, word=word, result=result, token=token, user=user, size=size)


def status_fields(st):
    dev, bits = struct.unpack(">II", st[0:8])
    speed = struct.unpack(">f", st[8:12])[0]
    cond = struct.unpack(">I", st[12:16])[0]
    h, m, s, f = st[16], st[17], st[18], st[19] & 0x7F
    return dict(id=dev, bits=bits, speed=speed, cond=cond, frames=((h * 60 + m) * 60 + s) * 25 + f)


def completion_for(seq):
    return lambda t, d: t == b"qlx(" and len(d) >= 76 and header(d)["seq"] == seq


def acknowledged(conn, sent):
    conn.send(b"qlx'", sent)
    t, d = conn.wait(lambda t, d: t == b"qlx'" and d == sent)
    return d


def run_client(port, device):
    conn = connect(port)
    conn.send(b"qlx ", b"")
    _, lst = conn.wait(b"qlx!")
    if len(lst) % 76 or not lst:
        fail("list of %d bytes" % len(lst))
    ids = [struct.unpack(">I", lst[i + 64:i + 68])[0] for i in range(0, len(lst), 76)]
    types = [struct.unpack(">H", lst[i + 72:i + 74])[0] for i in range(0, len(lst), 76)]
    if device not in ids:
        fail("player %d not listed: %r" % (device, ids))
    if types[ids.index(device)] != 14:
        fail("listed type %d" % types[ids.index(device)])
    conn.send(b"qlx ", struct.pack(">H", 1))
    _, emus = conn.wait(b"qlx!")
    if emus:
        fail("emulators listed: %d bytes" % len(emus))

    conn.send(b'qlx"', subscription(device))
    _, sub = conn.wait(b"qlx#")
    if len(sub) != 2272:
        fail("'qlx#' of %d bytes" % len(sub))
    desc, st = sub[:624], sub[624:]
    if struct.unpack(">I", desc[324:328])[0] != device or struct.unpack(">H", desc[320:322])[0] != 14:
        fail("description names another device")
    if status_fields(st)["id"] != device:
        fail("status names another device")
    shown = desc[65:65 + desc[64]]
    if not shown:
        fail("no shown name")
    conn.send(b'qlx"', subscription(999))
    _, none = conn.wait(b"qlx#")
    if none:
        fail("a subscription to an unknown player was answered with %d bytes" % len(none))

    # Play at normal speed: echoed, completed, and the pushes show it.
    play = command(101, device, 5, struct.pack(">f", 1.0))
    acknowledged(conn, play)
    _, done = conn.wait(completion_for(101))
    h = header(done)
    if h["result"] != 0 or h["cmd"] != 5 or h["token"] != 1 or h["user"] != 0x5555:
        fail("Play completed with %r" % h)
    if done[8:16] != play[8:16] or done[48:60] != play[48:60]:
        fail("the sender's own fields came back changed")
    _, push = conn.wait(lambda t, d: t == b"qlx&" and status_fields(d)["bits"] & 0x2)
    first = status_fields(push)["frames"]
    time.sleep(0.5)
    _, push = conn.wait(lambda t, d: t == b"qlx&" and status_fields(d)["frames"] > first)

    still = command(102, device, 7)
    acknowledged(conn, still)
    _, done = conn.wait(completion_for(102))
    if header(done)["result"] != 0:
        fail("Still completed with %d" % header(done)["result"])
    conn.wait(lambda t, d: t == b"qlx&" and status_fields(d)["bits"] & 0x8)

    # No completion wanted: acknowledged and carried out, never completed.
    quiet = command(103, device, 5, struct.pack(">f", 1.0), token=0)
    acknowledged(conn, quiet)
    conn.wait(lambda t, d: t == b"qlx&" and status_fields(d)["bits"] & 0x2)
    # An unknown device: acknowledged, then refused with -328.
    lost = command(104, 4242, 5, struct.pack(">f", 1.0))
    acknowledged(conn, lost)
    _, done = conn.wait(completion_for(104))
    if header(done)["result"] != -328 or header(done)["size"] != 0 or len(done) != 76:
        fail("unknown device answered %r, %d bytes" % (header(done), len(done)))
    if any(t == b"qlx(" and len(d) >= 76 and header(d)["seq"] == 103 for t, d in conn.inbox):
        fail("a command without completion token was completed")
    # A command shorter than its header: no echo, an empty 'qlx('.
    conn.send(b"qlx'", play[:60])
    _, empty = conn.wait(b"qlx(")
    if empty:
        fail("a short command was answered with %d bytes" % len(empty))

    conn.send(b"qlx$", subscription(device))
    conn.wait(b"qlx%")
    print("qlx_peer client: all checks passed", flush=True)
    return 0


# Malformed messages: (type, body, the answer the table gives). "empty": a
# 'qlx(' without body (a command shorter than its header). "refused": the
# command echoed byte for byte, then a 'qlx(' of the header alone with
# result -328 and argument size 0 (a header whose argument cannot be read
# from its body). A type: that answer, empty for 'qlx#'. None: no answer is
# given (unknown types), so only the server's survival is checked.
def malformed(device):
    play = command(1, device, 5, struct.pack(">f", 1.0))
    return [
        (b"qlx'", b"", "empty"),                                   # no body
        (b"qlx'", play[:75], "empty"),                             # one byte short
        (b"qlx'", command(2, device, 5, b"", arg_size=4000), "refused"),     # size beyond the end
        (b"qlx'", command(3, device, 1, bytes(100), arg_size=100), "refused"),  # a clip of 100 bytes
        (b"qlx'", command(4, device, 24, b"\xff" + bytes(3)), "refused"),     # string longer than its size
        (b"qlx'", command(5, device, 0x2300, b""), "refused"),     # command beyond the table
        (b"qlx'", command(6, device, 0x0100, bytes(8), arg_size=0xFFFFFFFF), "refused"),
        (b"qlx'", command(7, device, 5, b"", arg_size=1000), "refused"),      # 1000 in a 76-byte body
        (b"qlx'", command(8, device, 1, bytes(100), arg_size=856), "refused"),  # a clip record of 856 in 176
        (b'qlx"', bytes(10), b"qlx#"),                             # short subscription
        (b'qlx"', bytes(200), b"qlx#"),                            # long subscription
        (b"qlx$", bytes(3), b"qlx%"),
        (b"qlx ", bytes(7), b"qlx!"),
        (b"qlx*", bytes(50), None),
        (b"zzzz", b"", None),
    ]


def run_bad(port, device):
    conn = connect(port)
    for i, (mtype, body, answer) in enumerate(malformed(device)):
        conn.send(mtype, body)
        if answer is None:
            continue
        if answer == "refused":
            conn.wait(lambda t, d: t == b"qlx'" and d == body)
            seq = struct.unpack("<I", body[12:16])[0]
            _, d = conn.wait(completion_for(seq))
            h = header(d)
            if len(d) != 76 or h["result"] != -328 or h["size"] != 0 or d[:44] != body[:44]:
                fail("case %d refused with %r, %d bytes" % (i, h, len(d)))
            continue
        _, d = conn.wait(b"qlx(" if answer == "empty" else answer)
        if answer in ("empty", b"qlx#") and d:
            fail("case %d answered with %d bytes" % (i, len(d)))
    # Still serving: a proper list comes back.
    conn.send(b"qlx ", b"")
    conn.wait(b"qlx!")
    print("qlx_peer bad: all checks passed", flush=True)
    return 0


def desc_bytes(device, name, ptype=14):
    d = bytearray(624)
    d[0:64] = name64(name)
    shown = b"Remote Player"
    d[64] = len(shown)
    d[65:65 + len(shown)] = shown
    struct.pack_into(">HHIIII", d, 320, ptype, 0, device, 0, 0x1 | 0x2, 0)
    return bytes(d)


def status_bytes(device, bits, frames, clip_name_len=None):
    s = bytearray(1648)
    struct.pack_into(">IIfI", s, 0, device, bits, 1.0 if bits & 2 else 0.0, 0)
    sec, f = divmod(frames, 25)
    m, sec = divmod(sec, 60)
    h, m = divmod(m, 60)
    s[16:20] = bytes([h, m, sec, f])
    s[24:28] = b"\xff\xff\xff\xff"
    if clip_name_len is not None:
        struct.pack_into(">H", s, 48, 1)
        struct.pack_into(">I", s, 52, 77)
        s[56] = clip_name_len  # a length beyond the name's slot
        s[57:120] = b"c" * 63
    return bytes(s)


def run_server(device, port=0):
    """A player server with one player for an alias.

    It answers the subscription with the player (status playing, a clip
    whose name length byte reads 200) and checks every command it gets:
    Play (5) is acknowledged and held; Still (7) and Stop (6) are held until
    both came, then Stop is completed first with -330 and Still with 0 and
    data word 0x77; Goto (11) gets its completion twice. A clip record that
    comes with a share password ("[w=" in its URL) is a fault. A line "late" on
    standard input sends the held Play's completion; "bye" ends.
    """
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(PATIENCE)
    sock, _ = listener.accept()
    conn = Conn(sock, server_side=True)
    conn.hello_as_server()
    held = {}
    seqs = []
    ident = False
    subscribed = False
    while True:
        if select.select([sys.stdin], [], [], 0)[0]:
            line = sys.stdin.readline().strip()
            if line == "late" and 5 in held:
                conn.send(b"qlx(", held.pop(5))
            elif line == "bye" or line == "":
                break
        if not conn.pump(0.05):
            break
        for mtype, flags, payload in conn.own:
            if flags & 0x800 and mtype == b"\0\0\0\x06":
                if b"QLX Alias" not in payload[64:128]:
                    fail("identification %r" % payload[64:128])
                ident = True
        conn.own.clear()
        while conn.inbox:
            mtype, data = conn.inbox.pop(0)
            if mtype == b'qlx"':
                if len(data) != 76 or struct.unpack(">I", data[64:68])[0] != device:
                    fail("subscription %r" % data)
                subscribed = True
                conn.send(b"qlx#", desc_bytes(device, "Far Player") + status_bytes(device, 0x2, 90000, 200))
            elif mtype == b"qlx$":
                conn.send(b"qlx%", b"")
            elif mtype == b"qlx'":
                if len(data) < 76:
                    fail("command of %d bytes" % len(data))
                h = header(data)
                if h["device"] != device:
                    fail("command header %r" % h)
                if h["size"] != len(data) - 76:
                    fail("argument size %d in %d bytes" % (h["size"], len(data)))
                if h["cmd"] == 5 and struct.unpack(">f", data[72:76])[0] != 1.5:
                    fail("Play speed %r" % data[72:76])
                if h["cmd"] in (1, 8, 16, 23) and b"[w=" in data[76:]:
                    fail("a clip record of command %d came with a share password" % h["cmd"])
                if seqs and h["seq"] != seqs[-1] + 1:
                    fail("sequence %d after %d" % (h["seq"], seqs[-1]))
                seqs.append(h["seq"])
                conn.send(b"qlx'", data)
                if h["token"] == 0:
                    continue  # no completion wanted
                reply = bytearray(data[:72]) + bytes(4)
                struct.pack_into(">I", reply, 68, 0)
                if h["cmd"] == 5:
                    held[5] = bytes(reply)
                elif h["cmd"] in (6, 7):
                    struct.pack_into(">i", reply, 44, -330 if h["cmd"] == 6 else 0)
                    struct.pack_into(">I", reply, 24, 0x77 if h["cmd"] == 7 else 0)
                    held[h["cmd"]] = bytes(reply)
                    if 6 in held and 7 in held:
                        conn.send(b"qlx(", held.pop(6))
                        conn.send(b"qlx(", held.pop(7))
                elif h["cmd"] == 11:
                    conn.send(b"qlx(", bytes(reply))
                    conn.send(b"qlx(", bytes(reply))
                else:
                    conn.send(b"qlx(", bytes(reply))
                    conn.send(b"qlx&", status_bytes(device, 0x8, 90000))
    if not ident or not subscribed:
        fail("identification %s subscription %s" % (ident, subscribed))
    print("qlx_peer server: all checks passed", flush=True)
    return 0


def list_entry(name, device, flags, ptype, length=None):
    e = bytearray(name64(name))
    if length is not None:
        e[0] = length  # a length beyond the name's slot
        e[1:64] = (name.encode("latin-1") * 64)[:63]
    return bytes(e) + struct.pack(">IIH", device, flags, ptype) + bytes(2)


LISTS = {
    0: [("Far Player", 77, 0x1, 14, None),
        ("S", 78, 0x5, 1, 200),
        ("Far Alias", 79, 0x0, 13, None)],
    1: [("Far Emulator", 90, 0x0, 21, None)],
}


def run_lister(size=None):
    """A player server that only lists its devices, one connection after
    another until its input ends or reads "bye".

    Each 'qlx ' must carry a 2-byte big-endian selector: 1 lists the
    emulators, anything else the players: "Far Player" (77, type 14), a
    sound player (78, type 1) whose name's length byte reads 200 in front of
    63 letters S, and "Far Alias" (79, type 13). With BYTES the answer is
    the first BYTES bytes of the list, so 0 sends an empty 'qlx!', 75 a cut
    first entry and 162 two entries and 10 bytes of the third.
    """
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)
    answered = 0
    conn = None
    while True:
        waiting = [sys.stdin, listener] + ([conn.sock] if conn else [])
        ready = select.select(waiting, [], [], 0.2)[0]
        if sys.stdin in ready:
            line = sys.stdin.readline().strip()
            if line in ("bye", ""):
                break
        if listener in ready and conn is None:
            sock, _ = listener.accept()
            conn = Conn(sock, server_side=True)
            conn.hello_as_server()
        if conn is None or conn.sock not in ready:
            continue
        if not conn.pump(0):
            conn.sock.close()
            conn = None
            continue
        while conn.inbox:
            mtype, data = conn.inbox.pop(0)
            if mtype != b"qlx ":
                fail("a lister got %r" % mtype)
            if len(data) != 2:
                fail("list request of %d bytes" % len(data))
            selector = struct.unpack(">H", data)[0]
            body = b"".join(list_entry(*e) for e in LISTS[1 if selector == 1 else 0])
            if size is not None:
                body = body[:size]
            conn.send(b"qlx!", body)
            answered += 1
    if not answered:
        fail("no list request came")
    print("qlx_peer lister: all checks passed", flush=True)
    return 0


def run_drive(port, device):
    """Commands an alias through its own host's server and follows it."""
    conn = connect(port)
    conn.send(b'qlx"', subscription(device))
    _, sub = conn.wait(b"qlx#")
    if len(sub) != 2272:
        fail("'qlx#' of %d bytes" % len(sub))
    # The alias's status follows its player once connected: no longer
    # "no status yet".
    is_mirrored = lambda t, d: t == b"qlx&" and not status_fields(d)["cond"] & 0x101
    if status_fields(sub[624:])["cond"] & 0x101:
        conn.wait(is_mirrored, 60)
    play = command(1, device, 5, struct.pack(">f", 1.0))
    acknowledged(conn, play)
    _, done = conn.wait(completion_for(1), 30)
    if header(done)["result"] != 0:
        fail("Play through the alias completed with %d" % header(done)["result"])
    _, push = conn.wait(lambda t, d: t == b"qlx&" and status_fields(d)["bits"] & 0x2, 30)
    first = status_fields(push)["frames"]
    conn.wait(lambda t, d: t == b"qlx&" and status_fields(d)["bits"] & 0x2 and status_fields(d)["frames"] > first, 30)
    print("qlx_peer drive: all checks passed", flush=True)
    return 0


def prop(tag, value=0.0, word=0):
    """A tagged property of 56 bytes: name (32), driver word, tag, three
    floats (big-endian), and the word at 52, which is never converted: it
    goes in the server's own order (little-endian hosts here)."""
    return bytes(32) + struct.pack(">I4sfff", 0, tag, value, 0.0, value) + struct.pack("<I", word)


def connect_when_up(port, seconds):
    end = time.time() + seconds
    while True:
        try:
            return connect(port)
        except OSError:
            if time.time() > end:
                fail("nobody listens on port %d" % port)
            time.sleep(0.2)


def run_stream(port, device, mask):
    """Plays a network stream player, chooses its audio channels and its
    volume, plays it again, and stops it once told to on standard input.
    Prints each step done: playing, selected, volume, replayed, stopped."""
    conn = connect_when_up(port, 60)
    conn.send(b'qlx"', subscription(device))
    _, sub = conn.wait(b"qlx#", 60)
    if len(sub) != 2272 or struct.unpack(">H", sub[320:322])[0] != 24:
        fail("'qlx#' of %d bytes, not a type-24 player" % len(sub))
    seq = [400]

    def run(cmd, arg=b"", want=0):
        seq[0] += 1
        conn.send(b"qlx'", command(seq[0], device, cmd, arg))
        _, done = conn.wait(completion_for(seq[0]), 30)
        if header(done)["result"] != want:
            fail("command %d completed with %d, not %d" % (cmd, header(done)["result"], want))

    def step(name):
        print(name, flush=True)

    word = lambda st, at: struct.unpack(">I", st[at:at + 4])[0]
    run(5, struct.pack(">f", 1.0))
    conn.wait(lambda t, d: t == b"qlx&" and status_fields(d)["bits"] & 0x2, 30)
    step("playing")
    # Properties take effect and are answered "not accepted": -1.
    run(28, prop(b"asel", word=mask), -1)
    conn.wait(lambda t, d: t == b"qlx&" and word(d, 44) == mask, 30)
    step("selected")
    run(28, prop(b"VOLU", 150.0), -1)
    conn.wait(lambda t, d: t == b"qlx&" and word(d, 40) >> 16 == 150, 30)
    run(28, prop(b"VOLU", 201.0), -1)
    conn.send(b'qlx"', subscription(device))
    _, again = conn.wait(b"qlx#", 30)
    level = word(again[624:], 40) >> 16
    if level != 150:
        fail("output level %d after 'VOLU' 201" % level)
    step("volume")
    run(5, struct.pack(">f", 1.0))
    step("replayed")
    if sys.stdin.readline().strip() != "stop":
        fail("not told to stop")
    run(6)
    conn.wait(lambda t, d: t == b"qlx&" and not status_fields(d)["bits"] & 0x2, 30)
    step("stopped")
    print("qlx_peer stream: all checks passed", flush=True)
    return 0


def clip_spec(path, name):
    """A clip record of 856 bytes naming a file by its path: u32 flags (1 a
    file clip, 8 the path is given), name (64, length-prefixed: the file's
    name), three words, path (256, length-prefixed), selection (20), URL
    (500)."""
    p = path.encode("latin-1")[:255]
    record = struct.pack(">I", 1 | 8) + name64(name) + bytes(12) + bytes([len(p)]) + p + bytes(255 - len(p))
    return record + bytes(20) + bytes(500)


def run_play(port, device, path, seconds):
    conn = connect(port)
    conn.send(b"qlx'", command(301, device, 1, clip_spec(path, path.split(":")[-1])))
    _, done = conn.wait(completion_for(301), 30)
    if header(done)["result"] != 0:
        fail("Open Clip completed with %d" % header(done)["result"])
    clip = header(done)["word"]
    conn.send(b"qlx'", command(302, device, 5, struct.pack(">f", 1.0), clip=clip))
    _, done = conn.wait(completion_for(302), 30)
    if header(done)["result"] != 0:
        fail("Play completed with %d" % header(done)["result"])
    end = time.time() + seconds
    while time.time() < end:
        conn.pump(0.1)
    print("qlx_peer play: all checks passed", flush=True)
    return 0


def run_movie(port, device, path):
    """A movie player: open, play with the position advancing, still, close."""
    end = time.time() + 60
    while True:
        try:
            conn = connect(port)
            break
        except OSError:
            if time.time() > end:
                fail("no player server on port %d" % port)
            time.sleep(0.2)
    conn.send(b'qlx"', subscription(device))
    _, sub = conn.wait(b"qlx#")
    if len(sub) != 2272 or struct.unpack(">H", sub[320:322])[0] != 2:
        fail("'qlx#' of %d bytes, not a movie player" % len(sub))
    seq = [400]

    def do(cmd, arg=b"", clip=0):
        seq[0] += 1
        conn.send(b"qlx'", command(seq[0], device, cmd, arg, clip=clip))
        _, done = conn.wait(completion_for(seq[0]), 30)
        if header(done)["result"] != 0:
            fail("command %d completed with %d" % (cmd, header(done)["result"]))
        return header(done)["word"]

    clip = do(1, clip_spec(path, path.split(":")[-1]))
    do(5, struct.pack(">f", 100.0), clip)
    playing = lambda t, d: t == b"qlx&" and status_fields(d)["bits"] & 0x2
    _, push = conn.wait(playing, 30)
    first = status_fields(push)["frames"]
    _, push = conn.wait(lambda t, d: playing(t, d) and status_fields(d)["frames"] >= first + 10, 30)
    print("playing %d %d" % (first, status_fields(push)["frames"]), flush=True)
    sys.stdin.readline()
    do(7, b"", clip)
    conn.wait(lambda t, d: t == b"qlx&" and status_fields(d)["bits"] & 0xA == 0x8, 30)
    do(2, b"", clip)
    conn.wait(lambda t, d: t == b"qlx&" and status_fields(d)["bits"] == 1 and d[16:20] == b"\xff" * 4, 30)
    print("qlx_peer movie: all checks passed", flush=True)
    return 0


if __name__ == "__main__":
    a = sys.argv[1:]
    if len(a) == 4 and a[0] == "movie":
        sys.exit(run_movie(int(a[1]), int(a[2]), a[3]))
    if len(a) == 5 and a[0] == "play":
        sys.exit(run_play(int(a[1]), int(a[2]), a[3], float(a[4])))
    if len(a) == 3 and a[0] == "client":
        sys.exit(run_client(int(a[1]), int(a[2])))
    if len(a) == 3 and a[0] == "bad":
        sys.exit(run_bad(int(a[1]), int(a[2])))
    if len(a) in (2, 3) and a[0] == "server":
        sys.exit(run_server(int(a[1]), int(a[2]) if len(a) == 3 else 0))
    if len(a) in (1, 2) and a[0] == "lister":
        sys.exit(run_lister(int(a[1]) if len(a) == 2 else None))
    if len(a) == 4 and a[0] == "stream":
        sys.exit(run_stream(int(a[1]), int(a[2]), int(a[3], 0)))
    if len(a) == 3 and a[0] == "drive":
        sys.exit(run_drive(int(a[1]), int(a[2])))
    sys.stderr.write(__doc__)
    sys.exit(2)
