// Text windows: a window of class 'TWND' that shows a scrollable, editable
// or read-only text in one text editor (element 1), with a vertical and a
// horizontal scroll bar (elements 2 and 3), the style, size and font menus
// (200, 201, 6002), saving to a 'TEXT' file and the print commands. The
// handy-about display is the modal, read-only variant that shows a 'TEXT'
// resource under an optional picture; the core's error window and the help
// item of menu 128 are text windows too.
//
// Files: the saved file holds exactly the bytes ZK_TEXTED_GET_TEXT gives for
// the whole text (8-bit text after the application hook's conversion), no
// header and no terminator, type 'TEXT' and the caller's creator. Files on
// this host have no resource map, so styles are never stored with them.
//
// Every call ignores a window that is not a text window (class id other
// than 'TWND') and a null one. Main thread only.
#pragma once

#include "core/base/base.h"
#include "core/fs/fs.h"
#include "gui/slider/slider.h"
#include "gui/wind/wind.h"

struct ZKTEXTED;

constexpr u32 TW_CLASS = FOURCC("TWND");
// Window flags: a text window (set at creation), modified, dialog-style.
enum : u32 { TW_FLAG_TEXT_WINDOW = 0x80000, TW_FLAG_MODIFIED = 0x40000, TW_FLAG_DIALOG = 0x10000 };
// Resources.
enum : u16 {
  TW_HANDY_ABOUT_DLOG = 6000,
  TW_SIZE_DLOG = 6001,
  TW_STYLE_MENU = 200,
  TW_SIZE_MENU = 201,
  TW_FONT_MENU = 6002,
  TW_TEXTS = 2000,       // 6 the name of an unsaved text, 19 the save prompt
  TW_ABOUT_TEXTS = 2055, // 7 done, 8 print, 9 save, 10 the size dialog's label
};

// The caller's size constraint, after the window's own: may change the
// proposed width and height.
using TW_SIZE_HOOK = void (*)(ZKWIND* w, u16* width, u16* height);

// The record (zero-filled), the window's user data.
struct TW_WIND {
  N_Slider vBar;          // element 2, kind 2
  N_Slider hBar;          // element 3, kind 3
  u16 textWidth;          // 1000 at creation; the window width on every layout
  Rect textRect;          // the editor's view rectangle: element 1's inset by 2
  u8 readOnly;            // 1: typing is refused, closing never asks to save
  ZK_FSPEC file;          // the file saved to last; an empty name: never saved
  u16 topMargin;          // above the text area: 1, 25 or more in the handy-about display
  TW_SIZE_HOOK sizeHook;  // null: none
  ZK_WIND_HOOK hook;      // the caller's window hook, called first for every message
  u32 userValue;          // handed to the caller's hook as its user data
  u16 doneButton, printButton, saveButton;  // the handy-about display's buttons
  ZKTEXTED* editor;       // the editor of element 1
  u8 drawPending;         // appended text not drawn yet: drawn at the window's next idle
};

// Whether the process-wide font override is on, and its font: TW_NEW takes
// the override's font, face and size instead of the appearance's third font.
// Nothing sets it; off by default.
struct TW_FONT_OVERRIDE {
  u8 on;
  Str63 fontName;
  u16 face;
  u16 size;
};
extern TW_FONT_OVERRIDE gTW_FONT_OVERRIDE;
// 1 while a text window's scroll bar is tracked: the bars move the text then.
extern u8 gINSCROLL;

// A new text window from window resource `resId` (elements 1, 2 and 3 as
// above) or null. The caller's hook gets every message first (a non-zero
// answer ends the handling with it), with `userValue` as user data; it sees
// the creation message 18 before the editor and the bars exist. The window
// is not shown unless its resource says so.
ZKWIND* TW_NEW(u16 resId, u32 viewFlags, ZK_WIND_HOOK hook, TW_SIZE_HOOK sizeHook, u32 userValue);
// The record of a text window, null for any other window.
TW_WIND* TW_GET(ZKWIND* w);
// Empties the text, clears the modified flag, scrolls to the top.
void TW_CLEAR(ZKWIND* w);
// Append at the end and scroll to it. Above 32,000 characters the text loses
// as many characters from its front as are added, so a window that keeps
// receiving lines stays bounded. A null string or text adds nothing. The
// text and its bars are drawn at the window's next idle (once a frame), so
// a burst of lines (a dump) costs one drawing.
void TW_ADD_STRING(ZKWIND* w, const u8* text);
void TW_ADD_BUF(ZKWIND* w, const u8* text, u32 length);
// The editor's selection: 1 when it is not empty; 0 (outs untouched) for a
// window that is not a text window.
u8 TW_GET_SELECTION(ZKWIND* w, u32* start, u32* end);
// The bars follow the editor's scroll maxima and offsets.
void TW_UPDATESCROLLS(ZKWIND* w);
// Saves the text: 1 on success or when the window is not modified. With no
// location, the window's own; with an empty name the save picker asks first
// (proposing the title, or string 6 of list 2000; prompt string 19). The
// text is written to a temporary file in the same folder, synced, closed and
// renamed over the old one: any failure answers 0, leaves the old file whole
// and the window modified. On success the location becomes the window's own, the
// title its name and the modified flag is cleared. 0 also for a cancel.
u8 TW_SAVE(ZKWIND* w, const ZK_FSPEC* location, u32 creator);
// File commands on the front window when it is a text window: 1 clear, 3
// close (as the close box), 4 save, 5 save as (the modified flag is as before
// afterwards), 6 page setup, 7 print.
void TW_FILEMENU(u16 item);
// The menus, on the front text window's selection: the font named by item
// `item` of menu 6002; a face by item (0, 1 plain, 2 bold, 3 italic, 4
// underline, 5 outline, 6 shadow, 7 condensed, 8 extended); a size by item
// (1-9: 9, 10, 12, 14, 18, 24, 36, 48, 96; 10 asks in dialog 6001, a cancel
// changes nothing; 12 one smaller, not below 3; 13 one larger, not above
// 1024).
void TW_FONTMENU(i16 item);
void TW_STYLEMENU(i16 item);
void TW_SIZEMENU(i16 item);
// Menu set-up: with a text window in front, menus 200, 201 and 6002 are on
// the menu bar and the edit menu (130) has item 1 off, 5 and 8 on, and 3, 4
// and 6 on only with a selection; without one the three menus leave the bar.
void _TW_ADJUST_MENUS();
// The handy-about display: the 'TEXT' resource `textId` read-only in a
// window of resource 6000 titled `title`, under picture `pictureId` (0:
// none), with done, print and save buttons; runs modally until done, then
// the window is killed. Nothing when the text resource is missing.
void TW_SHOW_HANDY_ABOUT(u16 pictureId, i16 textId, const u8* title);

// The text-window hook (every text window's own).
u32 _TW_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData);

// The error window (tw_error.cpp): a text window of resource 2036 with the
// core's ring of messages in a row view (element 7) above a text part that
// receives dumps. Made once, hidden; the close box hides it again.
void _ZK_CORE_ERROR_CREATE_GUI();

// The core's GUI table entries of the text windows: the error window, the
// text-window append, the built-in menus (128 item 1 the help window, 200,
// 201 and 6002; the others go on to the Window menu's handling) and the menu
// set-up (the Window menu's, then _TW_ADJUST_MENUS). Called by the window
// module's own filling of the table.
void TW_FILL_GUI_PROCS(ZK_CORE_GUI_PROCS* procs);
