#!/usr/bin/env python3
"""A tiny authoritative name server for tests, written from the DNS message
format of RFC 1035 (sections 4.1.1 to 4.1.4 and 3.3): it answers A, CNAME,
MX and PTR questions over UDP from a zone given as a JSON file.

Usage: dns_server.py FD ZONE LOG

FD is a UDP socket already bound by the caller (on 127.0.0.1). ZONE is a
JSON object:
  "A":        {"name": ["dotted address", ...]}
  "CNAME":    {"alias": "target"}        (A questions follow the alias)
  "MX":       {"domain": [[preference, "exchanger"], ...]}
  "PTR":      {"dotted address": "name"}  (asked as d.c.b.a.in-addr.arpa)
  "SILENT":   ["name", ...]               (questions are never answered)
  "SERVFAIL": ["name", ...]               (answered with server failure)
A name that appears nowhere gets "name error" (NXDOMAIN); a known name
without records of the asked type gets an empty answer. Every question is
appended to LOG as one line "name TYPE" before it is answered, so a test can
tell whether a look-up reached the server.
"""

import json
import socket
import struct
import sys

TYPE_A, TYPE_CNAME, TYPE_PTR, TYPE_MX = 1, 5, 12, 15
TYPE_NAMES = {1: "A", 5: "CNAME", 12: "PTR", 15: "MX", 28: "AAAA"}
CLASS_IN = 1
TTL = 60


def read_name(msg, at):
    """The name at offset at (labels, or a pointer) and the offset after it."""
    labels = []
    end = None
    hops = 0
    while True:
        length = msg[at]
        if length & 0xC0 == 0xC0:
            if end is None:
                end = at + 2
            at = ((length & 0x3F) << 8) | msg[at + 1]
            hops += 1
            if hops > 20:
                raise ValueError("pointer loop")
            continue
        if length == 0:
            at += 1
            break
        labels.append(msg[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ".".join(labels), (end if end is not None else at)


def write_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        if label:
            raw = label.encode("ascii")
            out += bytes([len(raw)]) + raw
    return out + b"\x00"


def rr(name, rtype, rdata):
    return write_name(name) + struct.pack("!HHIH", rtype, CLASS_IN, TTL, len(rdata)) + rdata


def lower_keys(table):
    return {k.lower().rstrip("."): v for k, v in table.items()}


class Zone:
    def __init__(self, data):
        self.a = lower_keys(data.get("A", {}))
        self.cname = {k: v for k, v in lower_keys(data.get("CNAME", {})).items()}
        self.mx = lower_keys(data.get("MX", {}))
        self.ptr = {}
        for ip, name in data.get("PTR", {}).items():
            self.ptr[".".join(reversed(ip.split("."))) + ".in-addr.arpa"] = name
        self.silent = {n.lower().rstrip(".") for n in data.get("SILENT", [])}
        self.servfail = {n.lower().rstrip(".") for n in data.get("SERVFAIL", [])}

    def known(self, name):
        return name in self.a or name in self.cname or name in self.mx or name in self.ptr

    def answer(self, qname, qtype):
        """(rcode, answer records) for one question."""
        name = qname.lower().rstrip(".")
        if name in self.servfail:
            return 2, []
        records = []
        if qtype == TYPE_A:
            hops = 0
            while name in self.cname and hops < 8:
                target = self.cname[name]
                records.append(rr(name, TYPE_CNAME, write_name(target)))
                name = target.lower().rstrip(".")
                hops += 1
            for ip in self.a.get(name, []):
                records.append(rr(name, TYPE_A, socket.inet_aton(ip)))
        elif qtype == TYPE_MX:
            for pref, host in self.mx.get(name, []):
                records.append(rr(name, TYPE_MX, struct.pack("!H", pref) + write_name(host)))
        elif qtype == TYPE_PTR:
            if name in self.ptr:
                records.append(rr(name, TYPE_PTR, write_name(self.ptr[name])))
        elif qtype == TYPE_CNAME and name in self.cname:
            records.append(rr(name, TYPE_CNAME, write_name(self.cname[name])))
        if not records and not self.known(qname.lower().rstrip(".")):
            return 3, []
        return 0, records


def handle(zone, msg, log):
    if len(msg) < 12:
        return None
    ident, flags, qdcount = struct.unpack("!HHH", msg[:6])
    if flags & 0x8000 or qdcount != 1:
        return None  # a response, or not one question
    qname, at = read_name(msg, 12)
    qtype, qclass = struct.unpack("!HH", msg[at:at + 4])
    question = msg[12:at + 4]
    log.write("%s %s\n" % (qname.lower(), TYPE_NAMES.get(qtype, str(qtype))))
    log.flush()
    if qname.lower().rstrip(".") in zone.silent:
        return None
    rcode, records = zone.answer(qname, qtype) if qclass == CLASS_IN else (4, [])
    opcode = flags & 0x7800
    rd = flags & 0x0100
    out_flags = 0x8000 | opcode | 0x0400 | rd | 0x0080 | rcode  # QR, AA, RD copied, RA
    header = struct.pack("!HHHHHH", ident, out_flags, 1, len(records), 0, 0)
    return header + question + b"".join(records)


def main():
    fd = int(sys.argv[1])
    with open(sys.argv[2]) as f:
        zone = Zone(json.load(f))
    sock = socket.socket(fileno=fd)
    with open(sys.argv[3], "a") as log:
        while True:
            msg, peer = sock.recvfrom(4096)
            try:
                reply = handle(zone, msg, log)
            except (ValueError, IndexError, struct.error):
                reply = None
            if reply:
                sock.sendto(reply, peer)


if __name__ == "__main__":
    main()
