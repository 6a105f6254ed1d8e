// Elements: the controls of a window (buttons, check boxes, labels, pictures
// and the attachment points of every widget). An element is a node of its
// window's element list, newest first: drawing runs from the head, clicks
// search from the newest, point searches from the oldest. Each element has
// one hook that receives numbered messages; values and properties pass
// through it, so widgets extend both.
//
// Most calls address an element as (window, index); index 0 takes the first
// argument as the element itself. A null window, an unknown index or a null
// element does nothing and answers 0.
//
// Main thread only. Drawing takes the drawing lock (GDI_ENTER) of the owner
// window's view.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"

struct ZKWIND;
struct ZKELEMENT;
struct ZK_VIEW;

// The element hook: (element, message, first argument, second argument,
// hook reference). The second argument carries pointers, so it is
// pointer-wide on this host.
using ZK_ELEMENT_HOOK = u32 (*)(ZKELEMENT* element, i16 message, u16 first, uintptr_t second, uintptr_t ref);
using ZK_ELEMENT_FOCUS_DRAWER = void (*)(ZKELEMENT* element, u8 focused);

// Element messages.
enum : i16 {
  ZK_ELEM_MSG_DRAW = 1,
  ZK_ELEM_MSG_ERASE = 2,
  ZK_ELEM_MSG_FOCUS_FRAME = 3,
  ZK_ELEM_MSG_KEY = 4,
  ZK_ELEM_MSG_FOCUS_GAINED = 5,
  ZK_ELEM_MSG_FOCUS_LOST = 6,
  ZK_ELEM_MSG_TRACK = 7,
  ZK_ELEM_MSG_HIT_TEST = 8,
  ZK_ELEM_MSG_WHEEL = 9,
  ZK_ELEM_MSG_CREATED = 10,
  ZK_ELEM_MSG_DISPOSED = 11,
  ZK_ELEM_MSG_IDLE = 12,
  ZK_ELEM_MSG_CURSOR = 13,
  ZK_ELEM_MSG_STATE = 14,
  ZK_ELEM_MSG_VISIBILITY = 15,
  ZK_ELEM_MSG_SET_VALUE = 16,
  ZK_ELEM_MSG_GET_VALUE = 17,
  ZK_ELEM_MSG_TITLE = 18,
  ZK_ELEM_MSG_LAYOUT = 20,
  ZK_ELEM_MSG_CONTEXT_CLICK = 21,
  ZK_ELEM_MSG_CONTEXT_ITEM = 22,
  ZK_ELEM_MSG_LINKED_VALUE = 23,
  ZK_ELEM_MSG_PARENT = 24,
  ZK_ELEM_MSG_SET_PROPERTY = 25,
  ZK_ELEM_MSG_GET_PROPERTY = 26,
};

// Element flags.
enum : u32 {
  ZK_ELEM_ENABLED = 0x1,
  ZK_ELEM_VISIBLE = 0x2,
  ZK_ELEM_FOCUSED = 0x4,
  ZK_ELEM_IN_CHAIN = 0x8,
  ZK_ELEM_DEFAULT = 0x10,
  ZK_ELEM_CANCEL = 0x20,
  ZK_ELEM_DRAG_TARGET = 0x40,
  ZK_ELEM_NOT_TRACKABLE = 0x80,
  ZK_ELEM_STYLE_MASK = 0x300,
  ZK_ELEM_LOCKED = 0x400,
  ZK_ELEM_KEEP_RECT = 0x8000,
  ZK_ELEM_BLINKS = 0x40000,
  ZK_ELEM_BLINK_DRAWN = 0x80000,
  ZK_ELEM_WIDGET_RESERVED = 0x100000,
  ZK_ELEM_FLAT = 0x200000,
};

