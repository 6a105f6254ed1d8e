// Framework variables: small named values that modules publish to each other.
#include <cstdlib>
#include <cstring>

#include "core/core/core.h"
#include "core/res/res.h"

namespace {

ZK_VAR_REC* Find(u32 id) {
  if (!gCORE) return nullptr;
  for (u32 i = 0; i < gCORE->varCount; ++i)
    if (gCORE->vars[i].id == id) return &gCORE->vars[i];
  return nullptr;
}

// dst needs capacity + 1 bytes for the length byte; a null src gives an empty string.
void CopyCut(u8* dst, u32 capacity, const u8* src) {
  u32 n = (src && src[0]) ? src[0] : 0;
  if (n > capacity) n = capacity;
  if (n) std::memcpy(dst + 1, src + 1, n);
  dst[0] = u8(n);
}

// Removes any row of the id and appends a new one; null without memory.
ZK_VAR_REC* Replace(const u8* name, u32 id) {
  if (!_ZK_CORE_MAKE()) return nullptr;
  // Removing the old row first keeps ids unique and frees its room, so only a new id can make the
  // table grow. A replaced variable moves to the end.
  ZK_CORE_VAR_UNREGISTER(id);
  if (gCORE->varCount >= gCORE->varCapacity) {
    u32 cap = gCORE->varCapacity ? gCORE->varCapacity * 2 : 16;
    auto* p = static_cast<ZK_VAR_REC*>(std::realloc(gCORE->vars, sizeof(ZK_VAR_REC) * cap));
    if (!p) return nullptr;
    gCORE->vars = p;
    gCORE->varCapacity = cap;
  }
  ZK_VAR_REC* v = &gCORE->vars[gCORE->varCount++];
  // Clears what the caller does not set: a number variable has empty text, and a text variable has
  // value 0.
  std::memset(v, 0, sizeof *v);
  v->id = id;
  // The maker variable without a name takes string 2 of list 2050.
  if ((!name || !name[0]) && id == ZK_VAR_MAKER) CopyCut(v->name, 33, GETRESSTR(2050, 2));
  else CopyCut(v->name, 33, name);
  return v;
}

}  // namespace

u8 ZK_CORE_VAR_REGISTER(const u8* name, u32 id, u32 value) {
  ZK_VAR_REC* v = Replace(name, id);
  if (!v) return 0;
  v->value = value;
  return 1;
}

u8 ZK_CORE_VAR_REGISTER_STRING(const u8* name, u32 id, const u8* text) {
  // Refused before Replace runs, so a bad call leaves an existing variable as it was.
  if (!text || id == 0) return 0;
  ZK_VAR_REC* v = Replace(name, id);
  if (!v) return 0;
  CopyCut(v->text, 65, text);
  return 1;
}

u8 ZK_CORE_VAR_UNREGISTER(u32 id) {
  if (!gCORE) return 0;
  for (u32 i = 0; i < gCORE->varCount; ++i) {
    if (gCORE->vars[i].id != id) continue;
    std::memmove(&gCORE->vars[i], &gCORE->vars[i + 1], sizeof(ZK_VAR_REC) * (gCORE->varCount - i - 1));
    --gCORE->varCount;
    return 1;
  }
  return 0;
}

u8 ZK_CORE_VAR_GET(u32 id, u32* value) {
  ZK_VAR_REC* v = Find(id);
  if (!v) return 0;
  // A null value pointer turns the call into a test for existence.
  if (value) *value = v->value;
  return 1;
}

u8 ZK_CORE_VAR_GET_STRING(u32 id, u8* text) {
  ZK_VAR_REC* v = Find(id);
  if (!v) return 0;
  // Copies the length byte and the text, so the caller's buffer needs up to 66 bytes. It stays
  // untouched when the id is not found.
  if (text) std::memcpy(text, v->text, v->text[0] + 1u);
  return 1;
}
