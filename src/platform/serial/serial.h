// The serial service: the machine's serial ports and one byte stream per
// open port, over termios.
//
// Ports are the tty class of sysfs (ttyS with a real UART behind it, ttyUSB,
// ttyACM; device /dev/<name>) followed by a configured list of name = path
// entries, which is how tests and installations add pty slaves or ports
// with other names. Names are cut to 32 characters.
//
// Descriptors stay non-blocking for their whole life: a read takes what has
// arrived, a write gives up after the bytes' own time on the line plus one
// second (a lasting XOFF or a low CTS never stalls the caller). An open
// port joins the main loop's poll, so arriving bytes wake the loop.
//
// Main thread only, except PLAT_SERIAL_MAKE_TERMIOS and PLAT_SERIAL_SPEED,
// which keep no state.
#pragma once

#include <string>
#include <vector>

#include "core/base/base.h"

struct termios2;  // <asm/termbits.h>

constexpr u32 PLAT_SERIAL_NAME_MAX = 32;

struct PLAT_SERIAL_PORT_INFO {
  std::string name;  // at most 32 characters
  std::string path;  // the device to open
};

// The sysfs tty class folder the listing reads ("/sys/class/tty" unless a
// test points it elsewhere; an empty path lists no sysfs ports at all).
void PLAT_SERIAL_SET_SYSFS_ROOT(const std::string& root);

// The configured ports: entries "name = path" separated by new lines or ';'
// (blanks around either side are dropped; entries without '=' or with an
// empty side are ignored). Replaces the list set before. When no list was
// ever set, the environment variable ZK_SERIAL_PORTS is read instead.
void PLAT_SERIAL_SET_CONFIGURED(const std::string& list);

// The ports: sysfs ports in name order, then the configured ones in their
// order; a configured name that is already listed is skipped.
std::vector<PLAT_SERIAL_PORT_INFO> PLAT_SERIAL_LIST_PORTS();

// Line settings as the connection manager stores them (index bytes).
struct PLAT_SERIAL_LINE {
  u8 speed;      // 1 300, 2 600, 3 1200, 4 1800, 5 2400, 7 4800, 8 7200, 10 14400,
                 // 11 19200, 12 38400, 13 57600, 14 115200, 15 230400, other 9600
  u8 dataBits;   // 1 5, 2 6, 3 7, other 8
  u8 parity;     // 1 none, 2 even, 3 odd (other: no parity bit, parity errors not ignored)
  u8 stopBits;   // 3 two, other one
  u8 handshake;  // 1 none, 2 XON/XOFF, 3 hardware, 4 both
  u8 outFlow;    // bit 0 CTS output flow, bit 3 RTS input flow (handshake 3 or 4)
  u8 xon, xoff;  // start and stop characters (handshake 2 or 4)
  u8 dtrDsr;     // bit 0 DSR output flow, bit 3 DTR input flow (handshake 3 or 4)
};

// Baud rate of a speed index.
u32 PLAT_SERIAL_SPEED(u8 speedIndex);
// Bits one character takes on the line: start, data, parity and stop bits.
u32 PLAT_SERIAL_CHAR_BITS(const PLAT_SERIAL_LINE* line);

// Bits of PLAT_SERIAL_MAKE_TERMIOS's answer.
enum : u32 { PLAT_SERIAL_DSR_DTR_UNAVAILABLE = 1 };
// Fills *out from the line settings alone (everything else zero: raw input,
// no output processing, no local modes, reads that never wait). Either CTS or
// RTS bit gives CRTSCTS, which covers both directions. Linux has no DSR/DTR
// flow control: asking for it (handshake 3 or 4 with a DTR/DSR bit 0 or 3)
// sets PLAT_SERIAL_DSR_DTR_UNAVAILABLE in the answer and nothing else.
u32 PLAT_SERIAL_MAKE_TERMIOS(const PLAT_SERIAL_LINE* line, termios2* out);

// An open port. fd is -1 while closed.
struct PLAT_SERIAL {
  int fd = -1;
  u8 hungUp = 0;   // the line was hung up: reads fail from now on
  u32 baud = 9600;
  u32 charBits = 10;
};

// Where an open failed.
enum : u8 {
  PLAT_SERIAL_OPEN_OK = 0,
  PLAT_SERIAL_OPEN_FAILED = 1,    // open(2) refused the path
  PLAT_SERIAL_GETATTR_FAILED = 2, // not a terminal
  PLAT_SERIAL_SETATTR_FAILED = 3,
};
// Opens the path (read/write, non-blocking, no controlling terminal), reads
// its attributes (to know it is a terminal) and sets the line's. On failure
// the descriptor is closed again, *err holds the system's error number and
// port->fd stays -1. *unavailable (may be null) gets the answer bits of
// PLAT_SERIAL_MAKE_TERMIOS.
u8 PLAT_SERIAL_OPEN(PLAT_SERIAL* port, const char* path, const PLAT_SERIAL_LINE* line, int* err,
                    u32* unavailable);
// Closes the descriptor (nothing when closed); 1 when one was open.
u8 PLAT_SERIAL_CLOSE(PLAT_SERIAL* port);

// Bytes waiting to be read, or -1 when the port is closed, hung up (the
// query then fails with EIO, or poll reports POLLHUP) or the query fails.
// Re-arms the port in the main loop's poll.
i32 PLAT_SERIAL_WAITING(PLAT_SERIAL* port);

// Reads at most count bytes of what has arrived; never waits. The number read
// (0 when nothing had arrived), or -1 when the port is closed, hung up or the
// read fails. Re-arms the port in the main loop's poll.
i32 PLAT_SERIAL_READ(PLAT_SERIAL* port, void* buffer, u32 count);

// Writes count bytes and waits until they have left the port, for at most
// the bytes' time at the port's speed plus one second (real time). 1 when
// all left in time; 0 when the port is closed, a write fails, or the time
// ran out (the unsent rest is then discarded).
u8 PLAT_SERIAL_WRITE(PLAT_SERIAL* port, const void* data, u32 count);

// Sends a break (tcsendbreak's duration: 0 or less the standard quarter to
// half second, else duration/100 tenths of a second, rounded up). Output
// still queued is given the same bound as a write first, then discarded.
// Blocks for the break's length. 1 when sent.
u8 PLAT_SERIAL_BREAK(PLAT_SERIAL* port, i32 duration);

// Waits up to ms milliseconds for input (or a hang-up); returns at once when
// bytes are already waiting. 1 when the port is readable.
u8 PLAT_SERIAL_WAIT(const PLAT_SERIAL* port, i32 ms);

// Discards what has arrived and not been read. 1 when done.
u8 PLAT_SERIAL_FLUSH_INPUT(PLAT_SERIAL* port);

// The port's attributes as the system holds them (for tests). 1 when read.
u8 PLAT_SERIAL_GET_TERMIOS(const PLAT_SERIAL* port, termios2* out);
