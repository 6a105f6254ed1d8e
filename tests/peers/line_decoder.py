#!/usr/bin/env python3
"""Reads VITC (SMPTE 12M) and line-21 captions (CEA-608) out of a raw frame
of 8-bit 4:2:2 video (Cb Y Cr Y, 720 pixels a line, 1440 bytes a line,
sampled at 13.5 MHz).

usage: line_decoder.py FRAME vitc LINE [LINE...] | cc LINE [LINE...]
Prints one result per line: "LINE HH:MM:SS:FF DF FIELD" for VITC, or
"LINE B1 B2" (hex, parity bit included) for captions; "LINE none" when the
line holds no valid code.
"""
import sys

PIXELS = 720
LINE_BYTES = 1440
SAMPLE_RATE = 13.5e6
TOTAL_SAMPLES_525 = 858  # samples in a whole line at 13.5 MHz


def luma(frame, line):
    row = frame[line * LINE_BYTES:(line + 1) * LINE_BYTES]
    return [row[2 * k + 1] for k in range(PIXELS)]


def slicer(y):
    lo, hi = min(y), max(y)
    if hi - lo < 32:
        return None
    return (lo + hi) / 2


def vitc(y):
    """SMPTE 12M VITC: 9 groups of a sync pair (1, 0) and 8 bits; the last
    eight bits are the CRC of x^8 + 1 over the 82 bits before them."""
    level = slicer(y)
    if level is None:
        return None
    bit = TOTAL_SAMPLES_525 / 115.0  # the bit rate is 115 times the line rate
    bits = [1 if v > level else 0 for v in y]
    try:
        start = bits.index(1)
    except ValueError:
        return None
    stream = []
    edge = start
    for g in range(9):
        # Re-synchronise on the falling edge inside each sync pair.
        expect = int(edge + bit)
        fall = None
        for k in range(max(expect - 3, 1), min(expect + 4, PIXELS)):
            if bits[k - 1] == 1 and bits[k] == 0:
                fall = k
                break
        if fall is None:
            return None
        stream += [1, 0]
        for b in range(8):
            k = int(fall + (1 + b + 0.5) * bit)
            if k >= PIXELS:
                return None
            stream.append(bits[k])
        edge = fall + 9 * bit
    # x^8 + 1: in every residue class mod 8 the bits sum to zero.
    for r in range(8):
        if sum(stream[i] for i in range(90) if i % 8 == r) % 2:
            return None
    data = []
    for g in range(8):
        data += stream[g * 10 + 2:g * 10 + 10]

    def field(lo, n):
        return sum(data[lo + i] << i for i in range(n))

    frames = field(0, 4) + 10 * field(8, 2)
    seconds = field(16, 4) + 10 * field(24, 3)
    minutes = field(32, 4) + 10 * field(40, 3)
    hours = field(48, 4) + 10 * field(56, 2)
    return "%02d:%02d:%02d:%02d %d %d" % (hours, minutes, seconds, frames, data[10], data[27] | data[59])


def caption(y):
    """CEA-608 line 21: 7 cycles of clock run-in, start bits 0 0 1, then two
    bytes least significant bit first, each with odd parity in bit 7; the
    bit rate is 32 times the line rate."""
    level = slicer(y)
    if level is None:
        return None
    bit = TOTAL_SAMPLES_525 / 32.0
    high = False
    cycles = 0
    low_run = 0
    edge = None
    for k, v in enumerate(y):
        h = v > level
        if h and not high:
            if cycles >= 3 and low_run > 1.5 * bit:
                edge = k
                break
            cycles += 1
        low_run = 0 if h else low_run + 1
        high = h
    if edge is None:
        return None
    out = []
    for n in range(2):
        byte = 0
        for i in range(8):
            k = int(edge + (1.5 + n * 8 + i) * bit)
            if k >= PIXELS:
                return None
            if y[k] > level:
                byte |= 1 << i
        if bin(byte).count("1") % 2 != 1:
            return None
        out.append(byte)
    return "%02x %02x" % (out[0], out[1])


def main():
    frame = open(sys.argv[1], "rb").read()
    kind = sys.argv[2]
    for arg in sys.argv[3:]:
        line = int(arg)
        y = luma(frame, line)
        r = vitc(y) if kind == "vitc" else caption(y)
        print(line, r if r else "none")


if __name__ == "__main__":
    main()
