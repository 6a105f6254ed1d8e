/*
 * Builds, reads and converts QuickTime image descriptions: a fixed record, normally in host byte
 * order, followed by extension atoms that stay big-endian. ZK_QT_IMAGEDESC_NEW can put codec setup
 * bytes into such an atom, and ZK_QT_IMAGEDESC_CODEC_SETUP finds them again through the atom walk.
 * ZK_QT_QTIMAGEDESCRIPTION_2_DESC stores a description inside a data description; ZK_QT_DD2IMDH
 * takes it out again or makes a plain one when none is stored. Size limits the walk and the copy
 * to the memory block, so descriptions have to come from the layer's allocator.
 */
#include "media/qtcodec/imagedesc.h"

#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/msg/msg.h"

namespace {

u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
u16 Swap16(u16 v) { return u16(v << 8 | v >> 8); }
u32 Swap32(u32 v) { return __builtin_bswap32(v); }

// Asks for at least the fixed record, which the subtraction in ZK_QT_IMAGEDESC_EXTENSION relies
// on.
ZK_QT_IMAGEDESC* Allocate(size_t size) {
  return static_cast<ZK_QT_IMAGEDESC*>(MEM_NEW_PTR(u32(std::max<size_t>(size, sizeof(ZK_QT_IMAGEDESC))), 5));
}

// Expects idSize in host order. A value below the fixed record counts as the record, and one above
// the memory block is cut to it: 5000 in a block of 134 bytes gives 134.
size_t Size(const ZK_QT_IMAGEDESC* d) {
  const u32 block = MEM_GET_SIZE_PTR(d);
  return d->idSize < i32(sizeof(ZK_QT_IMAGEDESC)) ? sizeof(ZK_QT_IMAGEDESC) : std::min<size_t>(size_t(d->idSize), block);
}

// Swapping twice restores the record. The name is plain bytes and the extension atoms are read
// with Be32, so neither is touched.
void SwapFixed(ZK_QT_IMAGEDESC* d) {
  d->idSize = i32(Swap32(u32(d->idSize)));
  d->cType = Swap32(d->cType);
  d->resvd1 = i32(Swap32(u32(d->resvd1)));
  d->resvd2 = i16(Swap16(u16(d->resvd2)));
  d->dataRefIndex = i16(Swap16(u16(d->dataRefIndex)));
  d->version = i16(Swap16(u16(d->version)));
  d->revisionLevel = i16(Swap16(u16(d->revisionLevel)));
  d->vendor = Swap32(d->vendor);
  d->temporalQuality = Swap32(d->temporalQuality);
  d->spatialQuality = Swap32(d->spatialQuality);
  d->width = i16(Swap16(u16(d->width)));
  d->height = i16(Swap16(u16(d->height)));
  d->hRes = Swap32(d->hRes);
  d->vRes = Swap32(d->vRes);
  d->dataSize = i32(Swap32(u32(d->dataSize)));
  d->frameCount = i16(Swap16(u16(d->frameCount)));
  d->depth = i16(Swap16(u16(d->depth)));
  d->clutID = i16(Swap16(u16(d->clutID)));
}

void Fill(ZK_QT_IMAGEDESC* d, OSTYPE codec, u16 width, u16 height, u16 depth, u32 spatial, const u8* name) {
  d->idSize = sizeof(ZK_QT_IMAGEDESC);
  d->cType = codec;
  d->vendor = FOURCC("appl");
  d->version = 1;
  d->spatialQuality = spatial;
  d->width = i16(width), d->height = i16(height);
  d->hRes = d->vRes = 0x00480000;
  d->frameCount = 1;
  d->depth = i16(depth);
  d->clutID = -1;
  // The copy takes the length byte along, so the length is cut afterwards: a name of 40 characters
  // copies 32 bytes and ends up with length 31.
  if (name) std::memcpy(d->name, name, std::min<size_t>(name[0], 31) + 1), d->name[0] = std::min<u8>(name[0], 31);
}

}  // namespace

void ZK_QT_IMAGEDESC_SWAP(ZK_QT_IMAGEDESC* desc) {
  if (desc) SwapFixed(desc);
}

