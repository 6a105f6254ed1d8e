// The player server: messages from other hosts, their subscriptions to the
// players of this host, remote commands with their acknowledgement and
// completion, and the status and description pushes of the server pass.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <new>
#include <set>

#include "comms/rtc/rtc.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/num/num.h"
#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "player/qlx/internal.h"
#include "player/qlxsrv/qlxsrv.h"

namespace {

// Status pushes to one subscriber at most every 4 ticks.
constexpr u32 kPushTicks = 4;

// A remote command on its way through the layer: the received message
// (converted to host order) and what the server made for it.
struct Remote {
  void* message;
  void* argument;  // command 27: the block the layer references until the end
  u32 extra;       // command 1: the handle of the attached buffer, 0 none
  u32 handle;      // this record's handle, the command's user word
};

struct Server {
  CLS_SERVER* server = nullptr;
  u32 handle = 0;                        // QLX_HK_SERVER, kept at offset 64
  std::map<CLS_PIPE*, u32> connections;  // open connection -> its QLX_HK_CLIENT handle
  std::set<u32> remotes;                 // handles of the commands under way
};

Server* Srv() { return gQLXSYS ? static_cast<Server*>(gQLXSYS->server) : nullptr; }

const PStr kTag("QLX CLS");

void Log(const char* text, i32 code, const u8* text2, u32 level, bool always) {
  ZK_CORE_MESSAGE(PStr(text), code, text2 ? text2 : PStr(""), kTag, always ? u32(ZK_MSG_FLAG_LOG_ALWAYS) : 0u, level);
}

void Put32(void* p, u32 v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
void Put16(void* p, u16 v) {
  v = __builtin_bswap16(v);
  std::memcpy(p, &v, 2);
}

// A length-prefixed name in a 64-byte slot, at most 63 characters.
void ClampName(u8* slot) {
  if (slot[0] > 63) slot[0] = 63;
}

// The connection a pipe is on now; made when the server first hears of it.
u32 Connection(Server* s, CLS_PIPE* pipe) {
  auto it = s->connections.find(pipe);
  if (it != s->connections.end()) return it->second;
  u32 h = QLX_HANDLE_NEW(pipe, QLX_HK_CLIENT);
  if (h) s->connections[pipe] = h;
  return h;
}

void DropSubscriptions(CLS_PIPE* pipe, u32 connection) {
  for (QLX_DEV* d = gQLXSYS->players; d; d = d->next) {
    QLX_SUBSCRIPTION* head = static_cast<QLX_SUBSCRIPTION*>(d->subscriptions);
    for (QLX_SUBSCRIPTION* sub = head; sub;) {
      QLX_SUBSCRIPTION* next = sub->next;
      if (sub->pipe == pipe && sub->connection == connection) MEM_LLD_DELETE(sub, &head);
      sub = next;
    }
    d->subscriptions = head;
  }
}

// The connection ended: its subscriptions go, and completions still under
// way for it find no connection and are dropped.
void EndConnection(Server* s, CLS_PIPE* pipe) {
  auto it = s->connections.find(pipe);
  if (it == s->connections.end()) return;
  DropSubscriptions(pipe, it->second);
  QLX_HANDLE_FREE(it->second);
  s->connections.erase(it);
}

void FreeRemote(Server* s, Remote* r) {
  if (s) s->remotes.erase(r->handle);
  QLX_HANDLE_FREE(r->handle);
  if (void* buf = r->extra ? QLX_HANDLE_GET(r->extra, QLX_HK_MEMBUF) : nullptr) MEM_DISPOSE_PTR(&buf);
  if (r->extra) QLX_HANDLE_FREE(r->extra);
  MEM_DISPOSE_PTR(&r->argument);
  MEM_DISPOSE_PTR(&r->message);
  delete r;
}

u8 Send(Server* s, CLS_PIPE* pipe, u32 type, const void* data, u32 size) {
  return CLS_SERVER_SEND(s->server, pipe, data, type, size);
}

void List(Server* s, CLS_PIPE* pipe, const void* data, u32 size) {
  const u16 selector = size == 2 ? _QLX_WIRE_U16(data) : 0;
  u16 n = 0;
  DEVSETUP* setups = _QLX_GET_SETUP(&n, selector == 1);
  std::vector<u8> body(size_t(n) * QLX_LIST_ENTRY_SIZE, 0);
  for (u16 i = 0; i < n; ++i) {
    u8* e = body.data() + size_t(i) * QLX_LIST_ENTRY_SIZE;
    std::memcpy(e, setups[i].name, 64);
    ClampName(e);
    Put32(e + 64, setups[i].id);
    Put32(e + 68, setups[i].flags);
    Put16(e + 72, setups[i].type);
  }
  MEM_DISPOSE_PTR(&setups);
  Send(s, pipe, QLX_MSG_LIST_REPLY, body.data(), u32(body.size()));
}

void Subscribe(Server* s, CLS_PIPE* pipe, const u8* body, u32 size) {
  QLX_DEV* dev = size == QLX_SUBSCRIBE_SIZE ? _QLX_DEV_FIND(nullptr, _QLX_WIRE_U32(body + 64), 0) : nullptr;
  if (!dev || _QLX_WIRE_U32(body + 64) == 0) {
    Send(s, pipe, QLX_MSG_SUBSCRIBED, nullptr, 0);
    return;
  }
  u8 reply[QLX_SUBSCRIBED_SIZE];
  DEVDESC desc;
  DEVSTATUS status;
  QLX_DESCRIBE(dev->setup.id, &desc);
  QLX_GET_STATUS(dev->setup.id, &status);
  _QLX_SWIXEL_DEVDESC(&desc);
  _QLX_SWIXEL_DEVSTATUS(&status);
  std::memcpy(reply, &desc, sizeof desc);
  std::memcpy(reply + sizeof desc, &status, sizeof status);
  // One subscription per connection and player: a repeated subscribe is
  // answered as the first, and pushes still go once.
  QLX_SUBSCRIPTION* head = static_cast<QLX_SUBSCRIPTION*>(dev->subscriptions);
  const u32 connection = Connection(s, pipe);
  QLX_SUBSCRIPTION* sub = head;
  while (sub && !(sub->pipe == pipe && sub->connection == connection)) sub = sub->next;
  if (!sub && (sub = MEM_LLD_CREATE_END(&head, sizeof(QLX_SUBSCRIPTION), 0))) {
    std::memcpy(sub->user, body, 64);
    ClampName(sub->user);
    sub->pipe = pipe;
    sub->connection = connection;
  }
  dev->subscriptions = head;
  if (Send(s, pipe, QLX_MSG_SUBSCRIBED, reply, sizeof reply))
    Log("Remote Alias Subscribed", 0, dev->setup.name, ZK_MSG_LEVEL_INFO, false);
}

void Unsubscribe(Server* s, CLS_PIPE* pipe, const u8* body, u32 size) {
  QLX_DEV* dev = size == QLX_SUBSCRIBE_SIZE ? _QLX_DEV_FIND(nullptr, _QLX_WIRE_U32(body + 64), 0) : nullptr;
  if (dev && _QLX_WIRE_U32(body + 64) != 0) {
    const u32 connection = Connection(s, pipe);
    QLX_SUBSCRIPTION* head = static_cast<QLX_SUBSCRIPTION*>(dev->subscriptions);
    for (QLX_SUBSCRIPTION* sub = head; sub; sub = sub->next)
      if (sub->pipe == pipe && sub->connection == connection) {
        MEM_LLD_DELETE(sub, &head);
        break;
      }
    dev->subscriptions = head;
  }
  Send(s, pipe, QLX_MSG_UNSUBSCRIBED, nullptr, 0);
}

// Answers a command that cannot be read: logged, and 'qlx(' without body.
void Malformed(Server* s, CLS_PIPE* pipe) {
  Log("Datasize Incorrect", -1, PStr("kQLX_CLS_DEV_CONTROL"), ZK_MSG_LEVEL_ERROR, true);
  Send(s, pipe, QLX_MSG_COMPLETION, nullptr, 0);
}

// Whether the argument of a received command can be read whole: the size
// field fits in the message and holds what the layer will read of it.
bool Readable(const u8* msg, u32 size) {
  const u16 command = _QLX_WIRE_U16(msg + offsetof(RMTACTION, command));
  const u32 arg = _QLX_WIRE_U32(msg + offsetof(RMTACTION, argSize));
  // The conversion tells host from wire order by the command field: only
  // the commands of the table may pass it.
  if (command < 1 || command > 35) return false;
  if (arg > size - QLX_RMT_MIN) return false;
  if (arg == 0) return true;
  if (arg < _QLX_RMT_ARG_MIN(command)) return false;
  if (command == QLX_CMD_STRING && u32(msg[sizeof(RMTACTION)]) + 1 > arg) return false;
  return true;
}

// Refusal: result -328, no argument, back in wire order.
void Refuse(Server* s, CLS_PIPE* pipe, u8* msg) {
  RMTACTION* h = reinterpret_cast<RMTACTION*>(msg);
  h->result = QLX_ERR_SERVER_REFUSED;
  h->argSize = 0;
  _QLX_SWIXEL_RMTACTION(h, 0);
  if (!Send(s, pipe, QLX_MSG_COMPLETION, msg, QLX_RMT_MIN))
    Log("Cant send result to client", -1, PStr("!QLX_CONTROL"), ZK_MSG_LEVEL_ERROR, true);
}

void Command(Server* s, CLS_PIPE* pipe, void* data, u32 size) {
  u8* msg = static_cast<u8*>(data);
  if (size < QLX_RMT_MIN) {
    Malformed(s, pipe);
    MEM_DISPOSE_PTR(&data);
    return;
  }
  // a. The acknowledgement: the message as it came, before anything in it
  // is believed.
  Send(s, pipe, QLX_MSG_COMMAND, msg, size);
  if (!Readable(msg, size)) {
    // An argument the body cannot hold is never read: refused with the
    // header alone, which stays in wire order.
    Log("Datasize Incorrect", -1, PStr("kQLX_CLS_DEV_CONTROL"), ZK_MSG_LEVEL_ERROR, true);
    Put32(msg + offsetof(RMTACTION, result), u32(QLX_ERR_SERVER_REFUSED));
    Put32(msg + offsetof(RMTACTION, argSize), 0);
    std::memset(msg + sizeof(RMTACTION), 0, QLX_RMT_MIN - sizeof(RMTACTION));
    if (!Send(s, pipe, QLX_MSG_COMPLETION, msg, QLX_RMT_MIN))
      Log("Cant send result to client", -1, PStr("!QLX_CONTROL"), ZK_MSG_LEVEL_ERROR, true);
    MEM_DISPOSE_PTR(&data);
    return;
  }
  // b. The server's own references, then host order.
  RMTACTION* h = reinterpret_cast<RMTACTION*>(msg);
  h->srvClient = Connection(s, pipe);
  h->srvServer = s->handle;
  _QLX_SWIXEL_RMTACTION(h, 0);
  u8* arg = msg + sizeof(RMTACTION);
  const u16 command = h->command;
  Remote* r = new (std::nothrow) Remote{data, nullptr, 0, 0};
  if (!r) {
    Refuse(s, pipe, msg);
    MEM_DISPOSE_PTR(&data);
    return;
  }
  // Every CLIPSPEC from the wire is made safe; c. only the one extra-data
  // buffer this server attaches to an "Open Clip (Play)" keeps flag 0x100.
  const bool specs = command == 1 || command == 8 || command == 16 || command == 23 || command == 31 ||
                     command == 32 || command == 33;
  if (specs)
    for (u32 i = 0; i < h->argSize / sizeof(CLIPSPEC); ++i) {
      CLIPSPEC* c = reinterpret_cast<CLIPSPEC*>(arg) + i;
      const bool extra = command == 1 && i == 0 && (c->flags & QLX_CLIP_EXTRA);
      _QLX_RMT_CLIPSPEC_SAFE(c);
      if (!extra) continue;
      const u32 from = QLX_RMT_MIN + h->argSize;
      void* buf = size > from ? MEM_COPY_MEM(msg + from, size - from, MEM_FLAG_VALID) : nullptr;
      r->extra = buf ? QLX_HANDLE_NEW(buf, QLX_HK_MEMBUF) : 0;
      if (r->extra) {
        c->flags |= QLX_CLIP_EXTRA;
        c->identity = r->extra;
      } else {
        MEM_DISPOSE_PTR(&buf);
      }
    }
  // d. The argument in a block of its own.
  void* copy = h->argSize ? MEM_COPY_MEM(arg, h->argSize, MEM_FLAG_VALID) : nullptr;
  // e. The start condition, when one was given.
  QLX_WHEN when{};
  when.refDevice = h->whenDevice;
  when.start.time = h->whenTime;
  when.start.gdn = h->whenDay;
  when.latency = h->whenLatency;
  const QLX_WHEN* w = (when.refDevice || when.start.gdn) ? &when : nullptr;
  const u32 device = h->device, clipRef = h->clipRef;
  const bool immediate = command == QLX_CMD_BLOCK31 || command == QLX_CMD_BLOCK32 || command == QLX_CMD_BLOCK33;
  r->handle = QLX_HANDLE_NEW(r, QLX_HK_RMTACTION);
  if (!r->handle) {
    MEM_DISPOSE_PTR(&copy);
    Refuse(s, pipe, msg);
    r->message = nullptr;
    FreeRemote(nullptr, r);
    MEM_DISPOSE_PTR(&data);
    return;
  }
  s->remotes.insert(r->handle);
  const u32 user = r->handle;
  if (immediate) {
    // The layer carries the blocks out at once and keeps copies of them; it
    // calls no completion, so the server answers with the real result.
    const u8 done = QLX_CONTROL(device, command, clipRef, copy, w, nullptr, 0);
    MEM_DISPOSE_PTR(&copy);
    if (!done) {
      Refuse(s, pipe, msg);
      FreeRemote(s, r);
      return;
    }
    _QLX_CLS_SRV_DEV_COMPLETION(device, 0, command, clipRef, nullptr, 0, user);
    return;
  }
  // 27: the layer reads the caller's block until the command ends.
  if (command == QLX_CMD_PROPERTIES) r->argument = copy;
  // f. The record may be gone when this returns: the completion can run
  // inside QLX_CONTROL.
  const u8 accepted = QLX_CONTROL(device, command, clipRef, copy, w, _QLX_CLS_SRV_DEV_COMPLETION, user);
  if (command != QLX_CMD_PROPERTIES) MEM_DISPOSE_PTR(&copy);
  if (accepted) return;
  // h. Refused: no completion came.
  Refuse(s, pipe, msg);
  FreeRemote(s, r);
}

// Sends one push, converting the record the first time a pass needs it.
// An unsent push of the same kind is replaced: a slow subscriber gets the
// latest state, not a backlog.
template <class Record>
void Push(Server* s, QLX_SUBSCRIPTION* sub, const QLX_DEV* d, const Record& record, Record* wire, bool* made,
          void (*swixel)(Record*), u32 type) {
  if (!*made) {
    *wire = record;
    wire->id = d->setup.id;
    swixel(wire);
    *made = true;
  }
  CLS_SERVER_SEND_EXTENDED(s->server, sub->pipe, wire, type, sizeof(Record), 0, 1, nullptr);
}

void PushAll(Server* s, bool statusAllowed) {
  for (QLX_DEV* d = gQLXSYS->players; d; d = d->next) {
    bool statusMade = false, descMade = false;
    DEVSTATUS status;
    DEVDESC desc;
    for (QLX_SUBSCRIPTION* sub = static_cast<QLX_SUBSCRIPTION*>(d->subscriptions); sub; sub = sub->next) {
      if (statusAllowed && sub->statusChanged) {
        Push(s, sub, d, d->status, &status, &statusMade, _QLX_SWIXEL_DEVSTATUS, QLX_MSG_STATUS);
        sub->statusChanged = 0;
      }
      // Description pushes are not held back.
      if (sub->descChanged) {
        Push(s, sub, d, d->desc, &desc, &descMade, _QLX_SWIXEL_DEVDESC, QLX_MSG_DESCRIPTION);
        sub->descChanged = 0;
      }
    }
  }
}

void MarkSubscriptions(u32 device, bool status) {
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, device, 0);
  if (!dev) return;
  for (QLX_SUBSCRIPTION* sub = static_cast<QLX_SUBSCRIPTION*>(dev->subscriptions); sub; sub = sub->next)
    (status ? sub->statusChanged : sub->descChanged) = 1;
}

void PipeData(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe) {
  if (!QLX_CLS_SRV_MSG(static_cast<CLS_SERVER*>(ref), type, data, size, pipe)) MEM_DISPOSE_PTR(&data);
}

void PipeStatus(CLS_PIPE* pipe, i16 message, void*) {
  // Status 15 is the network thread's bare wake-up: nothing is touched.
  if (message == CLS_ST_WAKE) return;
  QLX_CLS_SRV_STATUS(pipe, u16(message));
}

}  // namespace

