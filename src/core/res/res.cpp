/*
 * Looks up resources by type and id and turns the stored bytes into blocks that the caller owns:
 * plain copies, swapped words, dialog records, item rows, icons and pictures. GET_RESOURCE picks
 * the conversion by type and then reports the outcome to the notify hook. A missing DLOG makes it
 * open a bundle resource file below the remembered home folder; the reference kept from that lets
 * a missing DITL be looked up there, so that fallback works only once a dialog has opened the
 * file. The string getters share one bounded walk over a string list.
 */
#include "core/res/res.h"

#include <cstring>
#include <filesystem>

#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "core/tools/tools.h"
#include "platform/resources/resources.h"

i16 gAPPHOMERES = 0;

namespace {

std::string gResHome;
ZK_RES_NOTIFY_PROC gResNotify = nullptr;
Str255 gResStr1, gResStr2;

u16 Le16(const u8* p) { return u16(p[0] | (p[1] << 8)); }

void* CopyBlock(const u8* data, u32 size) {
  if (size == 0) return MEM_NEW_PTR(1, 5);  // an empty resource still gives a block
  return MEM_COPY_MEM(data, size, 1);
}

// Reads each word high byte first, so the bytes 01 02 become 0x0102 whatever the host order.
// Content shorter than the wanted words gives null; bytes beyond them are ignored.
void* SwappedWords(const u8* data, u32 size, u32 words) {
  if (size < words * 2) return nullptr;
  auto* block = static_cast<u16*>(MEM_NEW_PTR(words * 2, 5));
  if (!block) return nullptr;
  for (u32 i = 0; i < words; ++i) block[i] = u16((data[2 * i] << 8) | data[2 * i + 1]);
  return block;
}

// The candidates for the bundle's resource file, tried in order when a dialog
// is missing from the current file. A candidate whose folders do not exist is
// skipped; nothing is created.
bool UseBundleResourceFile() {
  static const char* const kBundles[][2] = {
      {"VARN Clipspinner Pro.app", "VARN Clipspinner Pro.rsrc"},
      {"VARN Clipspinner.app", "VARN Clipspinner.rsrc"},
      {"VARN Device Server.app", "VARN Device Server.rsrc"},
  };
  if (gResHome.empty()) return false;
  for (const auto& b : kBundles) {
    std::filesystem::path dir = std::filesystem::path(gResHome) / b[0] / "Contents" / "Resources";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) continue;
    i16 ref = RES_OPEN((dir / b[1]).string());
    if (ref == 0) {
      ZK_CORE_ERROR(PStr("Openres fail"), 0, nullptr);
      continue;
    }
    gAPPHOMERES = ref;
    return true;
  }
  return false;
}

ZK_DLOG_REC* MakeDialogRecord(const u8* t, u32 size) {
  // Template: rect (4 × i16), proc id, visible, 0, go-away, 0, refcon (u32),
  // item list id (i16), title (length-prefixed).
  if (size < 20) return nullptr;
  auto* rec = static_cast<ZK_DLOG_REC*>(MEM_NEW_PTR(sizeof(ZK_DLOG_REC), 5));
  if (!rec) return nullptr;
  rec->top = i16(Le16(t));
  rec->left = i16(Le16(t + 2));
  rec->bottom = i16(Le16(t + 4));
  rec->right = i16(Le16(t + 6));
  rec->ditlId = Le16(t + 18);
  if (size > 20) {
    // The title's length byte is cut to what is left behind it: with size 24 and a stored length
    // of 10, n is 3. A template of exactly 20 bytes has no title.
    u32 n = std::min<u32>(t[20], size - 21);
    rec->title[0] = u8(n);
    std::memcpy(rec->title + 1, t + 21, n);
  }
  return rec;
}

u8* ResString(u8* buffer, i16 listId, i16 index) {
  // Emptied first, so a missing list or a bad index gives an empty string, not the text of an
  // earlier call.
  buffer[0] = 0;
  u32 size = 0;
  const u8* list = RES_FIND(FOURCC("STR#"), listId, &size);
  if (const u8* s = GETINDSTR(list, size, index)) STR_COPY(buffer, s);
  return buffer;
}

}  // namespace

