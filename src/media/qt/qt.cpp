#include "media/qt/qt.h"

#include <cmath>

#include "core/time/time.h"

u8 gZK_QT_PREFS[2] = {0, 0};

u64 QT_GETMOVIE_VIDEO_FRAMECOUNT(u64 timeScale, u64 duration) {
  if (!timeScale) return 0;
  // Frames per second as a fraction, so that long movies count exactly.
  const u32 id = SMPTE_GET_FORMAT();
  u64 num = 2997, den = 100;
  if (id != SMPTE_TB_2997DF) {
    num = u64(std::lround(f64(SMPTE_GETIT()[id].perSecond) * 1000.0));
    den = 1000;
  }
  const unsigned __int128 frames = (unsigned __int128)duration * num / ((unsigned __int128)timeScale * den);
  return frames > ~u64(0) ? ~u64(0) : u64(frames);
}
