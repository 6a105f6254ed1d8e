// Stream channels on their back-ends: open, close and connect by api kind,
// the storage socket that hands ingest samples to the session store, the
// audio and timecode set-up, and the per-frame handlers of the ingest
// back-ends.
#include <cstring>

#include "capture/soup/internal.h"
#include "core/msg/msg.h"
#include "gui/stddlg/stddlg.h"
#include "media/qtexport/qtexport.h"

namespace {

// Indexed by api kind. Static storage starts as zeros, so a back-end that never registered has
// null calls, and opening its channel is refused with a message.
SOUP_API_OPS gOps[16];

void Report(const char* text) { ZK_CORE_MESSAGE(PStr(text), -1, nullptr, PStr("SOUP"), 0, 1); }

const char* const kAlerts[] = {"", "Audio Profile not Selected", "Invalid TID in TC"};

// The bound is the length of kAlerts and has to grow with it.
void ShowAlert(u32 which, u32, u32, u32) {
  if (which < 3) gSOUP_ALERT(PStr(kAlerts[which]));
}

// A back-end thread cannot show a dialog: the first alert of a channel goes
// to the main thread, later ones are messages.
void Alert(_SOUP_STREAM_CHANNEL_* c, u32 which) {
  // alertShown is set only once the dialog has really been queued. If queuing fails, the text goes
  // out as a message and the next alert tries the dialog again.
  if (c->alertShown || !ZK_ASYNC_NEW_DEFERRED_CALLBACK(0, which, 0, 0, 0, ShowAlert)) {
    Report(kAlerts[which]);
    return;
  }
  c->alertShown = 1;
}

u8 DefaultAlert(const u8* text) { return ZK_STDDLG_ALERT(text, 0, 0, 0); }

void DescribeOnce(_SOUP_STREAM_CHANNEL_* c) {
  // Without a producer nothing is marked as sent, so the description still goes out with the first
  // sample after there is one.
  if (c->descriptionSent || !c->producer) return;
  GVR_SOCKET_DESCRIBE_DATA(c->producer, &c->description, GVR_PUSH_TAKE_NAME);
  c->descriptionSent = 1;
}

// Push flags of the handlers: time, description, metadata, queued for the
// main thread.
constexpr u32 kPush = 0x16;

}  // namespace

// Alerts go through this pointer, so another function can take the place of the standard dialog.
u8 (*gSOUP_ALERT)(const u8* text) = DefaultAlert;

SOUP_API_OPS* _SOUP_API_OPS_OF(u32 kind) { return kind < 16 ? &gOps[kind] : nullptr; }

