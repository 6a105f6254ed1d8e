/*
 * Plays, edits and saves movies through objects that each own a worker thread, while an idle hook
 * talks to the owner. Property and command calls mostly set request bits or queue tasks. The
 * worker takes queued tasks in order, runs them and moves them to a done list, from which the idle
 * pass takes one per object, reports it through the owner's hook and then serves pending requests.
 * The critical section guards both task lists and the count of running tasks, and movieLock keeps
 * worker tasks and direct calls apart on the movie. Disposal is asynchronous: an end task stops
 * the worker, and a later idle pass frees the object once its thread has ended and both lists are
 * empty.
 */
#include "media/qtthing/qtthing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/core/core.h"
#include "core/def/def.h"
#include "core/msg/msg.h"
#include "core/timers/timers.h"
#include "core/tools/tools.h"
#include "media/qt/qt.h"
#include "media/qtthing/qtthing_context.h"
#include "media/qtthing/qtthing_extract.h"
#include "media/qtthing/qtthing_media.h"
#include "media/qtthing/qtthing_track.h"
#include "platform/movie/play.h"
#include "platform/movie/playsound.h"
#include "platform/movie/writer.h"

// Doubly linked list of live objects, oldest first. Create appends, Cleanup unlinks, and the idle
// hook walks it.
ZK_QT_THING* gZK_QT_LIST = nullptr;
// Handle of the idle hook. Zero means not registered yet, which keeps _ZK_QT_INIT from registering
// it twice.
u32 gZK_QT_IDLE = 0;

