// The disk-recorder player: device types 9, 10 and 18 as a driver pair of
// the player layer on a port-oriented controller, reached only through the
// adapter's table of controller calls.
#include "devices/qlxdev/vdcp.h"

#include <cstring>

#include "core/async/async.h"
#include "core/mem/mem.h"
#include "core/num/num.h"
#include "core/str/str.h"

namespace {

// The handle kind of an action named in a settle delay's word.
constexpr u32 kActionHandle = 4;
// A delete settles this many frames on types 10 and 18.
constexpr u32 kDeleteSettle = 125;

// The controller is reached through this table alone, so the code below never calls a VDCP
// function by name outside the small wrappers that fill the table at the end of the file.
const QLX_VDCP_CALLS& Calls() { return gQLX_VDCP_CALLS; }
// A null handle means the device is closed. MAIN and CONTROL test it before they use the
// controller.
void* Handle(QLX_DEV* dev) { return dev->driverState; }
// The preferences are no separate object: they overlay the driver bytes of the setup, so a change
// through this pointer changes the setup itself.
VDCP_PREFS* Prefs(DEVSETUP* s) { return reinterpret_cast<VDCP_PREFS*>(s->driver); }

// These wrappers give the VDCP calls the untyped signatures of the table. The void pointer is a
// VDCP_DEV throughout, which is what makes the casts valid.
void* CreateVdcp(const VDCP_PREFS* p, VDCP_DEV_HOOK hook, void* refcon) { return VDCP_NEW(p, hook, refcon); }
void KillVdcp(void** c) {
  // The kill takes the address of a typed pointer, so the handle moves to a local, and the
  // caller's variable is already null when the kill runs.
  VDCP_DEV* d = static_cast<VDCP_DEV*>(*c);
  *c = nullptr;
  VDCP_KILL(&d);
}
void IdleVdcp(void* c) { VDCP_IDLE(static_cast<VDCP_DEV*>(c)); }
u8 PortVdcp(void* c, u32 a, f32 s, void* data, u32 ref, VDCP_COMPLETION done, void* refcon) {
  return VDCP_PORT_CONTROL(static_cast<VDCP_DEV*>(c), a, s, data, ref, done, refcon);
}
u8 DiskVdcp(void* c, u32 r, u32 u, VDCP_COMPLETION done, void* refcon) {
  return VDCP_DISK_CONTROL(static_cast<VDCP_DEV*>(c), r, u, done, refcon);
}
u8 AbortVdcp(void* c) { return VDCP_ABORT_ALL(static_cast<VDCP_DEV*>(c)); }

// Each helper replaces one field of a packed timecode and keeps the other bits: seconds sit in
// bits 16 to 21, frames in the top byte. Four seconds is thus 0x00040000 and 16 frames 0x10000000,
// over whatever the remaining fields held.
void TimingDefaults(DEVTIMING* t) {
  // The value is not masked, so it must stay below 64 or it would spill into the bits above the
  // seconds.
  auto seconds = [](SMPTERec* v, u32 s) { *v = (*v & ~0x003F0000u) | (s << 16); };
  auto frames = [](SMPTERec* v, u32 f) { *v = (*v & ~0xFF000000u) | (f << 24); };
  seconds(&t->openPlayDuration, 4);
  seconds(&t->openRecordDuration, 4);
  seconds(&t->timedPlayLatency, 4);
  frames(&t->playLatency, 16);
  frames(&t->searchDuration, 20);
  seconds(&t->recStartLatency, 1);
  frames(&t->recStopLatency, 1);
}

// What the device offers follows from its two ports: a port of 0 is absent, and its clip limit
// stays 0. The counts and capabilities are cleared first, so a description filled earlier leaves
// nothing behind in them.
void Describe(QLX_DEV* dev, DEVDESC* d) {
  const VDCP_PREFS* p = Prefs(&dev->setup);
  d->kindFlags = 0x927;
  d->capabilities = 0;
  d->maxPlayClips = 0;
  d->maxRecordClips = 0;
  if (p->playPort) {
    d->maxPlayClips = 20;
    d->capabilities = 0x1DE7;
  }
  if (p->recordPort) {
    d->clipFlags = 0x25;
    d->maxRecordClips = 1;
  }
  const u16 type = dev->setup.type;
  // The port number is appended to this text, so type 18 with play port 3 is shown as "MediaStream
  // @ port 3".
  STR_COPY(d->shownName, PStr(type == 9    ? "Omneon via VDCP @ port "
                              : type == 18 ? "MediaStream @ port "
                                           : "Video Disk Control Protocol @ port "));
  STR_ADD_NUM(d->shownName, p->playPort);
}

// Opening an open device replaces its controller. The answer is 1 only when the new controller was
// created; the status is reset either way.
u32 Open(QLX_DEV* dev, DEVSETUP* setup) {
  if (Handle(dev)) {
    void* old = Handle(dev);
    // The device lets go of the handle before the kill, so code that runs during the kill sees a
    // closed device.
    dev->driverState = nullptr;
    Calls().kill(&old);
  }
  // The flavour bytes are part of the preferences handed to create, so they must be set before
  // that call.
  if (Calls().flavourBytes) {
    Prefs(setup)->type9 = setup->type == 9 ? 1 : 0;
    Prefs(setup)->type18 = setup->type == 18 ? 1 : 0;
  }
  dev->driverState = Calls().create(Prefs(setup), _QLX_DEV_VDCP_HOOK, dev);
  // The out point starts one frame before time zero, until a clip's own out point replaces it.
  SMPTERec last = 0;
  SMPTE_TIMEADD(&last, -1);
  dev->status.out = last;
  dev->statusChanged = 1;
  return dev->driverState ? 1 : 0;
}

// Closing a closed device answers 0 and does nothing, so a second close does no harm. The handle
// is cleared before the kill, as in Open.
u32 Close(QLX_DEV* dev) {
  void* h = Handle(dev);
  if (!h) return 0;
  dev->driverState = nullptr;
  Calls().kill(&h);
  return 1;
}

// The clip entry of a CLIPSPEC; type 9 drops a "mov" extension.
void Entry(QLX_DEV* dev, const CLIPSPEC& record, VDCP_CLIP* out) {
  // Start and duration stay 0 unless the caller fills them in afterwards.
  std::memset(out, 0, sizeof *out);
  // Names carry their length in byte 0. The length is cut to the room in the entry before the
  // copy, so an overlong name loses its tail.
  const u8 n = record.name[0] > VDCP_ID_MAX ? VDCP_ID_MAX : record.name[0];
  out->id[0] = n;
  std::memcpy(out->id + 1, record.name + 1, n);
  // With "clip.mov" n is 8, the dot is at index 5 and the extension at 6 to 8, so the length
  // becomes 4 and leaves "clip". Requiring n of at least 4 keeps the index n - 3 off the length
  // byte. The test sees the cut name.
  if (Calls().movRule && dev->setup.type == 9 && n >= 4 && out->id[n - 3] == '.') {
    Str255 ext = {3, out->id[n - 2], out->id[n - 1], out->id[n]};
    if (STR_COMPARE(ext, PStr("mov")) == 0) out->id[0] = u8(n - 4);
  }
}

// Ends the control with an error and answers 1: the command counts as handled, and its failure
// travels through the control's end rather than the return value.
u8 CantSend(QLX_DEV* dev) {
  _QLX_DEV_CONTROL_END(dev, QLX_ERR_CLIP_NOT_OPEN, 0, nullptr, 0);
  return 1;
}

// The action still runs on its device.
bool Running(const ACTION* a) {
  // The order matters: the action must be known to exist before its device is read, and the device
  // before its current action is compared.
  return _QLX_ACTION_EXISTS(a) && a->dev && _QLX_DEV_EXISTS(a->dev) && a->dev->current == a && a->busy;
}

// Ends the control with success after a delay. The delay carries a handle rather than the action's
// pointer, because the action may be gone when the time is up.
void EndAfter(ACTION* a, u32 frames) {
  const u32 word = QLX_HANDLE_NEW(a, kActionHandle);
  ZKD d{};
  ZKD_MAKE_FROM_FRAMES(&d, frames);
  _ZKASYNC_* rec = nullptr;
  // Without a handle or a delay nothing would ever end the control, so it ends at once. A handle
  // already made is freed here, since the completion that normally frees it will not run.
  if (!word || !ZK_ASYNC_NEW_DELAY(&rec, 0, &d, _QLX_DEV_VDCP_SEARCH_COMPL, word)) {
    if (word) QLX_HANDLE_FREE(word);
    _QLX_DEV_CONTROL_END(a->dev, 0, a->clipRef, nullptr, 0);
  }
}

// Pairs a bit of the controller's status word with a bit of the player layer; condition selects
// the device conditions instead of the transport status.
struct WordBit {
  u32 word;
  u32 bit;
  bool condition;
};
// Bit 0x01 is left out because playing depends on further bits and is worked out in the hook.
constexpr WordBit kWordBits[] = {
    {0x08, QLX_COND_LOCAL, true}, {0x10, QLX_COND_OFFLINE, true}, {0x04, QLX_COND_NO_MEDIA, true},
    {0x800, 32, true},            {0x1000, 64, true},             {0x20, 16, false},
    {0x40, 8, false},             {0x100, 32, false},             {0x80, 64, false},
    {0x200, 128, false},          {0x400, 256, false},            {0x2000, 512, false},
};

}  // namespace

