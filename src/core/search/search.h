// Text tools over byte texts and length-prefixed strings: a prepared search
// (Horspool, with a skip table) with or without case, with '?' as a wildcard
// in the case-insensitive modes and optionally for whole words only; and the
// format-pattern check that entry fields validate typed text with.
//
// A delimiter is any byte that is not an ASCII letter or digit. Case folding
// here changes ASCII letters only; bytes above 127 compare by their values.
#pragma once

#include "core/base/base.h"

// A prepared search. The caller provides the record; STR_SEARCH_INIT fills it
// and its owner frees the pattern copy with MEM_DISPOSE_PTR(&rec.pattern).
struct STR_SEARCH_REC {
  i32 lengthMinus1;  // pattern length - 1
  u8* pattern;       // pointer block: a copy of length + 1 bytes ending with 0, upper-cased in the case-insensitive modes
  u16 skip[256];     // shift by the text byte under the pattern's last position
  u16 mode;          // 0 case-sensitive, 1 case-insensitive, +2 whole words
};

enum : u16 { STR_SEARCH_NOCASE = 1, STR_SEARCH_WHOLEWORD = 2 };

// 1 for a delimiter: a byte that is not an ASCII letter or digit.
u8 _STR_DELIMITER(u8 c);

// Prepares a search for length pattern bytes. 1 when prepared; 0 for length 0
// or when the pattern copy cannot be allocated.
u8 STR_SEARCH_INIT(STR_SEARCH_REC* rec, const u8* pattern, u16 length, u8 caseSensitive, u8 wholeWord);
// Looks for the pattern in text[0..length) at or after *position. 1 with
// *position set to where the match begins; 0 when there is none or the
// pattern cannot fit between the start and the end (*position unchanged).
u8 STR_SEARCH(const STR_SEARCH_REC* rec, const u8* text, u32 length, u32* position);

// 1 when the whole text matches the whole format pattern (literal characters
// and % codes: %% %A %B %D %H %O %W %S %M %N %T %V, ranges "#lo-hi" behind
// %A %D %M %N %T %V); 0 otherwise. Trailing spaces and 0 bytes are removed
// from text in place first; with collapseSpaces, spaces the pattern does not
// ask for are deleted from text.
u8 STR_HAS_VALID_FORMAT(const u8* format, PSTRING text, u8 collapseSpaces);