namespace {

constexpr u32 kBehaQtFlags = 40;
// The setting holds the bit pattern of a float: the largest play rate in percent. Zero or less
// means no limit.
constexpr u32 kBehaMaxRate = 1412;

void Log(const char* line, i32 code) {
  if (!gZK_QT_PREFS[0]) return;
  u8 module[256];
  // A Pascal string counts its length in one byte, so 255 characters is the most it can hold. With
  // the length byte that fills the buffer exactly, and longer lines are cut.
  const size_t n = std::min<size_t>(std::strlen(line), 255);
  module[0] = u8(n);
  std::memcpy(module + 1, line, n);
  ZK_CORE_MESSAGE(module, code, nullptr, PStr("ZKQT"), 0, 2);
}

// Message numbers used here: 0 created, 1 opened or ready, 2 disposed, 3 saved, 5 content or
// duration changed, 6 position or timecode, 7 playing flag, 8 loaded, 9 loaded after a reload, 12
// scanned, 13 extracted. Without a hook the result is 0.
u32 Send(ZK_QT_THING* t, u32 message, u32 value, i32 result, void* pointer, u32 word) {
  return t->hook ? t->hook(t, message, value, result, pointer, word, t->userWord) : 0;
}

// The payload is copied into the same allocation, right behind the task header, so callers may
// pass the address of a local. A 0 return means the allocation failed and nothing was queued.
u8 Queue(ZK_QT_THING* t, u32 kind, u32 flags, const void* data, u32 size) {
  auto* task = static_cast<ZK_QT_TASK*>(std::calloc(1, sizeof(ZK_QT_TASK) + size));
  if (!task) return 0;
  task->kind = kind;
  task->flags = flags;
  task->size = size;
  if (size) std::memcpy(task->Data(), data, size);
  ZK_ASYNC_CRITSECT_ENTER(t->cs);
  // Walks to the tail so that tasks run in the order they were queued. An empty list leaves at on
  // the head pointer itself.
  ZK_QT_TASK** at = &t->queued;
  ZK_QT_TASK* last = nullptr;
  while (*at) {
    last = *at;
    at = &(*at)->next;
  }
  task->prev = last;
  *at = task;
  ZK_ASYNC_CRITSECT_LEAVE(t->cs);
  // One signal per task matches the worker, which pops one task per wait.
  ZK_ASYNC_SEMA_SIGNAL(t->sema);
  return 1;
}

// While the worker is alive the caller must hold the critical section. The links are cleared
// because the task is next hung at the tail of another list, where its next pointer must be null.
ZK_QT_TASK* PopFirst(ZK_QT_TASK** head) {
  ZK_QT_TASK* t = *head;
  if (!t) return nullptr;
  *head = t->next;
  if (*head) (*head)->prev = nullptr;
  t->next = t->prev = nullptr;
  return t;
}

void FreeList(ZK_QT_TASK** head) {
  while (ZK_QT_TASK* t = PopFirst(head)) std::free(t);
}

// Movie time to the object's frames: converted to its time scale, the low
// 32 bits divided by the frame duration. A time mode without a rate never
// reaches the object (property 7 refuses it), but a duration of 0 still
// gives frame 0.
u32 FramesOf(const ZK_QT_THING* t, i64 movieTime) {
  if (!t->movie || !t->movie->timeScale || !t->frameDuration || movieTime < 0) return 0;
  // The 128-bit product keeps long movies from overflowing. At 30000 units per second and 1001 per
  // frame, time 1200 in a movie of scale 600 becomes 60000, and 60000 / 1001 gives frame 59.
  const u64 v = u64((unsigned __int128)movieTime * t->timeScale / t->movie->timeScale);
  return u32(v) / t->frameDuration;
}

// Inverse of FramesOf, rounded down. When both time scales are equal the trip is exact: frame 59
// with a frame duration of 1001 is time 59059, which FramesOf turns back into 59.
i64 MovieTimeOfFrames(const ZK_QT_THING* t, u32 frames) {
  if (!t->movie || !t->timeScale) return 0;
  return i64((unsigned __int128)frames * t->frameDuration * t->movie->timeScale / t->timeScale);
}

u32 DurationFrames(const ZK_QT_THING* t) { return t->movie ? FramesOf(t, i64(t->movie->duration)) : 0; }

u8 SetTimeMode(ZK_QT_THING* t, u32 mode) {
  u32 num = 0, den = 0;
  t->timeMode = mode;
  // "Global Setting" and "Anything" have no rate: their frame duration
  // would be 0, so scale and duration stay as they were.
  if (DEF_DATAFORMATS_TIMEBASE_INFO(mode, nullptr, nullptr, &num, &den) && num && den) {
    // The rate is num / den frames per second, so a second has num units and a frame lasts den of
    // them.
    t->timeScale = num;
    t->frameDuration = den;
  }
  return 1;
}

// An empty string stands for a location that has no path, and callers test for that.
std::string PathOf(const ZK_FSPEC& l) {
  std::string p;
  if (!FT_FSSpec_TO_POSIX(&l, &p)) return {};
  return p;
}

bool HasSound(const MOVIE_MODEL* m) {
  for (const MOVIE_TRACK& t : m->tracks)
    if (t.enabled && t.media.handler == FOURCC("soun")) return true;
  return false;
}

// The movie's sound follows its time base: made on the default output when
// a movie with sound first plays, fed at each movie task and transport call.
void SoundStep(ZK_QT_THING* t) {
  MOVIE_MODEL* m = t->movie;
  if (!m) return;
  if (!t->sound && MOVIE_TIMEBASE_GET_RATE(m) != 0 && HasSound(m) && SND_AVAILABLE())
    t->sound = MOVIE_SOUND_NEW(m, SND_DEVICE_GET(0));
  // Runs at rate 0 as well, because StopMovie reaches an existing sound object through this call.
  if (t->sound) MOVIE_SOUND_TASK(t->sound);
}

// The movie's tasks: the frame due, its timecode, its sound. A playing
// movie's frames are drawn as they come due; between them only its sound is
// fed (drawing again at a moved time would decode the same frame again).
void MovieTasks(ZK_QT_THING* t, bool draw = true) {
  if (draw) {
    MOVIE_MODEL_PLAY_TASK(t->movie);
    _ZK_QT_TC_DRAW(t);
  }
  SoundStep(t);
}

void StopMovie(ZK_QT_THING* t) {
  if (!t->movie) return;
  // The rate must be 0 before the sound step, or the sound would be serviced as if the movie were
  // still running.
  MOVIE_TIMEBASE_SET_RATE(t->movie, 0);
  SoundStep(t);
}

void StartMovie(ZK_QT_THING* t, i32 rate) {
  MOVIE_MODEL* m = t->movie;
  // Looping may have been set before the movie was loaded, so the object's state is copied to the
  // model at each start.
  m->looping = (t->state & ZK_QT_STATE_LOOP) ? 1 : 0;
  if (MOVIE_TIMEBASE_DONE(m)) {
    // A movie started at its end plays again from the other end.
    i64 start, end;
    MOVIE_TIMEBASE_SEGMENT(m, &start, &end);
    MOVIE_TIMEBASE_SET_TIME(m, rate < 0 ? end : start);
  }
  MOVIE_TIMEBASE_SET_RATE(m, rate);
  SoundStep(t);
}

// Runs on the worker with movieLock held by RunTask. The payload is what ZK_QT_STORE packs: the
// location, then an options byte, then a byte handed to the media flush.
i32 Save(ZK_QT_THING* t, ZK_QT_TASK* task) {
  ZK_FSPEC l;
  std::memcpy(&l, task->Data(), sizeof l);
  const u8 options = task->Data()[sizeof l];
  const std::string path = PathOf(l);
  if (path.empty() || !t->movie) return -1;
  _ZK_QT_TRACK_MEDIA_FLUSH_LOCKED(t, task->Data()[sizeof l + 1]);
  // Writing over the file that holds the movie's own samples would lose them.
  char* target = realpath(path.c_str(), nullptr);
  for (const std::string& f : MOVIE_WRITE_SAMPLE_FILES(t->movie)) {
    char* own = realpath(f.c_str(), nullptr);
    const bool same = own && target && std::strcmp(own, target) == 0;
    std::free(own);
    if (same) {
      std::free(target);
      ZK_CORE_ERROR(PStr("[ZKQT] CreateMovieStorage Error"), -1, PStr("_ZK_QT_TASK_DO_SAVE"));
      return -1;
    }
  }
  std::free(target);
  // The movie is written beside the target under a hidden name and renamed
  // over it: a process killed during the write leaves the last stored movie
  // whole (a recording stores its movie each second). A locked target is
  // replaced only with option 1, and keeps its mode.
  struct stat st{};
  const bool exists = stat(path.c_str(), &st) == 0;
  i32 e = MOVIE_ERR_FILE;
  if (!exists || (options & 1) || access(path.c_str(), W_OK) == 0) {
    const size_t slash = path.rfind('/');
    // "/a/b.mov" becomes "/a/.b.mov.saving". Staying in the same directory keeps the rename on one
    // file system. Without a slash, npos + 1 wraps to 0, so the prefix is empty and the whole path
    // is the name.
    const std::string temporary = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".saving";
    e = MOVIE_WRITE_FILE(t->movie, temporary, MOVIE_WRITE_COPY);
    // The mask keeps the permission, set-id and sticky bits and drops the file type bits of
    // st_mode.
    if (e == MOVIE_OK && exists) chmod(temporary.c_str(), st.st_mode & 07777);
    if (e == MOVIE_OK && rename(temporary.c_str(), path.c_str()) != 0) e = MOVIE_ERR_FILE;
    // Removes a partial or unrenamed temporary file, and the previous target stays as it was.
    if (e != MOVIE_OK) unlink(temporary.c_str());
  }
  if (e != MOVIE_OK) {
    ZK_CORE_ERROR(PStr("[ZKQT] CreateMovieStorage Error"), e, PStr("_ZK_QT_TASK_DO_SAVE"));
    return -1;
  }
  QT_MARK_MOVIE_FILE(path.c_str());
  return 0;
}

// Opens into readMovie and leaves t->movie alone. The idle pass installs or merges the result in
// HandDone, so this can run without movieLock while the current movie is in use.
i32 Read(ZK_QT_THING* t) {
  const std::string path = PathOf(t->location);
  struct stat st{};
  if (path.empty() || stat(path.c_str(), &st) != 0 || st.st_size == 0) return -1;
  MOVIE_MODEL* m = nullptr;
  const i32 e = MOVIE_MODEL_OPEN(path, &m);
  if (e == MOVIE_OK) t->readMovie = m;
  return i32(i16(e));
}

// Runs on the worker thread. Tasks that touch t->movie take movieLock, and results stay in the
// task until the idle pass reads them.
void RunTask(ZK_QT_THING* t, ZK_QT_TASK* task) {
  switch (task->kind) {
    case ZK_QT_TASK_SAVE: {
      std::lock_guard<std::mutex> g(t->movieLock);
      task->result = Save(t, task);
      break;
    }
    case ZK_QT_TASK_OPEN:
    case ZK_QT_TASK_RELOAD:
      task->result = Read(t);
      break;
    case ZK_QT_TASK_MOVIE_TASKS:
    case ZK_QT_TASK_PLAY:
    case ZK_QT_TASK_STOP:
    case ZK_QT_TASK_UPDATE:
    case ZK_QT_TASK_GOTO:
    case ZK_QT_TASK_PREROLL: {
      std::lock_guard<std::mutex> g(t->movieLock);
      // The result is still 0 here, because Queue allocates tasks zeroed.
      if (!t->movie) break;
      // A first payload byte other than 0 means feed the sound only. A task without payload, as
      // queued for an explicit tasks request, draws.
      if (task->kind == ZK_QT_TASK_MOVIE_TASKS) MovieTasks(t, !(task->size && task->Data()[0]));
      if (task->kind == ZK_QT_TASK_PLAY) {
        i32 rate;
        std::memcpy(&rate, task->Data(), 4);
        StartMovie(t, rate);
      }
      if (task->kind == ZK_QT_TASK_STOP) StopMovie(t);
      if (task->kind == ZK_QT_TASK_UPDATE) {
        MOVIE_MODEL_UPDATE(t->movie);
        _ZK_QT_TC_DRAW(t);
      }
      if (task->kind == ZK_QT_TASK_GOTO) {
        i64 time;
        std::memcpy(&time, task->Data(), 8);
        // Stopping first keeps the time base from running on from the new position at the old
        // rate.
        StopMovie(t);
        MOVIE_TIMEBASE_SET_TIME(t->movie, time);
      }
      break;
    }
    case ZK_QT_TASK_SCAN:
      task->word1 = task->word2 = 0;
      break;
    case ZK_QT_TASK_EXTRACT: {
      // This is the task's own copy of the request. The completion and message 13 both get this
      // copy, and the struct passed to ZK_QT_DO is not touched.
      auto* request = reinterpret_cast<ZK_QT_EXTRACT_REQUEST*>(task->Data());
      {
        std::lock_guard<std::mutex> g(t->movieLock);
        task->result = _ZK_QT_TASK_EXTRACT(t, request);
      }
      // Called on the worker after movieLock is released, because the mutex is not recursive: a
      // completion that asks for the position through ZK_QT_GET_PROPERTY would otherwise deadlock.
      if (request->completion) request->completion(request, task->result, request->userWord);
      break;
    }
    // Created, ready and end tasks have no work here. They travel through both lists so that their
    // messages reach the owner in order with the others.
    default:
      break;
  }
}

// Tells which tasks make the idle pass hold off. Opening and reloading fill only readMovie, so a
// long read need not stall transport on the movie in use.
bool Counted(u32 kind) { return kind != ZK_QT_TASK_OPEN && kind != ZK_QT_TASK_RELOAD; }

void ThreadDone(_ZKASYNC_* /*record*/, i32 /*status*/, u32 /*reserved*/, u32 refcon) {
  // The thread is given a cookie, not a pointer, so an object that can no longer be found is left
  // alone. ENDED is what lets the idle pass call Cleanup.
  if (auto* t = static_cast<ZK_QT_THING*>(ZK_ASYNC_FIND_COOKIE(refcon))) t->state |= ZK_QT_STATE_ENDED;
}

// Called only from the idle pass, after the thread has ended and both lists have drained, so
// nothing else uses the object's lists or lock. The sound goes before the movie it was made from.
void Cleanup(ZK_QT_THING* t) {
  _ZK_QT_VC_FREE(t);
  MOVIE_SOUND_FREE(&t->sound);
  std::free(t->meter);
  // A movie passed to ZK_QT_CREATE_FROM_MOVIE still belongs to the caller and stays open.
  if (!(t->state & ZK_QT_STATE_CALLERS)) MOVIE_MODEL_CLOSE(&t->movie);
  MOVIE_MODEL_CLOSE(&t->readMovie);
  _ZK_QT_EXTRACTION_FREE(t);
  _ZK_QT_TRACK_MEDIA_FREE(t);
  ZK_ASYNC_CRITSECT_DISPOSE(&t->cs);
  ZK_ASYNC_SEMA_DISPOSE(&t->sema);
  FreeList(&t->queued);
  FreeList(&t->done);
  ZK_ASYNC_UNREGISTER_COOKIE(t->cookie);
  // The first object has no prev, so removing it moves the list head instead.
  if (t->prev) t->prev->next = t->next;
  else if (gZK_QT_LIST == t) gZK_QT_LIST = t->next;
  if (t->next) t->next->prev = t->prev;
  delete t;
  Log("Movie Cleanup", 0);
}

// Proxy tracks: a track whose 'zeqp' item names another track's id stands
// in for it; the named track is disabled and its proxy enabled.
void SwapProxies(MOVIE_MODEL* m) {
  for (MOVIE_TRACK& track : m->tracks) {
    // A named value of 0 means no 'zeqp' item was found. Without this test, a track with id 0
    // would match every ordinary track.
    if (!track.id) continue;
    for (MOVIE_TRACK& other : m->tracks) {
      if (&other == &track) continue;
      u32 named = 0;
      for (const MOVIE_USER_DATA& u : other.userData)
        if (u.type == FOURCC("zeqp") && u.data.size() >= 4) {
          // The id is stored big-endian: bytes 00 00 01 02 name track 258.
          named = u32(u.data[0]) << 24 | u32(u.data[1]) << 16 | u32(u.data[2]) << 8 | u.data[3];
          break;
        }
      if (named != track.id) continue;
      track.enabled = 0;
      other.enabled = 1;
      // The first proxy found for a track wins, and later ones keep their enabled state.
      break;
    }
  }
}

// Moves ownership from readMovie to movie, so the later close of readMovie cannot free the
// installed model. Proxies are swapped before the movie becomes visible to the rest of the object.
void Install(ZK_QT_THING* t) {
  MOVIE_MODEL* m = t->readMovie;
  t->readMovie = nullptr;
  if (t->state & ZK_QT_STATE_PROXIES) SwapProxies(m);
  t->movie = m;
  t->naturalBox = m->naturalBox;
  if (t->timeScale) MOVIE_MODEL_SET_TIME_SCALE(m, t->timeScale);
  m->segmentStart = -1;
  m->segmentDuration = 0;
  MOVIE_TIMEBASE_SET_TIME(m, 0);
  // The next free idle pass turns these bits into the loaded and duration messages.
  t->request |= ZK_QT_REQ_LOADED | ZK_QT_REQ_DURATION;
}

i64 ModDate(const ZK_QT_THING* t, bool* ok) {
  struct stat st{};
  const std::string path = PathOf(t->location);
  *ok = !path.empty() && stat(path.c_str(), &st) == 0;
  // Nanoseconds since the epoch: 2 seconds and 5 nanoseconds give 2000000005. On failure the value
  // is 0 and ok is false, and callers must look at ok.
  return *ok ? i64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : 0;
}

u32 WatchSeconds(const ZK_QT_THING* t) { return t->watchInterval ? t->watchInterval : 10; }

}  // namespace

