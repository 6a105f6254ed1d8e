// The serial service over pty pairs: line settings as termios, the port
// listing, reads, bounded writes, hang-ups and the main loop's wake-up.
#include "platform/serial/serial.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <fstream>

#include "platform/loop/loop.h"
#include "support/pty.h"
#include "support/tempdir.h"

namespace {

// The tests build line settings with Line and check them in two ways: as the termios record the
// service makes from them, and on a port opened on the slave end of a pty. In the second kind the
// test plays the remote device at the master end, sending, receiving or hanging up. Bytes cross
// the pty in their own time, so a test waits until PLAT_SERIAL_WAITING reports the expected count
// before it reads. The port listing runs on a made-up sysfs tree instead of the host's devices.
PLAT_SERIAL_LINE Line(u8 speed, u8 data = 4, u8 parity = 1, u8 stop = 1, u8 hs = 1, u8 out = 1, u8 dtr = 8) {
  return PLAT_SERIAL_LINE{speed, data, parity, stop, hs, out, 17, 19, dtr};
}

// The On masks list bits that must be set and the Off masks bits that must be clear. A mask of 0
// checks nothing, so each row names only the bits it is about.
struct TermCase {
  const char* what;
  PLAT_SERIAL_LINE line;
  u32 baud;
  tcflag_t speedCode;
  tcflag_t cflagOn, cflagOff;
  tcflag_t iflagOn, iflagOff;
  u32 unavailable;
};

TEST(SerialTermios, LineBytesBecomeTermios) {
  // CRTSCTS takes both a hardware handshake and a CTS or RTS bit: handshake 3 with output bits 1
  // or 8 sets it, handshake 3 with 0 or handshake 1 with 1 does not. DTR is reported as
  // unavailable only when a hardware handshake asks for it, so the default dtr of 8 with handshake
  // 1 reports nothing.
  const TermCase cases[] = {
      {"index 6 is 9600", Line(6), 9600, B9600, CS8 | CLOCAL | CREAD, PARENB | CSTOPB | CRTSCTS, IGNBRK | IGNPAR,
       ISTRIP | IXON | IXOFF, 0},
      {"index 9 is 9600", Line(9), 9600, B9600, CS8, 0, 0, 0, 0},
      {"index 17 is 9600", Line(17), 9600, B9600, CS8, 0, 0, 0, 0},
      {"index 15 is 230400", Line(15), 230400, B230400, CS8, 0, 0, 0, 0},
      {"index 8 is 7200 by rate", Line(8), 7200, BOTHER, CS8, 0, 0, 0, 0},
      {"index 10 is 14400 by rate", Line(10), 14400, BOTHER, CS8, 0, 0, 0, 0},
      {"index 1 is 300", Line(1), 300, B300, CS8, 0, 0, 0, 0},
      {"7 bits strip the eighth", Line(9, 3), 9600, B9600, CS7, 0, ISTRIP | IGNPAR, 0, 0},
      {"5 and 6 bits", Line(9, 1), 9600, B9600, CS5, 0, 0, ISTRIP, 0},
      {"even parity", Line(9, 4, 2), 9600, B9600, PARENB, PARODD, 0, IGNPAR, 0},
      {"odd parity, two stops", Line(9, 4, 3, 3), 9600, B9600, PARENB | PARODD | CSTOPB, 0, 0, IGNPAR, 0},
      {"CTS bit without handshake", Line(9, 4, 1, 1, 1, 1, 0), 9600, B9600, 0, CRTSCTS, 0, IXON, 0},
      {"CTS with hardware", Line(9, 4, 1, 1, 3, 1, 0), 9600, B9600, CRTSCTS, 0, 0, IXON | IXOFF, 0},
      {"RTS alone with hardware", Line(9, 4, 1, 1, 3, 8, 0), 9600, B9600, CRTSCTS, 0, 0, 0, 0},
      {"no flow bits with hardware", Line(9, 4, 1, 1, 3, 0, 0), 9600, B9600, 0, CRTSCTS, 0, 0, 0},
      {"DTR asked with hardware", Line(9, 4, 1, 1, 4, 0, 8), 9600, B9600, 0, CRTSCTS, IXON | IXOFF, 0,
       PLAT_SERIAL_DSR_DTR_UNAVAILABLE},
      {"DSR bit without handshake", Line(9, 4, 1, 1, 2, 0, 1), 9600, B9600, 0, CRTSCTS, IXON | IXOFF, 0, 0},
  };
  for (const TermCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Left unset on purpose of the checks below: PLAT_SERIAL_MAKE_TERMIOS has to write each field
    // they read.
    termios2 t;
    u32 unavailable = PLAT_SERIAL_MAKE_TERMIOS(&c.line, &t);
    EXPECT_EQ(unavailable, c.unavailable);
    EXPECT_EQ(t.c_cflag & CBAUD, c.speedCode);
    // Rates without a B constant, such as 7200, carry BOTHER in the control word, and the number
    // itself is then found only in c_ospeed.
    EXPECT_EQ(t.c_ospeed, c.baud);
    EXPECT_EQ(PLAT_SERIAL_SPEED(c.line.speed), c.baud);
    EXPECT_EQ(t.c_cflag & c.cflagOn, c.cflagOn);
    EXPECT_EQ(t.c_cflag & c.cflagOff, 0u);
    EXPECT_EQ(t.c_iflag & c.iflagOn, c.iflagOn);
    EXPECT_EQ(t.c_iflag & c.iflagOff, 0u);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    // With VMIN and VTIME both 0 a read returns at once with what has arrived, even if that is
    // nothing.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // Handshakes 2 and 4 include software flow control and take the start and stop characters 17
    // and 19 from the line; the others leave both slots 0.
    const bool software = c.line.handshake == 2 || c.line.handshake == 4;
    EXPECT_EQ(t.c_cc[VSTART], software ? 17 : 0);
    EXPECT_EQ(t.c_cc[VSTOP], software ? 19 : 0);
  }
}

TEST(SerialTermios, ThePortHoldsWhatWasSet) {
  zktest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // The input flags, the local modes and the rate read back as set. (A pty
  // fixes its control word at CS8 without parity, so data bits and parity
  // are checked on the termios the service makes, above.)
  const PLAT_SERIAL_LINE lines[] = {Line(9), Line(10, 3, 2), Line(15, 2, 3, 3)};
  // The same slave is reopened for each line, so flags must be cleared as well as set: the first
  // line wants IGNPAR without ISTRIP, the second ISTRIP without IGNPAR.
  for (const PLAT_SERIAL_LINE& l : lines) {
    PLAT_SERIAL port;
    int err = -1;
    ASSERT_EQ(PLAT_SERIAL_OPEN(&port, pty.slave().c_str(), &l, &err, nullptr), PLAT_SERIAL_OPEN_OK);
    termios2 want{}, got{};
    PLAT_SERIAL_MAKE_TERMIOS(&l, &want);
    ASSERT_TRUE(PLAT_SERIAL_GET_TERMIOS(&port, &got));
    EXPECT_EQ(got.c_iflag & (ISTRIP | IGNPAR), want.c_iflag & (ISTRIP | IGNPAR));
    EXPECT_EQ(got.c_ospeed, PLAT_SERIAL_SPEED(l.speed));
    EXPECT_EQ(got.c_lflag, 0u);
    EXPECT_TRUE(PLAT_SERIAL_CLOSE(&port));
  }
}

TEST(SerialOpen, FailuresSayWhere) {
  PLAT_SERIAL port;
  PLAT_SERIAL_LINE l = Line(9);
  int err = 0;
  // The result names the step that failed and err holds its errno. A missing path fails in the
  // open itself, while a plain file opens but has no terminal attributes to read.
  EXPECT_EQ(PLAT_SERIAL_OPEN(&port, "/nonexistent/tty", &l, &err, nullptr), PLAT_SERIAL_OPEN_FAILED);
  EXPECT_EQ(err, ENOENT);
  zktest::TempDir dir;
  auto file = dir.Write("plain", "x");
  EXPECT_EQ(PLAT_SERIAL_OPEN(&port, file.c_str(), &l, &err, nullptr), PLAT_SERIAL_GETATTR_FAILED);
  EXPECT_EQ(err, ENOTTY);
  // A failed open leaves no descriptor behind, and the calls on such a port report failure. The
  // read borrows err merely as a one-byte buffer.
  EXPECT_EQ(port.fd, -1);
  EXPECT_EQ(PLAT_SERIAL_READ(&port, &err, 1), -1);
  EXPECT_EQ(PLAT_SERIAL_WAITING(&port), -1);
  EXPECT_FALSE(PLAT_SERIAL_WRITE(&port, "x", 1));
}

TEST(SerialPorts, SysfsUartsUsbAcmAndTheConfiguredList) {
  zktest::TempDir sys;
  sys.Write("ttyS0/type", "4\n");   // a 16550A
  sys.Write("ttyS1/type", "0\n");   // no UART behind it
  sys.Write("ttyS10/type", "4\n");
  sys.Write("ttyS2/dev", "4:66\n");  // no type: not a serial core port
  sys.Write("ttyUSB0/dev", "188:0\n");
  sys.Write("ttyACM3/dev", "166:3\n");
  sys.Write("tty1/dev", "4:1\n");
  sys.Write("console/dev", "5:1\n");
  PLAT_SERIAL_SET_SYSFS_ROOT(sys.str());
  // Entries end at a semicolon or newline, and blanks around name and path are dropped. An entry
  // without an equals sign or without a name is skipped, ttyUSB0 keeps the path found through
  // sysfs, and the 40-letter name is cut to 32.
  PLAT_SERIAL_SET_CONFIGURED(" modem = /dev/pts/7 ;ttyUSB0=/dev/other\nbroken\n=x;" + std::string(40, 'n') +
                             "=/dev/pts/9");
  auto ports = PLAT_SERIAL_LIST_PORTS();
  std::vector<std::string> names, paths;
  for (auto& p : ports) {
    names.push_back(p.name);
    paths.push_back(p.path);
  }
  // The ports from sysfs come first, ordered by name, followed by the configured ones in the order
  // given.
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM3", "ttyS0", "ttyS10", "ttyUSB0", "modem", std::string(32, 'n')}));
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev/ttyACM3", "/dev/ttyS0", "/dev/ttyS10", "/dev/ttyUSB0",
                                             "/dev/pts/7", "/dev/pts/9"}));
  PLAT_SERIAL_SET_SYSFS_ROOT("");
  PLAT_SERIAL_SET_CONFIGURED("");
  EXPECT_TRUE(PLAT_SERIAL_LIST_PORTS().empty());
  // The root is shared by the whole process, so it is put back for whatever runs next.
  PLAT_SERIAL_SET_SYSFS_ROOT("/sys/class/tty");
}

