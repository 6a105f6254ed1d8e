// Device type 2: clips are framework movie objects; the owner hook turns
// their messages into the device's status and ends the open and close
// actions.
#include "media/qlxqt/qlxqt.h"

#include <cmath>
#include <cstring>

#include "core/core/core.h"
#include "core/def/def.h"
#include "core/mem/mem.h"
#include "core/qt/qt.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "core/tools/tools.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/gdi/gdi.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "media/qtmovie/qtmovie.h"
#include "media/qtthing/qtthing.h"
#include "media/qtthing/qtthing_context.h"
#include "media/qtthing/qtthing_track.h"

namespace {

constexpr i16 kStageResource = 4202;
// The element of the stage window that takes both the movie and the status text when no target
// window is set.
constexpr u16 kStageElement = 2;
constexpr u32 kLevelAtCreation = 0x00640000;  // 100.0, 16.16

// All null until a usable table is installed; a null registerSocket means that clips open without
// sockets.
QLX_QT_SOCKET_CALLS gSockets{};

QLX_QT_DRIVER* Driver(QLX_DEV* dev) { return dev ? static_cast<QLX_QT_DRIVER*>(dev->driverState) : nullptr; }
QLX_QT_CLIP* Of(QLX_OPENCLIP* c) { return c ? static_cast<QLX_QT_CLIP*>(c->driverPtr) : nullptr; }

// A current reference of 0 means no clip is current, so it matches nothing, not even a clip whose
// own reference is 0.
bool IsCurrent(const QLX_QT_CLIP* r) {
  return r->clip && r->dev && r->dev->currentClipRef && r->clip->ref == r->dev->currentClipRef;
}
bool NoCurrent(const QLX_QT_CLIP* r) { return !r->dev || r->dev->currentClipRef == 0; }

void MakeCurrent(QLX_DEV* dev, QLX_OPENCLIP* c) { dev->currentClipRef = c->ref; }

// Looks the reference up in the open clips each time, so a clip that has left the list gives null
// instead of a stale pointer.
QLX_QT_CLIP* CurrentClip(QLX_DEV* dev) {
  for (QLX_OPENCLIP* c = dev->clips; c; c = c->next)
    if (c->ref == dev->currentClipRef) return Of(c);
  return nullptr;
}

// The target window while it exists, or null.
ZKWIND* TargetWindow(const QLX_QT_DRIVER* d) {
  if (!d || !d->target) return nullptr;
  auto* w = static_cast<ZKWIND*>(QLX_HANDLE_GET(d->target, QLX_HK_WINDOW));
  return w && ZK_WIND_EXISTS(w) ? w : nullptr;
}

ZKWIND* Stage(const QLX_QT_DRIVER* d) { return d && d->stage && ZK_WIND_EXISTS(d->stage) ? d->stage : nullptr; }

// The output level's integer part: the u16 at status byte 42.
void SetLevel(QLX_DEV* dev, u16 level) {
  // The low half is kept. Level 100 becomes 0x0064 in the high half, which is 100.0 in 16.16, the
  // form of kLevelAtCreation.
  dev->status.driverWord40 = (dev->status.driverWord40 & 0xFFFFu) | (u32(level) << 16);
  dev->statusChanged = 1;
}

void SetBits(QLX_DEV* dev, u32 bit, bool on) { _QLX_DEV_MODIFY_STATUS(dev, 0, bit, on ? 1 : 0); }

// A memory block of the player layer's handle table that holds at least
// size bytes, or null.
void* Buffer(u32 handle, u32 size) {
  // A block shorter than the result is refused, so the copies in Properties cannot run past its
  // end.
  void* p = handle ? QLX_HANDLE_GET(handle, QLX_HK_MEMBUF) : nullptr;
  return p && MEM_GET_SIZE_PTR(p) >= size ? p : nullptr;
}

// Once the cookie is unregistered, a late hook call finds no record. The caller's own pointer is
// stale after this and must not be used.
void FreeClip(QLX_QT_CLIP* r) {
  if (r->movieHandle) QLX_HANDLE_FREE(r->movieHandle);
  ZK_ASYNC_UNREGISTER_COOKIE(r->cookie);
  MEM_DISPOSE_PTR(&r);
}

// The clip's record leaves its open clip: hook calls from now on reach no
// device.
void Detach(QLX_QT_CLIP* r) {
  // The open clip's link is cleared only if it still names this record. The cookie stays
  // registered, so message 2 can still find the record and free it.
  if (r->clip && r->clip->driverPtr == r) r->clip->driverPtr = nullptr;
  r->clip = nullptr;
  r->dev = nullptr;
  r->driver = nullptr;
}

void Dispose(QLX_QT_CLIP* r) {
  // Kept until its message 2: the hook frees the record then.
  ZK_QT_THING* t = r->thing;
  // Passes the address of a local copy, so nothing here touches the record after the call, even if
  // message 2 should arrive during it and free the record.
  ZK_QT_DISPOSE(&t, 1);
}

void Describe(DEVDESC* d) {
  d->kindFlags = 0x1200;
  d->capabilities = 0x187E7;
  d->clipFlags = 0;
  d->maxPlayClips = 20;
  d->maxRecordClips = 0;
  // Entries behind the five codes stay 0.
  std::memset(d->formats, 0, sizeof d->formats);
  const u32 kFormats[] = {FOURCC("MooV"), FOURCC("MP3f"), FOURCC("dvc!"), FOURCC("mavi"), FOURCC("m4a ")};
  std::memcpy(d->formats, kFormats, sizeof kFormats);
  STR_COPY(d->shownName, PStr("QuickTime Movie Player V2"));
}

void Idle(QLX_DEV* dev) {
  if (dev->clips) return;
  DEVSTATUS& s = dev->status;
  // Compared first so that the status is marked changed once, not on every idle pass.
  if (s.position != SMPTE_INVALID || s.status != QLX_ST_IDLE) {
    s.position = SMPTE_INVALID;
    s.status = QLX_ST_IDLE;
    dev->statusChanged = 1;
  }
}

void Kill(QLX_DEV* dev) {
  QLX_QT_DRIVER* d = Driver(dev);
  if (!d) return;
  for (QLX_OPENCLIP* c = dev->clips; c; c = c->next) {
    QLX_QT_CLIP* r = Of(c);
    if (!r) continue;
    // Sockets go first because they carry the movie object as their user word. Detaching before
    // the disposal keeps message 2 away from the device, whose driver state is freed below; the
    // hook then only frees the record.
    _QLX_DEV_QT_DEL_SOCKETS(r);
    Detach(r);
    Dispose(r);
  }
  if (ZKWIND* w = Stage(d)) ZK_WIND_KILL(w);
  if (d->picture) DISPOSEPICTURE(d->picture);
  MEM_DISPOSE_PTR(&dev->driverState);
}

// Every open clip's movie draws where the driver now says.
void ContextsAgain(QLX_DEV* dev) {
  for (QLX_OPENCLIP* c = dev->clips; c; c = c->next)
    if (QLX_QT_CLIP* r = Of(c); r && r->thing) _QLX_DEV_QT_SET_VISUAL_CONTEXT(r);
}

// The status area when no clip is open: "Player Ready" in the target
// element, when it exists and is visible.
void DrawReady(QLX_DEV* dev) {
  // A stand-alone record with just device and driver is enough, since status 4 reads neither clip
  // nor file name.
  QLX_QT_CLIP probe{};
  probe.dev = dev;
  probe.driver = Driver(dev);
  _QLX_DEV_QT_DRAW_MOVIE_STATUS(&probe, 4);
}

// Command 28: one property of the device.
void Property(QLX_DEV* dev, ACTION* a) {
  QLX_QT_DRIVER* d = Driver(dev);
  // A missing or short PROP changes nothing, yet the caller still ends the action without an
  // error.
  if (!d || !a->prop || a->propSize < sizeof(PROP)) return;
  PROP p;
  std::memcpy(&p, a->prop, sizeof p);
  const f32 v = p.value48;
  // The action's clip comes first, then the current one. With neither, 'asel' and 'VOLU' still
  // update the device status and no movie is told.
  QLX_QT_CLIP* own = a->clip ? Of(a->clip) : CurrentClip(dev);
  switch (p.tag) {
    case FOURCC("LOWR"): d->lower = u8(v); break;
    case FOURCC("EDIT"): d->edit = u8(v); break;
    case FOURCC("FULL"): {
      // NaN and values up to 0 turn full screen off, and 65535 is the ceiling. 2.7 gives 2, which
      // _QLX_DEV_QT_SET_VISUAL_CONTEXT turns into screen 1, because 0 is reserved for off.
      const u32 n = !(v > 0) ? 0 : v >= 65535.0f ? 65535 : u32(v);
      if (n == d->fullScreen) break;
      d->fullScreen = n;
      ContextsAgain(dev);
      break;
    }
    case FOURCC("BACK"): {
      // 0 to 5 a background kind; above, a picture of the handle table that
      // the record takes over (its handle then finds nothing).
      void* picture = nullptr;
      if (p.word > 5) {
        picture = QLX_HANDLE_GET(p.word, QLX_HK_PICTURE);
        // An unknown handle leaves the present background and picture in place.
        if (!picture) break;
        QLX_HANDLE_FREE(p.word);
      }
      if (d->picture) DISPOSEPICTURE(d->picture);
      d->picture = picture;
      d->background = picture ? ZK_QT_BG_PICTURE : p.word;
      ContextsAgain(dev);
      break;
    }
    case FOURCC("WIND"): {
      if (p.word && !QLX_HANDLE_GET(p.word, QLX_HK_WINDOW)) break;  // not a window of this host
      d->target = p.word;
      // The value is the element index: 3.0 gives element 3, while 0, a negative value, NaN or
      // 65536 and up give 0, no element.
      d->elementIndex = v > 0 && v < 65536.0f ? u16(v) : 0;
      d->noElement = d->elementIndex == 0;
      // Without clips only the status text has to appear. With clips, an element index whose
      // target window cannot be found leaves the movies' contexts as they are.
      if (!dev->clips) {
        DrawReady(dev);
      } else if (d->elementIndex == 0 || TargetWindow(d)) {
        ContextsAgain(dev);
      }
      break;
    }
    case FOURCC("asel"):
      if (p.word == dev->status.driverWord44) break;
      dev->status.driverWord44 = p.word;
      dev->statusChanged = 1;
      if (own && own->thing) ZK_QT_SET_PROPERTY(own->thing, 14, nullptr, p.word, 0);
      break;
    case FOURCC("VOLU"): {
      // NaN and levels above 200 are ignored and the old level stays; a negative one becomes 0,
      // and 99.9 becomes 99. NaN needs its own test because it passes both comparisons and has no
      // integer value to convert to.
      if (std::isnan(v) || v > 200) break;
      const u16 level = v < 0 ? 0 : u16(v);
      SetLevel(dev, level);
      if (own && own->thing) ZK_QT_SET_PROPERTY(own->thing, 16, nullptr, level, 0);
      break;
    }
    default: break;
  }
}

// Command 27: 'FSPC' and 'PBOX' write into the buffer the PROP's word names.
void Properties(QLX_QT_CLIP* r, ACTION* a) {
  if (!a->prop || a->propSize < sizeof(PROP)) return;
  PROP p;
  std::memcpy(&p, a->prop, sizeof p);
  if (p.tag == FOURCC("FSPC")) {
    if (void* out = Buffer(p.word, sizeof(ZK_FSPEC)); out && r) std::memcpy(out, &r->file, sizeof(ZK_FSPEC));
  } else if (p.tag == FOURCC("PBOX")) {
    void* out = Buffer(p.word, 8);
    if (!out) return;
    // Four 16-bit edges make up the 8 bytes. If the movie gives no box, the caller gets an empty
    // rectangle instead of whatever the buffer held.
    i16 box[4] = {0, 0, 0, 0};  // top, left, bottom, right
    MOVIE_RECT m{};
    if (r && r->thing && ZK_QT_GET_PROPERTY(r->thing, 12, &m)) {
      box[0] = i16(m.top);
      box[1] = i16(m.left);
      box[2] = i16(m.bottom);
      box[3] = i16(m.right);
    }
    std::memcpy(out, box, 8);
  }
}

// Command 1: the stage window when nothing else shows the movie, then the
// clip's record and its movie object.
u8 Open(QLX_DEV* dev, ACTION* a) {
  QLX_QT_DRIVER* d = Driver(dev);
  // Answers 1 as well, because the action was accepted and has already been ended here with its
  // error; a second end must not follow.
  auto fail = [&] {
    _QLX_DEV_CONTROL_END(dev, QLX_ERR_CLIP_NOT_FOUND, a->clipRef, nullptr, 0);
    return u8(1);
  };
  if (!d || !a->clip) return fail();
  // The stage is made only when neither target nor element is set. Later clips share it while it
  // exists, and Kill closes it.
  if (!Stage(d) && !d->target && !d->elementIndex) {
    const u32 flags = dev->setup.timing.postroll ? 0x4100 : 0;
    d->stage = QT_MOVIE_STAGE_NEW(0, flags, kStageResource, 2);
    if (!d->stage) return fail();
    if (d->stage->view) ZK_VIEW_SET_PROPERTY(d->stage->view, 6, 0, dev->setup.name);
    ZK_WIND_SHOW(d->stage);
  }
  // Relies on zeroed memory: thing, movieHandle and socketCount are read later without having been
  // set on every path.
  auto* r = static_cast<QLX_QT_CLIP*>(MEM_NEW_PTR(sizeof(QLX_QT_CLIP), MEM_FLAGS_DEFAULT));
  if (!r) return fail();
  r->clip = a->clip;
  r->dev = dev;
  r->driver = d;
  // The hook is given this cookie and not the record's address, so a message that arrives after
  // the record is freed finds nothing.
  r->cookie = ZK_ASYNC_REGISTER_COOKIE(r);
  if (!r->cookie) {
    MEM_DISPOSE_PTR(&r);
    return fail();
  }
  const CLIPSPEC& given = a->clipSpec;
  // Without the flag the clip is a file; with it, identity is looked up as a movie handle. A
  // specification that cannot be turned into a file leaves thing null and takes the failure path
  // below.
  if (!(given.flags & QLX_CLIP_EXTRA)) {
    if (QLX_CLIPSPEC_TO_FSPEC(&given, &r->file, 0))
      r->thing = ZK_QT_CREATE_FROM_FILE(6, &r->file, _QLX_DEV_QT_THING_HOOK, r->cookie);
  } else if (auto* movie = static_cast<MOVIE_MODEL*>(QLX_HANDLE_GET(given.identity, QLX_HK_MOVIE))) {
    r->givenMovie = 1;
    r->thing = ZK_QT_CREATE_FROM_MOVIE(0, movie, _QLX_DEV_QT_THING_HOOK, r->cookie);
  } else {
    // No movie of this host at byte 72: a new empty movie.
    r->thing = ZK_QT_CREATE(0, nullptr, _QLX_DEV_QT_THING_HOOK, r->cookie);
  }
  if (!r->thing) {
    // With no movie object there will be no message 2, so the record is freed directly.
    FreeClip(r);
    return fail();
  }
  // From here on Of finds the record; before that, other commands on this clip end with
  // QLX_ERR_CLIP_NOT_OPEN.
  a->clip->driverPtr = r;
  return 1;  // ends at the hook's message 1
}

void OpenFinished(QLX_QT_CLIP* r, i32 error) {
  QLX_DEV* dev = r->dev;
  QLX_OPENCLIP* c = r->clip;
  // Null when the device is busy with another clip or with nothing; the clip is then updated but
  // no action is ended.
  ACTION* a = dev->current && dev->current->busy && dev->current->clip == c ? dev->current : nullptr;
  if (error != 0) {
    r->failed = 1;
    // Has to come before Detach, which clears the driver that the drawing needs.
    if (NoCurrent(r)) _QLX_DEV_QT_DRAW_MOVIE_STATUS(r, QLX_QT_STATUS_ERROR);
    // The layer drops the open clip with the failed open.
    Detach(r);
    if (a) _QLX_DEV_CONTROL_END(dev, QLX_ERR_CLIP_NOT_FOUND, a->clipRef, nullptr, 0);
    // Last, since message 2 frees the record.
    Dispose(r);
    return;
  }
  _QLX_DEV_QT_ADD_SOCKETS(dev, r, r->thing);
  // The first clip opened becomes current; one opened beside it leaves the current clip alone.
  if (dev->currentClipRef == 0) {
    MakeCurrent(dev, c);
    _QLX_DEV_QT_DRAW_MOVIE_STATUS(r, QLX_QT_STATUS_CLEAR);
    ZK_QT_DO(r->thing, 5, nullptr);
  }
  // Moves to the selection's in point with the same verb 8 that step and goto use.
  if (c->clipSpec.flags & QLX_CLIP_SELECTION) ZK_QT_DO(r->thing, 8, &c->clipSpec.selection.in);
  SMPTERec duration = 0;
  // If the duration cannot be read, the clip keeps the out point it had.
  if (ZK_QT_GET_PROPERTY(r->thing, 11, &duration)) c->out = duration;
  _QLX_DEV_MODIFIED_CLIP_STATUS(dev, c);
  if (!a) return;
  // Byte 72 gives the clip's movie back as a handle, valid while the clip is.
  MOVIE_MODEL* movie = nullptr;
  // Made at most once per record and released in FreeClip.
  if (!r->movieHandle && ZK_QT_GET_PROPERTY(r->thing, 6, &movie)) r->movieHandle = QLX_HANDLE_NEW(movie, QLX_HK_MOVIE);
  a->clipSpec.identity = r->movieHandle;
  c->clipSpec.identity = r->movieHandle;
  _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, &a->clipSpec, sizeof(CLIPSPEC));
}

