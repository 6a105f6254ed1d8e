// The transcoder registry: registration, instanciator sockets, the router
// event hook that turns templates into instances, the "MST" idle pass that
// kills instances without connections, and requests by id.
#include "routing/mst/mst.h"

#include <cstring>
#include <new>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "routing/acodec/acodec.h"
#include "routing/aplayer/aplayer.h"
#include "routing/dvmux/dvmux.h"
#include "routing/remux/remux.h"
#include "routing/vtrans/vtrans.h"
#include "routing/vupeak/vupeak.h"
#include "routing/zes/zes.h"

MST_SYSTEM* gMSTSYS = nullptr;
MST_TRANSCODER* gMST_DYING = nullptr;

// Filled by the issues that build each transcoder.
MST_BUILTIN gMST_BUILTINS[MST_BUILTIN_COUNT] = {
    {MST_KIND_AUDIO_PLAYER, _MST_SMOUT},      {MST_KIND_AUDIO_TRANSCODER, _MST_AUDIO_CODEC},
    {MST_KIND_AUDIO_REMUX, _MST_AUDIO_DEMUX}, {MST_KIND_DV_DEMUX, _MST_DV_DEMUX},
    {MST_KIND_VU_METER, _MST_AUDIO_AVUPEAK},  {MST_KIND_STREAM_TO_FILE, nullptr},
    {MST_KIND_VIDEO_MONITOR, _MST_VIDEO_MONITOR}, {MST_KIND_VIDEO_TRANSCODER, _MST_VIDEO_TRANSCODER},
    {MST_KIND_ZES_ENCODER, _MST_ZES_ENCODER},     {MST_KIND_ZES_DECODER, _MST_ZES_DECODER},
    {MST_KIND_DV_MUX, _MST_DV_MUX},
};

namespace {

// Idle passes MST_KILL runs at most while transcoders finish, 1 ms apart.
constexpr u32 kKillRounds = 3000;

u8 Send(MST_TRANSCODER* t, u16 message, void* value, u32 code) {
  return t->fn ? t->fn(t, message, &t->desc, MST_TRANSCODER_INSTANCE(t), t->userWord, value, code) : 0;
}

void FreeRecord(MST_TRANSCODER* t) { MEM_DISPOSE_PTR(&t); }

// Kills a record taken off its list: freed on a non-zero answer, else kept
// for its transcoder to dispose of.
void Kill(MST_TRANSCODER* t) {
  if (_MST_CALL_HOOK(t, MST_MSG_KILL)) FreeRecord(t);
  else MEM_LLD_LINK_END(t, &gMST_DYING);
}

// The record reachable by the id: at each instanciator entry its instance
// first, then its template.
MST_TRANSCODER* FindById(u32 id) {
  if (!gMSTSYS || !id) return nullptr;
  for (MST_INSTANCIATOR* e = gMSTSYS->instanciators; e; e = e->next) {
    if (e->instance && e->instance->desc.id == id) return e->instance;
    if (e->templateRecord && e->templateRecord->desc.id == id) return e->templateRecord;
  }
  return nullptr;
}

void RemoveEntry(MST_INSTANCIATOR* e) {
  MEM_LLD_UNLINK(e, &gMSTSYS->instanciators);
  MEM_DISPOSE_PTR(&e);
}

bool Touches(const MST_INSTANCIATOR* e, const GVR_SOCKET* a, const GVR_SOCKET* b) {
  return e->socket && (e->socket == a || e->socket == b);
}

}  // namespace

u8 _MST_CALL_HOOK(MST_TRANSCODER* t, u16 message) { return t ? Send(t, message, nullptr, 0) : 0; }

u8 MST_INIT() {
  if (gMSTSYS) return 1;
  void* mem = MEM_NEW_PTR(sizeof(MST_SYSTEM), MEM_FLAGS_DEFAULT);
  if (!mem) return 0;
  gMSTSYS = new (mem) MST_SYSTEM{};
  if (!GVR_ROUTER_ADD_EVENT_HOOK(nullptr, _MST_GVR_ROUTER_HOOK, uintptr_t(gMSTSYS))) {
    MEM_DISPOSE_PTR(&gMSTSYS);
    return 0;
  }
  for (const MST_BUILTIN& b : gMST_BUILTINS)
    if (b.fn) MST_REGISTER_TRANSCODER(b.fn, 0);
  gMSTSYS->idleHook =
      ZK_CORE_HOOK_REGISTER_EXTENDED(_MST_IDLE_TASKS, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND, PStr("MST"), 1);
  return 1;
}

