// The in-process clipboard and its bridge to the host's clipboard.
#include "platform/clipboard/clipboard.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <utility>

#include "platform/fs/fs.h"

namespace {

// Keeps clipboard data as a list of typed byte blocks and mirrors its text to and from the host
// through SDL. Setting, querying and reading first call LookAtHost, which replaces the list when
// the host's text differs from gHostSeen. Text set here goes out through PutOnHost, which records
// it in gHostSeen so that it is not later mistaken for another program's. The conversions below
// serve both directions.
std::vector<std::pair<u32, std::vector<u8>>> gSet;
// The UTF-8 text we last saw on (or put on) the host's clipboard: a
// different text there was put by another program.
std::string gHostSeen;
// False until a host text has been read or put, so the first one found is taken whatever gHostSeen
// holds.
bool gHostKnown = false;

// Asked anew at each call, since SDL's video can start or stop while the process runs.
bool Bridged() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

void Put(u32 type, const void* data, u32 size) {
  const u8* p = static_cast<const u8*>(data);
  // Null data gives an empty flavour, whatever the size says.
  std::vector<u8> bytes(p, p + (p ? size : 0));
  for (auto& f : gSet)
    if (f.first == type) {
      // Replaced in place, which keeps the order of first setting.
      f.second = std::move(bytes);
      return;
    }
  gSet.emplace_back(type, std::move(bytes));
}

// Text another program put on the host's clipboard replaces our set.
void LookAtHost() {
  if (!Bridged() || !SDL_HasClipboardText()) return;
  char* text = SDL_GetClipboardText();
  if (!text) return;
  std::string host(text);
  SDL_free(text);
  // Unchanged text must leave the set alone, or flavours set beside our own text would be lost at
  // the next look.
  if (gHostKnown && host == gHostSeen) return;
  gHostSeen = host;
  gHostKnown = true;
  gSet.clear();
  const std::vector<u16> uni = PLAT_TEXT_UTF8_TO_UTF16(host);
  Put(PLAT_CLIP_UTXT, uni.data(), u32(uni.size() * 2));
  std::string latin;
  if (PLAT_TEXT_UTF16_TO_LATIN1(uni.data(), u32(uni.size()), &latin)) Put(PLAT_CLIP_TEXT, latin.data(), u32(latin.size()));
}

void PutOnHost(u32 type, const void* data, u32 size) {
  if (!Bridged() || !data) return;
  std::string utf8 = type == PLAT_CLIP_TEXT ? PLAT_TEXT_LATIN1_TO_UTF8(static_cast<const u8*>(data), size)
                                            : PLAT_TEXT_UTF16_TO_UTF8(static_cast<const u16*>(data), size / 2);
  // Remembered only on success; after a failure the host still holds its earlier text.
  if (SDL_SetClipboardText(utf8.c_str()) == 0) {
    gHostSeen = std::move(utf8);
    gHostKnown = true;
  }
}

}  // namespace

void PLAT_TEXT_PUT_UTF8(std::string& out, u32 cp) {
  if (cp < 0x80) out += char(cp);
  else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}


// gHostSeen stays as it is, so host text already seen does not refill the set.
void PLAT_CLIP_CLEAR() { gSet.clear(); }

u8 PLAT_CLIP_SET(u32 type, const void* data, u32 size) {
  if (!type) return 0;
  LookAtHost();  // what another program copied is replaced, not mixed in
  Put(type, data, size);
  // The host holds one text, so when both text flavours are set, the later one is what other
  // programs see.
  if (type == PLAT_CLIP_TEXT || type == PLAT_CLIP_UTXT) PutOnHost(type, data, size);
  return 1;
}

u8 PLAT_CLIP_HAS(u32 type) {
  LookAtHost();
  for (auto& f : gSet)
    if (f.first == type) return 1;
  return 0;
}

u8 PLAT_CLIP_GET(u32 type, std::vector<u8>* out) {
  LookAtHost();
  for (auto& f : gSet)
    if (f.first == type) {
      // A null out makes this a mere test of presence.
      if (out) *out = f.second;
      return 1;
    }
  return 0;
}

std::vector<u32> PLAT_CLIP_TYPES() {
  LookAtHost();
  std::vector<u32> out;
  for (auto& f : gSet) out.push_back(f.first);
  return out;
}

std::string PLAT_TEXT_LATIN1_TO_UTF8(const u8* text, u32 length) {
  std::string out;
  for (u32 i = 0; text && i < length; ++i) PLAT_TEXT_PUT_UTF8(out, pfs::Latin1Char(text[i]));
  return out;
}

std::string PLAT_TEXT_UTF16_TO_UTF8(const u16* text, u32 units) {
  std::string out;
  for (u32 i = 0; text && i < units; ++i) {
    u32 cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Each half gives 10 bits: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    PLAT_TEXT_PUT_UTF8(out, cp);
  }
  return out;
}

std::vector<u16> PLAT_TEXT_UTF8_TO_UTF16(const std::string& s) {
  std::vector<u16> out;
  for (size_t i = 0; i < s.size();) {
    const u8 c = u8(s[i]);
    u32 cp = 0, n = 0;
    if (c < 0x80) cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
    else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
    // n is still 0 for a byte that cannot start a sequence; a sequence cut off by the end fails
    // too.
    bool ok = n > 0 && i + n <= s.size();
    for (u32 k = 1; ok && k < n; ++k) {
      const u8 d = u8(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong forms: C0 80 would decode to 0, which fits in one byte.
    if (ok && n > 1 && cp < (n == 2 ? 0x80u : n == 3 ? 0x800u : 0x10000u)) ok = false;
    if (ok && (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))) ok = false;
    if (!ok) {
      // Only the first byte is consumed, so E9 74 65 yields the character for E9 and then decodes
      // "te" normally.
      out.push_back(pfs::Latin1Char(c));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      out.push_back(u16(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(u16(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(u16(cp));
    }
    i += n;
  }
  return out;
}

u8 PLAT_TEXT_UTF16_TO_LATIN1(const u16* text, u32 units, std::string* out) {
  std::string s;
  for (u32 i = 0; text && i < units; ++i) {
    int byte = -1;
    // Outside 0x80 to 0x9F the byte equals the code unit; that range is searched through
    // pfs::Latin1Char.
    if (text[i] < 0x80 || (text[i] >= 0xA0 && text[i] < 0x100)) byte = text[i];
    else
      for (int b = 0x80; b < 0xA0; ++b)
        if (pfs::Latin1Char(u8(b)) == text[i]) byte = b;
    // One unit without a byte fails the whole text and leaves out untouched.
    if (byte < 0) return 0;
    s += char(byte);
  }
  if (out) *out = std::move(s);
  return 1;
}
