// Network shares and remote volumes: mounting the NFS, SMB or AFP share an
// object URL names with the system's mount tools, the list of shares this
// layer mounted, and making a stored remote spec valid again after a
// restart.
//
// Mounting needs root on Linux. The tools, an optional privilege rule put in
// front of them (for example sudo -n with a rule that allows only these
// tools) and the folder the shares are mounted under are settings; without
// the privilege a tool fails and the mount is reported as failed.
#pragma once

#include <string>
#include <vector>

#include "core/base/base.h"
#include "core/fs/fs.h"
#include "platform/spawn/spawn.h"

// ---- settings ----
struct ZK_SHARES_SETTINGS {
  std::string nfsTool = "/sbin/mount.nfs";
  std::string smbTool = "/sbin/mount.cifs";
  std::string afpTool = "/sbin/mount_afp";   // Debian has none: the mount then fails
  std::vector<std::string> privilege;        // put before the tool; empty: run it directly
  std::string mountRoot = "/Volumes";        // shares are mounted at <root>/<share>
  u32 timeoutMs = PLAT_SPAWN_TIMEOUT_MS;     // a tool still running then is killed
  std::string credentialsFolder;             // SMB credentials files; empty: the file layer's
                                             // private folder beside the settings (0700)
};
// The settings in use; change them before the first mount (main thread).
ZK_SHARES_SETTINGS* ZK_FS_SHARES_SETTINGS();

// ---- the mounted-shares list ----
// Rows of 64 bytes, each a length-prefixed share name of at most 63
// characters, appended after each successful mount and never removed. The
// list is read by volume look-ups on any thread, so it is guarded by a lock.
extern u8* gZKFSTEMPVOLS;
extern i16 gZKFSTEMPVOLS_COUNT;
constexpr u32 ZK_TEMPVOL_ROW = 64;
// Appends a name (1), or 0 for an empty name, one over 63 characters or no
// memory. Any thread.
u8 _ZK_FS_OBJ_TEMPVOLS_ADD(const u8* name);
// 1 when the name is in the list, ignoring case. Any thread.
u8 _ZK_FS_OBJ_TEMPVOLS_HAS(const u8* name);
// The list's lock, for callers that read several rows at once.
void _ZK_FS_OBJ_TEMPVOLS_LOCK();
void _ZK_FS_OBJ_TEMPVOLS_UNLOCK();

// ---- mounting ----
// Mounts the URL's share (field n NFS, else s SMB without a, else a AFP)
// unless it or the URL's volume is there or the host is this machine.
// 0 when the URL has no host or the mount point cannot be made (also for a
// host or share starting with '-', a share holding '/', ".", "..", or over
// 63 characters, and a user, workgroup or password holding a line break);
// else 1, also when the tool failed (the messages tell why). The mount point
// is made with mode 0755; SMB credentials go in a file of the file layer's
// private folder that is removed when the tool ends. Blocks the
// calling thread while the tool runs (at most the settings' time-out).
u8 _ZK_FS_OBJ_MOUNT_SHARE(const char* url);

// ---- remote specs ----
#pragma pack(push, 1)
struct ZK_FSPEC_REMOTE {
  ZK_FSPEC spec;
  u8 volumeName[33];   // for a fresh look-up, at most 32 characters
  u8 afpServer[33];
  u8 afpZone[33];
  u8 user[33];
  u8 password[33];     // kept in the stored form the database reads
  u8 afpVolume[33];
  u32 flags;           // ZK_REMOTE_*
};
#pragma pack(pop)
static_assert(sizeof(ZK_FSPEC_REMOTE) == 724);
static_assert(offsetof(ZK_FSPEC_REMOTE, volumeName) == 522 && offsetof(ZK_FSPEC_REMOTE, afpServer) == 555 &&
              offsetof(ZK_FSPEC_REMOTE, afpZone) == 588 && offsetof(ZK_FSPEC_REMOTE, user) == 621 &&
              offsetof(ZK_FSPEC_REMOTE, password) == 654 && offsetof(ZK_FSPEC_REMOTE, afpVolume) == 687 &&
              offsetof(ZK_FSPEC_REMOTE, flags) == 720);
enum : u32 { ZK_REMOTE_MAY_MOUNT = 1, ZK_REMOTE_GUEST = 2, ZK_REMOTE_FOLDER = 4 };

// Makes the spec valid: as it is, else by looking its volume up by the
// stored name (the spec gets the volume's current reference), else, with
// flag 1, by mounting the AFP volume. 1 when the file (flag 4: the folder)
// exists. The stored names are not changed.
u8 FT_FSPEC_RESOLVE(ZK_FSPEC_REMOTE* remote);

// Mounts an AFP server volume unless a volume of that name is mounted. This
// host has no AFP client, so the answer is 1 exactly when a volume of that
// name is mounted already, else 0.
u8 FT_AFP_MOUNT_VOLUME(const u8* user, const u8* password, const u8* volume, const u8* server, const u8* zone,
                       u8 guest);
