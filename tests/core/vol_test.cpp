// Volumes on a fake mount table, folder listings and iterators, the in-use
// test with dates set by utimensat, properties and deletion with retries, on
// real files in a temporary folder.
#include "core/shares/shares.h"
#include "core/vol/vol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "core_support.h"
#include "platform/fs/fs.h"
#include "support/tempdir.h"

namespace {

using zkcore::CoreTest;

std::string Text(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Gives each test its own temporary folder and a behaviour record with no settle time, so the
// in-use test works with its built-in limits. Spec and Age take paths relative to that folder.
class VolTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    u16 zero = 0;
    std::memcpy(static_cast<u8*>(ZK_CORE_GET_BEHAVIOR()) + 386, &zero, 2);
  }
  // An empty path stands for the temporary folder itself. A failed conversion is reported but the
  // spec is still returned, since a gtest ASSERT cannot be used in a function with a result.
  ZK_FSPEC Spec(const std::string& rel) {
    ZK_FSPEC s;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX((dir_.str() + (rel.empty() ? "" : "/" + rel)).c_str(), &s));
    return s;
  }
  // Sets access and modification times, in seconds before now.
  void Age(const std::string& rel, i64 accessAgo, i64 modifyAgo) {
    const i64 now = std::time(nullptr);
    struct timespec ts[2] = {{now - accessAgo, 0}, {now - modifyAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_.str() + "/" + rel).c_str(), ts, 0), 0);
  }
  zktest::TempDir dir_;
};

TEST_F(VolTest, VolumesComeFromTheMountTableWithoutPseudoFileSystemsAndWithUniqueNames) {
  for (const char* d : {"one/Media", "two/Media", "ro", "srv", "procish"})
    std::filesystem::create_directories(dir_.path() / d);
  const std::string t = dir_.str();
  // The lines follow the Linux mountinfo layout: the fifth field is the mount point, the sixth the
  // options, and the type comes after the dash. Apart from / and /proc, the mount points are the
  // folders created above.
  const std::string table =
      "20 1 8:1 / / rw,relatime - ext4 /dev/vda rw\n"
      "21 20 0:5 / /proc rw - proc proc rw\n"
      "22 20 0:6 / " + t + "/procish rw - sysfs sysfs rw\n"
      "23 20 8:2 / " + t + "/one/Media rw - ext4 /dev/sdb1 rw\n"
      "24 20 8:3 / " + t + "/two/Media rw - xfs /dev/sdc1 rw\n"
      "25 20 8:4 / " + t + "/ro ro,nosuid - ext4 /dev/sdd1 ro\n"
      "26 20 0:40 / " + t + "/srv rw - nfs4 host:/export rw\n";
  dir_.Write("mountinfo", table);
  pfs::SetMountList(t + "/mountinfo");
  pfs::Rescan();
  FT_VOLUME_ROW* rows = nullptr;
  const u16 n = FT_GET_VOLUMES(&rows);
  std::vector<std::string> names;
  std::vector<u32> flags;
  for (u16 i = 0; i < n; ++i) {
    names.push_back(Text(rows[i].name));
    const u32 f = rows[i].flags;
    flags.push_back(f);
    EXPECT_EQ(Text(rows[i].nameColon), names.back() + ":");
  }
  MEM_DISPOSE_PTR(&rows);
  // The proc and sysfs entries are left out, the second although its folder exists. The mount at /
  // is called Root, the others after their last path part, and the second Media gets a number.
  EXPECT_EQ(names, (std::vector<std::string>{"Root", "Media", "Media 2", "ro", "srv"}));
  EXPECT_EQ(flags, (std::vector<u32>{0, 0, 0, 1, 0}));

  ZK_FSPEC a{}, b{};
  EXPECT_TRUE(FT_FIND_VOL(PStr("media 2"), &a));
  EXPECT_EQ(FT_VREF_FROM_VOLNAME(PStr("Media 2"), &b), 0);
  EXPECT_EQ(a.vRefNum, b.vRefNum);
  ZK_FSPEC again{};
  EXPECT_EQ(FT_VREF_FROM_VOLNAME(PStr("Media 2"), &again), 0);
  EXPECT_EQ(again.vRefNum, b.vRefNum);
  u8 name[256];
  EXPECT_EQ(FT_VOLNAME_FROM_VREF(&a, name), 0);
  EXPECT_EQ(Text(name), "Media 2");
  EXPECT_FALSE(FT_FIND_VOL(PStr("procish"), &a));

  ZK_FSPEC srv{};
  ASSERT_TRUE(FT_FIND_VOL(PStr("srv"), &srv));
  // 9 is neither answer, so a server flag left unwritten would show. The nfs4 mount counts as a
  // server, the xfs one on a local disk does not.
  u8 server = 9, copy = 9, search = 9;
  EXPECT_TRUE(FT_GETV_INFO(&srv, &copy, &server, &search));
  EXPECT_EQ(server, 1);
  EXPECT_TRUE(FT_GETV_INFO(&b, nullptr, &server, nullptr));
  EXPECT_EQ(server, 0);
  u64 freeB = 0, total = 0, used = 0;
  EXPECT_TRUE(FT_GETV_SPACE_INFO(&b, &freeB, &total, &used, nullptr, nullptr));
  EXPECT_GT(total, 0u);
  EXPECT_EQ(used, total - freeB);
  EXPECT_EQ(FT_GETV_FREESPACE(&b), freeB);

  // The mount list is kept outside the fixture, so the path is taken back before the temporary
  // folder with the table goes out of use.
  pfs::SetMountList("");
  pfs::Rescan();
}

