/*
 * Runs the settings store against a temporary folder: records written and read back, a file
 * shorter than its record, an older combined record turned into the two new files, and the log
 * block inside the behaviour record. The fixture points the global `ap` at the folder and fills
 * both records with defaults. A read lays the stored bytes over the records it is given, so
 * whatever a file lacks keeps its default. The read returns 1 when it found settings and 0 when it
 * found none.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/core/core.h"
#include "core/log/log.h"
#include "core/msg/msg.h"
#include "core/objurl/objurl.h"
#include "gui/apbe/apbe.h"
#include "platform/fs/fs.h"
#include "support/temp_tree.h"

namespace {

std::string name_of(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// An application "Clip" in a temporary tree keeping its settings beside
// itself, in "Clip Settings".
class ApbeFiles : public ::testing::Test {
 protected:
  // The order matters: clearing `ap` comes before its fields are set, and the defaults are built
  // last because the behaviour record's log folder has to come out inside this tree.
  void SetUp() override {
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    ZK_AP_CLEAR();
    std::strcpy(ap.homePath, tree.str().c_str());
    PStr name("Clip");
    std::memcpy(ap.appName, name.buf, name.buf[0] + 1u);
    ap.flags = ZK_APP_FLAG_SETTINGS_BESIDE;
    ZK_APBE_APPE_DEFAULT(&appe);
    ZK_APBE_BEHA_DEFAULT(&beha);
  }
  // gtest destroys the fixture, and `tree` with it, only after this returns, so the table is
  // closed while its folder still exists. Clearing `ap` keeps the home path and flag from reaching
  // later tests.
  void TearDown() override {
    pfs::CloseTable();
    ZK_AP_CLEAR();
  }
  bool exists(const char* rel) { return std::filesystem::exists(tree / (std::string("Clip Settings/") + rel)); }
  std::string read(const char* rel) { return tree.Read(std::string("Clip Settings/") + rel); }

  TempTree tree;
  ZK_APBE_APPE appe;
  ZK_APBE_BEHA beha;
};

TEST_F(ApbeFiles, StoreAndReadRoundTrip) {
  EXPECT_EQ(ZK_APBE_READ(&appe, &beha), 0u) << "no files: the defaults stay";
  EXPECT_EQ(beha.idleSpeed, 86);
  ZK_APBE_PRESET(&appe, 7);
  appe.fontSizes[2] = 17;
  beha.idleSpeed = 12;
  beha.qtTuning = 3.5f;
  // A changing pattern makes shifted or dropped bytes in the block show up in the comparisons
  // below.
  for (size_t i = 0; i < sizeof(beha.logSettings); ++i) beha.logSettings[i] = u8(i * 7);
  ZK_APBE_STORE(&appe, &beha);
  EXPECT_EQ(read("Appearance.intel").size(), 440u);
  ASSERT_EQ(read("Behavior.intel").size(), 1416u);
  EXPECT_EQ(std::memcmp(read("Behavior.intel").data(), &beha, 1416), 0) << "stored as it lies in memory";

  // Fresh records holding the defaults, so a match with the changed ones can only come from the
  // files.
  ZK_APBE_APPE a2;
  ZK_APBE_BEHA b2;
  ZK_APBE_APPE_DEFAULT(&a2);
  ZK_APBE_BEHA_DEFAULT(&b2);
  EXPECT_EQ(ZK_APBE_READ(&a2, &b2), 1u);
  EXPECT_EQ(std::memcmp(&a2, &appe, sizeof(appe)), 0);
  EXPECT_EQ(std::memcmp(&b2, &beha, sizeof(beha)), 0);
}

TEST_F(ApbeFiles, ShortAppearanceFileKeepsTheRest) {
  ZK_APBE_APPE stored = appe;
  stored.flags = 0x22;
  stored.scheme = 3;
  stored.fontSizes[4] = 30;
  PStr font("Courier");
  std::memcpy(stored.fontNames[0], font.buf, 8);
  std::filesystem::create_directories(tree / "Clip Settings");
  tree.Write("Clip Settings/Appearance.intel", std::string(reinterpret_cast<const char*>(&stored), 100));
  ZK_APBE_READ(&appe, &beha);
  EXPECT_EQ(appe.flags, 0x22u);
  EXPECT_EQ(appe.scheme, 3);
  EXPECT_EQ(appe.fontSizes[4], 30);
  EXPECT_EQ(appe.fontNames[0][0], 7);
  EXPECT_EQ(std::memcmp(appe.fontNames[0] + 1, "Cou", 3), 0);  // bytes 16 to 99 of the file
  EXPECT_EQ(appe.fontNames[1][0], 7) << "\"Chicago\" kept beyond the file";
  EXPECT_EQ(appe.helpTag.blue, 0xCECE);
}

// Only the fields the tests look at are filled in. The scheme is stored one lower than the new
// record counts it: 3 here is read back as 4.
std::string look_record() {
  std::string L(ZK_APBE_LOOK_SIZE, '\0');
  auto put16 = [&](size_t at, u16 v) { std::memcpy(&L[at], &v, 2); };
  put16(0, 0x1234);  // text colour red
  put16(24, 3);      // scheme 4
  put16(26, 11);
  L[30] = 4;
  std::memcpy(&L[31], "Lido", 4);
  put16(162, 40);
  return L;
}

TEST_F(ApbeFiles, LookRecordIsConvertedOnceFromTheFileFound) {
  // Under the bare key (as older versions stored it) and with the suffix.
  for (const char* file : {"Clip Look", "Clip Look.intel"}) {
    SCOPED_TRACE(file);
    // Without this, the second round would find the first round's new files, and the checks for
    // them would pass with no conversion.
    std::filesystem::remove_all(tree / "Clip Settings");
    tree.Write(std::string("Clip Settings/") + file, look_record());
    ZK_APBE_APPE_DEFAULT(&appe);
    ZK_APBE_BEHA_DEFAULT(&beha);
    EXPECT_EQ(ZK_APBE_READ(&appe, &beha), 1u);
    EXPECT_EQ(appe.text.red, 0x1234);
    EXPECT_EQ(appe.scheme, 4);
    EXPECT_EQ(appe.fontSizes[0], 11);
    EXPECT_EQ(appe.fontNames[3][0], 4);
    EXPECT_EQ(beha.idleSpeed, 40);
    EXPECT_FALSE(exists(file)) << "the old file is deleted";
    ASSERT_TRUE(exists("Appearance.intel"));
    ASSERT_TRUE(exists("Behavior.intel"));
    // The next start reads the new files.
    ZK_APBE_APPE a2;
    ZK_APBE_BEHA b2;
    ZK_APBE_APPE_DEFAULT(&a2);
    ZK_APBE_BEHA_DEFAULT(&b2);
    EXPECT_EQ(ZK_APBE_READ(&a2, &b2), 1u);
    EXPECT_EQ(a2.scheme, 4);
    EXPECT_EQ(b2.idleSpeed, 40);
  }
}

// An empty old file counts as no settings: the read returns 0, the records stay as they were,
// nothing new is written and the file remains.
TEST_F(ApbeFiles, LookFileThatGivesNothingIsKept) {
  tree.Write("Clip Settings/Clip Look", "");
  EXPECT_EQ(ZK_APBE_READ(&appe, &beha), 0u);
  EXPECT_TRUE(exists("Clip Look"));
  EXPECT_EQ(appe.scheme, 1) << "no conversion of zeros";
  EXPECT_EQ(beha.idleSpeed, 86);
  EXPECT_FALSE(exists("Appearance.intel"));
}

// The main log's block, as the behaviour record holds it.
const ZK_LOG_SETTINGS& log_of(const ZK_APBE_BEHA& b) { return *reinterpret_cast<const ZK_LOG_SETTINGS*>(b.logSettings); }

TEST_F(ApbeFiles, TheMainLogIsDailyInTheSettingsFolderUnlessAStoredRecordSaysOtherwise) {
  // A stored record too short to reach the block keeps its defaults; the
  // log flags it holds turn on every message and the error window.
  std::filesystem::create_directories(tree / "Clip Settings");
  ZK_APBE_BEHA stored = beha;
  stored.logFlags = 6;
  tree.Write("Clip Settings/Behavior.intel", std::string(reinterpret_cast<const char*>(&stored), 28));
  ZK_APBE_READ(&appe, &beha);
  const ZK_LOG_SETTINGS& s = log_of(beha);
  EXPECT_EQ(name_of(s.name), "Main Log");
  EXPECT_EQ(name_of(s.indexName), "Main Log");
  EXPECT_EQ(s.newFilePerPeriod, 1);
  EXPECT_EQ(s.periodIndex, 6u);
  EXPECT_EQ(s.deleteOld, 1);
  EXPECT_EQ(s.keepCode, 4u);
  ZK_FSPEC folder;
  // The folder is kept as a URL, so it is taken back to a path and both sides are normalised
  // before they are compared.
  ASSERT_TRUE(ZK_FS_OBJ_OBJURL_TO_FSPEC(s.folder, &folder, 0, 0)) << s.folder;
  std::string path;
  ASSERT_TRUE(FT_FSSpec_TO_POSIX(&folder, &path));
  EXPECT_EQ(std::filesystem::path(path).lexically_normal(), std::filesystem::path(tree / "Clip Settings").lexically_normal());

  ZK_APBE_BEHA_APPLY_LOG(&beha);
  EXPECT_EQ(gCORE->errorWindowEnabled, 1);
  EXPECT_EQ(gCORE->logAll, 1);
  EXPECT_NE(gCORE->mainLogId, 0u);
  // Applying again with the flags cleared shows that both switches are turned off too, not only
  // on.
  beha.logFlags = 0;
  ZK_APBE_BEHA_APPLY_LOG(&beha);
  EXPECT_EQ(gCORE->errorWindowEnabled, 0);
  EXPECT_EQ(gCORE->logAll, 0);
  // Ends the main log while the folder it lies in still exists; TearDown does not do this.
  _ZK_CORE_ERROR_KILL();
  EXPECT_EQ(gCORE->mainLogId, 0u);
}

}  // namespace
