// The readers' view of an image file: opened read-only through the
// sequential-file layer, closed when the reader returns, with reads that
// fail rather than run past the end.
#pragma once

#include <memory>
#include <new>
#include <vector>

#include "core/fs/fs.h"
#include "gui/image/image.h"

namespace zkimage {

// Bytes read from a file, not zeroed first (they are overwritten at once).
struct Bytes {
  std::unique_ptr<u8[]> p;
  size_t n = 0;
  const u8* data() const { return p.get(); }
  size_t size() const { return n; }
};

class File {
 public:
  explicit File(const ZK_FSPEC* location) {
    if (location && FT_R_OPEN_EXTENDED(location, &ref_, 0)) {
      const i64 eof = FT_GET_EOF(ref_);
      size_ = eof > 0 ? u64(eof) : 0;
    }
  }
  ~File() {
    if (ref_) FT_R_CLOSE(&ref_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool open() const { return ref_ != nullptr; }
  u64 size() const { return size_; }
  // count bytes at pos; false when they are not all in the file.
  bool Read(u64 pos, u32 count, void* buf) {
    if (!ref_ || pos > size_ || count > size_ - pos) return false;
    return FT_SET_FPOS(ref_, pos) && FT_R_READOBJ(ref_, count, buf);
  }
  // Bytes from pos to the end (empty when pos is at or past it, or when the
  // rest is over 1 GiB, more than any image this system holds).
  bool ReadRest(u64 pos, Bytes* out) {
    *out = Bytes{};
    if (pos >= size_ || size_ - pos > (u64(1) << 30)) return false;
    out->p.reset(new (std::nothrow) u8[size_t(size_ - pos)]);
    if (!out->p) return false;
    out->n = size_t(size_ - pos);
    if (Read(pos, u32(out->n), out->p.get())) return true;
    *out = Bytes{};
    return false;
  }

 private:
  FT_FILEREF* ref_ = nullptr;
  u64 size_ = 0;
};

inline u16 LE16(const u8* p) { return u16(p[0] | p[1] << 8); }
inline u32 LE32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
inline u16 BE16(const u8* p) { return u16(p[0] << 8 | p[1]); }
inline u32 BE32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

// A colour-entry block for ZK_IMAGE_NEW of `count` entries (red, green,
// blue; 8 bits each widened to 16) from `rgb`; null when count is 0.
void* ColorEntries(const u8* rgb, u32 count);

// Stores a row of `count` pixels of the given byte order into a 32-bit
// buffer's row y, alpha bytes untouched: what GDI_SET_SCANLINE_DATA stores from red-green-blue
// rows, without the intermediate row and in one pass.
// Layouts: 3 or 4 bytes blue, green, red (alpha) as BMP and Targa store
// them, or 3 bytes red, green, blue.
enum ColorOrder { kBgr, kBgra, kRgb };
void PutColorRow(ZKGDI* gdi, i32 y, const u8* src, u32 count, ColorOrder order);

// Fills the info block of a peek.
inline void SetInfo(ZK_IMAGE_INFO* info, u32 width, u32 height, u16 type, u16 reader) {
  if (!info) return;
  info->width = u16(width);
  info->height = u16(height);
  info->type = type;
  info->reader = reader;
  info->colors = nullptr;
  info->zero = 0;
}

}  // namespace zkimage