u32 _QLX_RMT_ARG_MIN(u16 command) {
  switch (command) {
    case 1: case 8: case 16: case 23: return sizeof(CLIPSPEC);
    case 4: case 11: case 26: return sizeof(CLIPSELECTION);
    case 5: case 9: return 4;
    case 10: case 20: return 2;
    case 13: case 14: case 15: return sizeof(TIMED);
    case 24: return 1;
    case 25: return 8;
    case 28: return sizeof(PROP);
    default: return 0;
  }
}

void _QLX_RMT_CLIPSPEC_SAFE(CLIPSPEC* c) {
  ClampName(c->name);
  c->url[sizeof c->url - 1] = 0;
  c->flags &= ~u32(QLX_CLIP_EXTRA);
}

void _QLX_RMT_STATUS_SAFE(DEVSTATUS* s) {
  for (CLIPSTATUS& c : s->playClips) ClampName(c.name);
  ClampName(s->recordClip.name);
}

void _QLX_RMT_DESC_SAFE(DEVDESC* d) { ClampName(d->name); }

u8 _QLX_SRV_INIT(QLX_SYS* sys, u8* settings) {
  if (!sys || sys->server) return 0;
  const u16 zero = 0;
  std::memcpy(settings + 306, &zero, 2);
  Server* s = new (std::nothrow) Server();
  if (!s) return 0;
  CLS_SRV_PREFS* prefs = reinterpret_cast<CLS_SRV_PREFS*>(settings);
  // Counts read back from "QLX Server Setup" keep to what its dialog allows.
  for (u8* count : {settings + offsetof(CLS_SRV_PREFS, tcpPipes), settings + offsetof(CLS_SRV_PREFS, atPipes)}) {
    u16 n;
    std::memcpy(&n, count, 2);
    if (n <= CLS_SRV_PIPES_MAX) continue;
    Str255 said;
    NUM_TO_STRING(n, said);
    Log("QLX Server Setup client count out of range, clamped", -1, said, ZK_MSG_LEVEL_ERROR, true);
    n = CLS_SRV_PIPES_MAX;
    std::memcpy(count, &n, 2);
  }
  s->server = CLS_SERVER_INIT(prefs, PipeData, nullptr, PipeStatus, nullptr, nullptr);
  if (!s->server) {
    delete s;
    return 0;
  }
  s->server->ref = s->server;
  s->handle = QLX_HANDLE_NEW(s->server, QLX_HK_SERVER);
  sys->server = s;
  return 1;
}

