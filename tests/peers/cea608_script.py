#!/usr/bin/env python3
"""Line-21 caption scripts (CEA-608, first data channel of field 1).

Writes pop-on, roll-up and paint-on captions as byte pairs with odd parity,
as the public line-21 caption description lays them out:

  - control codes are sent twice in a row, characters two to a pair (an odd
    last character pairs with 0x80, a null with parity);
  - a preamble address code puts the cursor on a row (1 to 15) and an indent
    (a multiple of 4 columns) in white;
  - pop-on: RCL, ENM, the rows' PACs and text, EOC;
  - roll-up: RU2/RU3/RU4, a PAC on the base row, CR before each new row;
  - paint-on: RDC, PACs and text straight onto the screen;
  - EDM clears the screen.

Usage: cea608_script.py SCRIPT OUT.scc
  SCRIPT is one of: popon, rollup, painton.
Writes a Scenarist caption file (one numbered frame a line, one second apart)
and prints one line per caption line of the file: the byte pairs as
four-digit hexadecimal words separated by spaces. The scripts keep to rows
of at most 31 characters and use no mid-row codes.
"""

import sys

# Preamble address codes: the first byte and whether the row is the second
# of its pair (second byte 0x60 and above), for rows 1 to 15.
PAC_ROWS = {
    1: (0x11, 0), 2: (0x11, 1), 3: (0x12, 0), 4: (0x12, 1), 5: (0x15, 0), 6: (0x15, 1),
    7: (0x16, 0), 8: (0x16, 1), 9: (0x17, 0), 10: (0x17, 1), 11: (0x10, 0), 12: (0x13, 0),
    13: (0x13, 1), 14: (0x14, 0), 15: (0x14, 1),
}

RCL, EOC, ENM, EDM, CR = 0x1420, 0x142F, 0x142E, 0x142C, 0x142D
RU = {2: 0x1425, 3: 0x1426, 4: 0x1427}
RDC = 0x1429

# The standard character set where it differs from ASCII, as Unicode.
SPECIAL_IN = {"\u00e1": 0x2A, "\u00e9": 0x5C, "\u00ed": 0x5E, "\u00f3": 0x5F, "\u00fa": 0x60,
              "\u00e7": 0x7B, "\u00f7": 0x7C, "\u00d1": 0x7D, "\u00f1": 0x7E}
# Special characters (0x11 0x30 to 0x3F) used here.
SPECIAL_CODE = {"\u00b0": 0x1131, "\u00bd": 0x1132, "\u00bf": 0x1133, "\u00a3": 0x1136}


def parity(b):
    """The byte with bit 7 set so that it has an odd number of ones."""
    b &= 0x7F
    return b | (0x80 if bin(b).count("1") % 2 == 0 else 0)


def word(first, second):
    return parity(first) << 8 | parity(second)


def code(c):
    w = word(c >> 8, c & 0xFF)
    return [w, w]


def pac(row, indent=0):
    first, second_half = PAC_ROWS[row]
    second = 0x40 + (0x20 if second_half else 0)
    if indent:
        second += 0x10 + (indent // 4) * 2
    return code(first << 8 | second)


def text(s):
    out, chars = [], []
    for ch in s:
        if ch in SPECIAL_CODE:
            if chars:
                out += pairs(chars)
                chars = []
            out += code(SPECIAL_CODE[ch])
        else:
            chars.append(SPECIAL_IN.get(ch, ord(ch)))
    return out + pairs(chars)


def pairs(chars):
    out = []
    for i in range(0, len(chars), 2):
        a = chars[i]
        b = chars[i + 1] if i + 1 < len(chars) else 0
        out.append(word(a, b))
    return out


def popon():
    lines = []
    captions = [
        [(14, 0, "HELLO WORLD"), (15, 4, "SECOND ROW")],
        [(2, 8, "AT THE TOP")],
        [(11, 0, "caf\u00e9 se\u00f1or 25\u00b0 \u00bd")],
        [(13, 4, "THREE"), (14, 4, "ROWS OF"), (15, 4, "POP-ON")],
    ]
    for cap in captions:
        line = code(RCL) + code(ENM)
        for row, indent, s in cap:
            line += pac(row, indent) + text(s)
        lines.append(line + code(EOC))
    lines.append(code(EDM))
    return lines


def rollup():
    lines = [code(RU[3]) + pac(15) + text("FIRST LINE")]
    for s in ["SECOND LINE", "THIRD LINE", "FOURTH \u00bfQUE?", "LAST"]:
        lines.append(code(CR) + text(s))
    lines.append(code(EDM))
    return lines


def painton():
    return [
        code(RDC) + pac(5, 0) + text("PAINTED"),
        pac(7, 12) + text("MORE"),
        pac(9, 4) + text("ANOTHER ROW"),
        code(EDM),
        code(RDC) + pac(12, 8) + text("AFTER \u00a3 CLEAR"),
        code(EDM),
    ]


SCRIPTS = {"popon": popon, "rollup": rollup, "painton": painton}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in SCRIPTS:
        sys.stderr.write(__doc__)
        return 2
    lines = SCRIPTS[sys.argv[1]]()
    with open(sys.argv[2], "w") as f:
        f.write("Scenarist_SCC V1.0\n\n")
        for i, line in enumerate(lines):
            f.write("00:00:%02d:00\t%s\n\n" % (i * 2, " ".join("%04x" % w for w in line)))
    for line in lines:
        print(" ".join("%04x" % w for w in line))
    return 0


if __name__ == "__main__":
    sys.exit(main())
