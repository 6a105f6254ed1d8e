// The command set's data forms: ids, times, speeds, jog counts, list entries,
// and the settings defaults.
#include <cstring>

#include "devices/bcd/bcd.h"
#include "devices/vdcp/vdcp.h"

// Converts ids, times, speeds and counts between memory and the bytes of a command. Ids have two
// forms, a length byte with text or a fixed field padded with spaces, and the caller's `variable`
// flag must match on both sides. Readers take bytes beyond `count` as missing.
u32 VDCP_ID_PUT(u8* out, const u8* id, u8 variable) {
  u8 n = id ? id[0] : 0;
  if (n > VDCP_ID_MAX) n = VDCP_ID_MAX;
  if (variable) {
    out[0] = n;
    if (n) std::memcpy(out + 1, id + 1, n);
    return 1u + n;
  }
  for (u32 i = 0; i < VDCP_FIXED_ID_LEN; ++i) out[i] = i < n ? id[i + 1] : u8(' ');
  return VDCP_FIXED_ID_LEN;
}

u32 VDCP_ID_GET(const u8* data, u32 count, u32 at, u8* id, u8 variable) {
  id[0] = 0;
  if (variable) {
    u32 declared = at < count ? data[at] : 0;
    for (u32 i = 0; i < declared && at + 1 + i < count && id[0] < VDCP_ID_MAX; ++i) id[++id[0]] = data[at + 1 + i];
    // The declared length counts even when the id was cut or arrived short, so the next field is
    // still sought in its place.
    return at + 1 + declared;
  }
  for (u32 i = 0; i < VDCP_FIXED_ID_LEN && at + i < count; ++i) id[++id[0]] = data[at + i];
  while (id[0] && (id[id[0]] == ' ' || id[id[0]] == 0)) --id[0];
  return at + VDCP_FIXED_ID_LEN;
}

SMPTERec VDCP_TIME_GET(const u8* data, u32 count, u32 at) {
  u8 b[4];
  for (u32 i = 0; i < 4; ++i) b[i] = at + i < count ? data[at + i] : 0;
  SMPTERec t = 0;
  BCD_BYTES_TO_TC(b, &t);
  return t;
}

void VDCP_TIME_PUT(u8* out, SMPTERec t) { BCD_TC_TO_BYTES(t, out); }

i32 VDCP_SPEED_GET(const u8* data, u32 count) {
  u32 v = 0;
  for (u32 i = 0; i < 3; ++i) v = (v << 8) | (i < count ? data[i] : 0u);
  // Extends the sign of the 24-bit value: FF FF FE reads as -2.
  if (v & 0x800000u) v |= 0xFF000000u;
  return i32(v);
}

void VDCP_SPEED_PUT(u8* out, i32 speed) {
  u32 v = u32(speed);
  out[0] = u8(v >> 16);
  out[1] = u8(v >> 8);
  out[2] = u8(v);
}

i16 VDCP_JOG_GET(const u8* data, u32 count) {
  if (count == 1) return i16(i8(data[0]));
  u32 v = 0;
  for (u32 i = 0; i < 4; ++i) v = (v << 8) | (i < count ? data[i] : 0u);
  // Only the low 16 bits are kept: FF FF FF CE gives -50.
  return i16(u16(v));
}

u32 VDCP_LIST_ENTRY_PUT(u8* out, u16 remaining, const u8* id, u8 variable) {
  out[0] = u8(remaining >> 8);
  out[1] = u8(remaining);
  if (id) return 2 + VDCP_ID_PUT(out + 2, id, variable);
  if (variable) {
    // Without an id the variable form still needs its length byte.
    out[2] = 0;
    return 3;
  }
  return 2;
}

void VDCP_INIT_PREFS(VDCP_PREFS* prefs) {
  std::memset(prefs, 0, sizeof *prefs);
  CLS_ADR_INIT(&prefs->adr);
  prefs->maxShuttle = 75.0f;
  prefs->playLatency = 40;
  prefs->playPort = 1;
  prefs->cuedLatency = 40;
}
