#!/usr/bin/env python3
"""How fast the emulated VTR answers in the running application.

A 9-pin controller (tests/peers/ninepin_controller.py) polls status sense
(61 20 05) and current time sense (61 0C 03) in turn, one every frame
(40 ms), over a pty pair whose other end is the application's emulated VTR
line. Measured: from the command's last byte written to the reply's first
byte read. The reference, in the same run and on the same pty pair before
the application opens it: a plain echo process on the other end that
writes back every byte it reads, polled the same way.

Usage: bench/vtremu_poll.py BINARY [--polls N] [--burners N] [--no-realtime]
  BINARY  the application, built with the release or bench preset
          (build/release/bin/clipspinner); it runs from a copy in a
          temporary folder, with a simulation player and an emulated VTR
          on the pty in its settings.
  --burners N    N processes that keep a core busy each, running through
                 both measurements (8: every core of an 8-core machine)
  --no-realtime  runs the application with ZK_NO_REALTIME=1 (its main
                 thread keeps the normal scheduling policy)
The controller and the echo run under a real-time policy where the system
grants it, so that with every core busy the figures are the responder's and
not the measuring side's own waits for a core.
Prints the median, the 99th percentile and the worst of both, their ratios,
and how many replies missed the protocol's 9 ms.
"""
import argparse
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
import ninepin_controller as nine  # noqa: E402

FRAME = 0.040
DEADLINE_US = 9000  # the protocol's reply deadline
POLLS = ([0x61, 0x20, 0x05], [0x61, 0x0C, 0x03])
UNIT = 5396  # one stored device setup


def percentiles(samples):
    s = sorted(samples)
    return statistics.median(s), s[min(len(s) - 1, int(len(s) * 0.99))]


def poll(ctl, n, reply_len=None):
    """n polls, one per frame; microseconds to the first reply byte."""
    times, bad = [], 0
    start = time.monotonic()
    for i in range(n):
        cmd = POLLS[i % 2]
        if reply_len:  # the echo answers the frame itself
            ctl.drain()
            ctl.write(nine.frame(cmd))
            sent = time.monotonic_ns()
            got = ctl.read_exact(1, time.monotonic() + 1.0)
            if got:
                times.append((time.monotonic_ns() - sent) // 1000)
                ctl.read_exact(reply_len - 1, time.monotonic() + 1.0)
            else:
                bad += 1
        else:
            reply, us = ctl.command(cmd, timeout=1.0)
            if reply and nine.checksum(reply[:-1]) == reply[-1] and reply[0] & 0xF0 == 0x70:
                times.append(us)
            else:
                bad += 1
        wait = start + (i + 1) * FRAME - time.monotonic()
        if wait > 0:
            time.sleep(wait)
    return times, bad


def unit(type_, ident, name, driver=b"", attached=0, flags=0):
    u = bytearray(UNIT)
    u[: len(driver)] = driver
    struct.pack_into("<H", u, 5000, type_)
    u[5002] = len(name)
    u[5003 : 5003 + len(name)] = name.encode()
    struct.pack_into("<II", u, 5068, ident, flags)
    struct.pack_into("<I", u, 5196, attached)
    return bytes(u)


def emulator_settings(port):
    # The emulator's 916 bytes: its own line (an address record of 456
    # bytes: serial port name at 388, transport 3 at 454), 80 at 456.
    d = bytearray(916)
    d[1] = 1
    d[2] = ord("=")
    d[34] = 1
    d[35] = ord("*")
    struct.pack_into("<HH", d, 100, 15, 1)
    d[388] = len(port)
    d[389 : 389 + len(port)] = port.encode()
    struct.pack_into("<H", d, 454, 3)
    struct.pack_into("<H", d, 456, 80)
    return bytes(d)


def open_line():
    """A raw pty pair: (master, slave, the slave's path)."""
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    os.set_blocking(master, False)
    return master, slave, os.ttyname(slave)


def echo_reference(slave, measure):
    """measure() while a plain echo process answers on the slave end."""
    echo = subprocess.Popen(
        [sys.executable, "-c",
         "import os,sys\nfd=int(sys.argv[1])\nwhile True:\n b=os.read(fd,256)\n if not b: break\n os.write(fd,b)\n",
         str(slave)], pass_fds=(slave,))
    time.sleep(0.2)
    try:
        return measure()
    finally:
        echo.kill()
        echo.wait()


def measure_in_real_time():
    """The measuring process (and the echo it starts) ahead of the burners."""
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(30))
        return True
    except (PermissionError, OSError, AttributeError):
        return False


def normal_policy():
    """In a child: back to the normal policy (the application asks for its own)."""
    try:
        os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
    except (PermissionError, OSError, AttributeError):
        pass


