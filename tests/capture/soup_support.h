// Shared fixture of the Soup layer tests: a clean core, a settings folder
// beside a temporary application, and a registry that holds only what a test
// registers (every back-end's place in the registration order is emptied for
// the test and restored after it).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture/soup/internal.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "platform/fs/fs.h"
#include "support/pstring.h"
#include "support/temp_tree.h"
#include "support/messages.h"

class SoupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_ZK_CORE_MAKE());
    ZK_AP_CLEAR();
    ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
    std::strcpy(ap.homePath, tree.str().c_str());
    PStr name("Soup Test");
    std::memcpy(ap.appName, name.buf, name.buf[0] + 1u);
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    std::memcpy(savedSlots, gSOUP_API_SLOTS, sizeof savedSlots);
    for (_SOUP_API_SLOT_& s : gSOUP_API_SLOTS) s.registerApi = nullptr;
    Drain();
  }
  void TearDown() override {
    _SOUP_RESET();
    std::memcpy(gSOUP_API_SLOTS, savedSlots, sizeof savedSlots);
    Drain();
    pfs::CloseTable();
  }
  static void Drain() { zktest::DrainMessages(); }
  // A restart of the process: the layer starts over from the stored files.
  static void Restart(const SOUP_PREFS* settings = nullptr) {
    _SOUP_RESET();
    ASSERT_EQ(SOUP_INIT(settings), 1);
  }

  std::string SettingsPath(const std::string& file) const { return tree / ("Soup Test Settings/" + file); }
  void WriteSettingsFile(const std::string& file, const std::string& bytes) {
    std::filesystem::create_directories(tree / "Soup Test Settings");
    std::ofstream(SettingsPath(file), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  std::string ReadSettingsFile(const std::string& file) const { return tree.Read("Soup Test Settings/" + file); }
  bool SettingsFileExists(const std::string& file) const { return std::filesystem::exists(SettingsPath(file)); }

  TempTree tree;
  _SOUP_API_SLOT_ savedSlots[SOUP_API_SLOT_COUNT];
};

inline std::string SoupText(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
