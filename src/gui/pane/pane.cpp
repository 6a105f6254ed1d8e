#include "gui/pane/pane.h"

ZK_PANE* ZK_PANE_GET_PANE(ZKWIND* w) {
  return (w && (w->flags & ZK_WIND_PANE_CHILD)) ? w->owningPane : nullptr;
}

ZKWIND* ZK_PANE_WALK_FWD(ZKWIND* w) {
  if (!w) return nullptr;
  ZK_PANE* own = ZK_PANE_GET_PANE(w);
  if (!own) {
    if (w->panes) ZK_WIND_BEEP();
    return w;
  }
  for (ZK_PANE* p = own->next; p; p = p->next)
    for (u16 i = 0; i < p->entryCount; ++i) {
      ZKWIND* child = p->entries[i].window;
      if (child && ZK_WIND_EXISTS(child) && child->focusCount) return child;
    }
  return own->window;
}
