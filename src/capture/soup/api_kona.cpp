// The KONA back-end of the Soup layer: the installed boards as Soup
// channels with their inputs and profiles, card channels opened for the
// stream channels, and the card worker's per-frame callbacks turned into
// stream-channel samples (capture) and play-buffer frames (playout).
//
// The callbacks run on the card's worker inside the card's lock and take the
// player's lock and the play buffers' lock below it.
#include <cstring>

#include "capture/kona/kona.h"
#include "capture/soup/internal.h"
#include "core/num/num.h"
#include "core/str/str.h"

namespace {

// A KONA channel: the board and frame store (0-based) behind the record.
struct KonaChannel {
  // Must stay the first member: Kona() casts a channel pointer straight to this record, which only
  // works while both start at the same address.
  _SOUP_CHANNEL_ channel;
  u16 board;
  u16 frameStore;
};

// Valid only for channels added with sizeof(KonaChannel), as _SOUP_API_AJA_INIT does; a plain
// channel record has no room for the board and frame store.
const KonaChannel* Kona(const _SOUP_CHANNEL_* c) { return reinterpret_cast<const KonaChannel*>(c); }

struct Input {
  const char* name;
  u32 code;
};
// The codes go unchanged to the card channel's open call as its video input, so the order here is
// free but the codes are not.
constexpr Input kVideoInputs[] = {{"SDI 1", 1}, {"SDI 2", 2}, {"Dual Link", 3}, {"Analog", 4}, {"HDMI", 5}};
// Code 0 is a real input here, and it is also what _SOUP_API_AJA_INGEST_INIT passes when the track
// names no input.
constexpr Input kAudioInputs[] = {{"Default", 999},          {"SDI 1 Embedded 1-8", 2}, {"SDI 1 Embedded 9-16", 3},
                                  {"SDI 2 Embedded 1-8", 4}, {"SDI 2 Embedded 9-16", 5}, {"AES/EBU XLR", 0},
                                  {"AES/EBU BNC", 1},        {"Analog", 6},             {"HDMI", 7}};
// These codes index kSources in _SOUP_API_AJA_INGEST_INIT, so both tables have to change together.
// Code 0 is left free there for a track without an input.
constexpr Input kTimecodeInputs[] = {{"SDI 1 - RP188 LTC", 1},    {"SDI 1 - RP188 VITC-1", 2},
                                     {"SDI 1 - RP188 VITC-2", 3}, {"SDI 2 - RP188 LTC", 4},
                                     {"SDI 2 - RP188 VITC-1", 5}, {"SDI 2 - RP188 VITC-2", 6},
                                     {"Real-time Clock", 7},      {"D-VITC (SD Only)", 8}};

void AddInputs(_SOUP_CHANNEL_* c, const Input* inputs, u32 n) {
  for (u32 i = 0; i < n; ++i) _SOUP_INPUT_ADD(c, PStr(inputs[i].name), inputs[i].code);
}

}  // namespace

const char* _SOUP_API_AJA_BOARD_NAME(u32 boardID) {
  switch (boardID) {
    case BOARD_ID_KONA2: return "KONA 2";
    case BOARD_ID_KONALS: return "KONA LS";
    case BOARD_ID_KONALH: return "KONA LH";
    case BOARD_ID_KONA3: return "KONA 3";
    default: return "KONA ?";
  }
}

// The colour space written here later picks the codec in VideoDescription and the line layout in
// _SOUP_API_AJA_PICTURE_BYTES. Formats 9 and 11 share the result of format 1, and an unknown
// format gives 0 for both values.
void _SOUP_API_AJA_AJAFRAMEBUFFER2GDIFRAMEBUFFERFORMAT(u32 fbf, u16* colorSpace, u16* pixelFormat) {
  switch (fbf) {
    case 0: *colorSpace = 12; *pixelFormat = 16; break;
    case 1: case 9: case 11: *colorSpace = 10; *pixelFormat = 14; break;
    case 3: *colorSpace = 7; *pixelFormat = 6; break;
    default: *colorSpace = 0; *pixelFormat = 0; break;
  }
}