void ZK_QT_IMAGEDESC_DISPOSE(ZK_QT_IMAGEDESC** desc) {
  if (desc && *desc) MEM_DISPOSE_PTR(desc);
}

// The result points into the description and lives only as long as it does. The size is written
// only on a match and may be 0.
const u8* ZK_QT_IMAGEDESC_EXTENSION(const ZK_QT_IMAGEDESC* desc, OSTYPE type, size_t* size) {
  if (!desc) return nullptr;
  const u8* p = reinterpret_cast<const u8*>(desc) + sizeof(ZK_QT_IMAGEDESC);
  size_t n = Size(desc) - sizeof(ZK_QT_IMAGEDESC);
  while (n >= 8) {
    const u32 atom = Be32(p);
    // An atom's size includes its own 8 bytes. A smaller one would stall the walk or land inside
    // the header, and a larger one would run past the end, so either ends the search.
    if (atom < 8 || atom > n) return nullptr;
    if (Be32(p + 4) == type) {
      if (size) *size = atom - 8u;
      return p + 8;
    }
    p += atom, n -= atom;
  }
  return nullptr;
}

// An 'avcC' or 'glbl' atom is handed out whole; only without them is the 'esds' atom taken apart
// for its inner setup bytes.
const u8* ZK_QT_IMAGEDESC_CODEC_SETUP(const ZK_QT_IMAGEDESC* desc, size_t* size) {
  for (OSTYPE type : {FOURCC("avcC"), FOURCC("glbl")})
    if (const u8* p = ZK_QT_IMAGEDESC_EXTENSION(desc, type, size)) return p;
  size_t n = 0;
  const u8* p = ZK_QT_IMAGEDESC_EXTENSION(desc, FOURCC("esds"), &n);
  if (!p || n < 4) return nullptr;
  // Version and flags, then descriptors of a tag and a length of up to four
  // 7-bit bytes: the ES descriptor (3) holds the decoder configuration (4),
  // which holds the decoder-specific information (5).
  const u8* end = p + n;
  p += 4;
  while (p + 2 <= end) {
    const u8 tag = *p++;
    u32 length = 0;
    // The high bit of each byte says that another follows: 0x81 0x02 gives 1 * 128 + 2 = 130. Four
    // bytes make at most 28 bits, so the length cannot overflow.
    for (int i = 0; i < 4 && p < end; ++i) {
      const u8 b = *p++;
      length = length << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    if (length > size_t(end - p)) return nullptr;
    // Tags 3 and 4 are entered, not skipped: only their fixed fields are passed, so the next round
    // reads the descriptor nested inside. Other tags are passed with their whole content.
    if (tag == 3) p += std::min<size_t>(3, length);        // id and flags (no optional fields)
    else if (tag == 4) p += std::min<size_t>(13, length);  // object type, stream type, buffer, rates
    else if (tag == 5) {
      if (size) *size = length;
      return p;
    } else p += length;
  }
  return nullptr;
}

ZK_QT_IMAGEDESC* ZK_QT_IMAGEDESC_NEW(OSTYPE codec, u16 width, u16 height, u16 depth, const u8* name,
                                     const u8* setup, size_t setupSize) {
  // 40 setup bytes make an atom of 48, and idSize grows by the same 48 so that the atom walk
  // reaches it. Without setup bytes there is no atom at all.
  const size_t atom = setup && setupSize ? setupSize + 8 : 0;
  ZK_QT_IMAGEDESC* d = Allocate(sizeof(ZK_QT_IMAGEDESC) + atom);
  if (!d) return nullptr;
  Fill(d, codec, width, height, depth, 1024, name);
  if (atom) {
    u8* p = reinterpret_cast<u8*>(d) + sizeof(ZK_QT_IMAGEDESC);
    const u32 a = u32(atom), t = FOURCC("glbl");
    // Size and type are written high byte first, as Be32 reads them, whatever the host's byte
    // order.
    for (int i = 0; i < 4; ++i) p[i] = u8(a >> (24 - 8 * i)), p[4 + i] = u8(t >> (24 - 8 * i));
    std::memcpy(p + 8, setup, setupSize);
    d->idSize = i32(sizeof(ZK_QT_IMAGEDESC) + atom);
  }
  return d;
}

ZK_QT_IMAGEDESC* ZK_QT_DD2IMDH(const _DEF_DATADESCRIPTION_* dd) {
  if (!dd) return nullptr;
  const size_t stored = std::min<size_t>(dd->extUsed, DEF_DATADESCRIPTION_EXT_SIZE);
  if ((dd->mediaFlags & DEF_DD_MEDIA_IMAGEDESC) && stored >= sizeof(ZK_QT_IMAGEDESC)) {
    ZK_QT_IMAGEDESC* d = Allocate(stored);
    if (!d) return nullptr;
    std::memcpy(d, dd->ext, stored);
    // Its byte order is the one in which its size reads as the stored
    // length; a size that reads right neither way is big-endian when it
    // reads above 860 (86 and more read so swapped).
    const u32 host = u32(d->idSize), swapped = Swap32(host);
    // With 134 bytes stored, a size that reads 134 is kept, and 0x86000000 swaps to 134, so the
    // whole record is swapped. A size of 0 matches neither test and is set to the stored length
    // below.
    if (host != stored && (swapped == stored || host > 860)) SwapFixed(d);
    // The stored size never reaches past the bytes there are.
    if (d->idSize < i32(sizeof(ZK_QT_IMAGEDESC)) || size_t(d->idSize) > stored) d->idSize = i32(stored);
    d->dataSize = 0;
    return d;
  }
  ZK_QT_IMAGEDESC* d = Allocate(sizeof(ZK_QT_IMAGEDESC));
  if (!d) return nullptr;
  OSTYPE codec = dd->codec;
  // The subformat goes before the descriptor's own codec, which is kept only when no case matches.
  switch (dd->subFormat) {
    case FOURCC("dp25"): codec = FOURCC("dvpp"); break;
    case FOURCC("dp26"): case FOURCC("sd60"): codec = FOURCC("dvc "); break;
    case FOURCC("sd50"): codec = FOURCC("dvcp"); break;
    default: break;
  }
  Fill(d, codec, dd->width, dd->height, 24, 768, PStr("DV - PAL"));
  return d;
}

// Needs the description in host order, since its fields are used directly. It is copied in that
// order too, which ZK_QT_DD2IMDH recognises by the size.
void ZK_QT_QTIMAGEDESCRIPTION_2_DESC(const ZK_QT_IMAGEDESC* desc, _DEF_DATADESCRIPTION_* d) {
  if (!desc || !d) return;
  d->size = DEF_DATADESCRIPTION_SIZE;
  d->flags = DEF_DD_VIDEO;
  d->kind = DEF_KIND_VIDEO;
  d->format = FOURCC("cvid");
  d->subFormat = FOURCC("qtvi");
  d->width = u16(desc->width);
  d->height = u16(desc->height);
  d->codec = desc->cType;
  // A value the caller has already set stays; otherwise the codec's table row supplies it, and
  // without a row it remains 0.
  if (!d->videoBytesPerFrame)
    if (const DEF_VIDEOSTD* row = DEF_DATAFORMATS_VIDEOSTD_INFO(0, desc->cType)) d->videoBytesPerFrame = row->bytesPerFrame;
  size_t size = Size(desc);
  // A description too long for the extension area is reported and cut, and the conversion still
  // completes.
  if (size > DEF_DATADESCRIPTION_EXT_SIZE) {
    size = DEF_DATADESCRIPTION_EXT_SIZE;
    ZK_CORE_ERROR(PStr("kDEF_DATADESC_MAX_SIZE Reached"), -1, PStr("_MST_VIDEO_TRANSCODER_INIT_CODER"));
  }
  std::memcpy(d->ext, desc, size);
  d->extUsed = u16(size);
  // This flag makes ZK_QT_DD2IMDH use the stored copy; the other media flags are kept.
  d->mediaFlags |= DEF_DD_MEDIA_IMAGEDESC;
}
