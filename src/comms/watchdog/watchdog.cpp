// The watchdog's life, its pulses, and what it receives.
#include "comms/watchdog/watchdog.h"

#include <cstring>
#include <new>
#include <string>

#include "comms/cm/cm.h"
#include "core/core/core.h"
#include "core/date/date.h"
#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/prefs/prefs.h"
#include "core/str/str.h"
#include "gui/element/element.h"
#include "gui/wind/wind.h"

// Runs the watchdog from start to stop around the one record this pointer names. WATCHDOG_INIT2
// loads the settings and starts what the role needs: window, server, box line, upstream client.
// WATCHDOG_IDLE must then be called again and again, as it drives client, server and timed pulses.
// Pulses arriving at the server go through CountPulse, which stamps lastReceived and clears the
// stages that the window's escalation works from. The client and server callbacks compare their
// reference with this pointer and leave the record alone when the two differ. WATCHDOG_KILL undoes
// it all and clears the pointer.
_WATCHDOG_* gWATCHDOG = nullptr;

namespace {

// These three item numbers must match the enum in window.cpp, which names the same items of the
// control window.
constexpr u16 kPulseButton = 1;
constexpr u16 kSentLight = 7;
constexpr u16 kReceivedLight = 5;
constexpr const char* kSetupKey = "Watchdog Setup";

// The range tests here and in HasWindow rely on the order of the role numbers: 5 to 8 serve, 4 to
// 8 have a window. Mode 0 or 9 matches none of the four tests.
bool Serves(u16 mode) { return mode >= WATCHDOG_RELAY && mode <= WATCHDOG_COLLECTOR; }
bool HasWindow(u16 mode) { return mode >= WATCHDOG_PULSAR && mode <= WATCHDOG_COLLECTOR; }
bool Upstream(u16 mode) { return mode == WATCHDOG_PULSAR || mode == WATCHDOG_RELAY; }
bool HasBox(u16 mode) { return mode == WATCHDOG_HARDWARE || mode == WATCHDOG_COLLECTOR_BOX; }

void Log(const char* text) { WATCHDOG_WRITE_LOG(PStr(text).buf); }

void AddC(PSTRING s, const char* text) {
  PStr p(text);
  STR_ADD(s, p.buf);
}

// Unlike Log, this adds no line to the log file; it just sends the message.
void Post(const u8* text, const char* what) {
  ZK_CORE_MESSAGE(text, 0, PStr(what).buf, PStr("WD").buf, 0, ZK_MSG_LEVEL_INFO);
}

// Does nothing without a live window, so callers need not care whether there is a GUI or the
// window was made.
void SetLight(u16 index, u8 on) {
  if (gWATCHDOG && gWATCHDOG->window && ZK_WIND_EXISTS(gWATCHDOG->window))
    ZK_ELEMENT_SETVAL(gWATCHDOG->window, index, on);
}

void EnablePulseButton(u8 enabled) {
  if (gWATCHDOG && gWATCHDOG->window && ZK_WIND_EXISTS(gWATCHDOG->window))
    ZK_ELEMENT_SETSTATE(gWATCHDOG->window, kPulseButton, enabled);
}

void Now(ZKT* t) { ZKT_GET(t); }

// The box's line: 9600 baud, 8 data bits, no parity, no handshake.
void SetUpBoxLine(const CLS_ADR& adr) {
  const i32 index = C_INDEX_FROM_NAME(adr.serialPort);
  C_CON* con = index >= 0 ? C_CON_FROM_INDEX(index) : nullptr;
  if (!con) return;
  con->line.speed = 9;
  con->line.dataBits = 4;
  con->line.parity = 1;
  con->line.stopBits = 1;
  con->line.handshake = 1;
  con->line.outFlow = 0;
  con->line.dtrDsr = 0;
}

void BoxPipeStatus(CLS_PIPE*, i16, void*) {}

void StartBox(_WATCHDOG_* w) {
  // The line settings are put in place before the pipe is opened on that port.
  SetUpBoxLine(w->prefs.adr);
  w->boxPipe = CLS_PIPE_NEW_AND_OPEN(&w->boxPipes, BoxPipeStatus, w, &w->prefs.adr);
  if (!w->boxPipe) return;  // a port that does not open is not logged
  if (!CLS_PIPE_IS_OPEN(w->boxPipe)) {
    // Clearing boxPipe after the kill makes _WATCHDOG_INTERVAL return early instead of writing to
    // a dead pipe.
    CLS_PIPE_KILL(w->boxPipe, &w->boxPipes);
    w->boxPipe = nullptr;
    return;
  }
  // This role needs no minute timer: CountPulse writes to the box for each pulse that is counted.
  if (w->prefs.mode == WATCHDOG_COLLECTOR_BOX) {
    Log("Collector with Quern - Roboot started");
    return;
  }
  ZKD minute{};
  minute.minutes = 1;
  ZK_ASYNC_NEW_INTERVAL(&w->boxInterval, 0, &minute, _WATCHDOG_INTERVAL, 0);
  // Gives the box a first pulse at once rather than leaving it to the interval timer.
  _WATCHDOG_INTERVAL(WATCHDOG_PULSE_TIMER, 0);
  Log("Hardware Watchdog started");
}

// Starts a connection attempt upstream; one that cannot start is tried again
// 15 s later, as a failed attempt is.
void OpenUpstream(_WATCHDOG_* w) {
  if (CLS_CLIENT_OPEN_ASYNC(w->client, &w->prefs.adr)) return;
  Log("...failed to open connection");
  ZKD delay{};
  delay.seconds = WATCHDOG_RETRY_SECONDS;
  // One retry may be pending at a time; the status callback sets the same field when a connection
  // fails.
  if (!w->retryDelay) ZK_ASYNC_NEW_DELAY(&w->retryDelay, 0, &delay, _WATCHDOG_CLIENT_OPEN_RETRY, 0);
}

void StartUpstream(_WATCHDOG_* w) {
  w->client = CLS_CLIENT_INIT(_WATCHDOG_CLIENT_DATA_PROC, nullptr, _WATCHDOG_CLIENT_STATUS_PROC, w);
  if (!w->client) {
    Log("Failed to open client!");
  } else {
    w->client->reopen = 1;
    Log(w->prefs.mode == WATCHDOG_PULSAR ? "Pulsar starting up, opening connection..."
                                         : "Relay starting up, opening connection...");
    OpenUpstream(w);
  }
  u8 name[64] = {0};
  CLS_GET_MACHINE_NAME(name);
  u8 ip[40] = {0};
  CLS_GET_LOCAL_IPADR(ip, nullptr);
  // The text already holds the application's path from WATCHDOG_INIT2 and now becomes "path @
  // machine - address". Collectors show it and put it in their mails.
  AddC(w->pulseText, " @ ");
  STR_ADD(w->pulseText, name);
  AddC(w->pulseText, " - ");
  STR_ADD(w->pulseText, ip);
}

// A peer text kept as a pipe's user data.
void FreePeer(CLS_PIPE* pipe) {
  void* text = CLS_PIPE_GET_USERDATA(pipe);
  if (!text) return;
  MEM_DISPOSE_PTR(&text);
  // MEM_DISPOSE_PTR got the address of the local pointer, so the pipe's own copy has to be cleared
  // here. An empty user data field also means that a later close is not taken for a crash.
  CLS_PIPE_SET_USERDATA(pipe, nullptr);
}

// Does the role's work for one received pulse, then restarts the age shown in the window. Mode 7
// returns before that, so its received light and time are left untouched.
void CountPulse(_WATCHDOG_* w) {
  switch (w->prefs.mode) {
    case WATCHDOG_COLLECTOR_BOX:
      // The timer status makes this pulse obey the active flag; a forced one would reach the box
      // even with the check box off.
      _WATCHDOG_INTERVAL(WATCHDOG_PULSE_TIMER, 0);
      w->stages = 0;
      break;
    case WATCHDOG_COLLECTOR:
      w->stages = 0;
      break;
    case WATCHDOG_RELAY:
      // Sends a pulse upward and sets nextPulse 15 s ahead, so the timed pulse in WATCHDOG_IDLE
      // goes out when none was passed on for that long.
      _WATCHDOG_PULSAR_INTERVAL(WATCHDOG_PULSE_TIMER, 0);
      break;
    case WATCHDOG_REGISTERING:
      return;
    default:
      break;
  }
  w->received = 1;
  SetLight(kReceivedLight, 1);
  Now(&w->lastReceived);
}

}  // namespace