// 255 marks a rate without a timebase; the profile is still made and carries that value.
u32 _SOUP_API_AJA_AJAFRAMERATE2DEFTIMEBASE(u32 rate) {
  switch (rate) {
    case 1: return 6;
    case 2: return 5;
    case 3: return 2;
    case 4: return 3;
    case 5: return 1;
    case 6: return 4;
    case 7: return 8;
    case 8: return 7;
    default: return 255;
  }
}

// Bytes of one picture of the description's format: 2 a pixel, 4 for RGB,
// and v210 lines padded to whole groups of 48 pixels in 128 bytes.
u32 _SOUP_API_AJA_PICTURE_BYTES(u16 width, u16 height, u16 colorSpace) {
  // Adding 47 before the division rounds a partial group up: 1280 pixels give 1327 / 48 = 27
  // groups, so 3456 bytes a line and 2,488,320 bytes for 720 lines.
  if (colorSpace == 12) return u32(height) * 128 * ((u32(width) + 47) / 48);
  return u32(width) * height * (colorSpace == 7 ? 4 : 2);
}

// Takes the picture size from the kit's format descriptor and derives the rest from the two format
// numbers. The caller has to pass a video format the kit knows, which KnownFormat checks.
_SOUP_CHANNEL_PROFILE_* _SOUP_API_AJA_ADD_PROFILE(_SOUP_CHANNEL_* c, u32 fbf, u32 vf, const char* suffix) {
  _SOUP_CHANNEL_PROFILE_* p = _SOUP_PROFILE_ADD(c, PStr("profile"));
  if (!p) return nullptr;
  const u32 standard = GetNTV2StandardFromVideoFormat(vf);
  const NTV2FormatDescriptor d = GetFormatDescriptor(standard, fbf, false, false, false);
  p->video.width = u16(d.numPixels);
  p->video.height = u16(d.numLines);
  _SOUP_API_AJA_AJAFRAMEBUFFER2GDIFRAMEBUFFERFORMAT(fbf, &p->video.colorSpace, &p->video.pixelFormat);
  p->timebase = _SOUP_API_AJA_AJAFRAMERATE2DEFTIMEBASE(GetNTV2FrameRateFromVideoFormat(vf));
  p->video.frameBufferFormat = fbf;
  p->video.videoFormat = vf;
  p->kind = c->kind;
  // Standards 1 (720 lines) and 4 (1080 progressive) and the formats 18 to
  // 20 are progressive.
  p->video.progressive = standard == 1 || standard == 4 || vf == 18 || vf == 19 || vf == 20;
  // The name is built from the profile, so the fields above are filled first; the suffix is
  // appended to the finished name.
  _SOUP_APIS_MAKE_PROFILE_STRING(p, SOUP_KIND_VIDEO);
  if (suffix) STR_ADD(p->name, PStr(suffix));
  // The id depends only on the channel and the two formats, not on the place in the list, so
  // profiles can be added or reordered without changing the others' ids. Video format 33 with
  // frame buffer format 1 gives 0x00210001.
  p->id.lo = c->id.hi;
  p->id.hi = (vf << 16) | fbf;
  return p;
}

namespace {

bool KnownFormat(u32 vf) { return GetNTV2StandardFromVideoFormat(vf) != NTV2_STANDARD_INVALID; }

}  // namespace

void _SOUP_API_AJA_INIT_PROFILES_FOR_CHANNEL(_SOUP_CHANNEL_* c) {
  // Formats the kit does not know are left out (no size to give them).
  for (u32 fbf : {1u, 0u, 3u}) {
    // Video formats 32 to 35 come first in each group, without those running at rates 6 and 7.
    for (u32 vf = 32; vf <= 35; ++vf) {
      const u32 rate = GetNTV2FrameRateFromVideoFormat(vf);
      if (rate != 6 && rate != 7 && KnownFormat(vf)) _SOUP_API_AJA_ADD_PROFILE(c, fbf, vf, nullptr);
    }
    // A profile named "-" separates the groups in the list; it gets no formats or size here.
    _SOUP_PROFILE_ADD(c, PStr("-"));
    for (u32 vf = 1; vf <= 25; ++vf)
      if ((vf < 13 || vf > 16) && KnownFormat(vf)) _SOUP_API_AJA_ADD_PROFILE(c, fbf, vf, nullptr);
    _SOUP_PROFILE_ADD(c, PStr("-"));
  }
  // These two share colour space and pixel format with format 1, so only the suffix tells their
  // names apart from the plain ones.
  const u32 special[] = {9, 11};
  for (u32 i = 0; i < 2; ++i) {
    const u32 fbf = special[i];
    for (u32 vf = 1; vf <= 25; ++vf) {
      if ((vf >= 13 && vf <= 16) || !KnownFormat(vf)) continue;
      // The HDV/XDCAM list has no 525-line formats.
      if (fbf == 11 && GetNTV2StandardFromVideoFormat(vf) == NTV2_STANDARD_525) continue;
      _SOUP_API_AJA_ADD_PROFILE(c, fbf, vf, fbf == 9 ? " (for DVCProHD)" : " (for HDV/XDCAM)");
    }
    // Only between the two lists, so that the whole list does not end in a separator.
    if (i == 0) _SOUP_PROFILE_ADD(c, PStr("-"));
  }
}

