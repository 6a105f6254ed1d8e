// Clip specifications made from file specifications.
#include <cstring>

#include "core/fs/fs.h"
#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "player/qlx/qlx.h"

u8 QLX_FSPEC_TO_CLIPSPEC(const ZK_FSPEC* file, CLIPSPEC* clipSpec) {
  if (!clipSpec) return 0;
  std::memset(clipSpec, 0, sizeof *clipSpec);
  if (!file) return 0;
  u8 n = file->name[0] > 63 ? 63 : file->name[0];
  clipSpec->name[0] = n;
  std::memcpy(clipSpec->name + 1, file->name + 1, n);
  clipSpec->flags = QLX_CLIP_FILE;

  // A CD audio track file carries its track number in the first two
  // characters of its name.
  ZK_FSPEC probe;
  FT_FSSpec_COPY(file, &probe);
  ZK_FINFO info{};
  if (FT_GET_FINFO(&probe, nullptr, nullptr, &info, nullptr, nullptr) && info.type == FOURCC("trak") &&
      file->name[0] >= 1) {
    u32 track = 0;
    for (u32 i = 1; i <= 2 && i <= file->name[0] && file->name[i] >= '0' && file->name[i] <= '9'; ++i)
      track = track * 10 + (file->name[i] - '0');
    if (track >= 1 && track <= 98) {
      clipSpec->flags |= QLX_CLIP_SELECTION;
      clipSpec->selection.flags |= QLX_SEL_TRACK;
      clipSpec->selection.track = u16(track);
    }
  }
  if (ZK_FS_OBJ_OBJURL_FROM_FSPEC(file, clipSpec->url, 1)) clipSpec->flags |= QLX_CLIP_URL;
  if (!ZK_FS_OBJ_FSPEC_TO_PATHNAME(file, clipSpec->path)) return 0;
  clipSpec->flags |= QLX_CLIP_PATH;
  return 1;
}
