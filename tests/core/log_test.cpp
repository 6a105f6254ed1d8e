// Log files: rotation boundaries on a fake clock, file names, the index file
// in both byte orders, expiry by index and the synchronous close, on real
// files in a temporary folder.
#include "core/log/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/date/date.h"
#include "core/fs/fs.h"
#include "core/msg/msg.h"
#include "core/tfile/tfile.h"
#include "core_support.h"
#include "support/tempdir.h"
#include "tfile_support.h"


namespace {

using zkcore::CoreTest;
using zkcore::gNow;

// Turns a calendar date into the day number that ZKT and the index entries hold. DT_DATE_TO_GDN
// fills in the gdn field of the record it is given, so the date goes in through the same record.
i32 Gdn(u16 year, u16 month, i16 day) {
  DT_DATE d{};
  d.year = year;
  d.month = month;
  d.day = day;
  DT_DATE_TO_GDN(&d);
  return d.gdn;
}

// Reads a Pascal string: byte 0 is the length and the characters start at byte 1, so no
// terminating zero is needed.
std::string Text(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A time exactly on a boundary moves on to the next one. At 18:00 with 6-hour periods the answer
// is 24, which becomes hour 0 with the day number one higher.
TEST(LogBoundary, TheNextBoundaryIsTheFirstMultipleOfThePeriodAboveTheHour) {
  struct Case {
    u32 h, m, period, wantHour;
    i32 wantDays;
  } cases[] = {
      {13, 20, 4, 18, 0},  // 6-hourly
      {23, 0, 4, 0, 1},    // 24 counts as 0 of the next day
      {18, 0, 4, 0, 1},
      {0, 0, 1, 1, 0},
      {11, 59, 5, 12, 0},
      {12, 0, 5, 0, 1},
      {9, 30, 6, 0, 1},    // daily: midnight
      {23, 10, 1, 0, 1},
      {5, 0, 0, 0, 1},     // outside the table: daily
      {5, 0, 9, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << ":" << c.m << " period " << c.period);
    // The 17 seconds and 3 frames are there to be dropped: the boundary expected below has zero
    // minutes, seconds and frames.
    ZKT now{SMPTE_MAKE(c.h, c.m, 17, 3), 150000}, next{};
    _ZK_LOG_NEXT_BOUNDARY(&now, c.period, &next);
    EXPECT_EQ(next.time, SMPTE_MAKE(c.wantHour, 0, 0, 0));
    EXPECT_EQ(next.gdn, 150000 + c.wantDays);
  }
}

// The date part is month and day without the year, and the frames of the time are left out. A
// rotating name is cut to 14 characters before the 16 of "_0203_090000.txt" are added, while a
// continuous log's name gets only the extension.
TEST(LogName, RotatingNamesCarryDateAndTimeAndContinuousOnesDoNot) {
  ZKT at{SMPTE_MAKE(9, 0, 0, 12), Gdn(2026, 2, 3)};
  u8 out[256];
  _ZK_LOG_FILE_NAME(PStr("Main Log"), 1, &at, out);
  EXPECT_EQ(Text(out), "Main Log_0203_090000.txt");
  _ZK_LOG_FILE_NAME(PStr("A very long log name"), 1, &at, out);
  EXPECT_EQ(Text(out), "A very long lo_0203_090000.txt");
  _ZK_LOG_FILE_NAME(PStr("log file"), 0, &at, out);
  EXPECT_EQ(Text(out), "log file.txt");
}

// Gives each test a temporary folder, addressed through url_ in the form the log settings take.
// Logs made with New are remembered in ids_, so one that a test leaves open is still disposed of
// in TearDown.
class LogTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    _ZK_ASYNC_INIT();
    ZK_FSPEC folder;
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(dir_.str().c_str(), &folder));
    u8 path[256];
    ASSERT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&folder, path));
    std::string p = Text(path);  // "Volume:a:b:"
    // The part before the first colon is the volume and the rest is the folder path. The closing
    // colon goes too, so "Vol:a:b:" becomes "[v=Vol][l=a:b]".
    const size_t colon = p.find(':');
    std::string l = p.substr(colon + 1);
    if (!l.empty() && l.back() == ':') l.pop_back();
    url_ = "[v=" + p.substr(0, colon) + "][l=" + l + "]";
  }
  void TearDown() override {
    // The logs go first, since disposing of them can leave file work that SettleFiles then
    // finishes while the core is still up.
    for (u32 id : ids_) ZK_LOG_DISPOSE(id, 0);
    zkcore::SettleFiles();
    CoreTest::TearDown();
  }
  ZK_LOG_SETTINGS Settings(const char* name, u8 rotate, u32 period, u8 del, u32 keep) {
    ZK_LOG_SETTINGS s{};
    // 33 bytes are the length byte and 32 characters. The next line holds the length to 32, so it
    // never counts characters that were not copied.
    std::memcpy(s.name, PStr(name).buf, 33);
    s.name[0] = std::min<u8>(s.name[0], 32);
    std::snprintf(s.folder, sizeof s.folder, "%s", url_.c_str());
    s.newFilePerPeriod = rotate;
    s.periodIndex = period;
    s.deleteOld = del;
    s.keepCode = keep;
    return s;
  }
  u32 New(const ZK_LOG_SETTINGS& s) {
    u32 id = ZK_LOG_NEW(&s);
    EXPECT_NE(id, 0u);
    ids_.push_back(id);
    return id;
  }
  // Takes the id out of ids_ as well, so TearDown does not dispose of the same log a second time.
  void Dispose(u32 id) {
    ZK_LOG_DISPOSE(id, 0);
    ids_.erase(std::remove(ids_.begin(), ids_.end(), id), ids_.end());
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_.str() + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // An index of entries (gdn, name); big-endian count and day numbers with
  // `swapped`.
  void WriteIndex(const std::string& file, const std::vector<std::pair<i32, std::string>>& entries,
                  bool swapped, u32 lengthOverride = 0) {
    // An index is a 4-byte count followed by 44 bytes per entry: time (4), day number (4), name
    // length (1) and 35 characters. Filling with zeros first leaves the rest of a short name zero.
    std::string bytes(4 + 44 * entries.size(), '\0');
    u32 n = u32(entries.size());
    if (swapped) n = __builtin_bswap32(n);
    std::memcpy(&bytes[0], &n, 4);
    for (size_t i = 0; i < entries.size(); ++i) {
      char* e = &bytes[4 + 44 * i];
      // The time is written in the host's byte order even with `swapped`; just the count and the
      // day numbers are turned round.
      const SMPTERec t = SMPTE_MAKE(10, 0, 0, 0);
      std::memcpy(e, &t, 4);
      u32 gdn = u32(entries[i].first);
      if (swapped) gdn = __builtin_bswap32(gdn);
      std::memcpy(e + 4, &gdn, 4);
      const std::string& name = entries[i].second;
      // With an override the length byte disagrees with the name on purpose. The copy below still
      // stops at 35 characters, so it cannot run into the next entry.
      e[8] = char(lengthOverride ? lengthOverride : name.size());
      std::memcpy(e + 9, name.data(), std::min<size_t>(name.size(), 35));
    }
    dir_.Write(file, bytes);
  }
  zktest::TempDir dir_;
  std::string url_;
  std::vector<u32> ids_;
};

