/*
 * Runs the pfs file layer against a real temporary directory: folder ids, renames, names,
 * metadata, reads and the private folder. The fixture opens the folder-id table inside that tree
 * before a test body and closes it afterwards. Closing and reopening the table within a test
 * stands for a restart, which must bring the ids back from the journal and empty the private
 * folder. The name tests use no fixture, since those calls need neither a table nor a file.
 */
#include "platform/fs/fs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/special_files.h"
#include "support/temp_tree.h"

namespace {

class PfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree.path().empty());
    ASSERT_EQ(pfs::OpenTable(tree / "settings/Folder IDs"), 0);
  }
  // gtest calls this even when SetUp failed, so CloseTable can also run with no table open.
  void TearDown() override { pfs::CloseTable(); }

  // Looks a folder up by its path below the tree. A failed lookup is recorded without stopping the
  // test, and the result is then 0 unless the call wrote something. The volume is dropped, so the
  // ids compared must come from one volume, as they do inside one tree.
  std::uint32_t Id(const std::string& rel) {
    std::int16_t vol = 0;
    std::uint32_t id = 0;
    EXPECT_EQ(pfs::FolderId(tree / rel, &vol, &id), 0) << rel;
    return id;
  }

  TempTree tree;
};

TEST_F(PfsTree, FolderIdsMapBothWaysWithRootAndVirtualParent) {
  ::mkdir((tree / "a").c_str(), 0777);
  ::mkdir((tree / "a/b").c_str(), 0777);
  std::int16_t vol = 0;
  std::uint32_t id = 0;
  ASSERT_EQ(pfs::FolderId(tree / "a/b", &vol, &id), 0);
  EXPECT_GE(id, 16u);
  std::string path;
  ASSERT_EQ(pfs::FolderPath(vol, id, &path), 0);
  // Ids lead back to the resolved path, so the expected side goes through RealPath too; a
  // temporary directory reached by a link would otherwise compare unequal.
  EXPECT_EQ(path, pfs::RealPath(tree / "a/b"));
  std::string name;
  ASSERT_EQ(pfs::FolderName(vol, id, &name), 0);
  EXPECT_EQ(name, "b");

  std::uint32_t parent = 0;
  ASSERT_EQ(pfs::ParentId(vol, id, &parent), 0);
  EXPECT_EQ(parent, Id("a"));

  pfs::Volume v;
  ASSERT_EQ(pfs::VolumeByRef(vol, &v), 0);
  std::int16_t byName = 0;
  // The name is asked for in capitals because volume lookup has to ignore case.
  std::string upper = v.name;
  for (char& c : upper) c = char(toupper(c));
  ASSERT_EQ(pfs::VolumeByName(upper, &byName), 0);
  EXPECT_EQ(byName, vol);
  ASSERT_EQ(pfs::FolderPath(vol, pfs::kRootId, &path), 0);
  EXPECT_EQ(path, v.mount);
  ASSERT_EQ(pfs::ParentId(vol, pfs::kRootId, &parent), 0);
  EXPECT_EQ(parent, pfs::kRootParentId);
  // The root's parent exists only as a number: ParentId hands it out, but it has no path and gives
  // the same error as an id never issued. An unknown volume has an error of its own.
  EXPECT_EQ(pfs::FolderPath(vol, pfs::kRootParentId, &path), pfs::kDirNFErr);
  EXPECT_EQ(pfs::FolderPath(vol, 999999, &path), pfs::kDirNFErr);
  EXPECT_EQ(pfs::FolderPath(1234, pfs::kRootId, &path), pfs::kNsvErr);
}

TEST_F(PfsTree, IdsSurviveRescanRestartAndATornJournalLine) {
  // Parents stand before their children, since mkdir makes one level at a time.
  for (const char* d : {"x", "x/y", "z"}) ::mkdir((tree / d).c_str(), 0777);
  std::uint32_t x = Id("x"), y = Id("x/y");
  ASSERT_EQ(pfs::Rescan(), 0);
  EXPECT_EQ(Id("x"), x);
  std::uint32_t z = Id("z");  // appended to the journal after the rescan

  // A restart: a new process reads the journal back.
  pfs::CloseTable();
  {
    // Append mode keeps the lines already written, and the inner scope closes the stream, so the
    // fragment is on disk before the table is read again.
    std::ofstream torn(tree / "settings/Folder IDs", std::ios::app);
    torn << "D -1 77";  // a writer killed in the middle of a line
  }
  ASSERT_EQ(pfs::OpenTable(tree / "settings/Folder IDs"), 0);
  EXPECT_EQ(Id("x/y"), y);
  EXPECT_EQ(Id("z"), z);
  EXPECT_EQ(Id("x"), x);
  ::mkdir((tree / "w").c_str(), 0777);
  // This id is issued after the torn line was read, so numbering must still carry on clear of the
  // ids in the journal.
  std::uint32_t w = Id("w");
  EXPECT_NE(w, x);
  EXPECT_NE(w, y);
  EXPECT_NE(w, z);
}

