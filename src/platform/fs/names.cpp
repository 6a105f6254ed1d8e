// 8-bit names against UTF-8 names on disk, the name checks and the
// comparison ignoring case.
#include "platform/fs/fs.h"

#include <cerrno>

namespace pfs {
namespace {

// Windows Latin-1 0x80..0x9F; the five unassigned codes keep their C1 value
// so that every byte has a Unicode form and comes back unchanged.
const char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Three bytes are enough, as the highest value passed in comes from kHigh: 0x20AC becomes E2 82
// AC.
void PutUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Reverse of Latin1Char, -1 when there is no 8-bit form. The table is searched for everything
// outside ASCII and 0xA0..0xFF, so 0x0081 comes back as byte 0x81.
int From16(std::uint32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return int(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return 0x80 + i;
  return -1;
}

// Upper-case form of an 8-bit character for comparisons.
unsigned char Fold(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // 0xF7 is the division sign; without the exception it would equal the multiplication sign 0xD7.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    // The capital of 0xFF lies outside Latin-1 proper, at 0x9F of the Windows range.
    case 0xFF: return 0x9F;
    default: return c;
  }
}

}  // namespace

// ENOENT always becomes "no such file", so a caller that means a folder has to choose kDirNFErr
// itself.
std::int32_t ErrorFromErrno(int e) {
  switch (e) {
    case 0: return kNoErr;
    case ENOENT: return kFnfErr;
    case ENOTDIR: return kDirNFErr;
    case EEXIST: return kDupFNErr;
    case ENOTEMPTY: return kFBsyErr;
    case EBUSY: case ETXTBSY: return kFBsyErr;
    case EACCES: case EPERM: return kAccessDenied;
    case EROFS: return kWPrErr;
    case ENOSPC: case EDQUOT: case EFBIG: return kDskFulErr;
    case ENAMETOOLONG: case EINVAL: return kBdNamErr;
    case EBADF: return kRfNumErr;
    case EXDEV: return kParamErr;
    default: return kIoErr;
  }
}

std::int32_t CheckName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return kBdNamErr;
  for (char c : name)
    if (c == '/' || c == '\0') return kBdNamErr;
  return kNoErr;
}

char16_t Latin1Char(unsigned char c) { return c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : char16_t(c); }

std::string NameToHost(const std::string& name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (unsigned char c : name) PutUtf8(out, Latin1Char(c));
  return out;
}

// Decodes one character per round. C3 A9 gives 0xE9, one byte; a lone E9 is no complete sequence
// and is kept as the byte E9.
std::string NameFromHost(const std::string& host) {
  std::string out;
  out.reserve(host.size());
  for (std::size_t i = 0; i < host.size();) {
    unsigned char c = host[i];
    std::uint32_t cp = 0;
    std::size_t n = 0;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
    // A stray continuation byte leaves n at 0, and a sequence cut off by the end of the string
    // fails here before any byte past it is read.
    bool ok = n > 0 && i + n <= host.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      unsigned char d = host[i + k];
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Without this, C0 AF would decode to '/' and put a separator into a name.
    if (ok && n > 1 && cp < (n == 2 ? 0x80u : n == 3 ? 0x800u : 0x10000u)) ok = false;  // overlong
    if (!ok) {  // not UTF-8: the byte as Latin-1
      out += char(c);
      ++i;
      continue;
    }
    int b = From16(cp);
    // The '?' cannot be turned back into the host name, but EntryPath still finds such an entry,
    // as its search compares the 8-bit forms.
    out += b < 0 ? '?' : char(b);
    i += n;
  }
  return out;
}

// Sizes can be compared first because a character is one byte and folding never changes the
// length.
bool NamesEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace pfs
