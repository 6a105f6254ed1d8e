// Text windows: creation, the window hook, the editor's filter, the scroll
// bars, the layout and saving.
#include "gui/tw/tw.h"

#include <cstring>
#include <string>

#include "core/mem/mem.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/dlg/dlg.h"
#include "gui/drag/drag.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/pen/pen.h"
#include "gui/print/print.h"
#include "gui/stddlg/stddlg.h"
#include "gui/te/te.h"
#include "gui/tw/tw_internal.h"
#include "gui/view/view.h"
#include "platform/fs/fs.h"

// Runs windows that hold a text editor and two scroll bars. TW_NEW ties a TW_WIND record to the
// window, TW_GET finds it again, and _TW_HOOK offers messages to the client's hook before acting
// on them. TW_UPDATESCROLLS carries the editor's position to the bars, and Scrolled carries a
// bar's movement back. The TW_FLAG_MODIFIED bit decides whether TW_SAVE writes and whether Close
// asks. On the way out, ZK_WMSG_CLOSING detaches the editor and bars before ZK_WMSG_DISPOSED frees
// the record.
TW_FONT_OVERRIDE gTW_FONT_OVERRIDE{};
// 1 only while _TW_HOOK tracks a bar. Scrolled ignores calls at other times, so setting the bars
// from the editor cannot scroll the editor in turn.
u8 gINSCROLL = 0;