i16 ZK_RES_OPEN_APP_FILE(const std::string& homeFolder, const u8* resFileName) {
  gResHome = homeFolder;
  std::string name(reinterpret_cast<const char*>(resFileName + 1), resFileName[0]);
  i16 ref = RES_OPEN((std::filesystem::path(homeFolder) / name).string());
  if (ref == 0) ZK_CORE_ERROR(PStr("Openres fail"), 0, nullptr);
  return ref;
}

void ZK_RES_SET_HOME_FOLDER(const std::string& homeFolder) { gResHome = homeFolder; }

void ZK_RES_SET_NOTIFY(ZK_RES_NOTIFY_PROC proc) { gResNotify = proc; }

void* GET_RESOURCE(OSTYPE type, i16 id) {
  u32 size = 0;
  const u8* data = RES_FIND(type, id, &size);
  void* block = nullptr;
  if (type == FOURCC("GSSB")) {
    if (data) block = SwappedWords(data, size, 5);
  } else if (type == FOURCC("ZEQB")) {
    if (data) block = SwappedWords(data, size, 8);
  } else if (type == FOURCC("DLOG")) {
    if (!data && UseBundleResourceFile()) data = RES_FIND(type, id, &size);
    if (data) block = MakeDialogRecord(data, size);
  } else if (type == FOURCC("DITL")) {
    if (!data && gAPPHOMERES) {
      RES_USE(gAPPHOMERES);
      ZK_CORE_ERROR(PStr("UseResFile Used"), 0, nullptr);
      data = RES_FIND(type, id, &size);
    }
    if (data) block = MAC_READ_DITL(data, size);
  } else if (data) {
    block = CopyBlock(data, size);
  }
  // The hook also runs when nothing was found or a conversion failed, so it has to accept a null
  // block.
  if (gResNotify) gResNotify(type, id, block);
  return block;
}

void DISPOSE_RESOURCE(void* block) { MEM_DISPOSE_PTR(&block); }

void ZK_RES_RELEASE(i32, void** blockVar) {
  if (blockVar) MEM_DISPOSE_PTR(blockVar);
}

ZK_DITL_ITEM* MAC_READ_DITL(const u8* ditl, u32 size) {
  if (!ditl || size < 2) return nullptr;
  u32 count = u32(Le16(ditl)) + 1;  // the list stores the count less one
  ZK_DITL_ITEM* rows = nullptr;
  u32 at = 2;
  for (u32 i = 0; i < count; ++i) {
    // 4 placeholder bytes, the rectangle, the type byte, the data length.
    if (at + 14 > size) break;
    const u8* item = ditl + at;
    u32 len = item[13];
    if (at + 14 + len > size) break;
    if (!MEM_DB_ADD_AT_END(&rows, sizeof(ZK_DITL_ITEM), 5)) break;
    // The row is located again after each add, because growing the array may move the block; its
    // index comes from the block's size.
    ZK_DITL_ITEM& row = rows[MEM_GET_SIZE_PTR(rows) / sizeof(ZK_DITL_ITEM) - 1];
    row.top = i16(Le16(item + 4));
    row.left = i16(Le16(item + 6));
    row.bottom = i16(Le16(item + 8));
    row.right = i16(Le16(item + 10));
    u8 type = item[12];
    // Bit 7 of the type byte marks a disabled item and the low seven bits give the kind: 132 is
    // 128 + 4, a disabled button.
    row.enabled = (type & 128) ? 0 : 1;
    const u8* data = item + 14;
    switch (type & 127) {
      case 4: row.kind = kZK_DITL_BUTTON; break;
      case 5: row.kind = kZK_DITL_CHECKBOX; break;
      case 6: row.kind = kZK_DITL_RADIO; break;
      case 7: row.kind = kZK_DITL_CONTROL; break;
      case 8:
      case 16: row.kind = kZK_DITL_TEXT; break;
      case 32: row.kind = kZK_DITL_ICON; break;
      case 64: row.kind = kZK_DITL_PICTURE; break;
      default: row.kind = kZK_DITL_USER; break;
    }
    if (row.kind == kZK_DITL_CONTROL || row.kind == kZK_DITL_ICON || row.kind == kZK_DITL_PICTURE) {
      if (len >= 2) row.resId = Le16(data);
    } else if (row.kind != kZK_DITL_USER) {
      u32 n = len;
      if (n > 0 && data[n - 1] <= 8) --n;  // a trailing control byte is dropped
      row.text[0] = u8(n);
      std::memcpy(row.text + 1, data, n);
    }
    at += 14 + len;
    // Items start at even offsets in the list, so one that ends at an odd offset is followed by a
    // pad byte: an item at 2 with 5 data bytes ends at 21 and the next begins at 22.
    at += at & 1;
  }
  return rows;
}

