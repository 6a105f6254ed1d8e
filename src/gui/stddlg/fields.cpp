// Text fields and static texts of the standard dialogs.
#include <algorithm>
#include <cstring>

#include "core/str/str.h"
#include "gui/element/element.h"
#include "gui/stddlg/stddlg_internal.h"

namespace {

Rect ItemRect(ZKWIND* w, u16 index) {
  Rect r{};
  ZK_ELEMENT_GETPOS(w, index, &r);
  return r;
}

}  // namespace

void _ZK_STDDLG_FIELD(ZKWIND* w, u16 index, u16, u16, u32 maximum, const u8* label) {
  if (!w) return;
  const Rect r = ItemRect(w, index);
  if (!ZK_ELEMENT_ADD(w, ZK_ELEM_TEXT_FIELD, index, &r, 0, label, w->userData)) return;
  ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_MAXIMUM, &maximum);
}

void _ZK_STDDLG_SET_TEXT(ZKWIND* w, u16 index, const u8* text) {
  u8 t[256] = {0};
  if (text) STR_COPY(t, text);
  ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_PSTRING, t);
}

void _ZK_STDDLG_GET_TEXT(ZKWIND* w, u16 index, u8* out) {
  out[0] = 0;
  ZK_ELEMENT_GETVAL_BY_TYPE(w, index, ZK_VAL_PSTRING, out);
}

void _ZK_STDDLG_SET_CTEXT(ZKWIND* w, u16 index, const char* text) {
  ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_CSTRING, const_cast<char*>(text ? text : ""));
}

void _ZK_STDDLG_GET_CTEXT(ZKWIND* w, u16 index, char* out, u32 capacity) {
  // The field writes its whole text; room for the longest field (500) and
  // its 0 is taken here, then cut to the caller's capacity.
  char all[1024] = {0};
  ZK_ELEMENT_GETVAL_BY_TYPE(w, index, ZK_VAL_CSTRING, all);
  all[sizeof all - 1] = 0;
  const size_t n = std::min<size_t>(std::strlen(all), capacity - 1);
  std::memcpy(out, all, n);
  out[n] = 0;
}

void _ZK_STDDLG_STATIC(ZKWIND* w, u16 type, u16 index, const u8* text) {
  if (!w) return;
  const Rect r = ItemRect(w, index);
  ZK_ELEMENT_ADD(w, type, index, &r, 0, text, w->userData);
}
