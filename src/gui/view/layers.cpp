// View layers: six tables from back to front, the window manager's z-order
// rebuilt from them, hilite rules, suspend and resume, docked toolbars.
#include <cstring>

#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "gui/desktop/desktop.h"
#include "gui/view/view_internal.h"

using namespace zkview;

// Keeps views in one pointer table per layer, the last entry being the front-most, and makes the
// platform's window order follow those tables. Re-ordering a view shifts its table entry, moves
// its window to match and ends in a hilite check, which compares what a view should be with its
// hilited field and tells the hook only of changes. The top queries skip views whose shown field
// is 0, so callers set that field before they ask for a re-order. Hooks run in the middle of some
// of these walks, so tables and gVIEWLIST can change under them.
ZK_VIEW** gVIEW_BCK = nullptr;
ZK_VIEW** gVIEW_DOC = nullptr;
ZK_VIEW** gVIEW_PAL = nullptr;
ZK_VIEW** gVIEW_TBR = nullptr;
ZK_VIEW** gVIEW_DLG = nullptr;
ZK_VIEW** gVIEW_FRT = nullptr;
u16 gNUM_VIEW_BCK = 0, gNUM_VIEW_DOC = 0, gNUM_VIEW_PAL = 0, gNUM_VIEW_TBR = 0, gNUM_VIEW_DLG = 0, gNUM_VIEW_FRT = 0;

namespace {

// Holds the addresses of the globals, not their values, because adding or removing a view can move
// a table and changes its count.
struct Layer {
  ZK_VIEW*** table;
  u16* count;
  u32 bits;
};
// Back to front; a view's layer is the first whose bit it has.
const Layer kLayers[6] = {
    {&gVIEW_BCK, &gNUM_VIEW_BCK, ZK_VIEW_FLAG_BACKGROUND},
    {&gVIEW_DOC, &gNUM_VIEW_DOC, ZK_VIEW_FLAG_DOCUMENT},
    {&gVIEW_PAL, &gNUM_VIEW_PAL, ZK_VIEW_FLAG_PALETTE},
    {&gVIEW_TBR, &gNUM_VIEW_TBR, ZK_VIEW_FLAG_TOOLBAR_TOP | ZK_VIEW_FLAG_TOOLBAR_BOTTOM},
    {&gVIEW_DLG, &gNUM_VIEW_DLG, ZK_VIEW_FLAG_DIALOG},
    {&gVIEW_FRT, &gNUM_VIEW_FRT, ZK_VIEW_FLAG_FRONT},
};
// Indexes into kLayers, so the two orders must stay the same.
enum { kBck, kDoc, kPal, kTbr, kDlg, kFrt };

// The lowest index wins: flags 0x1020 (document and background) give 0, the background layer.
// Without a layer bit the answer is -1.
int LayerOf(u32 flags) {
  for (int i = 0; i < 6; ++i)
    if (flags & kLayers[i].bits) return i;
  return -1;
}

int IndexIn(ZK_VIEW** table, u16 count, const ZK_VIEW* v) {
  for (u16 i = 0; i < count; ++i)
    if (table[i] == v) return i;
  return -1;
}

// Goes by the shown field, not by the window's state, so a view halfway through ZK_VIEW_SHOW
// already counts.
ZK_VIEW* TopShown(int layer) {
  ZK_VIEW** t = *kLayers[layer].table;
  for (int i = *kLayers[layer].count - 1; i >= 0; --i)
    if (t[i]->shown) return t[i];
  return nullptr;
}

bool Has(const ZK_VIEW* v, u32 bit) { return (v->flags & bit) != 0; }

// Walks every view front to back (layers front to background, each from its
// last entry), calling f until it answers false.
template <class F>
void WalkFrontToBack(F f) {
  for (int layer = 5; layer >= 0; --layer) {
    ZK_VIEW** t = *kLayers[layer].table;
    for (int i = *kLayers[layer].count - 1; i >= 0; --i)
      if (!f(t[i])) return;
  }
}

}  // namespace

