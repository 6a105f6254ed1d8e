// Shared by the media-file tests: a clean core with a fake framework clock,
// a recording owner hook, idle passes driven by the test, and real files in
// a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/core_support.h"
#include "core/tfile_support.h"
#include "media/dff/dff.h"
#include "support/tempdir.h"

namespace zkmedia {

// One owner message as the hook saw it.
struct Msg {
  u32 message;
  uintptr_t p2;
  u32 p3, p4;
  uintptr_t p5;
  i32 status;
  u32 userWord;
  bool hasMetadata;
  MEDIA_FRAME_METADATA metadata;
  u32 jobUser;
  bool onMain;
};

inline std::mutex gMsgLock;
inline std::vector<Msg> gMsgs;
inline std::thread::id gMainThread;

inline u32 Recorder(DFF_FILE*, u32 message, uintptr_t p2, u32 p3, u32 p4, uintptr_t p5, i32 status, MEM_OBJ*,
                    u32 userWord, const MEDIA_FRAME_METADATA* metadata, u32 jobUser) {
  Msg m{message, p2, p3, p4, p5, status, userWord, metadata != nullptr, {}, jobUser,
        std::this_thread::get_id() == gMainThread};
  if (metadata) m.metadata = *metadata;
  std::lock_guard<std::mutex> g(gMsgLock);
  gMsgs.push_back(m);
  return 1;
}

inline std::vector<u32> Messages() {
  std::lock_guard<std::mutex> g(gMsgLock);
  std::vector<u32> out;
  for (const Msg& m : gMsgs) out.push_back(m.message);
  return out;
}

inline std::vector<Msg> MessagesOf(u32 message) {
  std::lock_guard<std::mutex> g(gMsgLock);
  std::vector<Msg> out;
  for (const Msg& m : gMsgs)
    if (m.message == message) out.push_back(m);
  return out;
}

inline size_t CountOf(u32 message) { return MessagesOf(message).size(); }

// One pass of what the main loop would run for the layer.
inline void Pass() {
  _ZK_FS_FILE_IDLE(0);
  _ZK_ASYNC_TASKS(0);
}

// Passes until the condition holds (at most 60 s of real time).
inline bool PumpUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    Pass();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline u32 Be32At(const std::string& s, size_t at) {
  return u32(u8(s[at])) << 24 | u32(u8(s[at + 1])) << 16 | u32(u8(s[at + 2])) << 8 | u8(s[at + 3]);
}

// Runs a command and gives its standard output.
inline std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class DffTest : public zkcore::CoreTest {
 protected:
  void SetUp() override {
    zkcore::CoreTest::SetUp();
    _ZK_ASYNC_INIT();
    gMainThread = std::this_thread::get_id();
    std::lock_guard<std::mutex> g(gMsgLock);
    gMsgs.clear();
  }
  void TearDown() override {
    zkcore::SettleFiles();
    ZK_FS_FILE_SET_IO(nullptr);
    zkcore::CoreTest::TearDown();
  }
  std::string Path(const std::string& name) const { return dir_.str() + "/" + name; }
  ZK_FSPEC Location(const std::string& name) const {
    ZK_FSPEC s;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(Path(name).c_str(), &s));
    return s;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  // Closes and runs passes until the file's message 5.
  void CloseAndWait(DFF_FILE** f, u32 flags = 0) {
    const size_t closed = CountOf(DFF_MSG_CLOSED);
    ASSERT_EQ(DFF_CLOSE(f, flags), 1);
    EXPECT_EQ(*f, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return CountOf(DFF_MSG_CLOSED) > closed; }));
  }
  std::vector<std::string> LinesWith(const std::string& text) {
    zkcore::Drain();
    std::vector<std::string> out;
    for (const std::string& l : zkcore::gLines)
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }
  zktest::TempDir dir_;
};

// A description of 16-bit PCM audio.
inline _DEF_DATADESCRIPTION_ AudioDesc(OSTYPE audioFormat, u16 channels, u32 rate, u16 bits = 16) {
  _DEF_DATADESCRIPTION_ d{};
  d.size = DEF_DATADESCRIPTION_SIZE;
  d.kind = DEF_KIND_AUDIO;
  d.format = FOURCC("radi");
  d.audioFormat = audioFormat;
  d.channels = channels;
  d.bitsPerSample = bits;
  d.sampleRate = rate;
  return d;
}

}  // namespace zkmedia
