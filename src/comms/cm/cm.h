// The connection manager: the machine's serial ports, one connection record
// per port with its line settings (stored in "Serial Port Setup"), and one
// byte stream per port: open (directly or by dialling a Hayes modem), listen
// (for a caller or a modem ring), write, read, break, flush, close.
//
// The manager starts on first use and stops in its exit hook. Main thread
// only: reads and writes never wait for bytes (a write waits at most the
// bytes' time on the line plus a second), and the modem steps run from the
// callers' tests and idle calls, or from C_OPEN's and C_CLOSE's loops, which
// yield to the system between steps.
//
// Only serial connections (type 1) are found; a stored record of another
// type is skipped, and a connection of type 2 has operations that do
// nothing, so it never opens. The port-name menu (menu 3000) holds one item
// per connection, in list order, from the start on and through every add
// and delete of the port dialogs.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "platform/serial/serial.h"

struct C_CON;
struct C_MODEM;

// The operations of a connection's type.
struct C_OPS {
  u8 (*open)(C_CON* con);
  u8 (*close)(C_CON* con);
  u8 (*write)(C_CON* con, const void* data, u16* count);
  u8 (*read)(C_CON* con, void* buffer, u16* count);
  u8 (*idle)(C_CON* con);
};

// The ten line bytes, in their stored order.
struct C_LINE {
  u8 speed;      // speed index (PLAT_SERIAL_LINE), default 9
  u8 dataBits;   // default 4 (8 bits)
  u8 parity;     // default 1 (none)
  u8 stopBits;   // default 1
  u8 handshake;  // default 1 (none)
  u8 outFlow;    // bit 0 CTS output, bit 3 RTS input flow; default 1
  u8 xon;        // default 17
  u8 xoff;       // default 19
  u8 dtrDsr;     // bit 0 DSR output, bit 3 DTR input flow; default 8
  u8 flags;      // C_FLAG_*
};
static_assert(sizeof(C_LINE) == 10);

enum : u8 {
  C_FLAG_DUMP = 0x01,      // append every read and write to "<name>_dump.txt"
  C_FLAG_OPENED = 0x08,    // set by every open; the asynchronous write needs it
};

enum : u16 { C_TYPE_SERIAL = 1, C_TYPE_CMTB = 2 };
enum : u16 { C_STATE_NEVER = 0, C_STATE_CLOSED = 1, C_STATE_OPEN = 2 };

struct C_CON {
  C_CON* next;
  C_CON* previous;
  u16 type;
  u16 state;
  u16 index;
  u8 name[34];       // length-prefixed, at most 33 characters (ports give 32)
  u16 waiting;       // bytes waiting, refreshed by C_IDLE
  C_LINE line;
  u16 packetSize;    // default 2000
  u16 customSpeed;   // default 75; stored, not applied
  u16 reserved;
  PLAT_SERIAL port;  // the open descriptor
  char path[256];    // the device
  u8 phone[32];      // at most 31 characters
  u8 modem;          // 1: a Hayes modem is attached
  u8 initString[64]; // at most 63 characters, default "E0Q0V1X4&K3\N0"
  u8 dialPrefix[16]; // at most 15 characters
  u16 dialMode;      // 1 pulse, other tone; default 2
  C_OPS ops;
  i16 modemStep;     // dialling or hang-up step; -2 connected, -1 failed
  u32 caps;          // 17: CTS output flow and DTR input flow offered
  C_MODEM* modemCtx; // made on first modem use, freed at close
  u32 connectedAt;   // deadline of the pause after the modem's connect report
  u8 hangingUp;      // a modem hang-up runs (C_CLOSE_ASYNC_TEST drives it)
};

struct C_SYSTEM_REC {
  C_CON* list;
  void* menu;        // the port-name menu (a ZK_MENU); none without resources
  u16 count;
  u8 serving;        // 1: a server or listening pipe uses serial lines
  u32 exitHook;
};
extern C_SYSTEM_REC* C_SYSTEM;