TEST_F(PfsTree, RenameKeepsIdsBelowAndNeverReplaces) {
  for (const char* d : {"old", "old/inner", "taken"}) ::mkdir((tree / d).c_str(), 0777);
  tree.Write("file", "1");
  tree.Write("Other", "2");
  std::uint32_t inner = Id("old/inner");
  ASSERT_EQ(pfs::Rename(tree / "old", tree / "new"), 0);
  // An id belongs to the folder, not to its path, so a child keeps its id when the parent is
  // renamed.
  EXPECT_EQ(Id("new/inner"), inner);

  // The target is an empty folder, which the system's own rename would silently replace; the same
  // goes for the existing file below.
  EXPECT_EQ(pfs::Rename(tree / "new", tree / "taken"), pfs::kDupFNErr);
  EXPECT_EQ(pfs::Rename(tree / "file", tree / "Other"), pfs::kDupFNErr);
  EXPECT_EQ(pfs::Rename(tree / "file", tree / "OTHER"), pfs::kDupFNErr);  // taken ignoring case
  EXPECT_EQ(tree.Read("Other"), "2");
  // Ignoring case, the only entry matching the new name is the source itself, which must not count
  // as a duplicate.
  EXPECT_EQ(pfs::Rename(tree / "file", tree / "FILE"), 0);  // its own change of case
  EXPECT_EQ(tree.Read("FILE"), "1");
  EXPECT_EQ(pfs::Rename(tree / "missing", tree / "any"), pfs::kFnfErr);

  // A folder made again at the old place is a new folder with a new id.
  ::mkdir((tree / "old").c_str(), 0777);
  ::mkdir((tree / "old/inner").c_str(), 0777);
  // The old id still belongs to new/inner; reusing it for the same path would give two folders one
  // id.
  EXPECT_NE(Id("old/inner"), inner);
}

