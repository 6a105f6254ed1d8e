// The class library's text string: the standard string with printf-style
// formatting added.
#pragma once

#include <cstdarg>
#include <string>

class CStdString : public std::string {
 public:
  using std::string::string;
  CStdString() = default;
  CStdString(const std::string& s) : std::string(s) {}
  CStdString(std::string&& s) : std::string(std::move(s)) {}

  // Replaces the text by the formatted text, keeping at most its first 4095
  // characters; unchanged when formatting fails.
  CStdString& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  CStdString& FormatV(const char* format, va_list args);
  // Appends the formatted text, at most 2046 characters; nothing when it is
  // empty or formatting fails.
  CStdString& AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

CStdString operator+(const CStdString& s, const char* tail);
