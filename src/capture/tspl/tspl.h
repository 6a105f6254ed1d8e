// The network encoder boxes ("units") this system knows, and their setup
// dialog. The list is read from the preference "Know Pipelines" on first
// use and lives for the whole run; the dialog edits it in place and stores
// it whole when confirmed.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/base.h"
#include "core/core/core.h"

// One known box, stored as an array of these in the host's byte order.
struct _TSPL_UNIT_ {
  u8 name[64];      // length-prefixed, at most 63 characters
  u64 id;           // low word a unique id of this system, high word 0
  u8 hostname[64];  // host name or address of the box, length-prefixed, at most 63 characters
};
static_assert(sizeof(_TSPL_UNIT_) == 136);
static_assert(offsetof(_TSPL_UNIT_, name) == 0 && offsetof(_TSPL_UNIT_, id) == 64 &&
              offsetof(_TSPL_UNIT_, hostname) == 72);

constexpr u8 TSPL_TEXT_MAX = 63;

// The unit list, in stored order.
extern std::vector<_TSPL_UNIT_> gTSPL_UNITS;

// The preference key of the stored list.
extern const u8 kTSPL_UNITS_KEY[];

// Reads the stored list once, on the first call of the run. Only whole
// 136-byte units are taken; a remainder is reported and dropped, and a text
// whose length byte says more than 63 is cut to 63.
void TSPL_INIT();
// The list (read first when needed) and its number of units.
_TSPL_UNIT_* TSPL_LIST(u32* count);
// Clears the caller's pointer; the list stays the module's.
void TSPL_LIST_DISPOSE(_TSPL_UNIT_** list);
// Stores the whole list as "Know Pipelines" (an empty list removes the file).
void TSPL_LIST_STORE();
// The setup dialog "Pipeline(s) Setup:": 1 when confirmed (the list is
// then stored), 0 when cancelled (the edits stay in memory, unstored).
u8 TSPL_LIST_EDIT();

// 1 when the text may name a box: a host name, a dotted IPv4 address or a
// bracketed IPv6 address, each with an optional ":port" (1 to 65535). The
// hostname goes into a request line, so nothing else is taken.
u8 TSPL_HOSTNAME_VALID(const u8* text);

// The dialog's window hook and its row view's drawing.
struct ZKWIND;
struct ZKELEMENT;
struct N_RowView;
u32 _TSPL_LIST_EDIT_DLG_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                             uintptr_t user);
void _TSPL_LIST_EDIT_DLG_HOOK_RV(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color);

// Forgets the list, as a process end would; the next TSPL_INIT reads again.
// For tests that stand for a restart.
void _TSPL_RESET();
