// Device type 2: the movie player. Each open clip is one framework movie
// object, shown in the device's stage window, a pane's window element or a
// full screen; the current clip owns the device's transport and status. The
// sound tracks of an open movie become routing sockets (a VU meter output
// and volume and balance inputs) once the routing layer has installed its
// socket calls.
//
// Words that the properties and clip records carry (a window, a background
// picture, a memory buffer to write into, a movie) are handles of the player
// layer's table; a word that does not resolve, another host's or a stale
// one, is ignored.
//
// Main thread only; the movie objects' owner hook comes from the
// framework's idle on the main thread.
#pragma once

#include <cstdint>

#include "core/async/async.h"
#include "core/fs/fs.h"
#include "player/qlx/qlx.h"

struct ZK_QT_THING;
struct ZKWIND;
struct MEM_OBJ;
struct GVR_ROUTER;
struct GVR_SOCKET;
struct GVR_SOCKET_DESC;

// ---- The routing layer's socket calls -------------------------------------------
// The router lives above this layer: it installs its register and
// unregister calls here when it starts, with the size of its socket
// description. Until then no socket is made and a clip's count stays 0.
using QLX_QT_SOCKET_HOOK = u32 (*)(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                                   MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);
struct QLX_QT_SOCKET_CALLS {
  GVR_SOCKET* (*registerSocket)(GVR_ROUTER* router, i32 direction, i32 mode, const GVR_SOCKET_DESC* desc, u32 flags,
                                QLX_QT_SOCKET_HOOK hook, uintptr_t userWord);
  u8 (*unregisterSocket)(GVR_SOCKET** socket);
  u32 descSize;  // bytes of the router's socket description (at least 304)
};
// Copies the calls; null or a call missing removes them.
void QLX_QT_SET_SOCKET_CALLS(const QLX_QT_SOCKET_CALLS* calls);

// Where the adapter writes into the router's socket description: the
// length-prefixed name at 0, the data kind at 256, the class at 260, the
// owner words from 264 (device id, clip ref, track id, property), the value
// size at 296 and the period at 300.
enum : u32 {
  QLX_QT_SOCK_NAME = 0,
  QLX_QT_SOCK_KIND = 256,
  QLX_QT_SOCK_CLASS = 260,
  QLX_QT_SOCK_OWNER = 264,
  QLX_QT_SOCK_SIZE = 296,
  QLX_QT_SOCK_PERIOD = 300,
  QLX_QT_SOCK_END = 304
};

// ---- Records -----------------------------------------------------------------------
constexpr u16 QLX_QT_MAX_SOCKETS = 30;

// The driver record (the device's driver state).
struct QLX_QT_DRIVER {
  ZKWIND* stage;       // the movie stage window, null until an open needs it
  u32 target;          // 'WIND': the target window's handle, 0 none
  u16 elementIndex;    // within that window, 0 none
  u8 edit;             // 'EDIT'
  u8 lower;            // 'LOWR'
  u8 noElement;        // 1 while the index is 0
  u32 background;      // 'BACK': 0 to 5 a background kind (5 with the picture)
  void* picture;       // the background picture the record owns, or null
  u32 fullScreen;      // 'FULL': 0 off, n screen n
};

// One open clip (the open-clip record's driver pointer). The movie object's
// hook finds it by its cookie, so a call after it is gone finds nothing.
struct QLX_QT_CLIP {
  ZK_QT_THING* thing;
  QLX_OPENCLIP* clip;    // null once detached
  QLX_DEV* dev;
  QLX_QT_DRIVER* driver;
  u8 failed;
  ZK_COOKIE cookie;
  // What the open-clip record holds for this driver.
  ZK_FSPEC file;
  u8 givenMovie;         // the clip wraps a movie handed in with the clip record
  u32 movieHandle;       // the handle given back at byte 72, freed with the object
  GVR_SOCKET* sockets[QLX_QT_MAX_SOCKETS];
  u16 socketCount;
};

// Status texts of the status area.
enum : u32 { QLX_QT_STATUS_CLEAR = 0, QLX_QT_STATUS_LOADING = 1, QLX_QT_STATUS_CLOSED = 2, QLX_QT_STATUS_ERROR = 3 };

// ---- The driver ----------------------------------------------------------------------
// Binds type 2 (QLX_REGISTER_DRIVER) with QT_INSTALLED as its ready check.
// Calling it again changes nothing.
void _QLX_DEV_QT_REGISTER();

// MAIN: 1 new, 2 kill, 3 idle, 4 defaults, 6 restart (stays open), 7
// describe, 10 VU levels; others 0.
u32 _QLX_DEV_MAIN_QT(QLX_DEV* dev, i16 message, void* data);
// Commands 1-7, 9-12, 24, 26-28 (1 accepted; every one ends through the
// layer); others are refused (0).
u8 _QLX_DEV_CONTROL_QT(QLX_DEV* dev, ACTION* action);
// The movie objects' owner hook (user word: the clip's cookie): -1 when the
// cookie is gone, else 0.
u32 _QLX_DEV_QT_THING_HOOK(ZK_QT_THING* thing, u32 message, u32 subKind, i32 error, void* data, u32 extra,
                           u32 cookie);
// Hands the clip's movie object where it draws, with the background.
void _QLX_DEV_QT_SET_VISUAL_CONTEXT(QLX_QT_CLIP* clip);
// Paints the status area (the target element, or the stage's element 2)
// with one of the status texts; nothing when it is not there or hidden.
void _QLX_DEV_QT_DRAW_MOVIE_STATUS(QLX_QT_CLIP* clip, u32 status);
// Three sockets per sound track (at most 30); unregistering clears the count.
void _QLX_DEV_QT_ADD_SOCKETS(QLX_DEV* dev, QLX_QT_CLIP* clip, ZK_QT_THING* thing);
void _QLX_DEV_QT_DEL_SOCKETS(QLX_QT_CLIP* clip);
// The sockets' hooks (user word: the movie object): the VU output answers
// reads, the level inputs take writes of 4 bytes.
u32 _QLX_DEV_QT_GVR_VU_HOOK(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                            uintptr_t userWord, const void* time, u32 pushWord);
u32 _QLX_DEV_QT_GVR_LEVEL_HOOK(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                               MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);