u8* GETRESSTR(i16 listId, i16 index) { return ResString(gResStr1, listId, index); }
u8* GETRESSTR2(i16 listId, i16 index) { return ResString(gResStr2, listId, index); }

void GET_IND_STRING(PSTRING dst, i16 listId, i16 index) {
  Str255 s;
  STR_COPY(dst, ResString(s, listId, index));
}

const u8* GETINDSTR(const u8* list, u32 listSize, i16 index) {
  if (!list || listSize < 2) return nullptr;
  u16 count = Le16(list);
  if (count == 0 || index < 1 || index > count) return nullptr;
  u32 at = 2;
  // There is no offset table, so each earlier string is stepped over by its length byte. In a list
  // of "ab" and "c", index 2 moves from offset 2 to 5.
  for (i16 i = 1; i < index; ++i) {
    if (at >= listSize) return nullptr;
    at += 1 + list[at];
  }
  // The whole string has to lie inside the list, not just its length byte, since ResString copies
  // it by that length.
  if (at >= listSize || at + 1 + list[at] > listSize) return nullptr;
  return list + at;
}

ZK_CICON* GETCICON(i16 id) { return GETCICON_EXT(id, 0); }

ZK_CICON* GETCICON_EXT(i16 id, u8 skip) {
  if (skip) return nullptr;
  u32 size = 0;
  const u8* data = RES_FIND(FOURCC("cicn"), id, &size);
  // Icons are stored as PNG images; the size comes from the image header.
  if (!data || size < 24 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0) return nullptr;
  auto* icon = static_cast<ZK_CICON*>(MEM_NEW_PTR(sizeof(ZK_CICON), 5));
  if (!icon) return nullptr;
  icon->bytes = static_cast<u8*>(MEM_COPY_MEM(data, size, 1));
  if (!icon->bytes) {
    MEM_DISPOSE_PTR(&icon);
    return nullptr;
  }
  icon->id = id;
  icon->size = size;
  // PNG keeps width and height as big-endian 32-bit numbers at offsets 16 and 20, which is why at
  // least 24 bytes are required above.
  u32 w, h;
  std::memcpy(&w, data + 16, 4);
  std::memcpy(&h, data + 20, 4);
  icon->width = u16(M2I_L(w));
  icon->height = u16(M2I_L(h));
  return icon;
}

void GET_ICON_SIZE(const ZK_CICON* icon, i16* width, i16* height) {
  if (!icon) return;
  if (width) *width = i16(icon->width);
  if (height) *height = i16(icon->height);
}

void DISPOSECICON(ZK_CICON* icon) {
  if (!icon) return;
  // The bytes go first, because the pointer to them lives in the record that the next line frees.
  MEM_DISPOSE_PTR(&icon->bytes);
  MEM_DISPOSE_PTR(&icon);
}

void* GETPICTURE(i16 id) {
  u32 size = 0;
  const u8* data = RES_FIND(FOURCC("PICT"), id, &size);
  // Ten bytes cover the size word and the four frame words, so GETPICTURE_BOX can read the frame
  // of a returned block without knowing its length.
  if (!data || size < 10) return nullptr;
  return MEM_COPY_MEM(data, size, 1);
}

void GETPICTURE_BOX(const void* picture, i16 rect[4]) {
  if (!picture) return;
  const u8* p = static_cast<const u8*>(picture) + 2;
  for (int i = 0; i < 4; ++i) rect[i] = i16((p[2 * i] << 8) | p[2 * i + 1]);
}

void DISPOSEPICTURE(void* picture) {
  if (picture) MEM_DISPOSE_PTR(&picture);
}
