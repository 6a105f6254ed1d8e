// The pickers of the player layer: a clip from a device's clip list, a
// device of this host or of another host's player server, and a file that a
// device can play. Each shows one of the framework's modal dialogs.
#include <cstring>
#include <vector>

#include "comms/cls/cls.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/stddlg/stddlg.h"
#include "player/qlx/qlx.h"
#include "player/qlxsrv/qlxsrv.h"

namespace {

// One QLX_CHOOSE_CLIP call's wait. The completion reaches it only through
// its handle, which the call frees before it returns: a list that comes
// after the call gave up finds no wait and is freed.
struct ChooseWait {
  u8 waiting = 1;
  void* list = nullptr;
  u32 size = 0;
};

// The device whose playable files the file picker lists; 0 hides them all.
u32 gFilePickerDevice = 0;

// The remote list waits this long for its answer.
constexpr u32 kListSeconds = 30;

constexpr u32 kAnyType = FOURCC("    ");

void CopyName(u8* out, const u8* name) {
  const u8 n = name[0] > 63 ? 63 : name[0];
  std::memset(out, 0, 64);
  out[0] = n;
  std::memcpy(out + 1, name + 1, n);
}

u16 Rows(u32 bytes, u32 rowSize) {
  const u32 n = bytes / rowSize;
  return n > 0xFFFF ? 0xFFFF : u16(n);
}

// The list of another host's player server; 0 when nothing was chosen.
u32 RemotePicker(const CLS_ADR* address, u8* name, u16* type, u16 selector) {
  CLS_ADR adr = *address;
  CLS_CLIENT* client =
      CLS_CLIENT_INIT_AND_OPEN(&adr, _QLX_DEVICE_PICKER_DATA, nullptr, _QLX_DEVICE_PICKER_STATUS, nullptr);
  if (!client) return 0;
  const u8 request[2] = {u8(selector >> 8), u8(selector)};
  u8 failed = 0;
  u32 replyType = 0;
  void* reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, QLX_MSG_LIST, request, sizeof request, QLX_MSG_LIST_REPLY,
                                                  QLX_MSG_LIST_REPLY, &failed, &replyType, kListSeconds, 0);
  CLS_CLIENT_KILL(client);
  if (!reply) return 0;
  // Whole entries only: a partial tail is not read.
  const u16 count = Rows(MEM_GET_SIZE_PTR(reply), QLX_LIST_ENTRY_SIZE);
  std::vector<QLX_DEVLIST_ENTRY> entries(count);
  const u8* at = static_cast<const u8*>(reply);
  for (u16 i = 0; i < count; ++i, at += QLX_LIST_ENTRY_SIZE) {
    QLX_DEVLIST_ENTRY& e = entries[i];
    CopyName(e.name, at);
    e.id = _QLX_WIRE_U32(at + 64);
    e.flags = _QLX_WIRE_U32(at + 68);
    e.type = _QLX_WIRE_U16(at + 72);
  }
  MEM_DISPOSE_PTR(&reply);
  u16 chosen = 0;
  if (!count ||
      !ZK_STDDLG_ASK_LIST_ITEM(PStr("Select a (Remote) Device"), &chosen, count, entries.data(), _QLX_DEVICE_PICKER_DRWLST))
    return 0;
  const QLX_DEVLIST_ENTRY& e = entries[chosen];
  if (name) std::memcpy(name, e.name, 64);
  if (type) *type = e.type;
  return e.id;
}

// This host's players or emulators; 0 when there are none or nothing was
// chosen.
u32 LocalPicker(u8* name, u16* type, u16 selector) {
  u16 count = 0;
  DEVSETUP* setups = _QLX_GET_SETUP(&count, selector == 1);
  u32 id = 0;
  u16 chosen = 0;
  if (setups && count &&
      ZK_STDDLG_ASK_LIST_ITEM(PStr("Select a (Local) Device"), &chosen, count, setups, _QLX_DEVICE_PICKER_DRWSETUP)) {
    const DEVSETUP& s = setups[chosen];
    if (name) CopyName(name, s.name);
    if (type) *type = s.type;
    id = s.id;
  }
  MEM_DISPOSE_PTR(&setups);
  return id;
}

}  // namespace

