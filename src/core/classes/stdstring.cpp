/*
 * Formats printf-style text into a stack buffer and then assigns or appends it. Text that is too
 * long is cut, and a null format or failed conversion leaves the string as it was.
 */
#include "core/classes/stdstring.h"

#include <cstdio>

namespace {

// Formats into a buffer of room bytes (room - 1 characters at most). Returns
// the characters written, or -1 when formatting failed.
int FormatInto(char* buf, size_t room, const char* format, va_list args) {
  if (!format) return -1;
  int n = std::vsnprintf(buf, room, format, args);
  if (n < 0) return -1;
  // vsnprintf returns the uncut length, so 5000 characters in 4096 bytes count as 4095.
  return n < int(room) ? n : int(room) - 1;
}

}  // namespace

CStdString& CStdString::FormatV(const char* format, va_list args) {
  char buf[4096];
  int n = FormatInto(buf, sizeof buf, format, args);
  // An empty result still replaces the old text.
  if (n >= 0) assign(buf, size_t(n));
  return *this;
}

CStdString& CStdString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
  return *this;
}

CStdString& CStdString::AppendFormat(const char* format, ...) {
  char buf[2047];
  va_list args;
  va_start(args, format);
  int n = FormatInto(buf, sizeof buf, format, args);
  va_end(args);
  if (n > 0) append(buf, size_t(n));
  return *this;
}

CStdString operator+(const CStdString& s, const char* tail) {
  CStdString r(s);
  if (tail) r.append(tail);
  return r;
}