namespace {

constexpr u32 kText = FOURCC("TEXT");
constexpr u32 kStyl = FOURCC("styl");

u8 Filter(ZKTEXTED*, u16 message, u16*, uintptr_t owner) {
  ZKWIND* w = reinterpret_cast<ZKWIND*>(owner);
  TW_WIND* tw = TW_GET(w);
  if (!tw) return 0;
  if (message == ZK_TEXTED_MSG_KEY) return tw->readOnly ? 1 : 0;
  // The bars follow a change in a read-only window too, as TW_ADD_BUF and the like can still add
  // text there; only an editable window is marked as modified.
  if (message == ZK_TEXTED_MSG_CHANGED) {
    TW_UPDATESCROLLS(w);
    if (!tw->readOnly) w->flags |= TW_FLAG_MODIFIED;
  }
  return 0;
}

void Scrolled(N_Slider* s) {
  if (!gINSCROLL || !s || !s->element) return;
  TW_WIND* tw = TW_GET(s->element->owner);
  if (!tw || !tw->editor || !tw->vBar.element || !tw->hBar.element) return;
  // The editor takes both offsets at once, so the bar that did not move supplies its present
  // value.
  ZK_TEXTED_SET_SCROLL(tw->editor, u16(tw->hBar.element->value), u16(tw->vBar.element->value));
}

// Element 1's drop highlight: a 2-pixel frame around the text rectangle
// grown by 2, in the highlight colour while a drag it accepts is over it,
// else in the editor's background colour.
void DropHighlight(ZKELEMENT* e, u8 on) {
  ZKWIND* w = e ? e->owner : nullptr;
  TW_WIND* tw = TW_GET(w);
  if (!tw || !w->view) return;
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  if (!gdi) return;
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  // White stands in when there is no editor to ask for a background colour.
  RGBColor c{0xFFFF, 0xFFFF, 0xFFFF};
  if (on && (e->flags & ZK_ELEM_DRAG_TARGET)) GDI_GET_HILITE_COLOR(&c);
  else if (tw->editor) c = tw->editor->backColor;
  GDI_SET_FORE_RGB(gdi, c.red, c.green, c.blue);
  GDI_SET_PENSIZE(gdi, 2, 2);
  // SizeHook keeps the text rectangle 2 pixels inside element 1, so growing it by 2 gives the
  // element's own edge.
  Rect r = tw->textRect;
  DRW_INSETRECT(&r, -2, -2);
  DRW_FRAME_RECT(gdi, &r);
  GDI_SET_PENSIZE(gdi, 1, 1);
  GDI_LEAVE(gdi, &save);
}

void Title(ZKWIND* w, u8* out) {
  // Zeroed first, so a window without a view yields an empty title.
  u8 t[100] = {0};
  if (w && w->view) ZK_VIEW_GET_PROPERTY(w->view, 6, t);
  STR_COPY(out, t);
}

void SetTitle(ZKWIND* w, const u8* title) {
  if (w && w->view) ZK_VIEW_SET_PROPERTY(w->view, 6, 0, const_cast<u8*>(title));
}

// The layout constraint (window property 4) and its placement of the
// elements; 1: apply the size.
u8 SizeHook(ZKWIND* w, u16* width, u16* height) {
  TW_WIND* tw = TW_GET(w);
  if (!tw) return 0;
  u16 page = 0;
  // A text window is no wider than the printed page: with a page of 550, a request for 700 becomes
  // 550. Other windows, or a failed page query, take the requested width as the text width.
  if ((w->flags & TW_FLAG_TEXT_WINDOW) && ZK_PRINT_GET_PAGE_SIZE(&page)) {
    tw->textWidth = page;
    if (*width > page) *width = page;
  } else {
    tw->textWidth = *width;
  }
  if (*width < 100) *width = 100;
  if (*height < tw->topMargin + 60) *height = u16(tw->topMargin + 60);
  if (*width > tw->textWidth + 26) *width = u16(tw->textWidth + 26);
  // The client's hook runs after the limits and before the rectangles are worked out, so the size
  // it leaves is the one laid out.
  if (tw->sizeHook) tw->sizeHook(w, width, height);
  const i16 wd = i16(*width), ht = i16(*height), top = i16(tw->topMargin);
  // Rectangles run top, left, bottom, right. At 400 by 300 with a top margin of 1, the vertical
  // bar is 2, 383, 282, 398, the horizontal one 283, 2, 298, 382 and the text 3, 3, 281, 381.
  const Rect v{i16(top + 1), i16(wd - 17), i16(ht - 18), i16(wd - 2)};
  const Rect h{i16(ht - 17), 2, i16(ht - 2), i16(wd - 18)};
  const Rect t{i16(top + 2), 3, i16(ht - 19), i16(wd - 19)};
  ZK_ELEMENT_SETPOS_EXTENDED(w, 2, &v, 0);
  ZK_ELEMENT_SETPOS_EXTENDED(w, 3, &h, 0);
  ZK_ELEMENT_SETPOS_EXTENDED(w, 1, &t, 0);
  ZK_WIND_ADD_FOCUS(w, 1);
  if (ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, 1)) {
    Rect f = e->rect;
    // The focus frame lies 3 pixels outside the element, less one at the bottom and right: 3, 3,
    // 281, 381 becomes 0, 0, 283, 383.
    DRW_INSETRECT(&f, -3, -3);
    --f.bottom;
    --f.right;
    e->focusRect = f;
  }
  // Set before TW_UPDATESCROLLS, which takes the page sizes of the bars from this rectangle.
  tw->textRect = t;
  DRW_INSETRECT(&tw->textRect, 2, 2);
  if (tw->editor) ZK_TEXTED_SET_VIEW_RECT(tw->editor, &tw->textRect);
  TW_UPDATESCROLLS(w);
  return 1;
}

// Writes the text through a temporary twin in the same folder, renamed over
// the file only once every byte is on disk.
bool WriteFile(const ZK_FSPEC* location, const u8* data, u32 size, u32 creator) {
  ZK_FSPEC temp = *location;
  // A Pascal name holds 255 bytes at most, so a full one loses its last byte to make room for the
  // '#'. "Notes", length 5, becomes "#Notes", length 6.
  const u32 n = location->name[0] < 255 ? location->name[0] : 254;
  temp.name[0] = u8(n + 1);
  temp.name[1] = '#';
  std::memcpy(temp.name + 2, location->name + 1, n);
  FT_DELETE(&temp);  // what a save killed before left behind
  FT_FILEREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED2(&temp, creator, kText, &ref, 0, 0, 0)) return false;
  // Empty text skips the write and still makes a file. The sync comes before the rename, so the
  // new name never points at data not yet flushed.
  bool ok = (size == 0 || FT_W_WRITEOBJ(ref, size, data)) && _FT_W_SYNC(ref);
  // The close stands left of `&&` so that it runs even after a failed write.
  ok = FT_W_CLOSE_EXTENDED(&ref, 0) && ok;
  std::string from, to;
  ok = ok && FT_FSSpec_TO_POSIX(&temp, &from) && FT_FSSpec_TO_POSIX(location, &to) && pfs::ReplaceFile(from, to) == 0;
  // On failure only the twin is removed; the file under the real name has not been touched.
  if (!ok) FT_DELETE(&temp);
  return ok;
}