u8 MST_KILL() {
  MST_SYSTEM* sys = gMSTSYS;
  if (!sys) return 1;
  if (gGVRBASE && gGVRBASE->defaultRouter && gGVRBASE->defaultRouter->eventHook == _MST_GVR_ROUTER_HOOK)
    GVR_ROUTER_ADD_EVENT_HOOK(gGVRBASE->defaultRouter, nullptr, 0);
  if (sys->idleHook) ZK_CORE_HOOK_UNREGISTER(sys->idleHook);
  sys->idleHook = 0;
  while (sys->instanciators) RemoveEntry(sys->instanciators);
  // Every record goes, instances first: a template's sockets are on the
  // router too, and nothing may reach a freed record through them.
  for (MST_TRANSCODER** list : {&sys->live, &sys->templates})
    while (MST_TRANSCODER* t = *list) {
      MEM_LLD_UNLINK(t, list);
      Kill(t);
    }
  // Those that answered 0 stop their workers and dispose of their records
  // from passes of the loop (their completions arrive in the "Async" hook).
  for (u32 round = 0; gMST_DYING && round < kKillRounds; ++round) {
    ZK_CORE_HOOK_CALL(ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND);
    if (gMST_DYING) ZK_ASYNC_THREAD_SLEEP(1);
  }
  if (gMST_DYING)
    ZK_CORE_MESSAGE(PStr("Transcoders still running when the registry stopped"), -1, PStr("MST_KILL"), PStr("MST"), 0,
                    0);
  gMSTSYS = nullptr;
  MEM_DISPOSE_PTR(&sys);
  return 1;
}

u8 MST_TRANSCODER_DISPOSE(MST_TRANSCODER* t) {
  for (MST_TRANSCODER* d = gMST_DYING; d; d = d->next)
    if (d == t) {
      MEM_LLD_UNLINK(t, &gMST_DYING);
      FreeRecord(t);
      return 1;
    }
  return 0;
}

u32 MST_REGISTER_TRANSCODER(MST_MESSAGE_FN fn, uintptr_t userWord) {
  if (!gMSTSYS || !fn) return 0;
  MST_TRANSCODER_DESC desc{};
  if (!fn(nullptr, MST_MSG_DESCRIBE, &desc, nullptr, userWord, nullptr, 0)) return 0;
  if (desc.socketCount > MST_MAX_SOCKETS) desc.socketCount = MST_MAX_SOCKETS;
  if (desc.name[0] > 63) desc.name[0] = 63;
  void* mem = MEM_NEW_PTR(u32(sizeof(MST_TRANSCODER) + desc.instanceSize), MEM_FLAGS_DEFAULT);
  if (!mem) return 0;
  auto* t = new (mem) MST_TRANSCODER{};
  MST_TRANSCODER** list = (desc.flags & MST_FLAG_INSTANCE_ON_CONNECT) ? &gMSTSYS->templates : &gMSTSYS->live;
  MEM_LLD_LINK_END(t, list);
  t->fn = fn;
  t->userWord = userWord;
  t->desc = desc;
  t->desc.id = ++gMSTSYS->lastId;
  if (!_MST_CALL_HOOK(t, MST_MSG_REGISTERED)) {
    // Entries it made for itself before refusing go with it.
    for (MST_INSTANCIATOR* e = gMSTSYS->instanciators; e;) {
      MST_INSTANCIATOR* next = e->next;
      if (e->templateRecord == t || e->instance == t) RemoveEntry(e);
      e = next;
    }
    MEM_LLD_UNLINK(t, list);
    FreeRecord(t);
    return 0;
  }
  return t->desc.id;
}

u8 MST_REGISTER_INSTANCIATOR_SOCKET(MST_TRANSCODER* t, GVR_SOCKET* socket) {
  if (!gMSTSYS || !t || !socket) return 0;
  auto* e = MEM_LLD_CREATE_END(&gMSTSYS->instanciators, sizeof(MST_INSTANCIATOR), MEM_FLAGS_DEFAULT);
  if (!e) return 0;
  e->templateRecord = t;
  e->socket = socket;
  return 1;
}

