// Element records: creation, removal, values, properties and radio groups.
#include "gui/element/element.h"

#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/drag/drag.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "core/tools/tools.h"
#include "platform/screen/screen.h"

namespace {

// Keeps the element list of a window: it makes and re-makes records, turns them back into
// placeholders, removes them, and reads or changes their values and properties. A (window, index)
// address is resolved first, then the element's hook is asked through _ZK_ELEMENT_CALL; for a
// value change, an answer of 0 lets the default action here go ahead. Hooks come from a table by
// type, so a type's hook has to be registered before elements of that type are added. Value
// changes are reported to the owner window, which may be closed in response.
constexpr u16 kTypeHooks = 128;
ZK_ELEMENT_HOOK gTypeHooks[kTypeHooks] = {};

// Types with a hook of their own (built-in types and widgets).
bool KnownType(u16 t) {
  // Types outside this list, such as 20, 23 or 26, get the placeholder hook in ZK_ELEMENT_ADD even
  // when a hook was registered for them.
  return (t >= 1 && t <= 19) || t == 21 || t == 22 || t == 24 || t == 25;
}

void SetRects(ZKELEMENT* e) {
  e->boundsRect = e->rect;
  e->focusRect = Rect{i16(e->rect.top - 2), i16(e->rect.left - 2), i16(e->rect.bottom + 2), i16(e->rect.right + 2)};
}

}  // namespace

u32 _ZK_ELEMENT_CALL(ZKELEMENT* e, i16 message, u16 first, uintptr_t second) {
  return (e && e->hook) ? e->hook(e, message, first, second, e->hookRef) : 0;
}

ZKELEMENT* _ZK_ELEMENT_RESOLVE(ZKWIND* w, u16 index) {
  if (!w) return nullptr;
  if (index == 0) return reinterpret_cast<ZKELEMENT*>(w);
  return ZK_ELEMENT_FIND_BY_INDEX(w->elements, index);
}

void ZK_ELEMENT_SET_TYPE_HOOK(u16 type, ZK_ELEMENT_HOOK hook) {
  if (type < kTypeHooks) gTypeHooks[type] = hook;
}

ZK_ELEMENT_HOOK ZK_ELEMENT_GET_TYPE_HOOK(u16 type) { return type < kTypeHooks ? gTypeHooks[type] : nullptr; }

ZKELEMENT* ZK_ELEMENT_FIND_BY_INDEX(ZKELEMENT* first, u16 index) {
  for (ZKELEMENT* e = first; e; e = e->next)
    if (e->index == index) return e;
  return nullptr;
}

