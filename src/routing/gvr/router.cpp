// The router: levels by flavor, numbered ports, crosspoints with their
// messages in a fixed order, delivery along crosspoints, and the
// one-second rates task.
#include <cstring>
#include <new>

#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/wind/wind.h"
#include "routing/gvr/gvr.h"
#include "routing/gvr/internal.h"

namespace {

// The router's lock, held for the scope.
struct RouterLock {
  // One thread enters this lock more than once: _GVR_ROUTER_ADD_PORT holds it while
  // _GVR_ROUTER_FIND_LEVEL_BY_FLAVOR takes it again, and hooks run under it. It has to be
  // re-entrant, and each enter needs its own leave, which the destructor gives on every return
  // path.
  explicit RouterLock(GVR_ROUTER* r) : r_(r) { ZK_ASYNC_CRITSECT_ENTER(r_->lock); }
  ~RouterLock() { ZK_ASYNC_CRITSECT_LEAVE(r_->lock); }
  RouterLock(const RouterLock&) = delete;
  RouterLock& operator=(const RouterLock&) = delete;
  GVR_ROUTER* r_;
};

bool IsDefaultId(const GVR_ROUTER* id) { return !id || id == reinterpret_cast<const GVR_ROUTER*>(intptr_t(-1)); }

GVR_PORT* FindBySocket(GVR_PORT* list, const GVR_SOCKET* s) {
  for (GVR_PORT* p = list; p; p = p->next)
    if (p->socket == s) return p;
  return nullptr;
}

GVR_PORT* FindByNumber(GVR_PORT* list, u16 number) {
  for (GVR_PORT* p = list; p; p = p->next)
    if (p->number == number) return p;
  return nullptr;
}

GVR_LEVEL* FirstLevelNumbered(GVR_ROUTER* r, u16 number) {
  for (GVR_LEVEL* l = r->levels; l; l = l->next)
    if (l->number == number) return l;
  return nullptr;
}

// The level whose list holds the port (by address only: the port may be
// gone), or null.
GVR_LEVEL* LevelOfSource(GVR_ROUTER* r, const GVR_PORT* port) {
  for (GVR_LEVEL* l = r->levels; l; l = l->next)
    if (_GVR_ROUTER_PORT_EXISTS(l->sources, port)) return l;
  return nullptr;
}

// A hook call with a peer's description (a copy may stand in for a peer
// that is going). Messages 3 carry the source's data description.
u32 CallHook(GVR_SOCKET* s, u32 message, GVR_SOCKET_DESC* peer, const _DEF_DATADESCRIPTION_* data) {
  if (!s || !s->hook) return 0;
  u32 size = DEF_DATADESCRIPTION_SIZE;
  return s->hook(message, peer, 0, const_cast<_DEF_DATADESCRIPTION_*>(data), data ? &size : nullptr, nullptr,
                 s->userWord, nullptr, 0);
}

u8 CallEventHook(GVR_ROUTER* r, GVR_SOCKET* source, GVR_SOCKET* destination, u32 event, u16 sn, u16 dn, u16 level) {
  return r->eventHook ? r->eventHook(r, source, destination, event, sn, dn, level, r->eventUser) : 1;
}

// Changes destination port d of level dl to source s (null clears it),
// under the router's lock. Any hook may remove ports or sockets: every step
// after a call checks that what it touches is still there.
void Cross(GVR_ROUTER* r, GVR_LEVEL* dl, GVR_PORT* d, GVR_PORT* s) {
  // Moving a destination from source A to source B sends, in this order: disconnected to the
  // destination, the disconnect event, destination removed to A, and disconnected to A if that was
  // its last destination; then connected to B if this is its first, the connect event, connected
  // and, if B has one, the description to the destination, and destination added to B. Setting the
  // same source again runs the whole sequence too.
  RouterLock lock(r);
  GVR_SOCKET* ds = d->socket;
  const u16 dn = d->number;
  // The destination's description, for messages whose peer it is after it
  // may have gone.
  GVR_SOCKET_DESC dDesc = ds->desc;
  // False once the destination has left its list; from then on d and ds must be left alone, and
  // dDesc stands in.
  bool dStill = true;
  if (GVR_PORT* o = d->source) {
    GVR_SOCKET* os = o->socket;
    const u16 on = o->number;
    // Released first, so a hook that unregisters the destination finds no
    // crosspoint to release again.
    d->source = nullptr;
    ds->connections.store(0, std::memory_order_relaxed);
    // With this flag cleared, the next push hands the input its new source's description before
    // any data.
    ds->state.fetch_and(~u32(GVR_STATE_DESCRIPTION_DELIVERED), std::memory_order_relaxed);
    CallHook(ds, GVR_MSG_DISCONNECTED, &os->desc, nullptr);
    if (_GVR_ROUTER_PORT_EXISTS(dl->destinations, d)) {
      CallEventHook(r, os, ds, GVR_EVENT_DISCONNECT, on, dn, dl->number);
      dStill = _GVR_ROUTER_PORT_EXISTS(dl->destinations, d);
    } else {
      dStill = false;
    }
    GVR_SOCKET_DESC* peer = dStill ? &ds->desc : &dDesc;
    // The test for a nonzero count keeps the subtraction below from wrapping past 0.
    if (LevelOfSource(r, o) && os->connections.load(std::memory_order_relaxed)) {
      CallHook(os, GVR_MSG_DEST_REMOVED, peer, nullptr);
      if (LevelOfSource(r, o)) {
        // fetch_sub gives the value before the change: a count of 2 leaves 1 and the source hears
        // nothing more, a count of 1 leaves 0 and it is told it is disconnected.
        const u16 left = u16(os->connections.fetch_sub(1, std::memory_order_relaxed) - 1);
        if (left == 0) CallHook(os, GVR_MSG_DISCONNECTED, dStill ? &ds->desc : &dDesc, nullptr);
      }
    }
  }
  if (s && !LevelOfSource(r, s)) s = nullptr;  // the source went meanwhile
  if (dStill && s) {
    // fetch_add gives the old count, so only the step from 0 to 1 tells the source it is
    // connected; further destinations bring it just the destination-added message.
    if (s->socket->connections.fetch_add(1, std::memory_order_relaxed) == 0)
      CallHook(s->socket, GVR_MSG_CONNECTED, &ds->desc, nullptr);
    dStill = _GVR_ROUTER_PORT_EXISTS(dl->destinations, d);
    if (!LevelOfSource(r, s)) s = nullptr;
  }
  if (dStill) {
    // Stored before the connect messages, so a hook that looks the crosspoint up finds it made,
    // and one that removes a port finds it to release. A destination has one source at most, hence
    // the count of 0 or 1.
    d->source = s;
    ds->connections.store(s ? 1 : 0, std::memory_order_relaxed);
    if (s) {
      GVR_SOCKET* ss = s->socket;
      CallEventHook(r, ss, ds, GVR_EVENT_CONNECT, s->number, dn, dl->number);
      if (_GVR_ROUTER_PORT_EXISTS(dl->destinations, d) && LevelOfSource(r, s)) {
        CallHook(ds, GVR_MSG_CONNECTED, &ss->desc, nullptr);
        if (_GVR_ROUTER_PORT_EXISTS(dl->destinations, d) && LevelOfSource(r, s) && ss->dataDesc.size != 0)
          CallHook(ds, GVR_MSG_DESCRIPTION, &ss->desc, &ss->dataDesc);
        if (_GVR_ROUTER_PORT_EXISTS(dl->destinations, d) && LevelOfSource(r, s))
          CallHook(ss, GVR_MSG_DEST_ADDED, &ds->desc, nullptr);
      }
    }
  }
  r->crossChanged.store(1, std::memory_order_relaxed);
}

void FreePort(GVR_ROUTER* r, GVR_PORT** list, GVR_PORT* p) {
  // The row reads the port, so it goes first. No crosspoint is released here: GVR_ROUTER_DEL_PORT
  // does that before the call, and _GVR_ROUTER_DISPOSE drops all ports together.
  _GVR_ROUTER_MONITOR_DEL_PORT(r, p);
  MEM_LLD_UNLINK(p, list);
  MEM_DISPOSE_PTR(&p);
  r->structureChanged = 1;
}

}  // namespace

