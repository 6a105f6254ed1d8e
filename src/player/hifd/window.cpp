// "HIFD Control": the settings window of the human-interface device layer.
// The needs list (a row view, one row per registered need, the linked main
// control and modifiers beside it) sits under the tree of devices and their
// controls with their live values. A control selected in the tree and a
// click on a need's cell, or a control dragged from the tree onto the cell,
// links it; an Option-click clears the cell. A double-click on a control
// edits its properties in dialog 2801.
#include <cstring>

#include "core/str/str.h"
#include "gui/apbe/apbe.h"
#include "gui/ctxm/ctxm.h"
#include "gui/dlg/dlg.h"
#include "gui/drag/drag.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/rv/rv.h"
#include "gui/tn/tn.h"
#include "gui/tv/tv.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "player/hifd/internal.h"
#include "player/hifd/window.h"

namespace {

constexpr u16 kWindowLayout = 2800, kDialogLayout = 2801;
constexpr i16 kMenu = 2800, kTreeIcon = 2800;
constexpr u32 kViewFlags = 71;
// The payload of this drag flavour is the control's id as a u32, written by TreeCallback and read
// by ListDrop.
constexpr u32 kFlavor = FOURCC("cntr");
// Stored as the userValue of a tree item, these codes say what its userPointer is: a HIFD_DEVICE
// for the keyboard and device codes, a HIFD_CONTROL for kCodeControl, null for the group. A cast
// made without looking at the code would misread the object.
constexpr u32 kCodeKeyboard = FOURCC("keyb"), kCodeDevice = FOURCC("usbd"), kCodeGroup = FOURCC("usbg"),
              kCodeControl = FOURCC("cntr");
constexpr u32 kModOption = 2;
// Elements of the window; the row view's bars are 2 and 3.
enum : u16 { kList = 1, kVerticalBar = 2, kHorizontalBar = 3, kTree = 4 };
// Elements of the property dialog.
enum : u16 {
  kOk = 1,
  kMinimum = 3,
  kMaximum = 4,
  kDeadZone = 5,
  kCentred = 6,
  kReverse = 7,
  kRelearn = 8,
  kLabel = 9,
  kRouted = 10,
  kJog = 11,
};
// Column 0 names the need; columns 1 to 4 are the cells that can be linked, which is why a click
// on column 0 or past the last column links nothing.
constexpr u16 kColumns = 5;
const char* const kColumnTitles[kColumns] = {"Action", "Main Control", "Modifier 1", "Modifier 2", "Modifier 3"};

u16 gIconIndex = 0;

// Null without the module record or while the view does not exist. ForgetTree and Closing clear
// the pointers behind List and Tree, so ask again at each use instead of holding the result across
// calls that can close the window.
N_RowView* List() { return gHIFD ? static_cast<N_RowView*>(gHIFD->rowView) : nullptr; }
N_TreeView* Tree() { return gHIFD ? static_cast<N_TreeView*>(gHIFD->tree) : nullptr; }

void DrawText(ZKGDI* g, const Rect& cell, const u8* text) {
  DRW_MOVETO(g, i16(cell.left + 4), i16(cell.bottom - 4));
  DRW_STRING(g, text);
}

void SizeColumns() {
  if (N_RowView* rv = List()) N_RV_AUTO_SIZE_COLUMNS(rv, 0);
}

void RedrawRow(u32 row) {
  if (N_RowView* rv = List()) N_RV_REDRAW_ONE(rv, row);
}

// The need of a list row, null past the table.
const HIFD_NEED* NeedAt(u32 row) { return gHIFD && row < gHIFD->needCount ? &gHIFD->needs[row] : nullptr; }

// The control of a tree item, null for devices and groups.
HIFD_CONTROL* ControlOf(N_TreeItem* item) {
  return item && item->userValue == kCodeControl ? static_cast<HIFD_CONTROL*>(item->userPointer) : nullptr;
}

void Import() { _HIFD_IMPORT(); }
void Export() { _HIFD_EXPORT(); }
void CloseWindow(ZKWIND* w) {
  if (w) ZK_WIND_HIDE(w);
}

// ---- the needs list ----

void ListDraw(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color) {
  ZKGDI* g = N_RV_GET_GDI(rv);
  if (!g || column >= kColumns) return;
  if (part == 0) {
    N_RV_SET_DRAW_COLOR(rv, 0, 1, 1, color);
    DrawText(g, cell, PStr(kColumnTitles[column]).buf);
    return;
  }
  if (part != 2) return;
  const HIFD_NEED* need = NeedAt(row);
  // Idle passes a new row count on some time after the needs table changes, so a row asked for
  // here can already be past the table.
  if (!need) return;
  N_RV_SET_DRAW_COLOR(rv, N_RV_GET_SELECTED(rv, row), 1, 1, color);
  Str255 text{};
  _HIFD_UI_LINK_TEXT(need, column, text);
  DrawText(g, cell, text);
}

// A click on the list: the row view selects the row; a click in a control
// column links the tree's selected control or, with Option, clears it.
void ListClick(ZKWIND*) {
  N_RowView* rv = List();
  if (!rv) return;
  // Read on entry, so these are the keys held when the click arrives and not those held after the
  // row view has handled it.
  const u32 mods = ZK_CORE_GET_MODKEYS();
  u16 column = 0;
  const i16 result = N_RV_HANDLE_EXTENDED(rv, nullptr, nullptr, &column);
  // A click on the row that is already selected counts as well; otherwise a second cell of the
  // same row could not be linked without leaving the row first.
  if (result != N_RV_CLICK_SELECTION && result != N_RV_CLICK_SAME) return;
  u32 row = 0;
  // The cell is put together from two sources: the row from the selection the click has just set,
  // the column from the row view's output.
  if (!N_RV_GET_FIRST_SELECTED_X(rv, &row)) return;
  const HIFD_NEED* need = NeedAt(row);
  if (!need || column < 1 || column >= kColumns) return;
  if (mods & kModOption) {
    if (_HIFD_UI_CLEAR(need, column)) RedrawRow(row);
    return;
  }
  // The tree's selection may be a device or the group. ControlOf turns these into null, and the
  // click then selects the row and changes no link.
  HIFD_CONTROL* control = ControlOf(Tree() ? N_TV_GET_SELECTED(Tree()) : nullptr);
  if (control && _HIFD_UI_TAKE(need, column, control, 0)) {
    RedrawRow(row);
    SizeColumns();
  }
}

// A control dropped from the tree on a need's cell.
void ListDrop(const ZK_DRAG_FLAVOR* list, u16 count) {
  if (!list || !count) return;
  for (u16 i = 0; i < count; ++i) {
    // The first flavour with the right type and a four-byte payload decides; the loop ends after
    // it whether or not the link could be made.
    if (list[i].type != kFlavor || !list[i].data || list[i].size != sizeof(u32)) continue;
    u32 id = 0;
    // Copied out bytewise, so the payload needs no particular alignment. The id is then looked up
    // afresh, because the control may have gone with its device during the drag.
    std::memcpy(&id, list[i].data, sizeof id);
    const HIFD_NEED* need = NeedAt(list[0].row);
    const HIFD_CONTROL* control = _HIFD_CONTROL_FIND(id);
    if (need && control && _HIFD_UI_TAKE(need, list[0].column, control, 1)) {
      RedrawRow(list[0].row);
      SizeColumns();
    }
    return;
  }
}

// ---- the tree ----

// A double-click on a control: its properties in the dialog; confirmed,
// they are stored, the control takes them and its row shows them.
void EditControl(N_TreeView* tree, N_TreeItem* item, HIFD_CONTROL* c) {
  HIFD_PROPERTY row{};
  // The dialog works on a copy, so cancelling leaves the stored row as it was.
  if (const HIFD_PROPERTY* stored = _HIFD_SETUP_FIND(c->id)) row = *stored;
  row.controlId = c->id;
  // Kept because c may dangle once the dialog returns; nothing after the dialog touches c.
  const u32 id = c->id;
  if (_HIFD_UI_EDIT_SETUP(&row) != 1 || !gHIFD) return;
  // Looked up again after the dialog instead of reusing the earlier pointer, because the setup
  // table may have changed while events ran. A control without a row gets one appended.
  HIFD_PROPERTY* stored = _HIFD_SETUP_FIND(id);
  if (!stored) stored = _HIFD_SETUP_APPEND(id);
  if (!stored) return;
  *stored = row;
  gHIFD->savePending = 1;
  HIFD_MATCH_NEEDS();
  // The dialog turned the event loop: the control may have gone with its
  // device.
  if (HIFD_CONTROL* now = _HIFD_CONTROL_FIND(id)) {
    _HIFD_CONTROL_UPDATED(now);
    // Both tests are needed: the tree may have been closed, or the control may have got another
    // item, and item would then point at something deleted.
    if (Tree() == tree && now->treeItem == item) N_TV_REDRAW_ITEM(tree, item, 0);
  }
}

// Drops the tree and every item pointer into it.
void ForgetTree() {
  if (!gHIFD) return;
  gHIFD->tree = nullptr;
  gHIFD->usbGroup = nullptr;
  for (HIFD_DEVICE* d = gHIFD->devices; d; d = d->next) {
    // UiDeviceAdded passes over a device that has a treeItem, so a pointer left here would keep
    // the device out of the next tree.
    d->treeItem = nullptr;
    for (HIFD_CONTROL* c = d->controls; c; c = c->next) c->treeItem = nullptr;
  }
}

u32 TreeCallback(N_TreeView* tree, u16 message, N_TreeItem* item, void*, void* a, void*, void* c, uintptr_t) {
  switch (message) {
    case 2:  // the tree's child window goes (also when windows are killed in any order)
      // When Closing kills the tree it has already forgotten it, and nothing happens here. The
      // test matters when the child window goes first: the pointers are then cleared, and Closing
      // finds no tree to kill a second time.
      if (Tree() == tree) ForgetTree();
      return 0;
    case 3:
      *static_cast<u16*>(c) = gIconIndex;
      return 1;
    case 4: {
      Str255 text{};
      _HIFD_UI_ITEM_TEXT(item, *static_cast<u16*>(c), text);
      DRW_STRING(static_cast<ZKGDI*>(a), text);
      return 0;
    }
    case 14: {
      const HIFD_CONTROL* control = ControlOf(item);
      if (!control || !c) return 2;
      u32 id = control->id;
      // The drag carries the id and not the pointer, so that ListDrop can find out whether the
      // control still exists.
      ZK_DRAG_FLAVOR f{kFlavor, &id, sizeof id, ZK_DRAG_FLAVOR_KEEP, 0, 0, nullptr, 1};
      ZK_DRAG(static_cast<ZKWIND*>(c), kList, &f, 1, nullptr, nullptr, 0);
      return 2;
    }
    case 8:
      return 2;  // nothing is deleted from the tree
    case 22:
      return ControlOf(item) ? 1 : 0;
    case 20:
      if (HIFD_CONTROL* control = ControlOf(item)) EditControl(tree, item, control);
      return 2;
    case 23:
      // c points to the zero-based position in the item list that Create adds, separator included:
      // 0 imports, 1 exports, 2 is the separator, 3 closes.
      switch (*static_cast<u16*>(c)) {
        case 0: Import(); break;
        case 1: Export(); break;
        case 3: CloseWindow(ZK_WIND_GET_TOP_WINDOW()); break;
        default: break;
      }
      return 0;
    default:
      return 0;
  }
}

// pointer and code must fit together, since ControlOf and _HIFD_UI_ITEM_TEXT cast by the code
// alone. The caller has to make sure that a tree exists.
N_TreeItem* AddItem(N_TreeItem* parent, void* pointer, u32 code) {
  return N_TV_ADD_ITEM(Tree(), parent, pointer, 0, code);
}

void ShowTree() {
  if (N_TreeView* tree = Tree()) {
    N_TV_BUILD_ARRAY(tree);
    N_TV_DRAW(tree);
  }
}

// ---- the window ----

u8 Create(ZKWIND* w) {
  ZK_WIND_SET_PROPERTY(w, 11, 0, PStr("HIFD Control").buf);
  ZK_CTXM_REGISTER_BY_WIND(w, 0, kMenu);
  N_RowView* rv = N_RV_INIT_NEW(w, kList, kVerticalBar, kHorizontalBar, 0, 0, 0, 0, kColumns,
                                N_RV_OPT_HBAR | N_RV_OPT_PAINT | N_RV_OPT_HGRID | N_RV_OPT_VGRID, ListDraw, 0);
  if (!rv) return 0;
  const auto* appe = static_cast<const ZK_APBE_APPE*>(ZK_CORE_GET_APPEARANCE());
  // A font size of 12 gives rows of 16 pixels; without an appearance record the row view keeps its
  // own height.
  if (appe && appe->fontSizes[0]) rv->rowHeight = u16(appe->fontSizes[0] + 4);
  ZK_ELEMENT_SET_PROPERTY(w, kList, 28, PStr("Application Actions").buf);
  ZK_WIND_ADD_FOCUS(w, kList);
  ZK_DRAG_ADD_ELEMENT_FLAVOR(w, kList, kFlavor);
  gHIFD->rowView = rv;
  N_TreeView* tree = N_TV_NEW(w, kTree, PStr("Devices & Controls").buf, 16, 18, TreeCallback, N_TV_FLAG_HBAR, 0);
  if (!tree) return 0;
  gHIFD->tree = tree;
  for (const char* title : {"Value", "Settings", "Raw"}) N_TV_ADD_COLUMN(tree, PStr(title).buf, 200, 0);
  N_TV_ADD_ICON(tree, kTreeIcon, 16, 16, &gIconIndex);
  for (const char* item : {"Import Settings...", "Export Settings...", "-", "Close Window"})
    N_TV_ADD_CUSTOM_CTXM_ITEM(tree, PStr(item).buf);
  ZK_ELEMENT_SET_PROPERTY(w, kTree, 28, PStr("Input Controls").buf);
  ZK_WIND_SET_PROPERTY(w, 4, 0, reinterpret_cast<void*>(_HIFD_UI_CLEANUP));
  // The row view gets its row count in the next Idle, not here.
  gHIFD->refreshPending = 1;
  return 1;
}

void Closing(ZKWIND* w) {
  ZK_CTXM_UNREGISTER_BY_WIND(w, 0);
  if (!gHIFD) return;
  if (N_TreeView* tree = Tree()) {
    // Forgotten before the kill, so that message 2 from the dying tree has nothing left to clear
    // and no device or control keeps a pointer to a deleted item.
    ForgetTree();
    N_TV_KILL(tree);
  }
  gHIFD->rowView = nullptr;
  if (gHIFD->window == w) gHIFD->window = nullptr;
}

void Idle() {
  N_RowView* rv = List();
  if (!gHIFD || !gHIFD->refreshPending || !rv) return;
  // The count goes first, so that sizing and redrawing work on the rows of the current needs
  // table.
  N_RV_SETMAX(rv, gHIFD->needCount);
  SizeColumns();
  N_RV_REDRAW(rv);
  gHIFD->refreshPending = 0;
}

// ---- the layer's calls ----

void UiCreate() {
  if (!gHIFD || gHIFD->window) return;
  // The hook's create message runs Create during this call, before gHIFD->window is set, so Create
  // must work on the window it is given.
  ZKWIND* w = ZK_WIND_NEW_EXT(kWindowLayout, kViewFlags, _HIFD_UI_HOOK, uintptr_t(gHIFD), 0, nullptr, HIFD_UI_CLASS);
  if (!w) return;
  gHIFD->window = w;
  ZK_WIND_SHOW_PREFERED(w);
}

void UiNeedsChanged() {
  // Marks the list and leaves the work to Idle, so a run of changes costs one redraw.
  if (gHIFD) gHIFD->refreshPending = 1;
}

void UiDeviceAdded(HIFD_DEVICE* d) {
  if (!Tree() || !d || d->treeItem) return;
  N_TreeItem* parent = nullptr;
  if (d->kind == HIFD_DEVICE_USB) {
    // The group is made with the first USB device and shared by the later ones. Other kinds keep a
    // null parent and land at the top level.
    if (!gHIFD->usbGroup) gHIFD->usbGroup = AddItem(nullptr, nullptr, kCodeGroup);
    parent = static_cast<N_TreeItem*>(gHIFD->usbGroup);
    if (!parent) return;
    const u8 open = 1;
    N_TV_SET_ITEM_PROPERTY(Tree(), parent, 1, &open, 0);
  }
  N_TreeItem* item = AddItem(parent, d, d->kind == HIFD_DEVICE_USB ? kCodeDevice : kCodeKeyboard);
  if (!item) return;
  d->treeItem = item;
  for (HIFD_CONTROL* c = d->controls; c; c = c->next) c->treeItem = AddItem(item, c, kCodeControl);
  ShowTree();
}

void UiDeviceRemoved(HIFD_DEVICE* d) {
  if (!d) return;
  if (Tree() && d->treeItem) {
    // Has to run while the device and its controls still exist, as the tree's items point at them.
    // The group item stays even when its last device goes.
    N_TV_DELETE_ITEM(Tree(), static_cast<N_TreeItem*>(d->treeItem), 1, 0);
    ShowTree();
  }
  d->treeItem = nullptr;
  for (HIFD_CONTROL* c = d->controls; c; c = c->next) c->treeItem = nullptr;
}

void UiControlChanged(HIFD_CONTROL* c) {
  // A control without a row, or a window that is not visible, costs no redraw. A non-null Tree()
  // also proves that gHIFD is set, so it may be dereferenced after that test.
  if (!Tree() || !c || !c->treeItem || !gHIFD->window || !gHIFD->window->view ||
      !ZK_VIEW_IS_VISIBLE(gHIFD->window->view))
    return;
  N_TV_REDRAW_ITEM(Tree(), static_cast<N_TreeItem*>(c->treeItem), 0);
}

void UiDestroy() {
  if (gHIFD && gHIFD->window && ZK_WIND_EXISTS(gHIFD->window)) ZK_WIND_KILL(gHIFD->window);
}

// ---- the property dialog ----

struct Check {
  u16 index;
  u32 flag;
};
// Ties each check box to its flag bit. The create and OK steps of the dialog both run over this
// table, so a box added here is loaded and stored alike.
constexpr Check kChecks[] = {{kCentred, HIFD_PF_CENTERED},
                             {kReverse, HIFD_PF_REVERSE},
                             {kRelearn, HIFD_PF_RELEARN},
                             {kRouted, HIFD_PF_ROUTED},
                             {kJog, HIFD_PF_JOG}};

N_TextField* Field(ZKWIND* w, u16 index) { return N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)); }

}  // namespace