// The values are matched by position, so their order must follow the struct. The three ones switch
// on the flavour bytes, the "mov" rule and the dropping of a single nameless list entry.
const QLX_VDCP_CALLS gQLX_VDCP_CALLS{CreateVdcp, KillVdcp, IdleVdcp, VDCP_INIT_PREFS, VDCP_EDIT_PREFS, PortVdcp,
                                     DiskVdcp,   AbortVdcp, 1,       1,               1};

u32 _QLX_DEV_MAIN_VDCP(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN:
      // Without a setup the message only asks whether the device is open.
      if (!data) return Handle(dev) ? 1 : 0;
      return Open(dev, static_cast<DEVSETUP*>(data));
    case QLX_MAIN_CLOSE:
      return Close(dev);
    case QLX_MAIN_IDLE:
      if (!Handle(dev)) return 0;
      Calls().idle(Handle(dev));
      return 1;
    case QLX_MAIN_DEFAULTS: {
      // Defaults go to the setup passed in, or to the device's own when there is none.
      DEVSETUP* setup = data ? static_cast<DEVSETUP*>(data) : &dev->setup;
      TimingDefaults(&setup->timing);
      Calls().initPrefs(Prefs(setup));
      return 1;
    }
    case QLX_MAIN_DIALOG:
      if (!data || !Calls().editPrefs) return 0;
      return Calls().editPrefs(Prefs(static_cast<DEVSETUP*>(data))) & 0xFF;
    case QLX_MAIN_RESTART:
      // The result of the close is ignored, so restarting a closed device simply opens it with its
      // stored setup.
      _QLX_DEV_MAIN_VDCP(dev, QLX_MAIN_CLOSE, nullptr);
      return _QLX_DEV_MAIN_VDCP(dev, QLX_MAIN_OPEN, &dev->setup);
    case QLX_MAIN_DESCRIBE:
      Describe(dev, data ? static_cast<DEVDESC*>(data) : &dev->desc);
      return 1;
    case QLX_MAIN_ABORT:
      if (!Handle(dev)) return 0;
      return Calls().abortAll(Handle(dev)) & 0xFF;
    default:
      return 0;
  }
}

