// Device type 1: sound files played on the sound module's players. Each open
// clip holds its player in the clip's driver pointer.
#include <cstring>

#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/str/str.h"
#include "core/tools/tools.h"
#include "routing/qlxdev/qlxdev.h"
#include "routing/sm/sm.h"

namespace {

// A clip plays the existing file it names.
u8 ClipFile(const CLIPSPEC* clip, ZK_FSPEC* out) { return QLX_CLIPSPEC_TO_FSPEC(clip, out, 1); }

// Null for a clip whose open failed or whose player is already closed; code that reads the
// player's fields tests for that first.
SM_PLAYER* PlayerOf(QLX_OPENCLIP* clip) { return clip ? static_cast<SM_PLAYER*>(clip->driverPtr) : nullptr; }

// The first two bytes of the driver setup hold the output number that the open command hands to
// SM_OPEN. They are copied out because the setup is a plain byte area.
u16 OutputOf(QLX_DEV* dev) {
  u16 v = 0;
  std::memcpy(&v, dev->setup.driver, 2);
  return v;
}

void Describe(DEVDESC* d) {
  d->capabilities = 0x667;
  d->clipFlags = 7;
  d->maxPlayClips = 8;
  d->maxRecordClips = 1;
  std::memset(d->formats, 0, sizeof d->formats);
  d->formats[0] = FOURCC("AIFF");
  d->formats[1] = FOURCC("MP3f");
  d->formats[2] = FOURCC("m4a ");
  d->codes[0] = FOURCC("AIFF");  // what recordings are written as
  STR_COPY(d->shownName, PStr("Lineair and MP3 Player and Recorder"));
}

// Works out the device status afresh from all open clips. Playing and paused are gathered over
// every clip that has a player, while position and duration come only from the clip that
// currentClipRef names.
void Idle(QLX_DEV* dev) {
  DEVSTATUS& st = dev->status;
  bool playing = false, paused = false;
  for (QLX_OPENCLIP* c = dev->clips; c; c = c->next) {
    SM_PLAYER* p = PlayerOf(c);
    if (!p) continue;
    u32 position = 0;
    SM_GET_PROPERTY(p, 1, &position);
    const bool isPaused = p->paused, isPlaying = SM_GET_PLAY_STATUS(p) && !p->paused;
    paused = paused || isPaused;
    playing = playing || isPlaying;
    // The status is touched only when the position has moved, so a pass without progress does not
    // set statusChanged.
    if (c->ref == dev->currentClipRef && isPlaying && position != st.position) {
      st.out = p->info.duration;
      st.position = position;
      dev->statusChanged = 1;
    }
  }
  // Once no clip plays or is paused, the position is made invalid. The test against SMPTE_INVALID
  // keeps a silent device from reporting a change on every pass.
  if (!playing && !paused && st.position != SMPTE_INVALID) {
    st.position = SMPTE_INVALID;
    dev->statusChanged = 1;
  }
  _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_PLAYING, playing);
  // Playing wins over still: with one clip playing and another paused, only QLX_ST_PLAYING is set.
  _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_STILL, paused && !playing);
}

u8 Ready() { return SM_INIT(); }

// The sound outputs' names, for the player layer's "Sound : " players.
u16 Outputs(Str255* names, u16 max) {
  if (!SM_INIT()) return 0;
  const i16 n = SM_GET_COMPONENT_OUTPUT_COUNT();
  u16 k = 0;
  // Outputs are numbered from 1 but names fill from index 0, so output 1 lands in names[0]. The k
  // < max test keeps the writes inside the caller's array.
  for (i16 i = 1; i <= n && k < max; ++i) SM_OUTPUT_NAME(i, names[k++]);
  return k;
}

}  // namespace

QLX_DEV_SM_CLIP_FILE_PROC gQLX_DEV_SM_CLIP_FILE = ClipFile;

// Makes the clip that last started or resumed the current one, and Idle then reports that clip's
// position.
void _QLX_DEV_CONTROL_SM_CB(SM_PLAYER* player, u16 event) {
  auto* clip = reinterpret_cast<QLX_OPENCLIP*>(player->userWord);
  if (!clip || !clip->dev) return;
  if (event == SM_EV_STARTED || event == SM_EV_RESUMED) clip->dev->currentClipRef = clip->ref;
}

u32 _QLX_DEV_MAIN_SM(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN:
    case QLX_MAIN_RESTART:
      return 1;
    case QLX_MAIN_CLOSE:
      // The layer deletes the open clips next: their players go first, so
      // that no player event reaches a clip that is gone.
      for (QLX_OPENCLIP* c = dev->clips; c; c = c->next) {
        SM_PLAYER* p = PlayerOf(c);
        // SM_CLOSE gets the address of the local copy, so the clip's own pointer must be cleared
        // separately or it would still name the closed player.
        SM_CLOSE(&p);
        c->driverPtr = nullptr;
      }
      return 1;
    case QLX_MAIN_IDLE:
      Idle(dev);
      return 0;
    case QLX_MAIN_DEFAULTS: {
      // Without data the device's own setup gets the defaults; the dialog case below needs data
      // and answers 0 without it.
      DEVSETUP* setup = data ? static_cast<DEVSETUP*>(data) : &dev->setup;
      return SM_CHANNEL_PREFS_INIT(reinterpret_cast<SM_CHANNEL_SETUP*>(setup->driver));
    }
    case QLX_MAIN_DIALOG:
      return data ? SM_CHANNEL_PREFS(reinterpret_cast<SM_CHANNEL_SETUP*>(static_cast<DEVSETUP*>(data)->driver))
                  : 0;
    case QLX_MAIN_DESCRIBE:
      Describe(data ? static_cast<DEVDESC*>(data) : &dev->desc);
      return 1;
    default:
      return 0;
  }
}

