// Streams: a running preset of a player, one stream channel per track, with
// their capture pools, drawn default and black frames, the streaming
// connection, and the two per-frame entry points of the back-ends.
#include <cstring>
#include <mutex>
#include <vector>

#include "capture/soup/internal.h"
#include "capture/soup/monitor.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "media/dff/dff_qtsettings.h"
#include "platform/clock/clock.h"
#include "routing/mst/mst.h"
#include "routing/zes/zes.h"

namespace {

// Builds, wires, feeds and tears down the running copy of a preset for a player. Creation copies
// the preset, makes a channel per track, opens them, gives them pools and buffers, settles a
// common timebase and then joins sockets from producer through transcoders to the encoder. After
// that, ingest asks a channel for empty buffers and playout asks it for the frame to show, under
// the player's lock. Pools are counted by users in a locked list, so a pool can outlive the
// channel that made it. Disposal undoes the steps and also cleans up after a creation that failed
// halfway.
struct SharedPool {
  MEM_OBJ_POOL_REC rec;
  u32 users;
};
std::mutex gPoolsLock;
std::vector<SharedPool*> gPools;

// Callers hold gPoolsLock. The address of the embedded record identifies the pool, so users pass
// around a plain MEM_OBJ_POOL_REC pointer and the count stays private to this code.
SharedPool* FindPool(MEM_OBJ_POOL_REC* pool) {
  for (SharedPool* p : gPools)
    if (&p->rec == pool) return p;
  return nullptr;
}

// Appends to a length-prefixed string: out[0] is both the length and the index of the last
// character, so it is raised first and then used. At 255 the rest of the text is dropped, because
// the length byte can count no further.
void AppendText(u8* out, const char* text) {
  for (const char* c = text; *c && out[0] < 255; ++c) out[++out[0]] = u8(*c);
}
void AppendNumber(u8* out, u32 n) {
  char b[16];
  std::snprintf(b, sizeof b, "%u", n);
  AppendText(out, b);
}
void AppendP(u8* out, const u8* p, u32 limit = 255) {
  for (u32 i = 0; i < p[0] && out[0] < limit; ++i) out[++out[0]] = p[i + 1];
}

// The encoder's control callback ('zeqs') in its own form; its user word
// ('COMR') is the player, heard only while the player is still there.
void StreamingControl(u32 mask, u32 word1, u32 word2, uintptr_t user) {
  // The word is only compared with the living players before anything is read through it, so a
  // callback that arrives after the player has gone ends without touching its memory.
  auto* player = reinterpret_cast<_SOUP_PLAYER_*>(user);
  for (_SOUP_PLAYER_* p = gSOUP ? gSOUP->players : nullptr; p; p = p->next)
    if (p == player) {
      _SOUP_STREAM_STREAMING_CONTROL_HOOK(mask, word1, word2, player);
      return;
    }
}

u32 PlayoutSocketHook(u32, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t, const void*, u32) { return 1; }

// The first socket of a transcoder's descriptor with that flavour and
// direction (and owner word 0, when not 0).
GVR_SOCKET* TranscoderSocket(const MST_TRANSCODER_DESC& t, u32 flavor, u16 output, u32 owner = 0) {
  // The count comes from the descriptor, so it is also held to the size of the socket array.
  for (u16 i = 0; i < t.socketCount && i < MST_MAX_SOCKETS; ++i) {
    const MST_SOCKET_ENTRY& e = t.sockets[i];
    if (e.output == output && e.desc.flavor == flavor && (!owner || e.desc.owner[0] == owner)) return e.socket;
  }
  return nullptr;
}

void Trace(const char* module, i32 code, const u8* text, const u8* tag) {
  ZK_CORE_MESSAGE(PStr(module), code, text, tag, 1, 3);
}

}  // namespace

// The caller starts as the first user and gives the pool back with _SOUP_POOL_RELEASE. The free
// limit is set before the pool enters the list, and null is returned when either allocation fails.
MEM_OBJ_POOL_REC* _SOUP_POOL_NEW(u32 freeLimit) {
  auto* p = static_cast<SharedPool*>(MEM_NEW_PTR(sizeof(SharedPool), MEM_FLAGS_DEFAULT));
  if (!p) return nullptr;
  if (!MEM_OBJ_POOL_CREATE(&p->rec)) {
    MEM_DISPOSE_PTR(&p);
    return nullptr;
  }
  p->rec.freeLimit = freeLimit;
  p->users = 1;
  std::lock_guard<std::mutex> g(gPoolsLock);
  gPools.push_back(p);
  return &p->rec;
}

