// The message queue, the written line, the error window's ring and syslog.
#include "core/msg/msg.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/date/date.h"
#include "core/log/log.h"
#include "core/msg/queue.h"
#include "core/num/num.h"

// Repeats of a message (module, code, text and tag the same) within a second
// of its written line are counted, not written; the count goes out as one line when the second is
// over, and counting goes on while they keep coming.
struct ZK_MSG_HELD {
  ZKT windowEnd;
  u32 count;
  ZK_MESSAGE_REC last;
};
// Messages counted at once; further new ones are written as they come (a
// peer that varies its text gets no table of its own).
constexpr size_t kHeldPairs = 256;

struct ZK_MSG_STATE {
  ZK_MSG_QUEUE queue;
  std::map<std::string, ZK_MSG_HELD> held;
  ZK_MESSAGE_REC* ring = nullptr;  // made on the first written message
  u16 ringCapacity = ZK_MSG_RING_CAPACITY;
  u16 ringCount = 0;
  ZK_MSG_CHANGES changes{};
};

namespace {

void CopyP(u8* dst, u32 capacity, const u8* src) {
  u32 n = (src && src[0]) ? src[0] : 0;
  if (n > capacity) n = capacity;
  if (n) std::memcpy(dst + 1, src + 1, n);
  dst[0] = u8(n);
}

bool SameP(const u8* a, const u8* b) { return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0; }

std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A text for a line: control characters (a peer's bytes among them) are
// shown as \xNN, so that no line of the log is broken or rewritten by them.
std::string Printable(const u8* p) {
  std::string s;
  for (u32 i = 1; i <= p[0]; ++i) {
    const u8 c = p[i];
    if (c < 0x20 || c == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    } else {
      s += char(c);
    }
  }
  return s;
}

bool Writing() { return gCORE && ap.running && !gCORE->exiting && !gCORE->muted; }

// The time part of a line: "ddmmyyyy HH:MM:SS:FF" by the time library's
// pattern formatter.
// The date as the application's date settings write a short date (their
// order, separator and leading zeros), then the time of day.
std::string FormatTime(const ZKT& t) {
  DT_DATE d{};
  d.gdn = t.gdn;
  DT_GDN_TO_DATE(&d);
  u8 date[256];
  DT_DATE_TO_STRING(&d, 0, date);
  u8 time[256];
  ZKT_TO_FORMAT_STRING(&t, PStr("HH:MM:SS:FF"), time);
  return S(date) + " " + S(time);
}

void Syslog(const ZK_MESSAGE_REC& m) {
  std::string s = Printable(m.module);
  s.append(" [").append(std::to_string(m.code)).append("]");
  if (m.text[0]) s.append(" ").append(Printable(m.text));
  if (m.tag[0]) s.append(" in ").append(Printable(m.tag));
  std::string ident = S(ap.appName);
  // LOG_PID | LOG_NDELAY | LOG_PERROR, facility user; priority 37 (the
  // authorization facility at notice). The text is an argument, never the
  // format, so '%' reaches the log as it is.
  openlog(ident.c_str(), 0x29, LOG_USER);
  syslog(37, "%s", s.c_str());
  closelog();
}

void Ring(ZK_MSG_STATE* st, const ZK_MESSAGE_REC& m) {
  if (!st->ring) st->ring = new (std::nothrow) ZK_MESSAGE_REC[ZK_MSG_RING_CAPACITY];
  if (!st->ring) return;
  if (st->ringCount) {
    ZK_MESSAGE_REC& last = st->ring[st->ringCount - 1];
    if (last.code == m.code && SameP(last.text, m.text) && SameP(last.tag, m.tag) && SameP(last.module, m.module)) {
      last.time = m.time;
      last.ms = m.ms;
      ++last.repeat;
      st->changes.lastChanged = 1;
      return;
    }
  }
  if (st->ringCount == st->ringCapacity) {
    std::memmove(st->ring, st->ring + 1, sizeof(ZK_MESSAGE_REC) * (st->ringCount - 1u));
    st->ring[st->ringCount - 1] = m;
    st->changes.allChanged = 1;
  } else {
    st->ring[st->ringCount++] = m;
    st->changes.rowsAdded = 1;
  }
}

// The written forms of a message: syslog, the main log and standard error.
void WriteOut(const ZK_MESSAGE_REC& m) {
  u8 line[256];
  _ZK_CORE_MSG_LINE(&m, line);
  if (m.code < 0) Syslog(m);
  if (gCORE->mainLogId && _ZK_CORE_MSG_TO_LOG(m.code, m.flags)) {
    // The line and its end: a text file for people, so a line feed as the
    // host's tools expect; a line of 255 characters gives up its last one,
    // lest it run into the next line of the file.
    u8 withEnd[256];
    std::memcpy(withEnd, line, 256);
    if (withEnd[0] == 255) withEnd[0] = 254;
    withEnd[++withEnd[0]] = '\n';
    ZK_LOG_WRITE_STRING(gCORE->mainLogId, withEnd);
  }
  // Without a GUI the operator reads standard error: errors reach it through
  // syslog's copy, every other line is written there once.
  if (m.code >= 0 && !ZK_CORE_HAS_GUI()) std::fprintf(stderr, "%s\n", S(line).c_str());
}

// Identical messages: the same module, code, text and tag.
std::string HeldKey(const ZK_MESSAGE_REC& m) {
  return S(m.module) + '\0' + std::to_string(m.code) + '\0' + S(m.text) + '\0' + S(m.tag);
}

// Writes the count of every pair whose second ended by now (all of them
// without a time); a pair that had repeats counts on for another second, one
// that had none is forgotten.
void FlushHeld(ZK_MSG_STATE* st, const ZKT* now) {
  for (auto it = st->held.begin(); it != st->held.end();) {
    ZK_MSG_HELD& h = it->second;
    if (now && !ZKT_AFTER(now, &h.windowEnd)) {
      ++it;
      continue;
    }
    if (!h.count) {
      it = st->held.erase(it);
      continue;
    }
    ZK_MESSAGE_REC summary = h.last;
    std::string text = S(h.last.text) + " (" + std::to_string(h.count) + " more like it)";
    if (text.size() > 255) text.resize(255);
    summary.text[0] = u8(text.size());
    std::memcpy(summary.text + 1, text.data(), text.size());
    WriteOut(summary);
    h.count = 0;
    if (now) {
      h.windowEnd = *now;
      ZKT_ADD_SECONDS(&h.windowEnd, 1);
      ++it;
    } else {
      it = st->held.erase(it);
    }
  }
}

// Writes one message: line, application hook, error window, ring, then its
// written forms unless it repeats a line of the last second.
void Push(const ZK_MESSAGE_REC& m) {
  if (!Writing()) return;
  u8 line[256];
  _ZK_CORE_MSG_LINE(&m, line);
  if (ZK_CORE_APP_HOOK(15, u32(m.code) & 0xFFFF, 0, uintptr_t(i16(m.code)), uintptr_t(i16(m.code)),
                       uintptr_t(line)))
    return;
  if (gCORE->errorWindowEnabled && ZK_CORE_HAS_GUI()) {
    if (!ap.errorWindow && gZK_GUI.errorWindowCreate) gZK_GUI.errorWindowCreate();
    if (m.code < 0 && gZK_GUI.errorWindowVisible && !gZK_GUI.errorWindowVisible() && gZK_GUI.errorWindowShow)
      gZK_GUI.errorWindowShow();
  }
  ZK_MSG_STATE* st = gCORE->msg;
  Ring(st, m);
  FlushHeld(st, &m.time);
  const std::string key = HeldKey(m);
  if (auto it = st->held.find(key); it != st->held.end()) {
    ++it->second.count;
    it->second.last = m;
    return;
  }
  if (st->held.size() < kHeldPairs) {
    ZK_MSG_HELD h{m.time, 0, m};
    ZKT_ADD_SECONDS(&h.windowEnd, 1);
    st->held.emplace(key, h);
  }
  WriteOut(m);
}

void CloseMainLog() {
  if (!gCORE || !gCORE->mainLogId) return;
  // Synchronous: the lines handed to the log are in the file when this
  // returns, whatever runs after it.
  ZK_LOG_DISPOSE(gCORE->mainLogId, 0);
  gCORE->mainLogId = 0;
}

}  // namespace

u8 _ZK_CORE_MSG_TO_LOG(i32 code, u32 flags) {
  const bool all = gCORE && gCORE->logAll;
  return ((all || code < 0 || (flags & ZK_MSG_FLAG_LOG_ALWAYS)) && !(flags & ZK_MSG_FLAG_LOG_NEVER)) ? 1 : 0;
}

void _ZK_CORE_MSG_LINE(const ZK_MESSAGE_REC* m, u8* out) {
  const std::string stamp = FormatTime(m->time);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03u", unsigned(m->ms % 1000));
  std::string s(stamp);
  s.append(ms).append(" - ").append(Printable(m->module));
  if (m->code != 0) s.append(" [").append(std::to_string(m->code)).append("]");
  if (m->text[0]) s.append(" - ").append(Printable(m->text));
  if (m->tag[0]) s.append(" in ").append(Printable(m->tag));
  if (s.size() > 255) s.resize(255);
  out[0] = u8(s.size());
  std::memcpy(out + 1, s.data(), s.size());
}

void ZK_CORE_MESSAGE(const u8* module, i32 code, const u8* text, const u8* tag, u32 flags, u32 level) {
  // Messages made before the core record exists, or while muted, are dropped.
  if (!gCORE || !gCORE->msg || gCORE->muted) return;
  ZK_MESSAGE_REC m{};
  const u32 us = ZK_ASYNC_CLOCK_TIME(&m.time);
  m.ms = u16(us / 1000);
  m.code = code;
  if (module && module[0]) CopyP(m.module, 255, module);
  else CopyP(m.module, 255, PStr("-"));
  CopyP(m.text, 255, text);
  CopyP(m.tag, 15, tag);
  m.flags = flags;
  m.level = level;
  gCORE->msg->queue.Push(m, ZK_MSG_QUEUE_LIMIT);
}

void ZK_CORE_ERROR(const u8* module, i32 code, const u8* text) {
  static const PStr kNoInfo("No Info");
  const u8* mod = (module && module[0]) ? module : static_cast<const u8*>(kNoInfo);
  ZK_CORE_MESSAGE(mod, code, text, nullptr, 0, code < 0 ? ZK_MSG_LEVEL_ERROR : ZK_MSG_LEVEL_INFO);
}

void ZK_CORE_DEBUG(const u8* module, i32 code, const u8* text, const void* data, u32 length) {
  if (!Writing()) return;
  ZK_CORE_ERROR(module, code, text);
  if (data && ap.errorWindow && gCORE->errorWindowEnabled) DUMP_DATA(data, length, ap.errorWindow);
}

void ZK_CORE_ERROR_WIND_SETUP(u8 on) {
  if (_ZK_CORE_MAKE()) gCORE->errorWindowEnabled = on ? 1 : 0;
}

void ZK_CORE_ERROR_FILE_SETUP(const void* logSettings, u8 allMessages) {
  if (!_ZK_CORE_MAKE()) return;
  // Counts of the old log's lines go to it before it closes.
  if (gCORE->msg) FlushHeld(gCORE->msg, nullptr);
  CloseMainLog();
  gCORE->logAll = allMessages ? 1 : 0;
  gCORE->mainLogId = ZK_LOG_NEW(static_cast<const ZK_LOG_SETTINGS*>(logSettings));
}

void _ZK_CORE_ERROR_MAKE() {
  if (gCORE && !gCORE->msg) gCORE->msg = new (std::nothrow) ZK_MSG_STATE();
}

void _ZK_CORE_ERROR_IDLE() {
  if (!gCORE || !gCORE->msg) return;
  ZK_MESSAGE_REC m;
  if (!Writing()) return;
  if (gCORE->msg->queue.Pop(&m)) {
    Push(m);
  } else if (!gCORE->msg->held.empty()) {
    ZKT now{};
    ZK_ASYNC_CLOCK_TIME(&now);
    FlushHeld(gCORE->msg, &now);
  }
}

void _ZK_CORE_ERROR_KILL() {
  // Counts still open go out before the log closes.
  if (gCORE && gCORE->msg) FlushHeld(gCORE->msg, nullptr);
  if (gZK_GUI.errorWindowClose && ap.errorWindow) gZK_GUI.errorWindowClose();
  CloseMainLog();
}

u32 ZK_CORE_MSG_WAITING() { return (gCORE && gCORE->msg) ? gCORE->msg->queue.Count() : 0; }

const ZK_MESSAGE_REC* ZK_CORE_MSG_RING(u16* count) {
  if (count) *count = (gCORE && gCORE->msg) ? gCORE->msg->ringCount : 0;
  return (gCORE && gCORE->msg) ? gCORE->msg->ring : nullptr;
}

ZK_MSG_CHANGES* ZK_CORE_MSG_CHANGES() { return (gCORE && gCORE->msg) ? &gCORE->msg->changes : nullptr; }

void ZK_CORE_MSG_RING_CLEAR() {
  if (!gCORE || !gCORE->msg) return;
  gCORE->msg->ringCount = 0;
  gCORE->msg->changes.allChanged = 1;
}