u8 _SOUP_APIS_STREAM_CHANNEL_OPEN(_SOUP_STREAM_CHANNEL_* sc, _SOUP_STREAM_* stream, void*, u16) {
  _SOUP_CHANNEL_* ch = _SOUP_FIND_CHANNEL(sc->track->channel, sc->track->kind);
  if (!ch) {
    Report("Channel not found, Check configuration");
    return 0;
  }
  // Set before the back-end is called, because its init switches on the media kind.
  sc->mediaKind = ch->kind;
  // A track may leave input and profile open; the back-end then gets null and uses its own
  // defaults.
  _SOUP_CHANNEL_INPUT_* input = SUID_IS_NONE(sc->track->input) ? nullptr : _SOUP_FIND_INPUT(sc->track->input);
  _SOUP_CHANNEL_PROFILE_* profile =
      SUID_IS_NONE(sc->track->profile) ? nullptr : _SOUP_FIND_PROFILE(sc->track->profile);
  SOUP_API_OPS* ops = _SOUP_API_OPS_OF(ch->apiKind);
  if (!sc->ingest) {
    // The generator has no calls in the table, so this test comes before the one that would refuse
    // it.
    if (ch->apiKind == SOUP_API_GENERATOR) return 1;
    if (!ops || !ops->playoutInit) {
      Report("Channel not Implemented");
      return 0;
    }
    return ops->playoutInit(ch, input, profile, sc->track, stream, sc) ? 1 : 0;
  }
  GVR_SOCKET_DESC d{};
  Str255 name{};
  const u8* own = _SOUP_DESC_NAME(&sc->description);
  std::memcpy(name, own, own[0] + 1u);
  // The length byte cannot exceed 255, so a long name loses the end of the suffix instead of
  // wrapping to a short one.
  for (const char* t = " - Storage"; *t && name[0] < 255; ++t) name[++name[0]] = u8(*t);
  std::memcpy(d.name, name, sizeof name);
  d.flavor = FOURCC("????");
  d.socketClass = FOURCC("soup");
  d.owner[0] = 3;
  // Registered for the generator too. If the back-end then fails, this socket stays registered
  // until _SOUP_APIS_STREAM_CHANNEL_CLOSE removes it.
  sc->storage = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_INPUT, 0, &d, 0, _SOUP_APIS_STREAM_CHANNEL_DESTINATION_SOCKET,
                                    sc->cookie);
  if (ch->apiKind == SOUP_API_GENERATOR) return 1;
  if (!ops || !ops->ingestInit) {
    Report("Channel not Implemented");
    return 0;
  }
  sc->producer = ops->ingestInit(ch, input, profile, sc->track, stream, sc);
  return sc->producer != nullptr;
}

u8 _SOUP_APIS_STREAM_CHANNEL_CLOSE(_SOUP_STREAM_CHANNEL_* sc, _SOUP_STREAM_* stream) {
  u8 result = 0;
  // When the channel is no longer found the back-end cannot be called and the result is 0, but the
  // sockets below are still unregistered.
  if (_SOUP_CHANNEL_* ch = _SOUP_FIND_CHANNEL(sc->track->channel, sc->track->kind)) {
    SOUP_API_OPS* ops = _SOUP_API_OPS_OF(ch->apiKind);
    if (ch->apiKind == SOUP_API_GENERATOR) {
      result = 1;
    } else if (ops && sc->ingest && ops->ingestExit) {
      result = ops->ingestExit(ch, stream, sc);
    } else if (ops && !sc->ingest && ops->playoutExit) {
      result = ops->playoutExit(ch, stream, sc);
    } else if (ch->apiKind == SOUP_API_COREAUDIO && sc->ingest) {
      result = 0;
    } else {
      Report("Channel Exit not Implemented");
    }
  }
  GVR_SOCKET_UNREGISTER(&sc->producer);
  GVR_SOCKET_UNREGISTER(&sc->storage);
  return result;
}

u8 _SOUP_APIS_STREAM_CHANNEL_CONNECT(_SOUP_STREAM_CHANNEL_* sc, u8 disconnect) {
  if (!sc->ingest || !sc->producer) return 0;
  // The storage socket takes the converter's output when there is one, else the producer directly.
  // A null source is the disconnect.
  GVR_SOCKET* source = disconnect ? nullptr : sc->converterOutput ? sc->converterOutput : sc->producer;
  return GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, source, sc->storage);
}

u32 _SOUP_APIS_STREAM_CHANNEL_DESTINATION_SOCKET(u32 message, GVR_SOCKET_DESC* desc, u32, void* data, u32* size,
                                                 MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32) {
  if (message != GVR_MSG_DATA) return 1;
  _SOUP_STREAM_CHANNEL_* sc = _SOUP_STREAM_CHANNEL_FROM_COOKIE(u32(userWord));
  // A sample for a stream channel that has gone is dropped, yet still answered with 1 like the
  // messages that carry no data.
  if (!sc) return 1;
  _SOUP_PLAYER_SESSION_STORE(data, size ? *size : 0, buffer, sc, 2, time, desc->pushMetadata, desc->pushDescription);
  return 1;
}