ZKELEMENT* ZK_ELEMENT_ADD(ZKWIND* w, u16 type, u16 index, const Rect* rect, u16 value, const u8* title,
                          uintptr_t userValue) {
  if (!w) return nullptr;
  ZKELEMENT* e = index ? ZK_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr;
  if (e) {
    // Re-made in place: the list position stays, everything else is new.
    ZKELEMENT* next = e->next;
    ZKELEMENT* previous = e->previous;
    std::memset(e, 0, sizeof *e);
    e->next = next;
    e->previous = previous;
  } else {
    e = MEM_LLD_CREATE_BEFORE(&w->elements, u32(sizeof(ZKELEMENT)), MEM_FLAGS_DEFAULT);
    if (!e) return nullptr;
    // Picks the lowest free index: with 1, 2 and 4 in use, the new element becomes 3.
    if (!index)
      for (index = 1; ZK_ELEMENT_FIND_BY_INDEX(w->elements, index); ++index) {
      }
  }
  e->value = 0;
  e->index = index;
  e->link = value;
  e->type = type ? type : u16(ZK_ELEM_PLACEHOLDER);
  e->owner = w;
  e->userValue = userValue;
  e->flags |= ZK_ELEM_ENABLED | ZK_ELEM_VISIBLE;
  e->fontStyle = 0;
  e->fontSize = ap.fontSizes[0];
  STR_COPY_MAX(e->fontName, ap.fontNames[0], 63);
  if (rect) {
    e->rect = *rect;
    e->layoutRect = *rect;
    SetRects(e);
  }
  if (title && title[0]) STR_COPY(e->title, title);
  // Has to come before the KnownType test, which rejects 100.
  if (e->type == ZK_ELEM_COLOR_ICON) {
    e->type = ZK_ELEM_ICON_BUTTON;
    e->cursor = 1;
  } else if (e->type == ZK_ELEM_ICON_SET) {
    e->type = ZK_ELEM_ICON_BUTTON;
  }
  // An untitled push button in a dialog view gets its title and role from its index: 1 becomes the
  // default button, 2 and 3 cancel buttons. The index may be the one picked above.
  if (e->type == ZK_ELEM_PUSH_BUTTON && !e->title[0] && w->view && (w->view->flags & ZK_VIEW_FLAG_DIALOG)) {
    if (index == 1) {
      STR_COPY(e->title, GETRESSTR(2004, 8));
      e->flags |= ZK_ELEM_DEFAULT;
    } else if (index == 2 || index == 3) {
      STR_COPY(e->title, GETRESSTR(2004, 9));
      e->flags |= ZK_ELEM_CANCEL;
    }
  }
  if (KnownType(e->type)) {
    e->hook = ZK_ELEMENT_GET_TYPE_HOOK(e->type);
    if (!e->hook) e->hook = _ZK_ELEMENT_DUMMY_HOOK;
    if (e->type == ZK_ELEM_IMAGE_BUTTON) e->flags &= ~ZK_ELEM_FLAT;
  } else {
    e->hook = _ZK_ELEMENT_DUMMY_HOOK;
    e->cursor = 0;
    e->flags &= ~ZK_ELEM_IN_CHAIN;
  }
  if (_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_CREATED, 0, 0)) {
    // The hook that refused must not get the disposed message that ZK_ELEMENT_KILL sends through
    // ZK_ELEMENT_UNUSE.
    e->hook = _ZK_ELEMENT_DUMMY_HOOK;
    ZK_ELEMENT_KILL(w, e);
    return nullptr;
  }
  // The creation value is used up; left in place, it would be taken for the index of a linked
  // element by ZK_ELEMENT_DISPATCH_VALCHANGED and by tracking.
  e->link = 0;
  _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_LAYOUT, 0, 0);
  return e;
}

// Turns the element into an empty placeholder that keeps its index, rect and list position. The
// disposed message goes first, while the hook can still reach widgetState and widgetBlock, which
// are cleared and released after it.
void ZK_ELEMENT_UNUSE(ZKELEMENT* e) {
  if (!e) return;
  _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_DISPOSED, 0, 0);
  e->type = ZK_ELEM_PLACEHOLDER;
  e->hook = _ZK_ELEMENT_DUMMY_HOOK;
  e->focusDrawer = nullptr;
  e->widgetState = nullptr;
  e->hookRef = 0;
  if (e->widgetBlock) MEM_DISPOSE_PTR(&e->widgetBlock);
  e->flags &= ~(ZK_ELEM_LOCKED | ZK_ELEM_IN_CHAIN);
  e->cursor = 0;
  e->link = 0;
  e->group = 0;
  SetRects(e);
}

// Focus and drag flavors are given up while the element is still whole and listed; unlinking comes
// last because the steps before it use the record.
void ZK_ELEMENT_KILL(ZKWIND* w, ZKELEMENT* e) {
  if (!w || !e) return;
  if (gFOCUSWINDOW == w && (e->flags & ZK_ELEM_FOCUSED)) ZK_WIND_SETFOCUS(w, 0);
  _ZK_WIND_FOCUS_FORGET(w, e->index);
  ZK_DRAG_REMOVE_ELEMENT_FLAVOR(w, e->index, 0);
  ZK_ELEMENT_UNUSE(e);
  MEM_LLD_DELETE(e, &w->elements);
}

