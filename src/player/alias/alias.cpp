// The alias player: the client connection to the other host's player
// server, the commands waiting for their completion, and the mirrored
// description and status.
#include <cstring>
#include <new>
#include <vector>

#include "comms/cls/cls.h"
#include "comms/cls/gui.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/objurl/objurl.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "gui/stddlg/stddlg.h"
#include "player/alias/alias.h"
#include "player/qlx/internal.h"
#include "player/qlxmon/qlxmon.h"
#include "player/qlxsrv/qlxsrv.h"

namespace {

const PStr kTag("QLX ALIAS");
// Idle empties the pipe's unread queue once it holds more than this, so from 51 messages on.
constexpr u32 kUnreadLimit = 50;

// A command sent and not yet completed. The message is the one that went
// out (its converted fields in wire order); what only this side needs is
// kept beside it.
struct Pending {
  // Owned by this entry and disposed of when the entry leaves the list.
  void* message;
  u32 sequence;
  u32 deadline;  // ticks
  u16 command;
  // Handed back when the command fails or times out; a real reply brings its own value instead.
  u32 clipRef;
  QLX_COMPLETION completion;
  u32 user;
  u8 acknowledged;
};

// Hangs on the device's driverState: Open makes it, Close deletes it.
struct Alias {
  CLS_CLIENT* client = nullptr;
  std::vector<Pending> pending;  // in sending order
};

Alias* State(QLX_DEV* dev) { return static_cast<Alias*>(dev->driverState); }

CLS_ADR* Address(QLX_DEV* dev) { return reinterpret_cast<CLS_ADR*>(dev->setup.driver); }
// The id starts right after the 456 bytes of address; the copy avoids reading a word through a
// byte pointer.
u32 RemoteId(const QLX_DEV* dev) {
  u32 id;
  std::memcpy(&id, dev->setup.driver + 456, 4);
  return id;
}

// A code of 0 is logged as information, any other as an error; text2 may be null.
void Log(const char* text, i32 code, const u8* text2, bool always) {
  ZK_CORE_MESSAGE(PStr(text), code, text2 ? text2 : PStr(""), kTag, always ? u32(ZK_MSG_FLAG_LOG_ALWAYS) : 0u,
                  code ? u32(ZK_MSG_LEVEL_ERROR) : u32(ZK_MSG_LEVEL_INFO));
}


u32 TicksAhead(u32 seconds) {
  u32 t = _QLX_TICKS() + seconds * QLX_TICKS_PER_SECOND;
  // The tick sum may wrap to exactly 0, which would read as no deadline, so it becomes 1.
  return t ? t : 1;  // 0 means "no deadline"
}

// The subscription request: the user's name and the remote player's id.
void SendSubscription(QLX_DEV* dev, Alias* a, u32 type) {
  u8 body[QLX_SUBSCRIBE_SIZE] = {};
  CLS_GET_USER_NAME(body);
  // The length byte and at most 63 characters fill the 64 bytes before the id, which goes out
  // byte-swapped at offset 64.
  if (body[0] > 63) body[0] = 63;
  const u32 id = __builtin_bswap32(RemoteId(dev));
  std::memcpy(body + 64, &id, 4);
  CLS_CLIENT_SEND(a->client, body, type, sizeof body);
}

// Completes and forgets every pending command that wants a completion.
void FailAll(QLX_DEV* dev, Alias* a, i32 result) {
  std::vector<Pending> list;
  // The list is emptied before any completion runs, so a command sent from within one lands in the
  // fresh list and is not failed by this loop. Messages are freed even when the device is gone;
  // only the completion calls stop.
  list.swap(a->pending);
  for (Pending& p : list) {
    MEM_DISPOSE_PTR(&p.message);
    if (p.completion && _QLX_DEV_EXISTS(dev))
      _QLX_CALL_COMPLETION(dev, p.completion, dev->setup.id, result, p.command, p.clipRef, nullptr, 0, p.user);
  }
}

// The existence test must come first, as the others read the device.
bool Live(QLX_DEV* dev) { return _QLX_DEV_EXISTS(dev) && dev->driverOpen && !dev->aliasKilled && State(dev); }

// Converts and checks the received record in place, then puts this alias's own id over the remote
// player's, so local code finds the id it knows.
void TakeStatus(QLX_DEV* dev, DEVSTATUS* s) {
  _QLX_SWIXEL_DEVSTATUS(s);
  _QLX_RMT_STATUS_SAFE(s);
  s->id = dev->setup.id;
  dev->status = *s;
  dev->statusChanged = 1;
}

void TakeDesc(QLX_DEV* dev, DEVDESC* d) {
  _QLX_SWIXEL_DEVDESC(d);
  _QLX_RMT_DESC_SAFE(d);
  d->id = dev->setup.id;
  // The timing set up locally for the alias replaces what the remote player reports.
  d->timing = dev->setup.timing;
  dev->desc = *d;
  dev->descChanged = 1;
}

// An acknowledgement only marks the entry, which stays pending under the same deadline; the mark
// decides which text a later time-out logs.
void Acknowledged(QLX_DEV* dev, Alias* a, const u8* msg, u32 size) {
  if (size < QLX_RMT_MIN) {
    Log("Alias cmd no data", QLX_ERR_SERVER_REFUSED, dev->setup.name, false);
    return;
  }
  const RMTACTION* h = reinterpret_cast<const RMTACTION*>(msg);
  for (Pending& p : a->pending)
    if (p.sequence == h->sequence) {
      p.acknowledged = 1;
      return;
    }
  Log("Alias cmd ack not found", QLX_ERR_SERVER_REFUSED, _QLX_DEV_GETCMDSTR(dev, _QLX_WIRE_U16(msg + 20)), false);
}

// Takes ownership of data: each path either frees it or passes it to the completion.
void Completed(QLX_DEV* dev, Alias* a, void* data, u32 size) {
  u8* msg = static_cast<u8*>(data);
  RMTACTION* h = reinterpret_cast<RMTACTION*>(msg);
  // The conversion reads the command and data size: both must describe this
  // message before it runs.
  const u16 command = size >= QLX_RMT_MIN ? _QLX_WIRE_U16(msg + 20) : 0;
  const u32 dataSize = size >= QLX_RMT_MIN ? _QLX_WIRE_U32(msg + 68) : 0;
  // A message too short to read gets command 0 and is refused with the others outside 1 to 35. The
  // data size is the sender's claim, so it is held against the bytes that really follow the
  // header.
  if (size < QLX_RMT_MIN || command < 1 || command > 35 || dataSize > size - sizeof(RMTACTION)) {
    Log("Alias reply has no data", QLX_ERR_SERVER_REFUSED, dev->setup.name, false);
    MEM_DISPOSE_PTR(&data);
    return;
  }
  // The token is 1 only for commands sent with a completion, so a reply with 0 has nobody to tell.
  // Zero reads the same in either byte order, so this can precede the conversion.
  if (h->token == 0) {
    MEM_DISPOSE_PTR(&data);
    return;
  }
  size_t i = 0;
  while (i < a->pending.size() && a->pending[i].sequence != h->sequence) ++i;
  // No entry matches when the command has already timed out or been failed by an abort, so the
  // late reply is dropped.
  if (i == a->pending.size()) {
    Log("Control Alias reply not found (was expired)", QLX_ERR_ALIAS_TIMEOUT, _QLX_DEV_GETCMDSTR(dev, command), false);
    MEM_DISPOSE_PTR(&data);
    return;
  }
  // The entry is copied and erased before its completion runs, so the callback may change the list
  // and the same command can't complete twice.
  Pending p = a->pending[i];
  a->pending.erase(a->pending.begin() + ptrdiff_t(i));
  MEM_DISPOSE_PTR(&p.message);
  _QLX_SWIXEL_RMTACTION(h, 1);
  // The result and clip reference are read now because moving the data forward overwrites the
  // header.
  const i32 result = h->result;
  const u32 dataWord = h->clipRef;
  void* out = nullptr;
  if (dataSize) {
    // The data slides to the front over the header and the block shrinks to fit, so the completion
    // gets a block holding nothing else. out is taken after the resize and becomes the owner.
    std::memmove(msg, msg + sizeof(RMTACTION), dataSize);
    MEM_SET_SIZE_PTR(&data, dataSize);
    out = data;
    data = nullptr;
    // For these commands the data is a row of clip records, and each whole one is checked before
    // the completion sees it.
    if (p.command >= QLX_CMD_RECORD_ON && p.command <= QLX_CMD_CLIPLIST)
      for (u32 k = 0; k < dataSize / sizeof(CLIPSPEC); ++k) _QLX_RMT_CLIPSPEC_SAFE(static_cast<CLIPSPEC*>(out) + k);
  }
  MEM_DISPOSE_PTR(&data);
  // For these two commands the completion keeps the block and must free it. For the others, or
  // without a completion, it is freed here, so such a callback has to copy what it wants to keep.
  const bool handedOn = p.command == QLX_CMD_CLIPLIST || p.command == QLX_CMD_PROPERTIES;
  if (p.completion) {
    _QLX_CALL_COMPLETION(dev, p.completion, dev->setup.id, result, p.command, dataWord, out, out ? dataSize : 0,
                         p.user);
    if (handedOn) out = nullptr;
  }
  MEM_DISPOSE_PTR(&out);
}

}  // namespace