void WATCHDOG_INIT_PREFS(WATCHDOG_PREFS* p, u16 mode) {
  // Zeroing first leaves mail off, its three texts empty and the reserved bytes at zero; the lines
  // below set what differs.
  std::memset(p, 0, sizeof *p);
  CLS_ADR_INIT(&p->adr);
  p->adr.port = WATCHDOG_DEFAULT_PORT;
  p->mode = mode ? mode : u16(WATCHDOG_OFF);
  p->server.transports = CLS_SRV_TCP;
  p->server.tcpPipes = 50;
  p->server.tcpPort = WATCHDOG_DEFAULT_PORT;
}

void _WATCHDOG_PEER_TEXT(const void* data, u32 size, PSTRING out) {
  out[0] = 0;
  if (!data || size == 0) return;
  const u8* p = static_cast<const u8*>(data);
  u32 n = p[0];
  // With size 5 and a length byte of 200, n becomes 4. Size is at least 1 here, so the subtraction
  // cannot wrap.
  if (n > size - 1) n = size - 1;
  out[0] = u8(n);
  // A CR or other control character would start a line of its own in the
  // log, the messages or a mail.
  for (u32 i = 0; i < n; ++i) out[1 + i] = p[1 + i] < 0x20 || p[1 + i] == 0x7F ? u8(' ') : p[1 + i];
}