ZKELEMENT* ZK_ELEMENT_FIND_DEFAULT(ZKELEMENT* first) {
  for (ZKELEMENT* e = first; e; e = e->next)
    if ((e->flags & (ZK_ELEM_VISIBLE | ZK_ELEM_DEFAULT)) == (ZK_ELEM_VISIBLE | ZK_ELEM_DEFAULT)) return e;
  return nullptr;
}

ZKELEMENT* ZK_ELEMENT_FIND_CANCEL(ZKELEMENT* first) {
  for (ZKELEMENT* e = first; e; e = e->next)
    if ((e->flags & (ZK_ELEM_VISIBLE | ZK_ELEM_CANCEL)) == (ZK_ELEM_VISIBLE | ZK_ELEM_CANCEL)) return e;
  return nullptr;
}

u32 ZK_ELEMENT_DISPATCH_MESSAGE(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, u32 spare) {
  if (!e) return 0;
  if (e->parent && e->parent->hook) {
    // The parent may take the message by a non-zero answer, and then block.result is returned.
    // Otherwise the message goes to block.element, which the parent may have replaced, with the
    // original arguments.
    ZK_ELEMENT_PARENT_MSG block{e, message, first, second, spare, 0};
    if (_ZK_ELEMENT_CALL(e->parent, ZK_ELEM_MSG_PARENT, 0, reinterpret_cast<uintptr_t>(&block))) return block.result;
    return _ZK_ELEMENT_CALL(block.element, message, first, second);
  }
  return _ZK_ELEMENT_CALL(e, message, first, second);
}

u16 ZK_ELEMENT_GETVAL(ZKWIND* w, u16 index) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  // Only the low 16 bits are returned: a stored 70000 reads as 4464.
  return e ? u16(e->value) : 0;
}

void ZK_ELEMENT_SETVAL(ZKWIND* w, u16 index, u16 value) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e) return;
  ZKWIND* owner = e->owner;
  if (e->value == value || (e->flags & ZK_ELEM_LOCKED)) return;
  // A radio button in a group cannot be switched off directly; it goes off when another member is
  // set.
  if (e->type == ZK_ELEM_RADIO && e->group && value == 0) return;
  u16 v = value;
  // A non-zero answer means the hook has dealt with the value, so storing, drawing and the report
  // to the window are skipped.
  if (!_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_SET_VALUE, ZK_VAL_U16, reinterpret_cast<uintptr_t>(&v))) {
    e->value = value;
    ZK_ELEMENT_DRAW(e);
    _ZK_WIND_CALL(owner, ZK_WMSG_VALUE_CHANGED, 0, e, reinterpret_cast<void*>(uintptr_t(e->value)));
  }
  // The other members go off after the new one is on: with B set in a group, setting C to 1
  // reports C first and then B. The hook or the window's handler may have closed the window, hence
  // the existence test.
  if (value && e->group && ZK_WIND_EXISTS(owner)) {
    for (ZKELEMENT* o = owner->elements; o; o = o->next) {
      if (o == e || o->group != e->group || o->value == 0) continue;
      o->value = 0;
      ZK_ELEMENT_DRAW(o);
      _ZK_WIND_CALL(owner, ZK_WMSG_VALUE_CHANGED, 0, o, nullptr);
    }
  }
}

u16 ZK_ELEMENT_FLIP(ZKWIND* w, u16 index) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e) return 0;
  const u16 was = u16(e->value);
  ZK_ELEMENT_SETVAL(w, index, was ? 0 : 1);
  // Parameter 1 sets this report apart from the one with 0 that ZK_ELEMENT_SETVAL sends; it goes
  // out even if the element was locked and kept its value.
  _ZK_WIND_CALL(e->owner, ZK_WMSG_VALUE_CHANGED, 1, e, reinterpret_cast<void*>(uintptr_t(e->value)));
  return was ? 0 : 1;
}

void ZK_ELEMENT_HILITESHORT(ZKWIND* w, u16 index) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e || (e->type != ZK_ELEM_PUSH_BUTTON && e->type != ZK_ELEM_ICON_BUTTON && e->type != ZK_ELEM_IMAGE_BUTTON))
    return;
  const u16 old = u16(e->value);
  ZK_ELEMENT_SETVAL(w, index, 4);
  if (e->owner && e->owner->view) PLAT_SCREEN_DAMAGE();
  WAIT_FRAMES(4);
  ZK_ELEMENT_SETVAL(w, index, old);
}