u8 _GVR_ROUTER_PORT_EXISTS(const GVR_PORT* list, const GVR_PORT* port) {
  // A null port is never in a list; _GVR_ROUTER_PUSH_DATA relies on this to stop its walk at the
  // list's end.
  if (!port) return 0;
  for (const GVR_PORT* p = list; p; p = p->next)
    if (p == port) return 1;
  return 0;
}

GVR_ROUTER* GVR_ROUTER_GET(GVR_ROUTER* id) {
  if (!_GVR_INIT()) return nullptr;
  if (IsDefaultId(id)) {
    if (gGVRBASE->defaultRouter) return gGVRBASE->defaultRouter;
    return GVR_ROUTER_NEW(PStr("Built-in Router"));
  }
  // The id is only compared with the listed routers and not read through, so one that is not in
  // the list gives null.
  for (GVR_ROUTER* r = gGVRBASE->routers; r; r = r->next)
    if (r == id) return r;
  return nullptr;
}

GVR_ROUTER* GVR_ROUTER_NEW(const u8* name) {
  if (!_GVR_INIT()) return nullptr;
  void* mem = MEM_NEW_PTR(sizeof(GVR_ROUTER), MEM_FLAGS_DEFAULT);
  if (!mem) return nullptr;
  auto* r = new (mem) GVR_ROUTER{};
  r->lock = ZK_ASYNC_CRITSECT_CREATE();
  if (name) STR_COPY_MAX(r->name, name, 63);
  // Linked before the window is made; if that fails, _GVR_ROUTER_DISPOSE unlinks the router again
  // and gives up its place as default.
  MEM_LLD_LINK_BEFORE(r, &gGVRBASE->routers);
  if (!gGVRBASE->defaultRouter) gGVRBASE->defaultRouter = r;
  r->window = ZK_WIND_NEW_EXT(GVR_STATUS_LAYOUT, GVR_STATUS_VIEW_FLAGS, _GVR_ROUTER_MONITOR_HOOK, uintptr_t(r), 0, nullptr,
                              GVR_STATUS_CLASS);
  if (!r->window || !r->lock) {
    _GVR_ROUTER_DISPOSE(r);
    return nullptr;
  }
  // The task gets a cookie, not the router's address, so a run after _GVR_ROUTER_DISPOSE has
  // unregistered it finds no router.
  r->cookie = ZK_ASYNC_REGISTER_COOKIE(r);
  ZKD second{};
  second.seconds = 1;
  ZK_ASYNC_NEW_INTERVAL(&r->task, 0, &second, _GVR_ROUTER_TASKS, r->cookie);
  ZK_WIND_SET_PROPERTY(r->window, 11, 0, r->name);
  ZK_WIND_SHOW_PREFERED(r->window);
  return r;
}