void _HIFD_UI_LINK_TEXT(const HIFD_NEED* need, u16 column, u8* out) {
  out[0] = 0;
  if (!need) return;
  if (column == 0) {
    STR_COPY(out, need->name);
    return;
  }
  if (column >= kColumns) return;
  const HIFD_LINK* link = _HIFD_LINK_FIND(0, need->key);
  // Id 0 means nothing is linked. Column 1 is the main control and columns 2 to 4 map to
  // modifier[0] to modifier[2], so column 3 reads modifier[1]; the column test above keeps the
  // index in range.
  const u32 id = !link ? 0 : column == 1 ? link->mainId : link->modifier[column - 2];
  HIFD_DEVICE* device = nullptr;
  const HIFD_CONTROL* c = id ? _HIFD_ITEM_FIND(id, &device) : nullptr;
  // An id whose control or device cannot be found reads "-" as well, so the cell looks the same as
  // an unlinked one.
  if (!c || !device) {
    STR_COPY(out, PStr("-").buf);
    return;
  }
  // 255 is the most a length-prefixed string can hold: longer text is cut, and out must have room
  // for 256 bytes.
  STR_COPY_MAX(out, device->name, 255);
  STR_ADD_MAX(out, PStr(".").buf, 255);
  STR_ADD_MAX(out, c->name, 255);
}