void Ready(QLX_QT_CLIP* r) {
  _QLX_DEV_QT_SET_VISUAL_CONTEXT(r);
  if (NoCurrent(r)) _QLX_DEV_QT_DRAW_MOVIE_STATUS(r, QLX_QT_STATUS_LOADING);
  const CLIPSPEC& opened = r->clip->clipSpec;
  if (opened.selection.flags & 0x20) ZK_QT_SET_PROPERTY(r->thing, 3, nullptr, 1, 0);
  // Property only stores 'LOWR', so a later change does not reach a movie that is already past
  // this point.
  ZK_QT_SET_PROPERTY(r->thing, 4, nullptr, r->driver ? r->driver->lower : 0, 0);
}

void PlayState(QLX_QT_CLIP* r, const void* data) {
  QLX_DEV* dev = r->dev;
  const bool playing = data && *static_cast<const u8*>(data) == 1;
  // 1.0 in 16.16, so a failed query counts as normal speed. While playing, 0x20000 or 0x8000 shows
  // as shuttling with the play bit off; exactly one of the three bits is set at the end.
  i32 rate = 0x10000;
  ZK_QT_GET_PROPERTY(r->thing, 15, &rate);
  if (playing && rate != 0x10000) {
    SetBits(dev, QLX_ST_SHUTTLING, true);
    SetBits(dev, QLX_ST_PLAYING, false);
    SetBits(dev, QLX_ST_STILL, false);
  } else {
    SetBits(dev, QLX_ST_PLAYING, playing);
    SetBits(dev, QLX_ST_SHUTTLING, false);
    SetBits(dev, QLX_ST_STILL, !playing);
  }
}

