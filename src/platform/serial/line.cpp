// Line settings, the open descriptor and its reads and writes. termios2
// (TCSETS2) carries every speed, so the two rates without a B constant (7200
// and 14,400 baud) go through BOTHER.
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/loop/loop.h"
#include "platform/serial/serial.h"

namespace {

struct Speed {
  u8 index;
  u32 baud;
  tcflag_t code;  // BOTHER: the rate lies in c_ispeed and c_ospeed
};
constexpr Speed kSpeeds[] = {
    {1, 300, B300},       {2, 600, B600},       {3, 1200, B1200},       {4, 1800, B1800},
    {5, 2400, B2400},     {7, 4800, B4800},     {8, 7200, BOTHER},      {10, 14400, BOTHER},
    {11, 19200, B19200},  {12, 38400, B38400},  {13, 57600, B57600},    {14, 115200, B115200},
    {15, 230400, B230400},
};

const Speed& SpeedOf(u8 index) {
  static constexpr Speed kDefault{9, 9600, B9600};
  for (const Speed& s : kSpeeds)
    if (s.index == index) return s;
  return kDefault;
}

// Real time in microseconds: the bounds of I/O are the line's, not the
// framework's (a fake clock in tests must not stretch them).
u64 NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return u64(ts.tv_sec) * 1000000u + u64(ts.tv_nsec) / 1000u;
}

// Milliseconds left to a deadline, rounded up, at least 0.
int MsLeft(u64 deadline) {
  u64 now = NowUs();
  return now >= deadline ? 0 : int((deadline - now + 999) / 1000);
}

u64 LineTimeUs(const PLAT_SERIAL* port, u64 bytes) {
  return bytes * port->charBits * 1000000u / (port->baud ? port->baud : 9600) + 1000000u;
}

// Waits until the output queue is empty (and, on a UART that says so, the
// transmitter too). 1 in time, 0 when the deadline passed or the query failed.
u8 DrainUntil(PLAT_SERIAL* port, u64 deadline) {
  for (;;) {
    int queued = 0;
    if (ioctl(port->fd, TIOCOUTQ, &queued) < 0) return 0;
    if (queued == 0) {
      unsigned int lsr = 0;
      // Ptys and USB adapters have no line status register: that counts as empty.
      if (ioctl(port->fd, TIOCSERGETLSR, &lsr) < 0 || (lsr & TIOCSER_TEMT)) return 1;
    }
    if (NowUs() >= deadline) return 0;
    timespec pause{0, 2000000};  // 2 ms
    nanosleep(&pause, nullptr);
  }
}

void Discard(PLAT_SERIAL* port, int which) { ioctl(port->fd, TCFLSH, which); }

}  // namespace

u32 PLAT_SERIAL_SPEED(u8 speedIndex) { return SpeedOf(speedIndex).baud; }

u32 PLAT_SERIAL_CHAR_BITS(const PLAT_SERIAL_LINE* line) {
  u32 data = line->dataBits == 1 ? 5 : line->dataBits == 2 ? 6 : line->dataBits == 3 ? 7 : 8;
  u32 parity = (line->parity == 2 || line->parity == 3) ? 1 : 0;
  u32 stop = line->stopBits == 3 ? 2 : 1;
  return 1 + data + parity + stop;
}

u32 PLAT_SERIAL_MAKE_TERMIOS(const PLAT_SERIAL_LINE* line, termios2* t) {
  std::memset(t, 0, sizeof *t);
  u32 unavailable = 0;
  t->c_cflag = CLOCAL | CREAD;
  const bool hardware = line->handshake == 3 || line->handshake == 4;
  const bool software = line->handshake == 2 || line->handshake == 4;
  if (hardware) {
    if (line->outFlow & 0x09) t->c_cflag |= CRTSCTS;
    if (line->dtrDsr & 0x09) unavailable |= PLAT_SERIAL_DSR_DTR_UNAVAILABLE;
  }
  if (line->stopBits == 3) t->c_cflag |= CSTOPB;
  if (line->parity == 2) t->c_cflag |= PARENB;
  if (line->parity == 3) t->c_cflag |= PARENB | PARODD;
  switch (line->dataBits) {
    case 1: t->c_cflag |= CS5; break;
    case 2: t->c_cflag |= CS6; break;
    case 3: t->c_cflag |= CS7; break;
    default: t->c_cflag |= CS8; break;
  }
  t->c_iflag = IGNBRK;
  if (line->dataBits == 3) t->c_iflag |= ISTRIP;
  if (line->parity == 1) t->c_iflag |= IGNPAR;
  if (software) {
    t->c_iflag |= IXON | IXOFF;
    t->c_cc[VSTART] = line->xon;
    t->c_cc[VSTOP] = line->xoff;
  }
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
  const Speed& s = SpeedOf(line->speed);
  t->c_cflag |= s.code;  // the input speed follows the output speed
  t->c_ispeed = s.baud;
  t->c_ospeed = s.baud;
  return unavailable;
}

