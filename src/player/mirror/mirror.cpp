// The mirrored device: its commands, the players' answers, the status of
// the active player, the scan for stray clips and the 5-second poll.
#include "player/mirror/internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/objurl/objurl.h"
#include "core/str/str.h"

namespace {

constexpr u32 kHandleKind = FOURCC("MIRA");
constexpr u16 kMapSize = QLX_MIRROR_MAP_SIZE;
constexpr u16 kChainLimit = 16;
constexpr u32 kPending = 0xFFFFFFFFu;

u32 Ahead(u32 seconds) { return _QLX_TICKS() + seconds * QLX_TICKS_PER_SECOND; }

}  // namespace

QLX_MIRROR_STATE* _QLX_MIRROR_STATE_OF(const QLX_DEV* dev) {
  // main is compared first because driverState is an untyped pointer whose content depends on the
  // driver. A null dev gives null, so callers can pass the result of _QLX_DEV_FIND straight in.
  return dev && dev->main == _QLX_DEV_MAIN_MIRRORED ? static_cast<QLX_MIRROR_STATE*>(dev->driverState) : nullptr;
}

namespace {

QLX_MIRROR_STATE* State(const QLX_DEV* dev) { return _QLX_MIRROR_STATE_OF(dev); }
u32 PlayerId(const QLX_MIRROR_STATE* m, u16 p) { return p ? m->s.backup : m->s.main; }
int Which(const QLX_MIRROR_STATE* m, u32 device) { return device == m->s.main ? 0 : device == m->s.backup ? 1 : -1; }
// For these two commands the answer's data is a block that changes hands, and whoever ends up with
// it must free it. Other data is borrowed for the length of the call and is copied if it has to be
// kept.
bool OwnsBlock(u16 command) { return command == QLX_CMD_CLIPLIST || command == QLX_CMD_PROPERTIES; }

void Log(const char* what, i32 code, const u8* text) {
  ZK_CORE_MESSAGE(PStr(what), code, text ? text : PStr(""), PStr("QLX"), 0, 1);
}

void ReadSettings(const DEVSETUP* setup, QLX_MIRROR_SETTINGS* out) { std::memcpy(out, setup->driver, sizeof *out); }

// Copies the active player's transport state into the mirrored status.
void TakeStatus(QLX_DEV* dev, const DEVSTATUS& st) {
  // condition is not copied, since Offline works it out from both players.
  DEVSTATUS& s = dev->status;
  s.status = st.status;
  s.speed = st.speed;
  s.position = st.position;
  s.time2 = st.time2;
  s.time3 = st.time3;
  s.in = st.in;
  s.out = st.out;
  s.driverWord16 = st.driverWord16;
  s.driverWord40 = st.driverWord40;
  s.driverWord44 = st.driverWord44;
  dev->statusChanged = 1;
}

void TakeDescription(QLX_DEV* dev, const DEVDESC& d) {
  DEVDESC& m = dev->desc;
  m.kindFlags = d.kindFlags;
  m.capabilities = d.capabilities;
  m.clipFlags = d.clipFlags;
  // An open clip takes a map entry, so a player that offers 32 play clips is announced with 20,
  // and one that offers 8 with 8.
  m.maxPlayClips = std::min<u16>(d.maxPlayClips, kMapSize);
  m.maxRecordClips = d.maxRecordClips;
  std::memcpy(m.formats, d.formats, sizeof m.formats);
  dev->descChanged = 1;
}

// Drops an action's kept data, its vector entry and its handle together. A block already handed
// over belongs to its receiver and is left alone, while a private copy is freed even after it was
// handed on. With the handle gone, a late answer finds no action. x is deleted, so the caller must
// not use it afterwards.
void Free(QLX_MIRROR_STATE* m, QLX_MIRROR_ACTION* x) {
  for (u16 p = 0; p < 2; ++p)
    if (x->data[p] && !(x->handed[p] && OwnsBlock(x->command))) MEM_DISPOSE_PTR(&x->data[p]);
  m->actions.erase(std::remove(m->actions.begin(), m->actions.end(), x), m->actions.end());
  QLX_HANDLE_FREE(x->handle);
  delete x;
}

// Both answers are in, or the time is up.
void Reply(QLX_DEV* dev, QLX_MIRROR_STATE* m, QLX_MIRROR_ACTION* x) {
  // done may already be set by an earlier good answer or by a command both players refused; the
  // layer must not be given a second completion.
  if (!x->done) {
    x->done = 1;
    // A result of 0 is success, 1 means no answer yet, and other values are failures. The main's
    // answer wins when both are good: {0, 0} gives 0, {-1, 0} gives 1, and {-1, 1} after a timeout
    // gives -1.
    const int good = x->result[0] == 0 ? 0 : x->result[1] == 0 ? 1 : -1;
    const u32 handle = x->handle, self = x->device;
    if (good >= 0) {
      x->handed[good] = 1;
      _QLX_DEV_CONTROL_END(dev, 0, x->clipRef, x->data[good], x->size[good]);
    } else {
      _QLX_DEV_CONTROL_END(dev, -1, x->clipRef, nullptr, 0);
    }
    // The completion may have closed or disposed the device, and with it
    // this action.
    dev = _QLX_DEV_FIND(nullptr, self, 0);
    // handle and self were copied before the completion because x may be freed inside it. The
    // handle lookup tells whether x is still alive.
    if (!QLX_HANDLE_GET(handle, kHandleKind) || !(m = State(dev))) return;
  }
  const u16 a = m->active, o = u16(1 - a);
  u16 next = a;
  // The other player takes over when the active one failed or stayed silent and the other
  // succeeded; the main takes over again once both succeed. Active 0 with {1, 0} gives 1, active 1
  // with {0, 0} gives 0, and {-1, -1} changes nothing.
  if (x->result[a] != 0 && x->result[o] == 0) next = o;
  else if (x->result[a] == 0 && a == 1 && x->result[0] == 0) next = 0;
  if (next != a) {
    m->active = next;
    m->paneChanged[0] = m->paneChanged[1] = 1;
    TakeStatus(dev, m->last[next]);
    DEVDESC d;
    if (QLX_DESCRIBE(PlayerId(m, next), &d)) TakeDescription(dev, d);
  }
  // The map entry is released here, with both answers in or the time up, and not at the first
  // answer, because the second answer still has to find it by its key.
  if ((x->command == QLX_CMD_CLOSE_PLAY || x->command == QLX_CMD_CLOSE_RECORD) && x->clipRef)
    for (QLX_MIRROR_MAP_ENTRY& e : m->map)
      if (e.key[0] == x->clipRef) e = QLX_MIRROR_MAP_ENTRY{};
  Free(m, x);
}

// Ends every action in progress with -1 and frees them (close, restart).
void EndAll(QLX_DEV* dev, QLX_MIRROR_STATE* m) {
  while (!m->actions.empty()) {
    // Free takes x out of the vector, so the next turn finds a different action at the front and
    // the loop comes to an end.
    QLX_MIRROR_ACTION* x = m->actions.front();
    if (!x->done) {
      x->done = 1;
      _QLX_DEV_CONTROL_END(dev, -1, x->clipRef, nullptr, 0);
    }
    Free(m, x);
  }
}

void Scan(QLX_DEV* dev, QLX_MIRROR_STATE* m, u16 p, const DEVSTATUS& st) {
  // A clip on its way in or out would look like a stray one, so nothing is scanned while an action
  // is in progress. A play command arms the scan and delays it by 10 seconds.
  if (!m->actions.empty() || !m->scanArmed[p] || !_QLX_PASSED(m->scanDeadline[p])) return;
  const u16 n = std::min<u16>(st.playClipCount, 20);
  for (u16 i = 0; i < n; ++i) {
    const CLIPSTATUS& c = st.playClips[i];
    u8 name[64];
    STR_COPY_MAX(name, c.name, 63);
    if (c.ref == 0 || c.ref == kPending) {
      Log("Skipping Scan", i32(c.ref), name);
      continue;
    }
    bool known = false;
    for (const QLX_MIRROR_MAP_ENTRY& e : m->map)
      if (e.key[p] && e.ref[p] == c.ref) known = true;
    // A clip that is not in the map still counts as known when its name matches a play clip this
    // device has open.
    for (QLX_OPENCLIP* own = dev->clips; own && !known; own = own->next)
      if (!own->record && STR_COMPARE(own->clipSpec.name, name) == 0) known = true;
    if (known) continue;
    Log("Clip should not be opened in device", i32(c.ref), name);
    QLX_CONTROL(PlayerId(m, p), QLX_CMD_CLOSE_PLAY, c.ref, nullptr, nullptr, nullptr, 0);
    // One clip is closed per pass, and the scan stays armed for another look 5 seconds later. It
    // is disarmed by a pass that finds nothing to close.
    m->scanDeadline[p] = Ahead(5);
    return;
  }
  m->scanArmed[p] = 0;
}

void Offline(QLX_DEV* dev, const QLX_MIRROR_STATE* m) {
  const bool a = m->last[0].condition & QLX_COND_OFFLINE, b = m->last[1].condition & QLX_COND_OFFLINE;
  // Offline is set when both players are, and the half state when exactly one is; two equal
  // players clear the half state.
  _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_OFFLINE, a && b);
  _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_HALF_OFFLINE, a != b);
}