// What a reload of the grown file added: each track of the movie takes the
// longer table of the track with its id in the newly read movie. The
// samples it had stay where they were (a growing file keeps its start), so
// what is added is the material past the track's end.
u8 _ZK_QT_APPEND_NEW(ZK_QT_THING* t, MOVIE_MODEL* fresh) {
  // The caller must not hold movieLock, which is taken below. Media and edits are moved out of
  // fresh, so afterwards it is only fit to be closed.
  MOVIE_MODEL* m = t->movie;
  if (!m || !fresh) return 0;
  {
  // Extractions on the worker read the same tracks.
  std::lock_guard<std::mutex> g(t->movieLock);
  // Durations are compared and copied between the two movies below, so both must count in the same
  // units.
  MOVIE_MODEL_SET_TIME_SCALE(fresh, m->timeScale);
  u8 appended = 0;
  for (MOVIE_TRACK& track : m->tracks) {
    if (!track.id) continue;
    for (MOVIE_TRACK& other : fresh->tracks) {
      if (other.id != track.id || other.duration <= track.duration) continue;
      if (other.media.samples.size() < track.media.samples.size()) continue;  // not the same material grown
      track.media = std::move(other.media);
      track.edits = std::move(other.edits);
      track.duration = other.duration;
      appended = 1;
    }
  }
  if (!appended) return 0;
  m->fileSize = std::max(m->fileSize, fresh->fileSize);
  // The movie's duration can only grow here. A track that was not extended cannot shorten it.
  for (const MOVIE_TRACK& track : m->tracks) m->duration = std::max<u64>(m->duration, track.duration);
  m->segmentStart = -1;
  m->segmentDuration = 0;
  }
  // Sent after the lock is released, so the hook may read properties that take movieLock.
  Send(t, 5, 0, 0, nullptr, 0);
  return 1;
}

