// The VDCP emulator setup the application tests store: unit 2, attached to
// player 1, on the serial port AUTO, watching a folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "devices/vdcp/vdcp.h"
#include "player/qlx/qlx.h"

namespace zktest {

// Writes the emulator's setup file `file`, watching `watch`.
inline void WriteVdcpEmuSetup(const std::filesystem::path& file, const std::filesystem::path& watch) {
  DEVSETUP emu{};
  emu.type = 10;
  emu.id = 2;
  emu.attachedPlayer = 1;
  STR_C2P("VDCP Emu", emu.name);
  auto* prefs = reinterpret_cast<VDCP_PREFS*>(emu.driver);
  VDCP_INIT_PREFS(prefs);
  prefs->adr.transport = CLS_KIND_SERIAL;
  STR_COPY(prefs->adr.serialPort, PStr("AUTO"));
  ZK_FSPEC folder;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(watch.c_str(), &folder));
  ASSERT_TRUE(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&folder, prefs->watchUrl, 2));
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(&emu), std::streamsize(sizeof emu));
}

}  // namespace zktest
