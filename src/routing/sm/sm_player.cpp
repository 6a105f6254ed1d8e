// The sound module and its players: the settings, the buffer plan, the read
// scheduler, the segment chain on the output channel, the idle pass and the
// transport.
//
// Threads: the main thread runs every entry point and the idle pass; the
// device thread runs the play completion, which starts the next segment on
// the channel itself. A player's lock guards the buffer and segment links
// the two share; the main thread never calls the sound service while it
// holds it (the device thread holds the device's lock when it takes it), and
// stops wait for the device through the channel's stop, which returns only
// when no completion runs.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/prefs/prefs.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "core/vol/vol.h"
#include "gui/wind/wind.h"
#include "platform/sound/sound.h"
#include "routing/sm/sm.h"

// SM_INIT fills this with defaults and then reads the settings file over it; _SM_KILL writes it
// back whole. Buffer settings are read when a player opens, so a change there does not reach
// players already open.
SM_SYSTEM_PREFS gSMPREF{};
// Null until SM_INIT succeeds and again after _SM_KILL. It holds the list of players, the monitor
// slots and the last error.
SM_MODULE* gSM = nullptr;

namespace {

// An empty table means no movie support: each call tests its entry first, and opening a movie file
// fails.
SM_MOVIE_PROCS gMovie{};

// Per player, the lock of its buffer and segment links.
std::mutex& LockOf(SM_PLAYER* p) {
  // Players share 64 locks by address, so two players 1024 bytes apart get the same one. Never
  // hold two players' locks at once: the mutex is not recursive and the thread would block on
  // itself.
  static std::mutex locks[64];
  return locks[(reinterpret_cast<uintptr_t>(p) >> 4) % 64];
}

void Send(SM_PLAYER* p, u16 event) {
  if (p->owner) p->owner(p, event);
}

void DefaultPrefs() {
  gSMPREF = SM_SYSTEM_PREFS{};
  gSMPREF.buffers = 2;
  gSMPREF.repeatOnUnderrun = 1;
  gSMPREF.localSeconds = 1;
  gSMPREF.networkSeconds = 4;
}

// ---- format hooks ----

u8 FileHook(SM_PLAYER* p, u16 message, void*) {
  // 105 opens the file and 104 closes it. The data stays open for the player's life, because
  // _SM_BUF_CHECK reads from it piece by piece.
  if (message == 105) {
    if (!FT_R_OPEN_EXTENDED(&p->file, &p->data, 0)) {
      if (gSM) gSM->lastError = -1;
      return 0;
    }
  } else if (message == 104) {
    if (p->data) FT_R_CLOSE(&p->data);
  }
  return 1;
}

// Only 106, the load, has work to do. The resource fork is opened and closed within it, so the
// open and close messages just succeed.
u8 SndHook(SM_PLAYER* p, u16 message, void* argument) {
  if (message != 106) return 1;
  auto* b = static_cast<SM_READ_BUFFER*>(argument);
  SM_RESOURCE_FORK* f = SM_RSRC_OPEN(&p->file);
  if (!f) {
    if (gSM) gSM->lastError = 4;
    return 0;
  }
  const u8* data = nullptr;
  u32 size = 0;
  if (!SM_RSRC_GET_INDEXED(f, FOURCC("snd "), 1, &data, &size)) {
    SM_RSRC_CLOSE(&f);
    if (gSM) gSM->lastError = -192;
    return 0;
  }
  // The two limits keep the copy inside both the resource and the buffer; an offset past the end
  // copies nothing.
  const u32 off = std::min(p->info.dataOffset, size);
  const u32 n = std::min(b->capacity, size - off);
  std::memcpy(b->data, data + off, n);
  SM_RSRC_CLOSE(&f);
  b->firstFrame = 0;
  // Whole frames only: 1001 bytes at 2 bytes a frame give 500. A zero frame size gives no frames
  // instead of a division by zero.
  b->frames = std::min(p->totalFrames, p->frameBytes ? n / p->frameBytes : 0);
  b->state = SM_BUF_LOADED;
  return 1;
}

// ---- buffers and segments ----

void FreeBuffers(SM_PLAYER* p) {
  // The channel must be gone and no read under way, since both use these buffers. The selection
  // and playing links are cleared too, as they point into the freed segments.
  while (p->buffers) {
    SM_READ_BUFFER* b = p->buffers;
    MEM_LLD_UNLINK(b, &p->buffers);
    delete[] b->data;
    delete b;
  }
  while (p->segments) {
    SM_SEGMENT* s = p->segments;
    MEM_LLD_UNLINK(s, &p->segments);
    delete s;
  }
  p->selFirst = p->selLast = nullptr;
  p->playingSegment = p->waitingSegment = nullptr;
  p->inFlight = nullptr;
}

// The size arrives in 64 bits so that frames times frame size can be checked before it is cut to
// 32. The buffer joins the player's list only once complete, and FreeBuffers deletes it.
SM_READ_BUFFER* NewBuffer(SM_PLAYER* p, u64 bytes) {
  if (bytes > 0xFFFFFFFFull) return nullptr;  // beyond what a buffer can hold
  auto* b = new (std::nothrow) SM_READ_BUFFER{};
  if (!b) return nullptr;
  b->data = new (std::nothrow) u8[bytes ? bytes : 1];
  if (!b->data) {
    delete b;
    return nullptr;
  }
  b->capacity = u32(bytes);
  b->state = SM_BUF_EMPTY;
  b->player = p;
  MEM_LLD_LINK_END(b, &p->buffers);
  return b;
}

bool NewSegment(SM_PLAYER* p, u32 first, u32 frames) {
  auto* s = new (std::nothrow) SM_SEGMENT{};
  if (!s) return false;
  s->firstFrame = first;
  s->frames = frames;
  // Appending keeps the list in file order, which NextOf and the selection search depend on.
  MEM_LLD_LINK_END(s, &p->segments);
  return true;
}

// The head's previous link points to the tail, while the tail's next link is null.
SM_SEGMENT* LastSegment(SM_PLAYER* p) { return p->segments ? p->segments->previous : nullptr; }

// Plans the buffers and segments of an opened file.
bool BufInit(SM_PLAYER* p) {
  // At least two, so that one buffer can fill while the other plays.
  const u32 n = std::max<u32>(2, gSMPREF.buffers);
  u8 server = 0;
  FT_GETV_INFO(&p->file, nullptr, &server, nullptr);
  const u32 seconds = server ? gSMPREF.networkSeconds : gSMPREF.localSeconds;
  const u64 f = u64(f64(seconds) * (f64(p->info.sampleRate) / 65536.0));
  const u64 t = p->totalFrames, b = p->frameBytes;
  p->bufferCount = u16(n);
  bool ok = true;
  // A file that fits in the planned buffers gets a single one: with two buffers of one second at
  // 44100 Hz, anything up to 88200 frames. A zero segment length must come this way too, or the
  // loop below would never advance.
  if (t <= n * f || p->loadWhole || f == 0) {
    p->bufferCount = 1;
    SM_READ_BUFFER* buf = NewBuffer(p, t * b);
    ok = buf && NewSegment(p, 0, u32(t));
    // A 'snd ' resource is loaded here at once; a file's single buffer is filled later by
    // _SM_BUF_CHECK.
    if (ok && p->info.kind == SM_KIND_SND) ok = p->hook(p, 106, buf);
  } else {
    for (u32 i = 0; ok && i < n; ++i) ok = NewBuffer(p, f * b) != nullptr;
    // With 44100 frames a segment, a file of 100000 frames gets segments of 44100, 44100 and
    // 11800.
    for (u64 first = 0; ok && first < t; first += f) ok = NewSegment(p, u32(first), u32(std::min(f, t - first)));
  }
  if (!ok) {
    FreeBuffers(p);
    return false;
  }
  p->selFirst = p->segments;
  p->selLast = LastSegment(p);
  return true;
}

// Unlinks a segment from its buffer; under the player's lock.
void Release(SM_SEGMENT* s) {
  // Both directions go together. The buffer stays marked as loaded, so _SM_BUF_CHECK can link it
  // again without a read.
  if (!s || !s->buffer) return;
  s->buffer->segment = nullptr;
  s->buffer = nullptr;
}

void ReleaseAll(SM_PLAYER* p) {
  std::lock_guard<std::mutex> g(LockOf(p));
  // The buffer being read keeps its link to its segment, so that ReadDone can attach the data when
  // it arrives.
  const SM_READ_BUFFER* flying = p->inFlight;
  for (SM_READ_BUFFER* b = p->buffers; b; b = b->next)
    if (b != flying) b->segment = nullptr;
  for (SM_SEGMENT* s = p->segments; s; s = s->next) s->buffer = nullptr;
}

// ---- reads ----

std::mutex gReadsLock;
// Completions carry a number instead of a pointer, so one that arrives late for a closed player
// finds no entry and touches nothing.
std::map<u32, SM_READ_BUFFER*> gReads;  // asynchronous reads by their word
u32 gReadWord = 0;

// Every read ends here, whether synchronous, asynchronous or refused. A segment gets its buffer
// only at this point, so a segment that has one can count on loaded data. A failed buffer loses
// its segment and may be picked for another try.
void ReadDone(SM_READ_BUFFER* b, bool ok) {
  SM_PLAYER* p = b->player;
  std::lock_guard<std::mutex> g(LockOf(p));
  if (!ok) {
    b->state = SM_BUF_FAILED;
    b->segment = nullptr;
  } else {
    b->state = SM_BUF_LOADED;
    if (b->segment) b->segment->buffer = b;
  }
  p->inFlight = nullptr;
}

void AsyncDone(i32 status, u32 bytes, u32 word) {
  SM_READ_BUFFER* b = nullptr;
  {
    std::lock_guard<std::mutex> g(gReadsLock);
    auto it = gReads.find(word);
    if (it == gReads.end()) return;  // its player was closed
    b = it->second;
    // The entry is removed and the list's lock released before ReadDone takes the player's lock,
    // so the two are never held together here.
    gReads.erase(it);
  }
  // A short read counts as failed, even when the status is zero.
  ReadDone(b, status == 0 && bytes == u64(b->frames) * b->player->frameBytes);
}

void ForgetReads(SM_PLAYER* p) {
  std::lock_guard<std::mutex> g(gReadsLock);
  for (auto it = gReads.begin(); it != gReads.end();)
    it = it->second->player == p ? gReads.erase(it) : std::next(it);
}

// Waits for a read in flight to come back, at most 300 ticks.
void WaitForRead(SM_PLAYER* p) {
  const u32 start = ZK_DATE_GET_MSEC();
  while (p->inFlight && ZK_DATE_GET_MSEC() - start < 5000) _FT_ASYNC_CHECK();
  if (p->inFlight)
    ZK_CORE_MESSAGE(PStr("Waiting for async read to finish, timed out"), -1, nullptr, nullptr, 0, 0);
}

// ---- the segment chain ----

SM_SEGMENT* NextOf(SM_PLAYER* p, SM_SEGMENT* s) { return s == p->selLast ? p->selFirst : s->next; }

// Hands a loaded segment to the channel.
bool BufStart(SM_PLAYER* p, SM_SEGMENT* s) {
  // Everything is chosen under the lock, but the buffer is handed over after it is released: the
  // device thread may hold the device's lock while it waits for this one.
  u32 skip = 0, frames = 0;
  const u8* data = nullptr;
  {
    std::lock_guard<std::mutex> g(LockOf(p));
    SM_READ_BUFFER* b = s ? s->buffer : nullptr;
    // Refuses when a segment is already playing, or when the segment and its buffer do not point
    // at each other with the data loaded.
    if (p->playingSegment || !b || b->segment != s || b->state != SM_BUF_LOADED) return false;
    frames = b->frames;
    // A selection can begin inside its first segment. With the segment at 44100, 44100 frames
    // long, and a selection from 50000, 5900 frames are skipped and 38200 remain.
    if (s == p->selFirst && p->selStart > s->firstFrame && p->selStart < s->firstFrame + frames) {
      skip = p->selStart - s->firstFrame;
      frames -= skip;
    }
    // The tail past the selection is cut in the same way: an end at 80000 takes off 8200 of those
    // 38200 frames and leaves 30000.
    if (s == p->selLast && p->selEnd > s->firstFrame + skip && p->selEnd < s->firstFrame + b->frames)
      frames -= s->firstFrame + b->frames - p->selEnd;
    data = b->data + u64(skip) * p->frameBytes;
    p->startDeviceFrame = SND_CHANNEL_NOW(p->channel->channel);
    p->playedStartFrame = s->firstFrame + skip;
    // Set before the buffer is queued, because PlayDone may run at once and takes the finished
    // segment from here.
    p->playingSegment = s;
    p->playing = 1;
  }
  if (SM_OUT_PLAY_BUFFER(p->channel, data, frames)) return true;
  // The channel refused the buffer, so the marks are undone and the caller can try another
  // segment.
  p->playingSegment = nullptr;
  p->playing = 0;
  return false;
}

// The play completion, on the device thread.
void PlayDone(SM_OUT_CHANNEL*, uintptr_t word) {
  auto* p = reinterpret_cast<SM_PLAYER*>(word);
  // Takes the segment and clears the field in one step. This lets BufStart accept the next
  // segment, and a completion that finds nothing playing does no more.
  SM_SEGMENT* s = p->playingSegment.exchange(nullptr);
  if (!s) return;
  SM_SEGMENT* next = nullptr;
  bool end = false;
  if (p->loopMode == 1) {
    // A pass is counted when the first segment ends and compared when the last one ends. With a
    // loop count of 2 and one segment, the first completion makes 1 and goes on, the second makes
    // 2 and ends. A count of zero loops without limit.
    if (s == p->selFirst && p->loopCount) ++p->loopPasses;
    if (s == p->selLast)
      end = p->loopCount && p->loopCount == p->loopPasses;
    if (!end) next = NextOf(p, s);
  } else if (s == p->selLast) {
    end = true;
  } else {
    next = s->next;
  }
  if (!next) end = true;
  if (!end) {
    if (BufStart(p, next)) {
      if (next != s) {
        std::lock_guard<std::mutex> g(LockOf(p));
        // The finished buffer becomes free for the next read, unless the next segment plays from
        // the same one.
        if (!(s->buffer && next->buffer == s->buffer)) Release(s);
      }
      return;
    }
    // The next segment is not ready, so the one just finished plays again instead of a gap, and
    // its completion tries the next one again.
    if (p->repeatOnUnderrun) {
      if (BufStart(p, s)) return;
      end = true;
    } else {
      std::lock_guard<std::mutex> g(LockOf(p));
      // Playback pauses here. _SM_BUF_CHECK starts its search at the waiting segment, and the idle
      // pass starts the segment once its data is in.
      p->waitingSegment = next;
      p->underrun = 1;
      Release(s);
      return;
    }
  }
  std::lock_guard<std::mutex> g(LockOf(p));
  // The device thread only raises this flag; the idle pass on the main thread tells the owner and
  // stops the player.
  p->endReached = 1;
  Release(s);
}

}  // namespace