class SerialLine : public ::testing::Test {
 protected:
  void Open(const PLAT_SERIAL_LINE& l) {
    ASSERT_TRUE(pty.ok());
    int err = 0;
    ASSERT_EQ(PLAT_SERIAL_OPEN(&port, pty.slave().c_str(), &l, &err, nullptr), PLAT_SERIAL_OPEN_OK);
  }
  // Closing must also work on a port that was never opened or that the test has closed already;
  // tests below leave it in both states.
  void TearDown() override { PLAT_SERIAL_CLOSE(&port); }
  zktest::PtyPair pty;
  PLAT_SERIAL port;
};

TEST_F(SerialLine, SevenDataBitsStripTheEighthOnArrival) {
  Open(Line(9, 3));
  // Stripping clears the top bit: 0xC1 becomes 0x41 and 0xE2 becomes 0x62, while 0x33 has none to
  // lose.
  pty.Send("\xC1\xE2\x33");
  ASSERT_TRUE(zktest::WaitFor([&] { return PLAT_SERIAL_WAITING(&port) == 3; }));
  u8 got[8] = {};
  EXPECT_EQ(PLAT_SERIAL_READ(&port, got, 8), 3);
  EXPECT_EQ(got[0], 0x41);
  EXPECT_EQ(got[1], 0x62);
  EXPECT_EQ(got[2], 0x33);
  EXPECT_EQ(PLAT_SERIAL_READ(&port, got, 8), 0);  // nothing more: no wait
}

