#!/usr/bin/env python3
"""Packs the application's resource source (resources/*.rsrc) into one
resource file.

Source: blocks that start at column 0 with `TYPE ID` (TYPE is four characters,
quoted when it holds a space: 'snd '); the block's content lines are indented.
'#' at column 0 starts a comment. Texts are written in UTF-8 and stored as
Windows Latin-1, the program's 8-bit text; "\\xNN" escapes give any byte.

Content by type (the platform's standard types lie in host byte order, i.e.
little-endian; the framework's own 'GSSB' and 'ZEQB' and picture frames are
big-endian):
  STR#   one string a line (quotes keep outer spaces)
  TEXT   lines joined with CR
  DLOG   rect T L B R / ditl ID / title "..." / proc N / visible N / goaway N / refcon N
  DITL   KIND T L B R [disabled] ("text" | ID); KIND: button check radio control
         static edit icon picture user
  MENU   title "..." then items: item "text" [key C] [mark N] [sub ID] [disabled]
  MBAR   ids ID ID ...
  CURS   16 lines of 16 chars ('#' black, 'o' white, '.' clear) and hot V H
  PICT   png PATH (frame from the image size, big-endian)
  cicn   file PATH (a PNG image)
  clut   ramp N (N greys from black to white) or color I R G B lines; stored
         as seed u32, flags u16, count-1 u16, then (value, r, g, b) u16 rows
Any block whose first line is a generic directive is packed from the
directives alone.
Generic directives (any type): u8/u16/i16/u32/i32 N... (little-endian),
be16/be32 N... (big-endian), pstr "..." (length byte), cstr "...", hex HH...,
file PATH (raw bytes; paths are relative to the source file).

File layout (big-endian): "ZKRF", u32 version 1, u32 count, then count index
rows of 16 bytes (u32 type, i16 id, u16 0, u32 offset, u32 size) sorted by
type and id, then the data.
"""
import os
import re
import shlex
import struct
import sys

KINDS = {"button": 4, "check": 5, "radio": 6, "control": 7, "static": 8,
         "edit": 16, "icon": 32, "picture": 64, "user": 0}


class SourceError(Exception):
    pass


def text_bytes(s):
    out = bytearray()
    i = 0
    while i < len(s):
        if s.startswith("\\x", i) and re.match(r"[0-9A-Fa-f]{2}", s[i + 2:i + 4]):
            out.append(int(s[i + 2:i + 4], 16))
            i += 4
            continue
        if s.startswith("\\\\", i):
            out.append(0x5C)
            i += 2
            continue
        try:
            out += s[i].encode("cp1252")
        except UnicodeEncodeError:
            raise SourceError("character %r has no Windows Latin-1 byte" % s[i])
        i += 1
    return bytes(out)


def pstr(b):
    if len(b) > 255:
        raise SourceError("text longer than 255 bytes")
    return bytes([len(b)]) + b


def unquote(s):
    s = s.strip()
    if len(s) >= 2 and s[0] == '"' and s[-1] == '"':
        return s[1:-1]
    return s


def num(t):
    return int(t, 0)


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SourceError("not a PNG file")
    w, h = struct.unpack(">II", data[16:24])
    return w, h


def generic(line, base):
    words = shlex.split(line, posix=True)
    op, args = words[0], words[1:]
    fmt = {"u8": "<B", "u16": "<H", "i16": "<h", "u32": "<I", "i32": "<i",
           "be16": ">H", "be32": ">I"}
    if op in fmt:
        return b"".join(struct.pack(fmt[op], num(a)) for a in args)
    if op == "pstr":
        return pstr(text_bytes(" ".join(args)))
    if op == "cstr":
        return text_bytes(" ".join(args)) + b"\0"
    if op == "hex":
        return bytes.fromhex("".join(args))
    if op == "file":
        with open(os.path.join(base, args[0]), "rb") as f:
            return f.read()
    raise SourceError("unknown directive %r" % op)


