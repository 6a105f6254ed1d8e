// QLX_CONTROL, the per-device queue of actions, timed starts (at a wall-clock
// time or at a reference device's timecode), the start of one action per
// device step, and the driver's end of an action with its one completion.
#include <algorithm>
#include <cstring>

#include "core/async/async.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/num/num.h"
#include "core/str/str.h"
#include "core/time/time.h"
#include "platform/clock/clock.h"
#include "platform/loop/loop.h"
#include "player/qlx/internal.h"

namespace {

// Commands travel as ACTION records from a device's queue to its current slot and then to a free
// list shared by all devices. QLX_CONTROL copies the arguments and queues the action;
// _QLX_DEV_DOYOURTHINGS starts the head of the queue once it is due; _QLX_DEV_CONTROL_BEGIN hands
// it to the driver; _QLX_DEV_CONTROL_END reports the result, and the record is put back
// afterwards. Completions and hooks may close the device, which is why _QLX_DEV_EXISTS is asked
// after such calls. While a completion runs, inCompletion holds back both the start and the
// putting back of actions.
constexpr u32 kGiveUpTicks = 10 * QLX_TICKS_PER_SECOND;
constexpr u32 kRefCheckTicks = 1 * QLX_TICKS_PER_SECOND;

// Compares pointers only and never reads through a, so a stale action pointer may be passed.
bool IsLive(const QLX_DEV* dev, const ACTION* a) {
  if (!a || !dev) return false;
  if (dev->current == a) return true;
  for (const ACTION* q = dev->queue; q; q = q->next)
    if (q == a) return true;
  return false;
}

u32 BlockSize(const void* block) { return block ? MEM_GET_SIZE_PTR(block) : 0; }

// Immediate blocks 31 to 33: the layer keeps its own copy of each, and tells
// the device and every emulator attached to it.
void ImmediateBlock(QLX_DEV* dev, u16 command, const void* argument) {
  void** slot = command == 31 ? &dev->block31 : command == 33 ? &dev->block33 : &dev->block32;
  u32* size = command == 31 ? &dev->block31Size : command == 33 ? &dev->block33Size : &dev->block32Size;
  i16 message = command == 31 ? QLX_MAIN_BLOCK31 : command == 33 ? QLX_MAIN_BLOCK33 : QLX_MAIN_BLOCK32;
  // The old copy goes first, so a null or empty argument leaves the device without a block. The
  // new one is in place before the messages below go out, so that their receivers find it.
  MEM_DISPOSE_PTR(slot);
  *size = 0;
  u32 n = BlockSize(argument);
  if (n) {
    *slot = MEM_COPY_MEM(argument, n, MEM_FLAG_VALID);
    if (*slot) *size = n;
  }
  dev->main(dev, message, nullptr);
  for (QLX_DEV* e = gQLXSYS->emulators; e;) {
    QLX_DEV* next = e->next;
    if (e->setup.attachedPlayer == dev->setup.id && e->main) e->main(e, message, nullptr);
    // The message may have closed devices. If the next emulator is gone, the walk ends there,
    // because its link can no longer be followed.
    e = _QLX_DEV_EXISTS(next) ? next : nullptr;
  }
}

void FailQueue(QLX_DEV* dev) {
  while (dev->queue && _QLX_DEV_EXISTS(dev)) _QLX_ACTION_FAIL_AND_PUTBACK(dev, dev->queue);
}

// A wall-clock start with a latency waits for the next frame of the framework
// clock, then the latency: the action stays first in its queue meanwhile and
// each device step looks at it again, so the main loop never waits on it. A
// one-shot wake-up of the loop brings the step at the right moment.
constexpr u64 kFrameWaitBoundUs = 50000;  // in case the framework clock stands still

// When the frame after the one of the reading begins, in host monotonic
// microseconds, from the microseconds of the second that the clock answers
// beside its time; 0 when the answer does not fit the frame it shows. The
// host time is taken after the reading, so a delay between the two can
// make the start late, never early; a long one (the thread was held) is
// read again.
u64 NextFrameAt() {
  const SMPTE_TIMEBASE& tb = SMPTE_GETIT()[SMPTE_GET_FORMAT()];
  if (tb.msPerFrame == 0) return 0;
  // The last frame's number, from the rounded rate: 29.97 gives 30 frames and so 29. It also caps
  // the division below: with 33 ms frames, 995 ms would give frame 30, which does not exist.
  const u32 last = u32(tb.perSecond + 0.5f) - 1;
  for (int tries = 0; tries < 3; ++tries) {
    const u64 before = PLAT_CLOCK_MICROSECONDS();
    ZKT t{};
    const u32 us = ZK_ASYNC_CLOCK_TIME(&t);
    const u64 after = PLAT_CLOCK_MICROSECONDS();
    if (us >= 1000000) return 0;
    const u32 frame = std::min((us / 1000) / tb.msPerFrame, last);
    if (frame != SMPTE_FRAMES(t.time)) return 0;
    if (after - before > 100 && tries < 2) continue;
    // With 40 ms frames and a reading of 130000 us the frame is 3 and the next begins at 160000,
    // so the answer is 30000 us after the reading. The last frame runs to the full second, which
    // takes up what whole milliseconds per frame leave over.
    const u32 nextUs = frame == last ? 1000000 : (frame + 1) * tb.msPerFrame * 1000;
    return after + (nextUs - us);
  }
  return 0;
}

// Notes the frame in which the start time was reached; LatencyDue fills in dueUs once that frame
// has passed, and 0 there means that it has not.
void BeginLatencyWait(ACTION* a, u32 latency) {
  const u64 now = PLAT_CLOCK_MICROSECONDS();
  a->latencyWait = 1;
  a->latencyMs = latency;
  a->frameSeen = ZK_ASYNC_CLOCK_CYCLE();
  a->reachedUs = now;
  a->frameAtUs = NextFrameAt();
  a->dueUs = 0;
}

// 1 when the latency of a waiting start has run out; else the loop is asked
// to wake when it will have.
bool LatencyDue(ACTION* a) {
  const u64 now = PLAT_CLOCK_MICROSECONDS();
  if (!a->dueUs) {
    // The latency counts from the start of the frame, not from the step that noticed it: with a
    // latency of 120 ms and a frame begun 3 ms ago, 117 ms remain.
    if (ZK_ASYNC_CLOCK_CYCLE() != a->frameSeen) {
      // The frame began at the foretold moment, unless the clock disagrees.
      const u64 began = a->frameAtUs && a->frameAtUs <= now ? a->frameAtUs : now;
      a->dueUs = began + u64(a->latencyMs) * 1000;
    } else if (now - a->reachedUs >= kFrameWaitBoundUs) {
      a->dueUs = now + u64(a->latencyMs) * 1000;
    } else {
      // Look again at the foretold frame start, or soon when it is unknown
      // or already past.
      PLAT_LOOP_WAKE_IN(a->frameAtUs > now ? a->frameAtUs - now : 1000);
      return false;
    }
  }
  if (now >= a->dueUs) return true;
  PLAT_LOOP_WAKE_IN(a->dueUs - now);
  return false;
}

// Only asked for the head of the queue, so an action that is not due also holds back those behind
// it. The latency test comes before the deadline test, as the give-up time must not cut short a
// latency already running.
bool Due(QLX_DEV* dev, ACTION* a) {
  if (!a->timed) return true;
  if (a->latencyWait) return LatencyDue(a);  // its time has come already
  // Giving up means starting the action now, not dropping it.
  if (_QLX_PASSED(a->giveUpDeadline)) return true;  // no log line, no latency wait
  if (a->when.start.gdn == 0 && a->when.refDevice) {
    QLX_DEV* ref = _QLX_DEV_FIND(nullptr, a->when.refDevice, 0);
    if (!ref) return true;
    // For the first second after queueing the position is not compared at all, so a position left
    // from before cannot start the action at once.
    if (!_QLX_PASSED(a->refCheckDeadline)) return false;
    // With a reference device the latency field holds a timecode; for a wall-clock start, further
    // down, the same field holds milliseconds.
    SMPTERec target = a->when.latency;
    return SMPTE_TIME2FRAMES(&ref->status.position) >= SMPTE_TIME2FRAMES(&target);
  }
  ZKT now{};
  ZKT_GET(&now);
  if (!ZKT_AFTER(&now, &a->when.start)) return false;
  ZK_CORE_MESSAGE(PStr("Command Executed 'When'"), 0, _QLX_DEV_GETCMDSTR(dev, a->command), PStr("QLX"), 0, 2);
  u32 latency = a->when.latency;
  // A latency of 120 sent in the other byte order arrives as 0x78000000, far above 1000, and
  // swapping gives 120 again.
  if (latency > 1000) latency = __builtin_bswap32(latency);  // sent in a remote client's own order
  // Values outside 1 to 499 ms are ignored and the action starts at once, so 800 acts like 0.
  if (latency < 1 || latency > 499) return true;
  BeginLatencyWait(a, latency);
  return LatencyDue(a);
}

}  // namespace