// Window, task and cookie go first, because the drawing and the rates task read the levels and
// ports freed below. The crosspoints are dropped with their ports, without a call to any socket's
// hook.
void _GVR_ROUTER_DISPOSE(GVR_ROUTER* r) {
  if (!r || !gGVRBASE) return;
  if (r->window) ZK_WIND_KILL(r->window);  // its closing kills the tree
  r->window = nullptr;
  if (r->task && _ZK_ASYNC_IN_LIST(r->task)) _ZK_ASYNC_REMOVE(r->task);
  if (r->cookie) ZK_ASYNC_UNREGISTER_COOKIE(r->cookie);
  while (GVR_LEVEL* l = r->levels) {
    while (GVR_PORT* p = l->sources) FreePort(r, &l->sources, p);
    while (GVR_PORT* p = l->destinations) FreePort(r, &l->destinations, p);
    MEM_LLD_UNLINK(l, &r->levels);
    MEM_DISPOSE_PTR(&l);
  }
  MEM_LLD_UNLINK(r, &gGVRBASE->routers);
  if (gGVRBASE->defaultRouter == r) gGVRBASE->defaultRouter = nullptr;
  ZK_ASYNC_CRITSECT_DISPOSE(&r->lock);
  r->~GVR_ROUTER();
  MEM_DISPOSE_PTR(&r);
}

