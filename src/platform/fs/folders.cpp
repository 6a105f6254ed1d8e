// The system's folders on a Linux desktop.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fs/fs.h"

namespace pfs {
namespace {

// Takes only an absolute path: an unset, empty or relative value gives an empty string, and the
// caller then uses its default.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? std::string(v) : std::string();
}

// Falls back from $HOME to the user database, then to /tmp, so the result is never empty for want
// of $HOME.
std::string Home() {
  std::string h = Env("HOME");
  if (!h.empty()) return h;
  if (passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
  return "/tmp";
}

// Makes each level from the top down: "/a/b" makes "/a" at 2, then "/a/b" at 4. Starting at 1
// skips the leading slash, which would give an empty name.
std::int32_t MakePath(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string dir = path.substr(0, at);
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
  }
  return kNoErr;
}

}  // namespace

std::int32_t SystemFolder(std::uint32_t code, std::string* path) {
  // Packs four characters with the first in the high byte: "pref" gives 0x70726566.
  auto four = [](const char (&s)[5]) {
    return std::uint32_t(s[0]) << 24 | std::uint32_t(s[1]) << 16 | std::uint32_t(s[2]) << 8 | std::uint32_t(s[3]);
  };
  std::string data = Env("XDG_DATA_HOME");
  if (data.empty()) data = Home() + "/.local/share";
  std::string p;
  if (code == four("pref")) {
    p = Env("XDG_CONFIG_HOME");
    if (p.empty()) p = Home() + "/.config";
  } else if (code == four("desk")) {
    p = Home() + "/Desktop";
  } else if (code == four("temp")) {
    p = Env("TMPDIR");
    if (p.empty()) p = "/tmp";
  } else if (code == four("extn")) {
    p = data + "/Extensions";
  } else if (code == four("ctrl")) {
    p = data + "/Control Panels";
  } else if (code == four("strt")) {
    p = data + "/Startup Items";
  } else if (code == four("amnu")) {
    p = data + "/Menu Items";
  } else {
    return kParamErr;
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // On failure the caller's string stays untouched.
  if (std::int32_t err = MakePath(p)) return err;
  *path = p;
  return kNoErr;
}

}  // namespace pfs