void _QLX_CALL_COMPLETION(QLX_DEV* dev, QLX_COMPLETION completion, u32 device, i32 result, u16 command, u32 dataWord,
                          void* data, u32 dataSize, u32 user) {
  if (!completion) return;
  // The former value is restored rather than 0, since completions can nest and the outer one is
  // still running.
  u8 was = dev->inCompletion;
  dev->inCompletion = 1;
  completion(device, result, command, dataWord, data, dataSize, user);
  if (_QLX_DEV_EXISTS(dev)) dev->inCompletion = was;
}

u32 _QLX_NEXT_CLIPREF() {
  // Skips 0, which stands for no clip, and 0xFFFFFFFF, which _QLX_DEV_CONTROL_BEGIN takes as "the
  // first open clip". After 0xFFFFFFFE comes 1.
  if (++gQLXCLIPREF >= 0xFFFFFFFFu || gQLXCLIPREF == 0) gQLXCLIPREF = 1;
  return gQLXCLIPREF;
}

ACTION* _QLX_ACTION_CREATE(QLX_DEV* dev) {
  ACTION* a = gQLXSYS->freeActions;
  if (a) {
    MEM_LLD_UNLINK(a, &gQLXSYS->freeActions);
  } else {
    a = static_cast<ACTION*>(MEM_NEW_PTR(sizeof(ACTION), 0));
    if (!a) return nullptr;
  }
  // Clears from the dev field on and leaves what lies before it alone; the fields a new action
  // needs zeroed must therefore stand at or after dev.
  std::memset(reinterpret_cast<u8*>(a) + offsetof(ACTION, dev), 0, sizeof(ACTION) - offsetof(ACTION, dev));
  a->dev = dev;
  MEM_LLD_LINK_END(a, &dev->queue);
  return a;
}

