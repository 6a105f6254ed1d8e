// The emulated VTR: creation, modes, the idle pass and the jobs.
#include <cstring>

#include "comms/cls/gui.h"
#include "comms/cm/cm.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "devices/srs422aemu/internal.h"

namespace {

void PipeStatus(CLS_PIPE*, i16 message, void* user) {
  auto* e = static_cast<SRS422A_EMU*>(user);
  // The flag decides whether the idle pass serves the command port or only the pipe.
  if (message == 1) e->pipeOpen = 1;
  if (message == 5) e->pipeOpen = 0;
}

// Nothing to do here: the open state is taken from PipeStatus.
void PortStatus(STDP_PORT*, u32, u32, void*, void*) {}

// The tape is the clock's time of day less 10 hours.
void ClockHook(TIMEBASE*, u16 event, ZKT* time, u32, void* refcon) {
  if (event != TIMEBASE_EV_POSITION) return;
  auto* e = static_cast<SRS422A_EMU*>(refcon);
  SMPTERec t = time->time & SMPTE_FIELD_MASK;
  // A clock at 10:00:05:00 puts the tape at 00:00:05:00.
  SMPTE_TIMEADD(&t, -i32(_SRS422A_EMU_TEN_HOURS()));
  e->tape = t;
}

// Serial lines of the 9-pin protocol run at 38,400 baud, 8 data bits, odd
// parity, whatever the port's own settings say.
void ForceLine(const CLS_ADR* adr) {
  // Only transport 3 names a serial port; other addresses have no line to set.
  if (adr->transport != 3) return;
  C_CON* con = C_CON_FROM_INDEX(C_INDEX_FROM_NAME(adr->serialPort));
  if (!con) return;
  // These are setting codes, not literal values. They are written into the port's own record
  // before the pipe is opened.
  con->line.speed = 12;
  con->line.dataBits = 4;
  con->line.parity = 3;
  con->line.handshake = 1;
}

void Report(const char* module, i32 code, const u8* text) {
  ZK_CORE_ERROR(PStr(module), code, text);
}

// Delivers the first n queued calls: those queued before this pass, so a
// command's request reaches the player on the pass after its answer.
void DeliverDeferred(SRS422A_EMU* e, u16 n) {
  // Taken out first: a hook call may queue further calls.
  SRS422A_EMU_CALL calls[32];
  // n never exceeds 32, because _SRS422A_EMU_REQUEST drops calls once the queue is full. With
  // three calls queued and n at 2, two are copied out and the third moves to the front for the
  // next pass.
  std::memcpy(calls, e->deferred, n * sizeof(SRS422A_EMU_CALL));
  e->deferredCount = u16(e->deferredCount - n);
  std::memmove(e->deferred, e->deferred + n, e->deferredCount * sizeof(SRS422A_EMU_CALL));
  for (u16 i = 0; i < n; ++i)
    if (e->hook) e->hook(e, calls[i].event, calls[i].code, calls[i].request, nullptr, e->refcon);
}

// The first steps of both jobs: the tape winds for 2 s (stand-by, clock
// stopped, the job's bit of status byte 4 set), then stands at the cue
// target for 14 ticks.
void BeginWind(SRS422A_EMU* e, u8 jobBit) {
  // The reset starts the clock, so the stop has to come after it; the tape then holds still until
  // Arrive places it.
  _SRS422A_EMU_TRANSPORT(e, 1);
  TIMEBASE_CONTROL(e->clock, TIMEBASE_STOP);
  e->status[1] &= u8(~0x20);
  e->status[2] &= u8(~0x02);
  e->status[4] |= jobBit;
  e->deadline = TIMEOUT_MARK(0, 2);
  // Phase 1 does not exist; both jobs go from 0 straight to 2.
  e->phase = 2;
}

// True only on the pass that places the tape, which lets the cue job drop its status bit exactly
// then.
bool Arrive(SRS422A_EMU* e) {
  if (!TIMEOUT_IS_EXPIRED(e->deadline)) return false;
  _SRS422A_EMU_PLACE(e, e->cueTarget);
  e->deadline = TIMEOUT_MARK(14, 0);
  e->phase = 3;
  return true;
}

// Takes at most one step per idle pass and never waits; the phase and the deadline carry the job
// from pass to pass.
void JobStep(SRS422A_EMU* e) {
  if (e->job == 3) {  // cue
    switch (e->phase) {
      case 0:
        BeginWind(e, 0x01);
        // Sent as the wind begins, so the player has the 2 seconds and 14 ticks to reach the
        // target. It goes at once because the queue cannot carry the time code.
        if (e->mode == SRS422A_EMU_MODE_PLAY) _SRS422A_EMU_REQUEST_NOW(e, SRS422A_EMU_RQ_CUE, &e->cueTarget);
        break;
      case 2:
        if (Arrive(e)) e->status[4] &= u8(~0x01);
        break;
      case 3:
        if (!TIMEOUT_IS_EXPIRED(e->deadline)) break;
        e->job = 0;
        _SRS422A_EMU_TRANSPORT(e, 0);
        // In mode 2 this makes the idle pass see a changed position, unless the tape is at zero,
        // and cue the player there. Until now the play bit set by BeginWind held that cue back.
        e->lastReported = 0;
        e->status[1] &= u8(~0x20);
        // After the reset, which would otherwise wipe these bits.
        e->status[2] |= 0x03;
        break;
    }
    return;
  }
  if (e->job != 4) return;  // auto edit
  switch (e->phase) {
    case 0:
      BeginWind(e, 0x04);
      break;
    case 2:
      Arrive(e);
      break;
    case 3:
      if (!TIMEOUT_IS_EXPIRED(e->deadline)) break;
      // Runs the clock at normal speed from the cue target, so with a preroll of 5 seconds phase 4
      // lasts about that long.
      _SRS422A_EMU_TRANSPORT(e, 1);
      e->phase = 4;
      break;
    case 4:
      // Compared as frame counts; reaching the in point exactly is enough.
      if (SMPTE_TIME2FRAMES(&e->tape) < SMPTE_TIME2FRAMES(&e->in)) break;
      e->status[4] |= 0x10;
      e->status[1] |= 0x02;
      e->deadline = TIMEOUT_MARK(1, 0);
      // Phase 5 is entered on many passes; this flag makes its record-on step happen once.
      e->recordOnSent = 0;
      if (e->mode == SRS422A_EMU_MODE_EDIT) _SRS422A_EMU_REQUEST(e, SRS422A_EMU_RQ_PLAY);
      e->phase = 5;
      break;
    case 5:
      if (!e->recordOnSent && TIMEOUT_IS_EXPIRED(e->deadline)) {
        e->recordOnSent = 1;
        if (e->mode == SRS422A_EMU_MODE_RECORD) _SRS422A_EMU_REQUEST_NOW(e, SRS422A_EMU_RQ_RECORD_ON, nullptr);
      }
      // The out frame itself still belongs to the edit: with out at frame 500, the edit ends on
      // the first pass that finds the tape at 501 or later.
      if (SMPTE_TIME2FRAMES(&e->tape) <= SMPTE_TIME2FRAMES(&e->out)) break;
      if (e->mode == SRS422A_EMU_MODE_EDIT) _SRS422A_EMU_REQUEST(e, SRS422A_EMU_RQ_STOP);
      // A duration other than 0 was already handed to the hook when the auto edit command arrived,
      // so record-off is sent from here only without one.
      if (e->mode == SRS422A_EMU_MODE_RECORD && e->recDuration == 0)
        _SRS422A_EMU_REQUEST_NOW(e, SRS422A_EMU_RQ_RECORD_OFF, nullptr);
      e->recDuration = 0;
      e->status[4] &= u8(~0x10);
      e->status[1] &= u8(~0x02);
      // The clock rolls on for 3 seconds past the out point before phase 6 stops it.
      e->deadline = TIMEOUT_MARK(0, 3);
      e->phase = 6;
      break;
    case 6:
      if (!TIMEOUT_IS_EXPIRED(e->deadline)) break;
      e->job = 0;
      _SRS422A_EMU_TRANSPORT(e, 0);
      break;
  }
}

}  // namespace