// Owns data and frees it on the way out, except for a completion message, whose handler takes it
// over.
void _QLX_DEV_REMOTE_PIPE_DATA(void* ref, u32 type, void* data, u32 size, CLS_PIPE*) {
  QLX_DEV* dev = static_cast<QLX_DEV*>(ref);
  if (!Live(dev)) {
    MEM_DISPOSE_PTR(&data);
    return;
  }
  Alias* a = State(dev);
  switch (type) {
    case QLX_MSG_SUBSCRIBED:
      // The body is a description followed by a status. Only the exact size is accepted, since
      // both parts are converted in place.
      if (size == QLX_SUBSCRIBED_SIZE) {
        u8* body = static_cast<u8*>(data);
        TakeStatus(dev, reinterpret_cast<DEVSTATUS*>(body + sizeof(DEVDESC)));
        TakeDesc(dev, reinterpret_cast<DEVDESC*>(body));
        _QLX_MONITOR_REDRAW();  // the line shows the remote player's name and icon
      }
      break;
    case QLX_MSG_STATUS:
      if (size == sizeof(DEVSTATUS)) TakeStatus(dev, static_cast<DEVSTATUS*>(data));
      break;
    case QLX_MSG_DESCRIPTION:
      if (size == sizeof(DEVDESC)) TakeDesc(dev, static_cast<DEVDESC*>(data));
      break;
    case QLX_MSG_COMMAND: Acknowledged(dev, a, static_cast<u8*>(data), size); break;
    case QLX_MSG_COMPLETION: Completed(dev, a, data, size); return;
    default: break;
  }
  MEM_DISPOSE_PTR(&data);
}

