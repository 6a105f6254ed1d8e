// Helpers shared by the routing tests: a log listener that keeps its lines,
// and whole-file reads and writes.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/base.h"
#include "core/classes/logrouter.h"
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