SMPTERec Timecode(const void* data) {
  SMPTERec t = 0;
  if (data) std::memcpy(&t, data, sizeof t);
  return t;
}

// The track id and property a socket stands for, from its owner words.
u32 OwnerWord(const GVR_SOCKET_DESC* desc, u32 k) {
  u32 v = 0;
  // The words are device id, clip reference, track id and property, in the order
  // _QLX_DEV_QT_ADD_SOCKETS writes them; the hooks read words 2 and 3.
  std::memcpy(&v, reinterpret_cast<const u8*>(desc) + QLX_QT_SOCK_OWNER + 4 * k, 4);
  return v;
}

void Put32(u8* at, u32 v) { std::memcpy(at, &v, 4); }

}  // namespace

void QLX_QT_SET_SOCKET_CALLS(const QLX_QT_SOCKET_CALLS* calls) {
  // descSize must reach QLX_QT_SOCK_END because the descriptor is filled by byte offsets. Anything
  // incomplete switches sockets off. Sockets are unregistered through whichever table is set at
  // that time, so install it before clips open.
  if (calls && calls->registerSocket && calls->unregisterSocket && calls->descSize >= QLX_QT_SOCK_END)
    gSockets = *calls;
  else
    gSockets = {};
}

u32 _QLX_DEV_MAIN_QT(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN: {
      // A repeated open keeps the state and the clips it already serves.
      if (Driver(dev)) return 1;
      auto* d = static_cast<QLX_QT_DRIVER*>(MEM_NEW_PTR(sizeof(QLX_QT_DRIVER), MEM_FLAGS_DEFAULT));
      if (!d) return 0;
      d->noElement = 1;
      dev->driverState = d;
      dev->status.driverWord40 = kLevelAtCreation;
      return 1;
    }
    case QLX_MAIN_CLOSE:
      Kill(dev);
      return 1;
    case QLX_MAIN_RESTART:
      // The driver reads nothing of the setup: it stays open as it is (a 0
      // would mark it closed and its close would never come).
      return Driver(dev) ? 1 : 0;
    case QLX_MAIN_IDLE:
      Idle(dev);
      return 0;
    case QLX_MAIN_DEFAULTS: {
      // Without data the device's own setup is filled. Both latencies are one frame.
      DEVSETUP* s = data ? static_cast<DEVSETUP*>(data) : &dev->setup;
      s->timing.playLatency = SMPTE_MAKE(0, 0, 0, 1);
      s->timing.stillLatency = SMPTE_MAKE(0, 0, 0, 1);
      return 1;
    }
    case QLX_MAIN_DESCRIBE:
      Describe(data ? static_cast<DEVDESC*>(data) : &dev->desc);
      return 1;
    case QLX_MAIN_VU: {
      // Levels come from the current clip only; with none the answer is 0 and data is left
      // untouched.
      QLX_QT_CLIP* r = dev->currentClipRef ? CurrentClip(dev) : nullptr;
      if (!data || !r || !r->thing) return 0;
      return ZK_QT_GET_PROPERTY(r->thing, 18, data);
    }
    default:
      return 0;
  }
}