namespace {

void HandDone(ZK_QT_THING* t, ZK_QT_TASK* task) {
  // Bit 0 suppresses the message. ZK_QT_DISPOSE sets it when the owner's pointer is cleared.
  const bool silent = task->flags & 1;
  switch (task->kind) {
    case ZK_QT_TASK_SAVE:
      Log("Saved", task->result);
      if (!silent) Send(t, 3, 0, task->result, nullptr, 0);
      break;
    case ZK_QT_TASK_END:
      Log("Disposed", task->result);
      if (!silent) Send(t, 2, 0, 0, nullptr, 0);
      break;
    case ZK_QT_TASK_CREATED:
      Log("Created", task->result);
      if (!silent) Send(t, 0, 0, task->result, nullptr, 0);
      t->watchDeadline = TIMEOUT_MARK(0, WatchSeconds(t));
      break;
    case ZK_QT_TASK_OPEN:
      if (task->result == 0 && t->readMovie) {
        // Installed before message 1 goes out, so the owner can already ask for the movie inside
        // its hook.
        Install(t);
        bool ok = false;
        // The date at opening is the baseline that the watch in _ZK_QT_IDLE_ONE compares with.
        if (t->state & ZK_QT_STATE_WATCH) t->modDate = ModDate(t, &ok);
      }
      Log("Opened", task->result);
      if (!silent) Send(t, 1, 0, task->result, nullptr, 0);
      break;
    case ZK_QT_TASK_RELOAD:
      t->state |= ZK_QT_STATE_RELOADED;
      if (task->result == 0 && t->readMovie && t->movie) {
        if (t->state & ZK_QT_STATE_PROXIES) SwapProxies(t->readMovie);
        // Extraction state is reset before the tracks it reads from get new sample tables.
        _ZK_QT_EXTRACTION_RESET(t);
        _ZK_QT_APPEND_NEW(t, t->readMovie);
        MOVIE_MODEL_CLOSE(&t->readMovie);
        t->naturalBox = t->movie->naturalBox;
        t->request |= ZK_QT_REQ_LOADED | ZK_QT_REQ_UPDATE | ZK_QT_REQ_DURATION;
      }
      MOVIE_MODEL_CLOSE(&t->readMovie);
      // Replaces the one-day deadline that was set while the reload was under way, on success and
      // failure alike.
      t->watchDeadline = TIMEOUT_MARK(0, WatchSeconds(t));
      Log("Reloading movie Done", task->result);
      break;
    case ZK_QT_TASK_READY:
      if (!silent) Send(t, 1, 0, 0, nullptr, 0);
      break;
    case ZK_QT_TASK_SCAN:
      Log("Scanned", task->result);
      if (!silent) Send(t, 12, 0, task->result, nullptr, task->word1);
      break;
    case ZK_QT_TASK_EXTRACT:
      // The payload is freed as soon as this returns, so a hook that wants to keep the data must
      // copy it.
      if (!silent) Send(t, 13, 0, task->result, task->Data(), 0);
      break;
    default:
      break;
  }
}

// Shared by the three public constructors, which queue their own first task afterwards. Returns
// null with everything undone if the hook, the lock, the semaphore, the cookie or the thread
// cannot be had.
ZK_QT_THING* Create(u32 options, u32 state, ZK_QT_OWNER_HOOK hook, u32 userWord) {
  if (!_ZK_QT_INIT()) return nullptr;
  auto* t = new (std::nothrow) ZK_QT_THING;
  if (!t) return nullptr;
  t->state = state;
  t->hook = hook;
  t->userWord = userWord;
  SetTimeMode(t, QT_TIMEBASE_TIMEMODE(u16(SMPTE_GET_FORMAT())));
  t->sema = ZK_ASYNC_SEMA_CREATE(0, 1000);
  t->cs = ZK_ASYNC_CRITSECT_CREATE();
  t->rate = 0x10000;
  // A threaded object runs play, stop, goto and drawing on the worker. The others do this inside
  // the idle pass. Opening, saving and extraction use the worker either way.
  if ((options & 16) || gZK_QT_PREFS[1]) t->state |= ZK_QT_STATE_THREADED;
  t->cookie = ZK_ASYNC_REGISTER_COOKIE(t);
  if (!t->sema || !t->cs || !t->cookie ||
      !ZK_ASYNC_NEW_THREAD(&t->thread, 0, _ZK_QT_TASK_THREAD, t->cookie, ThreadDone, t->cookie)) {
    ZK_ASYNC_UNREGISTER_COOKIE(t->cookie);
    ZK_ASYNC_CRITSECT_DISPOSE(&t->cs);
    ZK_ASYNC_SEMA_DISPOSE(&t->sema);
    delete t;
    return nullptr;
  }
  // Queued before the object is returned, so message 0 comes ahead of those for tasks its
  // constructor or owner adds.
  Queue(t, ZK_QT_TASK_CREATED, 0, nullptr, 0);
  ZK_QT_THING** at = &gZK_QT_LIST;
  ZK_QT_THING* last = nullptr;
  while (*at) {
    last = *at;
    at = &(*at)->next;
  }
  t->prev = last;
  *at = t;
  return t;
}

// Transport requests stay pending on an inactive object, so commands that should take effect by
// themselves ask for activation too.
void ActivateToo(ZK_QT_THING* t) {
  if (!(t->state & ZK_QT_STATE_ACTIVE)) t->request |= ZK_QT_REQ_ACTIVATE;
}

u8 PlayCommand(ZK_QT_THING* t, const f32* argument, f32 factor) {
  if (argument) {
    // The argument is in percent. With 50 and a factor of 5 the rate is 250, stored as 2.5 in
    // 16.16 fixed point, 0x28000. A null argument plays at normal speed whatever the factor.
    f32 rate = *argument * factor;
    if (rate == 0) {
      t->request |= ZK_QT_REQ_STOP;
      return 1;
    }
    const u32 bits = ZK_CORE_BEHA_U32(kBehaMaxRate);
    f32 max;
    std::memcpy(&max, &bits, 4);
    // The limit applies after the factor and in both directions: with a limit of 200, a rate of
    // -500 becomes -200.
    if (max > 0) rate = std::max(-max, std::min(max, rate));
    t->rate = FLOAT_TO_FIXED(rate / 100.0f);
  } else {
    t->rate = 0x10000;
  }
  t->request |= ZK_QT_REQ_PLAY;
  ActivateToo(t);
  return 1;
}

void GoTo(ZK_QT_THING* t, u32 frames, u32 extra) {
  const u32 duration = DurationFrames(t);
  // Clamps to the last frame: frame 250 of a 100-frame movie becomes 99, and an empty movie gives
  // 0. Command 4 relies on this by passing UINT32_MAX to reach the end.
  if (frames >= duration) frames = duration ? duration - 1 : 0;
  t->goTo = SMPTE_FRAMES2TIME(frames);
  // The update is served in a pass after the jump, so the new position gets drawn even when the
  // movie is stopped.
  t->request |= ZK_QT_REQ_GOTO | ZK_QT_REQ_UPDATE | extra;
  ActivateToo(t);
}

// Channel routing over the sound tracks' channel labels.
void Route(ZK_QT_THING* t) {
  if (!t->movie) return;
  const u32 left = t->lrMask & 0xFFFF, right = t->lrMask >> 16;
  u32 running = 1, handled = 0;
  for (MOVIE_TRACK& track : t->movie->tracks) {
    if (track.media.handler != FOURCC("soun")) continue;
    // The track's layout (at most the 64 labels a record holds).
    std::vector<u32> labels = MOVIE_SOUND_LABELS(track);
    const u32 count = u32(labels.size());
    // The running bit and the count go on across tracks, so the masks address the first 16
    // channels of the whole movie. Channels after those keep their labels.
    for (u32 i = 0; i < count && handled < 16; ++i, ++handled, running <<= 1) {
      u32& label = labels[i];
      // Labels from 0x10000 to 0x1000F name their own bit, so 0x10003 tests bit value 8. Any other
      // label uses the channel's position. Muting goes by position in both cases.
      const u32 bit = (label >= 0x10000 && label <= 0x1000F) ? (1u << (label - 0x10000)) : running;
      if (t->muteMask & running) label = 0;
      else if (left & bit) label = (right & bit) ? 42 : 1;
      else if (right & bit) label = 2;
      else if (left && right) label = 0;
    }
    track.channelLabels = labels;
  }
}

}  // namespace