void _QLX_SRV_KILL(QLX_SYS* sys) {
  Server* s = sys ? static_cast<Server*>(sys->server) : nullptr;
  if (!s) return;
  sys->server = nullptr;
  for (QLX_DEV* d = sys->players; d; d = d->next) _QLX_SRV_DEV_DISPOSED(d);
  for (auto& [pipe, handle] : s->connections) QLX_HANDLE_FREE(handle);
  // Commands still under way: their completions find nothing from here on.
  for (u32 h : std::set<u32>(s->remotes))
    if (Remote* r = static_cast<Remote*>(QLX_HANDLE_GET(h, QLX_HK_RMTACTION))) FreeRemote(s, r);
  QLX_HANDLE_FREE(s->handle);
  CLS_SERVER_KILL(s->server);
  delete s;
}

u8 _QLX_SRV_IDLE(QLX_SYS* sys) {
  Server* s = sys ? static_cast<Server*>(sys->server) : nullptr;
  if (!s) return 0;
  bool statusAllowed = false;
  if (_QLX_PASSED(sys->serverPushDeadline)) {
    sys->serverPushDeadline = _QLX_TICKS() + kPushTicks;
    statusAllowed = true;
  }
  PushAll(s, statusAllowed);
  return CLS_SERVER_IDLE(s->server);
}