// Asks for the name to save under, offering the location's name (empty: the
// title, or the untitled name): 1 when chosen.
u8 AskSaveName(ZKWIND* w, ZK_FSPEC* location) {
  // Only an empty name is filled in, so a file saved before is offered under its own name.
  if (!location->name[0]) {
    Title(w, location->name);
    if (!location->name[0]) STR_COPY(location->name, GETRESSTR(TW_TEXTS, 6));
  }
  u8 prompt[256];
  STR_COPY(prompt, GETRESSTR(TW_TEXTS, 19));
  return FT_SFSAVE(location, prompt);
}

void Print(ZKWIND* w) {
  TW_WIND* tw = TW_GET(w);
  if (!tw) return;
  u8 title[256];
  // A saved file prints under its file name, other text under the window's title.
  if (tw->file.name[0]) STR_COPY(title, tw->file.name);
  else Title(w, title);
  ZK_PRINT(ZK_PRINT_TEXTED_PROC, title, reinterpret_cast<uintptr_t>(tw->editor));
}

// The handy-about display's save button: the shown text to a chosen file.
void SaveShown(ZKWIND* w) {
  ZK_FSPEC location;
  FT_INIT_SPEC(&location);
  STR_COPY(location.name, GETRESSTR(TW_TEXTS, 6));
  if (!AskSaveName(w, &location)) return;
  // TW_SAVE returns at once for unmodified text, so the bit is forced on for the call and its old
  // value put back afterwards.
  const u32 was = w->flags & TW_FLAG_MODIFIED;
  w->flags |= TW_FLAG_MODIFIED;
  TW_SAVE(w, &location, ap.creator);
  // The window may have gone while the save ran, so its flags are touched only if it still exists.
  if (ZK_WIND_EXISTS(w)) w->flags = (w->flags & ~TW_FLAG_MODIFIED) | was;
}

// The close box: 1, the window stays (a failed or refused save keeps it).
u32 Close(ZKWIND* w, TW_WIND* tw) {
  if ((w->flags & TW_FLAG_TEXT_WINDOW) && !tw->readOnly && (w->flags & TW_FLAG_MODIFIED)) {
    u8 title[256];
    Title(w, title);
    switch (ZK_STDDLG_ASK_DOC_CLOSE(title)) {
      case 1:
        // A result of 0 covers both a cancelled name dialog and a failed write; either way the
        // text stays open.
        if (!TW_SAVE(w, &tw->file, ap.creator)) return 1;
        break;
      case 2:
        break;
      default:  // 3 cancel, 0 no dialog: nothing may be lost
        return 1;
    }
  }
  ZK_WIND_KILL(w);
  return 1;
}

}  // namespace

void _TW_FILE_COMMAND(ZKWIND* w, u16 item) {
  TW_WIND* tw = TW_GET(w);
  if (!tw) return;
  switch (item) {
    case 1:
      TW_CLEAR(w);
      break;
    case 3:
      ZK_WIND_HIT_CLOSEBOX(w);
      break;
    case 4:
      TW_SAVE(w, &tw->file, ap.creator);
      break;
    case 5: {
      const u32 was = w->flags & TW_FLAG_MODIFIED;
      // The dialog works on a copy, so cancelling leaves the window's own file as it was.
      ZK_FSPEC location = tw->file;
      if (AskSaveName(w, &location)) {
        w->flags |= TW_FLAG_MODIFIED;
        TW_SAVE(w, &location, ap.creator);
      }
      if (ZK_WIND_EXISTS(w)) w->flags = (w->flags & ~TW_FLAG_MODIFIED) | was;
      break;
    }
    case 6:
      ZK_PRINT_SHOW_PAGESETUP();
      break;
    case 7:
      Print(w);
      break;
    default:
      break;
  }
}

