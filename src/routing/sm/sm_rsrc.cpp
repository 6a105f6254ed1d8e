// Resource forks on a host whose files have none: the fork lives in an
// AppleDouble sidecar, "._" + the file's name in the same folder (entry id 2
// of the sidecar). The fork is a classic resource file: a 16-byte header
// (data offset, map offset, data length, map length), the data (each
// resource a u32 length and its bytes) and the map (type list and reference
// lists). Every number is big-endian; every offset is checked against the
// bytes before use.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "routing/sm/sm.h"

struct SM_RESOURCE_FORK {
  std::vector<u8> bytes;
};

namespace {

u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
u16 Be16(const u8* p) { return u16(p[0] << 8 | p[1]); }

bool Has(const std::vector<u8>& b, u64 at, u64 n) { return at <= b.size() && n <= b.size() - at; }

// The sidecar's resource-fork entry, or empty.
std::vector<u8> ForkOf(const std::vector<u8>& side) {
  if (!Has(side, 0, 26) || Be32(side.data()) != 0x00051607u) return {};
  const u16 entries = Be16(side.data() + 24);
  for (u32 i = 0; i < entries; ++i) {
    const u64 at = 26 + u64(i) * 12;
    if (!Has(side, at, 12)) return {};
    const u8* e = side.data() + at;
    if (Be32(e) != 2) continue;
    const u32 off = Be32(e + 4), len = Be32(e + 8);
    if (!Has(side, off, len)) return {};
    return std::vector<u8>(side.begin() + off, side.begin() + off + len);
  }
  return {};
}

// Walks the references of a type; calls pick(id, index) and answers the data
// of the first one it takes.
template <class Pick>
bool Find(const SM_RESOURCE_FORK* f, OSTYPE type, Pick pick, const u8** data, u32* size) {
  const std::vector<u8>& b = f->bytes;
  if (!Has(b, 0, 16)) return false;
  const u32 dataOff = Be32(&b[0]), mapOff = Be32(&b[4]);
  if (!Has(b, mapOff, 30)) return false;
  const u64 typeList = u64(mapOff) + Be16(&b[mapOff + 24]);
  if (!Has(b, typeList, 2)) return false;
  const u32 types = u32(Be16(&b[typeList])) + 1;
  if (Be16(&b[typeList]) == 0xFFFF) return false;  // an empty map
  for (u32 t = 0; t < types; ++t) {
    const u64 at = typeList + 2 + u64(t) * 8;
    if (!Has(b, at, 8)) return false;
    if (Be32(&b[at]) != type) continue;
    const u32 count = u32(Be16(&b[at + 4])) + 1;
    const u64 refs = typeList + Be16(&b[at + 6]);
    for (u32 r = 0; r < count; ++r) {
      const u64 ref = refs + u64(r) * 12;
      if (!Has(b, ref, 12)) return false;
      if (!pick(i16(Be16(&b[ref])), r + 1)) continue;
      const u64 res = u64(dataOff) + (Be32(&b[ref + 4]) & 0xFFFFFF);
      if (!Has(b, res, 4) || !Has(b, res + 4, Be32(&b[res]))) return false;
      *data = &b[res + 4];
      *size = Be32(&b[res]);
      return true;
    }
  }
  return false;
}

}  // namespace

SM_RESOURCE_FORK* SM_RSRC_OPEN(const ZK_FSPEC* file) {
  std::string path;
  if (!file || !FT_FSSpec_TO_POSIX(file, &path)) return nullptr;
  const size_t slash = path.rfind('/');
  const std::string side = path.substr(0, slash + 1) + "._" + path.substr(slash + 1);
  std::ifstream in(side, std::ios::binary);
  if (!in) return nullptr;
  std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), {});
  auto* f = new SM_RESOURCE_FORK{ForkOf(bytes)};
  if (f->bytes.size() < 16) {
    delete f;
    return nullptr;
  }
  return f;
}

void SM_RSRC_CLOSE(SM_RESOURCE_FORK** f) {
  if (!f) return;
  delete *f;
  *f = nullptr;
}

u8 SM_RSRC_GET_INDEXED(SM_RESOURCE_FORK* f, OSTYPE type, u16 index, const u8** data, u32* size) {
  if (!f || !data || !size) return 0;
  return Find(f, type, [index](i16, u32 n) { return n == index; }, data, size) ? 1 : 0;
}

u8 SM_RSRC_GET(SM_RESOURCE_FORK* f, OSTYPE type, i16 id, const u8** data, u32* size) {
  if (!f || !data || !size) return 0;
  return Find(f, type, [id](i16 rid, u32) { return rid == id; }, data, size) ? 1 : 0;
}

u8* SM_SND_GET_RESOURCE(const ZK_FSPEC* file, u8 partial, u32* size) {
  SM_RESOURCE_FORK* f = SM_RSRC_OPEN(file);
  const u8* data = nullptr;
  u32 n = 0;
  u8* copy = nullptr;
  if (f && SM_RSRC_GET_INDEXED(f, FOURCC("snd "), 1, &data, &n)) {
    const u32 keep = partial ? 100 : n;
    copy = static_cast<u8*>(MEM_NEW_PTR(keep ? keep : 1, MEM_FLAGS_DEFAULT));
    if (copy) std::memcpy(copy, data, std::min(keep, n));
    if (size) *size = copy ? std::min(keep, n) : 0;
  }
  SM_RSRC_CLOSE(&f);
  return copy;
}