// Returns a record without calling its completion, so it is for actions that have ended. The
// action must be the current one or in this device's queue.
void _QLX_ACTION_PUTBACK(QLX_DEV* dev, ACTION* a) {
  if (dev->current == a) {
    dev->current = nullptr;
  } else {
    MEM_LLD_UNLINK(a, &dev->queue);
  }
  if (a->command == QLX_CMD_PROPERTY) MEM_DISPOSE_PTR(&a->prop);
  a->prop = nullptr;
  a->dev = nullptr;
  a->clip = nullptr;
  MEM_LLD_LINK_BEFORE(a, &gQLXSYS->freeActions);
}

// Only reports the abort; taking the action off the device and recycling it are the caller's part.
void _QLX_ACTION_FAIL(QLX_DEV* dev, ACTION* a) {
  a->result = QLX_ERR_ABORTED;
  _QLX_CALL_COMPLETION(dev, a->completion, dev->setup.id, QLX_ERR_ABORTED, a->command, 0, nullptr, 0, a->user);
}

void _QLX_ACTION_FAIL_AND_PUTBACK(QLX_DEV* dev, ACTION* a) {
  // Off the device first, so that the completion sees it gone.
  if (dev->current == a) {
    dev->current = nullptr;
  } else {
    MEM_LLD_UNLINK(a, &dev->queue);
  }
  _QLX_ACTION_FAIL(dev, a);
  if (a->command == QLX_CMD_PROPERTY) MEM_DISPOSE_PTR(&a->prop);
  a->prop = nullptr;
  a->dev = nullptr;
  // Joins the free list only after the completion, so a command queued from within that completion
  // cannot be given this same record.
  MEM_LLD_LINK_BEFORE(a, &gQLXSYS->freeActions);
}

