// The KONA card layer: board scan, claims, channel open and close, disposal,
// buffer sizes and the capture routing.
#include <unistd.h>

#include <atomic>

#include "capture/kona/kona.h"
#include "core/prefs/prefs.h"
#include "platform/loop/loop.h"
#include "kona_support.h"

namespace {

// Callback counts, one slot for each value of refcon & 3. They are atomic because the worker
// raises them while the test reads them; the order list needs the mutex instead, as push_back may
// move its storage.
std::atomic<u32> gCalls[4];
std::mutex gOrderLock;
std::vector<u32> gOrder;

// Leaves the captured data alone and notes the call twice: as a count, and as the full refcon in
// gOrder, from which the calling order of shared channels can be read.
void* CountingCapture(void*, u32*, u32 refcon, void**, u32*, SMPTERec*, u8*, _AJA_CNTRL_MD_*) {
  ++gCalls[refcon & 3];
  std::lock_guard<std::mutex> lock(gOrderLock);
  gOrder.push_back(refcon);
  return nullptr;
}

// 699840 bytes of one value. It has static storage, so the pointer BlankPlayout returns stays
// valid after the callback ends.
std::vector<u8> gFrame(720 * 486 * 2, 0x40);
void* BlankPlayout(void*, u32* bytes, u32 refcon, void**, u32* audioBytes, SMPTERec*, u8*, _AJA_CNTRL_MD_*) {
  ++gCalls[refcon & 3];
  *bytes = u32(gFrame.size());
  *audioBytes = 0;
  return gFrame.data();
}

// The counters and the list outlive a test, so KonaLayer::SetUp clears them before the next one
// opens a channel.
void ClearCalls() {
  for (auto& c : gCalls) c = 0;
  std::lock_guard<std::mutex> lock(gOrderLock);
  gOrder.clear();
}

KONA_SIM_INPUT Signal(u32 vf) {
  KONA_SIM_INPUT in;
  in.signal = 1;
  in.videoFormat = vf;
  return in;
}

}  // namespace

class KonaLayer : public KonaTest {
 protected:
  void SetUp() override {
    KonaTest::SetUp();
    ClearCalls();
  }
};

TEST_F(KonaLayer, TheScanFillsTheTableAndCountsEveryBoardFound) {
  struct Case {
    u32 boards;
    u16 entries;
  };
  // Twelve boards against ten entries shows the limit of the table: the first message still
  // reports 12, while the entries and the "Board #" lines stop at 10.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{12, 10}}) {
    CloseAll();
    std::vector<KONA_SIM_BOARD> boards;
    // Board 1 is a KONA2, so one entry in a longer table must show one frame store where its
    // neighbours show two.
    for (u32 i = 0; i < c.boards; ++i) boards.push_back({i == 1 ? u32(BOARD_ID_KONA2) : u32(BOARD_ID_KONA3)});
    KONA_SIM_CONFIGURE({boards, {6, 0x50, 0, 0}, "", 0});
    _AJA_CNTRL_INFO_ info;
    // Filled with junk, so a count of 0 for no boards must have been written by the scan.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(AJA_CNTRL_INIT(&info, nullptr), 1);
    EXPECT_EQ(info.count, c.entries);
    const auto m = Messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0].module, "Number of KONA Boards installed is:");
    EXPECT_EQ(m[0].code, i32(c.boards));
    EXPECT_EQ(Count(m, "Board #"), c.entries);
    for (u16 i = 0; i < c.entries; ++i) {
      EXPECT_EQ(info.boards[i].boardNumber, i);
      EXPECT_EQ(info.boards[i].audioChannels, 8u);
      EXPECT_EQ(info.boards[i].frameStores, i == 1 ? 1u : 2u);
    }
    // Guards the index: with no entries, count - 1 would lie before the table.
    if (c.entries) {
      EXPECT_EQ(info.boards[c.entries - 1].boardID, u32(BOARD_ID_KONA3));
    }
  }
}

