// Intrusive doubly linked lists over any record that begins with its next and
// previous links. The links are read and written as bytes, so records of any
// type with that layout can be linked.
#include <cstring>

#include "core/mem/mem.h"

namespace {

void* Load(const void* at) {
  void* p;
  std::memcpy(&p, at, sizeof p);
  return p;
}

void Store(void* at, void* p) { std::memcpy(at, &p, sizeof p); }

void* NextOf(const void* n) { return Load(n); }
void* PrevOf(const void* n) { return Load(static_cast<const u8*>(n) + sizeof(void*)); }
void SetNext(void* n, void* p) { Store(n, p); }
void SetPrev(void* n, void* p) { Store(static_cast<u8*>(n) + sizeof(void*), p); }

}  // namespace

void _MEM_LLD_LINK_BEFORE(void* node, void* head) {
  if (!node || !head) return;
  void* first = Load(head);
  if (!first) {
    SetNext(node, nullptr);
    // A lone node is also the last one, so its previous link points at itself; being non-null, it
    // marks the node as linked.
    SetPrev(node, node);
  } else {
    SetNext(node, first);
    // The old first node held the link to the last node. The new first takes it over, so the tail
    // can still be reached in one step.
    SetPrev(node, PrevOf(first));
    SetPrev(first, node);
  }
  Store(head, node);
}

void _MEM_LLD_LINK_END(void* node, void* head) {
  if (!node || !head) return;
  void* first = Load(head);
  if (!first) {
    _MEM_LLD_LINK_BEFORE(node, head);
    return;
  }
  void* last = PrevOf(first);
  SetPrev(node, last);
  SetNext(node, nullptr);
  SetNext(last, node);
  SetPrev(first, node);
}

void _MEM_LLD_LINK_INSERT(void* node, void* head, void* successor) {
  if (!node || !head) return;
  // The first node's previous link leads to the last node, so the general steps below would set
  // the tail's next link to the new node and leave the head unchanged.
  if (!successor || successor == Load(head)) {
    _MEM_LLD_LINK_BEFORE(node, head);
    return;
  }
  void* before = PrevOf(successor);
  SetPrev(node, before);
  SetNext(node, successor);
  SetNext(before, node);
  SetPrev(successor, node);
}

void _MEM_LLD_UNLINK(void* node, void* head) {
  if (!node || !head) return;
  void* first = Load(head);
  void* prev = PrevOf(node);
  if (!first || !prev) return;
  void* next = NextOf(node);
  // For the first node, prev is the tail, whose next link must stay null, so only the head moves.
  if (node == first) {
    Store(head, next);
    first = next;
  } else {
    SetNext(prev, next);
  }
  // With A, B, C: removing A gives B a previous link to C; removing C gives A one to B. Removing a
  // lone node needs neither branch.
  if (next) {
    SetPrev(next, prev);
  } else if (first) {
    SetPrev(first, prev);  // prev is the new last node
  }
  SetNext(node, nullptr);
  SetPrev(node, nullptr);
}

void* _MEM_LLD_CREATE_END(void* head, u32 size, u32 flags) {
  if (size < sizeof(MEM_LLD)) return nullptr;
  void* node = MEM_NEW_PTR(size, flags);
  if (!node) return nullptr;
  SetNext(node, nullptr);
  SetPrev(node, nullptr);
  _MEM_LLD_LINK_END(node, head);
  return node;
}

void* _MEM_LLD_CREATE_BEFORE(void* head, u32 size, u32 flags) {
  if (size < sizeof(MEM_LLD)) return nullptr;
  void* node = MEM_NEW_PTR(size, flags);
  if (!node) return nullptr;
  SetNext(node, nullptr);
  SetPrev(node, nullptr);
  _MEM_LLD_LINK_BEFORE(node, head);
  return node;
}

void _MEM_LLD_DELETE(void* node, void* head) {
  if (!node) return;
  // With a null head the unlinking does nothing, but the node is still freed.
  _MEM_LLD_UNLINK(node, head);
  _MEM_DISPOSE_PTR(&node);
}

void _MEM_LLD_DISPOSE(void* head) {
  if (!head) return;
  while (void* first = Load(head)) {
    _MEM_LLD_UNLINK(first, head);
    if (Load(head) == first) Store(head, nullptr);  // a first node without links: never spin
    _MEM_DISPOSE_PTR(&first);
  }
}

u32 MEM_LLD_COUNT(const void* first) {
  u32 n = 0;
  for (const void* p = first; p; p = NextOf(p)) {
    ++n;
    // Stops when a ring closes, so its nodes are counted once.
    if (NextOf(p) == first) break;
  }
  return n;
}

void* _MEM_LLD_GET_Nth(const void* node, u32 n) {
  const void* p = node;
  for (u32 i = 0; p && i < n; ++i) {
    p = NextOf(p);
    // In a ring, coming back to the start counts as running off the end: three steps in a ring of
    // three give null.
    if (p == node) return nullptr;
  }
  return const_cast<void*>(p);
}