// Frees the spare records only; those still queued or current belong to their devices and are not
// reached from here.
void _QLX_ACTIONS_FREE_ALL() {
  if (gQLXSYS) MEM_LLD_DISPOSE(&gQLXSYS->freeActions);
}

u8 _QLX_ACTION_EXISTS(const ACTION* a) {
  if (!gQLXSYS || !a) return 0;
  // Looks for the owner among the living devices before using it. A recycled record has a null dev
  // and matches none, but the record itself must still be allocated, as its dev field is read.
  for (QLX_DEV* d = gQLXSYS->players; d; d = d->next)
    if (d == a->dev) return IsLive(d, a) ? 1 : 0;
  return 0;
}

void _QLX_OPENCLIP_DELETE(QLX_DEV* dev, QLX_OPENCLIP* clip) {
  // Actions still waiting may point to this clip; their pointers are cleared before the record is
  // freed. They keep their clipRef, and _QLX_DEV_CONTROL_BEGIN looks it up again.
  for (ACTION* a = dev->queue; a; a = a->next)
    if (a->clip == clip) a->clip = nullptr;
  if (dev->current && dev->current->clip == clip) dev->current->clip = nullptr;
  MEM_LLD_DELETE(clip, &dev->clips);
}

// Returning 1 for a queued command means that it was accepted, not that it succeeded: the result
// comes through the completion, which may run before this call returns.
u8 QLX_CONTROL(u32 device, u16 command, u32 clipRef, const void* argument, const QLX_WHEN* when,
               QLX_COMPLETION completion, u32 user) {
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, device, 0);
  if (!dev) return 0;
  if (!dev->driverOpen) {
    ZK_CORE_MESSAGE(PStr("QLX_CONTROL Failed - Device not open"), -1, dev->setup.name, PStr("QLX"),
                    ZK_MSG_FLAG_LOG_ALWAYS, ZK_MSG_LEVEL_ERROR);
    return 0;
  }
  QLX_IMMEDIATE_PROC immediate = _QLX_IMMEDIATE_FOR(&dev->setup);
  if (command == QLX_CMD_BLOCK31 || command == QLX_CMD_BLOCK32 || command == QLX_CMD_BLOCK33) {
    ImmediateBlock(dev, command, argument);
    if (immediate && _QLX_DEV_EXISTS(dev)) return immediate(dev, command, clipRef, argument, when, completion, user);
    // The completion is not called for these blocks, so a caller that passed one is answered 0
    // although the block was stored.
    return completion ? 0 : 1;
  }
  // An alias sends every other command to its host at once.
  if (immediate) return immediate(dev, command, clipRef, argument, when, completion, user);
  if (command == QLX_CMD_ABORT) {
    // The device must agree to the abort before the waiting actions are failed; a refusal leaves
    // the queue as it was.
    if (!dev->main(dev, QLX_MAIN_ABORT, nullptr)) return 0;
    FailQueue(dev);
    return 1;
  }
  // Becomes three queued actions: go to tc8, play, and a still timed by this device's own
  // timecode. Only the last carries the caller's completion, so the review is reported once.
  if (command == QLX_CMD_REVIEW) {
    if (!argument) return 0;
    FailQueue(dev);
    if (!_QLX_DEV_EXISTS(dev)) return 0;
    TIMED t;
    std::memcpy(&t, argument, sizeof(t));
    CLIPSELECTION sel{};
    sel.flags = QLX_SEL_POSITION;
    sel.position = t.tc8;
    QLX_CONTROL(device, QLX_CMD_GOTO, clipRef, &sel, nullptr, nullptr, 0);
    f32 speed = 0;
    QLX_CONTROL(device, QLX_CMD_PLAY, clipRef, &speed, nullptr, nullptr, 0);
    QLX_WHEN w{};
    w.refDevice = device;
    w.start.gdn = 0;
    SMPTERec target = t.tc12;
    // The still is sent early by the player's own latency: for a target at frame 500 and a latency
    // of 5 frames it is due at 495. The subtraction is signed so that a target near zero is held
    // at 0 instead of wrapping round.
    i32 frames = i32(SMPTE_TIME2FRAMES(&target)) - i32(SMPTE_TIME2FRAMES(&dev->setup.timing.stillLatency));
    w.latency = SMPTE_FRAMES2TIME(u32(std::max(frames, 0)));
    w.start.time = 0;
    return QLX_CONTROL(device, QLX_CMD_STILL, clipRef, nullptr, &w, completion, user);
  }
  ACTION* a = _QLX_ACTION_CREATE(dev);
  if (!a) return 0;
  a->completion = completion;
  a->user = user;
  a->command = command;
  a->clipRef = clipRef;
  // The command number decides how many bytes are read from argument, so the caller must pass the
  // matching type. Without an argument the fields keep the zeros from _QLX_ACTION_CREATE.
  switch (command) {
    case 1: case 8: case 16: case 23:
      if (argument) std::memcpy(&a->clipSpec, argument, sizeof(CLIPSPEC));
      break;
    case 4: case 11: case 26:
      if (argument) std::memcpy(&a->selection, argument, sizeof(CLIPSELECTION));
      break;
    case 5: case 9:
      if (argument) std::memcpy(&a->speed, argument, 4);
      if (command == 9) a->speed = std::clamp(a->speed, -100.0f, 100.0f);
      break;
    case 10: case 20:
      if (argument) std::memcpy(&a->arg16, argument, 2);
      break;
    case 14: case 15:
      if (argument) std::memcpy(&a->timedArg, argument, sizeof(TIMED));
      break;
    case 24:
      if (argument) STR_COPY(a->text, static_cast<const u8*>(argument));
      break;
    case 25:
      if (argument) std::memcpy(a->arg8, argument, 8);
      break;
    case 27:
      // The pointer itself is kept here, not a copy, so the block must outlive the call; its size
      // is asked of the memory manager, which must therefore have allocated it.
      a->prop = const_cast<void*>(argument);
      a->propSize = BlockSize(argument);
      break;
    case 28:
      if (argument) {
        a->prop = MEM_COPY_MEM(argument, sizeof(PROP), MEM_FLAG_VALID);
        a->propSize = a->prop ? sizeof(PROP) : 0;
      }
      break;
    default: break;
  }
  if (when) {
    a->timed = 1;
    a->when = *when;
    // Both deadlines run from queueing, not from the moment the action reaches the head, so time
    // spent behind other actions counts.
    a->giveUpDeadline = _QLX_TICKS() + kGiveUpTicks;
    a->refCheckDeadline = _QLX_TICKS() + kRefCheckTicks;
  }
  // A device without the needed capability gets a simpler command. The action's number is changed
  // too, so the completion reports the substitute and not the command that was asked for.
  if (command == QLX_CMD_TIMED_PLAY) {
    if (!(dev->desc.capabilities & QLX_CAP_TIMED_PLAY)) {
      a->command = QLX_CMD_PLAY;
      a->speed = 0;
    } else if (!(dev->desc.capabilities & QLX_CAP_TIMED_PLAY_REAL)) {
      a->command = QLX_CMD_STILL;
      a->speed = 0;
    }
  }
  // Steps at once, so an untimed command on an idle device starts within this call. From within a
  // completion it only joins the queue.
  _QLX_DEV_DOYOURTHINGS(dev);
  return 1;
}

