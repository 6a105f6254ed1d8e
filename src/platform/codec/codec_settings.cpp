// Compression options from a stored settings atom container, read through the
// movie service's container reader.
#include "platform/codec/codec.h"
#include "platform/movie/atomcont.h"

namespace {

// 29.97, 23.98 and 59.94 are stored as whole frames and hundredths.
void Rate(u32 rate, CODEC_COMPRESS_OPTIONS* o) {
  // A zero rate leaves the caller's time scale and duration alone.
  if (!rate) return;
  const u32 whole = rate >> 16, hundredths = (rate >> 8 & 0xFF);
  // 29.97 is 0x001DF853: whole is 29 and the fraction's upper byte is 0xF8, not zero, so the rate
  // becomes 30000 over 1001.
  if ((whole == 29 || whole == 23 || whole == 59) && hundredths) {
    o->timeScale = (whole + 1) * 1000;
    o->frameDuration = 1001;
  } else if (!(rate & 0xFFFF)) {
    o->timeScale = whole;
    o->frameDuration = 1;
  } else {
    // Any other fraction as a 16.16 value over 65536.
    o->timeScale = rate;
    // 12.5 arrives as 0x000C8000, which is 819200, and 819200 over 65536 is 12.5.
    o->frameDuration = 65536;
  }
}

}  // namespace

// Overwrites only the options it can read, so the caller sets defaults first. It answers 1 once
// the root has a child, even when no setting was found.
u8 CODEC_OPTIONS_FROM_SETTINGS(const u8* bytes, size_t size, CODEC_COMPRESS_OPTIONS* o) {
  if (!bytes || !o || size < ATOMCONT_HEADER_SIZE + ATOMCONT_ATOM_HEADER_SIZE || size > 0xFFFFFFFFu) return 0;
  const ATOMCONT_VIEW c{bytes, u32(size)};
  if (!ATOMCONT_COUNT_CHILDREN(c, ATOMCONT_ROOT, 0)) return 0;
  const ATOMCONT_ATOM vide = ATOMCONT_FIND_CHILD(c, ATOMCONT_ROOT, FOURCC("vide"), 1);
  const ATOMCONT_ATOM sptl = ATOMCONT_FIND_CHILD(c, vide, FOURCC("sptl"), 1);
  u32 codec = 0, quality = 0;
  // Both values must be readable before either is used. A zero codec is ignored, but a zero
  // quality is stored.
  if (ATOMCONT_READ_U32(c, sptl, 0, &codec) && ATOMCONT_READ_U32(c, sptl, 10, &quality)) {
    if (codec) o->codec = codec;
    o->quality = quality;
  }
  const ATOMCONT_ATOM tprl = ATOMCONT_FIND_CHILD(c, vide, FOURCC("tprl"), 1);
  u32 rate = 0, keyFrames = 0;
  if (ATOMCONT_READ_U32(c, tprl, 4, &rate) && ATOMCONT_READ_U32(c, tprl, 8, &keyFrames)) {
    Rate(rate, o);
    o->keyFrameRate = keyFrames;
    // A key frame rate of 1 makes each frame a key frame, which leaves nothing to predict over
    // time.
    o->allowTemporal = keyFrames != 1;
  }
  const ATOMCONT_ATOM isiz = ATOMCONT_FIND_CHILD(c, ATOMCONT_ROOT, FOURCC("isiz"), 1);
  u32 side = 0;
  // Zero keeps the caller's width; 70000 is cut to 65535 so that it fits 16 bits instead of
  // wrapping.
  if (ATOMCONT_READ_U32(c, ATOMCONT_FIND_CHILD(c, isiz, FOURCC("iwdt"), 1), 0, &side) && side)
    o->width = u16(side > 0xFFFF ? 0xFFFF : side);
  if (ATOMCONT_READ_U32(c, ATOMCONT_FIND_CHILD(c, isiz, FOURCC("ihgt"), 1), 0, &side) && side)
    o->height = u16(side > 0xFFFF ? 0xFFFF : side);
  return 1;
}