u8 _QLX_DEV_CONTROL_QT(QLX_DEV* dev, ACTION* a) {
  if (!a || !Driver(dev)) return 0;
  // A command outside this list answers 0 and its action is not ended here. An accepted one
  // answers 1 and is ended once: in this function, in Open, or by the hook for an open or close in
  // progress.
  switch (a->command) {
    case QLX_CMD_OPEN_PLAY: case QLX_CMD_CLOSE_PLAY: case QLX_CMD_FFD: case QLX_CMD_REW: case QLX_CMD_PLAY:
    case QLX_CMD_STOP: case QLX_CMD_STILL: case QLX_CMD_SHUTTLE: case QLX_CMD_STEP: case QLX_CMD_GOTO:
    case QLX_CMD_SELECT: case QLX_CMD_STRING: case QLX_CMD_SET_POINTS: case QLX_CMD_PROPERTIES:
    case QLX_CMD_PROPERTY:
      break;
    default:
      return 0;
  }
  // Handled ahead of the clip check, because device properties can be set with no clip open.
  if (a->command == QLX_CMD_PROPERTY) {
    Property(dev, a);
    _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
    return 1;
  }
  if (a->command == QLX_CMD_OPEN_PLAY) return Open(dev, a);
  QLX_QT_CLIP* r = Of(a->clip);
  if (!r || !r->thing) {
    _QLX_DEV_CONTROL_END(dev, QLX_ERR_CLIP_NOT_OPEN, a->clipRef, nullptr, 0);
    return 1;
  }
  ZK_QT_THING* t = r->thing;
  QLX_OPENCLIP* c = a->clip;
  switch (a->command) {
    case QLX_CMD_CLOSE_PLAY:
      // Cleared before the disposal so that message 2 finds no current clip and shows "Movie
      // Closed".
      if (dev->currentClipRef == c->ref) dev->currentClipRef = 0;
      // The sockets' user word is the movie object, so they have to be gone before it is.
      _QLX_DEV_QT_DEL_SOCKETS(r);
      Dispose(r);
      return 1;  // ends at the hook's message 2
    case QLX_CMD_FFD:
      MakeCurrent(dev, c);
      ZK_QT_DO(t, 4, nullptr);
      break;
    case QLX_CMD_REW:
      MakeCurrent(dev, c);
      ZK_QT_DO(t, 3, nullptr);
      break;
    case QLX_CMD_PLAY: {
      // The movie that was current is stopped before this one takes its place, so the two do not
      // play together.
      if (dev->currentClipRef != c->ref)
        if (QLX_QT_CLIP* other = CurrentClip(dev); other && other->thing) ZK_QT_DO(other->thing, 2, nullptr);
      MakeCurrent(dev, c);
      if (ZKWIND* w = Stage(r->driver)) ZK_WIND_SHOW(w);
      // 0 and 100 both mean normal speed and go down as null; any other value, such as 50, is
      // passed on as it is.
      f32 speed = a->speed;
      ZK_QT_DO(t, 1, speed == 0 || speed == 100 ? nullptr : &speed);
      break;
    }
    case QLX_CMD_STOP:
      ZK_QT_DO(t, 2, nullptr);
      break;
    case QLX_CMD_STILL:
      MakeCurrent(dev, c);
      // A shuttling movie (shuttle bit, not the play bit) stills too.
      if (dev->status.status & (QLX_ST_PLAYING | QLX_ST_SHUTTLING)) ZK_QT_DO(t, 2, nullptr);
      break;
    case QLX_CMD_SHUTTLE: {
      MakeCurrent(dev, c);
      // Unlike play, a speed of 0 is handed on here and not taken as normal speed.
      f32 speed = a->speed;
      ZK_QT_DO(t, 9, &speed);
      break;
    }
    case QLX_CMD_STEP: {
      MakeCurrent(dev, c);
      SMPTERec at = 0;
      ZK_QT_GET_PROPERTY(t, 10, &at);
      // Signed 64-bit, so a step back past the start can be caught: -15 from frame 10 gives -5,
      // which becomes frame 0 and does not wrap to a huge one. An unreadable position counts as
      // frame 0.
      const i64 frames = i64(SMPTE_TIME2FRAMES(&at)) + a->arg16;
      SMPTERec to = SMPTE_FRAMES2TIME(u32(frames < 0 ? 0 : frames));
      ZK_QT_DO(t, 8, &to);
      break;
    }
    case QLX_CMD_GOTO:
      // Without a position nothing moves and the clip does not become current, but the action
      // still ends without an error.
      if (!(a->selection.flags & QLX_SEL_POSITION)) break;
      MakeCurrent(dev, c);
      ZK_QT_DO(t, 8, &a->selection.position);
      // Play is issued again only if the status still says playing, and at normal speed.
      if ((a->selection.flags & QLX_SEL_KEEP_PLAYING) && (dev->status.status & QLX_ST_PLAYING)) ZK_QT_DO(t, 1, nullptr);
      break;
    case QLX_CMD_SELECT:
      MakeCurrent(dev, c);
      ZK_QT_DO(t, 5, nullptr);
      break;
    case QLX_CMD_STRING:
      if (r->givenMovie) ZK_QT_DO(t, 5, nullptr);
      break;
    case QLX_CMD_SET_POINTS:
      // Points are not set by this driver; it beeps and the action ends without an error.
      SYS_BEEP(1);
      break;
    case QLX_CMD_PROPERTIES:
      Properties(r, a);
      break;
    default:
      break;
  }
  _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
  return 1;
}

