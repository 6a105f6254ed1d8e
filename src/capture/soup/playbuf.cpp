// Play buffers: a ring of decoded frames ahead of the playout position.
// The back-end's thread takes the current frame; the main thread reads
// ahead, draws and collects decoded frames; the transcoder's threads report
// failed frames and ask for samples. One lock, gSOUP_PLAY_BUFFER_CS, guards
// every buffer.
#include <cstring>

#include "capture/soup/internal.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "platform/clock/clock.h"
#include "routing/mst/mst.h"
#include "routing/vtrans/vtrans.h"

ZK_CRITSECT gSOUP_PLAY_BUFFER_CS = 0;
SOUP_RETURN_SAMPLE_PROC gSOUP_RETURN_REQUESTED_SAMPLE = nullptr;

namespace {

constexpr u32 kSecondTicks = 60;
constexpr u16 kSurfaceColourSpace = 7;  // 32-bit ARGB drawing surfaces

struct Lock {
  Lock() { ZK_ASYNC_CRITSECT_ENTER(gSOUP_PLAY_BUFFER_CS); }
  ~Lock() { ZK_ASYNC_CRITSECT_LEAVE(gSOUP_PLAY_BUFFER_CS); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

void Message(const char* module, i32 code, u32 level) {
  ZK_CORE_MESSAGE(PStr(module), code, nullptr, PStr("SOUP"), 0, level);
}

void Release(SOUP_BUFFER_REF* r) {
  if (r->object) MEM_OBJ_RELEASE(&r->object);
  r->object = nullptr;
  r->base = nullptr;
  r->size = 0;
}

void Keep(SOUP_BUFFER_REF* r, MEM_OBJ* object, void* base, u32 size) {
  r->object = object;
  r->base = base;
  r->size = size;
}

void Reset(SOUP_FRAME_SLOT* s) {
  s->state = 0;
  s->ready = 0;
  s->metadata.sampleNumber = 0;
}

bool InProgress(const SOUP_FRAME_SLOT* s) { return !s->ready && s->state != 0; }

// The slot to read (or decode) next: by the lowest frame number not above
// the end frame going forward, by the highest going backward.
SOUP_FRAME_SLOT* Choose(_SOUP_PLAY_BUFFER_* b, bool (*eligible)(const SOUP_FRAME_SLOT*)) {
  SOUP_FRAME_SLOT* best = nullptr;
  const bool backward = b->speed < 0;
  for (u16 i = 0; i < b->count; ++i) {
    SOUP_FRAME_SLOT* s = &b->slots[i];
    if (!eligible(s)) continue;
    if (backward) {
      if (!best || s->frame > best->frame) best = s;
    } else if (s->frame <= b->endFrame && (!best || s->frame < best->frame)) {
      best = s;
    }
  }
  return best;
}

bool ToRead(const SOUP_FRAME_SLOT* s) {
  return !(s->state & (SOUP_SLOT_READING | SOUP_SLOT_SOURCE | SOUP_SLOT_FAILED));
}
bool ToDecode(const SOUP_FRAME_SLOT* s) {
  return (s->state & SOUP_SLOT_SOURCE) &&
         !(s->state & (SOUP_SLOT_FAILED | SOUP_SLOT_AT_TRANSCODER | SOUP_SLOT_ANSWERED));
}

void Uncount(_SOUP_PLAY_BUFFER_* b) {
  if (b->decoderCount) --b->decoderCount;
}

// Without a transcoder a drawn slot is converted here: the surface is
// copied, scaled and converted, into a picture of the output format.
void ConvertDrawn(_SOUP_PLAY_BUFFER_* b, SOUP_FRAME_SLOT* s) {
  const _DEF_DATADESCRIPTION_& d = b->description;
  const u32 colour = d.colourSpace ? d.colourSpace : 10;
  if (!d.width || !d.height || !ZK_QT_GDI_GET_CSINFO(colour, 0)) {
    s->state |= SOUP_SLOT_ANSWERED | SOUP_SLOT_FAILED;
    return;
  }
  ZK_QT_GDI* target = ZK_QT_GDI_NEW(nullptr, d.width, d.height, colour, 0, 0, 0, 0, b->pool);
  if (!target) {
    s->state |= SOUP_SLOT_ANSWERED | SOUP_SLOT_FAILED;
    return;
  }
  ZK_QT_GDI_BLIT(&b->surface->gdi, &target->gdi, nullptr, nullptr);
  const u32 bytes = target->gdi.rowBytes * d.height;
  MEM_OBJ* picture = MEM_OBJ_NEW(b->pool, bytes, MEM_OBJ_FLAG_WIRED | 1);
  if (picture) std::memcpy(MEM_OBJ_GET_BASE(picture), target->gdi.base, bytes);
  ZK_QT_GDI_DISPOSE(&target->gdi);
  Lock lock;
  Release(&s->picture);
  if (picture) {
    Keep(&s->picture, picture, MEM_OBJ_GET_BASE(picture), bytes);
    s->state |= SOUP_SLOT_ANSWERED | SOUP_SLOT_PICTURE;
  } else {
    s->state |= SOUP_SLOT_ANSWERED | SOUP_SLOT_FAILED;
  }
}

void Draw(_SOUP_PLAY_BUFFER_* b, SOUP_FRAME_SLOT* s, SOUP_DRAW_PROC proc) {
  ZKGDI_SAVE save{};
  ZKGDI* gdi = &b->surface->gdi;
  GDI_ENTER(gdi, &save);
  const Rect bounds = gdi->bounds;
  proc(b, s, gdi, &bounds, s->drawReference);
  GDI_LEAVE(gdi, &save);
  if (!b->writeSocket || !b->transcoder) {
    ConvertDrawn(b, s);
    return;
  }
  _DEF_DATADESCRIPTION_ d = b->description;
  d.size = DEF_DATADESCRIPTION_SIZE;
  d.kind = FOURCC("eyes");
  d.format = FOURCC("cvid");
  d.subFormat = FOURCC("cpgd");
  // Described as what it holds: the surface's pixels, not the output's.
  d.colourSpace = kSurfaceColourSpace;
  {
    Lock lock;
    s->state |= SOUP_SLOT_AT_TRANSCODER;
    ++b->decoderCount;
  }
  // The surface's drawing-context record itself travels: the codec layer's
  // pass-through session takes a record of exactly that size and reads the
  // pixels it points at.
  if (!GVR_SOCKET_PUSH_DATA_WITH_METADATA(b->writeSocket, &b->surface->gdi, u32(sizeof(ZKGDI)), GVR_PUSH_IMMEDIATE,
                                          nullptr, nullptr, s->index, nullptr, &d)) {
    Lock lock;
    s->state &= ~SOUP_SLOT_AT_TRANSCODER;
    s->state |= SOUP_SLOT_FAILED;
    Uncount(b);
  }
}

_SOUP_PLAY_BUFFER_* FromCookie(uintptr_t word) {
  return static_cast<_SOUP_PLAY_BUFFER_*>(ZK_ASYNC_FIND_COOKIE(u32(word)));
}

// The transcoder's request object and instance are pointers; the buffer
// keeps them as the cookies the feedback registered for them. Each answer
// takes both cookies back.
u8 AnswerTranscoder(u32 transcoder, u32 size, MEM_OBJ* object, const MEDIA_FRAME_METADATA* metadata,
                    u32 request) {
  auto* instance = static_cast<MST_VIDEO_INSTANCE*>(ZK_ASYNC_FIND_COOKIE(transcoder));
  auto* requestObject = static_cast<MEM_OBJ*>(ZK_ASYNC_FIND_COOKIE(request));
  ZK_ASYNC_UNREGISTER_COOKIE(transcoder);
  ZK_ASYNC_UNREGISTER_COOKIE(request);
  if (!instance || !requestObject) return 0;
  MST_VIDEO_TRANSCODER_RETURN_REQUESTED_SAMPLE(instance, size, object, metadata, requestObject);
  return 1;
}

u8 ReturnSample(_SOUP_PLAY_BUFFER_* b, const SOUP_FRAME_SLOT* s, u8 metadataOnly, u32 request, u32 transcoder) {
  (void)b;
  SOUP_RETURN_SAMPLE_PROC answer = gSOUP_RETURN_REQUESTED_SAMPLE ? gSOUP_RETURN_REQUESTED_SAMPLE : AnswerTranscoder;
  return answer(transcoder, metadataOnly ? 0 : s->native.size, metadataOnly ? nullptr : s->native.object,
                &s->metadata, request);
}

// The owner callback the transcoder calls ('COML'), in its own form: the
// request and the instance are handed on as cookies.
void TranscoderFeedback(u16 message, u32 sampleNumber, MEM_OBJ* request, u32 pushWord, u32 ownerWord,
                        MST_VIDEO_INSTANCE* instance) {
  u32 requestCookie = 0, instanceCookie = 0;
  if (message == MST_VIDEO_OWNER_NEED_SAMPLE || message == MST_VIDEO_OWNER_NEED_METADATA) {
    // A buffer already gone answers "not found" at once.
    if (!FromCookie(ownerWord)) {
      MST_VIDEO_TRANSCODER_RETURN_REQUESTED_SAMPLE(instance, 0, nullptr, nullptr, request);
      return;
    }
    requestCookie = ZK_ASYNC_REGISTER_COOKIE(request);
    instanceCookie = ZK_ASYNC_REGISTER_COOKIE(instance);
  }
  SOUP_PLAY_BUFFER_DFF_MST_DECODE_FEEDBACK(message, sampleNumber, requestCookie, pushWord, ownerWord,
                                           instanceCookie);
}

// The sample number the spare slot holds: its metadata's, or, where the
// reader numbers no samples, the one it was read for.
u64 SpareSample(const SOUP_FRAME_SLOT* s) { return s->metadata.sampleNumber ? s->metadata.sampleNumber : s->frame; }

// The file's reader numbers samples from 0, the transcoder's long-GOP
// decoder from 1: frames go to the transcoder, and its requests come back,
// in the decoder's numbers.
u64 DecoderSample(u64 readerSample) { return readerSample + 1; }
u64 ReaderSample(u64 decoderSample) { return decoderSample ? decoderSample - 1 : 0; }

}  // namespace

u8 SOUP_PLAY_BUFFER_CREATE(_SOUP_PLAY_BUFFER_* b, MEM_OBJ_POOL_REC* pool, u32, u16 count,
                           const _DEF_DATADESCRIPTION_* description, u32 kind, u8 draw, u32 flags,
                           _SOUP_PLAY_BUFFER_* fallback) {
  if (!gSOUP_PLAY_BUFFER_CS) gSOUP_PLAY_BUFFER_CS = ZK_ASYNC_CRITSECT_CREATE();
  std::memset(b, 0, sizeof *b);
  b->flags = flags;
  b->pool = pool;
  _SOUP_POOL_RETAIN(pool);
  b->made = 1;
  b->mapper = ZK_AUDIO_MAPPER_INIT(1);
  b->cookie = ZK_ASYNC_REGISTER_COOKIE(b);
  b->slots = static_cast<SOUP_FRAME_SLOT*>(MEM_NEW_PTR(u32(sizeof(SOUP_FRAME_SLOT) * (count ? count : 1)),
                                                       MEM_FLAGS_DEFAULT));
  if (!b->slots || !count) return 1;  // serves nothing
  b->count = count;
  // The black frame is borrowed from another buffer that may go first: held
  // by a reference of our own.
  if (fallback && fallback->slots && fallback->slots[0].picture.object) {
    b->fallback = fallback->slots[0].picture;
    MEM_OBJ_RETAIN(b->fallback.object);
  }
  b->wanted = static_cast<u64*>(MEM_NEW_PTR(u32(sizeof(u64) * count), MEM_FLAGS_DEFAULT));
  const u32 audioBytes = description ? description->audioBytesPerFrame : 0;
  for (u16 i = 0; i < count; ++i) {
    SOUP_FRAME_SLOT* s = &b->slots[i];
    s->owner = b;
    s->frame = i;
    s->index = i;
    if (audioBytes) {
      MEM_OBJ* a = MEM_OBJ_NEW(pool, audioBytes + 100, MEM_OBJ_FLAG_WIRED | 5);
      if (!a) return 0;
      Keep(&s->audio, a, MEM_OBJ_GET_BASE(a), 0);
    }
  }
  if (description) {
    if (audioBytes) {
      MEM_OBJ* silence = MEM_OBJ_NEW(pool, audioBytes, MEM_OBJ_FLAG_WIRED | 5);
      if (!silence) return 0;
      Keep(&b->silence, silence, MEM_OBJ_GET_BASE(silence), audioBytes);
      ZK_AUDIO_MAPPER_ADD_OUTPUT(b->mapper, description->channels, description->bitsPerSample,
                                 description->audioFormat == FOURCC("sowt"), 0, 0, 0, 48000);
    }
    b->description = *description;
  }
  if (draw) {
    b->description.profile = 7;
    b->description.colourSpace = 6;
  }
  if (kind == SOUP_KIND_PLAYOUT) {
    // Both sockets sit on the transcoder's level: the router delivers only
    // to inputs of the level the output is on, so "any data" ('????')
    // sockets crossed to the transcoder's 'cvid' sockets would hear nothing.
    GVR_SOCKET_DESC w{};
    std::memcpy(w.name, PStr("Framebuffer Transcoder Input"), 29);
    w.flavor = FOURCC("cvid");
    b->writeSocket = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_OUTPUT, 1, &w, 0, SOUP_PLAY_BUFFER_MST_WRITE_SOCKET,
                                         b->cookie);
    GVR_SOCKET_DESC r{};
    std::memcpy(r.name, PStr("Framebuffer Transcoder Out"), 27);
    r.flavor = FOURCC("cvid");
    b->decodeSocket = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_INPUT, 0, &r, 0, SOUP_PLAY_BUFFER_MST_DECODE_SOCKET,
                                          b->cookie);
    MST_TRANSCODER_DESC t{};
    const u32 id = MST_TRANSCODER_FIND_BY_KIND(MST_KIND_VIDEO_TRANSCODER, 0, 0, &t);
    if (id && b->writeSocket && b->decodeSocket) {
      for (u16 i = 0; i < t.socketCount && i < MST_MAX_SOCKETS; ++i) {
        const MST_SOCKET_ENTRY& e = t.sockets[i];
        if (e.output)
          GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, e.socket, b->decodeSocket);
        else if (e.desc.flavor == FOURCC("cvid"))
          GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, b->writeSocket, e.socket);
      }
      b->transcoder = id;
      u32 zero = 0, one = 1;
      MST_TRANSCODER_SET_PROPERTY(id, FOURCC("thrp"), &zero);
      MST_TRANSCODER_SET_PROPERTY(id, FOURCC("mlok"), &one);
      MST_TRANSCODER_SET_PROPERTY(id, FOURCC("DESC"), &b->description);
      uintptr_t self = b->cookie;
      MST_TRANSCODER_SET_PROPERTY(id, FOURCC("COMR"), &self);
      // The callback itself is the property's value.
      MST_VIDEO_OWNER_PROC feedback = TranscoderFeedback;
      MST_TRANSCODER_SET_PROPERTY(id, FOURCC("COML"), reinterpret_cast<void*>(feedback));
    }
  }
  return 1;
}