TEST_F(SerialLine, WritesThatCannotLeaveGiveUpWithinTheirBound) {
  // A lasting XOFF at 9600 baud: 5 bytes take 5 ms, so the write gives up
  // after about a second. An unread peer at 230,400 baud: writes of 4096
  // bytes pass until the pty's buffers are full, then one gives up after
  // 0.18 s + 1 s.
  struct Case {
    const char* what;
    PLAT_SERIAL_LINE line;
    u32 size;
    // A byte takes ten bits on the line, so 5 bytes at 9600 need 50 / 9600, about 0.005 s, and
    // 4096 bytes at 230,400 about 0.18 s. The write allows one second on top.
    double boundS;
  } cases[] = {{"XOFF", Line(9, 4, 1, 1, 2), 5, 1.005}, {"unread", Line(15), 4096, 1.18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A pair of its own for each case keeps stopped output or full buffers from reaching the next
    // one.
    zktest::PtyPair p;
    ASSERT_TRUE(p.ok());
    PLAT_SERIAL s;
    int err = 0;
    ASSERT_EQ(PLAT_SERIAL_OPEN(&s, p.slave().c_str(), &c.line, &err, nullptr), PLAT_SERIAL_OPEN_OK);
    if (c.line.handshake == 2) {
      // This write must pass first, which shows that the later one fails because of the XOFF.
      ASSERT_TRUE(PLAT_SERIAL_WRITE(&s, "hello", 5));
      EXPECT_EQ(p.Receive(5), "hello");
      // XOFF, never followed by XON; the byte after it arrives once the line
      // has taken the XOFF.
      p.Send("\x13" "s");
      ASSERT_TRUE(zktest::WaitFor([&] { return PLAT_SERIAL_WAITING(&s) == 1; }));
      u8 mark = 0;
      ASSERT_EQ(PLAT_SERIAL_READ(&s, &mark, 1), 1);
    }
    std::string data(c.size, 'x');
    int passed = 0;
    for (;;) {
      auto t0 = std::chrono::steady_clock::now();
      u8 ok = PLAT_SERIAL_WRITE(&s, data.data(), c.size);
      double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (ok) {
        // The cap ends the test if the buffers never fill, instead of writing for ever.
        ASSERT_LT(++passed, 1000);
        continue;
      }
      EXPECT_GE(took, c.boundS - 0.05);
      EXPECT_LT(took, c.boundS + 5.0);  // bounded, with room for a busy machine
      break;
    }
    PLAT_SERIAL_CLOSE(&s);
  }
}

TEST_F(SerialLine, AHangUpFailsTheNextRead) {
  Open(Line(9));
  pty.Send("ab");
  ASSERT_TRUE(zktest::WaitFor([&] { return PLAT_SERIAL_WAITING(&port) == 2; }));
  pty.CloseMaster();
  // The hang-up outweighs the two unread bytes: the answer is -1, not 2, and the port remembers it
  // in hungUp.
  EXPECT_EQ(PLAT_SERIAL_WAITING(&port), -1);
  EXPECT_TRUE(port.hungUp);
  u8 b[4];
  EXPECT_EQ(PLAT_SERIAL_READ(&port, b, 4), -1);
  EXPECT_FALSE(PLAT_SERIAL_WRITE(&port, "x", 1));
}

TEST_F(SerialLine, ArrivingBytesWakeTheMainLoopOnce) {
  ASSERT_TRUE(PLAT_LOOP_INIT());
  // With the loop's own timer off and old events drained, a PLAT_EV_TIMER further down can be put
  // down to the port.
  PLAT_LOOP_SET_TIMER(0);
  PLAT_EVENT ev;
  while (PLAT_LOOP_WAIT(0, &ev) != PLAT_EV_NONE) {
  }
  Open(Line(9));
  EXPECT_EQ(PLAT_LOOP_WAIT(20, &ev), PLAT_EV_NONE);
  pty.Send("z");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(PLAT_LOOP_WAIT(5000, &ev), PLAT_EV_TIMER);
  // The wait could last 5 seconds, so returning within one shows that the byte ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  // Unread input does not keep waking the loop until the owner looks again.
  EXPECT_EQ(PLAT_LOOP_WAIT(20, &ev), PLAT_EV_NONE);
  // Asking for the count arms the wake-up again. The byte is still unread, so the next wait
  // reports it; once it has been read, the loop stays quiet.
  EXPECT_EQ(PLAT_SERIAL_WAITING(&port), 1);
  EXPECT_EQ(PLAT_LOOP_WAIT(20, &ev), PLAT_EV_TIMER);
  u8 b;
  EXPECT_EQ(PLAT_SERIAL_READ(&port, &b, 1), 1);
  EXPECT_EQ(PLAT_LOOP_WAIT(20, &ev), PLAT_EV_NONE);
  // After the close, bytes sent to the pty must no longer wake the loop.
  PLAT_SERIAL_CLOSE(&port);
  pty.Send("y");
  EXPECT_EQ(PLAT_LOOP_WAIT(20, &ev), PLAT_EV_NONE);
}

}  // namespace