u8 _SOUP_API_AJA_INIT(const u8* driver) {
  std::memset(&gAJAINFO, 0, sizeof gAJAINFO);
  // Only this failure answers 0. Finding no board goes on with placeholders, and a back-end record
  // that cannot be added still answers 1, just without channels.
  if (!AJA_CNTRL_INIT(&gAJAINFO, driver)) return 0;
  if (!gAJAINFO.count) {
    // Placeholders, so that presets can be made without the hardware.
    gAJAINFO.count = 2;
    gAJAINFO.boards[0] = {0, 0, BOARD_ID_KONALS, 8, 1};
    gAJAINFO.boards[1] = {0, 0, BOARD_ID_KONA3, 8, 2};
  }
  _SOUP_API_* api = _SOUP_API_ADD(SOUP_API_KONA, PStr("AJA KONA Series"));
  if (!api) return 1;
  // Both limits are needed: the count says how many boards there are, the second keeps the index
  // inside the boards array.
  for (u16 b = 0; b < gAJAINFO.count && b < AJA_MAX_BOARDS; ++b) {
    const _AJA_CNTRL_BOARD_INFO_& info = gAJAINFO.boards[b];
    for (u16 fs = 0; fs < info.frameStores; ++fs) {
      // Names count from 1 while the records count from 0. The second frame store of the first
      // board reads "KONA 3 - Board 1 - Frame Store 2"; a board with one frame store ends after
      // the board number.
      Str255 name{};
      STR_COPY(name, PStr(_SOUP_API_AJA_BOARD_NAME(info.boardID)));
      STR_ADD(name, PStr(" - Board "));
      STR_ADD_NUM(name, b + 1);
      if (info.frameStores > 1) {
        STR_ADD(name, PStr(" - Frame Store "));
        STR_ADD_NUM(name, fs + 1);
      }
      const u32 flags = SOUP_CHANNEL_SETTINGS | SOUP_CHANNEL_PROFILE_OPTIONAL;
      // Adds one channel of this frame store and notes where it lives. The channels of a frame
      // store share one name and differ in kind and direction. The larger record size makes room
      // for the KonaChannel fields; on failure the result is null and the caller skips inputs and
      // profiles.
      auto add = [&](u32 kind, u32 direction, u32 f) {
        auto* c = reinterpret_cast<KonaChannel*>(_SOUP_CHANNEL_ADD(api, kind, direction, f, name, sizeof(KonaChannel)));
        if (c) {
          c->board = b;
          c->frameStore = fs;
        }
        return c ? &c->channel : nullptr;
      };
      if (_SOUP_CHANNEL_* c = add(SOUP_KIND_VIDEO, SOUP_DIRECTION_INGEST, flags)) {
        AddInputs(c, kVideoInputs, std::size(kVideoInputs));
        _SOUP_API_AJA_INIT_PROFILES_FOR_CHANNEL(c);
      }
      if (_SOUP_CHANNEL_* c = add(SOUP_KIND_PLAYOUT, SOUP_DIRECTION_PLAYOUT, flags))
        _SOUP_API_AJA_INIT_PROFILES_FOR_CHANNEL(c);
      if (_SOUP_CHANNEL_* c = add(SOUP_KIND_AUDIO, SOUP_DIRECTION_INGEST, flags)) {
        AddInputs(c, kAudioInputs, std::size(kAudioInputs));
        // Audio has a single profile, since the only thing that varies is the board's channel
        // count. Its id is set last, once the fields are filled.
        if (_SOUP_CHANNEL_PROFILE_* p = _SOUP_PROFILE_ADD(c, PStr("audio"))) {
          p->kind = c->kind;
          p->audio.channels = u16(info.audioChannels);
          p->audio.bits = 24;
          p->audio.sampleRate = 48000;
          p->audio.sampleFormat = SOUP_AUDIO_TWOS;
          _SOUP_APIS_MAKE_PROFILE_STRING(p, SOUP_KIND_AUDIO);
          _SOUP_PROFILE_SET_SUID(c, p);
        }
      }
      if (_SOUP_CHANNEL_* c = add(SOUP_KIND_TIMECODE, SOUP_DIRECTION_INGEST, 0)) {
        AddInputs(c, kTimecodeInputs, std::size(kTimecodeInputs));
        _SOUP_APIS_ADD_TC_PROFIMES(c);
      }
    }
  }
  return 1;
}

