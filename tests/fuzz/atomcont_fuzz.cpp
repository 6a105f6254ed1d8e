// Feeds arbitrary bytes to the atom-container reader, as stored settings
// blobs are outside input: every look-up, the tree read (which must flatten
// again), the settings fields, and the two readers of export settings, a
// recording's description and the codec layer's. Reads come from a heap
// copy exactly as long as the input, so a read past it is caught.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/dff/dff_qtsettings.h"
#include "media/qtexport/qtexport.h"
#include "platform/movie/atomcont.h"

namespace {

// Walks every atom reachable from a parent, checking each answer lies in
// the bytes; depth-limited like the tree read.
void Walk(ATOMCONT_VIEW c, ATOMCONT_ATOM parent, u32 depth) {
  if (depth > 64) return;
  const u32 n = ATOMCONT_COUNT_CHILDREN(c, parent, 0);
  for (u32 i = 1; i <= n && i <= 0xFFFF; ++i) {
    const ATOMCONT_ATOM a = ATOMCONT_FIND_CHILD(c, parent, 0, u16(i));
    if (a == ATOMCONT_NONE || a < ATOMCONT_HEADER_SIZE || a > c.size - ATOMCONT_ATOM_HEADER_SIZE) std::abort();
    const u8* data = nullptr;
    u32 length = 0;
    if (ATOMCONT_LEAF_DATA(c, a, &data, &length)) {
      if (data < c.bytes || length > c.size || data + length > c.bytes + c.size) std::abort();
      u32 v = 0;
      ATOMCONT_READ_U32(c, a, 0, &v);
    } else {
      Walk(c, a, depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  std::unique_ptr<u8[]> copy(new u8[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const ATOMCONT_VIEW c{copy.get(), u32(size)};
  Walk(c, ATOMCONT_ROOT, 0);

  ATOMCONT_NODE tree;
  ATOMCONT_PARSE(c, &tree);
  std::vector<u8> flat;
  if (!ATOMCONT_FLATTEN(tree, &flat)) std::abort();
  // What was read flattens to a container that reads back the same.
  ATOMCONT_NODE again;
  ATOMCONT_PARSE({flat.data(), u32(flat.size())}, &again);
  std::vector<u8> flat2;
  ATOMCONT_FLATTEN(again, &flat2);
  if (flat2 != flat) std::abort();

  QT_EXPORT_SETTINGS s = QT_EXPORT_SETTINGS_DEFAULT();
  QT_EXPORT_SETTINGS_READ(c, &s);

  const u16 n = u16(size > 0xFFFF ? 0xFFFF : size);
  _DEF_DATADESCRIPTION_ d;
  _DFF_OPAQQTSETTINGS2DESC(&d, copy.get(), n);
  if (d.size != DEF_DATADESCRIPTION_SIZE || d.extUsed > DEF_DATADESCRIPTION_EXT_SIZE) std::abort();
  _DEF_DATADESCRIPTION_ e{};
  auto h = ZK_QT_COMPRESSION_SETUP_TO_HANDLE(&e, copy.get(), n);
  if (n && (!h || h->size() != n)) std::abort();
  return 0;
}
