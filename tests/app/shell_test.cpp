#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/shell.h"
#include "gui/apbe/apbe.h"
#include "core/fs/fs.h"
#include "core/prefs/prefs.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using zktest::TempDir;

TEST(ShellMigration, MovesTheSiblingSettingsIntoPlace) {
  // Folders present before → folders after, inside the home folder.
  struct Case {
    const char* name;
    std::vector<std::string> before, after;
  } cases[] = {
      {"nothing to move", {"Other/x"}, {"Other/x"}},
      {"sibling only",
       {"VARN AJA Settings/VARN AJA/a"},
       {"VARN Clipspinner Pro Settings/VARN Clipspinner Pro/a"}},
      {"sibling with an older sub-folder of ours",
       {"VARN AJA Settings/VARN AJA/a", "VARN AJA Settings/VARN Clipspinner Pro/old"},
       {"VARN Clipspinner Pro Settings/VARN Clipspinner Pro/a",
        "VARN Clipspinner Pro Settings/VARN Clipspinner Pro Del/old"}},
      // Our settings already exist: the first rename fails, so nothing of ours
      // is renamed away (the live settings stay).
      {"ours already there",
       {"VARN AJA Settings/VARN AJA/a", "VARN Clipspinner Pro Settings/VARN Clipspinner Pro/live"},
       {"VARN AJA Settings/VARN AJA/a", "VARN Clipspinner Pro Settings/VARN Clipspinner Pro/live"}},
  };
  for (const auto& c : cases) {
    TempDir home;
    for (const auto& p : c.before) home.Write(p, "x");
    STD_MIGRATE_SETTINGS(home.str());
    std::vector<std::string> files;
    for (auto& e : fs::recursive_directory_iterator(home.path()))
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), home.path()).string());
    std::sort(files.begin(), files.end());
    auto want = c.after;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files, want) << c.name;
  }
}

TEST(ShellAppHook, TextsAreConvertedWithoutGrowing) {
  // Message 17: Windows Latin-1 to Mac Roman into the conversion buffer; the
  // length comes from p4 when p2 is null. 0xE9 (e acute) is 0x8E on the Mac;
  // LF is removed and CR stays.
  u8 text[] = {0xE9, 0x0D, 0x0A, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'};
  u8* p = text;
  EXPECT_EQ(STDAppHook(17, 0, 0, 0, 12, reinterpret_cast<uintptr_t>(&p)), 0u);
  ASSERT_NE(p, text);
  EXPECT_EQ(std::memcmp(p, "\x8E\x0D" "ABCDEFGHI\0", 12), 0);

  i16 len = 4;
  u8* q = text;
  STDAppHook(17, 0, reinterpret_cast<uintptr_t>(&len), 0, 0, reinterpret_cast<uintptr_t>(&q));
  EXPECT_EQ(len, 3);  // the LF went away

  // A negative length or one past the buffer leaves the text alone.
  for (i16 bad : {i16(-1), i16(-32768)}) {
    u8* r = text;
    i16 l = bad;
    STDAppHook(17, 0, reinterpret_cast<uintptr_t>(&l), 0, 0, reinterpret_cast<uintptr_t>(&r));
    EXPECT_EQ(r, text);
    EXPECT_EQ(l, bad);
  }

  // Message 18: Mac Roman back to Windows in place.
  u8 back[] = {0x8E, 'x', 0x0D};
  i16 n = 3;
  STDAppHook(18, 0, reinterpret_cast<uintptr_t>(&n), 0, 0, reinterpret_cast<uintptr_t>(back));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(back[0], 0xE9);
  EXPECT_EQ(back[2], 0x0D);
}

TEST(ShellAppHook, SettingsDefaultsTakeTheApplicationsChoices) {
  ZK_APBE_APPE appe{};
  ZK_APBE_APPE preset9{};
  ZK_APBE_PRESET(&preset9, 9);
  EXPECT_EQ(STDAppHook(13, 0, 0, 0, 0, reinterpret_cast<uintptr_t>(&appe)), 0u);
  EXPECT_EQ(std::memcmp(&appe, &preset9, sizeof appe), 0);
  ZK_APBE_BEHA beha{};
  beha.beamSync = 1;
  STDAppHook(14, 0, 0, 0, 0, reinterpret_cast<uintptr_t>(&beha));
  EXPECT_EQ(beha.beamSync, 0u);
  EXPECT_EQ(STDAppHook(14, 0, 0, 0, 0, 0), 0u);  // no record: nothing to do
}

TEST(ShellStart, PlayerLayerStartFollowsTheStoredSettings) {
  struct Case {
    const char* name;
    int client;   // -1: no file
    int port;     // -1: no file
    STD_QLX_START start;
    u16 wantPort;
  } cases[] = {
      {"no settings", -1, -1, kSTD_QLX_INIT_52, 0},
      {"client flag only", 1, -1, kSTD_QLX_INIT_EXT_52, 8037},
      {"client flag, stored port 0", 1, 0, kSTD_QLX_INIT_92, 0},
      {"server port", 0, 8036, kSTD_QLX_INIT_EXT_52, 8036},
      {"client flag 0 stored", 0, -1, kSTD_QLX_INIT_52, 0},
  };
  for (const auto& c : cases) {
    TempDir d;
    ZK_FSPEC folder{};
    ASSERT_EQ(FT_FSSpec_FROM_POSIX(d.str().c_str(), &folder), 1);
    if (c.client >= 0) {
      u8 v = u8(c.client);
      ASSERT_EQ(FT_PREFS_WRITE(&v, 1, PStr("QLX Client"), nullptr, FT_PATH_SETTINGS, &folder), 1);
    }
    if (c.port >= 0) {
      u16 v = u16(c.port);
      ASSERT_EQ(FT_PREFS_WRITE(&v, 2, PStr("QLX Server Port"), nullptr, FT_PATH_SETTINGS, &folder), 1);
    }
    u16 port = 1234;
    EXPECT_EQ(STD_QLX_START_CHOICE(&folder, &port), c.start) << c.name;
    EXPECT_EQ(port, c.wantPort) << c.name;
  }
}
