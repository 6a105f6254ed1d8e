// Profile display names and the timecode profiles every timecode channel
// offers.
#include "capture/soup/soup.h"
#include "core/def/def.h"
#include "core/num/num.h"
#include "core/str/str.h"
#include "media/qtgdi/qtgdi.h"

namespace {

// The colour space's name from the drawing bridge's colour-space table; an
// unknown id leaves the name out and keeps the separator.
bool ColorSpaceName(u16 colorSpace, PSTRING name) {
  const ZK_GDI_COLORSPACE* row = colorSpace ? ZK_QT_GDI_GET_CSINFO(colorSpace, 0) : nullptr;
  if (!row) return false;
  STR_COPY(name, row->name);
  return true;
}

void VideoName(const _SOUP_CHANNEL_PROFILE_* p, PSTRING s) {
  s[0] = 0;
  STR_ADD_NUM(s, p->video.width);
  STR_ADD(s, PStr("x"));
  STR_ADD_NUM(s, p->video.height);
  STR_ADD(s, PStr(p->video.progressive ? "p - " : "i - "));
  Str255 part;
  if (ColorSpaceName(p->video.colorSpace, part)) STR_ADD(s, part);
  if (DEF_DATAFORMATS_TIMEBASE_INFO(p->timebase, part, nullptr, nullptr, nullptr)) {
    STR_ADD(s, PStr(" @ "));
    STR_ADD(s, part);
  }
}

void AudioName(const _SOUP_CHANNEL_PROFILE_* p, PSTRING s) {
  s[0] = 0;
  STR_ADD_NUM(s, p->audio.bits);
  const u32 format = p->audio.sampleFormat;
  STR_ADD(s, PStr(format == SOUP_AUDIO_FL32      ? "-bit Float BE, "
                  : format == SOUP_AUDIO_FL32_LE ? "-bit Float LE, "
                                                 : "-bit Integer, "));
  STR_ADD_NUM(s, p->audio.channels);
  STR_ADD(s, PStr(" Channels, "));
  // The rate's text always ends in ".0" or a decimal part of at most two
  // digits; the last two characters go ("48000.0" reads 48000).
  Str255 rate;
  FLOAT_TO_PSTRING(p->audio.sampleRate, rate);
  rate[0] = rate[0] > 2 ? u8(rate[0] - 2) : 0;
  STR_ADD(s, rate);
  STR_ADD(s, PStr(" Hz"));
}

}  // namespace

void _SOUP_APIS_MAKE_PROFILE_STRING(_SOUP_CHANNEL_PROFILE_* profile, u32 kind) {
  if (!profile) return;
  Str255 s;
  switch (kind) {
    case SOUP_KIND_TIMECODE:
      if (!DEF_DATAFORMATS_TIMEBASE_INFO(profile->timecode.timebase, s, nullptr, nullptr, nullptr)) return;
      break;
    case SOUP_KIND_VIDEO: VideoName(profile, s); break;
    case SOUP_KIND_AUDIO: AudioName(profile, s); break;
    default: return;
  }
  _SOUP_SET_NAME(profile->name, s);
}

void _SOUP_APIS_ADD_TC_PROFIMES(_SOUP_CHANNEL_* channel) {
  if (!channel) return;
  // Timebase ids 0 to 10; 10 is unknown to the timebase table, so its name
  // stays empty and its id's high word is 0.
  for (u32 timebase = 0; timebase <= 10; ++timebase) {
    _SOUP_CHANNEL_PROFILE_* p = _SOUP_PROFILE_ADD(channel, nullptr);
    if (!p) continue;
    p->kind = SOUP_KIND_TIMECODE;
    p->timecode.timebase = timebase;
    _SOUP_APIS_MAKE_PROFILE_STRING(p, SOUP_KIND_TIMECODE);
    _SOUP_PROFILE_SET_SUID(channel, p);
  }
}
