// Text conversion between the Mac character set (Mac Roman, CR line ends)
// and the Windows one (Windows-1252, CR LF line ends), in place, byte by byte
// through a 256-entry map per direction, with optional line-end conversion.
//
// The maps and replacement tables are built once per process and only read
// afterwards, so every call here may be made from any thread.
#pragma once

#include "core/base/base.h"
#include "core/search/search.h"

// One entry of a character map; a target of 0 removes the byte.
struct CONV_MAP_ENTRY {
  u8 source;
  u8 target;
};

// One replacement row: search text and replacement text (each a length byte
// and up to 32 bytes) and the prepared search for the search text.
struct CONV_ROW {
  u8 search[33];
  u8 replace[33];
  STR_SEARCH_REC rec;
};

// Maps the text in place (Mac Roman to Windows-1252) and updates *length;
// with convertLineEnds then turns every CR into CR LF (the block may be
// replaced; a text that becomes empty leaves no block). 1 only when line ends
// were converted; 0 otherwise, also when no line-end conversion was asked.
// The text block is a pointer block (MEM_NEW_PTR) owned by the caller.
u8 CONV_TXT_MAC2WIN(u8** text, u32* length, u8 convertLineEnds);
// The same from Windows-1252 to Mac Roman: every LF is removed by the map,
// and CR LF becomes CR.
u8 CONV_TXT_WIN2MAC(u8** text, u32* length, u8 convertLineEnds);

// Builds both character maps and both replacement tables, once; later calls
// do nothing.
void CONV_TXT_INIT();
// Prepares the search of every row of a row array (MEM_DB of CONV_ROW),
// case-sensitive and whole-word flags as given; 1, or 0 when one cannot be
// prepared.
u8 CONV_INIT_TABLE(CONV_ROW* rows, u8 caseSensitive, u8 wholeWord);
// Replaces every occurrence of each row's search text, row after row (rows
// not prepared are passed over); 1, or 0 when the block cannot be shrunk
// (the text is then as far as it got).
u8 CONV_CONVERT(const CONV_ROW* rows, u8** text, u32* length);

// The character maps, for inspection: 256 entries each, indexed by the source
// byte. Built by CONV_TXT_INIT.
const CONV_MAP_ENTRY* _CONV_MAP_MAC2WIN();
const CONV_MAP_ENTRY* _CONV_MAP_WIN2MAC();