namespace {

_AJA_CNTRL_CHANNEL_* Handle(_SOUP_STREAM_CHANNEL_* sc) { return static_cast<_AJA_CNTRL_CHANNEL_*>(sc->backend); }

// Sits in sc->compensate for ingest and answers the card channel's pipeline value, asking
// separately for video and for the other kinds.
i16 Compensate(_SOUP_STREAM_CHANNEL_* sc) {
  return AJA_CNTRL_GETPIPELINE_KONA_CHANNEL(Handle(sc), sc->mediaKind == SOUP_KIND_VIDEO);
}
// Playout uses the same compensate slot to switch the SDI input sync on; it answers 0 because
// there is nothing to compensate. SyncNormal, in the normalSync slot, switches it off again.
i16 SyncStart(_SOUP_STREAM_CHANNEL_* sc) {
  AJA_CNTRL_SET_SDI_IN_SYNC(Handle(sc), 1);
  return 0;
}
i16 SyncNormal(_SOUP_STREAM_CHANNEL_* sc) {
  AJA_CNTRL_SET_SDI_IN_SYNC(Handle(sc), 0);
  return 0;
}

// The video part of an ingest or playout description.
void VideoDescription(_DEF_DATADESCRIPTION_* d, const _SOUP_CHANNEL_PROFILE_* p, bool playout) {
  DEF_DATADESCRIPTION_INIT(d, FOURCC("eyes"), FOURCC("cvid"), FOURCC("qtvi"), 1);
  // The values from here to the profile test stand only for a track without a profile; width and
  // height are then not set here. A profile replaces all of them, including the playout value 6.
  d->codec = FOURCC("raw ");
  d->colourSpace = 7;
  d->videoBytesPerFrame = 0x195000;
  if (playout) d->profile = 6;
  if (p) {
    if (!playout) d->timeMode = p->timebase;
    const u16 cs = p->video.colorSpace;
    d->codec = cs == 10 ? FOURCC("2vuy") : cs == 12 ? FOURCC("v210") : FOURCC("raw ");
    d->colourSpace = cs;
    d->profile = p->video.pixelFormat;
    d->width = p->video.width;
    d->height = p->video.height;
    d->videoBytesPerFrame = _SOUP_API_AJA_PICTURE_BYTES(d->width, d->height, cs);
  }
  // A sample is one whole picture. _SOUP_API_AJA_PLAYOUT_INIT takes its buffer size from this
  // field, so it has to follow the profile's size.
  d->maxSampleSize = d->videoBytesPerFrame;
}

const u8* SourceName(const _SOUP_CHANNEL_* ch) {
  // The result lives in one buffer per thread and the next call on that thread overwrites it, so
  // callers copy it at once.
  static thread_local Str255 n;
  STR_COPY(n, ch->name);
  STR_ADD(n, PStr(" - Source"));
  return n;
}

}  // namespace