u32 _QLX_DEV_QT_THING_HOOK(ZK_QT_THING*, u32 message, u32 subKind, i32 error, void* data, u32, u32 cookie) {
  auto* r = static_cast<QLX_QT_CLIP*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (!r) return 0xFFFFFFFFu;
  // Handled before the device check below, because a detached record has no device and still has
  // to be freed.
  if (message == 2) {
    // The object is gone: a close ends here, the record goes.
    if (!r->failed && r->dev) {
      QLX_DEV* dev = r->dev;
      if (NoCurrent(r)) _QLX_DEV_QT_DRAW_MOVIE_STATUS(r, QLX_QT_STATUS_CLOSED);
      ACTION* a = dev->current;
      if (a && a->busy && a->clip == r->clip) {
        // The record lets go of the clip before the action ends, so nothing done at the end of the
        // close can reach it through the clip.
        Detach(r);
        _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
      }
    }
    Detach(r);
    FreeClip(r);
    return 0;
  }
  // Drops messages for a detached record or for a device that no longer exists.
  if (!r->clip || !r->dev || !_QLX_DEV_EXISTS(r->dev)) return 0;
  QLX_DEV* dev = r->dev;
  switch (message) {
    case 0: Ready(r); break;
    case 1: OpenFinished(r, error); break;
    case 5:
      if (subKind != 11) break;
      // The device status follows the current clip only, while each clip keeps its own out point
      // for when it becomes current.
      if (IsCurrent(r)) {
        dev->status.out = Timecode(data);
        dev->statusChanged = 1;
      }
      r->clip->out = Timecode(data);
      break;
    case 6:
      if (!IsCurrent(r)) break;
      if (subKind == 9) {
        const SMPTERec t = Timecode(data);
        // Copied with each position, so the status picks up the right out point after the current
        // clip changes.
        dev->status.out = r->clip->out;
        // Rebuilt from the four time fields alone, so nothing else the value may carry reaches the
        // status.
        dev->status.position = SMPTE_MAKE(SMPTE_HOURS(t), SMPTE_MINUTES(t), SMPTE_SECONDS(t), SMPTE_FRAMES(t));
        dev->statusChanged = 1;
      } else if (subKind == 10) {
        dev->status.time3 = Timecode(data);
        dev->statusChanged = 1;
      }
      break;
    case 7:
      if (IsCurrent(r)) PlayState(r, data);
      break;
    case 10:
      if (IsCurrent(r) && data) {
        u16 level = 0;
        std::memcpy(&level, data, 2);
        // Only the status is updated; sending the level back to the movie, as 'VOLU' does, is not
        // needed.
        SetLevel(dev, level);
      }
      break;
    case 11:
      _QLX_DEV_QT_DRAW_MOVIE_STATUS(r, QLX_QT_STATUS_CLEAR);
      return 0;
    default: break;
  }
  return 0;
}

