// The disk-recorder controller: its life, the pipe and port callbacks, the
// polling replies and the cue.
#include <algorithm>
#include <cstring>

#include "comms/cm/cm.h"
#include "core/async/async.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "core/timers/timers.h"
#include "devices/vdcp/ctl_internal.h"

// Runs one disk recorder per VDCP_DEV over a pipe and a command port. VDCP_IDLE is the pump: it
// idles the port, whose events reach PortStatus, which queues polls, and whose answers reach
// ReplyDone or ControlDone. Port status replies update the device word and drive the cue states,
// which end in EndCue and the caller's completion. Hooks and completions may kill the controller
// from inside these calls, so the entry points take a Hold, check the killed flag after calling
// out, and leave freeing to the last Hold.
u32 gVDCP_CLIPREF = 0;
VDCP_DEV* gVDCP_DEVSES = nullptr;

namespace vdcpctl {

void Always(VDCP_DEV* d, const char* module, i32 code, const u8* text) {
  ZK_CORE_ERROR(PStr(module), code, text ? text : d->name);
}

// The level check is here alone; Always prints the device name when no text is given.
void Log(VDCP_DEV* d, const char* module, i32 code, const u8* text) {
  if (d->prefs.log) Always(d, module, code, text);
}

void Report(VDCP_DEV* d, u32 code, void* data) {
  if (d->hook && !d->killed) d->hook(d, 1, code, 0, data, d->refcon);
}

// The new word is stored before the hook runs, so a hook that reads the device sees the same value
// as the event. An unchanged word raises no event, which lets each status poll call this freely.
void SetStatus(VDCP_DEV* d, u32 word) {
  if (word == d->status) return;
  d->status = word;
  Report(d, VDCP_HOOK_STATUS, &d->status);
}

void SetPosition(VDCP_DEV* d, SMPTERec t) {
  if (t == d->position) return;
  d->position = t;
  Report(d, VDCP_HOOK_POSITION, &d->position);
}

// Callers use 0 for "no deadline set", so a tick mark that happens to come out as 0 is moved to 1.
TICK_DEADLINE Deadline(u32 seconds) {
  TICK_DEADLINE t = TIMEOUT_MARK(0, seconds);
  return t ? t : 1;
}

u8 IdType(const VDCP_DEV* d, u8 type) { return d->variable ? u8(type | VDCP_TYPE_VARIABLE) : type; }

namespace {
void ControlDone(STDP_PORT* port, u32 code, STDP_CMD* cmd, u8* data, u32 count, void* ref1);
}

// The action travels as ref1 and the device as ref2, the reverse of SendSense, where ref1 is the
// device. ControlDone and ReplyDone depend on this order, so a command must not be given the other
// one's completion. Returns 0 while there is no port.
u8 SendControl(VDCP_DEV* d, u32 tag, u8 type, u8 code, const u8* data, u8 length, u8 key, VDCP_ACTION* a) {
  if (!d->port) return 0;
  return STDP_CMD_TYPE1(d->port, tag, type, code, data, length, key, ControlDone, a, d);
}

u8 SendSense(VDCP_DEV* d, u32 tag, u8 type, u8 code, const u8* data, u8 length, void* ref2) {
  if (!d->port) return 0;
  return STDP_CMD_TYPE1(d->port, tag, type, code, data, length, 0, ReplyDone, d, ref2);
}

VDCP_CLIP_NODE* FindNode(VDCP_DEV* d, u32 ref) {
  for (VDCP_CLIP_NODE* n = d->clips; n; n = n->next)
    if (n->ref == ref) return n;
  return nullptr;
}

// The clip is copied into the node, and the counter is raised before use, so the first reference
// is 1 and 0 can mean "no clip". Returns null when memory runs out.
VDCP_CLIP_NODE* AddNode(VDCP_DEV* d, const VDCP_CLIP& clip, u8 record) {
  auto* n = new (std::nothrow) VDCP_CLIP_NODE{};
  if (!n) return nullptr;
  n->record = record;
  n->clip = clip;
  n->ref = ++gVDCP_CLIPREF;
  MEM_LLD_LINK_END(n, &d->clips);
  d->windowChanged = 1;
  return n;
}

void RemoveNode(VDCP_DEV* d, VDCP_CLIP_NODE* n) {
  MEM_LLD_UNLINK(n, &d->clips);
  // Pending actions may still point at this node; their pointers are cleared before the delete,
  // and ControlDone tests for null.
  for (VDCP_ACTION* a = d->actions; a; a = a->next)
    if (a->node == n) a->node = nullptr;
  delete n;
  d->windowChanged = 1;
}

// Record ports are stored and reported with 128 added but sent without it: record port 129 goes
// out as 1 and is compared with the reported 129. A port of 0 in the settings means none, and
// nothing is sent. Nothing is sent either when the last port status already names the wanted port.
void SelectPort(VDCP_DEV* d, bool record) {
  u8 port = record ? u8(d->prefs.recordPort ? d->prefs.recordPort - 128 : 0) : d->prefs.playPort;
  if (!(record ? d->prefs.recordPort : d->prefs.playPort)) return;
  const u8 reported = record ? u8(port + 128) : port;
  if (d->selectedPort == reported) return;
  SendSense(d, VDCP_TAG_SELECT_PORT, VDCP_TYPE_PRESET, VDCP_SELECT_PORT, &port, 1);
}

// Reached from the last Hold on a killed controller. The port goes before the pipe it was created
// on. Actions and clips left over are freed without calling their completions, since VDCP_KILL has
// already aborted them.
void Destroy(VDCP_DEV* d) {
  MonitorKill(d);
  if (d->port) STDP_PORT_KILL(&d->port);
  if (d->pipe) CLS_PIPE_KILL(d->pipe, &d->pipe);
  while (d->actions) {
    VDCP_ACTION* a = d->actions;
    MEM_LLD_UNLINK(a, &d->actions);
    delete a;
  }
  while (d->clips) {
    VDCP_CLIP_NODE* n = d->clips;
    MEM_LLD_UNLINK(n, &d->clips);
    delete n;
  }
  delete d;
}

namespace {

// Compares addresses only and never reads through the pointer.
bool Live(const VDCP_DEV* d) {
  for (VDCP_DEV* x = gVDCP_DEVSES; x; x = x->next)
    if (x == d) return true;
  return false;
}

void RemoveAction(VDCP_DEV* d, VDCP_ACTION* a) {
  MEM_LLD_UNLINK(a, &d->actions);
  delete a;
}

// Each transport or record command's answer. A command that failed or was
// refused for good completes with -1 and changes no state; a refusal that
// asks for a resend is only a report.
void ControlDone(STDP_PORT*, u32 code, STDP_CMD* cmd, u8* data, u32 count, void* ref1) {
  VDCP_DEV* d = static_cast<VDCP_DEV*>(cmd->ref2);
  if (!d || d->killed || !STDP_CMD_IS_FINAL(cmd)) return;
  Hold hold(d);
  VDCP_ACTION* a = static_cast<VDCP_ACTION*>(ref1);
  // This was the final answer, so the command is detached from the callback and cannot report a
  // second time.
  cmd->completion = nullptr;
  if (cmd->tag == VDCP_TAG_RECORD_SIZE) {
    // Closing a record clip: its answer, whatever it is, ends the close.
    VDCP_CLIP clip{};
    if (a && a->node) {
      // A short or failed answer leaves the duration the node already had; the close goes through
      // either way.
      if (code == STDP_DONE_REPLY && count >= 4) a->node->clip.duration = VDCP_TIME_GET(data, count, 0);
      // Copied to the stack because RemoveNode deletes the node, and the completion below still
      // needs a clip to point at.
      clip = a->node->clip;
      RemoveNode(d, a->node);
    }
    d->windowChanged = 1;
    if (a) {
      // The completion and its refcon are read out before RemoveAction frees the action. Removing
      // it first also means a completion that aborts or kills finds no trace of it in the list.
      VDCP_COMPLETION done = a->completion;
      void* refcon = a->refcon;
      RemoveAction(d, a);
      if (done) done(d, VDCP_ACT_CLOSE_RECORD, 0, &clip, 0, refcon);
    }
    return;
  }
  const bool ok = code == STDP_DONE_REPLY;
  if (ok) {
    // Any successful command other than still clears the flag.
    d->stilled = cmd->tag == VDCP_TAG_STILL;
    if (cmd->tag == VDCP_TAG_STILL) {
      d->windowChanged = 1;
      // Stops position polls until a fresh port status confirms the new state; the status set here
      // is only the expected one.
      d->statusReceived = 0;
      SetStatus(d, (d->status | VDCP_DS_STILL) & ~(VDCP_DS_PLAY | VDCP_DS_IDLE));
    } else if (cmd->tag == VDCP_TAG_STOP) {
      d->windowChanged = 1;
      d->statusReceived = 0;
      d->currentRef = 0;
      SetStatus(d, (d->status | VDCP_DS_IDLE) & ~(VDCP_DS_PLAY | VDCP_DS_STILL));
    }
    // These commands let polling resume at once instead of waiting for the hold-off to run out.
    if (cmd->tag == VDCP_TAG_RECORD || cmd->tag == VDCP_TAG_RECORD_END || cmd->tag == VDCP_TAG_PLAY ||
        cmd->tag == VDCP_TAG_CONTINUE)
      d->holdOff = 0;
  }
  // SetStatus may have called a hook that killed the controller. Its actions were aborted then,
  // and the outer Hold frees them. A null action is a command sent without a caller to inform.
  if (!a || d->killed) return;
  VDCP_COMPLETION done = a->completion;
  void* refcon = a->refcon;
  const u32 action = a->action;
  RemoveAction(d, a);
  if (done) done(d, action, ok ? 0 : VDCP_ERR_FAILED, nullptr, 0, refcon);
}

void PipeStatus(CLS_PIPE* pipe, i16 message, void* userData) {
  VDCP_DEV* d = static_cast<VDCP_DEV*>(userData);
  // Messages from a pipe other than the device's own are ignored.
  if (d && d->pipe == pipe) CLS_PIPE_FOLLOW_STATUS(pipe, message, &d->pipeOpen, 3);
}

// The mask asks for fields 0, 1 and 2 of the port status: state and port, second status byte, and
// error bytes. OnPortStatus walks the reply by the mask the recorder sends back.
void QueueStatus(VDCP_DEV* d) {
  const u8 mask = 0x07;
  if (SendSense(d, VDCP_TAG_STATUS, VDCP_TYPE_SENSE, VDCP_PORT_STATUS, &mask, 1)) d->statusQueued = 1;
}

void QueueSystemStatus(VDCP_DEV* d) {
  const u8 mask = 0x7F;
  SendSense(d, VDCP_TAG_SYSTEM, VDCP_TYPE_SENSE, VDCP_SYSTEM_STATUS, &mask, 1);
}

bool Queued(STDP_PORT* port, u32 tag) {
  for (STDP_CMD* c = port->cmdQueue; c; c = c->next)
    if (c->tag == tag) return true;
  return false;
}

void PortStatus(STDP_PORT* port, u32 event, u32, void* refcon, void* extra) {
  VDCP_DEV* d = static_cast<VDCP_DEV*>(refcon);
  if (!d || d->killed) return;
  switch (event) {
    case STDP_EV_IDLE_OFFLINE:
      SendSense(d, VDCP_TAG_DEVICE, VDCP_TYPE_SENSE, VDCP_DEVICE_TYPE, nullptr, 0);
      QueueSystemStatus(d);
      break;
    case STDP_EV_IDLE_ONLINE: {
      // While the hold-off runs, no polls are sent. A value of 0 means there is none.
      if (d->holdOff && !TIMEOUT_IS_EXPIRED(d->holdOff)) break;
      d->holdOff = 0;
      QueueStatus(d);
      // Position is asked for only when a port status has arrived since going online or since the
      // last still or stop. An idle port has no position, so the invalid one is reported without
      // asking.
      if (d->statusReceived) {
        if (!(d->status & VDCP_DS_IDLE)) {
          const u8 request = d->mediaPool ? 1 : 2;
          SendSense(d, VDCP_TAG_TIME, VDCP_TYPE_SENSE, VDCP_POSITION, &request, 1);
        } else {
          SetPosition(d, SMPTE_INVALID);
        }
      }
      // System status is polled every 10 seconds at most, while port status is asked for on each
      // idle event. A zero timer asks straight away.
      if (!d->systemTimer || TIMEOUT_IS_EXPIRED(d->systemTimer)) {
        d->systemTimer = Deadline(10);
        QueueSystemStatus(d);
      }
      break;
    }
    case STDP_EV_OFFLINE:
      // Everything learned from the recorder is dropped. With the selected port at 0, SelectPort
      // sends its command again after reconnecting, and a leftover busy flag cannot hold back the
      // first commands.
      d->selectedPort = 0;
      d->statusReceived = d->busy = d->statusQueued = 0;
      Always(d, "[VDCP] Offline", 0);
      SetStatus(d, d->status | VDCP_DS_OFFLINE);
      if (!d->killed) SetPosition(d, SMPTE_INVALID);
      break;
    case STDP_EV_ONLINE: {
      Always(d, "[VDCP] Online", 0);
      SetPosition(d, SMPTE_INVALID);
      // The position hook may have killed the controller, and nothing more should be queued for it
      // then.
      if (d->killed) break;
      SetStatus(d, d->status & ~VDCP_DS_OFFLINE);
      SendSense(d, VDCP_TAG_DEVICE, VDCP_TYPE_SENSE, VDCP_DEVICE_TYPE, nullptr, 0);
      // The ports are only opened here; selection follows when the answers reach OnPortOpen.
      if (d->prefs.playPort) {
        const u8 b[2] = {d->prefs.playPort, 0};
        SendSense(d, VDCP_TAG_PORT, VDCP_TYPE_SENSE, VDCP_OPEN_PORT, b, 2);
      }
      if (d->prefs.recordPort) {
        const u8 b[2] = {u8(d->prefs.recordPort - 128), 0};
        SendSense(d, VDCP_TAG_PORT_NEW, VDCP_TYPE_SENSE, VDCP_OPEN_PORT, b, 2);
      }
      break;
    }
    case STDP_EV_SEND_CMD: {
      STDP_CMD** next = static_cast<STDP_CMD**>(extra);
      STDP_CMD* c = next ? *next : nullptr;
      if (!c) break;
      if (d->busy && c->tag != VDCP_TAG_STATUS) {
        // Held back while the recorder is busy; a status request asks when
        // it is free again.
        *next = nullptr;
        if (!Queued(port, VDCP_TAG_STATUS)) QueueStatus(d);
        break;
      }
      // Routine polls are left out of the log because they would flood it.
      if (d->prefs.log && c->tag != VDCP_TAG_STATUS && c->tag != VDCP_TAG_TIME && c->tag != VDCP_TAG_LIST &&
          c->tag != VDCP_TAG_SYSTEM) {
        Str255 text;
        // Builds a length-prefixed string from the tag, highest byte first: the length 4, then the
        // four tag characters.
        text[0] = 4;
        for (int i = 0; i < 4; ++i) text[1 + i] = u8(c->tag >> (24 - 8 * i));
        Always(d, "[VDCP] Cmd", 0, text);
      }
      break;
    }
    default:
      break;
  }
}

// The reply is a mask byte followed by the fields whose bits are set, in bit order. Each field's
// length comes from the table, so fields that are not used here are still stepped over. The state
// word is then rebuilt from the stored bytes, because a reply may carry only some fields.
void OnPortStatus(VDCP_DEV* d, const u8* data, u32 count) {
  d->statusQueued = 0;
  if (count < 1) return;
  const u8 mask = data[0];
  u32 at = 1;
  // Only the offline bit survives from the old word; the others must be earned again from the
  // stored status bytes.
  u32 word = d->status & VDCP_DS_OFFLINE;
  bool changed = false;
  for (u32 bit = 0; bit < 8; ++bit) {
    if (!(mask & (1u << bit))) continue;
    const u32 len = VDCP_PORT_STATUS_FIELD_LEN[bit];
    // A field past the reply's end keeps the old values.
    const bool have = at + len <= count;
    if (bit == 0 && have) {
      if (data[at] != d->portStatus) d->windowChanged = 1;
      d->portStatus = data[at];
      d->busy = (d->portStatus & VDCP_PS_BUSY) ? 1 : 0;
      if (data[at + 1] != d->selectedPort) {
        d->selectedPort = data[at + 1];
        Report(d, VDCP_HOOK_PORT, &d->selectedPort);
      }
      changed = true;
    } else if (bit == 1 && have) {
      const u8 s2 = data[at];
      // Bits that have just risen: with 0x01 stored and 0x03 received, fresh is 0x02. The clip
      // table is therefore dropped once when an added or deleted flag goes up, not on every poll
      // while it stays up.
      const u8 fresh = u8(s2 & ~d->status2);
      if (fresh & (VDCP_S2_IDS_ADDED | VDCP_S2_IDS_DELETED)) d->table.clear();
      if (s2 != d->status2) d->windowChanged = 1;
      d->status2 = s2;
    } else if (bit == 2 && have) {
      if (std::memcmp(d->error, data + at, 3) != 0) d->windowChanged = 1;
      std::memcpy(d->error, data + at, 3);
      if (d->error[0] | d->error[1] | d->error[2])
        ZK_CORE_DEBUG(PStr("[VDCP] Error Status"), 0, d->name, d->error, 3);
    }
    at += len;
  }
  // The port hook above may have killed the controller.
  if (d->killed) return;
  const u8 ps = d->portStatus;
  if (ps & VDCP_PS_IDLE) {
    word |= VDCP_DS_IDLE;
    d->currentRef = 0;
  }
  // Playing and recording share one bit, and the selected port tells them apart: record ports are
  // reported from 0x81 up, as 128 plus the port number.
  if (ps & VDCP_PS_PLAY_RECORD) word |= d->selectedPort >= 0x81 ? VDCP_DS_RECORDING : VDCP_DS_PLAY;
  if (ps & (VDCP_PS_STILL | VDCP_PS_JOG)) word |= VDCP_DS_STILL;
  if (ps & VDCP_PS_VARIPLAY) word |= VDCP_DS_SHUTTLE;
  if (d->status2 & VDCP_S2_PORT_DOWN) word |= VDCP_DS_PORT_DOWN;
  if (d->status2 & VDCP_S2_CONDITION_1) word |= VDCP_DS_COND_1;
  if (d->status2 & VDCP_S2_CONDITION_2) word |= VDCP_DS_COND_2;
  if (changed || (mask & 0x06)) d->statusReceived = 1;
  SetStatus(d, word);
  // The cue watch runs after the status event, on the bytes just stored, unless that event's hook
  // killed the controller.
  if (!d->killed) WatchCue(d);
}

void OnTime(VDCP_DEV* d, const u8* data, u32 count) {
  // The request byte, then the time; a short reply keeps the position.
  if (count < 5 || data[0] > 9) return;
  SetPosition(d, VDCP_TIME_GET(data, count, 1));
}

void OnPortOpen(VDCP_DEV* d, u32 tag, const u8* data, u32 count) {
  const bool play = tag == VDCP_TAG_PORT;
  if (count >= 1 && data[0] == 1) {
    Log(d, play ? "[VDCP] Playback Signalport Open" : "[VDCP] Record Signalport Open");
  } else {
    Always(d, play ? "[VDCP] Playback Signalport Open fail" : "[VDCP] Record Signalport Open fail", -1);
  }
  // With both ports configured, the play port is the one selected after going online. The record
  // port is selected here only when there is no play port; otherwise it waits for PrepareRecord.
  if (play) SelectPort(d, false);
  else if (!d->prefs.playPort) SelectPort(d, true);
}

void OnSelectPort(VDCP_DEV* d, const STDP_CMD* cmd) {
  if (cmd->replyType == 5) Always(d, "[VDCP] Signalport Select Failed", -1);
  else Log(d, "[VDCP] Signalport Selected");
  if (d->prefs.sendPreroll) {
    // The latency in frames is split into frames, then seconds: 55 frames at 25 fps gives 5 and 2.
    // A frame rate that is not positive counts as 25, which also avoids dividing by zero.
    const u32 fps = u32(gFPS > 0 ? gFPS : 25);
    const u8 b[2] = {u8(d->prefs.playLatency % fps), u8(d->prefs.playLatency / fps)};
    SendSense(d, VDCP_TAG_PREROLL, VDCP_TYPE_PRESET, VDCP_PREROLL, b, 2);
  }
}

// The recorder has accepted the command but not finished it. The 20 seconds start over, and state
// 1 lets WatchCue follow the flags in later port statuses.
void OnCueAnswer(VDCP_DEV* d) {
  d->cueDeadline = Deadline(20);
  d->cueState = 1;
  d->cueStamp = ZK_ASYNC_CLOCK_CYCLE();
  Log(d, "[VDCP] Waiting for Cue/Init Flag going up");
}

}  // namespace

void ReplyDone(STDP_PORT*, u32 code, STDP_CMD* cmd, u8* data, u32 count, void* ref1) {
  VDCP_DEV* d = static_cast<VDCP_DEV*>(ref1);
  if (!d || d->killed || !STDP_CMD_IS_FINAL(cmd)) return;
  Hold hold(d);
  // A failed cue or record preparation is not ended here; its deadline does that in VDCP_IDLE. A
  // failed list command must be passed on, or the list read would never end.
  if (code != STDP_DONE_REPLY) {
    if (cmd->tag == VDCP_TAG_STATUS) d->statusQueued = 0;
    if (cmd->tag == VDCP_TAG_LIST || cmd->tag == VDCP_TAG_ID_SIZE) ListFailed(d);
    return;
  }
  // Handled before the data is looked at, since the bare acceptance is all that matters. After an
  // abort the completion is null and the late answer is ignored.
  if (cmd->tag == VDCP_TAG_LOAD || cmd->tag == VDCP_TAG_RECORD_INIT) {
    if (d->cueCompletion) OnCueAnswer(d);
    return;
  }
  // The handlers check only the count, so a null buffer has to count as empty.
  if (!data) count = 0;
  switch (cmd->tag) {
    case VDCP_TAG_STATUS: OnPortStatus(d, data, count); break;
    case VDCP_TAG_TIME: OnTime(d, data, count); break;
    case VDCP_TAG_PORT:
    case VDCP_TAG_PORT_NEW: OnPortOpen(d, cmd->tag, data, count); break;
    case VDCP_TAG_SELECT_PORT: OnSelectPort(d, cmd); break;
    case VDCP_TAG_DEVICE: OnDeviceType(d, data, count); break;
    case VDCP_TAG_SYSTEM: OnSystemStatus(d, data, count); break;
    case VDCP_TAG_LIST: OnListReply(d, cmd, data, count); break;
    case VDCP_TAG_ID_SIZE: OnIdSize(d, cmd, data, count); break;
    default: break;
  }
}

// State 1 waits for the init flag and state 2 for the done flag. Both tests run on the same
// status, so one that shows both flags passes from 1 to 2 and ends the cue at once. State 0 means
// the recorder has not accepted the command yet.
void WatchCue(VDCP_DEV* d) {
  if (!d->cueState || !d->cueCompletion) return;
  const u8 ps = d->portStatus;
  if (d->cueState == 1 && (ps & VDCP_PS_CUE_INIT)) {
    d->cueState = 2;
    Log(d, "[VDCP] Waiting for Cue/Init Done going up");
  }
  // The second case covers a cue so quick that no poll caught the init flag: done is up, init is
  // down and the port is not idle.
  if ((d->cueState == 2 && (ps & VDCP_PS_CUE_DONE)) ||
      (d->cueState == 1 && !(ps & VDCP_PS_IDLE) && (ps & VDCP_PS_CUE_DONE) && !(ps & VDCP_PS_CUE_INIT))) {
    d->cueState = 3;
    Log(d, "[VDCP] Cue/Init Done");
    EndCue(d, true);
    return;
  }
  // Recording and playback look at different error bytes: any bit in the first one fails a record
  // preparation, while a cue fails on selected bits of the second and third.
  if (d->recordFlag) {
    if (d->error[0]) {
      Always(d, "[VDCP] Record Prepare Failed", -1);
      EndCue(d, false);
    }
  } else if ((d->error[2] & 0x20) || (d->error[1] & 0x03)) {
    Always(d, "[VDCP] Cue/Init Failed", -1);
    EndCue(d, false);
  }
}

// Cue action 0 opens a new clip; the others cue the existing clip startRef and then carry out the
// action. One cue or record preparation runs at a time, and a second gets 0. On a return of 0 the
// completion is not called, so the caller must deal with the failure itself.
u8 Cue(VDCP_DEV* d, const VDCP_CLIP& clip, u32 cueAction, u32 startRef, VDCP_COMPLETION done, void* refcon) {
  if (d->cueCompletion || d->cueState) return 0;
  SelectPort(d, false);
  d->cueCompletion = done;
  d->cueRefcon = refcon;
  d->cueAction = cueAction;
  d->startRef = startRef;
  d->cueState = 0;
  d->recordFlag = 0;
  d->cueDeadline = Deadline(20);
  // A copy is kept because EndCue makes the node from it long after the caller's clip may be gone.
  d->loading = clip;
  u8 b[STDP_VDCP_DATA_MAX];
  u32 n = VDCP_ID_PUT(b, d->loading.id, d->variable);
  u8 ok;
  // With neither start nor duration the id alone is sent; otherwise the id is followed by two
  // 4-byte times, hence n + 8.
  if (!d->loading.start && !d->loading.duration) {
    Log(d, "[VDCP] Cueing Clip");
    ok = SendSense(d, VDCP_TAG_LOAD, IdType(d, VDCP_TYPE_PRESET), VDCP_CUE, b, u8(n));
  } else {
    Log(d, "[VDCP] Cueing Clip with data");
    // These recorders get 23:00:00:00 in place of a missing duration, and an already open node is
    // updated to match what was sent.
    if (!d->loading.duration && (d->omneon || d->profile || d->mediaPool || d->k2)) {
      d->loading.duration = SMPTE_MAKE(23, 0, 0, 0);
      if (VDCP_CLIP_NODE* node = FindNode(d, startRef)) node->clip.duration = d->loading.duration;
    }
    VDCP_TIME_PUT(b + n, d->loading.start);
    VDCP_TIME_PUT(b + n + 4, d->loading.duration);
    ok = SendSense(d, VDCP_TAG_LOAD, IdType(d, VDCP_TYPE_PRESET), VDCP_CUE_WITH_DATA, b, u8(n + 8));
  }
  if (!ok) {
    // Clears the pending marks, or every later cue would be refused and the deadline would end a
    // cue that was never queued.
    d->cueCompletion = nullptr;
    d->cueDeadline = 0;
    return 0;
  }
  return 1;
}

u8 PrepareRecord(VDCP_DEV* d, VDCP_CLIP clip, VDCP_COMPLETION done, void* refcon) {
  if (d->cueCompletion || d->cueState) return 0;
  SelectPort(d, true);
  d->recordFlag = 1;
  d->cueCompletion = done;
  d->cueRefcon = refcon;
  d->cueAction = VDCP_ACT_OPEN_RECORD;
  d->cueState = 0;
  d->cueDeadline = Deadline(20);
  Log(d, "[VDCP] Record Prepare");
  if (!clip.duration) {
    SMPTERec r = d->storageRemain;
    // The remaining storage serves as the duration, but a time code's hours end at 23: 30:12:05:10
    // becomes 23:12:05:10.
    if (SMPTE_HOURS(r) > 23) r = SMPTE_MAKE(23, SMPTE_MINUTES(r), SMPTE_SECONDS(r), SMPTE_FRAMES(r));
    clip.duration = r;
  } else {
    Log(d, "[VDCP] Record Duration is Specified");
  }
  d->loading = clip;
  u8 b[STDP_VDCP_DATA_MAX];
  u32 n = VDCP_ID_PUT(b, clip.id, d->variable);
  VDCP_TIME_PUT(b + n, clip.duration);
  if (!SendSense(d, VDCP_TAG_RECORD_INIT, IdType(d, VDCP_TYPE_PRESET), VDCP_RECORD_INIT, b, u8(n + 4))) {
    // The same clean-up as in Cue, plus the record flag, which would send a later EndCue down the
    // record path.
    d->cueCompletion = nullptr;
    d->cueDeadline = 0;
    d->recordFlag = 0;
    return 0;
  }
  return 1;
}

void EndCue(VDCP_DEV* d, bool ok) {
  Hold hold(d);
  const i32 took = i32(ZK_ASYNC_CLOCK_CYCLE() - d->cueStamp);
  Log(d, d->clips ? "[VDCP] Cueing of Next Clip Took about" : "[VDCP] Cueing of first Clip Took about", took);
  // The cue's data is copied out and its state cleared before any completion runs, so a completion
  // may start the next cue without being refused or having its state wiped afterwards.
  VDCP_COMPLETION done = d->cueCompletion;
  void* refcon = d->cueRefcon;
  const u32 action = d->cueAction;
  d->cueDeadline = 0;
  d->cueAction = 0;
  d->windowChanged = 1;
  d->cueState = 0;
  d->cueCompletion = nullptr;
  if (d->recordFlag) {
    d->recordFlag = 0;
    // A recording gets its node only now that the recorder is ready. A failed preparation and a
    // failed allocation both leave n null and report the same cue error.
    VDCP_CLIP_NODE* n = ok ? AddNode(d, d->loading, 1) : nullptr;
    if (done) {
      if (n) done(d, VDCP_ACT_OPEN_RECORD, 0, &n->clip, n->ref, refcon);
      else done(d, VDCP_ACT_OPEN_RECORD, VDCP_ERR_CUE, nullptr, 0, refcon);
    }
    return;
  }
  if (!ok) {
    if (done) done(d, action ? action : VDCP_ACT_OPEN, VDCP_ERR_CUE, nullptr, 0, refcon);
    return;
  }
  u32 ref = d->startRef;
  VDCP_CLIP_NODE* node = nullptr;
  // A plain open creates its node here; the other actions were given the reference of an existing
  // one.
  if (action == 0) {
    node = AddNode(d, d->loading, 0);
    if (!node) {
      if (done) done(d, VDCP_ACT_OPEN, VDCP_ERR_CUE, nullptr, 0, refcon);
      return;
    }
    ref = node->ref;
  } else {
    d->currentRef = ref;
  }
  d->cuedRef = ref;
  // True when the clip just cued is the only one open. The still is sent with a null action, so
  // its answer updates the status without calling a completion.
  if (d->mediaStream && d->clips && !d->clips->next && action != VDCP_ACT_PLAY && action != VDCP_ACT_STILL) {
    SendControl(d, VDCP_TAG_STILL, VDCP_TYPE_IMMEDIATE, VDCP_STILL, nullptr, 0, 1, nullptr);
    d->currentRef = ref;
  }
  switch (action) {
    case 0:
      node->clip.duration = SMPTE_MAKE(4, 0, 0, 0);
      if (done) done(d, VDCP_ACT_OPEN, 0, &node->clip, ref, refcon);
      break;
    case VDCP_ACT_TIMED_PLAY:
    case VDCP_ACT_TIMED_STILL:
      Log(d, "[VDCP] Doing Next Play after Cue kVDCP_NEXTPLAY");
      // The start time was stored by the caller's timed request. The completion below reports that
      // the start is arranged, not that the clip is running.
      StartAt(d, action, d->timedStart, true);
      d->currentRef = ref;
      if (done) done(d, action, 0, nullptr, ref, refcon);
      break;
    case VDCP_ACT_PLAY:
      // Play is sent directly for this make; the others fall through and hand the completion on,
      // so it must not be called here as well.
      if (d->omneon) {
        Log(d, "[VDCP] Doing Play after Cue kVDCP_PLAY");
        SendControl(d, VDCP_TAG_PLAY, VDCP_TYPE_IMMEDIATE, VDCP_PLAY, nullptr, 0, 1, nullptr);
        d->currentRef = ref;
        if (done) done(d, VDCP_ACT_PLAY, 0, nullptr, ref, refcon);
        break;
      }
      [[fallthrough]];
    default:
      // The clip is cued now: the action runs again and plays or stills it.
      VDCP_PORT_CONTROL(d, action, 0, nullptr, ref, done, refcon);
      break;
  }
}

}  // namespace vdcpctl

