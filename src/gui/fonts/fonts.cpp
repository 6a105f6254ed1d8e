// The font lists: built once from the installed families, sorted by name,
// searched case-insensitively; line heights; the font chooser's rows.
#include "gui/fonts/fonts.h"

#include <cmath>
#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "core/tools/tools.h"
#include "gui/drw/drw.h"
#include "gui/stddlg/stddlg.h"

// Keeps two lists of font entries, each a growing block sorted by name, in these four globals. The
// first lookup builds both from the text service's families and faces, then adds the aliases as
// entries that carry the number or identifier of their target. Lookups are binary searches, so the
// lists must stay in STR_COMPARE order, and they answer pointers into the blocks. The rest
// measures and draws text on a port: bytes pass through the Mac Roman table to Unicode and go to
// the text service with the port's own font, face and size.
ZK_FONT_ENTRY* gFONTS = nullptr;
u32 gFONT_COUNT = 0;
ZK_FONT_ENTRY* gFONTS_Q2D = nullptr;
u32 gFONT_COUNT_Q2D = 0;

namespace {

// Classic names and the installed family each stands for.
struct Alias {
  const char* name;
  const char* family;
};
// A target is looked up like any other name; an alias whose target is not in a list is left out of
// that list.
const Alias kAliases[] = {
    {"Geneva", "DejaVu Sans"},         {"Chicago", "DejaVu Sans"},     {"Helvetica", "DejaVu Sans"},
    {"Arial", "DejaVu Sans"},          {"Lucida Grande", "DejaVu Sans"}, {"Charcoal", "DejaVu Sans"},
    {"Monaco", "DejaVu Sans Mono"},    {"Monaco CY", "DejaVu Sans Mono"}, {"Courier", "DejaVu Sans Mono"},
    {"Courier New", "DejaVu Sans Mono"}, {"Times", "DejaVu Serif"},     {"Times New Roman", "DejaVu Serif"},
    {"New York", "DejaVu Serif"},      {"Palatino", "DejaVu Serif"},
};

// A name cut to its first 63 characters.
void cut_name(u8* dst, const u8* src) {
  // 63 is what a Str63 holds after its length byte: a name of 80 characters is stored with length
  // 63.
  u8 n = src[0] > 63 ? 63 : src[0];
  dst[0] = n;
  std::memcpy(dst + 1, src + 1, n);
}

// Cuts twice: to 255 so that the Pascal string can hold the text, then to the 63 of an entry's
// name.
void set_name(u8* dst, const std::string& s) {
  Str255 p;
  STR_C2P(s.substr(0, 255).c_str(), p);
  cut_name(dst, p);
}

// Must order names as qs_compare does, since a binary search works only on rows sorted by the same
// comparison.
i16 compare_rows(const void* key, const void* row) {
  return STR_COMPARE(static_cast<const u8*>(key), static_cast<const ZK_FONT_ENTRY*>(row)->name);
}

// Inserts an entry at its sorted place unless the name is there; 1 when added.
u8 insert_sorted(ZK_FONT_ENTRY** list, const u8* name, i16 number, u32 id) {
  // Without a list the entry goes in at 0; otherwise the failed search leaves in this variable the
  // place where the name belongs.
  u32 at = 0;
  if (*list && BSEARCH(name, &at, *list, sizeof(ZK_FONT_ENTRY), compare_rows)) return 0;
  if (!MEM_DB_ADD_INSERT(list, at, sizeof(ZK_FONT_ENTRY), 0)) return 0;
  // Taken only after the insertion, which can move the block and change *list.
  ZK_FONT_ENTRY& e = (*list)[at];
  std::memset(&e, 0, sizeof e);
  cut_name(e.name, name);
  e.qdNumber = number;
  e.atsuId = id;
  return 1;
}

struct SortData {
  ZK_FONT_ENTRY* rows;
};
// The sort hands over positions, not rows; d carries the block they index.
i16 qs_compare(i32 i, i32 j, void* d) {
  auto* s = static_cast<SortData*>(d);
  return STR_COMPARE(s->rows[i].name, s->rows[j].name);
}
void qs_swap(i32 i, i32 j, void* d) {
  auto* s = static_cast<SortData*>(d);
  std::swap(s->rows[i], s->rows[j]);
}

// The mode is read at each call, so an index or entry taken from one list does not fit the other
// after drawThroughCG changes.
ZK_FONT_ENTRY* current_list(u32* count) {
  _ZK_FONTS_INIT();
  if (ap.drawThroughCG) { *count = gFONT_COUNT_Q2D; return gFONTS_Q2D; }
  *count = gFONT_COUNT;
  return gFONTS;
}

}  // namespace

