// Mac Roman <-> Windows-1252 conversion: the character maps are derived from
// the two code pages' Unicode values, then the exceptions are applied.
#include <cstring>
#include <mutex>

#include "core/textconv/textconv.h"
#include "core/mem/mem.h"
#include "core/str/str.h"

namespace {

// Unicode of Mac Roman 0x80..0xFF (0xDB is the euro sign).
constexpr u16 kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Unicode of Windows-1252 0x80..0x9F; 0 where the code page leaves the byte
// undefined. 0xA0..0xFF are Latin-1 itself.
constexpr u16 kWin1252[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

u16 WinUnicode(u32 b) { return b < 0x80 ? u16(b) : b < 0xA0 ? kWin1252[b - 0x80] : u16(b); }

// The maps and the replacement row arrays (one row each), kept for the life
// of the process.
struct Tables {
  CONV_MAP_ENTRY mac2win[256];
  CONV_MAP_ENTRY win2mac[256];
  CONV_ROW* rowsMac2Win;
  CONV_ROW* rowsWin2Mac;
};

Tables gTables;
std::once_flag gOnce;

// A row array of one row: search and replacement text.
CONV_ROW* OneRow(const char* search, const char* replace) {
  CONV_ROW* rows = nullptr;
  if (!MEM_DB_ADD_AT_END(&rows, sizeof(CONV_ROW), MEM_FLAGS_DEFAULT)) return nullptr;
  STR_COPY(rows[0].search, PStr(search));
  STR_COPY(rows[0].replace, PStr(replace));
  return rows;
}

void Build() {
  Tables& t = gTables;
  for (u32 b = 0; b < 256; ++b) t.mac2win[b] = t.win2mac[b] = {u8(b), u8(b)};
  for (u32 m = 0x80; m < 0x100; ++m) {
    const u16 u = kMacRoman[m - 0x80];
    u8 w = ' ';
    for (u32 c = 0x80; c < 0x100; ++c)
      if (WinUnicode(c) == u) {
        w = u8(c);
        break;
      }
    t.mac2win[m].target = w;
  }
  t.mac2win[0xDA].target = '/';   // fraction slash
  t.mac2win[0xF7].target = '~';   // small tilde
  t.mac2win[0xFB].target = 0xB0;  // ring above: degree sign
  t.mac2win[0xFD].target = 0x94;  // double acute: right double quotation mark

  for (u32 w = 0x80; w < 0x100; ++w) {
    const u16 u = WinUnicode(w);
    u8 m = ' ';
    if (u)
      for (u32 c = 0; c < 128; ++c)
        if (kMacRoman[c] == u) {
          m = u8(0x80 + c);
          break;
        }
    t.win2mac[w].target = m;
  }
  t.win2mac[0xA4].target = 0xDB;  // currency sign: the Mac euro
  t.win2mac[0x0A].target = 0;     // every LF goes

  t.rowsMac2Win = OneRow("\r", "\r\n");
  t.rowsWin2Mac = OneRow("\r\n", "\r");
  CONV_INIT_TABLE(t.rowsMac2Win, 1, 0);
  CONV_INIT_TABLE(t.rowsWin2Mac, 1, 0);
}

void MapBytes(const CONV_MAP_ENTRY* map, u8* text, u32* length) {
  u32 kept = 0;
  for (u32 i = 0; i < *length; ++i) {
    u8 c = map[text[i]].target;
    if (c) text[kept++] = c;
  }
  *length = kept;
}

u8 Convert(const CONV_MAP_ENTRY* map, const CONV_ROW* rows, u8** text, u32* length, u8 convertLineEnds) {
  if (!text || !length) return 0;
  if (*text) MapBytes(map, *text, length);
  if (!convertLineEnds) return 0;
  return CONV_CONVERT(rows, text, length);
}

}  // namespace

void CONV_TXT_INIT() { std::call_once(gOnce, Build); }

const CONV_MAP_ENTRY* _CONV_MAP_MAC2WIN() {
  CONV_TXT_INIT();
  return gTables.mac2win;
}
const CONV_MAP_ENTRY* _CONV_MAP_WIN2MAC() {
  CONV_TXT_INIT();
  return gTables.win2mac;
}

u8 CONV_TXT_MAC2WIN(u8** text, u32* length, u8 convertLineEnds) {
  CONV_TXT_INIT();
  return Convert(gTables.mac2win, gTables.rowsMac2Win, text, length, convertLineEnds);
}

u8 CONV_TXT_WIN2MAC(u8** text, u32* length, u8 convertLineEnds) {
  CONV_TXT_INIT();
  return Convert(gTables.win2mac, gTables.rowsWin2Mac, text, length, convertLineEnds);
}

u8 CONV_INIT_TABLE(CONV_ROW* rows, u8 caseSensitive, u8 wholeWord) {
  const u32 count = MEM_DB_OBJCOUNT(rows, sizeof(CONV_ROW));
  for (u32 i = 0; i < count; ++i) {
    CONV_ROW* r = &rows[i];
    u8 n = r->search[0] > 32 ? 32 : r->search[0];
    if (!STR_SEARCH_INIT(&r->rec, r->search + 1, n, caseSensitive, wholeWord)) return 0;
  }
  return 1;
}

u8 CONV_CONVERT(const CONV_ROW* rows, u8** text, u32* length) {
  if (!rows || !text || !length) return 0;
  u8* t = *text;
  u32 len = t ? *length : 0;
  u8 ok = 1;
  const u32 count = MEM_DB_OBJCOUNT(rows, sizeof(CONV_ROW));
  for (u32 i = 0; ok && i < count; ++i) {
    const CONV_ROW* r = &rows[i];
    if (!r->rec.pattern) continue;  // a row that was never prepared
    const u32 m = u32(r->rec.lengthMinus1) + 1;
    const u32 n = r->replace[0] > 32 ? 32 : r->replace[0];
    u32 pos = 0;
    while (t && STR_SEARCH(&r->rec, t, len, &pos)) {
      std::memmove(t + pos, t + pos + m, len - pos - m);
      len -= m;
      if (!MEM_SET_SIZE_PTR(&t, len)) {
        ok = 0;
        break;
      }
      if (n == 0) continue;
      // When the block cannot grow the occurrence stays removed.
      if (!MEM_DB_ADD_AT_END(&t, n, MEM_FLAG_VALID)) {
        if (!t) break;
        continue;
      }
      std::memmove(t + pos + n, t + pos, len - pos);
      std::memcpy(t + pos, r->replace + 1, n);
      len += n;
      pos += n;
    }
  }
  *text = t;
  *length = len;
  return ok;
}