// ---- the read scheduler ----

u8 _SM_BUF_CHECK(SM_PLAYER* p) {
  // Movie players have no channel and need no reads. The result is 1 while a read is under way or
  // was just made, which the idle pass counts for the monitor's disk meter.
  if (!p || !p->channel) return 0;
  // One read at a time for each player.
  if (p->inFlight) return 1;
  SM_READ_BUFFER* issue = nullptr;
  {
    std::lock_guard<std::mutex> g(LockOf(p));
    SM_SEGMENT* s = p->waitingSegment;
    // The search starts where data is needed soonest: the waiting segment, then the playing one,
    // then the start of the selection.
    if (!s) s = p->playing && p->playingSegment ? p->playingSegment.load() : p->selFirst;
    // Looks only as far ahead as there are buffers: with two buffers and segment 3 playing, at 3
    // and 4. After the last selected segment it wraps to the first.
    for (u32 looked = 0; s && looked < p->bufferCount; ++looked, s = NextOf(p, s)) {
      if (s->buffer) continue;
      SM_READ_BUFFER* pick = nullptr;
      // After a stop the links are gone but the data is still there. First frame and length must
      // both match before a buffer is taken back without a read.
      for (SM_READ_BUFFER* b = p->buffers; b && !pick; b = b->next)
        if (!b->segment && b->state == SM_BUF_LOADED && b->firstFrame == s->firstFrame && b->frames == s->frames)
          pick = b;
      if (pick) {  // it still holds this segment
        pick->segment = s;
        s->buffer = pick;
        continue;
      }
      if (!p->data) break;  // a 'snd ' player has only its loaded buffer
      for (SM_READ_BUFFER* b = p->buffers; b && !pick; b = b->next)
        if (!b->segment) pick = b;
      if (!pick) break;
      if (u64(s->frames) * p->frameBytes > pick->capacity) continue;
      // Reserves the buffer through its own link to the segment, while the segment's link stays
      // empty until ReadDone. Playback therefore cannot start on data still being read.
      pick->state = SM_BUF_EMPTY;
      pick->firstFrame = s->firstFrame;
      pick->frames = s->frames;
      // Computed in 64 bits: with data at offset 44 and 4 bytes a frame, frame 44100 lies at byte
      // 176444.
      pick->position = p->info.dataOffset + u64(p->frameBytes) * s->firstFrame;
      pick->segment = s;
      p->inFlight = pick;
      issue = pick;
      break;
    }
  }
  // The read starts outside the lock, since ReadDone takes the same lock, at once for a
  // synchronous read.
  if (!issue) return 0;
  const u32 bytes = issue->frames * p->frameBytes;
  if (gSMPREF.asyncReads) {
    u32 word;
    {
      std::lock_guard<std::mutex> g(gReadsLock);
      word = ++gReadWord;
      // Entered before the read is issued, as AsyncDone ignores a word it cannot find.
      gReads[word] = issue;
    }
    if (!FT_ASYNC_READOBJ(p->data, issue->position, bytes, issue->data, 0, AsyncDone, word)) {
      {
        std::lock_guard<std::mutex> g(gReadsLock);
        gReads.erase(word);
      }
      ReadDone(issue, false);
      return 0;
    }
    return 1;
  }
  const bool ok = FT_SET_FPOS(p->data, issue->position) && FT_R_READOBJ(p->data, bytes, issue->data);
  ReadDone(issue, ok);
  return 1;
}

