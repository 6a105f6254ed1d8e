// Device type 30: driver messages, commands and the Soup player's callback.
#include "capture/qlxsoup/qlxsoup.h"

#include <cstring>

#include "capture/soup/dialogs.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "core/tools/tools.h"

namespace {

constexpr u16 kType = 30;
// Command number that _QLX_DEV_CONTROL_SOUP tests before anything else, so it works on the whole
// player and needs no open clip.
constexpr i32 kCommandRebuild = 34;

// Both accessors cast untyped pointers that this driver stores itself: Create fills driverState
// and the callback fills driverPtr. The result is null until then and again after Dispose.
_SOUP_PLAYER_* PlayerOf(QLX_DEV* dev) { return static_cast<_SOUP_PLAYER_*>(dev->driverState); }
_SOUP_PLAYER_SESSION_* SessionOf(const QLX_OPENCLIP* clip) {
  return clip ? static_cast<_SOUP_PLAYER_SESSION_*>(clip->driverPtr) : nullptr;
}

void Trace(const char* text, i32 code) { ZK_CORE_MESSAGE(PStr(text), code, nullptr, PStr("TRACE"), 0, 1); }

// Only the named part of a timing entry changes.
void SetSeconds(SMPTERec* t, u32 seconds) {
  *t = SMPTE_MAKE(SMPTE_HOURS(*t), SMPTE_MINUTES(*t), seconds, SMPTE_FRAMES(*t)) | (*t & SMPTE_SPARE_MASK);
}
void SetFrames(SMPTERec* t, u32 frames) {
  *t = SMPTE_MAKE(SMPTE_HOURS(*t), SMPTE_MINUTES(*t), SMPTE_SECONDS(*t), frames) | (*t & SMPTE_SPARE_MASK);
}

// Fills in the driver area and the timing entries named here; any other timing field keeps the
// value the caller had in it.
void Defaults(DEVSETUP* setup) {
  SOUP_PREFS_INIT(reinterpret_cast<SOUP_PREFS*>(setup->driver));
  DEVTIMING& t = setup->timing;
  SetSeconds(&t.openPlayDuration, 5);
  SetSeconds(&t.openRecordDuration, 5);
  SetFrames(&t.timedPlayLatency, 2);
  SetFrames(&t.playLatency, 2);
  SetFrames(&t.searchDuration, 10);
  SetFrames(&t.recStartLatency, 2);
  SetFrames(&t.recStopLatency, 2);
  SetSeconds(&t.fileAvailableDelay, 1);
  SetSeconds(&t.fileUpdateInterval, 30);
}

void Describe(DEVDESC* d) {
  d->kindFlags = 0;
  d->capabilities = 0x7FF;
  d->clipFlags = 0x2D;
  d->maxPlayClips = 20;
  d->maxRecordClips = 20;
  // Cleared first so that any entries beyond the four set below read as zero rather than as
  // leftovers.
  std::memset(d->formats, 0, sizeof d->formats);
  d->formats[0] = FOURCC("dvc!");
  d->formats[1] = FOURCC("MooV");
  d->formats[2] = FOURCC("ldv1");
  d->formats[3] = FOURCC("mavi");
  STR_COPY(d->shownName, PStr("Multipurpose Ingest & Playout"));
}

// Returns 1 only when a player exists. The device id goes in as the player's reference, and the
// hook gets it back to find the device again, so the callback never holds a device pointer.
u32 Create(QLX_DEV* dev, DEVSETUP* setup) {
  if (!setup) return 0;
  dev->driverState = SOUP_PLAYER_CREATE(SOUP_PLAYER_WINDOW, _QLX_DEV_CONTROL_SOUP_HOOK, dev->setup.id,
                                        reinterpret_cast<const SOUP_PREFS*>(setup->driver), setup->name);
  return dev->driverState ? 1 : 0;
}

// Leaves the device without a player, so Create must run before the next command. Both the close
// and the restart message come through here.
void Dispose(QLX_DEV* dev) {
  // The player's disposal force-closes every session: no clip keeps one.
  for (QLX_OPENCLIP* c = dev->clips; c; c = c->next) c->driverPtr = nullptr;
  // SOUP_PLAYER_DISPOSE takes the address of a pointer, so it gets a local copy; the device's own
  // untyped field is cleared separately below.
  auto* p = PlayerOf(dev);
  SOUP_PLAYER_DISPOSE(&p);
  dev->driverState = nullptr;
}

// Looks a clip up by its reference instead of trusting a pointer, because a clip may have left the
// device's list before the player reports on it. Returns null in that case.
QLX_OPENCLIP* ClipOf(QLX_DEV* dev, u32 ref) {
  for (QLX_OPENCLIP* c = dev->clips; c; c = c->next)
    if (c->ref == ref) return c;
  return nullptr;
}

// The clip reference of the action in progress, or 0 when the device has none. The callback uses
// it to end actions it did not start itself.
u32 CurrentRef(QLX_DEV* dev) { return dev->current ? dev->current->clipRef : 0; }

// Ends the current action with a fresh copy of the clip's record, freed again
// once the layer has passed it on.
void EndWithClipSpec(QLX_DEV* dev, const QLX_OPENCLIP* clip) {
  void* copy = MEM_NEW_PTR(sizeof(CLIPSPEC), MEM_FLAG_VALID);
  if (copy) std::memcpy(copy, &clip->clipSpec, sizeof(CLIPSPEC));
  // If the allocation failed, the action still ends without error, but with a null record of size
  // 0, so the device does not stay stuck on it.
  _QLX_DEV_CONTROL_END(dev, 0, CurrentRef(dev), copy, copy ? u32(sizeof(CLIPSPEC)) : 0u);
  MEM_DISPOSE_PTR(&copy);
}

// Takes the timecode by value because SMPTE_TIME2FRAMES wants an address; this way a field of a
// const record can be passed.
u64 Frames(SMPTERec t) { return SMPTE_TIME2FRAMES(&t); }

void OutPointToStatus(QLX_DEV* dev, const QLX_OPENCLIP* clip) {
  dev->status.out = clip->out;
  dev->statusChanged = 1;
}

// Turns the player's state number into status bits. Bits in neither column of a row are left
// alone: state 2 sets recording and clears still, but does not touch playing or shuttling. State 3
// clears nothing.
void TransportState(QLX_DEV* dev, u32 state) {
  struct Change {
    u32 set, cleared;
  };
  static constexpr Change kStates[6] = {
      {0, QLX_ST_PLAYING | QLX_ST_RECORDING | QLX_ST_SHUTTLING | QLX_ST_STILL},
      {QLX_ST_PLAYING, QLX_ST_STILL | QLX_ST_RECORDING | QLX_ST_SHUTTLING},
      {QLX_ST_RECORDING, QLX_ST_STILL},
      {QLX_ST_RECORDING | QLX_ST_STILL, 0},
      {QLX_ST_STILL, QLX_ST_PLAYING | QLX_ST_RECORDING | QLX_ST_SHUTTLING},
      {QLX_ST_SHUTTLING, QLX_ST_PLAYING | QLX_ST_STILL},
  };
  // The number comes from the player and indexes the table, so anything outside 0 to 5 is dropped.
  if (state >= 6) return;
  // Each affected bit gets its own call. The loop ends when the shift pushes the top bit out and
  // leaves 0.
  for (u32 bit = 1; bit; bit <<= 1) {
    if (kStates[state].cleared & bit) _QLX_DEV_MODIFY_STATUS(dev, 0, bit, 0);
    if (kStates[state].set & bit) _QLX_DEV_MODIFY_STATUS(dev, 0, bit, 1);
  }
}

// The type behind the pointer depends on subKind: a 64-bit frame count, a packed timecode, a
// 32-bit state or a single byte. Values wider than a byte are copied out with memcpy, so the
// pointer need not be aligned.
void Status(QLX_DEV* dev, u32 subKind, const void* pointer) {
  switch (subKind) {
    case SOUP_STATUS_POSITION: {
      u64 frames = 0;
      if (pointer) std::memcpy(&frames, pointer, sizeof frames);
      // A position report without data means there is no position and is shown as invalid; the
      // other kinds ignore a null pointer and keep the old value.
      dev->status.position = pointer ? SMPTE_FRAMES2TIME(u32(frames)) : SMPTE_INVALID;
      dev->statusChanged = 1;
      break;
    }
    case SOUP_STATUS_TIMECODE:
      if (!pointer) break;
      std::memcpy(&dev->status.time3, pointer, sizeof(SMPTERec));
      dev->statusChanged = 1;
      break;
    case SOUP_STATUS_STATE: {
      if (!pointer) break;
      u32 state = 0;
      std::memcpy(&state, pointer, sizeof state);
      TransportState(dev, state);
      break;
    }
    case SOUP_STATUS_AT_END:
      if (pointer) _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_SOUP_AT_END, *static_cast<const u8*>(pointer) != 0);
      break;
    case SOUP_STATUS_DROPPING:
      if (pointer) _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_SOUP_DROPPING, *static_cast<const u8*>(pointer) != 0);
      break;
    default:
      break;
  }
}