void _SOUP_POOL_RETAIN(MEM_OBJ_POOL_REC* pool) {
  std::lock_guard<std::mutex> g(gPoolsLock);
  // A null pool or one that is not in the list is left uncounted.
  if (SharedPool* p = pool ? FindPool(pool) : nullptr) ++p->users;
}

// Drops one user and clears the caller's pointer, even when the pool is not in the list. The last
// user takes the pool out of the list under the lock, so no later lookup finds it, and it is
// disposed after the lock is released.
void _SOUP_POOL_RELEASE(MEM_OBJ_POOL_REC** pool) {
  if (!pool || !*pool) return;
  SharedPool* gone = nullptr;
  {
    std::lock_guard<std::mutex> g(gPoolsLock);
    SharedPool* p = FindPool(*pool);
    if (p && !--p->users) {
      gone = p;
      std::erase(gPools, p);
    }
  }
  *pool = nullptr;
  if (gone) {
    MEM_OBJ_POOL_DISPOSE(&gone->rec);
    MEM_DISPOSE_PTR(&gone);
  }
}

// Work that runs later can carry this number instead of a channel pointer. Disposal unregisters
// the cookie before the channel's memory goes.
_SOUP_STREAM_CHANNEL_* _SOUP_STREAM_CHANNEL_FROM_COOKIE(u32 cookie) {
  return static_cast<_SOUP_STREAM_CHANNEL_*>(ZK_ASYNC_FIND_COOKIE(cookie));
}