// Element types.
enum : u16 {
  ZK_ELEM_PUSH_BUTTON = 1,
  ZK_ELEM_CHECK_BOX = 2,
  ZK_ELEM_RADIO = 3,
  ZK_ELEM_ICON_SET = 4,     // becomes 7
  ZK_ELEM_PLACEHOLDER = 5,
  ZK_ELEM_PICTURE = 6,
  ZK_ELEM_ICON_BUTTON = 7,
  ZK_ELEM_LABEL = 8,
  ZK_ELEM_PROGRESS = 9,
  ZK_ELEM_SEPARATOR = 10,
  ZK_ELEM_GROUP_BOX = 11,
  ZK_ELEM_LCD = 12,
  ZK_ELEM_SLIDER = 13,
  ZK_ELEM_TEXT_FIELD = 14,
  ZK_ELEM_ROW_VIEW = 15,
  ZK_ELEM_POPUP = 16,
  ZK_ELEM_RASTER = 17,
  ZK_ELEM_COLOR_PICKER = 18,
  ZK_ELEM_TAB_CONTROL = 19,
  ZK_ELEM_VU_METER = 21,
  ZK_ELEM_DIVIDER = 22,
  ZK_ELEM_IMAGE_BUTTON = 24,
  ZK_ELEM_GRADIENT_BUTTON = 25,
  ZK_ELEM_COLOR_ICON = 100, // becomes 7
};

// Value types of messages 16 and 17.
enum : u16 {
  ZK_VAL_U8 = 1, ZK_VAL_U8B = 2, ZK_VAL_I16 = 3, ZK_VAL_U16 = 4, ZK_VAL_I32 = 5, ZK_VAL_U32 = 6,
  ZK_VAL_F32 = 7, ZK_VAL_SMPTE = 8, ZK_VAL_TIMECODE = 9, ZK_VAL_HEX = 10, ZK_VAL_ZKT = 11,
  ZK_VAL_HMSF = 12, ZK_VAL_HEX_DIGITS = 13, ZK_VAL_PSTRING = 14, ZK_VAL_RGB = 15, ZK_VAL_CSTRING = 16,
  ZK_VAL_MAXIMUM = 17, ZK_VAL_MINIMUM = 18, ZK_VAL_STEP = 19, ZK_VAL_PAGE = 20, ZK_VAL_UTF8 = 23,
};

struct ZKELEMENT {
  ZKELEMENT* next;
  ZKELEMENT* previous;
  ZK_ELEMENT_FOCUS_DRAWER focusDrawer;
  ZK_ELEMENT_HOOK hook;
  ZKWIND* owner;
  ZKELEMENT* parent;
  u16 type;
  u16 index;
  u16 cursor;
  u16 link;         // the creation value while the element is made, then a linked element's index
  u16 group;
  u16 variant;
  u32 flags;
  u32 maximum;
  u32 value;
  u32 step;
  void* attachment;
  Rect rect;
  Rect focusRect;
  Rect boundsRect;
  Str255 title;
  RGBColor color;
  u8 fontName[64];
  u16 fontStyle;
  u16 fontSize;
  u8 tooltip[64];
  void* widgetState;
  uintptr_t hookRef;
  void* widgetBlock;
  void* nativeControl;
  uintptr_t userValue;  // windows built from an item list pass their user data
  // The rectangle the element was made or last placed with, before its
  // type laid it out (a label shrinks to its title): a field or a static
  // text made later on the element takes this one.
  Rect layoutRect;
};

// A child's message offered to its parent (message 24).
struct ZK_ELEMENT_PARENT_MSG {
  ZKELEMENT* element;
  i16 message;
  u16 first;
  uintptr_t second;
  u32 spare;
  u32 result;
};

// The hooks of the built-in types and the widgets register here (a type
// without a registered hook gets the placeholder hook). Types 4 and 100 use
// the hook of type 7.
void ZK_ELEMENT_SET_TYPE_HOOK(u16 type, ZK_ELEMENT_HOOK hook);
ZK_ELEMENT_HOOK ZK_ELEMENT_GET_TYPE_HOOK(u16 type);

// --- Records and values ---------------------------------------------------------
ZKELEMENT* ZK_ELEMENT_FIND_BY_INDEX(ZKELEMENT* first, u16 index);
// Adds (or, for an index in use, re-makes in place) an element; the element
// or null (no window, no memory, or its hook refused message 10).
ZKELEMENT* ZK_ELEMENT_ADD(ZKWIND* w, u16 type, u16 index, const Rect* rect, u16 value, const u8* title,
                          uintptr_t userValue);