// Open Clip (Play) and (Record).
u8 Open(QLX_DEV* dev, ACTION* a, u8 ingest) {
  QLX_OPENCLIP* clip = a->clip;
  if (SessionOf(clip) || !(clip->clipSpec.flags & (QLX_CLIP_FILE | QLX_CLIP_DEVICE))) return 0;
  ZK_FSPEC file;
  u8 hasFile = 0;
  if (!_QLX_DEV_SOUP_FILE(&clip->clipSpec, &file, &hasFile)) {
    _QLX_DEV_CONTROL_END(dev, QLX_ERR_CLIP_NOT_FOUND, a->clipRef, nullptr, 0);
    return 1;
  }
  SOUP_SESSION_PARAMS params;
  _QLX_DEV_SOUP_PARAMS(&clip->clipSpec, ingest, &params);
  // The session reports through the callback, which sets the clip's session.
  if (!SOUP_PLAYER_SESSION_OPEN(PlayerOf(dev), hasFile ? &file : nullptr, ingest, &params, clip->ref))
    _QLX_DEV_CONTROL_END(dev, QLX_ERR_CLIP_NOT_FOUND, a->clipRef, nullptr, 0);
  return 1;
}

// Commands this driver does not have.
bool Refused(u16 command) {
  switch (command) {
    case QLX_CMD_FFD: case QLX_CMD_CLIP_MODIFY: case QLX_CMD_REVIEW: case QLX_CMD_TIMED_PLAY:
    case QLX_CMD_TIMED_STILL: case QLX_CMD_PROPERTIES: case 29: case QLX_CMD_BLOCK31: case QLX_CMD_BLOCK32:
    case QLX_CMD_BLOCK33: case QLX_CMD_ABORT:
      return true;
    default:
      return command >= 20 && command <= 25;
  }
}

}  // namespace

