// Watchdog peers' texts (the length-prefixed name a pulse or a goodbye
// carries) as the collector keeps them, and the alarm mail's subject that
// names the peer. Input: a kind byte for the subject, then the message's
// bytes in a heap copy exactly as long. The kept text lies within the
// message and holds no control character; the subject names the peer with
// as much of its text as fits (shortened with "..." when it does not).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "comms/watchdog/watchdog.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 1 || size > 1024) return 0;
  const u32 kind = data[0] & 0x0F;
  const u32 n = u32(size - 1);
  const std::unique_ptr<u8[]> copy = fuzz::Copy(data + 1, n);
  Str255 text;
  _WATCHDOG_PEER_TEXT(n ? copy.get() : nullptr, n, text);
  if (n == 0 ? text[0] != 0 : text[0] > n - 1 || text[0] > copy[0]) std::abort();
  for (u32 i = 1; i <= text[0]; ++i) {
    if (text[i] < 0x20 || text[i] == 0x7F) std::abort();
    if (text[i] != copy[i] && text[i] != ' ') std::abort();
  }
  Str255 subject;
  _WATCHDOG_MAIL_SUBJECT(kind, text, subject);
  if (text[0]) {
    const std::string s(reinterpret_cast<const char*>(subject + 1), subject[0]);
    const std::string peer(reinterpret_cast<const char*>(text + 1), text[0]);
    const size_t at = s.find(" from ");
    if (at == std::string::npos) std::abort();
    const std::string named = s.substr(at + 6);
    const bool whole = named == peer;
    const bool shortened = named.size() > 3 && named.compare(named.size() - 3, 3, "...") == 0 &&
                           peer.compare(0, named.size() - 3, named, 0, named.size() - 3) == 0;
    if (!whole && !shortened) std::abort();
  }
  return 0;
}
