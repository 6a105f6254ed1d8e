// The view module's own helpers, shared by its files.
#pragma once

#include "gui/view/view.h"

namespace zkview {

// A GDI_ENTER / GDI_LEAVE pair on a context for one scope.
struct Drawing {
  ZKGDI* gdi;
  ZKGDI_SAVE save{};
  explicit Drawing(ZKGDI* g) : gdi(g) { GDI_ENTER(gdi, &save); }
  ~Drawing() { GDI_LEAVE(gdi, &save); }
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;
};

// Sends a message to the view's click hook; 0 without a hook.
inline u32 Send(ZK_VIEW* v, u32 message, uintptr_t parameter = 0) {
  return v && v->hook ? v->hook(v, message, parameter, v->owner) : 0;
}

inline bool IsDrawer(const ZK_VIEW* v) { return (v->flags & ZK_VIEW_FLAG_DRAWER) != 0; }
inline bool HasWindow(const ZK_VIEW* v) { return v && v->window; }

// The content size as kept by the window (width, height).
void ContentSize(const ZK_VIEW* v, i16* width, i16* height);
// Stores the current position and size as zoom state n.
void StoreZoom(ZK_VIEW* v, u16 n);
// Resizes through message 12 (the hook may do it itself); refresh when the
// framework resizes.
void ResizeThroughHook(ZK_VIEW* v, i16 width, i16 height, u8 refresh);
// Runs nested event cycles while the primary button is held, calling step
// after each; false when the view was killed meanwhile.
bool TrackWhileDown(ZK_VIEW* v, void (*step)(ZK_VIEW* v, void* data), void* data);
// The behaviour record's byte n (0 before the core has one).
u8 BehaviourByte(u32 n);

}  // namespace zkview