// Called for each new object, so the preferences are read again each time while the hook is
// registered once. A 0 return makes the creation fail.
u8 _ZK_QT_INIT() {
  const u32 flags = ZK_CORE_BEHA_U32(kBehaQtFlags);
  gZK_QT_PREFS[0] = (flags & 2) ? 1 : 0;
  gZK_QT_PREFS[1] = (flags & 1) ? 1 : 0;
  if (!gZK_QT_IDLE)
    gZK_QT_IDLE = ZK_CORE_HOOK_REGISTER_EXTENDED(_ZK_QT_IDLE, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND,
                                                 PStr("ZKQT"), 1);
  return gZK_QT_IDLE ? 1 : 0;
}

ZK_QT_THING* ZK_QT_CREATE(u32 options, const ZK_FSPEC* location, ZK_QT_OWNER_HOOK hook, u32 userWord) {
  ZK_QT_THING* t = Create(options, 0, hook, userWord);
  if (!t) return nullptr;
  if (location) {
    t->location = *location;
    t->state |= ZK_QT_STATE_FILE;
  }
  // Starts with an empty model instead of reading the location, which is only remembered as the
  // default target for a store.
  t->movie = new (std::nothrow) MOVIE_MODEL;
  if (t->movie && t->timeScale) t->movie->timeScale = t->timeScale;
  Queue(t, ZK_QT_TASK_READY, 0, nullptr, 0);
  return t;
}

ZK_QT_THING* ZK_QT_CREATE_FROM_FILE(u32 options, const ZK_FSPEC* location, ZK_QT_OWNER_HOOK hook, u32 userWord) {
  if (!location) return nullptr;
  u32 state = ZK_QT_STATE_FILE;
  if (options & 4) state |= ZK_QT_STATE_WATCH;
  if (options & 2) state |= ZK_QT_STATE_RESOLVE;
  ZK_QT_THING* t = Create(options, state, hook, userWord);
  if (!t) return nullptr;
  // Must be set before the open task is queued, since the worker reads the location as soon as it
  // takes that task.
  t->location = *location;
  Queue(t, ZK_QT_TASK_OPEN, 0, nullptr, 0);
  return t;
}

// The movie must stay valid until the object is cleaned up, which happens some time after
// ZK_QT_DISPOSE returns.
ZK_QT_THING* ZK_QT_CREATE_FROM_MOVIE(u32 options, MOVIE_MODEL* movie, ZK_QT_OWNER_HOOK hook, u32 userWord) {
  if (!movie) return nullptr;
  ZK_QT_THING* t = Create(options, ZK_QT_STATE_CALLERS, hook, userWord);
  if (!t) return nullptr;
  t->movie = movie;
  t->naturalBox = movie->naturalBox;
  Queue(t, ZK_QT_TASK_READY, 0, nullptr, 0);
  return t;
}