void WATCHDOG_WRITE_LOG(const u8* text) {
  if (!text) return;
  Str255 stamp;
  ZKT_TO_FORMAT_STRING(nullptr, PStr("dd-mm-yyyy HH:MM:SS").buf, stamp);
  std::string line(reinterpret_cast<const char*>(stamp + 1), stamp[0]);
  line += " - ";
  line.append(reinterpret_cast<const char*>(text + 1), text[0]);
  // The stamp takes 19 characters and the separator 3, which leaves 233 for the text. The cut
  // comes before the CR, so a long line still ends properly.
  if (line.size() > 255) line.resize(255);
  line += '\r';
  ZK_FSPEC folder, file;
  // Without a settings folder the file is skipped, but the message at the end still goes out.
  if (FT_GET_SYSTEM_PATH(FT_PATH_APP_SETTINGS, &folder, nullptr)) {
    ZK_FS_OBJ_FSPEC_MAKE(1, &folder, PStr("Watchdog Logfile.txt").buf, &file);
    FT_FILEREF* ref = nullptr;
    if (FT_W_OPEN_EXTENDED2(&file, FOURCC("ttxt"), FOURCC("TEXT"), &ref, 0, 1, 0) && ref) {
      FT_W_WRITEOBJ(ref, u32(line.size()), line.data());
      FT_W_CLOSE_EXTENDED(&ref, 0);
    }
  }
  ZK_CORE_MESSAGE(text, 0, nullptr, PStr("WD").buf, 0, ZK_MSG_LEVEL_INFO);
}

