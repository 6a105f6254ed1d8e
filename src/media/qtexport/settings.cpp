// The movie exporter's settings between fields and atoms, and the frame
// rates of time modes.
#include <cstdlib>

#include "media/qtexport/qtexport.h"

namespace {

constexpr OSTYPE kVide = FOURCC("vide"), kSoun = FOURCC("soun"), kIsiz = FOURCC("isiz");

// The product is formed in 64 bits, so a numerator of 65536 or more does not overflow before the
// division. The result is cut, not rounded: 30000/1001 gives 1964115 (0x1DF853).
u32 Fix(u32 num, u32 den) { return u32(u64(num) * 65536u / den); }

// Rates by time mode: the hundredths form (fractional rates' hundredths in
// bits 8-15, as settings of older writers hold them) and the true 16.16
// values a fractional rate may have been written with (exact ratio or the
// rounded decimal).
struct RateRow {
  u32 timeMode;
  // Whole frames sit in the upper 16 bits and hundredths in bits 8-15: 0x001D6100 is 0x1D = 29 and
  // 0x61 = 97, so 29.97.
  u32 hundredths;
  // Both entries are needed because they can lie further apart than Near allows: for 29.97 the
  // ratio gives 1964115 and the decimal 1964113. Whole rates repeat the same value.
  u32 exact[2];
};
const RateRow kRates[] = {
    {3, 0x001D6100, {Fix(30000, 1001), Fix(2997, 100)}},
    {8, 0x00176200, {Fix(24000, 1001), Fix(2398, 100)}},
    {4, 0x00180000, {0x00180000, 0x00180000}},
    {1, 0x00190000, {0x00190000, 0x00190000}},
    {2, 0x001E0000, {0x001E0000, 0x001E0000}},
    {7, 0x00320000, {0x00320000, 0x00320000}},
    {5, 0x003B5E00, {Fix(60000, 1001), Fix(5994, 100)}},
    {6, 0x003C0000, {0x003C0000, 0x003C0000}},
};

// The smaller value is taken from the larger, since an unsigned difference the other way would
// wrap. One unit covers a writer that rounded where Fix cuts.
bool Near(u32 a, u32 b) { return (a > b ? a - b : b - a) <= 1; }

ATOMCONT_ATOM Find(ATOMCONT_VIEW c, OSTYPE parent, OSTYPE leaf) {
  const OSTYPE path[] = {parent, leaf};
  return ATOMCONT_FIND_PATH(c, path, 2);
}

}  // namespace

// The result points into the movie's own vector, so it holds only while the tracks are not
// changed.
const QT_EXPORT_TRACK* QT_EXPORT_MOVIE_TRACK(const QT_EXPORT_MOVIE* movie, OSTYPE media) {
  if (!movie) return nullptr;
  for (const QT_EXPORT_TRACK& t : movie->tracks)
    if (t.media == media) return &t;
  return nullptr;
}

QT_EXPORT_SETTINGS QT_EXPORT_SETTINGS_DEFAULT() {
  // Zeroing matters for the fields not set below: key frame rate, width and height rely on 0
  // meaning none or the source's.
  QT_EXPORT_SETTINGS s{};
  s.codec = FOURCC("dvcp");
  s.depth = 24;
  s.spatialQuality = 0x200;
  s.temporalQuality = 0x200;
  s.frameRate = 0x00190000;
  s.soundFormat = FOURCC("twos");
  s.sampleSize = 16;
  s.channels = 2;
  s.sampleRate = DEF_RATE_48K;
  return s;
}

