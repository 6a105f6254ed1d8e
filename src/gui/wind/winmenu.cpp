// The Window menu: the open windows in two groups (palettes and other
// layers, then document windows), and the window tools that arrange the
// resizable document windows, step between them and switch arranging and
// fixed positions.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/apbe/apbe.h"
#include "gui/menu/menu.h"
#include "gui/view/view.h"
#include "gui/wind/winmenu.h"

// Rebuilds the Window menu from gWINDLIST and records in gWNDMENTAB which window each item stands
// for. Menu choices and the window tools then work from that table, so _ZK_WIND_SETUP_WINDOWMENU
// has to run first, and entries are checked for existence because windows may have gone since. The
// arrange command and the two switches live in the behaviour record, from which
// _ZK_WIND_ARRANGE_AFTER repeats the last arrangement.
const ZK_APBE_BEHA* _ZK_WIND_BEHAVIOR();

// Only the first gNUMWNDMENTAB entries are valid; a rebuild resets the count and reuses the
// memory.
ZK_WIND_MENU_ENTRY* gWNDMENTAB = nullptr;
u16 gNUMWNDMENTAB = 0;
// 1 while the menu lists at least one document window; at 0 Tools ignores every command.
u8 gWINDLISTTOOLS = 0;

namespace {

constexpr u32 kBehaArrange = 1;
constexpr u32 kBehaFixed = 8;
constexpr u32 kOtherLayers = ZK_VIEW_FLAG_PALETTE | ZK_VIEW_FLAG_TOOLBAR_TOP | ZK_VIEW_FLAG_TOOLBAR_BOTTOM |
                             ZK_VIEW_FLAG_FRONT | ZK_VIEW_FLAG_BACKGROUND;
constexpr u32 kToolbars = ZK_VIEW_FLAG_TOOLBAR_TOP | ZK_VIEW_FLAG_TOOLBAR_BOTTOM;
constexpr u16 kDefaultArrange = 4;

// The values are the item numbers in the tools menu. The first four must stay consecutive, since
// range checks and the check mark loop run from kCascade to kSideBySide.
enum : u16 {
  kCascade = 1, kGrid = 2, kStacked = 3, kSideBySide = 4, kAutoArrange = 5, kPrevious = 7, kNext = 8,
  kFixed = 10, kRestoreAll = 11, kRememberAll = 12,
};

ZK_APBE_BEHA* Beha() { return const_cast<ZK_APBE_BEHA*>(_ZK_WIND_BEHAVIOR()); }
u32 WindowFlags() {
  const ZK_APBE_BEHA* b = _ZK_WIND_BEHAVIOR();
  return b ? b->windowFlags : 0;
}

}  // namespace

// The arrange command is the u16 at the start of the behaviour record's
// word at offset 12; 0 (a record from before it existed) means 4.
u16 _ZK_WIND_ARRANGE_COMMAND() {
  const ZK_APBE_BEHA* b = _ZK_WIND_BEHAVIOR();
  u16 c = 0;
  if (b) std::memcpy(&c, &b->reserved12, 2);
  // Anything outside 1 to 4 becomes 4, so a stored 5 can never reach Tools as the auto-arrange
  // switch.
  return (c >= kCascade && c <= kSideBySide) ? c : kDefaultArrange;
}

