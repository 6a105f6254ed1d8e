// The emulator's command handler: every received command is answered at
// once, in the pass it arrived in; requests to the player are raised first
// and only queue work there.
#include <cstring>

#include "core/fs/fs.h"
#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "core/tools/tools.h"
#include "devices/stdp/stdp.h"
#include "devices/vdcp/internal.h"

namespace {

// Splits a command byte into its group and id form, lets Immediate, Preset or Sense carry it out,
// and sends the Answer they filled. Sense returns data; the other groups end in a plain
// acknowledge or refusal. Play and stop work on the `current` and `next` slots, while a cue or
// record init fills `loading` and sets a deadline. A cue that fails is still acknowledged: its
// error bit waits in emu->error until a port status request reads it.
constexpr u8 kAnswerAck = 0, kAnswerNak = 1, kAnswerReply = 2;

struct Answer {
  u8 kind = kAnswerAck;
  u8 type = 0;
  u8 code = 0;
  u8 data[128] = {};
  u32 length = 0;
  void Put(u8 b) {
    // Bytes past the buffer are dropped, so the writers below need no length checks of their own.
    if (length < sizeof data) data[length++] = b;
  }
  void PutTime(SMPTERec t) {
    u8 b[4];
    VDCP_TIME_PUT(b, t);
    PutBytes(b, 4);
  }
  void PutZeros(u32 n) {
    while (n--) Put(0);
  }
  void PutBytes(const u8* b, u32 n) {
    for (u32 i = 0; i < n; ++i) Put(b[i]);
  }
  void PutId(const u8* id, u8 variable) {
    u8 b[1 + VDCP_ID_MAX];
    PutBytes(b, VDCP_ID_PUT(b, id, variable));
  }
};

// The received command's data: only the bytes that arrived are copied, the
// rest reads as 0 (the port's receive record keeps the last command's bytes).
struct Data {
  u8 bytes[STDP_CMD_DATA_SIZE] = {};
  u32 count = 0;
};

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

void AddChar(u8* line, u8 c) {
  // The first byte is the length, so a line stops growing at 255 characters.
  if (line[0] < 255) line[++line[0]] = c;
}
void AddText(u8* line, const char* s) {
  while (*s) AddChar(line, u8(*s++));
}
void AddHex(u8* line, u8 b, const char* digits) {
  AddChar(line, u8(digits[b >> 4]));
  AddChar(line, u8(digits[b & 15]));
}

// "CMD: 30•05 DATA: 07": the separator is U+2022 in UTF-8.
void LogLine(const char* module, const char* head, u8 b1, u8 b2, const u8* data, u32 count) {
  Str255 line;
  line[0] = 0;
  AddText(line, head);
  AddHex(line, b1, kHex);
  AddChar(line, 0xE2);
  AddChar(line, 0x80);
  AddChar(line, 0xA2);
  AddHex(line, b2, kHex);
  if (count) {
    AddText(line, " DATA: ");
    for (u32 i = 0; i < count; ++i) AddHex(line, data[i], kHexLower);
  }
  _VDCP_EMU_MSG(module, 0, line);
}

void ClearSlot(VDCP_EMU_SLOT* s) { *s = VDCP_EMU_SLOT{}; }

SMPTERec AddTimes(SMPTERec a, SMPTERec b) { return SMPTE_FRAMES2TIME(SMPTE_TIME2FRAMES(&a) + SMPTE_TIME2FRAMES(&b)); }

// a - b in frames; a difference below zero reads as 0.
SMPTERec SubTimes(SMPTERec a, SMPTERec b) {
  u32 fa = SMPTE_TIME2FRAMES(&a), fb = SMPTE_TIME2FRAMES(&b);
  return fa > fb ? SMPTE_FRAMES2TIME(fa - fb) : 0;
}

void CloseCurrentAndNext(VDCP_EMU_DEV* emu) {
  // The requests need the references, so the slots are cleared after both have been raised.
  // Reference 0 marks an empty slot.
  if (emu->current.ref) _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_CLOSE_PLAY, nullptr, emu->current.ref);
  if (emu->next.ref) _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_CLOSE_PLAY, nullptr, emu->next.ref);
  ClearSlot(&emu->current);
  ClearSlot(&emu->next);
}

