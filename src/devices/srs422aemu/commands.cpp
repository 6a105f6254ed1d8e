// The emulated VTR's answers: every received command is acted on and
// answered at once from the emulator's own state.
#include <cstring>

#include "core/msg/msg.h"
#include "core/num/num.h"
#include "core/str/str.h"
#include "devices/bcd/bcd.h"
#include "devices/srs422aemu/internal.h"

namespace {

// A received command. The port's receive record is reused from command to
// command, so only the bytes this command brought are read; the ones it
// lacks read as 0.
struct Received {
  u8 cmd1, cmd2;
  const u8* data;
  u32 count;
  // Bytes the command lacks come out as 0 here, so handlers may ask for a fixed index without
  // checking count first.
  u8 at(u32 i) const { return i < count ? data[i] : 0; }
  // The time code at data byte i, its flag bits masked off.
  SMPTERec time(u32 i) const {
    // The masks keep only the digit bits: a first byte of 0x45 is read as 0x05. A command that
    // brought no data hands over four zero bytes.
    const u8 b[4] = {u8(at(i) & 0x3F), u8(at(i + 1) & 0x7F), u8(at(i + 2) & 0x7F), u8(at(i + 3) & 0x3F)};
    SMPTERec t = 0;
    BCD_BYTES_TO_TC(b, &t);
    return t;
  }
};

// Starts out as a plain acknowledge, so a handler touches it only to return data or to refuse. The
// 15 data bytes match the largest count a low nibble can hold.
struct Reply {
  u8 cmd1 = 1, cmd2 = 0x01;  // acknowledge
  u8 data[15] = {};
  u8 count = 0;
  // The negative acknowledge 11 12 with its error bits.
  void nak(u8 bits) {
    cmd1 = 1;
    cmd2 = 0x12;
    data[0] = bits;
    count = 1;
  }
  // Appends at count rather than at 0, which lets Sense put user bits behind the time code in the
  // same reply.
  void time(SMPTERec t) {
    BCD_TC_TO_BYTES(t, data + count);
    count = u8(count + 4);
  }
};

// "CMD: 20¥01 DATA: 0A0B"; the 0xA5 between the code bytes is the log's
// separator of the two.
void CommandText(const Received& r, PSTRING out) {
  Str255 hex;
  STR_COPY(out, PStr("CMD: "));
  // Rebuilds the first byte as it travels, group in the high nibble and data count in the low one:
  // group 2 with two data bytes prints as 22.
  HEX_BYTE2STRING_UPPER(u8(r.cmd1 << 4 | (r.count & 0x0F)), hex);
  STR_ADD(out, hex);
  // A Pascal string built by hand: length 1, then the separator character.
  const u8 sep[2] = {1, 0xA5};
  STR_ADD(out, sep);
  HEX_BYTE2STRING_UPPER(r.cmd2, hex);
  STR_ADD(out, hex);
  if (r.count) {
    STR_ADD(out, PStr(" DATA: "));
    // At most 15 data bytes are printed, so the longest text is 47 characters and fits the Str255
    // of the callers.
    for (u32 i = 0; i < r.count && i < 15; ++i) {
      HEX_BYTE2STRING_UPPER(r.data[i], hex);
      STR_ADD(out, hex);
    }
  }
}

void Message(const char* module, i32 code, const u8* text) { ZK_CORE_ERROR(PStr(module), code, text); }

// Modes 0 and 2 share the play and still requests; the other transport requests, such as eject or
// fast wind, go out in mode 0 alone.
bool PlayModes(const SRS422A_EMU* e) { return e->mode == SRS422A_EMU_MODE_PLAY || e->mode == SRS422A_EMU_MODE_FOLLOW; }

// Only notes the job. JobStep begins it at phase 0 on an idle pass, so the command is acknowledged
// before the tape moves, and a later job command replaces one still under way.
void StartJob(SRS422A_EMU* e, u16 job, SMPTERec target) {
  e->job = job;
  e->phase = 0;
  e->cueTarget = target;
}

// Time code a less the length b, counted in frames: 01:00:00:00 less a preroll of 00:00:05:00
// gives 00:59:55:00. Field bits of a are dropped first so that they stay out of the sum.
SMPTERec Minus(SMPTERec a, SMPTERec b) {
  SMPTERec t = a & SMPTE_FIELD_MASK;
  SMPTE_TIMEADD(&t, -i32(SMPTE_TIME2FRAMES(&b)));
  return t;
}

// Each handled command first brings the status bytes and the clock to their new state, then asks
// the player if the mode calls for it. The reply stays an acknowledge unless the default case
// refuses.
void Transport(SRS422A_EMU* e, const Received& r, Reply* out) {
  const bool mode0 = e->mode == SRS422A_EMU_MODE_PLAY;
  switch (r.cmd2) {
    case 0x00:
    case 0x05:
      _SRS422A_EMU_TRANSPORT(e, 0);
      if (PlayModes(e)) _SRS422A_EMU_REQUEST(e, SRS422A_EMU_RQ_STILL);
      return;
    case 0x01:
    case 0x34:
      _SRS422A_EMU_TRANSPORT(e, 1);
      if (PlayModes(e)) _SRS422A_EMU_REQUEST(e, SRS422A_EMU_RQ_PLAY);
      return;
    case 0x02:
      _SRS422A_EMU_TRANSPORT(e, 1);
      // Added after the transport reset, which clears both bytes: status byte 1 ends as 0x81 with
      // 0x03, that is 0x83.
      e->status[1] |= 0x03;
      e->status[2] |= 0x80;
      if (mode0) _SRS422A_EMU_REQUEST(e, SRS422A_EMU_RQ_RECORD);
      return;
    case 0x04:
      _SRS422A_EMU_TRANSPORT(e, 0);
      if (mode0) _SRS422A_EMU_REQUEST(e, SRS422A_EMU_RQ_STILL);
      return;
    case 0x0F:
      _SRS422A_EMU_TRANSPORT(e, 0);
      if (mode0) _SRS422A_EMU_REQUEST(e, SRS422A_EMU_RQ_EJECT);
      return;
    case 0x10:
    case 0x20: {
      _SRS422A_EMU_TRANSPORT(e, 1);
      const f32 speed = r.cmd2 == 0x10 ? 2.0f : -2.0f;
      // Must follow the transport reset, which puts the speed back to 1.0.
      TIMEBASE_SET_PROPERTY(e->clock, TIMEBASE_PROP_SPEED, &speed);
      // Assigned, not added, so the play bit 0x01 set by the reset goes away and Sense does not
      // trail its answers during a fast wind.
      e->status[1] = r.cmd2 == 0x10 ? 0x84 : 0x88;
      if (r.cmd2 == 0x20) e->status[2] |= 0x04;  // the tape runs backwards
      if (mode0) _SRS422A_EMU_REQUEST(e, r.cmd2 == 0x10 ? SRS422A_EMU_RQ_FFWD : SRS422A_EMU_RQ_REWIND);
      return;
    }
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x21:
    case 0x22:
    case 0x23: {
      // Both bytes are fetched whatever the count, a missing one as 0; the length passed on the
      // next line tells the conversion whether the second one counts.
      u8 speedData[2] = {r.at(0), r.at(1)};
      const f32 rate = SRS422A_SPEED_RATE(speedData, r.count >= 2 ? 2 : 1);
      e->status[1] = 0;
      e->status[2] = 0;
      // Speed zero is a still picture, not a slow run: the clock stops with its speed back at 1.0,
      // and the player gets a still request instead of a shuttle at 0 percent.
      if (rate == 0) {
        const f32 one = 1.0f;
        TIMEBASE_SET_PROPERTY(e->clock, TIMEBASE_PROP_SPEED, &one);
        TIMEBASE_CONTROL(e->clock, TIMEBASE_STOP);
        e->status[2] |= 0x02;
        if (PlayModes(e)) _SRS422A_EMU_REQUEST(e, SRS422A_EMU_RQ_STILL);
        return;
      }
      // The low digit picks the status bit and bit 0x20 the direction: 0x22 is kind 2 in reverse,
      // which leaves status byte 2 at 0x08 with 0x04, or 0x0C.
      const u8 kind = r.cmd2 & 0x0F;
      e->status[2] |= kind == 1 ? 0x10 : kind == 2 ? 0x08 : 0x20;
      const bool reverse = r.cmd2 & 0x20;
      if (reverse) e->status[2] |= 0x04;  // the tape runs backwards
      const f32 signedRate = reverse ? -rate : rate;
      TIMEBASE_SET_PROPERTY(e->clock, TIMEBASE_PROP_RATE, &signedRate);
      TIMEBASE_CONTROL(e->clock, TIMEBASE_RUN);
      if (mode0) {
        f32 percent = signedRate * 100.0f;
        // Sent at once because a queued request carries no data. A rate of 0.5 in reverse arrives
        // as -50, and the pointer is good only during the call.
        _SRS422A_EMU_REQUEST_NOW(e, SRS422A_EMU_RQ_SHUTTLE, &percent);
      }
      return;
    }
    case 0x15:
      e->out = r.time(0);
      e->status[3] |= 0x02;
      return;
    case 0x30:
      StartJob(e, 3, Minus(e->in, e->preroll));
      return;
    case 0x31:
      StartJob(e, 3, r.time(0));
      return;
    // Acknowledged without any effect.
    case 0x40:
    case 0x41:
      return;
    case 0x42: {
      StartJob(e, 4, Minus(e->in, e->preroll));
      // Counted as frames: in at 250 and out at 500 give a duration of 250. JobStep later sends
      // its own record-off at the out point only when this value is 0.
      const u32 in = SMPTE_TIME2FRAMES(&e->in), out = SMPTE_TIME2FRAMES(&e->out);
      e->recDuration = out - in;  // out before in wraps, as the frame counts do
      if (e->mode == SRS422A_EMU_MODE_RECORD) {
        Message("[VTR EMU] Rec Duration", i32(e->recDuration), nullptr);
        if (e->hook)
          e->hook(e, SRS422A_EMU_EV_STATE, SRS422A_EMU_ST_REC_DURATION, 0, &e->recDuration, e->refcon);
      }
      return;
    }
    case 0x60:
      e->status[4] &= u8(~0x40);
      return;
    case 0x61:
      e->status[4] |= 0x40;
      return;
    case 0x63:
      e->status[4] |= 0x80;
      return;
    case 0x64:
      // Clears 0x80 and 0x10 together, undoing what 0x63, 0x65 and preset 0x30 set; bit 0x01 of
      // status byte 1 stays, so a running tape still reads as playing.
      e->status[4] &= u8(~0x90);
      e->status[1] &= u8(~0x02);
      if (e->mode == SRS422A_EMU_MODE_RECORD) _SRS422A_EMU_REQUEST(e, SRS422A_EMU_RQ_RECORD_OFF);
      return;
    case 0x65:
      e->status[4] |= 0x10;
      e->status[1] |= 0x03;
      if (e->mode == SRS422A_EMU_MODE_EDIT) _SRS422A_EMU_REQUEST(e, SRS422A_EMU_RQ_PLAY);
      if (e->mode == SRS422A_EMU_MODE_RECORD) _SRS422A_EMU_REQUEST(e, SRS422A_EMU_RQ_RECORD_ON);
      return;
    default: {
      Str255 text;
      CommandText(r, text);
      Message("[VTR EMU] TRANSPORT_CONTRO Unhandled", 0, text);
      out->nak(STDP_NAK_UNDEFINED);  // not in the emulated VTR's command set
      return;
    }
  }
}

// The order matches the low digits of the preset and sense codes and the low four bits of status
// byte 3, so it cannot be changed alone. The mask keeps the index inside the table.
SMPTERec* Point(SRS422A_EMU* e, u32 i) {
  SMPTERec* points[4] = {&e->in, &e->out, &e->audioIn, &e->audioOut};
  return points[i & 3];
}

void Preset(SRS422A_EMU* e, const Received& r, Reply* out) {
  const u8 c = r.cmd2;
  if (c == 0x04) {
    SMPTERec t = r.time(0);
    // A preset of 01:00:00:00 sets the clock to 11:00:00:00. The tape field is not written here;
    // ClockHook brings it along.
    SMPTE_TIMEADD(&t, i32(_SRS422A_EMU_TEN_HOURS()));
    _SRS422A_EMU_SET_CLOCK(e, t);
  } else if (c == 0x05) {
    for (u32 i = 0; i < 4; ++i) e->userBits[i] = r.at(i);
  } else if (c >= 0x10 && c <= 0x13) {
    *Point(e, c - 0x10) = e->tape;
    // Bit 0 to 3 marks the point as set: code 0x12 stores audio in and sets 0x04.
    e->status[3] |= u8(1u << (c - 0x10));
  } else if (c >= 0x14 && c <= 0x17) {
    *Point(e, c - 0x14) = r.time(0);
    e->status[3] |= u8(1u << (c - 0x14));
  } else if (c >= 0x18 && c <= 0x1F) {
    // Two codes per point, even for one frame later and odd for one frame earlier: 0x1B gives
    // index 1, the out point, moved back a frame.
    SMPTERec* p = Point(e, (c - 0x18) / 2);
    SMPTERec t = *p & SMPTE_FIELD_MASK;
    SMPTE_TIMEADD(&t, (c & 1) ? -1 : 1);
    *p = t;
  } else if (c >= 0x20 && c <= 0x23) {
    // Only the mark is dropped. The time stays stored, so codes 0x24 to 0x27 can bring the point
    // back by setting the mark again.
    e->status[3] &= u8(~(1u << (c - 0x20)));
  } else if (c >= 0x24 && c <= 0x27) {
    e->status[3] |= u8(1u << (c - 0x24));
  } else if (c == 0x30) {
    e->status[5] = r.at(0);
    e->status[4] |= 0x80;
  } else if (c == 0x31) {
    e->preroll = r.time(0);
  } else if (c == 0x40) {
    e->status[3] &= u8(~0x80);
  } else if (c == 0x41) {
    e->status[3] |= 0x80;
  } else if (c != 0x00 && c != 0x2D && c != 0x36) {
    // Codes 0x00, 0x2D and 0x36 do not get here; they are acknowledged and change nothing.
    Message("[VTR EMU] PRESET_CONTROL Not Handled", c, nullptr);
    out->nak(STDP_NAK_UNDEFINED);
  }
}

void Sense(SRS422A_EMU* e, const Received& r, Reply* out) {
  switch (r.cmd2) {
    case 0x0C: {
      const u8 d = r.at(0);
      SMPTERec t = e->tape;
      // During a job the clock must run by itself, since JobStep compares the tape with the in and
      // out points; moving it to the player's position would upset the edit.
      if ((d & 0x0F) && e->job == 0 && e->mode != SRS422A_EMU_MODE_RECORD) {
        // The player's own position, which the tape then follows. A player
        // that is gone leaves the tape position in place.
        SMPTERec player = e->tape;
        if (e->hook) e->hook(e, SRS422A_EMU_EV_QUESTION, SRS422A_EMU_Q_POSITION, 0, &player, e->refcon);
        SMPTERec clock = player & SMPTE_FIELD_MASK;
        SMPTE_TIMEADD(&clock, i32(_SRS422A_EMU_TEN_HOURS()));
        _SRS422A_EMU_SET_CLOCK(e, clock);
        t = player & SMPTE_FIELD_MASK;
        // Playing, the answer trails the picture by 3 frames, but never reads
        // before the place play started from: for the first 3 frames of a
        // play the time stands there, so a controller never sees it go back.
        if (e->status[1] & 0x01) {
          // Signed 64-bit, so a position before playFrom goes negative instead of wrapping. Two
          // frames into a play 2 are taken off, ten frames in only 3.
          const i64 run = i64(SMPTE_TIME2FRAMES(&t)) - i64(SMPTE_TIME2FRAMES(&e->playFrom));
          SMPTE_TIMEADD(&t, -i32(run < 0 ? 0 : run > 3 ? 3 : run));
        }
      }
      out->cmd1 = 7;
      if (d == 0x10 || d == 0x20) {
        // User bits alone: LTC's (74 05) or VITC's (74 07).
        out->cmd2 = d == 0x10 ? 0x05 : 0x07;
        std::memcpy(out->data, e->userBits, 4);
        out->count = 4;
        return;
      }
      out->cmd2 = (d == 0x02 || d == 0x22) ? 0x06
                  : d == 0x04              ? 0x00
                  : d == 0x08              ? 0x01
                  : d == 0x30              ? 0x07
                                           : 0x04;
      out->time(t);
      // A high nibble asks for user bits as well: request 0x11 answers the time and then the user
      // bits, 8 bytes in all.
      if (d > 15) {
        std::memcpy(out->data + out->count, e->userBits, 4);
        out->count = u8(out->count + 4);
      }
      return;
    }
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
      // In, out, audio in and audio out data sense: 74 10 to 74 13.
      out->cmd1 = 7;
      out->cmd2 = r.cmd2;
      out->time(*Point(e, r.cmd2 - 0x10));
      return;
    case 0x20: {
      // Start in the high nibble, count in the low; the emulator keeps ten
      // status bytes, and bytes past them answer 0.
      const u8 d = r.at(0);
      const u32 start = d >> 4, n = d & 0x0F;
      out->cmd1 = 7;
      out->cmd2 = 0x20;
      // Request 0x8F starts at byte 8 and wants 15: bytes 8 and 9 are real, the other 13 are 0.
      // Fifteen is also the most the reply can hold.
      for (u32 i = 0; i < n; ++i) out->data[i] = start + i < sizeof e->status ? e->status[start + i] : 0;
      out->count = u8(n);
      return;
    }
    case 0x31:
      out->cmd1 = 7;
      out->cmd2 = 0x31;
      out->time(e->preroll);
      return;
    default: {
      Str255 text;
      CommandText(r, text);
      Message("[VTR EMU] STATUS_SENSE Not Handled", r.cmd2, text);
      out->nak(STDP_NAK_UNDEFINED);
      return;
    }
  }
}

}  // namespace

