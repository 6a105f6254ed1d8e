// Routing sockets and the router: typed endpoints through which media data,
// data descriptions and control values flow inside the process, sorted by a
// router into levels (one per data flavor) of numbered source ports
// (outputs) and destination ports (inputs); a crosspoint connects one
// destination to one source.
//
// A producer pushes into its output. A queued push is published under
// gGVRSOCKETS_CS and delivered on the main thread by the "GVR" idle hook (at
// most 100 entries a pass); an immediate push (GVR_PUSH_IMMEDIATE) is
// delivered on the pushing thread. A delivery holds the lock of the router
// that holds the output while it calls the inputs' hooks; the lock is
// re-entrant, so a hook may change crosspoints of that router.
//
// Threads: pushes, GVR_SOCKET_DESCRIBE_DATA and the properties from any
// thread; everything else (registration, routers, crosspoints, the status
// window, the timer and the drain hook) on the main thread.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/async/async.h"
#include "core/base/base.h"
#include "core/def/def.h"
#include "core/mempool/mempool.h"
#include "media/meta/meta.h"

struct ZKWIND;
struct ZKELEMENT;
struct N_TreeView;
struct N_TreeItem;
struct ZKGDI;

struct GVR_ROUTER;
struct GVR_SOCKET;

// Push flags, passed by the producer and on to the inputs' hooks.
enum : u32 {
  GVR_PUSH_IS_DESCRIPTION = 0x01,  // GVR_ROUTER_PUSH_WITHOUT_SOCKET: the data is a description
  GVR_PUSH_TAKE_NAME = 0x08,       // a description's name renames the output
  GVR_PUSH_HAS_TIME = 0x10,
  GVR_PUSH_IMMEDIATE = 0x20,
  GVR_PUSH_HAS_DESCRIPTION = 0x40,
  GVR_PUSH_HAS_METADATA = 0x80,
  GVR_PUSH_DESCRIPTION_CHANGED = 0x200,
};

// Socket hook messages (no 4 is ever sent).
enum : u32 {
  GVR_MSG_WANT_DATA = 1,
  GVR_MSG_DATA = 2,
  GVR_MSG_DESCRIPTION = 3,
  GVR_MSG_CONNECTED = 5,
  GVR_MSG_DEST_ADDED = 6,
  GVR_MSG_DISCONNECTED = 7,
  GVR_MSG_DEST_REMOVED = 8,
};

enum : u32 { GVR_DIR_OUTPUT = 1, GVR_DIR_INPUT = 2 };
enum : u32 { GVR_MODE_TIMER = 3 };
// Socket flags (given at registration) and state bits.
enum : u32 { GVR_FLAG_OVERFLOW_CAPABLE = 1, GVR_FLAG_DESCRIBED = 2 };
enum : u32 { GVR_STATE_OVERFLOW = 1, GVR_STATE_DESCRIPTION_DELIVERED = 2 };
// Router events.
enum : u32 { GVR_EVENT_CONNECT = 1, GVR_EVENT_DISCONNECT = 2 };

// What an owner fills (zeroed first) to register a socket. In memory only;
// the offsets below are the ones other modules read.
struct GVR_SOCKET_DESC {
  Str255 name;       // 0: length-prefixed
  u32 flavor;        // 256: four-character data kind, selects the level
  u32 socketClass;   // 260: 'MST ', 'HIFD', 'QLX ' ...; informative
  u32 owner[8];      // 264: the owner's own words
  u32 timerSize;     // 296: bytes of the timer buffer (timer-driven outputs)
  u32 timerPeriod;   // 300: frames between two requests
  u8 pushTime[8];    // 304: the time of the push being delivered
  // The description and metadata of the push being delivered, or null.
  const _DEF_DATADESCRIPTION_* pushDescription;
  const MEDIA_FRAME_METADATA* pushMetadata;
};
static_assert(offsetof(GVR_SOCKET_DESC, flavor) == 256 && offsetof(GVR_SOCKET_DESC, socketClass) == 260 &&
              offsetof(GVR_SOCKET_DESC, owner) == 264 && offsetof(GVR_SOCKET_DESC, timerSize) == 296 &&
              offsetof(GVR_SOCKET_DESC, pushTime) == 304 && offsetof(GVR_SOCKET_DESC, pushDescription) == 312);