u8 SOUP_PLAY_BUFFER_FILL_BY_DFF(_SOUP_PLAY_BUFFER_* b, DFF_FILE* file, u64 first, u64 end, u64 loopStart,
                                u64 loopEnd) {
  Lock lock;
  b->file = file;
  // The file layer keeps a file's sample count in this 64-bit field. An end
  // past the file's last frame (a clip listed longer than it was recorded)
  // would play on into frames the file does not have: the file's end holds.
  const u64 length = file ? file->description.mediaTimeScale : 0;
  if (!end || (length && end > length)) end = length;
  if (!loopStart && !loopEnd) loopEnd = end;
  b->firstFrame = first;
  b->endFrame = end;
  b->loopStart = loopStart;
  b->loopEnd = loopEnd;
  if (!b->slots) return 1;
  const u64 clip = end > first ? end - first : 0;
  if (clip < b->count) {
    for (u16 i = u16(clip); i < b->count; ++i) {
      Release(&b->slots[i].picture);
      Release(&b->slots[i].audio);
    }
    b->count = u16(clip);
  }
  for (u16 i = 0; i < b->count; ++i) b->slots[i].frame = first + i;
  return 1;
}

u8 SOUP_PLAY_BUFFER_FILL_BY_DRAW(_SOUP_PLAY_BUFFER_* b, u64 frame, u8 flags, SOUP_DRAW_PROC proc,
                                 uintptr_t reference) {
  {
    Lock lock;
    SOUP_FRAME_SLOT* s = _SOUP_PLAY_BUFFER_FIND(b, frame);
    if (!s || s->drawProc) return 0;
    if (!(flags & 1)) {
      s->drawProc = proc;
      s->drawReference = reference;
    } else {
      for (u16 i = 0; i < b->count; ++i) {
        SOUP_FRAME_SLOT* x = &b->slots[i];
        x->repeat = x->repeatReload = 0;
        x->drawProc = proc;
        x->drawReference = reference;
        x->state = SOUP_SLOT_SOURCE;
      }
    }
    b->endFrame = b->count;
  }
  if (b->surface) return 1;
  const u16 w = b->description.width, h = b->description.height;
  if (!w || !h) return 0;
  b->surface = ZK_QT_GDI_NEW(nullptr, w, h, kSurfaceColourSpace, 0, ZK_QT_GDI_BITMAP | ZK_QT_GDI_GWORLD, 0, 0, b->pool);
  return b->surface != nullptr;
}