void _QLX_DEV_REMOTE_PIPE_STATUS(CLS_PIPE* pipe, i16 message, void* ref) {
  // Status 15 is the network thread's bare wake-up: nothing is touched.
  if (message == CLS_ST_WAKE) return;
  QLX_DEV* dev = static_cast<QLX_DEV*>(ref);
  if (!Live(dev)) return;
  Alias* a = State(dev);
  switch (message) {
    case CLS_ST_OPENED:
    case CLS_ST_REOPENED: {
      // With the deadline at 0, Idle doesn't open a second connection while this one stands.
      dev->aliasReconnectDeadline = 0;
      dev->aliasConnecting = 0;
      u8 user[64] = {};
      CLS_GET_USER_NAME(user);
      // The connection identifies itself first, then subscribes; a reconnect repeats both.
      CLS_PAD_SND_IDENT_MSG(pipe, user, PStr("QLX Alias"), 0);
      SendSubscription(dev, a, QLX_MSG_SUBSCRIBE);
      break;
    }
    case CLS_ST_CLOSED_RECONNECT:
    case CLS_ST_CONNECT_FAILED:
      // A failed or dropped connection shows the player offline and is retried after 10 seconds; a
      // plain close is retried after 1.
      _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_OFFLINE, 1);
      dev->aliasReconnectDeadline = TicksAhead(10);
      break;
    case CLS_ST_CLOSED: dev->aliasReconnectDeadline = TicksAhead(1); break;
    default: break;
  }
}

