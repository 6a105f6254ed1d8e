#!/usr/bin/env python3
"""What the screen costs in the running application, under an X server.

The application runs under an Xvfb of its own (1920 x 1080) with a
simulation player "Sim 1" that has its panes, the VDCP emulator attached to
it on a pty, and an automation master polling the emulator as
bench/vdcpemu_poll.py does (port status and position in turn, one every
frame). Two runs in the same invocation:

  no windows  the desktop layout as a first run wrote it (every window
              hidden, never shown before);
  windows     the same layout with every remembered window shown (the
              player's control and audio panes, the monitor window and
              whatever else the application remembers), a player pane's
              counter live, and the pointer resting on the control pane so
              that a tooltip shows.

A third run shows the windows run's screen through SDL's texture
framebuffer instead (SDL_FRAMEBUFFER_ACCELERATION=1: a renderer draws and
swaps the whole window for each update), the present path that updating
the window surface by rectangle is chosen over.

Measured over the polling of each run: the application's CPU (user and
system time of all its threads, from /proc, per cent of one core), and the
VDCP reply time from the command's last byte to the reply's first (median,
99th percentile, worst). Printed: both runs and their ratios, with the
machine's load average.

Usage: bench/screen_app_bench.py BINARY [--polls N] [--keep DIR] [--profile]
  BINARY  the application (build/bench/bin/clipspinner for figures that mean
          something); it runs from a copy in a temporary folder.
"""
import argparse
import ctypes
import ctypes.util
import glob
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import vdcpemu_poll as vdcp  # noqa: E402
import vtremu_poll as vtr  # noqa: E402

PANES = 0x1  # the player setup's "with panes" flag
RECORD = 104  # one remembered window place
CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def start_xvfb(log):
    """An Xvfb on the first free display from :140; (process, name)."""
    for n in range(140, 200):
        if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
            continue
        x = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                             stdout=log, stderr=log)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and x.poll() is None:
            if os.path.exists("/tmp/.X11-unix/X%d" % n):
                return x, ":%d" % n
            time.sleep(0.05)
        x.kill()
        x.wait()
    return None, None