// Finds or creates, so a lookup for a new flavor adds an empty level and its rows. Null means no
// router or no memory.
GVR_LEVEL* _GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(GVR_ROUTER* r, u32 flavor) {
  if (!r) return nullptr;
  RouterLock lock(r);
  for (GVR_LEVEL* l = r->levels; l; l = l->next)
    if (l->flavor == flavor) return l;
  auto* l = static_cast<GVR_LEVEL*>(MEM_NEW_PTR(sizeof(GVR_LEVEL), MEM_FLAGS_DEFAULT));
  if (!l) return nullptr;
  l->flavor = flavor;
  // The level's number is the flavor's index cut to 16 bits, and stays 0 if the lookup sets none.
  u32 index = 0;
  DEF_DATAFORMATS_TYPE2IDX(flavor, &index);
  l->number = u16(index);
  Str255 name{};
  DEF_DATAFORMATS_TYPE2NAME(flavor, nullptr, name);
  STR_COPY_MAX(l->name, name, 63);
  MEM_LLD_LINK_END(l, &r->levels);
  _GVR_ROUTER_MONITOR_ADD_LEVEL(r, l);
  r->structureChanged = 1;
  return l;
}

u8 _GVR_ROUTER_ADD_PORT(GVR_ROUTER* r, GVR_SOCKET* s, u16* port, u16* level) {
  if (!r || !s) return 0;
  RouterLock lock(r);
  GVR_LEVEL* l = _GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(r, s->desc.flavor);
  if (!l) return 0;
  const bool source = s->direction == GVR_DIR_OUTPUT;
  GVR_PORT** list = source ? &l->sources : &l->destinations;
  GVR_PORT* p = FindBySocket(*list, s);
  if (!p) {
    p = static_cast<GVR_PORT*>(MEM_NEW_PTR(sizeof(GVR_PORT), MEM_FLAGS_DEFAULT));
    if (!p) return 0;
    p->socket = s;
    // Takes the lowest free number: with 1, 2 and 4 in use the new port gets 3, though it stands
    // last in the list. Sources and destinations count separately, and 0 stays free to mean no
    // source.
    p->number = 1;
    while (FindByNumber(*list, p->number)) ++p->number;
    MEM_LLD_LINK_END(p, list);
    _GVR_ROUTER_MONITOR_ADD_PORT(r, l, p, source);
    r->structureChanged = 1;
  }
  if (port) *port = p->number;
  if (level) *level = l->number;
  return 1;
}

u8 GVR_ROUTER_ADD_PORT(GVR_ROUTER* r, GVR_SOCKET* s, u16* port, u16* level) {
  return _GVR_ROUTER_ADD_PORT(r, s, port, level);
}