u32 _SRS422A_EMU_TEN_HOURS() {
  // Converted on each call, so the result follows the timebase in use; at 25 frames a second it
  // would be 900,000.
  const SMPTERec ten = SMPTE_MAKE(10, 0, 0, 0);
  return SMPTE_TIME2FRAMES(&ten);
}

void _SRS422A_EMU_PLACE(SRS422A_EMU* e, SMPTERec tape) {
  // Set directly as well as through the clock, so code later in the same pass already sees the new
  // position.
  e->tape = tape;
  SMPTERec clock = tape & SMPTE_FIELD_MASK;
  SMPTE_TIMEADD(&clock, i32(_SRS422A_EMU_TEN_HOURS()));
  TIMEBASE_SET_PROPERTY(e->clock, TIMEBASE_PROP_POSITION, &clock);
}

SMPTERec _SRS422A_EMU_CLOCK_TAPE(const SRS422A_EMU* e) {
  SMPTERec t = e->clock->position.time & SMPTE_FIELD_MASK;
  SMPTE_TIMEADD(&t, -i32(_SRS422A_EMU_TEN_HOURS()));
  return t;
}

void _SRS422A_EMU_SET_CLOCK(SRS422A_EMU* e, SMPTERec clock) {
  TIMEBASE_SET_PROPERTY(e->clock, TIMEBASE_PROP_POSITION, &clock);
}