def pack_str_list(lines):
    out = struct.pack("<H", len(lines))
    for l in lines:
        out += pstr(text_bytes(unquote(l)))
    return out


def pack_dlog(lines):
    f = {"rect": [0, 0, 0, 0], "ditl": 0, "title": "", "proc": 0, "visible": 1, "goaway": 0, "refcon": 0}
    for l in lines:
        k, _, v = l.strip().partition(" ")
        if k == "rect":
            f[k] = [num(x) for x in v.split()]
        elif k == "title":
            f[k] = unquote(v)
        elif k in f:
            f[k] = num(v)
        else:
            raise SourceError("unknown DLOG field %r" % k)
    return (struct.pack("<4hhBBBBIh", *f["rect"], f["proc"], f["visible"], 0, f["goaway"], 0,
                        f["refcon"], f["ditl"]) + pstr(text_bytes(f["title"])))


def pack_ditl(lines):
    items = []
    for l in lines:
        words = shlex.split(l, posix=False)
        kind = words[0]
        if kind not in KINDS:
            raise SourceError("unknown DITL item kind %r" % kind)
        rect = [num(x) for x in words[1:5]]
        rest = words[5:]
        t = KINDS[kind]
        if rest and rest[0] == "disabled":
            t |= 128
            rest = rest[1:]
        if kind in ("control", "icon", "picture"):
            data = struct.pack("<h", num(rest[0]) if rest else 0)
        elif kind == "user":
            data = b""
        else:
            data = text_bytes(unquote(" ".join(rest)))
        item = b"\0\0\0\0" + struct.pack("<4h", *rect) + bytes([t, len(data)]) + data
        if len(item) % 2:
            item += b"\0"
        items.append(item)
    if not items:
        raise SourceError("a DITL needs at least one item")
    return struct.pack("<H", len(items) - 1) + b"".join(items)


def pack_menu(rid, lines):
    title, items = "", []
    for l in lines:
        words = shlex.split(l, posix=False)
        if words[0] == "title":
            title = unquote(" ".join(words[1:]))
            continue
        if words[0] != "item":
            raise SourceError("unknown MENU line %r" % l)
        text, key, mark, disabled = unquote(words[1]), 0, 0, False
        i = 2
        while i < len(words):
            w = words[i]
            if w == "key":
                key = ord(unquote(words[i + 1])[0]); i += 2
            elif w == "mark":
                mark = num(words[i + 1]); i += 2
            elif w == "sub":
                key, mark = 0x1B, num(words[i + 1]); i += 2
            elif w == "disabled":
                disabled = True; i += 1
            else:
                raise SourceError("unknown MENU item option %r" % w)
        items.append((text, key, mark, disabled))
    enable = 1
    for n, it in enumerate(items[:31]):
        if not it[3]:
            enable |= 1 << (n + 1)
    out = struct.pack("<hhhhhI", rid, 0, 0, 0, 0, enable) + pstr(text_bytes(title))
    for text, key, mark, _ in items:
        out += pstr(text_bytes(text)) + bytes([0, key, mark, 0])
    return out + b"\0"


def pack_curs(lines):
    rows, hot = [], (0, 0)
    for l in lines:
        s = l.strip()
        if s.startswith("hot"):
            hot = tuple(num(x) for x in s.split()[1:3])
        else:
            rows.append(s)
    if len(rows) != 16 or any(len(r) != 16 for r in rows):
        raise SourceError("a CURS needs 16 rows of 16 characters")
    data, mask = b"", b""
    for r in rows:
        d = m = 0
        for c in r:
            d, m = d << 1, m << 1
            if c == "#":
                d, m = d | 1, m | 1
            elif c == "o":
                m |= 1
        data += struct.pack(">H", d)
        mask += struct.pack(">H", m)
    return data + mask + struct.pack("<hh", *hot)


def pack_pict(lines, base):
    words = shlex.split(lines[0])
    if words[0] != "png":
        raise SourceError("a PICT is given as: png PATH")
    with open(os.path.join(base, words[1]), "rb") as f:
        data = f.read()
    w, h = png_size(data)
    return struct.pack(">H4h", len(data) & 0xFFFF, 0, 0, h, w) + data


