/*
 * Reads stored atom containers in place and converts them to and from an editable tree. Reader
 * calls funnel through FittingSize, which checks one atom's header and size; Children turns a
 * parent into a byte range and EachChild walks it, so counting, finding and parsing stop at the
 * same bad child. Atoms are passed around as plain offsets and checked again on each use. In the
 * other direction, flattening measures the tree with AtomSize first, and Write then emits it depth
 * first.
 */
#include "platform/movie/atomcont.h"

#include <cstring>

namespace {

constexpr u32 kHeader = ATOMCONT_HEADER_SIZE;
constexpr u32 kAtom = ATOMCONT_ATOM_HEADER_SIZE;
// ParseInto recurses once per nesting level and the bytes decide the nesting, so this caps its
// stack use.
constexpr u32 kMaxDepth = 64;

// Where a parent's children lie and how many it claims.
struct Range {
  u32 begin, end;
  u32 count;
};

// The size of the atom at pos when its header fits the bytes and the size
// is at least a header and fits before end; else 0.
u32 FittingSize(ATOMCONT_VIEW c, u32 pos, u32 end) {
  // The order matters: pos > end is ruled out before end - pos, which would otherwise wrap.
  // ATOMCONT_NONE and ATOMCONT_ROOT lie below kHeader and fail here too. With pos 12 and end 40,
  // sizes 20 to 28 pass.
  if (pos < kHeader || end > c.size || pos > end || end - pos < kAtom) return 0;
  const u32 s = ATOMCONT_GET_U32(c.bytes + pos);
  return (s >= kAtom && s <= end - pos) ? s : 0;
}

bool Children(ATOMCONT_VIEW c, ATOMCONT_ATOM parent, Range* r) {
  if (!ATOMCONT_IS_CONTAINER(c)) return false;
  if (parent == ATOMCONT_ROOT) {
    // The stored root, when there is one, holds the top-level atoms; else
    // they follow the header up to the end.
    const u32 s = FittingSize(c, kHeader, c.size);
    // Only the first atom is tested for the root type; anything stored after that root is not
    // walked.
    if (s && ATOMCONT_GET_U32(c.bytes + kHeader + 4) == ATOMCONT_ROOT_TYPE) {
      *r = {kHeader + kAtom, kHeader + s, ATOMCONT_GET_U16(c.bytes + kHeader + 14)};
      return true;
    }
    *r = {kHeader, c.size, ~u32(0)};
    // No count is stored for this layout, so the maximum stands in and the walk ends at the first
    // atom that does not fit.
    return true;
  }
  const u32 s = FittingSize(c, parent, c.size);
  if (!s) return false;
  const u16 count = ATOMCONT_GET_U16(c.bytes + parent + 14);
  // A leaf must stop here, or its data bytes would be walked as atom headers.
  if (!count) return false;
  *r = {parent + kAtom, parent + s, count};
  return true;
}

// Calls f(atom) for each child that fits, in order, until f answers false.
template <typename F>
void EachChild(ATOMCONT_VIEW c, const Range& r, F f) {
  u32 pos = r.begin;
  for (u32 i = 0; i < r.count; ++i) {
    const u32 s = FittingSize(c, pos, r.end);
    if (!s) return;
    if (!f(pos)) return;
    // s is at least 20, so each step advances and the loop ends even when the claimed count is
    // huge.
    pos += s;
  }
}

void ParseInto(ATOMCONT_VIEW c, ATOMCONT_ATOM parent, ATOMCONT_NODE* node, u32 depth) {
  Range r{};
  if (!Children(c, parent, &r)) return;
  EachChild(c, r, [&](u32 atom) {
    ATOMCONT_NODE child;
    child.type = ATOMCONT_GET_U32(c.bytes + atom + 4);
    child.id = ATOMCONT_GET_U32(c.bytes + atom + 8);
    if (ATOMCONT_GET_U16(c.bytes + atom + 14)) {
      // A parent at the depth limit stays in the tree with neither children nor data, and would
      // flatten as an empty leaf.
      if (depth + 1 < kMaxDepth) ParseInto(c, atom, &child, depth + 1);
    } else {
      const u32 s = ATOMCONT_GET_U32(c.bytes + atom);
      child.data.assign(c.bytes + atom + kAtom, c.bytes + atom + s);
    }
    node->children.push_back(std::move(child));
    return true;
  });
}

// Bytes a node takes as an atom; false past 32 bits or 65535 children.
bool AtomSize(const ATOMCONT_NODE& n, u64* size) {
  if (n.children.size() > 0xFFFF) return false;
  u64 s = kAtom;
  if (n.children.empty()) {
    s += n.data.size();
  } else {
    for (const ATOMCONT_NODE& child : n.children) {
      u64 cs = 0;
      if (!AtomSize(child, &cs)) return false;
      s += cs;
      // Checking after each child keeps the 64-bit sum from wrapping. A parent of two 4-byte
      // leaves takes 20 + 24 + 24 = 68.
      if (s > 0xFFFFFFFFu) return false;
    }
  }
  if (s > 0xFFFFFFFFu) return false;
  *size = s;
  return true;
}

void Write(const ATOMCONT_NODE& n, OSTYPE type, u32 id, std::vector<u8>* out) {
  u64 size = 0;
  // The result can be ignored because ATOMCONT_FLATTEN has already measured the whole tree
  // successfully.
  AtomSize(n, &size);
  const size_t at = out->size();
  out->resize(at + kAtom, 0);
  // h points into the vector, so the header is finished before anything is appended that could
  // move the storage.
  u8* h = out->data() + at;
  ATOMCONT_PUT_U32(h, u32(size));
  ATOMCONT_PUT_U32(h + 4, type);
  ATOMCONT_PUT_U32(h + 8, id);
  ATOMCONT_PUT_U16(h + 14, u16(n.children.size()));
  if (n.children.empty()) {
    out->insert(out->end(), n.data.begin(), n.data.end());
    return;
  }
  for (const ATOMCONT_NODE& child : n.children) Write(child, child.type, child.id, out);
}

}  // namespace