// Answers 0 for a refused command and 1 for one it has dealt with. A failure is dealt with too:
// its error code goes out through _QLX_DEV_CONTROL_END and the answer is still 1.
u8 _QLX_DEV_CONTROL_SM(QLX_DEV* dev, ACTION* a) {
  if (!a) return 0;
  if (a->command > QLX_CMD_SET_POINTS) return 0;
  switch (a->command) {
    case QLX_CMD_OPEN_PLAY: case QLX_CMD_CLOSE_PLAY: case QLX_CMD_REW: case QLX_CMD_PLAY: case QLX_CMD_STOP:
    case QLX_CMD_STILL: case QLX_CMD_SHUTTLE: case QLX_CMD_GOTO: case QLX_CMD_SET_POINTS:
      break;
    default:
      return 0;  // recording comes with audio capture
  }
  QLX_OPENCLIP* clip = a->clip;
  if (!clip) {
    _QLX_DEV_CONTROL_END(dev, QLX_ERR_CLIP_NOT_OPEN, a->clipRef, nullptr, 0);
    return 1;
  }
  SM_PLAYER* p = PlayerOf(clip);
  switch (a->command) {
    case QLX_CMD_OPEN_PLAY: {
      ZK_FSPEC file{};
      if (!gQLX_DEV_SM_CLIP_FILE || !gQLX_DEV_SM_CLIP_FILE(&a->clipSpec, &file)) {
        _QLX_DEV_CONTROL_END(dev, QLX_ERR_CLIP_NOT_FOUND, a->clipRef, nullptr, 0);
        return 1;
      }
      // The clip itself is the user word, and the callback casts it back. The clip must therefore
      // outlive its player, which is why closing the device closes the players first.
      p = SM_OPEN(&file, 2, i16(OutputOf(dev)), 0, _QLX_DEV_CONTROL_SM_CB, reinterpret_cast<uintptr_t>(clip));
      if (!p) {
        _QLX_DEV_CONTROL_END(dev, QLX_ERR_SOUND, a->clipRef, nullptr, 0);
        return 1;
      }
      // Stored only after a successful open, since every later command finds its player through
      // this pointer.
      clip->driverPtr = p;
      _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
      clip->out = p->info.duration;
      _QLX_DEV_MODIFIED_CLIP_STATUS(dev, clip);
      return 1;
    }
    case QLX_CMD_CLOSE_PLAY:
      SM_CLOSE(&p);
      clip->driverPtr = nullptr;
      break;
    case QLX_CMD_REW: SM_REW(p); break;
    case QLX_CMD_PLAY: SM_START(p); break;
    case QLX_CMD_STOP: SM_STOP(p); break;
    case QLX_CMD_STILL: SM_PAUSE(p); break;
    // Speed 0 restores normal pitch and pauses. A positive speed is a percentage of four times
    // normal: 25 gives 1.0, 100 gives 4.0. SM_PAUSE toggles, so paused is tested before each call;
    // without the test, a shuttle to 0 on a paused player would set it going.
    case QLX_CMD_SHUTTLE:
      if (!p) break;
      if (a->speed == 0) {
        SM_SET_PITCH(p, 0x10000);
        if (!p->paused) SM_PAUSE(p);
      } else if (a->speed > 0) {
        if (p->paused) SM_PAUSE(p);
        SM_SET_PITCH(p, u32(FLOAT_TO_FIXED(a->speed / 100.0f * 4.0f)));
      }
      break;
    case QLX_CMD_GOTO:
      dev->currentClipRef = clip->ref;
      if (p && (a->selection.flags & QLX_SEL_POSITION)) {
        // Playback goes on through the jump only if the device status says playing, as Idle last
        // set it, and the action asks to keep playing. Otherwise the player is stopped first,
        // moved, and prerolled at the new position.
        const bool through = (dev->status.status & QLX_ST_PLAYING) && (a->selection.flags & QLX_SEL_KEEP_PLAYING);
        if (!through) SM_STOP(p);
        SM_SET_PROPERTY(p, 1, &a->selection.position);
        if (through)
          SM_START(p);
        else
          SM_PREROLL(p);
      }
      break;
    default:
      break;
  }
  _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
  return 1;
}

void _QLX_DEV_SM_REGISTER() {
  static const QLX_DRIVER kSound{_QLX_DEV_MAIN_SM, _QLX_DEV_CONTROL_SM, nullptr, Ready};
  QLX_REGISTER_DRIVER(1, &kSound);
  QLX_SET_SOUND_OUTPUTS(Outputs);
  ZK_CORE_SET_SOUND_PROC(SM_PLAY_SND_RESOURCE);
  // Files the module's readers do not take play through the movie object.
  SM_SET_MOVIE_PROCS(SM_QT_MOVIE_PROCS());
}