u8 GVR_ROUTER_DEL_PORT(GVR_SOCKET* s) {
  if (!s || !gGVRBASE) return 0;
  // Turns 0 only when a router has no level for the flavor and none can be made; a socket that is
  // not a port there still counts as success.
  u8 ok = 1;
  for (GVR_ROUTER* r = gGVRBASE->routers; r; r = r->next) {
    RouterLock lock(r);
    GVR_LEVEL* l = _GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(r, s->desc.flavor);
    if (!l) {
      ok = 0;
      continue;
    }
    const bool source = s->direction == GVR_DIR_OUTPUT;
    GVR_PORT** list = source ? &l->sources : &l->destinations;
    GVR_PORT* p = FindBySocket(*list, s);
    if (!p) continue;
    if (source) {
      // Every destination fed by the port, level by level, in list order;
      // the walk starts over after each change, since hooks may change the
      // lists.
      for (bool again = true; again;) {
        again = false;
        // All levels are searched, since GVR_ROUTER_SET_CROSS_BY_SOCKETS can feed a destination on
        // another level. With two fed destinations, and hooks that change nothing, the outer loop
        // runs three times, the last finding none.
        for (GVR_LEVEL* dl = r->levels; dl && !again; dl = dl->next)
          for (GVR_PORT* d = dl->destinations; d; d = d->next)
            if (d->source == p) {
              Cross(r, dl, d, nullptr);
              again = true;
              break;
            }
      }
    } else if (p->source) {
      Cross(r, l, p, nullptr);
    }
    // A hook called by Cross may have removed this port already, and freeing it again would
    // corrupt the heap.
    if (_GVR_ROUTER_PORT_EXISTS(*list, p)) FreePort(r, list, p);
  }
  return ok;
}

u8 GVR_ROUTER_ADD_EVENT_HOOK(GVR_ROUTER* id, GVR_ROUTER_EVENT_HOOK hook, uintptr_t userWord) {
  GVR_ROUTER* r = GVR_ROUTER_GET(id);
  if (!r) return 0;
  RouterLock lock(r);
  r->eventHook = hook;
  r->eventUser = userWord;
  return 1;
}

u8 GVR_ROUTER_SET_CROSS(GVR_ROUTER* id, u16 source, u16 destination, u16 level) {
  GVR_ROUTER* r = GVR_ROUTER_GET(id);
  if (!r) return 0;
  RouterLock lock(r);
  GVR_LEVEL* l = FirstLevelNumbered(r, level);
  if (!l) return 0;
  GVR_PORT* s = nullptr;
  // Source 0 leaves s null and clears the crosspoint; any other number must exist on this level,
  // or the old crosspoint stays as it is.
  if (source && !(s = FindByNumber(l->sources, source))) return 0;
  GVR_PORT* d = FindByNumber(l->destinations, destination);
  if (!d) return 0;
  Cross(r, l, d, s);
  return 1;
}

u8 GVR_ROUTER_SET_CROSS_BY_SOCKETS(GVR_ROUTER* id, GVR_SOCKET* source, GVR_SOCKET* destination) {
  GVR_ROUTER* r = GVR_ROUTER_GET(id);
  if (!r || !destination) return 0;
  RouterLock lock(r);
  GVR_PORT* s = nullptr;
  if (source) {
    // The source may sit on any level, so a crosspoint made here can join two flavors, which
    // GVR_ROUTER_SET_CROSS cannot do.
    for (GVR_LEVEL* l = r->levels; l && !s; l = l->next) s = FindBySocket(l->sources, source);
    if (!s) return 0;
  }
  GVR_PORT* d = nullptr;
  GVR_LEVEL* dl = r->levels;
  for (; dl; dl = dl->next)
    if ((d = FindBySocket(dl->destinations, destination))) break;
  if (!d) return 0;
  Cross(r, dl, d, s);
  return 1;
}

GVR_SOCKET* GVR_ROUTER_GET_CROSS(GVR_ROUTER* id, u16* source, u16 destination, u16 level) {
  if (source) *source = 0;
  GVR_ROUTER* r = GVR_ROUTER_GET(id);
  if (!r) return nullptr;
  for (GVR_LEVEL* l = r->levels; l; l = l->next) {
    if (l->number != level) continue;
    for (GVR_PORT* d = l->destinations; d; d = d->next) {
      if (d->number != destination || !d->source) continue;
      // Port numbers count per level, so a source on another level is reported as 0, while its
      // socket is still returned.
      if (source && _GVR_ROUTER_PORT_EXISTS(l->sources, d->source)) *source = d->source->number;
      return d->source->socket;
    }
  }
  return nullptr;
}