void Immediate(VDCP_EMU_DEV* emu, u8 code, const Data& d, Answer* a) {
  switch (code) {
    case VDCP_STOP:
      if (emu->recordMode) {
        // Nothing was recorded, so the entry listed under this id is taken out again.
        if (!emu->recordStarted) VDCP_EMU_DEL_FILE(emu, 0, 0, emu->loading.id);
        _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_RECORD_OFF, nullptr, emu->current.ref);
        _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_CLOSE_RECORD, nullptr, emu->current.ref);
        emu->recordMode = 0;
        ClearSlot(&emu->current);
        ClearSlot(&emu->next);
        emu->windowChanged = 1;
      } else {
        // A stopped recorder stands: the player is stilled (as 10.01 plays,
        // the current clip or none) before its clips are closed.
        _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_STILL, nullptr, emu->current.ref);
        CloseCurrentAndNext(emu);
      }
      break;
    case VDCP_PLAY:
      if (emu->next.ref) {
        // The new clip is started before the old one is closed, and then moves from `next` into
        // `current`.
        _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_PLAY, nullptr, emu->next.ref);
        if (emu->current.ref) _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_CLOSE_PLAY, nullptr, emu->current.ref);
        emu->current = emu->next;
        ClearSlot(&emu->next);
        emu->windowChanged = 1;
      } else {
        _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_PLAY, nullptr, emu->current.ref);
      }
      break;
    case VDCP_RECORD:
      // Outside record mode the command is acknowledged but does nothing.
      if (emu->recordMode) {
        emu->recordStarted = 1;
        _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_RECORD_ON, nullptr, emu->current.ref);
      }
      break;
    case VDCP_STILL:
      _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_STILL, nullptr, emu->current.ref);
      break;
    case VDCP_STEP: {
      i16 frames = 1;
      _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_STEP, &frames, emu->current.ref);
      break;
    }
    case VDCP_CONTINUE:
      _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_PLAY, nullptr, emu->current.ref);
      break;
    case VDCP_JOG: {
      i16 frames = VDCP_JOG_GET(d.bytes, d.count);
      if (emu->prefs.emuOptions & VDCP_EMU_OPT_LOG) _VDCP_EMU_MSG("[VDCP EMU] Step", frames, nullptr);
      _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_STEP, &frames, emu->current.ref);
      break;
    }
    case VDCP_VARIPLAY: {
      i32 v = VDCP_SPEED_GET(d.bytes, d.count);
      // Fractions are lost on purpose of the integer step: a raw 1023 gives 0, and -1536 gives -1.
      f32 speed = f32(v / 1024);  // integer division truncates toward zero
      if (emu->prefs.emuOptions & VDCP_EMU_OPT_LOG) {
        _VDCP_EMU_MSG("[VDCP EMU] Shuttle Raw", v, nullptr);
        _VDCP_EMU_MSG("[VDCP EMU] Shuttle", i32(speed), nullptr);
      }
      _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_SHUTTLE, &speed, emu->current.ref);
      break;
    }
    // Accepted without effect; falling to the default would refuse it.
    case VDCP_IMMEDIATE_0A:
      break;
    default:
      _VDCP_EMU_MSG("[VDCP EMU] Immediate Cmd", 0, nullptr);
      a->kind = kAnswerNak;  // not in the recorder's command set
      break;
  }
}

