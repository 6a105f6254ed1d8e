// Row view cell editing in place: a temporary text field over one cell,
// filled from the owner's cell data and written back to it when the edit
// ends. One edit exists in the whole program.
#include <cstring>
#include <string>
#include <vector>

#include "gui/element/element.h"
#include "gui/rv/rv_internal.h"
#include "gui/wind/wind.h"
#include "platform/clipboard/clipboard.h"

N_RowView* gEDITRV = nullptr;
ZKELEMENT* gEDITTEXT = nullptr;
N_TextField gEDITTEXTOBJ{};
i16 gEDITTYPE = 0;
u16 gEDITCOL = 0;
u32 gEDITROW = 0;
ZKWIND* gEDITOLDFOC = nullptr;
u16 gEDITOLDFOCINDEX = 0;

namespace zkrv {
namespace {

constexpr u16 kKeyEscape = 27;
constexpr u16 kUtf8Cell = 0x100;

// The window of the edit, kept apart from the record: a window closed under
// the edit takes the row view (and perhaps its record) with it.
ZKWIND* gEditWindow = nullptr;

template <class T>
T Read(const void* data) {
  T v{};
  std::memcpy(&v, data, sizeof v);
  return v;
}

template <class T>
void Write(void* data, T v) {
  std::memcpy(data, &v, sizeof v);
}

// The text-field kind that edits a cell kind.
u16 FieldKind(i16 kind) {
  switch (kind) {
    case N_RV_EDIT_DAY_NUMBER: return N_TN_DATE;
    case N_RV_EDIT_SHORT: return N_TN_INTEGER;
    default: return u16(kind);
  }
}

// A UTF-8 cell in a field without UTF-8 text (outside the smooth mode)
// shows its 8-bit form; what the field showed at the start is kept, so an
// unchanged text leaves the cell's bytes alone.
bool gUtf8Cell = false;
Str255 gShown;

void Fill(N_TextField* f, i16 kind, const u8* data, u16 editFlags) {
  gUtf8Cell = false;
  switch (kind) {
    case 1: case 2: case 9:
      if (editFlags & kUtf8Cell) {
        gUtf8Cell = true;
        if (f->flags & N_TN_UTF8_MAX) {
          N_TN_SETTEXT_UTF8(f, data + 1, data[0]);
        } else {
          const std::vector<u16> uni =
              PLAT_TEXT_UTF8_TO_UTF16(std::string(reinterpret_cast<const char*>(data + 1), data[0]));
          Str255 text{};
          for (u16 u : uni)
            if (text[0] < 255) text[++text[0]] = u < 0x100 ? u8(u) : u8('?');
          std::string latin;
          if (PLAT_TEXT_UTF16_TO_LATIN1(uni.data(), u32(uni.size()), &latin) && latin.size() <= 255) {
            text[0] = u8(latin.size());
            std::memcpy(text + 1, latin.data(), latin.size());
          }
          N_TN_SETTEXT(f, text);
        }
      } else {
        N_TN_SETTEXT(f, data);
      }
      break;
    case 3: N_TN_SETVAL(f, Read<i32>(data)); break;
    case 11: N_TN_SETVAL(f, Read<i16>(data)); break;
    case 4: N_TN_SETVAL(f, Read<f32>(data)); break;
    case 5: case 7: N_TN_SETVALSMPTE(f, Read<u32>(data)); break;
    case 6: N_TN_SETVALHEX(f, Read<u32>(data)); break;
    case 8: N_TN_SETVALDATEMAC(f, Read<u32>(data)); break;
    case 10: N_TN_SETVALGDN(f, Read<i32>(data)); break;
    default: break;
  }
}

void WriteBack(N_TextField* f, i16 kind, u8* data) {
  if (gUtf8Cell && (kind == 1 || kind == 2 || kind == 9)) {
    Str255 now;
    N_TN_GETTEXT(f, now);
    if (std::memcmp(now, gShown, size_t(now[0]) + 1) == 0) return;  // unchanged: the cell keeps its bytes
    if (!(f->flags & N_TN_UTF8_MAX)) {
      // The 8-bit text back to UTF-8, whole characters within the maximum.
      const f64 max = f->maximum < 0 ? 0 : f->maximum > 255 ? 255 : f->maximum;
      const std::string utf8 = PLAT_TEXT_LATIN1_TO_UTF8(now + 1, now[0]);
      size_t n = 0;
      while (n < utf8.size()) {
        size_t k = 1;
        while (n + k < utf8.size() && (u8(utf8[n + k]) & 0xC0) == 0x80) ++k;
        if (n + k > size_t(max)) break;
        n += k;
      }
      data[0] = u8(n);
      std::memcpy(data + 1, utf8.data(), n);
      return;
    }
  }
  switch (kind) {
    case 1:
      if (f->flags & N_TN_UTF8_MAX) {
        // At most the maximum in bytes, and no more than the length byte counts.
        const f64 max = f->maximum < 0 ? 0 : f->maximum > 255 ? 255 : f->maximum;
        u8 text[257];
        u16 length = 0;
        N_TN_GETTEXT_UTF8(f, text, u32(max) + 1, &length);
        data[0] = u8(length);
        std::memcpy(data + 1, text, length);
        break;
      }
      [[fallthrough]];
    case 2: case 9: N_TN_GETTEXT(f, data); break;
    case 3: Write(data, i32(f->value)); break;
    case 11: Write(data, i16(i32(f->value))); break;
    case 4: Write(data, f32(f->value)); break;
    case 5: case 7: Write(data, u32(f->timecode)); break;
    case 6: Write(data, f->hexValue); break;
    case 8: Write(data, N_TN_GETVALDATEMAC(f)); break;
    case 10: Write(data, f->dayNumber); break;
    default: break;
  }
}

void Forget() {
  gEDITRV = nullptr;
  gEDITTEXT = nullptr;
  gEditWindow = nullptr;
}

ZKWIND* Current(u16* field, u16* list) {
  if (!gEDITRV || !gEDITTEXT || !ZK_WIND_EXISTS(gEditWindow)) return nullptr;
  if (field) *field = gEDITTEXT->index;
  if (list) *list = u16(gEDITRV->listElement);
  return gEditWindow;
}

}  // namespace

void InstallCellEdit() {
  ZK_WIND_SET_CELL_EDIT_PROCS(ZK_WIND_CELL_EDIT_PROCS{N_RV_HANDLE_TEXT_INPUT_END, Current});
}

}  // namespace zkrv