// The switch reduces the command to an action, a value and a data pointer, and one portControl
// call at the end sends them. The control normally ends later, in _QLX_DEV_VDCP_DISK_COMPL, which
// gets the action as its refcon. The data pointer may refer to locals, so it is valid only until
// portControl returns.
u8 _QLX_DEV_CONTROL_VDCP(QLX_DEV* dev, ACTION* a) {
  void* h = Handle(dev);
  if (!h) return CantSend(dev);
  QLX_OPENCLIP* open = a->clip;
  // The open completion stores the controller's clip reference in this word; without an open clip
  // 0 is sent.
  const u32 ref = open ? open->driverWords[0] : 0;
  u32 action = 0;
  f32 value = 0;
  void* data = nullptr;
  VDCP_CLIP entry;
  SMPTERec target;
  ZKT start{};
  // Play, still and select show the open clip's out point in the status, before the command is
  // sent.
  auto outPoint = [&] {
    if (open) {
      dev->status.out = open->out;
      dev->statusChanged = 1;
    }
  };
  switch (a->command) {
    case QLX_CMD_OPEN_PLAY:
    case QLX_CMD_OPEN_RECORD:
      if (!open || !(open->clipSpec.flags & (QLX_CLIP_FILE | QLX_CLIP_DEVICE))) return CantSend(dev);
      Entry(dev, open->clipSpec, &entry);
      if (a->command == QLX_CMD_OPEN_PLAY) {
        // An in point counts only if both the selection and its in point are flagged; otherwise
        // the clip starts at 0.
        if ((open->clipSpec.flags & QLX_CLIP_SELECTION) && (open->clipSpec.selection.flags & QLX_SEL_IN))
          entry.start = open->clipSpec.selection.in;
        action = VDCP_ACT_OPEN;
      } else {
        // For a recording the out point is passed as the length wanted.
        entry.duration = open->clipSpec.selection.out;
        action = VDCP_ACT_OPEN_RECORD;
      }
      data = &entry;
      break;
    case QLX_CMD_CLOSE_PLAY: action = VDCP_ACT_CLOSE; break;
    case QLX_CMD_FFD: action = VDCP_ACT_FFD; break;
    case QLX_CMD_REW: action = VDCP_ACT_REWIND; break;
    case QLX_CMD_PLAY:
      outPoint();
      action = VDCP_ACT_PLAY;
      value = a->speed;
      break;
    case QLX_CMD_STOP: action = VDCP_ACT_STOP; break;
    case QLX_CMD_STILL:
    case QLX_CMD_SELECT:
      outPoint();
      action = VDCP_ACT_STILL;
      break;
    case QLX_CMD_SHUTTLE:
      action = VDCP_ACT_SHUTTLE;
      value = a->speed;
      break;
    case QLX_CMD_STEP:
      action = VDCP_ACT_STEP;
      // The step travels in the speed argument, as portControl has no argument of its own for it.
      value = f32(a->arg16);
      break;
    case QLX_CMD_GOTO:
      if (!(a->selection.flags & QLX_SEL_POSITION)) return CantSend(dev);
      target = a->selection.position;
      action = VDCP_ACT_GOTO;
      data = &target;
      break;
    case QLX_CMD_TIMED_PLAY:
    case QLX_CMD_TIMED_STILL:
      if (!open) return CantSend(dev);
      action = a->command == QLX_CMD_TIMED_PLAY ? VDCP_ACT_TIMED_PLAY : VDCP_ACT_TIMED_STILL;
      // Without this flag data stays null, and the action goes out without a start time.
      if (a->timedArg.flags & 0x8) {
        start = a->timedArg.start;
        data = &start;
      }
      break;
    case QLX_CMD_RECORD_ON: action = VDCP_ACT_RECORD_ON; break;
    case QLX_CMD_RECORD_OFF: action = VDCP_ACT_RECORD_OFF; break;
    case QLX_CMD_CLOSE_RECORD: action = VDCP_ACT_CLOSE_RECORD; break;
    case QLX_CMD_CLIPLIST:
      // A list request belongs to no port, so it goes through diskControl and returns here, but it
      // shares the completion with the port actions.
      if (!Calls().diskControl(h, VDCP_ACT_CLIP_LIST, 0, _QLX_DEV_VDCP_DISK_COMPL, a)) return CantSend(dev);
      return 1;
    case QLX_CMD_DELETE_CLIP:
      // The clip to delete is named by the action itself, so no clip needs to be open.
      if (!(a->clipSpec.flags & (QLX_CLIP_FILE | QLX_CLIP_DEVICE))) return CantSend(dev);
      Entry(dev, a->clipSpec, &entry);
      action = VDCP_ACT_DELETE;
      data = &entry;
      break;
    case QLX_CMD_SET_POINTS:
      // Nothing is sent for new points; the control ends at once with success.
      _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
      return 1;
    case 29:
      action = VDCP_ACT_HOLD_OFF;
      break;
    default:
      return CantSend(dev);
  }
  // A refused action brings no later end from here, so it is ended as an error now.
  if (!Calls().portControl(h, action, value, data, ref, _QLX_DEV_VDCP_DISK_COMPL, a)) return CantSend(dev);
  return 1;
}

