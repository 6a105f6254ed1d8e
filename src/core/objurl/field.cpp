// Reading, changing and stripping the fields of an object URL.
#include <cstring>
#include <string>

#include "core/objurl/objurl.h"

namespace {

// Letters of the field ids 1..18.
constexpr char kLetters[] = "fpsadvhloyuwgmentb";

char LetterOf(i32 id) { return id >= 1 && id <= 18 ? kLetters[id - 1] : 0; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// One field as the scanner met it: positions in the URL text.
struct Field {
  std::size_t open = 0;        // its '['
  std::size_t valueStart = 0;  // after its '='
  std::size_t close = 0;       // its closing ']'
  std::string value;           // at most 255 characters
};

// Scans the URL for the first field with the letter (ignoring case). The
// bracket depth is signed 16-bit as the stored texts were written with it:
// a stray ']' outside a field hides the fields after it until '[' brings the
// depth back.
bool FindField(const char* url, char letter, Field* out) {
  enum { kOutside, kLetter, kEquals, kValue } state = kOutside;
  i16 depth = 0;
  char fieldLetter = 0;
  std::size_t open = 0, valueStart = 0;
  std::string value;
  std::size_t n = strnlen(url, ZK_OBJURL_SIZE);
  for (std::size_t i = 0; i < n; ++i) {
    char c = url[i];
    if (c == '[') {
      ++depth;
      if (state == kOutside && depth == 1) {
        state = kLetter;
        open = i;
      } else if (state == kValue && value.size() < 255) {
        value += c;
      }
    } else if (c == ']') {
      --depth;
      if (state == kValue && depth == 0) {
        if (Lower(fieldLetter) == letter) {
          out->open = open;
          out->valueStart = valueStart;
          out->close = i;
          out->value = value;
          return true;
        }
        state = kOutside;
      } else if (state == kValue && value.size() < 255) {
        value += c;
      }
    } else if (c == '=') {
      if (state == kEquals) {
        state = kValue;
        value.clear();
        valueStart = i + 1;
      }
    } else if (state == kLetter) {
      fieldLetter = c;
      state = kEquals;
    } else if (state == kValue && value.size() < 255) {
      value += c;
    }
  }
  return false;
}

// Brackets of a value balance when they never close more than they opened.
bool Balanced(const u8* value) {
  int depth = 0;
  for (u32 i = 1; i <= value[0]; ++i) {
    if (value[i] == '[') ++depth;
    if (value[i] == ']' && --depth < 0) return false;
  }
  return depth == 0;
}

}  // namespace

u8 ZK_FS_OBJ_OBJURL_GET_VAL(const char* url, i32 id, i32 platform, u8* out) {
  if (!out) return 0;
  out[0] = 0;
  char letter = LetterOf(id);
  Field f;
  if (!url || !letter || !FindField(url, letter, &f)) return 0;
  char sep = platform == ZK_OBJURL_WINDOWS ? '\\' : platform == ZK_OBJURL_UNIX ? '/' : ':';
  bool path = id == ZK_OBJURL_FILE || id == ZK_OBJURL_SHAREPATH || id == ZK_OBJURL_PATH;
  out[0] = u8(f.value.size());
  for (std::size_t i = 0; i < f.value.size(); ++i) out[i + 1] = u8(path && f.value[i] == ':' ? sep : f.value[i]);
  return out[0] ? 1 : 0;
}

u8 ZK_FS_OBJ_OBJURL_SET_VAL(char* url, u32 id, const u8* value, u32 capacity) {
  if (!url || !value || id == ZK_OBJURL_ORIGIN || id == ZK_OBJURL_Y || id == ZK_OBJURL_EXT) return 0;
  char letter = LetterOf(i32(id));
  if (!letter || !Balanced(value)) return 0;
  if (capacity > ZK_OBJURL_SIZE) capacity = ZK_OBJURL_SIZE;
  std::string text(url, strnlen(url, capacity));
  std::string v(reinterpret_cast<const char*>(value + 1), value[0]);
  Field f;
  if (FindField(text.c_str(), letter, &f)) {
    if (v.empty())
      text.erase(f.open, f.close + 1 - f.open);
    else
      text.replace(f.valueStart, f.close - f.valueStart, v);
  } else {
    text += '[';
    text += letter;
    text += '=';
    text += v;
    text += ']';
  }
  if (text.size() + 1 > capacity) return 0;
  std::memcpy(url, text.c_str(), text.size() + 1);
  return 1;
}

u8 _ZK_FS_OBJ_OBJURL_HAS_FIELD(const char* url, i32 id) {
  Field f;
  return url && LetterOf(id) && FindField(url, LetterOf(id), &f) ? 1 : 0;
}

void ZK_FS_OBJ_OBJURL_STRIP_PASSWORD(const char* url, char* out, u32 capacity) {
  if (!out || capacity == 0) return;
  if (url) _ZK_FS_OBJ_OBJURL_HOLD_CREDENTIALS(url, 0);
  std::string text = url ? std::string(url, strnlen(url, ZK_OBJURL_SIZE)) : std::string();
  Field f;
  while (FindField(text.c_str(), 'w', &f)) text.erase(f.open, f.close + 1 - f.open);
  std::size_t n = text.size() < capacity ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}
