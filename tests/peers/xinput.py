#!/usr/bin/env python3
"""Sends pointer and key events to an X display, as a person at it would.

Usage: xinput.py DISPLAY ACTION...

Actions, run in order:
  click H V       moves the pointer to (H, V) and clicks the left button
  move H V        moves the pointer to (H, V)
  key NAME        presses and releases the key of that keysym name
                  (Return, Escape, a, ...); NAME+NAME... holds the first
                  keys while the last is pressed (Control_L+5)
  type TEXT       types the text's characters (letters, digits, space)

Uses the XTEST extension through ctypes (libXtst and libX11 from the
system), so the events reach the X server exactly as a real device's do.
Exit status 0 when sent, 2 when the display cannot be opened.
"""
import ctypes
import ctypes.util
import sys


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    d = x11.XOpenDisplay(argv[1].encode())
    if not d:
        print("cannot open display " + argv[1], file=sys.stderr)
        return 2

    def key(name):
        names = name.split("+") if len(name) > 1 else [name]
        codes = [x11.XKeysymToKeycode(d, x11.XStringToKeysym(n.encode())) for n in names]
        for c in codes:
            xtst.XTestFakeKeyEvent(d, c, 1, 0)
        for c in reversed(codes):
            xtst.XTestFakeKeyEvent(d, c, 0, 0)

    args = argv[2:]
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("click", "move"):
            h, v = int(args[i + 1]), int(args[i + 2])
            xtst.XTestFakeMotionEvent(d, -1, h, v, 0)
            if a == "click":
                xtst.XTestFakeButtonEvent(d, 1, 1, 0)
                xtst.XTestFakeButtonEvent(d, 1, 0, 0)
            i += 3
        elif a == "key":
            key(args[i + 1])
            i += 2
        elif a == "type":
            for c in args[i + 1]:
                key("space" if c == " " else c)
            i += 2
        else:
            print("unknown action " + a, file=sys.stderr)
            return 2
        x11.XSync(d, 0)
    x11.XCloseDisplay(d)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
