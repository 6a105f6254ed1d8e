// Export kinds, the export settings dialog and the compression settings
// over the movie exporter, and compression settings into a description.
#include <cstdio>
#include <cstring>

#include "core/msg/msg.h"
#include "core/qt/qt.h"
#include "gui/apbe/apbe.h"
#include "media/qtexport/qtexport.h"

namespace {

constexpr OSTYPE kSpit = FOURCC("spit"), kMooV = FOURCC("MooV"), kAppl = FOURCC("appl");

const QT_EXPORT_KIND kKinds[] = {
    {2, FOURCC("AIFF"), FOURCC("soun")},
    {3, FOURCC("WAVE"), FOURCC("soun")},
    {4, FOURCC("dvc!"), kAppl},
    {5, FOURCC("mpg4"), kAppl},
    {6, FOURCC("VfW "), kAppl},
    // An outside maker's exporter; none is installed here, so its code
    // only has to differ from every maker of ours.
    {7, FOURCC("MPEG"), FOURCC("Mpgx")},
    {8, FOURCC("ASF_"), FOURCC("TELE")},
    {9, FOURCC("MPG "), FOURCC("Roxi")},
    {10, FOURCC("MPEG"), 0},
    {11, FOURCC("3gpp"), kAppl},
    {13, kMooV, FOURCC("hint")},
};
const QT_EXPORT_KIND kMovieExporter = {0, kMooV, kAppl};

// Key blocking (bit 0 of the behaviour's keyboard word) for the time of a
// settings dialog, cleared again only when it was clear before.
class KeyBlock {
 public:
  KeyBlock() : beha_(static_cast<ZK_APBE_BEHA*>(ZK_CORE_GET_BEHAVIOR())) {
    if (beha_ && !(beha_->keyboardFlags & 1)) {
      beha_->keyboardFlags |= 1;
      set_ = true;
    }
  }
  ~KeyBlock() {
    if (set_) beha_->keyboardFlags &= ~1u;
  }
  KeyBlock(const KeyBlock&) = delete;
  KeyBlock& operator=(const KeyBlock&) = delete;

 private:
  ZK_APBE_BEHA* beha_;
  bool set_ = false;
};

// An empty track as the settings calls make them: duration 0, media rate
// 0x1000.
QT_EXPORT_TRACK Track(OSTYPE media, u16 width, u16 height, u32 timeScale) {
  return {media, width, height, 256, timeScale, 0, 0x1000};
}

u64 Duration(const QT_EXPORT_MOVIE* movie) {
  u64 d = 0;
  for (const QT_EXPORT_TRACK& t : movie->tracks)
    if (t.timeScale && t.duration / t.timeScale > d) d = t.duration / t.timeScale;
  return d;
}

// One settings dialog of an open exporter: seeded with stored settings and
// a frame rate, run over the movie, its settings copied out when confirmed
// and they fit. The answer: confirmed (or cancelled, when that confirms),
// false when the dialog failed.
struct Run {
  u32 component;
  const QT_EXPORT_MOVIE* movie;
  const u8* seed;
  u16 seedSize;
  u32 rate;  // 16.16; 0 leaves the settings' rate
  u8 cancelConfirms;
  u8* out;
  u16* outSize;
  u16 capacity;
};

u8 RunSettings(const Run& r) {
  QT_EXPORTER* x = QT_EXPORTER_OF(r.component);
  if (!x) return 0;
  if (r.seed && r.seedSize) x->procs->setSettings(x, r.seed, r.seedSize);
  if (r.rate) {
    std::vector<u8> bytes;
    if (x->procs->getSettings(x, &bytes) == 0) {
      ATOMCONT_NODE tree;
      ATOMCONT_PARSE({bytes.data(), u32(bytes.size())}, &tree);
      ATOMCONT_NODE* tprl = ATOMCONT_NODE_FIND(ATOMCONT_NODE_FIND(&tree, FOURCC("vide"), 1), FOURCC("tprl"), 1);
      if (tprl && tprl->data.size() >= 8) {
        ATOMCONT_PUT_U32(tprl->data.data() + 4, r.rate);
        if (ATOMCONT_FLATTEN(tree, &bytes)) x->procs->setSettings(x, bytes.data(), u32(bytes.size()));
      }
    }
  }
  u8 canceled = 1;
  if (x->procs->doUserDialog(x, r.movie, 0, Duration(r.movie), &canceled) != 0) return 0;
  const u8 confirmed = (!canceled || r.cancelConfirms) ? 1 : 0;
  if (confirmed && r.out && r.outSize) {
    *r.outSize = 0;
    std::vector<u8> bytes;
    if (x->procs->getSettings(x, &bytes) == 0 && bytes.size() <= r.capacity) {
      if (!bytes.empty()) std::memcpy(r.out, bytes.data(), bytes.size());
      *r.outSize = u16(bytes.size());
    }
  }
  return confirmed;
}

ATOMCONT_ATOM Find(ATOMCONT_VIEW c, OSTYPE parent, OSTYPE leaf) {
  const OSTYPE path[] = {parent, leaf};
  return ATOMCONT_FIND_PATH(c, path, 2);
}

}  // namespace

