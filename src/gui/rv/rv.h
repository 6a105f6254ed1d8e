// Row views: the framework's multi-column list, the widget of element type
// 15. The owner keeps the rows; the row view keeps the geometry, the
// columns, the vertical and horizontal position and the selection, and
// calls the owner's draw procedure for every cell it needs drawn.
//
// The owner fills a record (usually in the window's extra bytes while its
// hook handles the create message) and attaches it to the element that marks
// the list's rectangle. Two existing elements become its scroll bars
// (sliders linked to the list element); up to four icon buttons are added at
// indexes the owner chooses.
//
// The row view reports to the window hook only: 34 selection changed, 46
// selection cleared, 47 scrolled by the user, 37 row dropped, 32 cell edit
// ended (parameter 0 and the list element unless stated). A field editing a
// cell sends 33 for the list when Tab, Enter, Escape, Return, up or down
// ends the edit; the window's standard handling of 33 ends it.
//
// Main thread only. Every drawing pass enters the drawing context once.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"
#include "gui/gdi/gdi.h"
#include "gui/slider/slider.h"
#include "gui/tn/tn.h"

struct ZKWIND;
struct ZKELEMENT;
struct N_RowView;

// The owner's cell drawing: (row view, part, row, column id, cell, colour
// flag). Parts: 0 header cell, 1 footer cell, 2 row cell, 3 before a row's
// cells (flag 0x0010), 4 after a drawing pass, 5 after an off-screen copy.
using N_RV_DRAWPROC = void (*)(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color);
// A header click: (row view, column id, 1 when that column's marker is 1);
// non-zero when it sorted (it sets the markers and reorders the rows).
using N_RV_SORTPROC = u8 (*)(N_RowView* rv, u16 column, u8 markerUp);
// Starts a drag of the selected rows.
using N_RV_DRAGPROC = void (*)(N_RowView* rv);
// The drag argument that asks for the default row drag.
inline N_RV_DRAGPROC N_RV_DEFAULT_DRAG() { return reinterpret_cast<N_RV_DRAGPROC>(~uintptr_t(0)); }

constexpr u16 N_RV_MAX_COLUMNS = 30;

// Flags of the record.
enum : u16 {
  N_RV_FLAG_ENABLED = 0x0001,
  N_RV_FLAG_BAR_GAP = 0x0004,       // the vertical bar leaves 17 pixels below it
  N_RV_FLAG_PLAIN = 0x0008,         // printing: no backgrounds, black on white
  N_RV_FLAG_ROW_PART = 0x0010,      // part 3 before each row's cells
  N_RV_FLAG_MULTI = 0x0040,
  N_RV_FLAG_EDITING = 0x0080,
  N_RV_FLAG_PAINT = 0x0100,         // the row view paints backgrounds and sets the text colour
  N_RV_FLAG_TINT = 0x0200,          // alternate rows tinted
  N_RV_FLAG_HGRID = 0x0400,
  N_RV_FLAG_VGRID = 0x0800,
  N_RV_FLAG_SORT_ARROW = 0x1000,
  N_RV_FLAG_SHOW_SELECTION = 0x2000,
  N_RV_FLAG_TOGGLE = 0x4000,        // a plain click toggles, the command key selects one
  N_RV_FLAG_OFFSCREEN = 0x8000,
};

// Options of N_RV_INIT_EXTENDED.
enum : u32 {
  N_RV_OPT_HBAR = 0x1,
  N_RV_OPT_MULTI = 0x2,
  N_RV_OPT_FIRST_BUTTON = 0x4,
  N_RV_OPT_SECOND_BUTTON = 0x8,
  N_RV_OPT_BAR_GAP = 0x10,
  N_RV_OPT_THIRD_BUTTON = 0x20,
  N_RV_OPT_FOURTH_BUTTON = 0x40,
  N_RV_OPT_COPY = 0x100,
  N_RV_OPT_PAINT = 0x200,
  N_RV_OPT_HGRID = 0x400,
  N_RV_OPT_VGRID = 0x800,
  N_RV_OPT_SORT_ARROW = 0x1000,
  N_RV_OPT_TOGGLE = 0x2000,
  N_RV_OPT_OFFSCREEN = 0x4000,
  N_RV_OPT_NOTIFY_SCROLL = 0x8000,
  N_RV_OPT_NO_SELECTION_LOOK = 0x10000,
  N_RV_OPT_TINT = 0x20000,
};