u8 WATCHDOG_INIT2(u16 mode) {
  if (gWATCHDOG) return 1;
  _WATCHDOG_* w = new (std::nothrow) _WATCHDOG_{};
  if (!w) return 0;
  // Set before anything starts, because the window hook, the lights and the callbacks find the
  // record through it.
  gWATCHDOG = w;
  WATCHDOG_INIT_PREFS(&w->prefs, mode);
  // Read over the defaults just set. The role must be taken from the record afterwards, since a
  // stored mode replaces the argument.
  FT_PREFS_READ(&w->prefs, sizeof w->prefs, PStr(kSetupKey).buf, ap.settingsSubFolder, FT_PATH_SETTINGS, nullptr,
                nullptr);
  ZK_FS_OBJ_FSPEC_TO_PATHNAME(&ap.appFile, w->pulseText);
  w->active = 1;
  const u16 m = w->prefs.mode;
  // The window comes before the client: its creation disables the pulse button in modes 4 and 5,
  // and an open connection enables it later.
  if (HasWindow(m) && ZK_CORE_HAS_GUI()) {
    w->window = ZK_WIND_NEW_EXT(WATCHDOG_WINDOW, WATCHDOG_WINDOW_VIEW_FLAGS, _WATCHDOG_CONTROL_WIND_HOOK, 0, 0,
                                nullptr, FOURCC("WDOG"));
    if (w->window) ZK_WIND_SHOW_PREFERED(w->window);
  }
  u32 crashed = 0;
  if (ZK_CORE_VAR_GET(ZK_VAR_CRASHCHECK, &crashed) && crashed) Log("System/Software Crash");
  if (Serves(m)) {
    w->server = CLS_SERVER_INIT(&w->prefs.server, _WATCHDOG_SERVER_DATA_PROC, nullptr, _WATCHDOG_SERVER_STATUS_PROC,
                                nullptr, w);
    if (!w->server) {
      Log("Failed to launch server!");
      return 0;
    }
    Log("Server started");
  }
  if (HasBox(m)) StartBox(w);
  if (Upstream(m)) StartUpstream(w);
  if (m == WATCHDOG_COLLECTOR) Log("Collector started");
  return 1;
}

void WATCHDOG_IDLE() {
  _WATCHDOG_* w = gWATCHDOG;
  if (!w) return;
  if (w->client) CLS_CLIENT_IDLE(w->client);
  // While the active flag is off the call returns without setting a new deadline. The old one
  // stays expired, so a pulse goes out on the first idle after the flag is set again.
  if (w->nextPulse && TIMEOUT_IS_EXPIRED(w->nextPulse)) _WATCHDOG_PULSAR_INTERVAL(WATCHDOG_PULSE_TIMER, 0);
  if (w->server) CLS_SERVER_IDLE(w->server);
}

u8 WATCHDOG_SAVE_PREFS() {
  if (!gWATCHDOG) return 0;
  return FT_PREFS_WRITE(&gWATCHDOG->prefs, sizeof gWATCHDOG->prefs, PStr(kSetupKey).buf, ap.settingsSubFolder,
                        FT_PATH_SETTINGS, nullptr);
}