// ---- the module ----

void SM_SET_MOVIE_PROCS(const SM_MOVIE_PROCS* procs) { gMovie = procs ? *procs : SM_MOVIE_PROCS{}; }

// Can be called at any time: SM_OPEN and SM_OUT_NEW do so, and the module starts with the first of
// them.
u8 SM_INIT() {
  if (gSM) return 1;
  struct Row {
    const char *ext, *name;
    OSTYPE type;
  };
  static const Row kTypes[] = {
      {"aiff", "Audio Interchange File Format", FOURCC("AIFF")}, {"aif", "Audio Interchange File Format", FOURCC("AIFF")},
      {"sd", "SoundDesigner Format", FOURCC("Sd2f")},           {"wav", "Windows WAVE Format", FOURCC("WAVE")},
      {"sfil", "Macintosh Format", FOURCC("sfil")},             {"dv", "DV Video + Audio", FOURCC("dvc!")},
  };
  // Outlives _SM_KILL, so a second start does not register the types again.
  static bool typesRegistered = false;
  if (!typesRegistered) {
    typesRegistered = true;
    for (const Row& r : kTypes) FT_FILETYPE_REGISTER(r.type, PStr(r.ext), PStr(r.name));
  }
  if (!SND_AVAILABLE()) {
    Str255 text;
    GET_IND_STRING(text, 4506, 1);
    ZK_CORE_ERROR(PStr("Sound Manager"), -1, text);
    return 0;
  }
  // Must be set before the filler and the monitor start: SM_OUT_NEW calls back into SM_INIT, which
  // then returns at once, and the monitor does not open without it.
  gSM = new (std::nothrow) SM_MODULE{};
  if (!gSM) return 0;
  DefaultPrefs();
  FT_PREFS_READ(&gSMPREF, sizeof gSMPREF, PStr("Sound System"), ap.settingsSubFolder, 0, nullptr, nullptr);
  if (gSMPREF.silenceFiller) _SM_SILENCE_START();
  gSM->idleHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_SM_IDLE, 0, 3, PStr("SM"), 1);
  gSM->exitHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_SM_KILL, 0, ZK_HOOK_EXIT_AFTER_GUI, PStr("SM"), 0);
  ZK_CORE_VAR_REGISTER(PStr("Sound Manager"), 4, 1);
  if (gSMPREF.monitorWindow) _SM_MONI_NEW();
  return 1;
}

