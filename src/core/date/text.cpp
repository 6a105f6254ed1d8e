// Date and time texts: dates in the regional forms, short dates read back,
// dated texts of framework times and the pattern formatter.
#include <cstdio>
#include <cstring>

#include "core/date/date.h"

namespace {

// Appends to a length-prefixed text; characters beyond 255 are dropped.
struct Text {
  PSTRING p;
  void add(char c) {
    if (p[0] < 255) p[++p[0]] = u8(c);
  }
  void add(const char* s) {
    while (*s) add(*s++);
  }
  void add(const u8* pstr) {
    for (u32 i = 1; i <= pstr[0]; ++i) add(char(pstr[i]));
  }
  // Decimal, zero-padded to 'width' digits.
  void num(i64 v, int width = 1) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
    add(buf);
  }
};

// The atoi rules: leading white space, an optional sign, digits up to the
// first non-digit; kept to 32 bits.
i32 _atoi(const u8* s, u32 len) {
  u32 i = 0;
  while (i < len && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool neg = false;
  if (i < len && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  u32 v = 0;
  for (; i < len && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  return i32(neg ? 0u - v : v);
}

void _short_date(const DT_DATE* d, Text& out) {
  const u8 order = gDATE.order <= DT_ORDER_YDM ? gDATE.order : u8(DT_ORDER_DMY);
  static const char* const kOrders[6] = {"mdy", "dmy", "ymd", "myd", "dym", "ydm"};
  for (int i = 0; i < 3; ++i) {
    if (i) out.add(char(gDATE.separator));
    switch (kOrders[order][i]) {
      case 'd': out.num(d->day, gDATE.dayLeadingZero ? 2 : 1); break;
      case 'm': out.num(d->month, gDATE.monthLeadingZero ? 2 : 1); break;
      default: out.num(d->year); break;
    }
  }
}

// "Saturday, January 1, 2000" (month-first orders), "Saturday, 1 January
// 2000" (day-first), "Saturday, 2000 January 1" (year-first); cut names
// when abbreviated.
void _named_date(const DT_DATE* d, bool cut, Text& out) {
  Str255 name;
  DT_GETDAYNAME(d->dow, name, cut);
  if (name[0]) {
    out.add(name);
    out.add(", ");
  }
  DT_GETMONTHNAME(d->month, name, cut);
  switch (gDATE.order) {
    case DT_ORDER_DMY:
    case DT_ORDER_DYM:
      out.num(d->day), out.add(' '), out.add(name), out.add(' '), out.num(d->year);
      break;
    case DT_ORDER_YMD:
    case DT_ORDER_YDM:
      out.num(d->year), out.add(' '), out.add(name), out.add(' '), out.num(d->day);
      break;
    default:
      out.add(name), out.add(' '), out.num(d->day), out.add(", "), out.num(d->year);
      break;
  }
}

}  // namespace

void DT_DATE_TO_STRING(const DT_DATE* d, u8 mode, PSTRING out) {
  out[0] = 0;
  Text text{out};
  switch (mode) {
    case 1: _named_date(d, true, text); break;
    case 2: _named_date(d, false, text); break;
    // The named date (mode 4) takes its day names from the application's
    // string list 2051.
    case 4: break;
    default: _short_date(d, text); break;
  }
}

u32 DT_STRING_TO_DATE(CPSTRING text, DT_DATE* d) {
  const u32 len = text[0];
  const u8 sep = gDATE.separator;
  const u8* s = text + 1;  // s[i] is position i + 1
  u32 p1 = 0;
  while (p1 < len && s[p1] != sep) ++p1;
  if (p1 >= len) return 0;
  u32 p2 = p1 + 1;
  while (p2 < len && s[p2] != sep) ++p2;
  if (p2 >= len) return 0;
  if (p2 + 1 >= len) return 0;  // no third field
  const i32 f[3] = {_atoi(s, p1), _atoi(s + p1 + 1, p2 - p1 - 1), _atoi(s + p2 + 1, len - p2 - 1)};
  // Field indexes of day, month and year for each order.
  static const u8 kPick[6][3] = {{1, 0, 2}, {0, 1, 2}, {2, 1, 0}, {2, 0, 1}, {0, 2, 1}, {1, 2, 0}};
  const u8* pick = kPick[gDATE.order <= DT_ORDER_YDM ? gDATE.order : u8(DT_ORDER_DMY)];
  const i16 day = i16(f[pick[0]]);
  const u16 month = u16(f[pick[1]]);
  const u16 year = u16(f[pick[2]]);
  if (month < 1 || month > 12 || day < 1 || day > DT_MONTHLEN(i16(month), year)) return 0;
  d->day = day;
  d->month = month;
  d->year = year;
  DT_DATE_TO_GDN(d);
  return 1;
}

void ZKT_TO_STRING(const ZKT* t, u8 mode, u8 withDate, u8 withTime, u8 withSecondsAndFrames, PSTRING out) {
  if (!out) return;
  // The current time (t null) comes from the framework clock.
  if (!t) return;
  out[0] = 0;
  Text text{out};
  // The zone form (mode 3) takes its day and month names from string list
  // 2051.
  if (mode == 3) return;
  if (withDate) {
    DT_DATE d{};
    d.gdn = t->gdn;
    DT_GDN_TO_DATE(&d);
    Str255 date;
    DT_DATE_TO_STRING(&d, mode, date);
    text.add(date);
  }
  if (!withTime) return;
  if (withDate && mode != 4) text.add(" - ");
  Str255 time;
  SMPTE_TIME2STRING(&t->time, time, 1);
  if (!withSecondsAndFrames)
    time[0] = time[0] > 6 ? u8(time[0] - 6) : 0;
  else if (mode == 4)
    time[0] = time[0] > 3 ? u8(time[0] - 3) : 0;
  text.add(time);
  if (mode == 2) {
    i32 offset = 0;
    ZKT_GET_WORLDWIDE_LOCATION(nullptr, nullptr, nullptr, &offset);
    if (offset != 0) {
      const i64 a = offset < 0 ? -i64(offset) : offset;
      text.add(offset > 0 ? " +" : " -");
      text.num(a / 3600, 2);
      text.num(a % 3600 / 60, 2);
    }
  }
  // Modes 2 and 4 end in the suffix text of string list 2051.
}

namespace {

// One field of the pattern: 'run' repeats of character c.
void _field(char c, u32 run, const ZKT_INFO& info, bool noTime, Text& out) {
  auto number = [&](u32 v) {
    if (run >= 5) return;
    const int width = run == 1 ? 1 : run == 2 ? 2 : 4;
    if (noTime) {
      for (int i = 0; i < width; ++i) out.add('-');
    } else {
      out.num(v, width);
    }
  };
  auto name = [&](u32 v, bool month) {
    if (run <= 2) {
      out.num(v, int(run));
    } else if (run <= 4) {
      Str255 n;
      if (month)
        DT_GETMONTHNAME(u16(v), n, run == 3);
      else
        DT_GETDAYNAME(u16(v), n, run == 3);
      out.add(n);
    }
  };
  switch (c) {
    case 'H': number(info.hours); break;
    case 'h': number(info.hours % 12 == 0 ? 12 : info.hours % 12); break;
    case 'M': number(info.minutes); break;
    case 'S': number(info.seconds); break;
    case 'F': number(info.frames); break;
    case 'd':
      if (run <= 2) name(info.day, false);
      else name(info.dow, false);
      break;
    case 'm': name(info.month, true); break;
    case 'y':
      if (run == 1) out.num(info.year % 100);
      else if (run == 2) out.num(info.year % 100, 2);
      else if (run <= 4) out.num(info.year, 4);
      break;
    case 'w':
      if (run < 5) out.num(info.week, run == 1 ? 1 : run == 2 ? 2 : 4);
      break;
    case 'A':
    case 'a': {
      const bool upper = c == 'A';
      out.add(info.hours < 12 ? (upper ? 'A' : 'a') : (upper ? 'P' : 'p'));
      if (run >= 2) out.add(upper ? 'M' : 'm');
      break;
    }
    case '/': case ':': case '-': case '(': case ')': case ' ': case '\t':
      for (u32 i = 0; i < run; ++i) out.add(c);
      break;
    default: break;  // other characters write nothing
  }
}

}  // namespace

void ZKT_TO_FORMAT_STRING(const ZKT* t, CPSTRING pattern, PSTRING out) {
  out[0] = 0;
  // The current time (t null) is read through ZKT_GET.
  if (!t) return;
  ZKT_INFO info{};
  ZKT_TO_ZKT_INFO(t, &info);
  const bool noTime = t->time == SMPTE_INVALID;
  Text text{out};
  const u32 len = pattern[0];
  const u8* p = pattern + 1;
  char run = 0;
  u32 count = 0;
  auto flush = [&] {
    if (count) _field(run, count, info, noTime, text);
    run = 0;
    count = 0;
  };
  for (u32 i = 0; i < len; ++i) {
    const char c = char(p[i]);
    if (c == '\\') {
      // Copied at once, even ahead of a run still open before it.
      if (i + 1 < len) text.add(char(p[++i]));
      continue;
    }
    if (c == '"') {
      flush();
      for (++i; i < len && p[i] != '"'; ++i) text.add(char(p[i]));
      continue;
    }
    if (c == run) {
      ++count;
      continue;
    }
    flush();
    run = c;
    count = 1;
  }
  flush();
}