void _QLX_DEV_SOUP_PARAMS(const CLIPSPEC* clip, u8 ingest, SOUP_SESSION_PARAMS* out) {
  std::memset(out, 0, sizeof *out);
  const CLIPSELECTION& sel = clip->selection;
  if (ingest) {
    // The record's length is its limit: a recording with a length stops
    // there (the pre-record count stays the preset's). The disk recorder's
    // emulator gives the length as the out point, with no position.
    u32 length = Frames(sel.position);
    // The out point counts only if the position is zero and its flag is set. A position of 100
    // frames gives a limit of 100; position 0 with a flagged out point of 250 gives 250; without
    // the flag the limit stays 0.
    if (!length && (sel.flags & QLX_SEL_OUT)) length = Frames(sel.out);
    out->recordLimit = length;
  } else {
    out->firstFrame = Frames(sel.in);
    out->endFrame = Frames(sel.out);
  }
  // Values outside 1 to 99 leave the index at the 0 set by the memset.
  if (clip->driverWord68 >= 1 && clip->driverWord68 <= 99) out->presetIndex = u16(clip->driverWord68);
  if (clip->flags & QLX_CLIP_URL) std::memcpy(out->url, clip->url, sizeof clip->url);
  // The copy takes the whole field, which may have no terminator, so the last byte is forced to
  // zero.
  out->url[sizeof clip->url - 1] = 0;
}