void _QLX_DEV_DOYOURTHINGS(QLX_DEV* dev) {
  if (!dev->inCompletion) {
    if (dev->current) {
      // An ended action is put back in a step of its own; the next one in the queue starts with
      // the following step.
      if (!dev->current->busy) _QLX_ACTION_PUTBACK(dev, dev->current);
    } else if (ACTION* a = dev->queue) {
      if (Due(dev, a)) {
        MEM_LLD_UNLINK(a, &dev->queue);
        dev->current = a;
        if (!_QLX_DEV_CONTROL_BEGIN(dev, a)) {
          // A refused start is reported as aborted. The device and its current action are checked
          // first, since the driver may have changed either during the call.
          if (_QLX_DEV_EXISTS(dev) && dev->current == a) _QLX_ACTION_FAIL_AND_PUTBACK(dev, a);
        } else if (_QLX_DEV_EXISTS(dev) && dev->current == a && !a->busy) {
          _QLX_ACTION_PUTBACK(dev, a);
        }
      }
    }
  }
  if (!_QLX_DEV_EXISTS(dev)) return;
  if (dev->driverOpen) dev->main(dev, QLX_MAIN_IDLE, nullptr);
  if (!_QLX_DEV_EXISTS(dev)) return;
  if (dev->descChanged) {
    // Cleared before the hooks run, so that a change made by one of them is sent with the next
    // step instead of being lost. The same holds for the status below.
    dev->descChanged = 0;
    dev->desc.id = dev->setup.id;
    for (u16 i = 0; i < dev->hookCount && _QLX_DEV_EXISTS(dev); ++i)
      dev->hooks[i].proc(dev->setup.id, nullptr, &dev->desc, dev->hooks[i].user);
    if (!_QLX_DEV_EXISTS(dev)) return;
    _QLX_BROADCAST_DESCRIPTION(&dev->desc);
  }
  if (dev->statusChanged) {
    dev->statusChanged = 0;
    dev->status.id = dev->setup.id;
    for (u16 i = 0; i < dev->hookCount && _QLX_DEV_EXISTS(dev); ++i)
      dev->hooks[i].proc(dev->setup.id, &dev->status, nullptr, dev->hooks[i].user);
    if (!_QLX_DEV_EXISTS(dev)) return;
    _QLX_BROADCAST_STATUS(&dev->status);
  }
}