u32 ZK_ELEMENT_SETVAL_BY_TYPE(ZKWIND* w, u16 index, u16 valueType, void* value) {
  if (!index) return 0;
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e || (e->flags & ZK_ELEM_LOCKED)) return 0;
  return _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_SET_VALUE, valueType, reinterpret_cast<uintptr_t>(value));
}

u32 ZK_ELEMENT_GETVAL_BY_TYPE(ZKWIND* w, u16 index, u16 valueType, void* result) {
  if (!index) return 0;
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e) return 0;
  return _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_GET_VALUE, valueType, reinterpret_cast<uintptr_t>(result));
}

// Codes that return 1 at once are settled here; those that break store their field and are then
// also offered to the hook, as are unknown codes. A null value fails wherever it would be read.
u8 ZK_ELEMENT_SET_PROPERTY(ZKWIND* w, u16 index, u16 code, void* value) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e) return 0;
  const u8* bytes = static_cast<const u8*>(value);
  switch (code) {
    case 12:
      // The pointer itself is kept, not what it points to, so the object has to outlive its use by
      // the element; the same holds for the parent below.
      e->attachment = value;
      break;
    case 13:
      e->parent = static_cast<ZKELEMENT*>(value);
      return 1;
    case 14:
      if (!bytes) return 0;
      ZK_ELEMENT_SETVIS(w, index, bytes[0]);
      return 1;
    case 15:
      if (!bytes) return 0;
      // The low two bits land in flag bits 8 and 9: 2 becomes 0x200, and 5 counts as 1.
      e->flags = (e->flags & ~ZK_ELEM_STYLE_MASK) | (u32(bytes[0] & 3) << 8);
      break;
    case 16:
      if (!bytes) return 0;
      if (bytes[0]) e->flags &= ~ZK_ELEM_NOT_TRACKABLE;
      else e->flags |= ZK_ELEM_NOT_TRACKABLE;
      break;
    case 17: {
      if (!bytes) return 0;
      u16 v;
      std::memcpy(&v, bytes, 2);
      if (v != e->variant) {
        e->variant = v;
        if (e->type == ZK_ELEM_LABEL) e->flags = (e->flags & ~ZK_ELEM_STYLE_MASK) | (v == 1 ? 0x100u : 0u);
        ZK_ELEMENT_DRAW(e);
      }
      break;
    }
    case 18:
      if (!bytes) return 0;
      std::memcpy(&e->cursor, bytes, 2);
      break;
    case 19:
      if (!bytes) return 0;
      std::memcpy(&e->group, bytes, 2);
      break;
    case 20:
      if (!bytes) return 0;
      _ZK_ELEMENT_SETTEXT(w, index, bytes);
      return 1;
    case 28:
      if (!bytes) return 0;
      STR_COPY_MAX(e->tooltip, bytes, 63);
      return 1;
    case 29:
      if (!bytes) return 0;
      if (bytes[0]) e->flags |= ZK_ELEM_BLINKS;
      else {
        e->flags &= ~ZK_ELEM_BLINKS;
        ZK_ELEMENT_DRAW(e);
      }
      return 1;
    case 30:
      if (!bytes) return 0;
      std::memcpy(&e->fontSize, bytes, 2);
      break;
    case 31:
      if (!bytes) return 0;
      std::memcpy(&e->fontStyle, bytes, 2);
      break;
    case 32:
      if (!bytes) return 0;
      STR_COPY_MAX(e->fontName, bytes, 63);
      break;
    case 37: {
      if (!bytes) return 0;
      u16 v;
      std::memcpy(&v, bytes, 2);
      e->maximum = v;
      break;
    }
    case 39:
      if (value) e->flags |= ZK_ELEM_FLAT;
      break;
    default:
      break;
  }
  // The hook's sense is turned round: its 0 becomes success here.
  return _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_SET_PROPERTY, code, reinterpret_cast<uintptr_t>(value)) ? 0 : 1;
}