u8 WATCHDOG_KILL() {
  _WATCHDOG_* w = gWATCHDOG;
  if (!w) return 1;
  Log("Watchdog Stopped");
  WATCHDOG_SAVE_PREFS();
  // Timers stop before the pipe and client that their procs use; the procs return at once on
  // ZK_ASYNC_ABORTED.
  if (w->boxInterval) ZK_ASYNC_ABORT(w->boxInterval, ZK_ASYNC_ABORTED);
  w->boxInterval = nullptr;
  if (w->retryDelay) ZK_ASYNC_ABORT(w->retryDelay, ZK_ASYNC_ABORTED);
  w->retryDelay = nullptr;
  if (w->boxPipe) CLS_PIPE_KILL(w->boxPipe, &w->boxPipes);
  w->boxPipe = nullptr;
  if (w->client) {
    // The goodbye makes the collector forget this peer's text. Without it the closing connection
    // would be reported there as a crash, with an alarm mail if mail is on.
    if (CLS_CLIENT_IS_ONLINE(w->client)) {
      u8 failed = 0;
      u32 replyType = 0;
      void* answer = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(w->client, WATCHDOG_MSG_GOODBYE, w->pulseText,
                                                       u32(w->pulseText[0]) + 1, WATCHDOG_MSG_GOODBYE, 0, &failed,
                                                       &replyType, WATCHDOG_GOODBYE_SECONDS, CLS_RETRIEVE_NO_CANCEL);
      if (answer) MEM_DISPOSE_PTR(&answer);
    }
    CLS_CLIENT_KILL(w->client);
    w->client = nullptr;
  }
  if (w->server) {
    // The server holds this record as its reference and every synchronous
    // wait idles it: it stops here, and the peer texts its pipes keep go
    // with it.
    for (CLS_PIPE* p = w->server->pool; p; p = p->next) FreePeer(p);
    CLS_SERVER_KILL(w->server);
    w->server = nullptr;
  }
  if (w->window && ZK_WIND_EXISTS(w->window)) ZK_WIND_KILL(w->window);
  w->window = nullptr;
  // Cleared before the delete, so that nothing can reach the freed record through it.
  gWATCHDOG = nullptr;
  delete w;
  return 1;
}

void _WATCHDOG_INTERVAL(i32 status, u32) {
  _WATCHDOG_* w = gWATCHDOG;
  if (!w || status == ZK_ASYNC_ABORTED) return;
  // The active flag holds back timer pulses but not forced ones.
  if (status == WATCHDOG_PULSE_TIMER && !w->active) return;
  if (!w->boxPipe || !HasBox(w->prefs.mode)) return;
  CLS_PIPE_WRITE_SYNC_PSTR(w->boxPipe, PStr("A 0\r\n").buf);
  // Mode 2 has no control window, so the sent light and time are kept for mode 6 alone.
  if (w->prefs.mode == WATCHDOG_COLLECTOR_BOX) {
    w->sent = 1;
    SetLight(kSentLight, 1);
    Now(&w->lastSent);
  }
}

void _WATCHDOG_PULSAR_INTERVAL(i32 status, u32) {
  _WATCHDOG_* w = gWATCHDOG;
  if (!w || status == ZK_ASYNC_ABORTED) return;
  if (status == WATCHDOG_PULSE_TIMER && !w->active) return;
  // Re-armed also while offline, so the pulses resume by themselves.
  w->nextPulse = TIMEOUT_MARK(0, WATCHDOG_PULSE_SECONDS);
  if (!w->client || !CLS_CLIENT_IS_ONLINE(w->client)) return;
  // The size counts the length byte: a text of 40 characters is sent as 41 bytes.
  CLS_CLIENT_SEND(w->client, w->pulseText, WATCHDOG_MSG_PULSE, u32(w->pulseText[0]) + 1);
  w->sent = 1;
  SetLight(kSentLight, 1);
  Now(&w->lastSent);
}

void _WATCHDOG_CLIENT_OPEN_RETRY(i32 status, u32) {
  _WATCHDOG_* w = gWATCHDOG;
  if (!w) return;
  // Must be cleared before OpenUpstream, which sets a new delay only when this is null; otherwise
  // the retries would end after one.
  w->retryDelay = nullptr;
  if (status == ZK_ASYNC_ABORTED || !w->client) return;
  Log("...failed to connect, retrying...");
  OpenUpstream(w);
}

void _WATCHDOG_CLIENT_DATA_PROC(void*, u32, void* data, u32, CLS_PIPE*) {
  // Replies are not used, but their buffer is this callback's to free.
  if (data) MEM_DISPOSE_PTR(&data);
}