void QT_EXPORT_SETTINGS_READ(ATOMCONT_VIEW c, QT_EXPORT_SETTINGS* s) {
  u8 b[14];
  // The fields change only when the read succeeds, so a failed one leaves all four as they were.
  if (ATOMCONT_READ_LEAF(c, Find(c, kVide, FOURCC("sptl")), 0, b, 14)) {
    s->codec = ATOMCONT_GET_U32(b);
    s->codecComponent = ATOMCONT_GET_U32(b + 4);
    s->depth = ATOMCONT_GET_U16(b + 8);
    s->spatialQuality = ATOMCONT_GET_U32(b + 10);
  }
  if (ATOMCONT_READ_LEAF(c, Find(c, kVide, FOURCC("tprl")), 0, b, 12)) {
    s->temporalQuality = ATOMCONT_GET_U32(b);
    s->frameRate = ATOMCONT_GET_U32(b + 4);
    s->keyFrameRate = ATOMCONT_GET_U32(b + 8);
  }
  u32 v = 0;
  // The shift drops the 16.16 fraction: 0x02D00000 becomes 720.
  if (ATOMCONT_READ_U32(c, Find(c, kVide, FOURCC("wdth")), 0, &v)) s->width = v >> 16;
  if (ATOMCONT_READ_U32(c, Find(c, kVide, FOURCC("hegt")), 0, &v)) s->height = v >> 16;
  // These reads go straight into the fields with their results ignored, so keeping a default rests
  // on the readers leaving the target alone when they fail.
  ATOMCONT_READ_U32(c, Find(c, kSoun, FOURCC("ssct")), 0, &s->soundFormat);
  ATOMCONT_READ_U16(c, Find(c, kSoun, FOURCC("ssss")), 0, &s->sampleSize);
  ATOMCONT_READ_U16(c, Find(c, kSoun, FOURCC("sscc")), 0, &s->channels);
  ATOMCONT_READ_U32(c, Find(c, kSoun, FOURCC("ssrt")), 0, &s->sampleRate);
}

void QT_EXPORT_SETTINGS_WRITE(const QT_EXPORT_SETTINGS& s, ATOMCONT_NODE* tree) {
  // Each parent's leaves are set before the next parent is ensured, so no node pointer is used
  // after the tree may have grown.
  ATOMCONT_NODE* vide = ATOMCONT_NODE_ENSURE(tree, kVide);
  u8 b[14];
  ATOMCONT_PUT_U32(b, s.codec);
  ATOMCONT_PUT_U32(b + 4, s.codecComponent);
  ATOMCONT_PUT_U16(b + 8, s.depth);
  ATOMCONT_PUT_U32(b + 10, s.spatialQuality);
  ATOMCONT_NODE_SET_LEAF(vide, FOURCC("sptl"), b, 14);
  // The buffer is shared with 'sptl', which therefore has to be set before this refill.
  ATOMCONT_PUT_U32(b, s.temporalQuality);
  ATOMCONT_PUT_U32(b + 4, s.frameRate);
  ATOMCONT_PUT_U32(b + 8, s.keyFrameRate);
  ATOMCONT_NODE_SET_LEAF(vide, FOURCC("tprl"), b, 12);
  // Sizes past 16 bits do not fit the 16.16 form; they are kept whole in
  // 'isiz' only.
  ATOMCONT_NODE_SET_U32(vide, FOURCC("wdth"), (s.width & 0xFFFF) << 16);
  ATOMCONT_NODE_SET_U32(vide, FOURCC("hegt"), (s.height & 0xFFFF) << 16);
  ATOMCONT_NODE* soun = ATOMCONT_NODE_ENSURE(tree, kSoun);
  ATOMCONT_NODE_SET_U32(soun, FOURCC("ssct"), s.soundFormat);
  ATOMCONT_NODE_SET_U16(soun, FOURCC("ssss"), s.sampleSize);
  ATOMCONT_NODE_SET_U16(soun, FOURCC("sscc"), s.channels);
  ATOMCONT_NODE_SET_U32(soun, FOURCC("ssrt"), s.sampleRate);
  ATOMCONT_NODE* isiz = ATOMCONT_NODE_ENSURE(tree, kIsiz);
  ATOMCONT_NODE_SET_U32(isiz, FOURCC("iwdt"), s.width);
  ATOMCONT_NODE_SET_U32(isiz, FOURCC("ihgt"), s.height);
}

u32 ZK_QT_RATE_OF_TIMEMODE(u32 timeMode) {
  const DEF_TIMEMODE* row = DEF_DATAFORMATS_TIMEBASE_INFO(timeMode, nullptr, nullptr, nullptr, nullptr);
  return row ? row->frameRate : 0;
}

u8 ZK_QT_TIMEMODE_OF_RATE(u32 rate, u32* timeMode) {
  *timeMode = 0;
  // Success with mode 0 means the source's rate; the dialog tells it by the result from a rate it
  // must keep as it is.
  if (!rate) return 1;
  for (const RateRow& r : kRates) {
    if (rate == r.hundredths || Near(rate, r.exact[0]) || Near(rate, r.exact[1]) ||
        rate == ZK_QT_RATE_OF_TIMEMODE(r.timeMode)) {
      *timeMode = r.timeMode;
      return 1;
    }
  }
  return 0;
}
