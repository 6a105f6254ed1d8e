// The VTR controller: its life, the pipe and port callbacks, the polling
// replies, the two timed jobs and the capture by an emulator.
#include <cstring>
#include <vector>

#include "comms/cls/gui.h"
#include "comms/cm/cm.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "core/timers/timers.h"
#include "devices/srs422a/internal.h"

// Keeps a list of controllers, each polling one VTR through a command port on a pipe. SRS422A_IDLE
// drives it all: it idles the port, whose events queue the sense requests, whose replies update
// the status word, position and cue flags, which RunJobs then compares with the running job.
// Changes go to the owner's hook and results to its completions, and either may kill the
// controller. For that reason the entry points that can reach the owner take a Hold, and code
// after such a call tests killed before it goes on. A captured controller leaves its pipe to the
// emulator.
SRS422A* gSRS422A_DEVSES = nullptr;

namespace srs422a {

// Compares pointers along the list without reading through c, so it can be asked about a
// controller that has already been freed.
bool Live(const SRS422A* c) {
  if (!c) return false;
  for (SRS422A* d = gSRS422A_DEVSES; d; d = d->next)
    if (d == c) return true;
  return false;
}

// The hook gets a pointer into the record itself, and may kill the controller before it returns.
void Report(SRS422A* c, u32 code, void* data) {
  if (c->hook && !c->killed) c->hook(c, SRS422A_EV_STATE, code, 0, data, c->refcon);
}

void SetStatus(SRS422A* c, u32 word) {
  if (word == c->status) return;
  c->status = word;
  Report(c, SRS422A_REPORT_STATUS, &c->status);
}

void SetPosition(SRS422A* c, SMPTERec t) {
  if (t == c->position) return;
  c->position = t;
  Report(c, SRS422A_REPORT_POSITION, &c->position);
}

// An unknown time equals nothing, not even another unknown one. The mask limits the comparison to
// the time fields.
bool SameTime(SMPTERec a, SMPTERec b) {
  return a != SMPTE_INVALID && b != SMPTE_INVALID && (a & SMPTE_FIELD_MASK) == (b & SMPTE_FIELD_MASK);
}

u32 Deadline(u32 ticks, u32 seconds) {
  u32 d = TIMEOUT_MARK(ticks, seconds);
  return d ? d : 1;  // 0 stands for "none"
}

bool Passed(u32 deadline) { return TIMEOUT_IS_EXPIRED(deadline) != 0; }

// ActionDone is attached only when there is a completion to call; SRS422A_KILL later picks out the
// commands that still owe an answer by that pointer.
u8 Queue(SRS422A* c, u32 tag, u8 cmd1, u8 cmd2, const u8* data, u8 length, u8 replaceKey,
         SRS422A_COMPLETION completion, void* refcon) {
  if (!c->port) return 0;
  // The caller's completion rides in ref1, its refcon in ref2.
  return STDP_CMD_TYPE1(c->port, tag, cmd1, cmd2, data, length, replaceKey, completion ? ActionDone : nullptr,
                        reinterpret_cast<void*>(completion), refcon);
}

void QueueStill(SRS422A* c) {
  const u8 zero = 0;
  Queue(c, FOURCC("stil"), SRS422A_TRANSPORT, SRS422A_SHUTTLE_FWD, &zero, 1, 1, nullptr, nullptr);
}

void EndJob(SRS422A* c, i32 result) {
  if (c->jobKind == SRS422A_JOB_NONE) return;
  SetStatus(c, c->status & ~(SRS422A_ST_MOVING | SRS422A_ST_CUEING));
  QueueStill(c);
  // Read after SetStatus, whose report may let the owner kill the controller: the nested EndJob
  // has then called and cleared the completion, and null is found here. The job is wiped before
  // the call below so that the completion meets a controller without a job.
  SRS422A_COMPLETION done = c->jobCompletion;
  void* refcon = c->jobRefcon;
  c->jobKind = SRS422A_JOB_NONE;
  c->jobPhase = 0;
  c->jobCompletion = nullptr;
  c->jobRefcon = nullptr;
  if (done) done(result, refcon);
}

// The port goes first because it was built on the pipe. While a Hold exists, this runs from the
// outermost one's destructor.
void Destroy(SRS422A* c) {
  if (c->port) STDP_PORT_KILL(&c->port);
  if (c->pipe) CLS_PIPE_KILL(c->pipe, &c->pipe);
  MEM_DISPOSE_PTR(&c);
}

void ActionDone(STDP_PORT*, u32 code, STDP_CMD* cmd, u8*, u32, void* ref1) {
  // A negative acknowledge that asks for a resend leaves the command in
  // flight: its final answer comes with the resend.
  if (!STDP_CMD_IS_FINAL(cmd)) return;
  SRS422A_COMPLETION done = reinterpret_cast<SRS422A_COMPLETION>(ref1);
  // Answered: a kill from inside the caller's completion finds nothing to
  // end in this record.
  cmd->completion = nullptr;
  if (done) done(code == STDP_DONE_REPLY ? 0 : SRS422A_ERR_FAILED, cmd->ref2);
}

}  // namespace srs422a

