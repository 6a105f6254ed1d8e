// The favourites pane of the appearance and behaviour editor: the
// favourites record in a list, one folder path a row, with buttons to add
// a folder and to remove the selected one. Each change is written at once.
#include <cstring>
#include <map>

#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/fp/fp.h"
#include "gui/fp/fp_internal.h"
#include "gui/gdi/gdi.h"

namespace {

// Keeps one block per editor window, found through a map from window to block, and routes the
// window's messages to it. Creation allocates the block, sets up the list and loads the record; a
// hit on either button edits the entries, stores them and reloads the list from the record;
// disposal frees both. The list's owner reference leads the row drawer back to the same block.
enum : u16 { kList = 1, kVBar = 2, kAdd = 3, kRemove = 4, kHBar = 5 };
constexpr u32 kListOptions = 1677;

struct Pane {
  N_RowView list;
  u8* entries;  // the record, 256 bytes an entry
  u16 count;
};

// One pane a window: the editor gives the pane no block of its own.
std::map<ZKWIND*, Pane*> gPanes;

Pane* PaneOf(ZKWIND* w) {
  auto it = gPanes.find(w);
  return it == gPanes.end() ? nullptr : it->second;
}

void DrawRow(N_RowView* rv, i16 part, u16 row, u16, Rect cell, u8) {
  auto* p = reinterpret_cast<Pane*>(rv ? rv->ownerRef : 0);
  // The row check keeps the read below inside the entries, which are count * 256 bytes long.
  if (part != 2 || !p || row >= p->count) return;
  ZKGDI* gdi = N_RV_GET_GDI(rv);
  if (!gdi) return;
  DRW_MOVETO(gdi, i16(cell.left + 4), i16(cell.bottom - 3));
  DRW_STRING(gdi, p->entries + row * zkfp::kFavouriteSize);
}

void Reload(Pane* p) {
  if (p->entries) MEM_DISPOSE_PTR(&p->entries);
  p->entries = zkfp::ReadFavourites(&p->count);
  N_RV_SETMAX(&p->list, p->count);
}

void Create(ZKWIND* w) {
  auto* p = static_cast<Pane*>(MEM_NEW_PTR(sizeof(Pane), MEM_FLAGS_DEFAULT));
  if (!p) return;
  gPanes[w] = p;
  N_RowView& rv = p->list;
  rv.listElement = kList;
  rv.vBar = kVBar;
  rv.hBar = kHBar;
  rv.firstButton = kAdd;
  rv.secondButton = kRemove;
  rv.columnCount = 1;
  rv.columns[0].width = 1000;
  rv.ownerRef = reinterpret_cast<uintptr_t>(p);
  N_RV_INIT_EXTENDED(&rv, w, DrawRow, kListOptions);
  Reload(p);
}

void Add(Pane* p) {
  ZK_FSPEC folder{};
  if (!ZK_FP_SELECT_DIRECTORY(&folder, nullptr, 0)) return;
  u8 path[256] = {};
  if (!ZK_FS_OBJ_FSPEC_TO_PATHNAME(&folder, path)) return;
  // With 2 entries the new block is 768 bytes: 512 are copied and the new path goes in at offset
  // 512.
  const u32 size = u32(p->count + 1) * zkfp::kFavouriteSize;
  auto* grown = static_cast<u8*>(MEM_NEW_PTR(size, MEM_FLAGS_DEFAULT));
  if (!grown) return;
  std::memset(grown, 0, size);
  if (p->count) std::memcpy(grown, p->entries, size - zkfp::kFavouriteSize);
  // The length byte plus at most 255 characters fills an entry exactly; a shorter path leaves the
  // zeros set above behind it.
  std::memcpy(grown + p->count * zkfp::kFavouriteSize, path, u32(path[0]) + 1);
  zkfp::WriteFavourites(grown, u16(p->count + 1));
  MEM_DISPOSE_PTR(&grown);
  Reload(p);
}

void Remove(Pane* p) {
  u16 row = 0;
  if (!N_RV_GET_FIRST_SELECTED(&p->list, &row) || row >= p->count) return;
  u8* e = p->entries;
  // Closes the gap: removing row 1 of 3 moves 256 bytes from offset 512 to 256. Removing the only
  // row moves nothing, and the count of 0 written next removes the record.
  std::memmove(e + row * zkfp::kFavouriteSize, e + (row + 1) * zkfp::kFavouriteSize,
               size_t(p->count - row - 1) * zkfp::kFavouriteSize);
  zkfp::WriteFavourites(e, u16(p->count - 1));
  Reload(p);
}

}  // namespace

u32 _ZK_FP_HOTLIST_PANEL(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  switch (message) {
    case ZK_WMSG_CREATE:
      Create(w);
      return 0;
    case ZK_WMSG_HIT:
      // A window whose block could not be allocated has no map entry, so its hits go to the
      // standard handler.
      if (Pane* p = PaneOf(w); p && (index == kAdd || index == kRemove)) {
        if (index == kAdd) Add(p);
        else Remove(p);
        return 0;
      }
      break;
    case ZK_WMSG_DISPOSED:
      if (Pane* p = PaneOf(w)) {
        gPanes.erase(w);
        if (p->entries) MEM_DISPOSE_PTR(&p->entries);
        MEM_DISPOSE_PTR(&p);
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}
