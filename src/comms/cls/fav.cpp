// The "Address Book": the favourite addresses of the host dialog, one
// 'ADDR' block of the tagged-file format in the settings folder.
#include <cstring>
#include <string>

#include "comms/cls/cls.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/mem/mem.h"

namespace {

// Stores the address list as a 12-byte header followed by raw CLS_ADR records, in memory through
// the encode and decode pair and on disk through the read and write pair. Both readers check tag,
// record size and count against the bytes present before they make room, then clamp each record's
// fields. Only the header is big-endian; the records keep the host's layout.
constexpr u32 kTag = FOURCC("ADDR");

u8 BookSpec(ZK_FSPEC* spec) {
  char folder[1024];
  if (!_ZK_CORE_SETTINGS_FOLDER(folder, sizeof folder)) return 0;
  return FT_FSSpec_FROM_POSIX((std::string(folder) + "/Address Book").c_str(), spec);
}

}  // namespace

// Appends to out without clearing it. Two records give 12 + 2 * 456 = 924 bytes.
void CLS_FAV_ENCODE(const std::vector<CLS_ADR>& list, std::vector<u8>* out) {
  if (!out) return;
  auto word = [out](u32 v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back(u8(v >> s));
  };
  word(FOURCC("ADDR"));
  word(sizeof(CLS_ADR));
  word(u32(list.size()));
  const u8* p = reinterpret_cast<const u8*>(list.data());
  out->insert(out->end(), p, p + list.size() * sizeof(CLS_ADR));
}

std::vector<CLS_ADR> CLS_FAV_DECODE(const u8* data, size_t size) {
  std::vector<CLS_ADR> list;
  if (!data || size < 12) return list;
  auto word = [data](int at) {
    return (u32(data[at]) << 24) | (u32(data[at + 1]) << 16) | (u32(data[at + 2]) << 8) | u32(data[at + 3]);
  };
  u32 count = word(8);
  if (word(0) != FOURCC("ADDR") || word(4) != sizeof(CLS_ADR) || count == 0) return list;
  // size is at least 12 here, so the subtraction cannot wrap. Bytes after the last record are
  // ignored.
  if (u64(count) * sizeof(CLS_ADR) > size - 12) return list;
  list.resize(count);
  std::memcpy(list.data(), data + 12, size_t(count) * sizeof(CLS_ADR));
  for (CLS_ADR& a : list) CLS_ADR_CLAMP(&a);
  return list;
}

// The caller owns the block. None stands for a missing book, an empty one, a refused header or a
// failed read alike.
void* CLS_FAV_READ() {
  ZK_FSPEC spec;
  FT_FILEREF* ref = nullptr;
  if (!BookSpec(&spec) || !FT_R_OPEN_EXTENDED(&spec, &ref, 0)) return nullptr;
  u32 tag[3] = {};
  void* block = nullptr;
  // The count is the file's word: it must fit the file before memory is made.
  if (FT_R_READTAG(ref, tag) && tag[0] == kTag && tag[1] == sizeof(CLS_ADR) && tag[2] != 0 &&
      u64(tag[2]) * sizeof(CLS_ADR) <= u64(FT_GET_EOF(ref)) - 12 && u64(tag[2]) * sizeof(CLS_ADR) <= 0xFFFFFFFFu) {
    // The bound checked above keeps this 32-bit product from wrapping.
    const u32 size = tag[2] * u32(sizeof(CLS_ADR));
    block = MEM_NEW_PTR(size, MEM_FLAG_VALID);
    if (block && !FT_R_READOBJ(ref, size, block)) MEM_DISPOSE_PTR(&block);
    if (block)
      for (u32 i = 0; i < tag[2]; ++i) CLS_ADR_CLAMP(static_cast<CLS_ADR*>(block) + i);
  }
  FT_R_CLOSE(&ref);
  return block;
}

u8 CLS_FAV_WRITE(const void* block) {
  ZK_FSPEC spec;
  FT_FILEREF* ref = nullptr;
  if (!BookSpec(&spec) || !FT_W_OPEN_EXTENDED(&spec, FOURCC("????"), FOURCC("????"), &ref, 0, 0)) return 0;
  // The count follows from the block's size, so a trailing piece shorter than one record is not
  // written.
  const u32 count = MEM_GET_SIZE_PTR(block) / u32(sizeof(CLS_ADR));
  FT_W_WRITE(ref, kTag, sizeof(CLS_ADR), count, block);
  return FT_W_CLOSE_EXTENDED(&ref, 0);
}