void _QLX_DEV_QT_SET_VISUAL_CONTEXT(QLX_QT_CLIP* r) {
  if (!r || !r->thing || !r->driver) return;
  const QLX_QT_DRIVER* d = r->driver;
  ZK_QT_VISUAL_CONTEXT c{};
  c.background = d->background > 5 ? 5 : d->background;
  if (c.background == ZK_QT_BG_PICTURE) c.picture = d->picture;
  // Full screen wins over every window, then comes the stage when no target is set, then the
  // target's element. Kind 5 is a screen, 3 an element of a window and 2 no display. fullScreen
  // counts from 1: 1 is screen 0.
  if (d->fullScreen) {
    c.kind = 5;
    c.screen = d->fullScreen - 1;
  } else if (!d->target) {
    ZKWIND* stage = Stage(d);
    c.kind = stage ? 3 : 2;
    c.window = stage;
    c.element = stage ? kStageElement : 0;
  } else if (d->elementIndex) {
    // A window that is gone, or a handle that finds none, shows nothing.
    ZKWIND* w = TargetWindow(d);
    c.kind = w ? 3 : 2;
    c.window = w;
    c.element = w ? d->elementIndex : 0;
  } else {
    c.kind = 2;
  }
  ZK_QT_SET_PROPERTY(r->thing, 5, &c, 0, 0);
}