using namespace srs422a;

namespace {

// pipeOpen, kept up to date here, decides whether SRS422A_IDLE drives the port or just the pipe.
void PipeStatus(CLS_PIPE* pipe, i16 message, void* userData) {
  SRS422A* c = static_cast<SRS422A*>(userData);
  if (c && c->pipe == pipe) CLS_PIPE_FOLLOW_STATUS(pipe, message, &c->pipeOpen, 3);
}

// Rebuilds the word from five status bytes but carries over the offline and job bits, which the
// controller sets itself. With the move job running, a play bit alone turns 0x200 into 0x201.
void ParseStatus(SRS422A* c, const u8* b) {
  const u32 old = c->status;
  u32 w = old & (SRS422A_ST_OFFLINE | SRS422A_ST_MOVING | SRS422A_ST_CUEING);
  if (b[0] & SRS422A_S0_LOCAL) w |= SRS422A_ST_LOCAL;
  if (b[0] & SRS422A_S0_TAPE_OUT) w |= SRS422A_ST_TAPE_OUT;
  if (b[1] & SRS422A_S1_PLAY) w |= SRS422A_ST_PLAY;
  if (b[1] & SRS422A_S1_STOP) w |= SRS422A_ST_STOP;
  if (b[1] & SRS422A_S1_FAST_FWD) w |= SRS422A_ST_FAST_FWD;
  if (b[1] & SRS422A_S1_REWIND) w |= SRS422A_ST_REWIND;
  if (b[2] & SRS422A_S2_SHUTTLE) w |= SRS422A_ST_SHUTTLE;
  if (b[2] & SRS422A_S2_STILL) w |= SRS422A_ST_STILL;
  if ((b[1] & SRS422A_S1_RECORD) || (b[4] & SRS422A_S4_EDIT)) w |= SRS422A_ST_RECORD;
  // Stored before the early return below, since RunJobs needs the cue flags even when the word has
  // not changed.
  c->cueComplete = (b[2] & SRS422A_S2_CUE_COMPLETE) ? 1 : 0;
  c->cueInProgress = (b[4] & SRS422A_S4_CUE_BUSY) ? 1 : 0;
  if (w == old) return;
  if (old & SRS422A_ST_LOCAL) {
    EndJob(c, SRS422A_ERR_ENDED);
    if (c->killed) return;
    const u32 jobBits = SRS422A_ST_MOVING | SRS422A_ST_CUEING;
    // The job bits are taken again from the record, because EndJob has cleared them since w was
    // built and its completion may have changed them once more.
    w = (w & ~jobBits) | (c->status & jobBits);
  }
  SetStatus(c, w);
}

void ParseTime(SRS422A* c, u8 code, const u8* data, u32 count) {
  if (code != SRS422A_TD_TIMER && code != SRS422A_TD_LTC && code != SRS422A_TD_VITC && code != SRS422A_TD_LTC_ALT)
    return;
  if (count < 4) return;
  // While the hold runs, time replies are dropped and the position stays as it is; the first reply
  // after it ends the hold and counts.
  if (c->presetHold) {
    if (!Passed(c->presetHold)) return;
    c->presetHold = 0;
  }
  u8 bcd[8];
  // Works on a copy because _SRS422A_BCD2TC masks its buffer in place. Five to seven bytes count
  // as four.
  std::memcpy(bcd, data, count >= 8 ? 8 : 4);
  // The old position is the starting value because its timebase bits survive the conversion; an
  // unknown position has none to offer, so 0 is used.
  SMPTERec t = c->position == SMPTE_INVALID ? 0 : c->position;
  _SRS422A_BCD2TC(bcd, &t);
  if (c->status & SRS422A_ST_TAPE_OUT) t = SMPTE_INVALID;
  SetPosition(c, t);
  // SetPosition may have reached the hook, and the hook may have killed the controller.
  if (count >= 8 && !c->killed) {
    SMPTERec t2 = c->time2;
    _SRS422A_BCD2TC(bcd + 4, &t2);
    if (t2 != c->time2) {
      c->time2 = t2;
      Report(c, SRS422A_REPORT_TIME2, &c->time2);
    }
  }
}

void ParseDeviceType(SRS422A* c, const u8* data) {
  Str255 name;
  const u8 j1 = SRS422A_DEVICE_NAME(data[0], data[1], name);
  ZK_CORE_MESSAGE(PStr("[SRS422A] Device Type"), 0, name, name, 0, ZK_MSG_LEVEL_INFO);
  // Lets the next offline event be logged once, and not again until a device type has been read
  // anew.
  c->typeKnown = 1;
  if (j1) {
    c->isJ1 = 1;
    ZK_CORE_ERROR(PStr("[SRS422A] vtr->ISJ3"), 0, name);
  }
}

// Completion of 'devi', 'stat' and 'time'. A failure (9) or a negative
// acknowledge (10) changes nothing: the record's data then holds the error
// byte and what an earlier use left there. So does a reply shorter than
// its layout.
void ReplyParser(STDP_PORT*, u32 code, STDP_CMD* cmd, u8* data, u32 count, void* ref1) {
  SRS422A* c = static_cast<SRS422A*>(ref1);
  if (!c || c->killed || code != STDP_DONE_REPLY || !data) return;
  switch (cmd->tag) {
    case FOURCC("stat"):
      if (count >= 5) ParseStatus(c, data);
      break;
    case FOURCC("time"):
      ParseTime(c, cmd->reply2, data, count);
      break;
    case FOURCC("devi"):
      if (count >= 2) ParseDeviceType(c, data);
      break;
    default:
      break;
  }
}

// Turns port events into polling and state. An idle port asks for the device type while offline,
// and for status and time once online.
void PortStatus(STDP_PORT*, u32 event, u32, void* refcon, void*) {
  SRS422A* c = static_cast<SRS422A*>(refcon);
  if (!c || c->killed) return;
  switch (event) {
    case STDP_EV_IDLE_OFFLINE:
      STDP_CMD_TYPE1(c->port, FOURCC("devi"), SRS422A_SYSTEM, SRS422A_DEVICE_TYPE, nullptr, 0, 0, ReplyParser, c,
                     nullptr);
      break;
    case STDP_EV_IDLE_ONLINE: {
      // SRS422A_CAPTURE only asks for the pipe; it is handed over here, and from the next
      // SRS422A_IDLE on neither the port nor the jobs are run.
      if (c->captured && !c->captureActive) {
        c->captureActive = 1;
        ZK_CORE_ERROR(PStr("[SRS422A] VTR Captured by Emu"), 0, nullptr);
      }
      // The high nibble is the first byte wanted and the low one the count. ParseStatus reads
      // b[4], so a reply to a shorter request would be ignored.
      const u8 statusRequest = 0x05;  // bytes 0 to 4
      const u8 timeRequest = 0x03;    // LTC and VITC
      STDP_CMD_TYPE1(c->port, FOURCC("stat"), SRS422A_SENSE, SRS422A_STATUS_SENSE, &statusRequest, 1, 0,
                     ReplyParser, c, nullptr);
      STDP_CMD_TYPE1(c->port, FOURCC("time"), SRS422A_SENSE, SRS422A_CURRENT_TIME_SENSE, &timeRequest, 1, 0,
                     ReplyParser, c, nullptr);
      break;
    }
    case STDP_EV_OFFLINE:
      if (c->typeKnown) {
        c->typeKnown = 0;
        ZK_CORE_ERROR(PStr("[SRS422A] Device went Offline"), 0, nullptr);
      }
      EndJob(c, SRS422A_ERR_FAILED);
      if (c->killed) return;
      SetStatus(c, c->status | SRS422A_ST_OFFLINE);
      if (!c->killed) SetPosition(c, SMPTE_INVALID);
      break;
    case STDP_EV_ONLINE:
      // The position stays unknown until the first time reply arrives.
      SetPosition(c, SMPTE_INVALID);
      if (!c->killed) SetStatus(c, c->status & ~SRS422A_ST_OFFLINE);
      break;
    default:
      break;
  }
}

// Frames between two times of day, the shorter way round midnight.
i64 FramesApart(SMPTERec a, SMPTERec b) {
  // Relies on SMPTE_TIMEADD wrapping from 0 back to the last frame of the day, whose number plus
  // one is the day's length. In a day of 2,592,000 frames, frames 5 and 2,591,998 are 2,591,993
  // apart one way and 7 the other, so the result is 7.
  SMPTERec last = 0;
  SMPTE_TIMEADD(&last, -1);
  const i64 day = i64(SMPTE_TIME2FRAMES(&last)) + 1;
  i64 d = i64(SMPTE_TIME2FRAMES(&a)) - i64(SMPTE_TIME2FRAMES(&b));
  if (d < 0) d = -d;
  return d < day - d ? d : day - d;
}

// Tests the deadline first, then whether the job has arrived. After a timeout it carries on unless
// killed, since the completion may have left a new job to look at.
void RunJobs(SRS422A* c) {
  if (c->jobKind != SRS422A_JOB_NONE && Passed(c->jobDeadline)) {
    // A J-1 stops a few frames off its cue point and calls it complete.
    const bool j1Close = c->jobKind == SRS422A_JOB_CUE && c->isJ1 && c->cueComplete && c->position != SMPTE_INVALID &&
                         FramesApart(c->position, c->target) <= 9;
    EndJob(c, j1Close ? 0 : SRS422A_ERR_TIMEOUT);
    if (c->killed) return;
  }
  if (c->jobKind == SRS422A_JOB_MOVE && c->jobPhase == 1 && SameTime(c->position, c->target)) {
    QueueStill(c);
    EndJob(c, 0);
    return;
  }
  if (c->jobKind == SRS422A_JOB_CUE) {
    // Matching time is not enough: the machine must have stopped and report the cue complete.
    // cueSeen also asks that a cue was seen under way, as the complete bit alone could be left
    // from an earlier one.
    if (SameTime(c->position, c->target) && !c->cueInProgress && c->cueComplete && c->cueSeen &&
        (c->status & (SRS422A_ST_STOP | SRS422A_ST_STILL))) {
      EndJob(c, 0);
      return;
    }
    if (c->cueInProgress) {
      c->cueSeen = 1;
      // Each pass that finds the machine cueing moves the deadline to five seconds from now, so a
      // long search does not time out while it is still busy.
      c->jobDeadline = Deadline(0, 5);
    }
  }
}

}  // namespace