namespace {

QLX_OPENCLIP* NewOpenClip(QLX_DEV* dev, ACTION* a, u8 record) {
  QLX_OPENCLIP* c = MEM_LLD_CREATE_END(&dev->clips, sizeof(QLX_OPENCLIP), 0);
  if (!c) return nullptr;
  c->dev = dev;
  c->clipSpec = a->clipSpec;
  c->record = record;
  // The new reference replaces whatever the caller passed and is set before the driver sees the
  // action.
  c->ref = _QLX_NEXT_CLIPREF();
  a->clipRef = c->ref;
  a->clip = c;
  return c;
}

// Ends an action at once with a refusal code; the action stays current and
// ended, so the next step puts it back.
u8 EndWith(QLX_DEV* dev, i32 result) {
  _QLX_DEV_CONTROL_END(dev, result, 0, nullptr, 0);
  return 1;
}

// Rebuilds the lists from the open clips, so closed ones vanish. At most 20 play clips and the
// first record clip are shown: with 22 play clips open the count reads 20.
void RebuildClipStatus(QLX_DEV* dev) {
  DEVSTATUS& s = dev->status;
  std::memset(s.playClips, 0, sizeof(s.playClips));
  std::memset(&s.recordClip, 0, sizeof(s.recordClip));
  u16 plays = 0, records = 0;
  for (QLX_OPENCLIP* c = dev->clips; c; c = c->next) {
    CLIPSTATUS* e = nullptr;
    if (c->record) {
      if (records++ == 0) e = &s.recordClip;
    } else if (plays < 20) {
      e = &s.playClips[plays++];
    }
    if (!e) continue;
    e->ref = c->ref;
    std::memcpy(e->name, c->clipSpec.name, sizeof(e->name));
    e->in = c->clipSpec.selection.in;
    e->out = c->clipSpec.selection.out;
  }
  s.playClipCount = plays;
  s.recordClipCount = records ? 1 : 0;
  dev->statusChanged = 1;
}

}  // namespace

