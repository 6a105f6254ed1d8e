// Soup players: creation, disposal, the owner callback and the "Soup" idle
// hook with its status reports.
#include <cstring>

#include "capture/soup/internal.h"
#include "capture/soup/monitor.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "platform/clock/clock.h"

namespace {

// Creates and disposes Soup players and, from an idle hook, does their background work: it reads
// play buffers ahead, closes the files of closing playout sessions and tells the owner about new
// states and positions. Players hang off gSOUP and sessions off their player. Code that alters a
// player sets its changed mark. The idle pass clears that mark and copies the fields in one locked
// step, then calls the owner with the lock released.
constexpr u32 kTicksPerSecond = 60;

// What the status reports read, taken under the player's lock: the
// back-end's thread writes the same fields while it serves frames.
struct Snapshot {
  _SOUP_PLAYER_SESSION_* session;
  u32 state;
  u8 atEnd;
  u64 position;
  SMPTERec timecode;
};

Snapshot Take(_SOUP_PLAYER_* p) {
  Snapshot n{p->current, p->state, p->atEnd, 0, 0};
  if (_SOUP_PLAYER_SESSION_* s = n.session) {
    // Ingest reports the frames recorded, playout its place in the clip. At 50, a count of 121
    // fields becomes frame 60 below.
    n.position = s->ingest ? s->recordedFrames : s->position;
    // 59.94 and 50 are counted in fields.
    if (s->timebase == SMPTE_TB_5994DF || s->timebase == SMPTE_TB_50) n.position >>= 1;
    if (!s->ingest)
      n.timecode = SMPTE_MAKE(s->timecode.hours & 31, s->timecode.minutes & 63, s->timecode.seconds & 63,
                              s->timecode.frames);
  }
  return n;
}

void Report(_SOUP_PLAYER_* p, Snapshot n) {
  _SOUP_PLAYER_SESSION_* s = n.session;
  // Without a current session the position reports carry a null pointer, not a pointer to 0.
  const u64* where = s ? &n.position : nullptr;
  if (n.state != p->reportedState) {
    // Stored first because the owner gets a pointer to this field; the other pointers lead into
    // the local copy and hold only during the call.
    p->reportedState = n.state;
    _SOUP_PLAYER_CALLBACK(p, s, SOUP_MESSAGE_STATUS, SOUP_STATUS_STATE, &p->reportedState, 0);
    _SOUP_PLAYER_CALLBACK(p, s, SOUP_MESSAGE_STATUS, SOUP_STATUS_AT_END, &n.atEnd, 0);
    _SOUP_PLAYER_CALLBACK(p, s, SOUP_MESSAGE_STATUS, SOUP_STATUS_POSITION, where, 0);
  }
  // Compared after the halving, so a step from field 120 to 121 reports nothing.
  if (n.position != p->reportedPosition) {
    p->reportedPosition = n.position;
    _SOUP_PLAYER_CALLBACK(p, s, SOUP_MESSAGE_STATUS, SOUP_STATUS_POSITION, where, 0);
    _SOUP_PLAYER_CALLBACK(p, s, SOUP_MESSAGE_STATUS, SOUP_STATUS_TIMECODE, &n.timecode, 0);
  }
}

}  // namespace

_SOUP_PLAYER_* SOUP_PLAYER_CREATE(u8 flags, SOUP_CALLBACK callback, u32 reference, const SOUP_PREFS* settings,
                                  const u8* name) {
  if (!SOUP_INIT(settings)) return nullptr;
  auto* p = static_cast<_SOUP_PLAYER_*>(MEM_LLD_CREATE_END(&gSOUP->players, sizeof(_SOUP_PLAYER_), MEM_FLAGS_DEFAULT));
  if (!p) return nullptr;
  if (settings) p->settings = *settings;
  p->callback = callback;
  p->reference = reference;
  static const PStr kDefaultName("Soup Device");
  if (!name || !name[0]) name = kDefaultName;
  // Byte 0 of a name is its length; an 80-byte name keeps its first 63 bytes.
  const u8 n = name[0] > 63 ? 63 : name[0];
  p->name[0] = n;
  std::memcpy(p->name + 1, name + 1, n);
  if (flags & SOUP_PLAYER_WINDOW) _SOUP_MONITOR_OPEN(p);
  // The | 1 below keeps a deadline from being 0 even when the tick sum wraps: 1000 + 2400 gives
  // 3401.
  const u32 now = PLAT_CLOCK_TICKS();
  if (p->settings.flags & SOUP_PREFS_IDLE_INGEST)
    p->idleIngestDeadline = (now + 40 * kTicksPerSecond) | 1;
  else if (p->settings.flags & SOUP_PREFS_IDLE_PLAYOUT)
    p->idlePlayoutDeadline = (now + 20 * kTicksPerSecond) | 1;
  p->lock = ZK_ASYNC_CRITSECT_CREATE();
  p->changed = 1;
  return p;
}