void RecordInit(VDCP_EMU_DEV* emu, const Data& d) {
  Str63 id;
  // The duration follows the id, whose length depends on the form, so the reader returns where to
  // go on.
  u32 after = VDCP_ID_GET(d.bytes, d.count, 0, id, emu->variable);
  SMPTERec duration = VDCP_TIME_GET(d.bytes, d.count, after);

  // The id names the file inside the recording folder: it must stay a plain
  // name there and add no fields to the folder's URL.
  Str255 fileName;
  CLIPSPEC clipSpec{};
  const char* folderUrl = emu->prefs.recordUrl[0] ? emu->prefs.recordUrl : emu->prefs.watchUrl;
  std::memcpy(clipSpec.url, folderUrl, sizeof clipSpec.url);
  clipSpec.url[sizeof clipSpec.url - 1] = 0;
  // This test stands before the slots are closed, so a refused name leaves the clips that are
  // playing alone. The busy bits are dropped and the error is left for the next status request.
  if (!_VDCP_EMU_RECORD_FILE_NAME(id, fileName) || !ZK_FS_OBJ_OBJURL_SET_VAL(clipSpec.url, ZK_OBJURL_FILE, fileName)) {
    emu->extraBits = 0;
    emu->error[1] = VDCP_E2_CUE_FAILED;
    return;
  }
  emu->extraBits = VDCP_PS_BUSY | VDCP_PS_CUE_INIT;
  emu->loadDeadline = TIMEOUT_MARK(0, 10);
  // 0 means no deadline, so a mark of 0 is moved to 1.
  if (!emu->loadDeadline) emu->loadDeadline = 1;
  emu->loadIssued = 1;
  emu->recordStarted = 0;

  clipSpec.flags = QLX_CLIP_FILE | QLX_CLIP_URL;
  _VDCP_COPY_CUT(clipSpec.name, id, VDCP_ID_MAX);
  clipSpec.identity = GET_UID();
  // Without a duration no out point is set and the recording is open-ended.
  if (duration) {
    clipSpec.flags |= QLX_CLIP_SELECTION;
    clipSpec.selection.flags |= QLX_SEL_OUT;
    clipSpec.selection.out = duration;
  }
  // The player's clips are given up before the recording is opened.
  CloseCurrentAndNext(emu);
  emu->recordDuration = duration;
  emu->loadIn = 0;
  emu->loadOut = duration;
  emu->loading = VDCP_CLIP{};
  _VDCP_COPY_CUT(emu->loading.id, id, VDCP_ID_MAX);
  _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_OPEN_RECORD, &clipSpec, 0);
  emu->recordMode = 1;
}

void Cue(VDCP_EMU_DEV* emu, u8 code, const Data& d) {
  Str63 id;
  u32 after = VDCP_ID_GET(d.bytes, d.count, 0, id, emu->variable);
  VDCP_CLIP backup{};
  u8 inBackup = 0;
  VDCP_CLIP* found = _VDCP_EMU_FIND_CLIP(emu, id, emu->variable, &backup, &inBackup);
  // The command itself is still acknowledged; the failure shows in the error byte.
  if (!found && !inBackup) {
    emu->error[1] = VDCP_E2_CUE_FAILED;
    return;
  }
  // A copy, because `found` points into the main list and the requests below run the owner's code.
  const VDCP_CLIP entry = found ? *found : backup;
  SMPTERec in = 0, duration = 0;
  if (code == VDCP_CUE_WITH_DATA) {
    in = VDCP_TIME_GET(d.bytes, d.count, after);
    duration = VDCP_TIME_GET(d.bytes, d.count, after + 4);
  } else if (found) {
    in = entry.start;
    duration = entry.duration;
  }
  emu->loading = entry;
  emu->extraBits = VDCP_PS_BUSY | VDCP_PS_CUE_INIT;
  emu->loadDeadline = TIMEOUT_MARK(0, 10);
  if (!emu->loadDeadline) emu->loadDeadline = 1;
  emu->loadIssued = 1;
  ++emu->loadsInFlight;
  // The clip will report the span it was cued for; without a duration it
  // runs to the entry's own end.
  emu->loadIn = in;
  // With in at frame 100 and duration 50 the out is frame 150. Without a duration an entry
  // starting at 0 and 500 frames long gives 500.
  emu->loadOut = duration ? AddTimes(in, duration) : AddTimes(entry.start, entry.duration);

  CLIPSPEC clipSpec{};
  QLX_FSPEC_TO_CLIPSPEC(&entry.file, &clipSpec);
  if (in) {
    clipSpec.flags |= QLX_CLIP_SELECTION;
    clipSpec.selection.flags = QLX_SEL_IN;
    clipSpec.selection.in = in;
  }
  if (duration) {
    clipSpec.flags |= QLX_CLIP_SELECTION;
    // Added to the flags, not assigned, so an in point set just above survives.
    clipSpec.selection.flags |= QLX_SEL_OUT;
    clipSpec.selection.out = AddTimes(in, duration);
  }
  _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_OPEN_PLAY, &clipSpec, 0);
}