void _SM_KILL(u32) {
  if (!gSM) return;
  if (gSM->monitor && ZK_WIND_EXISTS(gSM->monitor)) ZK_WIND_KILL(gSM->monitor);
  gSM->monitor = nullptr;
  // Each close unlinks the head, which moves the list on and ends the loop. SM_CLOSE does nothing
  // without the module, so the module is deleted only at the end.
  while (gSM->players) {
    SM_PLAYER* p = gSM->players;
    SM_CLOSE(&p);
  }
  FT_PREFS_WRITE(&gSMPREF, sizeof gSMPREF, PStr("Sound System"), ap.settingsSubFolder, 0, nullptr);
  _SM_SILENCE_STOP();
  _SM_SND_STOP_ALL();
  if (gSM->idleHook) ZK_CORE_HOOK_UNREGISTER(gSM->idleHook);
  if (gSM->exitHook) ZK_CORE_HOOK_UNREGISTER(gSM->exitHook);
  delete gSM;
  gSM = nullptr;
}

// ---- opening and closing ----

namespace {

// Only unlinks and deletes: the channel, buffers, file and monitor slot must have been dealt with
// before.
void DeletePlayer(SM_PLAYER* p) {
  MEM_LLD_UNLINK(p, &gSM->players);
  delete p;
}

// Takes the first free slot. When all 18 are taken the player keeps -1 and works as usual, but the
// monitor does not show it.
void TakeSlot(SM_PLAYER* p) {
  p->monitorSlot = -1;
  for (i32 i = 0; i < 18; ++i)
    if (!gSM->monitorSlots[i]) {
      gSM->monitorSlots[i] = p;
      p->monitorSlot = i;
      return;
    }
}

void Opened(SM_PLAYER* p) {
  // The owner hears of the player before it is marked open, so transport calls made from this
  // event return 0. SM_REW needs the mark and comes after it.
  Send(p, SM_EV_OPENED);
  p->open = 1;
  SM_REW(p);
  gSM->lastError = 0;
  TakeSlot(p);
}

}  // namespace

