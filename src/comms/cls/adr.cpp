// Address records: defaults, byte order, comparison, IPv4 texts and the
// display line.
#include <cstring>

#include "comms/cls/cls.h"
#include "core/str/str.h"

namespace {

// Writes the length byte and then the characters, without a terminator. The caller must pass a
// text that fits the slot, length byte included: "=" gives the bytes 1 and '='.
void SetText(u8* slot, const char* s) {
  size_t n = std::strlen(s);
  slot[0] = u8(n);
  std::memcpy(slot + 1, s, n);
}

// The telephone number at its capped length: offset 453 is the option byte.
void Phone(const CLS_ADR* adr, Str63 out) {
  // A stored length of 200 counts as 31, so the copy ends at offset 452. The record itself is not
  // changed.
  u8 n = adr->phone[0] > CLS_ADR_PHONE_MAX ? CLS_ADR_PHONE_MAX : adr->phone[0];
  out[0] = n;
  std::memcpy(out + 1, adr->phone + 1, n);
}

void AddC(PSTRING text, const char* s) { STR_ADD(text, PStr(s)); }

void AddNum(PSTRING text, u32 v) {
  char buf[16];
  int n = 0;
  char rev[16];
  // Digits come out lowest first and are turned round below. Testing after the first digit makes 0
  // give "0"; a u32 has at most ten digits, so 16 bytes are enough.
  do { rev[n++] = char('0' + v % 10); v /= 10; } while (v);
  for (int i = 0; i < n; ++i) buf[i] = rev[n - 1 - i];
  buf[n] = 0;
  AddC(text, buf);
}

}  // namespace

void CLS_ADR_INIT(CLS_ADR* adr) {
  if (!adr) return;
  // Must come before the texts, because SetText writes nothing beyond their last character.
  std::memset(adr, 0, sizeof *adr);
  SetText(adr->atName, "=");
  SetText(adr->atZone, "*");
  adr->atRetryCount = 15;
  adr->atRetryInterval = 1;
  adr->transport = CLS_KIND_DUMMY;
}

void CLS_ADR_SWIXEL(CLS_ADR* adr) {
  if (!adr) return;
  adr->atRetryCount = __builtin_bswap16(adr->atRetryCount);
  adr->atRetryInterval = __builtin_bswap16(adr->atRetryInterval);
  adr->port = __builtin_bswap16(adr->port);
  adr->transport = __builtin_bswap16(adr->transport);
  for (u32& ip : adr->ip) ip = __builtin_bswap32(ip);
}

void CLS_ADR_CLAMP(CLS_ADR* adr) {
  if (!adr) return;
  if (adr->phone[0] > CLS_ADR_PHONE_MAX) adr->phone[0] = CLS_ADR_PHONE_MAX;
}

u8 CLS_ADR_COMPARE(const CLS_ADR* a, const CLS_ADR* b) {
  if (!a || !b || a->transport != b->transport) return 0;
  switch (a->transport) {
    case CLS_KIND_ADSP:
      return STR_COMPARE(a->atName, b->atName) == 0 && STR_COMPARE(a->atZone, b->atZone) == 0 &&
             STR_COMPARE(a->atType, b->atType) == 0;
    case CLS_KIND_TCP:
      // The host text plays no part, so one machine entered under two names still matches.
      return a->ip[0] == b->ip[0] && a->ip[1] == b->ip[1] && a->port == b->port;
    case CLS_KIND_SERIAL: {
      Str63 pa, pb;
      Phone(a, pa);
      Phone(b, pb);
      return STR_COMPARE(a->serialPort, b->serialPort) == 0 && STR_COMPARE(pa, pb) == 0;
    }
    default:
      // The kinds are known to be equal here: two dummies match, while two records of an unlisted
      // kind never do.
      return a->transport == CLS_KIND_DUMMY;
  }
}

void CLS_IP2IPS(u32 ip, PSTRING text) {
  if (!text) return;
  text[0] = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    AddNum(text, (ip >> shift) & 0xFF);
    if (shift) AddC(text, ".");
  }
}

u8 CLS_IS_REAL_IP(const u8* text) {
  if (!text || text[0] == 0) return 0;
  for (u32 i = 1; i <= text[0]; ++i)
    if (!CHAR_IS_NUMBER(text[i]) && text[i] != '.') return 0;
  return 1;
}

u32 CLS_IPS2IP(const u8* text) {
  if (!CLS_IS_REAL_IP(text)) return 0;
  u32 result = 0;
  int part = 0;
  u32 value = 0;
  // Runs one step past the text so that the end closes the last part just as a dot does. The
  // length is tested first, so no byte beyond the text is read.
  for (u32 i = 1; i <= u32(text[0]) + 1; ++i) {
    if (i > text[0] || text[i] == '.') {
      // A fifth part or one above 255 would spill into the next octet.
      if (part > 3 || value > 255) return 0;
      result |= value << (24 - 8 * part);
      ++part;
      value = 0;
    } else {
      value = value * 10 + u32(text[i] - '0');
      // Stopping here keeps the value at 2559 or less (255 * 10 + 9), so it can't overflow.
      if (value > 255) return 0;
    }
  }
  return result;
}

void CLS_ADR_TO_STRING(const CLS_ADR* adr, PSTRING text) {
  if (!text) return;
  text[0] = 0;
  if (!adr) return;
  switch (adr->transport) {
    case CLS_KIND_ADSP:
      STR_COPY(text, adr->atName);
      // A zone that is empty or begins with '*' is left out of the line.
      if (adr->atZone[0] && adr->atZone[1] != '*') {
        AddC(text, "@");
        STR_ADD(text, adr->atZone);
      }
      AddC(text, " (AppleTalk)");
      break;
    case CLS_KIND_TCP:
      STR_COPY(text, adr->host);
      AddC(text, ":");
      AddNum(text, adr->port);
      if (adr->ip[1]) {
        Str255 ip;
        CLS_IP2IPS(adr->ip[1], ip);
        AddC(text, " ,");
        STR_ADD(text, ip);
      }
      AddC(text, " (TCP/IP)");
      break;
    case CLS_KIND_SERIAL: {
      STR_COPY(text, adr->serialPort);
      Str63 phone;
      Phone(adr, phone);
      if (phone[0]) {
        AddC(text, "@");
        STR_ADD(text, phone);
      }
      AddC(text, " (Serial)");
      break;
    }
    case CLS_KIND_DUMMY:
      AddC(text, "Dummy");
      break;
    default:
      AddC(text, "empty");
      break;
  }
}