// Adds seven entries that cover the cases: names in mixed case, a dot file, a file hidden by its
// Finder flag, a folder and a link to it.
class ListingTest : public VolTest {
 protected:
  void SetUp() override {
    VolTest::SetUp();
    dir_.Write("b.txt", "bb");
    dir_.Write("A.txt", "a");
    dir_.Write("c", "ccc");
    dir_.Write(".hidden", "h");
    dir_.Write("inv.txt", "i");
    std::filesystem::create_directories(dir_.path() / "Sub");
    std::filesystem::create_directory_symlink(dir_.path() / "Sub", dir_.path() / "LinkToSub");
    ZK_FSPEC inv = Spec("inv.txt");
    ZK_FINFO fi{};
    // The info is read first so that the rest of it goes back unchanged with the new flags.
    FT_GET_FINFO(&inv, nullptr, nullptr, &fi, nullptr, nullptr);
    fi.flags = kFinderInvisible;
    ASSERT_TRUE(FT_SET_FINFO(&inv, nullptr, nullptr, &fi));
    folder_ = Spec("");
  }
  ZK_FSPEC folder_;
};

TEST_F(ListingTest, FolderListingsAreSortedIgnoringCaseAndResolveAliases) {
  ZK_FSPEC* specs = nullptr;
  ZK_FINFO* infos = nullptr;
  const u16 n = FT_GET_FILES(&folder_, &specs, &infos, 1);
  ASSERT_EQ(n, 7u);
  std::vector<std::string> names;
  for (u16 i = 0; i < n; ++i) names.push_back(Text(specs[i].name));
  // Folders come in the folder form (empty name); the alias of Sub resolves
  // to Sub itself.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "A.txt", "b.txt", "c", "inv.txt", "Sub", ""}));
  EXPECT_EQ(infos[5].type, ZK_FINFO_FOLDER_TYPE);  // LinkToSub, resolved
  EXPECT_EQ(infos[5].flags & kFinderAliasFlag, 0);
  EXPECT_EQ(specs[1].path[0], 0);
  ZK_FSPEC sub = Spec("Sub");
  EXPECT_EQ(infos[6].type, ZK_FINFO_FOLDER_TYPE);
  const u32 linkId = specs[6].parID, subId = sub.parID;
  EXPECT_EQ(linkId, subId);
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);

  // The index of FT_GETNTH_FILE stays on its snapshot while the folder changes.
  ZK_FSPEC e;
  ZK_FINFO fi;
  // Indices start at 1, and asking for 1 takes the listing that later calls read. aa.txt would be
  // third in the folder, but until the next call with 1 the third entry is still b.txt.
  ASSERT_EQ(FT_GETNTH_FILE(&folder_, 1, &e, &fi, 0), 0);
  EXPECT_EQ(Text(e.name), ".hidden");
  dir_.Write("aa.txt", "new");
  ASSERT_EQ(FT_GETNTH_FILE(&folder_, 3, &e, &fi, 0), 0);
  EXPECT_EQ(Text(e.name), "b.txt");
  EXPECT_NE(FT_GETNTH_FILE(&folder_, 8, &e, &fi, 0), 0);
  ASSERT_EQ(FT_GETNTH_FILE(&folder_, 1, &e, &fi, 0), 0);  // a new listing
  ASSERT_EQ(FT_GETNTH_FILE(&folder_, 3, &e, &fi, 0), 0);
  EXPECT_EQ(Text(e.name), "aa.txt");
}

