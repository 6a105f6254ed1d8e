// Our menu manager: menus, the installed list, bars and the bar's drawing.
#include "gui/menu/menu_mgr.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/res/res.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/menu/menu_draw.h"
#include "gui/pen/pen.h"
#include "platform/screen/screen.h"

namespace {

// Neither list owns its menus. Whoever frees a menu must take it out of both first, as MM_DISPOSE
// does, or drawing and look-ups would follow a dead pointer.
std::vector<MM_MENU*> gBar;   // the bar's menus, in order
std::vector<MM_MENU*> gHier;  // hierarchical menus
// The id of the hilited title, 0 for none. It is an id and not a pointer, so it must be reset when
// its menu leaves the bar.
i16 gHilited = 0;
bool gBarEnded = false;  // from the GUI's end until a bar is shown again

// The screen is given this canvas to show, so it is taken back with a null PLAT_SCREEN_SET_MENUBAR
// before the canvas is disposed.
CANVAS* gBarCanvas = nullptr;
ZKGDI gBarGdi{};

std::string FromP(const u8* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string(); }

void ToP(const std::string& s, u8* out) {
  const size_t n = std::min<size_t>(s.size(), 255);
  out[0] = u8(n);
  std::memcpy(out + 1, s.data(), n);
}

// Items count from 1. Item 0 fails here, so functions where 0 means the title or the whole menu
// test for it first.
bool Valid(const MM_MENU* m, u16 item) { return m && item >= 1 && item <= m->items.size(); }

}  // namespace

MM_MENU* MM_NEW(i16 id, const u8* title) {
  MM_MENU* m = new (std::nothrow) MM_MENU;
  if (!m) return nullptr;
  m->id = id;
  m->title = FromP(title);
  return m;
}

MM_MENU* MM_FROM_RESOURCE(const u8* b, u32 size) {
  // i16 id, three i16 of size and definition, i16 spare, u32 enable bits,
  // the title, then items (text, icon, key, mark, style) up to a 0 byte.
  if (!b || size < 15) return nullptr;
  // Copied with memcpy because the resource bytes need not be aligned; the values are taken in the
  // host's byte order.
  i16 id = 0;
  u32 enable = 0;
  std::memcpy(&id, b, 2);
  std::memcpy(&enable, b + 10, 4);
  u32 at = 14;
  // The whole title must fit: a 4-character title needs 14 + 1 + 4 = 19 bytes, and the items start
  // at 19.
  if (at + 1 + b[at] > size) return nullptr;
  MM_MENU* m = MM_NEW(id, b + at);
  if (!m) return nullptr;
  at += 1 + b[at];
  // Bit 0 is the whole menu, bit n is item n. With enable bits 5 the menu and item 2 are enabled
  // and item 1 is not.
  m->enabled = enable & 1;
  while (at < size && b[at] != 0) {
    const u32 n = b[at];
    // An item needs its text and four more bytes. One that is cut off ends the list, and the items
    // before it are kept.
    if (at + 1 + n + 4 > size) break;
    MM_ITEM it;
    it.text.assign(reinterpret_cast<const char*>(b + at + 1), n);
    at += 1 + n;
    it.key = b[at + 1];
    it.mark = b[at + 2];
    it.style = b[at + 3];
    at += 4;
    const size_t number = m->items.size() + 1;
    // Items past 31 have no bit and count as enabled; shifting a u32 by 32 or more would be
    // undefined.
    it.enabled = number > 31 ? 1 : u8((enable >> number) & 1);
    // Key 0x1B says that the mark byte is a submenu id, so ids from a resource reach 255 at most.
    // The mark is cleared so that it is not taken for a mark character.
    if (it.key == 0x1B) {
      it.submenu = it.mark;
      it.mark = 0;
    }
    m->items.push_back(std::move(it));
  }
  return m;
}

void MM_DISPOSE(MM_MENU* m) {
  if (!m) return;
  // Noted before the erase, which would lose the answer. The redraw comes last, when the list no
  // longer holds the menu.
  const bool inBar = std::find(gBar.begin(), gBar.end(), m) != gBar.end();
  gBar.erase(std::remove(gBar.begin(), gBar.end(), m), gBar.end());
  gHier.erase(std::remove(gHier.begin(), gHier.end(), m), gHier.end());
  if (gHilited == m->id) gHilited = 0;
  delete m;
  if (inBar) MM_DRAW_BAR();
}

u16 MM_COUNT(const MM_MENU* m) { return m ? u16(m->items.size()) : 0; }

void MM_APPEND(MM_MENU* m, const u8* text) {
  if (!m) return;
  MM_ITEM it;
  it.text = FromP(text);
  if (it.text == "-") it.enabled = 0;
  m->items.push_back(std::move(it));
}

