// The emulated disk recorder's life: creation on its pipe and framed port,
// the idle pass, the completions of the player's clip loads, and going
// offline after silence.
#include <cstring>
#include <new>

#include "comms/cm/cm.h"
#include "core/fs/fs.h"
#include "core/objurl/objurl.h"
#include "devices/stdp/stdp.h"
#include "devices/vdcp/internal.h"

namespace {

// Keeps pipeOpen, by which VDCP_EMU_IDLE chooses between serving the port and serving the pipe.
// Messages other than these two leave it as it is.
void PipeStatus(CLS_PIPE*, i16 message, void* userData) {
  auto* emu = static_cast<VDCP_EMU_DEV*>(userData);
  if (!emu) return;
  if (message == CLS_ST_OPENED) emu->pipeOpen = 1;
  else if (message == CLS_ST_CONNECT_FAILED) emu->pipeOpen = 0;
}

// Handed to STDP_PORT_NEW as its status procedure, with nothing to do; commands reach the emulator
// through _VDCP_EMU_COMMAND instead.
void PortStatus(STDP_PORT*, u32, u32, void*, void*) {}

// Serial lines of the emulator always run 38,400 baud, 8 data bits, odd
// parity, whatever the port's own settings say.
void ForceSerialLine(const CLS_ADR* adr) {
  if (adr->transport != CLS_KIND_SERIAL || !adr->serialPort[0]) return;
  i32 index = C_INDEX_FROM_NAME(adr->serialPort);
  if (index < 0) return;
  C_CON* con = C_CON_FROM_INDEX(index);
  if (!con) return;
  con->line.speed = 12;
  con->line.dataBits = 4;
  con->line.parity = 3;
  con->line.handshake = 1;
}

// A prepared recording is listed as a file of the recording folder, or of the
// watch folder when no recording folder is set.
void ResolveRecordFolder(VDCP_EMU_DEV* emu) {
  // The choice depends on whether a recording URL is set, not on whether it resolves: one that
  // fails to resolve leaves recordFolderValid at 0 and does not fall back to the watch folder.
  const char* url = emu->prefs.recordUrl[0] ? emu->prefs.recordUrl : emu->prefs.watchUrl;
  char bounded[ZK_OBJURL_SIZE];
  std::memcpy(bounded, url, sizeof bounded);
  bounded[sizeof bounded - 1] = 0;
  emu->recordFolderValid = bounded[0] && ZK_FS_OBJ_OBJURL_TO_FSPEC(bounded, &emu->recordFolder, 0, 2) ? 1 : 0;
}

// Only forgets the clip. A slot whose ref is still open in the player needs its close request
// raised first, or the ref must have moved to another slot.
void ClearSlot(VDCP_EMU_SLOT* s) { *s = VDCP_EMU_SLOT{}; }

}  // namespace

void _VDCP_EMU_REQUEST(VDCP_EMU_DEV* emu, u32 request, void* data, u32 clipRef) {
  if (emu->hook) emu->hook(emu, VDCP_EMU_EV_REQUEST, 0, request, data, emu->refcon, clipRef);
}

// Works on a copy of the id cut to VDCP_ID_MAX. Brackets and equals signs turn into underscores,
// so "A[1]=B" gives "A_1__B".
u8 _VDCP_EMU_RECORD_FILE_NAME(const u8* id, u8* name) {
  _VDCP_COPY_CUT(name, id, VDCP_ID_MAX);
  FT_FIX_FILENAME(name);
  for (u32 i = 1; i <= name[0]; ++i)
    if (name[i] == '[' || name[i] == ']' || name[i] == '=') name[i] = '_';
  // Tested after the clean-up, which may change the name. An empty name is no file, and "." and
  // ".." stand for the folder itself and its parent.
  if (name[0] == 0) return 0;
  if (name[0] == 1 && name[1] == '.') return 0;
  if (name[0] == 2 && name[1] == '.' && name[2] == '.') return 0;
  return 1;
}

