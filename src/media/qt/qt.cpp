#include "media/qt/qt.h"

#include <cmath>

#include "core/def/def.h"
#include "core/time/time.h"
#include "platform/fs/fs.h"

u8 gZK_QT_PREFS[2] = {0, 0};

u64 QT_GETMOVIE_VIDEO_FRAMECOUNT(u64 timeScale, u64 duration) {
  if (!timeScale) return 0;
  // Frames per second as a fraction, so that long movies count exactly:
  // NTSC rates are 30000/1001 and 60000/1001, not 29.97 and 59.94, or a
  // 60-frame movie (60060 at scale 30000) would count 59.
  const u32 id = SMPTE_GET_FORMAT();
  u64 num, den;
  if (id == SMPTE_TB_2997DF) {
    num = 30000, den = 1001;
  } else if (id == SMPTE_TB_5994DF) {
    num = 60000, den = 1001;
  } else {
    num = u64(std::lround(f64(SMPTE_GETIT()[id].perSecond) * 1000.0));
    den = 1000;
  }
  const unsigned __int128 frames = (unsigned __int128)duration * num / ((unsigned __int128)timeScale * den);
  return frames > ~u64(0) ? ~u64(0) : u64(frames);
}

u32 QT_TIMEBASE_TIMEMODE(u16 timebase) {
  for (const DEF_TIMEMODE* r = DEF_TIMEMODE_MAPPING_TABLE; r->name[0]; ++r)
    if (r->timebase == timebase && r->numerator && r->denominator) return r->timeMode;
  return 1;  // 25 fps
}

u8 QT_MARK_MOVIE_FILE(const char* path) {
  if (!path || !*path) return 0;
  pfs::Info info;
  if (pfs::GetInfo(path, &info) != 0) return 0;
  pfs::FinderInfo fi = info.finder;
  fi.type = FOURCC("MooV");
  fi.creator = FOURCC("TVOD");
  return pfs::SetFinderInfo(path, fi) == 0 ? 1 : 0;
}