void* _SOUP_API_AJA_INGEST_CALLBACK_ALL(void* picture, u32* pictureBytes, u32 refcon, void** audio, u32* audioBytes, SMPTERec* timecode,
                     u8*, _AJA_CNTRL_MD_* md) {
  // The card holds a cookie instead of a pointer, so a callback that arrives for a stream channel
  // no longer found ends here.
  _SOUP_STREAM_CHANNEL_* sc = _SOUP_STREAM_CHANNEL_FROM_COOKIE(refcon);
  if (!sc || !md) return nullptr;
  // Only video needs the picture; audio and timecode channels go on without one.
  if (sc->mediaKind == SOUP_KIND_VIDEO && (!picture || !pictureBytes || !*pictureBytes)) return nullptr;
  u8 time[8];
  const u32 counter = md->frameCounter;
  const u32 tc = timecode ? *timecode : SMPTE_INVALID;
  // The eight time bytes are the card's frame counter followed by its timecode word, or
  // SMPTE_INVALID when the card gave none.
  std::memcpy(time, &counter, 4);
  std::memcpy(time + 4, &tc, 4);
  sc->errors2 = md->droppedFrames;
  sc->frameCounter = counter;
  // The release order makes the counters written above visible to a thread that reads framesSeen
  // with acquire.
  __atomic_fetch_add(&sc->framesSeen, 1u, __ATOMIC_RELEASE);
  u32 word = 0;
  if (sc->player && sc->player->state == SOUP_STATE_RECORDING) {
    md->keepRunning = 1;
    word = 2;
  }
  std::memcpy(md->frame.spare, &word, 4);  // the word at +136: 2 while recording
  switch (sc->mediaKind) {
    case SOUP_KIND_AUDIO:
      _SOUP_STREAM_CHANNEL_HANDLE_AUDIO(sc, audio ? *audio : nullptr, audioBytes ? *audioBytes : 0, time, 0,
                                        &md->frame);
      break;
    case SOUP_KIND_TIMECODE: {
      const MEDIA_TIMECODE_SAMPLE* s = nullptr;
      switch (sc->timecodeTemplate.source) {
        case FOURCC("altc"): s = &md->frame.timecode; break;
        case FOURCC("vitc"): s = &md->frame.moreTimecodes[0]; break;
        case FOURCC("real"): s = &md->frame.moreTimecodes[1]; break;
        default: break;  // 'avi1', 'avi2': the capture path has no such sample
      }
      // A source without a sample stores nothing and leaves the card's timecode word as it came.
      if (!s) break;
      MEDIA_TIMECODE_SAMPLE t = *s;
      _SOUP_STREAM_CHANNEL_HANDLE_TIMECODE(sc, &t, time);
      // Puts the time just read back into the card's word, keeping the bits outside the field
      // mask. An invalid word starts from 0, so none of its bits mix with the new digits.
      if (timecode)
        *timecode = (*timecode == SMPTE_INVALID ? 0 : (*timecode & ~SMPTE_FIELD_MASK)) |
                    SMPTE_MAKE(t.hours, t.minutes, t.seconds, t.frames);
      break;
    }
    case SOUP_KIND_VIDEO: {
      const u32 n = *pictureBytes < sc->bufferSize ? *pictureBytes : sc->bufferSize;
      _SOUP_STREAM_CHANNEL_HANDLE_VIDEO(sc, picture, n, time, &md->frame, &sc->description);
      break;
    }
    default:
      break;
  }
  return nullptr;
}

void* _SOUP_API_AJA_PLAYOUT_CALLBACK_VIDEO(void*, u32* pictureBytes, u32 refcon, void** audio, u32* audioBytes, SMPTERec* timecode,
                      u8* frameMode, _AJA_CNTRL_MD_* md) {
  _SOUP_STREAM_CHANNEL_* sc = _SOUP_STREAM_CHANNEL_FROM_COOKIE(refcon);
  if (!sc) return nullptr;
  if (md) sc->errors2 = md->droppedFrames;
  SOUP_FRAME_REQUEST r{};
  // Without a frame the card gets null and the output parameters keep their values; only the
  // dropped-frame count has been taken over.
  if (!_SOUP_STREAM_CHANNEL_GET_FRAME(sc, &r)) return nullptr;
  if (md) md->frame = r.metadata;
  if (pictureBytes) *pictureBytes = r.videoSize;
  if (audio) *audio = r.audio;
  if (audioBytes) *audioBytes = r.audioSize;
  if (timecode) *timecode = SMPTE_MAKE(r.timecode.hours, r.timecode.minutes, r.timecode.seconds, r.timecode.frames);
  // Later tests win: the preset flag gives 1 or 0, a still frame makes it 2, and a sync end makes
  // it 4 even for a still. At a sync end the current time also replaces the frame's timecode.
  if (frameMode) {
    *frameMode = (sc->presetFlags & 0x2000) ? 1 : 0;
    if (r.still) *frameMode = 2;
    if (r.syncEnd) {
      *frameMode = 4;
      ZKT now{};
      ZKT_GET(&now);
      if (timecode) *timecode = now.time;
    }
  }
  return r.video;
}