void Preset(VDCP_EMU_DEV* emu, u8 code, const Data& d, Answer* a) {
  switch (code) {
    case VDCP_RENAME:
      _VDCP_EMU_MSG("[VDCP EMU] Rename ID", 0, nullptr);
      emu->error[0] |= VDCP_E1_RENAME;
      a->kind = kAnswerNak;
      break;
    case VDCP_PORT_21:
    case VDCP_SELECT_PORT:
      emu->selectedPort = d.bytes[0];
      break;
    case VDCP_RECORD_INIT:
      RecordInit(emu, d);
      break;
    case VDCP_CUE:
    case VDCP_CUE_WITH_DATA:
      Cue(emu, code, d);
      break;
    case VDCP_DELETE:
      _VDCP_EMU_MSG("[VDCP EMU] Delete ID", 0, nullptr);
      emu->error[1] |= VDCP_E2_DELETE;
      a->kind = kAnswerNak;
      break;
    // Acknowledged without effect.
    case VDCP_PREROLL:
      break;
    default:
      _VDCP_EMU_MSG("[VDCP EMU] Preset Cmd", 0, nullptr);
      a->kind = kAnswerNak;  // not in the recorder's command set
      break;
  }
}

u32 QueryStatus(VDCP_EMU_DEV* emu) {
  // Without a hook the word stays 0, which TransportBit reads as idle.
  u32 word = 0;
  if (emu->hook) emu->hook(emu, VDCP_EMU_EV_QUERY, VDCP_EMU_Q_STATUS, 0, &word, emu->refcon, emu->current.ref);
  return word;
}

// The word can hold several states at once, so the order of the tests decides: jog with play is
// reported as jog. A recording that is also still does not count as playing and goes on to the
// idle and still tests.
u8 TransportBit(u32 w) {
  if (w & (VDCP_DS_JOG_A | VDCP_DS_JOG_B)) return VDCP_PS_JOG;
  if (w & VDCP_DS_SHUTTLE) return VDCP_PS_VARIPLAY;
  if ((w & VDCP_DS_PLAY) || ((w & VDCP_DS_RECORDING) && !(w & VDCP_DS_STILL))) return VDCP_PS_PLAY_RECORD;
  if (w & VDCP_DS_IDLE_B) return VDCP_PS_IDLE;
  if (w & VDCP_DS_STILL) return VDCP_PS_STILL;
  return VDCP_PS_IDLE;
}

