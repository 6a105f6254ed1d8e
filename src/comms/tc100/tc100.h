// The timecode reader: reads a time-of-day timecode that an outside device
// sends as ASCII text over a serial line or a TCP pipe, judges whether the
// device is locked, and hands each new reading to its owner's callback.
// Main thread only.
#pragma once

#include <cstddef>

#include "comms/cls/cls.h"
#include "core/base/base.h"
#include "core/time/time.h"

// The reader's settings, stored inside the owner's settings in host order.
#pragma pack(push, 1)
struct TC100_PREFS {
  u16 one;           // 1 from the defaults, not otherwise used
  u8 zero2[10];
  u16 type;          // device type, TC100_TYPE_*
  u8 zero14[2];
  CLS_ADR adr;       // the device: a serial port or a TCP host and port
  u8 zero472[20];
};
#pragma pack(pop)
static_assert(sizeof(TC100_PREFS) == 492);
static_assert(offsetof(TC100_PREFS, type) == 12 && offsetof(TC100_PREFS, adr) == 16);

enum : u16 {
  TC100_TYPE_FREE_RUNNING = 0,
  TC100_TYPE_POLLED_1 = 1,
  TC100_TYPE_POLLED_2 = 2,
  TC100_TYPE_POLLED_START = 3,  // sends a start string first
  TC100_TYPE_GEOLOGIC = 4,
  TC100_TYPE_SIMULATED = 5,     // from the computer clock, no device
  TC100_TYPE_OUTPUT = 6,        // sends the framework time out
  TC100_TYPE_MIRANDA = 7,
};

// Callback messages: a reading (time is the reader's timecode), or the
// reader lost its input (time null, locked 0).
enum : i16 { TC100_MSG_READING = 1, TC100_MSG_LOST = 4 };

struct _TC100_;
using TC100_CALLBACK = void (*)(_TC100_* reader, i16 message, SMPTERec* time, u8 locked, void* user);

struct _TC100_ {
  _TC100_* next;
  _TC100_* prev;
  SMPTERec last;        // the last reported timecode
  SMPTERec current;     // the one the parser assembles, also the one reported
  u32 idleHook;
  CLS_PIPE* pipe;       // none for type 5
  u16 parserState;
  TC100_PREFS prefs;
  TC100_CALLBACK callback;
  void* user;
  u32 continuityDeadline;  // ticks, 0 = none
  u32 requestDeadline;     // ticks
  u8 initialising;
  u8 locked;
  u32 hookRefcon;          // names the reader to its idle hook
};

// Zero-fills the settings and sets the defaults (type 3, an empty address).
void TC100_INIT_PREFS(TC100_PREFS* prefs);

// Hands bytes read from the device to the reader's parser (by its type):
// the default parser for types 0-3 and unlisted types, the GEOLOGIC parser
// for type 4, the Miranda LR parser for type 7. Types 5 and 6 parse nothing.
void _TC100_PARSE(_TC100_* reader, const u8* bytes, u32 count);

// Every living reader, newest first.
extern _TC100_* gTCHS;

// Makes a reader of the settings: for a serial address the port is set to
// 9600 baud 8N1 with packets of 4000 bytes, the pipe is made and starts
// opening, and the idle hook "TC100" runs the reader. Null when the record
// or the pipe cannot be made. Type 5 has no pipe.
_TC100_* TC100_NEW(const TC100_PREFS* prefs, TC100_CALLBACK callback, void* user);
// 1, or 0 for none: the hook, the pipe and the record go; *reader is cleared.
u8 TC100_KILL(_TC100_** reader);
// An estimate of the readings waiting unread: 0 when nothing waits, else
// (after the message "Bla" with the byte count) bytes ÷ 12 + 1 for types 4
// and 7, 0 for the others.
u32 TC100_PREDICT_NUM_TCS_BEHIND(_TC100_* reader);

// Writes text (at most 255 bytes) to the reader's device, when it has a pipe.
void _TC100_SEND(_TC100_* reader, const char* text, size_t count);

// The pipe's status callback and the idle step.
void _TC100_PIPE_STATUS(CLS_PIPE* pipe, i16 message, void* user);
void _TC100_IDLE(u32 refcon);

// Edits an address with a prompt; 1 when it was changed. The address buttons
// of the reader's and the house clock's panels call it; it is the
// client/server layer's host-selection dialog, and tests may put another in
// its place (null makes the buttons do nothing).
struct PP_DIALOG;
struct ZKWIND;
struct ZKELEMENT;
using TC100_SELECT_HOST_PROC = u8 (*)(CLS_ADR* adr, const u8* prompt);
extern TC100_SELECT_HOST_PROC gTC100_SELECT_HOST;

// The reader's settings dialog "TC Reader Settings:" with the one panel
// below; 1 when it was confirmed.
u8 TC100_EDIT_PREFS(TC100_PREFS* prefs);
// The panel "TC Reader" (item list 4700, icon 4700): the device type's popup
// (menu 4700, item = type + 1) on element 1, taken on panel message 38, and
// the device's address behind button 2.
void TC100_APPEND_PREFS(PP_DIALOG* dialog, TC100_PREFS* prefs);
u32 _TC100_EDIT_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t prefs);
