// Printing without a back-end: the calls answer that nothing was done.
#include "gui/print/print.h"

#include "gui/rv/rv.h"
#include "gui/te/te.h"

namespace {

// Answers the three print requests with no output, while the two page callbacks really measure or
// draw for whoever calls them. The requests go through _ZK_PRINT_INIT, which takes a nonzero
// gKillHook as its mark of having run; should the registration answer 0, the next request tries
// again.
u32 gKillHook = 0;

}  // namespace

void _ZK_PRINT_INIT() {
  if (gKillHook) return;
  gKillHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_ZK_PRINT_KILL, 0, ZK_HOOK_EXIT_AFTER_GUI, PStr("Printer Kill"), 1);
}

void _ZK_PRINT_KILL(u32) {}

u8 ZK_PRINT(ZK_PRINT_PROC, const u8*, uintptr_t) {
  _ZK_PRINT_INIT();
  return 0;
}

void ZK_PRINT_SHOW_PAGESETUP() { _ZK_PRINT_INIT(); }

u8 ZK_PRINT_GET_PAGE_SIZE(u16*) {
  _ZK_PRINT_INIT();
  return 0;
}

u8 ZK_PRINT_TEXTED_PROC(ZK_PRINT_STATE*, Rect* rect, u16 request, uintptr_t userData) {
  ZKTEXTED* te = reinterpret_cast<ZKTEXTED*>(userData);
  if (!te || !rect) return 1;
  u16 width = 0, height = 0;
  ZK_TEXTED_GET_BOX_SIZE(te, &width, &height);
  if (request == ZK_PRINT_REQ_SIZE) {
    rect->right = i16(rect->left + width);
    rect->bottom = i16(rect->top + height);
  } else if (request == ZK_PRINT_REQ_DRAW) {
    // Kept because drawing moves the editor's own view rectangle, which has to be back in place
    // afterwards.
    const Rect saved = te->viewRect;
    const Rect page{rect->top, rect->left, i16(rect->top + height), i16(rect->left + width)};
    ZK_TEXTED_SET_VIEW_RECT(te, &page);
    ZK_TEXTED_SET_VIEW_RECT(te, &saved);
  }
  return 1;
}

u8 ZK_PRINT_ROWVIEW_PROC(ZK_PRINT_STATE*, Rect* rect, u16 request, uintptr_t userData) {
  N_RowView* rv = reinterpret_cast<N_RowView*>(userData);
  if (!rv || !rect) return 1;
  // A shallow copy: its rectangles and flags can change freely, but selectionBits still points at
  // the live record's block.
  N_RowView copy = *rv;
  copy.flags = u16((copy.flags | N_RV_FLAG_PLAIN) & ~N_RV_FLAG_OFFSCREEN);
  // 20 rows of 16 with a header of 14 and no footer are 334 high.
  const i32 height = i32(copy.rowHeight) * i32(copy.rowCount) + copy.headerHeight + copy.footerHeight;
  const i32 width = copy.elementRect.right - copy.elementRect.left;
  Rect page{rect->top, rect->left, i16(rect->top + height), i16(rect->left + width)};
  if (request == ZK_PRINT_REQ_SIZE) {
    *rect = page;
    return 1;
  }
  if (request != ZK_PRINT_REQ_DRAW) return 1;
  copy.elementRect = copy.headerRect = copy.footerRect = copy.contentRect = page;
  copy.contentRect.top = i16(page.top + copy.headerHeight);
  copy.contentRect.bottom = i16(page.bottom - copy.footerHeight);
  copy.headerRect.bottom = copy.contentRect.top;
  copy.footerRect.top = copy.contentRect.bottom;
  copy.firstRow = 0;
  // One page holds all rows, so drawing from row 0 covers the whole list.
  copy.rowsPerPage = copy.rowCount;
  _N_RV_DRAWHEADERANDFOOTER(&copy, 0);
  _N_RV_DRAWDATA(&copy, 0);
  return 1;
}
