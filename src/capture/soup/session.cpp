// Soup sessions: opening a clip on a player, the transport commands, the
// file hooks and the completions towards the owner.
//
// The files and the deferred completions name a session by its cookie, never
// by its address: a session that is gone (closed, forced off its player)
// simply stops being found, so no late hook reaches freed memory.
#include <cstring>

#include "capture/soup/internal.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/objurl/objurl.h"
#include "platform/clock/clock.h"

namespace {

constexpr u32 kTicksPerSecond = 60;

void Trace(_SOUP_PLAYER_* p, const char* module, i32 code = 0, const u8* text = nullptr) {
  if (!p || (p->settings.flags & SOUP_PREFS_TRACE)) ZK_CORE_MESSAGE(PStr(module), code, text, nullptr, 1, 3);
}

_SOUP_PLAYER_SESSION_* FromCookie(u32 cookie) {
  return cookie ? static_cast<_SOUP_PLAYER_SESSION_*>(ZK_ASYNC_FIND_COOKIE(cookie)) : nullptr;
}

bool Doubled(u32 timebase) { return timebase == SMPTE_TB_5994DF || timebase == SMPTE_TB_50; }

// Unlinks and frees the record; its files must be closed or detached.
void Delete(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s) {
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  if (p->current == s) {
    p->current = nullptr;
    p->speed = 0;
  }
  MEM_LLD_UNLINK(s, &p->sessions);
  p->changed = 1;
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  SOUP_PLAY_BUFFER_DISPOSE(&s->playBuffer);
  if (s->cookie) ZK_ASYNC_UNREGISTER_COOKIE(s->cookie);
  s->cookie = 0;
  if (s->preset) MEM_DISPOSE_PTR(&s->preset);
  MEM_DISPOSE_PTR(&s);
}

// Owner message 7 of an accepted command, two "Async" passes later.
void Deferred(u32 cookie, u32 message, u32 subKind, u32) {
  if (_SOUP_PLAYER_SESSION_* s = FromCookie(cookie))
    _SOUP_PLAYER_CALLBACK(s->player, s, message, subKind, nullptr, 0);
}
void Complete(_SOUP_PLAYER_SESSION_* s) {
  ZK_ASYNC_NEW_DEFERRED_CALLBACK(0, s->cookie, SOUP_MESSAGE_COMMAND_DONE, 0, 0, Deferred);
}

_SOUP_STREAM_CHANNEL_* FirstOfKind(_SOUP_STREAM_* stream, u32 kind) {
  if (!stream) return nullptr;
  for (_SOUP_STREAM_CHANNEL_* c = stream->channels; c; c = c->next)
    if (c->track && c->track->kind == kind) return c;
  return nullptr;
}

u8 OpenPart2Playout(_SOUP_PLAYER_SESSION_* s, const ZK_FSPEC* main, const ZK_FSPEC* backup) {
  _SOUP_PLAYER_* p = s->player;
  Trace(p, "_SOUP_PLAYER_SESSION_OPEN_PART2");
  s->fileFlags = (s->preset->flags & 0x100) ? 0x800 : 0xC00;  // read completions stay on the main thread
  s->playMode = s->params.playMode;
  if (_SOUP_STREAM_CHANNEL_* c = p->playoutStream ? p->playoutStream->channels : nullptr) {
    if (s->playMode == SOUP_PLAY_SYNC) {
      if (c->compensate) c->compensate(c);
    } else if (c->normalSync) {
      c->normalSync(c);
    }
  }
  if (!backup) s->backupFailed = 1;
  if (!main && !backup) {
    Delete(p, s);
    return 0;
  }
  if (main) {
    s->mainLocation = *main;
    s->file = DFF_OPEN(main, s->fileFlags, _SOUP_PLAYER_SESSION_PLAY_DFF_HOOK, s->cookie);
    if (s->file) return 1;
  }
  if (backup) {
    s->mainFailed = 1;
    s->openedFromBackup = 1;
    s->file = DFF_OPEN(backup, s->fileFlags, _SOUP_PLAYER_SESSION_PLAY_DFF_HOOK, s->cookie);
    if (s->file) return 1;
  }
  Trace(p, "DFF_OPEN Failed");
  Delete(p, s);
  return 0;
}

u8 OpenPart2(_SOUP_PLAYER_SESSION_* s, const ZK_FSPEC* main, const ZK_FSPEC* backup) {
  // Recording files come with the ingest sessions; an ingest open fails
  // cleanly until then.
  if (s->ingest) {
    Delete(s->player, s);
    return 0;
  }
  return OpenPart2Playout(s, main, backup);
}

void Failed(_SOUP_PLAYER_SESSION_* s) {
  _SOUP_PLAYER_CALLBACK(s->player, s, SOUP_MESSAGE_OPEN_FAILED, 0, nullptr, 0);
  Delete(s->player, s);
}

void OpenDeferredBackup(ZK_FSPEC* location, u32 code, u32, u32 cookie) {
  _SOUP_PLAYER_SESSION_* s = FromCookie(cookie);
  if (!s) return;
  if (code == 1) {
    ZK_FSPEC backup = *location;
    OpenPart2(s, s->mainFailed ? nullptr : &s->mainLocation, &backup);
    return;
  }
  s->backupFailed = 1;
  if (s->mainFailed)
    Failed(s);
  else
    OpenPart2(s, &s->mainLocation, nullptr);
}

void OpenDeferred(ZK_FSPEC* location, u32 code, u32, u32 cookie) {
  _SOUP_PLAYER_SESSION_* s = FromCookie(cookie);
  if (!s) return;
  _SOUP_PLAYER_* p = s->player;
  const bool other = _ZK_FS_OBJ_OBJURL_HAS_FIELD(s->params.url, ZK_OBJURL_OTHERVOL);
  if (code == 1) {
    s->mainLocation = *location;
    if (!other) {
      Trace(p, "_SOUP_PLAYER_SESSION_OPEN_DEFERRED OK", 0, location->name);
      OpenPart2(s, &s->mainLocation, nullptr);
      return;
    }
  } else {
    s->mainFailed = 1;
    if (!other) {
      Trace(p, "_SOUP_PLAYER_SESSION_OPEN_DEFERRED Failed");
      Failed(s);
      return;
    }
  }
  if (!ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC(s->params.url, (s->ingest ? 1u : 3u) | ZK_OBJURL_USE_B, 1, OpenDeferredBackup,
                                       s->cookie))
    OpenDeferredBackup(nullptr, 2, 0, s->cookie);
}

}  // namespace

