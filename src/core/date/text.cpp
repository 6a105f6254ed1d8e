// Date and time texts: dates in the regional forms, short dates read back,
// dated texts of framework times and the pattern formatter.
#include <cstdio>
#include <cstring>

#include "core/async/async.h"
#include "core/date/date.h"
#include "core/num/num.h"
#include "core/res/res.h"

namespace {

// Appends to a length-prefixed text; characters beyond 255 are dropped.
struct Text {
  // The caller's buffer: length byte first, characters from p[1]. It needs room for 256 bytes, and
  // p[0] must be cleared before the first add, since each add continues from the current length.
  PSTRING p;
  void add(char c) {
    // The test comes before the increment, so a full text keeps its length of 255 instead of
    // wrapping the length byte to 0.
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

// The decimal value of n characters of a text, by the number rules.
i32 _number(const u8* s, u32 n) {
  Str255 part;
  part[0] = u8(n);
  std::memcpy(part + 1, s, n);
  i32 v = 0;
  STRING_TO_NUM(part, &v);
  return v;
}

void _short_date(const DT_DATE* d, Text& out) {
  // An order outside the six rows falls back to day-month-year, which keeps the table index in
  // range. With row "dmy", separator '.' and both leading-zero settings on, 5 January 2000 becomes
  // 05.01.2000.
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
    // Takes the month-first orders and also any value outside the known orders, where _short_date
    // uses day-month-year.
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
    case 4: {
      // Day names of the named date: texts 22-28 of string list 2051.
      if (d->dow >= 1 && d->dow <= 7) text.add(GETRESSTR(2051, i16(21 + d->dow)));
      text.add(", ");
      text.num(d->day, gDATE.dayLeadingZero ? 2 : 1);
      text.add(' ');
      Str255 month;
      DT_GETMONTHNAME(d->month, month, 1);
      text.add(month);
      text.add(' ');
      text.num(d->year);
      // This form ends in a blank, which is why ZKT_TO_STRING puts no " - " between it and the
      // time.
      text.add(' ');
      break;
    }
    default: _short_date(d, text); break;
  }
}

// Splits at the first two separators and lets the third field run to the end. For "5.1.2000" with
// separator '.', p1 is 1 and p2 is 3, giving the fields 5, 1 and 2000, which kPick assigns by
// order. On a return of 0, d is untouched.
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
  const i32 f[3] = {_number(s, p1), _number(s + p1 + 1, p2 - p1 - 1), _number(s + p2 + 1, len - p2 - 1)};
  // Field indexes of day, month and year for each order.
  static const u8 kPick[6][3] = {{1, 0, 2}, {0, 1, 2}, {2, 1, 0}, {2, 0, 1}, {0, 2, 1}, {1, 2, 0}};
  const u8* pick = kPick[gDATE.order <= DT_ORDER_YDM ? gDATE.order : u8(DT_ORDER_DMY)];
  const i16 day = i16(f[pick[0]]);
  const u16 month = u16(f[pick[1]]);
  const u16 year = u16(f[pick[2]]);
  // The month is tested first, so DT_MONTHLEN is asked only about months 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > DT_MONTHLEN(i16(month), year)) return 0;
  d->day = day;
  d->month = month;
  d->year = year;
  DT_DATE_TO_GDN(d);
  return 1;
}

// The offset from GMT as " +HHMM" / " -HHMM".
static void _zone(i32 offset, Text& text) {
  // Widened before the sign change, as the smallest 32-bit value has no positive counterpart. An
  // offset of -12600 gives 12600, so 3 hours and 1800 / 60 = 30 minutes: " -0330".
  const i64 a = offset < 0 ? -i64(offset) : offset;
  text.add(offset >= 0 ? " +" : " -");
  text.num(a / 3600, 2);
  text.num(a % 3600 / 60, 2);
}

void ZKT_TO_STRING(const ZKT* t, u8 mode, u8 withDate, u8 withTime, u8 withSecondsAndFrames, PSTRING out) {
  // A null t means the current time, but only with withDate set; otherwise the call ends here and
  // out keeps its old content.
  if (!out || (!t && !withDate)) return;
  ZKT now;
  if (!t) {
    ZK_ASYNC_CLOCK_TIME(&now);
    t = &now;
  }
  out[0] = 0;
  Text text{out};
  i32 offset = 0;
  if (mode == 3) {
    // The zone form: day and month names are texts 2-8 and 9-20 of string
    // list 2051.
    ZKT_INFO info{};
    ZKT_TO_ZKT_INFO(t, &info);
    if (info.dow >= 1 && info.dow <= 7) text.add(GETRESSTR(2051, i16(1 + info.dow)));
    text.num(info.day, 2);
    text.add(' ');
    if (info.month >= 1 && info.month <= 12) text.add(GETRESSTR(2051, i16(8 + info.month)));
    text.num(info.year);
    text.add(' ');
    text.num(info.hours, 2), text.add(':'), text.num(info.minutes, 2), text.add(':'), text.num(info.seconds, 2);
    text.add(' ');
    ZKT_GET_WORLDWIDE_LOCATION(nullptr, nullptr, nullptr, &offset);
    _zone(offset, text);
    // The zone form is complete here, so withTime and withSecondsAndFrames have no influence on
    // it.
    return;
  }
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
  // The text is cut from its end by lowering the length byte: of 12:34:56:07, taking off 6
  // characters leaves 12:34, and the 3 of mode 4 leave 12:34:56. A text too short for the cut
  // becomes empty instead of wrapping its length.
  if (!withSecondsAndFrames)
    time[0] = time[0] > 6 ? u8(time[0] - 6) : 0;
  else if (mode == 4)
    time[0] = time[0] > 3 ? u8(time[0] - 3) : 0;
  text.add(time);
  // Forms 2 and 4 end in text 21 of string list 2051.
  if (mode == 2) {
    ZKT_GET_WORLDWIDE_LOCATION(nullptr, nullptr, nullptr, &offset);
    if (offset != 0) {
      _zone(offset, text);
      text.add(GETRESSTR(2051, 21));
    }
  } else if (mode == 4) {
    text.add(GETRESSTR(2051, 21));
  }
}

void DT_GET_DATE_FORMAT_STR(PSTRING out) {
  out[0] = 0;
  // An unknown order gives an empty text here, while _short_date falls back to day-month-year.
  if (gDATE.order > DT_ORDER_YDM) return;
  static const char* const kOrders[6] = {"mdy", "dmy", "ymd", "myd", "dym", "ydm"};
  Text text{out};
  for (int i = 0; i < 3; ++i) {
    if (i) text.add(char(gDATE.separator));
    const char f = kOrders[gDATE.order][i];
    // Tokens 69 (day), 70 (month) and 71 (year) of string list 2051.
    text.add(GETRESSTR(2051, f == 'd' ? 69 : f == 'm' ? 70 : 71));
  }
}

namespace {

// One field of the pattern: 'run' repeats of character c.
void _field(char c, u32 run, const ZKT_INFO& info, bool noTime, Text& out) {
  auto number = [&](u32 v) {
    if (run >= 5) return;
    // Three and four repeats both give four digits: hour 7 is 7, 07, 0007 and 0007 for runs of 1
    // to 4. Without a time, as many dashes as the width stand in for the number.
    const int width = run == 1 ? 1 : run == 2 ? 2 : 4;
    if (noTime) {
      for (int i = 0; i < width; ++i) out.add('-');
    } else {
      out.num(v, width);
    }
  };
  auto name = [&](u32 v, bool month) {
    // One or two repeats write the number, three the cut name, four the full name; longer runs
    // write nothing.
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
    // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1.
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
      // 2005 gives 5 for one repeat, 05 for two, and 2005 for three or four.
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
  ZKT now;
  if (!t) t = ZKT_GET(&now);
  ZKT_INFO info{};
  ZKT_TO_ZKT_INFO(t, &info);
  const bool noTime = t->time == SMPTE_INVALID;
  Text text{out};
  const u32 len = pattern[0];
  const u8* p = pattern + 1;
  char run = 0;
  u32 count = 0;
  // Writes the open run and clears the state; with no run open it does nothing, so it can be
  // called at any point.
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
      // The open run stands before the quoted text, so it is written first. An unclosed quote
      // copies to the end of the pattern, and a backslash inside quotes is an ordinary character.
      flush();
      for (++i; i < len && p[i] != '"'; ++i) text.add(char(p[i]));
      continue;
    }
    if (c == run) {
      ++count;
      continue;
    }
    // A different character closes the previous run: in dd/mm the slash writes the day, and the
    // first m writes the slash.
    flush();
    run = c;
    count = 1;
  }
  // The last run has no following character to close it, so it is written here.
  flush();
}
