// Line-21 closed captions: a decoder of the first caption data channel's
// byte pairs (pop-on, roll-up and paint-on captioning) that keeps the caption
// screen in two memories of 16 rows by 32 cells, reports the decoded text as
// words and lines through its hook, and draws the displayed memory over a
// picture.
//
// Threads: CC_NEW and CC_DISPOSE run on the main thread. Each decoder has its
// own caption lock: CC_ADD_DATA and CC_RESET wait for it, CC_DRAW only tries
// it (a busy decoder leaves that picture without captions), so a decoder can
// be fed on one thread while another draws and resets it. The list lock is
// held only to find a decoder and enter its caption lock; a hook runs inside
// the caption lock and must not call CC_NEW or CC_DISPOSE.
#pragma once

#include "core/async/async.h"
#include "core/base/base.h"
#include "core/mempool/mempool.h"
#include "gui/gdi/types.h"
#include "media/meta/meta.h"

struct ZKGDI;

// Options.
enum : u32 {
  CC_OPT_RAW_BUFFER = 1,           // keep the pairs as received
  CC_OPT_TEXT_BUFFER = 2,          // keep the decoded text
  CC_OPT_SCREEN = 4,               // keep the two screen memories
  CC_OPT_WORD_MESSAGES = 0x400,    // hook message 1 for every word
  CC_OPT_LINE_MESSAGES = 0x800,    // hook message 2 for every line (implies the text buffer)
  CC_OPT_CODE_TEXTS = 0x40000000,  // control codes leave their text ("{RCL}") in the text buffer
};

// State bits.
enum : u32 { CC_STATE_CREATED = 1, CC_STATE_DISPOSED = 2, CC_STATE_DISPOSE_REQUESTED = 4 };

// Hook messages.
enum : u32 { CC_MSG_DISPOSED = 0, CC_MSG_WORD = 1, CC_MSG_LINE = 2, CC_MSG_ACTIVE = 3 };

// Attribute byte of a cell: colour in bits 0 to 2 (0 white, 1 green, 2 blue,
// 3 cyan, 4 red, 5 yellow, 6 magenta), italics, underline.
enum : u8 { CC_ATTR_COLOUR = 7, CC_ATTR_ITALICS = 0x40, CC_ATTR_UNDERLINE = 0x80 };

constexpr u16 CC_ROWS = 16, CC_COLUMNS = 32;
// The raw and text buffers are kept within this many bytes by dropping their
// oldest bytes (the text buffer only those before the text mark): a monitor
// on a live input is reset only when play starts and runs for weeks.
constexpr u32 CC_BUFFER_BOUND = 64 * 1024;

// hook(decoder id, message, data, 0, user word); the answer is ignored.
// Message 1 and 2 carry a length-prefixed text, 3 a pointer to the active
// byte, 0 nothing.
using CC_HOOK = u32 (*)(u32 id, u32 message, void* data, u32 reserved, uintptr_t userWord);

struct CC_CELL {
  u8 character;  // Windows Latin-1, 0 = empty
  u8 attribute;
};

struct CC_DECODER {
  CC_DECODER* next;  // list links
  CC_DECODER* previous;
  u32 id;
  u32 options;
  u32 state;
  u8 active;     // captioning is on
  u8 displayed;  // memory shown, 0 or 1
  u8 loading;    // memory characters and codes write into
  u8 attribute;  // attribute of the characters written next
  u8 rollUp;     // roll-up depth: 0, 2, 3 or 4
  CC_CELL screen[2][CC_ROWS][CC_COLUMNS];
  i16 row, column;  // cursor
  MEM_BUF* raw;
  MEM_BUF* text;
  Str255 word;   // the word being collected; scratch for a line
  u8 codeEnded;  // no character since the last control code
  u32 textMark;  // text buffer size when the last line was reported
  u16 lastCode;  // control code word remembered, 0 = none
  CC_HOOK hook;
  uintptr_t userWord;
  ZK_CRITSECT lock;  // the caption lock
};

extern CC_DECODER* gCC;  // every decoder, oldest first
extern u32 gCC_IDs;      // the last id given; ids are never reused

// A new decoder; its id, or 0 when the record, a buffer or its lock cannot
// be made. Main thread.
u32 CC_NEW(u32 options, CC_HOOK hook, uintptr_t userWord);
// Sends message 0 and frees the decoder; unknown and disposed ids are
// ignored. Waits for a caller inside the decoder to leave. Main thread.
void CC_DISPOSE(u32 id);
// Switches captioning off (message 3 when it was on), empties the buffers,
// clears both memories and the cursor, word, mark and remembered code; the
// displayed and loading memory indices stay. 1, or 0 for an unknown id.
u8 CC_RESET(u32 id);
// Decodes count caption records; the result of the last record processed
// (processing stops at the first failure); 0 for a null pointer, a count of
// 0 or an unknown id.
u8 CC_ADD_DATA(u32 id, const MEDIA_CAPTION_RECORD* records, u32 count);
// Draws the displayed memory into the rectangle of an entered context. 1 when
// drawn; 0 for a null context or rectangle, an unknown id, a decoder without
// screen memories, or a decoder busy on another thread.
u8 CC_DRAW(u32 id, ZKGDI* gdi, const Rect* rect);

// Inspection for the decoder's users and tests: copies the decoder under its
// caption lock. 0 for an unknown id.
u8 CC_SNAPSHOT(u32 id, CC_DECODER* out, u32* rawSize, u32* textSize);
// Copies up to max bytes of the text buffer (from its start); the number
// copied, 0 for an unknown id or a decoder without a text buffer.
u32 CC_GET_TEXT(u32 id, u8* out, u32 max);
// A displayed memory row as text: empty cells as spaces, trailing spaces cut.
void CC_ROW_TEXT(const CC_DECODER* d, u16 row, PSTRING out);