// Returns null when there is no player, no such preset, no memory or a channel that will not open.
// The stream is put in the player's slot before its channels are made, so every later failure can
// hand that slot to _SOUP_STREAM_DISPOSE, which frees what exists and empties the slot.
_SOUP_STREAM_* _SOUP_STREAM_CREATE(u32 idLo, u32 idHi, u8 ingest, void* window, u16 value, _SOUP_PLAYER_* player) {
  if (!gSOUP || !player) return nullptr;
  const SUID id{idLo, idHi};
  _SOUP_STREAM_** slot = ingest ? &player->ingestStream : &player->playoutStream;
  if (*slot && !((*slot)->presetId == id)) _SOUP_STREAM_DISPOSE(slot);
  player->previewMonitor = player->remux = player->encoder = 0;
  _SOUP_PRESET_* preset = _SOUP_PRESET_FIND(idLo, idHi, ingest, 0);
  if (!preset) return nullptr;
  auto* stream =
      static_cast<_SOUP_STREAM_*>(MEM_LLD_CREATE_END(&gSOUP->streams, sizeof(_SOUP_STREAM_), MEM_FLAGS_DEFAULT));
  if (!stream) return nullptr;
  // The stream runs on its own copy of the preset's stored part. The channels' track pointers lead
  // into this copy, so they hold for as long as the stream does.
  std::memcpy(SOUP_PRESET_IMAGE_OF(&stream->preset), SOUP_PRESET_IMAGE_OF(preset), SOUP_PRESET_STORED_SIZE);
  stream->presetId = id;
  if (ingest) stream->mapper = ZK_AUDIO_MAPPER_INIT(1);
  *slot = stream;
  const _SOUP_PRESET_& pr = stream->preset;
  const u32 flags = pr.flags;
  u16 video = 0, audio = 0;
  u32 base = 0;
  const _SOUP_TRACK_CONFIG_* lastAudio = nullptr;
  // The track count is part of the stored preset, so it is held to the size of the track array.
  const u16 tracks = pr.trackCount > SOUP_PRESET_MAX_TRACKS ? SOUP_PRESET_MAX_TRACKS : pr.trackCount;
  for (u16 t = 0; t < tracks; ++t) {
    auto* c = static_cast<_SOUP_STREAM_CHANNEL_*>(
        MEM_LLD_CREATE_END(&stream->channels, sizeof(_SOUP_STREAM_CHANNEL_), MEM_FLAGS_DEFAULT));
    if (!c) {
      _SOUP_STREAM_DISPOSE(slot);
      _SOUP_PLAYER_CHANGED(player);
      return nullptr;
    }
    c->ingest = ingest;
    c->track = &stream->preset.tracks[t];
    c->presetFlags = flags;
    c->stream = stream;
    c->player = player;
    c->lastTimecode = SMPTE_INVALID;
    c->firstTrack = t == 0;
    c->cookie = ZK_ASYNC_REGISTER_COOKIE(c);
    // The label becomes the name in the channel's description: player, slash, preset and, for
    // audio tracks, a number counted from 1. The second audio track of preset "News" on player "A"
    // is called "A / News 2".
    Str255 label{};
    AppendP(label, player->name);
    AppendText(label, " / ");
    AppendP(label, pr.name, 255);
    switch (c->track->kind) {
      case SOUP_KIND_VIDEO:
        c->indexInKind = video;
        // The first video track is the main picture, and later ones count as proxies.
        c->proxy = video > 0;
        ++video;
        break;
      case SOUP_KIND_PLAYOUT:
        c->indexInKind = video++;
        break;
      case SOUP_KIND_AUDIO: {
        c->indexInKind = audio;
        c->firstAudio = audio == 0;
        ++audio;
        AppendText(label, " ");
        AppendNumber(label, audio);
        // Consecutive audio tracks on the same channel and input share one run of source channels.
        // A track from another source starts again at 0.
        if (lastAudio && !(lastAudio->channel == c->track->channel && lastAudio->input == c->track->input)) base = 0;
        lastAudio = c->track;
        u32 n = 0;
        if (flags & SOUP_PRESET_AUDIO_SINGLE) n = 1;
        else if (flags & SOUP_PRESET_AUDIO_EIGHT) n = 8;
        else if (flags & SOUP_PRESET_AUDIO_PAIRS) n = 2;
        if (n) {
          // With pairs, the first track gets n = 2 and base = 0, so its mask is 0x3 and its
          // channels are 0 and 1. The next track of the same source has base = 2, which gives mask
          // 0xC and channels 2 and 3.
          c->audioMask = (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1)) << (base & 31);
          for (u32 i = 0; i < n; ++i) c->audioChannels[i] = base + i;
          c->audioChannelCount = u16(n);
          base += n;
        } else {
          // Without a grouping flag the track takes all 32 channels and base does not move.
          c->audioMask = 0xFFFFFFFFu;
          for (u32 i = 0; i < 32; ++i) c->audioChannels[i] = i;
          c->audioChannelCount = 32;
        }
        break;
      }
      default:
        break;
    }
    _SOUP_DESC_SET_NAME(&c->description, label);
  }
  // Opening starts once all channels are in the list, so each open call gets a stream whose
  // channel list is complete.
  for (_SOUP_STREAM_CHANNEL_* c = stream->channels; c; c = c->next) {
    if (!_SOUP_APIS_STREAM_CHANNEL_OPEN(c, stream, window, value)) {
      _SOUP_STREAM_DISPOSE(slot);
      _SOUP_PLAYER_CHANGED(player);
      return nullptr;
    }
    // A channel with no buffer size after opening gets neither a pool nor drawn frames.
    if (!c->bufferSize) continue;
    const u32 count = pr.bufferCount ? pr.bufferCount : 25;
    // The pool may keep twice the buffer count free: 50 for the default of 25.
    c->pool = _SOUP_POOL_NEW(2 * count);
    if (!ingest) {
      c->defaultFrame = static_cast<_SOUP_PLAY_BUFFER_*>(MEM_NEW_PTR(sizeof(_SOUP_PLAY_BUFFER_), MEM_FLAGS_DEFAULT));
      c->blackFrame = static_cast<_SOUP_PLAY_BUFFER_*>(MEM_NEW_PTR(sizeof(_SOUP_PLAY_BUFFER_), MEM_FLAGS_DEFAULT));
      // The test flag asks for a default buffer of five frames, created with flags 0. Otherwise
      // there is a single frame that carries the preset's flags.
      const bool test = flags & 0x80;
      const bool drawn = c->track->kind == SOUP_KIND_PLAYOUT;
      // The default frame is what _SOUP_STREAM_CHANNEL_GET_FRAME falls back on, so playout is
      // given up when it cannot be made.
      if (!c->defaultFrame || !c->blackFrame || !c->pool ||
          !SOUP_PLAY_BUFFER_CREATE(c->defaultFrame, c->pool, c->bufferSize, test ? 5 : 1, &c->description,
                                   SOUP_KIND_PLAYOUT, 0, test ? 0 : flags, nullptr)) {
        _SOUP_STREAM_DISPOSE(slot);
        _SOUP_PLAYER_CHANGED(player);
        return nullptr;
      }
      if (drawn)
        SOUP_PLAY_BUFFER_FILL_BY_DRAW(c->defaultFrame, 0, 1, test ? _SOUP_DRAW_DEFAULT_FRAME_TEST : _SOUP_DRAW_DEFAULT_FRAME, 0);
      if (SOUP_PLAY_BUFFER_CREATE(c->blackFrame, c->pool, c->bufferSize, 1, &c->description, SOUP_KIND_PLAYOUT, 0,
                                  flags, nullptr))
        SOUP_PLAY_BUFFER_FILL_BY_DRAW(c->blackFrame, 0, 1, _SOUP_DRAW_BLACK_FRAME, 0);
    } else {
      if (c->bufferSize > 1 && c->pool) {
        // Fills the pool in advance, since ingest later takes buffers with MEM_OBJ_FLAG_POOL_ONLY.
        // All objects are held until the last is made: releasing each at once would let the pool
        // hand the same one out again, leaving one buffer instead of, say, 25.
        std::vector<MEM_OBJ*> made;
        for (u32 i = 0; i < count; ++i)
          if (MEM_OBJ* o = MEM_OBJ_NEW(c->pool, c->bufferSize, MEM_OBJ_FLAG_WIRED | 1)) made.push_back(o);
        for (MEM_OBJ* o : made) MEM_OBJ_RELEASE(&o);
      } else if (c->bufferSize == 1) {
        // A buffer size of 1 marks a channel whose real sizes come with each request, so nothing
        // is made in advance and the pool may allocate while capturing.
        c->growOnDemand = 1;
      }
      if (c->needsConverter && c->track->settingsLength) _SOUP_STREAM_CREATE_CONVERTER_VIDEO(c);
    }
  }
  // The whole stream runs on one timebase, taken from the first video or playout channel that
  // knows its own, or else from the system format. Audio and timecode channels are overwritten
  // with it too.
  u32 timebase = 0;
  for (_SOUP_STREAM_CHANNEL_* c = stream->channels; c && !timebase; c = c->next)
    if ((c->mediaKind == SOUP_KIND_VIDEO || c->mediaKind == SOUP_KIND_PLAYOUT) && c->indexInKind == 0 && c->timebase)
      timebase = c->timebase;
  if (!timebase) timebase = SMPTE_GET_FORMAT();
  if (Str255 tbName{}; DEF_DATAFORMATS_TIMEBASE_INFO(timebase, tbName, nullptr, nullptr, nullptr))
    Trace("Selected Channel(s) Timebase", 0, tbName, nullptr);
  for (_SOUP_STREAM_CHANNEL_* c = stream->channels; c; c = c->next) {
    c->timebase = timebase;
    c->description.timeMode = timebase;
  }
  // Comes after the opening loop because it reads the producers and the converter outputs of the
  // channels.
  _SOUP_STREAM_CONNECT_STREAMING(player, stream, ingest);
  _SOUP_PLAYER_CHANGED(player);
  return stream;
}

