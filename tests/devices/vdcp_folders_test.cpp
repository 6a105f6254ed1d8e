// The emulator's watch and backup folders on real files, with the fake
// clock: the first scan lists silently, files are reported once stable,
// gone files are queued as removed, backup clips are never listed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/str/str.h"
#include "devices/vdcp/vdcp.h"
#include "vdcp_support.h"

using namespace vdcptest;

namespace {

// The smallest QuickTime movie worth the name: a file-type atom and an empty
// movie atom.
const Bytes kMovie = B({0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 2, 0, 'q', 't', ' ', ' ',
                        0, 0, 0, 8, 'm', 'o', 'o', 'v'});

u8 Describe(const ZK_FSPEC*, SMPTERec* duration) {
  *duration = SMPTE_MAKE(0, 0, 10, 0);
  return 1;
}

std::string Url(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  ZK_FSPEC file;
  EXPECT_TRUE(FT_FSSpec_FROM_POSIX(folder.c_str(), &file));
  char url[ZK_OBJURL_SIZE] = {};
  EXPECT_TRUE(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&file, url, 2));
  return url;
}

class VdcpFolders : public Emulator {
 protected:
  void SetUp() override {
    Emulator::SetUp();
    watch = dir.path() / "Watch";
    backup = dir.path() / "Backup";
    std::snprintf(prefs.watchUrl, sizeof prefs.watchUrl, "%s", Url(watch).c_str());
    std::snprintf(prefs.backupUrl, sizeof prefs.backupUrl, "%s", Url(backup).c_str());
  }
  // A movie that was last written and read ten minutes ago on the fake
  // clock, so that the disk's in-use test takes it as settled.
  void Put(const std::filesystem::path& folder, const std::string& name) {
    auto path = dir.Write(std::filesystem::relative(folder / name, dir.path()).string(), kMovie);
    PLAT_WALLTIME now;
    PLAT_CLOCK_WALL(&now);
    const timespec times[2] = {{time_t(now.seconds - 600), 0}, {time_t(now.seconds - 600), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // Seconds of fake time in tenths, the emulator idled a few times in each:
  // the folders' scans step one file per pass.
  void Run(double seconds) {
    for (int i = 0; i < int(seconds * 10); ++i) {
      PLAT_CLOCK_FAKE_ADVANCE(100000);
      for (int j = 0; j < 4; ++j) VDCP_EMU_IDLE(emu);
    }
  }
  // A list's ids in order (sorted: folders list in no fixed order).
  std::vector<std::string> Ids(const VDCP_CLIPS& list) const {
    std::vector<std::string> out;
    for (const VDCP_CLIP& c : list) out.push_back(P2S(c.id));
    std::sort(out.begin(), out.end());
    return out;
  }
  Bytes Flags() { return Status(0x02).substr(1); }
  std::vector<std::string> ReadList(u8 first) {
    std::vector<std::string> out;
    Bytes r = Sense(0xB0, first);
    for (int i = 0; i < 100 && r.size() >= 3; ++i) {
      if (u8(r[2])) out.push_back(r.substr(3, u8(r[2])));
      if (!(u8(r[0]) | u8(r[1]))) break;
      r = Sense(0xB0, 0x02);
    }
    return out;
  }

  std::filesystem::path watch, backup;
};

TEST_F(VdcpFolders, FirstScanListsSilentlyThenReportsOnceStable) {
  Put(watch, "Spot01.mov");
  dir.Write("Watch/Clip.mpg", "not a movie");
  Make();
  Run(0.5);
  EXPECT_EQ(emu->watchFirstScan, 0);
  EXPECT_EQ(Ids(emu->clips), std::vector<std::string>{"Spot01"});
  EXPECT_TRUE(emu->pendingAdded.empty());
  Run(17);
  EXPECT_TRUE(emu->pendingAdded.empty()) << "reported before its 20 stable seconds";
  EXPECT_EQ(Flags(), B({0x00}));
  Run(4);
  EXPECT_EQ(Ids(emu->pendingAdded), std::vector<std::string>{"Spot01"});
  Run(3);
  EXPECT_EQ(Flags(), B({0x02}));
  EXPECT_EQ(ReadList(0x18), std::vector<std::string>{"Spot01"});
  EXPECT_EQ(Ids(emu->clips), std::vector<std::string>{"Spot01"});  // updated in place, not twice
}

// A deleted file is offered as removed within a scan plus the 2-second list
// timer, nothing else in the folder having changed.
TEST_F(VdcpFolders, AGoneFileIsQueuedAsRemoved) {
  Put(watch, "Old.mov");
  Make();
  Run(25);
  (void)ReadList(0x18);
  std::filesystem::remove(watch / "Old.mov");
  Run(1.5);
  EXPECT_EQ(Ids(emu->clips), std::vector<std::string>{});
  Run(2.5);
  EXPECT_EQ(Flags(), B({0x04}));
  EXPECT_EQ(ReadList(0x19), std::vector<std::string>{"Old"});
}

// A movie copied in after the start, written just now: listed about 20 s
// after its size stopped changing (the two minutes a file must stay
// unmodified to count as not in use do not hold it). One listed by the first
// scan and deleted before it was ready leaves the list too.
TEST_F(VdcpFolders, ACopiedInFileIsListedOnceItsSizeHeldAndAnUnreadyOneCanGo) {
  Put(watch, "Early.mov");
  Make();
  Run(1);
  EXPECT_EQ(Ids(emu->clips), std::vector<std::string>{"Early"});
  std::filesystem::remove(watch / "Early.mov");
  dir.Write("Watch/Fresh.mov", kMovie);
  Run(1.5);
  EXPECT_EQ(Ids(emu->clips), std::vector<std::string>{});
  Run(2.5);
  EXPECT_EQ(ReadList(0x19), std::vector<std::string>{"Early"});
  Run(16);
  EXPECT_TRUE(emu->pendingAdded.empty());
  Run(6);
  EXPECT_EQ(Ids(emu->clips), std::vector<std::string>{"Fresh"});
  Run(3);
  EXPECT_EQ(Flags(), B({0x02}));
  EXPECT_EQ(ReadList(0x18), std::vector<std::string>{"Fresh"});
}

TEST_F(VdcpFolders, BackupClipsAreNeverListed) {
  VDCP_EMU_SET_DESCRIBE_PROC(Describe);
  const std::string longName(100, 'b');
  Put(backup, "Spare.mov");
  Put(backup, longName + ".mov");
  Make();
  Run(1);
  Put(backup, "Late.mov");
  Run(25);
  EXPECT_EQ(Ids(emu->backup), (std::vector<std::string>{"Late", "Spare", std::string(63, 'b')}));
  EXPECT_TRUE(emu->clips.empty());
  EXPECT_EQ(Flags(), B({0x00}));
  EXPECT_TRUE(ReadList(0x11).empty());
  std::filesystem::remove(backup / "Spare.mov");
  Put(backup, "Later.mov");
  Run(3);
  EXPECT_EQ(Ids(emu->backup), (std::vector<std::string>{"Late", std::string(63, 'b')}));
}

TEST_F(VdcpFolders, AMissingFolderIsUnwatchedAndRecordingsFallBackToTheWatchFolder) {
  std::filesystem::remove_all(backup);
  prefs.recordUrl[0] = 0;
  Make();
  EXPECT_NE(emu->watch, nullptr);
  EXPECT_EQ(emu->backupWatch, nullptr);
  ZK_FSPEC w;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(watch.c_str(), &w));
  ASSERT_EQ(emu->recordFolderValid, 1);
  EXPECT_TRUE(FT_DIR_EQUAL(&emu->recordFolder, &w));
  Run(1);  // nothing to scan in the backup folder, nothing fails
}

}  // namespace