GVR_SOCKET* _SOUP_API_AJA_INGEST_INIT(_SOUP_CHANNEL_* ch, _SOUP_CHANNEL_INPUT_* input, _SOUP_CHANNEL_PROFILE_* profile,
                                      _SOUP_TRACK_CONFIG_* track, _SOUP_STREAM_* stream, _SOUP_STREAM_CHANNEL_* sc) {
  // The card channel is opened with a picture format even for audio and timecode, so these
  // defaults serve them and a video track without a profile. _SOUP_API_AJA_PLAYOUT_INIT falls back
  // to the same pair.
  u32 fbf = 1, vf = 33;
  if (sc->mediaKind == SOUP_KIND_VIDEO && profile) {
    fbf = profile->video.frameBufferFormat;
    vf = profile->video.videoFormat;
    sc->timebase = profile->timebase;
  }
  GVR_SOCKET_DESC d{};
  const u8* name = SourceName(ch);
  // The first byte is the string's length, so the copy is one byte longer than the text.
  std::memcpy(d.name, name, name[0] + 1u);
  d.flavor = FOURCC("????");
  d.socketClass = FOURCC("soup");
  d.owner[0] = 1;
  d.owner[6] = track->channel.lo;
  d.owner[7] = track->channel.hi;
  GVR_SOCKET* socket = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_OUTPUT, 1, &d, 0, _SOUP_API_INGEST_SOCKET_DEFAULT, sc->cookie);
  if (!socket) return nullptr;
  sc->producer = socket;  // the audio set-up names the socket's description
  const u32 code = input ? input->inputCode : 0;
  switch (sc->mediaKind) {
    case SOUP_KIND_VIDEO: {
      u32 bytes = 0;
      // This size comes from the kit rather than from the description, and it is the limit to
      // which the ingest callback cuts each picture.
      AJA_CNTRL_GET_BUFFER_SIZES(fbf, vf, 0, &bytes, nullptr, 0);
      sc->bufferSize = bytes;
      // A track with stored compression settings, as _SOUP_APIS_SETUP writes them, asks for a
      // converter behind the producer socket.
      if (track->settingsLength) sc->needsConverter = 1;
      VideoDescription(&sc->description, profile, false);
      break;
    }
    case SOUP_KIND_AUDIO:
      _SOUP_STREAM_CHANNEL_SETUP_AUDIO(ch, profile, stream, sc);
      // Together with the profile's 24 bits this makes (24 + 8) / 8 = 4 bytes a sample when the
      // audio handler works out its sample count.
      sc->audioInput.paddingBits = 8;  // 24-bit samples in 32-bit words
      sc->audioInput.littleEndian = 1;
      break;
    case SOUP_KIND_TIMECODE: {
      _SOUP_STREAM_CHANNEL_SETUP_TIMECODE(ch, profile, stream, sc);
      static const u32 kSources[] = {0, FOURCC("altc"), FOURCC("avi1"), FOURCC("avi2"), FOURCC("altc"),
                                     FOURCC("avi1"), FOURCC("avi2"), FOURCC("real"), FOURCC("vitc")};
      // Codes 1 to 3 and 4 to 6 give the same three sources, because the source names the kind of
      // timecode and not the SDI input. A code past the table gives 0, for which the callback
      // finds no sample.
      sc->timecodeTemplate.source = code < 9 ? kSources[code] : 0;
      break;
    }
    default:
      break;
  }
  // Sent only after the switch, because each kind fills in the description there.
  GVR_SOCKET_DESCRIBE_DATA(socket, &sc->description, GVR_PUSH_TAKE_NAME);
  const KonaChannel* k = Kona(ch);
  // The card layer counts frame stores from 1, the record from 0. The input code goes into the
  // audio or the video argument according to the channel's kind, and the other one stays 0.
  _AJA_CNTRL_CHANNEL_* handle = AJA_CNTRL_OPEN_KONA_CHANNEL(
      1, &gAJAINFO, i16(k->board), i16(k->frameStore + 1), fbf, vf, _SOUP_API_AJA_INGEST_CALLBACK_ALL, sc->cookie,
      sc->mediaKind == SOUP_KIND_AUDIO ? i16(code) : 0, nullptr, 0, sc->mediaKind == SOUP_KIND_VIDEO ? i16(code) : 0);
  if (!handle) {
    GVR_SOCKET_UNREGISTER(&sc->producer);
    return nullptr;
  }
  sc->backend = handle;
  sc->compensate = Compensate;
  sc->producer = nullptr;  // the caller stores the result
  return socket;
}