// Replaces both blocks, so entries handed out earlier are no longer valid. The plain list is
// filled and sorted before the aliases come, because insert_sorted and the searches need ordered
// rows. The counts are set last, from the finished blocks.
void _ZK_FONTS_BUILD(const ZK_FONT_SOURCE& src) {
  MEM_DISPOSE_PTR(&gFONTS);
  MEM_DISPOSE_PTR(&gFONTS_Q2D);
  // Plain list: one entry per family, then sorted.
  for (const auto& [name, number] : src.families) {
    // A failed growth ends the loop; the families added so far are still sorted and used.
    if (!MEM_DB_ADD_AT_END(&gFONTS, sizeof(ZK_FONT_ENTRY), 0)) break;
    ZK_FONT_ENTRY& e = gFONTS[MEM_DB_OBJCOUNT(gFONTS, sizeof(ZK_FONT_ENTRY)) - 1];
    std::memset(&e, 0, sizeof e);
    set_name(e.name, name);
    e.qdNumber = number;
  }
  SortData sd{gFONTS};
  QSORT(0, i32(MEM_DB_OBJCOUNT(gFONTS, sizeof(ZK_FONT_ENTRY))), qs_compare, qs_swap, &sd);
  // Smooth list: a family once, with the first of its faces.
  for (const auto& [family, id] : src.faces) {
    if (family.empty()) continue;
    Str63 name;
    set_name(name, family);
    // Later faces of a family find the name present and are refused: identifiers 3 and 4 under one
    // family name leave a single entry with 3.
    insert_sorted(&gFONTS_Q2D, name, 0, id);
  }
  // The classic names, each standing for an installed family.
  for (const Alias& a : kAliases) {
    Str63 target, name;
    set_name(target, a.family);
    set_name(name, a.name);
    u32 at = 0;
    // The target is searched anew for each alias, because an insertion can shift the rows. An
    // installed family that already bears the alias's name keeps its own entry, since
    // insert_sorted refuses duplicates.
    if (gFONTS && BSEARCH(target, &at, gFONTS, sizeof(ZK_FONT_ENTRY), compare_rows)) {
      i16 number = gFONTS[at].qdNumber;
      insert_sorted(&gFONTS, name, number, 0);
    }
    at = 0;
    if (gFONTS_Q2D && BSEARCH(target, &at, gFONTS_Q2D, sizeof(ZK_FONT_ENTRY), compare_rows)) {
      u32 id = gFONTS_Q2D[at].atsuId;
      insert_sorted(&gFONTS_Q2D, name, 0, id);
    }
  }
  gFONT_COUNT = MEM_DB_OBJCOUNT(gFONTS, sizeof(ZK_FONT_ENTRY));
  gFONT_COUNT_Q2D = MEM_DB_OBJCOUNT(gFONTS_Q2D, sizeof(ZK_FONT_ENTRY));
}

void _ZK_FONTS_INIT() {
  if (gFONTS) return;
  ZK_FONT_SOURCE src;
  // Families and faces are numbered from 1, so each count is itself the last number asked for.
  for (u32 n = 1; n <= TX_FAMILY_COUNT(); ++n) src.families.emplace_back(TX_FAMILY_NAME(i16(n)), i16(n));
  for (u32 id = 1; id <= TX_FONT_COUNT(); ++id) src.faces.emplace_back(TX_FONT_GET(id)->family, id);
  _ZK_FONTS_BUILD(src);
}

void _ZK_FONTS_KILL() {}

ZK_FONT_ENTRY* ZK_FONTS_FIND_BY_NAME(const u8* name, u32* index) {
  u32 count;
  ZK_FONT_ENTRY* list = current_list(&count);
  if (!list || !count) return nullptr;
  // The index is not written on this path, so a caller that needs it sets it beforehand, as
  // ZK_FONTS_SELECT does.
  if (!name || !name[0]) return list;
  u32 at = 0;
  if (BSEARCH(name, &at, list, sizeof(ZK_FONT_ENTRY), compare_rows) && at < count) {
    if (index) *index = at;
    return &list[at];
  }
  if (index) *index = 0;
  return list;
}

// The caller chooses the list here, not the current mode: style attributes look in the smooth list
// whatever drawThroughCG says.
ZK_FONT_ENTRY* _ZK_FONTS_FIND_EXACT(u8 smooth, const u8* name) {
  _ZK_FONTS_INIT();
  ZK_FONT_ENTRY* list = smooth ? gFONTS_Q2D : gFONTS;
  u32 count = smooth ? gFONT_COUNT_Q2D : gFONT_COUNT, at = 0;
  if (!list || !name || !name[0]) return nullptr;
  return BSEARCH(name, &at, list, sizeof(ZK_FONT_ENTRY), compare_rows) && at < count ? &list[at] : nullptr;
}

