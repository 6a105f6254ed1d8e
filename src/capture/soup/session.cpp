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
#include "core/timers/timers.h"
#include "platform/clock/clock.h"

namespace {

// Runs clip sessions on a player from open to close. An open picks a preset, makes sure a matching
// stream exists and starts the files, if need be after a URL is resolved; the file hooks and the
// idle pass then carry the session on to its opened, closed or failed message. START_RECORDING
// lays out a track table, and STORE writes frames to the files by it until every track reaches its
// limit. The player's lock guards the current session, its state and that table. Delete frees the
// record, so no session pointer outlives it.
constexpr u32 kTicksPerSecond = 60;

// Without a player the message goes out regardless; with one, its trace flag decides.
void Trace(_SOUP_PLAYER_* p, const char* module, i32 code = 0, const u8* text = nullptr) {
  if (!p || (p->settings.flags & SOUP_PREFS_TRACE)) ZK_CORE_MESSAGE(PStr(module), code, text, nullptr, 1, 3);
}

_SOUP_PLAYER_SESSION_* FromCookie(u32 cookie) {
  return cookie ? static_cast<_SOUP_PLAYER_SESSION_*>(ZK_ASYNC_FIND_COOKIE(cookie)) : nullptr;
}

// These two timebases count fields, so frame numbers from the owner are doubled on the way in and
// lengths halved on the way out: 100 frames are 200 here.
bool Doubled(u32 timebase) { return timebase == SMPTE_TB_5994DF || timebase == SMPTE_TB_50; }

// Unlinks and frees the record; its files must be closed or detached.
void Delete(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s) {
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  // STORE reads current under this same lock, so clearing it here keeps a frame from being stored
  // into a record about to be freed.
  if (p->current == s) {
    p->current = nullptr;
    p->speed = 0;
  }
  MEM_LLD_UNLINK(s, &p->sessions);
  p->changed = 1;
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  SOUP_PLAY_BUFFER_DISPOSE(&s->playBuffer);
  // A forced close has already unregistered the cookie and set it to 0, which keeps this from
  // doing it twice.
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

// Gives null for a missing stream as well as for one without a track of this kind; channels that
// have no track are passed over.
_SOUP_STREAM_CHANNEL_* FirstOfKind(_SOUP_STREAM_* stream, u32 kind) {
  if (!stream) return nullptr;
  for (_SOUP_STREAM_CHANNEL_* c = stream->channels; c; c = c->next)
    if (c->track && c->track->kind == kind) return c;
  return nullptr;
}

// Tries the main file, then the backup, and returns 1 as soon as one open has started. Whether the
// clip really opens is learned later, in the playout hook.
u8 OpenFilesPlayout(_SOUP_PLAYER_SESSION_* s, const ZK_FSPEC* main, const ZK_FSPEC* backup) {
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
  // With no backup given, its half of the failure is settled now. The hook reports a failed open
  // only when both marks are set, so a failing main file alone can then end the session.
  if (!backup) s->backupFailed = 1;
  if (!main && !backup) return 0;
  if (main) {
    s->mainLocation = *main;
    s->file = DFF_OPEN(main, s->fileFlags, _SOUP_PLAYER_SESSION_PLAY_DFF_HOOK, s->cookie);
    if (s->file) return 1;
  }
  if (backup) {
    // The hook takes a failure as the main file's while this mark is unset. Setting it here makes
    // a failure of the backup count as the second and last one.
    s->mainFailed = 1;
    s->openedFromBackup = 1;
    s->file = DFF_OPEN(backup, s->fileFlags, _SOUP_PLAYER_SESSION_PLAY_DFF_HOOK, s->cookie);
    if (s->file) return 1;
  }
  Trace(p, "DFF_OPEN Failed");
  return 0;
}

// ---- Recording files --------------------------------------------------------------------------

constexpr u64 kNoLimit = 0xFFFFFFFF;

void SetBoth(_SOUP_PLAYER_SESSION_* s, OSTYPE code, const void* value) {
  if (s->file) DFF_SET_PROPERTY(s->file, code, value);
  if (s->backupFile) DFF_SET_PROPERTY(s->backupFile, code, value);
}

// Creates the main and backup files of a recording and returns 1 if at least one exists. The open
// itself is reported to the ingest hooks, and CheckOpened decides from there.
u8 OpenFilesIngest(_SOUP_PLAYER_SESSION_* s, const ZK_FSPEC* main, const ZK_FSPEC* backup) {
  _SOUP_PLAYER_* p = s->player;
  const _SOUP_PRESET_& pr = *s->preset;
  // Counted in fields where the timebase is doubled, so 250 frames at 50 become 500. A limit of 0
  // turns into kNoLimit below.
  s->recordLimit = s->params.recordLimit * (Doubled(s->timebase) ? 2 : 1);
  if (!s->recordLimit) s->recordLimit = kNoLimit;
  u32 audio = 0, video = 0, timecode = 0;
  const u16 n = pr.trackCount > SOUP_PRESET_MAX_TRACKS ? SOUP_PRESET_MAX_TRACKS : pr.trackCount;
  for (u16 i = 0; i < n; ++i) {
    audio += pr.tracks[i].kind == SOUP_KIND_AUDIO;
    video += pr.tracks[i].kind == SOUP_KIND_VIDEO;
    timecode += pr.tracks[i].kind == SOUP_KIND_TIMECODE;
  }
  // The wrapper set's layout word, built from the tracks when the preset
  // asks for it.
  u32 word = pr.fileFormat;
  if (word == DEF_FILEFORMAT_WRAPPED) {
    if (pr.flags & SOUP_PRESET_AUDIO_PAIRS) {
      audio *= 2;
      word += 0x10;
    }
    // One video track, two audio tracks in pairs and a timecode track without flag 0x800 add 0x10
    // + 4 + 0x100 + 0x20000 = 0x20114, plus the two essence values, if flags 0x8000 and 0x400 are
    // unset.
    word += audio;
    if (timecode) {
      if (!(pr.flags & 0x800)) {
        word += 0x100;
        // The timecode then goes to the files as one start value. Its tracks get a limit of 0
        // wherever limits are set, so STORE writes no timecode samples and AllAtLimit does not
        // wait for them.
        s->timecodeViaStart = 1;
      } else {
        word += 0x100000;
      }
    }
    if (pr.flags & 0x8000) {
      word += 0x40000;
      s->captionsToFile = 1;
    }
    if (video > 1) word += 0x80;
    word += 0x20000 + pr.videoEssence + pr.audioEssence;
    if (!video) word += 0xF000;
    if (pr.flags & 0x400) word += 0x80000;
  }
  u32 options = 0;
  // Options are set only for a recording of given length. The second flag replaces just the low
  // byte, so both flags together give 0x180.
  if (s->params.recordLimit) {
    if (pr.flags & 0x10) options = 0x100;
    if (pr.flags & 0x20) options = (options & ~0xFFu) | 0x80;
  }
  // The session's own pre-record length wins and 0 takes the preset's. While preRecordWait is set,
  // frames go to the files without using up the limit.
  if (!s->params.preRecord) s->params.preRecord = pr.preRecordFrames;
  s->preRecordWait = s->params.preRecord != 0;
  const u64 limit = s->params.recordLimit;
  if (main) {
    s->mainLocation = *main;
    s->file = DFF_NEW_EXT(main, word, options, _SOUP_PLAYER_SESSION_INGEST_DFF_HOOK, s->cookie, u32(limit),
                          u32(limit >> 32));
    // Live means that a file exists whose closed message is still to come; the ingest hook clears
    // it. CheckClosed waits for both of these marks.
    s->mainLive = s->file != nullptr;
  }
  if (!s->file) s->mainFailed = 1;
  if (!s->file && !backup) return 0;
  if (backup) {
    s->backupFile = DFF_NEW_EXT(backup, word, options, _SOUP_PLAYER_SESSION_INGEST_DFF_HOOK_BU, s->cookie,
                                u32(limit), u32(limit >> 32));
    s->backupLive = s->backupFile != nullptr;
  }
  if (!s->backupFile) s->backupFailed = 1;
  if (!s->file && !s->backupFile) return 0;
  const ZKT none{};
  // A first timecode from the owner is used only if there is a timecode track and it is not all
  // zeros. Otherwise the time of day is taken, provided the layout word asks for a start value.
  if (timecode && std::memcmp(&s->params.firstTimecode, &none, sizeof none) != 0) {
    Trace(p, "Setting TC from Param As first TC");
    SetBoth(s, FOURCC("prtc"), &s->params.firstTimecode);
  } else if (word & 0x100) {
    ZKT now{};
    ZKT_GET(&now);
    SetBoth(s, FOURCC("prtc"), &now);
    Trace(p, "Setting RTC As first TC");
  }
  if (!(pr.flags & 0x10) && s->params.updateInterval) SetBoth(s, FOURCC("upds"), &s->params.updateInterval);
  return 1;
}

// A card's capture start-up (its waits and input detection) takes about
// 1.5 s; without any input frame by this bound the recording is announced
// anyway, and records what comes.
constexpr u32 kCaptureStartSeconds = 4;

// Whether the ingest stream's capture delivered a frame since the files
// opened, so that the next input frame can be written. The first call
// marks the count and starts the bound.
bool CaptureRuns(_SOUP_PLAYER_SESSION_* s) {
  const _SOUP_STREAM_* stream = s->player->ingestStream;
  if (!stream || !stream->channels) return true;  // nothing that could run
  // The counter is read without the player's lock, hence the atomic load. Only a difference from
  // the mark counts, so a counter that wraps still shows that a frame came: a mark of 40 is passed
  // at 41.
  const u32 seen = __atomic_load_n(&stream->channels->framesSeen, __ATOMIC_ACQUIRE);
  if (!s->captureWait) {
    s->captureWait = 1;
    s->captureMark = seen;
    s->captureDeadline = TIMEOUT_MARK(0, kCaptureStartSeconds);
    if (!s->captureDeadline) s->captureDeadline = 1;
    return false;
  }
  return seen != s->captureMark || TIMEOUT_IS_EXPIRED(s->captureDeadline);
}

// The session waits while a file is still opening, then for its capture to
// run; no file open fails it.
void CheckOpened(_SOUP_PLAYER_SESSION_* s) {
  // Called whenever a file opens or drops out and again from the idle pass, so it must bear
  // repetition. The announced mark lets the session through once.
  if (s->announced) return;
  if (s->mainLive && !s->mainOpen && !s->mainFailed) return;
  if (s->backupLive && !s->backupOpen && !s->backupFailed) return;
  _SOUP_PLAYER_* p = s->player;
  // Both files have settled and neither is open. The session is freed here, so callers must not
  // use it afterwards.
  if (!s->mainOpen && !s->backupOpen) {
    _SOUP_PLAYER_CALLBACK(p, s, SOUP_MESSAGE_OPEN_FAILED, 0, nullptr, 0);
    Delete(p, s);
    return;
  }
  // Nothing calls back when the first frame arrives; _SOUP_PLAYER_SESSION_INGEST_IDLE comes here
  // again until this passes.
  if (!CaptureRuns(s)) return;
  s->announced = 1;
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  // A newly opened session becomes current only on a player that has none, so it does not push out
  // one that is running.
  if (!p->current) {
    p->current = s;
    p->state = SOUP_STATE_READY;
    p->changed = 1;
  }
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  // Copied before the callback because the owner may close the session in it, and s could then not
  // be read to look it up.
  const u32 cookie = s->cookie;
  _SOUP_PLAYER_CALLBACK(p, s, SOUP_MESSAGE_INGEST_OPENED, 0, nullptr, 0);
  // A pre-record fills the files at once (unless the owner's answer took
  // the session off).
  if (FromCookie(cookie) == s && s->preRecordWait) {
    ZK_ASYNC_CRITSECT_ENTER(p->lock);
    // The state stays at ready through the pre-record and changes to recording only with the
    // record command.
    p->state = SOUP_STATE_READY;
    p->changed = 1;
    ZK_ASYNC_CRITSECT_LEAVE(p->lock);
    _SOUP_PLAYER_SESSION_START_RECORDING(s);
  }
}

// Both files gone: the recording's length goes to the owner.
void CheckClosed(_SOUP_PLAYER_SESSION_* s) {
  // Each file that closes comes here, and only the last one passes. With a main and a backup file,
  // the first to close finds the other still live and leaves.
  if (s->mainLive || s->backupLive || s->mainOpen || s->backupOpen) return;
  _SOUP_PLAYER_* p = s->player;
  _SOUP_PLAYER_SESSION_UNSELECT(p, s);
  // 50 pre-recorded and 1000 recorded frames report a length of 1050.
  const u64 length = s->preRecordCounted + s->recordedFrames;
  _SOUP_PLAYER_CALLBACK(p, s, SOUP_MESSAGE_INGEST_CLOSED, 5, &length, 0);
  Delete(p, s);
}

void StopDelayDone(i32 status, u32 cookie) {
  _SOUP_PLAYER_SESSION_* s = FromCookie(cookie);
  if (!s) return;
  s->recordStopDelay = nullptr;
  // Only status 0 answers the stop command; DropStop aborts with -1 when the session is being
  // closed.
  if (status == 0) Complete(s);
}

// The record stop waiting for its tracks ends (its completion follows).
void FinishStop(_SOUP_PLAYER_SESSION_* s) {
  if (_ZKASYNC_* d = s->recordStopDelay) ZK_ASYNC_FINISHED(d);
  s->recordStopDelay = nullptr;
}
void DropStop(_SOUP_PLAYER_SESSION_* s) {
  if (_ZKASYNC_* d = s->recordStopDelay) {
    // The field is cleared before the abort, so code that runs because of it finds no pending
    // stop.
    s->recordStopDelay = nullptr;
    ZK_ASYNC_ABORT(d, -1);
  }
}

// Call with the player's lock held, as STORE compares and changes the same entries. The table ends
// at the first entry without a channel.
void SetTrackLimits(_SOUP_PLAYER_SESSION_* s, u64 limit) {
  for (SOUP_TRACK_ENTRY& e : s->tracks) {
    if (!e.channel) break;
    e.limit = s->timecodeViaStart && e.channel->mediaKind == SOUP_KIND_TIMECODE ? 0 : limit;
  }
}

// A track with limit 0 counts as finished, and so does an empty table.
bool AllAtLimit(const _SOUP_PLAYER_SESSION_* s) {
  for (const SOUP_TRACK_ENTRY& e : s->tracks) {
    if (!e.channel) break;
    if (e.written < e.limit) return false;
  }
  return true;
}

// Moves the limit to the longest track instead of cutting at once, so that all tracks end level.
// With video at 250 and audio at 248 the limit becomes 250, and the stop waits for two more audio
// writes. If nothing was recorded it completes immediately.
u8 RecordStop(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s) {
  _SOUP_PLAYER_SESSION_SELECT(p, s);
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  bool done = true;
  if (s->recordedFrames) {
    // Keeps the limit in force before the stop; START_RECORDING puts it back for the next
    // recording.
    s->recordEndFrame = s->recordLimit;
    u64 most = 0;
    for (const SOUP_TRACK_ENTRY& e : s->tracks) {
      if (!e.channel) break;
      if (e.written > most) most = e.written;
    }
    s->recordLimit = most;
    SetTrackLimits(s, most);
    done = AllAtLimit(s);
  }
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  if (done) {
    Complete(s);
    return 1;
  }
  // The store ends the wait when the last track catches up; else the delay
  // ends by itself.
  FinishStop(s);
  // Bounds the wait to five seconds, so a track that delivers nothing more cannot hold the answer
  // back for good.
  ZKD five{};
  five.seconds = 5;
  // If no delay can be started, nothing would end the wait later, so the command is answered now.
  if (!ZK_ASYNC_NEW_DELAY(&s->recordStopDelay, 0, &five, StopDelayDone, s->cookie)) {
    s->recordStopDelay = nullptr;
    Complete(s);
  }
  return 1;
}

u8 OpenFiles(_SOUP_PLAYER_SESSION_* s, const ZK_FSPEC* main, const ZK_FSPEC* backup) {
  return s->ingest ? OpenFilesIngest(s, main, backup) : OpenFilesPlayout(s, main, backup);
}

// Frees the session after telling the owner; callers must return without touching it.
void Failed(_SOUP_PLAYER_SESSION_* s) {
  _SOUP_PLAYER_CALLBACK(s->player, s, SOUP_MESSAGE_OPEN_FAILED, 0, nullptr, 0);
  Delete(s->player, s);
}

// The files opened once the location resolved: a failure is the owner's message 4.
void OpenFilesLater(_SOUP_PLAYER_SESSION_* s, const ZK_FSPEC* main, const ZK_FSPEC* backup) {
  if (!OpenFiles(s, main, backup)) Failed(s);
}

// Second half of a resolve with two volumes. The location is read only for code 1, which is why
// OpenDeferred can pass null with code 2.
void OpenDeferredBackup(ZK_FSPEC* location, u32 code, u32, u32 cookie) {
  _SOUP_PLAYER_SESSION_* s = FromCookie(cookie);
  if (!s) return;
  if (code == 1) {
    ZK_FSPEC backup = *location;
    // The main location is passed on only if it resolved; a null one makes the open start with the
    // backup.
    OpenFilesLater(s, s->mainFailed ? nullptr : &s->mainLocation, &backup);
    return;
  }
  s->backupFailed = 1;
  if (s->mainFailed)
    Failed(s);
  else
    OpenFilesLater(s, &s->mainLocation, nullptr);
}

void OpenDeferred(ZK_FSPEC* location, u32 code, u32, u32 cookie) {
  _SOUP_PLAYER_SESSION_* s = FromCookie(cookie);
  if (!s) return;
  _SOUP_PLAYER_* p = s->player;
  // The other-volume field is in the URL when the player has a backup volume or the owner put it
  // there. A second resolve then follows, whatever the first one gave.
  const bool other = _ZK_FS_OBJ_OBJURL_HAS_FIELD(s->params.url, ZK_OBJURL_OTHERVOL);
  if (code == 1) {
    // Kept in the session because the files may be opened only after the second resolve has
    // answered.
    s->mainLocation = *location;
    if (!other) {
      Trace(p, "_SOUP_PLAYER_SESSION_OPEN_DEFERRED OK", 0, location->name);
      OpenFilesLater(s, &s->mainLocation, nullptr);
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
  // If the second resolve cannot even start, its handler is run by hand with a failure, so a main
  // file that did resolve is still opened.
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

// Does nothing when another session is current, so closing a session in the background leaves
// speed and state of the running one alone.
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

// A null session gives 0 even when the player has no current one.
u8 _SOUP_PLAYER_SESSION_IS_CURRENT(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s) {
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  const u8 is = s && p->current == s;
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  return is;
}

// The lock covers the read alone. It does not keep the session alive after the return.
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
  // A player keeps a stream for one direction at a time, so opening an ingest session ends its
  // playout stream and the reverse.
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
  // Registered before any file or resolve is started, since those carry the cookie to find their
  // way back. A cookie of 0 means failure.
  s->cookie = ZK_ASYNC_REGISTER_COOKIE(s);
  if (!s->preset || !s->cookie) {
    Delete(p, s);
    return nullptr;
  }
  std::memcpy(s->preset, preset, sizeof *preset);
  // The copy came with the links of the preset list; cleared, it stands alone and later edits to
  // the list do not reach this session.
  s->preset->next = s->preset->previous = nullptr;
  // A preset without a timebase takes that of the stream's first channel. It must be settled
  // before the doubling below depends on it.
  if (!s->preset->timebase && (*mine)->channels) s->preset->timebase = (*mine)->channels->timebase;
  s->timebase = s->preset->timebase;
  // Only playout is doubled here: a range of 100 to 200 becomes 200 to 400. An ingest limit is
  // doubled in OpenFilesIngest, so doing it here too would give four times the length.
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
    // The session is returned before its files are open. From here on a failure reaches the owner
    // as a message, not as a null result.
    if (!ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC(s->params.url, ingest ? 1u : 3u, 1, OpenDeferred, s->cookie)) {
      Delete(p, s);
      return nullptr;
    }
    return s;
  }
  if (OpenFiles(s, file, nullptr)) return s;
  Delete(p, s);
  return nullptr;
}

u8 SOUP_PLAYER_SESSION_CLOSE(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s, u8 force) {
  if (!p || !s) return 0;
  _SOUP_PLAYER_SESSION_CLOSE(p, s, force);
  return 1;
}

// A forced close frees the session before it returns. A normal one mostly just starts the closing,
// and the files' closed messages finish it.
void _SOUP_PLAYER_SESSION_CLOSE(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s, u8 force) {
  if (force) {
    // Detached first: its files close without finding it again, and the
    // play buffer goes with the record.
    if (s->cookie) ZK_ASYNC_UNREGISTER_COOKIE(s->cookie);
    s->cookie = 0;
    DropStop(s);
    if (!s->ingest) SOUP_PLAY_BUFFER_ABORT(&s->playBuffer);
    // A file already marked as failed is abandoned; a good one gets an ordinary close.
    if (s->file) DFF_CLOSE(&s->file, s->mainFailed ? u32(DFF_CLOSE_ABANDON) : 0u);
    if (s->backupFile) DFF_CLOSE(&s->backupFile, s->backupFailed ? u32(DFF_CLOSE_ABANDON) : 0u);
    Delete(p, s);
    return;
  }
  _SOUP_PLAYER_SESSION_UNSELECT(p, s);
  if (s->ingest) {
    _SOUP_STREAM_CONNECT(p->ingestStream, 1);
    DropStop(s);
    if (s->file) DFF_CLOSE(&s->file, s->mainFailed ? u32(DFF_CLOSE_ABANDON) : 0u);
    if (s->backupFile) DFF_CLOSE(&s->backupFile, s->backupFailed ? u32(DFF_CLOSE_ABANDON) : 0u);
    // Still resolving its location: no file will report.
    if (!s->mainLive && !s->backupLive) {
      // Without a live file no closed message will come, so the marks are cleared and the end of
      // the session is run directly.
      s->mainOpen = s->backupOpen = 0;
      CheckClosed(s);
    }
  } else if (!s->closing) {
    // The playout file stays open here. SOUP_IDLE closes it once the aborted buffer can be
    // disposed of, and the file's closed message then ends the session.
    s->closing = 1;
    SOUP_PLAY_BUFFER_ABORT(&s->playBuffer);
    if (!s->file) {
      // Still resolving, or its file already went: nothing will report.
      _SOUP_PLAYER_CALLBACK(p, s, SOUP_MESSAGE_CLIP_CLOSED, 0, nullptr, 0);
      Delete(p, s);
    }
  }
  // Moves the idle deadline 600 ticks on from this close. A forced close has returned above and
  // leaves it as it was.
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
  // Range and mode change in one locked step, so a reader holding the lock does not see a new
  // start with an old end.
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
  // Handled before the check for a session because it concerns the player: both streams go, and
  // the next open builds the one it needs. No completion is sent.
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
  // A command meant for the other direction is refused with 0, and no completion follows.
  if (!(d & (s->ingest ? 2 : 1))) return 0;
  // Cues only the current session; for others it does nothing, yet the command still completes.
  // Target and pending mark are set under one lock so they are seen together.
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
    case SOUP_CMD_RECORD:
      ZK_ASYNC_CRITSECT_ENTER(p->lock);
      p->state = SOUP_STATE_RECORDING;
      p->changed = 1;
      ZK_ASYNC_CRITSECT_LEAVE(p->lock);
      if (p->ingestStream)
        for (_SOUP_STREAM_CHANNEL_* c = p->ingestStream->channels; c; c = c->next) {
          // Error counts start afresh with each recording. The access is atomic because write
          // failures add to the same counter.
          __atomic_store_n(&c->errors, 0u, __ATOMIC_RELAXED);
          c->errors2 = 0;
        }
      if (s->preRecordWait) {
        // The pre-recorded frames stay; what follows is the recording.
        ZK_ASYNC_CRITSECT_ENTER(p->lock);
        // From here STORE counts frames as recorded and charges them to the track limits.
        s->preRecordWait = 0;
        ZK_ASYNC_CRITSECT_LEAVE(p->lock);
        DFF_CONTROL(s->file, DFF_CONTROL_TO_DATA_END, 0, 0, 0);
        DFF_CONTROL(s->backupFile, DFF_CONTROL_TO_DATA_END, 0, 0, 0);
      } else {
        _SOUP_PLAYER_SESSION_START_RECORDING(s);
      }
      break;
    case SOUP_CMD_RECORD_STOP:
      // Returns past the common completion below, because RecordStop sends its own, possibly
      // seconds later.
      return RecordStop(p, s);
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
        // Copied bytewise, so the owner's pointer need not be aligned for a u64.
        std::memcpy(&target, pointer, sizeof target);
        cueTo(target);
      }
      break;
    case SOUP_CMD_SHUTTLE: {
      // A value of 500 gives a speed of 300, and 1000 would give 600 but is held at 500. A speed
      // of exactly 0 becomes the still state.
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
        // The end is exclusive, and 0 means no known end: from 195 a step of 10 with end 200 lands
        // on 199.
        if (end && target > end - 1) target = end - 1;
      } else {
        const u64 back = u64(-value);
        // Tested before subtracting because the numbers are unsigned. With first 100 and position
        // 130, a step of -50 lands on 100 and one of -10 on 120.
        target = at <= first || at - first <= back ? first : at - back;
      }
      cueTo(target);
      break;
    }
    case SOUP_CMD_END_FRAME:
      if (s->ingest) {
        ZK_ASYNC_CRITSECT_ENTER(p->lock);
        // Zero or a negative value lifts the limit. The tracks already running are given the new
        // limit at once, in the same locked step.
        s->recordLimit = value > 0 ? u64(value) : 0;
        if (!s->recordLimit) s->recordLimit = kNoLimit;
        SetTrackLimits(s, s->recordLimit);
        ZK_ASYNC_CRITSECT_LEAVE(p->lock);
      }
      break;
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
      // Tells the closed message below whether a clip ended or an open failed.
      s->mainOpen = 1;
      Trace(p, "kDFF_MESS_OPENED");
      _DEF_DATADESCRIPTION_ d{};
      DFF_GET_PROPERTY(f, FOURCC("DESC"), &d);
      if (out) {
        // A preset without a buffer count gets 25 buffers.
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
      // A clip opened while another is current is only made ready; it takes the player later, by a
      // command.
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
        // Rebuilds the failing file's own location as a URL, swaps the volume and turns it back
        // into a file. If any of these steps fails, there is no replacement.
        if (ZK_FS_OBJ_OBJURL_FROM_FSPEC(&f->location, url, 0) && ZK_FS_OBJ_OBJURL_SET_VAL(url, ZK_OBJURL_VOLUME, name) &&
            ZK_FS_OBJ_OBJURL_TO_FSPEC(url, &other, 0, 1)) {
          DFF_FILE* replacement = DFF_OPEN(&other, s->fileFlags, _SOUP_PLAYER_SESSION_PLAY_DFF_HOOK, s->cookie);
          if (replacement) {
            // A separate pointer, since the close takes an address and s->file now belongs to the
            // replacement.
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
      // This close is followed by the closed message, where the session is reported as failed and
      // freed.
      if (s->file == f) DFF_CLOSE(&s->file, DFF_CLOSE_ABANDON);
      break;
    }
    case DFF_MSG_READ_DONE:
      // The 64-bit argument travels as two halves: p3 is the low word, p4 the high one.
      SOUP_PLAY_BUFFER_DFF_VIDEO_READ_COMPLETE(&s->playBuffer, reinterpret_cast<void*>(p2), u64(p3) | u64(p4) << 32,
                                               nullptr, status, object);
      break;
    case DFF_MSG_AUDIO_READ:
      SOUP_PLAY_BUFFER_DFF_AUDIO_READ_COMPLETE(&s->playBuffer, reinterpret_cast<void*>(p2), p3, status, metadata);
      break;
    case DFF_MSG_CLOSED:
      // An opened clip ends with the clip-closed message. One that did not open is reported only
      // when main and backup have both failed.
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

// ---- Recording --------------------------------------------------------------------------

namespace {

// One hook body for both recording files.
u32 IngestHook(DFF_FILE* f, u32 message, i32 status, u32 user, bool backup) {
  _SOUP_PLAYER_SESSION_* s = FromCookie(user);
  if (!s) return 1;
  // References to the fields of the file this message is about, so one body serves both without
  // mixing their marks.
  DFF_FILE*& file = backup ? s->backupFile : s->file;
  u8& open = backup ? s->backupOpen : s->mainOpen;
  u8& failed = backup ? s->backupFailed : s->mainFailed;
  u8& live = backup ? s->backupLive : s->mainLive;
  switch (message) {
    case DFF_MSG_ABOUT_TO_OPEN: {
      const u32 preRecord = s->params.preRecord;
      DFF_SET_PROPERTY(f, FOURCC("prer"), &preRecord);
      break;
    }
    case DFF_MSG_OPENED:
      open = 1;
      CheckOpened(s);
      break;
    case DFF_MSG_OPEN_FAILED:
      failed = 1;
      // The closed message that follows finds the file not open and lets CheckOpened judge whether
      // the other one can carry the session.
      if (file == f) DFF_CLOSE(&file, DFF_CLOSE_ABANDON);
      break;
    case DFF_MSG_JOB_DONE:
      if (status) {
        ZK_CORE_MESSAGE(PStr(backup ? "Error Writing to Backup File(s)" : "Error Writing to Main File(s)"), status,
                        nullptr, PStr(backup ? "_SOUP_PLAYER_SESSION_INGEST_DFF_HOOK_BU"
                                             : "_SOUP_PLAYER_SESSION_INGEST_DFF_HOOK"),
                        1, 3);
        // The file stays open but STORE passes it over from now on, while the other file goes on
        // recording.
        failed = 1;
      }
      break;
    case DFF_MSG_CLOSED:
      if (file == f) file = nullptr;
      live = 0;
      if (open) {
        // Cleared before the call because CheckClosed gives up while any open mark is set.
        open = 0;
        CheckClosed(s);
      } else if (s->announced) {
        CheckClosed(s);
      } else {
        // Not announced yet, so the session may still be waiting for this file; it goes on with
        // the other or fails.
        CheckOpened(s);
      }
      break;
    default:
      break;
  }
  return 1;
}

// Marks one file as failed so that later frames skip it, and leaves the other file's mark alone.
void WriteFailed(_SOUP_STREAM_CHANNEL_* c, u8* failed, bool backup) {
  *failed = 1;
  __atomic_fetch_add(&c->errors, 1u, __ATOMIC_RELAXED);
  ZK_CORE_MESSAGE(PStr(backup ? "Error Writing to Backup File(s)" : "Error Writing to Main File(s)"), -1, nullptr,
                  PStr("_SOUP_PLAYER_SESSION_STORE"), 1, 3);
}

}  // namespace

u32 _SOUP_PLAYER_SESSION_INGEST_DFF_HOOK(DFF_FILE* f, u32 message, uintptr_t, u32, u32, uintptr_t, i32 status,
                                         MEM_OBJ*, u32 user, const MEDIA_FRAME_METADATA*, u32) {
  return IngestHook(f, message, status, user, false);
}

u32 _SOUP_PLAYER_SESSION_INGEST_DFF_HOOK_BU(DFF_FILE* f, u32 message, uintptr_t, u32, u32, uintptr_t, i32 status,
                                            MEM_OBJ*, u32 user, const MEDIA_FRAME_METADATA*, u32) {
  return IngestHook(f, message, status, user, true);
}

void _SOUP_PLAYER_SESSION_INGEST_IDLE(_SOUP_PLAYER_* p) {
  // By cookies: an owner's answer to message 2 may close any session.
  u32 waiting[8];
  // Takes at most eight sessions per pass. Announced ones drop out of the test below, so any
  // others get their turn later.
  u32 n = 0;
  for (_SOUP_PLAYER_SESSION_* s = p->sessions; s && n < 8; s = s->next)
    if (s->ingest && s->captureWait && !s->announced) waiting[n++] = s->cookie;
  for (u32 i = 0; i < n; ++i)
    if (_SOUP_PLAYER_SESSION_* s = FromCookie(waiting[i])) CheckOpened(s);
}

// Selects the session and builds its track table, one entry per stream channel in stream order.
// STORE finds its entry by channel, so a channel missing from the table writes nothing.
void _SOUP_PLAYER_SESSION_START_RECORDING(_SOUP_PLAYER_SESSION_* s) {
  _SOUP_PLAYER_* p = s->player;
  _SOUP_PLAYER_SESSION_SELECT(p, s);
  _SOUP_STREAM_* stream = p->ingestStream;
  if (!stream || !stream->channels) return;
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  // Undoes the limit an earlier stop put in place; otherwise a new recording would end at the old
  // length.
  if (s->recordEndFrame) s->recordLimit = s->recordEndFrame;
  // One start frame serves all channels, so the tracks begin together apart from their own lag.
  const u64 start = stream->channels->frameCounter;
  u32 i = 0;
  for (_SOUP_STREAM_CHANNEL_* c = stream->channels; c && i < SOUP_PRESET_MAX_TRACKS; c = c->next, ++i) {
    SOUP_TRACK_ENTRY& e = s->tracks[i];
    e.channel = c;
    e.startFrame = start;
    e.limit = s->timecodeViaStart && c->mediaKind == SOUP_KIND_TIMECODE ? 0 : s->recordLimit;
    e.written = 0;
    c->startPending = 1;
    c->compensation = 0;
    if (c->compensate) {
      // The frames this channel's samples lag behind the card.
      const u16 lag = u16(c->compensate(c));
      // With a start of 1000 and a lag of 2, this track begins at frame 1002 and STORE drops its
      // earlier stamps.
      e.startFrame += lag;
      c->compensation = lag;
    }
  }
  // Clears entries left from a longer table, as loops over the tracks stop at the first one
  // without a channel.
  for (u32 k = i; k < SOUP_PRESET_MAX_TRACKS; ++k) s->tracks[k] = SOUP_TRACK_ENTRY{};
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  for (u32 k = 0; k < i; ++k) Trace(p, "Key Frame Stamp", i32(s->tracks[k].startFrame));
  // Comes last, when the table is complete and the lock released, so that arriving frames find
  // their entries.
  _SOUP_STREAM_CONNECT(stream, 0);
}

void _SOUP_PLAYER_SESSION_STORE(const void* data, u32 size, MEM_OBJ* buffer, _SOUP_STREAM_CHANNEL_* c, u32 storeKind,
                                const void* time, const MEDIA_FRAME_METADATA* metadata,
                                const _DEF_DATADESCRIPTION_* description) {
  if (storeKind != 2 || !c || !c->player) return;
  _SOUP_PLAYER_* p = c->player;
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  // Captured frames go to the current session only, and only if it is an ingest session.
  _SOUP_PLAYER_SESSION_* s = p->current && p->current->ingest ? p->current : nullptr;
  SOUP_TRACK_ENTRY* e = nullptr;
  if (s)
    for (SOUP_TRACK_ENTRY& t : s->tracks) {
      if (!t.channel) break;
      if (t.channel == c) {
        e = &t;
        break;
      }
    }
  if (!e || !description || !description->size) {
    ZK_ASYNC_CRITSECT_LEAVE(p->lock);
    return;
  }
  if (time) {
    u32 frame;
    std::memcpy(&frame, time, sizeof frame);
    // The time data begins with a 32-bit frame number; stamps before the track's start are
    // dropped. Data without a time is not tested.
    if (frame < e->startFrame) {
      ZK_ASYNC_CRITSECT_LEAVE(p->lock);
      return;
    }
  }
  // The file layer copies nothing: each write keeps the capture buffer
  // until its job is done, so a recycled pool buffer never reaches a file.
  if (c->mediaKind == SOUP_KIND_AUDIO && c->skipNextAudio) {
    c->skipNextAudio = 0;
    ZK_ASYNC_CRITSECT_LEAVE(p->lock);
    return;
  }
  if (c->mediaKind == SOUP_KIND_TIMECODE && s->timecodeViaStart) e->limit = 0;
  // Decided before anything is counted, so the counters and the writes below agree on this frame.
  // With a limit of 250, the 250th frame is stored and the 251st is not.
  const bool store = e->written < e->limit;
  if (s->preRecordWait) {
    // Counted on the first track alone and capped at the requested length: after 80 frames with a
    // pre-record of 50, the count is 50.
    if (c->firstTrack && s->preRecordCounted < s->params.preRecord) ++s->preRecordCounted;
  } else if (c->firstTrack && store) {
    // Only what reaches the files is counted, so the recorded length is
    // what they hold.
    ++s->recordedFrames;
    p->changed = 1;
    const u32 failedFiles = u32(s->mainFailed != 0) + u32(s->backupFailed != 0);
    if (failedFiles) __atomic_fetch_add(&c->errors, failedFiles, __ATOMIC_RELAXED);
  }
  if (store) {
    if (!s->preRecordWait) ++e->written;
    // Files marked as failed are left out for this frame, so one broken target does not stop the
    // other.
    DFF_FILE* files[2] = {s->mainFailed ? nullptr : s->file, s->backupFailed ? nullptr : s->backupFile};
    u8* failed[2] = {&s->mainFailed, &s->backupFailed};
    switch (c->mediaKind) {
      case SOUP_KIND_VIDEO:
        // The files get the timebase once, just before the first video frame that has one.
        if (!s->timebaseWritten && c->timebase) {
          const u16 tb = u16(c->timebase);
          SetBoth(s, FOURCC("tims"), &tb);
          s->timebaseWritten = 1;
        }
        for (int k = 0; k < 2; ++k)
          if (files[k] && !DFF_WRITE_VIDEO_SAMPLES(files[k], 0, 0, 1, data, size, buffer, description, c->proxy,
                                                   metadata, 0))
            WriteFailed(c, failed[k], k == 1);
        if (metadata && s->captionsToFile && !c->proxy) {
          if (!s->captionDescriptionMade) {
            DEF_DATADESCRIPTION_INIT(&s->captionDescription, FOURCC("text"), FOURCC("dfcc"), 0, 0x4000);
            s->captionDescription.timeMode = c->timebase;
            s->captionDescription.width = description->width;
            s->captionDescription.height = description->height;
            s->captionDescriptionMade = 1;
          }
          // Tests the failed mark again, because the video write just above may have set it for
          // this file.
          for (int k = 0; k < 2; ++k)
            if (files[k] && !*failed[k] &&
                !DFF_WRITE_CC_SAMPLES(files[k], metadata, 8, 1, nullptr, 0, &s->captionDescription, metadata, 0))
              WriteFailed(c, failed[k], k == 1);
        }
        break;
      case SOUP_KIND_AUDIO:
        for (int k = 0; k < 2; ++k)
          if (files[k] && !DFF_WRITE_AUDIO_SAMPLES(files[k], data, size, 0, buffer, c->audioMask, description,
                                                   metadata, 0))
            WriteFailed(c, failed[k], k == 1);
        break;
      case SOUP_KIND_TIMECODE:
        for (int k = 0; k < 2; ++k)
          if (files[k] && !DFF_WRITE_TC_SAMPLES(files[k], data, size, 1, buffer, c->audioMask, description, metadata,
                                                0))
            WriteFailed(c, failed[k], k == 1);
        break;
      default:
        break;
    }
  }
  bool stop = false;
  // Checked after the count, so the write that brings the last track to its limit also ends the
  // recording. Pre-recorded frames do not end it.
  if (!s->preRecordWait && s->recordLimit && AllAtLimit(s)) {
    p->changed = 1;
    p->state = SOUP_STATE_READY;
    stop = true;
  }
  // Released before the stream is switched and the waiting stop is finished, so neither runs under
  // the lock.
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  if (stop) {
    _SOUP_STREAM_CONNECT(p->ingestStream, 1);
    FinishStop(s);
  }
}