void _QLX_DEV_QT_DRAW_MOVIE_STATUS(QLX_QT_CLIP* r, u32 status) {
  if (!r || !r->driver) return;
  const QLX_QT_DRIVER* d = r->driver;
  // A target that no longer exists does not fall back to the stage; nothing is drawn.
  ZKWIND* w = d->target ? TargetWindow(d) : Stage(d);
  const u16 index = d->target ? d->elementIndex : kStageElement;
  if (!w || !w->view) return;
  Rect box{};
  // Index 0 paints the whole view. Otherwise the element must exist, be visible and have a
  // position, so a hidden element's area is not painted over.
  if (index) {
    if (!ZK_ELEMENT_FIND_BY_INDEX(w->elements, index) || !ZK_ELEMENT_GETVIS(w, index) ||
        !ZK_ELEMENT_GETPOS(w, index, &box))
      return;
  } else {
    i16 width = 0, height = 0;
    ZK_VIEW_GET_SIZE(w->view, &width, &height);
    // The order is top, left, bottom, right, hence height before width.
    box = Rect{0, 0, height, width};
  }
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  if (!gdi) return;
  // Stays empty for QLX_QT_STATUS_CLEAR and unknown codes, which then only paint the area dark.
  Str255 text{};
  u16 red = 65535, green = 65535, blue = 65535;  // white
  switch (status) {
    case QLX_QT_STATUS_LOADING: STR_COPY(text, PStr("Loading Movie...")); break;
    case QLX_QT_STATUS_CLOSED: STR_COPY(text, PStr("Movie Closed")); break;
    case QLX_QT_STATUS_ERROR:
      STR_COPY(text, PStr("Movie Load Error : "));
      STR_ADD_MAX(text, r->file.name, 255);
      green = blue = 0;  // red
      break;
    case 4: STR_COPY(text, PStr("Player Ready")); break;
    default: break;
  }
  ZKGDI_SAVE save{};
  // Every early return lies above this line, so the matching GDI_LEAVE is always reached.
  GDI_ENTER(gdi, &save);
  GDI_SET_FORE_RGB(gdi, 10240, 10240, 10240);
  DRW_PAINT_RECT(gdi, &box);
  if (text[0]) {
    GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 0, 9);
    GDI_SET_FORE_RGB(gdi, red, green, blue);
    Rect line = box;
    DRW_INSETRECT(&line, 4, 4);
    DRW_STRING_BOX(gdi, text, &line, 1);
  }
  GDI_LEAVE(gdi, &save);
}