// --- the manager ---
u8 C_INIT();
C_SYSTEM_REC* C_GETSYSPTR();
C_CON* C_CON_FROM_INDEX(i32 index);
void C_NAME_FROM_INDEX(i32 index, PSTRING name);
// The index of the port named so (ignoring case), -1 when none, 0 when the
// manager cannot start.
i32 C_INDEX_FROM_NAME(const u8* name);
// Writes "Serial Port Setup" in the settings folder (with the sub-folder).
void C_SAVE_SETTINGS(const u8* subFolder);
// Reads it once per run: from `folder` first when given, then the settings
// folder; an older "<application>.con" is read when it is missing, and then
// replaced.
void C_RESTORE_SETTINGS(const ZK_FSPEC* folder, const u8* subFolder);
// Lets the next manager read the settings again (the manager's kill calls it).
void _C_SETTINGS_FORGET();
// The exit hook: saves, closes every connection, frees the manager.
void _C_KILL(u32 refcon);
// Defaults of a record of the type.
void _C_SETDEFAULTS(C_CON* con, u16 type);

// The stored record of one connection, 306 bytes.
constexpr u32 C_STORED_SIZE = 306;
void _C_STORE_RECORD(const C_CON* con, u8* rec);
// Copies a type-1 record's fields into the connection (lengths clamped).
void _C_LOAD_RECORD(C_CON* con, const u8* rec);

// --- connections ---
C_CON* _C_PREP(i32 index, PSTRING phone);
C_CON* C_OPEN_ASYNC(i32 index, PSTRING phone);
i16 C_OPEN_ASYNC_TEST(C_CON* con);
C_CON* C_OPEN(i32 index, PSTRING phone);
void C_CLOSE_ASYNC(C_CON** con);
u8 C_CLOSE_ASYNC_TEST(C_CON** con);
void C_CLOSE(C_CON** con);
C_CON* C_LISTEN(i32 index);
u8 C_LISTEN_DONE(C_CON* con);
u8 C_ACCEPT(C_CON* con);

enum : u16 { C_MODE_RAW = 0, C_MODE_PSTR = 1, C_MODE_CSTR = 2, C_MODE_BREAK = 3 };
// 1 when written; 0 with *count 0 otherwise. Mode 3 sends a break of *count.
u8 C_SEND_DATA(C_CON* con, u16 mode, const void* data, u16* count);
u8 C_SEND_DATA_ASYNC(C_CON* con, u16 mode, const void* data, u16* count);
u8 C_SEND_DATA_ASYNC_TEST(C_CON* con, u16* count);
void C_IDLE(C_CON* con);
u16 C_GETINPUTSIZE_CON(C_CON* con);
// Reads what is waiting: *count bytes at most (0: all that wait, but never
// more than bufferSize in mode 0). Mode 1 and 2 buffers hold 256 bytes.
// 1 with *count the bytes delivered, 0 with *count 0 on failure (a hung-up
// line, a lost modem carrier).
u8 C_RECEIVE_DATA(C_CON* con, u16 mode, void* buffer, u16* count, u32 bufferSize);
void C_RECEIVE_FLUSH(C_CON* con);

// --- the inert type 2: each answers 0 (counts set to 0) ---
u8 _C_CMTB_OPEN(C_CON* con);
u8 _C_CMTB_CLOSE(C_CON* con);
u8 _C_CMTB_WRITE(C_CON* con, const void* data, u16* count);
u8 _C_CMTB_READ(C_CON* con, void* buffer, u16* count);
u8 _C_CMTB_IDLE(C_CON* con);

// --- serial operations ---
u8 _C_SERIAL_OPEN(C_CON* con);
u8 _C_SERIAL_CLOSE(C_CON* con);
u8 _C_SERIAL_WRITE(C_CON* con, const void* data, u16* count);
u8 _C_SERIAL_READ(C_CON* con, void* buffer, u16* count);
u8 _C_SERIAL_IDLE(C_CON* con);
u8 _C_SERIAL_SND_BREAK(C_CON* con, i32 duration);
u8 _C_SERIAL_WRITE_ASYNC(C_CON* con, const void* data, u16* count);
u8 _C_SERIAL_WRITE_ASYNC_TEST(C_CON* con);

// One traffic dump entry (flags bit 0): read 1 " READ  ", 0 " WRITE ".
void _C_DUMP(const C_CON* con, u8 read, const void* data, u32 count);