CLS_SERVER* _QLX_SRV_CLS_SERVER(QLX_SYS* sys) {
  Server* s = sys ? static_cast<Server*>(sys->server) : nullptr;
  return s ? s->server : nullptr;
}

u16 _QLX_SRV_PORT(QLX_SYS* sys) {
  Server* s = sys ? static_cast<Server*>(sys->server) : nullptr;
  if (!s) return 0;
  for (CLS_EAR* e = s->server->ears; e; e = e->next)
    if (e->kind == CLS_KIND_TCP) return e->boundPort;
  return 0;
}

u8 QLX_CLS_SRV_MSG(CLS_SERVER* server, u32 type, void* data, u32 size, CLS_PIPE* pipe) {
  // A time request is answered from the clock alone: what it carries is
  // freed here, as the caller frees only what was not handled.
  if (RTC_HANDLE_SRV_MSG(server, type, size, pipe)) {
    MEM_DISPOSE_PTR(&data);
    return 1;
  }
  Server* s = Srv();
  if (!s || s->server != server) return 0;
  const u8* body = static_cast<const u8*>(data);
  switch (type) {
    case QLX_MSG_LIST: List(s, pipe, data, size); break;
    case QLX_MSG_SUBSCRIBE: Subscribe(s, pipe, body, size); break;
    case QLX_MSG_UNSUBSCRIBE: Unsubscribe(s, pipe, body, size); break;
    case QLX_MSG_COMMAND: Command(s, pipe, data, size); return 1;
    default: return 0;
  }
  MEM_DISPOSE_PTR(&data);
  return 1;
}

