// Atom containers: the flattened, stored form of a tree of typed atoms that
// movie-export settings (and the codec sessions' compression options) are
// kept in. Every number is big-endian:
//
//   container header, 12 bytes: 10 reserved bytes (0), u16 lock count (0)
//   atom header, 20 bytes: u32 size (the header included), u32 type,
//       u32 id, u16 reserved, u16 child count, u32 reserved
//   a leaf (child count 0) carries size - 20 data bytes after its header;
//   a parent's children follow its header one after the other.
//
// What this layer writes holds one root atom of type 'sean' and id 1 whose
// children are the container's top-level atoms. A container without that
// root (top-level atoms straight after the header) is read as well.
//
// A stored container is outside input. The reader checks every size and
// count against the bytes before use: a child whose size is below 20 or does
// not fit in its parent, or a child count larger than the children that fit,
// ends the walk of that parent there, so what lies beyond is missing, never
// read. A blob shorter than the header has no atoms; the header's bytes are
// not judged (a container saved while locked keeps its atoms).
//
// The reader (ATOMCONT_VIEW and the calls on it) keeps no state and never
// allocates: any thread may call it, also many threads on the same bytes at
// once, as long as nobody writes the bytes meanwhile. The tree calls
// (ATOMCONT_NODE) work on the caller's own tree and may run on any thread.
//
// Reading a value, the codec type of stored export settings for instance:
//   const ATOMCONT_VIEW c{blob, size};
//   const ATOMCONT_ATOM vide = ATOMCONT_FIND_CHILD(c, ATOMCONT_ROOT, 'vide', 1);
//   u32 codec = 0;
//   if (ATOMCONT_READ_U32(c, ATOMCONT_FIND_CHILD(c, vide, 'sptl', 1), 0, &codec)) ...
// A missing parent makes every look-up below it answer ATOMCONT_NONE, and a
// read of ATOMCONT_NONE fails, so a chain needs no check between its steps.
#pragma once

#include <vector>

#include "core/base/base.h"

constexpr u32 ATOMCONT_HEADER_SIZE = 12;
constexpr u32 ATOMCONT_ATOM_HEADER_SIZE = 20;
constexpr OSTYPE ATOMCONT_ROOT_TYPE = FOURCC("sean");

// An atom of a container: the offset of its header in the bytes. 0 is no
// atom (what a failed look-up answers); ATOMCONT_ROOT stands for the
// container itself as the parent of the top-level atoms. No real atom lies
// below offset 12, so neither can be mistaken for one.
using ATOMCONT_ATOM = u32;
constexpr ATOMCONT_ATOM ATOMCONT_NONE = 0;
constexpr ATOMCONT_ATOM ATOMCONT_ROOT = 1;

// The bytes of a stored container. Neither end is owned.
struct ATOMCONT_VIEW {
  const u8* bytes;
  u32 size;
};

// 1 when the bytes can hold a container header (12 bytes or more); anything
// shorter counts as a container without atoms.
u8 ATOMCONT_IS_CONTAINER(ATOMCONT_VIEW c);

// The number of children of the parent of the given type (0: of any type)
// that can be read.
u32 ATOMCONT_COUNT_CHILDREN(ATOMCONT_VIEW c, ATOMCONT_ATOM parent, OSTYPE type);

// The index-th child (1 is the first) of the parent of the given type (0:
// of any type), or ATOMCONT_NONE when the parent is none, is a leaf, or has
// fewer such children that can be read.
ATOMCONT_ATOM ATOMCONT_FIND_CHILD(ATOMCONT_VIEW c, ATOMCONT_ATOM parent, OSTYPE type, u16 index);

// The first atom along a path of types from the root, ('vide', 'tprl') for
// instance: ATOMCONT_NONE when a step is missing. count 0 gives the root.
ATOMCONT_ATOM ATOMCONT_FIND_PATH(ATOMCONT_VIEW c, const OSTYPE* types, u32 count);