u8 ATOMCONT_IS_CONTAINER(ATOMCONT_VIEW c) { return (c.bytes && c.size >= kHeader) ? 1 : 0; }

u32 ATOMCONT_COUNT_CHILDREN(ATOMCONT_VIEW c, ATOMCONT_ATOM parent, OSTYPE type) {
  Range r{};
  if (!Children(c, parent, &r)) return 0;
  u32 n = 0;
  EachChild(c, r, [&](u32 atom) {
    // Counts what the walk reaches, not the stored count: a parent claiming 5 children of which 3
    // fit gives 3.
    if (!type || ATOMCONT_GET_U32(c.bytes + atom + 4) == type) ++n;
    return true;
  });
  return n;
}

ATOMCONT_ATOM ATOMCONT_FIND_CHILD(ATOMCONT_VIEW c, ATOMCONT_ATOM parent, OSTYPE type, u16 index) {
  Range r{};
  if (!index || !Children(c, parent, &r)) return ATOMCONT_NONE;
  ATOMCONT_ATOM found = ATOMCONT_NONE;
  u32 seen = 0;
  EachChild(c, r, [&](u32 atom) {
    if (type && ATOMCONT_GET_U32(c.bytes + atom + 4) != type) return true;
    // Only matching children advance seen, so index 2 skips one match and stops at the next.
    if (++seen < index) return true;
    found = atom;
    return false;
  });
  return found;
}

ATOMCONT_ATOM ATOMCONT_FIND_PATH(ATOMCONT_VIEW c, const OSTYPE* types, u32 count) {
  ATOMCONT_ATOM atom = ATOMCONT_IS_CONTAINER(c) ? ATOMCONT_ROOT : ATOMCONT_NONE;
  // There is no backtracking: if the first match lacks the next type, a later sibling of the same
  // type is not tried.
  for (u32 i = 0; i < count && atom != ATOMCONT_NONE; ++i) atom = ATOMCONT_FIND_CHILD(c, atom, types[i], 1);
  return atom;
}

u8 ATOMCONT_ATOM_INFO(ATOMCONT_VIEW c, ATOMCONT_ATOM atom, OSTYPE* type, u32* id, u16* childCount) {
  if (!ATOMCONT_IS_CONTAINER(c) || !FittingSize(c, atom, c.size)) return 0;
  if (type) *type = ATOMCONT_GET_U32(c.bytes + atom + 4);
  if (id) *id = ATOMCONT_GET_U32(c.bytes + atom + 8);
  if (childCount) *childCount = ATOMCONT_GET_U16(c.bytes + atom + 14);
  return 1;
}

u8 ATOMCONT_LEAF_DATA(ATOMCONT_VIEW c, ATOMCONT_ATOM atom, const u8** data, u32* length) {
  if (!ATOMCONT_IS_CONTAINER(c)) return 0;
  // The limit is the end of the container, since an offset does not tell which parent it came
  // from.
  const u32 s = FittingSize(c, atom, c.size);
  if (!s || ATOMCONT_GET_U16(c.bytes + atom + 14)) return 0;
  if (data) *data = c.bytes + atom + kAtom;
  if (length) *length = s - kAtom;
  return 1;
}

u8 ATOMCONT_READ_LEAF(ATOMCONT_VIEW c, ATOMCONT_ATOM atom, u32 offset, void* out, u32 count) {
  const u8* data = nullptr;
  u32 length = 0;
  if (!ATOMCONT_LEAF_DATA(c, atom, &data, &length)) return 0;
  // Subtracting avoids the wrap that offset + count could have. With length 8 and offset 6, a
  // count of 4 exceeds the 2 bytes left and fails.
  if (offset > length || count > length - offset) return 0;
  if (count) std::memcpy(out, data + offset, count);
  return 1;
}