// --- the Hayes modem ---
struct C_WATCH {
  u8 pattern[50];  // length-prefixed, at most 49 characters; '~' matches any byte
  u16 pos;         // 1: nothing matched yet
};
void C_SETUP_WF(C_WATCH* w, const char* pattern);
u8 C_TEST_WF(C_WATCH* w, u8 byte);

struct C_MODEM {
  C_WATCH watch[8];
  C_WATCH ok;        // the answer preparation's "OK"
  u32 deadline;
  u32 pauseUntil;    // a short fixed pause between dialling steps
  u8 pausing;
  u8 paused;         // step 4 has had its pause
  u8 answerSent;
  u8 connected;
  u8 lost;           // the carrier was lost: reads fail from now on
};

i16 _C_MODEM_CONNECT_LOOP(C_CON* con);
u8 _C_MODEM_PREPARE_ANSWER(C_CON* con);
u8 _C_MODEM_CHECK_ANSWER(C_CON* con);
u8 _C_MODEM_CHECK_MODEM_MESSAGE(C_CON* con, const u8* bytes, u16 count);
u8 _C_MODEM_HANGUP_LOOP(C_CON* con);

// Message list of the modem's failure texts.
constexpr i16 C_MODEM_STR_LIST = 3000;

// --- the port-name menu (menu 3000) ---
// Loads menu 3000 (none without resources or menus).
void* _C_MENU_MAKE();
// Appends the connection's name as the last item.
void _C_MENU_APPEND(const C_CON* con);
void _C_MENU_KILL();

// --- the port dialogs ---
// Rows of the port lists are positions in the connection list; a port's
// index stays its own through deletions, so a row is never taken for an
// index: these two translate.
C_CON* C_CON_FROM_ROW(u32 row);
// The connection's row, -1 when it is not in the list.
i32 C_ROW_FROM_CON(const C_CON* con);

// The port list (dialog 3002) opened on the port of that index: the index
// of the port chosen, the given index when cancelled.
i32 C_ASK_CONTYPE(i32 index);
// The line settings of one serial port (dialog 3001): 1 when confirmed (the
// record changed), else 0.
u8 C_SER_PORT_SETUP(C_CON* con);
// The setup dialog for the port of that row when it is a serial port, else 0.
u8 C_PREF_EDIT_PORT(C_SYSTEM_REC* system, u32 row);
// A new serial port at the end of the list, never opened (it has no
// device): index one above the highest in use, named "COM" and that index,
// serial defaults; the port-name menu follows. 1 when added.
u8 C_PREF_ADD_PORT(C_SYSTEM_REC* system);
// Deletes the port of that row: 0 for rows 0 and 1, and for a port that is
// open (a pipe holds its record). The others keep their indexes; the
// port-name menu follows. 1 when deleted.
u8 C_PREF_DEL_PORT(C_SYSTEM_REC* system, u32 row);

// The shared port rows: five columns (name, modem, initialisation string,
// dial prefix, dial mode) drawn from the connection list; the server
// settings' serial pane uses them too.
struct N_RowView;
struct ZKWIND;
constexpr u16 C_PORT_COLUMNS = 5;
// Column titles of string list 3000, in column order.
extern const i16 C_PORT_COLUMN_TITLES[C_PORT_COLUMNS];
void _C_PORT_LIST_RV(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color);
// Attaches the five columns to a row view of the window (list element,
// scroll bar), rows from the application font, one row per port; 0 when the
// row view cannot be made.
u8 C_PORT_LIST_ATTACH(N_RowView* rv, ZKWIND* w, i16 list, i16 vBar, u32 options);
// A double-clicked cell: column 0 opens the port's setup, 1 toggles the
// modem, 2 and 3 edit the initialisation string (63 characters) and the dial
// prefix (15) in place, 4 toggles pulse and tone. The row is redrawn.
void C_PORT_LIST_ACTIVATE(N_RowView* rv, u32 row, u16 column);
// The window's cell-edit-ended message (32: parameter the column, data the
// row): the edited text goes into the connection, cut to its room.
void C_PORT_LIST_EDIT_ENDED(N_RowView* rv, u32 row, u16 column);

// Resource numbers of the port dialogs.
constexpr i16 C_PORT_SETUP_DLOG = 3001;
constexpr i16 C_PORT_LIST_DLOG = 3002;
constexpr i16 C_PORT_NAME_MENU = 3000;