u8 SOUP_PLAY_BUFFER_IDLE(_SOUP_PLAY_BUFFER_* b, u8 draw) {
  if (!b->slots || !b->count) return 0;
  bool mayRead = true;
  SOUP_FRAME_SLOT* drawSlot = nullptr;
  SOUP_DRAW_PROC drawProc = nullptr;
  {
    Lock lock;
    if (b->retryDeadline) {
      if (i32(PLAT_CLOCK_TICKS() - b->retryDeadline) < 0)
        mayRead = false;
      else
        b->retryDeadline = 0;
    }
    b->inIdle = 1;
    b->slotsWithoutData = b->slotsWithoutPicture = 0;
    for (u16 i = 0; i < b->count; ++i) {
      SOUP_FRAME_SLOT* s = &b->slots[i];
      if (!s->ready && !(s->state & SOUP_SLOT_FAILED) && (s->state & SOUP_SLOT_PICTURE) &&
          (s->state & SOUP_SLOT_SOURCE))
        s->ready = 1;
      if (!(s->state & SOUP_SLOT_SOURCE))
        ++b->slotsWithoutData;
      else if (!(s->state & SOUP_SLOT_PICTURE))
        ++b->slotsWithoutPicture;
    }
    if (!b->aborted && b->file) {
      if (!b->seekPending) {
        if (mayRead && !b->pendingRead) {
          if (SOUP_FRAME_SLOT* s = Choose(b, ToRead)) {
            b->pendingRead = s;
            s->state |= SOUP_SLOT_READING;
            Release(&s->native);
            if (!DFF_READ_SAMPLES(b->file, s->frame, 1, 0, 0, 0, 0)) {
              if (b->pendingRead == s) b->pendingRead = nullptr;
              s->state &= ~SOUP_SLOT_READING;
              s->state |= SOUP_SLOT_FAILED;
            }
          }
        }
        if (SOUP_FRAME_SLOT* s = Choose(b, ToDecode)) {
          s->state |= SOUP_SLOT_AT_TRANSCODER;
          ++b->decoderCount;
          const _DEF_DATADESCRIPTION_* d = s->description.size ? &s->description : &b->file->description;
          u8 ok = 0;
          MEDIA_FRAME_METADATA metadata = s->metadata;
          metadata.sampleNumber = DecoderSample(s->metadata.sampleNumber);
          if (b->writeSocket && b->transcoder)
            ok = GVR_SOCKET_PUSH_DATA_WITH_METADATA(b->writeSocket, s->native.base, s->native.size,
                                                    GVR_PUSH_IMMEDIATE, s->native.object, nullptr, s->index,
                                                    &metadata, d);
          if (!ok) {
            s->state &= ~SOUP_SLOT_AT_TRANSCODER;
            s->state |= SOUP_SLOT_FAILED;
            Uncount(b);
          }
        }
      }
      if (mayRead && !b->pendingRead && b->requestPending && !(b->spare.state & SOUP_SLOT_READING)) {
        SOUP_FRAME_SLOT* s = &b->spare;
        b->pendingRead = s;
        Release(&s->native);
        s->state = SOUP_SLOT_READING;
        s->frame = ReaderSample(b->requestSample);
        // The request kind goes in the first request word: the reader takes
        // the number there as a sample number, not a frame of the movie's time.
        if (!DFF_READ_SAMPLES(b->file, s->frame, 1, b->requestMetadataOnly ? 3 : 1, 0, 0, 0)) {
          if (b->pendingRead == s) b->pendingRead = nullptr;
          b->requestPending = 0;
          s->state = SOUP_SLOT_FAILED;
        }
      }
    }
    b->inIdle = 0;
    if (!b->file && draw && !b->decoderCount) {
      for (u16 i = 0; i < b->count; ++i)
        if (b->slots[i].drawProc) {
          drawSlot = &b->slots[i];
          drawProc = drawSlot->drawProc;
          drawSlot->drawProc = nullptr;
          break;
        }
    }
  }
  if (drawSlot && b->surface) Draw(b, drawSlot, drawProc);
  Lock lock;
  return b->decoderCount || b->pendingRead;
}

