// Shared inside the text field module: the pieces the creation, value, key
// and drawing files call in each other.
#pragma once

#include "gui/tn/tn.h"

struct ZK_MENU;
struct ZK_VIEW;

namespace tn {

// Colour slot n (1 to 13) of the applied appearance: 5 inactive field,
// 7 disabled text, 8 text, 11 focused field, 12 field.
inline const RGBColor& Slot(int n) { return ap.colors[n - 1]; }

inline bool Timecode(const N_TextField* f) { return f->kind == N_TN_TIMECODE || f->kind == N_TN_TIME; }
inline bool TextKind(const N_TextField* f) { return f->kind <= N_TN_CHOICE; }
inline u16 Digit(const N_TextField* f) { return u16((f->state & N_TN_ST_DIGIT_MASK) >> 4); }
inline void SetDigit(N_TextField* f, u16 d) { f->state = u16((f->state & ~N_TN_ST_DIGIT_MASK) | ((d & 15) << 4)); }

ZKWIND* Window(const N_TextField* f);
ZK_VIEW* View(const N_TextField* f);
// The editor's text, at most 255 characters.
void ReadText(N_TextField* f, PSTRING out);
// Writes the text from the value (kinds 3 to 8).
void ValueToText(N_TextField* f);
void Layout(N_TextField* f);
void ReportChange(N_TextField* f, u16 parameter);
// The scroll bar's element of a multi-line field (null without one), and
// its range and value brought to the editor's scrolling.
ZKELEMENT* ScrollBar(const N_TextField* f);
void UpdateScrollBar(N_TextField* f);

// Drawing (tn_draw.cpp).
void DrawWhole(N_TextField* f);
void DrawText(N_TextField* f);

// Keys, focus, clicks (tn_edit.cpp).
u8 EditorCallback(ZKTEXTED* editor, u16 message, u16* key, uintptr_t owner);
void FocusGained(N_TextField* f);
void FocusLost(N_TextField* f);
u32 Wheel(N_TextField* f, i16 notches);
// Selects the digit at position p of a timecode text.
void SelectDigit(N_TextField* f, u16 p);

// Dates (tn_date.cpp).
void DateToText(N_TextField* f);
void TextToDate(N_TextField* f);
u32 StepDate(N_TextField* f, bool up);

// Menus (tn_menu.cpp). The context menu of timecode and date fields,
// registered for the window and element index.
void RegisterContextMenu(N_TextField* f);
void UnregisterContextMenu(N_TextField* f);
// The popup choice's click on its arrow: the chosen item, 0 for none.
u16 PopChoice(N_TextField* f);
// The window's handling of a chosen item: the item's reference value and
// text become the field's, reported as the user's change.
void ChoiceTaken(N_TextField* f, u16 item);
u32 StepChoice(N_TextField* f, bool up);
// Element messages 21 and 22.
u32 ContextSetup(N_TextField* f, ZK_MENU* menu);
void ContextItem(N_TextField* f, u16 item, i16 menuId);

}  // namespace tn
