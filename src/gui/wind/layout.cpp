// Window layout scripts: a tree of boxes written as a flat run of words,
// walked depth-first by one cursor. Each node divides its rectangle among
// its children; element nodes move an element into their box with a margin
// by element type. A node reports in its rectangle how far its content
// reached, so later boxes start where earlier ones ended.
#include <algorithm>
#include <cstring>

#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/rv/rv.h"
#include "gui/wind/wind.h"

namespace {

enum : u32 { kElement = 0, kGroup = 1, kMargin = 2, kSplit = 3, kEqual = 4, kStack = 5, kCentre = 6, kDivided = 7 };
enum : u32 { kLeft = 8, kTop = 9, kRight = 10, kBottom = 11 };
constexpr u32 kPercent = 13;
constexpr u16 kFullArea = 36;
constexpr i16 kDividerWidth = 4;

using Cursor = ZK_WIND_LAYOUT_CURSOR;

// The next n words, or null (and nothing read) when fewer remain: a node
// cut short places nothing rather than reading past the script.
const u32* Take(Cursor* c, u32 n) {
  if (!c->at || u32(c->end - c->at) < n) {
    c->at = c->end;
    return nullptr;
  }
  const u32* w = c->at;
  c->at += n;
  return w;
}

// Children left to read: every node takes at least its opcode, so a count
// larger than the script stops with it.
bool More(const Cursor* c) { return c->at && c->at < c->end; }

bool Horizontal(u32 direction) { return direction == kLeft || direction == kRight; }
i32 Width(const Rect& r) { return r.right - r.left; }
i32 Height(const Rect& r) { return r.bottom - r.top; }
i32 Extent(const Rect& r, u32 direction) { return Horizontal(direction) ? Width(r) : Height(r); }

void Place(ZKWIND* w, u32 index, Rect r) {
  if (index && ZK_ELEMENT_FIND_BY_INDEX(w->elements, u16(index))) ZK_ELEMENT_SETPOS_EXTENDED(w, u16(index), &r, 0);
}

// The element's full area when it tells it (pane containers do): the
// answer is recognised by the rectangle being written.
bool FullArea(ZKWIND* w, u16 index, Rect* out) {
  const Rect unset{-32768, -32768, -32768, -32768};
  Rect r = unset;
  ZK_ELEMENT_GET_PROPERTY(w, index, kFullArea, &r);
  if (std::memcmp(&r, &unset, sizeof r) == 0) return false;
  *out = r;
  return true;
}

// The insets an element type keeps around its box: taken off before the
// element is moved, given back after (moves of the top or left stay).
struct Margin {
  i16 top = 0, left = 0, bottom = 0, right = 0;  // given back afterwards
  i16 movedTop = 0, movedLeft = 0;               // kept
};

Margin MarginOf(const ZKELEMENT* e) {
  Margin m;
  switch (e->type) {
    case ZK_ELEM_PLACEHOLDER:
    case ZK_ELEM_DIVIDER:
      break;
    case ZK_ELEM_TEXT_FIELD:
      m.movedLeft = 1;
      m.top = m.left = m.bottom = 3;
      m.right = 3 + 12;
      break;
    case ZK_ELEM_POPUP:
      m.top = m.left = m.bottom = 3;
      m.right = 3 + 12;
      break;
    case ZK_ELEM_ROW_VIEW: {
      m.movedTop = m.movedLeft = 3;
      const auto* rv = static_cast<const N_RowView*>(e->widgetState);
      if (rv && rv->vBar > 0) m.right = 20;
      if (rv && rv->hBar > 0) m.bottom = 20;
      break;
    }
    case ZK_ELEM_TAB_CONTROL:
      m.movedTop = 3;
      break;
    default:
      m.top = m.left = m.bottom = m.right = 3;
      break;
  }
  return m;
}

void LayElement(ZKWIND* w, Rect* r, u32 index) {
  if (!index || Width(*r) == 0 || Height(*r) == 0) return;
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, u16(index));
  if (!e) return;
  const Margin m = MarginOf(e);
  Rect box{i16(r->top + m.movedTop + m.top), i16(r->left + m.movedLeft + m.left), i16(r->bottom - m.bottom),
           i16(r->right - m.right)};
  ZK_ELEMENT_SETPOS_EXTENDED(w, u16(index), &box, 0);
  FullArea(w, u16(index), &box);
  box.top = i16(box.top - m.top);
  box.left = i16(box.left - m.left);
  box.bottom = i16(box.bottom + m.bottom);
  box.right = i16(box.right + m.right);
  r->bottom = box.bottom;
  r->right = box.right;
}

