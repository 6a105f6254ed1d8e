// Helpers shared by the routing tests: a log listener that keeps its lines,
// and whole-file reads and writes.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/base.h"
#include "core/classes/logrouter.h"
#include "core/msg/msg.h"
#include "support/tempdir.h"

namespace routingtest {

using Bytes = std::vector<u8>;

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The ffmpeg command line, quiet, overwriting; its exit status.
inline int Ffmpeg(const std::string& args) {
  return zktest::RunShell("ffmpeg -nostdin -hide_banner -loglevel error -y " + args);
}

// The messages written so far (the queue is written out first); the ring is
// emptied.
struct CoreMessage {
  std::string module, text, tag;
  i32 code;
  u32 level;
};
inline std::vector<CoreMessage> CoreMessages() {
  while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
  u16 n = 0;
  const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
  auto text = [](const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); };
  std::vector<CoreMessage> out;
  for (u16 i = 0; i < n; ++i)
    out.push_back({text(ring[i].module), text(ring[i].text), text(ring[i].tag), ring[i].code, ring[i].level});
  ZK_CORE_MSG_RING_CLEAR();
  return out;
}

// Keeps every line routed to it as "Level: text"; the levels pass for every
// caller while it lives.
class Recorder : public CLogListener {
 public:
  explicit Recorder(ELogBitmap levels) { CLogRouter::m_pLogRouter->SetAllCrossPoints(levels); }
  ~Recorder() override { CLogRouter::m_pLogRouter->SetAllCrossPoints(eLogError); }
  void Log(const void*, const CRealTime&, const char* levelText, const char*, const char* text) override {
    m_Lines.push_back(std::string(levelText) + ": " + text);
  }
  std::vector<std::string> Matching(const std::string& prefix) const {
    std::vector<std::string> r;
    for (const std::string& l : m_Lines)
      if (l.rfind(prefix, 0) == 0) r.push_back(l);
    return r;
  }
  std::vector<std::string> m_Lines;
};

}  // namespace routingtest