// The caller's buffer has to fit the code: a pointer for 12 and 13, one byte for 14 to 16, two for
// 17 and 19, and a full Pascal string for 20.
u8 ZK_ELEMENT_GET_PROPERTY(ZKWIND* w, u16 index, u16 code, void* result) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e || !result) return 0;
  u8* out = static_cast<u8*>(result);
  switch (code) {
    case 12: std::memcpy(out, &e->attachment, sizeof(void*)); return 1;
    case 13: std::memcpy(out, &e->parent, sizeof(void*)); return 1;
    case 14: out[0] = (e->flags & ZK_ELEM_VISIBLE) ? 1 : 0; return 1;
    case 15: out[0] = u8((e->flags & ZK_ELEM_STYLE_MASK) >> 8); return 1;
    case 16: out[0] = (e->flags & ZK_ELEM_NOT_TRACKABLE) ? 0 : 1; return 1;
    case 17: std::memcpy(out, &e->variant, 2); return 1;
    case 19: std::memcpy(out, &e->group, 2); return 1;
    case 20: STR_COPY(out, e->title); return 1;
    default: break;
  }
  return _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_GET_PROPERTY, code, reinterpret_cast<uintptr_t>(result)) ? 0 : 1;
}

u8 ZK_ELEMENT_SET_PROPERTY_BY_VAL(ZKWIND* w, u16 index, u16 code, u16 value) {
  switch (code) {
    case 11: case 17: case 18: case 19: case 26: case 38: case 48:
      // The address of value is good for this call only, so codes that keep the pointer, such as
      // 12 and 13, cannot be let in.
      return ZK_ELEMENT_SET_PROPERTY(w, index, code, &value);
    case 14: case 15: case 16: case 29: case 45: case 47: {
      // One byte is read for these codes; the buffer is two wide so that no
      // path of the shared setter can read past it.
      u8 b[2] = {u8(value), 0};
      return ZK_ELEMENT_SET_PROPERTY(w, index, code, b);
    }
    default:
      return 0;
  }
}

u8 ZK_ELEMENT_SETSHADOWICON(ZKWIND* w, u16 index, u8 style) { return ZK_ELEMENT_SET_PROPERTY(w, index, 15, &style); }
u8 ZK_ELEMENT_SETVARIANT(ZKWIND* w, u16 index, u16 variant) {
  return ZK_ELEMENT_SET_PROPERTY(w, index, 17, &variant);
}
u8 ZK_ELEMENT_SETGROUP(ZKWIND* w, u16 index, u16 group) { return ZK_ELEMENT_SET_PROPERTY(w, index, 19, &group); }

u32 ZK_ELEMENT_SETBAR(ZKWIND* w, u16 index, f32 value, f32 maximum) {
  // Negative amounts and NaN fail the comparison and become 0; fractions are cut off, so 2.9 gives
  // 2.
  u32 m = maximum > 0 ? u32(maximum) : 0;
  u32 v = value > 0 ? u32(value) : 0;
  ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_MAXIMUM, &m);
  return ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_U32, &v);
}

void ZK_ELEMENT_DISPATCH_VALCHANGED(ZKELEMENT* e, u16 parameter) {
  if (!e || !e->owner) return;
  if (e->link) {
    // Looked up by index at each report, so a link to a removed element falls through to the
    // window. A non-zero answer from the linked element keeps the window from hearing of the
    // change.
    ZKELEMENT* linked = ZK_ELEMENT_FIND_BY_INDEX(e->owner->elements, e->link);
    if (linked && linked->hook) {
      u16 sender = e->index;
      if (_ZK_ELEMENT_CALL(linked, ZK_ELEM_MSG_LINKED_VALUE, parameter, reinterpret_cast<uintptr_t>(&sender))) return;
    }
  }
  _ZK_WIND_CALL(e->owner, ZK_WMSG_VALUE_CHANGED, i16(parameter), e, reinterpret_cast<void*>(uintptr_t(e->value)));
}