using namespace vdcpctl;

VDCP_DEV* VDCP_NEW(const VDCP_PREFS* prefs, VDCP_DEV_HOOK hook, void* refcon) {
  if (!prefs) return nullptr;
  auto* d = new (std::nothrow) VDCP_DEV{};
  if (!d) return nullptr;
  d->prefs = *prefs;
  if (d->prefs.maxShuttle == 0) d->prefs.maxShuttle = 75.0f;
  d->totalStorage = d->prefs.totalStorage;
  if (d->prefs.adr.transport == CLS_KIND_SERIAL) {
    // The recorder's line: 38,400 baud, 8 data bits, odd parity.
    i32 index = C_INDEX_FROM_NAME(d->prefs.adr.serialPort);
    // A name that matches no serial port gives a negative index, and the line settings are
    // skipped.
    if (C_CON* con = index >= 0 ? C_CON_FROM_INDEX(index) : nullptr) {
      con->line.speed = 12;
      con->line.dataBits = 4;
      con->line.parity = 3;
      con->line.handshake = 1;
    }
  }
  Str255 adr;
  CLS_ADR_TO_STRING(&d->prefs.adr, adr);
  STR_COPY(d->name, PStr("VDCP @ "));
  // The name is length-prefixed and kept to 63 characters. The prefix takes 7, leaving 56, so a
  // 70-character address is cut to 56.
  const u32 room = 63u - d->name[0];
  const u32 take = std::min<u32>(adr[0], room);
  std::memcpy(d->name + 1 + d->name[0], adr + 1, take);
  d->name[0] = u8(d->name[0] + take);
  d->position = SMPTE_INVALID;
  d->stillToCome = 0;
  // Nothing but the record exists yet, so a plain delete is enough; once the port step fails, the
  // pipe has to go as well.
  if (!CLS_PIPE_NEW(&d->pipe, d->prefs.adr.transport, PipeStatus, d, 0, 0)) {
    delete d;
    return nullptr;
  }
  d->pipe->flags |= CLS_PIPE_F_REOPEN;
  STDP_CONFIG config{};
  config.protocol = STDP_PROTO_VDCP;
  config.role = STDP_ROLE_CONTROLLER;
  config.kept = 60;
  d->status = VDCP_DS_PORT_DOWN;
  d->port = STDP_PORT_NEW(&config, d->pipe, PortStatus, d, nullptr);
  if (!d->port) {
    CLS_PIPE_KILL(d->pipe, &d->pipe);
    delete d;
    return nullptr;
  }
  // The hook is installed only after the pipe and port exist, so the caller gets no events about a
  // controller whose creation may still fail.
  d->hook = hook;
  d->refcon = refcon;
  MEM_LLD_LINK_END(d, &gVDCP_DEVSES);
  // An open that fails at once without a reconnect pending is passed to the status handler by
  // hand. The controller is still returned, and the pipe carries the reopen flag.
  if (!CLS_PIPE_OPEN_ASYNC(d->pipe, &d->prefs.adr) && !(d->pipe->flags & CLS_PIPE_F_RECONNECT))
    PipeStatus(d->pipe, CLS_ST_CONNECT_FAILED, d);
  MonitorNew(d);
  return d;
}