void _QLX_CHOOSE_CLIP_COMPL(u32, i32 result, u16, u32, void* data, u32 dataSize, u32 user) {
  ChooseWait* w = static_cast<ChooseWait*>(QLX_HANDLE_GET(user, QLX_HK_CHOOSE_CLIP));
  if (w && result == 0 && data && !w->list) {
    w->list = data;
    // Never more rows than the block holds.
    const u32 have = MEM_GET_SIZE_PTR(data);
    w->size = dataSize < have ? dataSize : have;
    data = nullptr;
  }
  MEM_DISPOSE_PTR(&data);
  if (w) w->waiting = 0;
}

void _QLX_CHOOSE_CLIP_DRAW(ZKGDI* gdi, void* listData, u16 item, const Rect*, u8) {
  Str255 text;
  QLX_CLIPSPEC_TO_TEXT(static_cast<const CLIPSPEC*>(listData) + item, text);
  DRW_STRING(gdi, text);
}

void _QLX_DEVICE_PICKER_DRWLST(ZKGDI* gdi, void* listData, u16 item, const Rect*, u8) {
  DRW_STRING(gdi, static_cast<const QLX_DEVLIST_ENTRY*>(listData)[item].name);
}

void _QLX_DEVICE_PICKER_DRWSETUP(ZKGDI* gdi, void* listData, u16 item, const Rect*, u8) {
  u8 name[64];
  CopyName(name, static_cast<const DEVSETUP*>(listData)[item].name);
  DRW_STRING(gdi, name);
}

void _QLX_DEVICE_PICKER_DATA(void*, u32, void* data, u32, CLS_PIPE*) { MEM_DISPOSE_PTR(&data); }

void _QLX_DEVICE_PICKER_STATUS(CLS_PIPE*, i16, void*) {}

u8 QLX_CHOOSE_CLIP(u32 device, CLIPSPEC* out) {
  const QLX_DEV* dev = _QLX_DEV_FIND(nullptr, device, 0);
  if (!dev || !(dev->desc.kindFlags & QLX_KIND_CLIPLIST)) return 0;
  if (out) std::memset(out, 0, sizeof *out);
  ChooseWait wait;
  const u32 handle = QLX_HANDLE_NEW(&wait, QLX_HK_CHOOSE_CLIP);
  if (!handle) return 0;
  const u16 selector = 0;  // the device's own list
  if (!QLX_CONTROL(device, QLX_CMD_CLIPLIST, 0, &selector, nullptr, _QLX_CHOOSE_CLIP_COMPL, handle)) {
    QLX_HANDLE_FREE(handle);
    return 0;
  }
  // A device that goes away without completing ends the wait as well.
  while (wait.waiting) {
    _QLX_IDLE(0);
    ZK_CORE_YIELD_TO_ALL();
    if (ZK_CORE_USER_ABORTED() || !_QLX_DEV_FIND(nullptr, device, 0)) break;
  }
  QLX_HANDLE_FREE(handle);
  u8 chosen = 0;
  const u16 count = wait.list ? Rows(wait.size, sizeof(CLIPSPEC)) : 0;
  if (count) {
    u16 row = 0;
    chosen = ZK_STDDLG_ASK_LIST_ITEM(PStr("Select Clip"), &row, count, wait.list, _QLX_CHOOSE_CLIP_DRAW);
    if (chosen && out) {
      std::memcpy(out, static_cast<const CLIPSPEC*>(wait.list) + row, sizeof *out);
      if (out->name[0] > 63) out->name[0] = 63;
    }
  }
  MEM_DISPOSE_PTR(&wait.list);
  return chosen;
}

u32 QLX_DEVICE_PICKER(CLS_ADR* address, u8* name, u16* type, u16 selector) {
  CLS_SERVER* own = _QLX_SRV_CLS_SERVER(gQLXSYS);
  if (address && !(own && CLS_SERVER_IS_ADRES_OK(own, address))) return RemotePicker(address, name, type, selector);
  return LocalPicker(name, type, selector);
}

u8 _QLX_FILE_PICKER_FILTER(const ZK_FSPEC* file, u32) {
  return gFilePickerDevice && QLX_DEV_CAN_DO_THIS_FILE(file, 0, gFilePickerDevice) ? 0 : 1;
}

u8 QLX_FILE_PICKER(CLIPSPEC* out, u32 device) {
  if (!device) return 0;
  const u32 outer = gFilePickerDevice;  // a picker opened from inside another
  gFilePickerDevice = device;
  ZK_FSPEC file;
  FT_INIT_SPEC(&file);
  const u8 ok = FT_SFOPEN(&file, PStr("Select a File"), kAnyType, _QLX_FILE_PICKER_FILTER);
  gFilePickerDevice = outer;
  return ok ? QLX_FSPEC_TO_CLIPSPEC(&file, out) : 0;
}