// ---- Selection --------------------------------------------------------------------------

void _SOUP_PLAYER_SESSION_SELECT(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s) {
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  if (p->current != s) {
    p->current = s;
    p->changed = 1;
  }
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
}

void _SOUP_PLAYER_SESSION_UNSELECT(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s) {
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  if (p->current == s) {
    p->current = nullptr;
    p->speed = 0;
    p->state = SOUP_STATE_IDLE;
    p->changed = 1;
  }
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
}

u8 _SOUP_PLAYER_SESSION_IS_CURRENT(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s) {
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  const u8 is = s && p->current == s;
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  return is;
}

_SOUP_PLAYER_SESSION_* _SOUP_PLAYER_SESSION_GET_CURRENT(_SOUP_PLAYER_* p) {
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  _SOUP_PLAYER_SESSION_* s = p->current;
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  return s;
}

// ---- Open and close --------------------------------------------------------------------------

_SOUP_PLAYER_SESSION_* SOUP_PLAYER_SESSION_OPEN(_SOUP_PLAYER_* p, const ZK_FSPEC* file, u8 ingest,
                                                const SOUP_SESSION_PARAMS* params, u32 reference) {
  if (!p || !params || !gSOUP) return nullptr;
  // The preset: by index, else by this direction's id, else the selected one.
  _SOUP_PRESET_* preset = nullptr;
  const u64 wanted = ingest ? params->ingestPreset : params->playoutPreset;
  if (params->presetIndex)
    preset = _SOUP_PRESET_FIND(0, 0, ingest, params->presetIndex);
  else if (wanted)
    preset = _SOUP_PRESET_FIND(u32(wanted), u32(wanted >> 32), ingest, 0);
  if (!preset) {
    const SUID id = ingest ? p->settings.ingestPreset : p->settings.playoutPreset;
    if (!SUID_IS_NONE(id)) preset = _SOUP_PRESET_FIND(id.lo, id.hi, ingest, 0);
  }
  if (!preset) return nullptr;
  // The streams: the other direction's goes; this one's is kept when it was
  // built from the same preset.
  _SOUP_STREAM_** mine = ingest ? &p->ingestStream : &p->playoutStream;
  _SOUP_STREAM_DISPOSE(ingest ? &p->playoutStream : &p->ingestStream);
  if (*mine && !((*mine)->presetId == preset->id)) _SOUP_STREAM_DISPOSE(mine);
  if (!*mine && !_SOUP_STREAM_CREATE(preset->id.lo, preset->id.hi, ingest, p->window, 6, p)) return nullptr;
  if (!*mine) return nullptr;
  if (file) Trace(p, "Opening File", 0, file->name);
  auto* s = MEM_LLD_CREATE_END(&p->sessions, sizeof(_SOUP_PLAYER_SESSION_), MEM_FLAGS_DEFAULT);
  if (!s) return nullptr;
  s->player = p;
  s->ingest = ingest;
  s->reference = reference;
  s->params = *params;
  s->params.url[sizeof s->params.url - 1] = 0;
  s->preset = static_cast<_SOUP_PRESET_*>(MEM_NEW_PTR(sizeof(_SOUP_PRESET_), MEM_FLAGS_DEFAULT));
  s->cookie = ZK_ASYNC_REGISTER_COOKIE(s);
  if (!s->preset || !s->cookie) {
    Delete(p, s);
    return nullptr;
  }
  std::memcpy(s->preset, preset, sizeof *preset);
  s->preset->next = s->preset->previous = nullptr;
  if (!s->preset->timebase && (*mine)->channels) s->preset->timebase = (*mine)->channels->timebase;
  s->timebase = s->preset->timebase;
  if (!ingest && Doubled(s->timebase)) {
    s->params.recordLimit *= 2;
    s->params.firstFrame *= 2;
    s->params.endFrame *= 2;
    s->params.loopStart *= 2;
    s->params.loopEnd *= 2;
  }
  if (s->params.url[0]) {
    const u8* backup = p->settings.backupVolume;
    if (backup[0]) {
      u8 name[256];
      const u8 n = backup[0] > 63 ? 63 : backup[0];
      name[0] = n;
      std::memcpy(name + 1, backup + 1, n);
      ZK_FS_OBJ_OBJURL_SET_VAL(s->params.url, ZK_OBJURL_OTHERVOL, name, sizeof s->params.url);
    }
    if (!ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC(s->params.url, ingest ? 1u : 3u, 1, OpenDeferred, s->cookie)) {
      Delete(p, s);
      return nullptr;
    }
    return s;
  }
  return OpenPart2(s, file, nullptr) ? s : nullptr;
}

