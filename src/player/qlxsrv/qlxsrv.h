// The player server: other hosts list this host's players and emulators,
// follow a player's description and status, and command it. One server of
// the client/server layer, started by QLX_INIT_EXT and served from the
// player layer's idle pass.
//
// Messages (packet types, bodies big-endian except where RMTACTION keeps the
// sender's order):
//   'qlx '  list request: u16 selector (1 emulators, else players)
//   'qlx!'  the list: 76-byte entries (name 64, id, setup flags, u16 type, 2 zero)
//   'qlx"'  subscribe: 76-byte request (user name 64, device id, 8 zero)
//   'qlx#'  DEVDESC then DEVSTATUS, 2272 bytes; empty when refused
//   'qlx$'  unsubscribe (request as for subscribe); answered by 'qlx%' (empty)
//   'qlx''  a remote command (RMTACTION header, argument, extra data); the
//           server echoes it unchanged as the acknowledgement
//   'qlx('  completion or refusal: the header with result, data word, data
//           size, then the completion data
//   'qlx&'  status push (DEVSTATUS); 'qlx)' description push (DEVDESC)
//
// Everything here runs on the main thread.
#pragma once

#include "comms/cls/cls.h"
#include "player/qlx/qlx.h"

constexpr u32 QLX_MSG_LIST = FOURCC("qlx ");
constexpr u32 QLX_MSG_LIST_REPLY = FOURCC("qlx!");
constexpr u32 QLX_MSG_SUBSCRIBE = FOURCC("qlx\"");
constexpr u32 QLX_MSG_SUBSCRIBED = FOURCC("qlx#");
constexpr u32 QLX_MSG_UNSUBSCRIBE = FOURCC("qlx$");
constexpr u32 QLX_MSG_UNSUBSCRIBED = FOURCC("qlx%");
constexpr u32 QLX_MSG_STATUS = FOURCC("qlx&");
constexpr u32 QLX_MSG_COMMAND = FOURCC("qlx'");
constexpr u32 QLX_MSG_COMPLETION = FOURCC("qlx(");
constexpr u32 QLX_MSG_DESCRIPTION = FOURCC("qlx)");

// A remote command message: the 72-byte header, then the argument, 4 spare
// bytes and the extra data; never shorter than 76 bytes.
constexpr u32 QLX_RMT_MIN = 76;
constexpr u32 QLX_LIST_ENTRY_SIZE = 76;
constexpr u32 QLX_SUBSCRIBE_SIZE = 76;
constexpr u32 QLX_SUBSCRIBED_SIZE = sizeof(DEVDESC) + sizeof(DEVSTATUS);
static_assert(QLX_SUBSCRIBED_SIZE == 2272);

// One subscriber of a player, in the player's list (QLX_DEV subscriptions).
struct QLX_SUBSCRIPTION {
  QLX_SUBSCRIPTION* next;
  QLX_SUBSCRIPTION* previous;
  void* treeItem;       // the monitor window's line for the subscriber
  u8 user[64];          // length-prefixed, at most 63 characters
  CLS_PIPE* pipe;
  u32 connection;       // the connection it came on (a QLX_HK_CLIENT handle)
  u8 statusChanged;
  u8 descChanged;
};

// settings: the 312-byte server settings (host order), written back by the
// layer. 1 when the server was made.
u8 _QLX_SRV_INIT(QLX_SYS* sys, u8* settings);
void _QLX_SRV_KILL(QLX_SYS* sys);
// One server pass: pushes due to subscribers, then the server's own idle.
// What the server idle answers (1 when anything happened), 0 without server.
u8 _QLX_SRV_IDLE(QLX_SYS* sys);
// The bound TCP port of the running server (0 none or not yet bound).
u16 _QLX_SRV_PORT(QLX_SYS* sys);
// The running server's client/server layer server (none without one).
CLS_SERVER* _QLX_SRV_CLS_SERVER(QLX_SYS* sys);

// A received message: 1 handled (the call owns data from here), 0 a type it
// does not know (the caller frees data).
u8 QLX_CLS_SRV_MSG(CLS_SERVER* server, u32 type, void* data, u32 size, CLS_PIPE* pipe);
void QLX_CLS_SRV_STATUS(CLS_PIPE* pipe, u16 status);

// Marks every subscription of the player status- or description-changed.
void _QLX_SRV_DEV_STATUS_CHANGED(u32 device);
void _QLX_SRV_DEV_DESC_CHANGED(u32 device);
// Frees the subscriptions of a player that is being disposed.
void _QLX_SRV_DEV_DISPOSED(QLX_DEV* dev);

// The completion of every remote command; user is the kept message's handle.
void _QLX_CLS_SRV_DEV_COMPLETION(u32 device, i32 result, u16 command, u32 dataWord, void* data, u32 dataSize,
                                 u32 user);

// Big-endian numbers of the message bodies.
inline u32 _QLX_WIRE_U32(const void* p) {
  u32 v;
  __builtin_memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline u16 _QLX_WIRE_U16(const void* p) {
  u16 v;
  __builtin_memcpy(&v, p, 2);
  return __builtin_bswap16(v);
}

// What a command's argument must hold for the layer to read it: the bytes
// QLX_CONTROL copies or converts (0 for commands that read nothing, or that
// take any size). Used on both sides of the wire.
u32 _QLX_RMT_ARG_MIN(u16 command);
// Makes a received CLIPSPEC safe to use: its name clamped to 63 characters,
// its URL terminated, and its extra-data flag cleared (a reference from
// another host names nothing here).
void _QLX_RMT_CLIPSPEC_SAFE(CLIPSPEC* clipSpec);
// Names of a received status and description clamped to 63 characters.
void _QLX_RMT_STATUS_SAFE(DEVSTATUS* status);
void _QLX_RMT_DESC_SAFE(DEVDESC* desc);