// Sessions are closed by force first, because deleting one still takes the player's lock, and each
// deletion shortens the list the loop tests.
u8 SOUP_PLAYER_DISPOSE(_SOUP_PLAYER_** handle) {
  if (!handle || !*handle) return 0;
  _SOUP_PLAYER_* p = *handle;
  while (p->sessions) _SOUP_PLAYER_SESSION_CLOSE(p, p->sessions, 1);
  _SOUP_MONITOR_KILL(p);
  _SOUP_STREAM_DISPOSE(&p->ingestStream);
  _SOUP_STREAM_DISPOSE(&p->playoutStream);
  ZK_ASYNC_CRITSECT_DISPOSE(&p->lock);
  if (gSOUP) MEM_LLD_UNLINK(p, &gSOUP->players);
  MEM_DISPOSE_PTR(&p);
  *handle = nullptr;
  return 1;
}

void _SOUP_PLAYER_CALLBACK(_SOUP_PLAYER_* p, _SOUP_PLAYER_SESSION_* s, u32 message, u32 subKind,
                           const void* pointer, i32 value) {
  // Only the low 16 bits of value survive, sign-extended: 0x1FFFF arrives as -1.
  if (p && p->callback)
    p->callback(p, s, message, subKind, pointer, i32(i16(value)), p->reference, s ? s->reference : 0);
}

u32 SOUP_RECORDINGS_CLOSING() {
  u32 n = 0;
  if (!gSOUP) return 0;
  for (_SOUP_PLAYER_* p = gSOUP->players; p; p = p->next) {
    ZK_ASYNC_CRITSECT_ENTER(p->lock);
    for (_SOUP_PLAYER_SESSION_* s = p->sessions; s; s = s->next) {
      if (!s->ingest) continue;
      // A record stop keeps the limit it replaced and sets the frames
      // written as the limit (a new record puts the old one back); the state
      // may say recording until the last tracks reach the stop.
      const bool stopped = s->recordEndFrame && s->recordLimit != s->recordEndFrame;
      // A stop after 250 frames of an unlimited recording makes the limit 250, which ends running
      // although the state still says recording.
      const bool running = p->current == s && p->state == SOUP_STATE_RECORDING && !stopped;
      const bool recorded = s->recordedFrames || s->preRecordCounted;
      if (s->recordStopDelay || (recorded && !running)) ++n;
    }
    ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  }
  return n;
}

void SOUP_IDLE(u32) {
  if (!gSOUP) return;
  // A failed save leaves the mark set, so the next pass tries again.
  if (gSOUP->presetsChanged) _SOUP_SAVE();
  bool busy = false;
  for (_SOUP_PLAYER_* p = gSOUP->players; p; p = p->next) {
    p->readAheadBusy = 0;
    // Goes before the session walk, as the owner's answer may delete sessions.
    _SOUP_PLAYER_SESSION_INGEST_IDLE(p);
    for (_SOUP_PLAYER_SESSION_* s = p->sessions; s; s = s->next) {
      if (s->ingest) continue;
      if (!s->closing) {
        if (SOUP_PLAY_BUFFER_IDLE(&s->playBuffer, 1)) {
          p->readAheadBusy = 1;
          busy = true;
        }
      } else if (!s->fileClosed && SOUP_PLAY_BUFFER_IS_DISPOSEABLE(&s->playBuffer)) {
        // Marked first so that later passes do not close the file again.
        s->fileClosed = 1;
        DFF_CLOSE(&s->file, 0);
      }
    }
    if (p->playoutStream)
      for (_SOUP_STREAM_CHANNEL_* c = p->playoutStream->channels; c; c = c->next) {
        if (c->defaultFrame) SOUP_PLAY_BUFFER_IDLE(c->defaultFrame, 1);
        if (c->blackFrame) SOUP_PLAY_BUFFER_IDLE(c->blackFrame, 1);
      }
    ZK_ASYNC_CRITSECT_ENTER(p->lock);
    const u8 changed = p->changed;
    // A change made after this sets the mark again and is reported on the next pass.
    p->changed = 0;
    const Snapshot now = Take(p);
    ZK_ASYNC_CRITSECT_LEAVE(p->lock);
    if (changed) {
      Report(p, now);
      p->windowRefresh = 1;
    }
  }
  if (busy) ZK_CORE_YIELD_NO_SLEEP();
}
