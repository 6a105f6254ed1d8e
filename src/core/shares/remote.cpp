// Remote specs: found again by volume name after a restart.
#include <string>

#include "core/shares/shares.h"
#include "platform/fs/fs.h"

namespace {

std::string S(const u8* p, u32 max) { return std::string(reinterpret_cast<const char*>(p + 1), p[0] < max ? p[0] : max); }

bool Exists(ZK_FSPEC_REMOTE* r) {
  return (r->flags & ZK_REMOTE_FOLDER) ? FT_DIR_EXISTS(&r->spec) : FT_FILE_EXISTS(&r->spec);
}

// The volume's current reference into the spec; false when none has the name.
bool Lookup(const std::string& name, ZK_FSPEC* spec) {
  i16 ref = 0;
  if (name.empty() || pfs::VolumeByName(name, &ref)) return false;
  spec->vRefNum = ref;
  return true;
}

}  // namespace

u8 FT_AFP_MOUNT_VOLUME(const u8*, const u8*, const u8* volume, const u8*, const u8*, u8) {
  if (!volume || !volume[0]) return 0;
  i16 ref = 0;
  return pfs::VolumeByName(S(volume, 255), &ref) == 0 ? 1 : 0;
}

u8 FT_FSPEC_RESOLVE(ZK_FSPEC_REMOTE* r) {
  if (!r) return 0;
  if (Exists(r)) return 1;
  if (Lookup(S(r->volumeName, 32), &r->spec) && Exists(r)) return 1;
  if (!(r->flags & ZK_REMOTE_MAY_MOUNT)) return 0;
  u8 guest = (r->flags & ZK_REMOTE_GUEST) || r->user[0] == 0;
  if (!FT_AFP_MOUNT_VOLUME(r->user, r->password, r->afpVolume, r->afpServer, r->afpZone, guest)) return 0;
  if (!Lookup(S(r->afpVolume, 32), &r->spec)) return 0;
  return Exists(r) ? 1 : 0;
}