u32 _SOUP_API_INGEST_SOCKET_DEFAULT(u32, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t, const void*, u32) {
  return 1;
}

u8 _SOUP_APIS_SETUP(_SOUP_CHANNEL_* ch, _SOUP_TRACK_CONFIG_* track, _SOUP_CHANNEL_PROFILE_* profile) {
  switch (ch->apiKind) {
    case SOUP_API_SIMULATION: case SOUP_API_FWDV: case SOUP_API_AVC: case SOUP_API_KONA: case SOUP_API_PIPELINE: {
      // Other kinds, such as timecode, have no compression settings, so there is nothing to ask
      // and the answer is success.
      if (ch->kind != SOUP_KIND_VIDEO && ch->kind != SOUP_KIND_AUDIO) return 1;
      const bool video = ch->kind == SOUP_KIND_VIDEO;
      const u16 w = video && profile ? profile->video.width : 0, h = video && profile ? profile->video.height : 0;
      const u32 tb = video && profile ? profile->timebase : 0;
      // Audio, or video without a profile, passes 0 for size and timebase. The settings land in
      // the track, limited to its own buffer, and their length later decides whether KONA video
      // needs a converter.
      return ZK_QT_COMPRESSION_SETUP(nullptr, !video, video, w, h, tb, track->settings, &track->settingsLength,
                                     sizeof track->settings);
    }
    default:
      Report("Channel not Implemented");
      return 0;
  }
}

void _SOUP_STREAM_CHANNEL_SETUP_TIMECODE(_SOUP_CHANNEL_*, _SOUP_CHANNEL_PROFILE_*, _SOUP_STREAM_*,
                                         _SOUP_STREAM_CHANNEL_* sc) {
  DEF_DATADESCRIPTION_INIT(&sc->description, FOURCC("time"), FOURCC("dftc"), 0, 0x400);
  sc->lastTimecode = SMPTE_INVALID;
  // The fixed 24 bytes are what _SOUP_STREAM_CHANNEL_HANDLE_TIMECODE copies for each sample; the
  // buffer size has to match.
  sc->description.maxSampleSize = 24;
  sc->bufferSize = 24;
}

void _SOUP_STREAM_CHANNEL_SETUP_AUDIO(_SOUP_CHANNEL_*, _SOUP_CHANNEL_PROFILE_* profile, _SOUP_STREAM_* stream,
                                      _SOUP_STREAM_CHANNEL_* sc) {
  if (!profile) {
    Alert(sc, 1);
    return;
  }
  const u32 format = stream->preset.audioFormat;
  // audioInput describes what the hardware delivers, the description below what is recorded; the
  // stream's mapper converts between them.
  sc->audioInput.channels = profile->audio.channels;
  sc->audioInput.bits = profile->audio.bits;
  sc->audioInput.sampleRate = profile->audio.sampleRate;
  u32 r = u32(profile->audio.sampleRate);
  DEF_DATADESCRIPTION_INIT(&sc->description, FOURCC("ears"), FOURCC("radi"), 0, (sc->audioMask & 0xFF) * 4);
  _DEF_DATADESCRIPTION_& d = sc->description;
  if (format & 0x10000) d.mediaFlags |= 0x20;
  // A track cannot record more channels than the profile delivers: 16 wanted from 8 become 8.
  if (sc->audioChannelCount > profile->audio.channels) sc->audioChannelCount = profile->audio.channels;
  d.channels = sc->audioChannelCount;
  // The first matching bit wins, so 0x300 gives 32000. With none of the four bits set the
  // profile's rate stays.
  if (format & 0x100) r = 32000;
  else if (format & 0x200) r = 44100;
  else if (format & 0x400) r = 96000;
  else if (format & 0x800) r = 48000;
  // A rate the description cannot name is recorded at the 48 kHz it then
  // says: the mapper resamples to it, so the file plays at the right speed.
  if (r != 32000 && r != 44100 && r != 48000 && r != 96000) r = 48000;
  d.sampleRate = r == 44100 ? DEF_RATE_44K1 : r == 96000 ? DEF_RATE_96K : r == 32000 ? DEF_RATE_32K : DEF_RATE_48K;
  // Room for one frame at 23.976, the slowest frame rate.
  d.samplesPerFrame = SOUP_AUDIO_FRAME_SAMPLES(r);
  // Bit 0x1 is tested first, so with both depth bits set the result is 24; with neither it is 16.
  const u16 bits = (format & 0x1) ? 24 : (format & 0x2) ? 32 : 16;
  d.bitsPerSample = bits;
  d.audioFormat = (format & 0x8) ? FOURCC("sowt") : FOURCC("twos");
  // At 48 kHz a frame at 23.976 holds 2002 samples, so two channels of 16 bits need at least 2 *
  // 2002 * 2 = 8008 bytes.
  d.audioBytesPerFrame = u32(d.channels) * d.samplesPerFrame * (bits / 8);
  sc->bufferSize = d.audioBytesPerFrame;
  d.maxSampleSize = d.audioBytesPerFrame;
  // Depth, byte order and rate must be the ones the description states, or the file would be read
  // back wrongly.
  ZK_AUDIO_MAPPER_ADD_OUTPUT(stream->mapper, d.channels, bits, (format & 0x8) != 0, 0, 0, 0, r);
}