def start_burners(n):
    """n processes, each spinning on a core of its own."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(n)]


def stop_burners(burners):
    for b in burners:
        b.kill()
    for b in burners:
        b.wait()


def stop_application(app, sig, wait):
    """Asks the application to end with `sig`; killed after `wait` seconds."""
    app.send_signal(sig)
    try:
        app.wait(wait)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()


def install_application(binary, work, devices, emulators):
    """A copy of the application in `work` with its resources and these
    stored setups; the copy's path."""
    exe = os.path.join(work, "clipspinner")
    shutil.copy(binary, exe)
    here = os.path.dirname(binary)
    for cand in (os.path.join(here, "..", "resources", "VARN Clipspinner Pro.zkr"),
                 os.path.join(here, "VARN Clipspinner Pro.zkr")):
        if os.path.exists(cand):
            shutil.copy(cand, os.path.join(work, "VARN Clipspinner Pro.zkr"))
            break
    settings = os.path.join(work, "VARN Clipspinner Pro Settings", "VARN Clipspinner Pro")
    os.makedirs(settings)
    with open(os.path.join(settings, "QLX Device Setup.intel"), "wb") as f:
        f.write(devices)
    with open(os.path.join(settings, "QLX Emulator Setup.intel"), "wb") as f:
        f.write(emulators)
    return exe


def run_application(binary, devices, emulators, port, slave_path, ready, measure, prefix, extra_env=None):
    """Runs a copy of the application with these stored setups and the serial
    port name `port` on the pty's slave; waits (60 s at most) until ready()
    answers true, then answers measure(), or None when it never got ready."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        exe = install_application(binary, work, devices, emulators)
        env = dict(os.environ, ZK_SERIAL_PORTS=port + "=" + slave_path)
        env.update(extra_env or {})
        log = open(os.path.join(work, "stderr.txt"), "wb")
        app = subprocess.Popen([exe], cwd=work, env=env, stderr=log, stdout=subprocess.DEVNULL,
                               preexec_fn=normal_policy)
        try:
            deadline = time.monotonic() + 60
            while not ready():
                if time.monotonic() >= deadline:
                    return None
            return measure()
        finally:
            stop_application(app, signal.SIGINT, 10)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def report(what, polls_text, emu_times, emu_bad, echo_times, echo_bad):
    em, ep = percentiles(emu_times)
    rm, rp = percentiles(echo_times)
    print("polls: %s" % polls_text)
    print("%-14s median %d us, p99 %d us, worst %d us, missing %d"
          % (what + ":", em, ep, max(emu_times, default=0), emu_bad))
    print("%-14s median %d us, p99 %d us, worst %d us, missing %d"
          % ("plain echo:", rm, rp, max(echo_times, default=0), echo_bad))
    print("ratio: median %.1f, p99 %.1f, worst %.1f" % (em / max(rm, 1), ep / max(rp, 1),
                                                     max(emu_times, default=0) / max(max(echo_times, default=0), 1)))
    print("over %d us: %s %d, plain echo %d" % (DEADLINE_US, what, sum(t > DEADLINE_US for t in emu_times),
                                               sum(t > DEADLINE_US for t in echo_times)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--polls", type=int, default=1000)
    ap.add_argument("--burners", type=int, default=0)
    ap.add_argument("--no-realtime", action="store_true")
    args = ap.parse_args()

    burners = start_burners(args.burners)
    # The application is started from here: it must not inherit the policy.
    args.rt_controller = measure_in_real_time()
    try:
        return measure_both(args)
    finally:
        stop_burners(burners)


def measure_both(args):
    master, slave, slave_path = open_line()
    ctl = nine.Controller(master)
    # Reference: a plain echo on the slave, in a process of its own.
    echo_times, echo_bad = echo_reference(slave, lambda: poll(ctl, args.polls, reply_len=4))
    ctl.drain()

    def ready():  # up once the device type is answered
        reply, _ = ctl.command([0x00, 0x11], timeout=0.5)
        return bool(reply) and reply[:4] == bytes([0x12, 0x11, 0x21, 0x46])

    result = run_application(args.binary, unit(14, 1, "Sim"),
                             unit(6, 2, "VTR Emu", emulator_settings("VTR"), attached=1), "VTR", slave_path,
                             ready, lambda: poll(ctl, args.polls), "vtremu-bench-",
                             {"ZK_NO_REALTIME": "1"} if args.no_realtime else None)
    os.close(master)
    os.close(slave)
    if result is None:
        print("the emulated VTR never answered")
        return 1
    report("emulated VTR", "%d each (61 20 05 and 61 0C 03 in turn, one per frame), %d burners, %s"
           % (args.polls, args.burners, "normal policy" if args.no_realtime else "real-time policy where granted")
           + (", controller and echo in real time" if args.rt_controller else ""),
           *result, echo_times, echo_bad)
    return 0


if __name__ == "__main__":
    sys.exit(main())