void _WATCHDOG_CLIENT_STATUS_PROC(CLS_PIPE*, i16 message, void* ref) {
  _WATCHDOG_* w = static_cast<_WATCHDOG_*>(ref);
  // Status 15 comes on the network's thread: nothing is touched then.
  if (message == CLS_ST_WAKE || !w || w != gWATCHDOG) return;
  switch (message) {
    case CLS_ST_OPENED:
      if (w->prefs.mode == WATCHDOG_PULSAR) {
        Log("...connection open, Pulsar started");
        // Forced, so the first pulse ignores the active flag. It also sets the first deadline for
        // the timed pulses.
        _WATCHDOG_PULSAR_INTERVAL(WATCHDOG_PULSE_FORCED, 0);
      } else {
        Log("...connection open, Relay started");
      }
      EnablePulseButton(1);
      break;
    case CLS_ST_REOPENED:
      EnablePulseButton(1);
      break;
    case CLS_ST_CLOSED:
    case CLS_ST_CLOSED_RECONNECT:
      EnablePulseButton(0);
      w->nextPulse = 0;
      break;
    case CLS_ST_CONNECT_FAILED: {
      ZKD delay{};
      delay.seconds = WATCHDOG_RETRY_SECONDS;
      if (!w->retryDelay) ZK_ASYNC_NEW_DELAY(&w->retryDelay, 0, &delay, _WATCHDOG_CLIENT_OPEN_RETRY, 0);
      break;
    }
    default:
      break;
  }
}

void _WATCHDOG_SERVER_DATA_PROC(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe) {
  _WATCHDOG_* w = static_cast<_WATCHDOG_*>(ref);
  if (!w || w != gWATCHDOG) {
    if (data) MEM_DISPOSE_PTR(&data);
    return;
  }
  if (type == WATCHDOG_MSG_PULSE) {
    // A pipe's first pulse with data names the peer and is posted. Later ones are just counted, as
    // is a pulse without data.
    if (data && pipe && !CLS_PIPE_GET_USERDATA(pipe)) {
      Str255 text;
      _WATCHDOG_PEER_TEXT(data, size, text);
      Post(text, "Pulse");
      // The copy belongs to the pipe until FreePeer releases it.
      CLS_PIPE_SET_USERDATA(pipe, MEM_COPY_MEM(text, u32(text[0]) + 1, 0));
    }
    if (data) MEM_DISPOSE_PTR(&data);
    CountPulse(w);
    return;
  }
  if (type == WATCHDOG_MSG_GOODBYE) {
    if (data) {
      Str255 text;
      _WATCHDOG_PEER_TEXT(data, size, text);
      Post(text, "Quit");
      MEM_DISPOSE_PTR(&data);
    } else {
      // With received at 0 the window stops updating the age and escalating until the next counted
      // pulse.
      w->received = 0;
      SetLight(kReceivedLight, 0);
    }
    if (pipe) {
      // Freed before the reply, so the close that follows a goodbye finds no peer text and raises
      // no alarm. The reply ends the wait in the peer's WATCHDOG_KILL.
      FreePeer(pipe);
      CLS_SERVER_SEND(w->server, pipe, nullptr, WATCHDOG_MSG_GOODBYE, 0);
    }
    return;
  }
  if (data) MEM_DISPOSE_PTR(&data);
}

void _WATCHDOG_SERVER_STATUS_PROC(CLS_PIPE* pipe, i16 message, void* ref) {
  _WATCHDOG_* w = static_cast<_WATCHDOG_*>(ref);
  if (message == CLS_ST_WAKE || !w || w != gWATCHDOG || !pipe) return;
  if (message != CLS_ST_CLOSED && message != CLS_ST_CLOSED_RECONNECT) return;
  const u8* peer = static_cast<const u8*>(CLS_PIPE_GET_USERDATA(pipe));
  // No text means the peer never named itself in a pulse or has said goodbye, so its close is not
  // a crash.
  if (!peer) return;
  Post(peer, "Crashed");
  // The mail's subject uses the peer text, which is why it is freed last.
  _WATCHDOG_SEND_EMAIL_ALERT(w, 8, peer);
  FreePeer(pipe);
}
