// "Router Status": a tree of levels with their "Sources" and "Destinations"
// folders and ports, six columns of connection, description and rates,
// and three number fields with a button that set a crosspoint by numbers.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/num/num.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/gdi/gdi.h"
#include "gui/tn/tn.h"
#include "gui/tv/tv.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "routing/gvr/gvr.h"
#include "routing/gvr/internal.h"

namespace {

enum : u16 { kTree = 1, kLevelField = 2, kDestinationField = 3, kSourceField = 4, kSetButton = 5 };
// Row kinds, the items' user values.
enum : u32 { kRowLevel = 1, kRowSources = 2, kRowDestinations = 3, kRowSource = 4, kRowDestination = 5 };

// A counted string keeps its length in byte 0 and its text from byte 1, so the bytes 3, 'a', 'b',
// 'c' give "abc" and no ending zero is needed.
std::string Text(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
std::string Quoted(const u8* p) {
  std::string s(1, '"');
  s.append(reinterpret_cast<const char*>(p + 1), p[0]);
  s.push_back('"');
  return s;
}
// Pads to three digits, so 7 gives 007 while 1234 keeps all four; the longest u16, 65535, takes
// six bytes with its ending zero.
std::string Number(u16 n) {
  char b[8];
  std::snprintf(b, sizeof b, "%03u", unsigned(n));
  return b;
}
std::string Bytes(u64 n) {
  Str255 s{};
  BYTECOUNT_TO_STRING(n, s);
  return Text(s);
}
// The length byte holds no more than 255, so longer text is cut there; out then needs room for 256
// bytes.
void Put(PSTRING out, const std::string& s) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  out[0] = u8(n);
  std::memcpy(out + 1, s.data(), n);
}

// The blank kept between a cell's text and the next column.
constexpr i32 kCellGap = 6;

GVR_ROUTER* RouterOf(ZKWIND* w) { return w ? reinterpret_cast<GVR_ROUTER*>(w->userData) : nullptr; }

// The window's size: at least 300 by 400; the tree and the fields follow.
u8 SizeHook(ZKWIND* w, u16* width, u16* height) {
  if (*width < 300) *width = 300;
  if (*height < 400) *height = 400;
  GVR_ROUTER* r = RouterOf(w);
  // Rect runs top, left, bottom, right, so the height goes in before the width.
  Rect all{0, 0, i16(*height), i16(*width)};
  // A margin of 10; the fields and the button in a row of 40 at the bottom,
  // the tree above them.
  ZK_WIND_LAYOUT(w, &all, 2, 10, 10, 10, 10, 3, 11, 0, 40, 0, 4, 8, 4, 10, 0, kLevelField, 0, kDestinationField, 0,
                 kSourceField, 0, kSetButton, 0, kTree);
  // The tree view keeps its own position and size, so the element's new rectangle is copied into
  // it after the layout. There is no tree before Create makes it or after the cleanup.
  if (r && r->tree) {
    Rect t{};
    if (ZK_ELEMENT_GETPOS(w, kTree, &t)) {
      const u16 size[2] = {u16(t.bottom - t.top), u16(t.right - t.left)};
      const i16 pos[2] = {t.top, t.left};
      N_TV_SET_PROPERTY(r->tree, 11, pos, 0);
      N_TV_SET_PROPERTY(r->tree, 12, size, 0);
    }
  }
  return 1;
}

u32 TreeCallback(N_TreeView*, u16 message, N_TreeItem* item, void*, void* a, void* b, void* c, uintptr_t refcon) {
  auto* r = reinterpret_cast<GVR_ROUTER*>(refcon);
  switch (message) {
    case 3: {
      u16 icon = r->iconSource;
      if (item->userValue == kRowLevel) icon = r->iconLevel;
      else if (item->userValue == kRowDestinations || item->userValue == kRowDestination) icon = r->iconDestination;
      *static_cast<u16*>(c) = icon;
      return 1;
    }
    case 4: {
      Str255 text{};
      const u16 column = *static_cast<u16*>(c);
      _GVR_ROUTER_MONITOR_CELL(item, column, text);
      auto* g = static_cast<ZKGDI*>(a);
      // The tree draws a cell's text from 2 pixels past its left edge.
      if (column != 0 && b) {
        const auto* cell = static_cast<const Rect*>(b);
        // A cell 100 wide leaves 100 - 2 - 6 = 92 pixels for the text. Column 0, with the names,
        // is drawn uncut.
        _GVR_ROUTER_MONITOR_FIT(g, text, cell->right - cell->left - 2 - kCellGap);
      }
      DRW_STRING(g, text);
      return 0;
    }
    case 8:   // the delete button
    case 20:  // the default action (open or delete)
      return 2;  // rows cannot be deleted from the window
    default:
      return 0;
  }
}

// Drops every tree item pointer (the tree is going).
void ForgetItems(GVR_ROUTER* r) {
  // Levels and ports can outlive the tree, so a pointer kept here would lead to an item that is
  // gone.
  for (GVR_LEVEL* l = r->levels; l; l = l->next) {
    l->row = l->sourcesFolder = l->destinationsFolder = nullptr;
    for (GVR_PORT* p = l->sources; p; p = p->next) p->item = nullptr;
    for (GVR_PORT* p = l->destinations; p; p = p->next) p->item = nullptr;
  }
}

u8 Create(ZKWIND* w, GVR_ROUTER* r) {
  struct Field {
    u16 index;
    const char* label;
    f64 minimum;
  };
  // Source may be 0 because GVR_ROUTER_SET_CROSS takes 0 as no source. Each field starts at its
  // minimum, so pressing the button at once asks for level 1, destination 1, source 0, which
  // clears that crosspoint. The upper limit is the largest value the u16 variables in the window
  // hook can take.
  for (const Field& f : {Field{kLevelField, "Level", 1}, Field{kDestinationField, "Destination", 1},
                         Field{kSourceField, "Source", 0}}) {
    N_TextField* t = N_TN_INIT(nullptr, w, f.index, PStr(f.label), N_TN_INTEGER, N_TN_LABEL_ABOVE | N_TN_SINGLE_LINE,
                               nullptr, nullptr, 0, f.minimum, 65535);
    if (!t) return 0;
    N_TN_SETVAL(t, f.minimum);
    ZK_WIND_ADD_FOCUS(w, f.index);
  }
  r->tree = N_TV_NEW(w, kTree, PStr("Router Status"), 16, 16, TreeCallback, N_TV_FLAG_NO_DRAG | N_TV_FLAG_HBAR, uintptr_t(r));
  if (!r->tree) return 0;
  N_TV_ADD_ICON(r->tree, 3950, 16, 16, &r->iconLevel);
  N_TV_ADD_ICON(r->tree, 3951, 16, 16, &r->iconDestination);
  N_TV_ADD_ICON(r->tree, 3952, 16, 16, &r->iconSource);
  // Column 0 belongs to the tree's names, so these become columns 1 to 6. Their order has to match
  // the cases in _GVR_ROUTER_MONITOR_CELL.
  for (const char* title : {"Connected", "Description", "Bytes/Sec", "bps", "Total RXD", "Total TXD"})
    N_TV_ADD_COLUMN(r->tree, PStr(title), 100, 0);
  r->tree->rowView.columns[0].width = 240;  // the names; the six columns beside them
  ZK_WIND_SET_PROPERTY(w, 4, 0, reinterpret_cast<void*>(SizeHook));
  return 1;
}

// The router code raises flags and the drawing waits for this idle step, so many changes between
// two idle messages cost one redraw.
void Idle(ZKWIND* w, GVR_ROUTER* r) {
  if (!r->tree) return;
  if (r->structureChanged) {
    r->structureChanged = 0;
    N_TV_BUILD_ARRAY(r->tree);
    N_TV_DRAW(r->tree);
    r->crossChanged.store(0, std::memory_order_relaxed);
    r->ratesChanged.store(0, std::memory_order_relaxed);
    return;
  }
  // While the window is hidden the two flags stay set, so the first idle message after it shows
  // again redraws the tree.
  if (!w->view || !ZK_VIEW_IS_VISIBLE(w->view)) return;
  // Both flags are taken before the test; inside the || a set first flag would leave the second
  // one standing and cause an extra draw.
  const bool cross = r->crossChanged.exchange(0, std::memory_order_relaxed);
  const bool rates = r->ratesChanged.exchange(0, std::memory_order_relaxed);
  if (cross || rates) N_TV_DRAW(r->tree);
}

N_TreeItem* Row(GVR_ROUTER* r, N_TreeItem* parent, void* pointer, u32 kind) {
  N_TreeItem* item = N_TV_ADD_ITEM(r->tree, parent, pointer, 0, kind);
  // The kinds up to kRowDestinations are the level and its two folders, which start open. The
  // order of the enum values matters here.
  if (item && kind <= kRowDestinations) {
    const u8 open = 1;
    N_TV_SET_ITEM_PROPERTY(r->tree, item, 1, &open, 0);
  }
  return item;
}

}  // namespace