// Returns 0 for a null object or an unknown id. Activation, context and box are only noted here,
// and a later idle pass applies them.
u8 ZK_QT_SET_PROPERTY(ZK_QT_THING* t, u32 id, void* pointer, u32 value, u32 value2) {
  if (!t) return 0;
  switch (id) {
    case 2:
      t->request |= value ? ZK_QT_REQ_ACTIVATE : ZK_QT_REQ_DEACTIVATE;
      return 1;
    case 3: {
      if (value) t->state |= ZK_QT_STATE_LOOP;
      else t->state &= ~ZK_QT_STATE_LOOP;
      std::lock_guard<std::mutex> g(t->movieLock);
      if (t->movie) t->movie->looping = value ? 1 : 0;
      return 1;
    }
    case 4:
      // Read when a movie is installed or reloaded, so a movie already in place is not changed by
      // it.
      if (value) t->state |= ZK_QT_STATE_PROXIES;
      else t->state &= ~ZK_QT_STATE_PROXIES;
      return 1;
    case 5:
      // A null pointer asks for the current context to be applied again.
      t->pendingContext = pointer ? *static_cast<const ZK_QT_VISUAL_CONTEXT*>(pointer) : t->context;
      t->request |= ZK_QT_REQ_CONTEXT;
      return 1;
    case 7:
      return SetTimeMode(t, value);
    case 13:
      if (pointer) t->pendingBox = *static_cast<const MOVIE_RECT*>(pointer);
      t->request |= ZK_QT_REQ_BOX;
      return 1;
    case 14: {
      if (value == t->lrMask && value2 == t->muteMask) return 1;
      t->lrMask = value;
      t->muteMask = value2;
      std::lock_guard<std::mutex> g(t->movieLock);
      Route(t);
      return 1;
    }
    case 16: {
      // Percentages above 200, or a second value other than 0, are accepted without effect.
      // Otherwise 100 becomes 256 and 200 becomes 512, that is, 8.8 fixed point.
      if (value > 200 || value2) return 1;
      std::lock_guard<std::mutex> g(t->movieLock);
      if (t->movie) t->movie->volume = i16(value * 256 / 100);
      return 1;
    }
    case 19: t->littleEndian = value ? 1 : 0; return 1;
    case 20: t->allDiscrete = value ? 1 : 0; return 1;
    case 21: t->bitsPerSample = u16(value); return 1;
    case 23: case 24: case 25: case 26: t->settings[id - 23] = value; return 1;
    case 27: t->watchInterval = value; return 1;
    default:
      return 0;
  }
}

// For most ids a null out only asks whether the property can be had. The caller must supply a
// buffer of the property's type, as no size is checked here.
u8 ZK_QT_GET_PROPERTY(ZK_QT_THING* t, u32 id, void* out) {
  if (!t || id > 22) return 0;
  switch (id) {
    case 1:
      if (out) *static_cast<u8*>(out) = (t->state & ZK_QT_STATE_TIMECODE) ? 1 : 0;
      return 1;
    case 6:
      if (!t->movie) return 0;
      if (out) *static_cast<MOVIE_MODEL**>(out) = t->movie;
      return 1;
    case 7:
      if (out) std::memcpy(out, &t->timeMode, 4);
      return 1;
    case 10:
    case 11: {
      std::lock_guard<std::mutex> g(t->movieLock);
      // Property 10 is the current time and 11 the duration. Both go through the object's frames
      // to an SMPTE time, and both are 0 without a movie.
      const i64 time = !t->movie ? 0 : id == 10 ? MOVIE_TIMEBASE_GET_TIME(t->movie) : i64(t->movie->duration);
      const SMPTERec r = SMPTE_FRAMES2TIME(FramesOf(t, time));
      if (out) std::memcpy(out, &r, sizeof r);
      return 1;
    }
    case 12:
      if (out) *static_cast<MOVIE_RECT*>(out) = t->naturalBox;
      return 1;
    case 14:
      if (out) {
        std::memcpy(out, &t->lrMask, 4);
        // Property 14 fills eight bytes: the left and right mask, then the mute mask.
        std::memcpy(static_cast<u8*>(out) + 4, &t->muteMask, 4);
      }
      return 1;
    case 15:
      // This is the rate of the last play command, which stays the same while the movie is
      // stopped.
      if (out) std::memcpy(out, &t->rate, 4);
      return 1;
    case 17:
    case 18:
      return _ZK_QT_METERS(t, id == 18, static_cast<ZK_QT_METER_LEVELS*>(out));
    case 22:
      return _ZK_QT_EXTRACTION_DESCRIPTION(t, out);
    default:
      return 0;
  }
}

// A return of 1 means the command was accepted, not that it has been carried out. Transport
// commands wait for an idle pass.
u8 ZK_QT_DO(ZK_QT_THING* t, u32 command, void* argument) {
  if (!t) return 0;
  switch (command) {
    case 1: return PlayCommand(t, static_cast<const f32*>(argument), 1.0f);
    case 9: return PlayCommand(t, static_cast<const f32*>(argument), 5.0f);
    case 2: t->request |= ZK_QT_REQ_STOP; return 1;
    case 3: GoTo(t, 0, 0); return 1;
    case 4: GoTo(t, UINT32_MAX, 0); return 1;
    case 5: t->request |= ZK_QT_REQ_UPDATE; ActivateToo(t); return 1;
    case 6: t->request |= ZK_QT_REQ_PREROLL | ZK_QT_REQ_TASKS; return 1;
    case 8: {
      SMPTERec at = 0;
      if (argument) std::memcpy(&at, argument, sizeof at);
      GoTo(t, SMPTE_TIME2FRAMES(&at), ZK_QT_REQ_TASKS);
      return 1;
    }
    case 10:
    case 11:
      // A disposing object's worker ends with task 2: nothing behind it runs.
      if (t->request & ZK_QT_REQ_DISPOSING) return 0;
      if (command == 10) return Queue(t, ZK_QT_TASK_SCAN, 0, argument, argument ? 4 : 0);
      if (!argument) return 0;
      return Queue(t, ZK_QT_TASK_EXTRACT, 0, argument, sizeof(ZK_QT_EXTRACT_REQUEST));
    default:
      return 0;
  }
}

// Returns whether the save was queued. Its outcome arrives later as message 3. Without a location
// the object's own is used.
u8 ZK_QT_STORE(ZK_QT_THING* t, u32 options, const ZK_FSPEC* location) {
  if (!t || (t->request & ZK_QT_REQ_DISPOSING)) return 0;
  u8 data[sizeof(ZK_FSPEC) + 2];
  std::memcpy(data, location ? location : &t->location, sizeof(ZK_FSPEC));
  data[sizeof(ZK_FSPEC)] = u8(options & 1);
  data[sizeof(ZK_FSPEC) + 1] = u8(options & 0x20);
  return Queue(t, ZK_QT_TASK_SAVE, 0, data, sizeof data);
}