const QT_EXPORT_KIND* QT_EXPORT_KIND_FIND(u32 kind) {
  for (const QT_EXPORT_KIND& k : kKinds)
    if (k.kind == kind) return &k;
  return &kMovieExporter;
}

u32 _QT_MOVIE_CONVERT_OPEN_COMPONENT(u32 kind, OSTYPE* subtype) {
  const QT_EXPORT_KIND* k = QT_EXPORT_KIND_FIND(kind);
  if (subtype) *subtype = k->subtype;
  return QT_COMP_OPEN_EXT(kSpit, k->subtype, k->manufacturer, 0, 0);
}

u8 QT_MOVIE_CONVERT_CONFIG(u32 kind, u8 withSound, u8 withVideo, u8* settings, u16* length, u16 capacity) {
  KeyBlock block;
  const u32 component = _QT_MOVIE_CONVERT_OPEN_COMPONENT(kind, nullptr);
  if (!component) return 0;
  QT_EXPORT_MOVIE movie;
  if (withSound) movie.tracks.push_back(Track(FOURCC("soun"), 0, 0, 600));
  if (withVideo) movie.tracks.push_back(Track(FOURCC("vide"), 720, 576, 25));
  const u16 stored = length ? *length : 0;
  const u8 confirmed = RunSettings({component, &movie, settings, settings ? stored : u16(0), 0, kind == 13 ? u8(1) : u8(0),
                                    settings, length, capacity});
  MOVIE_COMPONENT_CLOSE(component);
  return confirmed;
}

u32 ZK_QT_COMP_OPEN(OSTYPE type, OSTYPE subtype, OSTYPE manufacturer, u32 flags, u32 flagsMask) {
  return QT_COMP_OPEN_EXT(type, subtype, manufacturer, flags, flagsMask);
}

u8 ZK_QT_COMPRESSION_SETUP(const QT_EXPORT_MOVIE* movie, u8 withSound, u8 withVideo, u16 width, u16 height,
                           u32 timeMode, u8* blob, u16* blobSize, u16 maxSize) {
  const u32 component = ZK_QT_COMP_OPEN(kSpit, kMooV, kAppl, 0, 0);
  if (!component) return 0;
  KeyBlock block;
  QT_EXPORT_MOVIE own;
  if (!movie) {
    if (withSound) own.tracks.push_back(Track(FOURCC("soun"), 0, 0, 48000));
    if (withVideo) {
      if (!width || !height) width = 720, height = 576;
      own.tracks.push_back(Track(FOURCC("vide"), width, height, 25));
    }
    movie = &own;
  }
  const u16 stored = blobSize ? *blobSize : 0;
  const u8 confirmed = RunSettings({component, movie, blob, blob ? stored : u16(0), ZK_QT_RATE_OF_TIMEMODE(timeMode), 0,
                                    blob, blobSize, maxSize});
  MOVIE_COMPONENT_CLOSE(component);
  return confirmed;
}

std::unique_ptr<std::vector<u8>> ZK_QT_COMPRESSION_SETUP_TO_HANDLE(_DEF_DATADESCRIPTION_* d, const u8* blob,
                                                                   u16 size) {
  std::unique_ptr<std::vector<u8>> h;
  if (blob && size) {
    h = std::make_unique<std::vector<u8>>(blob, blob + size);
  } else if (d && d->extUsed) {
    const u16 n = d->extUsed > DEF_DATADESCRIPTION_EXT_SIZE ? u16(DEF_DATADESCRIPTION_EXT_SIZE) : d->extUsed;
    h = std::make_unique<std::vector<u8>>(d->ext, d->ext + n);
  }
  if (!d || !h) return h;
  const ATOMCONT_VIEW c{h->data(), u32(h->size())};
  // Sizes that do not fit the description's 16 bits count as missing.
  u32 v = 0;
  if (ATOMCONT_READ_U32(c, Find(c, FOURCC("isiz"), FOURCC("iwdt")), 0, &v) && v && v <= 0xFFFF) d->width = u16(v);
  if (ATOMCONT_READ_U32(c, Find(c, FOURCC("isiz"), FOURCC("ihgt")), 0, &v) && v && v <= 0xFFFF) d->height = u16(v);
  u32 rate = 0;
  if (d->timeMode == 0 && ATOMCONT_READ_U32(c, Find(c, FOURCC("vide"), FOURCC("tprl")), 4, &rate)) {
    u32 mode = 0;
    if (ZK_QT_TIMEMODE_OF_RATE(rate, &mode)) {
      d->timeMode = mode;
    } else {
      char text[16];
      std::snprintf(text, sizeof text, "%08X", rate);
      ZK_CORE_MESSAGE(PStr("Compression framerate is non standard"), -1, PStr(text), PStr("ZKQT"), 0,
                      ZK_MSG_LEVEL_WARNING);
    }
  }
  if (ATOMCONT_READ_U32(c, Find(c, FOURCC("vide"), FOURCC("sptl")), 0, &v)) d->codec = v;
  return h;
}