u8 _QLX_DEV_CONTROL_BEGIN(QLX_DEV* dev, ACTION* a) {
  // Set before the driver is called, because the driver may end the action inside that call and
  // _QLX_DEV_CONTROL_END refuses one that is not busy.
  a->busy = 1;
  a->result = QLX_ERR_ABORTED;
  if (!dev->control) return 0;
  // These two lists come from what the layer has gathered itself; the action ends here without
  // reaching the driver's control.
  if (a->command == QLX_CMD_CLIPLIST && (a->arg16 == 1 || a->arg16 == 2)) {
    bool added = a->arg16 == 1;
    _QLX_DEV_MODIFY_DEV_STATUS(dev, added ? QLX_COND_CLIPS_ADDED : QLX_COND_CLIPS_REMOVED, 0);
    CLIPSPEC*& list = added ? dev->pendingAdded : dev->pendingRemoved;
    u32& count = added ? dev->pendingAddedCount : dev->pendingRemovedCount;
    CLIPSPEC* data = list;
    u32 n = count;
    // Emptied before the action ends, so that the device keeps no pointer to an array it is giving
    // away.
    list = nullptr;
    count = 0;
    // The completion owns the array from here.
    _QLX_DEV_CONTROL_END(dev, 0, 0, data, n * sizeof(CLIPSPEC));
    return 1;
  }
  u16 plays = 0, records = 0;
  for (QLX_OPENCLIP* c = dev->clips; c; c = c->next) (c->record ? records : plays)++;
  const DEVDESC& d = dev->desc;
  bool both = d.clipFlags & QLX_CLIPF_PLAY_AND_RECORD;
  if (a->command == QLX_CMD_OPEN_PLAY && (d.capabilities & QLX_CAP_CLIPS)) {
    // Refused when the play limit is reached, or when a record clip is open on a device that
    // cannot do both. Ending it here keeps the specific code; returning 0 would have it reported
    // as aborted.
    if (plays >= d.maxPlayClips || (!both && records)) return EndWith(dev, QLX_ERR_MAX_CLIPS);
    if (!NewOpenClip(dev, a, 0)) return 0;
  } else if (a->command == QLX_CMD_OPEN_RECORD && (d.clipFlags & QLX_CLIPF_RECORDS) &&
             (d.clipFlags & QLX_CLIPF_RECORD_CLIPS)) {
    if (records >= d.maxRecordClips || (!both && plays)) return EndWith(dev, QLX_ERR_MAX_CLIPS);
    if (!NewOpenClip(dev, a, 1)) return 0;
  } else if (a->clipRef && !a->clip) {
    for (QLX_OPENCLIP* c = dev->clips; c; c = c->next)
      if (a->clipRef == 0xFFFFFFFFu || c->ref == a->clipRef) {
        a->clip = c;
        break;
      }
  }
  if (dev->control(dev, a)) return 1;
  // A refused open takes back the clip record made above, which would otherwise go on counting
  // towards the limit.
  if (_QLX_DEV_EXISTS(dev) && (a->command == QLX_CMD_OPEN_PLAY || a->command == QLX_CMD_OPEN_RECORD) && a->clip) {
    _QLX_OPENCLIP_DELETE(dev, a->clip);
  }
  return 0;
}

