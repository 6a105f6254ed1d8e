// The settings window "HIFD Control" ('hifd', layout 2800) and its
// property dialog (2801). Needs the GUI.
#pragma once

#include "player/hifd/hifd.h"

struct ZKWIND;
struct ZKELEMENT;
struct N_TreeItem;

constexpr u32 HIFD_UI_CLASS = 0x68696664;  // 'hifd'

// Fills gHIFD_UI with the window's procedures.
void _HIFD_UI_INSTALL();
// The window's hook (user data: the module record).
u32 _HIFD_UI_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t user);
// The size callback: at least 120 by 300; the tree takes the upper half,
// the needs list the rest, 20 pixels short of the right and bottom edges.
u8 _HIFD_UI_CLEANUP(ZKWIND* w, u16* width, u16* height);
// Runs the property dialog on a row; 1 when confirmed with OK (the row
// then holds the dialog's settings).
u8 _HIFD_UI_EDIT_SETUP(HIFD_PROPERTY* row);
u32 _HIFD_UI_EDIT_SETUP_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                             uintptr_t user);
// The needs list's cell text: column 0 the need's name, 1 to 4 the linked
// main control and modifiers as device "." control, "-" when none.
void _HIFD_UI_LINK_TEXT(const HIFD_NEED* need, u16 column, u8* out);
// The tree's cell text of an item: a control's cells, a device's name, the
// USB group's title.
void _HIFD_UI_ITEM_TEXT(const N_TreeItem* item, u16 column, u8* out);
