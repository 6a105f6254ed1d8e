// Cursors from 'CURS' resources, shown by the screen service.
#include "gui/mouse/mouse.h"

#include "core/core/core.h"
#include "core/res/res.h"
#include "platform/resources/resources.h"
#include "platform/screen/screen.h"

namespace {
u16 gCursor = 0;
bool gEverSet = false;
}  // namespace

void CU_SET(u16 id) {
  if (gEverSet && id == gCursor) return;
  gEverSet = true;
  gCursor = id;
  if (!ZK_CORE_HAS_GUI()) return;
  const u8* data = nullptr;
  if (id != 0 && id != CU_ARROW) {
    u32 size = 0;
    data = RES_FIND(FOURCC("CURS"), i16(id), &size);
    if (size < 68) data = nullptr;  // a short record is no cursor: the arrow
  }
  PLAT_SCREEN_SET_CURSOR(id, data);
}

void CU_RESET() {
  gEverSet = true;
  gCursor = 0;
  if (ZK_CORE_HAS_GUI()) PLAT_SCREEN_SET_CURSOR(0, nullptr);
}

u16 CU_GET() { return gCursor; }
void CU_BUTTON_STATE() {}
