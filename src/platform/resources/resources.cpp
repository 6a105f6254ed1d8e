/*
 * Keeps each opened resource file whole in memory beside a checked, sorted index, so a look-up is
 * a binary search that answers a pointer into those bytes. A file joins the list only once Load
 * has accepted it. Look-ups start from the current reference, which opening, closing and RES_USE
 * change.
 */
#include "platform/resources/resources.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

struct ResEntry {
  u32 type;
  i16 id;
  u32 offset;
  u32 size;
};

struct ResFile {
  i16 ref;
  std::string path;
  std::vector<u8> bytes;
  std::vector<ResEntry> index;
};

std::vector<ResFile> gResFiles;  // in opening order
i16 gResCurrent = 0;
i16 gResNextRef = 1;

u32 Be32(const u8* p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3]; }
u16 Be16(const u8* p) { return u16((p[0] << 8) | p[1]); }

// The pointer goes into the vector, so opening or closing a file may invalidate it.
ResFile* FindFile(i16 ref) {
  for (auto& f : gResFiles)
    if (f.ref == ref) return &f;
  return nullptr;
}

bool Load(ResFile& f) {
  std::ifstream in(f.path, std::ios::binary);
  if (!in) return false;
  f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const auto& b = f.bytes;
  if (b.size() < 12 || b[0] != 'Z' || b[1] != 'K' || b[2] != 'R' || b[3] != 'F') return false;
  if (Be32(&b[4]) != 1) return false;
  u64 count = Be32(&b[8]);
  // The count is 64 bits wide so the product cannot wrap: 0x10000000 rows times 16 would be 0 in
  // 32 bits and pass.
  if (12 + count * 16 > b.size()) return false;
  f.index.reserve(count);
  for (u64 i = 0; i < count; ++i) {
    const u8* row = &b[12 + i * 16];
    ResEntry e{Be32(row), i16(Be16(row + 4)), Be32(row + 8), Be32(row + 12)};
    if (u64(e.offset) + e.size > b.size()) return false;
    f.index.push_back(e);
  }
  // The binary search in RES_FIND relies on this order. Equal keys pass, and the first of them is
  // the one found.
  return std::is_sorted(f.index.begin(), f.index.end(), [](const ResEntry& a, const ResEntry& b) {
    return a.type != b.type ? a.type < b.type : a.id < b.id;
  });
}

}  // namespace

i16 RES_OPEN(const std::string& path) {
  // Paths are compared as text, so two spellings of one file open it twice.
  for (auto& f : gResFiles)
    if (f.path == path) return gResCurrent = f.ref;
  if (gResNextRef <= 0) return 0;
  ResFile f{gResNextRef, path, {}, {}};
  if (!Load(f)) return 0;
  ++gResNextRef;
  // Growing the list moves the byte vectors without copying their storage, so pointers from
  // RES_FIND stay valid.
  gResFiles.push_back(std::move(f));
  return gResCurrent = gResFiles.back().ref;
}

void RES_CLOSE(i16 ref) {
  auto it = std::find_if(gResFiles.begin(), gResFiles.end(), [&](const ResFile& f) { return f.ref == ref; });
  if (it == gResFiles.end()) return;
  gResFiles.erase(it);
  if (gResCurrent == ref) gResCurrent = gResFiles.empty() ? 0 : gResFiles.back().ref;
}

void RES_USE(i16 ref) {
  if (FindFile(ref)) gResCurrent = ref;
}

i16 RES_CURRENT() { return gResCurrent; }

const u8* RES_FIND(OSTYPE type, i16 id, u32* size) {
  ResFile* f = FindFile(gResCurrent);
  if (!f) return nullptr;
  auto it = std::lower_bound(f->index.begin(), f->index.end(), std::pair<u32, i16>(type, id),
                             [](const ResEntry& e, const std::pair<u32, i16>& k) {
                               return e.type != k.first ? e.type < k.first : e.id < k.second;
                             });
  // The search stops at the first entry not below the key, which may be a different resource.
  if (it == f->index.end() || it->type != type || it->id != id) return nullptr;
  if (size) *size = it->size;
  return f->bytes.data() + it->offset;
}

u32 RES_COUNT(OSTYPE type) {
  ResFile* f = FindFile(gResCurrent);
  if (!f) return 0;
  return u32(std::count_if(f->index.begin(), f->index.end(), [&](const ResEntry& e) { return e.type == type; }));
}