u8 GVR_ROUTER_PUSH_WITHOUT_SOCKET(u16 level, u16 destination, const void* data, u32 size, u32 flags,
                                  MEM_OBJ* buffer, const void* time) {
  if (!gGVRBASE || !gGVRBASE->defaultRouter) return 0;
  GVR_ROUTER* r = gGVRBASE->defaultRouter;
  for (GVR_LEVEL* l = r->levels; l; l = l->next) {
    if (l->number != level) continue;
    for (GVR_PORT* d = l->destinations; d; d = d->next) {
      GVR_SOCKET* s = d->socket;
      if (d->number != destination || !s->hook) continue;
      if (time) {
        std::memcpy(s->desc.pushTime, time, sizeof s->desc.pushTime);
        flags |= GVR_PUSH_HAS_TIME;
      }
      u32 n = size;
      // A description goes through even in overflow. Data is held back from an overflow-capable
      // input that is in overflow, and the answer is still 1, which means only that the input was
      // found.
      if (flags & GVR_PUSH_IS_DESCRIPTION) {
        s->hook(GVR_MSG_DESCRIPTION, &s->desc, flags, const_cast<void*>(data), &n, buffer, s->userWord, time, 0);
      } else if (!((s->flags.load(std::memory_order_relaxed) & GVR_FLAG_OVERFLOW_CAPABLE) &&
                   (s->state.load(std::memory_order_relaxed) & GVR_STATE_OVERFLOW))) {
        s->hook(GVR_MSG_DATA, &s->desc, flags, const_cast<void*>(data), &n, buffer, s->userWord, time, 0);
      }
      return 1;
    }
  }
  return 0;
}

GVR_ROUTER* _GVR_ROUTER_LOCK_HOLDER(const GVR_SOCKET* s) {
  if (!gGVRBASE) return nullptr;
  for (GVR_ROUTER* r = gGVRBASE->routers; r; r = r->next) {
    // On a match the function returns with this router's lock still held, and the caller must
    // leave it; on no match each lock has been left again.
    ZK_ASYNC_CRITSECT_ENTER(r->lock);
    for (GVR_LEVEL* l = r->levels; l; l = l->next)
      if (FindBySocket(l->sources, s)) return r;
    ZK_ASYNC_CRITSECT_LEAVE(r->lock);
  }
  return nullptr;
}