void QLX_CLS_SRV_STATUS(CLS_PIPE* pipe, u16 status) {
  Server* s = Srv();
  if (!s || !pipe) return;
  Str255 ip;
  CLS_IP2IPS(pipe->peerIp, ip);
  if (status == CLS_ST_OPENED) {
    // A pool pipe serves one connection after another: a new one starts
    // afresh, whatever the old one left.
    EndConnection(s, pipe);
    Connection(s, pipe);
    Log("Remote Alias Connected", 0, ip, ZK_MSG_LEVEL_INFO, false);
  } else if (status == CLS_ST_CLOSED) {
    Log("Remote Alias Disconnected", 0, ip, ZK_MSG_LEVEL_INFO, false);
    EndConnection(s, pipe);
  }
}

void _QLX_SRV_DEV_STATUS_CHANGED(u32 device) { MarkSubscriptions(device, true); }
void _QLX_SRV_DEV_DESC_CHANGED(u32 device) { MarkSubscriptions(device, false); }

void _QLX_SRV_DEV_DISPOSED(QLX_DEV* dev) {
  if (!dev) return;
  QLX_SUBSCRIPTION* head = static_cast<QLX_SUBSCRIPTION*>(dev->subscriptions);
  MEM_LLD_DISPOSE(&head);
  dev->subscriptions = nullptr;
}

