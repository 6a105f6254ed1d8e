// The preferences dialog: the record and its panels, the dialog's layout,
// switching panels and the panel list's rows.
#include "gui/pp/pp.h"

#include <algorithm>

#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/dlg/dlg.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/view/view.h"

namespace {

// Builds one modal window from contributed item lists and moves messages between it and the panel
// on show. The PP_DIALOG record travels as the window's user data and as the row view's ownerRef,
// so the hook and the row drawing both find it again. PP_ADD_PANEL fills the table before
// PP_HANDLE_PANEL opens the window. From then on current decides which panel ToPanel reaches, so
// Switch changes it between LeavePanel and ShowPanel. PP_KILL comes after the dialog has ended.
constexpr u16 kLayout = 2001;
constexpr i16 kTexts = 2001;
constexpr i16 kListTooltip = 8;
constexpr u16 kLastPanelIndex = 1000;  // panel items lie below
// Room for the icon from 2 to 34 below the row's top and for the name's baseline at 45, as
// _PP_DRW_RV places them.
constexpr u16 kRowHeight = 48;
// N_RV_GETNthCOL ends the last shown column at the list's right edge, so this single column comes
// out as wide as the list, not 200.
constexpr u16 kColumnWidth = 200;
constexpr i16 kListWidth = 100;
constexpr i16 kIconSize = 32;

// The appearance and behaviour editor (dialog 2021) is not built yet; until
// it is, opening it answers as a cancelled editor.
u8 AppearanceEditor() { return 0; }

PP_DIALOG* DialogOf(uintptr_t userData) { return reinterpret_cast<PP_DIALOG*>(userData); }

PP_PANEL* Current(PP_DIALOG* d) {
  return d->current >= 0 && d->current < d->panelCount ? &d->panels[d->current] : nullptr;
}

// Answers 0 without a current panel or a hook, just like a hook that did not handle the message,
// so the dialog hook's last step goes on to the standard handling.
u32 ToPanel(PP_DIALOG* d, ZKWIND* w, i16 message, i16 parameter = 0, i16 index = 0, ZKELEMENT* e = nullptr,
            void* data = nullptr) {
  PP_PANEL* p = Current(d);
  if (!p || !p->hook) return 0;
  return p->hook(w, message, parameter, index, e, data, p->reference);
}

void Lock(ZKWIND* w, u8 on) { GDI_SET_DRAW_LOCK(ZK_WIND_GET_GDI(w), on); }

Rect Pos(ZKWIND* w, u16 index) {
  Rect r{};
  ZK_ELEMENT_GETPOS(w, index, &r);
  return r;
}

void Place(ZKWIND* w, u16 index, const Rect& r) { ZK_ELEMENT_SETPOS_EXTENDED(w, index, &r, 0); }

// The frame around the panel area: wider by 4 at the top and 2 elsewhere.
Rect FrameOf(const Rect& r) { return Rect{i16(r.top - 4), i16(r.left - 2), i16(r.bottom + 2), i16(r.right + 2)}; }

// A button moved to a new top-left corner, keeping its size.
void MoveButton(ZKWIND* w, u16 index, i16 left, i16 top) {
  Rect r = Pos(w, index);
  DRW_OFFSETRECT(&r, i16(left - r.left), i16(top - r.top));
  Place(w, index, r);
}

// The panel's items in, told 18 and 8, under a raised draw lock.
void ShowPanel(PP_DIALOG* d, ZKWIND* w) {
  PP_PANEL* p = Current(d);
  // The items go in before message 18, so the hook finds its elements when it is told.
  if (p) _PP_APPEND_DITL(w, p->items);
  ToPanel(d, w, ZK_WMSG_CREATE);
  ToPanel(d, w, ZK_WMSG_PANE_SHOWN);
}

// Lays the window out in two passes: the area is sized from the view and the panels' largest
// edges, then the row view cuts the list to whole rows, and area, buttons and window size are
// taken from the list's real bottom. That second pass has to stay behind N_RV_INIT_EXTENDED.
void Create(PP_DIALOG* d, ZKWIND* w) {
  // The layout's items 1 to 6 become 1000 to 1005; nothing is in the focus
  // chain yet, so only the indexes change.
  for (ZKELEMENT* e = w->elements; e; e = e->next)
    if (e->index >= 1 && e->index <= 6) e->index = u16(e->index - 1 + PP_CONFIRM);
  if (!d->standardPanels) ZK_ELEMENT_SETVIS(w, PP_APPEARANCE, 0);

  N_RowView& rv = d->list;
  rv = N_RowView{};
  rv.listElement = PP_LIST;
  rv.vBar = PP_LIST_BAR;
  rv.rowHeight = kRowHeight;
  rv.headerHeight = 0;
  rv.footerHeight = 0;
  rv.columnCount = 1;
  rv.columns[0].width = kColumnWidth;
  rv.ownerRef = reinterpret_cast<uintptr_t>(d);
  ZK_ELEMENT_SET_PROPERTY(w, PP_LIST, 28, GETRESSTR(kTexts, kListTooltip));

  i16 cw = 0, ch = 0;
  ZK_VIEW_GET_SIZE(w->view, &cw, &ch);
  Rect& r = d->area;
  // A view 400 wide and 300 high gives an area with top 19, left 12, bottom 253 and right 260.
  r = Rect{19, 12, i16(ch - 47), i16(cw - 140)};
  bool grew = false;
  if (r.bottom < d->maxBottom) {
    r.bottom = i16(d->maxBottom + 10);
    grew = true;
  }
  if (r.right < d->maxRight) r.right = i16(d->maxRight + 10);
  Rect f = FrameOf(r);
  Place(w, PP_FRAME, f);
  const i16 listTop = i16(f.top + 1), listLeft = i16(f.right + 11);
  // The usual 240 is exactly five rows of 48. With maxBottom 280 in a view 300 high the height is
  // 340, which the row view cuts to seven rows, 336.
  const Rect l{listTop, listLeft, i16(listTop + (grew ? d->maxBottom + 60 : 240)), i16(listLeft + kListWidth)};
  Place(w, PP_LIST, l);
  // Without the copy option the window works on d->list itself, so the dialog record has to
  // outlive the window.
  N_RV_INIT_EXTENDED(&rv, w, _PP_DRW_RV, N_RV_OPT_PAINT);
  const Rect list = Pos(w, PP_LIST);
  r.bottom = i16(list.bottom - 33);
  f = FrameOf(r);
  Place(w, PP_FRAME, f);

  const i16 buttonTop = i16(f.bottom + 13);
  const Rect ok = Pos(w, PP_CONFIRM);
  // With the frame's right edge at 262 and buttons 80 wide, confirm starts at 179 and cancel,
  // measured from confirm's new place, at 84.
  MoveButton(w, PP_CONFIRM, i16(f.right - 3 - (ok.right - ok.left)), buttonTop);
  const Rect moved = Pos(w, PP_CONFIRM);
  const Rect cancel = Pos(w, PP_CANCEL);
  MoveButton(w, PP_CANCEL, i16(moved.left - 15 - (cancel.right - cancel.left)), buttonTop);
  MoveButton(w, PP_APPEARANCE, Pos(w, PP_APPEARANCE).left, buttonTop);

  ZK_WIND_ADD_FOCUS(w, i16(PP_LIST));
  i16 width = i16(list.right + 10);
  const i16 height = i16(list.bottom + 10);
  u8 title[64];
  if (d->panelCount == 1) {
    ZK_ELEMENT_SETVIS(w, PP_LIST, 0);
    ZK_ELEMENT_SETVIS(w, PP_LIST_BAR, 0);
    width = i16(f.right + 10);
    // 62 characters leave room in the 64 bytes for the colon.
    STR_COPY_MAX(title, d->panels[0].name, 62);
    STR_ADD(title, PStr(":"));
  } else {
    STR_COPY(title, d->title);
  }
  ZK_ELEMENT_ADD(w, ZK_ELEM_GROUP_BOX, PP_FRAME, &f, 0, title, w->userData);
  ZK_VIEW_SET_SIZE(w->view, width, height, 0);
  ZK_VIEW_CENTRE(w->view);
}

void Shown(PP_DIALOG* d, ZKWIND* w) {
  Lock(w, 1);
  ShowPanel(d, w);
  ZK_WIND_SETFOCUS(w, PP_LIST);
  // N_RV_INIT_EXTENDED left the row count at 0; the list has rows only from here on.
  N_RV_SETMAX_NO_DRAW(&d->list, u32(d->panelCount));
  Lock(w, 0);
  ZK_WIND_REFRESH(w);
}

// The panel being left: 9, then (when it is applied) 38, then 19, and its
// items go.
void LeavePanel(PP_DIALOG* d, ZKWIND* w, bool apply) {
  ToPanel(d, w, ZK_WMSG_PANE_HIDDEN);
  if (apply) ToPanel(d, w, ZK_WMSG_PANE_REMOVED_SET);
  ToPanel(d, w, ZK_WMSG_DISPOSED);
  // Last, so that the hook can still read its items during 38 and 19.
  _PP_REMOVE_DITL(w);
}

void Switch(PP_DIALOG* d, ZKWIND* w) {
  u16 row = 0;
  // Choosing the row already shown does nothing, so the panel is neither applied nor rebuilt.
  if (!N_RV_GET_FIRST_SELECTED(&d->list, &row) || row >= u16(d->panelCount) || i16(row) == d->current) return;
  Lock(w, 1);
  // This has to precede the change of current, or the messages would go to the new panel.
  LeavePanel(d, w, true);
  // The lock is down only for the erase; it goes up again while the new items are added, and
  // ZK_WIND_UPDATE follows once it is lowered.
  Lock(w, 0);
  if (ZKGDI* gdi = ZK_WIND_GET_GDI(w)) {
    ZKGDI_SAVE save{};
    GDI_ENTER(gdi, &save);
    ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(w->view, &d->area, gdi);
    GDI_LEAVE(gdi, &save);
  }
  Lock(w, 1);
  d->current = i16(row);
  ShowPanel(d, w);
  Lock(w, 0);
  ZK_WIND_UPDATE(w);
  ZK_WIND_SETFOCUS(w, PP_LIST);
}

}  // namespace

