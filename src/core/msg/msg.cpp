// First form of the message functions: each message is written at once to
// standard error as "module [code] - text in tag". The queue, the error
// window's ring, syslog and the log file join as the core grows.
#include "core/msg/msg.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex gMsgWriteLock;

std::string FromP(const u8* p) {
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

}  // namespace

void ZK_CORE_MESSAGE(const u8* module, i32 code, const u8* text, const u8* tag, u32 /*flags*/, u32 /*level*/) {
  std::string line = FromP(module);
  if (line.empty()) line = "-";
  if (code != 0) line += " [" + std::to_string(code) + "]";
  std::string t = FromP(text);
  if (!t.empty()) line += " - " + t;
  std::string g = FromP(tag);
  if (!g.empty()) line += " in " + g;
  std::lock_guard<std::mutex> lock(gMsgWriteLock);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void ZK_CORE_ERROR(const u8* module, i32 code, const u8* text) {
  static const PStr kNoInfo("No Info");
  const u8* m = (module && module[0]) ? module : static_cast<const u8*>(kNoInfo);
  ZK_CORE_MESSAGE(m, code, text, nullptr, 0, code < 0 ? ZK_MSG_LEVEL_ERROR : ZK_MSG_LEVEL_INFO);
}

void ZK_CORE_DEBUG(const u8* module, i32 code, const u8* text, const void* /*data*/, u32 /*length*/) {
  ZK_CORE_ERROR(module, code, text);
}

void _ZK_CORE_ERROR_MAKE() {}
void _ZK_CORE_ERROR_IDLE() {}
void _ZK_CORE_ERROR_KILL() {}