u8 PLAT_SERIAL_OPEN(PLAT_SERIAL* port, const char* path, const PLAT_SERIAL_LINE* line, int* err,
                    u32* unavailable) {
  *err = 0;
  if (unavailable) *unavailable = 0;
  int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return PLAT_SERIAL_OPEN_FAILED;
  }
  termios2 t;
  if (ioctl(fd, TCGETS2, &t) < 0) {
    *err = errno;
    close(fd);
    return PLAT_SERIAL_GETATTR_FAILED;
  }
  u32 missing = PLAT_SERIAL_MAKE_TERMIOS(line, &t);
  if (ioctl(fd, TCSETS2, &t) < 0) {
    *err = errno;
    close(fd);
    return PLAT_SERIAL_SETATTR_FAILED;
  }
  if (unavailable) *unavailable = missing;
  port->fd = fd;
  port->hungUp = 0;
  port->baud = PLAT_SERIAL_SPEED(line->speed);
  port->charBits = PLAT_SERIAL_CHAR_BITS(line);
  PLAT_LOOP_WATCH_FD(fd, 1);
  return PLAT_SERIAL_OPEN_OK;
}

u8 PLAT_SERIAL_CLOSE(PLAT_SERIAL* port) {
  if (port->fd < 0) return 0;
  PLAT_LOOP_WATCH_FD(port->fd, 0);
  close(port->fd);
  port->fd = -1;
  port->hungUp = 0;
  return 1;
}

i32 PLAT_SERIAL_WAITING(PLAT_SERIAL* port) {
  if (port->fd < 0 || port->hungUp) return -1;
  PLAT_LOOP_WATCH_FD(port->fd, 1);
  pollfd p{port->fd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    port->hungUp = 1;
    return -1;
  }
  int n = 0;
  if (ioctl(port->fd, FIONREAD, &n) < 0) {
    if (errno == EIO) port->hungUp = 1;
    return -1;
  }
  return n;
}

i32 PLAT_SERIAL_READ(PLAT_SERIAL* port, void* buffer, u32 count) {
  if (port->fd < 0 || port->hungUp) return -1;
  PLAT_LOOP_WATCH_FD(port->fd, 1);
  if (count == 0) return 0;
  for (;;) {
    ssize_t n = read(port->fd, buffer, count);
    if (n >= 0) return i32(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    if (errno == EIO) port->hungUp = 1;
    return -1;
  }
}

u8 PLAT_SERIAL_WRITE(PLAT_SERIAL* port, const void* data, u32 count) {
  if (port->fd < 0 || port->hungUp) return 0;
  const u64 deadline = NowUs() + LineTimeUs(port, count);
  const u8* p = static_cast<const u8*>(data);
  u32 left = count;
  while (left > 0) {
    ssize_t n = write(port->fd, p, left);
    if (n > 0) {
      p += n;
      left -= u32(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      if (errno == EIO) port->hungUp = 1;
      Discard(port, TCOFLUSH);
      return 0;
    }
    int ms = MsLeft(deadline);
    pollfd pf{port->fd, POLLOUT, 0};
    if (ms == 0 || poll(&pf, 1, ms) == 0) {
      Discard(port, TCOFLUSH);
      return 0;
    }
  }
  if (!DrainUntil(port, deadline)) {
    Discard(port, TCOFLUSH);
    return 0;
  }
  return 1;
}

u8 PLAT_SERIAL_BREAK(PLAT_SERIAL* port, i32 duration) {
  if (port->fd < 0 || port->hungUp) return 0;
  // The break ioctls wait for the output without a limit: drain it first
  // within bounds, so a stopped line cannot hold the caller.
  int queued = 0;
  if (ioctl(port->fd, TIOCOUTQ, &queued) < 0) queued = 0;
  if (!DrainUntil(port, NowUs() + LineTimeUs(port, u64(queued)))) Discard(port, TCOFLUSH);
  int r = duration <= 0 ? ioctl(port->fd, TCSBRK, 0) : ioctl(port->fd, TCSBRKP, (duration + 99) / 100);
  return r == 0 ? 1 : 0;
}

u8 PLAT_SERIAL_WAIT(const PLAT_SERIAL* port, i32 ms) {
  if (port->fd < 0) return 0;
  pollfd p{port->fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0 ? 1 : 0;
}

u8 PLAT_SERIAL_FLUSH_INPUT(PLAT_SERIAL* port) {
  if (port->fd < 0) return 0;
  return ioctl(port->fd, TCFLSH, TCIFLUSH) == 0 ? 1 : 0;
}

u8 PLAT_SERIAL_GET_TERMIOS(const PLAT_SERIAL* port, termios2* out) {
  if (port->fd < 0) return 0;
  return ioctl(port->fd, TCGETS2, out) == 0 ? 1 : 0;
}