u8 _SOUP_STREAM_DISPOSE(_SOUP_STREAM_** handle) {
  if (!handle || !*handle) return 1;
  // The handle may be the player's own ingestStream or playoutStream field, which is cleared
  // below, so the stream is kept in a local pointer.
  _SOUP_STREAM_* s = *handle;
  // The player is known only through the channels. A stream that failed before its first channel
  // has none, and then just the handle is cleared.
  _SOUP_PLAYER_* player = s->channels ? s->channels->player : nullptr;
  if (player) {
    if (player->playoutSocket) GVR_SOCKET_UNREGISTER(&player->playoutSocket);
    if (player->ingestStream == s) player->ingestStream = nullptr;
    if (player->playoutStream == s) player->playoutStream = nullptr;
  }
  for (_SOUP_STREAM_CHANNEL_* c = s->channels; c; c = c->next) {
    // The channel is closed before its frames and pool go. The drawn frames were created from the
    // pool, so they are disposed before this channel's hold on it is released.
    _SOUP_APIS_STREAM_CHANNEL_CLOSE(c, s);
    GVR_SOCKET_UNREGISTER(&c->converterInput);
    // This socket was taken from a transcoder's descriptor, so it is forgotten here and not
    // unregistered.
    c->converterOutput = nullptr;
    if (c->defaultFrame) {
      SOUP_PLAY_BUFFER_DISPOSE(c->defaultFrame);
      MEM_DISPOSE_PTR(&c->defaultFrame);
    }
    if (c->blackFrame) {
      SOUP_PLAY_BUFFER_DISPOSE(c->blackFrame);
      MEM_DISPOSE_PTR(&c->blackFrame);
    }
    _SOUP_POOL_RELEASE(&c->pool);
    if (c->cookie) ZK_ASYNC_UNREGISTER_COOKIE(c->cookie);
  }
  ZK_AUDIO_MAPPER_KILL(&s->mapper);
  MEM_LLD_DISPOSE(&s->channels);
  if (gSOUP) MEM_LLD_UNLINK(s, &gSOUP->streams);
  MEM_DISPOSE_PTR(&s);
  *handle = nullptr;
  return 1;
}