// Returns an emulator the caller must end with VDCP_EMU_KILL, or null with everything made so far
// released again.
VDCP_EMU_DEV* VDCP_EMU_NEW(const VDCP_PREFS* prefs, VDCP_EMU_HOOK hook, void* refcon) {
  if (!prefs) return nullptr;
  auto* emu = new (std::nothrow) VDCP_EMU_DEV{};
  if (!emu) return nullptr;
  // The emulator keeps its own copy, so the caller's settings need not outlive this call.
  std::memcpy(&emu->prefs, prefs, sizeof emu->prefs);
  CLS_ADR_CLAMP(&emu->prefs.adr);

  // Has to come before the pipe is made and opened, so that the line settings are in place by
  // then.
  ForceSerialLine(&emu->prefs.adr);
  if (!CLS_PIPE_NEW(&emu->pipe, emu->prefs.adr.transport, PipeStatus, emu, 0, 0)) {
    delete emu;
    return nullptr;
  }
  STDP_CONFIG config{};
  config.protocol = STDP_PROTO_VDCP;
  config.role = STDP_ROLE_SLAVE;
  emu->port = STDP_PORT_NEW(&config, emu->pipe, PortStatus, emu, _VDCP_EMU_COMMAND);
  if (!emu->port) {
    CLS_PIPE_KILL(emu->pipe, &emu->pipe);
    delete emu;
    return nullptr;
  }
  emu->hook = hook;
  emu->refcon = refcon;
  emu->selectedPort = emu->prefs.playPort;
  // Only starts the opening; its outcome arrives later in PipeStatus.
  CLS_PIPE_OPEN_ASYNC(emu->pipe, &emu->prefs.adr);
  _VDCP_EMU_MONITOR_NEW(emu);
  ResolveRecordFolder(emu);
  _VDCP_EMU_FOLDERS_START(emu);
  return emu;
}

void VDCP_EMU_KILL(VDCP_EMU_DEV** emu) {
  if (!emu || !*emu) return;
  // The caller's pointer is cleared before the teardown, so a nested call through it finds null
  // and returns.
  VDCP_EMU_DEV* e = *emu;
  *emu = nullptr;
  // The watchers and the window refer to the emulator and go first. The port follows, then the
  // pipe it runs on, and the memory last.
  _VDCP_EMU_FOLDERS_STOP(e);
  _VDCP_EMU_MONITOR_KILL(e);
  STDP_PORT_KILL(&e->port);
  if (e->pipe) CLS_PIPE_KILL(e->pipe, &e->pipe);
  delete e;
}

void VDCP_EMU_IDLE(VDCP_EMU_DEV* emu) {
  if (!emu) return;
  // A load that outlives its deadline is given up: the count is reset, the cue bits go out and the
  // cue error is set. With the deadline at 0, VDCP_EMU_ACTION_COMPLETED closes a clip that still
  // arrives.
  if (emu->loadDeadline && TIMEOUT_IS_EXPIRED(emu->loadDeadline)) {
    emu->loadDeadline = 0;
    if (emu->loadIssued) {
      emu->loadsInFlight = 0;
      emu->extraBits &= u8(~(VDCP_PS_CUE_INIT | VDCP_PS_BUSY));
      emu->error[1] = VDCP_E2_CUE_FAILED;
    }
  }
  // Until the pipe has opened, the idle time goes to the pipe so that the connection can come
  // about; after that the port is served.
  if (emu->pipeOpen) STDP_PORT_IDLE(emu->port);
  else CLS_PIPE_IDLE(emu->pipe);
  _VDCP_EMU_FOLDERS_SCAN(emu);
  _VDCP_EMU_LIST_TIMER_IDLE(emu);
}