void _QLX_CLS_SRV_DEV_COMPLETION(u32, i32 result, u16 command, u32 dataWord, void* data, u32 dataSize, u32 user) {
  // The data of commands 20 and 27 is this completion's, whatever happens.
  struct Owned {
    u16 command;
    void* data;
    ~Owned() {
      if (command == QLX_CMD_CLIPLIST || command == QLX_CMD_PROPERTIES) MEM_DISPOSE_PTR(&data);
    }
  } owned{command, data};
  Remote* r = static_cast<Remote*>(QLX_HANDLE_GET(user, QLX_HK_RMTACTION));
  if (!r) return;
  Server* s = Srv();
  RMTACTION* h = static_cast<RMTACTION*>(r->message);
  if (h->token == 0) {
    Log("Sending No Alias Completion", 0, nullptr, ZK_MSG_LEVEL_DETAIL, false);
    FreeRemote(s, r);
    return;
  }
  // Dropped when the server or the connection the command came on is gone.
  CLS_PIPE* pipe = static_cast<CLS_PIPE*>(QLX_HANDLE_GET(h->srvClient, QLX_HK_CLIENT));
  CLS_SERVER* server = static_cast<CLS_SERVER*>(QLX_HANDLE_GET(h->srvServer, QLX_HK_SERVER));
  if (!s || !pipe || !server || server != s->server) {
    FreeRemote(s, r);
    return;
  }
  if (!data) dataSize = 0;
  if (!MEM_SET_SIZE_PTR(&r->message, QLX_RMT_MIN + dataSize)) {
    Log("Cant resize ptr to transmit to client", -1, PStr("MEM_SET_SIZE_PTR"), ZK_MSG_LEVEL_ERROR, false);
    FreeRemote(s, r);
    return;
  }
  h = static_cast<RMTACTION*>(r->message);
  u8* msg = static_cast<u8*>(r->message);
  h->clipRef = dataWord;
  h->result = result;
  h->argSize = dataSize;
  if (dataSize) std::memcpy(msg + sizeof(RMTACTION), data, dataSize);
  // Clip records (the data of 17 to 20) leave without the share passwords in
  // their URLs.
  if (command >= QLX_CMD_RECORD_ON && command <= QLX_CMD_CLIPLIST)
    for (u32 i = 0; i < dataSize / sizeof(CLIPSPEC); ++i) {
      CLIPSPEC* c = reinterpret_cast<CLIPSPEC*>(msg + sizeof(RMTACTION)) + i;
      ZK_FS_OBJ_OBJURL_STRIP_PASSWORD(c->url, c->url, sizeof c->url);
    }
  std::memset(msg + sizeof(RMTACTION) + dataSize, 0, 4);
  _QLX_SWIXEL_RMTACTION(h, 1);
  Log("Sending Alias Completion", 0, nullptr, ZK_MSG_LEVEL_DETAIL, false);
  if (!Send(s, pipe, QLX_MSG_COMPLETION, msg, QLX_RMT_MIN + dataSize))
    Log("Cant send result to client", -1, PStr("CLS_SERVER_SEND"), ZK_MSG_LEVEL_ERROR, false);
  FreeRemote(s, r);
}