// Returns null on failure, after undoing the steps already taken. The file record is copied into
// the player, so the caller's need not last.
SM_PLAYER* SM_OPEN(const ZK_FSPEC* file, i16 outputChannel, i16 outputDevice, u8 loadWhole, SM_OWNER_PROC owner,
                   uintptr_t userWord) {
  if (!SM_INIT() || !file) return nullptr;
  auto* p = new (std::nothrow) SM_PLAYER{};
  if (!p) {
    gSM->lastError = 2;
    return nullptr;
  }
  // Linked first, so that DeletePlayer fits every failure below.
  MEM_LLD_LINK_BEFORE(p, &gSM->players);
  p->owner = owner;
  p->userWord = userWord;
  p->monitorSlot = -1;
  p->file = *file;
  if (SM_INFO(&p->file, &p->info) != 0) {
    ZK_CORE_MESSAGE(PStr("SM_INFO failed"), 0, nullptr, nullptr, 0, 1);
    DeletePlayer(p);
    return nullptr;
  }
  p->loadWhole = loadWhole;
  p->totalFrames = p->selEnd = p->info.sampleFrames;
  p->volume = 0x01000100;
  p->frameBytes = p->info.bytesPerFrame;
  switch (p->info.kind) {
    case SM_KIND_SND:
      p->hook = SndHook;
      // A 'snd ' player has no open file to read from later, so BufInit must load all of it into
      // one buffer.
      p->loadWhole = 1;
      break;
    // A movie player gets no hook, buffers or channel, which is why the transport functions test
    // for the movie before they use the channel.
    case SM_KIND_MOVIE: {
      const u32 component = _SM_GET_OUTPUT_COMPONENT(u16(outputDevice), outputChannel, 2, nullptr, nullptr);
      p->movie = gMovie.open ? gMovie.open(&p->file, component) : nullptr;
      if (!p->movie) {
        DeletePlayer(p);
        return nullptr;
      }
      Opened(p);
      return p;
    }
    default:
      p->hook = FileHook;
  }
  if (!p->hook(p, 105, nullptr)) {
    DeletePlayer(p);
    return nullptr;
  }
  if (!BufInit(p)) {
    p->hook(p, 104, nullptr);
    DeletePlayer(p);
    return nullptr;
  }
  p->channel = SM_OUT_NEW(u16(outputDevice), outputChannel, i16(p->info.channels), PlayDone,
                          reinterpret_cast<uintptr_t>(p));
  if (!p->channel) {
    p->hook(p, 104, nullptr);
    FreeBuffers(p);
    DeletePlayer(p);
    return nullptr;
  }
  SM_OUT_SETUP_BY_INFO(p->channel, &p->info);
  // AIFC marks its byte order in the compression type.
  if (p->info.kind == SM_KIND_AIFF && p->info.compression == FOURCC("sowt"))
    SM_OUT_SETUP_BY_PARAM(p->channel, p->info.sampleRate, i16(p->info.channels), p->info.bits, FOURCC("sowt"));
  Opened(p);
  return p;
}