void SOUP_PLAY_BUFFER_DFF_VIDEO_READ_COMPLETE(_SOUP_PLAY_BUFFER_* b, void* data, u64 size,
                                              const _DEF_DATADESCRIPTION_* description, i32 error, MEM_OBJ* object) {
  {
    Lock lock;
    SOUP_FRAME_SLOT* s = b->pendingRead;
    if (!s) {
      Message("DFF_READ_SAMPLES Completed, no reading ?", -1, 2);
      return;
    }
    s->state &= ~SOUP_SLOT_READING;
    if (!error && size) {
      if (b->dropNextRead) {
        b->dropNextRead = 0;
        b->pendingRead = nullptr;
      } else {
        Release(&s->native);
        s->state |= SOUP_SLOT_SOURCE;
        Keep(&s->native, object, data, u32(size));
        s->description = description ? *description : b->file ? b->file->description : _DEF_DATADESCRIPTION_{};
        if (b->requestPending && s == &b->spare && SpareSample(s) == ReaderSample(b->requestSample)) {
          b->requestPending = 0;
          s->native = SOUP_BUFFER_REF{};
          SOUP_FRAME_SLOT answer = *s;
          answer.metadata.sampleNumber = b->requestSample;
          answer.native = SOUP_BUFFER_REF{object, data, u32(size)};
          ReturnSample(b, &answer, b->requestMetadataOnly, b->requestObject, b->requestTranscoder);
        } else if (b->flags & SOUP_PB_RAW) {
          s->state |= SOUP_SLOT_SOURCE | SOUP_SLOT_ANSWERED | SOUP_SLOT_PICTURE;
          Release(&s->picture);
          if (object) MEM_OBJ_RETAIN(object);
          Keep(&s->picture, object, data, u32(size));
          s->native = SOUP_BUFFER_REF{};
        } else if (object) {
          MEM_OBJ_RETAIN(object);
        }
        b->pendingRead = nullptr;
      }
    } else {
      Release(&s->picture);
      if (b->fallback.object) {
        MEM_OBJ_RETAIN(b->fallback.object);
        s->picture = b->fallback;
      }
      Release(&s->native);
      s->state |= SOUP_SLOT_SOURCE | SOUP_SLOT_ANSWERED | SOUP_SLOT_PICTURE;
      if (error == -50) {
        b->retryDeadline = PLAT_CLOCK_TICKS() + kSecondTicks;
        if (!b->retryDeadline) b->retryDeadline = 1;
      } else {
        ++b->readErrors;
        s->state |= SOUP_SLOT_FAILED;
      }
      b->pendingRead = nullptr;
    }
    if (b->dropNextRead) {
      b->dropNextRead = 0;
      b->pendingRead = nullptr;
    }
  }
  SOUP_PLAY_BUFFER_IDLE(b, 0);
}