u8 _SOUP_STREAM_CHANNEL_HANDLE_VIDEO(_SOUP_STREAM_CHANNEL_* sc, const void* data, u32 size, const void* time,
                                     MEDIA_FRAME_METADATA* metadata, const _DEF_DATADESCRIPTION_* description) {
  if (metadata->caption.valid) sc->captionsSeen = 1;
  if (description && !sc->descriptionSent && sc->producer) {
    GVR_SOCKET_DESCRIBE_DATA(sc->producer, description, GVR_PUSH_TAKE_NAME);
    sc->descriptionSent = 1;
  }
  // A buffer size of 1 stands for samples of varying length: the buffer is then requested at this
  // sample's size, otherwise 0 is passed.
  MEM_OBJ* o = _SOUP_STREAM_CHANNEL_GET_INGEST_BUFFER(sc, sc->bufferSize == 1 ? size : 0);
  // A frame without a buffer is dropped before the start count below, so the start mark waits for
  // a frame that is really pushed.
  if (!o) return 0;
  const u32 room = MEM_OBJ_GET_SIZE(o);
  const u32 n = size < room ? size : room;
  std::memcpy(MEM_OBJ_GET_BASE(o), data, n);
  MEM_OBJ_SET_ACTUAL_SIZE(o, n);
  // Cleared on each frame, so that only the one chosen below carries the mark.
  metadata->flags &= ~MEDIA_FRAME_RECORD_START;
  if (sc->startPending) {
    // Counts down the frames to skip before the recording starts: with 3, the first two frames
    // leave 2 and 1 and the third is marked. The test keeps 0 from wrapping to 65535, so with 0
    // the first frame is marked.
    if (sc->compensation) sc->compensation = u16(sc->compensation - 1);
    if (!sc->compensation) {
      metadata->flags |= MEDIA_FRAME_RECORD_START;
      sc->startPending = 0;
    }
  }
  // The push is queued for the main thread and therefore gets the buffer object along with the
  // address; the release below gives up this handler's own hold.
  GVR_SOCKET_PUSH_DATA_WITH_METADATA(sc->producer, MEM_OBJ_GET_BASE(o), n, kPush, o, time, 0, metadata, description);
  MEM_OBJ_RELEASE(&o);
  return 1;
}

