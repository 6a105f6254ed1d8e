// The adapters' device types, one line each.
#include "devices/qlxdev/qlxdev.h"
#include "devices/qlxdev/emu.h"

void QLXDEV_REGISTER_ALL() {
  QLXDEV_REGISTER_SRS422A_EMU();
}
