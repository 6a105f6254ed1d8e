// Playout reads of 'MooV' files: a framework movie object on the file runs
// on its own worker and extracts one frame (video sample, its sound and its
// metadata) per read request.
//
// The movie object names the file by its cookie, never by its address: a
// message or completion that arrives after the file was closed finds no
// file and only lets the buffers go. A closed file ends when its movie
// object has ended, so a read still on the worker never outlives the pool
// its buffers come from.
#include <cstring>

#include "media/dff/dff_internal.h"
#include "media/dff/dff_mov.h"
#include "media/qt/qt.h"
#include "media/qtthing/qtthing.h"

namespace {

constexpr u32 kClosing = 0x1;  // kindFlags: closed, waiting for the movie object's end
constexpr u32 kWatchSeconds = 5;

DFF_FILE* FileOf(u32 cookie) { return static_cast<DFF_FILE*>(ZK_ASYNC_FIND_COOKIE(cookie)); }

void Release(ZK_QT_EXTRACT_REQUEST* r) {
  auto* video = static_cast<MEM_OBJ*>(r->video);
  auto* audio = static_cast<MEM_OBJ*>(r->audio);
  MEM_OBJ_RELEASE(&video);
  MEM_OBJ_RELEASE(&audio);
  r->video = r->audio = nullptr;
}

void TakeDescription(DFF_FILE* f) {
  _DEF_DATADESCRIPTION_ d{};
  if (f->readMovie && ZK_QT_GET_PROPERTY(static_cast<ZK_QT_THING*>(f->readMovie), 22, &d)) {
    ZK_ASYNC_CRITSECT_ENTER(f->critSect);
    std::memcpy(&f->description, &d, sizeof d);
    ZK_ASYNC_CRITSECT_LEAVE(f->critSect);
  }
}

// The end of one read: messages 10 (when the description changed), 9 and 3.
// On the movie object's worker under open flag 0x200, else on the main
// thread; the file's section keeps a close from passing it.
void Completion(ZK_QT_EXTRACT_REQUEST* r, i32 status, u32 cookie) {
  DFF_FILE* f = FileOf(cookie);
  if (!f) {
    Release(r);
    return;
  }
  ZK_ASYNC_CRITSECT_ENTER(f->critSect);
  if (f->kindFlags & kClosing) {
    ZK_ASYNC_CRITSECT_LEAVE(f->critSect);
    Release(r);
    return;
  }
  auto* md = reinterpret_cast<const MEDIA_FRAME_METADATA*>(r->metadata);
  std::memcpy(&f->metadata, md, sizeof f->metadata);
  if (r->descriptionChanged && r->description) {
    std::memcpy(&f->description, r->description, sizeof f->description);
    _DFF_SEND(f, DFF_MSG_DESCRIPTION, uintptr_t(&f->description), DEF_DATADESCRIPTION_SIZE, 0, uintptr_t(md), 0,
              nullptr, md);
  }
  auto* audio = static_cast<MEM_OBJ*>(r->audio);
  _DFF_SEND(f, DFF_MSG_AUDIO_READ, audio ? uintptr_t(MEM_OBJ_GET_BASE(audio)) : 0,
            audio ? MEM_OBJ_GET_ACTUAL_SIZE(audio) : 0, 0, uintptr_t(md), status, audio, md);
  auto* video = static_cast<MEM_OBJ*>(r->video);
  if (status) _DFF_LOG(f, "File Read Error", status);
  _DFF_SEND(f, DFF_MSG_READ_DONE, video ? uintptr_t(MEM_OBJ_GET_BASE(video)) : 0,
            video ? MEM_OBJ_GET_ACTUAL_SIZE(video) : 0, 0, uintptr_t(&f->description), status, video, md);
  ZK_ASYNC_CRITSECT_LEAVE(f->critSect);
  Release(r);
}

u32 MovieHook(ZK_QT_THING* t, u32 message, u32 /*value*/, i32 result, void* pointer, u32 /*word*/, u32 cookie) {
  DFF_FILE* f = FileOf(cookie);
  if (!f) {
    if (message == 13 && pointer) Release(static_cast<ZK_QT_EXTRACT_REQUEST*>(pointer));
    return 0;
  }
  switch (message) {
    case 1:  // opened
      if (result && f->readMovie == t) {
        ZK_QT_THING* gone = t;
        f->readMovie = nullptr;
        ZK_QT_DISPOSE(&gone, 0);
        _DFF_SEND(f, DFF_MSG_OPEN_FAILED, 0, 0, 0, 0, result);
      }
      break;
    case 5:  // duration changed, also after the grown file was read again
      if (f->readMovie == t && !(f->kindFlags & kClosing)) TakeDescription(f);
      break;
    case 8:  // loaded
      if (f->readMovie != t) break;
      TakeDescription(f);
      ZK_QT_SET_PROPERTY(t, 19, nullptr, (f->openFlags & DFF_OPEN_MOVIE_P19) ? 1 : 0, 0);
      ZK_QT_SET_PROPERTY(t, 21, nullptr, (f->openFlags & DFF_OPEN_MOVIE_P19) ? 32 : 16, 0);
      ZK_QT_SET_PROPERTY(t, 20, nullptr, (f->openFlags & DFF_OPEN_MOVIE_P20) ? 1 : 0, 0);
      ZK_QT_SET_PROPERTY(t, 27, nullptr, kWatchSeconds, 0);
      _DFF_SEND(f, DFF_MSG_OPENED);
      break;
    case 13:  // extraction done
      if (!pointer) break;
      if (f->openFlags & DFF_OPEN_ON_WORKER) Release(static_cast<ZK_QT_EXTRACT_REQUEST*>(pointer));
      else Completion(static_cast<ZK_QT_EXTRACT_REQUEST*>(pointer), result, cookie);
      break;
    case 2:  // the movie object has ended
      if (f->kindFlags & kClosing) {
        _DFF_SEND(f, DFF_MSG_CLOSED);
        _DFF_DISPOSE(f);
      }
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

u8 _DFF_MOV_PLAY_OPEN(DFF_FILE* f) {
  // Watch the file for changes and resolve data references.
  ZK_QT_THING* t = ZK_QT_CREATE_FROM_FILE(6, &f->location, MovieHook, f->cookie);
  if (!t) return 0;
  f->readMovie = t;
  return 1;
}

u8 _DFF_MOV_PLAY_READ(DFF_FILE* f) {
  auto* t = static_cast<ZK_QT_THING*>(f->readMovie);
  if (!t || (f->kindFlags & kClosing)) return 0;
  // 'tims' holds a timebase id, the movie object's property 7 a time mode.
  u32 mode = 0;
  ZK_QT_GET_PROPERTY(t, 7, &mode);
  const u32 wanted = QT_TIMEBASE_TIMEMODE(u16(f->timeFormat));
  if (wanted != mode) ZK_QT_SET_PROPERTY(t, 7, nullptr, wanted, 0);
  ZK_QT_EXTRACT_REQUEST r{};
  ZK_ASYNC_CRITSECT_ENTER(f->critSect);
  r.frame = u32(f->readFirst);
  r.options[0] = (f->readWord1 & 1) ? 1 : 0;
  r.options[1] = (f->readWord1 & 2) ? 1 : 0;
  ZK_ASYNC_CRITSECT_LEAVE(f->critSect);
  r.pool = &f->readPool;
  r.userWord = f->cookie;
  if (f->openFlags & DFF_OPEN_ON_WORKER) r.completion = Completion;
  return ZK_QT_DO(t, 11, &r);
}

u8 _DFF_MOV_PLAY_CLOSE(DFF_FILE* f) {
  auto* t = static_cast<ZK_QT_THING*>(f->readMovie);
  if (!t) return 0;
  ZK_ASYNC_CRITSECT_ENTER(f->critSect);
  f->kindFlags |= kClosing;
  ZK_ASYNC_CRITSECT_LEAVE(f->critSect);
  f->readMovie = nullptr;
  // Kept pointer: message 2 comes when the worker has ended.
  if (!ZK_QT_DISPOSE(&t, 1)) {
    _DFF_SEND(f, DFF_MSG_CLOSED);
    _DFF_DISPOSE(f);
  }
  return 1;
}