PP_DIALOG* PP_INIT(u32, u32, const u8* title) {
  auto* d = static_cast<PP_DIALOG*>(MEM_NEW_PTR(u32(sizeof(PP_DIALOG)), MEM_FLAGS_DEFAULT));
  if (!d) return nullptr;
  if (title) STR_COPY_MAX(d->title, title, 63);
  return d;
}

void PP_ADD_STD_PREFS(PP_DIALOG* d) {
  if (d) d->standardPanels = 1;
}

u8 PP_ADD_PANEL(PP_DIALOG* d, const u8* name, i16 ditlId, i16 iconId, ZK_WIND_HOOK hook, uintptr_t reference,
                u32 further) {
  if (!d) return 0;
  auto* items = static_cast<ZK_DITL_ITEM*>(GET_RESOURCE(FOURCC("DITL"), ditlId));
  if (!items) return 0;
  // The table's address is handed over because growing may move it, so no PP_PANEL pointer may be
  // kept across an addition. On failure the item list just read is given back here, as no panel
  // owns it yet.
  if (!MEM_DB_ADD_AT_END(&d->panels, u32(sizeof(PP_PANEL)), MEM_FLAGS_DEFAULT)) {
    DISPOSE_RESOURCE(items);
    return 0;
  }
  PP_PANEL& p = d->panels[d->panelCount];
  if (name) STR_COPY_MAX(p.name, name, 33);
  p.icon = iconId ? GETCICON(iconId) : nullptr;
  p.ditlId = u16(ditlId);
  p.hook = hook;
  p.reference = reference;
  p.further = further;
  p.items = items;
  // The item list has no count of its own; it follows from the size of the block.
  const u32 count = MEM_GET_SIZE_PTR(items) / sizeof(ZK_DITL_ITEM);
  for (u32 i = 0; i < count; ++i) {
    d->maxRight = std::max(d->maxRight, items[i].right);
    d->maxBottom = std::max(d->maxBottom, items[i].bottom);
  }
  ++d->panelCount;
  return 1;
}