// A column: width in pixels and the column word (bits 0-12 the id, 13-14
// the sort marker: 0 none, 1 up, 2 or 3 down; bit 15 hidden).
struct N_RV_COLUMN {
  u16 width;
  u16 word;
};
constexpr u16 N_RV_COL_ID_MASK = 0x1FFF;
constexpr u16 N_RV_COL_MARKER_SHIFT = 13;
constexpr u16 N_RV_COL_MARKER_MASK = 0x6000;
constexpr u16 N_RV_COL_HIDDEN = 0x8000;

struct N_RowView {
  ZKWIND* window;
  Rect elementRect;
  Rect headerRect;
  Rect footerRect;
  Rect contentRect;
  u32 firstRow;
  u32 rowCount;
  u32 selectedRow;       // the anchor with multiple selection; all ones = none
  u32 rowsPerPage;
  u16 columnCount;       // at most 30
  u16 sortColumn;
  u16 rowHeight;         // 0 at attachment: font 4's size + 4
  i16 listElement;
  i16 vBar;              // element indexes, 0 for none
  i16 hBar;
  i16 firstButton;
  i16 secondButton;
  i16 thirdButton;
  i16 fourthButton;
  u16 headerHeight;
  u16 footerHeight;
  u16 hOffset;
  u16 totalWidth;
  u16 fixedColumns;
  u16 flags;
  u8 notifyScroll;
  u8 pendingCopy;        // off-screen: 1 rows, 2 header, 4 footer, 8 a whole redraw
  Rect offHeaderRect;
  Rect offFooterRect;
  Rect offContentRect;
  Rect dirtyRect;
  ZKGDI offscreen;
  u8 offscreenMade;
  N_Slider vSlider;
  N_Slider hSlider;
  u8* selectionBits;     // multiple selection: bit (row & 7) of byte row / 8
  u8 reserved[8];
  N_RV_DRAWPROC drawProc;
  uintptr_t ownerRef;
  N_RV_COLUMN columns[N_RV_MAX_COLUMNS];
};

// The row view's drawing globals.
extern u8 gCONTEXTDRAG;   // set by a click that must show no context menu
extern u8 n_nv_swapped;   // the last header click moved a column
extern u8 n_nv_resized;   // the last header click resized a column

// --- Attachment, geometry, drawing --------------------------------------------------
N_RowView* N_RV_INIT_EXTENDED(N_RowView* rv, ZKWIND* w, N_RV_DRAWPROC draw, u32 options);
N_RowView* N_RV_INIT(N_RowView* rv, ZKWIND* w, N_RV_DRAWPROC draw);
N_RowView* N_RV_INIT_NEW(ZKWIND* w, i16 list, i16 vBar, i16 hBar, i16 firstButton, i16 secondButton,
                         i16 fourthButton, i16 thirdButton, u16 columnCount, u32 options, N_RV_DRAWPROC draw,
                         uintptr_t ownerRef);
Rect N_RV_GETNthCOL(N_RowView* rv, Rect bounds, u16 position);
Rect N_RV_GETITEMRECT(N_RowView* rv, u8 wholeRow, u8 wholeColumn, u16 position, u32 row);
u8 N_RV_IS_ROW_VISIBLE(N_RowView* rv, u32 row);
ZKGDI* N_RV_GET_GDI(N_RowView* rv);
void N_RV_SET_DRAW_COLOR(N_RowView* rv, u8 selected, u8 forText, u8 active, u8 color);
u8 N_RV_CALLROWDRAW(N_RowView* rv, i16 part, u32 row, u16 column, Rect cell, u8 color, u8 markers);
void N_RV_DRAW(N_RowView* rv);
void _N_RV_DRAWHEADERANDFOOTER(N_RowView* rv, u8 color);
void _N_RV_DRAWDATA(N_RowView* rv, u8 color);
void N_RV_REDRAW(N_RowView* rv);
void N_RV_REDRAWCONT(N_RowView* rv);
void N_RV_REDRAWHEADERANDFOOTER(N_RowView* rv);
void N_RV_REDRAW_ONE(N_RowView* rv, u32 row);
void N_RV_REDRAW_ONE_FIELD(N_RowView* rv, u32 row, u16 column);