void _SRS422A_EMU_COMMAND(STDP_PORT* port, u32 event, STDP_CMD* cmd, u8* data, u32 count, void* refcon) {
  if (!cmd || !refcon) return;
  if (event == STDP_EV_CHECKSUM || event == STDP_EV_TIMEOUT) {
    // A corrupted or broken frame is refused, nothing of it executed.
    Reply nak;
    nak.nak(event == STDP_EV_CHECKSUM ? STDP_NAK_CHECKSUM : STDP_NAK_TIMEOUT);
    STDP_CMD_TYPE1(port, 0, nak.cmd1, nak.cmd2, nak.data, nak.count, 0, nullptr, nullptr, nullptr);
    STDP_PORT_IDLE(port);
    return;
  }
  if (event != STDP_EV_COMMAND) return;
  auto* e = static_cast<SRS422A_EMU*>(refcon);
  // Without a data pointer the count is forced to 0, which keeps at() and CommandText from reading
  // through null.
  const Received r{cmd->cmd1, cmd->cmd2, data, data ? count : 0};
  // Sense commands are not logged; a 9-pin controller typically polls them without pause.
  if (r.cmd1 != 6) {
    Str255 text;
    CommandText(r, text);
    ZK_CORE_MESSAGE(PStr("[VTR EMU]"), r.cmd2, text, nullptr, 0, ZK_MSG_LEVEL_INFO);
  }
  Reply reply;
  switch (r.cmd1) {
    case 0:
      if (r.cmd2 == 0x11) {
        ZK_CORE_MESSAGE(PStr("[VTR EMU] SYSTEM_CONTROL"), 0, PStr("Device Type Request"), nullptr, 0,
                        ZK_MSG_LEVEL_INFO);
        reply.cmd1 = 1;
        reply.cmd2 = 0x11;
        reply.data[0] = 0x21;
        reply.data[1] = 0x46;
        reply.count = 2;
      }
      break;
    case 2:
      Transport(e, r, &reply);
      break;
    case 4:
      Preset(e, r, &reply);
      break;
    case 6:
      Sense(e, r, &reply);
      break;
    default:
      reply.nak(STDP_NAK_UNDEFINED);  // no such command group
      break;
  }
  // The answer goes out before any capture is tried, so the command that triggers a capture is
  // still answered by the emulator.
  STDP_CMD_TYPE1(port, 0, reply.cmd1, reply.cmd2, reply.data, reply.count, 0, nullptr, nullptr, nullptr);
  STDP_PORT_IDLE(port);
  // Tried again after each command until a controller is held. Once the slave's capture is active,
  // the idle pass forwards bytes and no longer serves this port.
  if (e->mode == SRS422A_EMU_MODE_CAPTURE && !e->slave && _SRS422A_EMU_CAPTURE(e)) {
    e->captureSet = 1;
    e->captureDeadline = TIMEOUT_MARK(0, 10);
    ZK_CORE_ERROR(PStr("[VTR EMU] Grabbed VTR for Emu Control"), 0, nullptr);
  }
}