void Node(ZKWIND* w, Rect* r, Cursor* c);

void LayGroup(ZKWIND* w, Rect* r, Cursor* c, u32 box) {
  Rect child{i16(r->top + 16), i16(r->left + 8), i16(r->bottom - 8), i16(r->right - 8)};
  Node(w, &child, c);
  DRW_INSETRECT(&child, -4, -4);
  Place(w, box, child);
}

void LayMargin(ZKWIND* w, Rect* r, Cursor* c, const u32* o) {
  Rect child{i16(r->top + i16(o[1])), i16(r->left + i16(o[0])), i16(r->bottom - i16(o[3])),
             i16(r->right - i16(o[2]))};
  Node(w, &child, c);
  if (Height(*r) && Width(*r)) r->bottom = i16(child.bottom + i16(o[3]));
}

Rect Union(const Rect& a, const Rect& b) {
  return Rect{std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom),
              std::max(a.right, b.right)};
}

// Split and split with divider (divider 0: none): s the first part, s2 the
// second part.
void LaySplit(ZKWIND* w, Rect* r, Cursor* c, u32 direction, u32 s, u32 s2, u32 divider) {
  const bool across = Horizontal(direction);
  const i32 extent = Extent(*r, direction);
  if (extent < i32(s + s2)) {
    if (across) r->right = i16(r->left + i32(s + s2));
    else r->bottom = i16(r->top + i32(s + s2));
  } else {
    s2 = u32(extent) - s;
  }
  const i16 gap = divider ? kDividerWidth : 0;
  Rect first = *r, second = *r, bar{};
  switch (direction) {
    case kLeft:
      first.right = i16(r->left + i32(s));
      Node(w, &first, c);
      bar = Rect{r->top, first.right, r->bottom, i16(first.right + gap)};
      second.left = i16(first.right + gap);
      second.right = i16(second.left + i32(s2) - gap);
      break;
    case kRight:
      first.left = i16(r->right - i32(s));
      Node(w, &first, c);
      bar = Rect{r->top, i16(first.left - gap), r->bottom, first.left};
      second.right = i16(first.left - gap);
      break;
    case kTop:
      first.bottom = i16(r->top + i32(s));
      Node(w, &first, c);
      bar = Rect{first.bottom, r->left, i16(first.bottom + gap), r->right};
      second.top = i16(first.bottom + gap);
      second.bottom = i16(second.top + i32(s2) - gap);
      break;
    default:  // kBottom
      first.top = i16(r->bottom - i32(s));
      Node(w, &first, c);
      bar = Rect{i16(first.top - gap), r->left, first.top, r->right};
      second.bottom = i16(first.top - gap);
      break;
  }
  if (divider) Place(w, divider, bar);
  Node(w, &second, c);
  if (direction == kTop) {
    Rect used = divider ? Union(first, bar) : first;
    used = Union(used, second);
    r->top = std::max(r->top, used.top);
    r->left = std::max(r->left, used.left);
    r->bottom = std::min(r->bottom, used.bottom);
    r->right = std::min(r->right, used.right);
  }
}

void LayEqual(ZKWIND* w, Rect* r, Cursor* c, u32 direction, u32 count, u32 gap) {
  if (!count) return;
  const bool across = Horizontal(direction);
  const i32 start = across ? r->left : r->top;
  const u32 cell = u32(across ? Width(*r) : Height(*r)) / count;
  Rect last = *r;
  for (u32 i = 0; i < count && More(c); ++i) {
    Rect box = *r;
    const i16 from = i16(start + i32(i * cell + gap)), to = i16(start + i32((i + 1) * cell));
    if (across) box.left = from, box.right = to;
    else box.top = from, box.bottom = to;
    Node(w, &box, c);
    last = box;
  }
  if (!across) r->bottom = last.bottom;
}

void LayStack(ZKWIND* w, Rect* r, Cursor* c, u32 direction, u32 count, u32 size) {
  const i16 s = i16(size);
  Rect cell = *r;
  switch (direction) {
    case kLeft: cell.right = i16(r->left + s); break;
    case kTop: cell.bottom = i16(r->top + s); break;
    case kRight: cell.left = i16(r->right - s); break;
    default: cell.top = i16(r->bottom - s); break;
  }
  for (u32 i = 0; i < count && More(c); ++i) {
    Rect box = cell;
    Node(w, &box, c);
    switch (direction) {
      case kLeft: cell = Rect{r->top, box.right, r->bottom, i16(box.right + s)}; break;
      case kTop: cell = Rect{box.bottom, r->left, i16(box.bottom + s), r->right}; break;
      case kRight: cell = Rect{r->top, i16(cell.left - s), r->bottom, cell.left}; break;
      default: cell = Rect{i16(cell.top - s), r->left, cell.top, r->right}; break;
    }
  }
}