u8 _ZK_VIEW_LAYER_ADD(ZK_VIEW* v) {
  if (!v) return 0;
  for (const Layer& l : kLayers) {
    if (!(v->flags & l.bits)) continue;
    // The count goes up only after the table has grown. When growing fails, the walk goes on to a
    // later layer whose bit the view also has, and the error is reported when there is none.
    if (!MEM_SET_PTR_SIZE(l.table, u32(sizeof(ZK_VIEW*)) * (u32(*l.count) + 1), MEM_FLAGS_DEFAULT)) continue;
    (*l.table)[(*l.count)++] = v;
    return 1;
  }
  ZK_CORE_ERROR(PStr("View not in table (out of mem)"), 0, nullptr);
  return 0;
}

void _ZK_VIEW_LAYER_DEL(ZK_VIEW* v) {
  if (!v) return;
  // Searches by pointer instead of by flags, since adding may have fallen through to a later
  // layer. A view in no table, such as a drawer, is left alone.
  for (const Layer& l : kLayers) {
    const int i = IndexIn(*l.table, *l.count, v);
    if (i < 0) continue;
    std::memmove(*l.table + i, *l.table + i + 1, sizeof(ZK_VIEW*) * size_t(*l.count - i - 1));
    if (--*l.count == 0) MEM_DISPOSE_PTR(l.table);
    else MEM_SET_PTR_SIZE(l.table, u32(sizeof(ZK_VIEW*)) * *l.count, MEM_FLAGS_DEFAULT);
    return;
  }
}