void SOUP_PLAY_BUFFER_DFF_AUDIO_READ_COMPLETE(_SOUP_PLAY_BUFFER_* b, const void* data, u64 size, i32 error,
                                              const MEDIA_FRAME_METADATA* metadata) {
  Lock lock;
  SOUP_FRAME_SLOT* s = b->pendingRead;
  if (metadata && s && !error) s->metadata = *metadata;
  if (!s || !s->audio.object) return;
  const _DEF_DATADESCRIPTION_* fd = b->file ? &b->file->description : nullptr;
  const u32 outChannels = b->description.channels;
  const u32 tracks = outChannels < 16 ? outChannels : 16;
  // A file without channels or with fewer than 8 bits gives silence; the
  // mapper reads the file at its own rate (48 kHz when it names none).
  const u32 channels = fd ? fd->channels : 0;
  const u32 bits = fd ? fd->bitsPerSample : 0;
  u8 accepted = 0;
  if (data && size && !error && channels && bits >= 8) {
    const u32 samples = u32(size / channels / (bits / 8));
    const u32 rate = fd->sampleRate ? fd->sampleRate >> 16 : 48000;
    const u32 fileRate = fd->sampleRate == DEF_RATE_96K ? 96000 : rate;
    accepted = ZK_AUDIO_MAPPER_SET_FRAME(b->mapper, i16(channels), i16(bits), data, u32(size), samples,
                                         fd->audioFormat == FOURCC("sowt"), 0, 0, fileRate);
    if (accepted) {
      for (u32 i = 0; i < tracks; ++i)
        s->audioLevels[i] = ZK_AUDIO_MAPPER_GET_METERFORTRACK(b->mapper, i16(i), nullptr, nullptr);
      // The copy stops at the slot's room; its size says what was copied.
      const u32 room = MEM_OBJ_GET_SIZE(s->audio.object);
      u32 got = 0;
      if (ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT_CHECKED(b->mapper, 0, s->audio.base, room, &got)) {
        s->audio.size = got;
      } else {
        // Longer than the slot: the part that fits.
        u32 need = 0;
        ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT(b->mapper, 0, nullptr, &need);
        accepted = 0;
        if (need) {
          MEM_OBJ* tmp = MEM_OBJ_NEW(nullptr, need, 1);
          if (tmp && ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT(b->mapper, 0, MEM_OBJ_GET_BASE(tmp), &need)) {
            const u32 frame = (b->description.bitsPerSample / 8) * outChannels;
            u32 n = room < need ? room : need;
            if (frame) n -= n % frame;
            std::memcpy(s->audio.base, MEM_OBJ_GET_BASE(tmp), n);
            s->audio.size = n;
            accepted = 1;
          }
          if (tmp) MEM_OBJ_RELEASE(&tmp);
        }
      }
    }
  }
  if (!accepted) {
    for (u32 i = 0; i < tracks; ++i) s->audioLevels[i] = 0;
    const u32 n = b->silence.size < MEM_OBJ_GET_SIZE(s->audio.object) ? b->silence.size
                                                                        : MEM_OBJ_GET_SIZE(s->audio.object);
    if (b->silence.base) std::memcpy(s->audio.base, b->silence.base, n);
    s->audio.size = n;
  }
}