void VDCP_KILL(VDCP_DEV** dev) {
  if (!dev || !*dev) return;
  VDCP_DEV* d = *dev;
  *dev = nullptr;
  if (d->killed || !Live(d)) return;
  // Destroy runs when this Hold ends, or, if the kill comes from a hook or completion, when the
  // outermost one does.
  Hold hold(d);
  // What is pending ends first, and the delayed starts are disarmed: their
  // timers name the controller by a cookie that is gone from now on.
  VDCP_ABORT_ALL(d);
  DisarmTimers(d);
  // Set only after the abort, because VDCP_ABORT_ALL returns at once for a killed controller and
  // the completions would never hear of it.
  d->killed = 1;
  d->hook = nullptr;
  MEM_LLD_UNLINK(d, &gVDCP_DEVSES);
}

void VDCP_IDLE(VDCP_DEV* d) {
  if (!d || d->killed) return;
  Hold hold(d);
  // The port is worked only while the pipe is open; until then the pipe itself needs the idle time
  // to get connected.
  if (d->pipeOpen) STDP_PORT_IDLE(d->port);
  else CLS_PIPE_IDLE(d->pipe);
  if (d->killed) return;
  // Ends a cue that was never accepted, or was accepted and never finished, within its 20 seconds.
  if (d->cueDeadline && TIMEOUT_IS_EXPIRED(d->cueDeadline)) EndCue(d, false);
  if (!d->killed) MonitorIdle(d);
}

u8 VDCP_ABORT_ALL(VDCP_DEV* d) {
  if (!d || d->killed) return 0;
  Hold hold(d);
  for (VDCP_ACTION* a = d->actions; a; a = a->next) {
    VDCP_COMPLETION done = a->completion;
    if (!done) continue;
    // Cleared before the call so that no completion runs twice. The action stays linked, because a
    // queued command may still carry it as ref1; ControlDone removes it when the answer comes.
    a->completion = nullptr;
    done(d, a->action, VDCP_ERR_ABORTED, nullptr, 0, a->refcon);
  }
  if (VDCP_COMPLETION done = d->cueCompletion) {
    // The whole cue state is reset before the call, so the completion finds the controller ready
    // for a new cue.
    d->cueCompletion = nullptr;
    d->cueState = 0;
    d->cueDeadline = 0;
    d->recordFlag = 0;
    done(d, VDCP_ACT_OPEN, VDCP_ERR_ABORTED, nullptr, 0, d->cueRefcon);
  }
  d->cueState = 0;
  return 1;
}