namespace {

// A row of the font chooser: the name in its own font.
void DrawFontRow(ZKGDI* gdi, void* list, u16 item, const Rect*, u8) { _ZK_FONTS_SELECT_PICK(gdi, list, item); }

}  // namespace

ZK_FONT_ENTRY* ZK_FONTS_SELECT(const u8* currentName) {
  u32 count = 0;
  ZK_FONT_ENTRY* list = current_list(&count);
  if (!list || !count) return nullptr;
  // Rows are counted and chosen as u16, so entries past the first 65535 are not offered.
  if (count > 0xFFFF) count = 0xFFFF;
  u32 at = 0;
  // An unknown name stores 0, which preselects the first row.
  if (currentName && currentName[0]) ZK_FONTS_FIND_BY_NAME(currentName, &at);
  u16 selected = u16(at < count ? at : 0);
  if (!ZK_STDDLG_ASK_LIST_ITEM(nullptr, &selected, u16(count), list, DrawFontRow)) return nullptr;
  return selected < count ? &list[selected] : nullptr;
}

void _ZK_FONTS_SELECT_PICK(ZKGDI* gdi, void* list, i32 index) {
  if (!gdi || !list || index < 0) return;
  const ZK_FONT_ENTRY* e = static_cast<const ZK_FONT_ENTRY*>(list) + index;
  // Only the font changes from row to row; face and size stay those gdi already has.
  GDI_SET_TEXT_SPECS(gdi, e->name, gdi->face, gdi->size);
  DRW_STRING(gdi, e->name);
}

i16 ZK_FONTS_GET_HEIGHT(const ZK_FONT_ENTRY* entry, i16 size) {
  if (!ap.drawThroughCG && entry) {
    ZKGDI* cur = GDI_GET_CURRENT();
    // With a current port its own text state is measured, and entry and size play no part; they
    // count only when there is no port.
    TX_SPEC spec = cur && cur->port ? _ZK_FONTS_PORT_SPEC(cur->port) : TX_SPEC{entry->qdNumber, 0, size};
    i32 a = 0, d = 0;
    TX_METRICS(spec, &a, &d);
    return i16(a + d);
  }
  // Cut, not rounded: size 12 gives 14.4 and answers 14.
  return i16(std::trunc(f32(size) * 1.2f));
}

// --- Plain drawing on a port ----------------------------------------------------------

namespace {
// Indexed by the byte minus 0x80, so the position of a value is its meaning and none may be
// inserted or dropped.
const u16 kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};
}  // namespace

// Bytes below 0x80 have the same value in Unicode; 0x8A reads index 10, which holds 0x00E4.
u32 _ZK_FONTS_MAC_ROMAN(u8 byte) { return byte < 0x80 ? byte : kMacRoman[byte - 0x80]; }

const u8* _ZK_FONTS_HOOK_TEXT(const u8* chars, u32 length) {
  const u8* text = chars;
  // Message 17: p4 the length, p5 the address of the text pointer, which the
  // hook may point at converted characters of the same length.
  ZK_CORE_APP_HOOK(17, 0, 0, 0, uintptr_t(length), reinterpret_cast<uintptr_t>(&text));
  // A hook that clears the pointer gets the original characters drawn.
  return text ? text : chars;
}

TX_SPEC _ZK_FONTS_PORT_SPEC(const CANVAS* port) {
  return TX_SPEC{port->txFont, port->txFace, port->txSize};
}

namespace {
std::vector<u32> mac_roman(const u8* chars, u32 length) {
  std::vector<u32> u(length);
  for (u32 i = 0; i < length; ++i) u[i] = _ZK_FONTS_MAC_ROMAN(chars[i]);
  return u;
}
}  // namespace

i32 _ZK_FONTS_PORT_DRAW(CANVAS* port, const u8* chars, u32 length) {
  if (!port || !chars || !length) return 0;
  std::vector<u32> u = mac_roman(chars, length);
  i32 adv = TX_DRAW(port, _ZK_FONTS_PORT_SPEC(port), port->pen.h, port->pen.v, u.data(), length, port->fore, 1.0f);
  // The pen moves along the baseline by the advance, so a following call continues where this text
  // ended.
  CV_MOVE_TO(port, i16(port->pen.h + adv), port->pen.v);
  return adv;
}

// Uses the same conversion and port state as _ZK_FONTS_PORT_DRAW but leaves the pen alone; a
// change to one belongs in the other too.
i32 _ZK_FONTS_PORT_WIDTH(const CANVAS* port, const u8* chars, u32 length) {
  if (!port || !chars || !length) return 0;
  std::vector<u32> u = mac_roman(chars, length);
  return TX_MEASURE(_ZK_FONTS_PORT_SPEC(port), u.data(), length);
}