// Passes the request to each channel and answers 1 for an existing stream. The result does not
// tell whether the single channels succeeded.
u8 _SOUP_STREAM_CONNECT(_SOUP_STREAM_* stream, u8 disconnect) {
  if (!stream) return 0;
  for (_SOUP_STREAM_CHANNEL_* c = stream->channels; c; c = c->next) _SOUP_APIS_STREAM_CHANNEL_CONNECT(c, disconnect);
  return 1;
}

// First picks the sources from the channels, then joins audio through the remux and video through
// a transcoder to the encoder. Returns 0 when streaming is not set up for this direction. A 1
// means the joining was gone through, not that an encoder was found, which player->encoder tells.
u8 _SOUP_STREAM_CONNECT_STREAMING(_SOUP_PLAYER_* player, _SOUP_STREAM_* stream, u8 ingest) {
  GVR_SOCKET* audioSource = nullptr;
  GVR_SOCKET* videoSource = nullptr;
  GVR_SOCKET* proxySource = nullptr;
  bool haveVideo = false;
  for (_SOUP_STREAM_CHANNEL_* c = stream->channels; c; c = c->next) {
    // Tracks that share a kind are told apart by order: the first audio and first video are the
    // main sources, and a later video offers its converter output as the proxy.
    if (c->mediaKind == SOUP_KIND_AUDIO && c->firstAudio && !audioSource) audioSource = c->producer;
    if (c->mediaKind == SOUP_KIND_VIDEO) {
      if (!haveVideo) {
        videoSource = c->producer;
        haveVideo = true;
      } else if (!proxySource) {
        proxySource = c->converterOutput;
      }
    }
    // Playout has no capturing producer, so a socket is registered for
    // _SOUP_STREAM_CHANNEL_GET_FRAME to push its frames into. Setting haveVideo keeps the
    // following channels from registering a second one.
    if (!c->ingest && !haveVideo) {
      GVR_SOCKET_DESC d{};
      // Eight bytes are the length byte and the seven letters.
      std::memcpy(d.name, PStr("Playout"), 8);
      // Video frames, on the level of the transcoder's input it feeds: the
      // router delivers only within the output's level.
      d.flavor = FOURCC("cvid");
      d.socketClass = FOURCC("soup");
      player->playoutSocket = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_OUTPUT, 1, &d, 0, PlayoutSocketHook, 0);
      videoSource = player->playoutSocket;
      haveVideo = true;
    }
  }
  // The preview is joined before the streaming settings are looked at, so it does not depend on
  // them.
  _SOUP_MONITOR_CONNECT_PREVIEW(player, videoSource);
  const SOUP_PREFS& set = player->settings;
  if (!set.streamingPort || !(ingest || (set.flags & SOUP_PREFS_STREAM_PLAYOUT)) || !set.conversionLength) return 0;
  _DEF_DATADESCRIPTION_ settings{};
  _DFF_OPAQQTSETTINGS2DESC(&settings, set.conversion, set.conversionLength);
  if (audioSource) {
    MST_TRANSCODER_DESC t{};
    if (const u32 id = MST_TRANSCODER_FIND_BY_KIND(MST_KIND_AUDIO_REMUX, 0, 0, &t)) {
      GVR_SOCKET* in = TranscoderSocket(t, FOURCC("radi"), 0);
      GVR_SOCKET* sel = TranscoderSocket(t, FOURCC("radi"), 1, FOURCC("sele"));
      _DEF_DATADESCRIPTION_ d = settings;
      // Missing audio values are filled in on a copy, as the unchanged settings still go to the
      // video transcoder below.
      if (!d.channels) d.channels = 2;
      if (!d.bitsPerSample) d.bitsPerSample = 16;
      MST_TRANSCODER_SET_PROPERTY(id, FOURCC("DESC"), &d);
      // A mask of 0 counts as not chosen yet. The default goes to the remux here and to the
      // encoder below, while player->audioMask stays 0 until the control callback sets it.
      u32 mask = player->audioMask ? player->audioMask : 0x20001;
      MST_TRANSCODER_SET_PROPERTY(id, FOURCC("Amsk"), &mask);
      if (in) GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, audioSource, in);
      player->remux = id;
      // From here on the encoder's audio comes from the remux's selected output instead of
      // straight from the producer.
      if (sel) audioSource = sel;
    }
  }
  GVR_SOCKET* feed = nullptr;
  if (videoSource) {
    // A proxy has already been through its own converter, so it feeds the encoder directly. Only
    // without one is the main video sent through the transcoder.
    if (proxySource) {
      feed = proxySource;
    } else {
      MST_TRANSCODER_DESC t{};
      if (const u32 id = MST_TRANSCODER_FIND_BY_KIND(MST_KIND_VIDEO_TRANSCODER, 0, 0, &t)) {
        player->transcoderInput = TranscoderSocket(t, FOURCC("cvid"), 0);
        feed = TranscoderSocket(t, FOURCC("cvid"), 1);
        u32 length = set.conversionLength;
        // The length goes ahead of the settings because the pointer passed with "opqt" carries no
        // size of its own.
        MST_TRANSCODER_SET_PROPERTY(id, FOURCC("opqs"), &length);
        MST_TRANSCODER_SET_PROPERTY(id, FOURCC("opqt"), const_cast<u8*>(set.conversion));
        MST_TRANSCODER_SET_PROPERTY(id, FOURCC("DESC"), &settings);
        if (player->transcoderInput) GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, videoSource, player->transcoderInput);
      }
    }
  }
  player->encoderFeed = feed;
  // The encoder is set up only with a video feed, so audio alone is not streamed.
  if (feed) {
    MST_TRANSCODER_DESC t{};
    if (const u32 id = MST_TRANSCODER_FIND_BY_KIND(MST_KIND_ZES_ENCODER, 0, 0, &t)) {
      u32 port = set.streamingPort;
      MST_TRANSCODER_SET_PROPERTY(id, FOURCC("IPPO"), &port);
      if (GVR_SOCKET* v = TranscoderSocket(t, FOURCC("cvid"), 0)) GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, feed, v);
      if (GVR_SOCKET* a = TranscoderSocket(t, FOURCC("radi"), 0); a && audioSource)
        GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, audioSource, a);
      player->encoder = id;
      u32 mask = player->audioMask ? player->audioMask : 0x20001;
      MST_TRANSCODER_SET_PROPERTY(id, FOURCC("Amsk"), &mask);
      // Both values are taken as they are: the player and the callback.
      MST_TRANSCODER_SET_PROPERTY(id, FOURCC("COMR"), player);
      ZES_CONTROL_PROC hook = StreamingControl;
      MST_TRANSCODER_SET_PROPERTY(id, FOURCC("zeqs"), reinterpret_cast<void*>(hook));
    }
  }
  return 1;
}

