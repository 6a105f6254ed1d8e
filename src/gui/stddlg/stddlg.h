// Standard dialogs: alerts, yes/no questions, text entry, the
// save-before-closing question, choosing one item of a list and editing an
// object URL. Each is a modal dialog (ZK_DLG_DO) on a layout of the resource
// file with its own window hook; every call blocks until its dialog ends
// while events and idle work go on inside the modal loop. Without a GUI, or
// when the window cannot be made, every dialog answers 0 (cancelled).
//
// Strings are length-prefixed. Main thread only.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"
#include "core/time/time.h"
#include "gui/rv/rv.h"
#include "gui/tn/tn.h"
#include "gui/wind/wind.h"

struct ZKGDI;
struct ZK_FSPEC;
struct ZK_STDPANE_CAL;
struct _ZKASYNC_;

// Layouts and string lists.
enum : u16 {
  ZK_STDDLG_DOC_CLOSE_DLOG = 2003,
  ZK_STDDLG_ALERT_DLOG = 2004,
  ZK_STDDLG_STRING_DLOG = 2009,
  ZK_STDDLG_LIST_DLOG = 2013,
  ZK_STDDLG_OBJURL_DLOG = 2015,
  ZK_STDDLG_MESSAGE_DLOG = 2011,  // message and progress windows
  ZK_STDDLG_CAL_DLOG = 2042,
  ZK_STDDLG_TEXTS = 2000,        // save-before-closing texts
  ZK_STDDLG_ALERT_TEXTS = 2004,  // headings and button titles
  ZK_STDDLG_OBJURL_TEXTS = 2017,
};

// Flags of ZK_STDDLG_PARAMS.
enum : u32 {
  ZK_STDDLG_FLAG_ALERT = 1,       // no second button
  ZK_STDDLG_FLAG_DEADLINE = 2,    // the dialog answers by itself at the deadline
  ZK_STDDLG_FLAG_TIMEOUT_NO = 4,  // ... with button 3 instead of button 1
};

// The block of the alert, question and text-entry dialogs: made zero-filled
// by the caller of ZK_DLG_DO and handed to the hook as its user data.
struct ZK_STDDLG_PARAMS {
  N_TextField field;  // the message or entry field
  u8* text;           // the message, or the entry text edited in place
  const u8* prompt;   // text entry
  u32 flags;
  ZKT deadline;       // framework time at which the dialog answers by itself
};

// Shows a message: the text when given; else string `value` of list
// `listId` when the list id is not 0; else the value as a decimal number.
// With seconds the alert ends by itself after that time (result 1).
u8 ZK_STDDLG_ALERT(const u8* text, u16 listId, u32 value, i16 seconds);
// 1 for button 1 (yes), 0 for button 3 (no). With seconds the question
// answers by itself when the time is up: yes, or no with timeoutNo set.
u8 ZK_STDDLG_ASK_QUESTION(const u8* text, i16 seconds, u8 timeoutNo);
// 1 when confirmed; the text (a 256-byte buffer) then holds the entry.
u8 ZK_STDDLG_ASK_STRING(u8* text, const u8* prompt);
// 1 save, 2 do not save, 3 cancel.
u8 ZK_STDDLG_ASK_DOC_CLOSE(const u8* documentName);

// Draws one item of a list: (drawing context, list data, item, cell
// rectangle, selected). The pen stands at the start of the cell's text line
// in the list's font and colours; the list is as wide as the widest item
// drawn there.
using ZK_STDDLG_ITEM_DRAW = void (*)(ZKGDI* gdi, void* listData, u16 item, const Rect* cell, u8 selected);
// The list-item dialog's block: the list's row view followed by the
// caller's values.
struct ZK_STDDLG_LIST_BLOCK {
  N_RowView list;
  void* listData;
  ZK_STDDLG_ITEM_DRAW draw;
  u16 selected;
  u16 count;
  const u8* title;
};
// 1 when an item was chosen (stored through selected when given); 0 when
// cancelled or when count is 0 (then nothing is shown).
u8 ZK_STDDLG_ASK_LIST_ITEM(const u8* title, u16* selected, u16 count, void* listData, ZK_STDDLG_ITEM_DRAW draw);