// Succeeds without doing anything on a null player. Otherwise it waits for a read in flight before
// anything is freed, and clears the caller's pointer at the end.
u8 SM_CLOSE(SM_PLAYER** var) {
  if (!var || !*var || !gSM) return 1;
  SM_PLAYER* p = *var;
  if (p->monitorSlot >= 0) gSM->monitorSlots[p->monitorSlot] = nullptr;
  if (p->inFlight) WaitForRead(p);
  ForgetReads(p);
  // Tells the idle pass, which may be sending an event at this moment, that a player went away.
  gSM->closedInCallback = 1;
  if (p->open) {
    SM_STOP(p);
    if (p->channel) {
      // The channel goes first because it plays from the buffers, which are freed last.
      SM_OUT_KILL(&p->channel);
      if (p->hook) p->hook(p, 104, nullptr);
      FreeBuffers(p);
    } else if (p->movie) {
      if (gMovie.dispose) gMovie.dispose(p->movie);
      p->movie = nullptr;
    }
  }
  // The owner's last event; the player is still allocated while it runs.
  Send(p, SM_EV_CLOSED);
  DeletePlayer(p);
  *var = nullptr;
  return 1;
}

// ---- transport ----

u8 SM_STOP(SM_PLAYER* p) {
  if (!p || !p->open) return 0;
  p->paused = 0;
  p->endReached = 0;
  p->underrun = 0;
  // Kept so that the owner hears of a stop only if the player was playing.
  const u8 was = p->playing;
  if (p->movie) {
    if (gMovie.command) gMovie.command(p->movie, 2, 0);
  } else if (p->channel) {
    // Silenced for the stop. The hold is released as well, or a player stopped while paused would
    // start held, and then the volume returns for the next start.
    SM_OUT_VOLUME(p->channel, 0);
    SM_OUT_STOP(p->channel);  // no completion runs after this
    SM_OUT_HOLD(p->channel, 0);
    SM_OUT_VOLUME(p->channel, p->volume);
    p->playingSegment = nullptr;
    p->waitingSegment = nullptr;
    // Drops the links but keeps the data, so starting again at the same place may need no read.
    ReleaseAll(p);
  }
  if (was) Send(p, SM_EV_STOPPED);
  p->playing = 0;
  return 1;
}

u8 SM_START(SM_PLAYER* p) {
  if (!p || !p->open) return 0;
  // On a paused player a start means resume, and SM_PAUSE toggles. On a playing one it restarts
  // from the start of the selection.
  if (p->paused) {
    SM_PAUSE(p);
    return 1;
  }
  if (p->playing) {
    SM_STOP(p);
    _SM_BUF_CHECK(p);
  }
  p->endReached = 0;
  p->playing = 0;
  p->paused = 0;
  p->underrun = 0;
  if (p->movie) {
    p->playing = gMovie.command ? gMovie.command(p->movie, 1, 0) : 0;
  } else {
    // Copied at each start, so a changed setting does not affect sound already playing.
    p->repeatOnUnderrun = gSMPREF.repeatOnUnderrun;
    if (!p->selFirst) return 0;
    const u32 start = ZK_DATE_GET_MSEC();
    // Waits up to 5 seconds for the first segment. A synchronous read is done within one pass; an
    // asynchronous one needs the check call to deliver its completion.
    while (!p->selFirst->buffer && ZK_DATE_GET_MSEC() - start < 5000) {
      _SM_BUF_CHECK(p);
      if (p->inFlight) _FT_ASYNC_CHECK();
    }
    if (!p->selFirst->buffer) return 0;
    SM_OUT_VOLUME(p->channel, p->volume);
    BufStart(p, p->selFirst);
  }
  if (p->playing) Send(p, SM_EV_STARTED);
  return p->playing;
}

u8 SM_PAUSE(SM_PLAYER* p) {
  if (!p || !p->open || !p->playing) return 0;
  const bool wasPaused = p->paused;
  if (p->movie) {
    if (gMovie.command) gMovie.command(p->movie, 4, wasPaused ? 0 : 1);
  } else if (wasPaused) {
    // The time held does not count as played.
    const u64 now = SND_DEVICE_FRAMES(SND_CHANNEL_DEVICE(p->channel->channel));
    // Paused at device frame 48000 and resumed at 60000, a start of 10000 becomes 22000: 38000
    // frames count as played before and after.
    p->startDeviceFrame = p->startDeviceFrame + (now - p->pausedAtDeviceFrame);
    SM_OUT_HOLD(p->channel, 0);
  } else {
    // Must come before the paused mark is set, since the position is only computed while not
    // paused. Queries during the pause return this stored value.
    SM_GET_PROPERTY(p, 1, nullptr);  // the position as it stands
    p->pausedAtDeviceFrame = SND_DEVICE_FRAMES(SND_CHANNEL_DEVICE(p->channel->channel));
    SM_OUT_HOLD(p->channel, 1);
  }
  p->paused = !wasPaused;
  Send(p, wasPaused ? SM_EV_RESUMED : SM_EV_PAUSED);
  return 1;
}