void LayCentre(ZKWIND* w, Rect* r, Cursor* c, u32 direction, u32 middle) {
  const i16 d = i16((Extent(*r, direction) - i32(middle)) >> 1);
  Rect mid = *r, near = *r, far = *r;
  if (Horizontal(direction)) {
    mid.left = i16(r->left + d);
    mid.right = i16(r->right - d);
    near.right = i16(r->left + d);  // the left part
    far.left = i16(r->right - d);   // the right part
  } else {
    mid.top = i16(r->top + d);
    mid.bottom = i16(r->bottom - d);
    near.bottom = i16(r->top + d);
    far.top = i16(r->bottom - d);
  }
  Node(w, &mid, c);
  // From the right or the bottom the second child takes the far side.
  const bool flipped = direction == kRight || direction == kBottom;
  Node(w, flipped ? &far : &near, c);
  Node(w, flipped ? &near : &far, c);
}

bool Direction(u32 d) { return d >= kLeft && d <= kBottom; }

void Node(ZKWIND* w, Rect* r, Cursor* c) {
  if (r->right < r->left) r->right = r->left;
  if (r->bottom < r->top) r->bottom = r->top;
  const u32* op = Take(c, 1);
  if (!op) return;
  switch (*op) {
    case kElement:
      if (const u32* o = Take(c, 1)) LayElement(w, r, o[0]);
      return;
    case kGroup:
      if (const u32* o = Take(c, 1)) LayGroup(w, r, c, o[0]);
      return;
    case kMargin:
      if (const u32* o = Take(c, 4)) LayMargin(w, r, c, o);
      return;
    case kSplit: {
      const u32* o = Take(c, 3);
      if (!o) return;
      const u32 direction = o[0];
      u32 s = o[2];
      if (o[1] == kPercent) {
        const u32* least = Take(c, 1);
        if (!least) return;
        s = u32(Extent(*r, direction)) * s / 100;
        s = std::max(s, least[0]);
      }
      const u32* second = Take(c, 1);
      if (!second || !Direction(direction)) return;
      LaySplit(w, r, c, direction, s, second[0], 0);
      return;
    }
    case kDivided: {
      const u32* o = Take(c, 4);
      if (!o || !Direction(o[0])) return;
      u32 s = o[2];
      Rect bar{};
      if (o[1] && ZK_ELEMENT_GETPOS(w, u16(o[1]), &bar)) {
        // The divider stays where the user dragged it.
        i32 at = 0;
        switch (o[0]) {
          case kLeft: at = bar.left - r->left; break;
          case kTop: at = bar.top - r->top; break;
          case kRight: at = r->right - bar.right; break;
          default: at = r->bottom - bar.bottom; break;
        }
        if (at > i32(s)) s = u32(at);
      }
      LaySplit(w, r, c, o[0], s, o[3], o[1]);
      return;
    }
    case kEqual:
      if (const u32* o = Take(c, 3)) LayEqual(w, r, c, o[0], o[1], o[2]);
      return;
    case kStack:
      if (const u32* o = Take(c, 3); o && Direction(o[0])) LayStack(w, r, c, o[0], o[1], o[2]);
      return;
    case kCentre:
      if (const u32* o = Take(c, 2); o && Direction(o[0])) LayCentre(w, r, c, o[0], o[1]);
      return;
    default:
      return;  // an unknown opcode reads only itself
  }
}

}  // namespace

void _ZK_WIND_LAYOUT_RECT(ZKWIND* w, Rect* rect, ZK_WIND_LAYOUT_CURSOR* cursor) {
  if (!w || !rect || !cursor) return;
  Node(w, rect, cursor);
}

void ZK_WIND_LAYOUT_WORDS(ZKWIND* w, Rect* rect, const u32* words, u32 count) {
  if (!w || !words) return;
  Rect r{};
  if (rect) r = *rect;
  else if (!ZK_WIND_GET_PROPERTY(w, 3, &r)) return;
  ZK_WIND_LAYOUT_CURSOR c{words, words + count};
  Node(w, &r, &c);
  if (rect) *rect = r;
}
