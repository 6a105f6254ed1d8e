// Copying, appending and taking parts of length-prefixed strings, and the
// conversions to and from zero-terminated strings.
#include <algorithm>
#include <cstring>

#include "core/str/str.h"

namespace {

// Writes len bytes of text as the whole of dst. text may lie inside dst.
void SetText(PSTRING dst, const u8* text, u32 len) {
  std::memmove(dst + 1, text, len);
  dst[0] = u8(len);
}

// Length of a zero-terminated string, counted up to size: reads no byte past
// the 0 byte or past size.
std::size_t LenWithin(const char* s, std::size_t size) { return strnlen(s, size); }

// Appends len bytes to the zero-terminated string in cdst (size bytes), cut
// so that the 0 byte fits.
void AddToC(char* cdst, const char* text, std::size_t len, std::size_t size) {
  if (size == 0) return;
  std::size_t have = LenWithin(cdst, size);
  if (have >= size) have = size - 1;  // no 0 byte inside the buffer: end it
  std::size_t n = std::min(len, size - 1 - have);
  std::memmove(cdst + have, text, n);
  cdst[have + n] = 0;
}

}  // namespace

u32 gMacCodePage = kZK_TEXT_ENCODING_WINDOWS_LATIN1;

void STR_COPY(PSTRING dst, const u8* src) {
  if (!dst || !src) return;
  std::memmove(dst, src, u32(src[0]) + 1);
}

u16 STR_ADD(PSTRING dst, const u8* src) {
  u16 sum = u16(dst[0] + src[0]);
  if (sum > 255) return sum;
  std::memmove(dst + 1 + dst[0], src + 1, src[0]);
  dst[0] = u8(sum);
  return sum;
}

void STR_COPY_MAX(PSTRING dst, const u8* src, u16 max) {
  if (!dst || !src) return;
  if (src[0] <= max) {
    STR_COPY(dst, src);
    return;
  }
  // src is longer than max (so max < 255): keep max-3 characters, then dots.
  u32 keep = max > 3 ? max - 3u : 0u;
  SetText(dst, src + 1, keep);
  while (dst[0] < max) dst[++dst[0]] = '.';
}

void STR_ADD_MAX(PSTRING dst, const u8* src, u16 max) {
  if (!dst || !src) return;
  if (max > 255) max = 255;
  u32 len = dst[0];
  if (len + src[0] <= max) {
    STR_ADD(dst, src);
    return;
  }
  if (len >= max) return;
  u32 places = max - len;
  if (places > 3) {
    // src is longer than places here, so places-3 characters exist.
    std::memmove(dst + 1 + len, src + 1, places - 3);
    dst[0] = u8(max - 3);
  }
  for (int dots = 0; dots < 3 && dst[0] < max; ++dots) dst[++dst[0]] = '.';
}

void STR_LEFT(PSTRING dst, const u8* src, u16 n) {
  SetText(dst, src + 1, std::min<u32>(n, src[0]));
}

void STR_RIGHT(PSTRING dst, const u8* src, u16 n) {
  u32 len = src[0];
  u32 take = std::min<u32>(n, len);
  SetText(dst, src + 1 + (len - take), take);
}

void STR_PART(PSTRING dst, const u8* src, u16 offset, u16 n) {
  u32 len = src[0];
  u32 from = std::min<u32>(offset, len);
  SetText(dst, src + 1 + from, std::min<u32>(n, len - from));
}

u16 STR_P2C(const u8* pstring, char* cbuffer, std::size_t cbufferSize) {
  if (cbufferSize == 0) return 0;
  std::size_t n = std::min<std::size_t>(pstring[0], cbufferSize - 1);
  std::memmove(cbuffer, pstring + 1, n);
  cbuffer[n] = 0;
  return u16(n);
}

u8 STR_C2P(const char* cstring, PSTRING pstring) {
  std::size_t n = LenWithin(cstring, 255);
  SetText(pstring, reinterpret_cast<const u8*>(cstring), u32(n));
  return u8(n);
}

u16 STR_LENC(const char* cstring) { return u16(LenWithin(cstring, 65535)); }

void STR_COPYC(char* cdst, const char* csrc, std::size_t cdstSize) {
  if (cdstSize == 0) return;
  std::size_t n = LenWithin(csrc, cdstSize - 1);
  std::memmove(cdst, csrc, n);
  cdst[n] = 0;
}

void STR_ADDC(char* cdst, const char* csrc, std::size_t cdstSize) {
  if (cdstSize == 0) return;
  AddToC(cdst, csrc, LenWithin(csrc, cdstSize), cdstSize);
}

void STR_ADDP2C(char* cdst, const u8* pstring, std::size_t cdstSize) {
  AddToC(cdst, reinterpret_cast<const char*>(pstring + 1), pstring[0], cdstSize);
}