u8 _SOUP_API_AJA_INGEST_EXIT(_SOUP_CHANNEL_*, _SOUP_STREAM_*, _SOUP_STREAM_CHANNEL_* sc) {
  _AJA_CNTRL_CHANNEL_* handle = Handle(sc);
  // The card channel is closed before the socket goes, since its callback pushes into that socket.
  AJA_CNTRL_CLOSE_KONA_CHANNEL(&handle);
  sc->backend = nullptr;
  GVR_SOCKET_UNREGISTER(&sc->producer);
  return 1;
}

u8 _SOUP_API_AJA_PLAYOUT_INIT(_SOUP_CHANNEL_* ch, _SOUP_CHANNEL_INPUT_*, _SOUP_CHANNEL_PROFILE_* profile,
                              _SOUP_TRACK_CONFIG_*, _SOUP_STREAM_*, _SOUP_STREAM_CHANNEL_* sc) {
  const KonaChannel* k = Kona(ch);
  _DEF_DATADESCRIPTION_& d = sc->description;
  VideoDescription(&d, profile, true);
  d.channels = u16(gAJAINFO.boards[k->board].audioChannels);
  d.bitsPerSample = 32;
  d.sampleRate = DEF_RATE_48K;
  // 1920 samples are one frame at 25 frames a second and 48 kHz. Eight channels of 4-byte samples
  // then need 8 * 1920 * 4 = 61,440 bytes, or 51,328 with the 1604 samples of video format 32.
  d.samplesPerFrame = profile && profile->video.videoFormat == 32 ? 1604 : 1920;
  d.audioFormat = FOURCC("twos");
  d.audioBytesPerFrame = u32(d.channels) * d.samplesPerFrame * 4;
  sc->bufferSize = d.maxSampleSize;
  sc->timebase = profile ? profile->timebase : 0;
  sc->compensate = SyncStart;
  sc->normalSync = SyncNormal;
  const u32 fbf = profile ? profile->video.frameBufferFormat : 1;
  const u32 vf = profile ? profile->video.videoFormat : 33;
  sc->backend = AJA_CNTRL_OPEN_KONA_CHANNEL(0, &gAJAINFO, i16(k->board), i16(k->frameStore + 1), fbf, vf,
                                            _SOUP_API_AJA_PLAYOUT_CALLBACK_VIDEO, sc->cookie, 0, nullptr, 0, 0);
  // No socket is made for playout, so a failed open leaves nothing here to undo.
  return sc->backend != nullptr;
}

u8 _SOUP_API_AJA_PLAYOUT_EXIT(_SOUP_CHANNEL_*, _SOUP_STREAM_*, _SOUP_STREAM_CHANNEL_* sc) {
  _AJA_CNTRL_CHANNEL_* handle = Handle(sc);
  AJA_CNTRL_CLOSE_KONA_CHANNEL(&handle);
  sc->backend = nullptr;
  return 1;
}

// The KONA place of the registration order.
u8 _SOUP_API_AJA_REGISTER(const SOUP_PREFS* settings) {
  // The calls are entered before the boards are listed, so every channel that _SOUP_API_AJA_INIT
  // adds already has its back-end.
  SOUP_API_OPS* ops = _SOUP_API_OPS_OF(SOUP_API_KONA);
  ops->ingestInit = _SOUP_API_AJA_INGEST_INIT;
  ops->ingestExit = _SOUP_API_AJA_INGEST_EXIT;
  ops->playoutInit = _SOUP_API_AJA_PLAYOUT_INIT;
  ops->playoutExit = _SOUP_API_AJA_PLAYOUT_EXIT;
  return _SOUP_API_AJA_INIT(settings->konaDriver);
}