u8 SOUP_PLAYER_SESSION_CLOSE(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s, u8 force) {
  if (!p || !s) return 0;
  _SOUP_PLAYER_SESSION_CLOSE(p, s, force);
  return 1;
}

void _SOUP_PLAYER_SESSION_CLOSE(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s, u8 force) {
  if (force) {
    // Detached first: its files close without finding it again, and the
    // play buffer goes with the record.
    if (s->cookie) ZK_ASYNC_UNREGISTER_COOKIE(s->cookie);
    s->cookie = 0;
    if (!s->ingest) SOUP_PLAY_BUFFER_ABORT(&s->playBuffer);
    if (s->file) DFF_CLOSE(&s->file, s->mainFailed ? u32(DFF_CLOSE_ABANDON) : 0u);
    if (s->backupFile) DFF_CLOSE(&s->backupFile, s->backupFailed ? u32(DFF_CLOSE_ABANDON) : 0u);
    Delete(p, s);
    return;
  }
  _SOUP_PLAYER_SESSION_UNSELECT(p, s);
  if (s->ingest) {
    _SOUP_STREAM_CONNECT(p->ingestStream, 1);
    if (s->file) DFF_CLOSE(&s->file, s->mainFailed ? u32(DFF_CLOSE_ABANDON) : 0u);
    if (s->backupFile) DFF_CLOSE(&s->backupFile, s->backupFailed ? u32(DFF_CLOSE_ABANDON) : 0u);
  } else if (!s->closing) {
    s->closing = 1;
    SOUP_PLAY_BUFFER_ABORT(&s->playBuffer);
    if (!s->file) {
      // Still resolving, or its file already went: nothing will report.
      _SOUP_PLAYER_CALLBACK(p, s, SOUP_MESSAGE_CLIP_CLOSED, 0, nullptr, 0);
      Delete(p, s);
    }
  }
  const u32 later = (PLAT_CLOCK_TICKS() + 10 * kTicksPerSecond) | 1;
  if (p->settings.flags & SOUP_PREFS_IDLE_INGEST)
    p->idleIngestDeadline = later;
  else if (p->settings.flags & SOUP_PREFS_IDLE_PLAYOUT)
    p->idlePlayoutDeadline = later;
}

