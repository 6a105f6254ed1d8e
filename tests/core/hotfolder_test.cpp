#include "core/hotfolder/hotfolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/special_files.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "support/temp_tree.h"

namespace {

struct Event {
  u32 event;
  std::string name;
  bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Event& e) { return o << e.event << ":" << e.name; }

// A hot folder over a real folder, on a fake clock; the in-use test answers
// from a set of names.
class HotFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSelf = this;
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    mkdir((tree / "Hot").c_str(), 0755);
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX((tree / "Hot").c_str(), &folder));
    PLAT_CLOCK_FAKE_SET(5000000, 1700000000, 0, 0);
    saved = gZK_HOTFOLDER_DISK;
    gZK_HOTFOLDER_DISK.inUse = [](const ZK_FSPEC* spec, u8* busy) -> u8 {
      *busy = gSelf->inUse.count(std::string(reinterpret_cast<const char*>(spec->name + 1), spec->name[0])) ? 1 : 0;
      return 1;
    };
  }
  void TearDown() override {
    ZK_FS_OBJ_HOTFOLDER_KILL(&hf);
    gZK_HOTFOLDER_DISK = saved;
    PLAT_CLOCK_FAKE_OFF();
    pfs::CloseTable();
  }
  void Make(u32 options) {
    hf = ZK_FS_OBJ_HOTFOLDER_SETUP(&folder, options, Callback, 0);
    ASSERT_NE(hf, nullptr);
  }
  static i32 Callback(ZK_FS_HOTFOLDER_ITEM* item, u32 event, u32, u32) {
    std::string name = item ? std::string(reinterpret_cast<const char*>(item->file.name + 1), item->file.name[0]) : "";
    gSelf->events.push_back({event, name});
    auto it = gSelf->answers.find(std::to_string(event) + ":" + name);
    return it == gSelf->answers.end() ? 0 : 4;
  }
  void Write(const std::string& name, const std::string& bytes, bool append = false) {
    std::ofstream(tree / ("Hot/" + name), append ? std::ios::app : std::ios::trunc) << bytes;
  }
  // Steps until a pass has ended (one more event 14), and returns the events
  // of those steps.
  std::vector<Event> Pass() {
    PLAT_CLOCK_FAKE_ADVANCE(1100000);  // passes are a second apart
    events.clear();
    for (int i = 0; i < 1000; ++i) {
      ZK_FS_OBJ_HOTFOLDER_SCAN(hf);
      if (!events.empty() && events.back().event == ZK_HOTFOLDER_PASS && hf->state == 1) break;
    }
    return events;
  }
  std::vector<Event> Step(u64 advanceSeconds = 0) {
    PLAT_CLOCK_FAKE_ADVANCE(advanceSeconds * 1000000);
    events.clear();
    ZK_FS_OBJ_HOTFOLDER_SCAN(hf);
    return events;
  }
  bool OnDisk(const std::string& name) { return access((tree / ("Hot/" + name)).c_str(), F_OK) == 0; }

  static inline HotFolderTest* gSelf;
  TempTree tree;
  ZK_FSPEC folder;
  ZK_FS_HOTFOLDER* hf = nullptr;
  ZK_FS_HOTFOLDER_DISK saved;
  std::vector<Event> events;
  std::set<std::string> answers;  // "event:name" answered with 4
  std::set<std::string> inUse;
};

using E = std::vector<Event>;

TEST_F(HotFolderTest, NewFilesAreReadyAtOnceWithoutOptionTwo) {
  Write("a.mov", "1234");
  Write(".hidden", "x");
  mkdir((tree / "Hot/Sub").c_str(), 0755);
  Make(0);
  EXPECT_EQ(Pass(), (E{{10, "a.mov"}, {11, "a.mov"}, {14, ""}}));
  // The folder's date is unchanged: no pass starts.
  EXPECT_EQ(Step(2), E{});
  EXPECT_EQ(hf->state, 1);
  EXPECT_EQ(ZK_FS_OBJ_HOTFOLDER_SCAN(nullptr), 0);
  ZK_FSPEC missing = folder;
  missing.parID = 999999;
  EXPECT_EQ(ZK_FS_OBJ_HOTFOLDER_SETUP(&missing, 0, Callback, 0), nullptr);
}