ZK_VIEW** _ZK_VIEW_LAYER_GET_TABLE(u32 flags, u16* count, ZK_VIEW*** upper, u16* upperCount) {
  if (upper) *upper = nullptr;
  if (upperCount) *upperCount = 0;
  const int layer = LayerOf(flags);
  if (layer < 0) {
    ZK_CORE_ERROR(PStr("View not in table (should never happen)"), 0, nullptr);
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = *kLayers[layer].count;
  // The layer above is chosen by its table pointer, not its count, so an emptied layer has to
  // leave a null pointer to be passed over.
  for (int u = layer + 1; u < 6 && upper; ++u)
    if (*kLayers[u].table) {
      *upper = *kLayers[u].table;
      if (upperCount) *upperCount = *kLayers[u].count;
      break;
    }
  return *kLayers[layer].table;
}

void _ZK_VIEW_SEND_FRONT(ZK_VIEW* v) {
  if (v && v->window && !IsDrawer(v)) PLAT_WIN_BRING_TO_FRONT(v->window);
}

void _ZK_VIEW_SEND_AFTER(ZK_VIEW* v, ZK_VIEW* other) {
  if (!v || !other || v == other || IsDrawer(v) || !v->window || !other->window) return;
  PLAT_WIN_SEND_BEHIND(v->window, other->window);
}

void _ZK_VIEW_LAYER_VIEW_TO_FRONT(ZK_VIEW* v) {
  if (!v) return;
  u16 count = 0;
  ZK_VIEW** upper = nullptr;
  ZK_VIEW** table = _ZK_VIEW_LAYER_GET_TABLE(v->flags, &count, &upper, nullptr);
  if (!table || count == 0) return;
  const int i = IndexIn(table, count, v);
  // upper[0] is the rearmost view of the next layer in use; going behind it puts v in front of its
  // own layer but still below the higher ones.
  if (upper) _ZK_VIEW_SEND_AFTER(v, upper[0]);
  else _ZK_VIEW_SEND_FRONT(v);
  // Rotates v to the end: with A B C D and i = 1, C and D move down one place and B goes into slot
  // 3, giving A C D B.
  if (count > 1 && i >= 0 && i != count - 1) {
    std::memmove(table + i, table + i + 1, sizeof(ZK_VIEW*) * size_t(count - i - 1));
    table[count - 1] = v;
  }
  _ZK_VIEW_LAYER_CHECK_Z_ORDER();
}

void _ZK_VIEW_LAYER_VIEW_TO_BACK(ZK_VIEW* v) {
  if (!v) return;
  u16 count = 0;
  ZK_VIEW** table = _ZK_VIEW_LAYER_GET_TABLE(v->flags, &count, nullptr, nullptr);
  if (!table || count == 0) return;
  const int i = IndexIn(table, count, v);
  // The opposite rotation: with A B C D and i = 2, C's window goes behind A's, A and B move up one
  // place and the table becomes C A B D. At i = 0 the view is already rearmost.
  if (i > 0 && count >= 2) {
    _ZK_VIEW_SEND_AFTER(v, table[0]);
    std::memmove(table + 1, table, sizeof(ZK_VIEW*) * size_t(i));
    table[0] = v;
  }
  _ZK_VIEW_LAYER_CHECK_HILITE();
}

void _ZK_VIEW_LAYER_CHECK_Z_ORDER() {
  ZK_VIEW* before = nullptr;
  WalkFrontToBack([&](ZK_VIEW* v) {
    // The first view goes to the front and each later one behind its predecessor, so the result
    // does not depend on the order the windows had. Hidden views are placed too.
    if (!before) _ZK_VIEW_SEND_FRONT(v);
    else _ZK_VIEW_SEND_AFTER(v, before);
    before = v;
    return true;
  });
  _ZK_VIEW_LAYER_CHECK_HILITE();
}

// A shown dialog takes the hilite from documents, palettes and toolbars, and among dialogs only
// the top one has it. The front and background layers keep theirs as long as the application is in
// the foreground.
u8 _ZK_VIEW_SHOULD_BE_HILITED(ZK_VIEW* v) {
  if (!v || !ap.foreground) return 0;
  ZK_VIEW* dialog = ZK_VIEW_GET_TOP_DIALOG();
  const int layer = LayerOf(v->flags);
  if (layer == kFrt) return 1;
  if (layer == kBck) return 1;
  if (Has(v, ZK_VIEW_FLAG_DIALOG) && v == dialog) return 1;
  if (Has(v, ZK_VIEW_FLAG_DOCUMENT) && v == ZK_VIEW_GET_TOP_WINDOW() && !dialog) return 1;
  if (!dialog && Has(v, ZK_VIEW_FLAG_TOOLBAR_TOP | ZK_VIEW_FLAG_TOOLBAR_BOTTOM | ZK_VIEW_FLAG_PALETTE)) return 1;
  return 0;
}

void _ZK_VIEW_LAYER_CHECK_HILITE() {
  for (int layer : {kBck, kDoc, kPal, kTbr, kDlg, kFrt}) {
    for (u16 i = 0; i < *kLayers[layer].count; ++i) {
      // Table and count are read anew on each turn, because the hook reached through
      // _ZK_VIEW_SET_HILITE can add or remove views and so move the table.
      ZK_VIEW* v = (*kLayers[layer].table)[i];
      const u8 want = _ZK_VIEW_SHOULD_BE_HILITED(v);
      if (want != v->hilited) _ZK_VIEW_SET_HILITE(v, want);
      // A hook may change the tables: stop when this one went away.
      if (i >= *kLayers[layer].count) break;
    }
  }
}

u32 _ZK_VIEW_SET_HILITE(ZK_VIEW* v, u8 state) {
  if (!v) return 0;
  state = state ? 1 : 0;
  // The platform window is told even when the field already agrees; only the redraw and the
  // message depend on a change.
  if (v->window && !IsDrawer(v)) PLAT_WIN_SET_HILITE(v->window, state);
  if (v->hilited == state) return state;
  // Stored before the hook runs, so a hilite check started from inside the hook sees the new state
  // and does not send the message again.
  v->hilited = state;
  if (v->flags & ZK_VIEW_FLAG_GROW) {
    Drawing d(&v->gdi);
    ZK_VIEW_DRAW_GROW(v);
  }
  return Send(v, state ? ZK_VIEW_MSG_HILITED : ZK_VIEW_MSG_UNHILITED);
}

ZK_VIEW* ZK_VIEW_GET_TOP_BACKMOST() { return TopShown(kBck); }
ZK_VIEW* ZK_VIEW_GET_TOP_WINDOW() { return TopShown(kDoc); }
ZK_VIEW* ZK_VIEW_GET_TOP_PALETTE() { return TopShown(kPal); }
ZK_VIEW* ZK_VIEW_GET_TOP_DIALOG() { return TopShown(kDlg); }
ZK_VIEW* ZK_VIEW_GET_TOP_FRONTMOST() { return TopShown(kFrt); }

// Compares within the view's own layer only. A visible toolbar falls through to 1, as its layer
// has no top query here.
u8 ZK_VIEW_IS_FRONT(ZK_VIEW* v) {
  if (!v || !ZK_VIEW_IS_VISIBLE(v)) return 0;
  if (Has(v, ZK_VIEW_FLAG_DOCUMENT)) return v == ZK_VIEW_GET_TOP_WINDOW();
  if (Has(v, ZK_VIEW_FLAG_BACKGROUND)) return v == ZK_VIEW_GET_TOP_BACKMOST();
  if (Has(v, ZK_VIEW_FLAG_DIALOG)) return v == ZK_VIEW_GET_TOP_DIALOG();
  if (Has(v, ZK_VIEW_FLAG_PALETTE)) return v == ZK_VIEW_GET_TOP_PALETTE();
  if (Has(v, ZK_VIEW_FLAG_FRONT)) return v == ZK_VIEW_GET_TOP_FRONTMOST();
  return 1;
}

ZK_VIEW* ZK_VIEW_WALK_TOP_DOWN(u16 index, u8 shownOnly) {
  if (!ZK_CORE_HAS_GUI()) return nullptr;
  ZK_VIEW* found = nullptr;
  u32 n = 0;
  WalkFrontToBack([&](ZK_VIEW* v) {
    if (shownOnly && !v->shown) return true;
    // Only views that pass the filter are counted: with A hidden and B, C shown, front to back,
    // index 1 gives C with shownOnly and B without. An index past the end leaves null.
    if (n++ == index) {
      found = v;
      return false;
    }
    return true;
  });
  return found;
}

void _ZK_VIEW_SUSRES(u8 foreground) {
  if (!ZK_CORE_HAS_GUI()) return;
  const bool hideFloaters = (BehaviourByte(8) & 2) != 0;
  const u32 floating = ZK_VIEW_FLAG_PALETTE | ZK_VIEW_FLAG_TOOLBAR_TOP | ZK_VIEW_FLAG_TOOLBAR_BOTTOM;
  if (hideFloaters) {
    for (ZK_VIEW* v = gVIEWLIST; v;) {
      // Fetched before v is hidden or shown, since the hook may kill views; for the same reason
      // next is looked up in the list again before the walk goes on.
      ZK_VIEW* next = v->next;
      if (v->flags & floating) {
        if (!foreground) {
          // Remembered so that resuming shows only the floaters that were visible at the suspend,
          // not those already hidden by then.
          v->visibleBeforeSuspend = ZK_VIEW_IS_VISIBLE(v);
          if (v->visibleBeforeSuspend) ZK_VIEW_HIDE(v);
        } else if (v->visibleBeforeSuspend) {
          v->visibleBeforeSuspend = 0;
          ZK_VIEW_SHOW(v);
        }
      }
      v = ZK_VIEW_EXISTS(&next) ? next : nullptr;
    }
  }
  // The hilite rules read ap.foreground, not this argument, so the caller must have updated that
  // field first. The z-order check ends in a hilite check of its own.
  if (foreground) _ZK_VIEW_LAYER_CHECK_Z_ORDER();
  else _ZK_VIEW_LAYER_CHECK_HILITE();
}

void _ZK_VIEW_CLEANUP_STICKIES() {
  ZK_DESKTOP_GET_MAIN_AVAIL(&ap.screenRect);
  // A reference, so each docked toolbar shrinks ap.screenRect itself, and what remains is where
  // new documents are placed. With the area's top at 20, a top toolbar 30 high sits at 20 and the
  // next one at 50; a bottom one 24 high in an area ending at 768 sits at 744.
  Rect& area = ap.screenRect;
  for (ZK_VIEW* v = gVIEWLIST; v; v = v->next) {
    if (!v->shown || !v->window) continue;
    const bool bottom = Has(v, ZK_VIEW_FLAG_TOOLBAR_BOTTOM), top = Has(v, ZK_VIEW_FLAG_TOOLBAR_TOP);
    if (!bottom && !top) continue;
    i16 w = 0, h = 0, x = 0, y = 0;
    ContentSize(v, &w, &h);
    ZK_VIEW_GET_POS(v, &x, &y);
    const i16 wantV = bottom ? i16(area.bottom - h) : area.top;
    if (x != area.left || y != wantV) ZK_VIEW_SET_POS_EXTENDED(v, area.left, wantV, 1);
    if (bottom) area.bottom = i16(area.bottom - h);
    else area.top = i16(area.top + h);
    const i16 areaWidth = i16(area.right - area.left);
    if (w != areaWidth) {
      ZK_VIEW_SET_SIZE(v, areaWidth, h, 1);
      Send(v, ZK_VIEW_MSG_RESIZE, 0);
    }
  }
}
