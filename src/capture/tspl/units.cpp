// The known network encoder boxes: the stored list and its setup dialog.
#include <cctype>
#include <cstring>
#include <string>

#include "capture/tspl/tspl.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/prefs/prefs.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "core/tools/tools.h"
#include "gui/dlg/dlg.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/rv/rv.h"
#include "gui/stddlg/stddlg.h"
#include "gui/wind/wind.h"

// Keeps the list of encoder boxes in memory, reads it from the preferences once, and lets a dialog
// change it. The dialog's row view draws straight from the vector, and its hook adds, deletes and
// edits units there, so changes take effect before they are confirmed. Confirming writes the whole
// vector back. Names and hostnames are length-prefixed fields of 64 bytes, and a typed hostname
// must pass a syntax check before it replaces the old one.
std::vector<_TSPL_UNIT_> gTSPL_UNITS;
// The octal \016 is the length byte: 14 characters follow.
const u8 kTSPL_UNITS_KEY[] = "\016Know Pipelines";

namespace {

// Set before the read is tried, so a missing preference is not looked for again on each call.
bool gRead = false;

constexpr u16 kDialog = 4498;
constexpr i16 kTexts = 4498;  // 1 the refused-hostname alert
enum : u16 { kOK = 1, kCancel = 2, kTitle = 3, kList = 4, kBar = 5, kDelete = 6, kAdd = 7 };

void Report(const std::string& text) { ZK_CORE_MESSAGE(PStr(text.c_str()), -1, nullptr, PStr("TS Pipeline"), 1, 1); }

// A length-prefixed text field of a unit, its length byte held to 63.
void Clamp(u8* text) {
  // With the length byte, 63 characters fill the 64-byte field exactly. A larger length would make
  // readers run into the next field.
  if (text[0] > TSPL_TEXT_MAX) text[0] = TSPL_TEXT_MAX;
}

// The field is zeroed first because units are stored as raw bytes, and the tail of a longer old
// text would otherwise be stored with them.
void SetText(u8* field, const u8* text) {
  std::memset(field, 0, 64);
  STR_COPY_MAX(field, text, TSPL_TEXT_MAX);
}

// Empty text is refused, so the callers need no check of their own for a missing number, as in
// "1..2.3" or "box:".
bool Digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The length is checked before the conversion, so std::stoul cannot overflow and throw. "65535"
// passes, while "65536" and "0" do not.
bool Port(const std::string& s) { return Digits(s) && s.size() <= 5 && std::stoul(s) >= 1 && std::stoul(s) <= 65535; }

bool IPv4(const std::string& s) {
  u32 parts = 0;
  size_t at = 0;
  while (true) {
    const size_t dot = s.find('.', at);
    const std::string part = s.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    if (!Digits(part) || part.size() > 3 || std::stoul(part) > 255) return false;
    ++parts;
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return parts == 4;
}

bool Label(const std::string& l) {
  if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
  for (char c : l)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Checks each part between dots as a label, so an empty one, as in "a..b", fails. A name made of
// numbers alone is refused: "10.0.0" is no address and does not pass as a name either, but
// "10.0.0.box" does.
bool HostName(const std::string& s) {
  size_t at = 0;
  bool allDigits = true;
  while (true) {
    const size_t dot = s.find('.', at);
    const std::string label = s.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    if (!Label(label)) return false;
    if (!Digits(label)) allDigits = false;
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  // Dotted numbers are an address or nothing.
  return !allDigits;
}

// The text between the brackets: hexadecimal groups and colons, with an
// IPv4 tail allowed.
bool IPv6(const std::string& s) {
  if (s.size() < 2 || s.find(':') == std::string::npos) return false;
  u32 colons = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') ++colons;
    else if (c == '.') return colons >= 2 && IPv4(s.substr(s.rfind(':') + 1));
    else if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return colons >= 2 && colons <= 7 && s.find(":::") == std::string::npos;
}

std::string Text(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

}  // namespace

u8 TSPL_HOSTNAME_VALID(const u8* text) {
  if (!text || !text[0]) return 0;
  std::string s = Text(text);
  // Brackets are handled first, because the colons inside them would be taken for the start of a
  // port. For "[::1]:8080" the bracket closes at index 4, ":8080" is checked as the port and "::1"
  // as the address.
  if (s.front() == '[') {
    const size_t close = s.find(']');
    if (close == std::string::npos) return 0;
    const std::string rest = s.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !Port(rest.substr(1)))) return 0;
    return IPv6(s.substr(1, close - 1)) ? 1 : 0;
  }
  if (const size_t colon = s.find(':'); colon != std::string::npos) {
    // An address with several colons and no brackets fails here: "fe80::1" leaves ":1" as its
    // port.
    if (!Port(s.substr(colon + 1))) return 0;
    s.resize(colon);
  }
  return IPv4(s) || HostName(s) ? 1 : 0;
}

void TSPL_INIT() {
  // A list that already holds units is not read over, as the stored ones would be added behind
  // them.
  if (gRead || !gTSPL_UNITS.empty()) return;
  gRead = true;
  void* copy = nullptr;
  FT_PREFS_READ(nullptr, 0, kTSPL_UNITS_KEY, ap.settingsSubFolder, 0, &copy, nullptr);
  if (!copy) return;
  const u32 size = MEM_GET_SIZE_PTR(copy);
  // A block of 300 bytes holds two units of 136, and the remaining 28 are reported.
  const u32 count = size / sizeof(_TSPL_UNIT_);
  const u8* bytes = static_cast<const u8*>(copy);
  for (u32 i = 0; i < count; ++i) {
    _TSPL_UNIT_ u;
    std::memcpy(&u, bytes + u64(i) * sizeof u, sizeof u);
    Clamp(u.name);
    Clamp(u.hostname);
    gTSPL_UNITS.push_back(u);
  }
  if (size % sizeof(_TSPL_UNIT_))
    Report("Know Pipelines: " + std::to_string(size % sizeof(_TSPL_UNIT_)) + " bytes after the last whole unit are dropped");
  MEM_DISPOSE_PTR(&copy);
}

_TSPL_UNIT_* TSPL_LIST(u32* count) {
  TSPL_INIT();
  if (count) *count = u32(gTSPL_UNITS.size());
  // The pointer leads into the vector, so adding or deleting a unit can make it stale. Callers
  // fetch it anew after a change.
  return gTSPL_UNITS.empty() ? nullptr : gTSPL_UNITS.data();
}

void TSPL_LIST_DISPOSE(_TSPL_UNIT_** list) {
  if (list) *list = nullptr;
}

// The units are written in their memory layout, which TSPL_INIT copies back byte for byte. A
// change to _TSPL_UNIT_ therefore changes the stored format.
void TSPL_LIST_STORE() {
  FT_PREFS_WRITE(gTSPL_UNITS.empty() ? nullptr : gTSPL_UNITS.data(), gTSPL_UNITS.size() * sizeof(_TSPL_UNIT_),
                 kTSPL_UNITS_KEY, ap.settingsSubFolder, 0, nullptr);
}

void _TSPL_RESET() {
  // Both the list and the mark must go, since TSPL_INIT checks each of them.
  gTSPL_UNITS.clear();
  gTSPL_UNITS.shrink_to_fit();
  gRead = false;
}

// ---- The setup dialog -----------------------------------------------------------------

namespace {

// Set when the dialog is created and cleared when it is disposed. The helpers below use it without
// a check, so they are for an open dialog.
N_RowView* gList = nullptr;

void DrawCell(ZKGDI* gdi, const Rect& cell, const u8* text) {
  DRW_MOVETO(gdi, i16(cell.left + 4), i16(cell.bottom - 4));
  DRW_STRING(gdi, text);
}

}  // namespace

void _TSPL_LIST_EDIT_DLG_HOOK_RV(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color) {
  ZKGDI* gdi = N_RV_GET_GDI(rv);
  if (!gdi || column > 1) return;
  if (part == 0) {
    N_RV_SET_DRAW_COLOR(rv, 0, 1, 1, color);
    DrawCell(gdi, cell, PStr(column ? "Hostname" : "Name"));
    return;
  }
  // The row is checked against the list itself, as a drawing call may come while the view's row
  // count is still the old one.
  if (part != 2 || row >= gTSPL_UNITS.size()) return;
  N_RV_SET_DRAW_COLOR(rv, N_RV_GET_SELECTED(rv, row), 1, 1, color);
  const _TSPL_UNIT_& u = gTSPL_UNITS[row];
  DrawCell(gdi, cell, column ? u.hostname : u.name);
}

namespace {

// Called after each change in the number of units. The view holds only a row count and fetches the
// texts while drawing, so the count is set before the columns are measured and redrawn.
void Recount() {
  N_RV_SETMAX(gList, u32(gTSPL_UNITS.size()));
  N_RV_AUTO_SIZE_COLUMNS(gList, 0);
  N_RV_REDRAW(gList);
}

// Asks for the name (column 0) or the hostname (column 1) of a unit. A
// hostname that cannot name a box is refused with an alert, the old one kept.
void EditCell(u32 row, u16 column) {
  if (row >= gTSPL_UNITS.size() || column > 1) return;
  u8 text[256] = {0};
  STR_COPY(text, column ? gTSPL_UNITS[row].hostname : gTSPL_UNITS[row].name);
  if (!ZK_STDDLG_ASK_STRING(text, PStr(column ? "Hostname:" : "Name:"))) return;
  // The row is checked again and the unit looked up only now, so no reference into the vector is
  // held while the question is open.
  if (row >= gTSPL_UNITS.size()) return;
  _TSPL_UNIT_& u = gTSPL_UNITS[row];
  if (column == 0) {
    SetText(u.name, text);
  } else {
    // A name that is too long is cut by SetText, but a hostname is refused, since a cut one would
    // name another box.
    if (text[0] > TSPL_TEXT_MAX || !TSPL_HOSTNAME_VALID(text)) {
      ZK_STDDLG_ALERT(nullptr, kTexts, 1, 0);
      return;
    }
    SetText(u.hostname, text);
  }
  N_RV_AUTO_SIZE_COLUMNS(gList, 0);
  N_RV_REDRAW(gList);
}

}  // namespace

u32 _TSPL_LIST_EDIT_DLG_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                             uintptr_t) {
  switch (message) {
    case ZK_WMSG_CREATE:
      _ZK_ELEMENT_SETTEXT(w, kTitle, PStr("Pipeline(s) Setup:"));
      gList = N_RV_INIT_NEW(w, kList, kBar, 0, 0, 0, 0, 0, 2, 0, _TSPL_LIST_EDIT_DLG_HOOK_RV, 0);
      if (!gList) return 1;
      Recount();
      ZK_WIND_ADD_FOCUS(w, kList);
      return 0;
    case ZK_WMSG_HIT: {
      u16 row = 0;
      const bool selected = gList && N_RV_GET_FIRST_SELECTED(gList, &row);
      switch (index) {
        case kList: {
          u16 column = 0;
          // Handling the click can change the selection, so the row is read again instead of using
          // the one found above.
          if (N_RV_HANDLE_EXTENDED(gList, nullptr, nullptr, &column) == N_RV_CLICK_DOUBLE &&
              N_RV_GET_FIRST_SELECTED(gList, &row))
            EditCell(row, column);
          return 0;
        }
        case kAdd: {
          _TSPL_UNIT_ u{};
          SetText(u.name, PStr("New Pipeline"));
          // 0 names no unit: a counter that hands it out gives the next.
          u32 id = GET_UID();
          if (!id) id = GET_UID();
          // The 32-bit id leaves the high word 0, as the unit's layout asks.
          u.id = id;
          gTSPL_UNITS.push_back(u);
          Recount();
          return 0;
        }
        case kDelete:
          if (selected && row < gTSPL_UNITS.size()) {
            gTSPL_UNITS.erase(gTSPL_UNITS.begin() + row);
            // The next unit has moved up into the deleted row. Without clearing the selection, a
            // second press of the button would delete that one too.
            N_RV_SELECT_NONE(gList, 0);
            Recount();
          }
          return 0;
        case kOK:
          // This value is what ZK_DLG_DO returns to TSPL_LIST_EDIT, where 1 leads to storing.
          ZK_DLG_DONE(w, 1);
          return 0;
        case kCancel:
          ZK_DLG_DONE(w, 0);
          return 0;
        default:
          break;
      }
      break;
    }
    case ZK_WMSG_DISPOSED:
      gList = nullptr;
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

u8 TSPL_LIST_EDIT() {
  // The stored units must be in memory before editing, because confirming writes the whole list
  // and would otherwise replace them with just the new ones.
  TSPL_INIT();
  // The dialog edits the list in place: a cancel keeps the edits in memory.
  if (ZK_DLG_DO(kDialog, ZK_DLG_VIEW_FLAG, _TSPL_LIST_EDIT_DLG_HOOK, 0) != 1) return 0;
  TSPL_LIST_STORE();
  return 1;
}
