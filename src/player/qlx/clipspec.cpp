// Clip records and file locations, one into the other; a clip
// as one line of text; whether a player can play a file.
#include <cstring>

#include "core/def/def.h"
#include "core/fs/fs.h"
#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "core/time/time.h"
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

u8 QLX_CLIPSPEC_TO_FSPEC(const CLIPSPEC* clipSpec, ZK_FSPEC* out, u8 mustExist) {
  if (!clipSpec || !out || !(clipSpec->flags & QLX_CLIP_FILE)) return 0;
  if (clipSpec->flags & QLX_CLIP_URL) {
    char url[ZK_OBJURL_SIZE];
    std::memcpy(url, clipSpec->url, sizeof url);
    url[sizeof url - 1] = 0;
    const u32 flags = ZK_OBJURL_MOUNT | (mustExist ? u32(ZK_OBJURL_MUST_EXIST) : 0u);
    if (ZK_FS_OBJ_OBJURL_TO_FSPEC(url, out, flags, 1)) return 1;
  }
  ZK_FSPEC location;
  FT_INIT_SPEC(&location);
  if (!clipSpec->path[0] || !ZK_FS_OBJ_FSPEC_FROM_PATHNAME(&location, clipSpec->path)) {
    // No location was made: nothing to answer with, whatever mustExist says.
    FT_INIT_SPEC(out);
    return 0;
  }
  // The clip's name stands for the file, except where it is the first 63
  // characters of a longer name that the path still holds: replacing that
  // would name another file.
  const u8 n = clipSpec->name[0] > 63 ? 63 : clipSpec->name[0];
  const bool longName = location.name[0] > 63 && std::memcmp(location.name + 1, clipSpec->name + 1, n) == 0;
  if (n && !longName) {
    location.name[0] = n;
    std::memcpy(location.name + 1, clipSpec->name + 1, n);
  }
  *out = location;
  return mustExist ? ZK_FS_OBJ_EXISTS(out) : 1;
}

void QLX_CLIPSPEC_TO_TEXT(const CLIPSPEC* clipSpec, PSTRING out) {
  out[0] = 0;
  if (!clipSpec) return;
  if (clipSpec->flags & (QLX_CLIP_FILE | QLX_CLIP_DEVICE)) {
    out[0] = clipSpec->name[0] > 63 ? 63 : clipSpec->name[0];
    std::memcpy(out + 1, clipSpec->name + 1, out[0]);
  } else {
    STR_COPY(out, PStr("No Name"));
  }
  const CLIPSELECTION& s = clipSpec->selection;
  Str255 tc;
  auto add = [&](const char* label, SMPTERec t) {
    SMPTE_TIME2STRING(&t, tc, 1);
    STR_ADD(out, PStr(label));
    STR_ADD(out, tc);
    STR_ADD(out, PStr("]"));
  };
  if (s.flags & QLX_SEL_IN) {
    if (s.flags & QLX_SEL_OUT) {
      SMPTERec duration = s.out;
      SMPTE_TIMEADD(&duration, -i32(SMPTE_TIME2FRAMES(&s.in)));
      add("  [DUR ", duration);
    }
    if (s.in & SMPTE_FIELD_MASK) add("[TCIN ", s.in);
  }
  if ((s.flags & QLX_SEL_OUT) && (s.out & SMPTE_FIELD_MASK)) add("[TCOUT ", s.out);
}

u8 QLX_DEV_CAN_DO_THIS_FILE(const ZK_FSPEC* file, u32 formatCode, u32 device) {
  const QLX_DEV* dev = device ? _QLX_DEV_FIND(nullptr, device, 0) : nullptr;
  if (!dev || !(dev->desc.capabilities & QLX_CAP_FILES)) return 0;
  const u32 code = file ? DEF_FILEFORMATS_DETECT(file, nullptr) : formatCode;
  if (code == 0) return 0;  // an unused slot of the description
  for (u32 f : dev->desc.formats)
    if (f == code) return 1;
  return 0;
}