u32 _GVR_ROUTER_MONITOR_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                             uintptr_t userData) {
  auto* r = reinterpret_cast<GVR_ROUTER*>(userData);
  switch (message) {
    case ZK_WMSG_CREATE:
      return Create(w, r) ? 0 : 1;
    case ZK_WMSG_HIT:
      if (index == kSetButton) {
        // Destination 0 matches no port, since port numbers start at 1, while source 0 clears the
        // crosspoint. Numbers that fit no level or port make the call return 0 and change nothing.
        u16 level = 0, destination = 0, source = 0;
        ZK_ELEMENT_GETVAL_BY_TYPE(w, kLevelField, 4, &level);
        ZK_ELEMENT_GETVAL_BY_TYPE(w, kDestinationField, 4, &destination);
        ZK_ELEMENT_GETVAL_BY_TYPE(w, kSourceField, 4, &source);
        GVR_ROUTER_SET_CROSS(r, source, destination, level);
        return 0;
      }
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
    case ZK_WMSG_CLOSE_BOX:
      ZK_WIND_HIDE(w);  // the router stays; its window comes back with it
      return 0;
    case ZK_WMSG_IDLE:
      Idle(w, r);
      return 0;
    case ZK_WMSG_CLOSING:
      _GVR_ROUTER_MONITOR_CLEANUP(r);
      return 0;
    case ZK_WMSG_DISPOSED:
      r->window = nullptr;
      return 0;
    default:
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  }
}