u8 PP_HANDLE_PANEL(PP_DIALOG* d) {
  if (!d || d->panelCount <= 0) return AppearanceEditor();
  // Set before the window is made, since the hook handed over there needs a current panel.
  d->current = 0;
  ZKWIND* w = ZK_WIND_NEW_EXT(kLayout, ZK_DLG_VIEW_FLAG, _PP_HANDLE_PANEL_HOOK, reinterpret_cast<uintptr_t>(d), 0,
                              nullptr, 0);
  if (!w) return 0;
  d->window = w;
  ZK_DLG_HANDLE(w);
  ZK_WIND_KILL(w);
  d->window = nullptr;
  return u8(gDLGRESULT);
}

void PP_KILL(PP_DIALOG* d) {
  if (!d) return;
  for (i16 i = 0; i < d->panelCount; ++i) {
    PP_PANEL& p = d->panels[i];
    if (p.icon) DISPOSECICON(p.icon);
    if (p.items) DISPOSE_RESOURCE(p.items);
  }
  if (d->panels) MEM_DISPOSE_PTR(&d->panels);
  MEM_DISPOSE_PTR(&d);
}

u16 _PP_APPEND_DITL(ZKWIND* w, ZK_DITL_ITEM* items) {
  return items ? ZK_WIND_APPEND_DITL_EXTENDED(w, items, 0, 0) : 0;
}

