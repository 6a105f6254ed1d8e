// The clipboard: one flavoured set of data inside the process. A set adds
// a flavour (or replaces one of the same type) without clearing the others.
//
// 'TEXT' (8-bit Windows Latin-1) and 'utxt' (UTF-16 in host order) are
// bridged to the host's clipboard as UTF-8 whenever SDL2's video runs (a
// display is present): our text is put there at each set, and text another
// program put there since replaces our set at the next look, read as 'utxt'
// and, when every character has an 8-bit form, 'TEXT'.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "core/base/base.h"

constexpr u32 PLAT_CLIP_TEXT = 0x54455854;  // 'TEXT'
constexpr u32 PLAT_CLIP_UTXT = 0x75747874;  // 'utxt'

// Empties the set (and nothing else: the host's clipboard keeps its text).
void PLAT_CLIP_CLEAR();
// Adds or replaces one flavour; 0 for a null type.
u8 PLAT_CLIP_SET(u32 type, const void* data, u32 size);
// 1 when the set holds the flavour.
u8 PLAT_CLIP_HAS(u32 type);
// Copies a flavour's data; 0 when absent.
u8 PLAT_CLIP_GET(u32 type, std::vector<u8>* out);
// The flavour types held, in the order they were first set.
std::vector<u32> PLAT_CLIP_TYPES();

// Text conversions shared with the drag layer.
// Appends one code point to out as UTF-8.
void PLAT_TEXT_PUT_UTF8(std::string& out, u32 codePoint);
// 8-bit Windows Latin-1 to UTF-8.
std::string PLAT_TEXT_LATIN1_TO_UTF8(const u8* text, u32 length);
// UTF-16 (host order) to UTF-8; unpaired surrogates become U+FFFD.
std::string PLAT_TEXT_UTF16_TO_UTF8(const u16* text, u32 units);
// UTF-8 to UTF-16; bytes that are not UTF-8 are taken as Latin-1.
std::vector<u16> PLAT_TEXT_UTF8_TO_UTF16(const std::string& text);
// UTF-16 to 8-bit Windows Latin-1: 1 when every unit has a byte.
u8 PLAT_TEXT_UTF16_TO_LATIN1(const u16* text, u32 units, std::string* out);