u8 SOUP_PLAYER_SESSION_ADD_LOOP(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s, u64 loopStart, u64 loopEnd, u64) {
  if (!p || !s) return 0;
  if (Doubled(s->timebase)) loopStart *= 2, loopEnd *= 2;
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  s->playBuffer.loopStart = loopStart;
  s->playBuffer.loopEnd = loopEnd;
  s->playMode = SOUP_PLAY_LOOP_RANGE;
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  return 1;
}

// ---- Commands --------------------------------------------------------------------------

u8 SOUP_PLAYER_SESSION_CONTROL(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s, u32 command, f32 value,
                               const void* pointer) {
  if (!p) return 0;
  if (command == SOUP_CMD_RECREATE) {
    p->syncMode = 0;
    _SOUP_STREAM_DISPOSE(&p->ingestStream);
    _SOUP_STREAM_DISPOSE(&p->playoutStream);
    p->idlePlayoutDeadline = (PLAT_CLOCK_TICKS() + 2 * kTicksPerSecond) | 1;
    _SOUP_PLAYER_CHANGED(p);
    return 1;
  }
  if (!s) return 0;
  // Which direction each command serves: 1 playout, 2 ingest, 3 both.
  static constexpr u8 kDirection[13] = {3, 1, 2, 2, 3, 1, 1, 1, 1, 1, 1, 3, 1};
  if (command == 0 || command > 13) {
    Complete(s);
    return 1;
  }
  const u8 d = kDirection[command];
  if (!(d & (s->ingest ? 2 : 1))) return 0;
  auto cueTo = [&](u64 target) {
    if (!_SOUP_PLAYER_SESSION_IS_CURRENT(p, s)) return;
    ZK_ASYNC_CRITSECT_ENTER(p->lock);
    p->speed = 0;
    p->state = SOUP_STATE_STILL;
    p->changed = 1;
    s->cueTarget = target;
    s->cuePending = 1;
    ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  };
  switch (command) {
    case SOUP_CMD_PLAY:
      ZK_ASYNC_CRITSECT_ENTER(p->lock);
      p->current = s;
      p->speed = 100;
      p->state = SOUP_STATE_PLAYING;
      p->changed = 1;
      ZK_ASYNC_CRITSECT_LEAVE(p->lock);
      Trace(p, "Play");
      break;
    case SOUP_CMD_PRESET_TC:
      Trace(p, "Set Preset TC");
      if (s->ingest && pointer) {
        if (s->file) DFF_SET_PROPERTY(s->file, FOURCC("prtc"), pointer);
        if (s->backupFile) DFF_SET_PROPERTY(s->backupFile, FOURCC("prtc"), pointer);
      }
      break;
    case SOUP_CMD_STILL:
      ZK_ASYNC_CRITSECT_ENTER(p->lock);
      p->current = s;
      p->speed = 0;
      p->state = SOUP_STATE_STILL;
      p->changed = 1;
      ZK_ASYNC_CRITSECT_LEAVE(p->lock);
      break;
    case SOUP_CMD_UNSELECT:
      _SOUP_PLAYER_SESSION_UNSELECT(p, s);
      break;
    case SOUP_CMD_CUE_START:
      cueTo(0);
      break;
    case SOUP_CMD_CUE:
      if (pointer) {
        u64 target;
        std::memcpy(&target, pointer, sizeof target);
        cueTo(target);
      }
      break;
    case SOUP_CMD_SHUTTLE: {
      f32 speed = value * 0.6f;
      if (speed > 500) speed = 500;
      if (speed < -500) speed = -500;
      ZK_ASYNC_CRITSECT_ENTER(p->lock);
      p->current = s;
      p->speed = speed;
      p->state = speed != 0 ? SOUP_STATE_SHUTTLE : SOUP_STATE_STILL;
      p->changed = 1;
      ZK_ASYNC_CRITSECT_LEAVE(p->lock);
      break;
    }
    case SOUP_CMD_STEP: {
      ZK_ASYNC_CRITSECT_ENTER(p->lock);
      const u64 at = s->position;
      const u64 first = s->playBuffer.firstFrame, end = s->playBuffer.endFrame;
      ZK_ASYNC_CRITSECT_LEAVE(p->lock);
      u64 target;
      if (value >= 0) {
        target = at + u64(value);
        if (end && target > end - 1) target = end - 1;
      } else {
        const u64 back = u64(-value);
        target = at <= first || at - first <= back ? first : at - back;
      }
      cueTo(target);
      break;
    }
    case SOUP_CMD_END_FRAME:
      break;  // recording limits come with the ingest sessions
    case SOUP_CMD_RESELECT:
      ZK_ASYNC_CRITSECT_ENTER(p->lock);
      s->reselect = 1;
      ZK_ASYNC_CRITSECT_LEAVE(p->lock);
      break;
    default:
      break;
  }
  Complete(s);
  return 1;
}

