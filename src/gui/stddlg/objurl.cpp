// The object-URL dialog: one field per URL field and the whole URL in one
// more, kept in step while the user types; a file or folder can be picked
// instead.
#include <cstring>

#include "core/objurl/objurl.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/dlg/dlg.h"
#include "gui/element/element.h"
#include "gui/stddlg/stddlg_internal.h"

namespace {

// Empty until ZK_STDDLG_SET_PICKERS copies a table in. Choose looks here on each click, so pickers
// set later still take effect.
ZK_STDDLG_PICKERS gPickers{};

// The dialog's block: lives in the caller's frame while the dialog runs.
struct Block {
  // The working URL with its real password. Typing and picking change it; the caller's buffer is
  // replaced from it only after the dialog ends with 1.
  char url[ZK_OBJURL_SIZE];
  u8 title[64];
  u32 mode;
};

// Ties a dialog element to a URL field. The maximum also picks the form of the text: up to 255 it
// travels length-prefixed, above that zero-terminated.
struct FieldRow {
  u16 element;
  i32 id;
  u32 maximum;
  u16 label;  // its text in list 2017
};
constexpr FieldRow kFields[] = {
    {4, ZK_OBJURL_FILE, 63, 23},      {5, ZK_OBJURL_SHAREPATH, 255, 25}, {6, ZK_OBJURL_PATH, 255, 24},
    {7, ZK_OBJURL_VOLUME, 63, 26},    {8, ZK_OBJURL_DRIVE, 1, 27},       {9, ZK_OBJURL_AFP, 63, 29},
    {10, ZK_OBJURL_SMB, 63, 28},      {11, ZK_OBJURL_HOST, 63, 30},      {12, ZK_OBJURL_USER, 63, 31},
    {13, ZK_OBJURL_PASSWORD, 63, 32}, {18, ZK_OBJURL_WORKGROUP, 500, 34}, {19, ZK_OBJURL_NFS, 500, 37},
};
constexpr u16 kWholeUrl = 15;
constexpr u16 kPassword = 13;
// One byte of the record's buffer is the length byte; the rest hold characters.
constexpr u8 kPasswordHeld = sizeof(N_TextField::password) - 1;
constexpr u16 kFocusOrder[] = {1, 2, 3, 4, 6, 7, 8, 5, 9, 19, 10, 11, 12, 13, 18, 15};
constexpr u16 kFieldFlags = N_TN_LABEL_ABOVE;
constexpr u32 kAnyFile = FOURCC("    ");

// Null for elements outside the table, the whole-URL field 15 among them: its changes take the
// standard path and are first read by Confirm.
const FieldRow* RowOf(u16 element) {
  for (const FieldRow& r : kFields)
    if (r.element == element) return &r;
  return nullptr;
}

// An empty value removes its field; for a field the URL lacks it adds none.
void SetVal(char* url, i32 id, const u8* value) {
  if (value[0] == 0 && !_ZK_FS_OBJ_OBJURL_HAS_FIELD(url, id)) return;
  ZK_FS_OBJ_OBJURL_SET_VAL(url, u32(id), value);
}

Block* BlockOf(uintptr_t userData) { return reinterpret_cast<Block*>(userData); }

// The whole-URL field shows the password as one '*' per character.
void ShowWholeUrl(ZKWIND* w, const char* url) {
  // Works on a zero-filled copy, so the cut at size - 1 leaves a terminator and the real password
  // in the caller's URL is not overwritten. A password of 6 characters becomes length byte 6 and
  // six stars.
  char shown[ZK_OBJURL_SIZE] = {0};
  std::memcpy(shown, url, strnlen(url, sizeof shown - 1));
  u8 password[256];
  if (ZK_FS_OBJ_OBJURL_GET_VAL(shown, ZK_OBJURL_PASSWORD, ZK_OBJURL_MAC, password)) {
    u8 stars[256];
    stars[0] = password[0];
    std::memset(stars + 1, '*', password[0]);
    ZK_FS_OBJ_OBJURL_SET_VAL(shown, ZK_OBJURL_PASSWORD, stars);
  }
  _ZK_STDDLG_SET_CTEXT(w, kWholeUrl, shown);
}

// A field's text as a URL value (at most 255 characters).
void FieldText(ZKWIND* w, const FieldRow& row, u8* out) {
  if (row.maximum <= 255) {
    _ZK_STDDLG_GET_TEXT(w, row.element, out);
    return;
  }
  char text[256];
  _ZK_STDDLG_GET_CTEXT(w, row.element, text, sizeof text);
  STR_C2P(text, out);
}

void SetFieldText(ZKWIND* w, const FieldRow& row, const u8* text) {
  if (row.maximum <= 255) {
    _ZK_STDDLG_SET_TEXT(w, row.element, text);
    return;
  }
  char c[256];
  // The length byte is at most 255, so the characters and their terminator fit in 256 bytes.
  std::memcpy(c, text + 1, text[0]);
  c[text[0]] = 0;
  _ZK_STDDLG_SET_CTEXT(w, row.element, c);
}

void Create(ZKWIND* w, Block* b) {
  ZK_WIND_SET_PROPERTY(w, 11, 0, b->title);
  for (const FieldRow& row : kFields) {
    _ZK_STDDLG_FIELD(w, row.element, nullptr, row.element == kPassword ? N_TN_PASSWORD : N_TN_TEXT_LINES,
                     kFieldFlags, row.maximum, GETRESSTR(ZK_STDDLG_OBJURL_TEXTS, i16(row.label)));
  }
  _ZK_STDDLG_FIELD(w, kWholeUrl, nullptr, N_TN_TEXT_LINES, kFieldFlags, 500, GETRESSTR(ZK_STDDLG_OBJURL_TEXTS, 33));
  _ZK_STDDLG_STATIC(w, ZK_ELEM_GROUP_BOX, 14, PStr(""));
  _ZK_STDDLG_STATIC(w, ZK_ELEM_GROUP_BOX, 16, GETRESSTR(ZK_STDDLG_OBJURL_TEXTS, 35));
  _ZK_STDDLG_STATIC(w, ZK_ELEM_GROUP_BOX, 17, GETRESSTR(ZK_STDDLG_OBJURL_TEXTS, 36));
  // The fields must exist before the URL is spread over them.
  _ZK_STDDLG_ASK_OBJURL_HOOK_OBJECT_TO_ELEMENTS(w, b->url);
  // Element 4 is the file name, which can be edited only when a file is being chosen.
  if (b->mode != ZK_STDDLG_OBJURL_FILE) ZK_ELEMENT_SETSTATE(w, 4, 0);
  for (u16 index : kFocusOrder) ZK_WIND_ADD_FOCUS(w, i16(index));
}

// The whole-URL text is the base, so edits typed straight into it count, but it carries stars for
// the password. The real one is therefore taken from its own field and put back before the URL is
// stored.
void Confirm(ZKWIND* w, Block* b) {
  char url[ZK_OBJURL_SIZE];
  _ZK_STDDLG_GET_CTEXT(w, kWholeUrl, url, sizeof url);
  u8 password[256];
  _ZK_STDDLG_GET_TEXT(w, kPassword, password);
  // The password field holds at most 32 characters: a longer password of
  // the URL, which it could not show, is kept rather than lost.
  u8 kept[256];
  // With 32 as the limit, an empty field keeps a 40-character password found in b->url, but lets
  // SetVal remove one of 20 characters.
  if (password[0] == 0 && ZK_FS_OBJ_OBJURL_GET_VAL(b->url, ZK_OBJURL_PASSWORD, ZK_OBJURL_MAC, kept) &&
      kept[0] > kPasswordHeld)
    STR_COPY(password, kept);
  SetVal(url, ZK_OBJURL_PASSWORD, password);
  std::memcpy(b->url, url, sizeof url);
  ZK_DLG_DONE(w, 1);
}

// The URL and the fields stay as they were unless both the pick and the conversion succeed.
void Choose(ZKWIND* w, Block* b) {
  ZK_FSPEC chosen;
  FT_INIT_SPEC(&chosen);
  const bool folder = b->mode == ZK_STDDLG_OBJURL_FOLDER;
  u8 picked = 0;
  if (folder) picked = gPickers.chooseFolder ? gPickers.chooseFolder(&chosen) : 0;
  else
    picked = gPickers.openFile ? gPickers.openFile(&chosen, GETRESSTR(ZK_STDDLG_OBJURL_TEXTS, 22), kAnyFile) : 0;
  if (!picked) return;
  char url[ZK_OBJURL_SIZE];
  if (!ZK_FS_OBJ_OBJURL_FROM_FSPEC(&chosen, url, folder ? 2 : 1)) return;
  // Filling touches only fields the new URL has, so without this step values of the old URL would
  // stay beside the new ones.
  _ZK_STDDLG_ASK_OBJURL_HOOK_CLEAR_ELEMENTS(w);
  std::memcpy(b->url, url, sizeof url);
  _ZK_STDDLG_ASK_OBJURL_HOOK_OBJECT_TO_ELEMENTS(w, b->url);
}

}  // namespace