u32 Open(QLX_DEV* dev) {
  QLX_MIRROR_SETTINGS s;
  ReadSettings(&dev->setup, &s);
  if (!_QLX_MIRROR_SETTINGS_OK(dev->setup.id, &s)) {
    ZK_CORE_MESSAGE(PStr("Mirrored device refused: it would drive itself or one player twice"), -1, dev->setup.name,
                    PStr("QLX"), 0, ZK_MSG_LEVEL_ERROR);
    return 0;
  }
  QLX_MIRROR_STATE* m = new QLX_MIRROR_STATE{};
  m->s = s;
  m->pollDeadline = Ahead(3);
  // Set before the hooks are added, since _QLX_DEV_STATUS_HOOK reaches the state through the
  // device. A hook that cannot be added leaves hooked at 0, and Idle tries again at each poll.
  dev->driverState = m;
  for (u16 p = 0; p < 2; ++p) {
    QLX_GET_STATUS(PlayerId(m, p), &m->last[p]);
    m->hooked[p] = QLX_ADD_STATUS_HOOK(PlayerId(m, p), _QLX_DEV_STATUS_HOOK, dev->setup.id);
  }
  _QLX_MIRROR_WINDOW_OPEN(dev, m);
  return 1;
}

void Close(QLX_DEV* dev) {
  QLX_MIRROR_STATE* m = State(dev);
  if (!m) return;
  // The window and the actions go while the state is still attached. The hooks are removed and
  // driverState is cleared before the delete, so that no status call reaches freed memory.
  _QLX_MIRROR_WINDOW_CLOSE(m);
  EndAll(dev, m);
  for (u16 p = 0; p < 2; ++p)
    if (m->hooked[p]) QLX_DEL_STATUS_HOOK(PlayerId(m, p), _QLX_DEV_STATUS_HOOK, dev->setup.id);
  dev->driverState = nullptr;
  delete m;
}