TEST(PfsNames, UnsafeNamesAreRefused) {
  struct Case {
    // A std::string rather than a literal, because one case holds a NUL: the length 3 keeps all of
    // a, NUL and b.
    std::string name;
    std::int32_t err;
  } cases[] = {
      {"", pfs::kBdNamErr},         {".", pfs::kBdNamErr},      {"..", pfs::kBdNamErr},
      {"a/b", pfs::kBdNamErr},      {"../x", pfs::kBdNamErr},   {std::string("a\0b", 3), pfs::kBdNamErr},
      {"...", 0},                   {".hidden", 0},             {"a:b", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pfs::CheckName(c.name), c.err) << c.name;
}

TEST(PfsNames, EightBitNamesRoundTripThroughUtf8) {
  std::string all;
  // NUL and the slash cannot occur in a host file name, which leaves 254 byte values to convert.
  for (int c = 1; c < 256; ++c)
    if (c != '/') all += char(c);
  std::string host = pfs::NameToHost(all);
  EXPECT_EQ(pfs::NameFromHost(host), all);
  EXPECT_EQ(pfs::NameToHost("\x80"), "\xE2\x82\xAC");       // the euro sign
  // One three-byte character becomes a single question mark, so this direction can lose
  // information.
  EXPECT_EQ(pfs::NameFromHost("\xE4\xB8\xAD"), "?");        // no 8-bit form
  // 0xE9 would open a three-byte UTF-8 sequence, but nothing follows it, so the byte is kept as it
  // stands.
  EXPECT_EQ(pfs::NameFromHost("caf\xE9"), "caf\xE9");        // not UTF-8: taken as Latin-1
  // 0xC9 and 0xE9 are the capital and small e acute in Latin-1: case folding must reach beyond
  // ASCII.
  EXPECT_TRUE(pfs::NamesEqual("Caf\xC9", "caf\xE9"));
  EXPECT_FALSE(pfs::NamesEqual("abc", "abd"));
}

TEST_F(PfsTree, EntriesAreFoundIgnoringCaseExactNameFirst) {
  ::mkdir((tree / "d").c_str(), 0777);
  tree.Write("d/Clip.mov", "a");
  // Differs from the file before only in case, so the host file system must be case-sensitive for
  // both to exist.
  tree.Write("d/clip.MOV", "b");
  tree.Write("d/Only", "c");
  std::int16_t vol;
  std::uint32_t dir;
  ASSERT_EQ(pfs::FolderId(tree / "d", &vol, &dir), 0);
  std::string base = pfs::RealPath(tree / "d") + "/";
  struct Case {
    const char* ask;
    bool exists;
    const char* found;
  } cases[] = {
      {"clip.MOV", true, "clip.MOV"},  // exact
      {"CLIP.mov", true, "Clip.mov"},  // first in byte order
      {"ONLY", true, "Only"},
      {"New", false, "New"},
  };
  for (const Case& c : cases) {
    std::string path;
    // Starts as the opposite of the expected answer, so a call that leaves it unset fails.
    bool exists = !c.exists;
    ASSERT_EQ(pfs::EntryPath(vol, dir, c.ask, &path, &exists), 0) << c.ask;
    EXPECT_EQ(exists, c.exists) << c.ask;
    // A name with no match still yields a path, in the spelling asked for.
    EXPECT_EQ(path, base + c.found) << c.ask;
  }
  std::string path;
  bool exists;
  EXPECT_EQ(pfs::EntryPath(vol, dir, "..", &path, &exists), pfs::kBdNamErr);
}

TEST_F(PfsTree, FinderInfoAndCreationDateLiveInTheAttribute) {
  tree.Write("f", "x");
  pfs::FinderInfo fi;
  fi.type = 0x54455854;  // 'TEXT'
  fi.creator = 0x5661526E;
  fi.flags = 0x0100;
  fi.v = -3;
  fi.h = 7;
  ASSERT_EQ(pfs::SetFinderInfo(tree / "f", fi), 0);
  // SetDates takes the modification date first; two different values make a swap show.
  std::int64_t created = 1000000000, modified = 1100000000;
  ASSERT_EQ(pfs::SetDates(tree / "f", &modified, &created), 0);
  fi.creator = 0x3F3F3F3F;
  // Finder info and creation date are set by separate calls, so this one must merge with what is
  // stored rather than start afresh.
  ASSERT_EQ(pfs::SetFinderInfo(tree / "f", fi), 0);  // keeps the creation date

  pfs::Info info;
  ASSERT_EQ(pfs::GetInfo(tree / "f", &info), 0);
  EXPECT_FALSE(info.isDir);
  EXPECT_EQ(info.dataSize, 1u);
  EXPECT_EQ(info.finder.type, 0x54455854u);
  EXPECT_EQ(info.finder.creator, 0x3F3F3F3Fu);
  EXPECT_EQ(info.finder.flags, 0x0100);
  EXPECT_EQ(info.finder.v, -3);
  EXPECT_EQ(info.finder.h, 7);
  EXPECT_EQ(info.created, created);
  EXPECT_EQ(info.modified, modified);

  // A link is an alias; a link to a folder is a folder alias.
  ::mkdir((tree / "dir").c_str(), 0777);
  ASSERT_EQ(::symlink((tree / "dir").c_str(), (tree / "dir alias").c_str()), 0);
  ASSERT_EQ(pfs::GetInfo(tree / "dir alias", &info), 0);
  // GetInfo describes the link itself: it is not a folder, and linkToDir tells what it points at.
  EXPECT_TRUE(info.isLink && info.linkToDir && !info.isDir);
  EXPECT_EQ(info.finder.type, 0x66647270u);
  EXPECT_EQ(info.finder.flags & pfs::kFinderAlias, pfs::kFinderAlias);
  std::string target;
  ASSERT_EQ(pfs::ResolveLinks(tree / "dir alias", &target), 0);
  EXPECT_EQ(target, pfs::RealPath(tree / "dir"));
  EXPECT_EQ(pfs::GetInfo(tree / "none", &info), pfs::kFnfErr);
}

TEST_F(PfsTree, TransfersReportEndOfFileAndAsyncReadsComplete) {
  tree.Write("data", "0123456789");
  int fd = -1;
  ASSERT_EQ(pfs::OpenFile(tree / "data", pfs::kReadWrite, false, &fd), 0);
  char buf[16] = {};
  std::uint32_t got = 0;
  EXPECT_EQ(pfs::ReadAt(fd, 4, buf, 4, &got), 0);
  EXPECT_EQ(std::string(buf, got), "4567");
  // Four bytes are asked for at offset 8 of 10: the two that remain are delivered together with
  // the error, so the count matters even on failure.
  EXPECT_EQ(pfs::ReadAt(fd, 8, buf, 4, &got), pfs::kEofErr);
  EXPECT_EQ(got, 2u);

  struct Done {
    std::atomic<int> calls{0};
    // Starts as a non-zero value, so the 0 expected later can only come from the callback.
    std::int32_t err = 1;
    std::uint32_t count = 0;
  } done;
  auto cb = [](void* ctx, std::int32_t err, std::uint32_t count) {
    auto* d = static_cast<Done*>(ctx);
    d->err = err;
    d->count = count;
    // Stored last: the waiting thread reads err and count only after it sees this atomic change,
    // which makes both visible to it.
    d->calls.store(1);
  };
  char abuf[4] = {};
  // The buffer and done must outlive the read, so the loop below waits for the callback before
  // either is used or goes out of scope.
  ASSERT_EQ(pfs::ReadAtAsync(fd, 1, abuf, 3, cb, &done), 0);
  while (done.calls.load() == 0) std::this_thread::yield();
  EXPECT_EQ(done.err, 0);
  EXPECT_EQ(std::string(abuf, 3), "123");
  EXPECT_EQ(pfs::CloseFile(fd), 0);

  int dirFd = -1;
  EXPECT_NE(pfs::OpenFile(tree.path(), pfs::kRead, false, &dirFd), 0);
  EXPECT_EQ(pfs::OpenFile(tree / "none", pfs::kRead, false, &dirFd), pfs::kFnfErr);
}

TEST_F(PfsTree, OnlyRegularFilesOpenAndNothingElseIsEverWaitedFor) {
  const auto specials = zktest::MakeSpecialFiles(tree.str(), "x");
  ASSERT_GE(specials.size(), 3u);  // at least the FIFO, the socket and the link
  std::vector<std::string> fifos;
  for (const auto& s : specials)
    if (std::string(s.kind) == "fifo") fifos.push_back(s.path);
  struct Open {
    pfs::OpenMode mode;
    bool create;
  } const opens[] = {{pfs::kRead, false}, {pfs::kReadWrite, false}, {pfs::kReadWrite, true}};
  for (const auto& s : specials) {
    // Opening a FIFO for reading normally blocks until a writer arrives, so it has to be refused
    // without waiting. With create set, the existing node must be refused as well.
    for (const Open& o : opens) {
      std::int32_t err = 0;
      int fd = -1;
      EXPECT_TRUE(zktest::ReturnsAtOnce([&] { err = pfs::OpenFile(s.path, o.mode, o.create, &fd); }, fifos))
          << s.kind << " mode " << o.mode;
      EXPECT_EQ(err, pfs::kFnfErr) << s.kind << " mode " << o.mode << " create " << o.create;
      EXPECT_EQ(fd, -1);
    }
    // Starts true, so the probe has to clear it even when it returns an error.
    bool writer = true;
    EXPECT_TRUE(zktest::ReturnsAtOnce([&] { EXPECT_EQ(pfs::WriterProbe(s.path, &writer), pfs::kFnfErr); }, fifos))
        << s.kind;
    EXPECT_FALSE(writer);
  }
  // A link to a regular file is a file; the descriptor blocks as ever.
  tree.Write("data", "abc");
  ASSERT_EQ(symlink((tree / "data").c_str(), (tree / "data.lnk").c_str()), 0);
  int fd = -1;
  ASSERT_EQ(pfs::OpenFile(tree / "data.lnk", pfs::kReadWrite, false, &fd), 0);
  // A non-blocking open is the usual way not to wait at a FIFO; that flag must not stay on the
  // descriptor handed out.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(pfs::CloseFile(fd), 0);
}

TEST_F(PfsTree, ThePrivateFolderIsTheUsersAloneAndEmptiedAtStart) {
  std::string dir;
  ASSERT_EQ(pfs::PrivateFolder(&dir), 0);
  // The folder lies beside the table file, so its place follows from the path given to OpenTable.
  EXPECT_EQ(dir, tree / "settings/Private Items");
  struct stat st;
  // lstat looks at the entry itself, so a link could not pass for the folder it points to.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Opened up by someone: taken back; what it holds goes at the next start.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  tree.Write("settings/Private Items/left", "secret");
  ASSERT_EQ(pfs::PrivateFolder(&dir), 0);
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  pfs::CloseTable();
  EXPECT_EQ(pfs::PrivateFolder(&dir), pfs::kParamErr);  // no table: no settings folder
  ASSERT_EQ(pfs::OpenTable(tree / "settings/Folder IDs"), 0);
  std::vector<std::string> names;
  // The listing has to succeed as well: the start empties the folder but does not remove it.
  ASSERT_EQ(pfs::ListFolder(tree / "settings/Private Items", &names), 0);
  EXPECT_TRUE(names.empty());
  // A link in its place is never followed.
  ASSERT_EQ(rmdir((tree / "settings/Private Items").c_str()), 0);
  mkdir((tree / "elsewhere").c_str(), 0755);
  ASSERT_EQ(symlink((tree / "elsewhere").c_str(), (tree / "settings/Private Items").c_str()), 0);
  tree.Write("elsewhere/kept", "x");
  EXPECT_EQ(pfs::PrivateFolder(&dir), pfs::kPermErr);
  pfs::CloseTable();
  ASSERT_EQ(pfs::OpenTable(tree / "settings/Folder IDs"), 0);
  // Opening the table clears the private folder, and this file shows that the clearing did not go
  // through the link.
  EXPECT_EQ(tree.Read("elsewhere/kept"), "x");
}

}  // namespace