TEST_F(LogTest, AnIndexInTheOtherByteOrderIsReadByItsSizeWithSwappedDays) {
  std::vector<std::pair<i32, std::string>> entries;
  for (int i = 0; i < 10; ++i) entries.push_back({Gdn(2026, 1, i16(1 + i)), "Main Log_01" + std::to_string(10 + i) + ".txt"});
  WriteIndex("Main Log.dat", entries, true);
  // 4 + 10 * 44 = 444. The swapped count of 10 reads as 0x0A000000, so the 10 entries expected
  // below have to come from the file size.
  ASSERT_EQ(std::filesystem::file_size(dir_.path() / "Main Log.dat"), 444u);
  u32 id = New(Settings("Main Log", 1, 6, 1, 4));
  u32 count = 0;
  const ZK_LOG_INDEX_ENTRY* e = nullptr;
  ASSERT_TRUE(_ZK_LOG_GET(id, nullptr, &count, &e));
  ASSERT_EQ(count, 10u);
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(e[i].gdn, entries[i].first);
  EXPECT_EQ(Text(e[9].name), entries[9].second);
}

TEST_F(LogTest, IndexEntriesThatAreNoPlainFileNamesAreSkippedAndLengthsClamped) {
  dir_.Write("keep.txt", "x");
  std::filesystem::create_directories(dir_.path() / "sub");
  dir_.Write("sub/victim.txt", "x");
  const i32 old = Gdn(2020, 1, 1);
  // Three names would lead out of the log's folder or into a subfolder, or name a folder. All four
  // are dated 2020, far past the keep age, so just the name check keeps sub/victim.txt from being
  // deleted.
  WriteIndex("L.dat", {{old, "../victim.txt"}, {old, "sub/victim.txt"}, {old, ".."}, {old, "keep.txt"}}, false);
  u32 id = New(Settings("L", 1, 6, 1, 1));
  u32 count = 0;
  const ZK_LOG_INDEX_ENTRY* e = nullptr;
  ASSERT_TRUE(_ZK_LOG_GET(id, nullptr, &count, &e));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(Text(e[0].name), "keep.txt");
  _ZK_LOG_EXPIRE(id);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "sub/victim.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "keep.txt"));
  Dispose(id);
  // A length byte beyond the 36-byte field reads as 35 characters.
  WriteIndex("M.dat", {{old, std::string(40, 'n')}}, false, 200);
  // Deletion is off here, since this part looks only at how the name is read.
  id = New(Settings("M", 1, 6, 0, 1));
  ASSERT_TRUE(_ZK_LOG_GET(id, nullptr, &count, &e));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(Text(e[0].name), std::string(35, 'n'));
}