void _SRS422A_EMU_TRANSPORT(SRS422A_EMU* e, u8 run) {
  e->status[1] = 0;
  e->status[2] = 0;
  const f32 one = 1.0f;
  // Undoes the double speed left by a fast wind or rewind.
  TIMEBASE_SET_PROPERTY(e->clock, TIMEBASE_PROP_SPEED, &one);
  if (run) {
    e->status[1] = 0x81;
    // Taken from the clock, not from the tape field, which may still lag behind a position set by
    // an earlier command. Sense measures its 3-frame delay from here.
    e->playFrom = _SRS422A_EMU_CLOCK_TAPE(e);
    TIMEBASE_CONTROL(e->clock, TIMEBASE_RUN);
  } else {
    e->status[1] = 0xA0;
    TIMEBASE_CONTROL(e->clock, TIMEBASE_STOP);
  }
}

void _SRS422A_EMU_REQUEST(SRS422A_EMU* e, u32 request) {
  if (!e->hook) return;  // a missing hook suppresses requests
  if (e->deferredCount >= sizeof e->deferred / sizeof e->deferred[0]) return;
  e->deferred[e->deferredCount++] = SRS422A_EMU_CALL{SRS422A_EMU_EV_REQUEST, 0, request};
  ZK_CORE_YIELD_NO_SLEEP();
}

void _SRS422A_EMU_REQUEST_NOW(SRS422A_EMU* e, u32 request, void* data) {
  // data is handed straight through, so it may point to a local of the caller; the hook can also
  // write to it.
  if (e->hook) e->hook(e, SRS422A_EMU_EV_REQUEST, 0, request, data, e->refcon);
}

void SRS422A_EMU_INIT_PREFS(SRS422A_EMU_PREFS* prefs) {
  if (!prefs) return;
  std::memset(prefs, 0, sizeof *prefs);
  CLS_ADR_INIT(&prefs->own);
  prefs->initialised = 80;
}

u8 SRS422A_EMU_EDIT_PREFS(SRS422A_EMU_PREFS* prefs) {
  if (!prefs) return 1;
  CLS_SELECT_HOST(&prefs->own, PStr("Select VTR Emu Connection"));
  prefs->slaveConfigured = CLS_SELECT_HOST(&prefs->slave, PStr("Select VTR Slave Connection"));
  return 1;
}

SRS422A_EMU* SRS422A_EMU_NEW(const SRS422A_EMU_PREFS* prefs, DEVICE_HOOK hook, void* refcon) {
  if (!prefs) return nullptr;
  ForceLine(&prefs->own);
  auto* e = static_cast<SRS422A_EMU*>(MEM_NEW_PTR(sizeof(SRS422A_EMU), 0));
  if (!e) return nullptr;
  // The emulator keeps its own copy, and the pipe is opened from that copy, so the caller's
  // settings need not outlive this call.
  e->prefs = *prefs;
  if (!CLS_PIPE_NEW(&e->pipe, e->prefs.own.transport, PipeStatus, e, 0, 0)) {
    MEM_DISPOSE_PTR(&e);
    return nullptr;
  }
  STDP_CONFIG config{};
  config.protocol = STDP_PROTO_VTR;
  config.role = STDP_ROLE_SLAVE;
  e->port = STDP_PORT_NEW(&config, e->pipe, PortStatus, e, _SRS422A_EMU_COMMAND);
  e->clock = e->port ? TIMEBASE_NEW(1, ClockHook, e) : nullptr;
  // The clock is null when the port failed too, so this one branch undoes both failures.
  if (!e->clock) {
    STDP_PORT_KILL(&e->port);
    CLS_PIPE_KILL(e->pipe, &e->pipe);
    MEM_DISPOSE_PTR(&e);
    return nullptr;
  }
  e->hook = hook;
  e->refcon = refcon;
  _SRS422A_EMU_SET_CLOCK(e, SMPTE_MAKE(10, 0, 0, 0));
  e->mode = SRS422A_EMU_MODE_PLAY;
  e->preroll = SMPTE_MAKE(0, 0, 5, 0);
  _SRS422A_EMU_TRANSPORT(e, 0);
  // Comes last, so the mode, the preroll and the clock are in place before a controller can
  // connect.
  CLS_PIPE_OPEN_ASYNC(e->pipe, &e->prefs.own);
  return e;
}