void MM_DELETE_ITEM(MM_MENU* m, u16 item) {
  // Later items move down by one, so when deleting several by number, go from the highest to the
  // lowest.
  if (Valid(m, item)) m->items.erase(m->items.begin() + (item - 1));
}

// The pointer leads into the item vector: adding or deleting items can make it invalid, so don't
// keep it.
MM_ITEM* MM_ITEM_AT(MM_MENU* m, u16 item) { return Valid(m, item) ? &m->items[item - 1] : nullptr; }
const MM_ITEM* MM_ITEM_AT(const MM_MENU* m, u16 item) { return Valid(m, item) ? &m->items[item - 1] : nullptr; }

void MM_GET_TEXT(const MM_MENU* m, u16 item, u8* out) {
  if (!out) return;
  // Cleared first, so a null menu or a bad item number leaves an empty text. A long text fills up
  // to 256 bytes.
  out[0] = 0;
  if (!m) return;
  if (item == 0) ToP(m->title, out);
  else if (Valid(m, item)) ToP(m->items[item - 1].text, out);
}

void MM_SET_TEXT(MM_MENU* m, u16 item, const u8* text) {
  if (!m) return;
  if (item == 0) m->title = FromP(text);
  else if (Valid(m, item)) m->items[item - 1].text = FromP(text);
}

void MM_SET_ENABLED(MM_MENU* m, u16 item, u8 on) {
  if (!m) return;
  if (item == 0) m->enabled = on ? 1 : 0;
  else if (Valid(m, item)) m->items[item - 1].enabled = on ? 1 : 0;
}

u8 MM_IS_ENABLED(const MM_MENU* m, u16 item) {
  if (!m) return 0;
  if (item == 0) return m->enabled;
  return Valid(m, item) ? m->items[item - 1].enabled : 0;
}

void MM_SET_STYLE(MM_MENU* m, u16 item, i16 style) {
  if (!m) return;
  if (item == 0) m->titleStyle = style;
  else if (Valid(m, item)) m->items[item - 1].style = style;
}

u8 MM_IS_SEPARATOR(const MM_ITEM& it) { return !it.text.empty() && it.text[0] == '-'; }

u16 MM_WIDTH(const MM_MENU* m) { return m ? _MM_LAYOUT_WIDTH(m) : 0; }

// --- The installed list ------------------------------------------------------------

MM_MENU* MM_GET_INSTALLED(i16 id) {
  for (MM_MENU* m : gBar)
    if (m->id == id) return m;
  for (MM_MENU* m : gHier)
    if (m->id == id) return m;
  return nullptr;
}

void MM_INSERT(MM_MENU* m, i16 before) {
  // Refuses an id that is already installed in either list, since look-ups go by id and would find
  // just the first.
  if (!m || MM_GET_INSTALLED(m->id)) return;
  if (before == -1) {
    gHier.push_back(m);
    return;
  }
  // A `before` of 0 or an id not in the bar finds nothing, and the menu goes to the end. With 128,
  // 129, 130 in the bar, 130 puts it between 129 and 130.
  auto at = std::find_if(gBar.begin(), gBar.end(), [&](MM_MENU* x) { return before && x->id == before; });
  gBar.insert(at, m);
}

// Takes out one menu, trying the bar first. The menu itself is not freed and the bar is not
// redrawn.
void MM_REMOVE(i16 id) {
  if (gHilited == id) gHilited = 0;
  auto is = [&](MM_MENU* x) { return x->id == id; };
  auto b = std::find_if(gBar.begin(), gBar.end(), is);
  if (b != gBar.end()) {
    gBar.erase(b);
    return;
  }
  auto h = std::find_if(gHier.begin(), gHier.end(), is);
  if (h != gHier.end()) gHier.erase(h);
}

void MM_UNINSTALL(MM_MENU* m) {
  if (!m) return;
  gBar.erase(std::remove(gBar.begin(), gBar.end(), m), gBar.end());
  gHier.erase(std::remove(gHier.begin(), gHier.end(), m), gHier.end());
}