u8 ZK_QT_DISPOSE(ZK_QT_THING** pointer, u8 keepPointer) {
  if (!pointer || !*pointer) return 0;
  ZK_QT_THING* t = *pointer;
  if (t->request & ZK_QT_REQ_DISPOSING) return 0;
  // Queued first, so that a failed allocation leaves the object fully usable and disposal can be
  // tried again.
  if (!Queue(t, ZK_QT_TASK_END, keepPointer ? 0 : 1, nullptr, 0)) return 0;
  // From here on stores, scans and extractions are refused, and the idle pass adds no further
  // transport tasks.
  t->request |= ZK_QT_REQ_DISPOSING;
  t->state &= ~ZK_QT_STATE_ACTIVE;
  {
    // The worker may still be running tasks queued earlier, so the movie is stopped under the
    // lock.
    std::lock_guard<std::mutex> g(t->movieLock);
    if (t->movie) {
      StopMovie(t);
      t->movie->active = 0;
    }
  }
  if (!keepPointer) *pointer = nullptr;
  return 1;
}

i32 _ZK_QT_TASK_THREAD(_ZKASYNC_* /*record*/, u32 arg) {
  auto* t = static_cast<ZK_QT_THING*>(ZK_ASYNC_FIND_COOKIE(arg));
  if (!t) return -1;
  for (;;) {
    ZK_ASYNC_SEMA_WAITFOR(t->sema);
    ZK_ASYNC_CRITSECT_ENTER(t->cs);
    ZK_QT_TASK* task = PopFirst(&t->queued);
    // Counted under the same lock as the pop, so the idle pass sees the task either in the queue
    // or as active, with no gap between.
    if (task && Counted(task->kind)) ++t->activeTasks;
    ZK_ASYNC_CRITSECT_LEAVE(t->cs);
    if (!task) continue;
    RunTask(t, task);
    // Once the task is on the done list and the lock is released, the idle pass may free it, so
    // its kind is kept for the tests below.
    const u32 kind = task->kind;
    ZK_ASYNC_CRITSECT_ENTER(t->cs);
    ZK_QT_TASK** at = &t->done;
    ZK_QT_TASK* last = nullptr;
    while (*at) {
      last = *at;
      at = &(*at)->next;
    }
    task->prev = last;
    *at = task;
    if (Counted(kind)) --t->activeTasks;
    ZK_ASYNC_CRITSECT_LEAVE(t->cs);
    ZK_ASYNC_THREAD_TASK_WAKE_MAIN();
    // The end task is already on the done list, so the idle pass can still report it after this
    // thread has gone.
    if (kind == ZK_QT_TASK_END) break;
  }
  return 0;
}

void _ZK_QT_IDLE(u32 /*refcon*/) {
  for (ZK_QT_THING* t = gZK_QT_LIST; t;) {
    // Read in advance, because Cleanup may delete t.
    ZK_QT_THING* next = t->next;
    ZK_ASYNC_CRITSECT_ENTER(t->cs);
    ZK_QT_TASK* task = PopFirst(&t->done);
    const bool left = t->done || t->queued;
    ZK_ASYNC_CRITSECT_LEAVE(t->cs);
    if (task) {
      HandDone(t, task);
      std::free(task);
    }
    // With a task handled in this pass the object lives at least until the next one, so its last
    // message is delivered before it is freed.
    if ((t->state & ZK_QT_STATE_ENDED) && !left && !task) Cleanup(t);
    else _ZK_QT_IDLE_ONE(t);
    t = next;
  }
}

