#include "routing/hifdsrc/hifdsrc.h"

#include "core/str/str.h"
#include "player/hifd/hifd.h"
#include "routing/gvr/gvr.h"

namespace {

// The router may have ended (and freed its sockets) before the controllers:
// a socket is used only while the router still holds it.
void Push(void* socket, f32 level) {
  GVR_SOCKET* s = static_cast<GVR_SOCKET*>(socket);
  if (GVR_SOCKET_IS_REGISTERED(s))
    GVR_SOCKET_PUSH_DATA_WITH_METADATA(s, &level, sizeof level, 0, nullptr, nullptr, 0, nullptr, nullptr);
}

void* Add(const u8* name, HIFD_CONTROL* control) {
  GVR_SOCKET_DESC d{};
  STR_COPY_MAX(d.name, name, 255);
  d.flavor = FOURCC("SLEV");
  d.socketClass = FOURCC("HIFD");
  d.timerSize = sizeof(f32);
  // The default router, a pushing output, the control as user word.
  GVR_SOCKET* s = GVR_SOCKET_REGISTER(reinterpret_cast<GVR_ROUTER*>(intptr_t(-1)), i32(GVR_DIR_OUTPUT), 2, &d, 0,
                                      _HIFD_GVR_HOOK, reinterpret_cast<uintptr_t>(control));
  // The router hands data only to inputs that were told what it is: one
  // 32-bit float level a push.
  _DEF_DATADESCRIPTION_ level{};
  level.size = DEF_DATADESCRIPTION_SIZE;
  level.kind = FOURCC("SLEV");
  level.format = FOURCC("fl32");
  level.channels = 1;
  level.bitsPerSample = 32;
  if (s) GVR_SOCKET_DESCRIBE_DATA(s, &level, 0);
  return s;
}

void Remove(void* socket) {
  GVR_SOCKET* s = static_cast<GVR_SOCKET*>(socket);
  if (GVR_SOCKET_IS_REGISTERED(s)) GVR_SOCKET_UNREGISTER(&s);
}

}  // namespace

u32 _HIFD_GVR_HOOK(u32 message, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t userWord, const void*,
                   u32) {
  const HIFD_CONTROL* c = reinterpret_cast<const HIFD_CONTROL*>(userWord);
  if (message == GVR_MSG_DEST_ADDED && c && c->socket) Push(c->socket, c->value * 200.0f);
  return 1;
}

void HIFD_GVR_INSTALL() { gHIFD_ROUTING = {Add, Push, Remove}; }