TEST_F(LogTest, ExpiryDeletesListedFilesOfTheKeepAgeAndForgetsGoneOnes) {
  const i32 today = Gdn(2026, 3, 20);
  gNow = ZKT{SMPTE_MAKE(11, 0, 0, 0), today};
  dir_.Write("seven.txt", "7");
  dir_.Write("six.txt", "6");
  dir_.Write("unlisted.txt", "u");
  // With 7 days to keep, an age of exactly 7 is already expired and 6 is not. gone.txt has no file
  // on disk, yet its entry must leave the index too.
  WriteIndex("Ex.dat", {{today - 7, "seven.txt"}, {today - 6, "six.txt"}, {today - 9, "gone.txt"}}, false);
  u32 id = New(Settings("Ex", 1, 6, 1, 4));  // keep 7 days
  _ZK_LOG_EXPIRE(id);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "seven.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "six.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "unlisted.txt"));
  u32 count = 0;
  const ZK_LOG_INDEX_ENTRY* e = nullptr;
  ASSERT_TRUE(_ZK_LOG_GET(id, nullptr, &count, &e));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(Text(e[0].name), "six.txt");
  // One entry is left: 4 + 44 = 48 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir_.path() / "Ex.dat"), 48u);  // rewritten
  // The deletion timer does the same run, 60 seconds after the start.
  Dispose(id);
  // A day later six.txt has reached 7 days. The clock is set before the log is made because the
  // timer's 60 seconds count from there: 11:00:00 to 11:01:00.
  gNow.gdn = today + 1;
  id = New(Settings("Ex", 1, 6, 1, 4));
  gNow.time = SMPTE_MAKE(11, 1, 0, 0);
  _ZK_ASYNC_TASKS(0);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "six.txt"));
}

// Period 4 is 6-hourly, so a log started at 13:20 rotates at 18:00. The pass at 17:59:59 must
// leave the first file in use, which is why "second" is expected in it.
TEST_F(LogTest, ARotatingLogStartsANewFileAtTheBoundaryAndListsIt) {
  const i32 day = Gdn(2026, 2, 3);
  gNow = ZKT{SMPTE_MAKE(13, 20, 0, 0), day};
  u32 id = New(Settings("Main Log", 1, 4, 0, 1));
  ASSERT_TRUE(ZK_LOG_WRITE_STRING(id, PStr("first\r")));
  gNow.time = SMPTE_MAKE(17, 59, 59, 0);
  _ZK_ASYNC_TASKS(0);
  ASSERT_TRUE(ZK_LOG_WRITE_STRING(id, PStr("second\r")));
  gNow.time = SMPTE_MAKE(18, 0, 0, 0);
  _ZK_ASYNC_TASKS(0);  // the rotation timer fires
  gNow.time = SMPTE_MAKE(18, 0, 7, 0);
  ASSERT_TRUE(ZK_LOG_WRITE_STRING(id, PStr("third\r")));
  Dispose(id);
  zkcore::SettleFiles();  // the file closed at the boundary finishes too
  EXPECT_EQ(Read("Main Log_0203_132000.txt"), "first\rsecond\r");
  // The name carries 18:00:07, the time of the first write after the rotation, and not the
  // boundary itself.
  EXPECT_EQ(Read("Main Log_0203_180007.txt"), "third\r");
  EXPECT_EQ(std::filesystem::file_size(dir_.path() / "Main Log.dat"), 4u + 2 * 44);
}