TEST_F(KonaLayer, SettingsComeFromTheStoredRecordOverTheDefaults) {
  // No record has been stored in this fresh folder yet, so these are the defaults that SetUp's
  // AJA_CNTRL_INIT put in place.
  EXPECT_FLOAT_EQ(gGLOBALKONASETUP.discontinuityLevel, 10.5f);
  EXPECT_EQ(gGLOBALKONASETUP.vbiCompensation, 10);
  _AJA_CNTRL_SETUP_ stored{};
  stored.options = 0x1F;
  stored.discontinuityLevel = 0;  // a card takes 10.5 for it
  stored.hTiming = -3000;
  stored.vTiming = 12;
  stored.vbiCompensation = 7;
  ASSERT_TRUE(FT_PREFS_WRITE(&stored, sizeof stored, PStr("Global KONA Settings"), nullptr, FT_PATH_APP_SETTINGS, nullptr));
  EXPECT_EQ(tree.Read("Kona Test Settings/Global KONA Settings.intel").size(), 84u);
  // The second init names a kernel driver, but the stored record has an empty name. The empty name
  // found below shows that the record is applied after the argument.
  ASSERT_EQ(AJA_CNTRL_INIT(&gAJAINFO, PStr("konadriver")), 1);
  EXPECT_EQ(gGLOBALKONASETUP.options, 0x1Fu);
  EXPECT_EQ(gGLOBALKONASETUP.hTiming, -3000);
  EXPECT_EQ(gGLOBALKONASETUP.vbiCompensation, 7);
  EXPECT_EQ(gGLOBALKONASETUP.kernelDriver[0], 0);  // the stored record wins
  _AJA_CNTRL_CHANNEL_* ch = Open(1, 0, 1, 1, 33, CountingCapture, 0);
  ASSERT_TRUE(ch);
  EXPECT_FLOAT_EQ(ch->card->setup.discontinuityLevel, 10.5f);
}

// A claim belongs to the board, not to a channel: three channels on two stores make one claim, and
// it must stand until the last of them closes.
TEST_F(KonaLayer, OneBoardIsClaimedOnceAndGivenBackWithItsLastCard) {
  _AJA_CNTRL_CHANNEL_* capture = Open(1, 0, 1, 1, 33, CountingCapture, 1);
  _AJA_CNTRL_CHANNEL_* playout = Open(0, 0, 2, 1, 33, BlankPlayout, 2);
  ASSERT_TRUE(capture && playout);
  Run();
  KONA_SIM_BOARD_STATE b = KONA_SIM_GET_BOARD(0);
  EXPECT_EQ(b.claims, 1u);
  EXPECT_EQ(b.claimApp, FOURCC("vqlx"));
  EXPECT_EQ(b.claimPid, i32(getpid()));
  EXPECT_EQ(b.everyFrameMode, 2u);
  auto m = Messages();
  EXPECT_EQ(Count(m, "Initalizing Board"), 1u);

  // A second playout on the store: null; a second capture shares the card.
  EXPECT_EQ(Open(0, 0, 2, 1, 33, BlankPlayout, 3), nullptr);
  _AJA_CNTRL_CHANNEL_* capture2 = Open(1, 0, 1, 1, 33, CountingCapture, 3);
  ASSERT_TRUE(capture2);
  EXPECT_EQ(capture2->card, capture->card);

  Close(capture);
  EXPECT_EQ(KONA_SIM_GET_BOARD(0).claimApp, FOURCC("vqlx"));
  Close(capture2);
  EXPECT_EQ(KONA_SIM_GET_BOARD(0).claimApp, FOURCC("vqlx"));
  Close(playout);
  b = KONA_SIM_GET_BOARD(0);
  EXPECT_EQ(b.claimApp, 0u);
  EXPECT_EQ(b.everyFrameMode, 0u);
  EXPECT_EQ(gKONAS, nullptr);
  EXPECT_EQ(KONA_SIM_CARD_OBJECTS(), 0u);
  m = Messages();
  EXPECT_EQ(Count(m, "De-Initalizing Board"), 1u);
}

// Refcon 2 is opened before refcon 1, so the expected order 2, 1, 2, 1 cannot come from sorting by
// refcon.
TEST_F(KonaLayer, SharedCaptureCallsItsCallbacksInOpenOrder) {
  KONA_SIM_SET_INPUT(0, 1, Signal(33));
  ASSERT_TRUE(Open(1, 0, 1, 1, 33, CountingCapture, 2));
  ASSERT_TRUE(Open(1, 0, 1, 1, 33, CountingCapture, 1));
  Run();
  Step(40, 33);
  // Held to the end of the test body and released before TearDown, whose closing steps may call
  // the callback, which takes the same lock.
  std::lock_guard<std::mutex> lock(gOrderLock);
  ASSERT_GE(gOrder.size(), 4u);
  for (size_t i = 0; i < gOrder.size(); ++i) EXPECT_EQ(gOrder[i], i % 2 ? 1u : 2u) << i;
}