void Sense(VDCP_EMU_DEV* emu, u8 code, const Data& d, Answer* a) {
  // A reply is assumed, and only an unknown code turns it into a refusal.
  a->kind = kAnswerReply;
  u8 buf[128];
  switch (code) {
    case VDCP_OPEN_PORT:
      a->Put(1);
      break;
    case VDCP_NEXT: {
      a->PutBytes(buf, _VDCP_EMU_LIST_NEXT(emu, buf));
      break;
    }
    case VDCP_LAST:
      _VDCP_EMU_ARM_LIST_TIMER(emu);
      a->PutBytes(emu->lastList, emu->lastListLength);
      break;
    case VDCP_PORT_STATUS: {
      u8 mask = d.bytes[0];
      // The mask is returned first, then the requested fields in bit order, so the receiver can
      // tell which bytes belong to which field.
      a->Put(mask);
      if (mask & 0x01) {
        a->Put(u8(emu->extraBits | TransportBit(QueryStatus(emu))));
        a->Put(emu->selectedPort);
      }
      if (mask & 0x02)
        a->Put(u8((emu->removedReady ? VDCP_S2_IDS_DELETED : 0) | (emu->addedReady ? VDCP_S2_IDS_ADDED : 0)));
      if (mask & 0x04) {
        // Reading clears the error bytes, so an error is reported once.
        for (u8& e : emu->error) {
          a->Put(e);
          e = 0;
        }
      }
      // Fields with nothing to report are sent as zeros at their full length, which keeps the
      // fields after them in place.
      for (u32 bit = 3; bit < 7; ++bit)
        if (mask & (1u << bit)) a->PutZeros(VDCP_PORT_STATUS_FIELD_LEN[bit]);
      break;
    }
    case VDCP_POSITION: {
      SMPTERec pos = SMPTE_INVALID;
      if (emu->hook) emu->hook(emu, VDCP_EMU_EV_QUERY, VDCP_EMU_Q_POSITION, 0, &pos, emu->refcon, emu->current.ref);
      // A player that gives no position counts as standing at 0.
      if (pos == SMPTE_INVALID) pos = 0;
      u8 request = d.bytes[0];
      SMPTERec t = pos;
      // With position 120, in 100 and out 150 in frames, request 1 gives 20 played and request 0
      // gives 30 left, not below 0. Other requests give the position as it is.
      if (request == 1 && emu->current.in) t = SubTimes(pos, emu->current.in);
      else if (request == 0) t = SubTimes(emu->current.out, pos);
      a->Put(request);
      a->PutTime(t);
      break;
    }
    case VDCP_ACTIVE_ID:
      if (!emu->current.ref) {
        a->Put(0);
      } else {
        a->Put(1);
        a->PutId(emu->current.name, emu->variable);
      }
      break;
    case VDCP_DEVICE_TYPE:
      for (const char* s = "Omneon:Director"; *s; ++s) a->Put(u8(*s));
      break;
    case VDCP_SYSTEM_STATUS: {
      u8 mask = d.bytes[0];
      a->Put(mask);
      if (mask & 0x01) {
        // Storage remaining 23:00:00:00, nothing else.
        a->PutZeros(3);
        a->Put(0x23);
        a->PutZeros(4);
      }
      for (u32 bit = 1; bit < 7; ++bit)
        if (mask & (1u << bit)) a->PutZeros(VDCP_SYSTEM_STATUS_FIELD_LEN[bit]);
      break;
    }
    case VDCP_LIST:
    case VDCP_ADDED:
    case VDCP_DELETED: {
      a->PutBytes(buf, _VDCP_EMU_LIST_START(emu, code, buf));
      break;
    }
    case VDCP_ID_SIZE:
    case VDCP_ID_EXISTS: {
      Str63 id;
      VDCP_ID_GET(d.bytes, d.count, 0, id, emu->variable);
      VDCP_CLIP backup{};
      u8 inBackup = 0;
      VDCP_CLIP* found = _VDCP_EMU_FIND_CLIP(emu, id, emu->variable, &backup, &inBackup);
      if (code == VDCP_ID_SIZE) {
        // An unknown id is answered with a zero duration, not refused.
        a->PutTime(found ? found->duration : inBackup ? backup.duration : 0);
      } else {
        const bool exists = found || inBackup;
        // The first two bytes are opposites: 1 0 0 for a known id, 0 1 0 for an unknown one.
        a->Put(exists ? 1 : 0);
        a->Put(exists ? 0 : 1);
        a->Put(0);
      }
      break;
    }
    default:
      _VDCP_EMU_MSG("[VDCP EMU] Sense Cmd", 0, nullptr);
      a->kind = kAnswerNak;
      break;
  }
}

}  // namespace