// The calendar dialog's block: the pane, the date and the caller's two
// further values, kept and not used.
struct ZK_STDDLG_CAL_BLOCK {
  ZK_STDPANE_CAL* cal;
  ZKT date;
  const void* title;
  u32 reserved;
};
// 1 when confirmed (the date is then the chosen one), else 0.
u8 ZK_STDDLG_ASK_CAL(ZKT* date, const void* title, u32 reserved);

// --- Message and progress windows -------------------------------------------------------
// Floating front-layer windows of layout 2011 that tell the operator what
// goes on without stopping anything. Message windows stack down the main
// screen from its top sixth; progress windows open 20 pixels right and down
// of each other. A duration of n seconds is n x 25 frames of the default
// timebase, whatever rate that timebase runs at.
extern i16 gMESPOS;    // v of the next message window; 0 starts again at the top
extern u16 gMESCOUNT;  // message windows open
extern u32 gPROGCNT;   // progress windows open
// What a message window keeps: the delay that will close it, or the moment
// it was shown.
struct ZK_STDDLG_MESSAGE_STATE {
  _ZKASYNC_* timer;
  ZKT shown;
  u32 cookie;  // how the delay finds the window
};
// The window for 0 seconds; else 0 and the window closes itself after that
// many seconds. 0 also on failure.
ZKWIND* ZK_STDDLG_MESSAGE_SHOW(const u8* text, u32 seconds);
// Closes a message window; with a minimum it first waits (yielding to the
// rest of the program) until the window has been shown that long.
void ZK_STDDLG_MESSAGE_HIDE(ZKWIND* w, u32 minimumSeconds);
ZKWIND* PROG_SETUP(const u8* text);
void PROG_SETUP_WIND_TITLE(ZKWIND* w, const u8* title);
// The bar shows done x 255 / total, at least 0, saturated to 32 bits.
void PROG_DRAW(ZKWIND* w, f32 total, f32 done);
void PROG_EXIT(ZKWIND* w);
// The bar value PROG_DRAW sets.
u32 _PROG_BAR_VALUE(f32 total, f32 done);
u32 _ZK_STDDLG_MESSAGE_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                            uintptr_t userData);
u32 _ZK_STDDLG_PROGRESS_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                             uintptr_t userData);

// Modes of the object-URL dialog.
enum : u32 {
  ZK_STDDLG_OBJURL_FILE = 1,    // a file is chosen, its name can be edited
  ZK_STDDLG_OBJURL_FOLDER = 2,  // a folder is chosen
};
// Edits a 500-byte zero-terminated object URL. 1 when confirmed: only then
// is url replaced by the edited URL. Without a title text 2017/21 is used
// (at most 63 characters are shown).
u8 ZK_STDDLG_ASK_OBJURL(char* url, const u8* title, u32 mode);

// The pickers the object-URL dialog's choose button runs: the framework's
// file picker (prompt, four-character type filter, "    " for any file) and
// its folder picker, each 1 with the file record filled when the user picked one.
// The picker module fills the table when it starts; a null entry counts as
// a cancelled pick.
struct ZK_STDDLG_PICKERS {
  u8 (*openFile)(ZK_FSPEC* out, const u8* prompt, u32 typeFilter);
  u8 (*chooseFolder)(ZK_FSPEC* out);
};
void ZK_STDDLG_SET_PICKERS(const ZK_STDDLG_PICKERS* pickers);

// --- The dialogs' window hooks ----------------------------------------------------------
u32 _ZK_STDDLG_ALERT_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                          uintptr_t userData);
u32 _ZK_STDDLG_ASK_STRING_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                               uintptr_t userData);
u32 _ZK_STDDLG_ASK_DOC_CLOSE_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                  uintptr_t userData);
u32 _ZK_STDDLG_ASK_LIST_ITEM_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                  uintptr_t userData);
u32 _ZK_STDDLG_ASK_CAL_DLG(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                           uintptr_t userData);
u32 _ZK_STDDLG_ASK_OBJURL_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                               uintptr_t userData);
// Fills every field the URL has and the whole-URL field.
void _ZK_STDDLG_ASK_OBJURL_HOOK_OBJECT_TO_ELEMENTS(ZKWIND* w, const char* url);
// Empties elements 4 to 13, 15 and 18 (19 keeps its text).
void _ZK_STDDLG_ASK_OBJURL_HOOK_CLEAR_ELEMENTS(ZKWIND* w);