GENERIC = {"u8", "u16", "i16", "u32", "i32", "be16", "be32", "pstr", "cstr", "hex", "file"}


def pack_clut(lines):
    """color I R G B (16-bit channels) or ramp N (N greys, black to white)."""
    rows = []
    for l in lines:
        w = l.split()
        if w[0] == "ramp":
            n = num(w[1])
            for i in range(n):
                v = (0xFFFF * i) // max(n - 1, 1)
                rows.append((i, v, v, v))
        elif w[0] == "color":
            rows.append(tuple(num(x) for x in w[1:5]))
        else:
            raise SourceError("unknown clut line %r" % l)
    if not rows:
        raise SourceError("a clut needs colours")
    out = struct.pack("<IHH", 0, 0, len(rows) - 1)
    return out + b"".join(struct.pack("<4H", *r) for r in rows)


def pack_block(rtype, rid, lines, base):
    # Raw bytes may be given for any type (a hand-made record or a damaged one).
    if lines and lines[0].split()[0] in GENERIC:
        return b"".join(generic(l.strip(), base) for l in lines)
    if rtype == "STR#":
        return pack_str_list(lines)
    if rtype == "TEXT":
        return b"\r".join(text_bytes(l.strip()) for l in lines)
    if rtype == "DLOG":
        return pack_dlog(lines)
    if rtype == "DITL":
        return pack_ditl(lines)
    if rtype == "MENU":
        return pack_menu(rid, lines)
    if rtype == "MBAR":
        ids = [num(x) for l in lines for x in l.split()[1:]]
        return struct.pack("<H", len(ids)) + b"".join(struct.pack("<h", i) for i in ids)
    if rtype == "CURS":
        return pack_curs(lines)
    if rtype == "PICT":
        return pack_pict(lines, base)
    if rtype == "clut":
        return pack_clut(lines)
    return b"".join(generic(l.strip(), base) for l in lines)


def parse(path):
    base = os.path.dirname(path)
    blocks, cur = [], None
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            if line[0] not in " \t":
                m = re.match(r"^(?:'(.{4})'|(\S{4}))\s+(-?\d+)\s*$", line)
                if not m:
                    raise SourceError("%s:%d: expected TYPE ID" % (path, n))
                cur = [m.group(1) or m.group(2), int(m.group(3)), [], n]
                blocks.append(cur)
            elif cur is None:
                raise SourceError("%s:%d: content before the first block" % (path, n))
            else:
                cur[2].append(line)
    out = []
    for rtype, rid, lines, n in blocks:
        try:
            out.append((rtype, rid, pack_block(rtype, rid, lines, base)))
        except (SourceError, ValueError, IndexError, OSError) as e:
            raise SourceError("%s:%d: %s %d: %s" % (path, n, rtype, rid, e))
    return out


def main(argv):
    if len(argv) != 3:
        print("usage: respack.py SOURCE_DIR OUT_FILE", file=sys.stderr)
        return 2
    src, out_path = argv[1], argv[2]
    entries = {}
    try:
        for name in sorted(os.listdir(src)):
            if name.endswith(".rsrc"):
                for rtype, rid, data in parse(os.path.join(src, name)):
                    key = (struct.unpack(">I", rtype.encode("latin-1"))[0], rid)
                    if key in entries:
                        raise SourceError("%s: %s %d given twice" % (name, rtype, rid))
                    entries[key] = data
    except SourceError as e:
        print("respack: %s" % e, file=sys.stderr)
        return 1
    keys = sorted(entries)
    offset = 12 + 16 * len(keys)
    index, blob = b"", b""
    for k in keys:
        d = entries[k]
        index += struct.pack(">IhHII", k[0], k[1], 0, offset + len(blob), len(d))
        blob += d
    tmp = out_path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"ZKRF" + struct.pack(">II", 1, len(keys)) + index + blob)
    os.replace(tmp, out_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
