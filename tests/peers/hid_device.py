#!/usr/bin/env python3
"""A jog/shuttle box and a rotary-axis device as a USB HID device would
describe itself, written from the HID 1.11 item tables (short items: a
prefix byte of tag << 4 | type << 2 | size, then 0, 1, 2 or 4 data bytes,
little-endian) and the usage tables (Generic Desktop page 1, Button page 9,
vendor pages from 0xFF00). Also writes settings export files of the other
byte order.

  hid_device.py descriptor jogbox|rotary|flood -> hex of the report descriptor
      (flood: a hostile 4 KB one that repeats the whole button usage range
      as array items, for millions of elements)
  hid_device.py report jogbox BUTTONS DIAL WHEEL VENDOR -> hex of one report
  hid_device.py report rotary VALUE
  hid_device.py export PATH CREATOR NAME ROWS.json  -> a file in big-endian
      ROWS.json: {"links": [[6 words]...], "properties": [[5 words]...]}
"""
import json
import struct
import sys

MAIN, GLOBAL, LOCAL = 0, 1, 2


def item(tag, kind, value=None, size=None):
    if value is None:
        return bytes([tag << 4 | kind << 2])
    if size is None:
        size = 1 if -128 <= value <= 255 else 2 if -32768 <= value <= 65535 else 4
    code = {1: 1, 2: 2, 4: 3}[size]
    fmt = {1: "<B", 2: "<H", 4: "<I"}[size]
    return bytes([tag << 4 | kind << 2 | code]) + struct.pack(fmt, value & ((1 << (8 * size)) - 1))


def usage_page(p): return item(0x0, GLOBAL, p, 2 if p > 255 else 1)
def logical_min(v): return item(0x1, GLOBAL, v, 1 if -128 <= v <= 127 else 2)
def logical_max(v): return item(0x2, GLOBAL, v, 1 if -128 <= v <= 127 else 2)
def report_size(v): return item(0x7, GLOBAL, v)
def report_count(v): return item(0x9, GLOBAL, v)
def usage(u): return item(0x0, LOCAL, u)
def usage_min(u): return item(0x1, LOCAL, u)
def usage_max(u): return item(0x2, LOCAL, u)
def collection(kind): return item(0xA, MAIN, kind)
def end_collection(): return item(0xC, MAIN)
def input_item(flags): return item(0x8, MAIN, flags)

DATA_VAR_ABS, CONSTANT, DATA_VAR_REL = 0x02, 0x01, 0x06


def jogbox():
    return b"".join([
        usage_page(1), usage(0x08), collection(1),          # application: multi-axis controller
        collection(2),                                       # logical: the keys
        usage_page(9), usage_min(1), usage_max(15),
        logical_min(0), logical_max(1), report_size(1), report_count(15), input_item(DATA_VAR_ABS),
        report_count(1), input_item(CONSTANT),               # pad the keys to two bytes
        end_collection(),
        collection(0),                                       # physical: dial and wheel
        usage_page(1), usage(0x37), logical_min(0), logical_max(255), report_size(8), report_count(1),
        input_item(DATA_VAR_ABS),
        usage(0x38), logical_min(-127), logical_max(127), input_item(DATA_VAR_REL),
        end_collection(),
        usage_page(0xFF00), usage(1), logical_min(0), logical_max(255), input_item(DATA_VAR_ABS),
        end_collection(),
    ])


def rotary():
    return b"".join([
        usage_page(1), usage(0x04), collection(1),
        usage(0x33), logical_min(0), logical_max(1023), report_size(16), report_count(1), input_item(DATA_VAR_ABS),
        end_collection(),
    ])


def flood():
    head = usage_page(9) + report_size(1) + item(0x9, GLOBAL, 1024, 2)
    one = usage_min(1) + item(0x2, LOCAL, 0xFFFF, 2) + input_item(0)
    return head + one * ((4096 - len(head)) // len(one))


def main(argv):
    if argv[0] == "descriptor":
        print({"jogbox": jogbox, "rotary": rotary, "flood": flood}[argv[1]]().hex())
    elif argv[0] == "report" and argv[1] == "jogbox":
        buttons, dial, wheel, vendor = (int(a) for a in argv[2:6])
        print((struct.pack("<HBbB", buttons & 0x7FFF, dial, wheel, vendor)).hex())
    elif argv[0] == "report" and argv[1] == "rotary":
        print(struct.pack("<H", int(argv[2])).hex())
    elif argv[0] == "export":
        path, creator, name = argv[1], argv[2].encode("latin-1"), argv[3].encode("latin-1")
        rows = json.load(open(argv[4]))
        header = bytes([2, 1, 0, 0]) + creator + bytes([len(name)]) + name
        header += bytes(72 - len(header))
        links = b"".join(struct.pack(">6I", *r) for r in rows["links"])
        props = b"".join(struct.pack(">I2iII", *r) + bytes(40) for r in rows["properties"])
        with open(path, "wb") as f:
            for tag, body in ((b"hifd", header), (b"hiff", links), (b"hifg", props)):
                f.write(tag + struct.pack(">II", len(body), 1) + body)


if __name__ == "__main__":
    main(sys.argv[1:])
