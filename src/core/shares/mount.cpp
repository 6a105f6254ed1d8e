// Mounting the share an object URL names, and the list of mounted shares.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/objurl/objurl.h"
#include "core/shares/shares.h"
#include "core/str/str.h"
#include "platform/fs/fs.h"

u8* gZKFSTEMPVOLS = nullptr;
i16 gZKFSTEMPVOLS_COUNT = 0;

namespace {

std::mutex gTempVolsLock;

// Percent-encoding of the AFP address (RFC 3986: unreserved characters stay).
std::string Encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n", 0, 3) != std::string::npos; }

void Message(const char* module, i32 code, const std::string& text, u32 level) {
  PStr t(text.c_str());
  ZK_CORE_MESSAGE(PStr(module), code, t, PStr("[ZKFS]"), 0, level);
}

// A 0600 file holding the SMB user, password and domain, one per line, for
// mount.cifs's credentials option (its option list is comma-separated, so
// the names cannot go there). It is made in the file layer's private folder
// (0700, emptied at every start, so a file left by a run that died while the
// tool ran is gone at the next). Empty on failure.
std::string WriteCredentials(const std::string& user, const std::string& password, const std::string& domain) {
  std::string folder = ZK_FS_SHARES_SETTINGS()->credentialsFolder;
  if (folder.empty() && pfs::PrivateFolder(&folder) != pfs::kNoErr) return {};
  // The file's path goes into the option list: it may hold neither ',' nor '='.
  if (folder.find_first_of(",=") != std::string::npos) {
    errno = EINVAL;
    return {};
  }
  std::string path = folder + "/zk-smb-XXXXXX";
  int fd = mkstemp(path.data());  // mode 0600, made exclusively
  if (fd < 0) return {};
  std::string body;
  if (!user.empty()) body += "username=" + user + "\npassword=" + password + "\n";
  if (!domain.empty()) body += "domain=" + domain + "\n";
  bool ok = fchmod(fd, 0600) == 0 && write(fd, body.data(), body.size()) == ssize_t(body.size());
  close(fd);
  if (!ok) {
    unlink(path.c_str());
    return {};
  }
  return path;
}

}  // namespace

ZK_SHARES_SETTINGS* ZK_FS_SHARES_SETTINGS() {
  static ZK_SHARES_SETTINGS settings;
  return &settings;
}

u8 _ZK_FS_OBJ_TEMPVOLS_ADD(const u8* name) {
  if (!name || !name[0] || name[0] >= ZK_TEMPVOL_ROW) return 0;
  std::lock_guard<std::mutex> hold(gTempVolsLock);
  if (!MEM_DB_ADD_AT_END(&gZKFSTEMPVOLS, ZK_TEMPVOL_ROW, MEM_FLAGS_DEFAULT)) return 0;
  u32 count = MEM_DB_OBJCOUNT(gZKFSTEMPVOLS, ZK_TEMPVOL_ROW);
  std::memcpy(gZKFSTEMPVOLS + (count - 1) * ZK_TEMPVOL_ROW, name, name[0] + 1u);
  gZKFSTEMPVOLS_COUNT = i16(count);
  return 1;
}

u8 _ZK_FS_OBJ_TEMPVOLS_HAS(const u8* name) {
  if (!name || !name[0]) return 0;
  std::lock_guard<std::mutex> hold(gTempVolsLock);
  for (i16 i = 0; i < gZKFSTEMPVOLS_COUNT; ++i)
    if (STR_COMPARE(gZKFSTEMPVOLS + i * ZK_TEMPVOL_ROW, name) == 0) return 1;
  return 0;
}

void _ZK_FS_OBJ_TEMPVOLS_LOCK() { gTempVolsLock.lock(); }
void _ZK_FS_OBJ_TEMPVOLS_UNLOCK() { gTempVolsLock.unlock(); }