void Idle(QLX_DEV* dev) {
  QLX_MIRROR_STATE* m = State(dev);
  if (!m) return;
  if (_QLX_PASSED(m->pollDeadline)) {
    m->pollDeadline = Ahead(5);
    const u32 self = dev->setup.id;
    for (u16 p = 0; p < 2; ++p) {
      const u32 id = PlayerId(m, p);
      if (!m->hooked[p]) m->hooked[p] = QLX_ADD_STATUS_HOOK(id, _QLX_DEV_STATUS_HOOK, self);
      DEVSTATUS st;
      DEVDESC d;
      const bool haveStatus = QLX_GET_STATUS(id, &st), haveDesc = QLX_DESCRIBE(id, &d);
      // The poll feeds the same function a player's own report goes through, which also covers a
      // player whose hook could not be added. That function can send a close command from Scan, so
      // the state is fetched again before the next player.
      if (haveStatus || haveDesc) _QLX_DEV_STATUS_HOOK(id, haveStatus ? &st : nullptr, haveDesc ? &d : nullptr, self);
      if (!(m = State(_QLX_DEV_FIND(nullptr, self, 0)))) return;
    }
  }
  for (QLX_MIRROR_ACTION* x : m->actions) {
    if (!_QLX_PASSED(x->deadline)) continue;
    Log("Cmd Timeout on one response", x->command, dev->setup.name);
    // Reply frees x and changes the vector the loop runs over, so the loop must stop after it;
    // another expired action waits for the next idle call. A player still silent keeps result 1,
    // which Reply does not count as success.
    Reply(dev, m, x);
    break;
  }
}

