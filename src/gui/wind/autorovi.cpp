// Remembered list layouts: the column slots of every row view of a window
// with a class id, kept per list element, pane position and column count
// under "Listview Layouts 2".
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/mem/mem.h"
#include "core/prefs/prefs.h"
#include "gui/pane/pane.h"
#include "gui/rv/rv_internal.h"
#include "gui/wind/winmenu.h"

ZK_WIND_AUTOROVI* gAUTOROVI = nullptr;
u32 gNUMAUTOROVI = 0;

namespace {

const PStr kKey("Listview Layouts 2");

// Row views that got a remembered layout (compared only, never followed).
std::vector<const N_RowView*> gApplied;

// 1-based position of the window's pane in its container, 0 outside one.
u16 PanePosition(ZKWIND* w) {
  if (!(w->flags & ZK_WIND_PANE_CHILD) || !w->owningPane) return 0;
  ZK_PANE* p = w->owningPane;
  for (u16 i = 0; i < p->entryCount; ++i)
    if (p->entries[i].window == w) return u16(i + 1);
  return 0;
}

ZK_WIND_AUTOROVI* Find(u32 classId, u16 listIndex, u16 columns, u16 pane) {
  for (u32 i = 0; i < gNUMAUTOROVI; ++i) {
    ZK_WIND_AUTOROVI& r = gAUTOROVI[i];
    if (r.classId == classId && r.listIndex == listIndex && r.columnCount == columns && r.panePosition == pane)
      return &r;
  }
  return nullptr;
}

// The ids come from a file and owners index their column data by id.
bool SlotsSound(const ZK_WIND_AUTOROVI& r) {
  for (const N_RV_COLUMN& c : r.slots)
    if ((c.word & N_RV_COL_ID_MASK) >= N_RV_MAX_COLUMNS) return false;
  return true;
}

template <typename F>
void ForEachRowView(ZKWIND* w, F f) {
  if (!w || !w->classId) return;
  const u16 pane = PanePosition(w);
  for (ZKELEMENT* e = w->elements; e; e = e->next)
    if (e->type == ZK_ELEM_ROW_VIEW && e->widgetState) f(static_cast<N_RowView*>(e->widgetState), e->index, pane);
}

}  // namespace

void _ZK_WIND_AUTOROVI_APPLY(ZKWIND* w) {
  ForEachRowView(w, [w](N_RowView* rv, u16 index, u16 pane) {
    if (!rv->headerHeight) return;
    const ZK_WIND_AUTOROVI* r = Find(w->classId, index, rv->columnCount, pane);
    if (!r || !SlotsSound(*r)) return;
    std::memcpy(rv->columns, r->slots, sizeof rv->columns);
    zkrv::HorizontalRange(rv);
    if (std::find(gApplied.begin(), gApplied.end(), rv) == gApplied.end()) gApplied.push_back(rv);
  });
}

void _ZK_WIND_AUTOROVI_SAVE(ZKWIND* w) {
  ForEachRowView(w, [w](N_RowView* rv, u16 index, u16 pane) {
    ZK_WIND_AUTOROVI* r = Find(w->classId, index, rv->columnCount, pane);
    if (!r) {
      if (!MEM_SET_SIZE_PTR(&gAUTOROVI, u32((gNUMAUTOROVI + 1) * sizeof(ZK_WIND_AUTOROVI)))) return;
      r = &gAUTOROVI[gNUMAUTOROVI++];
      std::memset(r, 0, sizeof *r);
      r->classId = w->classId;
      r->listIndex = index;
      r->format4 = 4;
      r->panePosition = pane;
      r->columnCount = rv->columnCount;
      r->format30 = N_RV_MAX_COLUMNS;
    }
    std::memcpy(r->slots, rv->columns, sizeof r->slots);
    std::erase(gApplied, rv);
  });
}

u8 ZK_WIND_AUTOROVI_WAS_APPLIED(const N_RowView* rv) {
  return rv && std::find(gApplied.begin(), gApplied.end(), rv) != gApplied.end() ? 1 : 0;
}

void _ZK_WIND_AUTOROVI_LOAD() {
  if (gAUTOROVI) MEM_DISPOSE_PTR(&gAUTOROVI);
  gNUMAUTOROVI = 0;
  gApplied.clear();
  void* copy = nullptr;
  FT_PREFS_READ(nullptr, 0, kKey, nullptr, 2, &copy, nullptr);
  if (!copy) return;
  gAUTOROVI = static_cast<ZK_WIND_AUTOROVI*>(copy);
  gNUMAUTOROVI = MEM_GET_SIZE_PTR(copy) / sizeof(ZK_WIND_AUTOROVI);
  if (gNUMAUTOROVI && (gAUTOROVI[0].format4 != 4 || gAUTOROVI[0].format30 != N_RV_MAX_COLUMNS)) gNUMAUTOROVI = 0;
}

void _ZK_WIND_AUTOROVI_WRITE() {
  FT_PREFS_WRITE(gAUTOROVI, u64(gNUMAUTOROVI) * sizeof(ZK_WIND_AUTOROVI), kKey, nullptr, 2, nullptr);
  if (gAUTOROVI) MEM_DISPOSE_PTR(&gAUTOROVI);
  gNUMAUTOROVI = 0;
  gApplied.clear();
}