// The table is copied, so the caller's need not outlive the call; null takes the pickers away
// again.
void ZK_STDDLG_SET_PICKERS(const ZK_STDDLG_PICKERS* pickers) { gPickers = pickers ? *pickers : ZK_STDDLG_PICKERS{}; }

void _ZK_STDDLG_ASK_OBJURL_HOOK_OBJECT_TO_ELEMENTS(ZKWIND* w, const char* url) {
  for (const FieldRow& row : kFields) {
    u8 value[256];
    if (ZK_FS_OBJ_OBJURL_GET_VAL(url, row.id, ZK_OBJURL_MAC, value)) SetFieldText(w, row, value);
  }
  ShowWholeUrl(w, url);
}

void _ZK_STDDLG_ASK_OBJURL_HOOK_CLEAR_ELEMENTS(ZKWIND* w) {
  for (const FieldRow& row : kFields)
    if (row.element != 19) SetFieldText(w, row, PStr(""));
  _ZK_STDDLG_SET_CTEXT(w, kWholeUrl, "");
}

u32 _ZK_STDDLG_ASK_OBJURL_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                               uintptr_t userData) {
  Block* b = BlockOf(userData);
  switch (message) {
    case ZK_WMSG_CREATE:
      Create(w, b);
      return 0;
    case ZK_WMSG_VALUE_CHANGED: {
      const FieldRow* row = RowOf(u16(index));
      if (!row) break;
      if (parameter == 0) return 0;
      u8 text[256];
      FieldText(w, *row, text);
      // Field 15 is rebuilt from b->url, so text typed directly into it is replaced at the next
      // change of a single field.
      SetVal(b->url, row->id, text);
      ShowWholeUrl(w, b->url);
      return 0;
    }
    case ZK_WMSG_HIT:
      switch (index) {
        case 1:
          Confirm(w, b);
          return 0;
        case 2:
          ZK_DLG_DONE(w, 0);
          return 0;
        case 3:
          Choose(w, b);
          return 0;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

u8 ZK_STDDLG_ASK_OBJURL(char* url, const u8* title, u32 mode) {
  if (!url) return 0;
  Block b;
  std::memset(&b, 0, sizeof b);
  std::memcpy(b.url, url, strnlen(url, sizeof b.url - 1));
  STR_COPY_MAX(b.title, title ? title : GETRESSTR(ZK_STDDLG_OBJURL_TEXTS, 21), 63);
  b.mode = mode;
  // The block may live on this frame because the call returns only when the dialog has ended.
  if (ZK_DLG_DO(ZK_STDDLG_OBJURL_DLOG, 0, _ZK_STDDLG_ASK_OBJURL_HOOK, reinterpret_cast<uintptr_t>(&b)) != 1) return 0;
  // Copies the full ZK_OBJURL_SIZE bytes however short the URL is, so the caller's buffer must be
  // that large.
  std::memcpy(url, b.url, sizeof b.url);
  return 1;
}
