/*
 * Turns a stored settings blob into a description in one pass: the output is cleared first, then
 * the blob is copied and its video and sound branches are searched independently. Either branch
 * may be absent without affecting the other. Nothing is reported to the caller, so fields left at
 * 0 are the only sign of absent settings.
 */
#include "media/dff/dff_qtsettings.h"

#include <cstring>

#include "platform/movie/atomcont.h"

namespace {

ATOMCONT_ATOM Child(ATOMCONT_VIEW c, ATOMCONT_ATOM parent, OSTYPE type) {
  return ATOMCONT_FIND_CHILD(c, parent, type, 1);
}

u16 PixelFormat(OSTYPE codec, u16 depth) {
  // A table row wins over both the codec list and the depth below.
  if (const DEF_VIDEOSTD* row = DEF_DATAFORMATS_VIDEOSTD_INFO(0, codec)) return row->colourSpace;
  switch (codec) {
    case FOURCC("mx5p"):
    case FOURCC("mx4p"):
    case FOURCC("mx3p"):
    case FOURCC("jpeg"):
    case FOURCC("dvh6"): return 10;
    default: break;
  }
  switch (depth) {
    case 8: return 4;
    case 16: return 5;
    case 32: return 7;
    default: return 6;
  }
}

}  // namespace

void _DFF_OPAQQTSETTINGS2DESC(_DEF_DATADESCRIPTION_* d, const void* blob, u32 size) {
  if (!d) return;
  std::memset(d, 0, sizeof *d);
  d->size = DEF_DATADESCRIPTION_SIZE;
  const u16 length = u16(size);
  if (!blob || !length) return;
  // A longer blob is still parsed below; only the copy is skipped, leaving extUsed 0.
  if (length <= DEF_DATADESCRIPTION_EXT_SIZE) {
    d->extUsed = length;
    std::memcpy(d->ext, blob, length);
  }
  const ATOMCONT_VIEW c{static_cast<const u8*>(blob), length};
  if (const ATOMCONT_ATOM vide = Child(c, ATOMCONT_ROOT, FOURCC("vide"))) {
    u8 sptl[14];
    if (ATOMCONT_READ_LEAF(c, Child(c, vide, FOURCC("sptl")), 0, sptl, 14)) {
      d->codec = ATOMCONT_GET_U32(sptl);
      d->colourSpace = PixelFormat(d->codec, ATOMCONT_GET_U16(sptl + 8));
    }
    u32 v = 0;
    // The upper half is the whole number: 0x02D00000 gives 720.
    if (ATOMCONT_READ_U32(c, Child(c, vide, FOURCC("wdth")), 0, &v)) d->width = u16(v >> 16);
    if (ATOMCONT_READ_U32(c, Child(c, vide, FOURCC("hegt")), 0, &v)) d->height = u16(v >> 16);
    // Set even when 'sptl' could not be read and codec stayed 0.
    d->format = FOURCC("cvid");
    d->subFormat = FOURCC("qtvi");
  }
  if (const ATOMCONT_ATOM soun = Child(c, ATOMCONT_ROOT, FOURCC("soun"))) {
    // The description is packed: numbers go through locals.
    u32 v = 0;
    u16 h = 0;
    if (ATOMCONT_READ_U32(c, Child(c, soun, FOURCC("ssct")), 0, &v)) d->audioFormat = v;
    if (ATOMCONT_READ_U16(c, Child(c, soun, FOURCC("ssss")), 0, &h)) d->bitsPerSample = h;
    if (ATOMCONT_READ_U16(c, Child(c, soun, FOURCC("sscc")), 0, &h)) d->channels = h;
    // Stored unshifted, unlike width and height.
    if (ATOMCONT_READ_U32(c, Child(c, soun, FOURCC("ssrt")), 0, &v)) d->sampleRate = v;
  }
}