// Fits the window at its present size: SizeHook places the elements, and the view is resized only
// if the hook changed the width or height.
void _TW_LAYOUT(ZKWIND* w) {
  if (!TW_GET(w) || !w->view) return;
  i16 cw = 0, ch = 0;
  ZK_VIEW_GET_SIZE(w->view, &cw, &ch);
  u16 nw = u16(cw), nh = u16(ch);
  SizeHook(w, &nw, &nh);
  if (nw != u16(cw) || nh != u16(ch)) ZK_VIEW_SET_SIZE(w->view, i16(nw), i16(nh), 1);
}

// Null for a window of another class, for one that no longer exists, and once ZK_WMSG_DISPOSED has
// cleared `userData`. Callers test the result before using it.
TW_WIND* TW_GET(ZKWIND* w) {
  if (!w || w->classId != TW_CLASS || !ZK_WIND_EXISTS(w)) return nullptr;
  return reinterpret_cast<TW_WIND*>(w->userData);
}

ZKWIND* TW_NEW(u16 resId, u32 viewFlags, ZK_WIND_HOOK hook, TW_SIZE_HOOK sizeHook, u32 userValue) {
  auto* tw = static_cast<TW_WIND*>(MEM_NEW_PTR(sizeof(TW_WIND), MEM_FLAGS_DEFAULT));
  if (!tw) return nullptr;
  // The record is filled before the window is made, because _TW_HOOK receives it as user data and
  // reads `hook` and `userValue` as soon as a message arrives.
  tw->textWidth = 1000;
  tw->topMargin = 1;
  tw->hook = hook;
  tw->sizeHook = sizeHook;
  tw->userValue = userValue;
  ZKWIND* w = ZK_WIND_NEW_EXT(resId, viewFlags, _TW_HOOK, reinterpret_cast<uintptr_t>(tw), 0, nullptr, TW_CLASS);
  if (!w) {
    MEM_DISPOSE_PTR(&tw);
    return nullptr;
  }
  N_SL_INIT(&tw->vBar, w, PStr(""), 2, N_SL_KIND_VSCROLL, 0, 0, Scrolled);
  N_SL_INIT(&tw->hBar, w, PStr(""), 3, N_SL_KIND_HSCROLL, 0, 0, Scrolled);
  ZK_ELEMENT_SETVARIANT(w, 2, 1);
  ZK_ELEMENT_SETVARIANT(w, 3, 1);
  // Registers SizeHook as the window's size constraint; _TW_LAYOUT also calls it directly.
  ZK_WIND_SET_PROPERTY(w, 4, 0, reinterpret_cast<void*>(SizeHook));
  Str63 font;
  u16 face = 0, size = 0;
  if (gTW_FONT_OVERRIDE.on) {
    STR_COPY(font, gTW_FONT_OVERRIDE.fontName);
    face = gTW_FONT_OVERRIDE.face;
    size = gTW_FONT_OVERRIDE.size;
  } else {
    STR_COPY(font, ap.fontNames[2]);
    size = ap.fontSizes[2];
  }
  ZKELEMENT* text = ZK_ELEMENT_FIND_BY_INDEX(w->elements, 1);
  // Without element 1 the window has no editor, which is why the other functions test
  // `tw->editor`.
  if (text) {
    tw->textRect = text->rect;
    DRW_INSETRECT(&tw->textRect, 2, 2);
    // Filter gets the window as its owner value and finds the record from it. A font size of 0
    // becomes 12.
    tw->editor = ZK_TEXTED_NEW(w->view, text, &tw->textRect, font, face, size ? size : 12, 5, Filter,
                               reinterpret_cast<uintptr_t>(w));
    ZK_DRAG_ADD_ELEMENT_FLAVOR(w, 1, kText);
    ZK_DRAG_ADD_ELEMENT_FLAVOR(w, 1, kStyl);
    text->focusDrawer = DropHighlight;
  }
  // Comes last, since the layout sizes the editor and sets the bars, which have to exist by then.
  _TW_LAYOUT(w);
  return w;
}

