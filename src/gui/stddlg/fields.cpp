// Text fields and static texts of the standard dialogs.
#include <algorithm>
#include <cstring>

#include "core/str/str.h"
#include "gui/element/element.h"
#include "gui/stddlg/stddlg_internal.h"

namespace {

// The rectangle the dialog's layout gave the item (a label made from it has
// shrunk to its title since).
Rect ItemRect(ZKWIND* w, u16 index) {
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, index);
  return e ? e->layoutRect : Rect{};
}

N_TextField* FieldOf(ZKWIND* w, u16 index) {
  return w ? N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)) : nullptr;
}

}  // namespace

N_TextField* _ZK_STDDLG_FIELD(ZKWIND* w, u16 index, N_TextField* record, u16 kind, u16 flags, u32 maximum,
                              const u8* label) {
  return N_TN_INIT_EXTENDED(record, w, index, label ? label : PStr(""), kind, flags, 0, nullptr, 0, 0, maximum);
}

void _ZK_STDDLG_SET_TEXT(ZKWIND* w, u16 index, const u8* text) { N_TN_SETTEXT(FieldOf(w, index), text); }

void _ZK_STDDLG_GET_TEXT(ZKWIND* w, u16 index, u8* out) {
  out[0] = 0;
  if (N_TextField* f = FieldOf(w, index)) N_TN_GETTEXT(f, out);
}

void _ZK_STDDLG_SET_CTEXT(ZKWIND* w, u16 index, const char* text) {
  ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_CSTRING, const_cast<char*>(text ? text : ""));
}

void _ZK_STDDLG_GET_CTEXT(ZKWIND* w, u16 index, char* out, u32 capacity) {
  if (!capacity) return;
  out[0] = 0;
  N_TextField* f = FieldOf(w, index);
  if (!f || !f->editor) return;
  // A pasted or program-set text can pass the field's maximum: only what
  // the caller has room for is read.
  const u32 n = std::min<u32>(ZK_TEXTED_COUNT_TEXT(f->editor), capacity - 1);
  ZK_TEXTED_GET_TEXT(f->editor, reinterpret_cast<u8*>(out), n, 0);
  out[n] = 0;
}

void _ZK_STDDLG_STATIC(ZKWIND* w, u16 type, u16 index, const u8* text) {
  if (!w) return;
  const Rect r = ItemRect(w, index);
  ZK_ELEMENT_ADD(w, type, index, &r, 0, text, w->userData);
}