// The result says whether the clip can be opened, hasFile whether out holds a file. A URL clip
// gives 1 with hasFile 0, and Open then passes a null file. Test the result first, before relying
// on hasFile.
u8 _QLX_DEV_SOUP_FILE(const CLIPSPEC* clip, ZK_FSPEC* out, u8* hasFile) {
  FT_INIT_SPEC(out);
  *hasFile = 0;
  if (clip->flags & QLX_CLIP_URL) return 1;
  // A clip with no path is looked for by its name in the home directory, and fails if there is no
  // such directory.
  if (!clip->path[0]) {
    const ZK_FSPEC* home = ZK_CORE_GET_HOMEDIR();
    if (!home) return 0;
    FT_FSSpec_COPY_DIR(home, out);
    // Names are length-prefixed: byte 0 is the count and the text starts at byte 1. The count is
    // cut to 63 before it is stored, so count and copied text agree.
    const u8 n = clip->name[0] > 63 ? 63 : clip->name[0];
    out->name[0] = n;
    std::memcpy(out->name + 1, clip->name + 1, n);
    *hasFile = 1;
    return n != 0;
  }
  *hasFile = QLX_CLIPSPEC_TO_FSPEC(clip, out, 0);
  return *hasFile;
}

// The data pointer's meaning depends on the message: a DEVSETUP for most, a DEVDESC for the
// describe message, which is why that case casts data again. When it is null, several cases fall
// back to the device's own record.
u32 _QLX_DEV_MAIN_SOUP(QLX_DEV* dev, i16 message, void* data) {
  auto* setup = static_cast<DEVSETUP*>(data);
  switch (message) {
    case QLX_MAIN_OPEN:
      return Create(dev, setup);
    case QLX_MAIN_CLOSE:
      Dispose(dev);
      return 1;
    case QLX_MAIN_IDLE:
    case QLX_MAIN_ABORT:
      return 1;  // the Soup layer idles itself
    case QLX_MAIN_DEFAULTS:
      Defaults(setup ? setup : &dev->setup);
      return 1;
    case QLX_MAIN_DIALOG: {
      // The Soup settings at the start of the setup's driver area.
      DEVSETUP* s = setup ? setup : dev ? &dev->setup : nullptr;
      return s ? SOUP_PREFS_EDIT(reinterpret_cast<SOUP_PREFS*>(s->driver), 0) : 0;
    }
    case QLX_MAIN_RESTART:
      // The old player goes first, which also drops every clip's session; clips open before a
      // restart have none afterwards.
      Dispose(dev);
      return Create(dev, setup ? setup : &dev->setup);
    case QLX_MAIN_DESCRIBE:
      Describe(data ? static_cast<DEVDESC*>(data) : &dev->desc);
      return 1;
    default:
      return 0;
  }
}