u32 SOUP_PLAY_BUFFER_MST_WRITE_SOCKET(u32, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t, const void*,
                                      u32) {
  return 1;
}

u32 SOUP_PLAY_BUFFER_MST_DECODE_SOCKET(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ* object,
                                       uintptr_t userWord, const void*, u32 pushWord) {
  if (message != GVR_MSG_DATA) return 1;
  _SOUP_PLAY_BUFFER_* b = FromCookie(userWord);
  if (!b) return 1;
  {
    Lock lock;
    Uncount(b);
    if (pushWord >= b->count) return 1;
    SOUP_FRAME_SLOT* s = &b->slots[pushWord];
    s->state &= ~SOUP_SLOT_AT_TRANSCODER;
    s->state |= SOUP_SLOT_ANSWERED;
    u32 n = size ? *size : 0;
    if (n) {
      if (object) MEM_OBJ_RETAIN(object);
      s->state |= SOUP_SLOT_PICTURE;
      Release(&s->picture);
      Keep(&s->picture, object, data, n);
    } else {
      s->state |= SOUP_SLOT_FAILED;
    }
  }
  // This may be the transcoder's thread: the main loop's pass reads and
  // pushes on (a file read here would take the file's lock under ours,
  // against the main thread's completions, which take them the other way).
  ZK_ASYNC_THREAD_TASK_WAKE_MAIN();
  return 1;
}

void SOUP_PLAY_BUFFER_DFF_MST_DECODE_FEEDBACK(u32 message, u32 sampleNumber, u32 request, u32 pushWord,
                                              uintptr_t buffer, u32 transcoder) {
  _SOUP_PLAY_BUFFER_* b = FromCookie(buffer);
  if (!b) return;
  if (message == 1) {
    Lock lock;
    Uncount(b);
    if (pushWord < b->count) {
      SOUP_FRAME_SLOT* s = &b->slots[pushWord];
      s->state &= ~SOUP_SLOT_AT_TRANSCODER;
      s->state |= SOUP_SLOT_ANSWERED | SOUP_SLOT_FAILED;
      Release(&s->picture);
    }
    return;
  }
  if (message != 2 && message != 3) return;
  const u8 metadataOnly = message == 3;
  {
    Lock lock;
    for (u16 i = 0; i < b->count; ++i) {
      SOUP_FRAME_SLOT* s = &b->slots[i];
      if ((s->state & SOUP_SLOT_SOURCE) && s->native.object && sampleNumber &&
          s->metadata.sampleNumber == ReaderSample(sampleNumber)) {
        SOUP_FRAME_SLOT answer = *s;
        answer.metadata.sampleNumber = sampleNumber;
        ReturnSample(b, &answer, metadataOnly, request, transcoder);
        return;
      }
    }
    if (b->requestPending) {
      Message("Need to read for decoder already busy!", -i32(sampleNumber), 2);
      // The decoder expects one answer per request: the replaced one gets an
      // empty sample.
      SOUP_FRAME_SLOT empty{};
      empty.metadata.sampleNumber = b->requestSample;
      ReturnSample(b, &empty, 1, b->requestObject, b->requestTranscoder);
    }
    b->requestPending = 1;
    b->requestSample = sampleNumber;
    b->requestObject = request;
    b->requestTranscoder = transcoder;
    b->requestMetadataOnly = metadataOnly;
    if (!sampleNumber) Message("Need to read for decoder is 0!", 0, 2);
  }
  // The decoder's thread: the main loop's pass reads the sample.
  ZK_ASYNC_THREAD_TASK_WAKE_MAIN();
}

