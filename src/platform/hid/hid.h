// USB human-interface devices: enumeration (one device per hidraw node, its
// product name and the input elements of its report descriptor), opening,
// and a per-device event queue of changed fields, read without blocking.
//
// Two back-ends: the host's (hidapi over hidraw; the report descriptor from
// the node's sysfs "device/report_descriptor", else HIDIOCGRDESC) and a
// simulated one for tests, where a test adds devices with a descriptor and
// feeds their input reports. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "core/base/base.h"

// One input element of a report descriptor. Cookies count collections and
// elements from 1 in the depth-first order of the descriptor.
struct PLAT_HID_ELEMENT {
  u32 cookie;
  u32 usagePage, usage;
  i32 minimum, maximum;  // logical
  u8 reportId;           // 0: the device numbers no reports
  u32 bitOffset;         // in the report, after the report id byte
  u8 bitSize;
  u8 isSigned;           // minimum below 0: the field is two's complement
  u8 arrayOf;            // array field: the element is 1 while one of
                         // `arrayCount` fields holds `arrayIndex`
  u8 arrayCount;
  i32 arrayIndex;
};

// The input elements one device may have. The largest real devices (a full
// keyboard array with its consumer page, a console with hundreds of keys
// and faders) stay well below it; a descriptor that repeats its items to
// describe millions is cut here.
constexpr size_t PLAT_HID_ELEMENTS_MAX = 4096;

// Parses a report descriptor into its input elements (constant fields and
// output/feature items produce none; usage ranges are expanded). 0 when the
// descriptor is malformed (a short item runs past the end, an end of
// collection without a collection); what was parsed until then stays. 2
// when it describes more than PLAT_HID_ELEMENTS_MAX elements: the first ones
// are kept, the rest is refused.
u8 PLAT_HID_PARSE(const u8* descriptor, u32 size, std::vector<PLAT_HID_ELEMENT>* out);

struct PLAT_HID_INFO {
  std::string path;                       // the device node
  u8 product[256];                        // length-prefixed, Windows Latin-1
  std::vector<PLAT_HID_ELEMENT> elements;
  u8 capped = 0;                          // PLAT_HID_PARSE cut the elements at their bound
};

// Every HID device of the active back-end, in node order.
std::vector<PLAT_HID_INFO> PLAT_HID_ENUMERATE();

struct PLAT_HID_DEVICE;
constexpr u32 PLAT_HID_QUEUE_DEPTH = 64;
// Opens the device with its event queue; null when the node cannot be opened
// (no permission, gone).
PLAT_HID_DEVICE* PLAT_HID_OPEN(const PLAT_HID_INFO& info);
// The next event of the queue, after taking the device's waiting reports
// into it (fields that changed since the previous report, as (cookie, value);
// events past the queue's depth are lost). 0 when none is waiting.
u8 PLAT_HID_NEXT_EVENT(PLAT_HID_DEVICE* device, u32* cookie, i32* value);
void PLAT_HID_CLOSE(PLAT_HID_DEVICE** device);

// ---- the simulated back-end ----
// Switches enumeration and opening to simulated devices (on) or the host.
void PLAT_HID_SIM_USE(u8 on);
// Adds a device; `openable` 0 makes opening fail as without permission.
void PLAT_HID_SIM_ADD(const std::string& path, const std::string& productLatin1, const std::vector<u8>& descriptor,
                      u8 openable);
// Queues an input report for the device (report id byte first when the
// device numbers its reports).
void PLAT_HID_SIM_REPORT(const std::string& path, const std::vector<u8>& report);
// Removes every simulated device.
void PLAT_HID_SIM_CLEAR();