void SRS422A_EMU_KILL(SRS422A_EMU** emu) {
  if (!emu || !*emu) return;
  SRS422A_EMU* e = *emu;
  _SRS422A_EMU_RELEASE(e);
  TIMEBASE_KILL(&e->clock);
  // The port works on the pipe, so it goes first.
  STDP_PORT_KILL(&e->port);
  if (e->pipe) CLS_PIPE_KILL(e->pipe, &e->pipe);
  MEM_DISPOSE_PTR(emu);
}

void SRS422A_EMU_SET_MODE(SRS422A_EMU* e, u16 mode) {
  if (!e) return;
  // Only on entry: choosing record again while already in it leaves the tape where it is.
  if (mode == SRS422A_EMU_MODE_RECORD && e->mode != SRS422A_EMU_MODE_RECORD) {
    e->tape = 0;
    _SRS422A_EMU_SET_CLOCK(e, SMPTE_MAKE(10, 0, 0, 0));
  }
  e->mode = mode;
  e->captureSet = 0;
  e->captureDeadline = 0;
  _SRS422A_EMU_RELEASE(e);
  // Mode 4 only arms the capture here; the slave is taken when the next command arrives.
  if (e->mode == SRS422A_EMU_MODE_NONE && e->prefs.slaveConfigured) e->mode = SRS422A_EMU_MODE_CAPTURE;
}

void SRS422A_EMU_IDLE(SRS422A_EMU* e) {
  if (!e) return;
  // Must run before anything below touches the slave, which may have been closed since the last
  // pass.
  _SRS422A_EMU_CHECK_SLAVE(e);
  // 1. The end of a capture, or the player's open clips.
  if (e->captureSet && TIMEOUT_IS_EXPIRED(e->captureDeadline)) {
    // The mode stays 4, so the next command captures the slave again.
    e->captureSet = 0;
    e->captureDeadline = 0;
    _SRS422A_EMU_RELEASE(e);
    Report("[VTR EMU] VTR Control Released", 0, nullptr);
  } else if (!e->captureSet) {
    u16 clips = 0;
    // Starts at 0, so without a hook or an answer the mode stays as it is.
    if (e->hook) e->hook(e, SRS422A_EMU_EV_QUESTION, SRS422A_EMU_Q_OPEN_CLIPS, 0, &clips, e->refcon);
    if (clips == 2) {
      if (e->mode != SRS422A_EMU_MODE_RECORD) SRS422A_EMU_SET_MODE(e, SRS422A_EMU_MODE_RECORD);
    } else if (clips == 1 && e->mode != SRS422A_EMU_MODE_PLAY) {
      // The tape takes up the last cue target before the emulator returns to mode 0.
      _SRS422A_EMU_PLACE(e, e->cueTarget);
      SRS422A_EMU_SET_MODE(e, SRS422A_EMU_MODE_PLAY);
    }
  }
  // 2. A capture passes bytes and nothing else.
  if (e->captureSet && _SRS422A_EMU_PASS_BYTES(e)) return;
  // 3. The port, the tape, the deferred calls and mode 2's position.
  const u16 due = e->deferredCount;
  // While the pipe is not open yet, it needs its own idle calls to finish opening; the port is
  // served only afterwards.
  if (e->pipeOpen)
    STDP_PORT_IDLE(e->port);
  else
    CLS_PIPE_IDLE(e->pipe);
  TIMEBASE_IDLE(e->clock);
  // The count was taken before the port ran, so requests queued by commands in this pass wait for
  // the next one.
  DeliverDeferred(e, due);
  if (e->mode == SRS422A_EMU_MODE_FOLLOW && e->tape != e->lastReported &&
      !(e->status[1] & 0x01)) {
    // Keeps the tape position itself, not the adjusted one below, so a tape standing still is cued
    // once.
    e->lastReported = e->tape;
    // Hour 23 and later is cued as the very start: 23:59:55:00 becomes 00:00:00:00.
    SMPTERec at = SMPTE_HOURS(e->tape) >= 23 ? SMPTE_MAKE(0, 0, 0, 0) : e->tape;
    _SRS422A_EMU_REQUEST_NOW(e, SRS422A_EMU_RQ_CUE, &at);
  }
  // 4. The job.
  JobStep(e);
}