TEST_F(ListingTest, TheIteratorFiltersHiddenEntriesFoldersAndFiles) {
  struct Case {
    u32 filter;
    std::vector<std::string> names;  // folders as "<folder>"
  } cases[] = {
      {0, {"A.txt", "b.txt", "c", "LinkToSub", "<folder>"}},
      {ZK_FS_ITER_HIDDEN, {".hidden", "A.txt", "b.txt", "c", "inv.txt", "LinkToSub", "<folder>"}},
      {ZK_FS_ITER_FOLDERS_ONLY, {"<folder>"}},
      {ZK_FS_ITER_FILES_ONLY, {"A.txt", "b.txt", "c", "LinkToSub"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    u32 count = 0;
    ZK_FS_OBJ_ITERATOR* it = ZK_FS_OBJ_ITERATOR_BEGIN(&folder_, c.filter, &count);
    ASSERT_NE(it, nullptr);
    // The count covers the whole folder before filtering, so it is 7 for each filter.
    EXPECT_EQ(count, 7u);
    std::vector<std::string> names;
    ZK_FSPEC s;
    ZK_FINFO fi;
    u32 kind = 0;
    while (ZK_FS_OBJ_ITERATOR_NEXT(it, &s, &fi, nullptr, &kind)) {
      // Folders come with kind 2. The link is not resolved here: it keeps its name and alias flag
      // and passes as a file, so the folders-only filter leaves it out.
      names.push_back(kind == 2 ? "<folder>" : Text(s.name));
      const u16 want = kind == 2 ? ZK_FINFO_FOLDER
                       : names.back() == "LinkToSub" ? ZK_FINFO_ALIAS
                       : names.back() == "inv.txt" || names.back() == ".hidden" ? ZK_FINFO_INVISIBLE
                                                     : 0;
      EXPECT_EQ(fi.flags, want) << names.back();
    }
    EXPECT_EQ(names, c.names);
    EXPECT_TRUE(ZK_FS_OBJ_ITERATOR_END(&it));
    EXPECT_EQ(it, nullptr);
  }
  ZK_FSPEC* specs = nullptr;
  ZK_FINFO* infos = nullptr;
  // Without an iterator the call walks the folder on its own, here with filter 0, which leaves out
  // the two hidden entries.
  EXPECT_EQ(ZK_FS_OBJ_ITERATOR_GET_ALL(nullptr, &folder_, &specs, &infos, 0, nullptr), 5u);
  EXPECT_EQ(Text(specs[0].name), "A.txt");
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);
}

TEST_F(VolTest, TheInUseTestFollowsTheDatesTheLockAndWriters) {
  // The ages are chosen so that a second or two of running time does not change an answer: settled
  // and edge only grow older, while fresh and touched stay well inside the limits. One recent date
  // is enough: touched was modified 130 s ago but accessed 5 s ago.
  struct Case {
    const char* name;
    i64 accessAgo, modifyAgo;
    u8 want;
  } cases[] = {
      {"fresh", 20, 10, 1},       // modified 10 s ago
      {"settled", 20, 130, 0},
      {"touched", 5, 130, 1},     // accessed 5 s ago
      {"edge", 16, 121, 0},
      {"future", 20, -300, 1},    // dates ahead of the clock
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write(c.name, "data");
    Age(c.name, c.accessAgo, c.modifyAgo);
    ZK_FSPEC s = Spec(c.name);
    u8 inUse = 9;
    ASSERT_TRUE(ZK_FS_OBJ_GET_PROPERTY(&s, ZK_FS_PROP_IN_USE, &inUse));
    EXPECT_EQ(inUse, c.want);
  }
  // A longer settle time from the behaviour record.
  u16 settle = 200;
  // With 200 s the file modified 130 s ago has not settled yet and counts as in use.
  std::memcpy(static_cast<u8*>(ZK_CORE_GET_BEHAVIOR()) + 386, &settle, 2);
  ZK_FSPEC s = Spec("settled");
  u8 inUse = 0;
  ASSERT_TRUE(ZK_FS_OBJ_GET_PROPERTY(&s, ZK_FS_PROP_IN_USE, &inUse));
  EXPECT_EQ(inUse, 1);
  settle = 0;
  std::memcpy(static_cast<u8*>(ZK_CORE_GET_BEHAVIOR()) + 386, &settle, 2);

  // A locked old file is not in use; nor is one we may not write.
  dir_.Write("locked", "l");
  ASSERT_EQ(::chmod((dir_.str() + "/locked").c_str(), 0444), 0);
  Age("locked", 60, 600);
  s = Spec("locked");
  ASSERT_TRUE(ZK_FS_OBJ_GET_PROPERTY(&s, ZK_FS_PROP_IN_USE, &inUse));
  EXPECT_EQ(inUse, 0);

  // An old file that someone holds open for writing is in use.
  dir_.Write("held", "h");
  // Both dates are old, so by them alone the file would be free; the open descriptor makes it in
  // use, and closing it frees it again.
  Age("held", 60, 600);
  int fd = ::open((dir_.str() + "/held").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  s = Spec("held");
  ASSERT_TRUE(ZK_FS_OBJ_GET_PROPERTY(&s, ZK_FS_PROP_IN_USE, &inUse));
  EXPECT_EQ(inUse, 1);
  ::close(fd);
  ASSERT_TRUE(ZK_FS_OBJ_GET_PROPERTY(&s, ZK_FS_PROP_IN_USE, &inUse));
  EXPECT_EQ(inUse, 0);

  // The busy creation date wins over every other date, and is logged.
  dir_.Write("busy", "b");
  Age("busy", 60, 600);
  // The constant counts seconds from 1904 in local time; 2082844800 seconds lie between 1904 and
  // 1970. SetDates gets UTC, so the zone's offset is taken off: one hour east of Greenwich,
  // tm_gmtoff is 3600 and the date set is local - 3600.
  const i64 local = i64(kMagicBusyCreationDate) - 2082844800;
  std::time_t tt = std::time_t(local);
  std::tm tm;
  localtime_r(&tt, &tm);
  const i64 busyUtc = local - tm.tm_gmtoff;
  ASSERT_EQ(pfs::SetDates(dir_.str() + "/busy", nullptr, &busyUtc), 0);
  s = Spec("busy");
  zkcore::gLines.clear();
  ASSERT_TRUE(ZK_FS_OBJ_GET_PROPERTY(&s, ZK_FS_PROP_IN_USE, &inUse));
  EXPECT_EQ(inUse, 1);
  zkcore::Drain();
  ASSERT_EQ(zkcore::gLines.size(), 1u);
  EXPECT_NE(zkcore::gLines[0].find("kMagicBusyCreationDate Detected - busy in [ZKFS]"), std::string::npos);
}

TEST_F(VolTest, SizesNamesExtensionsAndTheLock) {
  dir_.Write("f/ten", std::string(10, 'x'));
  dir_.Write("f/twenty", std::string(20, 'x'));
  dir_.Write("f/.five", std::string(5, 'x'));
  ZK_FSPEC folder = Spec("f");
  u64 total = 0;
  ASSERT_TRUE(ZK_FS_OBJ_GET_PROPERTY(&folder, ZK_FS_PROP_TOTAL_SIZE, &total));
  // 10 + 20: the 5 bytes of the dot file are not added, though the item count below includes it.
  EXPECT_EQ(total, 30u);
  u32 items = 0;
  ASSERT_TRUE(ZK_FS_OBJ_GET_PROPERTY(&folder, ZK_FS_PROP_ITEMS, &items));
  EXPECT_EQ(items, 3u);
  u8 name[256];
  ASSERT_TRUE(ZK_FS_OBJ_GET_PROPERTY(&folder, ZK_FS_PROP_NAME, name));
  EXPECT_EQ(Text(name), "f");
  ZK_FSPEC ten = Spec("f/ten");
  ASSERT_TRUE(ZK_FS_OBJ_GET_PROPERTY(&ten, ZK_FS_PROP_TOTAL_SIZE, &total));
  EXPECT_EQ(total, 10u);

  // The result is 1 for the extensions of two to four letters here; a single letter or a cut one
  // gives 0, yet the text is still written. x.toolong is cut to five letters.
  struct Ext {
    const char* name;
    const char* ext;
    u8 result;
  } exts[] = {{"clip.mpeg", "mpeg", 1}, {"clip.m2v", "m2v", 1}, {"a.tar.gz", "gz", 1},
              {"plain", "", 0},         {"x.toolong", "toolo", 0}, {"x.c", "c", 0}};
  for (const Ext& e : exts) {
    ZK_FSPEC s{};
    s.vRefNum = folder.vRefNum;
    s.parID = folder.parID;
    std::memcpy(s.name, PStr(e.name).buf, 256);
    u8 out[256];
    EXPECT_EQ(ZK_FS_OBJ_GET_PROPERTY(&s, ZK_FS_PROP_EXTENSION, out), e.result) << e.name;
    EXPECT_EQ(Text(out), e.ext);
  }

  u32 type = FOURCC("MooV");
  // A value is passed either by pointer or, with a null pointer, as the last argument.
  ASSERT_TRUE(ZK_FS_OBJ_SET_PROPERTY(&ten, ZK_FS_PROP_TYPE, &type, 0));
  ASSERT_TRUE(ZK_FS_OBJ_SET_PROPERTY(&ten, ZK_FS_PROP_CREATOR, nullptr, FOURCC("VaRn")));
  u32 got = 0;
  ASSERT_TRUE(ZK_FS_OBJ_GET_PROPERTY(&ten, ZK_FS_PROP_TYPE, &got));
  EXPECT_EQ(got, FOURCC("MooV"));
  ASSERT_TRUE(ZK_FS_OBJ_GET_PROPERTY(&ten, ZK_FS_PROP_CREATOR, &got));
  EXPECT_EQ(got, FOURCC("VaRn"));

  EXPECT_TRUE(ZK_FS_OBJ_SET_PROPERTY(&ten, ZK_FS_PROP_LOCKED, nullptr, 1));
  struct stat st;
  ASSERT_EQ(::stat((dir_.str() + "/f/ten").c_str(), &st), 0);
  // Locking clears the write bits of owner, group and others; unlocking has to give back at least
  // the owner's.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_TRUE(ZK_FS_OBJ_SET_PROPERTY(&ten, ZK_FS_PROP_LOCKED, nullptr, 1));  // already locked
  EXPECT_TRUE(ZK_FS_OBJ_SET_PROPERTY(&ten, ZK_FS_PROP_LOCKED, nullptr, 0));
  ASSERT_EQ(::stat((dir_.str() + "/f/ten").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_FALSE(ZK_FS_OBJ_SET_PROPERTY(&ten, 99, nullptr, 0));
}

TEST_F(VolTest, DeletionCountsGoneItemsAsDeletedAndRetriesEvery30Seconds) {
  _ZK_ASYNC_INIT();
  ZK_FSPEC gone = Spec("gone.txt");
  zkcore::gLines.clear();
  EXPECT_EQ(ZK_FS_OBJ_DELETE(&gone, 0), 1);
  zkcore::Drain();
  EXPECT_TRUE(zkcore::gLines.empty());

  dir_.Write("full/inside", "x");
  ZK_FSPEC full = Spec("full");
  // A folder with content cannot be removed. Without the retry flag the call fails; with it the
  // call returns 1 because the deletion is scheduled. Each attempt logs a line, which makes the
  // two counted below.
  EXPECT_EQ(ZK_FS_OBJ_DELETE(&full, 0), 0);
  EXPECT_EQ(ZK_FS_OBJ_DELETE(&full, ZK_FS_DELETE_RETRY), 1);
  zkcore::Drain();
  ASSERT_EQ(zkcore::gLines.size(), 2u);
  EXPECT_NE(zkcore::gLines[0].find("[DELETE] "), std::string::npos);
  EXPECT_NE(zkcore::gLines[0].find("OS FSDeleteObject Directory Error"), std::string::npos);
  // Still full after 30 seconds: tried and scheduled again.
  ZKT_ADD_SECONDS(&zkcore::gNow, 30);
  _ZK_ASYNC_TASKS(0);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "full"));
  std::filesystem::remove(dir_.path() / "full/inside");
  // The second try at 30 s failed and set the next for 60 s: at 59 s the now empty folder is still
  // there, one second later it goes.
  ZKT_ADD_SECONDS(&zkcore::gNow, 29);
  _ZK_ASYNC_TASKS(0);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "full"));
  ZKT_ADD_SECONDS(&zkcore::gNow, 1);
  _ZK_ASYNC_TASKS(0);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "full"));

  dir_.Write("file.txt", "x");
  ZK_FSPEC file = Spec("file.txt");
  EXPECT_EQ(ZK_FS_OBJ_DELETE(&file, 0), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "file.txt"));
}

}  // namespace

TEST(VolFind, AShareMountedByTheLayerCountsWithoutAReference) {
  i16 ref = 1234;
  EXPECT_EQ(_ZK_FS_OBJ_MAC_FINDVOLUME(PStr("No Such Volume Here"), &ref), 0);
  // Being on the layer's own list is enough for a match, without regard to case. ref then keeps
  // its 1234, since there is no reference to give.
  ASSERT_EQ(_ZK_FS_OBJ_TEMPVOLS_ADD(PStr("Edit Share")), 1);
  EXPECT_EQ(_ZK_FS_OBJ_MAC_FINDVOLUME(PStr("edit share"), &ref), 1);
  EXPECT_EQ(ref, 1234);
}