namespace {

void SetArrangeCommand(u16 c) {
  if (ZK_APBE_BEHA* b = Beha()) std::memcpy(&b->reserved12, &c, 2);
}

bool IsDocument(ZKWIND* w) { return w && w->view && (w->view->flags & ZK_VIEW_FLAG_DOCUMENT); }
bool IsVisible(ZKWIND* w) { return w && w->view && ZK_VIEW_IS_VISIBLE(w->view); }

// The candidate's item text, or false when the window is not listed.
bool ItemText(ZKWIND* w, bool option, u8* text) {
  if ((w->flags & ZK_WIND_PANE_CHILD) || !w->view) return false;
  // menuName is a Pascal string, length first. A leading '-' hides the window unless Option is
  // held, and then its title is shown instead of the name.
  const bool hiddenName = w->menuName[0] && w->menuName[1] == '-';
  if (hiddenName && !option) return false;
  if (w->menuName[0] && !hiddenName) STR_COPY_MAX(text, w->menuName, 35);
  else STR_COPY_MAX(text, w->view->title, ZK_MENU_TEXT_MAX);
  return text[0] != 0;
}

void Record(ZKWIND* w, u16 item) {
  // If the table cannot grow, the item stays in the menu without an entry, and choosing it does
  // nothing.
  if (!MEM_SET_SIZE_PTR(&gWNDMENTAB, u32((gNUMWNDMENTAB + 1) * sizeof(ZK_WIND_MENU_ENTRY)))) return;
  gWNDMENTAB[gNUMWNDMENTAB++] = {w, item};
}

// One group: a separator, then each window `in` accepts. Answers the
// number of windows listed.
template <typename In>
u16 Group(ZK_MENU* m, bool option, ZKWIND* front, In in, bool keys) {
  u16 listed = 0;
  for (ZKWIND* w = gWINDLIST; w; w = w->next) {
    u8 text[ZK_MENU_TEXT_MAX + 1];
    if (!in(w) || !ItemText(w, option, text)) continue;
    // Added only before the first window listed, so an empty group leaves no stray separator.
    if (!listed) ZK_MENU_APPEND_ITEM(m, PStr("-"), 0, 0);
    ZK_MENU_APPEND_ITEM(m, text, 0, 0);
    // Items are appended at the end, so the count is the number of the new item.
    const u16 item = ZK_MENU_COUNT_ITEMS(m);
    ++listed;
    if (IsVisible(w)) ZK_MENU_SET_ITEM_CHECK(m, item, 1);
    if (w == front) ZK_MENU_SET_ITEM_STYLE(m, item, 4);
    // Only nine windows get a digit key, '1' to '9'; the tenth has no single digit left.
    if (keys && listed <= 9) ZK_MENU_SET_ITEM_CMD(m, item, i16('0' + listed));
    Record(w, item);
  }
  return listed;
}

// The listed windows that still exist, in table order, that `in` accepts.
template <typename In, typename F>
void ForListed(In in, F f) {
  for (u16 i = 0; i < gNUMWNDMENTAB; ++i) {
    ZKWIND* w = gWNDMENTAB[i].window;
    if (ZK_WIND_EXISTS(w) && in(w)) f(w, i);
  }
}

// The size hook is required because PlaceInCell calls it without a test.
bool Arrangeable(ZKWIND* w) {
  return IsDocument(w) && IsVisible(w) && (w->view->flags & ZK_VIEW_FLAG_GROW) && w->sizeHook;
}

// Places a window's frame in a cell: the content starts inside the frame,
// the size hook sees the content size and the view takes it.
void PlaceInCell(ZKWIND* w, i32 left, i32 top, i32 width, i32 height) {
  // The insets are used as left, top, right, bottom. With insets 4, 22, 4, 4 a cell of 400 by 300
  // puts the content 4 right and 22 down, with a size of 392 by 274.
  ZK_VIEW* v = w->view;
  ZK_VIEW_SET_POS_EXTENDED(v, i16(left + v->insets[0]), i16(top + v->insets[1]), 1);
  // Many windows make cells smaller than a frame: at least one pixel.
  u16 cw = u16(std::max<i32>(1, width - v->insets[0] - v->insets[2]));
  u16 ch = u16(std::max<i32>(1, height - v->insets[1] - v->insets[3]));
  // The hook gets pointers and may change the size, hence the second lower limit of one pixel
  // below.
  w->sizeHook(w, &cw, &ch);
  ZK_VIEW_SET_SIZE(v, i16(std::max<u16>(cw, 1)), i16(std::max<u16>(ch, 1)), 0);
  ZK_WIND_REFRESH(w);
}

void Arrange(u16 command) {
  // The windows are collected first, since placing one calls its hook; each is checked again
  // before its turn.
  std::vector<ZKWIND*> windows;
  ForListed(Arrangeable, [&](ZKWIND* w, u16) { windows.push_back(w); });
  const i32 n = i32(windows.size());
  if (!n) return;
  const Rect u = ap.screenRect;
  const i32 uw = u.right - u.left, uh = u.bottom - u.top;
  i32 rows = 1, cols = 1;
  if (command == kGrid) {
    while (rows * rows < n) ++rows;
    // rows is the smallest square side that holds n, and one column is dropped if the rest still
    // fit: 5 windows give 3 rows of 2, 7 give 3 rows of 3.
    cols = rows * (rows - 1) >= n ? rows - 1 : rows;
  } else if (command == kStacked) {
    rows = n;
  } else {
    cols = n;
  }
  // Whole-pixel division: 1000 across 3 columns gives 333 each and leaves one pixel free at the
  // right.
  const i32 cw = uw / cols, ch = uh / rows;
  for (i32 i = 0; i < n; ++i) {
    if (!ZK_WIND_EXISTS(windows[size_t(i)])) continue;
    // Each row starts at the usable area's left after `cols` cells.
    PlaceInCell(windows[size_t(i)], u.left + (i % cols) * cw, u.top + (i / cols) * ch, cw, ch);
  }
}

void Cascade() {
  ZKWIND* front = ZK_WIND_GET_TOP_WINDOW();
  std::vector<ZKWIND*> order;
  ForListed([](ZKWIND* w) { return IsDocument(w) && IsVisible(w); }, [&](ZKWIND* w, u16) {
    if (w != front) order.push_back(w);
  });
  // The front window goes last because each one is selected in turn, so it ends up in front again.
  if (front && IsDocument(front) && IsVisible(front)) order.push_back(front);
  i32 h = ap.screenRect.left, top = ap.screenRect.top;
  for (ZKWIND* w : order) {
    if (!ZK_WIND_EXISTS(w) || !w->view) continue;
    ZK_VIEW* v = w->view;
    ZK_VIEW_SET_POS_EXTENDED(v, i16(h + v->insets[0]), i16(top + v->insets[1]), 1);
    ZK_WIND_SELECT(w);
    // Each window is offset by the left and top insets of the one before it, so that one's top
    // frame stays in view.
    h += v->insets[0];
    top += v->insets[1];
  }
}

// The nearest visible document window before (step -1) or after (+1) the
// front one in table order, else the farthest on the other side.
void Step(int step) {
  ZKWIND* front = ZK_WIND_GET_TOP_WINDOW();
  std::vector<ZKWIND*> docs;
  i32 at = -1;
  ForListed([](ZKWIND* w) { return IsDocument(w) && IsVisible(w); }, [&](ZKWIND* w, u16) {
    if (w == front) at = i32(docs.size());
    docs.push_back(w);
  });
  if (docs.empty()) return;
  const i32 n = i32(docs.size());
  i32 to;
  // With no document window in front, stepping back starts at the last and forward at the first.
  // Adding n keeps the remainder from going negative: from 0 of 3, step -1 gives 2.
  if (at < 0) to = step < 0 ? n - 1 : 0;
  else to = (at + step + n) % n;
  if (docs[size_t(to)] != front) ZK_WIND_SELECT(docs[size_t(to)]);
}

void ChooseWindow(u16 item) {
  ZKWIND* w = nullptr;
  for (u16 i = 0; i < gNUMWNDMENTAB && !w; ++i)
    if (gWNDMENTAB[i].item == item && ZK_WIND_EXISTS(gWNDMENTAB[i].window)) w = gWNDMENTAB[i].window;
  if (!w || !w->view) return;
  // A hidden window is shown. A toolbar, or a window already in front, is hidden instead, so
  // choosing it again brings it back; any other is brought to the front.
  if (!ZK_VIEW_IS_VISIBLE(w->view)) ZK_WIND_SHOW(w);
  else if ((w->view->flags & kToolbars) || ZK_VIEW_IS_FRONT(w->view)) ZK_WIND_HIDE(w);
  else ZK_WIND_SELECT(w);
}

void Tools(u16 item) {
  if (!gWINDLISTTOOLS) return;
  ZK_APBE_BEHA* b = Beha();
  switch (item) {
    case kCascade:
      SetArrangeCommand(item);
      Cascade();
      break;
    case kGrid:
    case kStacked:
    case kSideBySide:
      SetArrangeCommand(item);
      Arrange(item);
      break;
    case kAutoArrange:
      // Flips the switch and tests its new state: turning it on clears fixed positions, as the two
      // exclude each other, while turning it off leaves the other alone.
      if (b && ((b->windowFlags ^= kBehaArrange) & kBehaArrange)) b->windowFlags &= ~kBehaFixed;
      break;
    case kPrevious:
      Step(-1);
      break;
    case kNext:
      Step(1);
      break;
    case kFixed:
      if (b && ((b->windowFlags ^= kBehaFixed) & kBehaFixed)) b->windowFlags &= ~kBehaArrange;
      break;
    case kRestoreAll:
      ZK_WIND_AUTOPOSI_RESTORE_ALL();
      break;
    case kRememberAll:
      ZK_WIND_AUTOPOSI_REMEMBER_ALL();
      break;
    default:
      break;
  }
}

// Set while an automatic arrangement runs, so that a call coming back from moving the windows
// returns at once.
bool gArranging = false;

}  // namespace

