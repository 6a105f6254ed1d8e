// Ready-made panes a window places on one of its elements. The calendar
// pane edits a date: a month title with previous and next buttons, a grid
// of six weeks starting on Monday (a row view of 7 day columns and a narrow
// filler) and a date field. Every change of the date is told to the window
// holding the pane as message 35 with parameter 1 and the pane's element.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "core/time/time.h"
#include "gui/pane/pane.h"
#include "gui/rv/rv.h"

// The pane child's item list: 1 month title, 2 and 3 previous and next
// month, 4 the grid, 5 the date field.
constexpr u16 ZK_STDPANE_CAL_DITL = 2043;

// One calendar pane; the caller keeps the pointer.
struct ZK_STDPANE_CAL {
  ZK_PANE* pane;
  ZKWIND* window;       // the pane child, known from its creation on
  u8 title[64];         // kept, not drawn
  u16 elementIndex;     // the caller's element holding the pane
  ZKT value;
  i32 firstDay;         // day number of the top-left cell, a Monday
  N_RowView rows;
  u32 cookie;           // how the pane child's hook finds the record
};

// Makes a pane container on the element (at its position, no tabs, no
// frame) holding the calendar pane, and shows it. Null for a missing window
// or element, or short memory.
ZK_STDPANE_CAL* ZK_STDPANE_EDIT_CAL_CREATE(ZKWIND* w, i16 elementIndex, u32 reserved, const u8* title);
// Shows a value; answers what setting the date field answered.
u32 ZK_STDPANE_EDIT_CAL_SET(ZK_STDPANE_CAL* cal, u32 reserved, const ZKT* value);
void ZK_STDPANE_EDIT_CAL_GET(ZK_STDPANE_CAL* cal, u32 reserved, ZKT* out);
// Kills the container, frees the record and clears the caller's pointer.
void ZK_STDPANE_EDIT_CAL_REMOVE(ZK_STDPANE_CAL** cal);

// The Monday on or before the first of the month holding the day.
i32 _ZK_STDPANE_CAL_FIRST_DAY(i32 day);
// The day number of the same day of the month one month back (-1) or
// forward (+1), as the date conversion answers it (January 31 forward is
// the conversion's February 31).
i32 _ZK_STDPANE_CAL_STEP_MONTH(i32 day, i32 direction);

u32 _ZK_STDPANE_EDIT_CAL_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                              uintptr_t userData);