u8 SM_REW(SM_PLAYER* p) {
  if (!p || !p->open) return 0;
  if (p->movie) {
    if (gMovie.command) gMovie.command(p->movie, 3, 0);
    return 1;
  }
  // Resets the loop count and the start position but does not move sound that is already playing.
  // The stored position follows only when the player is not playing.
  p->loopPasses = 0;
  p->playedStartFrame = p->selFirst ? std::max(p->selFirst->firstFrame, p->selStart) : 0;
  if (!p->playing) {
    p->positionFrames = SM_AF2VF(p->info.sampleRate, p->playedStartFrame);
    p->positionTime = SMPTE_FRAMES2TIME(p->positionFrames);
  }
  return 1;
}

u8 SM_PREROLL(SM_PLAYER* p) {
  if (!p || !p->open) return 0;
  if (p->playing) SM_STOP(p);
  if (p->movie) return gMovie.command ? gMovie.command(p->movie, 5, 0) : 0;
  // Begins loading the first selected segment, so that a later SM_START has less to wait for.
  _SM_BUF_CHECK(p);
  return 1;
}

u8 SM_SET_PITCH(SM_PLAYER* p, u32 pitch) {
  if (!p || !p->open) return 0;
  if (p->movie) return gMovie.setProperty ? gMovie.setProperty(p->movie, 4, &pitch) : 0;
  if (p->playing && !p->paused) {
    // The position goes on from where the old pitch took it.
    SM_GET_PROPERTY(p, 1, nullptr);
    // Needed because SM_GET_PROPERTY applies the current pitch to all time since the start.
    // Without a new start point, doubling the pitch after 10 seconds would make the position jump
    // to 20.
    p->playedStartFrame = SM_VF2AF(p->info.sampleRate, p->positionFrames);
    p->startDeviceFrame = SND_DEVICE_FRAMES(SND_CHANNEL_DEVICE(p->channel->channel));
  }
  return SM_OUT_PITCH(p->channel, pitch);
}

u8 SM_GET_PLAY_STATUS(SM_PLAYER* p) { return p && p->open && p->playing ? 1 : 0; }

// 1 gives the time code and 2 the frame number. A null pointer just brings the stored position up
// to date, as SM_PAUSE and SM_SET_PITCH do.
u8 SM_GET_PROPERTY(SM_PLAYER* p, u16 id, u32* out) {
  if (!p || !p->open || (id != 1 && id != 2)) return 0;
  if (p->movie) return gMovie.getProperty ? gMovie.getProperty(p->movie, id == 1 ? 6 : 7, out) : 0;
  if (p->playing && !p->paused) {
    SND_DEVICE* d = SND_CHANNEL_DEVICE(p->channel->channel);
    const u64 now = SND_DEVICE_FRAMES(d);
    const u64 played = now > p->startDeviceFrame ? now - p->startDeviceFrame : 0;
    const u32 rate = SND_DEVICE_RATE(d);
    // Time comes from the device's clock: 96000 frames at 48000 Hz and 25 frames per second are 50
    // video frames, and a pitch of 0x8000 halves that to 25.
    f64 elapsed = rate ? f64(played) / rate * gFPS : 0;
    elapsed *= f64(p->channel->pitch.load()) / 65536.0;
    if (elapsed < 0) elapsed = 0;
    p->positionFrames = SM_AF2VF(p->info.sampleRate, p->playedStartFrame) + u32(elapsed);
    p->positionTime = SMPTE_FRAMES2TIME(p->positionFrames);
  }
  if (out) *out = id == 1 ? p->positionTime : p->positionFrames;
  return 1;
}

u8 SM_SET_PROPERTY(SM_PLAYER* p, u16 id, const u32* value) {
  if (!p || !p->open || !value || (id != 1 && id != 2)) return 0;
  if (p->movie) return gMovie.setProperty ? gMovie.setProperty(p->movie, id == 1 ? 6 : 7, value) : 0;
  const u32 frame = id == 1 ? SMPTE_TIME2FRAMES(value) : *value;
  // Moving the position means selecting from there to the end, which also turns looping off.
  SM_SET_SELECTION_VF(p, frame, 0, 0, 0, 0, 0);
  return 1;
}

