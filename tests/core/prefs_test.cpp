/*
 * Checks how settings records are stored as one file per key, read back into buffers of other
 * sizes, and kept whole when a writer dies. The fixture gives each test a temporary tree with an
 * open id table and a settings folder, which the first tests pass explicitly. The later ones pass
 * no folder and set up the global application record instead, so that the default settings folder
 * is found from it. The last test follows the unique-id counter through such a file, from one
 * start of the tools to the next.
 */
#include "core/prefs/prefs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <vector>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/tools/tools.h"
#include "platform/fs/fs.h"
#include "support/temp_tree.h"

namespace {

class Prefs : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs with an unset
  // folder.
  void SetUp() override {
    // The table lies beside the settings folder, not in it, so the entry counts below see
    // preference files alone.
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    ::mkdir((tree / "settings").c_str(), 0777);
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX((tree / "settings").c_str(), &folder));
  }
  // This runs before the members are destroyed, so the table is closed while the tree object still
  // exists.
  void TearDown() override { pfs::CloseTable(); }
  // Byte i is seed + i modulo 256. Records of two different seeds differ at every position, and a
  // shorter record is a prefix of a longer one with the same seed; the comparisons below rely on
  // both.
  std::vector<u8> Record(std::size_t n, u8 seed) {
    std::vector<u8> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = u8(seed + i);
    return r;
  }
  // An application in the tree that keeps its settings beside itself.
  void BesideTheTree(const char* appName) {
    // Cleared first, so that settings left by an earlier test cannot steer where the folder is
    // looked for.
    ZK_AP_CLEAR();
    std::strcpy(ap.homePath, tree.str().c_str());
    PStr name(appName);
    // The length byte is copied along with the text, hence the + 1.
    std::memcpy(ap.appName, name.buf, name.buf[0] + 1u);
    ap.flags = ZK_APP_FLAG_SETTINGS_BESIDE;
  }
  u8 Write(const char* key, const std::vector<u8>& r) {
    return FT_PREFS_WRITE(r.data(), r.size(), PStr(key), nullptr, 0, &folder);
  }

  TempTree tree;
  ZK_FSPEC folder;
};

TEST_F(Prefs, WriteMakesOneFilePerKeyAndSizeZeroDeletesIt) {
  // Set before the write because the new file takes its creator code from the application record,
  // which is checked below.
  ap.creator = FOURCC("VaRn");
  ASSERT_TRUE(Write("RTC", Record(100, 1)));
  std::string stored = tree.Read("settings/RTC.intel");
  ASSERT_EQ(stored.size(), 100u);
  EXPECT_EQ(std::memcmp(stored.data(), Record(100, 1).data(), 100), 0);
  pfs::Info info;
  ASSERT_EQ(pfs::GetInfo(tree / "settings/RTC.intel", &info), 0);
  EXPECT_EQ(info.finder.type, FOURCC("pref"));
  EXPECT_EQ(info.finder.creator, FOURCC("VaRn"));

  ASSERT_TRUE(Write("RTC", Record(30, 9)));  // replaced, not merged
  EXPECT_EQ(tree.Read("settings/RTC.intel").size(), 30u);
  u32 count = 0;
  pfs::CountEntries(tree / "settings", &count);
  EXPECT_EQ(count, 1u);  // no temporary file left

  // Size 0 is the delete request, so no data pointer is needed. An empty record can therefore not
  // be stored.
  EXPECT_TRUE(FT_PREFS_WRITE(nullptr, 0, PStr("RTC"), nullptr, 0, &folder));
  struct stat st;
  EXPECT_NE(::stat((tree / "settings/RTC.intel").c_str(), &st), 0);
  EXPECT_TRUE(FT_PREFS_WRITE(nullptr, 0, PStr("RTC"), nullptr, 0, &folder));  // none there: still 1

  // Keys are made safe: they never leave the folder.
  ASSERT_TRUE(Write("a/b:c", Record(4, 0)));
  EXPECT_EQ(tree.Read("settings/a_b_c.intel").size(), 4u);
  ASSERT_TRUE(Write("..", Record(4, 0)));
  EXPECT_EQ(tree.Read("settings/__.intel").size(), 4u);

  // A sub-folder is made on the way.
  auto r = Record(8, 3);
  ASSERT_TRUE(FT_PREFS_WRITE(r.data(), r.size(), PStr("Sub Key"), PStr("Layouts"), 0, &folder));
  EXPECT_EQ(tree.Read("settings/Layouts/Sub Key.intel").size(), 8u);
}