namespace {

// No connection is made here: the one-second deadline lets Idle make it. State and client left
// from an earlier call are reused.
u32 Open(QLX_DEV* dev) {
  if (!dev->driverState) dev->driverState = new (std::nothrow) Alias();
  Alias* a = State(dev);
  dev->status.condition = QLX_COND_OFFLINE | QLX_COND_LOCAL | QLX_COND_NO_STATUS_YET;
  dev->statusChanged = 1;
  dev->aliasReconnectDeadline = TicksAhead(1);
  dev->aliasConnecting = 1;
  dev->aliasKilled = 0;
  if (!a) return 0;
  if (!a->client) a->client = CLS_CLIENT_INIT(_QLX_DEV_REMOTE_PIPE_DATA, nullptr, _QLX_DEV_REMOTE_PIPE_STATUS, dev);
  if (!a->client) return 0;
  // The alias reconnects by its own timer.
  a->client->reopen = 0;
  return 1;
}

u32 Close(QLX_DEV* dev) {
  _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_OFFLINE, 1);
  _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_REMOVED, 1);
  // Set before anything is torn down: Live now fails, so messages and status changes that arrive
  // during the closing are ignored.
  dev->aliasKilled = 1;
  Alias* a = State(dev);
  if (!a) return 1;
  FailAll(dev, a, QLX_ERR_ALIAS_GONE);
  if (a->client) {
    // The unsubscribe can only go out while the connection is up, so it comes before the kill.
    if (CLS_CLIENT_IS_ONLINE(a->client)) SendSubscription(dev, a, QLX_MSG_UNSUBSCRIBE);
    CLS_CLIENT* c = a->client;
    // Cleared before the kill, so that Idle, if it runs meanwhile, sees no client and returns.
    a->client = nullptr;
    CLS_CLIENT_KILL(c);
  }
  // Commands given while the connection drained are failed as well.
  if (_QLX_DEV_EXISTS(dev)) FailAll(dev, a, QLX_ERR_ALIAS_GONE);
  // Completions may have removed the device or given it new state, so the pointer is cleared only
  // if it is still this one.
  if (_QLX_DEV_EXISTS(dev) && dev->driverState == a) dev->driverState = nullptr;
  delete a;
  return 1;
}

void Defaults(DEVSETUP* s) {
  CLS_ADR adr;
  CLS_ADR_INIT(&adr);
  adr.port = 8035;
  // Four bytes: the length byte and the three letters.
  std::memcpy(adr.atType, PStr("QLX"), 4);
  std::memcpy(s->driver, &adr, sizeof adr);
  // Clears the remote player's id and its name field, so a new alias points at no player.
  std::memset(s->driver + 456, 0, 4 + 64);
  DEVTIMING& t = s->timing;
  t.openPlayDuration = t.openRecordDuration = SMPTE_MAKE(0, 0, 5, 0);
  t.timedPlayLatency = t.playLatency = t.recStartLatency = t.recStopLatency = SMPTE_MAKE(0, 0, 0, 2);
  t.searchDuration = SMPTE_MAKE(0, 0, 0, 10);
  t.fileAvailableDelay = SMPTE_MAKE(0, 0, 5, 0);
  t.fileUpdateInterval = SMPTE_MAKE(0, 0, 30, 0);
}

// The host dialog on the setup's address, then the device picker on that
// host's players: the chosen player's id and name. A name is kept only with
// an id, so a refused or cancelled choice leaves no name of another device.
u32 SetupDialog(DEVSETUP* s) {
  CLS_ADR adr;
  std::memcpy(&adr, s->driver, sizeof adr);
  // Cancelling the host dialog leaves the setup as it was.
  if (!CLS_SELECT_HOST(&adr, PStr("Select QLX Host"))) return 1;
  // The address is stored before a player is picked, so the new host stays even if the picker
  // gives no id.
  std::memcpy(s->driver, &adr, sizeof adr);
  u8 name[64] = {};
  u16 type = 0;
  u32 id = QLX_DEVICE_PICKER(&adr, name, &type, 0);
  if (id && type == QLX_TYPE_ALIAS) {
    ZK_STDDLG_ALERT(PStr("You may not create an alias of an Alias"), 0, 0, 0);
    id = 0;
  }
  if (!id) std::memset(name, 0, sizeof name);
  std::memcpy(s->driver + 456, &id, 4);
  std::memcpy(s->driver + 460, name, sizeof name);
  return 1;
}