u8 _SOUP_STREAM_STREAMING_CONTROL_HOOK(u32 mask, u32, u32, _SOUP_PLAYER_* player) {
  if (!player) return 0;
  // The mask is kept in the player, so a later connection starts with the last choice. The two
  // other words of the callback are not used.
  player->audioMask = mask;
  if (player->remux) MST_TRANSCODER_SET_PROPERTY(player->remux, FOURCC("Amsk"), &player->audioMask);
  if (player->settings.flags & SOUP_PREFS_TRACE)
    Trace("In SOUP_STREAM_STREAMING_CONTROL_HOOK", i32(mask), nullptr, nullptr);
  return 1;
}

// Sets up the video transcoder with the track's own settings and joins the channel's producer to
// it. The output is left in converterOutput, where _SOUP_STREAM_CONNECT_STREAMING finds the proxy.
// Settings that yield no format, or a missing socket, give 0 and no output.
u8 _SOUP_STREAM_CREATE_CONVERTER_VIDEO(_SOUP_STREAM_CHANNEL_* c) {
  if (!c->track->settingsLength) return 0;
  MST_TRANSCODER_DESC t{};
  const u32 id = MST_TRANSCODER_FIND_BY_KIND(MST_KIND_VIDEO_TRANSCODER, 0, 0, &t);
  if (!id) return 0;
  GVR_SOCKET* out = TranscoderSocket(t, FOURCC("cvid"), 1);
  GVR_SOCKET* in = TranscoderSocket(t, FOURCC("cvid"), 0);
  c->converterDescription = c->description;
  _DEF_DATADESCRIPTION_ d{};
  _DFF_OPAQQTSETTINGS2DESC(&d, c->track->settings, c->track->settingsLength);
  if (!d.format || !out || !in) {
    c->converterOutput = nullptr;
    return 0;
  }
  c->converterOutput = out;
  u32 length = c->track->settingsLength;
  MST_TRANSCODER_SET_PROPERTY(id, FOURCC("opqs"), &length);
  MST_TRANSCODER_SET_PROPERTY(id, FOURCC("opqt"), c->track->settings);
  MST_TRANSCODER_SET_PROPERTY(id, FOURCC("DESC"), &d);
  if (c->producer) GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, c->producer, in);
  return 1;
}