// The command's argument as the layer's own action holds it.
const void* Argument(ACTION* a, const PROP** prop) {
  switch (a->command) {
    case 1: case 8: case 16: case 23: return &a->clipSpec;
    case 4: case 11: case 26: return &a->selection;
    case 5: case 9: return &a->speed;
    case 10: case 20: return &a->arg16;
    case 14: case 15: return &a->timedArg;
    case 24: return a->text;
    case 25: return a->arg8;
    case 27: case 28: return *prop = static_cast<const PROP*>(a->prop), a->prop;
    default: return nullptr;
  }
}

}  // namespace

u8 _QLX_MIRROR_SETTINGS_OK(u32 self, const QLX_MIRROR_SETTINGS* s) {
  if (!s->main || !s->backup || s->main == s->backup || s->main == self || s->backup == self) return 0;
  // A mirrored device among the players must not lead back here.
  std::vector<u32> todo{s->main, s->backup};
  for (u16 steps = 0; !todo.empty(); ++steps) {
    // Walks the mirrors with a stack of ids. With self 5 and players 8 and 9, where 9 mirrors 5
    // and 7, the walk takes 9, pushes 5 and 7, passes 7 and refuses at 5. An 18th id is refused
    // too, which ends a walk round a loop that does not contain self.
    if (steps > kChainLimit) return 0;
    const u32 id = todo.back();
    todo.pop_back();
    if (id == self) return 0;
    const QLX_DEV* d = _QLX_DEV_FIND(nullptr, id, 0);
    // An id without a device, such as the dialog's filler, ends its branch here, and so does a
    // device of another type.
    if (!d || d->setup.type != QLX_TYPE_MIRRORED) continue;
    QLX_MIRROR_SETTINGS inner;
    ReadSettings(&d->setup, &inner);
    todo.push_back(inner.main);
    todo.push_back(inner.backup);
  }
  return 1;
}

u16 _QLX_MIRROR_ACTIVE(const QLX_DEV* dev) {
  const QLX_MIRROR_STATE* m = State(dev);
  return m ? m->active : 0xFFFF;
}

u8 _QLX_MIRROR_MAPPED(const QLX_DEV* dev, u32 clipRef, u32* mainRef, u32* backupRef) {
  const QLX_MIRROR_STATE* m = State(dev);
  // The two outputs are written on success alone. A returned ref may still be kPending, or 0 after
  // a failed open.
  if (!m || !clipRef) return 0;
  for (const QLX_MIRROR_MAP_ENTRY& e : m->map)
    if (e.key[0] == clipRef) {
      *mainRef = e.ref[0];
      *backupRef = e.ref[1];
      return 1;
    }
  return 0;
}

void _QLX_MIRROR_REGISTER() {
  const QLX_DRIVER d{_QLX_DEV_MAIN_MIRRORED, _QLX_DEV_CONTROL_MIRRORED, nullptr, nullptr};
  QLX_REGISTER_DRIVER(QLX_TYPE_MIRRORED, &d);
}

u32 _QLX_DEV_MAIN_MIRRORED(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN:
      return Open(dev);
    case QLX_MAIN_CLOSE:
      Close(dev);
      return 1;
    case QLX_MAIN_IDLE:
      Idle(dev);
      return 1;
    case QLX_MAIN_DEFAULTS: {
      DEVTIMING& t = static_cast<DEVSETUP*>(data)->timing;
      t.timedPlayLatency = t.playLatency = t.recStartLatency = t.recStopLatency = SMPTE_MAKE(0, 0, 0, 2);
      t.searchDuration = SMPTE_MAKE(0, 0, 0, 10);
      t.openPlayDuration = t.openRecordDuration = SMPTE_MAKE(0, 0, 2, 0);
      return 1;
    }
    case QLX_MAIN_DIALOG:
      return _QLX_DEV_MAIN_MIRRORED_DLG(dev, static_cast<DEVSETUP*>(data));
    case QLX_MAIN_RESTART:
      // Close ends the actions in progress with -1, and Open reads the settings again, so changed
      // settings take effect here.
      Close(dev);
      return Open(dev);
    case QLX_MAIN_DESCRIBE: {
      DEVDESC* d = static_cast<DEVDESC*>(data);
      QLX_MIRROR_SETTINGS s;
      ReadSettings(&dev->setup, &s);
      const QLX_MIRROR_STATE* m = State(dev);
      DEVDESC active;
      if (QLX_DESCRIBE(m && m->active ? s.backup : s.main, &active)) {
        d->kindFlags = active.kindFlags;
        d->capabilities = active.capabilities;
        d->clipFlags = active.clipFlags;
        d->maxRecordClips = active.maxRecordClips;
        std::memcpy(d->formats, active.formats, sizeof d->formats);
      }
      d->maxPlayClips = kMapSize;
      STR_COPY(d->shownName, PStr("Mirrored Device"));
      return 1;
    }
    case QLX_MAIN_ABORT:
      return 1;
    default:
      return 0;
  }
}

