// The main thread's event loop: one poll(2) over an eventfd (wake-ups from
// any thread), a timerfd (the idle timer), a signalfd (SIGINT and SIGTERM as
// a quit request) and, when one is plugged in, the GUI's event source. Tests
// push scripted events that are delivered before anything else.
//
// Main thread only, except PLAT_LOOP_WAKE and PLAT_LOOP_SCRIPT_PUSH.
#pragma once

#include "core/base/base.h"

// Event kinds delivered by PLAT_LOOP_WAIT.
enum : u16 {
  PLAT_EV_NONE = 0,        // the wait timed out
  PLAT_EV_TIMER = 1,       // the idle timer fired (or a wake-up made it fire at once)
  PLAT_EV_QUIT = 2,        // SIGINT or SIGTERM: the user asks to quit
  PLAT_EV_KEY_DOWN = 10,   // key: charCode, keyCode, modifiers
  PLAT_EV_KEY_REPEAT = 11,
  PLAT_EV_KEY_UP = 12,
  PLAT_EV_MODIFIERS = 13,  // modifiers changed: modifiers
  PLAT_EV_TEXT = 14,       // text input for the last key: text (UTF-16, up to 10 units)
  PLAT_EV_MOUSE_DOWN = 20, // button, x, y, modifiers
  PLAT_EV_MOUSE_UP = 21,
  PLAT_EV_MOUSE_MOVED = 22,
  PLAT_EV_WHEEL = 23,      // delta, axis (1 horizontal), x, y
  PLAT_EV_ACTIVATED = 30,  // the application became the active one
  PLAT_EV_DEACTIVATED = 31,
  PLAT_EV_APP_QUIT = 32,   // the system asks the application to quit
  PLAT_EV_OPEN_DOCS = 33,  // paths: zero-separated list of file paths
  PLAT_EV_COMMAND = 34,    // command: a four-character command id ('quit', 'pref'...)
  PLAT_EV_OPEN_APP = 35,
  PLAT_EV_PRINT_DOCS = 36,
  PLAT_EV_DROP_FILES = 37, // files dropped from another program: paths, x, y (the mouse)
  PLAT_EV_DROP_TEXT = 38,  // text dropped from another program: paths holds it as UTF-8, x, y
};

// One event. Fields not used by a kind are 0.
struct PLAT_EVENT {
  u16 kind;
  u16 charCode;     // key events: the character code
  u16 keyCode;      // key events: the virtual key code
  u32 modifiers;    // platform modifier bits (PLAT_MOD_*)
  u16 button;       // mouse: 1 primary, 2 secondary, 3 middle, 4 fourth
  i16 x, y;         // global location
  i32 delta;        // wheel delta
  u8 axis;          // wheel: 1 horizontal
  u32 command;      // command id
  u16 text[10];     // text input (UTF-16)
  u16 textLength;
  char paths[1024]; // open documents and dropped files: zero-separated, ended by an empty
                    // path; dropped text: zero-terminated UTF-8 (cut at 1023 bytes)
};

// Key codes of F1 to F15 in key events (charCode 16).
extern const u16 PLAT_FUNCTION_KEY_CODES[15];

// Platform modifier bits.
enum : u32 {
  PLAT_MOD_COMMAND = 0x100,
  PLAT_MOD_SHIFT = 0x200,
  PLAT_MOD_CAPS = 0x400,
  PLAT_MOD_OPTION = 0x800,
  PLAT_MOD_CONTROL = 0x1000,
};

// A source of platform events (the GUI's window system). fd is polled for
// input (-1: none); next takes one event when one is ready (1) or answers 0.
struct PLAT_EVENT_SOURCE {
  int fd;
  u8 (*next)(PLAT_EVENT* out, void* context);
  void* context;
};

// Makes the loop: blocks SIGINT and SIGTERM in the calling thread (do this
// before any other thread starts, so threads inherit the mask) and opens the
// descriptors. 1 on success; a second call answers 1 again.
u8 PLAT_LOOP_INIT();
// Closes the descriptors (the signal mask stays).
void PLAT_LOOP_KILL();

// (Re)arms the idle timer with a period in nanoseconds, first firing at once.
// 0 removes it.
void PLAT_LOOP_SET_TIMER(u64 periodNs);
u8 PLAT_LOOP_HAS_TIMER();

// Makes the next wait return a timer event at once. Any thread.
void PLAT_LOOP_WAKE();

// Makes a wait return a timer event once delayUs microseconds of the host's
// monotonic clock have passed (one shot). A wake-up already set for an
// earlier moment is kept, so callers may ask for each of their deadlines in
// turn. Main thread.
void PLAT_LOOP_WAKE_IN(u64 delayUs);

// Plugs in (or with null removes) the GUI's event source.
void PLAT_LOOP_SET_SOURCE(const PLAT_EVENT_SOURCE* source);

// Adds a descriptor (a serial line) to the loop's poll, or re-arms it: the
// next wait returns a timer event as soon as it is readable or hung up, so
// arriving bytes start an idle pass at once. A descriptor that has been
// reported is left out of the poll until it is armed again (its owner does
// so each time it asks for waiting bytes), so unread input never keeps the
// loop spinning. on = 0 removes it. Main thread.
void PLAT_LOOP_WATCH_FD(int fd, u8 on);

// Queues a scripted event; scripted events are delivered first, in order.
// Any thread.
void PLAT_LOOP_SCRIPT_PUSH(const PLAT_EVENT& event);

// Discards pending mouse-down, mouse-up, key-down, key-repeat and key-up
// events, scripted and from the source; other events stay queued in their
// order. Main thread.
void PLAT_LOOP_FLUSH_INPUT();

// Takes a pending Command-period key-down out of the queued events; 1 when
// there was one (a user cancel).
u8 PLAT_LOOP_TAKE_USER_CANCEL();

// Waits up to timeoutMs (-1 forever, 0 polls) for one event and returns it in
// out; the kind is PLAT_EV_NONE after a timeout. Timer firings missed while
// the caller was busy are folded into one.
u16 PLAT_LOOP_WAIT(i32 timeoutMs, PLAT_EVENT* out);