namespace {

// Ends the control with the recorder's clips as the player layer's clip
// records (none without clips).
void EndWithRecords(QLX_DEV* dev, u32 dataWord, const VDCP_CLIP* clips, u32 count) {
  // With no clips, or when the allocation fails, records is null and the control ends without
  // error and with a size of 0.
  CLIPSPEC* records =
      count && clips ? static_cast<CLIPSPEC*>(MEM_NEW_PTR(count * u32(sizeof(CLIPSPEC)), 0)) : nullptr;
  if (records)
    for (u32 i = 0; i < count; ++i) _QLX_DEV_VDCP_CLIP2QLX(dev, &clips[i], &records[i]);
  _QLX_DEV_CONTROL_END(dev, 0, dataWord, records, records ? count * u32(sizeof(CLIPSPEC)) : 0);
  // The block is freed only after the control's end has been given it, and is gone once this
  // returns.
  MEM_DISPOSE_PTR(&records);
}

}  // namespace

// Ends the control that CONTROL began, at once or after a settle delay, and hands back what the
// action produced.
void _QLX_DEV_VDCP_DISK_COMPL(VDCP_DEV*, u32 action, i32 error, VDCP_CLIP* data, u32 clipRef, void* refcon) {
  ACTION* a = static_cast<ACTION*>(refcon);
  // The action may have ended or vanished while the controller worked; a late answer is then
  // dropped.
  if (!Running(a)) return;
  QLX_DEV* dev = a->dev;
  if (error) {
    // Whatever error the controller gave, the player layer sees this one code.
    _QLX_DEV_CONTROL_END(dev, QLX_ERR_VTR, a->clipRef, nullptr, 0);
    return;
  }
  const u16 type = dev->setup.type;
  switch (action) {
    case VDCP_ACT_DELETE:
      // Type 9 needs no settle time and ends its delete at once below.
      if (type == 10 || type == 18) {
        EndAfter(a, kDeleteSettle);
        return;
      }
      break;
    case VDCP_ACT_GOTO: {
      // The control ends only after the search time of the device's description: a value of 20
      // frames holds it for 20 more frames.
      SMPTERec settle = dev->desc.timing.searchDuration;
      EndAfter(a, SMPTE_TIME2FRAMES(&settle));
      return;
    }
    case VDCP_ACT_CLIP_LIST: {
      // The table stays the controller's; the count rides in the ref word.
      u32 count = clipRef;
      if (!Calls().dropEmptyOne) {
      } else if (count == 1 && data && data[0].id[0] == 0) {
        // A single entry with an empty name means an empty list, so the control ends without
        // records.
        count = 0;
      }
      EndWithRecords(dev, a->clipRef, data, count);
      return;
    }
    case VDCP_ACT_OPEN: {
      QLX_OPENCLIP* open = a->clip;
      if (!clipRef || !open) {
        _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
        return;
      }
      // The reference is stored before the control ends, so a command issued from that end already
      // finds it.
      open->driverWords[0] = clipRef;
      _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
      // The device is looked up again, because ending the control can run other code before this
      // point.
      if (data && _QLX_DEV_EXISTS(dev)) {
        open->out = data->duration;
        _QLX_DEV_MODIFIED_CLIP_STATUS(dev, open);
      }
      return;
    }
    case VDCP_ACT_OPEN_RECORD: {
      QLX_OPENCLIP* open = a->clip;
      const bool opened = clipRef && open;
      if (opened) open->driverWords[0] = clipRef;
      // The new recording comes back as one record, but only if the controller gave a reference
      // and the clip is still there.
      EndWithRecords(dev, a->clipRef, opened ? data : nullptr, 1);
      return;
    }
    case VDCP_ACT_CLOSE_RECORD: {
      EndWithRecords(dev, a->clipRef, data, 1);
      return;
    }
    default:
      break;
  }
  _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
}