// Hands out an empty capture buffer, with size 0 meaning the channel's usual size. Null tells the
// caller to drop the sample: a channel with a prefilled pool does not allocate during capture, so
// buffers that are held too long show up here as drops.
MEM_OBJ* _SOUP_STREAM_CHANNEL_GET_INGEST_BUFFER(_SOUP_STREAM_CHANNEL_* c, u32 size) {
  if (!size) size = c->bufferSize;
  if (!size || !c->pool) return nullptr;
  MEM_OBJ* o = MEM_OBJ_NEW(c->pool, size, c->growOnDemand ? (MEM_OBJ_FLAG_WIRED | 1) : (MEM_OBJ_FLAG_POOL_ONLY | 1));
  if (o) return o;
  Str255 text{};
  switch (c->mediaKind) {
    case SOUP_KIND_VIDEO:
      AppendText(text, c->proxy ? "All Proxy Video Capture Buffers are still being used, dropping Sample"
                                : "All Video Capture Buffers are still being used, dropping Sample");
      break;
    case SOUP_KIND_AUDIO:
      AppendText(text, "All Audio Capture Buffers are still being used, dropping Sample");
      break;
    default:
      AppendText(text, "All Timecode Capture Buffers are still being used, dropping Sample");
      break;
  }
  AppendText(text, " [f=");
  AppendNumber(text, c->pool->freeCount);
  AppendText(text, ",u=");
  AppendNumber(text, c->pool->inUseCount);
  AppendText(text, ",m=");
  // This is the pool's limit for free objects, 50 for the default count of 25, and not the number
  // of buffers made.
  AppendNumber(text, c->pool->freeLimit);
  AppendText(text, "]");
  ZK_CORE_MESSAGE(text, -1, nullptr, PStr("SOUP"), 0, 0);
  // Atomic so that simultaneous drops are not lost. The count guards no other data, so relaxed
  // order is enough.
  __atomic_fetch_add(&c->errors, 1u, __ATOMIC_RELAXED);
  return nullptr;
}