// Runs one action against the clip's session. Where the player's result is returned directly,
// nothing ends the action here; that is left to the callback's messages. Cases that finish on the
// spot call _QLX_DEV_CONTROL_END themselves before returning 1.
u8 _QLX_DEV_CONTROL_SOUP(QLX_DEV* dev, ACTION* a) {
  if (!a) return 0;
  _SOUP_PLAYER_* p = PlayerOf(dev);
  if (a->command == kCommandRebuild) {
    SOUP_PLAYER_SESSION_CONTROL(p, nullptr, SOUP_CMD_RECREATE, 0, nullptr);
    _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
    return 1;
  }
  if (Refused(a->command) || a->command > 35) return 0;
  QLX_OPENCLIP* clip = a->clip;
  if (!clip) {
    // Stopping when no clip is open counts as success, since there is nothing to stop; any other
    // command ends with the not-open error.
    _QLX_DEV_CONTROL_END(dev, a->command == QLX_CMD_STOP ? 0 : QLX_ERR_CLIP_NOT_OPEN, a->clipRef, nullptr, 0);
    return 1;
  }
  _SOUP_PLAYER_SESSION_* s = SessionOf(clip);
  auto control = [&](u32 command, f32 value = 0, const void* pointer = nullptr) -> u8 {
    return SOUP_PLAYER_SESSION_CONTROL(p, s, command, value, pointer);
  };
  switch (a->command) {
    case QLX_CMD_OPEN_PLAY:
      return Open(dev, a, 0);
    case QLX_CMD_OPEN_RECORD:
      return Open(dev, a, 1);
    case QLX_CMD_CLOSE_PLAY:
      // The session is the clip's no longer; message 6 ends the close.
      clip->driverPtr = nullptr;
      return SOUP_PLAYER_SESSION_CLOSE(p, s, 0);
    case QLX_CMD_CLOSE_RECORD:
      // Unlike the play case, the clip keeps its session here. The ingest-closed message clears it
      // once the final length has been written into the clip's record.
      return SOUP_PLAYER_SESSION_CLOSE(p, s, 0);
    case QLX_CMD_REW:
      return control(SOUP_CMD_CUE_START);
    case QLX_CMD_PLAY:
    case QLX_CMD_STILL:
    case QLX_CMD_SELECT:
      if (!control(a->command == QLX_CMD_PLAY ? SOUP_CMD_PLAY : SOUP_CMD_STILL)) return 0;
      // Done only after the player has accepted the command, so a refused one leaves the shown out
      // point unchanged.
      OutPointToStatus(dev, clip);
      return 1;
    case QLX_CMD_STOP:
      return control(SOUP_CMD_UNSELECT);
    case QLX_CMD_SHUTTLE:
      // The action's speed is scaled by five for the player: a speed of 2 is sent as 10.
      return control(SOUP_CMD_SHUTTLE, a->speed * 5.0f);
    case QLX_CMD_STEP:
      return TEST_KEYMODIFIER(0) ? control(SOUP_CMD_RESELECT) : control(SOUP_CMD_STEP, f32(a->arg16));
    case QLX_CMD_GOTO: {
      if (!(a->selection.flags & QLX_SEL_POSITION)) return 0;
      // The player wants a frame count behind the pointer here, whereas the set-points case below
      // passes the packed timecode. The local only has to live through the call.
      const u64 frame = Frames(a->selection.position);
      return control(SOUP_CMD_CUE, 0, &frame);
    }
    case QLX_CMD_RECORD_ON:
      return control(SOUP_CMD_RECORD);
    case QLX_CMD_RECORD_OFF:
      return control(SOUP_CMD_RECORD_STOP);
    case QLX_CMD_SET_POINTS: {
      if (!s || !(a->selection.flags & QLX_SEL_POSITION)) return 0;
      const u64 packed = a->selection.position;  // the low word is the timecode itself
      return control(SOUP_CMD_PRESET_TC, 0, &packed);
    }
    case QLX_CMD_PROPERTY: {
      if (!a->prop || a->propSize < sizeof(PROP)) return 0;
      PROP prop;
      // Copied into a local after the size check, so the fields can be read whatever the alignment
      // of the action's data.
      std::memcpy(&prop, a->prop, sizeof prop);
      if (prop.tag == FOURCC("alop")) {
        if (!SOUP_PLAYER_SESSION_ADD_LOOP(p, s, u64(prop.value40), u64(prop.value44), 0)) return 0;
      } else if (prop.tag == FOURCC("maxd")) {
        if (s) control(SOUP_CMD_END_FRAME, prop.value48);
      } else {
        return 0;
      }
      _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
      return 1;
    }
    case 30:
      return control(SOUP_CMD_RESELECT);
    default:
      return 0;
  }
}

