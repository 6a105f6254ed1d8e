// Placeholder players: types 7 ("MAV-70") and 4 (the still player) describe
// themselves and end every command at once. They keep no open clips, so the
// layer refuses their Open Clip and their clip commands find no clip.
#include "core/str/str.h"
#include "player/qlx/internal.h"

namespace {

u32 PlaceholderMain(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN:
    case QLX_MAIN_CLOSE:
      return 1;
    case QLX_MAIN_DESCRIBE: {
      DEVDESC* d = data ? static_cast<DEVDESC*>(data) : &dev->desc;
      d->capabilities = QLX_CAP_PLAY | QLX_CAP_GOTO | QLX_CAP_CLIPS | QLX_CAP_REWIND;  // 99
      d->clipFlags = 0;
      d->maxPlayClips = d->maxRecordClips = 0;
      STR_COPY(d->shownName, PStr("MAV-70"));
      return 1;
    }
    default:
      return 0;
  }
}

u8 PlaceholderControl(QLX_DEV* dev, ACTION* a) {
  _QLX_DEV_CONTROL_END(dev, a->clip ? 0 : QLX_ERR_CLIP_NOT_OPEN, a->clipRef, nullptr, 0);
  return 1;
}

}  // namespace

u32 _QLX_DEV_MAIN_MAV(QLX_DEV* dev, i16 message, void* data) { return PlaceholderMain(dev, message, data); }
u8 _QLX_DEV_CONTROL_MAV(QLX_DEV* dev, ACTION* action) { return PlaceholderControl(dev, action); }
u32 _QLX_DEV_MAIN_STILL(QLX_DEV* dev, i16 message, void* data) { return PlaceholderMain(dev, message, data); }
u8 _QLX_DEV_CONTROL_STILL(QLX_DEV* dev, ACTION* action) { return PlaceholderControl(dev, action); }
