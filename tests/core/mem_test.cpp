/*
 * Checks the memory layer from plain byte ranges through allocated blocks to the linked lists and
 * row arrays built on them. A block remembers the size asked for, and a row array has no counter
 * of its own: its row count follows from that size and the row size. Calls that may free or move a
 * block take the address of the caller's variable and update it, so a pointer saved before such a
 * call may be stale. In a list, the first node's previous link points at the last node, which lets
 * an append find the end in one step.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core_support.h"

namespace {

// ---- Byte ranges ----------------------------------------------------------------

TEST(MemBytes, EqualAndCompare) {
  // The arrays differ only in the last byte, so a length of 3 finds them equal. The comparison
  // returns the difference of the first differing bytes taken as signed: -128 - 1 = -129, and 129
  // the other way round.
  const u8 a[] = {1, 2, 3, 0x80};
  const u8 b[] = {1, 2, 3, 0x01};
  struct Case {
    const void* x;
    const void* y;
    u32 len;
    u8 equal;
    i32 compare;
  } cases[] = {
      {a, a, 4, 1, 0},
      {a, b, 3, 1, 0},
      {a, b, 4, 0, -129},  // 0x80 is -128 as a signed byte
      {b, a, 4, 0, 129},
      {a, b, 0, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MEM_EQUAL(c.x, c.y, c.len), c.equal) << c.len;
    EXPECT_EQ(MEM_COMPARE(c.x, c.y, c.len), c.compare) << c.len;
  }
  // A null pointer is never equal, not even over zero bytes, while two real addresses with length
  // 0 are.
  EXPECT_EQ(MEM_EQUAL(nullptr, a, 0), 0);
  EXPECT_EQ(MEM_EQUAL(a, nullptr, 0), 0);
}

TEST(MemBytes, FillsTouchOnlyTheRange) {
  u8 buf[64];
  std::memset(buf, 0xAA, sizeof buf);
  // 3 + 37 = 40, so bytes 3 to 39 become 0, and 50 to 54 become 0x5C. The 0xAA around them reveals
  // a fill that runs over either end. The null calls must simply return.
  MEM_ZEROFILL(buf + 3, 37);  // unaligned start, more than 16 bytes
  MEM_BUFFERFILL(buf + 50, 0x5C, 5);
  MEM_ZEROFILL(nullptr, 10);
  MEM_BUFFERFILL(nullptr, 1, 10);
  for (u32 i = 0; i < sizeof buf; ++i) {
    u8 want = (i >= 3 && i < 40) ? 0 : (i >= 50 && i < 55) ? 0x5C : 0xAA;
    ASSERT_EQ(buf[i], want) << i;
  }
}

// ---- Pointer blocks -------------------------------------------------------------

TEST(MemPtr, NewHonoursSizeAndFlags) {
  // Bit 1 marks the flags as valid and bit 4 asks for zeroed bytes; 2 and 4 lack the valid bit and
  // are refused. Flags 0 stand for 5, so they give a zeroed block. Size 0 gives no block, whatever
  // the flags.
  struct Case {
    u32 size;
    u32 flags;
    bool made;
    bool zeroed;
  } cases[] = {
      {0, 5, false, false}, {10, 2, false, false}, {10, 4, false, false},
      {10, 0, true, true},  {10, 5, true, true},   {13, 1, true, false},
  };
  for (const Case& c : cases) {
    u8* p = static_cast<u8*>(MEM_NEW_PTR(c.size, c.flags));
    EXPECT_EQ(p != nullptr, c.made) << c.size << "/" << c.flags;
    if (!p) continue;
    EXPECT_EQ(MEM_GET_SIZE_PTR(p), c.size);  // the requested size, not the allocator's
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    // For flags 1 the contents are unspecified, so they are not looked at.
    if (c.zeroed) {
      for (u32 i = 0; i < c.size; ++i) EXPECT_EQ(p[i], 0);
    }
    // Disposing takes the variable's address, and besides freeing the block it sets the variable
    // to null.
    EXPECT_EQ(MEM_DISPOSE_PTR(&p), 0);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(MEM_GET_SIZE_PTR(nullptr), 0u);
}

class MemPtrMessages : public zkcore::CoreTest {
 protected:
  // The written lines that contain all of the parts.
  int Lines(std::initializer_list<const char*> parts) {
    // Messages are collected first, so that those still queued are in gLines when the lines are
    // counted.
    zkcore::Drain();
    int n = 0;
    for (const std::string& line : zkcore::gLines) {
      bool all = true;
      for (const char* p : parts) all = all && line.find(p) != std::string::npos;
      n += all;
    }
    return n;
  }
};

TEST_F(MemPtrMessages, DisposeClearsTheVariableAndRefusesForeignAddresses) {
  // Disposing a null variable counts as success, which lets cleanup code run twice.
  void* none = nullptr;
  EXPECT_EQ(MEM_DISPOSE_PTR(&none), 0);

  // An address that never came from MEM_NEW_PTR is reported, not freed.
  alignas(16) u8 buf[64] = {};
  // Starting 16 bytes in keeps a look at the bytes just in front of the address inside the array,
  // where they are zero. The variable is cleared even though the call reports an error.
  u8* foreign = buf + 16;
  EXPECT_NE(MEM_DISPOSE_PTR(&foreign), 0);
  EXPECT_EQ(foreign, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(buf + 16), 0u);
  EXPECT_EQ(Lines({" - MEM_DEBUG: BAD ADRESS DISPOSED! [-111] - MEM_DISPOSE_PTR"}), 1);
}

TEST_F(MemPtrMessages, AWiredBlockThatCannotBeLockedIsNotHandedOut) {
  // In a child without the right to lock memory: no block, one message with
  // the errno, and nothing leaks.
  auto child = [this] {
    // The limit alone does not bind a privileged process, so root also changes to an ordinary
    // user. With a limit of 0 and no privilege, mlock fails with EPERM.
    rlimit none{0, 0};
    setrlimit(RLIMIT_MEMLOCK, &none);
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    // 17 is the valid bit plus 16, the request for wired memory.
    void* p = MEM_NEW_PTR(64 * 1024, 17);
    if (p) _exit(1);
    std::string code = " [" + std::to_string(EPERM) + "]";
    // The exit code names the failed step: 1 for a block handed out, 2 for a user change that
    // failed, 3 for a wrong number of messages. _exit skips the cleanup that the forked copy of
    // the test program would otherwise run.
    _exit(Lines({" - mlock error", code.c_str(), " in ZK_MEM"}) == 1 ? 0 : 3);
  };
  // EXPECT_EXIT runs the statement in a child process, so the lowered limit and the changed user
  // don't affect the tests that follow.
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// The steps build on each other: 8 bytes, cut to 5, grown to 12, freed, made anew with 3, grown to
// 9. Shrinking keeps the address, while growing may move the block, so original is not used after
// that.
TEST(MemPtr, SetSizeShrinksInPlaceAndGrowsByCopy) {
  u8* p = static_cast<u8*>(MEM_NEW_PTR(8, 1));
  for (u8 i = 0; i < 8; ++i) p[i] = u8(i + 1);
  u8* const original = p;

  EXPECT_EQ(MEM_SET_PTR_SIZE(&p, 8, 5), 1);  // same size: nothing changes
  EXPECT_EQ(p, original);
  EXPECT_EQ(MEM_SET_PTR_SIZE(&p, 5, 5), 1);  // smaller: in place
  EXPECT_EQ(p, original);
  EXPECT_EQ(MEM_GET_SIZE_PTR(p), 5u);

  EXPECT_EQ(MEM_SET_PTR_SIZE(&p, 12, 5), 1);  // larger: old bytes then zeros
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(p), 12u);
  // Bytes 6, 7 and 8 were given up by the cut to 5. They come back as zeros, not as their old
  // values.
  const u8 want[12] = {1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(p, want, 12), 0);

  EXPECT_EQ(MEM_SET_SIZE_PTR(&p, 0), 1);  // size 0 frees
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(MEM_SET_PTR_SIZE(&p, 3, 5), 1);  // from null: a new block
  EXPECT_EQ(MEM_GET_SIZE_PTR(p), 3u);
  EXPECT_EQ(MEM_SET_PTR_SIZE(&p, 9, 2), 1);  // growing ignores the valid bit of the flags
  MEM_DISPOSE_PTR(&p);
  // p is null after the dispose, so this is a fresh allocation and follows the rules of
  // MEM_NEW_PTR, which refuse flags 2.
  EXPECT_EQ(MEM_SET_PTR_SIZE(&p, 3, 2), 0);  // a new block needs the valid bit
  EXPECT_EQ(p, nullptr);
}

// MEM_COPY_MEM is told the length, here 8 with the terminator. MEM_COPY_PTR gets no length and
// relies on the size stored with the source block, so its source has to come from this allocator.
TEST(MemPtr, CopiesAreIndependentBlocksOfTheSameBytes) {
  const char text[] = "playout";
  char* a = static_cast<char*>(MEM_COPY_MEM(text, sizeof text, 1));
  char* b = static_cast<char*>(MEM_COPY_PTR(a, 1));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_STREQ(b, "playout");
  EXPECT_EQ(MEM_GET_SIZE_PTR(b), sizeof text);
  EXPECT_EQ(MEM_COPY_MEM(nullptr, 4, 1), nullptr);
  EXPECT_EQ(MEM_COPY_PTR(nullptr, 1), nullptr);
  MEM_DISPOSE_PTR(&a);
  MEM_DISPOSE_PTR(&b);
}

// kB locked in the mapping that holds p, from /proc/self/smaps; -1 when no
// mapping holds it.
long LockedKbAt(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long lo, hi;
    // A mapping's header starts with two hex addresses, and its first colon, in the device number,
    // comes after the first space. An attribute such as "Locked:" has its colon before any space.
    // The attributes belong to the last header seen, so inside holds until the next one.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
      inside = at >= lo && at < hi;
    } else if (inside && line.rfind("Locked:", 0) == 0) {
      // "Locked:" is 7 characters long; stol skips the blanks after it and stops at the unit.
      return std::stol(line.substr(7));
    }
  }
  return -1;
}

TEST(MemPtr, WiredBlocksAreLockedAndAGrownCopyIsNot) {
  const u32 size = 600 * 1024;  // its own mapping
  // 16 alone is enough to get a wired block. The probes below look at the middle of a range, away
  // from the mapping's edges.
  u8* p = static_cast<u8*>(MEM_NEW_PTR(size, 16));
  ASSERT_NE(p, nullptr);
  EXPECT_GT(LockedKbAt(p + size / 2), 0);
  p[size - 1] = 7;

  EXPECT_EQ(MEM_SET_PTR_SIZE(&p, 2 * size, 5), 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[size - 1], 7);
  EXPECT_EQ(p[size], 0);
  // This address lies in the half added by growing. The wiring was not carried over, and since the
  // helper gives -1 for an unmapped address, 0 also shows that the mapping was found.
  EXPECT_EQ(LockedKbAt(p + size + size / 2), 0);

  // 1 locks and 0 unlocks; both return 1 for success, and a null pointer returns 0.
  EXPECT_EQ(MEM_HARDWIRE_PTR(p, 1), 1);
  EXPECT_GT(LockedKbAt(p + size + size / 2), 0);
  EXPECT_EQ(MEM_HARDWIRE_PTR(p, 0), 1);
  EXPECT_EQ(LockedKbAt(p + size + size / 2), 0);
  EXPECT_EQ(MEM_HARDWIRE_PTR(nullptr, 1), 0);
  MEM_DISPOSE_PTR(&p);
}

// Errors are matched by the host's own constants because the numbers differ between platforms. An
// error without its own text, such as EPERM, gets the bare "mlock error".
TEST(MemPtr, WiringErrorsAreNamedBySymbol) {
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {EINVAL, "mlock error \"The address given is not page aligned or the length is negative. \""},
      {EAGAIN,
       "mlock error \"Locking the indicated range would exceed either the system or per-process limit for locked "
       "memory. \""},
      {ENOMEM, "mlock error \"Some portion of the indicated address range is not allocated/locked. \""},
      {EPERM, "mlock error"},
      {35, "mlock error"},  // another platform's EAGAIN is this host's EDEADLK
  };
  for (const Case& c : cases) EXPECT_STREQ(_MEM_WIRE_ERROR_TEXT(c.err), c.text) << c.err;
}

// ---- Lists --------------------------------------------------------------------------

struct Node {
  // Node and Item both begin with next and previous in this order. Keep it so, since calls that
  // receive only a node size have no other way to find the links.
  Node* next;
  Node* previous;
  int id;
};

class MemList : public testing::Test {
 protected:
  // These nodes belong to the fixture and not to the allocator, so they may be unlinked but not
  // given to calls that free nodes.
  Node nodes[6] = {};
  Node* head = nullptr;

  void SetUp() override {
    for (int i = 0; i < 6; ++i) nodes[i].id = i;
  }
  Node* N(int i) { return &nodes[i]; }

  // The ids along the next links, after checking every link of the list.
  std::string Walk() {
    std::string out;
    if (!head) return out;
    Node* last = head;
    // Holds for a single node too, whose previous link points at itself.
    EXPECT_NE(head->previous, nullptr);
    for (Node* n = head; n; n = n->next) {
      out += std::to_string(n->id);
      if (n != head) {
        EXPECT_EQ(n->previous->next, n) << "bad previous link at " << n->id;
      }
      last = n;
      // There are six nodes with one-digit ids, so more than 12 characters can only mean a cycle.
      if (out.size() > 12) break;
    }
    EXPECT_EQ(head->previous, last) << "first node must point at the last";
    return out;
  }

  // Ops: "E3" link 3 at the end, "B3" at the front, "I35" 3 in front of 5
  // ("I3-" in front of null), "U3" unlink 3.
  void Run(const std::string& ops) {
    std::istringstream in(ops);
    std::string op;
    while (in >> op) {
      Node* n = N(op[1] - '0');
      switch (op[0]) {
        case 'E': MEM_LLD_LINK_END(n, &head); break;
        case 'B': MEM_LLD_LINK_BEFORE(n, &head); break;
        case 'I': MEM_LLD_LINK_INSERT(n, &head, op[2] == '-' ? nullptr : N(op[2] - '0')); break;
        case 'U':
          MEM_LLD_UNLINK(n, &head);
          // The cleared links mark a node as unlinked, which is why a second "U2" in a case leaves
          // the list alone.
          EXPECT_EQ(n->next, nullptr);
          EXPECT_EQ(n->previous, nullptr);
          break;
      }
    }
  }
};

TEST_F(MemList, LinkUnlinkAndInsertAtEveryPosition) {
  struct Case {
    const char* ops;
    const char* order;
  } cases[] = {
      {"E1", "1"},
      {"E1 E2 E3", "123"},
      {"B1 B2 B3", "321"},
      {"E1 B2 E3", "213"},
      {"E1 E2 E3 U2", "13"},          // middle
      {"E1 E2 E3 U1", "23"},          // head
      {"E1 E2 E3 U3", "12"},          // end: first now points at 2
      {"E1 U1", ""},                  // the only node
      {"E1 E2 U2 U2", "1"},           // twice: nothing the second time
      {"E1 U4", "1"},                 // never linked
      {"E1 E3 I23", "123"},           // middle
      {"E1 E2 I31", "312"},           // in front of the first
      {"E1 E2 I3-", "312"},           // no successor: front
      {"I3-", "3"},                   // into an empty list
      {"E1 E2 I32 E4", "1324"},       // the end still found in one step
      {"E1 E2 E3 U3 E4 U1 B5", "524"},
  };
  for (const Case& c : cases) {
    // The framework calls SetUp once per test, not per case. Links left from the last case would
    // make a node look linked, so nodes and head are reset before each run.
    SetUp();
    for (Node& n : nodes) n.next = n.previous = nullptr;
    head = nullptr;
    // The last case goes 1, 12, 123, 12, 124, 24, 524: it appends after losing its end, then loses
    // its head and gains a new one.
    Run(c.ops);
    EXPECT_EQ(Walk(), c.order) << c.ops;
    EXPECT_EQ(MEM_LLD_COUNT(head), std::string(c.order).size()) << c.ops;
  }
}

TEST_F(MemList, UnlinkingTheMiddleOfThreeRelinksNeighbours) {
  Run("E1 E2 E3 U2");
  EXPECT_EQ(N(1)->next, N(3));
  EXPECT_EQ(N(3)->previous, N(1));
  // The first node's previous link still leads to the end of the list and is not touched by
  // removing a middle node.
  EXPECT_EQ(N(1)->previous, N(3));
  EXPECT_EQ(N(3)->next, nullptr);
}

TEST_F(MemList, NullArgumentsChangeNothing) {
  Run("E1 E2");
  MEM_LLD_LINK_END(static_cast<Node*>(nullptr), &head);
  MEM_LLD_LINK_BEFORE(static_cast<Node*>(nullptr), &head);
  // Without the address of the head the call must not unlink node 1 either; the walk below still
  // finds both nodes.
  MEM_LLD_UNLINK(N(1), static_cast<Node**>(nullptr));
  MEM_LLD_UNLINK(static_cast<Node*>(nullptr), &head);
  EXPECT_EQ(Walk(), "12");
  EXPECT_EQ(MEM_LLD_COUNT(nullptr), 0u);
}

TEST_F(MemList, StepsAlongTheNextLinks) {
  Run("E1 E2 E3 E4");
  struct Case {
    int from;
    u32 n;
    int want;  // -1: null
  } cases[] = {{1, 0, 1}, {1, 3, 4}, {1, 4, -1}, {2, 2, 4}, {4, 0, 4}, {4, 1, -1}};
  // Zero steps give the starting node itself, 2 + 2 reaches node 4, and a step past the end gives
  // null.
  for (const Case& c : cases) {
    Node* got = MEM_LLD_GET_Nth(N(c.from), c.n);
    EXPECT_EQ(got ? got->id : -1, c.want) << c.from << "+" << c.n;
  }
  EXPECT_EQ(MEM_LLD_GET_Nth(static_cast<Node*>(nullptr), 0), nullptr);
  // The count starts at the node given, here 3 and 4, and does not go back to the head.
  EXPECT_EQ(MEM_LLD_COUNT(N(3)), 2u);
}

TEST(MemListAlloc, CreatedNodesAreLinkedAndDisposedTogether) {
  Node* head = nullptr;
  // Each call allocates a zeroed node, links it and returns it for filling in. With the node put
  // in front afterwards, the order is 9, 0, 1, 2.
  for (int i = 0; i < 3; ++i) MEM_LLD_CREATE_END(&head, sizeof(Node), 5)->id = i;
  MEM_LLD_CREATE_BEFORE(&head, sizeof(Node), 5)->id = 9;
  EXPECT_EQ(MEM_LLD_COUNT(head), 4u);
  EXPECT_EQ(head->id, 9);
  EXPECT_EQ(head->previous->id, 2);
  Node* second = head->next;
  // Unlinks the node with id 0 and frees it, so second dangles from here on.
  MEM_LLD_DELETE(second, &head);
  EXPECT_EQ(head->next->id, 1);
  MEM_LLD_DISPOSE(&head);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(MEM_LLD_CREATE_END(&head, sizeof(Node), 2), nullptr);  // no valid bit
  EXPECT_EQ(head, nullptr);
}

// ---- Row arrays ------------------------------------------------------------------

struct Row {
  u32 a;
  u16 b;
  u8 c;
};  // 8 bytes with padding

std::vector<u32> Rows(const u32* array) {
  // The count is read from the block's stored size, so array must be null, giving 0 rows, or a
  // block of this allocator.
  u32 n = MEM_DB_OBJCOUNT(array, sizeof(u32));
  return std::vector<u32>(array, array + n);
}

TEST(MemRows, InsertAndDeleteAtEveryPosition) {
  enum Op { kInsert, kDelete };
  struct Case {
    Op op;
    u32 index;
    u8 result;
    std::vector<u32> after;  // from rows 10, 20, 30; the new row holds 99
  } cases[] = {
      {kInsert, 0, 1, {99, 10, 20, 30}},
      {kInsert, 1, 1, {10, 99, 20, 30}},
      {kInsert, 3, 1, {10, 20, 30, 99}},
      {kInsert, 7, 1, {10, 20, 30, 99}},  // beyond the count: appends
      {kDelete, 0, 1, {20, 30}},
      {kDelete, 1, 1, {10, 30}},
      {kDelete, 2, 1, {10, 20}},
      {kDelete, 3, 0, {10, 20, 30}},  // past the end: refused
  };
  for (const Case& c : cases) {
    u32* rows = nullptr;
    for (u32 v : {10u, 20u, 30u}) {
      ASSERT_EQ(MEM_DB_ADD_AT_END(&rows, sizeof(u32), 1), 1);
      // Adding may move the block, so the new row is addressed through the updated rows variable,
      // at the new count minus 1.
      rows[MEM_DB_OBJCOUNT(rows, sizeof(u32)) - 1] = v;
    }
    if (c.op == kInsert) {
      EXPECT_EQ(MEM_DB_ADD_INSERT(&rows, c.index, sizeof(u32), 1), c.result);
      // Index 7 is beyond the three rows, so the new one lands at 3. Flags 1 do not clear it,
      // which is why it is written before the comparison.
      rows[c.index < 3 ? c.index : 3] = 99;
    } else {
      EXPECT_EQ(MEM_DB_DELETE_BY_INDEX(&rows, sizeof(u32), c.index), c.result);
    }
    EXPECT_EQ(Rows(rows), c.after) << (c.op == kInsert ? "insert " : "delete ") << c.index;
    MEM_DISPOSE_PTR(&rows);
  }
}

TEST(MemRows, EmptyAndSingleRowArrays) {
  Row* rows = nullptr;
  EXPECT_EQ(MEM_DB_OBJCOUNT(rows, sizeof(Row)), 0u);
  EXPECT_EQ(MEM_DB_DELETE_BY_INDEX(&rows, sizeof(Row), 0), 0);
  ASSERT_EQ(MEM_DB_ADD_INSERT(&rows, 5, sizeof(Row), 5), 1);
  EXPECT_EQ(MEM_DB_OBJCOUNT(rows, sizeof(Row)), 1u);
  // A block of size 0 cannot exist, so deleting the only row frees the array and leaves null, the
  // same state as before the first insert.
  EXPECT_EQ(MEM_DB_DELETE_BY_INDEX(&rows, sizeof(Row), 0), 1);  // frees the block
  EXPECT_EQ(rows, nullptr);
}

TEST(MemRows, AppendClearsOnlyTheNewRow) {
  u8* rows = nullptr;
  ASSERT_EQ(MEM_DB_ADD_AT_END(&rows, 3, 5), 1);
  std::memset(rows, 0xEE, 3);
  ASSERT_EQ(MEM_DB_ADD_AT_END(&rows, 3, 5), 1);
  const u8 want[6] = {0xEE, 0xEE, 0xEE, 0, 0, 0};
  EXPECT_EQ(std::memcmp(rows, want, 6), 0);
  EXPECT_EQ(MEM_GET_SIZE_PTR(rows), 6u);
  // The block grows from 3 to 6 to 9 bytes, and only the last 3 are cleared each time.
  ASSERT_EQ(MEM_DB_ADD_AT_END(&rows, 3, 0), 1);  // 0 means 5: cleared too
  EXPECT_EQ(rows[6] | rows[7] | rows[8], 0);
  u8* before = rows;
  // MEM_SET_PTR_SIZE would grow an existing block with flags 2, but an append refuses them and
  // leaves both the block and the variable as they were.
  EXPECT_EQ(MEM_DB_ADD_AT_END(&rows, 3, 2), 0);  // no valid bit: the old block stays
  EXPECT_EQ(rows, before);
  MEM_DISPOSE_PTR(&rows);
}

struct Item {
  Item* next;
  Item* previous;
  u32 value;
  u32 pad;
};

TEST(MemRows, ListsAndArraysConvert) {
  Item* head = nullptr;
  for (u32 v : {5u, 6u, 7u}) MEM_LLD_CREATE_END(&head, sizeof(Item), 5)->value = v;

  Item* array = static_cast<Item*>(MEM_LL2ARRAY(&head, sizeof(Item), 1));
  ASSERT_EQ(MEM_DB_OBJCOUNT(array, sizeof(Item)), 3u);
  EXPECT_EQ(array[0].value, 5u);
  EXPECT_EQ(array[2].value, 7u);
  // The array's links still point at the nodes of the list, not at its own rows, so they must not
  // be followed once the list is gone.
  EXPECT_EQ(array[0].next, head->next);  // links copied as they were
  EXPECT_EQ(MEM_LLD_COUNT(head), 3u);    // the list is unchanged

  // Each row is copied into a newly allocated node and linked in row order, so the stale links in
  // the array do no harm.
  Item* copy = static_cast<Item*>(MEM_ARRAY2LL(&array, sizeof(Item), 1));
  ASSERT_EQ(MEM_LLD_COUNT(copy), 3u);
  EXPECT_EQ(copy->value, 5u);
  EXPECT_EQ(copy->next->value, 6u);
  EXPECT_EQ(copy->previous->value, 7u);  // fresh links of its own
  EXPECT_EQ(copy->previous->next, nullptr);
  EXPECT_NE(copy, head);

  Item* none = nullptr;
  EXPECT_EQ(MEM_LL2ARRAY(&none, sizeof(Item), 1), nullptr);
  EXPECT_EQ(MEM_ARRAY2LL(&none, sizeof(Item), 1), nullptr);

  // The copy, the original list and the array own separate memory, so each is disposed on its own.
  MEM_LLD_DISPOSE(&copy);
  MEM_LLD_DISPOSE(&head);
  MEM_DISPOSE_PTR(&array);
}

}  // namespace