void TW_CLEAR(ZKWIND* w) {
  TW_WIND* tw = TW_GET(w);
  if (!tw || !tw->editor) return;
  ZK_TEXTED_SET_TEXT(tw->editor, nullptr, 0);
  // Cleared after the text is set, because Filter marks the window as modified when the editor
  // reports a change.
  w->flags &= ~TW_FLAG_MODIFIED;
  TW_UPDATESCROLLS(w);
  u16 h = 0, v = 0;
  ZK_TEXTED_GET_SCROLL(tw->editor, &h, &v);
  ZK_TEXTED_SET_SCROLL(tw->editor, h, tw->vBar.element ? u16(tw->vBar.element->maximum) : 0);
  TW_UPDATESCROLLS(w);
}

namespace {

// Drawing is held while the text grows and scrolls; the window's idle draws
// the result once.
void Append(ZKWIND* w, TW_WIND* tw, const u8* text, u32 length, bool again) {
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  if (gdi) GDI_SET_DRAW_LOCK(gdi, 1);
  // The insert position is the present length, so the text goes to the end wherever the selection
  // stands.
  ZK_TEXTED_SET_INSERT_TEXT(tw->editor, text, length, ZK_TEXTED_COUNT_TEXT(tw->editor));
  // Has to run before the scroll below, which reads the bar's maximum: with the old one the view
  // would stop short of the new text.
  TW_UPDATESCROLLS(w);
  u16 h = 0, v = 0;
  ZK_TEXTED_GET_SCROLL(tw->editor, &h, &v);
  ZK_TEXTED_SET_SCROLL(tw->editor, h, tw->vBar.element ? u16(tw->vBar.element->maximum) : 0);
  // TW_ADD_BUF asks for this second pass, which moves the bars to the position just scrolled to;
  // TW_ADD_STRING does without it.
  if (again) TW_UPDATESCROLLS(w);
  if (gdi) GDI_SET_DRAW_LOCK(gdi, 0);
  // The drawing is left to the next ZK_WMSG_IDLE, so several appends in a row cost one redraw. A
  // ZK_WMSG_DRAW in between clears the mark.
  tw->drawPending = 1;
}

void DrawPending(ZKWIND* w, TW_WIND* tw) {
  if (!tw->drawPending) return;
  tw->drawPending = 0;
  if (tw->editor) ZK_TEXTED_DRAW(tw->editor);
  for (u16 i : {u16(2), u16(3)})
    if (ZKELEMENT* b = ZK_ELEMENT_FIND_BY_INDEX(w->elements, i)) ZK_ELEMENT_DRAW(b);
}

}  // namespace

void TW_ADD_STRING(ZKWIND* w, const u8* text) {
  TW_WIND* tw = TW_GET(w);
  if (!tw || !tw->editor || !text) return;
  // A Pascal string: the first byte is the length, so one call adds 255 bytes at most. Longer text
  // goes through TW_ADD_BUF.
  Append(w, tw, text + 1, text[0], false);
}

void TW_ADD_BUF(ZKWIND* w, const u8* text, u32 length) {
  TW_WIND* tw = TW_GET(w);
  if (!tw || !tw->editor || !text) return;
  Append(w, tw, text, length, true);
}

// Either pointer may be null. Without an editor the result is 0 and the outputs are left unset.
u8 TW_GET_SELECTION(ZKWIND* w, u32* start, u32* end) {
  TW_WIND* tw = TW_GET(w);
  if (!tw || !tw->editor) return 0;
  u32 s = 0, e = 0;
  const u8 some = ZK_TEXTED_GET_SELECTION(tw->editor, &s, &e);
  if (start) *start = s;
  if (end) *end = e;
  return some;
}

void TW_UPDATESCROLLS(ZKWIND* w) {
  TW_WIND* tw = TW_GET(w);
  // Returns quietly while the window is still being built and after ZK_WMSG_CLOSING has cleared
  // the bars.
  if (!tw || !tw->editor || !tw->vBar.element || !tw->hBar.element) return;
  u16 hm = 0, vm = 0, h = 0, v = 0;
  ZK_TEXTED_GET_SCROLL_MAX(tw->editor, &hm, &vm);
  ZK_TEXTED_GET_SCROLL(tw->editor, &h, &v);
  // Each maximum is set before its value, so a new position is never set against the old range.
  N_SL_SETMAX(&tw->vBar, vm);
  N_SL_SETVAL(&tw->vBar, v);
  N_SL_SETMAX(&tw->hBar, hm);
  N_SL_SETVAL(&tw->hBar, h);
  N_SL_SETPAGESIZE(&tw->vBar, tw->textRect.bottom - tw->textRect.top);
  const i32 width = tw->textRect.right - tw->textRect.left;
  // The test keeps a text rectangle without width from causing a division by zero.
  if (width > 0) N_SL_SETPAGESIZE(&tw->hBar, tw->textWidth / width);
  // With no sideways range, the bars' values are written back to the editor, so both sides hold
  // the same offsets.
  if (hm == 0)
    ZK_TEXTED_SET_SCROLL(tw->editor, u16(tw->hBar.element->value), u16(tw->vBar.element->value));
}