void _HIFD_UI_ITEM_TEXT(const N_TreeItem* item, u16 column, u8* out) {
  out[0] = 0;
  if (!item) return;
  switch (item->userValue) {
    case kCodeControl: _HIFD_UI_CELL_TEXT(static_cast<const HIFD_CONTROL*>(item->userPointer), column, out); break;
    case kCodeGroup:
      if (column == 0) STR_COPY(out, PStr("USB Devices").buf);
      break;
    case kCodeKeyboard:
    case kCodeDevice:
      if (column == 0) STR_COPY_MAX(out, static_cast<const HIFD_DEVICE*>(item->userPointer)->name, 255);
      break;
    default: break;
  }
}

u8 _HIFD_UI_CLEANUP(ZKWIND* w, u16* width, u16* height) {
  if (*width < 120) *width = 120;
  if (*height < 300) *height = 300;
  // UiCreate stores the window after it has been made, so a size call during creation enforces the
  // minimum and moves nothing.
  if (!gHIFD || gHIFD->window != w) return 1;
  // For a window 600 high and 400 wide, half is 300: the tree takes 0 to 300 over the full width,
  // and the list gets top 305, left 3, bottom 580 and right 380.
  const u16 half = u16(*height / 2);
  if (N_TreeView* tree = Tree()) {
    const i16 position[2] = {0, 0};
    const u16 size[2] = {half, *width};
    N_TV_SET_PROPERTY(tree, 11, position, 0);
    N_TV_SET_PROPERTY(tree, 12, size, 0);
    const Rect t{0, 0, i16(half), i16(*width)};
    ZK_ELEMENT_SETPOS_EXTENDED(w, kTree, &t, 0);
  }
  const Rect list{i16(half + 5), 3, i16(*height - 20), i16(*width - 20)};
  ZK_ELEMENT_SETPOS_EXTENDED(w, kList, &list, 0);
  return 1;
}

