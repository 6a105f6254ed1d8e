// The written message line, the error window's ring, syslog and the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/date/date.h"
#include "core/msg/msg.h"
#include "core_support.h"

using namespace zkcore;

namespace {

class MsgTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // 16 Dec 2025 09:05:03, frame 12; the clock's microseconds give the ms.
    gNow = ZKT{SMPTE_MAKE(9, 5, 3, 12), 0};
    gNow.gdn = ZKT_GDN_1970 + 20438;
    gNowUs = 7000;
    // Dates as settings of day, month and year with "-" write them.
    saved = gDATE;
    gDATE.order = DT_ORDER_DMY;
    gDATE.separator = '-';
    gDATE.dayLeadingZero = gDATE.monthLeadingZero = 1;
  }
  void TearDown() override {
    gDATE = saved;
    CoreTest::TearDown();
  }
  DT_SETTINGS saved{};
};

TEST_F(MsgTest, TheLineFormat) {
  struct Case {
    const char* module;
    i32 code;
    const char* text;
    const char* tag;
    const char* line;
  } cases[] = {
      {"Module", 0, "", "", "16-12-2025 09:05:03:12.007 - Module"},
      {"Module", -43, "", "", "16-12-2025 09:05:03:12.007 - Module [-43]"},
      {"Module", 17, "the text", "", "16-12-2025 09:05:03:12.007 - Module [17] - the text"},
      {"[VDCP]", -1, "text", "TAG", "16-12-2025 09:05:03:12.007 - [VDCP] [-1] - text in TAG"},
      {nullptr, 0, "no module", "", "16-12-2025 09:05:03:12.007 - - - no module"},
  };
  for (const Case& c : cases) {
    gLines.clear();
    ZK_CORE_MESSAGE(c.module ? static_cast<const u8*>(PStr(c.module)) : nullptr, c.code, PStr(c.text), PStr(c.tag),
                    0, 1);
    Drain();
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0], c.line);
  }
  gLines.clear();
  ZK_CORE_ERROR(PStr(""), 5, nullptr);
  Drain();
  EXPECT_EQ(gLines[0], "16-12-2025 09:05:03:12.007 - No Info [5]");
  // A long text is cut at 255 characters.
  gLines.clear();
  ZK_CORE_ERROR(PStr("M"), 1, PStr(std::string(255, 'x').c_str()));
  Drain();
  EXPECT_EQ(gLines[0].size(), 255u);
}

TEST_F(MsgTest, OneMessageIsWrittenPerPassAndNoneAfterAQuit) {
  ZK_CORE_ERROR(PStr("a"), 1, nullptr);
  ZK_CORE_ERROR(PStr("b"), 2, nullptr);
  _ZK_CORE_ERROR_IDLE();
  EXPECT_EQ(gLines.size(), 1u);
  EXPECT_EQ(ZK_CORE_MSG_WAITING(), 1u);
  ap.running = 0;
  _ZK_CORE_ERROR_IDLE();
  EXPECT_EQ(gLines.size(), 1u);
  ap.running = 1;
  gCORE->muted = 1;
  ZK_CORE_ERROR(PStr("muted"), 3, nullptr);
  gCORE->muted = 0;
  Drain();
  EXPECT_EQ(gLines.size(), 2u);
}

TEST_F(MsgTest, TheRingFoldsRepeatsAndKeepsTheLast500) {
  gHookAnswer15 = 0;  // the hook lets the lines through to the ring
  for (int i = 0; i < 3; ++i) ZK_CORE_ERROR(PStr("Same"), 7, PStr("again"));
  Drain();
  u16 count = 0;
  const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(ring[0].repeat, 2);
  EXPECT_TRUE(ZK_CORE_MSG_CHANGES()->lastChanged);
  ZK_CORE_MSG_RING_CLEAR();
  for (int i = 1; i <= 501; ++i) ZK_CORE_ERROR(PStr("Row"), i, nullptr);
  Drain();
  ring = ZK_CORE_MSG_RING(&count);
  ASSERT_EQ(count, 500);
  EXPECT_EQ(ring[0].code, 2);  // the first row was dropped
  EXPECT_EQ(ring[499].code, 501);
  EXPECT_TRUE(ZK_CORE_MSG_CHANGES()->allChanged);
}

TEST_F(MsgTest, ALineTheHookConsumesReachesNeitherRingNorSyslog) {
  gHookAnswer15 = 1;
  testing::internal::CaptureStderr();
  ZK_CORE_ERROR(PStr("Consumed"), -1, PStr("x"));
  Drain();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  u16 count = 9;
  ZK_CORE_MSG_RING(&count);
  EXPECT_EQ(count, 0);
}

