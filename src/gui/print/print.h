// Printing: the entry points of page setup and printing for document
// windows (text windows, the standard handling's row-view print). This host
// has no print back-end: every request answers that nothing was done, and
// nothing is printed, previewed or drawn. The module takes part in the
// framework's shut-down with its exit hook "Printer Kill".
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"

struct ZKGDI;

// What a page callback draws into: the drawing context of the page.
struct ZK_PRINT_STATE {
  ZKGDI* gdi;
};

// Page callback requests.
enum : u16 { ZK_PRINT_REQ_SIZE = 1, ZK_PRINT_REQ_DRAW = 3 };

// A page callback: (print state, rectangle, request, user data) -> 1.
// Request 1 asks for the document's whole size: the rectangle keeps its
// top-left and gets the size. Request 3 draws the document with its
// top-left at the rectangle's.
using ZK_PRINT_PROC = u8 (*)(ZK_PRINT_STATE* state, Rect* rect, u16 request, uintptr_t userData);

// Prints the document the callback draws, titled: 0, printing is not
// available (the callback is never called).
u8 ZK_PRINT(ZK_PRINT_PROC proc, const u8* title, uintptr_t userData);
// The page setup dialog: nothing is shown; only starts the module.
void ZK_PRINT_SHOW_PAGESETUP();
// The printer page's width: 0, no page size is known; *size is left as it is.
u8 ZK_PRINT_GET_PAGE_SIZE(u16* size);

// Starts the module on the first use of the three calls above: registers
// _ZK_PRINT_KILL once as the exit hook "Printer Kill" run after the GUI.
void _ZK_PRINT_INIT();
// The exit hook; it has nothing to end.
void _ZK_PRINT_KILL(u32 refcon);

// The page callback of a text editor (user data: the ZKTEXTED): size 1 is
// the editor's whole text box; 3 draws the text with the view rectangle
// moved to the rectangle's top-left (and put back).
u8 ZK_PRINT_TEXTED_PROC(ZK_PRINT_STATE* state, Rect* rect, u16 request, uintptr_t userData);
// The page callback of a row view (user data: the N_RowView): works on a
// copy of the record with the plain-drawing flag 0x0008, every row on the
// page (height: row height x rows + header + footer), drawing the header,
// footer and rows through the row view's own drawing; the record itself is
// left untouched.
u8 ZK_PRINT_ROWVIEW_PROC(ZK_PRINT_STATE* state, Rect* rect, u16 request, uintptr_t userData);