void SRS422A_INIT_PREFS(void* prefs) {
  if (!prefs) return;
  SRS422A_PREFS* p = static_cast<SRS422A_PREFS*>(prefs);
  std::memset(p, 0, sizeof *p);
  CLS_ADR_INIT(&p->adr);
  p->initMark = 80;
  p->moveSpeed = 20;
}

u8 SRS422A_EDIT_PREFS(void* prefs) {
  if (!prefs) return 0;
  return CLS_SELECT_HOST(&static_cast<SRS422A_PREFS*>(prefs)->adr, PStr("Select VTR Connection"));
}

SRS422A* SRS422A_NEW(const void* prefs, DEVICE_HOOK hook, void* refcon) {
  if (!prefs) return nullptr;
  SRS422A_PREFS settings;
  std::memcpy(&settings, prefs, sizeof settings);
  if (settings.adr.transport == CLS_KIND_SERIAL) {
    // The deck's line: 38,400 baud, 8 data bits, odd parity.
    i32 index = C_INDEX_FROM_NAME(settings.adr.serialPort);
    // A port name that is not found skips the line settings, and creation goes on.
    if (C_CON* con = index >= 0 ? C_CON_FROM_INDEX(index) : nullptr) {
      con->line.speed = 12;
      con->line.dataBits = 4;
      con->line.parity = 3;
      con->line.handshake = 1;
    }
  }
  SRS422A* c = static_cast<SRS422A*>(MEM_NEW_PTR(sizeof(SRS422A), 0));
  if (!c) return nullptr;
  c->prefs = settings;
  c->position = SMPTE_INVALID;
  c->status = SRS422A_ST_OFFLINE;
  if (!CLS_PIPE_NEW(&c->pipe, settings.adr.transport, PipeStatus, c, 0, 0)) {
    MEM_DISPOSE_PTR(&c);
    return nullptr;
  }
  c->pipe->flags |= CLS_PIPE_F_REOPEN;
  STDP_CONFIG config{};
  config.protocol = STDP_PROTO_VTR;
  config.role = STDP_ROLE_CONTROLLER;
  config.kept = 30;
  c->port = STDP_PORT_NEW(&config, c->pipe, PortStatus, c, nullptr);
  if (!c->port) {
    CLS_PIPE_KILL(c->pipe, &c->pipe);
    MEM_DISPOSE_PTR(&c);
    return nullptr;
  }
  c->hook = hook;
  c->refcon = refcon;
  // Linked only once pipe and port exist, so a walk of the list meets no half-built controller.
  MEM_LLD_LINK_END(c, &gSRS422A_DEVSES);
  // A failure to start the open retries like a lost line.
  if (!CLS_PIPE_OPEN_ASYNC(c->pipe, &c->prefs.adr) && !(c->pipe->flags & CLS_PIPE_F_RECONNECT))
    PipeStatus(c->pipe, CLS_ST_CONNECT_FAILED, c);
  return c;
}