void Idle(QLX_DEV* dev) {
  Alias* a = State(dev);
  if (!a || !a->client) return;
  if (dev->aliasReconnectDeadline && _QLX_PASSED(dev->aliasReconnectDeadline)) {
    CLS_ADR adr = *Address(dev);
    // A started attempt clears the deadline, and the status callback sets the next one if it
    // fails. If it can't even start, it is tried again in 5 seconds.
    dev->aliasReconnectDeadline = CLS_CLIENT_OPEN_ASYNC(a->client, &adr) ? 0 : TicksAhead(5);
    // Opening and idling the client can run callbacks that close or remove this alias, so state
    // and client are checked again after each.
    if (!_QLX_DEV_EXISTS(dev) || State(dev) != a || !a->client) return;
  }
  CLS_CLIENT_IDLE(a->client);
  if (!Live(dev) || State(dev) != a || !a->client) return;
  if (CLS_PIPE* pipe = a->client->pipe; pipe && pipe->inQueue.size() > kUnreadLimit) {
    // The backlog is discarded whole, and the byte count has to be reset with it.
    CLS_PAD_DISPOSE(&pipe->inQueue);
    pipe->inQueueBytes = 0;
    Str255 text;
    CLS_IP2IPS(pipe->peerIp, text);
    STR_ADD(text, PStr(" - "));
    STR_ADD(text, dev->setup.name);
    Log("Remote Alias is sending me lots of data I do not need.", -1, text, true);
  }
  // At most one time-out per pass, the first in sending order.
  for (size_t i = 0; i < a->pending.size(); ++i) {
    if (!_QLX_PASSED(a->pending[i].deadline)) continue;
    Pending p = a->pending[i];
    a->pending.erase(a->pending.begin() + ptrdiff_t(i));
    MEM_DISPOSE_PTR(&p.message);
    // A command sent without a completion expires silently.
    if (p.completion) {
      Log(p.acknowledged ? "Controling Alias Timeout, was confirmed but not completed"
                         : "Controling Alias Timeout, no completion",
          QLX_ERR_ALIAS_TIMEOUT, _QLX_DEV_GETCMDSTR(dev, p.command), true);
      _QLX_CALL_COMPLETION(dev, p.completion, dev->setup.id, QLX_ERR_ALIAS_TIMEOUT, p.command, p.clipRef, nullptr, 0,
                           p.user);
    }
    // The loop must stop here: the completion may have changed the list or deleted the alias
    // state. Two commands overdue together are handled in two passes.
    break;
  }
}

}  // namespace

// The first match wins: an open for play gets 250 seconds if the remote player's type is 2, else
// 15.
u32 _QLX_ALIAS_DEADLINE_SECONDS(u16 command, u16 remoteType) {
  if (command == QLX_CMD_GOTO || command == QLX_CMD_CLIPLIST) return 1000;
  if (command == QLX_CMD_OPEN_PLAY && remoteType == 2) return 250;
  if (command == QLX_CMD_PLAY) return 5;
  return 15;
}

void _QLX_ALIAS_REGISTER() {
  static const QLX_DRIVER kRemote{_QLX_DEV_MAIN_REMOTE, _QLX_DEV_CONTROL_REMOTE, nullptr, nullptr};
  QLX_REGISTER_DRIVER(QLX_TYPE_ALIAS, &kRemote);
  QLX_REGISTER_IMMEDIATE(QLX_TYPE_ALIAS, _QLX_DEV_CONTROL_REMOTE_IMMED);
}

u32 _QLX_DEV_MAIN_REMOTE(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN: return Open(dev);
    case QLX_MAIN_CLOSE: return Close(dev);
    case QLX_MAIN_IDLE: Idle(dev); return 1;
    case QLX_MAIN_DEFAULTS: Defaults(static_cast<DEVSETUP*>(data)); return 1;
    case QLX_MAIN_DIALOG: {
      // Without a setup in data, the dialog edits the device's own; with neither, it answers 0.
      DEVSETUP* s = data ? static_cast<DEVSETUP*>(data) : dev ? &dev->setup : nullptr;
      return s ? SetupDialog(s) : 0;
    }
    case QLX_MAIN_RESTART:
      Close(dev);
      // Closing runs completions, which may remove the device, so it is reopened only if it still
      // exists.
      return _QLX_DEV_EXISTS(dev) ? Open(dev) : 0;
    // Stands in until the server's description arrives and replaces it: no capabilities and no
    // clips.
    case QLX_MAIN_DESCRIBE: {
      DEVDESC* d = static_cast<DEVDESC*>(data);
      d->capabilities = 0;
      d->clipFlags = 0;
      d->maxPlayClips = d->maxRecordClips = 0;
      STR_COPY(d->shownName, PStr("Remote Device (No Info yet)"));
      return 1;
    }
    case QLX_MAIN_ABORT:
      // Fails the commands on this side only: nothing is sent and the connection stays, so a reply
      // that comes later finds no entry.
      if (Alias* a = State(dev)) FailAll(dev, a, QLX_ERR_ABORTED);
      return 1;
    default: return 0;
  }
}

u8 _QLX_DEV_CONTROL_REMOTE(QLX_DEV*, ACTION*) { return 0; }

