// Regional date settings: month and day names, the short-date order and
// separator and the leading-zero flags, read once from the environment's
// locale (LC_TIME) at start-up.
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/date/date.h"

// Locale text to Windows Latin-1: UTF-8 is decoded (characters beyond
// Latin-1 become '?'), single-byte codesets are taken as they are.
static std::string _to_latin1(const char* s, bool utf8) {
  std::string out;
  if (!s) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    if (!utf8 || *p < 0x80) {
      out += char(*p++);
      continue;
    }
    u32 cp = 0;
    int extra = 0;
    if ((*p & 0xE0) == 0xC0) cp = *p & 0x1F, extra = 1;
    else if ((*p & 0xF0) == 0xE0) cp = *p & 0x0F, extra = 2;
    else if ((*p & 0xF8) == 0xF0) cp = *p & 0x07, extra = 3;
    else extra = -1;
    ++p;
    for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i) cp = (cp << 6) | (*p++ & 0x3F);
    out += (extra > 0 && cp <= 0xFF) ? char(cp) : '?';
  }
  return out;
}

static void _set_name(Str15 dst, const std::string& s, size_t maxLen) {
  const size_t n = std::min({s.size(), maxLen, size_t(15)});
  dst[0] = u8(n);
  std::memcpy(dst + 1, s.data(), n);
}

// The short-date order, separator and leading zeros of a D_FMT text such as
// "%m/%d/%y", "%d.%m.%Y" or "%F".
void _DTU_PARSE_DATE_FORMAT(const char* fmt, DT_SETTINGS* s) {
  std::string f;
  for (const char* p = fmt; p && *p; ++p) {
    if (p[0] == '%' && p[1] == 'D') f += "%m/%d/%y", ++p;
    else if (p[0] == '%' && p[1] == 'F') f += "%Y-%m-%d", ++p;
    else f += *p;
  }
  char fields[3];
  int count = 0;
  u8 sep = 0;
  for (size_t i = 0; i < f.size() && count < 3; ++i) {
    if (f[i] != '%') {
      if (count > 0 && !sep && u8(f[i]) > ' ' && u8(f[i]) < 0x7F) sep = u8(f[i]);
      continue;
    }
    bool pad = true;
    size_t j = i + 1;
    while (j < f.size() && std::strchr("-_0^#EO", f[j])) {
      if (f[j] == '-' || f[j] == '_') pad = false;
      ++j;
    }
    if (j >= f.size()) break;
    const char c = f[j];
    i = j;
    if (c == 'd' || c == 'e') {
      fields[count++] = 'd';
      s->dayLeadingZero = (c == 'd' && pad) ? 1 : 0;
    } else if (c == 'm') {
      fields[count++] = 'm';
      s->monthLeadingZero = pad ? 1 : 0;
    } else if (c == 'y' || c == 'Y' || c == 'G') {
      fields[count++] = 'y';
    }
  }
  if (count != 3) return;
  static const char* const kOrders[6] = {"mdy", "dmy", "ymd", "myd", "dym", "ydm"};
  for (u8 o = 0; o < 6; ++o)
    if (std::memcmp(kOrders[o], fields, 3) == 0) s->order = o;
  if (sep) s->separator = sep;
}

static const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
static const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Names cut to the abbreviation length; an empty locale name keeps English.
static void _set_names(DT_SETTINGS* s, const std::string* months, const std::string* days) {
  for (int i = 0; i < 12; ++i) {
    const std::string name = months && !months[i].empty() ? months[i] : kMonths[i];
    _set_name(s->monthName[i], name, 15);
    _set_name(s->monthCut[i], name, s->abbrevLength);
  }
  for (int i = 0; i < 7; ++i) {
    const std::string name = days && !days[i].empty() ? days[i] : kDays[i];
    _set_name(s->dayName[i], name, 15);
    _set_name(s->dayCut[i], name, s->abbrevLength);
  }
}

// The C locale's settings: English names, month/day/year with '/'.
static DT_SETTINGS _c_settings() {
  DT_SETTINGS s{};
  s.abbrevLength = 3;
  s.separator = '/';
  s.order = DT_ORDER_MDY;
  s.dayLeadingZero = 1;
  s.monthLeadingZero = 1;
  s.showCentury = 1;
  _set_names(&s, nullptr, nullptr);
  return s;
}

// Usable before start-up too.
DT_SETTINGS gDATE = _c_settings();

void _DTU_INIT() {
  DT_SETTINGS s = _c_settings();
  locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", locale_t(0));
  if (!loc) {
    gDATE = s;
    return;
  }
  const char* codeset = nl_langinfo_l(CODESET, loc);
  const bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  auto text = [&](nl_item item) { return _to_latin1(nl_langinfo_l(item, loc), utf8); };

  // One abbreviation length for months and days, from the locale's short
  // January without a closing dot.
  std::string jan = text(ABMON_1);
  while (!jan.empty() && jan.back() == '.') jan.pop_back();
  s.abbrevLength = u8(jan.empty() ? 3 : std::min<size_t>(jan.size(), 15));

  std::string months[12], days[7];
  for (int i = 0; i < 12; ++i) months[i] = text(nl_item(MON_1 + i));
  for (int i = 0; i < 7; ++i) days[i] = text(nl_item(DAY_1 + i));
  _set_names(&s, months, days);
  _DTU_PARSE_DATE_FORMAT(nl_langinfo_l(D_FMT, loc), &s);
  freelocale(loc);
  gDATE = s;
}

static void _copy(PSTRING out, const u8* name) { std::memcpy(out, name, size_t(name[0]) + 1); }

void DT_GETMONTHNAME(u16 month, PSTRING out, u8 abbreviated) {
  out[0] = 0;
  if (month < 1 || month > 12) return;
  _copy(out, abbreviated ? gDATE.monthCut[month - 1] : gDATE.monthName[month - 1]);
}

void DT_GETDAYNAME(u16 dow, PSTRING out, u8 abbreviated) {
  out[0] = 0;
  if (dow < 1 || dow > 7) return;
  _copy(out, abbreviated ? gDATE.dayCut[dow - 1] : gDATE.dayName[dow - 1]);
}

i8 DT_GETDATESEP() { return i8(gDATE.separator); }

i8 DT_GET_SHORTDATE_FORMAT() { return i8(gDATE.order); }