TEST_F(MsgTest, ErrorsGoToSyslogWithPercentSignsIntactAndOtherLinesToStandardError) {
  gHookAnswer15 = 0;
  std::memcpy(ap.appName, PStr("zk-msg-test"), 12);
  testing::internal::CaptureStderr();
  ZK_CORE_MESSAGE(PStr("Disk"), -36, PStr("100% full %s %n"), PStr("IO"), ZK_MSG_FLAG_LOG_NEVER, 0);
  ZK_CORE_ERROR(PStr("Info"), 0, PStr("fine"));
  Drain();
  const std::string err = testing::internal::GetCapturedStderr();
  // syslog's copy to standard error carries the identity and the text.
  EXPECT_NE(err.find("zk-msg-test"), std::string::npos) << err;
  EXPECT_NE(err.find("Disk [-36] 100% full %s %n in IO"), std::string::npos) << err;
  // Without a GUI the other line is written to standard error once.
  EXPECT_NE(err.find("16-12-2025 09:05:03:12.007 - Info - fine\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("Disk [-36] - 100%"), std::string::npos) << "an error is written once, by syslog";
}

// A flood of one module's text: the first line is written, the repeats of
// each second go out as one line with their count, the error window's ring
// folds them all; the same text of another module is its own line. Bytes a
// peer put into a text are written as \xNN.
TEST_F(MsgTest, RepeatsAreCountedIntoOneLineASecondAndPeerBytesArePrintable) {
  gHookAnswer15 = 0;
  // What earlier messages are still counted for is over two seconds on.
  for (int i = 0; i < 2; ++i) {
    ZKT_ADD_SECONDS(&gNow, 1);
    _ZK_CORE_ERROR_IDLE();
  }
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1000; ++i) ZK_CORE_ERROR(PStr("Flood"), 3, PStr("same"));
  ZK_CORE_ERROR(PStr("Other"), 3, PStr("same"));
  Drain();
  _ZK_CORE_ERROR_IDLE();  // within the second: nothing more
  ZKT_ADD_SECONDS(&gNow, 1);
  _ZK_CORE_ERROR_IDLE();  // the second is over: the count
  for (int i = 0; i < 5; ++i) ZK_CORE_ERROR(PStr("Flood"), 3, PStr("same"));
  Drain();
  ZKT_ADD_SECONDS(&gNow, 1);
  _ZK_CORE_ERROR_IDLE();
  ZK_CORE_ERROR(PStr("Peer"), 4, PStr("got \x01\x1b[2J\x7f" "end"));
  Drain();
  const std::string err = testing::internal::GetCapturedStderr();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("- Flood [3] - same\n"), 1u) << err;
  EXPECT_EQ(count("- Flood [3] - same (999 more like it)\n"), 1u) << err;
  EXPECT_EQ(count("- Flood [3] - same (5 more like it)\n"), 1u) << err;
  EXPECT_EQ(count("- Other [3] - same\n"), 1u) << err;
  EXPECT_EQ(count("Flood"), 3u) << err;
  EXPECT_EQ(count("- Peer [4] - got \\x01\\x1B[2J\\x7Fend\n"), 1u) << err;
  u16 rows = 0;
  const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&rows);
  ASSERT_GE(rows, 1);
  EXPECT_EQ(ring[0].repeat, 999);
}

TEST_F(MsgTest, WhichLinesTheMainLogTakes) {
  struct Case {
    u8 logAll;
    i32 code;
    u32 flags;
    u8 toLog;
  } cases[] = {
      {0, 0, 0, 0}, {0, 0, 4, 1}, {0, -43, 0, 1}, {0, -43, 8, 0}, {0, 5, 4 | 8, 0}, {1, 0, 0, 1}, {1, 0, 8, 0},
  };
  for (const Case& c : cases) {
    gCORE->logAll = c.logAll;
    EXPECT_EQ(_ZK_CORE_MSG_TO_LOG(c.code, c.flags), c.toLog) << int(c.logAll) << " " << c.code << " " << c.flags;
  }
  gCORE->logAll = 0;
}

TEST_F(MsgTest, ANewMessageIsDroppedWhenMoreThan5000Wait) {
  for (u32 i = 0; i < ZK_MSG_QUEUE_LIMIT + 5; ++i) ZK_CORE_ERROR(PStr("Flood"), i32(i), nullptr);
  EXPECT_EQ(ZK_CORE_MSG_WAITING(), ZK_MSG_QUEUE_LIMIT + 1);
  _ZK_CORE_ERROR_IDLE();
  ZK_CORE_ERROR(PStr("Flood"), -1, nullptr);  // 5000 wait again: taken
  EXPECT_EQ(ZK_CORE_MSG_WAITING(), ZK_MSG_QUEUE_LIMIT + 1);
  Drain();
  EXPECT_EQ(gLines.back(), "16-12-2025 09:05:03:12.007 - Flood [-1]");
}

TEST_F(MsgTest, MessagesFromManyThreadsAllArrive) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i) ZK_CORE_ERROR(PStr("Worker"), t * 1000 + i, nullptr);
    });
  for (auto& t : ts) t.join();
  Drain();
  EXPECT_EQ(gLines.size(), 1600u);
}

TEST_F(MsgTest, DebugMessagesNeedARunningCore) {
  ZK_CORE_DEBUG(PStr("Dbg"), 1, PStr("t"), "abc", 3);
  gCORE->exiting = 1;
  ZK_CORE_DEBUG(PStr("Dbg"), 2, PStr("t"), nullptr, 0);
  gCORE->exiting = 0;
  Drain();
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find("Dbg [1] - t"), std::string::npos);
}

}  // namespace