u8 _QLX_DEV_CONTROL_REMOTE_IMMED(QLX_DEV* dev, u16 command, u32 clipRef, const void* argument, const QLX_WHEN* when,
                                 QLX_COMPLETION completion, u32 user) {
  Alias* a = State(dev);
  if (!a || !CLS_CLIENT_IS_ONLINE(a->client) || (dev->status.condition & QLX_COND_REMOVED)) return 0;
  // Only the blocks of 31 to 33 are memory blocks whose size says how much
  // to send; one PROP goes with 28.
  const bool block = command == QLX_CMD_BLOCK31 || command == QLX_CMD_BLOCK32 || command == QLX_CMD_BLOCK33;
  const u32 blockSize = !argument ? 0 : block ? MEM_GET_SIZE_PTR(argument) : u32(sizeof(PROP));
  const u32 argSize = _QLX_DEV_ACTIONCONTEXTSIZE(command, argument, blockSize);
  void* extra = nullptr;
  u32 extraSize = 0;
  // The extra data of a clip lives in a memory block behind a local handle, which means nothing on
  // the other host, so its bytes travel after the argument.
  if (command == QLX_CMD_OPEN_PLAY && argument) {
    CLIPSPEC clipSpec;
    std::memcpy(&clipSpec, argument, sizeof clipSpec);
    if (clipSpec.flags & QLX_CLIP_EXTRA) {
      extra = QLX_HANDLE_GET(clipSpec.identity, QLX_HK_MEMBUF);
      extraSize = MEM_GET_SIZE_PTR(extra);
    }
  }
  const u32 size = QLX_RMT_MIN + argSize + extraSize;
  void* message = MEM_NEW_PTR(size, MEM_FLAGS_DEFAULT);
  if (!message) {
    Log("Controling Alias failed, no mem", -1, _QLX_DEV_GETCMDSTR(dev, command), true);
    return 0;
  }
  u8* msg = static_cast<u8*>(message);
  RMTACTION* h = static_cast<RMTACTION*>(message);
  h->device = RemoteId(dev);
  h->command = command;
  h->clipRef = clipRef;
  if (when) {
    h->whenDevice = when->refDevice;
    h->whenTime = when->start.time;
    h->whenDay = when->start.gdn;
    h->whenLatency = when->latency;
  }
  h->senderDevice = dev->setup.id;
  // The reply handler drops replies whose token is 0.
  h->token = completion ? 1 : 0;
  h->user = user;
  h->argSize = argSize;
  if (argSize) std::memcpy(msg + sizeof(RMTACTION), argument, argSize);
  // A clip record leaves this host without the share password in its URL: the
  // other host finds the share through its own settings.
  if ((command == 1 || command == 8 || command == 16 || command == 23) && argSize == sizeof(CLIPSPEC)) {
    // The strip works on the copy in the message, so the caller's record keeps its URL unchanged.
    CLIPSPEC* c = reinterpret_cast<CLIPSPEC*>(msg + sizeof(RMTACTION));
    ZK_FS_OBJ_OBJURL_STRIP_PASSWORD(c->url, c->url, sizeof c->url);
  }
  if (extraSize) std::memcpy(msg + QLX_RMT_MIN + argSize, extra, extraSize);
  // Fields filled so far are converted here. Deadline and sequence are written afterwards and go
  // out in this host's order, which is why the reply handlers compare the sequence before
  // converting.
  _QLX_SWIXEL_RMTACTION(h, 0);
  Pending p{message, 0, 0, command, clipRef, completion, user, 0};
  p.deadline = TicksAhead(_QLX_ALIAS_DEADLINE_SECONDS(command, dev->desc.type));
  // 0 is skipped when the counter wraps: 0xFFFFFFFF is followed by 1.
  if (++gREMOTESEQID == 0) gREMOTESEQID = 1;
  p.sequence = gREMOTESEQID;
  h->deadline = p.deadline;
  h->sequence = p.sequence;
  if (!CLS_CLIENT_SEND(a->client, msg, QLX_MSG_COMMAND, size)) {
    // Failure is answered here, once: no time-out follows for this command.
    Log("Controling Alias failed, client send failed", -1, _QLX_DEV_GETCMDSTR(dev, command), true);
    MEM_DISPOSE_PTR(&message);
    return 0;
  }
  // Listed only once sent, and before the yield, so a reply handled during it finds its entry. The
  // entry now owns the message.
  a->pending.push_back(p);
  ZK_CORE_YIELD_NO_SLEEP();
  return 1;
}
