// The controller's actions: what each player command sends to the recorder.
#include <cmath>
#include <cstring>

#include "core/async/async.h"
#include "core/msg/msg.h"
#include "devices/vdcp/ctl_internal.h"

namespace vdcpctl {

namespace {

// Turns a player action into control commands for the recorder. VDCP_PORT_CONTROL links a record
// for the action and picks a case from the device status, the clip reference and the speed. The
// record then leaves in one of three ways: it goes out with SendControl, gives way to a cue that
// takes over the completion, or is finished or refused on the spot. A timed start goes through
// StartAt, which sends at once or arms a timer. The timer's job is reached through a cookie kept
// in d->timers, and whoever ends the job frees both.
struct TimerJob {
  VDCP_DEV* dev;
  u32 action;   // 12 play, 13 play then still
  u8 first;     // armed from a clip already cued
};

bool Still(const VDCP_DEV* d) { return (d->status & VDCP_DS_STILL) || d->stilled; }

// The timer carries a cookie rather than the job's address, so a timer that fires after
// DisarmTimers finds null instead of freed memory.
void TimerFired(i32, u32 cookie) {
  auto* job = static_cast<TimerJob*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (!job) return;  // the controller was killed
  VDCP_DEV* d = job->dev;
  const u32 action = job->action;
  const u8 first = job->first;
  // Cookie, job and list entry go before anything is sent, so a DisarmTimers call from here on
  // cannot free the job twice. The fields needed below were copied out first.
  ZK_ASYNC_UNREGISTER_COOKIE(cookie);
  delete job;
  for (auto it = d->timers.begin(); it != d->timers.end(); ++it)
    if (*it == cookie) {
      d->timers.erase(it);
      break;
    }
  // Tested after the cleanup, so the job is released for a killed device too.
  if (d->killed) return;
  Hold hold(d);
  // A cued clip standing still is continued. The still variant fails this test whatever `first`
  // says, so it gets a play and then the still below.
  if (first && action == VDCP_ACT_TIMED_PLAY && Still(d))
    SendControl(d, VDCP_TAG_CONTINUE, VDCP_TYPE_IMMEDIATE, d->mediaPool ? VDCP_PLAY : VDCP_CONTINUE, nullptr, 0, 1,
                nullptr);
  else
    SendControl(d, VDCP_TAG_PLAY, VDCP_TYPE_IMMEDIATE, VDCP_PLAY, nullptr, 0, 1, nullptr);
  if (action == VDCP_ACT_TIMED_STILL)
    SendControl(d, VDCP_TAG_STILL, VDCP_TYPE_IMMEDIATE, VDCP_STILL, nullptr, 0, 1, nullptr);
  Log(d, first ? "[VDCP] Delayed Play First" : "[VDCP] Delayed Play");
}

// Ends an action at once (its record removed) with 0.
u8 DoneNow(VDCP_DEV* d, VDCP_ACTION* a, u32 ref = 0, VDCP_CLIP* clip = nullptr) {
  // The fields are copied and the record is unlinked and freed before the callback runs, so a
  // completion that issues a new action does not meet this one in the list.
  VDCP_COMPLETION done = a->completion;
  void* refcon = a->refcon;
  const u32 action = a->action;
  MEM_LLD_UNLINK(a, &d->actions);
  delete a;
  if (done) done(d, action, 0, clip, ref, refcon);
  return 1;
}

// The completion is not called: the 0 returned is the caller's sign that nothing will follow.
u8 Refuse(VDCP_DEV* d, VDCP_ACTION* a) {
  if (a) {
    MEM_LLD_UNLINK(a, &d->actions);
    delete a;
  }
  return 0;
}

u8 NoClip(VDCP_DEV* d, VDCP_ACTION* a) {
  Log(d, "[VDCP] No Clip loaded");
  return Refuse(d, a);
}

// The cue of an action ends as the cue's completion; the action's own
// record is not needed.
u8 CueFor(VDCP_DEV* d, VDCP_ACTION* a, u32 cueAction, u32 ref, VDCP_COMPLETION done, void* refcon) {
  // Looked up before the record is freed, because NoClip still has to unlink it.
  VDCP_CLIP_NODE* n = FindNode(d, ref);
  if (!n) return NoClip(d, a);
  // From here the completion lives on only in `done` and `refcon`, which is why callers pass them
  // beside the record.
  MEM_LLD_UNLINK(a, &d->actions);
  delete a;
  d->startRef = ref;
  d->currentRef = ref;
  return Cue(d, n->clip, cueAction, ref, done, refcon);
}

// On success the record stays with the command that was sent. On failure it is freed here, so
// SendControl must leave it linked when it returns 0.
u8 Transport(VDCP_DEV* d, VDCP_ACTION* a, u32 tag, u8 code, const u8* data, u8 length) {
  if (!SendControl(d, tag, VDCP_TYPE_IMMEDIATE, code, data, length, 1, a)) return Refuse(d, a);
  return 1;
}

// High byte first, the top eight bits dropped: -2 becomes FF FF FE.
void Put24(u8* b, i32 v) {
  b[0] = u8(v >> 16);
  b[1] = u8(v >> 8);
  b[2] = u8(v);
}

// High byte first: 300 becomes 00 00 01 2C.
void Put32(u8* b, i32 v) {
  b[0] = u8(u32(v) >> 24);
  b[1] = u8(u32(v) >> 16);
  b[2] = u8(u32(v) >> 8);
  b[3] = u8(v);
}

}  // namespace

// The cookie is the way to the job, so the job is looked up and deleted before its cookie is
// unregistered.
void DisarmTimers(VDCP_DEV* d) {
  for (u32 cookie : d->timers) {
    delete static_cast<TimerJob*>(ZK_ASYNC_FIND_COOKIE(cookie));
    ZK_ASYNC_UNREGISTER_COOKIE(cookie);
  }
  d->timers.clear();
}

void StartAt(VDCP_DEV* d, u32 action, ZKT start, bool fromCue) {
  // The stored start serves once. `start` was passed by value, so clearing the field does not lose
  // it.
  d->timedStart = ZKT{};
  const bool timed = start.gdn != 0;
  if (timed) {
    // The command leaves early by the latency. With playLatency 40 and latencyFix 0 the timer is
    // set 40 frames before the start; with latencyFix -50 the sum is -10 and it is set 10 frames
    // after. The sign is split because the frame calls take unsigned counts.
    const i32 early = i32(fromCue ? d->prefs.playLatency : d->prefs.cuedLatency) + d->prefs.latencyFix;
    if (early > 0) ZKT_SUB_FRAMES(&start, u32(early));
    else if (early < 0) ZKT_ADD_FRAMES(&start, u32(-early));
    ZKT now{};
    ZKT_GET(&now);
    // Compared after the shift: a start 30 frames ahead with a latency of 40 counts as passed and
    // is sent now.
    if (ZKT_COMPARE(&start, &now, nullptr) > 0) {
      auto* job = new (std::nothrow) TimerJob{d, action, u8(fromCue ? 0 : 1)};
      const ZK_COOKIE cookie = job ? ZK_ASYNC_REGISTER_COOKIE(job) : 0;
      _ZKASYNC_* rec = nullptr;
      if (cookie && ZK_ASYNC_NEW_TIMER(&rec, 0, &start, TimerFired, cookie)) {
        d->timers.push_back(cookie);
        Log(d, fromCue ? "[VDCP] Inserted Delayed Play after load" : "[VDCP] Inserted Delayed Play From Cueup");
        return;
      }
      // When no timer could be made the job is dropped and the code falls through, so the action
      // starts at once rather than being lost.
      if (cookie) ZK_ASYNC_UNREGISTER_COOKIE(cookie);
      delete job;
    }
  }
  // No start, or one that has passed: now.
  if (action == VDCP_ACT_TIMED_PLAY) {
    // Continue is for a clip that was cued earlier and still stands; straight after a cue a plain
    // play is sent.
    if (!fromCue && Still(d) && d->currentRef == d->cuedRef)
      SendControl(d, VDCP_TAG_CONTINUE, VDCP_TYPE_IMMEDIATE, d->mediaPool ? VDCP_PLAY : VDCP_CONTINUE, nullptr, 0, 1,
                  nullptr);
    else
      SendControl(d, VDCP_TAG_PLAY, VDCP_TYPE_IMMEDIATE, VDCP_PLAY, nullptr, 0, 1, nullptr);
  } else {
    if (fromCue) SendControl(d, VDCP_TAG_PLAY, VDCP_TYPE_IMMEDIATE, VDCP_PLAY, nullptr, 0, 1, nullptr);
    SendControl(d, VDCP_TAG_STILL, VDCP_TYPE_IMMEDIATE, VDCP_STILL, nullptr, 0, 1, nullptr);
  }
}

}  // namespace vdcpctl