u8 _QLX_DEV_CONTROL_MIRRORED(QLX_DEV* dev, ACTION* a) {
  QLX_MIRROR_STATE* m = State(dev);
  if (!m) return 0;
  auto* x = new QLX_MIRROR_ACTION{};
  // The players are given this handle and not the pointer, so an answer that comes after x is
  // freed can be recognised.
  x->handle = QLX_HANDLE_NEW(x, kHandleKind);
  x->device = dev->setup.id;
  x->activeId = PlayerId(m, m->active);
  x->clipRef = a->clipRef;
  x->command = a->command;
  x->deadline = Ahead(5);
  m->actions.push_back(x);
  const u16 cmd = a->command;
  QLX_MIRROR_MAP_ENTRY* slot = nullptr;
  if (a->clipRef) {
    for (QLX_MIRROR_MAP_ENTRY& e : m->map) {
      // An open takes the first free entry; other commands look for the entry of their own clip.
      if ((cmd == QLX_CMD_OPEN_PLAY || cmd == QLX_CMD_OPEN_RECORD) ? e.key[0] == 0 : e.key[0] == a->clipRef) {
        slot = &e;
        break;
      }
    }
    // Filled in before anything is sent, because a player may answer within QLX_CONTROL and the
    // completion finds the entry by its key.
    if (slot && (cmd == QLX_CMD_OPEN_PLAY || cmd == QLX_CMD_OPEN_RECORD)) *slot = QLX_MIRROR_MAP_ENTRY{{a->clipRef, a->clipRef}, {kPending, kPending}};
  }
  if (cmd == 1 || cmd == 16 || cmd == 20 || cmd == 23) x->deadline = Ahead(10);
  const PROP* prop = nullptr;
  const void* argument = Argument(a, &prop);
  const u32 self = dev->setup.id, handle = x->handle;
  x->outstanding = 2;
  // Keeps the completion from freeing x while the loop still uses it. If both players answer
  // within QLX_CONTROL, outstanding is already 0 after the loop, and Reply runs from here instead.
  x->sending = 1;
  x->result[0] = x->result[1] = 1;
  u16 accepted = 0;
  for (u16 p = 0; p < 2; ++p) {
    const u32 ref = slot && cmd != QLX_CMD_OPEN_PLAY && cmd != QLX_CMD_OPEN_RECORD ? slot->ref[p] : 0;
    const void* arg = argument;
    CLIPSPEC replaced;
    const u8* volume = p ? m->s.backupVolume : m->s.mainVolume;
    // volume[0] is the length, so a replacement of 1 to 63 characters counts. The volume is
    // changed in a copy, because the other player must start from the URL as it was given.
    if (cmd == QLX_CMD_OPEN_PLAY && (a->clipSpec.flags & QLX_CLIP_URL) && volume[0] && volume[0] < 64) {
      replaced = a->clipSpec;
      replaced.url[sizeof replaced.url - 1] = 0;
      Str255 old{};
      if (ZK_FS_OBJ_OBJURL_GET_VAL(replaced.url, ZK_OBJURL_VOLUME, 0, old)) {
        Log("Replaced Volume URL", 0, old);
        ZK_FS_OBJ_OBJURL_SET_VAL(replaced.url, ZK_OBJURL_VOLUME, volume, sizeof replaced.url);
      }
      arg = &replaced;
    }
    if (cmd == QLX_CMD_PLAY) {
      m->scanArmed[p] = 1;
      m->scanDeadline[p] = Ahead(10);
    }
    const bool ok = QLX_CONTROL(PlayerId(m, p), cmd, ref, arg, a->timed ? &a->when : nullptr,
                                _QLX_DEV_CONTROL_MIRRORED_IMMED_COMPLETION, handle);
    // The player's answer may have closed this device, and its action with it.
    if (!QLX_HANDLE_GET(handle, kHandleKind) || !(m = State(_QLX_DEV_FIND(nullptr, self, 0)))) return ok || accepted;
    if (ok) {
      ++accepted;
    } else {
      // A refusal counts as an answer of -1, so that Reply does not wait for this player.
      x->result[p] = -1;
      --x->outstanding;
      if (slot && (cmd == QLX_CMD_OPEN_PLAY || cmd == QLX_CMD_OPEN_RECORD)) slot->ref[p] = 0;
    }
  }
  x->sending = 0;
  // Refused by both: the layer fails the action itself.
  if (!accepted) x->done = 1;
  if (!x->outstanding) Reply(dev, m, x);
  return accepted ? 1 : 0;
}

