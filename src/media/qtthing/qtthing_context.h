// Where a movie object draws: applying its visual context (offscreen,
// nowhere, a window element, a platform window or a full screen), the hook
// of a window element that shows a movie, backgrounds behind movies with an
// alpha video track, and frame-draw requests served from the offscreen
// context. Main thread only.
#pragma once

#include <vector>

#include "core/base/base.h"
#include "core/time/time.h"
#include "media/qtgdi/qtgdi.h"
#include "media/qtthing/qtthing.h"

struct ZKELEMENT;

// A frame at a time copied into another drawing context. Made with new; the
// service deletes it after its completion (message 15, status 0 or -1).
struct ZK_QT_FRAME_DRAW_REQUEST {
  ZK_QT_FRAME_DRAW_REQUEST* next = nullptr;
  ZK_QT_FRAME_DRAW_REQUEST* prev = nullptr;
  void (*completion)(ZK_QT_THING* thing, u32 message, i32 status, u32 userWord) = nullptr;
  u32 userWord = 0;
  ZKGDI* destination = nullptr;
  u32 topLeft = 0, bottomRight = 0;  // points as ZK_QT_GDI_POINT makes them
  SMPTERec time = 0;
};

// One movie shown in a window element.
struct ZK_QT_ELEM_NODE {
  ZK_QT_ELEM_NODE* next;
  ZK_QT_ELEM_NODE* prev;
  ZKWIND* window;
  ZKELEMENT* element;
  ZK_QT_THING* thing;
};
extern ZK_QT_ELEM_NODE* gZK_QT_ELEMS2MOV;

// One row per screen: the objects on it and the window covering it.
struct ZK_QT_FS_ROW {
  u16 uses;
  PLAT_WINDOW* window;
};
constexpr u32 ZK_QT_FS_SCREENS = 10;
extern ZK_QT_FS_ROW gZK_QT_FSSTATE[ZK_QT_FS_SCREENS];

// Background kinds and the background track's layer.
enum : u32 { ZK_QT_BG_NONE = 0, ZK_QT_BG_BLACK = 1, ZK_QT_BG_WHITE = 2, ZK_QT_BG_CHESS = 3, ZK_QT_BG_BARS = 4,
             ZK_QT_BG_PICTURE = 5 };
constexpr i16 ZK_QT_BG_LAYER = 31660;

struct ZK_QT_VC_STATE {
  ZK_QT_GDI* offscreen = nullptr;  // kind 1 without the caller's plane
  PB_PLANE plane{};                // what the movie draws into
  u32 screen = UINT32_MAX;         // the full screen this object counts a use of
  // The rendered background: 'rle ' data and its image description.
  std::vector<u8> bgData, bgDesc;
  u16 bgWidth = 0, bgHeight = 0;
  ZK_QT_FRAME_DRAW_REQUEST* requests = nullptr;
  ZK_QT_FRAME_DRAW_REQUEST* serving = nullptr;
  u32 deadline = 0;
};

// The object's context state, made on first use (null without memory).
ZK_QT_VC_STATE* _ZK_QT_VC(ZK_QT_THING* thing);
// Undoes the context in force and frees the state (the object's clean-up).
void _ZK_QT_VC_FREE(ZK_QT_THING* thing);

// 1 when applied, 0 when it could not be (the caller keeps its request).
u8 _ZK_QT_SET_VISUAL_CONTEXT(ZK_QT_THING* thing, const ZK_QT_VISUAL_CONTEXT* context);
u32 _ZK_QT_VISUAL_CONTEXT_ELEM_HOOK(ZKELEMENT* element, i16 message, u16 first, uintptr_t second, uintptr_t ref);
void _ZK_QT_SERVICE_FRAME_DRAW_TASKS(ZK_QT_THING* thing);

// A background picture of the size, compressed as 'rle ' (lossless): the
// 86-byte image description and the data. 1, or 0 for a kind it cannot
// draw (0, above 5, 5 without a picture) or a failure.
u8 _ZK_QT_CREATE_BG_MEDIA(u32 kind, const void* picture, i32 width, i32 height, std::vector<u8>* description,
                          std::vector<u8>* data);
// The data as the movie's background track over the duration (0: the
// movie's), behind every other track. 1 when the sample was added.
u8 _ZK_QT_ADD_BG_MEDIA(ZK_QT_THING* thing, u64 duration, i32 width, i32 height, const std::vector<u8>& description,
                       const std::vector<u8>& data);
// The background track's index in the movie's tracks, or -1.
i32 _ZK_QT_BG_TRACK(const MOVIE_MODEL* movie);