u8 MST_DESC_ADD_SOCKET(MST_TRANSCODER_DESC* desc, GVR_SOCKET* s) {
  if (!desc || !s || desc->socketCount >= MST_MAX_SOCKETS) return 0;
  MST_SOCKET_ENTRY& e = desc->sockets[desc->socketCount++];
  GVR_SOCKET_GET_PROPERTY(s, 2, &e.desc);
  GVR_SOCKET_FIND_INDEX(s, nullptr, &e.port, &e.level);
  e.output = s->direction == GVR_DIR_OUTPUT;
  e.socket = s;
  return 1;
}

u32 MST_TRANSCODER_FIND_BY_KIND(u16 kind, u32, u32, MST_TRANSCODER_DESC* out) {
  if (!gMSTSYS || !kind) return 0;
  for (MST_INSTANCIATOR* e = gMSTSYS->instanciators; e; e = e->next)
    if (e->templateRecord && !e->instance && e->templateRecord->desc.kind == kind) {
      if (out) *out = e->templateRecord->desc;
      return e->templateRecord->desc.id;
    }
  return 0;
}

u8 MST_TRANSCODER_SET_PROPERTY(u32 id, u32 code, void* value) {
  MST_TRANSCODER* t = FindById(id);
  return t ? Send(t, MST_MSG_SET_PROPERTY, value, code) : 0;
}

void MST_TRANSCODER_CONTEXT_MENU(u32 id, u16 menuId, i16 second, u8 setup) {
  MST_TRANSCODER* t = FindById(id);
  if (!t) return;
  u16 menu = menuId;
  if (setup) Send(t, MST_MSG_MENU_SETUP, &menu, u32(i32(second)));
  else Send(t, MST_MSG_MENU_CHOICE, &menu, u32(i32(second)));
}

u8 _MST_GVR_ROUTER_HOOK(GVR_ROUTER*, GVR_SOCKET* source, GVR_SOCKET* destination, u32 event, u16, u16, u16,
                        uintptr_t) {
  if (!gMSTSYS) return 1;
  if (event == GVR_EVENT_CONNECT) {
    for (MST_INSTANCIATOR* e = gMSTSYS->instanciators; e; e = e->next) {
      if (!Touches(e, source, destination)) continue;
      if (MST_TRANSCODER* t = e->templateRecord; t && t->connections == 0) {
        for (MST_INSTANCIATOR* o = gMSTSYS->instanciators; o; o = o->next)
          if (o->templateRecord == t) {
            o->templateRecord = nullptr;
            o->instance = t;
          }
        MEM_LLD_UNLINK(t, &gMSTSYS->templates);
        MEM_LLD_LINK_END(t, &gMSTSYS->live);
        t->connections = 1;
        _MST_CALL_HOOK(t, MST_MSG_INSTANTIATE);
        // A fresh template of the same transcoder takes its place; its
        // sockets join the router under the lock this change holds.
        if (t->desc.flags & MST_FLAG_INSTANCE_ON_CONNECT) MST_REGISTER_TRANSCODER(t->fn, t->userWord);
      } else if (e->instance) {
        ++e->instance->connections;
      }
    }
  } else if (event == GVR_EVENT_DISCONNECT) {
    for (MST_INSTANCIATOR* e = gMSTSYS->instanciators; e; e = e->next)
      if (Touches(e, source, destination) && e->instance && e->instance->connections > 0)
        --e->instance->connections;
  }
  return 1;
}

void _MST_IDLE_TASKS(u32) {
  if (!gMSTSYS) return;
  MST_INSTANCIATOR* found = nullptr;
  for (MST_INSTANCIATOR* e = gMSTSYS->instanciators; e && !found; e = e->next)
    if (e->instance && e->instance->connections == 0) found = e;
  if (found) {
    MST_TRANSCODER* t = found->instance;
    for (MST_INSTANCIATOR* e = gMSTSYS->instanciators; e;) {
      MST_INSTANCIATOR* next = e->next;
      if (e != found && e->instance == t) RemoveEntry(e);
      e = next;
    }
    // Removed before the kill: unregistering its sockets clears their
    // crosspoints, and those events must find no entry of it.
    RemoveEntry(found);
    MEM_LLD_UNLINK(t, &gMSTSYS->live);
    Kill(t);
  }
  for (MST_TRANSCODER* t = gMSTSYS->live; t;) {
    MST_TRANSCODER* next = t->next;
    if (t->connections > 0) _MST_CALL_HOOK(t, MST_MSG_IDLE);
    t = next;
  }
}