// Fills the request with the session's current frame or, when there is none, with the default
// frame, and pushes it to the playout socket. The player's lock is held throughout, so transport
// changes made under it fall between two frames. Returns 0 when neither source has a picture.
u8 _SOUP_STREAM_CHANNEL_GET_FRAME(_SOUP_STREAM_CHANNEL_* c, SOUP_FRAME_REQUEST* r) {
  _SOUP_PLAYER_* p = c->player;
  // Read before the lock is taken, so the time traced below includes waiting for it.
  const u32 start = PLAT_CLOCK_TICKS();
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  u8 delivered = 0;
  _SOUP_PLAYER_SESSION_* s = p->current;
  if (s && !s->ingest) {
    r->speed = p->speed;
    r->playMode = s->playMode;
    // The reselect mark is passed on once and then cleared.
    r->reselected = s->reselect;
    s->reselect = 0;
    if (s->cuePending) {
      r->cueTarget = s->cueTarget;
      // A cue without a flag is sent as 1, because 0 in the request means that there is no cue.
      r->cue = s->cueFlag ? s->cueFlag : 1;
      s->cuePending = 0;
    } else {
      r->cue = 0;
    }
    r->noSession = 0;
    delivered = SOUP_PLAY_BUFFER_GET_CURRENT_FRAME(&s->playBuffer, r) && r->video;
    // A cue the buffer could not take yet (nothing read) waits for the next request.
    if (r->cue) s->cuePending = 1;
    p->atEnd = r->atEnd;
    // Reaching the end turns a moving player into a still one. It happens before r->still and the
    // metadata state are set, so the last frame already reports 4 and not 5.
    if (r->atEnd && p->speed != 0) {
      p->speed = 0;
      p->state = SOUP_STATE_STILL;
      p->changed = 1;
    }
    p->syncMode = r->playMode == SOUP_PLAY_SYNC;
    r->syncEnd = p->syncMode && r->atEnd;
    r->still = p->speed == 0;
    if (delivered) {
      std::memcpy(c->stream->audioLevels, r->audioLevels, sizeof r->audioLevels);
      if (!r->metadata.timeMode) r->metadata.timeMode = c->timebase;
      r->metadata.state = p->speed != 0 ? 5 : 4;
      if (p->playoutSocket)
        GVR_SOCKET_PUSH_DATA_WITH_METADATA(p->playoutSocket, r->video, r->videoSize, 0, nullptr, nullptr, 0,
                                           &r->metadata, &c->description);
      // The player is marked changed only when the frame number moves, so repeats of a still frame
      // do not signal a change.
      if (r->frame != s->position) {
        s->position = r->frame;
        s->timecode = r->timecode;
        p->changed = 1;
      }
    }
  }
  // Also used when a session exists but has no picture yet, or when the session is an ingest. The
  // request then says noSession, and the loop mode at speed 1 lets a default buffer of several
  // frames run.
  if (!delivered && c->defaultFrame) {
    if (!s) p->atEnd = 0;
    r->speed = 1;
    r->playMode = SOUP_PLAY_LOOP;
    r->cue = 0;
    r->noSession = 1;
    r->reselected = 0;
    delivered = SOUP_PLAY_BUFFER_GET_CURRENT_FRAME(c->defaultFrame, r) && r->video;
    // No session sound goes with this picture, so the levels of the previous frame are wiped.
    std::memset(c->stream->audioLevels, 0, sizeof c->stream->audioLevels);
    r->still = c->defaultFrame->count == 1;
    if (p->syncMode) r->syncEnd = r->still;
    if (!r->metadata.timeMode) r->metadata.timeMode = c->timebase;
    if (delivered && p->playoutSocket)
      GVR_SOCKET_PUSH_DATA_WITH_METADATA(p->playoutSocket, r->video, r->videoSize, 0, nullptr, nullptr, 0,
                                         &r->metadata, &c->description);
  }
  const u32 took = PLAT_CLOCK_TICKS() - start;
  if (took > 1) Trace("Took Long", i32(took), nullptr, PStr("_SOUP_STREAM_CHANNEL_GET_FRAME"));
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  return delivered;
}