void SRS422A_KILL(SRS422A** ctl) {
  if (!ctl || !*ctl) return;
  SRS422A* c = *ctl;
  *ctl = nullptr;
  if (c->killed || !Live(c)) return;
  // Keeps the record alive to the end of this function. If the kill came from inside a callback,
  // the outer Hold frees it instead.
  Hold hold(c);
  // A job ends before its controller: a captured controller refuses the
  // abort, and its owner would wait for the job for ever.
  EndJob(c, SRS422A_ERR_ENDED);
  // The job's completion may itself have killed the controller, and that inner call has then done
  // the rest.
  if (c->killed) return;
  c->killed = 1;
  c->hook = nullptr;
  MEM_LLD_UNLINK(c, &gSRS422A_DEVSES);
  // Commands still waiting are dropped with the port: their callers hear of
  // it now.
  if (STDP_PORT* port = c->port) {
    // The commands are gathered before any completion runs, so the queue is not being walked while
    // the owner's code executes. The in-flight command is skipped in the queue so that its caller
    // hears only once.
    std::vector<STDP_CMD*> pending;
    if (port->inFlight && port->inFlight->completion == ActionDone) pending.push_back(port->inFlight);
    for (STDP_CMD* q = port->cmdQueue; q; q = q->next)
      if (q->completion == ActionDone && q != port->inFlight) pending.push_back(q);
    for (STDP_CMD* cmd : pending) {
      SRS422A_COMPLETION done = reinterpret_cast<SRS422A_COMPLETION>(cmd->ref1);
      void* refcon = cmd->ref2;
      // Cleared before the call so that the port, killed later in Destroy, has no completion left
      // to run for this command.
      cmd->completion = nullptr;
      if (done) done(SRS422A_ERR_FAILED, refcon);
    }
  }
}