// Returns 1 when the text is on disk or needed no saving, and 0 when it was cancelled or failed.
// In the latter case the modified bit stays set, so Close will ask again.
u8 TW_SAVE(ZKWIND* w, const ZK_FSPEC* given, u32 creator) {
  TW_WIND* tw = TW_GET(w);
  if (!tw || !tw->editor) return 0;
  if (!(w->flags & TW_FLAG_MODIFIED)) return 1;
  // A copy, so neither the caller's location nor `tw->file` changes if the name dialog is
  // cancelled.
  ZK_FSPEC location = given ? *given : tw->file;
  if (!location.name[0] && !AskSaveName(w, &location)) return 0;
  if (!ZK_WIND_EXISTS(w)) return 0;
  const u32 size = ZK_TEXTED_COUNT_TEXT(tw->editor);
  // Empty text still asks for one byte, so a null result can only mean that memory ran out.
  u8* block = static_cast<u8*>(MEM_NEW_PTR(size ? size : 1, MEM_FLAGS_DEFAULT));
  if (!block) return 0;
  ZK_TEXTED_GET_TEXT(tw->editor, block, size, 0);
  const bool ok = WriteFile(&location, block, size, creator);
  MEM_DISPOSE_PTR(&block);
  if (!ok) return 0;
  // This host's files have no resource map: the styles are not stored.
  tw->file = location;
  SetTitle(w, location.name);
  w->flags &= ~TW_FLAG_MODIFIED;
  return 1;
}