u8 _ZK_FS_OBJ_MOUNT_SHARE(const char* url) {
  if (!url) return 0;
  std::string nfs = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_NFS), afp = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_AFP), smb = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_SMB);
  std::string share = !nfs.empty() ? nfs : !afp.empty() ? afp : smb;
  if (share.empty()) return 1;  // nothing to mount
  std::string volume = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_VOLUME);
  if (ZK_FS_OBJ_OBJURL_PRESENT(volume) || ZK_FS_OBJ_OBJURL_PRESENT(share)) return 1;
  enum { kNfs, kSmb, kAfp } protocol = !nfs.empty() ? kNfs : (!smb.empty() && afp.empty()) ? kSmb : kAfp;
  std::string group = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_WORKGROUP), user = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_USER);
  std::string password = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_PASSWORD);
  std::string host = ZK_FS_OBJ_OBJURL_VALUE(url, ZK_OBJURL_HOST);
  if (host.empty()) return 0;
  // A URL that came back without its password mounts with what this host
  // holds for the share.
  const bool ownPassword = !password.empty();
  if (ownPassword) _ZK_FS_OBJ_OBJURL_HOLD_CREDENTIALS(url, 0);
  else _ZK_FS_OBJ_OBJURL_HELD_CREDENTIALS(url, &user, &password, &group);
  if (_ZK_FS_OBJ_IS_LOCAL_HOST(PStr(host.c_str()))) return 1;
  // Nothing the URL holds may become an option of the tool or leave the
  // mount root.
  if (host[0] == '-' || share[0] == '-' || pfs::CheckName(share) || share.size() >= ZK_TEMPVOL_ROW ||
      HasLineBreak(user) || HasLineBreak(password) || HasLineBreak(group))
    return 0;
  const ZK_SHARES_SETTINGS& set = *ZK_FS_SHARES_SETTINGS();
  std::string mountPoint = set.mountRoot + "/" + share;
  if (mkdir(mountPoint.c_str(), 0755) != 0 && errno != EEXIST) {
    ZK_CORE_ERROR(PStr("[ZKFS] mkdir"), errno, nullptr);
    return 0;
  }
  bool withUser = !user.empty() && !password.empty();
  std::vector<std::string> args = set.privilege;
  std::string input, credentials;
  switch (protocol) {
    case kNfs:
      // The export is the server's own path: it stays "/Volumes/<share>"
      // whatever our mount root is. mount.nfs reads its two places first and
      // takes no "--".
      args.insert(args.end(), {set.nfsTool, host + ":/Volumes/" + share, mountPoint + "/", "-o", "noac"});
      break;
    case kSmb: {
      std::string options = "guest";
      if (withUser || !group.empty()) {
        credentials = WriteCredentials(withUser ? user : "", password, group);
        if (credentials.empty()) {
          Message("mount_afp result", errno ? errno : EIO, share, 0);
          return 1;
        }
        options = "credentials=" + credentials;
        if (!withUser) options += ",guest";
      }
      args.insert(args.end(), {set.smbTool, "-o", options, "--", "//" + host + "/" + share, mountPoint});
      break;
    }
    case kAfp: {
      std::string address = "afp://";
      if (withUser) address += Encode(user) + "@";
      address += Encode(host) + "/" + Encode(share);
      args.insert(args.end(), {set.afpTool, address, mountPoint});
      if (withUser) input = password + "\n";  // standard input, never the argument list
      break;
    }
  }
  PLAT_SPAWN_RESULT r = PLAT_SPAWN_RUN(args, input, set.timeoutMs);
  if (!credentials.empty()) unlink(credentials.c_str());
  std::string line = PLAT_SPAWN_ARGS_TEXT(args);
  if (line.size() > 255) line.resize(255);
  Message("Mount Command", r.status, line, 1);
  if (r.status == 127) {
    Message("system can not execute /sbin/mount_afp", r.error, share, 0);
  } else if (r.status != 0) {
    Message("mount_afp result", r.status, share, 0);
  } else {
    _ZK_FS_OBJ_TEMPVOLS_ADD(PStr(share.c_str()));
    if (ownPassword) _ZK_FS_OBJ_OBJURL_HOLD_CREDENTIALS(url, 1);
    pfs::Rescan();  // the new mount becomes a volume
  }
  return 1;
}