// Runs when the settle delay of a delete or a goto is over.
void _QLX_DEV_VDCP_SEARCH_COMPL(i32, u32 word) {
  ACTION* a = static_cast<ACTION*>(QLX_HANDLE_GET(word, kActionHandle));
  // The handle is freed before the tests, so it is released even when the action is gone.
  QLX_HANDLE_FREE(word);
  if (!a || !Running(a)) return;
  _QLX_DEV_CONTROL_END(a->dev, 0, a->clipRef, nullptr, 0);
}

// The device flag set here is one of the two that CONTROL accepts, so a record from a clip list
// can be opened or deleted by its name.
void _QLX_DEV_VDCP_CLIP2QLX(QLX_DEV*, const VDCP_CLIP* clip, CLIPSPEC* out) {
  out->flags = QLX_CLIP_DEVICE;
  STR_COPY(out->name, clip->id);
  out->selection.flags = QLX_SEL_IN | QLX_SEL_OUT;
  out->selection.out = clip->duration;
}

void _QLX_DEV_VDCP_HOOK(void*, u32 event, u32 code, u32, void* data, void* refcon) {
  QLX_DEV* dev = static_cast<QLX_DEV*>(refcon);
  // Only event 1 with data matters, and the device must still exist, as the controller holds no
  // more than its pointer.
  if (event != 1 || !data || !_QLX_DEV_EXISTS(dev)) return;
  switch (code) {
    case VDCP_HOOK_POSITION:
      std::memcpy(&dev->status.position, data, sizeof(SMPTERec));
      dev->statusChanged = 1;
      break;
    case 2:
      std::memcpy(&dev->status.time2, data, sizeof(SMPTERec));
      dev->statusChanged = 1;
      break;
    case VDCP_HOOK_STATUS: {
      u32 word;
      std::memcpy(&word, data, sizeof word);
      // Each listed bit is written whether on or off, so a new word also clears what an earlier
      // one had set.
      for (const WordBit& b : kWordBits) {
        const u8 on = (word & b.word) ? 1 : 0;
        if (b.condition) _QLX_DEV_MODIFY_DEV_STATUS(dev, b.bit, on);
        else _QLX_DEV_MODIFY_STATUS(dev, 0, b.bit, on);
      }
      // Playing means 0x01 with neither 0x20 nor 0x40: a word of 0x01 sets it, while 0x21 clears
      // it and sets status bit 16 through the table.
      _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_PLAYING, (word & 0x01) && !(word & 0x60) ? 1 : 0);
      break;
    }
    case VDCP_HOOK_STORAGE: {
      // The controller sends the storage used as an i32 percentage; the
      // status carries it as a float.
      i32 percent;
      std::memcpy(&percent, data, sizeof percent);
      dev->status.speed = f32(percent);
      dev->statusChanged = 1;
      break;
    }
    default:
      break;
  }
}