// An atom's type, id and child count; 0 when the atom's header does not lie
// inside the bytes. Each out may be null.
u8 ATOMCONT_ATOM_INFO(ATOMCONT_VIEW c, ATOMCONT_ATOM atom, OSTYPE* type, u32* id, u16* childCount);

// A leaf's data: where it starts (inside the view's bytes) and its length.
// 0 for no atom, a parent, or an atom that does not fit the bytes.
u8 ATOMCONT_LEAF_DATA(ATOMCONT_VIEW c, ATOMCONT_ATOM atom, const u8** data, u32* length);

// Copies count bytes of a leaf's data from offset into out: 1, or 0 (out
// untouched) when the leaf is missing or holds fewer bytes.
u8 ATOMCONT_READ_LEAF(ATOMCONT_VIEW c, ATOMCONT_ATOM atom, u32 offset, void* out, u32 count);
// Big-endian numbers of a leaf's data at offset, on the same terms.
u8 ATOMCONT_READ_U16(ATOMCONT_VIEW c, ATOMCONT_ATOM atom, u32 offset, u16* out);
u8 ATOMCONT_READ_U32(ATOMCONT_VIEW c, ATOMCONT_ATOM atom, u32 offset, u32* out);

// ---- building and editing ----

// A container as a tree. The root node stands for the container (its type
// and id are not stored); a node with children is a parent, one without is
// a leaf with its data.
struct ATOMCONT_NODE {
  OSTYPE type = 0;
  u32 id = 1;
  std::vector<u8> data;
  std::vector<ATOMCONT_NODE> children;
};

// Reads a whole container into a tree (the root's children are the
// top-level atoms), on the reader's terms: what does not fit is left out,
// and nesting deeper than 64 levels counts as missing. 1 when the bytes hold
// a container header, else 0 with an empty tree.
u8 ATOMCONT_PARSE(ATOMCONT_VIEW c, ATOMCONT_NODE* root);

// The stored form of a tree: the header, then the 'sean' root holding the
// tree's top-level atoms. 0 (out emptied) when it would not fit 32 bits of
// size or a node holds more than 65535 children.
u8 ATOMCONT_FLATTEN(const ATOMCONT_NODE& root, std::vector<u8>* out);

// The index-th child (1 first) of a type, or null.
ATOMCONT_NODE* ATOMCONT_NODE_FIND(ATOMCONT_NODE* parent, OSTYPE type, u16 index);
const ATOMCONT_NODE* ATOMCONT_NODE_FIND(const ATOMCONT_NODE* parent, OSTYPE type, u16 index);
// The first child of a type, added at the end (id 1) when there is none.
ATOMCONT_NODE* ATOMCONT_NODE_ENSURE(ATOMCONT_NODE* parent, OSTYPE type);
// Sets the first child of a type to a leaf with these bytes (added when
// missing); big-endian numbers in the helpers.
void ATOMCONT_NODE_SET_LEAF(ATOMCONT_NODE* parent, OSTYPE type, const void* bytes, u32 count);
void ATOMCONT_NODE_SET_U16(ATOMCONT_NODE* parent, OSTYPE type, u16 value);
void ATOMCONT_NODE_SET_U32(ATOMCONT_NODE* parent, OSTYPE type, u32 value);

// Big-endian stores and loads for leaf data that the callers lay out.
inline void ATOMCONT_PUT_U16(u8* p, u16 v) {
  p[0] = u8(v >> 8);
  p[1] = u8(v);
}
inline void ATOMCONT_PUT_U32(u8* p, u32 v) {
  p[0] = u8(v >> 24);
  p[1] = u8(v >> 16);
  p[2] = u8(v >> 8);
  p[3] = u8(v);
}
inline u16 ATOMCONT_GET_U16(const u8* p) { return u16((u32(p[0]) << 8) | p[1]); }
inline u32 ATOMCONT_GET_U32(const u8* p) {
  return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}