void _ZK_WIND_SETUP_WINDOWMENU() {
  ZK_MENU* m = ZK_MENU_GET_REF(ZK_WIND_MENU_ID);
  // Emptied before the menu is looked up, so that without a menu no old entries remain.
  gNUMWNDMENTAB = 0;
  if (!m) {
    gWINDLISTTOOLS = 0;
    return;
  }
  // Deletes from the bottom up, so the numbers of the items still to go do not shift; item 1
  // stays.
  for (u16 n = ZK_MENU_COUNT_ITEMS(m); n > 1; --n) ZK_MENU_DELETE_ITEM(m, n);
  // Ignores the bit of value 8 and wants nothing else beside 2: 2 and 10 count as Option, 6 does
  // not.
  const bool option = (ZK_CORE_GET_MODKEYS() & ~8u) == 2;
  Group(m, option, ZK_WIND_GET_TOP_PALETTE(),
        [](ZKWIND* w) { return w->view && (w->view->flags & kOtherLayers); }, false);
  // A document window that also has one of the other layers' flags is listed in the first group
  // only.
  const u16 docs = Group(m, option, ZK_WIND_GET_TOP_WINDOW(),
                         [](ZKWIND* w) { return w->view && !(w->view->flags & kOtherLayers) && IsDocument(w); },
                         true);
  gWINDLISTTOOLS = docs ? 1 : 0;
  if (docs) {
    if (ZK_MENU* t = ZK_MENU_GET_REF(ZK_WIND_TOOLS_MENU_ID)) {
      const u32 flags = WindowFlags();
      const u16 command = _ZK_WIND_ARRANGE_COMMAND();
      for (u16 i = kCascade; i <= kSideBySide; ++i) ZK_MENU_SET_ITEM_CHECK(t, i, i == command);
      ZK_MENU_SET_ITEM_CHECK(t, kAutoArrange, (flags & kBehaArrange) ? 1 : 0);
      ZK_MENU_SET_ITEM_CHECK(t, kFixed, (flags & kBehaFixed) ? 1 : 0);
      // Restoring and remembering positions can be chosen only while fixed positions are on.
      ZK_MENU_SET_ITEM_ENABLE(t, kRestoreAll, (flags & kBehaFixed) ? 1 : 0);
      ZK_MENU_SET_ITEM_ENABLE(t, kRememberAll, (flags & kBehaFixed) ? 1 : 0);
    }
  }
  ZK_MENU_SET_ITEM_ENABLE(m, 1, gWINDLISTTOOLS);
}

void _ZK_WIND_HANDLE_WINDOWMENU(u16 menuId, u16 item) {
  if (menuId == u16(ZK_WIND_MENU_ID)) ChooseWindow(item);
  else if (menuId == u16(ZK_WIND_TOOLS_MENU_ID) && item <= kRememberAll) Tools(item);
}

void _ZK_WIND_ARRANGE_AFTER(ZKWIND* w) {
  if (gArranging || !w || !w->view || (w->flags & ZK_WIND_PANE_CHILD)) return;
  const u32 need = ZK_VIEW_FLAG_DOCUMENT | ZK_VIEW_FLAG_GROW;
  if ((w->view->flags & need) != need || !(WindowFlags() & kBehaArrange)) return;
  gArranging = true;
  // The table is rebuilt first, because Arrange and Cascade take their windows from it and w may
  // not be listed yet.
  _ZK_WIND_SETUP_WINDOWMENU();
  Tools(_ZK_WIND_ARRANGE_COMMAND());
  gArranging = false;
}