void _GVR_ROUTER_MONITOR_CLEANUP(GVR_ROUTER* r) {
  if (!r || !r->tree) return;
  N_TreeView* tree = r->tree;
  // Cleared before the kill, so a call that comes in meanwhile finds no tree, and a second cleanup
  // returns at once.
  r->tree = nullptr;
  ForgetItems(r);
  N_TV_KILL(tree);
}

// All three rows carry the level as their user pointer; the row kind tells them apart. If the
// level row cannot be made, no folders are added.
void _GVR_ROUTER_MONITOR_ADD_LEVEL(GVR_ROUTER* r, GVR_LEVEL* l) {
  if (!r->tree) return;
  l->row = Row(r, nullptr, l, kRowLevel);
  if (!l->row) return;
  l->sourcesFolder = Row(r, l->row, l, kRowSources);
  l->destinationsFolder = Row(r, l->row, l, kRowDestinations);
}

void _GVR_ROUTER_MONITOR_ADD_PORT(GVR_ROUTER* r, GVR_LEVEL* l, GVR_PORT* p, u8 source) {
  if (!r->tree) return;
  N_TreeItem* folder = source ? l->sourcesFolder : l->destinationsFolder;
  if (folder) p->item = Row(r, folder, p, source ? kRowSource : kRowDestination);
}