TEST_F(Prefs, ReadsReportShorterAndLongerRecords) {
  ASSERT_TRUE(Write("Hundred", Record(100, 1)));
  // The result describes the stored record against the size asked for: 80 of 100 bytes gives
  // LONGER with the buffer full, 120 gives SHORTER with 100 bytes filled.
  struct Ask {
    std::size_t size;
    FT_PREFS_RESULT result;
    std::size_t filled;
  } asks[] = {{80, FT_PREFS_LONGER, 80}, {100, FT_PREFS_EXACT, 100}, {120, FT_PREFS_SHORTER, 100}};
  for (const Ask& a : asks) {
    // The filler shows where the read stopped: the bytes past the stored record must still be
    // 0xEE.
    std::vector<u8> buf(a.size, 0xEE);
    EXPECT_EQ(FT_PREFS_READ(buf.data(), a.size, PStr("Hundred"), nullptr, 0, nullptr, &folder), a.result) << a.size;
    auto want = Record(a.filled, 1);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin())) << a.size;
    for (std::size_t i = a.filled; i < a.size; ++i) EXPECT_EQ(buf[i], 0xEE) << a.size;
  }

  // Records of three versions read into today's 100-byte record with its
  // defaults: the tail that an older file does not reach keeps the defaults.
  struct Stored {
    std::size_t size;
    FT_PREFS_RESULT result;
  } versions[] = {{80, FT_PREFS_SHORTER}, {100, FT_PREFS_EXACT}, {120, FT_PREFS_LONGER}};
  for (const Stored& v : versions) {
    ASSERT_TRUE(Write("Versioned", Record(v.size, 50)));
    std::vector<u8> rec(100, 0xD0);  // the defaults
    EXPECT_EQ(FT_PREFS_READ(rec.data(), 100, PStr("Versioned"), nullptr, 0, nullptr, &folder), v.result) << v.size;
    auto stored = Record(v.size, 50);
    // 80, 100 and 100 for the three versions, so only the 80-byte file leaves a tail of 20
    // defaults to check.
    std::size_t reached = std::min<std::size_t>(v.size, 100);
    EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + reached, rec.begin())) << v.size;
    for (std::size_t i = reached; i < 100; ++i) EXPECT_EQ(rec[i], 0xD0) << v.size;
  }

  // A whole copy; a missing key leaves the defaults and gives a null block.
  void* block = reinterpret_cast<void*>(1);
  // With no buffer, the whole file comes back in a new block of exactly its size, which the caller
  // must dispose of.
  EXPECT_EQ(FT_PREFS_READ(nullptr, 0, PStr("Hundred"), nullptr, 0, &block, &folder), FT_PREFS_EXACT);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(block), 100u);
  EXPECT_EQ(std::memcmp(block, Record(100, 1).data(), 100), 0);
  MEM_DISPOSE_PTR(&block);
  std::vector<u8> defaults(10, 0x11);
  // Starts as a non-null value, so the null below proves that the call cleared it.
  block = reinterpret_cast<void*>(1);
  EXPECT_EQ(FT_PREFS_READ(defaults.data(), 10, PStr("Missing"), nullptr, 0, &block, &folder), FT_PREFS_MISSING);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(defaults, std::vector<u8>(10, 0x11));

  // Flag 1 reads the file of the bare key.
  tree.Write("settings/Bare", "abc");
  char bare[3] = {};
  EXPECT_EQ(FT_PREFS_READ_EX(bare, 3, PStr("Bare"), nullptr, 0, nullptr, &folder, FT_PREFS_NO_SUFFIX),
            FT_PREFS_EXACT);
  EXPECT_EQ(std::string(bare, 3), "abc");
  // Without the flag the same key looks for "Bare.intel", which does not exist.
  EXPECT_EQ(FT_PREFS_READ(bare, 3, PStr("Bare"), nullptr, 0, nullptr, &folder), FT_PREFS_MISSING);
}