TEST_F(KonaLayer, TheDriverMinimumIsSixFive) {
  struct Case {
    NumVersion v;
    bool taken;
  };
  // The minor number is BCD, so 0x49 is 6.4.9 and 0x50 is 6.5.0. Version 7.0 has a smaller minor
  // byte than 0x50 and must still be taken, so the major number has to be compared first.
  for (const Case c : {Case{{6, 0x49, 0, 0}, false}, Case{{6, 0x50, 0, 0}, true}, Case{{7, 0x00, 0, 0}, true}}) {
    CloseAll();
    Start({{BOARD_ID_KONA3}}, c.v);
    _AJA_CNTRL_CHANNEL_* ch = Open(0, 0, 1, 1, 33, BlankPlayout, 0);
    EXPECT_EQ(ch != nullptr, c.taken);
    const auto m = Messages();
    EXPECT_EQ(Count(m, "KONA Driver Version to low, need 6.5.x at least"), c.taken ? 0u : 1u);
    if (!c.taken) {
      EXPECT_EQ(gKONAS, nullptr);
      EXPECT_EQ(KONA_SIM_CARD_OBJECTS(), 0u);
      EXPECT_EQ(KONA_SIM_GET_BOARD(0).claims, 0u);
    }
  }
}

TEST_F(KonaLayer, ARefusedClaimFailsTheOpenSilently) {
  // This object holds the stream under another code while the layer tries to open the board. It is
  // also the one card object still counted at the end.
  CNTV2Card other(0, false, BOARDTYPE_KONA, nullptr);
  ASSERT_TRUE(other.AcquireStreamForApplication(FOURCC("othr"), 1));
  EXPECT_EQ(Open(0, 0, 1, 1, 33, BlankPlayout, 0), nullptr);
  EXPECT_EQ(gKONAS, nullptr);
  EXPECT_EQ(Count(Messages(), "KONA Driver Version to low, need 6.5.x at least"), 0u);
  EXPECT_EQ(KONA_SIM_CARD_OBJECTS(), 1u);
}

TEST_F(KonaLayer, ClosingOneOfTwoChannelsKeepsTheWorkerAndTheLastStopsItFirst) {
  KONA_SIM_SET_INPUT(0, 1, Signal(33));
  _AJA_CNTRL_CHANNEL_* a = Open(1, 0, 1, 1, 33, CountingCapture, 1);
  _AJA_CNTRL_CHANNEL_* b = Open(1, 0, 1, 1, 33, CountingCapture, 2);
  Run();
  Step(30, 33);
  Close(a);
  // Read after Close(a), whose own clock steps may have added calls, so the growth seen below
  // comes from the ten fields alone.
  const u32 before = gCalls[2];
  Step(10, 33);
  EXPECT_GT(gCalls[2].load(), before);  // still captured
  EXPECT_EQ(KONA_SIM_CARD_OBJECTS(), 1u);
  Close(b);
  // The worker ended (its card object is gone) before the board was released.
  EXPECT_EQ(KONA_SIM_CARD_OBJECTS(), 0u);
  EXPECT_EQ(gKONAS, nullptr);
  EXPECT_EQ(KONA_SIM_GET_BOARD(0).claimApp, 0u);
  EXPECT_EQ(Count(Messages(), "KONA Thread completed with an error"), 0u);
}

