// Inside the file layer: length-prefixed strings against std::string, and
// the path of the item a spec names.
#pragma once

#include <string>

#include "core/fs/fs.h"
#include "core/time/time.h"

namespace zkfs {

inline std::string Str(const u8* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string(); }

// Stores s as a length-prefixed string of at most `max` characters.
inline void PutStr(const std::string& s, u8* out, std::size_t max = 255) {
  std::size_t n = s.size() < max ? s.size() : max;
  out[0] = u8(n);
  for (std::size_t i = 0; i < n; ++i) out[i + 1] = u8(s[i]);
}

inline std::string Name(const ZK_FSPEC* spec) { return Str(spec->name); }

// The POSIX path of the entry (vRefNum, parID, name), or of the folder
// (vRefNum, parID) for an empty name; *exists tells whether it is there.
// Returns the platform error (unsafe names: -37).
i32 ItemPath(const ZK_FSPEC* spec, std::string* path, bool* exists);

// Catalog dates are local Mac seconds (since 1904); the host's are Unix
// seconds (UTC).
constexpr i64 kMacToUnix = 2082844800;
// The local offset from UTC at that moment, in seconds (east positive).
i64 LocalOffset(i64 unixSeconds);
// Unix seconds to a framework time in local time, and back.
void ToZkt(i64 unixSeconds, ZKT* out);
i64 FromZkt(const ZKT* t);

}  // namespace zkfs
