// Resources and resource strings: texts, dialog templates, icons, pictures and
// a few framework records, fetched from the application's resource file by
// type and id. The code holds only the numbers; the content lives in
// resources/ and is packed beside the executable at build time.
//
// Main thread only: the current resource file is process-wide state, and
// GETRESSTR / GETRESSTR2 return shared static buffers.
#pragma once

#include <string>

#include "core/base/base.h"

// A dialog record made from a 'DLOG' template.
struct ZK_DLOG_REC {
  i16 top, left, bottom, right;
  u16 ditlId;   // its item list ('DITL')
  Str255 title;
};

// Item kinds of a dialog item row.
enum : u16 {
  kZK_DITL_BUTTON = 1,
  kZK_DITL_CHECKBOX = 2,
  kZK_DITL_RADIO = 3,
  kZK_DITL_CONTROL = 4,
  kZK_DITL_USER = 5,
  kZK_DITL_PICTURE = 6,
  kZK_DITL_TEXT = 8,
  kZK_DITL_ICON = 100,
};

// One row of the row array made from a 'DITL' resource. Items with text carry
// it in `text`; items with a resource id carry it in `resId`; user items carry
// neither (the row is zero-filled).
struct ZK_DITL_ITEM {
  i16 top, left, bottom, right;
  u16 kind;
  u8 enabled;  // 1, or 0 when the item was flagged disabled
  Str255 text;
  u16 resId;
};

// A colour icon: its image bytes as stored (PNG) and its pixel size.
struct ZK_CICON {
  i16 id;
  u16 width, height;
  u32 size;
  u8* bytes;
};

// The reference of the resource file opened from the application bundle (0
// until one is opened).
extern i16 gAPPHOMERES;

// Opens the application's resource file (its name in the home folder) and
// makes it current; 0 when it cannot be opened, reported as "Openres fail".
i16 ZK_RES_OPEN_APP_FILE(const std::string& homeFolder, const u8* resFileName);

// Sets the folder searched for the bundle's resource file when a dialog is
// missing (the application's home folder).
void ZK_RES_SET_HOME_FOLDER(const std::string& homeFolder);

// The application hook that GET_RESOURCE tells about every resource it hands
// out (message 16: type, id, block). Set by the core with the hook of `ap`.
using ZK_RES_NOTIFY_PROC = void (*)(OSTYPE type, i16 id, void* block);
void ZK_RES_SET_NOTIFY(ZK_RES_NOTIFY_PROC proc);

// A new pointer block with the resource's content, or null when it is
// missing: 'GSSB' and 'ZEQB' swapped to host order, 'DLOG' as a ZK_DLOG_REC,
// 'DITL' as a row array of ZK_DITL_ITEM, everything else byte for byte.
void* GET_RESOURCE(OSTYPE type, i16 id);
// Frees a block that GET_RESOURCE returned (the caller's variable stays).
void DISPOSE_RESOURCE(void* block);
// Frees the block and clears the variable.
void ZK_RES_RELEASE(i32 ignored, void** blockVar);

// The row array of dialog items of a 'DITL' resource's bytes; null when the
// list is empty or the first row cannot be made; the rows made so far when a
// later one fails or the bytes end early.
ZK_DITL_ITEM* MAC_READ_DITL(const u8* ditl, u32 size);

// String list strings (index from 1); empty when missing. GETRESSTR and
// GETRESSTR2 answer their own static buffer, overwritten by the next call.
u8* GETRESSTR(i16 listId, i16 index);
u8* GETRESSTR2(i16 listId, i16 index);
void GET_IND_STRING(PSTRING dst, i16 listId, i16 index);
// A pointer to the index-th string of an in-memory string list (u16 count,
// then the strings); null when the count is 0 or the index is out of range.
// The list's size bounds the walk.
const u8* GETINDSTR(const u8* list, u32 listSize, i16 index);

// Colour icons: null when missing (or, with the skip flag, without loading).
ZK_CICON* GETCICON(i16 id);
ZK_CICON* GETCICON_EXT(i16 id, u8 skip);
void GET_ICON_SIZE(const ZK_CICON* icon, i16* width, i16* height);
void DISPOSECICON(ZK_CICON* icon);

// Pictures: a copy of the picture resource (u16 size, frame top/left/bottom/
// right big-endian, then the image), owned by the caller; null when missing.
void* GETPICTURE(i16 id);
// The picture's frame swapped to host order; a null picture leaves rect alone.
void GETPICTURE_BOX(const void* picture, i16 rect[4]);
void DISPOSEPICTURE(void* picture);