// Takes the player's answer to an open request. Only the last of several overlapping loads is
// used, and its clip goes to the next slot, or straight to the current one when nothing is
// playing.
void VDCP_EMU_ACTION_COMPLETED(VDCP_EMU_DEV* emu, u32 request, i32 result, u32 clipRef) {
  if (!emu || (request != VDCP_EMU_RQ_OPEN_PLAY && request != VDCP_EMU_RQ_OPEN_RECORD)) return;
  const u32 close = request == VDCP_EMU_RQ_OPEN_RECORD ? VDCP_EMU_RQ_CLOSE_RECORD : VDCP_EMU_RQ_CLOSE_PLAY;
  if (!emu->loadDeadline || !emu->loadIssued) {
    // A load that opens after its deadline (or that nothing waits for) would
    // stay open in the player for good: close it like an overtaken one.
    if (result == 0 && clipRef) {
      _VDCP_EMU_MSG("[VDCP EMU] Previous Clip Load Cancelled", 0, nullptr);
      _VDCP_EMU_REQUEST(emu, close, nullptr, clipRef);
    }
    return;
  }
  // With two loads in flight the first answer brings the count to 1 and is treated as overtaken;
  // the second brings it to 0 and is taken.
  if (emu->loadsInFlight) --emu->loadsInFlight;
  if (emu->loadsInFlight) {
    // A newer load is still awaited: this one was overtaken. Its clip is
    // closed; its failure is no failure of the newer load.
    if (result == 0 && clipRef) {
      _VDCP_EMU_MSG("[VDCP EMU] Previous Clip Load Cancelled", 0, nullptr);
      _VDCP_EMU_REQUEST(emu, close, nullptr, clipRef);
    }
    return;
  }
  emu->loadDeadline = 0;
  // Success needs both a zero result and a clip reference; anything else counts as a failed cue.
  if (result == 0 && clipRef) {
    // A clip cued earlier is closed before its slot is reused, or its reference would be lost
    // while still open.
    if (emu->next.ref) _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_CLOSE_PLAY, nullptr, emu->next.ref);
    ClearSlot(&emu->next);
    _VDCP_COPY_CUT(emu->next.name, emu->loading.id, VDCP_ID_MAX);
    emu->next.ref = clipRef;
    emu->next.in = emu->loadIn;
    emu->next.out = emu->loadOut;
    // A plain assignment, so the busy bit and any other extra bits go out together with the
    // cue-init bit.
    if (emu->extraBits & VDCP_PS_CUE_INIT) emu->extraBits = VDCP_PS_CUE_DONE;

    u32 word = 0;
    // Asks the owner for the state of the current clip. Without a hook the word stays 0, which
    // counts as not playing.
    if (emu->hook) emu->hook(emu, VDCP_EMU_EV_QUERY, VDCP_EMU_Q_STATUS, 0, &word, emu->refcon, emu->current.ref);
    const bool playing = (word & VDCP_DS_PLAY) && !(word & VDCP_DS_STILL);
    // If A is playing, the new clip B waits in the next slot. If A stands still, A is closed, B
    // becomes current and the next slot is empty.
    if (!(emu->current.ref && playing)) {
      if (emu->current.ref) {
        _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_CLOSE_PLAY, nullptr, emu->current.ref);
        _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_STILL, nullptr, emu->next.ref);
        ClearSlot(&emu->current);
      }
      emu->current = emu->next;
      // The reference must live in one slot only, or going offline would request its close twice.
      ClearSlot(&emu->next);
    }

    if (request == VDCP_EMU_RQ_OPEN_RECORD) {
      VDCP_CLIP entry{};
      _VDCP_COPY_CUT(entry.id, emu->loading.id, 36);
      entry.duration = emu->recordDuration;
      Str255 fileName;
      // Without a valid folder or a usable name the file stays empty, and the recording is listed
      // all the same.
      if (emu->recordFolderValid && _VDCP_EMU_RECORD_FILE_NAME(emu->loading.id, fileName))
        ZK_FS_OBJ_FSPEC_MAKE(1, &emu->recordFolder, fileName, &entry.file);
      if (emu->clips.size() < 0xFFFF) {
        try {
          emu->clips.push_back(entry);
          emu->pendingAdded.push_back(entry);
        } catch (...) {
        }
        _VDCP_EMU_ARM_LIST_TIMER(emu);
        _VDCP_EMU_MONITOR_ROWS(emu);
        _VDCP_EMU_MSG("[VDCP EMU] File Added (by Record)", 0, entry.id);
      }
    }
  } else {
    // A failed cue leaves both slots as they were; only the status bits and the error byte change.
    emu->extraBits &= u8(~(VDCP_PS_CUE_INIT | VDCP_PS_BUSY));
    emu->error[1] = VDCP_E2_CUE_FAILED;
  }
  emu->windowChanged = 1;
}

void _VDCP_EMU_CHECK_SILENCE(VDCP_EMU_DEV* emu) {
  if (!emu || !emu->online || !TIMEOUT_IS_EXPIRED(emu->silenceDeadline)) return;
  // Cleared first, so the following idle passes return at the top and the steps below run once per
  // silence.
  emu->online = 0;
  _VDCP_EMU_MONITOR_ONLINE(emu);
  // Without the exclusive option going offline changes just the online state, and the clips stay
  // open.
  if (!(emu->prefs.emuOptions & VDCP_EMU_OPT_EXCLUSIVE)) return;
  if (emu->current.ref) _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_CLOSE_PLAY, nullptr, emu->current.ref);
  if (emu->next.ref) _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_CLOSE_PLAY, nullptr, emu->next.ref);
  ClearSlot(&emu->current);
  ClearSlot(&emu->next);
  emu->windowChanged = 1;
  // Raised after the close requests, so the owner hears of the offline state with both slots
  // already empty.
  _VDCP_EMU_REQUEST(emu, VDCP_EMU_RQ_OFFLINE, nullptr, 0);
}
