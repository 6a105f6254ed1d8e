// The row view's own helpers, shared by its files.
#pragma once

#include "gui/rv/rv.h"

struct ZK_VIEW;

namespace zkrv {

inline bool Multi(const N_RowView* rv) { return (rv->flags & N_RV_FLAG_MULTI) != 0; }
inline bool Offscreen(const N_RowView* rv) { return (rv->flags & N_RV_FLAG_OFFSCREEN) != 0; }
inline bool Enabled(const N_RowView* rv) { return (rv->flags & N_RV_FLAG_ENABLED) != 0; }
inline bool Shown(const N_RV_COLUMN& c) { return !(c.word & N_RV_COL_HIDDEN); }
inline u16 ColumnId(const N_RV_COLUMN& c) { return u16(c.word & N_RV_COL_ID_MASK); }
inline u8 Marker(const N_RV_COLUMN& c) { return u8((c.word & N_RV_COL_MARKER_MASK) >> N_RV_COL_MARKER_SHIFT); }
// No selection: all ones, or any value whose low 16 bits are 65535.
inline bool NoRow(u32 row) { return (row & 0xFFFF) == 0xFFFF; }

ZKELEMENT* ListElement(const N_RowView* rv);
ZKELEMENT* Element(const N_RowView* rv, i16 index);
ZK_VIEW* View(const N_RowView* rv);
// One window-hook message about the list element (data as given).
u32 Notify(N_RowView* rv, i16 message, i16 parameter = 0, void* data = nullptr);

// The window may draw the list now (or the drawing override is on).
bool CanDraw(const N_RowView* rv);
// The content, header and footer rectangles in the context drawn into.
Rect Content(const N_RowView* rv);
Rect Header(const N_RowView* rv);
Rect Footer(const N_RowView* rv);
// The strip of page row i within a content rectangle.
Rect Strip(const N_RowView* rv, const Rect& content, u32 i);
// The display position of a column id, -1 when not in use.
i32 PositionOfId(const N_RowView* rv, u16 id);

void Layout(N_RowView* rv);
void HorizontalRange(N_RowView* rv);
void VerticalRange(N_RowView* rv);

// One pass of the rows of page rows [from, to) clipped to `band` (the
// whole content when null), in the entered context.
void DrawRows(N_RowView* rv, u8 color, u32 from, u32 to, const Rect* band);
// A drawing pass: enters the row view's context, runs `body` once per
// screen (or once) with the colour flag, then part 4 unless off-screen.
void Pass(N_RowView* rv, void (*body)(N_RowView* rv, u8 color, const void* arg), const void* arg = nullptr);
// Off-screen mode: the pending parts copied to the window.
void CopyPending(N_RowView* rv);

// Element messages handled in rv_select.cpp and rv_click.cpp.
u32 Key(N_RowView* rv, u16 key);
void Wheel(N_RowView* rv, const i16* notches);
u32 LinkedValue(N_RowView* rv, u16 parameter, i16 sender);
u16 Cursor(N_RowView* rv, Point p);

// The window's standard handling of a hit row view or of its linked bars.
u32 WindowHit(ZKWIND* w, ZKELEMENT* e, ZKELEMENT* via);
// Tells the window module how to end and find the cell edit (rv_edit.cpp).
void InstallCellEdit();

extern i32 gRowDrawn;  // the row being drawn (for tinting), -1 for none

}  // namespace zkrv
