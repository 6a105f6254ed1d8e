// The Hayes modem: reply watchers, dialling and hang-up steps, the answer
// preparation and the watches for a call and a lost carrier.
#include <chrono>
#include <cstring>
#include <thread>

#include "comms/cm/cm.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "core/timers/timers.h"

namespace {

// One deadline for every hang-up, as the modems have always shared it.
u32 gHANGUP_DEADLINE = 0;

// The position in this table is the reply's number: kOk, kNoCarrier, kFailText and the tests in
// step 5 all rely on it, so a new reply cannot simply be put in between. A "~" stands for any one
// byte, here the digits of the speed.
const char* const kDialWatchers[8] = {"CONNECT ~~~~~\r\n", "CONNECT ~~~~\r\n", "NO CARRIER\r\n", "NO DIALTONE\r\n",
                                      "BUSY\r\n",          "NO ANSWER\r\n",    "ERROR\r\n",      "OK\r\n"};
// "NO CARRIER" has to stay at index 2 in both tables, because _C_MODEM_CHECK_MODEM_MESSAGE uses
// that watcher whether the call was dialled or answered.
const char* const kAnswerWatchers[4] = {"CONNECT ~~~~~\r\n", "CONNECT ~~~~\r\n", "NO CARRIER\r\n", "RING\r\n"};
// kOk counts in the dial table, kRing in the answer table and kNoCarrier in both.
constexpr int kOk = 7, kNoCarrier = 2, kRing = 3;
// Message of each failing reply (watchers 2-6), and of a silent modem.
constexpr i16 kFailText[8] = {0, 0, 9, 10, 11, 12, 13, 0};
// Also the message when the user aborts a dialling step.
constexpr i16 kTextTimeout = 15;

void Progress(C_CON* c, const char* text) { ZK_CORE_ERROR(PStr(text), 0, c->name); }

// Leaves the step at -1, for which _C_MODEM_CONNECT_LOOP keeps returning -1 until the caller sets
// the step back to 0.
i16 Fail(C_CON* c, i16 text) {
  ZK_CORE_ERROR(GETRESSTR(C_MODEM_STR_LIST, text), -1, PStr("C_MODEM_CONNECT"));
  c->modemStep = -1;
  return -1;
}

void SendText(C_CON* c, const u8* text) {
  u16 n = 0;
  C_SEND_DATA(c, C_MODE_PSTR, text, &n);
}

// Sends head, the texts a and b (when given) and CR as one command.
void SendCommand(C_CON* c, const char* head, const u8* a, const u8* b = nullptr) {
  u8 text[256];
  STR_COPY(text, PStr(head));
  if (a) STR_ADD(text, a);
  if (b) STR_ADD(text, b);
  STR_ADD(text, PStr("\r"));
  SendText(c, text);
}

// Gives 1 only when a byte really arrived; a successful receive of nothing counts as no byte, and
// b is then not to be used.
u8 ReadByte(C_CON* c, u8* b) {
  u16 n = 1;
  return C_RECEIVE_DATA(c, C_MODE_RAW, b, &n, 1) && n == 1;
}

// A pause that runs across step calls, so dialling never blocks.
u8 Pausing(C_MODEM* m) {
  if (!m->pausing) return 0;
  if (!TIMEOUT_IS_EXPIRED(m->pauseUntil)) return 1;
  m->pausing = 0;
  return 0;
}
void Pause(C_MODEM* m, u32 ticks) {
  m->pauseUntil = TIMEOUT_MARK(ticks, 0);
  m->pausing = 1;
}

// The blocking waits of the answer preparation; both keep events running.
u8 WaitTicks(u32 ticks) {
  u32 until = TIMEOUT_MARK(ticks, 0);
  while (!TIMEOUT_IS_EXPIRED(until)) {
    ZK_CORE_YIELD_TO_OS();
    if (ZK_CORE_USER_ABORTED()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 1;
}

// Needs m->ok set up beforehand, since an empty pattern matches nothing and the wait would run to
// its deadline. It returns on the byte that completes the reply, so later bytes stay in the input.
// A time-out is reported through Fail, a user's abort just returns 0.
u8 WaitOk(C_CON* c, u32 ticks) {
  C_MODEM* m = c->modemCtx;
  u32 until = TIMEOUT_MARK(ticks, 0);
  for (;;) {
    // The bytes there now: a line that keeps talking gets the deadline too.
    C_IDLE(c);
    u8 b;
    for (u32 left = C_GETINPUTSIZE_CON(c); left && ReadByte(c, &b); --left)
      if (C_TEST_WF(&m->ok, b)) return 1;
    ZK_CORE_YIELD_TO_OS();
    if (ZK_CORE_USER_ABORTED()) return 0;
    if (TIMEOUT_IS_EXPIRED(until)) {
      Fail(c, kTextTimeout);
      return 0;
    }
    PLAT_SERIAL_WAIT(&c->port, 5);
  }
}

u8 SendAndWaitOk(C_CON* c, const u8* command) {
  SendText(c, command);
  return WaitOk(c, 1200);
}

}  // namespace

void C_SETUP_WF(C_WATCH* w, const char* pattern) {
  STR_COPY_MAX(w->pattern, PStr(pattern), 49);
  // Position 0 of the pattern is its length byte, so matching starts at 1.
  w->pos = 1;
}

// Feeds one byte to a watcher and gives 1 on the byte that completes the pattern. The position is
// kept in the watcher, so a reply may arrive spread over several reads, but each byte must be
// passed exactly once and in order.
u8 C_TEST_WF(C_WATCH* w, u8 byte) {
  const u8 len = w->pattern[0];
  if (len == 0) return 0;
  const u8 at = w->pattern[w->pos];
  if (byte == at || at == '~') {
    if (++w->pos > len) {
      // Starting over lets the same watcher fire again, as for the next "RING".
      w->pos = 1;
      return 1;
    }
    return 0;
  }
  // With "CONNECT ~~~~" and the reply "CONNECT 14400", the four wildcards take 1440. The last 0 is
  // not the expected CR, but the character before it in the pattern is "~", so the position stays
  // and the CR and LF complete the match.
  if (w->pos >= 2) {
    const u8 before = w->pattern[w->pos - 1];
    if (byte == before || before == '~') return 0;  // a repeated character keeps the match
  }
  w->pos = 1;
  return 0;
}

// Called again and again with modemStep 0 at the start: 1 means go on calling, 0 connected, -1
// failed. Steps 0 and 1 send "AT" and await OK, 2 and 3 do so for the init string, 4 dials and 5
// awaits the outcome. Each call reads at most one byte.
i16 _C_MODEM_CONNECT_LOOP(C_CON* c) {
  C_MODEM* m = c->modemCtx;
  if (!m) return -1;
  if (Pausing(m)) return 1;
  u8 b;
  switch (c->modemStep) {
    case 0:
      // Clears the pause and connection flags of an earlier call too, so it must come before the
      // watchers are set up.
      std::memset(m, 0, sizeof *m);
      for (int i = 0; i < 8; ++i) C_SETUP_WF(&m->watch[i], kDialWatchers[i]);
      // Drops old input, so that an OK from before is not taken for the answer to this "AT".
      C_RECEIVE_FLUSH(c);
      SendText(c, PStr("AT\r"));
      m->deadline = TIMEOUT_MARK(1200, 0);
      c->modemStep = 1;
      return 1;
    case 1:
    case 3:
      // Only the OK watcher is fed here, so an "ERROR" to the init string ends in the time-out.
      if (ReadByte(c, &b) && C_TEST_WF(&m->watch[kOk], b)) {
        Pause(m, 30);
        // Leads from 1 to 2 or from 3 to 4, after the pause just started.
        ++c->modemStep;
        return 1;
      }
      if (TIMEOUT_IS_EXPIRED(m->deadline) || ZK_CORE_USER_ABORTED()) return Fail(c, kTextTimeout);
      return 1;
    case 2: {
      if (c->initString[0] == 0) {
        c->modemStep = 4;
        return 1;
      }
      SendCommand(c, "AT", c->initString);
      m->deadline = TIMEOUT_MARK(1200, 0);
      c->modemStep = 3;
      return 1;
    }
    case 4: {
      if (!m->paused) {  // the step's own 50-tick pause comes first
        m->paused = 1;
        Pause(m, 50);
        return 1;
      }
      m->paused = 0;
      // Hayes commands: "ATDP" dials by pulse, "ATDT" by tone. A prefix "0," and the phone "123"
      // give "ATDT0,123" and CR.
      SendCommand(c, c->dialMode == 1 ? "ATDP" : "ATDT", c->dialPrefix, c->phone);
      m->deadline = TIMEOUT_MARK(3600, 0);
      c->modemStep = 5;
      return 1;
    }
    case 5: {
      if (!ReadByte(c, &b)) {
        if (TIMEOUT_IS_EXPIRED(m->deadline) || ZK_CORE_USER_ABORTED()) {
          SendText(c, PStr("\r"));  // stops the modem dialling
          return Fail(c, kTextTimeout);
        }
        return 1;
      }
      int first = -1;
      // The loop runs on after a match, and the test stands before "first < 0", because every
      // watcher must see every byte to keep its position right.
      for (int i = 0; i < 8; ++i)
        if (C_TEST_WF(&m->watch[i], b) && first < 0) first = i;
      if (first == 0 || first == 1) {
        C_RECEIVE_FLUSH(c);
        c->modemStep = -2;
        Progress(c, "Modems Connected");
        m->connected = 1;
        return 0;
      }
      // "BUSY" is watcher 4 and gives text 11. An OK, number 7, is passed over and the wait goes
      // on.
      if (first >= 2 && first <= 6) return Fail(c, kFailText[first]);
      return 1;
    }
    case -2:
      return 0;
    default:
      return -1;
  }
}

// Blocks until the modem has acknowledged each command, and gives 0 as soon as one wait fails or
// is aborted.
u8 _C_MODEM_PREPARE_ANSWER(C_CON* c) {
  C_MODEM* m = c->modemCtx;
  if (!m) return 0;
  std::memset(m, 0, sizeof *m);
  for (int i = 0; i < 4; ++i) C_SETUP_WF(&m->watch[i], kAnswerWatchers[i]);
  // The answer table has no OK entry, so the waits use this separate watcher.
  C_SETUP_WF(&m->ok, "OK\r\n");
  if (!WaitTicks(50)) return 0;
  C_RECEIVE_FLUSH(c);
  if (!SendAndWaitOk(c, PStr("AT\r"))) return 0;
  if (c->initString[0]) {
    SendCommand(c, "AT", c->initString);
    if (!WaitOk(c, 1200)) return 0;
  }
  if (!WaitTicks(50)) return 0;
  // S0=0 turns the modem's automatic answer off; _C_MODEM_CHECK_ANSWER then answers with "ATA"
  // itself.
  return SendAndWaitOk(c, PStr("ATS0=0\r"));
}

// Takes one byte per call and gives 1 only on the byte that completes a "CONNECT" line, so it has
// to be polled.
u8 _C_MODEM_CHECK_ANSWER(C_CON* c) {
  C_MODEM* m = c->modemCtx;
  u8 b;
  if (!m || !ReadByte(c, &b)) return 0;
  u8 done[4];
  for (int i = 0; i < 4; ++i) done[i] = C_TEST_WF(&m->watch[i], b);
  if (done[0] || done[1]) {
    Progress(c, "Modem Connected...");
    C_RECEIVE_FLUSH(c);
    m->answerSent = 0;
    m->connected = 1;
    m->lost = 0;
    return 1;
  }
  if (done[kRing]) {
    Progress(c, "Ring...");
    // A caller rings several times, but "ATA" goes out once; a "CONNECT" or "NO CARRIER" clears
    // the mark for the next call.
    if (!m->answerSent) {
      SendText(c, PStr("ATA\r"));
      m->answerSent = 1;
    }
  }
  if (done[kNoCarrier]) {
    Progress(c, "Connection failed, restoring modem...");
    m->answerSent = 0;
    m->connected = 0;
  }
  return 0;
}

// Scans received data for "NO CARRIER". The watcher keeps its place between calls, so the text is
// found even when split over two blocks. It gives 1 once per connection, because connected is
// cleared with it.
u8 _C_MODEM_CHECK_MODEM_MESSAGE(C_CON* c, const u8* bytes, u16 count) {
  C_MODEM* m = c->modemCtx;
  if (!m || !m->connected) return 0;
  for (u16 i = 0; i < count; ++i)
    if (C_TEST_WF(&m->watch[kNoCarrier], bytes[i])) {
      m->connected = 0;
      m->lost = 1;
      return 1;
    }
  return 0;
}

// Called until it gives 0, with modemStep set to 0 first: any step outside 0 to 3, such as the -2
// left by a successful dial, finishes at once without sending a command.
u8 _C_MODEM_HANGUP_LOOP(C_CON* c) {
  switch (c->modemStep) {
    case 0:
      gHANGUP_DEADLINE = TIMEOUT_MARK(180, 0);
      SendText(c, PStr("+++"));
      c->modemStep = 1;
      return 1;
    case 1:
    case 3:
      // The modem's replies are not read here; time alone leads on, from 1 to 2 and from 3 to the
      // end.
      if (TIMEOUT_IS_EXPIRED(gHANGUP_DEADLINE)) ++c->modemStep;
      return 1;
    case 2:
      gHANGUP_DEADLINE = TIMEOUT_MARK(600, 0);
      SendText(c, PStr("+++ATH0\r"));
      c->modemStep = 3;
      return 1;
    default:
      c->modemStep = -1;
      Progress(c, "Modems Disonnected");
      C_RECEIVE_FLUSH(c);
      return 0;
  }
}