u8 _HIFD_UI_EDIT_SETUP(HIFD_PROPERTY* row) {
  if (!row) return 0;
  // A different button ends the dialog with its own number and gives 0 here; the row is then
  // unchanged, because the hook writes to it on OK alone.
  return ZK_DLG_DO(kDialogLayout, ZK_DLG_VIEW_FLAG, _HIFD_UI_EDIT_SETUP_HOOK, uintptr_t(row)) == kOk ? 1 : 0;
}

u32 _HIFD_UI_EDIT_SETUP_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                             uintptr_t user) {
  auto* row = reinterpret_cast<HIFD_PROPERTY*>(user);
  switch (message) {
    case ZK_WMSG_CREATE: {
      _ZK_ELEMENT_SETTEXT(w, kLabel, PStr("Control Properties:").buf);
      struct Number {
        u16 index;
        const char* label;
        f64 minimum, value;
      };
      // The dead zone is unsigned: it takes 0 to 65535.
      for (const Number& n : {Number{kMinimum, "Real Minimum", -65535, f64(row->minimum)},
                              Number{kMaximum, "Real Maximum", -65535, f64(row->maximum)},
                              Number{kDeadZone, "Deadzone", 0, f64(row->deadZone)}}) {
        N_TextField* t = N_TN_INIT(nullptr, w, n.index, PStr(n.label).buf, N_TN_INTEGER, N_TN_LABEL_ABOVE, nullptr,
                                   nullptr, 0, n.minimum, 65535);
        if (!t) return 1;
        N_TN_SETVAL(t, n.value);
        ZK_WIND_ADD_FOCUS(w, n.index);
      }
      for (const Check& c : kChecks) ZK_ELEMENT_SETVAL(w, c.index, (row->flags & c.flag) ? 1 : 0);
      return 0;
    }
    case ZK_WMSG_HIT:
      if (index == kOk) {
        for (const Check& c : kChecks) {
          // Touches the bits listed in kChecks and no others, so further flags in the row survive
          // an edit.
          if (ZK_ELEMENT_GETVAL(w, c.index)) row->flags |= c.flag;
          else row->flags &= ~c.flag;
        }
        i32 v[3] = {};
        const u16 fields[3] = {kMinimum, kMaximum, kDeadZone};
        for (int i = 0; i < 3; ++i) {
          // Text just typed may not have become the field's value yet, so it is converted before
          // the value is read.
          if (N_TextField* t = Field(w, fields[i])) _N_TN_TEXTTOVAL(t);
          ZK_ELEMENT_GETVAL_BY_TYPE(w, fields[i], ZK_VAL_I32, &v[i]);
        }
        row->minimum = v[0];
        row->maximum = v[1];
        // Clamped before the cast: a value of -1 would otherwise become a dead zone of 4294967295.
        row->deadZone = u32(v[2] < 0 ? 0 : v[2]);
      }
      // A button ends the dialog with its number.
      if (e && e->type == ZK_ELEM_PUSH_BUTTON) {
        ZK_DLG_DONE(w, u16(index));
        return 0;
      }
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
    default:
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  }
}

