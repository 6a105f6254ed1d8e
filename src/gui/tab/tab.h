// The tab control: the widget of element type 19. A row (or column) of
// titled tabs, each with an id chosen by the owner and a state (disabled,
// normal, selected). A click selects a tab (one at a time, or each toggling
// on its own); the left and right keys move the selection to the
// neighbouring tab. The element's value holds the index (from 0) of the tab
// last chosen.
//
// Styles: 0 tabs along the top, 1 the bottom, 2 the left side, 3 the right
// side, 4 rounded top tabs with an optional panel frame below them (as deep
// as the element's maximum).
//
// Main thread only; drawing holds the drawing lock.
#pragma once

#include "core/base/base.h"
#include "gui/element/element.h"

enum : u16 { N_TB_DISABLED = 0, N_TB_NORMAL = 1, N_TB_SELECTED = 2 };
constexpr u16 N_TB_TITLE_MAX = 33;

struct N_Tab {
  u8 title[N_TB_TITLE_MAX + 1];  // length-prefixed
  Rect rect;                     // computed by the layout
  u16 state;                     // N_TB_DISABLED, N_TB_NORMAL, N_TB_SELECTED
  u32 id;                        // the owner's
  u16 extent;                    // width (horizontal styles) or height (side styles)
};

struct N_TabBar {
  ZKELEMENT* element;  // cleared on disposal
  u16 tabCount;
  u16 style;           // 0 to 4, as above
  u16 mode;            // 0: one tab selected at a time; 1: each click toggles its tab
  N_Tab* tabs;         // row array, null while empty
};

// Attaches a tab control without tabs to (window, index): with a record
// (owned by the caller, zero-filled) or null (allocated, freed with the
// element). Null without such an element or without memory.
N_TabBar* N_TB_INIT(N_TabBar* record, ZKWIND* w, u16 index, u16 style, u16 mode);
// Appends a normal tab (the title cut to 33 characters); 1, or 0 without
// memory (the control unchanged). Neither lays out nor draws.
u8 N_TB_ADD_TAB(N_TabBar* record, const u8* title, u32 id);
// Every tab with the id gets the state and becomes the element's value; the
// control is redrawn after each.
void N_TB_SET_TAB_STATE(N_TabBar* record, u32 id, u16 state);
// Handles a click at the view's last click point: the id of the tab that
// changed (as a signed 16-bit number), 0 when none did. No value change is
// dispatched.
i16 N_TB_HANDLE(N_TabBar* record);

// The element hook of type 19 (the reference is the record).
u32 N_TB_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);
// Registers the hook and the window module's hit handling of type 19.
void N_TB_INSTALL();
