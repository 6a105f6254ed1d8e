// Clip specifications made from file specifications.
#include <cstring>

#include "core/fs/fs.h"
#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "player/qlx/qlx.h"

u8 QLX_FSPEC_TO_CLIPSPEC(const ZK_FSPEC* file, CLIPSPEC* spec) {
  if (!spec) return 0;
  std::memset(spec, 0, sizeof *spec);
  if (!file) return 0;
  u8 n = file->name[0] > 63 ? 63 : file->name[0];
  spec->name[0] = n;
  std::memcpy(spec->name + 1, file->name + 1, n);
  spec->flags = QLX_CLIP_FILE;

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
      spec->flags |= QLX_CLIP_SELECTION;
      spec->selection.flags |= QLX_SEL_TRACK;
      spec->selection.track = u16(track);
    }
  }
  if (ZK_FS_OBJ_OBJURL_FROM_FSPEC(file, spec->url, 1)) spec->flags |= QLX_CLIP_URL;
  if (!ZK_FS_OBJ_FSPEC_TO_PATHNAME(file, spec->path)) return 0;
  spec->flags |= QLX_CLIP_PATH;
  return 1;
}