u32 _HIFD_UI_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  switch (message) {
    case ZK_WMSG_CREATE:
      // The answer is the reverse of Create's result: 0 reports success, 1 a failure.
      return gHIFD && Create(w) ? 0 : 1;
    case ZK_WMSG_CLOSING:
      Closing(w);
      return 0;
    case ZK_WMSG_IDLE:
      Idle();
      return 0;
    case ZK_WMSG_PANE_SHOWN:
      SizeColumns();
      return 0;
    case ZK_WMSG_DRAW:
    case ZK_WMSG_DISPOSED:
      return 0;
    case ZK_WMSG_HIT:
      if (index == kList) {
        ListClick(w);
        return 0;
      }
      break;
    case ZK_WMSG_DROP:
      if (index == kList) ListDrop(static_cast<const ZK_DRAG_FLAVOR*>(data), u16(parameter));
      return 0;
    case ZK_WMSG_CLOSE_BOX:
      CloseWindow(w);  // the layer keeps its window; the window menu shows it again
      return 0;
    case ZK_WMSG_CONTEXT_ITEM:
      // Numbers start at 1 here, so Close Window is 4, while the tree's own menu reports it as 3.
      switch (parameter) {
        case 1: Import(); break;
        case 2: Export(); break;
        case 4: CloseWindow(w); break;
        default: break;
      }
      return 0;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

void _HIFD_UI_INSTALL() {
  // Filled by position, so the order must match the members of HIFD_UI_PROCS.
  gHIFD_UI = HIFD_UI_PROCS{UiCreate, UiNeedsChanged, UiDeviceAdded, UiDeviceRemoved, UiControlChanged, UiDestroy};
}