// Receives the player's reports and ends the action that is waiting for them. The device is looked
// up afresh by reference, and reports for a missing device, another type or an emulated one are
// dropped.
void _QLX_DEV_CONTROL_SOUP_HOOK(_SOUP_PLAYER_*, _SOUP_PLAYER_SESSION_* session, u32 message, u32 subKind,
                                const void* pointer, i32, u32 reference, u32 sessionReference) {
  QLX_DEV* dev = reference ? _QLX_DEV_FIND(nullptr, reference, 0) : nullptr;
  if (!dev || dev->setup.type != kType || dev->emulator) return;
  QLX_OPENCLIP* clip = session ? ClipOf(dev, sessionReference) : nullptr;
  switch (message) {
    case SOUP_MESSAGE_STATUS:
      Status(dev, subKind, pointer);
      break;
    case SOUP_MESSAGE_INGEST_OPENED:
    case SOUP_MESSAGE_PLAYOUT_OPENED:
      if (!clip) {
        // Its clip went while the file opened: nobody could close it.
        SOUP_PLAYER_SESSION_CLOSE(PlayerOf(dev), session, 0);
        break;
      }
      // From here on the clip's commands reach this session, and a second open of the same clip is
      // turned away by Open.
      clip->driverPtr = session;
      if (message == SOUP_MESSAGE_INGEST_OPENED) {
        EndWithClipSpec(dev, clip);
        break;
      }
      // When the report carries a length, it becomes the clip's out point, which a later play,
      // still or select copies to the device status.
      if (subKind == 5 && pointer) {
        u64 length = 0;
        std::memcpy(&length, pointer, sizeof length);
        clip->out = SMPTE_FRAMES2TIME(u32(length));
        _QLX_DEV_MODIFIED_CLIP_STATUS(dev, clip);
      }
      Trace("Callback from Soup, Clip opened OK", 0);
      _QLX_DEV_CONTROL_END(dev, 0, CurrentRef(dev), nullptr, 0);
      break;
    case SOUP_MESSAGE_OPEN_FAILED:
      if (clip && clip->driverPtr == session) clip->driverPtr = nullptr;
      Trace("Callback from Soup, Clip opened Wrong", -1);
      _QLX_DEV_CONTROL_END(dev, QLX_ERR_CLIP_NOT_FOUND, CurrentRef(dev), nullptr, 0);
      break;
    case SOUP_MESSAGE_INGEST_CLOSED:
      if (!clip) break;
      if (subKind == 5 && pointer) {
        u64 length = 0;
        std::memcpy(&length, pointer, sizeof length);
        // The recorded length goes into the record before EndWithClipSpec copies it, so the layer
        // receives the final out point.
        clip->clipSpec.selection.out = SMPTE_FRAMES2TIME(u32(length));
      }
      clip->driverPtr = nullptr;
      clip->clipSpec.selection.flags = QLX_SEL_IN | QLX_SEL_OUT;
      EndWithClipSpec(dev, clip);
      break;
    case SOUP_MESSAGE_CLIP_CLOSED:
      // A session that ends by itself (its file failed) is gone after this
      // message: its clip must not keep it.
      if (clip && clip->driverPtr == session) clip->driverPtr = nullptr;
      // A session that ended by itself may have no action waiting, so there is nothing to end.
      if (!dev->current) break;
      Trace("Callback from Soup, Clip closed", 0);
      _QLX_DEV_CONTROL_END(dev, 0, CurrentRef(dev), nullptr, 0);
      break;
    case SOUP_MESSAGE_COMMAND_DONE:
      _QLX_DEV_CONTROL_END(dev, 0, CurrentRef(dev), nullptr, 0);
      break;
    case SOUP_MESSAGE_FROM_MAIN:
    case SOUP_MESSAGE_FROM_BACKUP:
      _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_SOUP_BACKUP, message == SOUP_MESSAGE_FROM_BACKUP);
      break;
    default:
      break;
  }
}

void _QLX_DEV_SOUP_REGISTER() {
  // Static because the registration is given its address, which must stay valid after this
  // function returns.
  static const QLX_DRIVER kSoup{_QLX_DEV_MAIN_SOUP, _QLX_DEV_CONTROL_SOUP, nullptr, nullptr};
  QLX_REGISTER_DRIVER(kType, &kSoup);
}