void _VDCP_EMU_COMMAND(STDP_PORT* port, u32 event, STDP_CMD* cmd, u8* data, u32 count, void* refcon) {
  if (!refcon || !cmd || !port) return;
  if (event == STDP_EV_CHECKSUM || event == STDP_EV_TIMEOUT) {
    // A corrupted or broken frame is refused with its error bit, nothing of
    // it executed.
    const u8 bits = event == STDP_EV_CHECKSUM ? STDP_NAK_CHECKSUM : STDP_NAK_TIMEOUT;
    STDP_CMD_TYPE1(port, 0, STDP_SPECIAL, STDP_SPECIAL_NAK, &bits, 1, 0, nullptr, nullptr, nullptr);
    STDP_PORT_IDLE(port);
    return;
  }
  if (event != STDP_EV_COMMAND) return;
  auto* emu = static_cast<VDCP_EMU_DEV*>(refcon);
  Data d;
  // Limited to the buffer; bytes that did not arrive stay 0, so handlers may read d.bytes[0] even
  // of an empty command.
  d.count = count < STDP_CMD_DATA_SIZE ? count : STDP_CMD_DATA_SIZE;
  if (data && d.count) std::memcpy(d.bytes, data, d.count);
  const u8 command = cmd->cmd1, code = cmd->cmd2;

  // Renewed by each intact command, before its group is looked at.
  emu->silenceDeadline = TIMEOUT_MARK(0, 15);
  if (!emu->online) {
    emu->online = 1;
    if (emu->prefs.emuOptions & VDCP_EMU_OPT_EXCLUSIVE) {
      // Preset to yes, so an owner that does not answer lets the controller in. After a refusal
      // `online` is 0 again, and the next command asks anew.
      u8 may = 1;
      _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_MAY_CONTROL, &may, 0);
      if (!may) emu->online = 0;
    }
    if (emu->online) {
      _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_ONLINE, nullptr, 0);
      _VDCP_EMU_MONITOR_ONLINE(emu);
      emu->windowChanged = 1;
    }
  }
  const bool logging = emu->prefs.emuOptions & VDCP_EMU_OPT_LOG;
  if (logging) LogLine("[VDCP EMU] Cmd", "CMD: ", command, code, d.bytes, d.count);

  // The high half of the byte is the group: 0x30 gives 3.
  const u8 type = u8(command >> 4);
  // Set afresh for each command, so the reply uses the id form the command came in.
  emu->variable = VDCP_TYPE_IS_VARIABLE(type) ? 1 : 0;
  Answer a;
  a.type = type;
  a.code = VDCP_REPLY_CODE(code);
  switch (type) {
    case VDCP_TYPE_SYSTEM:
    case VDCP_TYPE_SYSTEM | VDCP_TYPE_VARIABLE:
      _VDCP_EMU_MSG("[VDCP EMU] System Cmd", 0, nullptr);
      break;
    case VDCP_TYPE_IMMEDIATE:
    case VDCP_TYPE_IMMEDIATE | VDCP_TYPE_VARIABLE:
      // While offline nothing is carried out, yet the command is acknowledged, because an Answer
      // starts as one. Sense commands are answered in either state.
      if (emu->online) Immediate(emu, code, d, &a);
      break;
    case VDCP_TYPE_PRESET:
    case VDCP_TYPE_PRESET | VDCP_TYPE_VARIABLE:
      if (emu->online) Preset(emu, code, d, &a);
      break;
    case VDCP_TYPE_SENSE:
    case VDCP_TYPE_SENSE | VDCP_TYPE_VARIABLE:
      Sense(emu, code, d, &a);
      break;
    default:
      _VDCP_EMU_MSG("[VDCP EMU] Unhandled Command Group", 0, nullptr);
      a.kind = kAnswerNak;
      break;
  }

  u8 t = a.type, c = a.code;
  if (a.kind != kAnswerReply) {
    t = STDP_SPECIAL;
    c = a.kind == kAnswerNak ? STDP_SPECIAL_NAK : STDP_SPECIAL_ACK;
    // Data gathered before a refusal must not go out with it.
    a.length = 0;
  }
  STDP_CMD_TYPE1(port, 0, t, c, a.length ? a.data : nullptr, u8(a.length), 0, nullptr, nullptr, nullptr);
  STDP_PORT_IDLE(port);
  if (logging) LogLine("[VDCP EMU] Ret", "Cmd: ", t, c, a.data, a.length);
}