u8 SM_SET_SELECTION_VF(SM_PLAYER* p, u32 start, u32 end, u32 a, u32 b, u32 loopCount, u32 loopMode) {
  if (!p || !p->open) return 0;
  if (p->movie) {
    // An end of zero means the end of the movie, and the two ends are put in order.
    const u32 range[2] = {std::min(start, end ? end : p->info.videoFrames),
                          std::max(start, end ? end : p->info.videoFrames)};
    return gMovie.setProperty ? gMovie.setProperty(p->movie, 17, range) : 0;
  }
  const u32 r = p->info.sampleRate;
  // A zero end is passed on as zero, which SM_SET_SELECTION_AF reads as the end of the file.
  return SM_SET_SELECTION_AF(p, SM_VF2AF(r, start), end ? SM_VF2AF(r, end) : 0, SM_VF2AF(r, a), SM_VF2AF(r, b),
                             loopCount, loopMode);
}

u8 SM_SET_SELECTION_AF(SM_PLAYER* p, u32 start, u32 end, u32, u32, u32 loopCount, u32 loopMode) {
  if (!p || !p->open) return 0;
  if (p->movie) {
    const u32 loop = loopMode == 1;
    if (gMovie.setProperty) gMovie.setProperty(p->movie, 12, &loop);
    return 1;
  }
  if (end == 0) end = p->totalFrames;
  p->loopCount = loopCount;
  p->loopMode = loopMode;
  const u32 lo = std::min(start, end), hi = std::max(start, end);
  // An empty selection, such as 500 to 500, selects the whole file and turns looping off.
  if (lo == hi || hi == 0) {
    p->selStart = 0;
    p->selEnd = p->totalFrames;
    p->loopMode = 0;
  } else {
    p->selStart = lo;
    p->selEnd = std::min(hi, p->totalFrames);
  }
  // These stay as the result when no segment holds the start or the end.
  SM_SEGMENT* first = p->segments;
  SM_SEGMENT* last = LastSegment(p);
  for (SM_SEGMENT* s = p->segments; s; s = s->next) {
    // With segments of 44100 frames, a start at 44100 falls in the second segment, and an end at
    // 88200 also in the second, not the third.
    if (p->selStart >= s->firstFrame && p->selStart < s->firstFrame + s->frames) first = s;
    // The end is exclusive: the segment holding its last frame.
    if (p->selEnd > s->firstFrame && p->selEnd <= s->firstFrame + s->frames) last = s;
  }
  p->selFirst = first;
  p->selLast = last;
  // While playing, the buffer links are in use and stay; PlayDone follows the new selection from
  // its next completion.
  if (!p->playing) {
    ReleaseAll(p);
    SM_REW(p);
  }
  return 1;
}

void SM_GET_VULEVEL(SM_PLAYER* p, u8* right, u8* left) {
  u8 l = 0, r = 0;
  if (p && p->open && p->playing && !p->paused && !p->endReached) {
    if (p->movie) {
      u32 v = 0;
      // The movie packs both levels into one value: left in bits 16 to 23, right in the low byte.
      if (gMovie.getProperty && gMovie.getProperty(p->movie, 5, &v)) l = u8(v >> 16), r = u8(v);
    } else {
      SM_OUT_GET_VU(p->channel, &l, &r);
    }
  }
  if (right) *right = r;
  if (left) *left = l;
}

// ---- the idle pass ----

void _SM_IDLE(u32) {
  if (!gSM) return;
  gSM->channelPlayers = gSM->readingPlayers = 0;
  _SM_SND_PLAYING();  // frees the finished sound-resource plays
  for (SM_PLAYER* p = gSM->players; p;) {
    // Taken before any event is sent, as the owner may close this player in its handler.
    SM_PLAYER* next = p->next;
    if (p->channel) {
      ++gSM->channelPlayers;
      if (_SM_BUF_CHECK(p)) ++gSM->readingPlayers;
    }
    SM_SEGMENT* w = p->waitingSegment;
    // Only a first filter, true also when the segment has no buffer while another is being read;
    // BufStart makes the full check.
    if (w && w->buffer != p->inFlight.load()) {
      if (BufStart(p, w)) {
        p->waitingSegment = nullptr;
        // The exchange makes sure one underrun sends one event.
        if (p->underrun.exchange(0)) Send(p, SM_EV_RESTARTED);
      }
    }
    if (p->movie) {
      u32 on = 1;
      if (!p->playing) {
        p = next;
        continue;
      }
      // Starts as 1, so a movie that gives no answer does not count as ended.
      if (gMovie.getProperty && gMovie.getProperty(p->movie, 13, &on) && !on) p->endReached = 1;
    }
    if (p->playing && p->endReached) {
      p->endReached = 0;
      // SM_CLOSE sets this again if the owner closes a player in the event. The pass then ends,
      // because this player or the next may be gone; the rest wait for the next pass.
      gSM->closedInCallback = 0;
      Send(p, SM_EV_END);
      if (gSM->closedInCallback) return;
      if (p->playing) SM_STOP(p);
    }
    p = next;
  }
}

u8 SM_CHANNEL_PREFS_INIT(SM_CHANNEL_SETUP* setup) {
  if (!setup) return 0;
  // Devices are numbered from 1, so this is the first one.
  setup->outputDevice = 1;
  // The capture settings' defaults come with audio capture; until then zero.
  std::memset(setup->capture, 0, sizeof setup->capture);
  return 1;
}