void ZK_ELEMENT_UNUSE(ZKELEMENT* e);
void ZK_ELEMENT_KILL(ZKWIND* w, ZKELEMENT* e);
ZKELEMENT* ZK_ELEMENT_FIND_DEFAULT(ZKELEMENT* first);
ZKELEMENT* ZK_ELEMENT_FIND_CANCEL(ZKELEMENT* first);
u32 ZK_ELEMENT_DISPATCH_MESSAGE(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, u32 spare);
u16 ZK_ELEMENT_GETVAL(ZKWIND* w, u16 index);
void ZK_ELEMENT_SETVAL(ZKWIND* w, u16 index, u16 value);
u16 ZK_ELEMENT_FLIP(ZKWIND* w, u16 index);
void ZK_ELEMENT_HILITESHORT(ZKWIND* w, u16 index);
u32 ZK_ELEMENT_SETVAL_BY_TYPE(ZKWIND* w, u16 index, u16 valueType, void* value);
u32 ZK_ELEMENT_GETVAL_BY_TYPE(ZKWIND* w, u16 index, u16 valueType, void* result);
u8 ZK_ELEMENT_SET_PROPERTY(ZKWIND* w, u16 index, u16 code, void* value);
u8 ZK_ELEMENT_GET_PROPERTY(ZKWIND* w, u16 index, u16 code, void* result);
u8 ZK_ELEMENT_SET_PROPERTY_BY_VAL(ZKWIND* w, u16 index, u16 code, u16 value);
u8 ZK_ELEMENT_SETSHADOWICON(ZKWIND* w, u16 index, u8 style);
u8 ZK_ELEMENT_SETVARIANT(ZKWIND* w, u16 index, u16 variant);
u8 ZK_ELEMENT_SETGROUP(ZKWIND* w, u16 index, u16 group);
u32 ZK_ELEMENT_SETBAR(ZKWIND* w, u16 index, f32 value, f32 maximum);
void ZK_ELEMENT_DISPATCH_VALCHANGED(ZKELEMENT* e, u16 parameter);

// --- Drawing, state, focus, tracking, hit testing -------------------------------
void ZK_ELEMENT_DRAW(ZKELEMENT* e);
void _ZK_ELEMENT_DRAW_ALL(ZKELEMENT* first);
void ZK_ELEMENT_UNDRAW(ZKELEMENT* e);
void ZK_ELEMENT_SETVIS(ZKWIND* w, u16 index, u8 visible);
void ZK_ELEMENT_SETSTATE(ZKWIND* w, u16 index, u8 enabled);
void ZK_ELEMENT_SETPOS_EXTENDED(ZKWIND* w, u16 index, const Rect* rect, u8 redraw);
u8 ZK_ELEMENT_GETSTATE(ZKWIND* w, u16 index);
u8 ZK_ELEMENT_GETVIS(ZKWIND* w, u16 index);
u8 ZK_ELEMENT_GETPOS(ZKWIND* w, u16 index, Rect* out);
void _ZK_ELEMENT_SETTEXT(ZKWIND* w, u16 index, const u8* text);
void _ZK_ELEMENT_SETFOCUS(ZKELEMENT* e, u8 focused);
u8 _ZK_ELEMENT_KEY(ZKELEMENT* e, u16 key);
// The point packed as (vertical in the low half, horizontal in the high half).
u8 _ZK_ELEMENT_TRACK(ZKELEMENT* e, u32 point);
u16 _ZK_ELEMENT_DETERMIN_CURSOR(ZKELEMENT* e, Point p);
ZKELEMENT* ZK_ELEMENT_FIND_BY_POINT(ZKELEMENT* first, Point p);
ZKELEMENT* ZK_ELEMENT_FIND_BY_CLICK(ZKELEMENT* first, Point p);
u32 _ZK_ELEMENT_DUMMY_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);

// Module internals shared by the element and window files: the element of
// a (window, index) address, and one message to an element's own hook.
ZKELEMENT* _ZK_ELEMENT_RESOLVE(ZKWIND* w, u16 index);
u32 _ZK_ELEMENT_CALL(ZKELEMENT* e, i16 message, u16 first, uintptr_t second);

inline u32 ZK_ELEMENT_PACK_POINT(Point p) { return u32(u16(p.v)) | (u32(u16(p.h)) << 16); }