// The inputs' hooks run inside this call, under the lock that _GVR_ROUTER_LOCK_HOLDER took and the
// end of the function leaves. The answer is 1 once a connected input was reached, even if its data
// was held back for want of a description.
u8 _GVR_ROUTER_PUSH_DATA(GVR_SOCKET* out, void* data, u32 size, u32 flags, MEM_OBJ* buffer, const void* time,
                         u32 pushWord, const MEDIA_FRAME_METADATA* metadata,
                         const _DEF_DATADESCRIPTION_* description) {
  GVR_ROUTER* r = _GVR_ROUTER_LOCK_HOLDER(out);
  bool changed = false;
  if (description && description != &out->dataDesc &&
      std::memcmp(description, &out->dataDesc, sizeof out->dataDesc) != 0) {
    std::memcpy(&out->dataDesc, description, sizeof out->dataDesc);
    changed = true;
  }
  if (!r) return 0;
  GVR_LEVEL* l = nullptr;
  GVR_PORT* p = nullptr;
  for (l = r->levels; l && !(p = FindBySocket(l->sources, out)); l = l->next) {
  }
  u8 took = 0;
  // The output's own level first, then the others in creation order: a
  // crosspoint made by sockets joins an input of another flavor's level,
  // and it is fed all the same. Levels live to the end of the process, so
  // a hook cannot take one away.
  auto walk = [&](GVR_LEVEL* dl) {
    GVR_PORT* d = dl->destinations;
    while (d) {
      // Read before the hooks run, since one of them may free d.
      GVR_PORT* next = d->next;
      GVR_SOCKET* in = d->socket;
      if (d->source == p && in->hook &&
          !((in->flags.load(std::memory_order_relaxed) & GVR_FLAG_OVERFLOW_CAPABLE) &&
            (in->state.load(std::memory_order_relaxed) & GVR_STATE_OVERFLOW))) {
        if (changed || !(in->state.load(std::memory_order_relaxed) & GVR_STATE_DESCRIPTION_DELIVERED)) {
          // Without a stored description a clear delivered flag stays clear, and the test further
          // down then holds the data back.
          if (out->dataDesc.size != 0) {
            in->state.fetch_or(GVR_STATE_DESCRIPTION_DELIVERED, std::memory_order_relaxed);
            u32 n = DEF_DATADESCRIPTION_SIZE;
            in->hook(GVR_MSG_DESCRIPTION, &in->desc, flags, &out->dataDesc, &n, nullptr, in->userWord, nullptr, 0);
          }
          if (changed) flags |= GVR_PUSH_DESCRIPTION_CHANGED;
        }
        if (_GVR_ROUTER_PORT_EXISTS(dl->destinations, d) && _GVR_ROUTER_PORT_EXISTS(l->sources, p)) {
          in->desc.pushMetadata = metadata;
          in->desc.pushDescription = description;
          if (description) flags |= GVR_PUSH_HAS_DESCRIPTION;
          if (metadata) flags |= GVR_PUSH_HAS_METADATA;
          if (time) {
            std::memcpy(in->desc.pushTime, time, sizeof in->desc.pushTime);
            flags |= GVR_PUSH_HAS_TIME;
          }
          took = 1;
          if (in->state.load(std::memory_order_relaxed) & GVR_STATE_DESCRIPTION_DELIVERED) {
            out->deliveries.fetch_add(1, std::memory_order_relaxed);
            u32 n = size;
            in->hook(GVR_MSG_DATA, &in->desc, flags, data, &n, buffer, in->userWord, time, pushWord);
          }
        }
      }
      // A hook may have changed the lists: go on only from ports still there.
      if (!_GVR_ROUTER_PORT_EXISTS(l->sources, p) || !_GVR_ROUTER_PORT_EXISTS(dl->destinations, next)) break;
      d = next;
    }
  };
  walk(l);
  for (GVR_LEVEL* dl = r->levels; dl && _GVR_ROUTER_PORT_EXISTS(l->sources, p); dl = dl->next)
    if (dl != l) walk(dl);
  ZK_ASYNC_CRITSECT_LEAVE(r->lock);
  return took;
}

void _GVR_ROUTER_TASKS(i32 status, u32 refcon) {
  if (status) return;
  auto* r = static_cast<GVR_ROUTER*>(ZK_ASYNC_FIND_COOKIE(refcon));
  if (!r || !r->window) return;
  for (GVR_LEVEL* l = r->levels; l; l = l->next)
    for (GVR_PORT* p = l->sources; p; p = p->next) {
      GVR_SOCKET* s = p->socket;
      // Read and reset in one step, so bytes counted by another thread at that moment go into this
      // second or the next and are not lost.
      const u32 now = s->bytesThisSecond.exchange(0, std::memory_order_relaxed);
      // A steady rate asks for no redraw: 500 after 500 leaves the flag alone, 0 after 500 sets
      // it.
      if (s->bytesLastSecond.exchange(now, std::memory_order_relaxed) != now)
        r->ratesChanged.store(1, std::memory_order_relaxed);
    }
}

u8 GVR_SOCKET_FIND_INDEX(GVR_SOCKET* s, GVR_ROUTER* id, u16* port, u16* level) {
  GVR_ROUTER* r = GVR_ROUTER_GET(id);
  if (!r || !s) return 0;
  RouterLock lock(r);
  // The level is made if the flavor has none, yet for a socket without a port here both outputs
  // are 0.
  GVR_LEVEL* l = _GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(r, s->desc.flavor);
  GVR_PORT* p = l ? FindBySocket(s->direction == GVR_DIR_OUTPUT ? l->sources : l->destinations, s) : nullptr;
  if (port) *port = p ? p->number : 0;
  if (level) *level = p ? l->number : 0;
  return p ? 1 : 0;
}