// The socket hook: (message, description, flags, data, size pointer, buffer
// object, user word, time pointer, push word). For messages 1 to 3 the
// description is the socket's own, for 5 to 8 (and 3 sent when a crosspoint
// is made) the peer's. The user word is pointer-wide on this host.
using GVR_SOCKET_HOOK = u32 (*)(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                                MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);

// One socket, made zero-filled by GVR_SOCKET_REGISTER; the owner's handle.
// The counters are relaxed atomics: they feed the status window only.
struct GVR_SOCKET {
  GVR_SOCKET* next;
  GVR_SOCKET* previous;
  std::atomic<u16> connections;  // output: inputs fed; input: 1 while it has a source
  std::atomic<u32> transmitted;  // bytes delivered from the queue
  std::atomic<u32> received;     // bytes pushed, timer data included
  std::atomic<u32> bytesThisSecond;
  std::atomic<u32> bytesLastSecond;
  std::atomic<u32> deliveries;  // data messages delivered to inputs
  std::atomic<u32> state;       // GVR_STATE_*
  std::atomic<u32> flags;       // GVR_FLAG_*
  u8 label[256];                // property 3
  u32 direction;
  u32 mode;  // 3: timer-driven output
  GVR_SOCKET_DESC desc;
  u32 timerCount;
  _DEF_DATADESCRIPTION_ dataDesc;  // the output's current data; size 0 until described
  GVR_SOCKET_HOOK hook;
  uintptr_t userWord;
  // timer size bytes follow: GVR_SOCKET_TIMER_BUFFER
};
inline u8* GVR_SOCKET_TIMER_BUFFER(GVR_SOCKET* s) { return reinterpret_cast<u8*>(s + 1); }

// One queued push, a memory object of the base's queue pool; the pool's
// in-use list is the queue.
struct GVR_QUEUE_ENTRY {
  GVR_SOCKET* socket;
  MEM_OBJ* buffer;  // retained by the entry
  _DEF_DATADESCRIPTION_ description;
  MEDIA_FRAME_METADATA metadata;  // copied whole
  u32 flags;
  u32 size;
  u8 time[8];
  u32 pushWord;
  u8 taken;  // a drain is delivering it: others pass it by
};

// The router event hook: (router, source socket, destination socket, event,
// source port number, destination port number, level number, user word).
using GVR_ROUTER_EVENT_HOOK = u8 (*)(GVR_ROUTER* router, GVR_SOCKET* source, GVR_SOCKET* destination, u32 event,
                                     u16 sourceNumber, u16 destinationNumber, u16 level, uintptr_t userWord);

struct GVR_PORT {
  GVR_PORT* next;
  GVR_PORT* previous;
  GVR_SOCKET* socket;
  u16 number;        // lowest free from 1 when added
  GVR_PORT* source;  // destination port: its crosspoint, or null
  N_TreeItem* item;
};

struct GVR_LEVEL {
  GVR_LEVEL* next;
  GVR_LEVEL* previous;
  GVR_PORT* sources;  // in the order added
  GVR_PORT* destinations;
  Str63 name;  // the data format's name
  u32 flavor;
  u16 number;  // the format table's index column; 0 for a flavor it lacks
  N_TreeItem* row;
  N_TreeItem* sourcesFolder;
  N_TreeItem* destinationsFolder;
};

struct GVR_ROUTER {
  GVR_ROUTER* next;
  GVR_ROUTER* previous;
  GVR_LEVEL* levels;  // in creation order
  Str63 name;
  ZKWIND* window;
  std::atomic<u8> crossChanged;
  u8 structureChanged;
  N_TreeView* tree;
  u16 iconDestination, iconLevel, iconSource;
  std::atomic<u8> ratesChanged;
  _ZKASYNC_* task;  // the one-second task
  ZK_CRITSECT lock;  // re-entrant
  GVR_ROUTER_EVENT_HOOK eventHook;
  uintptr_t eventUser;
  ZK_COOKIE cookie;  // names the router to its one-second task
};