MM_BAR* MM_NEW_BAR(i16 mbarId) {
  u8* mbar = static_cast<u8*>(GET_RESOURCE(FOURCC("MBAR"), mbarId));
  if (!mbar) return nullptr;
  MM_BAR* bar = new (std::nothrow) MM_BAR;
  if (!bar) {
    DISPOSE_RESOURCE(mbar);
    return nullptr;
  }
  const u32 size = MEM_GET_SIZE_PTR(mbar);
  u16 count = 0;
  if (size >= 2) std::memcpy(&count, mbar, 2);
  // Bounded by the size as well as the count: a count of 5 in an 8-byte resource reads three ids.
  for (u32 i = 0; i < count && 2 + 2 * i + 2 <= size; ++i) {
    i16 id = 0;
    std::memcpy(&id, mbar + 2 + 2 * i, 2);
    u8* res = static_cast<u8*>(GET_RESOURCE(FOURCC("MENU"), id));
    if (!res) continue;
    MM_MENU* m = MM_FROM_RESOURCE(res, MEM_GET_SIZE_PTR(res));
    DISPOSE_RESOURCE(res);
    if (!m) continue;
    bar->menus.push_back(m);
    // `owned` is what MM_DISPOSE_BAR frees; `menus` alone is just the order in the bar.
    bar->owned.push_back(m);
  }
  DISPOSE_RESOURCE(mbar);
  return bar;
}

// A snapshot of the bar with `owned` left empty, so disposing it frees no menu. Its menus must
// still exist when it is set again; hierarchical menus are not included.
MM_BAR* MM_GET_BAR() {
  MM_BAR* bar = new (std::nothrow) MM_BAR;
  if (bar) bar->menus = gBar;
  return bar;
}

void MM_SET_BAR(const MM_BAR* bar) {
  gBar = bar ? bar->menus : std::vector<MM_MENU*>{};
  // Submenus belong to the bar that was replaced, so they must be inserted again after this call.
  // The screen is not redrawn here.
  gHier.clear();
  if (!MM_GET_INSTALLED(gHilited)) gHilited = 0;
}

void MM_DISPOSE_BAR(MM_BAR* bar) {
  if (!bar) return;
  for (MM_MENU* m : bar->owned) MM_DISPOSE(m);
  delete bar;
}

void MM_CLEAR_ALL() {
  gBar.clear();
  gHier.clear();
  gHilited = 0;
}

// --- The bar on screen ---------------------------------------------------------------

u8 MM_TITLE_RECT(i16 id, Rect* out) {
  i16 left = MM_BAR_FIRST_TITLE;
  for (MM_MENU* m : gBar) {
    const i16 w = _MM_TITLE_WIDTH(m);
    if (m->id == id) {
      // The bottom leaves out the bar's line, as the drawn hilite does.
      if (out) *out = Rect{0, left, PLAT_MENU_BAR_HEIGHT - 1, i16(left + w)};
      return 1;
    }
    left = i16(left + w);
  }
  return 0;
}

void MM_HILITE(i16 id) {
  if (id == gHilited) return;
  gHilited = id;
  MM_DRAW_BAR();
}

i16 MM_HILITED() { return gHilited; }

void MM_DRAW_BAR() {
  PLAT_SCREEN_INFO main{};
  // Each MM_DISPOSE of a bar menu comes through here, so drawing must quietly do nothing without a
  // GUI or after the bar has ended.
  if (gBarEnded || !ZK_CORE_HAS_GUI() || !PLAT_SCREEN_GET(0, &main)) return;
  const i32 width = main.rect.right - main.rect.left;
  // The canvas is kept between redraws and made anew when the main screen's width changes. The
  // screen lets go of the old one first.
  if (!gBarCanvas || gBarCanvas->width != width) {
    PLAT_SCREEN_SET_MENUBAR(nullptr);
    CV_DISPOSE(&gBarCanvas);
    gBarCanvas = CV_NEW(width, PLAT_MENU_BAR_HEIGHT, 9);
    if (!gBarCanvas) return;
    gBarGdi = ZKGDI{};
    gBarGdi.port = gBarCanvas;
    gBarGdi.bounds = Rect{0, 0, PLAT_MENU_BAR_HEIGHT, i16(width)};
    _GDI_INIT(&gBarGdi);
  }
  ZKGDI_SAVE save{};
  GDI_ENTER(&gBarGdi, &save);
  _MM_DRAW_BAR(&gBarGdi, gBar, gHilited);
  GDI_LEAVE(&gBarGdi, &save);
  PLAT_SCREEN_SET_MENUBAR(gBarCanvas);
}

// Only lifts the stop; the bar appears with the next MM_DRAW_BAR.
void MM_BAR_BEGIN() { gBarEnded = false; }

void MM_BAR_END() {
  // Set first: menus disposed later at shutdown call MM_DRAW_BAR, which would otherwise make the
  // canvas again.
  gBarEnded = true;
  PLAT_SCREEN_SET_MENUBAR(nullptr);
  if (gBarCanvas) {
    // The context goes before the canvas that is its port.
    _GDI_KILL(&gBarGdi);
    CV_DISPOSE(&gBarCanvas);
  }
  gBarGdi = ZKGDI{};
}