SOUP_FRAME_SLOT* _SOUP_PLAY_BUFFER_FIND(_SOUP_PLAY_BUFFER_* b, u64 frame) {
  for (u16 i = 0; i < b->count; ++i)
    if (b->slots[i].frame == frame) return &b->slots[i];
  return nullptr;
}

namespace {

// The read-ahead window from the current frame (file-backed, no next).
void Window(_SOUP_PLAY_BUFFER_* b) {
  const u64 c = b->current->frame;
  const f32 speed = b->speed;
  const f32 a = speed < 0 ? -speed : speed;
  u32 step = 1, repeat = 0;
  if (a > 100)
    step = u32(a / 25);
  else if (a < 100)
    repeat = u32((100 - a) / 10);
  if (!step) step = 1;
  u16 n = 0;
  u64 f = c;
  const u16 N = b->count;
  while (n < N) {
    b->wanted[n++] = f;
    if (n >= N) break;
    if (speed >= 0) {
      u64 g = f + step;
      if (speed == 100 && b->playMode == SOUP_PLAY_LOOP && g >= b->endFrame) {
        g = b->firstFrame;
      } else if (speed == 100 && b->playMode == SOUP_PLAY_LOOP_RANGE && !b->reselect && g >= b->loopEnd) {
        g = b->loopStart;
      } else if (g >= b->endFrame) {
        break;
      }
      f = g;
    } else {
      if (f < b->firstFrame + step) {
        if (b->playMode == SOUP_PLAY_LOOP && b->endFrame) {
          f = b->endFrame - 1;
          continue;
        }
        break;
      }
      const u64 g = f - step;
      if (g >= b->endFrame) break;
      f = g;
    }
  }
  const u64 nextWanted = n > 1 ? b->wanted[1] : c;
  for (u16 i = 0; i < N; ++i) {
    SOUP_FRAME_SLOT* s = &b->slots[i];
    bool listed = false;
    for (u16 k = 0; k < n && !listed; ++k) listed = b->wanted[k] == s->frame;
    if (!listed && !InProgress(s)) s->reusable = 1;
  }
  for (u16 k = 0; k < n; ++k) {
    if (_SOUP_PLAY_BUFFER_FIND(b, b->wanted[k])) continue;
    for (u16 i = 0; i < N; ++i) {
      SOUP_FRAME_SLOT* s = &b->slots[i];
      if (!s->reusable || s == b->current) continue;
      s->reusable = 0;
      Release(&s->native);
      Reset(s);
      s->frame = b->wanted[k];
      break;
    }
  }
  if (speed != 0) {
    for (u16 i = 0; i < N; ++i) b->slots[i].repeat = b->slots[i].repeatReload = repeat;
    if (SOUP_FRAME_SLOT* s = _SOUP_PLAY_BUFFER_FIND(b, nextWanted); s && s != b->current) b->next = s;
  }
}

}  // namespace