using namespace zkrv;

void N_RV_HANDLE_TEXT_INPUT_BEGIN(N_RowView* rv, u32 row, u16 column, i16 kind, f32 minimum, f32 maximum, u32,
                                  void* data, u16 editFlags) {
  if (!rv || !ZK_WIND_EXISTS(rv->window)) return;
  // A second edit would orphan the first one's field: that one ends first.
  if (gEDITTEXT) N_RV_HANDLE_TEXT_INPUT_END();
  ZKWIND* w = rv->window;
  if (!ZK_WIND_EXISTS(w)) return;
  if (!N_RV_IS_ROW_VISIBLE(rv, row)) N_RV_SELECT_ITEM_SPECIAL(rv, row, 1);

  gEDITCOL = column;
  gEDITROW = row;
  ap.lastKey = 0;
  gEDITOLDFOC = ZK_WIND_GETFOCUS(&gEDITOLDFOCINDEX);
  gEDITRV = rv;
  gEditWindow = w;
  const u16 fieldFlags = u16((editFlags ? editFlags : u16(N_TN_NO_FRAME)) | N_TN_EMBEDDED | N_TN_NO_ARROWS);

  i32 pos = PositionOfId(rv, column);
  if (pos < 0) pos = column;
  const Rect strip = Strip(rv, rv->contentRect, row - rv->firstRow);
  const Rect header = N_RV_GETNthCOL(rv, rv->headerRect, u16(pos));
  Rect cell{strip.top, header.left, strip.bottom, header.right};
  if (!(fieldFlags & N_TN_NO_FRAME)) {
    cell.top = i16(cell.top + 1);
    cell.left = i16(cell.left + 1);
  }

  ZKELEMENT* e = ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, 0, &cell, 0, PStr(""), reinterpret_cast<uintptr_t>(data));
  if (!e) return;
  gEDITTEXT = e;
  rv->flags |= N_RV_FLAG_EDITING;
  N_RV_REDRAW_ONE(rv, row);
  gEDITTYPE = kind;
  ZK_WIND_ADD_FOCUS(w, i16(e->index));

  N_TextField* f = &gEDITTEXTOBJ;
  gUtf8Cell = false;
  if (kind >= 1 && kind <= 11 &&
      N_TN_INIT_EXTENDED(f, w, e->index, PStr(""), FieldKind(kind), fieldFlags, 0, nullptr, 0, minimum, maximum) &&
      data)
    Fill(f, kind, static_cast<const u8*>(data), editFlags);
  N_TN_GETTEXT(f, gShown);
  if (!ZK_WIND_EXISTS(w) || gEDITTEXT != e) return;
  f->state |= N_TN_ST_EMBEDDED;
  ZK_WIND_SETFOCUS(w, e->index);
}

u16 N_RV_HANDLE_TEXT_INPUT_END() {
  if (!gEDITTEXT || !gEDITRV) return 0;
  if (!ZK_WIND_EXISTS(gEditWindow)) {
    // The window went with the field and the row view: nothing to write to.
    Forget();
    return 0;
  }
  N_RowView* rv = gEDITRV;
  ZKWIND* w = gEditWindow;
  ZKELEMENT* e = gEDITTEXT;
  N_TextField* f = &gEDITTEXTOBJ;
  const bool field = N_TN_OF(e) == f;
  auto* data = reinterpret_cast<u8*>(e->userValue);
  if (ap.lastKey != kKeyEscape && field && data) {
    _N_TN_TEXTTOVAL(f);
    WriteBack(f, gEDITTYPE, data);
  }

  rv->flags &= u16(~N_RV_FLAG_EDITING);
  ZK_WIND_SETFOCUS(gEDITOLDFOC, gEDITOLDFOCINDEX);
  if (ZK_WIND_EXISTS(w) && gEDITTEXT == e) ZK_ELEMENT_KILL(w, e);
  gEDITTEXT = nullptr;

  const u16 list = u16(rv->listElement);
  const u16 column = gEDITCOL;
  const u32 row = gEDITROW;
  if (ZK_WIND_EXISTS(w) && w->hook)
    w->hook(w, ZK_WMSG_CELL_EDIT_ENDED, i16(column), i16(list), nullptr, reinterpret_cast<void*>(uintptr_t(row)),
            w->userData);
  // The owner may have begun the next edit while it was told.
  if (gEDITTEXT) return list;
  f->state &= u16(~N_TN_ST_EMBEDDED);
  if (ZK_WIND_EXISTS(w)) N_RV_REDRAW_ONE(rv, row);
  Forget();
  return list;
}
