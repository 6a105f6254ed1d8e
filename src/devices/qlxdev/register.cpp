// The adapters' device types, one line each. A type with a player and an
// emulator adapter binds both in one record.
#include <initializer_list>

#include "devices/qlxdev/qlxdev.h"
#include "devices/qlxdev/emu.h"
#include "devices/qlxdev/vdcp.h"

void QLXDEV_REGISTER_ALL() {
  // Type 6: the VTR player; the VTR emulator's MAIN takes the third slot.
  static const QLX_DRIVER kTape{_QLX_DEV_MAIN_TAPE, _QLX_DEV_CONTROL_TAPE, _QLX_DEV_EMU_MAIN_TAPE, nullptr};
  QLX_REGISTER_DRIVER(6, &kTape);
  // Types 9, 10 and 18: the disk-recorder player, and the VDCP emulator's
  // MAIN in the third slot of each.
  static const QLX_DRIVER kVdcp{_QLX_DEV_MAIN_VDCP, _QLX_DEV_CONTROL_VDCP, _QLX_DEV_EMU_MAIN_VDCP, nullptr};
  for (u16 type : {9, 10, 18}) QLX_REGISTER_DRIVER(type, &kVdcp);
  // Type 22: the timecode generator on the virtual tape clock.
  static const QLX_DRIVER kTcGen{_QLX_DEV_MAIN_TCGEN, _QLX_DEV_CONTROL_TCGEN, nullptr, nullptr};
  QLX_REGISTER_DRIVER(22, &kTcGen);
}
