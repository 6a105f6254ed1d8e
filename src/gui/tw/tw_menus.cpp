// The text windows' menus: file commands, fonts, faces and sizes (with the
// size dialog), the menu set-up, and the core's GUI table entries.
#include <cstring>

#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/dlg/dlg.h"
#include "gui/fonts/fonts.h"
#include "gui/menu/menu.h"
#include "gui/menu/menu_mgr.h"
#include "gui/te/te.h"
#include "gui/tn/tn.h"
#include "gui/tw/tw_internal.h"
#include "gui/view/view.h"
#include "gui/wind/winmenu.h"

namespace {

constexpr i16 kEditMenu = 130;
constexpr i16 kWindowMenu = 2005;
constexpr u16 kSizes[] = {9, 10, 12, 14, 18, 24, 36, 48, 96};
constexpr u16 kSizeMin = 3, kSizeMax = 1024;

// Null when the front window is not a text window or has no editor; the menu commands do nothing
// then.
ZKTEXTED* FrontEditor() {
  TW_WIND* tw = TW_GET(_TW_FRONT());
  return tw ? tw->editor : nullptr;
}

// The mask names the one attribute to take from the style, so callers may leave the other fields
// zero. The bars are updated because a new font, face or size can change the extent of the text.
void Apply(ZKTEXTED* te, const ZK_TEXT_STYLE& style, u32 mask) {
  u32 s = 0, e = 0;
  ZK_TEXTED_GET_SELECTION(te, &s, &e);
  ZK_TEXTED_SET_STYLE(te, u16(s), u16(e), style, mask);
  TW_UPDATESCROLLS(_TW_FRONT());
}

// The size dialog: OK (1), Cancel (2) and the integer field (3).
struct SizeAsk {
  N_TextField field;
  // In: the size the field starts with. Out: the size accepted with OK.
  u16 size;
};

// The creation message fills the field and answers 1 if it cannot be set up. An OK hit stores the
// size first and then still goes through the standard handling, like every other message.
u32 SizeDialogHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                   uintptr_t userData) {
  auto* ask = reinterpret_cast<SizeAsk*>(userData);
  if (message == ZK_WMSG_CREATE) {
    if (!N_TN_INIT_STR(&ask->field, w, 3, TW_ABOUT_TEXTS, 10, N_TN_INTEGER, 0, nullptr, nullptr, 0, kSizeMin,
                       kSizeMax))
      return 1;
    N_TN_SETVAL(&ask->field, ask->size);
    return 0;
  }
  if (message == ZK_WMSG_HIT && index == 1) {
    // The typed text has to be converted before the value is read.
    _N_TN_TEXTTOVAL(&ask->field);
    f64 v = ask->field.value;
    // Limited while still a floating-point number: 70000 becomes 1024, where narrowing to 16 bits
    // first would give 4464.
    if (v < kSizeMin) v = kSizeMin;
    if (v > kSizeMax) v = kSizeMax;
    ask->size = u16(v);
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// Menu 6002 lists the fonts; an empty resource menu is filled from the font
// list on first use.
ZK_MENU* FontMenu() {
  ZK_MENU* m = ZK_MENU_GET_REF(TW_FONT_MENU);
  if (!m) m = ZK_MENU_GET(TW_FONT_MENU);
  // Items are appended in font list order and only into an empty menu, so repeated calls add no
  // duplicates.
  if (m && ZK_MENU_COUNT_ITEMS(m) == 0)
    for (u32 i = 0; i < gFONT_COUNT; ++i) ZK_MENU_APPEND_ITEM(m, gFONTS[i].name, 0, 0);
  return m;
}

ZK_MENU* Loaded(i16 id) {
  if (id == TW_FONT_MENU) return FontMenu();
  ZK_MENU* m = ZK_MENU_GET_REF(id);
  return m ? m : ZK_MENU_GET(id);
}

// Brings the three menus to the wanted state. One that is already there, or cannot be loaded, is
// skipped, and the bar is redrawn once at the end only if something changed.
void OnBar(bool show) {
  bool changed = false;
  for (i16 id : {i16(TW_STYLE_MENU), i16(TW_SIZE_MENU), i16(TW_FONT_MENU)}) {
    const bool there = MM_GET_INSTALLED(id) != nullptr;
    if (show == there) continue;
    if (show) {
      ZK_MENU* m = Loaded(id);
      if (!m || !m->platformMenu) continue;
      // The Window menu's id serves as the insert position only while that menu is installed;
      // otherwise 0 is passed.
      MM_INSERT(m->platformMenu, MM_GET_INSTALLED(kWindowMenu) ? kWindowMenu : 0);
    } else {
      MM_REMOVE(id);
    }
    changed = true;
  }
  if (changed) MM_DRAW_BAR();
}

void Help() {
  u8 title[256];
  STR_COPY(title, GETRESSTR(2050, 1));
  TW_SHOW_HANDY_ABOUT(0, 2000, title);
}

void BuiltIn(u16 menu, u16 item) {
  switch (menu) {
    case 128:
      if (item == 1) Help();
      break;
    case TW_STYLE_MENU:
      TW_STYLEMENU(i16(item));
      break;
    case TW_SIZE_MENU:
      TW_SIZEMENU(i16(item));
      break;
    case TW_FONT_MENU:
      TW_FONTMENU(i16(item));
      break;
    default:
      _ZK_WIND_HANDLE_WINDOWMENU(menu, item);
      break;
  }
}

}  // namespace

ZKWIND* _TW_FRONT() {
  ZKWIND* w = ZK_WIND_GET_TOP_WINDOW();
  return TW_GET(w) ? w : nullptr;
}

void TW_FILEMENU(u16 item) {
  if (ZKWIND* w = _TW_FRONT()) _TW_FILE_COMMAND(w, item);
}

void TW_FONTMENU(i16 item) {
  ZKTEXTED* te = FrontEditor();
  ZK_MENU* m = FontMenu();
  // Items count from 1, and the font is found by the item's text, not by its position in the font
  // list.
  if (!te || !m || item < 1 || item > ZK_MENU_COUNT_ITEMS(m)) return;
  ZK_TEXT_STYLE style{};
  ZK_MENU_GET_ITEM_TEXT(m, u16(item), style.fontName);
  Apply(te, style, ZK_TEXTED_STYLE_FONT);
}

void TW_STYLEMENU(i16 item) {
  ZKTEXTED* te = FrontEditor();
  if (!te) return;
  ZK_TEXT_STYLE style{};
  // Items 2 to 8 map to single bits: bold is 1, italic 2, underline 4, up to 64 for item 8. Any
  // other item gives 0, the plain face.
  style.face = (item >= 2 && item <= 8) ? u16(1u << (item - 2)) : 0;
  Apply(te, style, ZK_TEXTED_STYLE_FACE);
}

// The size at the start of the selection is the base for the dialog and for the steps: with 12 and
// 18 point text selected in that order, item 13 sets all of it to 13.
void TW_SIZEMENU(i16 item) {
  ZKTEXTED* te = FrontEditor();
  if (!te) return;
  u32 s = 0, e = 0;
  ZK_TEXTED_GET_SELECTION(te, &s, &e);
  ZK_TEXT_STYLE style{};
  ZK_TEXTED_GET_STYLE(te, i16(s), &style);
  u16 size = style.size;
  if (item >= 1 && item <= 9) {
    size = kSizes[item - 1];
  } else if (item == 10) {
    SizeAsk ask{};
    ask.size = size;
    if (ZK_DLG_DO(TW_SIZE_DLOG, ZK_DLG_VIEW_FLAG, SizeDialogHook, reinterpret_cast<uintptr_t>(&ask)) != 1) return;
    size = ask.size;
    // Another window may be in front after the modal dialog, so the editor is looked up again
    // instead of using the old pointer.
    if (!(te = FrontEditor())) return;
  } else if (item == 12) {
    if (size > kSizeMin) --size;
  } else if (item == 13) {
    if (size < kSizeMax) ++size;
  }
  style.size = size;
  Apply(te, style, ZK_TEXTED_STYLE_SIZE);
}

void _TW_ADJUST_MENUS() {
  ZKWIND* w = _TW_FRONT();
  OnBar(w != nullptr);
  if (!w) return;
  ZK_MENU* edit = ZK_MENU_GET_REF(kEditMenu);
  if (!edit) return;
  // Only the answer is needed, so no start and end are asked for.
  const u8 some = TW_GET_SELECTION(w, nullptr, nullptr);
  ZK_MENU_SET_ITEM_ENABLE(edit, 1, 0);
  ZK_MENU_SET_ITEM_ENABLE(edit, 5, 1);
  ZK_MENU_SET_ITEM_ENABLE(edit, 8, 1);
  for (u16 i : {u16(3), u16(4), u16(6)}) ZK_MENU_SET_ITEM_ENABLE(edit, i, some);
}

void TW_FILL_GUI_PROCS(ZK_CORE_GUI_PROCS* p) {
  if (!p) return;
  p->menuBuiltIn = BuiltIn;
  // The Window menu is set up first because OnBar looks it up when it inserts the text menus.
  p->menuSetup = []() -> u32 {
    _ZK_WIND_SETUP_WINDOWMENU();
    _TW_ADJUST_MENUS();
    return 0;
  };
  p->textWindowAddString = [](void* w, const u8* text) { TW_ADD_STRING(static_cast<ZKWIND*>(w), text); };
  p->errorWindowCreate = _ZK_CORE_ERROR_CREATE_GUI;
  p->errorWindowVisible = []() -> u8 {
    auto* w = static_cast<ZKWIND*>(ap.errorWindow);
    // The stored pointer may outlive its window, so existence is tested before anything is read
    // through it.
    return ZK_WIND_EXISTS(w) && w->view && ZK_VIEW_IS_VISIBLE(w->view) ? 1 : 0;
  };
  p->errorWindowShow = [] {
    auto* w = static_cast<ZKWIND*>(ap.errorWindow);
    if (ZK_WIND_EXISTS(w)) ZK_WIND_SHOW_PREFERED(w);
  };
  p->errorWindowClose = [] {
    auto* w = static_cast<ZKWIND*>(ap.errorWindow);
    if (ZK_WIND_EXISTS(w)) ZK_WIND_KILL(w);
    // Cleared because the create call returns at once while the pointer is set; without this no
    // new error window could be made.
    ap.errorWindow = nullptr;
  };
}