u8 _QLX_DEV_CONTROL_END(QLX_DEV* dev, i32 result, u32 dataWord, void* data, u32 dataSize) {
  // Makes the end happen once: a second call for the same action finds busy cleared, answers 0 and
  // calls nothing.
  if (!_QLX_DEV_EXISTS(dev) || !dev->current || !dev->current->busy) return 0;
  ACTION* a = dev->current;
  a->busy = 0;
  a->result = result;
  if (a->command == QLX_CMD_CLIPLIST && data) {
    CLIPSPEC* list = static_cast<CLIPSPEC*>(data);
    // Sorted in place by name before delivery; dataSize is in bytes, and entries with equal names
    // keep their order.
    std::stable_sort(list, list + dataSize / sizeof(CLIPSPEC),
                     [](const CLIPSPEC& x, const CLIPSPEC& y) { return STR_COMPARE(x.name, y.name) < 0; });
  }
  u16 command = a->command;
  if (a->completion) {
    _QLX_CALL_COMPLETION(dev, a->completion, dev->setup.id, result, command, dataWord, data, dataSize, a->user);
  } else if (command == QLX_CMD_CLIPLIST || command == QLX_CMD_PROPERTIES) {
    MEM_DISPOSE_PTR(&data);
  }
  if (!_QLX_DEV_EXISTS(dev) || dev->current != a) return 1;
  // Closing (2, 19) removes the clip whatever the result, opening (1, 16) only when it failed.
  // This follows the completion, so the clip is still on the list while that runs.
  if (a->clip && (command == 2 || command == 19 || ((command == 1 || command == 16) && result != 0))) {
    _QLX_OPENCLIP_DELETE(dev, a->clip);
  }
  if (command == QLX_CMD_PROPERTY) MEM_DISPOSE_PTR(&a->prop);
  if (command == 1 || command == 2 || command == 16 || command == 19) RebuildClipStatus(dev);
  return 1;
}

// The text lies in one shared buffer that the next call overwrites, so copy it to keep it. Numbers
// without a name are written as digits: 20 gives the device name followed by " - 20", and 0 the
// device name alone.
const u8* _QLX_DEV_GETCMDSTR(QLX_DEV* dev, u16 command) {
  static const char* const kNames[] = {nullptr, "Open Clip (Play)", "Close Clip (Play)", "FFD", "Rew", "Play", "Stop",
                                       "Still", nullptr, "Shuttle", "Step", "Goto", "Select", "Review", "Timed Play",
                                       "Timed Still", "Open Clip (Record)", "Record On", "Record Off",
                                       "Close Clip (Record)"};
  static Str255 spare;
  u8* out = gQLXSYS ? gQLXSYS->cmdText : spare;
  STR_COPY(out, dev ? dev->setup.name : PStr(""));
  if (command) {
    STR_ADD(out, PStr(" - "));
    Str255 name;
    if (command < std::size(kNames) && kNames[command]) {
      STR_COPY(name, PStr(kNames[command]));
    } else {
      NUM_TO_STRING(command, name);
    }
    STR_ADD(out, name);
  }
  return out;
}

void QLX_ERROR2TEXT(i32 code, PSTRING out) {
  // The answer for any code without a case below, QLX_ERR_ABORTED among them.
  const char* text = "General Failure";
  switch (code) {
    case QLX_ERR_CLIP_NOT_OPEN: text = "Specified Clip not Open"; break;
    case QLX_ERR_CLIP_NOT_FOUND: text = "Specified Clip not Found"; break;
    case QLX_ERR_SOUND: text = "SoundManager Failure"; break;
    case QLX_ERR_VTR: text = "VTR Failure"; break;
    case QLX_ERR_CD: text = "CD Audio Failure"; break;
    case QLX_ERR_MAX_CLIPS: text = "Maximum number of open Clips reached"; break;
    default: break;
  }
  STR_COPY(out, PStr(text));
}