TEST_F(KonaLayer, ACancelledDisposalLeavesTheCardToTheWorkersCompletion) {
  _AJA_CNTRL_CHANNEL_* ch = Open(0, 0, 1, 1, 33, BlankPlayout, 0);
  Run();
  // Command-period is the user's cancel. It has to be pending before the close, so that the close
  // gives up waiting for the worker.
  PLAT_EVENT e{};
  e.kind = PLAT_EV_KEY_DOWN;
  e.charCode = '.';
  e.modifiers = PLAT_MOD_COMMAND;
  PLAT_LOOP_SCRIPT_PUSH(e);
  ZK_CORE_YIELD_TO_OS();
  ASSERT_TRUE(ZK_CORE_USER_ABORTED());
  // Taken out of the list by hand, so TearDown does not close the channel again. Close() would do
  // this as well, but it lets the clock run, and then the worker could end.
  for (auto& o : open_)
    if (o == ch) o = nullptr;
  AJA_CNTRL_CLOSE_KONA_CHANNEL(&ch);  // the clock stands: the worker cannot end
  // The card has left the list, yet its object and its claim remain: from here the worker's
  // completion owns them.
  EXPECT_EQ(gKONAS, nullptr);
  EXPECT_EQ(KONA_SIM_CARD_OBJECTS(), 1u);
  EXPECT_EQ(KONA_SIM_GET_BOARD(0).claimApp, FOURCC("vqlx"));
  ZK_CORE_YIELD_TO_OS();  // the cancel is taken
  Step(1, 33);            // the worker sees the abort and ends
  // The completion is delivered through _ZK_ASYNC_TASKS, so the loop keeps calling it. The bound
  // of 200 turns of 1 ms makes a lost completion fail the test rather than hang it.
  for (int i = 0; i < 200 && KONA_SIM_GET_BOARD(0).claimApp; ++i) {
    _ZK_ASYNC_TASKS(0);
    usleep(1000);
  }
  EXPECT_EQ(KONA_SIM_CARD_OBJECTS(), 0u);
  EXPECT_EQ(KONA_SIM_GET_BOARD(0).claimApp, 0u);  // released by the completion
}

TEST_F(KonaLayer, BufferSizesFollowTheFormatTables) {
  struct Case {
    u32 fbf, vf;
    u8 tall;
    u32 picture, audio;
  };
  // Picture is row bytes times lines, audio is the largest frame in samples times 8 channels times
  // 4 bytes plus 1000. Format 33 gives 1920 * 32 + 1000 = 62440. The tall flag raises the lines
  // from 576 to 598 on format 33, and format 32 has 508 with it.
  for (const Case c : {Case{1, 33, 0, 720 * 576 * 2, 1920 * 8 * 4 + 1000}, Case{1, 33, 1, 720 * 598 * 2, 1920 * 8 * 4 + 1000},
                       Case{1, 32, 1, 720 * 508 * 2, 1602 * 8 * 4 + 1000}, Case{0, 1, 0, 5120 * 1080, 1920 * 8 * 4 + 1000},
                       Case{4, 4, 0, 1280 * 4 * 720, 801 * 8 * 4 + 1000}}) {
    u32 p = 0, a = 0;
    EXPECT_EQ(AJA_CNTRL_GET_BUFFER_SIZES(c.fbf, c.vf, c.tall, &p, &a, 8), 1);
    EXPECT_EQ(p, c.picture) << c.vf;
    EXPECT_EQ(a, c.audio) << c.vf;
  }
  // Both results are optional: null pointers are accepted and the call still returns 1.
  EXPECT_EQ(AJA_CNTRL_GET_BUFFER_SIZES(1, 33, 0, nullptr, nullptr, 8), 1);
  // An odd width, so a fill that works in pairs of pixels would miss the last one or run past it.
  u8 line[7 * 2];
  make2vuyBlackLine(line, 7);
  for (u32 i = 0; i < 7; ++i) EXPECT_TRUE(line[2 * i] == 0x80 && line[2 * i + 1] == 0x10) << i;
}

// --- Capture routing ----------------------------------------------------------------------------

class KonaRouting : public KonaTest {
 protected:
  // A card record over a kit card object, as the worker has it at set-up.
  KONA_SIM_BOARD_STATE Route(u32 vf, u32 fbf, u32 channel, u32 inputVf, u32 options, std::vector<KonaMsg>* m) {
    KONA_SIM_SET_INPUT(0, 1, Signal(inputVf));
    _AJA_CNTRL_BOARD_ card{};
    CNTV2Card c(0, false, BOARDTYPE_KONA, nullptr);
    card.card = &c;
    card.videoFormat = vf;
    card.frameBufferFormat = fbf;
    card.channel = channel;
    card.inputSource = 1;
    card.lastInputStatus = 0xFFFFFFFF;
    card.setup.options = options;
    // Throws away what was logged so far, so m[0] is the first message of the check itself.
    Messages();
    _AJA_CNTRL_KONA_CHECK_CAPTURE_CROSSPOINTS(&card, 1);
    *m = Messages();
    return KONA_SIM_GET_BOARD(0);
  }
};