void _QLX_DEV_CONTROL_MIRRORED_IMMED_COMPLETION(u32 device, i32 result, u16 command, u32 dataWord, void* data,
                                                u32 dataSize, u32 user) {
  auto* x = static_cast<QLX_MIRROR_ACTION*>(QLX_HANDLE_GET(user, kHandleKind));
  QLX_DEV* dev = x ? _QLX_DEV_FIND(nullptr, x->device, 0) : nullptr;
  QLX_MIRROR_STATE* m = State(dev);
  const int p = m ? Which(m, device) : -1;
  if (!x || p < 0 || x->result[p] != 1) {
    // A late answer, for an action already finished: dropped.
    if (OwnsBlock(command)) MEM_DISPOSE_PTR(&data);
    return;
  }
  --x->outstanding;
  for (QLX_MIRROR_MAP_ENTRY& e : m->map) {
    if (!x->clipRef || e.key[p] != x->clipRef) continue;
    // For a successful open, dataWord is the player's own clip ref; later commands for the clip
    // are sent to that player with it.
    if (command == QLX_CMD_OPEN_PLAY || command == QLX_CMD_OPEN_RECORD) e.ref[p] = result == 0 ? dataWord : 0;
    else if (command == QLX_CMD_CLOSE_PLAY || command == QLX_CMD_CLOSE_RECORD) e.ref[p] = 0;
    break;
  }
  // The remaining player gets 5 seconds from now, whatever was left: an answer after 1 second to a
  // 10-second command cuts the rest from 9 seconds to 5.
  if (x->outstanding) x->deadline = Ahead(5);
  x->result[p] = result;
  const u32 handle = x->handle, self = x->device;
  // The first good answer completes the command at once, without waiting for the other player. A
  // play open waits for Reply, and so does a failure, since the other player may still succeed.
  if (!x->done && result == 0 && command != QLX_CMD_OPEN_PLAY) {
    x->done = 1;
    x->handed[p] = 1;
    if (OwnsBlock(command)) x->data[p] = data;  // passes on with the answer
    _QLX_DEV_CONTROL_END(dev, 0, x->clipRef, data, dataSize);
    if (!QLX_HANDLE_GET(handle, kHandleKind) || !(m = State(_QLX_DEV_FIND(nullptr, self, 0)))) return;
  } else if (data && dataSize) {
    // Kept until Reply picks an answer; what is not handed on is freed with the action.
    x->data[p] = OwnsBlock(command) ? data : MEM_COPY_MEM(data, dataSize, MEM_FLAG_VALID);
    x->size[p] = dataSize;
  } else if (OwnsBlock(command)) {
    MEM_DISPOSE_PTR(&data);
  }
  if (!x->outstanding && !x->sending) Reply(dev, m, x);
}

void _QLX_DEV_STATUS_HOOK(u32 device, DEVSTATUS* status, DEVDESC* desc, u32 user) {
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, user, 0);
  QLX_MIRROR_STATE* m = State(dev);
  const int p = m ? Which(m, device) : -1;
  if (p < 0) return;
  m->paneChanged[p] = 1;
  if (status) {
    m->last[p] = *status;
    if (p == m->active) TakeStatus(dev, *status);
    Scan(dev, m, u16(p), *status);
    Offline(dev, m);
  }
  if (desc && p == m->active) TakeDescription(dev, *desc);
}