// ---- The playout file --------------------------------------------------------------------------

u32 _SOUP_PLAYER_SESSION_PLAY_DFF_HOOK(DFF_FILE* f, u32 message, uintptr_t p2, u32 p3, u32 p4, uintptr_t p5,
                                       i32 status, MEM_OBJ* object, u32 user, const MEDIA_FRAME_METADATA* metadata,
                                       u32) {
  _SOUP_PLAYER_SESSION_* s = FromCookie(user);
  if (!s) return 1;
  _SOUP_PLAYER_* p = s->player;
  _SOUP_STREAM_CHANNEL_* out = FirstOfKind(p->playoutStream, SOUP_KIND_PLAYOUT);
  switch (message) {
    case DFF_MSG_ABOUT_TO_OPEN:
      if (p->playoutStream && p->playoutStream->channels) {
        const u16 tb = u16(p->playoutStream->channels->timebase);
        DFF_SET_PROPERTY(f, FOURCC("tims"), &tb);
      }
      break;
    case DFF_MSG_OPENED: {
      s->mainOpen = 1;
      Trace(p, "kDFF_MESS_OPENED");
      _DEF_DATADESCRIPTION_ d{};
      DFF_GET_PROPERTY(f, FOURCC("DESC"), &d);
      if (out) {
        const u16 count = u16(s->preset->bufferCount ? s->preset->bufferCount : 25);
        if (!SOUP_PLAY_BUFFER_CREATE(&s->playBuffer, out->pool, out->bufferSize, count, &out->description,
                                     SOUP_KIND_PLAYOUT, 0, s->preset->flags, out->blackFrame)) {
          Trace(p, "Can't create _SOUP_STREAM_CREATE_FILE_FB");
          SOUP_PLAY_BUFFER_DISPOSE(&s->playBuffer);
          s->mainOpen = 0;
          DFF_CLOSE(&s->file, 0);
          return 1;
        }
        SOUP_PLAY_BUFFER_FILL_BY_DFF(&s->playBuffer, f, s->params.firstFrame, s->params.endFrame,
                                     s->params.loopStart, s->params.loopEnd);
      }
      ZK_ASYNC_CRITSECT_ENTER(p->lock);
      if (!p->current) {
        p->current = s;
        p->state = SOUP_STATE_STILL;
        p->changed = 1;
      }
      ZK_ASYNC_CRITSECT_LEAVE(p->lock);
      Trace(p, "kSOUP_SESSION_PLAYOUT_OPEN");
      u64 length = d.duration.total;
      if (Doubled(s->timebase)) length /= 2;
      _SOUP_PLAYER_CALLBACK(p, s, SOUP_MESSAGE_PLAYOUT_OPENED, 5, &length, 0);
      _SOUP_PLAYER_CALLBACK(p, nullptr, s->openedFromBackup ? SOUP_MESSAGE_FROM_BACKUP : SOUP_MESSAGE_FROM_MAIN, 0,
                            nullptr, 0);
      break;
    }
    case DFF_MSG_OPEN_FAILED: {
      const bool first = !s->mainFailed;
      if (first)
        s->mainFailed = 1;
      else
        s->backupFailed = 1;
      // Before it opened, the same path on the backup volume stands in once.
      if (first && !s->mainOpen && p->settings.backupVolume[0]) {
        char url[ZK_OBJURL_SIZE];
        ZK_FSPEC other{};
        u8 name[256];
        name[0] = p->settings.backupVolume[0] > 63 ? 63 : p->settings.backupVolume[0];
        std::memcpy(name + 1, p->settings.backupVolume + 1, name[0]);
        if (ZK_FS_OBJ_OBJURL_FROM_FSPEC(&f->location, url, 0) && ZK_FS_OBJ_OBJURL_SET_VAL(url, ZK_OBJURL_VOLUME, name) &&
            ZK_FS_OBJ_OBJURL_TO_FSPEC(url, &other, 0, 1)) {
          DFF_FILE* replacement = DFF_OPEN(&other, s->fileFlags, _SOUP_PLAYER_SESSION_PLAY_DFF_HOOK, s->cookie);
          if (replacement) {
            DFF_FILE* failing = f;
            s->file = replacement;
            s->openedFromBackup = 1;
            // The failing file closes without reporting to the session.
            failing->userWord = 0;
            DFF_CLOSE(&failing, DFF_CLOSE_ABANDON);
            return 1;
          }
        }
        s->backupFailed = 1;
          } else {
        // Failed after it opened (closing it ends the session), or no
        // backup volume to try.
        s->backupFailed = 1;
      }
      if (s->file == f) DFF_CLOSE(&s->file, DFF_CLOSE_ABANDON);
      break;
    }
    case DFF_MSG_READ_DONE:
      SOUP_PLAY_BUFFER_DFF_VIDEO_READ_COMPLETE(&s->playBuffer, reinterpret_cast<void*>(p2), u64(p3) | u64(p4) << 32,
                                               nullptr, status, object);
      break;
    case DFF_MSG_AUDIO_READ:
      SOUP_PLAY_BUFFER_DFF_AUDIO_READ_COMPLETE(&s->playBuffer, reinterpret_cast<void*>(p2), p3, status, metadata);
      break;
    case DFF_MSG_CLOSED:
      if (s->mainOpen) {
        _SOUP_PLAYER_SESSION_UNSELECT(p, s);
        SOUP_PLAY_BUFFER_DISPOSE(&s->playBuffer);
        _SOUP_PLAYER_CALLBACK(p, s, SOUP_MESSAGE_CLIP_CLOSED, 0, nullptr, 0);
        Delete(p, s);
      } else {
        if (s->mainFailed && s->backupFailed) {
          _SOUP_PLAYER_CALLBACK(p, s, SOUP_MESSAGE_OPEN_FAILED, 0, nullptr, 0);
          Delete(p, s);
        }
        Trace(p, "kDFF_MESS_CLOSED after open");
      }
      break;
    default:
      break;
  }
  (void)p5;
  return 1;
}