TEST_F(KonaRouting, TheInputStandardAgainstTheFormatPicksTheConversion) {
  struct Case {
    u32 vf, inputVf;
    i32 mode;  // -1: unknown, -2: no converter
    const char* message;
  };
  const Case cases[] = {
      {33, 33, -2, "Input is PAL"},   {32, 32, -2, "Input is NTSC"},  {4, 4, -2, "Input is 720p"},
      {2, 1, -2, "Input is 1080x"},   {1, 32, 4, "Input is NTSC"},    {1, 33, 6, "Input is PAL"},
      {1, 4, 8, "Input is 720p"},     {2, 4, 9, "Input is 720p"},     {2, 3, -1, ""},
      {4, 32, 5, "Input is NTSC"},    {4, 33, 7, "Input is PAL"},     {4, 1, 18, "Input is 1080x"},
      {17, 2, 17, "Input is 1080x"},  {32, 4, 2, "Input is 720p"},    {32, 1, 0, "Input is 1080x"},
      {33, 4, 3, "Input is 720p"},    {33, 2, 1, "Input is 1080x"},   {32, 33, -1, "Input is PAL"},
      {4, 17, -2, "Input is 720p"},   {21, 22, -2, "Input is 720p"},
  };
  for (const Case& c : cases) {
    KONA_SIM_CONFIGURE({{{BOARD_ID_KONA3}}, {6, 0x50, 0, 0}, "", 0});
    std::vector<KonaMsg> m;
    const KONA_SIM_BOARD_STATE s = Route(c.vf, 1, 1, c.inputVf, 0, &m);
    SCOPED_TRACE(std::to_string(c.vf) + " from " + std::to_string(c.inputVf));
    // An empty text means that the row makes no claim about the input message.
    if (*c.message) {
      ASSERT_FALSE(m.empty());
      EXPECT_EQ(m[0].module, c.message);
      EXPECT_EQ(m[0].code, 0);
    }
    EXPECT_EQ(Count(m, "Unknown Conversion Mode"), c.mode == -1 ? 1u : 0u);
    // With the same raster the frame buffer takes the input directly (1), even at another rate, as
    // with 17 into 4. Otherwise it takes the converter (6). A pair without a known mode is still
    // routed through the converter, but the mode register keeps its initial 0xFFFFFFFF.
    if (c.mode == -2) {
      EXPECT_EQ(s.xptFrameBuffer[1], 1u);
      EXPECT_EQ(s.conversionMode, 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(s.xptFrameBuffer[1], 6u);
      EXPECT_EQ(s.xptConversion, 1u);
      EXPECT_EQ(s.conversionMode, c.mode == -1 ? 0xFFFFFFFFu : u32(c.mode));
      EXPECT_EQ(s.upConvertMode, 1u);
      EXPECT_EQ(s.downConvertMode, 0u);
    }
  }
}

TEST_F(KonaRouting, ConvertersAndSdiOutputsTakeTheSource) {
  struct Case {
    u32 fbf, channel, options;
    u32 fb, csc, compression, sdi1, sdi2;
  };
  // Input and format are both 33, so no standards converter interferes. Formats 2 and 20 go
  // through the colour space converter of their channel, 9 and 11 through the compressor, and 1
  // goes straight in. Option bit 4 feeds SDI output 1 and bit 8 output 2, so 12 feeds both.
  const Case cases[] = {
      {2, 1, 0, 133, 1, 0, 0, 0},  {20, 2, 0, 144, 1, 0, 0, 0}, {9, 1, 0, 7, 0, 1, 0, 0},
      {11, 2, 4, 7, 0, 1, 1, 0},   {1, 1, 4, 1, 0, 0, 1, 0},    {1, 1, 8, 1, 0, 0, 0, 1},
      {1, 2, 12, 1, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    KONA_SIM_CONFIGURE({{{BOARD_ID_KONA3}}, {6, 0x50, 0, 0}, "", 0});
    std::vector<KonaMsg> m;
    const KONA_SIM_BOARD_STATE s = Route(33, c.fbf, c.channel, 33, c.options, &m);
    SCOPED_TRACE(std::to_string(c.fbf) + "/" + std::to_string(c.channel));
    EXPECT_EQ(s.xptFrameBuffer[c.channel], c.fb);
    EXPECT_EQ(s.xptCSC[c.channel], c.csc);
    EXPECT_EQ(s.xptCompression, c.compression);
    EXPECT_EQ(s.xptSDIOut[1], c.sdi1);
    EXPECT_EQ(s.xptSDIOut[2], c.sdi2);
  }
}