u32 _TW_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData) {
  TW_WIND* tw = reinterpret_cast<TW_WIND*>(userData);
  if (!tw) return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  if (tw->hook)
    if (const u32 r = tw->hook(w, message, parameter, index, e, data, tw->userValue)) return r;
  switch (message) {
    case ZK_WMSG_CREATE:
      // TW_GET accepts only windows with this class, so it is set with the first message.
      w->classId = TW_CLASS;
      w->flags |= TW_FLAG_TEXT_WINDOW;
      break;
    case ZK_WMSG_CLOSE_BOX:
      return Close(w, tw);
    case ZK_WMSG_ACTIVATE:
      ZK_ELEMENT_SETSTATE(w, 2, 1);
      ZK_ELEMENT_SETSTATE(w, 3, 1);
      if ((w->flags & TW_FLAG_TEXT_WINDOW) && tw->editor) {
        ZK_TEXTED_FOCUS(tw->editor);
        ZK_ELEMENT_SETVAL(w, 1, 1);
      }
      break;
    case ZK_WMSG_DEACTIVATE:
      ZK_ELEMENT_SETSTATE(w, 2, 0);
      ZK_ELEMENT_SETSTATE(w, 3, 0);
      ZK_ELEMENT_SETVAL(w, 1, 0);
      if (tw->editor) ZK_TEXTED_DEFOCUS(tw->editor);
      break;
    case ZK_WMSG_IDLE:
      DrawPending(w, tw);
      break;
    case ZK_WMSG_DRAW:
      tw->drawPending = 0;
      if (ZKELEMENT* t = ZK_ELEMENT_FIND_BY_INDEX(w->elements, 1)) ZK_VIEW_SHADOWRECT(w->view, &t->rect, 1, 0, 1);
      if (tw->editor) ZK_TEXTED_DRAW(tw->editor);
      break;
    case ZK_WMSG_HIT:
      if (index == 2 || index == 3) {
        // Opens the way for Scrolled while N_SL_HANDLE tracks the mouse, so the text moves along
        // with the bar.
        gINSCROLL = 1;
        N_SL_HANDLE(index == 2 ? &tw->vBar : &tw->hBar);
        gINSCROLL = 0;
        return 0;
      }
      if (index == 1 && tw->editor) {
        ZK_TEXTED_FOCUS(tw->editor);
        Point p{};
        ZK_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(w->view, &p);
        ZK_TEXTED_CLICK(tw->editor, p);
        // A click can drag the selection past the edge and scroll the editor, so the bars are
        // brought up to date.
        TW_UPDATESCROLLS(w);
        return 0;
      }
      if (w->flags & TW_FLAG_DIALOG) {
        // A button number of 0 means the dialog has no such button; the test on `index` keeps a
        // hit on element 0 from matching it.
        if (index && index == tw->doneButton) {
          ZK_DLG_DONE(w, 1);
          return 0;
        }
        if (index && index == tw->saveButton) {
          SaveShown(w);
          return 0;
        }
        if (index && index == tw->printButton) {
          u8 title[256];
          Title(w, title);
          ZK_PRINT(ZK_PRINT_TEXTED_PROC, title, reinterpret_cast<uintptr_t>(tw->editor));
          return 0;
        }
      }
      break;
    case ZK_WMSG_FOCUS_GAINED:
    case ZK_WMSG_FOCUS_LOST:
      if (index == 1 && tw->editor) {
        if (message == ZK_WMSG_FOCUS_GAINED) ZK_TEXTED_FOCUS(tw->editor);
        else ZK_TEXTED_DEFOCUS(tw->editor);
      }
      break;
    case ZK_WMSG_DISPOSED: {
      // The standard handler runs while the record still exists. `userData` is cleared before the
      // memory is freed, so TW_GET then gives null instead of a stale pointer.
      const u32 r = ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
      w->userData = 0;
      MEM_DISPOSE_PTR(&tw);
      return r;
    }
    case ZK_WMSG_CLOSING:
      if (tw->editor) {
        ZK_TEXTED_KILL(tw->editor);
        // Set to null because messages can still arrive before ZK_WMSG_DISPOSED, and their
        // handlers test for the editor.
        tw->editor = nullptr;
      }
      // The bars live in this record: their elements let go of it.
      for (u16 i : {u16(2), u16(3)})
        if (ZKELEMENT* b = ZK_ELEMENT_FIND_BY_INDEX(w->elements, i)) {
          b->widgetState = nullptr;
          b->hook = nullptr;
        }
      tw->vBar.element = tw->hBar.element = nullptr;
      ZK_DRAG_REMOVE_ELEMENT_FLAVOR(w, 1, kText);
      ZK_DRAG_REMOVE_ELEMENT_FLAVOR(w, 1, kStyl);
      // The application's pointer is dropped if it names this window, so it does not outlive it.
      if (ap.errorWindow == w) ap.errorWindow = nullptr;
      break;
    case ZK_WMSG_DROP:
      TW_UPDATESCROLLS(w);
      if (!tw->readOnly) w->flags |= TW_FLAG_MODIFIED;
      break;
    case ZK_WMSG_SELECT_ALL:
      if (tw->editor) {
        // The editor takes the focus first if it lacks it, and element 1 is set to 1, as on
        // activation.
        if (!tw->editor->focused) {
          ZK_TEXTED_FOCUS(tw->editor);
          ZK_ELEMENT_SETVAL(w, 1, 1);
        }
        ZK_TEXTED_SET_SELECTION(tw->editor, 0, ZK_TEXTED_COUNT_TEXT(tw->editor));
        return 1;
      }
      break;
    case 64:
      _TW_FILE_COMMAND(w, 4);
      return 1;
    case 65:
      _TW_FILE_COMMAND(w, 5);
      return 1;
    case 69:
      if (parameter == 1) {
        _TW_FILE_COMMAND(w, 5);
        return 1;
      }
      break;
    case ZK_WMSG_PRINT:
      Print(w);
      return 1;
    case ZK_WMSG_PAGE_SETUP:
      _TW_FILE_COMMAND(w, 6);
      return 1;
    default:
      break;
  }
  // Cases that end in `break` also get the standard handling; those that return have dealt with
  // the message in full.
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}
