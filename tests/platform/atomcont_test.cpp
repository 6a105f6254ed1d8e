// Atom containers: the stored form written byte for byte, read back through
// the look-ups and the tree, containers without the stored root, and damaged
// blobs whose sizes and counts do not fit (what lies beyond is missing, and
// nothing outside the bytes is ever read).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/movie/atomcont.h"

namespace {

// Raw atom bytes: header then body.
std::vector<u8> Atom(OSTYPE type, u32 id, u16 children, const std::vector<u8>& body, u32 size = 0) {
  std::vector<u8> a(20, 0);
  ATOMCONT_PUT_U32(a.data(), size ? size : u32(20 + body.size()));
  ATOMCONT_PUT_U32(a.data() + 4, type);
  ATOMCONT_PUT_U32(a.data() + 8, id);
  ATOMCONT_PUT_U16(a.data() + 14, children);
  a.insert(a.end(), body.begin(), body.end());
  return a;
}
std::vector<u8> Cat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const std::vector<u8> kHeader(12, 0);

ATOMCONT_VIEW View(const std::vector<u8>& b) { return {b.data(), u32(b.size())}; }

ATOMCONT_NODE Sample() {
  ATOMCONT_NODE root;
  ATOMCONT_NODE* vide = ATOMCONT_NODE_ENSURE(&root, FOURCC("vide"));
  const u8 sptl[14] = {'d', 'v', 'c', 'p', 0, 0, 0, 0, 0, 24, 0, 0, 2, 0};
  ATOMCONT_NODE_SET_LEAF(vide, FOURCC("sptl"), sptl, sizeof sptl);
  ATOMCONT_NODE_SET_U32(vide, FOURCC("wdth"), 720u << 16);
  ATOMCONT_NODE* soun = ATOMCONT_NODE_ENSURE(&root, FOURCC("soun"));
  ATOMCONT_NODE_SET_U16(soun, FOURCC("sscc"), 2);
  // A second 'vide' with its own id.
  ATOMCONT_NODE second;
  second.type = FOURCC("vide");
  second.id = 2;
  ATOMCONT_NODE_SET_U32(&second, FOURCC("wdth"), 1280u << 16);
  root.children.push_back(second);
  return root;
}

TEST(AtomCont, WritesTheStoredFormAndReadsItBack) {
  const ATOMCONT_NODE root = Sample();
  std::vector<u8> b;
  ASSERT_EQ(ATOMCONT_FLATTEN(root, &b), 1);
  const std::vector<u8> sptl = {'d', 'v', 'c', 'p', 0, 0, 0, 0, 0, 24, 0, 0, 2, 0};
  const std::vector<u8> expect =
      Cat({kHeader,
           Atom(FOURCC("sean"), 1, 3,
                Cat({Atom(FOURCC("vide"), 1, 2,
                          Cat({Atom(FOURCC("sptl"), 1, 0, sptl), Atom(FOURCC("wdth"), 1, 0, {2, 0xD0, 0, 0})})),
                     Atom(FOURCC("soun"), 1, 1, Atom(FOURCC("sscc"), 1, 0, {0, 2})),
                     Atom(FOURCC("vide"), 2, 1, Atom(FOURCC("wdth"), 1, 0, {5, 0, 0, 0}))}))});
  EXPECT_EQ(b, expect);

  const ATOMCONT_VIEW c = View(b);
  EXPECT_EQ(ATOMCONT_COUNT_CHILDREN(c, ATOMCONT_ROOT, 0), 3u);
  EXPECT_EQ(ATOMCONT_COUNT_CHILDREN(c, ATOMCONT_ROOT, FOURCC("vide")), 2u);
  const OSTYPE path[] = {FOURCC("vide"), FOURCC("sptl")};
  const ATOMCONT_ATOM a = ATOMCONT_FIND_PATH(c, path, 2);
  const u8* data = nullptr;
  u32 length = 0;
  ASSERT_EQ(ATOMCONT_LEAF_DATA(c, a, &data, &length), 1);
  EXPECT_EQ(std::vector<u8>(data, data + length), sptl);
  u16 depth = 0;
  EXPECT_EQ(ATOMCONT_READ_U16(c, a, 8, &depth), 1);
  EXPECT_EQ(depth, 24);
  // The second 'vide' by index, its id and its width.
  const ATOMCONT_ATOM v2 = ATOMCONT_FIND_CHILD(c, ATOMCONT_ROOT, FOURCC("vide"), 2);
  u32 id = 0;
  u16 count = 0;
  ASSERT_EQ(ATOMCONT_ATOM_INFO(c, v2, nullptr, &id, &count), 1);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(count, 1);
  u32 width = 0;
  EXPECT_EQ(ATOMCONT_READ_U32(c, ATOMCONT_FIND_CHILD(c, v2, FOURCC("wdth"), 1), 0, &width), 1);
  EXPECT_EQ(width, 1280u << 16);
  // Parents have no data, leaves no children, missing is missing.
  EXPECT_EQ(ATOMCONT_LEAF_DATA(c, v2, &data, &length), 0);
  EXPECT_EQ(ATOMCONT_FIND_CHILD(c, a, 0, 1), ATOMCONT_NONE);
  EXPECT_EQ(ATOMCONT_FIND_CHILD(c, ATOMCONT_ROOT, FOURCC("vide"), 3), ATOMCONT_NONE);
  EXPECT_EQ(ATOMCONT_FIND_CHILD(c, ATOMCONT_NONE, 0, 1), ATOMCONT_NONE);
  // A read past the leaf's end fails and leaves the out alone.
  u32 out = 0xAAAAAAAA;
  EXPECT_EQ(ATOMCONT_READ_U32(c, a, 11, &out), 0);
  EXPECT_EQ(out, 0xAAAAAAAAu);
  EXPECT_EQ(ATOMCONT_READ_U32(c, a, 10, &out), 1);

  // The tree read back flattens to the same bytes.
  ATOMCONT_NODE again;
  ASSERT_EQ(ATOMCONT_PARSE(c, &again), 1);
  std::vector<u8> b2;
  ASSERT_EQ(ATOMCONT_FLATTEN(again, &b2), 1);
  EXPECT_EQ(b2, b);

  // An empty tree is a header and an empty root.
  ASSERT_EQ(ATOMCONT_FLATTEN(ATOMCONT_NODE{}, &b2), 1);
  EXPECT_EQ(b2, Cat({kHeader, Atom(FOURCC("sean"), 1, 0, {})}));
  EXPECT_EQ(ATOMCONT_COUNT_CHILDREN(View(b2), ATOMCONT_ROOT, 0), 0u);
}

TEST(AtomCont, ReadsTopLevelAtomsWithoutTheStoredRoot) {
  const std::vector<u8> b = Cat({kHeader, Atom(FOURCC("soun"), 1, 1, Atom(FOURCC("ssct"), 1, 0, {'t', 'w', 'o', 's'})),
                                 Atom(FOURCC("isiz"), 1, 0, {})});
  const OSTYPE path[] = {FOURCC("soun"), FOURCC("ssct")};
  u32 format = 0;
  EXPECT_EQ(ATOMCONT_READ_U32(View(b), ATOMCONT_FIND_PATH(View(b), path, 2), 0, &format), 1);
  EXPECT_EQ(format, FOURCC("twos"));
  EXPECT_EQ(ATOMCONT_COUNT_CHILDREN(View(b), ATOMCONT_ROOT, 0), 2u);
}

TEST(AtomCont, SizesAndCountsThatDoNotFitEndTheWalkThere) {
  const std::vector<u8> good = Atom(FOURCC("ssss"), 1, 0, {0, 16});
  const std::vector<u8> after = Atom(FOURCC("sscc"), 1, 0, {0, 2});
  struct Case {
    const char* what;
    std::vector<u8> soun;  // the 'soun' parent's bytes
    u32 found;             // children of 'soun' that can be read
  };
  const Case cases[] = {
      {"sound", Atom(FOURCC("soun"), 1, 2, Cat({good, after})), 2},
      {"a child below a header's size", Atom(FOURCC("soun"), 1, 2, Cat({good, Atom(FOURCC("sscc"), 1, 0, {0, 2}, 12)})), 1},
      {"a child past its parent", Atom(FOURCC("soun"), 1, 2, Cat({good, Atom(FOURCC("sscc"), 1, 0, {0, 2}, 23)})), 1},
      {"more children claimed than there are", Atom(FOURCC("soun"), 1, 9, Cat({good, after})), 2},
      {"fewer claimed than there are", Atom(FOURCC("soun"), 1, 1, Cat({good, after})), 1},
      {"a parent larger than the root", Atom(FOURCC("soun"), 1, 2, Cat({good, after}), 500), 0},
  };
  for (const Case& k : cases) {
    const std::vector<u8> b = Cat({kHeader, Atom(FOURCC("sean"), 1, 1, k.soun)});
    const ATOMCONT_VIEW c = View(b);
    const OSTYPE soun[] = {FOURCC("soun")};
    const ATOMCONT_ATOM s = ATOMCONT_FIND_PATH(c, soun, 1);
    EXPECT_EQ(ATOMCONT_COUNT_CHILDREN(c, s, 0), k.found) << k.what;
    u16 bits = 0;
    EXPECT_EQ(ATOMCONT_READ_U16(c, ATOMCONT_FIND_CHILD(c, s, FOURCC("ssss"), 1), 0, &bits), k.found ? 1 : 0) << k.what;
    ATOMCONT_NODE tree;
    ATOMCONT_PARSE(c, &tree);
    const ATOMCONT_NODE* node = ATOMCONT_NODE_FIND(&tree, FOURCC("soun"), 1);
    EXPECT_EQ(node ? node->children.size() : 0u, k.found) << k.what;
  }

  // Every cut of a sound blob reads only inside its bytes: a heap copy of
  // exactly the cut length lets the sanitizer see a read one byte beyond.
  const std::vector<u8> whole = Cat({kHeader, Atom(FOURCC("sean"), 1, 1, Atom(FOURCC("soun"), 1, 2, Cat({good, after})))});
  for (u32 n = 0; n <= whole.size(); ++n) {
    std::unique_ptr<u8[]> cut(new u8[n ? n : 1]);
    std::memcpy(cut.get(), whole.data(), n);
    const ATOMCONT_VIEW c{cut.get(), n};
    const OSTYPE path[] = {FOURCC("soun"), FOURCC("sscc")};
    u16 channels = 0;
    const u8 read = ATOMCONT_READ_U16(c, ATOMCONT_FIND_PATH(c, path, 2), 0, &channels);
    EXPECT_EQ(read, n == whole.size() ? 1 : 0) << n;
    ATOMCONT_NODE tree;
    EXPECT_EQ(ATOMCONT_PARSE(c, &tree), n >= 12 ? 1 : 0);
  }
}

TEST(AtomCont, FlattenRefusesMoreChildrenThanACountHolds) {
  ATOMCONT_NODE root;
  root.children.resize(65536);
  std::vector<u8> b(5, 1);
  EXPECT_EQ(ATOMCONT_FLATTEN(root, &b), 0);
  EXPECT_TRUE(b.empty());
  root.children.resize(65535);
  EXPECT_EQ(ATOMCONT_FLATTEN(root, &b), 1);
  EXPECT_EQ(ATOMCONT_COUNT_CHILDREN(View(b), ATOMCONT_ROOT, 0), 65535u);
}

}  // namespace
