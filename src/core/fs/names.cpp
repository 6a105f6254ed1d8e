// Names and types: safe file names, extensions, four-character codes as
// text, and the map from extensions to file types.
#include <cstring>

#include "core/fs/fs.h"
#include "core/fs/fs_internal.h"
#include "core/mem/mem.h"
#include "core/str/str.h"

// One row of the extension map.
#pragma pack(push, 1)
struct FT_MAP_ROW {
  u8 name[64];  // length-prefixed, up to 63 characters
  u32 type;
  u8 ext[16];   // length-prefixed, up to 15 characters, no leading '.'
};
#pragma pack(pop)
// 64 + 4 + 16 bytes without padding; this size is also the row stride given to the MEM_DB calls.
static_assert(sizeof(FT_MAP_ROW) == 84);

// Rows registered at start-up by the modules that know more formats (one row
// array); never removed. Searched before the built-in table.
FT_MAP_ROW* gFTMAP = nullptr;
// Bounds the search over gFTMAP, so it is read back from the array after each row added or
// dropped.
u32 gNUMFT = 0;

namespace {

struct BuiltIn {
  const char* ext;
  u32 type;
};
const BuiltIn kBuiltIn[] = {
    {"bmp", FOURCC("BMP ")},  {"txt", FOURCC("TEXT")},  {"c", FOURCC("TEXT")},    {"h", FOURCC("TEXT")},
    {"wav", FOURCC("WAVE")},  {"tga", FOURCC("TPIC")},  {"ps", FOURCC("8BIM")},   {"zeq", FOURCC("zeim")},
    {"pict", FOURCC("PICT")}, {"gif", FOURCC("GIFf")},  {"mov", FOURCC("MooV")},  {"ttx", FOURCC("TTPD")},
    {"tto", FOURCC("TTFP")},  {"exe", FOURCC("APPL")},  {"tex", FOURCC("NTME")},  {"txtp", FOURCC("TXTP")},
    {"trns", FOURCC("TRNS")}, {"txtc", FOURCC("TXTC")}, {"jpg", FOURCC("JPEG")},  {"tif", FOURCC("TIFF")},
    {"sgi", FOURCC(".SGI")},  {"png", FOURCC("PNGf")},  {"pke", FOURCC("PKE ")},  {"fpo", FOURCC("FPO ")},
    {"aiff", FOURCC("AIFF")}, {"LIB", FOURCC("iLIB")},
};

// Each byte is widened before its shift, since a byte of 0x80 or more moved up 24 bits would not
// fit a signed int. "TEXT" gives 0x54455854.
u32 Code(const u8* four) { return u32(four[0]) << 24 | u32(four[1]) << 16 | u32(four[2]) << 8 | four[3]; }

}  // namespace

// Works in place and keeps the length: "a/b#1" becomes "a_b-1".
void FT_FIX_FILENAME(u8* name) {
  for (u32 i = 1; i <= name[0]; ++i) {
    u8& c = name[i];
    if (c == '/' || c == ':') c = '_';
    else if (c == '#') c = '-';
    else if (c < 32 || c > 126) c = '_';
  }
  // "." and ".." name the folder itself and its parent.
  if ((name[0] == 1 || name[0] == 2) && name[1] == '.' && name[name[0]] == '.')
    for (u32 i = 1; i <= name[0]; ++i) name[i] = '_';
}

// ext is filled whatever the answer: "a.tar.gz" gives "gz" and 1, "a.c" gives "c" and 0, a name
// without a dot gives an empty ext and 0.
u8 FT_GET_FILENAME_EXTENSION(const u8* name, u8* ext) {
  std::string n = zkfs::Str(name);
  std::size_t dot = n.rfind('.');
  std::string e = dot == std::string::npos ? std::string() : n.substr(dot + 1, 32);
  zkfs::PutStr(e, ext);
  return e.size() >= 2 && e.size() <= 4;
}

void FT_OSType_TO_TEXT(u32 code, u8* out) {
  out[0] = 4;
  for (int i = 0; i < 4; ++i) out[i + 1] = u8(code >> (24 - 8 * i));
}

u32 FT_TEXT_TO_OSType(u8* text) {
  while (text[0] < 4) text[++text[0]] = '?';
  return Code(text + 1);
}

u32 FT_EXT2OSType(const u8* name) {
  std::string n = zkfs::Str(name);
  std::size_t dot = n.rfind('.');
  if (n.empty() || dot == std::string::npos) return FOURCC("????");
  // Five characters are kept, one more than a code holds, so that "txtpx" is not cut to "txtp" and
  // taken for that type.
  std::string ext = n.substr(dot + 1, 5);
  Str255 key;
  zkfs::PutStr(ext, key);
  // Rows are tried from the oldest on, so the first of two rows with the same extension wins.
  for (u32 i = 0; i < gNUMFT; ++i)
    if (STR_COMPARE(gFTMAP[i].ext, key) == 0) return gFTMAP[i].type;
  for (const BuiltIn& b : kBuiltIn)
    if (STR_COMPARE(PStr(b.ext), key) == 0) return b.type;
  // An unknown extension becomes its own type, in lower case and padded with spaces: "a.XYZ" gives
  // "xyz ".
  u8 four[4] = {' ', ' ', ' ', ' '};
  for (std::size_t i = 0; i < 4 && i < ext.size(); ++i) {
    u8 c = u8(ext[i]);
    four[i] = c >= 'A' && c <= 'Z' ? u8(c + 32) : c;
  }
  return Code(four);
}

void FT_FIX_FILETYPE(const u8* name, u32* type) {
  if (!type) return;
  if (*type == 0 || *type == FOURCC("????") || *type == FOURCC("BINA") || *type == FOURCC("    "))
    *type = FT_EXT2OSType(name);
}

u8 FT_FILETYPE_REGISTER(u32 type, const u8* ext, const u8* name) {
  if (!MEM_DB_ADD_AT_END(&gFTMAP, sizeof(FT_MAP_ROW), 5)) return 0;
  // The add may set or move gFTMAP, which is why it takes the pointer's address; the row reference
  // is formed only afterwards.
  gNUMFT = MEM_DB_OBJCOUNT(gFTMAP, sizeof(FT_MAP_ROW));
  FT_MAP_ROW& row = gFTMAP[gNUMFT - 1];
  if (name) zkfs::PutStr(zkfs::Str(name), row.name, 63);
  row.type = type;
  std::string e = zkfs::Str(ext);
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  if (e.empty()) {
    // ".TYPE": never equal to an extension.
    u8 text[5];
    // A search key starts behind the last '.' of a name and so holds no '.' itself, which is why
    // such a row cannot match.
    FT_OSType_TO_TEXT(type, text);
    char typed[6] = {'.'};
    std::memcpy(typed + 1, text + 1, text[0] < 4 ? text[0] : 4);
    e.assign(typed, 1 + (text[0] < 4 ? text[0] : 4));
  }
  zkfs::PutStr(e, row.ext, 15);
  return 1;
}

u32 _FT_FILETYPE_ROWS() { return gNUMFT; }

void _FT_FILETYPE_DROP_TO(u32 rows) {
  // Rows go from the end, so the older ones keep their indexes. A failed delete ends the loop
  // instead of repeating it for ever.
  while (gNUMFT > rows && MEM_DB_DELETE_BY_INDEX(&gFTMAP, sizeof(FT_MAP_ROW), gNUMFT - 1))
    gNUMFT = MEM_DB_OBJCOUNT(gFTMAP, sizeof(FT_MAP_ROW));
}
