// The readers' view of an image file: opened read-only through the
// sequential-file layer, closed when the reader returns, with reads that
// fail rather than run past the end.
#pragma once

#include <vector>

#include "core/fs/fs.h"
#include "gui/image/image.h"

namespace zkimage {

class File {
 public:
  explicit File(const ZK_FSPEC* spec) {
    if (spec && FT_R_OPEN_EXTENDED(spec, &ref_, 0)) {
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
  bool ReadRest(u64 pos, std::vector<u8>* out) {
    out->clear();
    if (pos >= size_ || size_ - pos > (u64(1) << 30)) return false;
    out->resize(size_t(size_ - pos));
    return Read(pos, u32(out->size()), out->data());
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