void _ZK_QT_IDLE_ONE(ZK_QT_THING* t) {
  if (!t->movie || (t->request & ZK_QT_REQ_DISPOSING)) return;
  // A transport task queued by an earlier pass and not yet taken by the
  // worker counts as running: the pass would otherwise read the movie
  // before the task acted on it.
  ZK_ASYNC_CRITSECT_ENTER(t->cs);
  u32 busy = t->activeTasks;
  // Stops at the first counted task. A queued play makes the object busy, but a lone queued open
  // does not.
  for (const ZK_QT_TASK* q = t->queued; q && !busy; q = q->next) busy = Counted(q->kind);
  ZK_ASYNC_CRITSECT_LEAVE(t->cs);
  if (busy) return;
  MOVIE_MODEL* m = t->movie;
  const bool threaded = t->state & ZK_QT_STATE_THREADED;
  if ((t->state & ZK_QT_STATE_WATCH) && TIMEOUT_IS_EXPIRED(t->watchDeadline)) {
    bool ok = false;
    const i64 date = ModDate(t, &ok);
    // When no date was recorded yet, the first one read becomes the baseline and no reload is
    // started.
    if (ok && date != t->modDate && !t->modDate) {
      t->modDate = date;
    } else if (ok && date != t->modDate) {
      Log("Reloading movie", 0);
      t->modDate = date;
      t->watchDeadline = TIMEOUT_MARK(0, 24 * 3600);  // set again when the reload is done
      Queue(t, ZK_QT_TASK_RELOAD, 0, nullptr, 0);
    } else {
      t->watchDeadline = TIMEOUT_MARK(0, WatchSeconds(t));
    }
  }
  if (t->request & ZK_QT_REQ_LOADED) {
    // Cleared before the message goes out, so a request made inside the hook is not lost.
    t->request &= ~ZK_QT_REQ_LOADED;
    _ZK_QT_TRACK_UPDATE_TRACK_INFOS(t);
    Send(t, (t->state & ZK_QT_STATE_RELOADED) ? 9 : 8, 0, 0, nullptr, 0);
  }
  if (t->request & ZK_QT_REQ_DURATION) {
    t->request &= ~ZK_QT_REQ_DURATION;
    SMPTERec d = SMPTE_FRAMES2TIME(DurationFrames(t));
    Send(t, 5, 11, 0, &d, 0);
  }
  // A context that cannot be applied yet is tried again at the next pass.
  if ((t->request & ZK_QT_REQ_CONTEXT) && _ZK_QT_SET_VISUAL_CONTEXT(t, &t->pendingContext))
    t->request &= ~ZK_QT_REQ_CONTEXT;
  if (!(t->request & ZK_QT_REQ_CONTEXT) && (t->state & ZK_QT_STATE_CONTEXT)) _ZK_QT_SERVICE_FRAME_DRAW_TASKS(t);
  // Transport requests stay set in t->request when the pass ends here, and are served once the
  // object has a context.
  if (!(t->state & ZK_QT_STATE_CONTEXT)) return;
  const u32 transport = ZK_QT_REQ_GOTO | ZK_QT_REQ_PREROLL | ZK_QT_REQ_UPDATE | ZK_QT_REQ_PLAY | ZK_QT_REQ_STOP |
                        ZK_QT_REQ_TASKS | ZK_QT_REQ_ACTIVATE | ZK_QT_REQ_DEACTIVATE | ZK_QT_REQ_BOX;
  // Serves at most one of goto, preroll, update, play, stop and tasks per pass, in that order. A
  // pending goto and play therefore jump, then draw, then start. In threaded mode the busy test
  // above makes each wait for the task before it. With play and stop both pending, the movie ends
  // up stopped.
  if (t->request & transport) {
    if (t->request & ZK_QT_REQ_ACTIVATE) {
      // Activation wins over a deactivation pending in the same pass.
      t->request &= ~(ZK_QT_REQ_ACTIVATE | ZK_QT_REQ_DEACTIVATE);
      m->active = 1;
      t->state |= ZK_QT_STATE_ACTIVE;
    } else if (t->request & ZK_QT_REQ_DEACTIVATE) {
      t->request &= ~ZK_QT_REQ_DEACTIVATE;
      t->state &= ~(ZK_QT_STATE_ACTIVE | ZK_QT_STATE_PLAYING);
      StopMovie(t);
      m->active = 0;
    }
    // Requests other than activation stay pending until the object is active.
    if (!(t->state & ZK_QT_STATE_ACTIVE)) return;
    if (t->request & ZK_QT_REQ_BOX) {
      t->request &= ~ZK_QT_REQ_BOX;
      MOVIE_MODEL_SET_BOX(m, t->pendingBox);
      Log("SetMovieBox", 0);
    }
    if (t->request & ZK_QT_REQ_GOTO) {
      t->request &= ~ZK_QT_REQ_GOTO;
      t->state &= ~ZK_QT_STATE_PLAYING;
      const i64 time = MovieTimeOfFrames(t, SMPTE_TIME2FRAMES(&t->goTo));
      if (threaded) Queue(t, ZK_QT_TASK_GOTO, 0, &time, sizeof time);
      else {
        StopMovie(t);
        MOVIE_TIMEBASE_SET_TIME(m, time);
      }
      Log("Goto", 0);
      return;
    }
    if (t->request & ZK_QT_REQ_PREROLL) {
      t->request &= ~ZK_QT_REQ_PREROLL;
      Log("Preroll", 0);
      if (threaded) Queue(t, ZK_QT_TASK_PREROLL, 0, nullptr, 0);
      return;
    }
    if (t->request & ZK_QT_REQ_UPDATE) {
      t->request &= ~ZK_QT_REQ_UPDATE;
      Log("UpdateMovie", 0);
      if (threaded) Queue(t, ZK_QT_TASK_UPDATE, 0, nullptr, 0);
      else {
        MOVIE_MODEL_UPDATE(m);
        _ZK_QT_TC_DRAW(t);
      }
      return;
    }
    if (t->request & ZK_QT_REQ_PLAY) {
      t->request &= ~ZK_QT_REQ_PLAY;
      t->state |= ZK_QT_STATE_PLAYING;
      Log("Play", 0);
      if (threaded) Queue(t, ZK_QT_TASK_PLAY, 0, &t->rate, sizeof t->rate);
      else StartMovie(t, t->rate);
      return;
    }
    if (t->request & ZK_QT_REQ_STOP) {
      t->request &= ~ZK_QT_REQ_STOP;
      t->state &= ~ZK_QT_STATE_PLAYING;
      Log("Stop", 0);
      if (threaded) Queue(t, ZK_QT_TASK_STOP, 0, nullptr, 0);
      else StopMovie(t);
      return;
    }
    if (t->request & ZK_QT_REQ_TASKS) {
      t->request &= ~ZK_QT_REQ_TASKS;
      if (threaded) Queue(t, ZK_QT_TASK_MOVIE_TASKS, 0, nullptr, 0);
      else MovieTasks(t);
      return;
    }
    // Reached when only activation, deactivation or the box was pending. Position reports wait for
    // a pass without transport requests.
    return;
  }
  const i64 now = MOVIE_TIMEBASE_GET_TIME(m);
  if (now != t->lastTime) {
    t->lastTime = now;
    t->position = SMPTE_FRAMES2TIME(FramesOf(t, now));
    Send(t, 6, 9, 0, &t->position, 0);
    if (t->state & ZK_QT_STATE_TIMECODE)
      for (const ZK_QT_TRACK_INFO& row : t->trackInfos) {
        // row.track counts from 1, with 0 for no track, hence the - 1 below. Only the first
        // timecode row that has a track is reported.
        if (row.kind != 6 || !row.track) continue;
        const SMPTERec tc = _ZK_QT_TC_GET(m, m->tracks[row.track - 1], now, nullptr);
        if (tc != SMPTE_INVALID && tc != t->timecode) {
          t->timecode = tc;
          Send(t, 6, 10, 0, &t->timecode, 0);
        }
        break;
      }
  }
  u8 flag = (t->state & ZK_QT_STATE_ACTIVE) && !MOVIE_TIMEBASE_DONE(m) && MOVIE_TIMEBASE_GET_RATE(m) != 0;
  // A movie that reached its end or whose rate fell to 0 is no longer playing, though no stop was
  // requested. The owner hears of it through message 7, which goes out only when the flag changes.
  if ((t->state & ZK_QT_STATE_PLAYING) && !flag) t->state &= ~ZK_QT_STATE_PLAYING;
  if (!(t->state & ZK_QT_STATE_PLAYING)) flag = 0;
  if (flag != t->reportedPlaying) {
    t->reportedPlaying = flag;
    t->playing = flag;
    Send(t, 7, 0, 0, &t->playing, 0);
  }
  // Besides every 15 ticks, a playing movie runs its tasks as each new frame
  // comes due, so that every frame is drawn.
  const u32 frame = FramesOf(t, now);
  const bool due = (t->state & ZK_QT_STATE_PLAYING) && frame != t->drawnFrame;
  const bool expired = TIMEOUT_IS_EXPIRED(t->taskDeadline);
  if ((t->state & ZK_QT_STATE_ACTIVE) && (expired || due)) {
    if (expired) t->taskDeadline = TIMEOUT_MARK(15, 0);
    // While playing at frame 40 with frame 40 already drawn, an expired deadline feeds only the
    // sound. At frame 41 the tasks draw. An active movie that is not playing draws each time the
    // deadline expires.
    const u8 soundOnly = !due && (t->state & ZK_QT_STATE_PLAYING) ? 1 : 0;
    // Noted before the worker has drawn, so the next pass does not queue the same frame again.
    t->drawnFrame = frame;
    if (threaded) Queue(t, ZK_QT_TASK_MOVIE_TASKS, 0, &soundOnly, 1);
    else MovieTasks(t, !soundOnly);
  }
}