// The single base, made on first use and kept to the end of the process.
struct GVR_BASE {
  GVR_ROUTER* routers;  // newest first
  GVR_ROUTER* defaultRouter;
  MEM_OBJ_POOL_REC bufferPool;
  MEM_OBJ_POOL_REC queuePool;  // its in-use list is the push queue
  GVR_SOCKET* sockets;         // in registration order
  _ZKASYNC_* frameTimer;
  u32 idleHook;
  u32 waiting;  // queue entries no drain has taken yet (under gGVRSOCKETS_CS)
};
extern GVR_BASE* gGVRBASE;
// Guards publishing and taking queue entries (never a delivery).
extern ZK_CRITSECT gGVRSOCKETS_CS;

// ---- Sockets ----------------------------------------------------------------------------
// Router id 0 or -1 (as a pointer) is the default router. Null for a null
// description, a timer-driven output with timer size 0, or without a base.
// A socket whose router does not exist is still made (its pushes reach
// nobody).
GVR_SOCKET* GVR_SOCKET_REGISTER(GVR_ROUTER* router, i32 direction, i32 mode, const GVR_SOCKET_DESC* desc,
                                u32 flags, GVR_SOCKET_HOOK hook, uintptr_t userWord);
// Delivers what one drain pass can, removes the socket's ports (clearing
// its crosspoints with all their messages), releases entries of it still
// queued (never delivered), frees it and clears the handle. 1, or 0 for a
// missing handle, socket or base.
u8 GVR_SOCKET_UNREGISTER(GVR_SOCKET** socket);
// 1 while the socket is registered (also after the router ended: 0). The
// handle is only compared, never read, so a freed one may be asked about.
u8 GVR_SOCKET_IS_REGISTERED(const GVR_SOCKET* socket);
// 1 accepted (or dropped: unconnected), 0 refused; an immediate push of a
// buffer object answers whether some input took part. Any thread.
u8 GVR_SOCKET_PUSH_DATA_WITH_METADATA(GVR_SOCKET* socket, const void* data, u32 size, u32 flags, MEM_OBJ* buffer,
                                      const void* time, u32 pushWord, const MEDIA_FRAME_METADATA* metadata,
                                      const _DEF_DATADESCRIPTION_* description);
// Outputs only; flag 0x08 takes the description's name. A description that
// differs from the stored one reaches the inputs already fed as message 3
// before their next data. Any thread.
u8 GVR_SOCKET_DESCRIBE_DATA(GVR_SOCKET* socket, const _DEF_DATADESCRIPTION_* description, u32 flags);
// 1 and the numbers when the socket is a port of the router; makes the
// level of its flavor when missing; both 0 when the router exists but the
// socket is not its port.
u8 GVR_SOCKET_FIND_INDEX(GVR_SOCKET* socket, GVR_ROUTER* router, u16* port, u16* level);
// The shared buffer pool; null before the base exists.
MEM_OBJ_POOL_REC* GVR_SOCKET_GET_POOL();
// 2 copies the GVR_SOCKET_DESC out (1); anything else 0.
u8 GVR_SOCKET_GET_PROPERTY(GVR_SOCKET* socket, u32 property, void* out);
// 3 copies 256 bytes into the label, 4 sets (non-zero) or clears the
// overflow state; 1. Anything else 0.
u8 GVR_SOCKET_SET_PROPERTY(GVR_SOCKET* socket, u32 property, u32 value, const void* pointer);

