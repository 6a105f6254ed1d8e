// The share credentials this host holds. A URL leaves the host without its
// password; when it comes back (a clip record a client got from us and sends
// again), the mount takes the password from here. Kept in memory only.
#include <map>
#include <mutex>
#include <string>

#include "core/objurl/objurl.h"

namespace {

struct Held {
  std::string user, password, group;
};

// An installation has a handful of shares; URLs from peers must not grow
// the table without end.
constexpr std::size_t kMaxHeld = 256;

std::mutex gLock;
std::map<std::string, Held> gHeld;  // by Key()

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Host and share, ignoring case; the share is the one the mount takes (n,
// else a, else s). Empty when the URL names no share on a host.
std::string Key(const char* url) {
  const std::string host = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_HOST);
  std::string share = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_NFS);
  if (share.empty()) share = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_AFP);
  if (share.empty()) share = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_SMB);
  if (host.empty() || share.empty()) return {};
  return Lower(host) + '\n' + Lower(share);
}

}  // namespace

void _ZK_FS_OBJ_OBJURL_HOLD_CREDENTIALS(const char* url, u8 proven) {
  if (!url) return;
  const std::string key = Key(url);
  const std::string password = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_PASSWORD);
  if (key.empty() || password.empty()) return;
  Held held{ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_USER), password, ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_WORKGROUP)};
  std::lock_guard<std::mutex> hold(gLock);
  auto it = gHeld.find(key);
  if (it != gHeld.end()) {
    if (proven) it->second = std::move(held);
    return;
  }
  // Full: only credentials a mount proved find room.
  if (gHeld.size() >= kMaxHeld) {
    if (!proven) return;
    gHeld.erase(gHeld.begin());
  }
  gHeld.emplace(key, std::move(held));
}

u8 _ZK_FS_OBJ_OBJURL_HELD_CREDENTIALS(const char* url, std::string* user, std::string* password,
                                      std::string* group) {
  if (!url || !user || !password || !group) return 0;
  const std::string key = Key(url);
  if (key.empty()) return 0;
  std::lock_guard<std::mutex> hold(gLock);
  auto it = gHeld.find(key);
  if (it == gHeld.end()) return 0;
  // A URL that names its user gets only that user's password.
  if (!user->empty() && Lower(*user) != Lower(it->second.user)) return 0;
  *user = it->second.user;
  *password = it->second.password;
  if (group->empty()) *group = it->second.group;
  return 1;
}

void _ZK_FS_OBJ_OBJURL_FORGET_CREDENTIALS() {
  std::lock_guard<std::mutex> hold(gLock);
  gHeld.clear();
}