// The file is read straight after Dispose, without SettleFiles, so the disposal itself must have
// put all 200 lines on disk. No index appears even though deletion is switched on, because the log
// does not rotate.
TEST_F(LogTest, AContinuousLogAppendsAndItsLastLinesAreOnDiskAtDispose) {
  dir_.Write("log file.txt", "old\r");
  u32 id = New(Settings("log file", 0, 1, 1, 1));
  std::string want = "old\r";
  for (int i = 0; i < 200; ++i) {
    std::string line = "line " + std::to_string(i) + "\r";
    want += line;
    ASSERT_TRUE(ZK_LOG_WRITE_STRING(id, PStr(line.c_str())));
  }
  Dispose(id);
  EXPECT_EQ(Read("log file.txt"), want);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "log file.dat"));
}

// Making the log succeeds even with an unknown volume; the failure shows as a 0 from the write. Id
// 0, which stands for no log, gets the same answer.
TEST_F(LogTest, AFolderThatCannotBeResolvedLosesTheLine) {
  ZK_LOG_SETTINGS s = Settings("x", 0, 1, 0, 1);
  std::snprintf(s.folder, sizeof s.folder, "[v=No Such Volume Here][l=a:b]");
  u32 id = New(s);
  EXPECT_EQ(ZK_LOG_WRITE_STRING(id, PStr("lost\r")), 0);
  EXPECT_EQ(ZK_LOG_WRITE_STRING(0, PStr("lost\r")), 0);
}

// The main log: the message lines the message system writes to it.
class MainLogTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    zkcore::gHookAnswer15 = 0;  // the lines go on past the application hook
    testing::internal::CaptureStderr();  // syslog's copy and the other lines
  }
  // The message system ends first, closing the main log before the host's file calls are put back.
  // The capture must be ended as well, since googletest allows one capture of stderr at a time.
  void TearDown() override {
    _ZK_CORE_ERROR_KILL();
    testing::internal::GetCapturedStderr();
    ZK_FS_FILE_SET_IO(nullptr);
    gCORE->logAll = 0;
    LogTest::TearDown();
  }
  // Writes every waiting message; the lines the hook saw since the last call.
  std::vector<std::string> Write() {
    zkcore::gLines.clear();
    zkcore::Drain();
    return zkcore::gLines;
  }
};

TEST_F(MainLogTest, TheLinesTheRulesAskForReachTheFileEachEndedByALineFeed) {
  ZK_LOG_SETTINGS s = Settings("Main", 0, 1, 0, 1);
  ZK_CORE_ERROR_FILE_SETUP(&s, 0);
  ASSERT_NE(gCORE->mainLogId, 0u);
  ZK_CORE_MESSAGE(PStr("Kept"), 0, PStr("flag 4"), nullptr, ZK_MSG_FLAG_LOG_ALWAYS, 1);
  ZK_CORE_ERROR(PStr("Skipped"), 0, PStr("information"));
  ZK_CORE_ERROR(PStr("Disk"), -43, PStr("full"));
  ZK_CORE_MESSAGE(PStr("Never"), -1, nullptr, nullptr, ZK_MSG_FLAG_LOG_NEVER, 0);
  ZK_CORE_ERROR(PStr("Long"), -2, PStr(std::string(255, 'x').c_str()));
  const std::vector<std::string> lines = Write();
  ASSERT_EQ(lines.size(), 5u);
  ASSERT_EQ(lines[4].size(), 255u);
  // Closed with the message system; a full line gives up its last
  // character to the line feed.
  _ZK_CORE_ERROR_KILL();
  EXPECT_EQ(gCORE->mainLogId, 0u);
  // The long line is 255 characters, the most a length byte can count, so 254 of them and the line
  // feed are written.
  EXPECT_EQ(Read("Main.txt"), lines[0] + "\n" + lines[2] + "\n" + lines[4].substr(0, 254) + "\n");

  // A new set-up closes the log it replaces; with all messages every line
  // but a flag-8 one is written.
  ZK_CORE_ERROR_FILE_SETUP(&s, 1);
  ZK_CORE_ERROR(PStr("Now kept"), 0, PStr("information"));
  ZK_CORE_MESSAGE(PStr("Never"), 0, nullptr, nullptr, ZK_MSG_FLAG_LOG_NEVER, 1);
  const std::vector<std::string> more = Write();
  ZK_LOG_SETTINGS other = Settings("Other", 0, 1, 0, 1);
  // Replacing the log closes Main.txt, so it can be read at once. The second set-up used the same
  // continuous name, so its line follows the earlier ones.
  ZK_CORE_ERROR_FILE_SETUP(&other, 0);
  EXPECT_EQ(Read("Main.txt"), lines[0] + "\n" + lines[2] + "\n" + lines[4].substr(0, 254) + "\n" + more[0] + "\n");
  EXPECT_EQ(gCORE->logAll, 0);
}