// ---- Routers ----------------------------------------------------------------------------
// Null and -1 are the default router ("Built-in Router", made when none
// exists); any other id must be an existing router.
GVR_ROUTER* GVR_ROUTER_GET(GVR_ROUTER* id);
// A new router at the head of the list with its status window, or null when
// the window cannot be made.
GVR_ROUTER* GVR_ROUTER_NEW(const u8* name);
u8 GVR_ROUTER_ADD_PORT(GVR_ROUTER* router, GVR_SOCKET* socket, u16* port, u16* level);
u8 GVR_ROUTER_DEL_PORT(GVR_SOCKET* socket);
u8 GVR_ROUTER_ADD_EVENT_HOOK(GVR_ROUTER* id, GVR_ROUTER_EVENT_HOOK hook, uintptr_t userWord);
// Source 0 clears the crosspoint. 1 when set (also when the destination
// went during the release of the old crosspoint), 0 when anything is
// missing.
u8 GVR_ROUTER_SET_CROSS(GVR_ROUTER* id, u16 source, u16 destination, u16 level);
u8 GVR_ROUTER_SET_CROSS_BY_SOCKETS(GVR_ROUTER* id, GVR_SOCKET* source, GVR_SOCKET* destination);
GVR_SOCKET* GVR_ROUTER_GET_CROSS(GVR_ROUTER* id, u16* source, u16 destination, u16 level);
// Into a destination port of the default router, on the caller's thread.
u8 GVR_ROUTER_PUSH_WITHOUT_SOCKET(u16 level, u16 destination, const void* data, u32 size, u32 flags,
                                  MEM_OBJ* buffer, const void* time);

// ---- Internal ---------------------------------------------------------------------------
u8 _GVR_INIT();
// Tears the base down: the timer, the hook, every router and socket, the
// pools. The application keeps the base to the end of the process; tests
// start each case from nothing.
void _GVR_KILL();
void _GVR_IDLE(u32 refcon);
void _GVR_TIMER(i32 status, u32 refcon);
void _GVR_SOCKET_PUSH_SAVE(GVR_SOCKET* socket, MEM_OBJ* buffer, u32 size, u32 flags, const void* time,
                           u32 pushWord, const MEDIA_FRAME_METADATA* metadata,
                           const _DEF_DATADESCRIPTION_* description);
u8 _GVR_ROUTER_PUSH_DATA(GVR_SOCKET* output, void* data, u32 size, u32 flags, MEM_OBJ* buffer, const void* time,
                         u32 pushWord, const MEDIA_FRAME_METADATA* metadata,
                         const _DEF_DATADESCRIPTION_* description);
u32 _GVR_SOCKET_CALL_HOOK(GVR_SOCKET* socket, u32 message, GVR_SOCKET* peer);
GVR_LEVEL* _GVR_ROUTER_FIND_LEVEL_BY_FLAVOR(GVR_ROUTER* router, u32 flavor);
u8 _GVR_ROUTER_ADD_PORT(GVR_ROUTER* router, GVR_SOCKET* socket, u16* port, u16* level);
u8 _GVR_ROUTER_PORT_EXISTS(const GVR_PORT* list, const GVR_PORT* port);
void _GVR_ROUTER_TASKS(i32 status, u32 refcon);

// The status window (monitor.cpp).
constexpr u16 GVR_STATUS_LAYOUT = 3952;
constexpr u32 GVR_STATUS_CLASS = FOURCC("gvrn");
// A document window the operator closes (it hides; the router keeps it),
// zooms and sizes.
constexpr u32 GVR_STATUS_VIEW_FLAGS = 0x27;
u32 _GVR_ROUTER_MONITOR_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                             uintptr_t userData);
// Adds the tree rows of a new level or port (nothing without a tree).
void _GVR_ROUTER_MONITOR_ADD_LEVEL(GVR_ROUTER* router, GVR_LEVEL* level);
void _GVR_ROUTER_MONITOR_ADD_PORT(GVR_ROUTER* router, GVR_LEVEL* level, GVR_PORT* port, u8 source);
void _GVR_ROUTER_MONITOR_DEL_PORT(GVR_ROUTER* router, GVR_PORT* port);
void _GVR_ROUTER_MONITOR_CLEANUP(GVR_ROUTER* router);
// The texts of a row's columns (0 the tree column), as the window shows them.
void _GVR_ROUTER_MONITOR_CELL(N_TreeItem* item, u16 column, PSTRING out);
// Cuts a cell's text to `width` pixels in the context's font, ending it with
// "..." when something was cut, so that it stops short of the next column.
void _GVR_ROUTER_MONITOR_FIT(ZKGDI* gdi, PSTRING text, i32 width);