using namespace vdcpctl;

u8 VDCP_PORT_CONTROL(VDCP_DEV* d, u32 action, f32 speed, void* data, u32 ref, VDCP_COMPLETION completion,
                     void* refcon) {
  if (!d || d->killed) return 0;
  Hold hold(d);
  // Opens are handled ahead of the port test and get no action record; their completion is passed
  // on or called right here.
  if (action == VDCP_ACT_OPEN || action == VDCP_ACT_OPEN_RECORD) {
    if (!data) return 0;
    const VDCP_CLIP& clip = *static_cast<const VDCP_CLIP*>(data);
    if (action == VDCP_ACT_OPEN_RECORD) return PrepareRecord(d, clip, completion, refcon);
    // With the recorder idle the clip is cued at once. Otherwise it is only listed, and the
    // completion hands out the reference by which a later play or still can cue it.
    if (d->status & VDCP_DS_IDLE) {
      Log(d, "[VDCP] Cue Clip", 0, PStr("kVDCP_LOAD_FOR_PLAY"));
      return Cue(d, clip, 0, 0, completion, refcon);
    }
    Log(d, "[VDCP] Create Clip", 0, PStr("kVDCP_LOAD_FOR_PLAY"));
    VDCP_CLIP_NODE* n = AddNode(d, clip, 0);
    if (!n) return 0;
    if (completion) completion(d, VDCP_ACT_OPEN, 0, &n->clip, n->ref, refcon);
    return 1;
  }
  if (d->status & VDCP_DS_PORT_DOWN) {
    Always(d, "[VDCP] Port Down", -1);
    return 0;
  }
  auto* a = new (std::nothrow) VDCP_ACTION{};
  if (!a) return 0;
  a->action = action;
  a->completion = completion;
  a->refcon = refcon;
  // From here on each path has to unlink the record or hand it on, or it stays in the list.
  MEM_LLD_LINK_BEFORE(a, &d->actions);
  const bool idle = d->status & VDCP_DS_IDLE;
  // Taken before the switch, since several cases overwrite currentRef.
  const bool current = ref == d->currentRef;
  const bool still = Still(d);
  switch (action) {
    case VDCP_ACT_PLAY:
      if (still && current) {
        return Transport(d, a, VDCP_TAG_CONTINUE, d->mediaPool ? VDCP_PLAY : VDCP_CONTINUE, nullptr, 0);
      }
      // Reference 0 means whatever is cued; another reference than the cued one needs its own cue
      // first.
      if (idle || (ref && ref != d->cuedRef)) {
        Log(d, "[VDCP] Play with Cue", 0, PStr("kVDCP_PLAY"));
        return CueFor(d, a, VDCP_ACT_PLAY, ref, completion, refcon);
      }
      if ((d->status & VDCP_DS_PLAY) && current) return DoneNow(d, a);
      if (speed >= 0) {
        Log(d, "[VDCP] Play", 0, PStr("kVDCP_PLAY"));
        d->currentRef = ref;
        return Transport(d, a, VDCP_TAG_PLAY, VDCP_PLAY, nullptr, 0);
      } else {
        // Only the sign of the speed counts here: reverse play runs at one fixed rate.
        u8 b[3];
        Put24(b, VDCP_SPEED_REVERSE);
        return Transport(d, a, VDCP_TAG_REVERSE, VDCP_VARIPLAY, b, 3);
      }
    case VDCP_ACT_STOP:
      if (idle) return DoneNow(d, a);
      if (d->prefs.stopAsStill) return Transport(d, a, VDCP_TAG_STILL, VDCP_STILL, nullptr, 0);
      return Transport(d, a, VDCP_TAG_STOP, VDCP_STOP, nullptr, 0);
    case VDCP_ACT_STILL:
      if (!idle && (ref == 0 || ref == d->cuedRef)) {
        if (still) return DoneNow(d, a);
        d->currentRef = ref;
        return Transport(d, a, VDCP_TAG_STILL, VDCP_STILL, nullptr, 0);
      }
      return CueFor(d, a, VDCP_ACT_STILL, ref, completion, refcon);
    case VDCP_ACT_SHUTTLE: {
      // A move for a clip that is not current counts as done without sending, so it cannot disturb
      // the clip that is.
      if (idle || !current) return DoneNow(d, a);
      if (speed < -100 || speed > 100) return Refuse(d, a);
      u8 b[3] = {0, 0, 0};
      if (speed != 0) {
        // Speed is a percentage of full shuttle, scaled by maxShuttle, and the top three of the
        // four bytes are sent. Speed 50 with maxShuttle 75 gives 0.375 x 2^29 = 0x0C000000, sent
        // as 0C 00 00; speed -50 gives F4 00 00.
        i32 v = i32(std::fabs(f64(speed)) / 100.0 * f64(1u << 29) * (f64(d->prefs.maxShuttle) / 100.0));
        if (speed < 0) v = -v;
        b[0] = u8(u32(v) >> 24);
        b[1] = u8(u32(v) >> 16);
        b[2] = u8(u32(v) >> 8);
      } else if (d->profile) {
        return Transport(d, a, VDCP_TAG_STILL, VDCP_STILL, nullptr, 0);
      }
      return Transport(d, a, VDCP_TAG_SHUTTLE, VDCP_VARIPLAY, b, 3);
    }
    case VDCP_ACT_GOTO: {
      if (idle || !current) return DoneNow(d, a);
      if (!data) return Refuse(d, a);
      SMPTERec target = *static_cast<const SMPTERec*>(data);
      SMPTERec pos = d->position == SMPTE_INVALID ? 0 : d->position;
      // The recorder is moved by a distance, not to an address: from frame 300 to frame 250 is
      // -50, sent as FF FF FF CE, or -100 for a media pool. An unknown position counts as 0.
      i32 frames = i32(SMPTE_TIME2FRAMES(&target)) - i32(SMPTE_TIME2FRAMES(&pos));
      if (d->mediaPool) frames *= 2;
      u8 b[4];
      Put32(b, frames);
      return Transport(d, a, VDCP_TAG_JOG, VDCP_JOG, b, 4);
    }
    case VDCP_ACT_FFD:
    case VDCP_ACT_REWIND: {
      if (idle || !current) return DoneNow(d, a);
      u8 b[3];
      Put24(b, action == VDCP_ACT_FFD ? VDCP_SPEED_FFD : VDCP_SPEED_REWIND);
      return Transport(d, a, action == VDCP_ACT_FFD ? VDCP_TAG_FFD : VDCP_TAG_REWIND, VDCP_VARIPLAY, b, 3);
    }
    case VDCP_ACT_STEP: {
      if (idle || !current) return DoneNow(d, a);
      // The speed argument carries the step count, cut to a whole number, so 0.5 is refused as no
      // step.
      const i32 n = i32(speed);
      if (n == 0) return Refuse(d, a);
      if (d->mediaPool) {
        // The doubled count travels in one byte, which holds steps from -64 to 63.
        const u8 b = u8(i8(n * 2));
        return Transport(d, a, VDCP_TAG_JOG, VDCP_JOG, &b, 1);
      }
      u8 b[4];
      Put32(b, n);
      return Transport(d, a, VDCP_TAG_JOG, VDCP_JOG, b, 4);
    }
    case VDCP_ACT_CLOSE: {
      VDCP_CLIP_NODE* n = FindNode(d, ref);
      // The stop is sent only for the current clip or the sole one listed, and before the node is
      // removed. It carries no record, so the close does not wait for its answer.
      if (!idle && n && (current || (d->clips == n && !n->next)))
        SendControl(d, VDCP_TAG_STOP, VDCP_TYPE_IMMEDIATE, VDCP_STOP, nullptr, 0, 1, nullptr);
      if (n) RemoveNode(d, n);
      return DoneNow(d, a, ref);
    }
    case VDCP_ACT_TIMED_PLAY:
    case VDCP_ACT_TIMED_STILL: {
      // Kept in the device because CueFor has no argument for a start time.
      d->timedStart = data ? *static_cast<const ZKT*>(data) : ZKT{};
      if (ref && ref != d->cuedRef) {
        Log(d, "[VDCP] Next Play with Cue");
        return CueFor(d, a, action, ref, completion, refcon);
      }
      Log(d, "[VDCP] Next Play without Cue");
      d->currentRef = ref;
      StartAt(d, action, d->timedStart, false);
      return DoneNow(d, a, ref);
    }
    case VDCP_ACT_DELETE: {
      if (!data) return Refuse(d, a);
      u8 b[STDP_VDCP_DATA_MAX];
      const u32 n = VDCP_ID_PUT(b, static_cast<const VDCP_CLIP*>(data)->id, d->variable);
      if (!SendControl(d, VDCP_TAG_DELETE, IdType(d, VDCP_TYPE_PRESET), VDCP_DELETE, b, u8(n), 1, a))
        return Refuse(d, a);
      return 1;
    }
    case VDCP_ACT_RECORD_ON:
    case VDCP_ACT_RECORD_OFF: {
      VDCP_CLIP_NODE* n = FindNode(d, ref);
      if (!n || !n->record) return Refuse(d, a);
      // Ending a record uses the plain stop code; its own tag tells it apart from a player's stop.
      if (!SendControl(d, action == VDCP_ACT_RECORD_ON ? VDCP_TAG_RECORD : VDCP_TAG_RECORD_END, VDCP_TYPE_IMMEDIATE,
                       action == VDCP_ACT_RECORD_ON ? VDCP_RECORD : VDCP_STOP, nullptr, 0, 2, a))
        return Refuse(d, a);
      return 1;
    }
    case VDCP_ACT_CLOSE_RECORD: {
      if (!d->profile && !d->k2)
        SendControl(d, VDCP_TAG_STOP, VDCP_TYPE_IMMEDIATE, VDCP_STOP, nullptr, 0, 1, nullptr);
      VDCP_CLIP_NODE* n = FindNode(d, ref);
      if (!n || !n->record) return Refuse(d, a);
      a->node = n;
      u8 b[STDP_VDCP_DATA_MAX];
      const u32 len = VDCP_ID_PUT(b, n->clip.id, d->variable);
      // The close is not completed here: its record goes out with a query for the size of the
      // recorded clip.
      if (!SendControl(d, VDCP_TAG_RECORD_SIZE, IdType(d, VDCP_TYPE_SENSE), VDCP_ID_SIZE, b, u8(len), 2, a))
        return Refuse(d, a);
      return 1;
    }
    case VDCP_ACT_HOLD_OFF:
      d->holdOff = Deadline(3);
      return DoneNow(d, a);
    default:
      return Refuse(d, a);
  }
}
