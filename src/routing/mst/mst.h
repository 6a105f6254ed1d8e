// The transcoder registry: every registered transcoder waits as a template
// whose sockets are already ports on the default router; the first
// crosspoint that touches one of its instanciator sockets turns it into an
// instance and registers a fresh template of the same transcoder, and the
// "MST" idle pass after its last such crosspoint went kills it. Properties
// and context-menu requests reach a transcoder by its id.
//
// Main thread only (the router's event hook runs inside crosspoint changes
// of the default router, under its lock). Transcoders' own workers never
// call the registry.
#pragma once

#include "core/base/base.h"
#include "routing/gvr/gvr.h"

// Transcoder kinds.
enum : u16 {
  MST_KIND_AUDIO_REMUX = 6,
  MST_KIND_AUDIO_PLAYER = 7,
  MST_KIND_AUDIO_TRANSCODER = 8,
  MST_KIND_DV_DEMUX = 9,
  MST_KIND_VU_METER = 10,
  MST_KIND_STREAM_TO_FILE = 11,
  MST_KIND_VIDEO_TRANSCODER = 12,
  MST_KIND_VIDEO_MONITOR = 13,
  MST_KIND_ZES_ENCODER = 16,
  MST_KIND_ZES_DECODER = 17,
  MST_KIND_DV_MUX = 18,
};

// Messages of the transcoder message function.
enum : u16 {
  MST_MSG_DESCRIBE = 3,
  MST_MSG_INSTANTIATE = 4,
  MST_MSG_KILL = 5,
  MST_MSG_IDLE = 6,
  MST_MSG_REGISTERED = 7,
  MST_MSG_SET_PROPERTY = 8,
  MST_MSG_MENU_SETUP = 9,
  MST_MSG_MENU_CHOICE = 10,
};

enum : u32 { MST_FLAG_INSTANCE_ON_CONNECT = 1 };
constexpr u16 MST_MAX_SOCKETS = 20;

struct MST_SOCKET_ENTRY {
  GVR_SOCKET_DESC desc;  // socket property 2
  u16 level;             // on the default router
  u16 port;
  u16 output;  // 1 output, 0 input
  GVR_SOCKET* socket;
};

struct MST_TRANSCODER_DESC {
  Str63 name;  // at most 63 characters
  u32 id;      // written by the registry
  u32 flags;   // MST_FLAG_*
  u16 kind;
  u32 instanceSize;  // zero-filled bytes behind the record
  u16 socketCount;
  MST_SOCKET_ENTRY sockets[MST_MAX_SOCKETS];
};

struct MST_TRANSCODER;
// (record, message, descriptor, instance data, user word, value, code) ->
// answer (the low byte counts). The user word is pointer-wide on this host.
using MST_MESSAGE_FN = u8 (*)(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance,
                              uintptr_t userWord, void* value, u32 code);

struct MST_TRANSCODER {
  MST_TRANSCODER* next;
  MST_TRANSCODER* previous;
  u16 connections;  // router connections touching its instanciator sockets
  MST_TRANSCODER_DESC desc;
  MST_MESSAGE_FN fn;
  uintptr_t userWord;
  // instance size bytes follow
};
inline void* MST_TRANSCODER_INSTANCE(MST_TRANSCODER* t) { return t ? static_cast<void*>(t + 1) : nullptr; }

struct MST_INSTANCIATOR {
  MST_INSTANCIATOR* next;
  MST_INSTANCIATOR* previous;
  MST_TRANSCODER* templateRecord;  // while not instanced
  MST_TRANSCODER* instance;        // once instanced
  GVR_SOCKET* socket;
};

struct MST_SYSTEM {
  MST_TRANSCODER* templates;
  MST_TRANSCODER* live;  // instances, and transcoders without the instance-on-connect flag
  MST_INSTANCIATOR* instanciators;
  u32 lastId;  // ids count from 1 and are never reused
  u32 idleHook;
};
extern MST_SYSTEM* gMSTSYS;
// Records whose kill answered 0: unlinked, waiting for their transcoder's
// MST_TRANSCODER_DISPOSE. Kept apart from the system record, which may go
// first.
extern MST_TRANSCODER* gMST_DYING;

// The built-in transcoders, registered by MST_INIT in this order (audio
// sample player, audio transcoder, audio remultiplexer, DV demultiplexer,
// VU and peak meter, stream to file, video monitor, video transcoder, ZES
// encoder and decoder, DV multiplexer). An entry without a message function
// is passed over until its transcoder is built.
struct MST_BUILTIN {
  u16 kind;
  MST_MESSAGE_FN fn;
};
constexpr u16 MST_BUILTIN_COUNT = 11;
extern MST_BUILTIN gMST_BUILTINS[MST_BUILTIN_COUNT];

// 1 (also when done already) or 0 when the default router cannot be had.
u8 MST_INIT();
// Removes the router event hook and the idle hook, sends the kill to every
// record (instances and templates), frees those that answer non-zero, and
// runs idle passes (bounded, reported when it gives up) until those that
// answered 0 have disposed of themselves; then frees the system record. 1.
u8 MST_KILL();
// The new id, or 0.
u32 MST_REGISTER_TRANSCODER(MST_MESSAGE_FN fn, uintptr_t userWord);
u8 MST_REGISTER_INSTANCIATOR_SOCKET(MST_TRANSCODER* record, GVR_SOCKET* socket);
// Appends a transcoder's socket to its descriptor: the socket's description,
// its place on the default router and its direction. 1, or 0 for no socket
// or a full descriptor.
u8 MST_DESC_ADD_SOCKET(MST_TRANSCODER_DESC* desc, GVR_SOCKET* socket);
// The id of a free template of the kind (0 for none or kind 0), its whole
// descriptor copied out when asked.
u32 MST_TRANSCODER_FIND_BY_KIND(u16 kind, u32 unused1, u32 unused2, MST_TRANSCODER_DESC* out);
// The transcoder's answer, 0 for an unknown id.
u8 MST_TRANSCODER_SET_PROPERTY(u32 id, u32 code, void* value);
void MST_TRANSCODER_CONTEXT_MENU(u32 id, u16 menuId, i16 second, u8 setup);
// Frees a record whose kill the transcoder answered with 0, once its work
// has stopped. 1, or 0 when the record is not one the registry waits for.
u8 MST_TRANSCODER_DISPOSE(MST_TRANSCODER* record);

// Internal.
u8 _MST_CALL_HOOK(MST_TRANSCODER* record, u16 message);
void _MST_IDLE_TASKS(u32 refcon);
u8 _MST_GVR_ROUTER_HOOK(GVR_ROUTER* router, GVR_SOCKET* source, GVR_SOCKET* destination, u32 event, u16 sourceNumber,
                        u16 destinationNumber, u16 level, uintptr_t userWord);
