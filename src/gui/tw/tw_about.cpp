// The handy-about display: a 'TEXT' resource shown read-only under an
// optional picture, with done, print and save buttons, run modally.
#include <cstring>

#include "core/mem/mem.h"
#include "core/res/res.h"
#include "gui/dlg/dlg.h"
#include "gui/drw/drw.h"
#include "gui/te/te.h"
#include "gui/tw/tw_internal.h"
#include "gui/view/view.h"

namespace {

constexpr u16 kFlagsHandyAbout = 23;

// One above the highest index in use, so an added element cannot collide with those from the
// window resource; a window with no elements gives 1.
u16 NextIndex(ZKWIND* w) {
  u16 last = 0;
  for (ZKELEMENT* e = w->elements; e; e = e->next)
    if (e->index > last) last = e->index;
  return u16(last + 1);
}

// The button is 20 pixels high and is placed from the text's top edge: a top of 27 gives rows 2 to
// 22. The window must therefore be laid out first. Answers 0 when the element cannot be added.
u16 AddButton(ZKWIND* w, i16 left, i16 right, u16 stringIndex, u32 flags) {
  TW_WIND* tw = TW_GET(w);
  const Rect r{i16(tw->textRect.top - 25), left, i16(tw->textRect.top - 5), right};
  const u16 index = NextIndex(w);
  ZKELEMENT* e = ZK_ELEMENT_ADD(w, ZK_ELEM_PUSH_BUTTON, index, &r, 0, GETRESSTR(TW_ABOUT_TEXTS, i16(stringIndex)), 0);
  if (!e) return 0;
  e->flags |= flags;
  return index;
}

}  // namespace

void TW_SHOW_HANDY_ABOUT(u16 pictureId, i16 textId, const u8* title) {
  void* text = GET_RESOURCE(FOURCC("TEXT"), textId);
  if (!text) return;
  const u32 length = MEM_GET_SIZE_PTR(text);
  ZKWIND* w = TW_NEW(TW_HANDY_ABOUT_DLOG, kFlagsHandyAbout, nullptr, nullptr, 0);
  TW_WIND* tw = TW_GET(w);
  if (!tw) {
    DISPOSE_RESOURCE(text);
    return;
  }
  tw->readOnly = 1;
  tw->topMargin = 25;
  i16 width = 0, height = 0;
  ZK_VIEW_GET_SIZE(w->view, &width, &height);
  void* picture = pictureId ? GETPICTURE(i16(pictureId)) : nullptr;
  i16 frame[4] = {0, 0, 0, 0};
  if (picture) {
    GETPICTURE_BOX(picture, frame);
    const i16 pw = i16(frame[3] - frame[1]), ph = i16(frame[2] - frame[0]);
    // A picture 400 wide and 100 high gives a width of 404 and a top margin of 126; one 200 wide
    // gives the minimum width of 300.
    width = pw + 4 > 300 ? i16(pw + 4) : i16(300);
    if (ph > tw->topMargin) tw->topMargin = u16(ph + 26);
    ZK_VIEW_SET_SIZE(w->view, width, height, 0);
  }
  // Must follow the new top margin and come before the buttons, which read the text rectangle it
  // sets.
  _TW_LAYOUT(w);
  if (title) ZK_VIEW_SET_PROPERTY(w->view, 6, 0, const_cast<u8*>(title));
  ZK_VIEW_CENTRE(w->view);
  if (picture) {
    Rect r{frame[0], frame[1], frame[2], frame[3]};
    DRW_OFFSETRECT(&r, 2, 2);
    ZK_ELEMENT_ADD(w, ZK_ELEM_PICTURE, NextIndex(w), &r, pictureId, nullptr, 0);
    // It was loaded here only for its frame; the element is given the resource id instead.
    DISPOSEPICTURE(picture);
  }
  const i16 left = tw->textRect.left;
  tw->doneButton = AddButton(w, i16(left - 3), i16(left + 32), 7, ZK_ELEM_CANCEL);
  tw->printButton = AddButton(w, i16(left + 37), i16(left + 72), 8, 0);
  tw->saveButton = AddButton(w, i16(left + 77), i16(left + 112), 9, 0);
  // No style resources on this host: the plain text.
  TW_ADD_BUF(w, static_cast<const u8*>(text), length);
  DISPOSE_RESOURCE(text);
  // Appending scrolls to the end, so the view goes back to the top before the bars are updated.
  if (tw->editor) ZK_TEXTED_SET_SCROLL(tw->editor, 0, 0);
  TW_UPDATESCROLLS(w);
  ZK_DLG_HANDLE(w);
  // The window may already be gone when the modal run returns.
  if (ZK_WIND_EXISTS(w)) ZK_WIND_KILL(w);
}