TEST_F(Prefs, AKilledWriterLeavesTheOldRecord) {
  ASSERT_TRUE(Write("Device Setup", Record(5000, 7)));
  // The writer runs in a child process, so that the file-size limit and the fatal signal do not
  // touch the test itself.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file-size limit kills the writer (SIGXFSZ) in the middle of it.
    rlimit small = {2000, 2000};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // An ignored signal would be inherited across the fork; the write would then just fail and the
    // child live on. The default action makes the limit deadly.
    std::signal(SIGXFSZ, SIG_DFL);
    Write("Device Setup", Record(5000, 99));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that got through its write leaves by _exit(0) and fails here, so the test cannot pass
  // without a real interruption.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  std::vector<u8> rec(5000, 0);
  EXPECT_EQ(FT_PREFS_READ(rec.data(), rec.size(), PStr("Device Setup"), nullptr, 0, nullptr, &folder),
            FT_PREFS_EXACT);
  // The limit of 2000 bytes stops the new 5000-byte record partway. Had it been written over the
  // old file, bytes of seed 99 would show up here or the size would differ; the old record
  // survives in full.
  EXPECT_EQ(rec, Record(5000, 7));
  // The next write clears what the killed one left behind.
  ASSERT_TRUE(Write("Device Setup", Record(10, 1)));
  u32 count = 0;
  pfs::CountEntries(tree / "settings", &count);
  EXPECT_EQ(count, 1u);
}

TEST_F(Prefs, SettingsFolderBesideTheApplication) {
  BesideTheTree("VARN Clipspinner Pro");
  ap.creator = FOURCC("VaRn");

  ZK_FSPEC spec;
  ASSERT_TRUE(FT_GET_SYSTEM_PATH(FT_PATH_SETTINGS, &spec, PStr("Sub")));
  std::string path;
  ASSERT_TRUE(FT_FSSpec_TO_POSIX(&spec, &path));
  // Both sides are compared as resolved paths, so a symbolic link on the way to the temporary
  // folder does not make them differ.
  EXPECT_EQ(path, pfs::RealPath(tree / "VARN Clipspinner Pro Settings/Sub"));
  ASSERT_TRUE(FT_GET_SYSTEM_PATH(FT_PATH_APP_DATA, &spec, nullptr));
  ASSERT_TRUE(FT_FSSpec_TO_POSIX(&spec, &path));
  EXPECT_EQ(path, pfs::RealPath(tree / "VARN Clipspinner Pro Data"));
  for (u16 refused : {0, 1, 8, 12})
    EXPECT_FALSE(FT_GET_SYSTEM_PATH(refused, &spec, nullptr)) << refused;

  // Kind 0 stands for 2: the default settings folder.
  auto r = Record(100, 4);
  // With neither a sub-folder nor a base folder given, the file goes to the folder derived from
  // the application name.
  ASSERT_TRUE(FT_PREFS_WRITE(r.data(), r.size(), PStr("RTC"), nullptr, 0, nullptr));
  EXPECT_EQ(tree.Read("VARN Clipspinner Pro Settings/RTC.intel").size(), 100u);
  // Returns the whole record as a block that the caller owns, or null when the key has no file.
  void* block = FT_READ_PREFS_VAR(PStr("RTC"), 0, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(block), 100u);
  MEM_DISPOSE_PTR(&block);
  EXPECT_EQ(FT_READ_PREFS_VAR(PStr("None"), 0, nullptr), nullptr);
}

TEST_F(Prefs, TheUniqueIdCounterGoesOnAfterARestart) {
  BesideTheTree("Uid App");
  ap.version = 5;  // the core runs

  _INIT_TOOLS();
  u32 first = GET_UID();  // the first call stores the raised counter
  EXPECT_NE(first, 0u);
  std::string stored = tree.Read("Uid App Settings/Last UniqueID.intel");
  ASSERT_EQ(stored.size(), 4u);
  u32 value = 0;
  std::memcpy(&value, stored.data(), 4);
  // The file holds the next id to hand out, not the last one given, so a run that ends right after
  // this call does not repeat it.
  EXPECT_EQ(value, first + 1);
  for (int i = 0; i < 10; ++i) GET_UID();  // within 5 seconds: not stored
  _EXIT_TOOLS();                           // the exit stores it once more
  // Taken after the exit has stored the counter, so it is the value the next run must start from.
  u32 next = gUID;

  // Stands in for a new process: with the counter wiped from memory, the expected value can only
  // come from the file.
  gUID = 0;
  _INIT_TOOLS();  // a new run
  EXPECT_EQ(gUID, next);
  // The first id of the new run is exactly the stored one: none is repeated and none is skipped.
  EXPECT_EQ(GET_UID(), next);
}

}  // namespace