class Pointer:
    """Moves the X pointer (Xlib through ctypes)."""

    def __init__(self, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                   ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.d = x.XOpenDisplay(display.encode())

    def move(self, h, v):
        if not self.d:
            return
        self.x.XWarpPointer(self.d, 0, self.x.XDefaultRootWindow(self.d), 0, 0, 0, 0, h, v)
        self.x.XFlush(self.d)

    def close(self):
        if self.d:
            self.x.XCloseDisplay(self.d)
            self.d = None


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICK


def layout_file(work):
    found = glob.glob(os.path.join(work, "**", "Desktop Layout*"), recursive=True)
    return found[0] if found else None


def records_of(data):
    return [bytes(data[i * RECORD:(i + 1) * RECORD]) for i in range(len(data) // RECORD)]


def title(r):
    return bytes(r[25:25 + min(r[24], 63)]).decode("latin-1")


def show_all(records):
    """Every record remembered as shown, placed in a cascade."""
    shown = []
    for i, r in enumerate(records):
        r = bytearray(r)
        r[12] = 1  # visibility remembered
        r[13] = 1  # was visible
        r[14] = 0  # not minimised
        top, left = 60 + 40 * i, 40 + 260 * (i % 6)
        struct.pack_into("<hh", r, 16, top, left)
        shown.append(bytes(r))
    return shown


def run(work, display, layout, polls, pointer_at, line, slave_path, tag, profile=None, extra_env=None):
    """One run of the application; (cpu %, reply times, missing, window titles)."""
    if layout is not None:
        with open(layout[0], "wb") as f:
            f.write(b"".join(layout[1]))
    env = dict(os.environ, DISPLAY=display, HOME=work, ZK_SERIAL_PORTS="AUTO=" + slave_path)
    env.update(extra_env or {})
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("ZK_HEADLESS", None)
    log = open(os.path.join(work, "%s.txt" % tag), "wb")
    app = subprocess.Popen([os.path.join(work, "clipspinner")], cwd=work, env=env, stderr=log,
                           stdout=subprocess.DEVNULL, preexec_fn=vtr.normal_policy)
    try:
        deadline = time.monotonic() + 120
        while True:
            reply, _ = line.ask(0x30, 0x01, b"\x01\x00", timeout=0.5)
            if len(reply) >= 5 and reply[2:4] == b"\x30\x81":
                break
            if time.monotonic() >= deadline or app.poll() is not None:
                return None
        # Let the start settle: windows open, the first full picture shows.
        time.sleep(3)
        # A tooltip stays eight seconds at most: the pointer rests on one
        # button, then on the next, every four seconds, so that one shows
        # through the whole measurement.
        stop = threading.Event()
        rester = None
        if pointer_at:
            def rest():
                pointer = Pointer(display)
                i = 0
                while not stop.is_set():
                    pointer.move(*pointer_at[i % len(pointer_at)])
                    i += 1
                    stop.wait(4)
                pointer.close()
            rester = threading.Thread(target=rest)
            rester.start()
            time.sleep(2)  # the first tooltip shows after a second's rest
        line.drain()
        perf = None
        if profile and polls:
            perf = subprocess.Popen(["perf", "record", "-q", "-g", "-p", str(app.pid), "-o", profile],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        before, t0 = cpu_seconds(app.pid), time.monotonic()
        times, bad = vdcp.poll(line, polls) if polls else ([], 0)
        after, t1 = cpu_seconds(app.pid), time.monotonic()
        if perf:
            perf.send_signal(signal.SIGINT)
            perf.wait()
        stop.set()
        if rester:
            rester.join()
        subprocess.run([sys.executable, os.path.join(HERE, "..", "tests", "peers", "xshot.py"), display,
                        os.path.join(work, "%s.png" % tag)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return 100.0 * (after - before) / (t1 - t0), times, bad
    finally:
        vtr.stop_application(app, signal.SIGTERM, 30)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--polls", type=int, default=750, help="polls per run, one per frame (750: 30 s)")
    ap.add_argument("--keep", help="copy the runs' logs and screenshots here")
    ap.add_argument("--profile", action="store_true", help="perf record the windows run; print its top functions")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="screen-app-bench-")
    xlog = open(os.path.join(work, "xvfb.txt"), "wb")
    xvfb, display = start_xvfb(xlog)
    if not xvfb:
        print("no X server could be started (Xvfb)")
        return 1
    master, slave, slave_path = vtr.open_line()
    line = vdcp.Line(master)
    try:
        devices = vtr.unit(14, 1, "Sim 1", flags=PANES)
        emulators = vtr.unit(10, 2, "VDCP Emu", driver=vdcp.emulator_settings("AUTO"), attached=1)
        vtr.install_application(args.binary, work, devices, emulators)

        # The first run makes the windows (hidden) and writes their places.
        if run(work, display, None, 0, None, line, slave_path, "first") is None:
            print("the application never answered on its emulator line")
            return 1
        path = layout_file(work)
        if not path:
            print("the application wrote no desktop layout")
            return 1
        with open(path, "rb") as f:
            hidden = records_of(f.read())
        shown = show_all(hidden)
        # The pointer rests on the buttons of the front window's top row (the
        # player status window's transport buttons) so that tooltips show.
        titles = [title(r) for r in hidden]
        top, left = struct.unpack_from("<hh", shown[0], 16)
        pointer = [(left + 20, top + 20), (left + 50, top + 20)]

        none = run(work, display, (path, [bytes(r) for r in hidden]), args.polls,
                   None, line, slave_path, "none")
        # The same through SDL's texture framebuffer (a renderer draws and
        # swaps the whole window for every update): the present path the
        # window surface by rectangle is measured against.
        texture = run(work, display, (path, shown), args.polls, pointer, line,
                      slave_path, "texture", extra_env={"SDL_FRAMEBUFFER_ACCELERATION": "1"})
        profile = os.path.join(work, "windows.perf") if args.profile else None
        full = run(work, display, (path, shown), args.polls, pointer, line,
                   slave_path, "windows", profile)
        if none is None or full is None or texture is None:
            print("a run never answered on its emulator line")
            return 1
        load = os.getloadavg()
        print("windows shown: %s" % ", ".join(titles))
        print("load average: %.1f %.1f %.1f on %d cores" % (load[0], load[1], load[2], os.cpu_count()))
        for name, (cpu, times, bad) in (("no windows", none), ("windows", full), ("texture", texture)):
            med, p99 = vtr.percentiles(times)
            print("%-12s CPU %5.1f %% of a core; VDCP reply median %d us, p99 %d us, worst %d us, missing %d, "
                  "over 9 ms %d" % (name + ":", cpu, med, p99, max(times, default=0), bad,
                                    sum(t > 9000 for t in times)))
        nm, np99 = vtr.percentiles(none[1])
        fm, fp99 = vtr.percentiles(full[1])
        print("ratio windows / no windows: CPU %.2f, VDCP median %.2f, p99 %.2f" %
              (full[0] / max(none[0], 0.1), fm / max(nm, 1), fp99 / max(np99, 1)))
        if profile and os.path.exists(profile):
            report = subprocess.run(["perf", "report", "-i", profile, "--no-children", "--sort", "dso,sym",
                                     "--percent-limit", "2", "--stdio"], capture_output=True, text=True).stdout
            print("windows run, top functions:")
            print("\n".join(l for l in report.splitlines() if l.strip().startswith(tuple("0123456789"))))
        print("present by texture / by surface rectangles: CPU %.2f" % (texture[0] / max(full[0], 0.1)))
        return 0
    finally:
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for f in glob.glob(os.path.join(work, "*.txt")) + glob.glob(os.path.join(work, "*.png")):
                shutil.copy(f, args.keep)
        os.close(master)
        os.close(slave)
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