// The row has to go before the port is freed, because _GVR_ROUTER_MONITOR_CELL reads the port
// through the item. FreePort keeps this order.
void _GVR_ROUTER_MONITOR_DEL_PORT(GVR_ROUTER* r, GVR_PORT* p) {
  if (r->tree && p->item) N_TV_DELETE_ITEM(r->tree, p->item, 1, 0);
  p->item = nullptr;
}

void _GVR_ROUTER_MONITOR_FIT(ZKGDI* gdi, PSTRING text, i32 width) {
  if (!gdi || GDI_GET_TEXT_WIDTH(gdi, text) <= width) return;
  // Characters come off the end until the rest and "..." fit; a column too
  // narrow for even that shows nothing.
  Str255 cut{};
  // For "abcd" the tries are "abc...", "ab...", "a..." and last "..." alone.
  for (u8 n = text[0]; n > 0; --n) {
    cut[0] = n - 1;
    std::memcpy(cut + 1, text + 1, cut[0]);
    STR_ADD(cut, PStr("..."));
    if (GDI_GET_TEXT_WIDTH(gdi, cut) <= width) {
      STR_COPY(text, cut);
      return;
    }
  }
  text[0] = 0;
}

void _GVR_ROUTER_MONITOR_CELL(N_TreeItem* item, u16 column, PSTRING out) {
  out[0] = 0;
  if (!item) return;
  std::string s;
  switch (item->userValue) {
    case kRowLevel: {
      const auto* l = static_cast<const GVR_LEVEL*>(item->userPointer);
      if (column == 0) {
        s = " Level ";
        s += std::to_string(l->number);
        s += ' ';
        s += Quoted(l->name);
      }
      break;
    }
    case kRowSources:
      if (column == 0) s = "Sources";
      break;
    case kRowDestinations:
      if (column == 0) s = "Destinations";
      break;
    case kRowSource: {
      const auto* p = static_cast<const GVR_PORT*>(item->userPointer);
      const GVR_SOCKET* k = p->socket;
      const u32 rate = k->bytesLastSecond.load(std::memory_order_relaxed);
      switch (column) {
        case 0:
          s = Number(p->number);
          s += ' ';
          s += Quoted(k->desc.name);
          break;
        case 1: s = k->connections.load(std::memory_order_relaxed) ? "[USED]" : ""; break;
        // The description is written straight into out; going on to Put would overwrite it with
        // the empty s.
        case 2: DEF_DATADESCRIPTION_TOSTRING(&k->dataDesc, out); return;
        case 3: s = Bytes(rate); break;
        // Widened before the product: from 536870912 bytes a second on, eight times the rate no
        // longer fits in u32.
        case 4: s = Bytes(u64(rate) * 8); break;
        case 5: s = Bytes(k->received.load(std::memory_order_relaxed)); break;
        case 6: s = Bytes(k->transmitted.load(std::memory_order_relaxed)); break;
        default: break;
      }
      break;
    }
    case kRowDestination: {
      const auto* p = static_cast<const GVR_PORT*>(item->userPointer);
      const GVR_SOCKET* k = p->socket;
      if (column == 0) {
        s = Number(p->number);
        s += ' ';
        s += Quoted(k->desc.name);
        s += ' ';
      } else if (column == 1) {
        // The overflow mark stands in front of the connection, so source 7 named Mic reads
        // [OVERFLOW]007 => "Mic", and an unconnected port in overflow reads [OVERFLOW][OFF].
        // Destination rows leave columns 2 to 6 empty.
        if (k->state.load(std::memory_order_relaxed) & GVR_STATE_OVERFLOW) s = "[OVERFLOW]";
        if (p->source) {
          s += Number(p->source->number);
          s += " => ";
          s += Quoted(p->source->socket->desc.name);
          s += ' ';
        } else {
          s += "[OFF]";
        }
      }
      break;
    }
    default:
      break;
  }
  Put(out, s);
}