void SRS422A_IDLE(SRS422A* c) {
  if (!c || c->killed) return;
  Hold hold(c);
  // Job deadlines are not tested during a capture; one that has run out meanwhile is found on the
  // first full pass after release.
  if (c->captured && c->captureActive) {
    // The emulator reads and writes the pipe itself.
    CLS_PIPE_IDLE(c->pipe);
    return;
  }
  if (c->pipeOpen) {
    STDP_PORT_IDLE(c->port);
  } else {
    CLS_PIPE_IDLE(c->pipe);
  }
  if (c->killed) return;
  RunJobs(c);
}

// Captures are not counted: a second one returns the same controller, and a single release ends
// both.
SRS422A* SRS422A_CAPTURE(const CLS_ADR* adr) {
  if (!adr) return nullptr;
  for (SRS422A* c = gSRS422A_DEVSES; c; c = c->next) {
    if (CLS_ADR_COMPARE(&c->prefs.adr, adr)) {
      c->captured = 1;
      return c;
    }
  }
  return nullptr;
}

void SRS422A_RELEASE(SRS422A** ctl) {
  // A controller killed during the capture is no longer in the list, so its record is not touched.
  if (!ctl || !Live(*ctl)) return;
  ZK_CORE_ERROR(PStr("[SRS422A] VTR Released from Emu"), 0, nullptr);
  (*ctl)->captured = 0;
  (*ctl)->captureActive = 0;
}
