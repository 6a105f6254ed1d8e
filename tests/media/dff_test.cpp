// The media file layer on real files: owner messages, the write queue from
// several threads, positions, failures, header steps, captions, describe and
// closing records without a file.
#include "media/dff/dff.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <thread>

#include "dff_support.h"
#include "platform/clock/clock.h"

namespace {

using namespace zkmedia;

// Drives the media file layer through its calls and checks both the bytes left on disk and the
// messages sent to the owner. A record is made, given properties and write jobs, then closed; the
// Recorder hook collects the messages, and PumpUntil runs the main loop until the awaited ones
// have come. Jobs point at the caller's data and finish later, so that data has to outlive the
// call. The message list is shared by the cases of a test, so loops that expect exact messages per
// case clear it first.
constexpr OSTYPE kDV = FOURCC("dvc!");
constexpr OSTYPE kAIFF = FOURCC("AIFF");

// Queues one sample and returns the write call's own answer, 1 when the job was taken. It does not
// wait: callers pump for the done message, which carries userB as its jobUser.
u8 Write(DFF_FILE* f, const std::string& bytes, u32 userB = 0) {
  // The bytes stay in use until the job is done: kept for the test's life.
  static std::vector<std::unique_ptr<std::string>> keep;
  // Each string gets its own heap object because a short one stores its characters inside itself;
  // growing a vector of plain strings would move them while a queued job still points there.
  keep.push_back(std::make_unique<std::string>(bytes));
  return DFF_WRITE_VIDEO_SAMPLES(f, 0, 0, 1, keep.back()->data(), keep.back()->size(), nullptr, nullptr, 0, nullptr,
                                 userB);
}

TEST_F(DffTest, ARecordingClosedBeforeAnyDataLeavesNoFileBehind) {
  struct Case {
    OSTYPE kind;
    bool description;
    std::vector<u32> messages;
  };
  // AIFF: the header goes out at 'DESC' and at close, yet holds no audio.
  const Case cases[] = {{kDV, false, {11, 1, 5}}, {kAIFF, true, {11, 1, 8, 8, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    gMsgs.clear();
    ZK_FSPEC s = Location("rec.bin");
    DFF_FILE* f = DFF_NEW(&s, c.kind, 0, Recorder, 7);
    ASSERT_NE(f, nullptr);
    if (c.description) {
      const _DEF_DATADESCRIPTION_ d = AudioDesc(FOURCC("twos"), 2, DEF_RATE_48K);
      // Set before the opening has been waited for, yet the header message is expected after the
      // opened one: 11, 1, then 8.
      EXPECT_EQ(DFF_SET_PROPERTY(f, FOURCC("DESC"), &d), 1);
    }
    // Without DFF_OPEN_SYNC the opened message arrives only while the main loop runs.
    ASSERT_TRUE(PumpUntil([] { return CountOf(DFF_MSG_OPENED) == 1; }));
    EXPECT_TRUE(Exists("rec.bin"));
    CloseAndWait(&f);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(gMsgs.front().userWord, 7u);
    // The file did exist after opening, so this shows that the close removed it, even in the AIFF
    // case where a header had been written.
    EXPECT_FALSE(Exists("rec.bin"));
  }
}

TEST_F(DffTest, AppendingToAnEarlierRecordingKeepsItAndContinuesAtItsEnd) {
  const std::string earlier(10 * 100, 'e');  // ten 100-byte frames
  struct Case {
    int newFrames;
  };
  for (const Case c : {Case{0}, Case{2}}) {
    SCOPED_TRACE(c.newFrames);
    dir_.Write("rec.dv", earlier);
    gMsgs.clear();
    ZK_FSPEC s = Location("rec.dv");
    // Flags 5: open at once, for appending (the DV recorder's flags).
    DFF_FILE* f = DFF_NEW(&s, kDV, DFF_OPEN_SYNC | DFF_OPEN_APPEND, Recorder, 0);
    ASSERT_NE(f, nullptr);
    // No pumping here: with the sync flag both messages have arrived by the time DFF_NEW returns.
    EXPECT_EQ(Messages(), (std::vector<u32>{11, 1}));
    std::string expected = earlier;
    for (int i = 0; i < c.newFrames; ++i) {
      // Frames of '0' and '1' differ from the earlier 'e' bytes and from each other, so a lost,
      // swapped or misplaced frame changes the comparison.
      const std::string frame(100, char('0' + i));
      ASSERT_EQ(Write(f, frame), 1);
      expected += frame;
    }
    CloseAndWait(&f);
    // With no new frames this close also comes before any data, but an appended file must survive
    // it.
    ASSERT_TRUE(Exists("rec.dv"));
    EXPECT_EQ(FileBytes(Path("rec.dv")), expected);
  }
}

TEST_F(DffTest, ControlOneResumesAtTheEndOfTheLastIssuedWriteAndTwoReturnsToTheDataStart) {
  ZK_FSPEC s = Location("pause.aif");
  DFF_FILE* f = DFF_NEW(&s, kAIFF, DFF_OPEN_SYNC, Recorder, 0);
  ASSERT_NE(f, nullptr);
  const _DEF_DATADESCRIPTION_ d = AudioDesc(FOURCC("twos"), 2, DEF_RATE_48K);
  ASSERT_EQ(DFF_SET_PROPERTY(f, FOURCC("DESC"), &d), 1);
  // The plain AIFF header adds up to this: 12 bytes of FORM, 26 of COMM and 16 of SSND up to the
  // first sample.
  EXPECT_EQ(f->dataStart, 54u);
  ASSERT_EQ(Write(f, "AAAA"), 1);
  ASSERT_EQ(Write(f, "BBBB"), 1);
  ASSERT_TRUE(PumpUntil([] { return CountOf(DFF_MSG_JOB_DONE) == 2; }));
  // A pause: the owner goes back to the start, then resumes at the end.
  ASSERT_EQ(DFF_CONTROL(f, DFF_CONTROL_TO_DATA_START, 0, 0, 0), 1);
  // The first two jobs lie at 54 and 58. Back at the start, this one replaces AAAA at 54 and ends
  // at 58.
  ASSERT_EQ(Write(f, "CCCC"), 1);
  ASSERT_EQ(DFF_CONTROL(f, DFF_CONTROL_TO_DATA_END, 0, 0, 0), 1);
  // Lands at 62, behind BBBB and not directly behind CCCC: the resume point is the furthest end of
  // the data, so going back does not shorten the recording.
  ASSERT_EQ(Write(f, "DDDD"), 1);
  CloseAndWait(&f);
  const std::string bytes = FileBytes(Path("pause.aif"));
  ASSERT_EQ(bytes.size(), 54u + 12u);
  EXPECT_EQ(bytes.substr(54), "CCCCBBBBDDDD");
  EXPECT_EQ(DFF_CONTROL(nullptr, 1, 0, 0, 0), 0);
}

TEST_F(DffTest, JobsQueuedFromTwoThreadsAreWrittenBackToBackInQueueOrderWithOneMessageEach) {
  constexpr int kPerThread = 500;
  constexpr u32 kSize = 16;
  ZK_FSPEC s = Location("threads.dv");
  DFF_FILE* f = DFF_NEW(&s, kDV, DFF_OPEN_SYNC, Recorder, 0);
  ASSERT_NE(f, nullptr);
  // Each job's bytes: thread, sequence number, then filler.
  static std::array<std::array<u32, kSize / 4>, 2 * kPerThread> data;
  std::atomic<int> ready{0};
  auto queue = [&](u32 thread) {
    ++ready;
    // Holds the first thread until the second has started, so that the two really compete for the
    // queue.
    while (ready < 2) {
    }
    for (u32 i = 0; i < kPerThread; ++i) {
      auto& job = data[thread * kPerThread + i];
      job = {thread, i, 0xA5A5A5A5u, 0x5A5A5A5Au};
      MEDIA_FRAME_METADATA meta{};
      // Unique over both threads because i stays below 500: thread 0 uses 0 to 499, thread 1 uses
      // 1000 to 1499. The file check builds the same number from each record.
      meta.frameNumber = thread * 1000 + i;
      EXPECT_EQ(DFF_WRITE_VIDEO_SAMPLES(f, 0, 0, 1, job.data(), kSize, nullptr, nullptr, 0, &meta, thread * 1000 + i),
                1);
    }
  };
  std::thread a(queue, 0), b(queue, 1);
  // Only kept here and asserted after the joins: a fatal assertion at this point would return with
  // joinable threads, and their destructors would end the program.
  const bool all = PumpUntil([] { return CountOf(DFF_MSG_JOB_DONE) == 2 * kPerThread; });
  a.join();
  b.join();
  CloseAndWait(&f);
  ASSERT_TRUE(all);

  const std::string bytes = FileBytes(Path("threads.dv"));
  ASSERT_EQ(bytes.size(), size_t(2 * kPerThread * kSize));
  std::vector<u32> fileOrder;
  u32 nextSeq[2] = {0, 0};
  for (size_t at = 0; at < bytes.size(); at += kSize) {
    u32 rec[4];
    std::memcpy(rec, bytes.data() + at, kSize);
    ASSERT_LT(rec[0], 2u);
    // Any interleaving of the two threads is accepted, but within one thread the numbers must run
    // 0, 1, 2 and so on. A record that was overwritten or dropped shows up as a gap.
    ASSERT_EQ(rec[1], nextSeq[rec[0]]++) << "a thread's jobs out of order or overwritten at " << at;
    ASSERT_EQ(rec[2], 0xA5A5A5A5u);
    fileOrder.push_back(rec[0] * 1000 + rec[1]);
  }
  std::vector<u32> doneOrder;
  for (const Msg& m : MessagesOf(DFF_MSG_JOB_DONE)) {
    EXPECT_EQ(m.status, 0);
    EXPECT_TRUE(m.onMain);
    ASSERT_TRUE(m.hasMetadata);
    // The metadata was a local of the queuing loop, so a correct number here proves that the job
    // carried its own copy.
    EXPECT_EQ(m.metadata.frameNumber, m.jobUser);
    EXPECT_EQ(m.p3, kSize);
    doneOrder.push_back(m.jobUser);
  }
  EXPECT_EQ(doneOrder, fileOrder);  // completions in the order the jobs lie in the file
}

TEST_F(DffTest, AudioOutsideTheTrackMaskIsSkippedAndVideoWithoutACountIsWritten) {
  struct Case {
    const char* name;
    u16 kind;
    u32 trackMask;
    u64 count;
    u32 expectAnswer;
    // Size of the file after the close; a file that is gone counts as 0.
    size_t expectBytes;
    size_t expectDone;
    u64 expectCount;  // the description's sample count afterwards
  };
  // Video's description has no channels and no sample bits.
  const Case cases[] = {
      {"audio for track 2 of a file masked to track 1", DFF_JOB_AUDIO, 2, 4, 1, 0, 0, 0},
      {"video with sample count 0", DFF_JOB_VIDEO, 0, 0, 1, 8, 1, 0},
      {"audio for track 1 with sample count 4", DFF_JOB_AUDIO, 1, 4, 1, 8, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gMsgs.clear();
    ZK_FSPEC s = Location("mask.dv");
    DFF_FILE* f = DFF_NEW(&s, kDV, DFF_OPEN_SYNC, Recorder, 0);
    ASSERT_NE(f, nullptr);
    // Bit 0 stands for track 1. A job with mask 2 shares no bit with it and is skipped, although
    // the call still answers 1.
    const u32 mask = 1;
    ASSERT_EQ(DFF_SET_PROPERTY(f, FOURCC("Amsk"), &mask), 1);
    _DEF_DATADESCRIPTION_ video{};
    DEF_DATADESCRIPTION_INIT(&video, DEF_KIND_VIDEO, FOURCC("cvid"), 0, DEF_DD_VIDEO);
    static const char kBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(DFF_WRITE_SAMPLES(f, c.count, kBytes, 8, nullptr, &video, c.trackMask, 0, nullptr, 0, 0, c.kind),
              c.expectAnswer);
    // When no message is expected this is true at once and proves nothing; the count after the
    // close is what shows that none came.
    ASSERT_TRUE(PumpUntil([&] { return CountOf(DFF_MSG_JOB_DONE) == c.expectDone; }));
    // mediaTimeScale is where the description keeps its sample count: 4 after the audio job, still
    // 0 after the video job without a count.
    EXPECT_EQ(f->description.mediaTimeScale, c.expectCount);
    CloseAndWait(&f);
    EXPECT_EQ(CountOf(DFF_MSG_JOB_DONE), c.expectDone);
    EXPECT_EQ(Exists("mask.dv") ? FileBytes(Path("mask.dv")).size() : 0u, c.expectBytes);
  }
}

// Fails the second data write of a file.
std::atomic<int> gWrites{0};
// Stands in for writeAt: the second call stores nothing and returns -36, the others go on to the
// host. It counts calls, not jobs, so the second job fails only as long as each job makes one
// call.
i32 FailSecond(int fd, u64 pos, const void* buf, u32 count, u32* done) {
  if (++gWrites == 2) {
    *done = 0;
    return -36;
  }
  return ZK_FS_FILE_HOST_IO()->writeAt(fd, pos, buf, count, done);
}

TEST_F(DffTest, AFailingWriteIsLoggedEndsItsJobWithTheStatusAndTheNextJobIsWritten) {
  gWrites = 0;
  const ZK_FS_FILE_IO* host = ZK_FS_FILE_HOST_IO();
  static ZK_FS_FILE_IO io;
  // Starts as a full copy of the host table, so everything except writeAt keeps working.
  io = *host;
  io.writeAt = FailSecond;
  ZK_FS_FILE_SET_IO(&io);
  ZK_FSPEC s = Location("fail.dv");
  DFF_FILE* f = DFF_NEW(&s, kDV, DFF_OPEN_SYNC, Recorder, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(Write(f, "AAAA", 1), 1);
  ASSERT_EQ(Write(f, "BBBB", 2), 1);
  ASSERT_EQ(Write(f, "CCCC", 3), 1);
  ASSERT_TRUE(PumpUntil([] { return CountOf(DFF_MSG_JOB_DONE) == 3; }));
  // Read after the third job succeeded: the mark stays set once a write has failed.
  EXPECT_EQ(f->writeFailed, 1);
  CloseAndWait(&f);
  std::vector<std::pair<u32, i32>> done;
  for (const Msg& m : MessagesOf(DFF_MSG_JOB_DONE)) done.emplace_back(m.jobUser, m.status);
  EXPECT_EQ(done, (std::vector<std::pair<u32, i32>>{{1, 0}, {2, -36}, {3, 0}}));
  const auto lines = LinesWith("File Write Error");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[-36]"), std::string::npos);
  EXPECT_NE(lines[0].find("fail.dv"), std::string::npos);
  const std::string bytes = FileBytes(Path("fail.dv"));
  // Only a lower bound, since the place of CCCC after the failed job is left open; it must come
  // last, and BBBB must appear nowhere.
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 4), "AAAA");
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "CCCC");
  EXPECT_EQ(bytes.find("BBBB"), std::string::npos);
}

TEST_F(DffTest, AHeaderIntervalRewritesTheHeaderAtTheFirstWriteEveryIntervalAndAtClose) {
  // With the clock held, time passes only through the advances below, so the interval cannot run
  // out by itself on a slow machine.
  PLAT_CLOCK_FAKE_SET(1000000000ull, 1700000000, 0, 0);
  ZK_FSPEC s = Location("upds.dv");
  DFF_FILE* f = DFF_NEW(&s, kDV, DFF_OPEN_SYNC, Recorder, 0);
  ASSERT_NE(f, nullptr);
  const u16 interval = 2;
  ASSERT_EQ(DFF_SET_PROPERTY(f, FOURCC("upds"), &interval), 1);
  _DEF_DATADESCRIPTION_ d{};
  DEF_DATADESCRIPTION_INIT(&d, DEF_KIND_MUXED, FOURCC("dv25"), FOURCC("sd50"), DEF_DD_VIDEO);
  ASSERT_EQ(DFF_SET_PROPERTY(f, FOURCC("DESC"), &d), 1);
  // Waits for its job before returning, so each job is handled at the clock time set for it and
  // not after a later advance.
  auto writeAfter = [&](u64 us) {
    PLAT_CLOCK_FAKE_ADVANCE(us);
    const size_t done = CountOf(DFF_MSG_JOB_DONE);
    ASSERT_EQ(Write(f, "frame"), 1);
    ASSERT_TRUE(PumpUntil([&] { return CountOf(DFF_MSG_JOB_DONE) == done + 1; }));
  };
  writeAfter(0);
  writeAfter(1000000);  // 1 s: not due
  writeAfter(1100000);  // 2.1 s after the first data: due
  // Half a second after the header was rewritten, so the two-second interval has started anew and
  // nothing is due.
  writeAfter(500000);
  CloseAndWait(&f);
  PLAT_CLOCK_FAKE_OFF();
  std::vector<u32> seen;
  for (u32 m : Messages())
    if (m == DFF_MSG_HEADER || m == DFF_MSG_JOB_DONE || m == DFF_MSG_FIRST_DATA) seen.push_back(m);
  // 'DESC'; the first write (then first data); the due one; the close.
  EXPECT_EQ(seen, (std::vector<u32>{8, 8, 6, 4, 4, 8, 4, 4, 8}));
}

TEST_F(DffTest, AnEightByteCaptionJobWritesTheCaptionRecordOfItsMetadata) {
  ZK_FSPEC s = Location("captions.cc");
  DFF_FILE* f = DFF_NEW(&s, FOURCC("CCap"), DFF_OPEN_SYNC, Recorder, 0);
  ASSERT_NE(f, nullptr);
  MEDIA_FRAME_METADATA meta{};
  meta.caption = {{0x14, 0x2C}, {0x94, 0xAE}, MEDIA_CAPTION_FIELD1 | MEDIA_CAPTION_FIELD2};
  const char other[8] = {'n', 'o', 't', ' ', 't', 'h', 'i', 's'};
  // The eight bytes handed over are deliberately different from the caption: the file must hold
  // the record from the metadata instead.
  ASSERT_EQ(DFF_WRITE_CC_SAMPLES(f, other, 8, 1, nullptr, 0, nullptr, &meta, 9), 1);
  meta.caption.field1[0] = 0;  // the job has its own copy
  ASSERT_TRUE(PumpUntil([] { return CountOf(DFF_MSG_JOB_DONE) == 1; }));
  CloseAndWait(&f);
  const std::string bytes = FileBytes(Path("captions.cc"));
  // Both fields' byte pairs, then the flags 1 and 2 joined to 3, then zeros. The explicit length
  // keeps those zeros in the expected string.
  EXPECT_EQ(bytes, std::string("\x14\x2C\x94\xAE\x03\x00\x00\x00", 8));
  const Msg done = MessagesOf(DFF_MSG_JOB_DONE).at(0);
  EXPECT_EQ(done.jobUser, 9u);
  EXPECT_EQ(done.metadata.caption.field1[0], 0x14);
}

TEST_F(DffTest, DescribeNamesTheKindsItReadsAndLeavesTheOutputOfOthersUntouched) {
  // The length 16 is given because the text contains zero bytes that would otherwise end it.
  dir_.Write("clip.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(40, '\0'));
  dir_.Write("notes.xyz", "plain text");
  struct Case {
    const char* name;
    u8 answer;
    OSTYPE format;
  };
  // Every kind with a reader has its own tests; here the plain ones.
  const Case cases[] = {{"clip.wav", 1, FOURCC("WAVE")}, {"notes.xyz", 0, 0},
                        {"missing.wav", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZK_FSPEC s = Location(c.name);
    _DEF_DATADESCRIPTION_ d;
    // A fill pattern makes any write visible: byte 100 must still be 0xAB after a refusal.
    std::memset(&d, 0xAB, sizeof d);
    EXPECT_EQ(DFF_DESCRIBE(&s, 0, &d), c.answer);
    if (c.answer) {
      EXPECT_EQ(d.format, c.format);
      EXPECT_EQ(d.mediaTimeScale, 1u);  // one sample
    } else {
      EXPECT_EQ(reinterpret_cast<const u8*>(&d)[100], 0xAB);
    }
    // A file that exists but has no known kind must be refused by opening too; the missing file is
    // left out of this check.
    if (c.format == 0 && std::string(c.name) != "missing.wav") {
      EXPECT_EQ(DFF_OPEN(&s, 0, Recorder, 0), nullptr);
    }
  }
  EXPECT_EQ(CountOf(DFF_MSG_ABOUT_TO_OPEN), 0u);  // a refused kind sends nothing
}

TEST_F(DffTest, ARecordWithoutAFileReportsClosedAtOnceOnlyWhenAskedElseFromADeferredCallback) {
  struct Case {
    u32 flags;
    bool beforeReturn;
  };
  for (const Case c : {Case{DFF_CLOSE_NOW, true}, Case{0, false}}) {
    SCOPED_TRACE(c.flags);
    gMsgs.clear();
    ZK_FSPEC s = Location("nothing");
    DFF_FILE* f = DFF_NEW(&s, 0, 0, Recorder, 0);
    ASSERT_NE(f, nullptr);
    // Kind 0 gives a record without a file although a name was passed, so no opened message is
    // expected either.
    EXPECT_EQ(f->fileObject, nullptr);
    ASSERT_EQ(DFF_CLOSE(&f, c.flags), 1);
    // The owner's pointer is cleared before DFF_CLOSE returns, even when the closed message is
    // still to come.
    EXPECT_EQ(f, nullptr);
    // Checked before any pumping, which is what tells the immediate report from the deferred one.
    EXPECT_EQ(CountOf(DFF_MSG_CLOSED), c.beforeReturn ? 1u : 0u);
    ASSERT_TRUE(PumpUntil([] { return CountOf(DFF_MSG_CLOSED) == 1; }));
    EXPECT_EQ(Messages(), (std::vector<u32>{11, 5}));
  }
  DFF_FILE* none = nullptr;
  EXPECT_EQ(DFF_CLOSE(&none, 0), 0);
  EXPECT_EQ(DFF_CLOSE(nullptr, 0), 0);
}

}  // namespace