u8 _SOUP_STREAM_CHANNEL_HANDLE_AUDIO(_SOUP_STREAM_CHANNEL_* sc, const void* data, u32 size, const void* time, u8 dv,
                                     MEDIA_FRAME_METADATA* metadata) {
  MEM_OBJ* o = _SOUP_STREAM_CHANNEL_GET_INGEST_BUFFER(sc, 0);
  if (!o) return 0;
  _SOUP_STREAM_* stream = sc->stream;
  const SOUP_AUDIO_INPUT& in = sc->audioInput;
  // The audio channels of a stream share one mapper. Only the first one loads the incoming frame,
  // so it has to run before the others for them to read the same frame's sound.
  if (sc->firstAudio && stream->mapper) {
    const u32 rate = u32(in.sampleRate);
    if (dv) {
      ZK_AUDIO_MAPPER_SET_FRAME_AS_DV(stream->mapper, i16(in.channels), i16(in.bits), data, size, 1, rate);
    } else {
      const u32 width = (u32(in.bits) + in.paddingBits) / 8;
      // Eight channels of 4-byte samples in 61,440 bytes give 1920 samples. Zero channels or zero
      // width give 0 instead of a division by zero.
      const u16 samples = in.channels && width ? u16(size / in.channels / width) : 0;
      ZK_AUDIO_MAPPER_SET_FRAME(stream->mapper, i16(in.channels), i16(in.bits), data, size, samples, in.littleEndian,
                                i16(in.paddingBits), 0, rate);
    }
    // The meters are those of the incoming tracks, at most 16, and go to the stream as well as
    // into the frame's metadata.
    for (u16 i = 0; i < in.channels && i < 16; ++i) {
      const u16 level = ZK_AUDIO_MAPPER_GET_METERFORTRACK(stream->mapper, i16(i), nullptr, nullptr);
      stream->audioLevels[i] = level;
      if (metadata) metadata->audioLevels[i] = level;
    }
  }
  // Never past the buffer: a track that does not fit is refused.
  u32 got = 0;
  if (!stream->mapper ||
      !ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT_CHECKED(stream->mapper, i16(sc->indexInKind), MEM_OBJ_GET_BASE(o),
                                               MEM_OBJ_GET_SIZE(o), &got))
    got = 0;
  MEM_OBJ_SET_ACTUAL_SIZE(o, got);
  DescribeOnce(sc);
  // Also pushed when the mapper gave nothing: the sample then has length 0 but keeps its time.
  GVR_SOCKET_PUSH_DATA_WITH_METADATA(sc->producer, MEM_OBJ_GET_BASE(o), got, kPush, o, time, 0, nullptr,
                                     &sc->description);
  MEM_OBJ_RELEASE(&o);
  return 1;
}

u8 _SOUP_STREAM_CHANNEL_HANDLE_TIMECODE(_SOUP_STREAM_CHANNEL_* sc, const MEDIA_TIMECODE_SAMPLE* t, const void* time) {
  if (!t->timeFormat) Alert(sc, 2);
  // Updated before the buffer is requested, so the last timecode stays current even when the
  // sample itself is dropped. The spare bits keep their earlier value.
  sc->lastTimecode = (sc->lastTimecode & SMPTE_SPARE_MASK) | SMPTE_MAKE(t->hours, t->minutes, t->seconds, t->frames);
  MEM_OBJ* o = _SOUP_STREAM_CHANNEL_GET_INGEST_BUFFER(sc, 0);
  if (!o) return 0;
  std::memcpy(MEM_OBJ_GET_BASE(o), t, 24);
  MEM_OBJ_SET_ACTUAL_SIZE(o, 24);
  // Set before the description goes out, so a first sample with this flag is already described
  // with it.
  if (t->flags & 1) sc->description.flags |= 0x10000000;
  DescribeOnce(sc);
  GVR_SOCKET_PUSH_DATA_WITH_METADATA(sc->producer, MEM_OBJ_GET_BASE(o), 24, kPush, o, time, 0, nullptr,
                                     &sc->description);
  MEM_OBJ_RELEASE(&o);
  return 1;
}