void _QLX_DEV_QT_ADD_SOCKETS(QLX_DEV* dev, QLX_QT_CLIP* r, ZK_QT_THING* t) {
  if (!gSockets.registerSocket || !r || !t || !r->clip) return;
  struct Kind {
    const char* suffix;
    i32 direction, mode;
    u32 kind, property;
    QLX_QT_SOCKET_HOOK hook;
  };
  // Each track gets one level meter that is read and two controls that are written. The property
  // number travels in the descriptor, which lets volume (7) and panorama (8) share one hook.
  static const Kind kKinds[3] = {
      {".vu", 1, 3, FOURCC("stvu"), 9, _QLX_DEV_QT_GVR_VU_HOOK},
      {".volume", 2, 0, FOURCC("SLEV"), 7, _QLX_DEV_QT_GVR_LEVEL_HOOK},
      {".panorama", 2, 0, FOURCC("SLEV"), 8, _QLX_DEV_QT_GVR_LEVEL_HOOK},
  };
  // One scratch descriptor serves every registration and is freed at the end, so registerSocket
  // must not keep its address.
  u8* desc = static_cast<u8*>(MEM_NEW_PTR(gSockets.descSize, MEM_FLAGS_DEFAULT));
  if (!desc) return;
  // Track ids run from 0x20001 upwards and the first one missing ends the search. With fewer than
  // three free slots the next track gets no sockets at all, not a part of its set.
  for (u32 n = 1; r->socketCount + 3 <= QLX_QT_MAX_SOCKETS; ++n) {
    const u32 track = 0x20000 + n;
    if (!ZK_QT_TRACK_FIND_BY_ID(t, track, nullptr, nullptr, nullptr)) break;
    Str255 trackName{};
    ZK_QT_TRACK_GET_PROPERTY(t, track, 6, trackName);
    for (const Kind& k : kKinds) {
      std::memset(desc, 0, gSockets.descSize);
      Str255 name{};
      // Device, track and suffix are joined by dots: device "Player" with track "Left" gives
      // "Player.Left.vu".
      STR_COPY(name, dev->setup.name);
      STR_ADD_MAX(name, PStr("."), 255);
      STR_ADD_MAX(name, trackName, 255);
      STR_ADD_MAX(name, PStr(k.suffix), 255);
      // The length byte and the characters; the rest of the field stays 0 from the memset.
      std::memcpy(desc + QLX_QT_SOCK_NAME, name, 1u + name[0]);
      Put32(desc + QLX_QT_SOCK_KIND, k.kind);
      Put32(desc + QLX_QT_SOCK_CLASS, FOURCC("QLX "));
      const u32 owner[4] = {dev->setup.id, r->clip->ref, track, k.property};
      std::memcpy(desc + QLX_QT_SOCK_OWNER, owner, sizeof owner);
      Put32(desc + QLX_QT_SOCK_SIZE, 4);
      Put32(desc + QLX_QT_SOCK_PERIOD, 1);
      // The movie object goes along as a bare pointer that both hooks use, so the socket must not
      // outlive it.
      GVR_SOCKET* s = gSockets.registerSocket(nullptr, k.direction, k.mode, reinterpret_cast<GVR_SOCKET_DESC*>(desc),
                                              0, k.hook, reinterpret_cast<uintptr_t>(t));
      if (s) r->sockets[r->socketCount++] = s;
    }
  }
  MEM_DISPOSE_PTR(&desc);
}

void _QLX_DEV_QT_DEL_SOCKETS(QLX_QT_CLIP* r) {
  if (!r) return;
  // If the calls have been withdrawn meanwhile, the sockets are only forgotten here.
  for (u16 i = 0; i < r->socketCount; ++i)
    if (gSockets.unregisterSocket && r->sockets[i]) gSockets.unregisterSocket(&r->sockets[i]);
  std::memset(r->sockets, 0, sizeof r->sockets);
  // Makes a second call do nothing.
  r->socketCount = 0;
}

u32 _QLX_DEV_QT_GVR_VU_HOOK(u32 message, GVR_SOCKET_DESC* desc, u32, void* data, u32* size, MEM_OBJ*,
                            uintptr_t userWord, const void*, u32) {
  // Only message 1, the request for a value, is served; others answer 1 untouched. 3 means
  // unusable arguments and 2 that there is no level to give.
  if (message != 1) return 1;
  if (!size || *size < 4 || !data || !desc) return 3;
  auto* t = reinterpret_cast<ZK_QT_THING*>(userWord);
  ZK_QT_METER_LEVELS levels{};
  if (!t || !ZK_QT_TRACK_GET_PROPERTY(t, OwnerWord(desc, 2), 9, &levels) || levels.count == 0) return 2;
  const u32 v = DEF_DATAFORMATS_CALCULATE_VU(levels.kind, 1, levels.levels[0], nullptr, nullptr);
  // The first channel's level fills both halves: 0x1234 becomes 0x12341234.
  const u32 both = (v & 0xFFFF) | (v << 16);
  std::memcpy(data, &both, 4);
  *size = 4;
  return 1;
}

u32 _QLX_DEV_QT_GVR_LEVEL_HOOK(u32 message, GVR_SOCKET_DESC* desc, u32, void* data, u32* size, MEM_OBJ*,
                               uintptr_t userWord, const void*, u32) {
  if (message != 2) return 1;
  // The size must be exactly 4, the size set in the descriptor, because the bytes go to the track
  // property as they are.
  if (!size || *size != 4 || !data || !desc) return 3;
  auto* t = reinterpret_cast<ZK_QT_THING*>(userWord);
  if (t) ZK_QT_TRACK_SET_PROPERTY(t, OwnerWord(desc, 2), OwnerWord(desc, 3), data, 0, 0);
  return 1;
}

void _QLX_DEV_QT_REGISTER() {
  // Static because only its address is handed over at registration.
  static const QLX_DRIVER kMovie{_QLX_DEV_MAIN_QT, _QLX_DEV_CONTROL_QT, nullptr, QT_INSTALLED};
  QLX_REGISTER_DRIVER(2, &kMovie);
}