u8 ATOMCONT_READ_U16(ATOMCONT_VIEW c, ATOMCONT_ATOM atom, u32 offset, u16* out) {
  u8 b[2];
  if (!ATOMCONT_READ_LEAF(c, atom, offset, b, 2)) return 0;
  *out = ATOMCONT_GET_U16(b);
  return 1;
}

u8 ATOMCONT_READ_U32(ATOMCONT_VIEW c, ATOMCONT_ATOM atom, u32 offset, u32* out) {
  u8 b[4];
  if (!ATOMCONT_READ_LEAF(c, atom, offset, b, 4)) return 0;
  *out = ATOMCONT_GET_U32(b);
  return 1;
}

u8 ATOMCONT_PARSE(ATOMCONT_VIEW c, ATOMCONT_NODE* root) {
  *root = ATOMCONT_NODE{};
  if (!ATOMCONT_IS_CONTAINER(c)) return 0;
  ParseInto(c, ATOMCONT_ROOT, root, 0);
  return 1;
}

u8 ATOMCONT_FLATTEN(const ATOMCONT_NODE& root, std::vector<u8>* out) {
  out->clear();
  // The root is a parent: its own data, if any, is not stored.
  u64 size = kAtom;
  // A childless root skips AtomSize, which would count its data as a leaf's; an empty tree thus
  // flattens to 12 + 20 = 32 bytes.
  if (!root.children.empty() && !AtomSize(root, &size)) return 0;
  if (size + kHeader > 0xFFFFFFFFu) return 0;
  out->reserve(size_t(size + kHeader));
  out->resize(kHeader, 0);
  const size_t at = out->size();
  out->resize(at + kAtom, 0);
  u8* h = out->data() + at;
  ATOMCONT_PUT_U32(h, u32(size));
  ATOMCONT_PUT_U32(h + 4, ATOMCONT_ROOT_TYPE);
  ATOMCONT_PUT_U32(h + 8, 1);
  ATOMCONT_PUT_U16(h + 14, u16(root.children.size()));
  for (const ATOMCONT_NODE& child : root.children) Write(child, child.type, child.id, out);
  return 1;
}

ATOMCONT_NODE* ATOMCONT_NODE_FIND(ATOMCONT_NODE* parent, OSTYPE type, u16 index) {
  // The cast to const selects the other overload; without it this function would call itself
  // endlessly.
  return const_cast<ATOMCONT_NODE*>(ATOMCONT_NODE_FIND(static_cast<const ATOMCONT_NODE*>(parent), type, index));
}

const ATOMCONT_NODE* ATOMCONT_NODE_FIND(const ATOMCONT_NODE* parent, OSTYPE type, u16 index) {
  if (!parent || !index) return nullptr;
  u32 seen = 0;
  // Type 0 is matched literally here, not as a wildcard as in ATOMCONT_FIND_CHILD.
  for (const ATOMCONT_NODE& child : parent->children)
    if (child.type == type && ++seen == index) return &child;
  return nullptr;
}

ATOMCONT_NODE* ATOMCONT_NODE_ENSURE(ATOMCONT_NODE* parent, OSTYPE type) {
  if (ATOMCONT_NODE* n = ATOMCONT_NODE_FIND(parent, type, 1)) return n;
  ATOMCONT_NODE n;
  n.type = type;
  n.id = 1;
  parent->children.push_back(std::move(n));
  // The pointer refers into the parent's vector, so adding another child may invalidate it. The
  // parent must not be null.
  return &parent->children.back();
}

void ATOMCONT_NODE_SET_LEAF(ATOMCONT_NODE* parent, OSTYPE type, const void* bytes, u32 count) {
  ATOMCONT_NODE* n = ATOMCONT_NODE_ENSURE(parent, type);
  // A node with children is written as a parent and its data dropped, so old children must go. An
  // existing node keeps its id.
  n->children.clear();
  const u8* b = static_cast<const u8*>(bytes);
  // The source bytes must not lie in this node's own data, which assign overwrites.
  n->data.assign(b, b + count);
}

void ATOMCONT_NODE_SET_U16(ATOMCONT_NODE* parent, OSTYPE type, u16 value) {
  u8 b[2];
  ATOMCONT_PUT_U16(b, value);
  ATOMCONT_NODE_SET_LEAF(parent, type, b, 2);
}

void ATOMCONT_NODE_SET_U32(ATOMCONT_NODE* parent, OSTYPE type, u32 value) {
  u8 b[4];
  ATOMCONT_PUT_U32(b, value);
  ATOMCONT_NODE_SET_LEAF(parent, type, b, 4);
}
