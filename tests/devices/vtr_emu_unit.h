// A VTR emulator unit on the serial port named "VTR", following a player.
#pragma once

#include "core/str/str.h"
#include "devices/srs422aemu/srs422aemu.h"
#include "player/qlx_support.h"

namespace qlxtest {

inline DEVSETUP SerialVtrEmu(u32 attachedPlayer) {
  DEVSETUP s = Unit(6, 20, "VTR Emu");
  s.attachedPlayer = attachedPlayer;
  auto* prefs = reinterpret_cast<SRS422A_EMU_PREFS*>(s.driver);
  SRS422A_EMU_INIT_PREFS(prefs);
  prefs->own.transport = CLS_KIND_SERIAL;
  STR_COPY(prefs->own.serialPort, PStr("VTR"));
  return s;
}

}  // namespace qlxtest