// --- Selection, row count, keys, scrolling ----------------------------------------------
u8 N_RV_GET_SELECTED(N_RowView* rv, u32 row);
u8 N_RV_GET_FIRST_SELECTED_X(N_RowView* rv, u32* row);
u8 N_RV_GET_FIRST_SELECTED(N_RowView* rv, u16* row);
u32 N_RV_GET_MAX_SELECTED(N_RowView* rv, Rect* bounds);
u8 N_RV_IS_CLICK_IN_SELECTED(N_RowView* rv, Point p);
u8 N_RV_SET_SELECTED(N_RowView* rv, u32 row, u8 on, u8 redraw);
void N_RV_SELECT_NONE_BUT_ONE(N_RowView* rv, u32 row, u8 redrawEach);
void N_RV_SELECT_ITEM(N_RowView* rv, u32 row);
void N_RV_SELECT_ITEM_SPECIAL(N_RowView* rv, u32 row, u32 linesAbove);
void N_RV_SELECT_ALL(N_RowView* rv, u8 redraw);
u32 N_RV_SELECT_NONE(N_RowView* rv, u8 redraw);
void N_RV_SETMAX_NO_DRAW(N_RowView* rv, u32 rowCount);
void N_RV_SETMAX(N_RowView* rv, u32 rowCount);
u32 N_RV_GET_LIST_START(N_RowView* rv);
void N_RV_SET_LIST_START(N_RowView* rv, u32 firstRow);
void N_RV_HANDLE_VSCROLL(N_RowView* rv);
void N_RV_HANDLE_HSCROLL(N_RowView* rv);
u8 N_RV_AUTO_KEYFIND(N_RowView* rv, u16 key);

// --- Clicks, header, column sizing, row moves -------------------------------------------
// Results of N_RV_HANDLE_EXTENDED.
enum : i16 {
  N_RV_CLICK_NOTHING = 0,
  N_RV_CLICK_SELECTION = 1,
  N_RV_CLICK_SAME = 2,
  N_RV_CLICK_HEADER = 3,
  N_RV_CLICK_OUTSIDE = 4,
  N_RV_CLICK_DOUBLE = 5,
  N_RV_CLICK_HEADER_DOUBLE = 6,
  N_RV_CLICK_OUTSIDE_DOUBLE = 7,
  N_RV_CLICK_HEADER_CONTEXT = 8,
  N_RV_CLICK_RESIZED = 9,
  N_RV_CLICK_MOVED = 10,
};
i16 N_RV_HANDLE_EXTENDED(N_RowView* rv, N_RV_SORTPROC sort, N_RV_DRAGPROC drag, u16* column);
void N_RV_HANDLE(N_RowView* rv, u8 anchorOnly, N_RV_SORTPROC sort, N_RV_DRAGPROC drag);
i16 N_RV_FIND_COLUMN_CLICK(N_RowView* rv);
u8 N_RV_TEST_VIEW_CLICK(N_RowView* rv);
void N_RV_AUTO_SIZE_COLUMNS(N_RowView* rv, u8 visibleOnly);
void N_RV_HANDLE_SWAP_ITEMS(N_RowView* rv, void* items, u32 itemSize, u32 from, u32 to);

// --- In-place cell editing ------------------------------------------------------------------
// Cell kinds: those of the text field (1, 2 and 9 text, 3 integer, 4 decimal,
// 5 and 7 timecode, 6 hexadecimal, 8 date), plus 10 a day number edited as a
// date and 11 an i16 edited as an integer. The cell data is the owner's
// memory the field is filled from and written back to: a length-prefixed
// string (with edit flag 0x100 a length byte and UTF-8 bytes; room for the
// maximum after the length byte), i32, f32, u32 timecode, u32 hex value,
// u32 date in seconds since 1904, u32 day number, i16.
enum : i16 {
  N_RV_EDIT_DAY_NUMBER = 10,
  N_RV_EDIT_SHORT = 11,
};
// Starts editing a cell: a temporary text field over the cell takes the
// focus. Edit flags are the field's creation flags (0: no frame). Only one
// cell is edited at a time in the whole program.
void N_RV_HANDLE_TEXT_INPUT_BEGIN(N_RowView* rv, u32 row, u16 column, i16 kind, f32 minimum, f32 maximum,
                                  u32 reserved, void* data, u16 editFlags);
// Ends the edit in progress: unless the last key was Escape the text goes
// into the cell data, the field is removed, the focus goes back and the
// window hook gets message 32 (parameter the column id, data the row).
// Returns the list element index, 0 when nothing was being edited.
u16 N_RV_HANDLE_TEXT_INPUT_END();

// The edit in progress: the row view (null when none), the temporary
// element and its field record, the cell kind, column id and row, and the
// window and element that had the focus before.
extern N_RowView* gEDITRV;
extern ZKELEMENT* gEDITTEXT;
extern N_TextField gEDITTEXTOBJ;
extern i16 gEDITTYPE;
extern u16 gEDITCOL;
extern u32 gEDITROW;
extern ZKWIND* gEDITOLDFOC;
extern u16 gEDITOLDFOCINDEX;

// The element hook of type 15 (the hook reference is the record).
u32 N_RV_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);

// Registers the type hook and the window's click routing for row views and
// their scroll bars; called once by the window module's install.
void N_RV_INSTALL();