u8 SOUP_PLAY_BUFFER_GET_CURRENT_FRAME(_SOUP_PLAY_BUFFER_* b, SOUP_FRAME_REQUEST* r) {
  if (!b->slots || !b->count) return 0;
  Lock lock;
  const f32 previousSpeed = b->speed;
  const u8 previousEnd = b->atEnd;
  b->speed = r->speed;
  b->playMode = r->playMode;
  if (r->reselected) b->reselect = 1;
  r->video = nullptr;
  r->videoSize = 0;
  if (b->aborted) return 0;
  if (!b->current && b->slots[0].ready) b->current = &b->slots[0];
  SOUP_FRAME_SLOT* c = b->current;
  if (r->speed == 100 && c && !c->repeat && b->next && !b->next->ready && !r->cue) ++b->underruns;
  if (c && !c->repeat && !b->countdown && b->next && b->next->ready) {
    c->repeat = c->repeatReload;
    b->current = c = b->next;
    b->next = nullptr;
  }
  if (!c) return 0;
  r->video = c->picture.base;
  r->videoSize = c->picture.size;
  const bool silent = (r->speed == 0 || previousEnd) && !(b->flags & SOUP_PB_KEEP_AUDIO);
  if (silent) {
    r->audio = b->silence.base;
    r->audioSize = b->silence.size;
  } else {
    r->audio = c->audio.base;
    r->audioSize = c->audio.size;
  }
  r->frame = c->frame;
  r->timecode = c->metadata.timecode;
  r->metadata = c->metadata;
  std::memcpy(r->audioLevels, c->audioLevels, sizeof r->audioLevels);
  r->description = c->description.size ? &c->description : &b->description;
  if (r->speed == 0 && b->silence.base) {
    u8* p = static_cast<u8*>(b->silence.base);
    bool dirty = false;
    for (u32 i = 0; i < b->silence.size; ++i)
      if (p[i]) {
        p[i] = 0;
        dirty = true;
      }
    if (dirty) Message("Framebuffer Silense NOT Zero !", -1, 0);
  }
  if (c->repeat) {
    --c->repeat;
    if (r->speed != previousSpeed) c->repeat = 0;
  }
  if (b->countdown) {
    const u32 second = u32(SMPTE_GETIT()[SMPTE_GET_FORMAT()].perSecond);
    SMPTERec t = SMPTE_FRAMES2TIME(second);
    SMPTE_TIMEADD(&t, -i32(b->countdown));
    r->frame = SMPTE_TIME2FRAMES(&t);
    if (r->speed != 0) --b->countdown;
  }
  b->atEnd = !c->repeat && r->playMode != SOUP_PLAY_LOOP && c->frame + 1 == b->endFrame;
  r->atEnd = b->atEnd;
  r->still = b->atEnd || r->speed == 0;
  if (r->cue) {
    u64 target = r->cueTarget;
    if (b->file && target > b->endFrame + 10000) {
      b->countdown = 125;
      target = 0;
    } else if (b->endFrame && target >= b->endFrame - 1) {
      target = b->endFrame - 1;
    }
    b->next = nullptr;
    b->reselect = 0;
    if (SOUP_FRAME_SLOT* s = _SOUP_PLAY_BUFFER_FIND(b, target)) {
      b->next = s;
      c->repeat = 0;
    } else if (b->file) {
      if (b->pendingRead) b->dropNextRead = 1;
      b->seekPending = 1;
      b->seekTarget = target;
      c->repeat = 0;
    }
    r->cue = 0;
  }
  if (b->seekPending) {
    if (b->dropNextRead || b->decoderCount) return 1;
    b->seekPending = 0;
    b->atEnd = 0;
    u64 f = b->seekTarget;
    for (u16 i = 0; i < b->count; ++i) {
      SOUP_FRAME_SLOT* s = &b->slots[i];
      if (s == c) continue;
      if (f >= b->endFrame) f = b->firstFrame;
      Release(&s->native);
      Reset(s);
      s->reusable = 0;
      s->repeat = 0;
      if (f == b->seekTarget) b->next = s;
      s->frame = f++;
    }
  }
  if (!b->file) {
    if (!b->next) {
      SOUP_FRAME_SLOT* s = _SOUP_PLAY_BUFFER_FIND(b, c->frame + 1);
      b->next = s ? s : &b->slots[0];
    }
    return 1;
  }
  if (b->next) return 1;
  Window(b);
  return 1;
}

void SOUP_PLAY_BUFFER_ABORT(_SOUP_PLAY_BUFFER_* b) {
  if (!gSOUP_PLAY_BUFFER_CS) return;
  Lock lock;
  b->aborted = 1;
  if (b->pendingRead) b->dropNextRead = 1;
  b->abortDeadline = PLAT_CLOCK_TICKS() + 3 * kSecondTicks;
}

u8 SOUP_PLAY_BUFFER_IS_DISPOSEABLE(_SOUP_PLAY_BUFFER_* b) {
  if (!gSOUP_PLAY_BUFFER_CS) return 1;
  Lock lock;
  if (b->aborted && i32(PLAT_CLOCK_TICKS() - b->abortDeadline) >= 0 && !b->pendingRead && b->decoderCount) {
    b->decoderCount = 0;
    Message("Framebuffer Decode Timeout, aborting", -1, 0);
  }
  return b->aborted && !b->pendingRead && !b->decoderCount;
}

void SOUP_PLAY_BUFFER_DISPOSE(_SOUP_PLAY_BUFFER_* b) {
  if (!b->made) return;
  b->made = 0;
  {
    Lock lock;
    const u16 all = b->slots ? b->count : 0;
    for (u16 i = 0; i < all; ++i) {
      SOUP_FRAME_SLOT* s = &b->slots[i];
      Release(&s->picture);
      Release(&s->audio);
      if (s->native.object && MEM_OBJ_RETAIN_COUNT(s->native.object) > 1)
        Message("Native Buffer RetainCount is to High", -i32(MEM_OBJ_RETAIN_COUNT(s->native.object)), 2);
      Release(&s->native);
    }
    // The decoder gets its one answer to a request still waiting.
    if (b->requestPending) {
      SOUP_FRAME_SLOT empty{};
      empty.metadata.sampleNumber = b->requestSample;
      ReturnSample(b, &empty, 1, b->requestObject, b->requestTranscoder);
      b->requestPending = 0;
    }
    // Slots cut away by a short clip gave their buffers back at the fill.
    Release(&b->spare.native);
    Release(&b->fallback);
    Release(&b->silence);
    MEM_DISPOSE_PTR(&b->slots);
    MEM_DISPOSE_PTR(&b->wanted);
    b->count = 0;
    b->current = b->next = b->pendingRead = nullptr;
  }
  if (b->surface) {
    ZK_QT_GDI_DISPOSE(&b->surface->gdi);
    b->surface = nullptr;
  }
  GVR_SOCKET_UNREGISTER(&b->writeSocket);
  GVR_SOCKET_UNREGISTER(&b->decodeSocket);
  b->transcoder = 0;
  ZK_AUDIO_MAPPER_KILL(&b->mapper);
  _SOUP_POOL_RELEASE(&b->pool);
  if (b->cookie) ZK_ASYNC_UNREGISTER_COOKIE(b->cookie);
  b->cookie = 0;
}