void _PP_REMOVE_DITL(ZKWIND* w) { ZK_WIND_REMOVE_DITL_EXTENDED(w, 0, kLastPanelIndex, 0); }

u32 _PP_HANDLE_PANEL_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                          uintptr_t userData) {
  PP_DIALOG* d = DialogOf(userData);
  if (!d) return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  switch (message) {
    case ZK_WMSG_CREATE:
      Create(d, w);
      return 0;
    case ZK_WMSG_PANE_SHOWN:
      Shown(d, w);
      return 0;
    case ZK_WMSG_ROW_SELECTION:
      if (index == i16(PP_LIST)) {
        Switch(d, w);
        return 0;
      }
      break;
    case ZK_WMSG_HIT:
      switch (index) {
        case PP_CONFIRM:
          ToPanel(d, w, ZK_WMSG_PANE_REMOVED_SET);
          ZK_DLG_DONE(w, 1);
          return 0;
        case PP_CANCEL:
          // Only the current panel is told: the ones left earlier had 38 from Switch, and
          // cancelling does not take that back.
          ToPanel(d, w, ZK_WMSG_PANE_REMOVED_CLEAR);
          ZK_DLG_DONE(w, 0);
          return 0;
        case PP_APPEARANCE:
          AppearanceEditor();
          return 0;
        default:
          if (index >= 0 && u16(index) < kLastPanelIndex) {
            // Hits on panel items end here with 0, whatever the panel's hook answers.
            ToPanel(d, w, message, parameter, index, e, data);
            return 0;
          }
          return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
      }
    case ZK_WMSG_ACTIVATE:
    case ZK_WMSG_DEACTIVATE: {
      const u8 on = message == ZK_WMSG_ACTIVATE;
      for (u16 i : {PP_CONFIRM, PP_CANCEL, PP_LIST, PP_FRAME, PP_APPEARANCE}) ZK_ELEMENT_SETSTATE(w, i, on);
      return 0;
    }
    case ZK_WMSG_CLOSING:
      // Not applied here: 38 belongs to confirming and to switching.
      LeavePanel(d, w, false);
      d->current = 0;
      return 0;
    case ZK_WMSG_PANE_HIDDEN:
    case ZK_WMSG_DISPOSED:
    case ZK_WMSG_PANE_REMOVED_SET:
    case ZK_WMSG_PANE_REMOVED_CLEAR:
      // The panel messages come from the dialog alone: the window's own 9
      // (hidden when the dialog ends) and 19 (after closing) are not the
      // panel's.
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
    default:
      break;
  }
  if (const u32 r = ToPanel(d, w, message, parameter, index, e, data)) return r;
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

void _PP_DRW_RV(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8) {
  if (part != 2 || column != 0 || !rv) return;
  PP_DIALOG* d = reinterpret_cast<PP_DIALOG*>(rv->ownerRef);
  if (!d || row >= u16(d->panelCount)) return;
  const PP_PANEL& p = d->panels[row];
  ZKGDI* gdi = N_RV_GET_GDI(rv);
  if (!gdi) return;
  // A cell from 272 to 372 has its middle at 322: the icon spans 306 to 338, and a name 60 wide
  // starts at 292.
  const i16 middle = i16((cell.left + cell.right) / 2);
  if (p.icon) {
    const Rect icon{i16(cell.top + 2), i16(middle - kIconSize / 2), i16(cell.top + 2 + kIconSize),
                    i16(middle + kIconSize / 2)};
    DRW_PLOT_CICON(gdi, &icon, p.icon);
  }
  const i32 width = GDI_GET_TEXT_WIDTH(gdi, p.name);
  DRW_MOVETO(gdi, i16(middle - width / 2), i16(cell.bottom - 3));
  DRW_STRING(gdi, p.name);
}
