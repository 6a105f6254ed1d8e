// The controller's clip-list read, the recognition of recorder makes and
// the system status.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/msg/msg.h"
#include "core/str/str.h"
#include "devices/vdcp/ctl_internal.h"

namespace vdcpctl {

namespace {

// The table's count travels as a u16.
constexpr size_t kTableMax = 65535;

// Ends a read, whether it worked or failed. The completion and its refcon are taken out and the
// running marks cleared before the call, so the completion may itself start the next read through
// VDCP_DISK_CONTROL. The array it gets is the device's own table, which that next read clears.
void EndRead(VDCP_DEV* d, i32 result) {
  VDCP_COMPLETION done = d->listCompletion;
  void* refcon = d->listRefcon;
  d->listCompletion = nullptr;
  d->listRefcon = nullptr;
  d->stillToCome = 0;
  if (done) done(d, VDCP_ACT_CLIP_LIST, result, d->table.data(), u32(d->table.size()), refcon);
}

// Sends one size request per table row and lets OnIdSize finish the read. An empty table would
// bring no reply to finish on, so it ends the read here with result 0.
void AskSizes(VDCP_DEV* d) {
  if (d->table.empty()) {
    EndRead(d, 0);
    return;
  }
  for (size_t i = 0; i < d->table.size(); ++i) {
    u8 b[STDP_VDCP_DATA_MAX];
    const u32 n = VDCP_ID_PUT(b, d->table[i].id, d->variable);
    // The row's index travels with the request and comes back in cmd->ref2, which is how OnIdSize
    // finds the row again.
    if (!SendSense(d, VDCP_TAG_ID_SIZE, IdType(d, VDCP_TYPE_SENSE), VDCP_ID_SIZE, b, u8(n),
                   reinterpret_cast<void*>(uintptr_t(i)))) {
      ListFailed(d);
      return;
    }
  }
}

// The new row is zeroed apart from its id, so its duration stays 0 until OnIdSize fills it. Ids
// beyond the table's limit are dropped without an error.
void Append(VDCP_DEV* d, const u8* id) {
  if (d->table.size() >= kTableMax) return;
  VDCP_CLIP c{};
  STR_COPY(c.id, id);
  d->table.push_back(c);
}

// The text is length-prefixed, the prefix a C string. The head is cut out as a string of its own
// so that STR_COMPARE sees equal lengths: "K2" against a nine-character text compares its first
// two characters only.
bool Begins(const u8* text, const char* prefix) {
  const u8 n = u8(std::strlen(prefix));
  if (text[0] < n) return false;
  Str255 head;
  head[0] = n;
  std::memcpy(head + 1, text + 1, n);
  return STR_COMPARE(head, PStr(prefix)) == 0;
}

}  // namespace

void ListFailed(VDCP_DEV* d) {
  // With neither mark set no read is running, so a second failure of the same read reports
  // nothing.
  if (!d->listCompletion && !d->stillToCome) return;
  EndRead(d, VDCP_ERR_FAILED);
}

void OnListReply(VDCP_DEV* d, STDP_CMD* cmd, const u8* data, u32 count) {
  if (!d->listCompletion) return;
  if (count < 2) {
    ListFailed(d);
    return;
  }
  // The reply opens with the number of ids still to come, high byte first: 0x01 0x2C means 300
  // more after this reply.
  d->stillToCome = u16((data[0] << 8) | data[1]);
  // The type of the reply, not the device's own setting, decides how its ids are laid out.
  const bool variable = VDCP_TYPE_IS_VARIABLE(cmd->replyType);
  u32 at = 2;
  if (variable) {
    while (at < count) {
      Str63 id;
      at = VDCP_ID_GET(data, count, at, id, 1);
      Append(d, id);
    }
  } else {
    // The division drops an incomplete id at the end. The subtraction can't wrap, as replies under
    // two bytes have already left above.
    for (u32 k = 0; k < (count - 2) / VDCP_FIXED_ID_LEN; ++k) {
      Str63 id;
      VDCP_ID_GET(data, count, 2 + k * VDCP_FIXED_ID_LEN, id, 0);
      Append(d, id);
    }
  }
  // Sizes are asked for only after the last part of the list, when the row indices are final.
  if (d->stillToCome) {
    if (!SendSense(d, VDCP_TAG_LIST, IdType(d, VDCP_TYPE_SENSE), VDCP_NEXT, nullptr, 0)) ListFailed(d);
    return;
  }
  AskSizes(d);
}

void OnIdSize(VDCP_DEV* d, STDP_CMD* cmd, const u8* data, u32 count) {
  if (!d->listCompletion) return;
  const size_t index = size_t(reinterpret_cast<uintptr_t>(cmd->ref2));
  if (index >= d->table.size()) return;
  // A reply too short for a time leaves the duration at 0 and still counts as this row's answer.
  if (count >= 4) d->table[index].duration = VDCP_TIME_GET(data, count, 0);
  // The reply for the last row ends the read: with three rows, indices 0 and 1 only store their
  // duration and index 2 goes on.
  if (index + 1 != d->table.size() || d->stillToCome) return;
  // Removing and sorting wait until here because they move rows, and replies address rows by
  // index. Byte 0 of an id is its length, so the test for a leading dot looks at byte 1.
  d->table.erase(std::remove_if(d->table.begin(), d->table.end(),
                                [](const VDCP_CLIP& c) { return c.id[0] && c.id[1] == '.'; }),
                 d->table.end());
  if (d->table.size() > 1)
    std::sort(d->table.begin(), d->table.end(),
              [](const VDCP_CLIP& a, const VDCP_CLIP& b) { return STR_COMPARE(a.id, b.id) < 0; });
  Log(d, "[VDCP] ID's + Durations received", i32(d->table.size()));
  EndRead(d, 0);
}

void OnDeviceType(VDCP_DEV* d, const u8* data, u32 count) {
  const u32 n = std::min<u32>(count, 63);
  d->deviceType[0] = u8(n);
  if (n) std::memcpy(d->deviceType + 1, data, n);
  d->windowChanged = 1;
  const u8* t = d->deviceType;
  // A recognised make also sets variable, which AskSizes hands to VDCP_ID_PUT for every id it
  // writes. These flags are only set here, not cleared by a later reply.
  if (STR_COMPARE(t, PStr("Omneon:Director")) == 0) d->variable = d->omneon = 1;
  if (STR_COMPARE(t, PStr("ASC:AA16")) == 0) {
    d->variable = 1;
    Always(d, "[VDCP] Nexio Detected", 0, t);
  }
  if (STR_COMPARE(t, PStr("01:BTS MediaPool")) == 0) d->variable = d->mediaPool = 1;
  // Shortens the text to end before its first zero byte: "M222A" padded to eight bytes gets length
  // 5 and matches below. The comparisons above see the text uncut.
  if (const void* z = std::memchr(d->deviceType + 1, 0, d->deviceType[0]))
    d->deviceType[0] = u8(static_cast<const u8*>(z) - (d->deviceType + 1));
  if (STR_COMPARE(t, PStr("M222A")) == 0 || Begins(t, "K2")) d->variable = d->k2 = 1;
  if (Begins(t, "HP:")) d->variable = d->mediaStream = 1;
  if (Begins(t, "TEK:")) d->variable = d->profile = 1;
  // The flags choose the message, and the first one set wins.
  const char* what = d->profile       ? "[VDCP] Profile Detected"
                     : d->k2          ? "[VDCP] K2 Detected"
                     : d->mediaStream ? "[VDCP] MediaStream Detected"
                     : d->mediaPool   ? "[VDCP] MediaPool Detected"
                                      : "[VDCP] Devicetype";
  Always(d, what, 0, t);
}

// The low six bits of the first byte tell which fields follow, in bit order. Only bits 0 and 4 are
// used, but the length of each field present must be right, since it places the next one.
void OnSystemStatus(VDCP_DEV* d, const u8* data, u32 count) {
  if (count < 1) return;
  const u8 mask = data[0];
  const bool wide = mask & 0x40;
  u32 at = 1;
  for (u32 bit = 0; bit < 6; ++bit) {
    if (!(mask & (1u << bit))) continue;
    // Bit 0x40 widens the first two fields. Mask 0x13 puts the clock at 1 + 8 + 2 = 11, mask 0x53
    // at 1 + 12 + 4 = 17.
    u32 len = bit == 0 ? (wide ? 12 : 8) : bit == 1 ? (wide ? 4 : 2) : bit == 3 ? 2 : bit == 4 ? 4 : 1;
    // A field past the reply's end keeps the old values.
    if (at + len > count) return;
    if (bit == 0) {
      const SMPTERec remain = VDCP_TIME_GET(data, count, at);
      if (remain != d->storageRemain) {
        d->storageRemain = remain;
        d->windowChanged = 1;
        if (d->prefs.recordPort) {
          Str255 text;
          SMPTE_TIME2STRING(&remain, text, 1);
          Always(d, "[VDCP] Storage Remain", 0, text);
        }
        SMPTERec total = d->totalStorage;
        // The total grows to the largest remainder seen, and a zero total is replaced before it
        // serves as divisor.
        if (SMPTE_TIME2FRAMES(&total) < SMPTE_TIME2FRAMES(&remain)) total = remain;
        if (SMPTE_TIME2FRAMES(&total) == 0) total = SMPTE_MAKE(0, 1, 0, 0);
        d->totalStorage = total;
        // With 1000 frames in total and 250 remaining this gives 75 percent used.
        const f64 used = (1.0 - f64(SMPTE_TIME2FRAMES(&remain)) / f64(SMPTE_TIME2FRAMES(&total))) * 100.0;
        i32 percent = i32(used);
        Report(d, VDCP_HOOK_STORAGE, &percent);
        // The device can be marked as killed during the report, and then the rest of the reply is
        // left alone.
        if (d->killed) return;
      }
    } else if (bit == 4) {
      const SMPTERec clock = VDCP_TIME_GET(data, count, at);
      if (clock) {
        Str255 text;
        SMPTE_TIME2STRING(&clock, text, 1);
        Always(d, "[VDCP] Device Time", 0, text);
      }
    }
    at += len;
  }
}

}  // namespace vdcpctl

using namespace vdcpctl;

// Starts a clip-list read and returns 1 if the request went out. One read runs at a time; a second
// call is refused with 0 until EndRead has cleared the marks.
u8 VDCP_DISK_CONTROL(VDCP_DEV* d, u32 request, u32, VDCP_COMPLETION completion, void* refcon) {
  if (!d || d->killed || request != VDCP_ACT_CLIP_LIST) return 0;
  if (d->listCompletion || d->stillToCome) return 0;
  d->listCompletion = completion;
  d->listRefcon = refcon;
  // A nonzero count marks the read as running until the first reply brings the real number.
  d->stillToCome = 0xFFFF;
  d->table.clear();
  if (!SendSense(d, VDCP_TAG_LIST, IdType(d, VDCP_TYPE_SENSE), VDCP_LIST, nullptr, 0)) {
    // The marks are reset here without EndRead: the caller learns of the failure from the 0, and
    // its completion is not called.
    d->listCompletion = nullptr;
    d->stillToCome = 0;
    return 0;
  }
  return 1;
}