TEST_F(HotFolderTest, FifosSocketsAndDevicesAreSkippedWithoutBlocking) {
  Write("a.mov", "1234");
  const auto specials = zktest::MakeSpecialFiles(tree / "Hot", "drop");
  ASSERT_GE(specials.size(), 3u);
  std::vector<std::string> fifos;
  for (const auto& s : specials) fifos.push_back(s.path);
  for (u32 options : {0u, u32(ZK_HOTFOLDER_STABLE)}) {
    ZK_FS_OBJ_HOTFOLDER_KILL(&hf);
    Make(options);
    E got;
    ASSERT_TRUE(zktest::ReturnsAtOnce([&] { got = Pass(); }, fifos));
    EXPECT_EQ(got, options ? (E{{10, "a.mov"}, {14, ""}}) : (E{{10, "a.mov"}, {11, "a.mov"}, {14, ""}}));
    EXPECT_EQ(hf->count, 1u);
  }
}

TEST_F(HotFolderTest, AGrowingFileIsReadyAfterTwentyStableSeconds) {
  Make(ZK_HOTFOLDER_STABLE);
  Write("clip.mxf", std::string(100, 'x'));
  Write("empty.mxf", "");
  E first = Pass();
  EXPECT_EQ(first.size(), 3u);  // 10 for each, then 14; nothing ready yet
  EXPECT_EQ(Step(), E{});       // the first check records the size
  for (int s = 0; s < 3; ++s) {  // copied on for a while: each change restarts the 20 s
    Write("clip.mxf", std::string(100, 'y'), true);
    EXPECT_EQ(Step(19), E{});
    EXPECT_EQ(Step(2), E{});  // the size differs: 20 s more
  }
  EXPECT_EQ(Step(19), E{});
  inUse.insert("clip.mxf");
  EXPECT_EQ(Step(2), E{});  // stable but still open elsewhere
  inUse.clear();
  EXPECT_EQ(Step(), (E{{11, "clip.mxf"}}));
  // An empty file never becomes ready.
  EXPECT_EQ(Step(100), E{});
  EXPECT_EQ(Step(100), E{});
}

TEST_F(HotFolderTest, AnsweringFourDeletesAtTheNextPurge) {
  Write("done.mov", "x");
  Write("keep.mov", "x");
  answers.insert("11:done.mov");
  Make(0);
  Pass();
  EXPECT_TRUE(OnDisk("done.mov"));
  EXPECT_EQ(Step(), E{});  // the purge: deleted, and no event 13 for it
  EXPECT_FALSE(OnDisk("done.mov"));
  EXPECT_TRUE(OnDisk("keep.mov"));
  EXPECT_EQ(hf->count, 1u);
}

TEST_F(HotFolderTest, GoneIsReportedAtThePurgeAfterAChangingPass) {
  Write("a.mov", "x");
  Write("b.mov", "x");
  Make(0);
  Pass();
  unlink((tree / "Hot/a.mov").c_str());
  EXPECT_EQ(Pass(), (E{{14, ""}}));
  EXPECT_EQ(Step(2), E{});  // nothing was added: no purge yet
  Write("c.mov", "x");
  EXPECT_EQ(Pass(), (E{{10, "c.mov"}, {11, "c.mov"}, {14, ""}}));
  EXPECT_EQ(Step(), (E{{13, "a.mov"}}));
}