// Writes that take their time on the worker thread.
i32 SlowWrite(int fd, u64 pos, const void* buf, u32 count, u32* done) {
  // The delay leaves writes pending when the message system ends; without it they might finish in
  // time by luck.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  return ZK_FS_FILE_HOST_IO()->writeAt(fd, pos, buf, count, done);
}

TEST_F(MainLogTest, TheLastLinesAreInTheFileWhenTheMessageSystemEnds) {
  const ZK_FS_FILE_IO* host = ZK_FS_FILE_HOST_IO();
  // Static, because the file layer is handed a pointer to this table and TearDown takes it out
  // only after the test body has returned. Every call but the write is the host's own.
  static const ZK_FS_FILE_IO slow = {host->open,   host->readAt, SlowWrite, host->getEof,
                                     host->setEof, host->close,  host->dropCache};
  ZK_FS_FILE_SET_IO(&slow);
  ZK_LOG_SETTINGS s = Settings("Main Log", 1, 6, 1, 4);
  ZK_CORE_ERROR_FILE_SETUP(&s, 0);
  // The codes run from -1 to -60: none is 0, so each line qualifies for the log, and each differs,
  // so a lost or misplaced line shows.
  for (int i = 0; i < 60; ++i) ZK_CORE_ERROR(PStr("Last"), -i - 1, nullptr);
  std::string want;
  for (const std::string& l : Write()) want += l + "\n";
  // No idle pass comes between the end of the message system and what
  // follows it at exit.
  _ZK_CORE_ERROR_KILL();
  u8 name[256];
  // gNow has not been moved since the lines were written, so it gives the same file name.
  _ZK_LOG_FILE_NAME(PStr("Main Log"), 1, &gNow, name);
  EXPECT_EQ(Read(Text(name)), want);
}

TEST_F(MainLogTest, AMainLogThatCannotBeWrittenDoesNotFeedOnItsOwnFailures) {
  struct Case {
    const char* folder;  // none: the log's folder, where a folder takes the file's name
    int reports;
  } cases[] = {{"[v=No Such Volume Here][l=a:b]", 0}, {nullptr, 1}};
  // A folder named Main.txt makes opening the log file fail although its parent folder resolves.
  std::filesystem::create_directories(dir_.path() / "Main.txt");
  for (const Case& c : cases) {
    ZK_LOG_SETTINGS s = Settings("Main", 0, 1, 0, 1);
    if (c.folder) std::snprintf(s.folder, sizeof s.folder, "%s", c.folder);
    SCOPED_TRACE(s.folder);
    // With all messages logged, a report of the failed open is itself a line for the log, which
    // could fail and report again without end.
    ZK_CORE_ERROR_FILE_SETUP(&s, 1);
    zkcore::gLines.clear();
    for (int i = 0; i < 3; ++i) ZK_CORE_ERROR(PStr("Lost"), -1, nullptr);
    // The limit of 200 passes turns an endless loop into a failed check below. Both idle calls are
    // made in each pass, so messages and file work can advance in turn.
    for (int pass = 0; pass < 200 && ZK_CORE_MSG_WAITING(); ++pass) {
      _ZK_CORE_ERROR_IDLE();
      _ZK_FS_FILE_IDLE(0);
    }
    EXPECT_EQ(ZK_CORE_MSG_WAITING(), 0u);
    int reports = 0;
    for (const std::string& l : zkcore::gLines) reports += l.find("Log file open failed") != std::string::npos;
    // Three lost lines give a single report when the file cannot be opened, and none when the
    // folder cannot be resolved.
    EXPECT_EQ(reports, c.reports) << testing::PrintToString(zkcore::gLines);
  }
}

}  // namespace