// Option 8, as a clip list needs the folder: a removal is reported at the
// purge after the pass that missed it, a file that went before it was ready
// is reported too, and a file whose size held for 20 s is ready without the
// in-use test.
TEST_F(HotFolderTest, WithOptionEightTheWatchFollowsTheDisk) {
  Write("a.mov", "x");
  Make(ZK_HOTFOLDER_STABLE | ZK_HOTFOLDER_FOLLOW);
  EXPECT_EQ(Pass(), (E{{10, "a.mov"}, {14, ""}}));
  EXPECT_EQ(Step(), E{});  // the sizes recorded
  inUse.insert("a.mov");   // the in-use test would hold it back
  EXPECT_EQ(Step(19), E{});
  EXPECT_EQ(Step(2), (E{{11, "a.mov"}}));

  unlink((tree / "Hot/a.mov").c_str());
  EXPECT_EQ(Pass(), (E{{14, ""}}));
  EXPECT_EQ(Step(), (E{{13, "a.mov"}}));  // nothing else changed

  Write("c.mov", "growing");
  EXPECT_EQ(Pass(), (E{{10, "c.mov"}, {14, ""}}));
  unlink((tree / "Hot/c.mov").c_str());
  EXPECT_EQ(Pass(), (E{{14, ""}}));
  EXPECT_EQ(Step(), (E{{13, "c.mov"}}));  // gone while it waited
  EXPECT_EQ(hf->count, 0u);
}

TEST_F(HotFolderTest, AFileDroppedAgainIsReportedAgain) {
  Write("a.mov", "first");
  Make(0);
  Pass();
  // Deleted and dropped again between two passes.
  unlink((tree / "Hot/a.mov").c_str());
  Write("a.mov", "second");
  EXPECT_EQ(Pass(), (E{{10, "a.mov"}, {11, "a.mov"}, {14, ""}}));
  // Deleted, a pass misses it, then dropped again.
  unlink((tree / "Hot/a.mov").c_str());
  EXPECT_EQ(Pass(), (E{{14, ""}}));
  Write("a.mov", "third");
  EXPECT_EQ(Pass(), (E{{10, "a.mov"}, {11, "a.mov"}, {14, ""}}));
  // A file marked for deletion and replaced before the purge is kept, and
  // reported as new.
  answers.insert("11:b.mov");
  Write("b.mov", "old");
  Pass();
  unlink((tree / "Hot/b.mov").c_str());
  Write("b.mov", "new");
  answers.clear();
  EXPECT_EQ(Pass(), (E{{10, "b.mov"}, {11, "b.mov"}, {14, ""}}));
  EXPECT_TRUE(OnDisk("b.mov"));
  EXPECT_EQ(tree.Read("Hot/b.mov"), "new");
}

TEST_F(HotFolderTest, NamesDifferingInCaseAreOneFile) {
  Write("Clip.mov", "x");
  Write("CLIP.MOV", "x");
  Make(0);
  E got = Pass();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].event, 10u);
  EXPECT_EQ(hf->count, 1u);
}

TEST_F(HotFolderTest, OptionFourReportsKnownFilesEveryStep) {
  Write("a.mov", "x");
  Write("b.mov", "x");
  Make(ZK_HOTFOLDER_PRESENCE);
  Pass();
  E got = Step();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].event, 12u);
  EXPECT_EQ(got[1].event, 12u);
  EXPECT_EQ(got[2], (Event{14, ""}));
  EXPECT_EQ(Step().size(), 3u);
  answers.insert("12:a.mov");
  Step();
  Step();  // the purge deletes it
  EXPECT_FALSE(OnDisk("a.mov"));
}

}  // namespace

// The disk calls are the file layer's: a file just written is still in use,
// and deletion removes the file.
TEST(HotFolderDisk, UsesTheFileLayersInUseTestAndDeletion) {
  zktest::TempDir d;
  auto path = d.Write("fresh.mov", "data");
  ZK_FSPEC spec{};
  ASSERT_EQ(FT_FSSpec_FROM_POSIX(path.c_str(), &spec), 1);
  u8 busy = 0;
  ASSERT_EQ(gZK_HOTFOLDER_DISK.inUse(&spec, &busy), 1);
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(gZK_HOTFOLDER_DISK.remove(&spec), 1);
  EXPECT_FALSE(std::filesystem::exists(path));
}
