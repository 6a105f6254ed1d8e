// The video monitor's picture: every decoded frame of a monitor is drawn
// into a 720 x 576 picture (black, the frame scaled and centred, the line-21
// captions, a two-line status overlay with timecode, transport state and
// frame rate or date), at most once per 2 ticks, and shown at idle in the
// display element its owner gave ('DISp') or in the monitor's own "Video
// Monitor" window. Context menu 4910 (with the timecode-source menu 199)
// switches the overlay, the second line and the captions.
//
// The video transcoder engine holds an MST_VMON per monitor instance and
// calls in at its steps: INIT and SETUP at instantiation, SET_DISPLAY for
// 'DISp', FEED from the input hook, DRAW for each decoded frame, IDLE,
// MENU_SETUP and MENU_CHOICE for messages 9 and 10, KILL at message 5 and
// DISPOSE in the worker completion.
//
// Threads: DRAW runs on the codec's callback thread and only tries the
// instance lock (a busy lock means that frame draws nothing); IDLE also only
// tries it; SET_DISPLAY waits for it. Everything else is main thread.
#pragma once

#include <atomic>

#include "core/async/async.h"
#include "core/base/base.h"
#include "core/def/def.h"
#include "core/timers/timers.h"
#include "media/meta/meta.h"

struct ZKWIND;
struct ZKELEMENT;
struct ZKGDI;
struct ZK_QT_GDI;
struct MST_VMON_OVERLAY;

constexpr u16 MST_VMON_LAYOUT = 4911;       // the monitor window, element 1 the picture
constexpr u32 MST_VMON_VIEW_FLAGS = 73;
constexpr i16 MST_VMON_MENU = 4910;         // the context menu
constexpr i16 MST_VMON_SOURCE_MENU = 199;   // timecode sources, item 3 of 4910
constexpr i32 MST_VMON_WIDTH = 720, MST_VMON_HEIGHT = 576;
constexpr u32 MST_VMON_CAPTION_OPTIONS = 0xC07;  // raw and text buffers, screen, words and lines

// Items of menu 4910.
enum : u16 {
  MST_VMON_ITEM_STATUS = 1,
  MST_VMON_ITEM_SOURCES = 3,
  MST_VMON_ITEM_RATE = 5,
  MST_VMON_ITEM_DATE = 6,
  MST_VMON_ITEM_CAPTIONS = 8,
};

// Second-line modes.
enum : u32 { MST_VMON_LINE_RATE = 1, MST_VMON_LINE_DATE = 2 };

// The monitor's part of the video instance, in the instance's order.
struct MST_VMON {
  u32 captions;        // caption decoder id, 0 = none
  ZKWIND* window;      // the window the monitor made for itself, or null
  ZKELEMENT* element;  // where the picture shows, or null
  ZK_QT_GDI* picture;  // 720 x 576, null until the first frame is drawn
  ZK_CRITSECT lock;    // the instance lock: picture and element
  u8 pictureReady;     // a new picture waits for display (under the lock)
  // Set on the main thread, read by the drawing on the codec thread.
  std::atomic<u8> overlayWanted;  // pictures are drawn at all
  std::atomic<TICK_DEADLINE> overlayDeadline;
  std::atomic<u8> statusOn;       // status overlay
  std::atomic<u32> source;        // timecode source ('real', 'vitc', 'frm#' ...)
  std::atomic<u32> lineMode;      // MST_VMON_LINE_*
  std::atomic<u8> captionsOn;
  u32 previousState;   // state word of the last frame drawn (codec thread)
  MST_VMON_OVERLAY* overlay;  // the status overlay kept as drawn for its texts (under the lock)
};

// Instantiation: the caption decoder, the defaults (overlay wanted, status
// on, source 'real', frame rate, captions on) and the instance lock. 1, or 0
// when the lock cannot be made.
u8 MST_VMON_INIT(MST_VMON* m);
// Set-up after the engine's own: without a display element from the owner,
// the monitor window (layout 4911, titled "Video Monitor") and its element 1.
void MST_VMON_SETUP(MST_VMON* m);
// 'DISp': a new element drops the old one's context menu and the picture and
// registers menu 4910 for the new one; the same element changes nothing.
// Answers 0 (the property's answer).
u8 MST_VMON_SET_DISPLAY(MST_VMON* m, ZKELEMENT* element);
// The input hook's part: the caption record of a frame that is playing goes
// to the decoder. Null metadata is ignored.
void MST_VMON_FEED(MST_VMON* m, const MEDIA_FRAME_METADATA* metadata);
// One decoded frame (null: the decoder handed none over) with its metadata
// and input description (each null when the push carried none). Codec
// thread.
void MST_VMON_DRAW(MST_VMON* m, ZKGDI* frame, const MEDIA_FRAME_METADATA* metadata,
                   const _DEF_DATADESCRIPTION_* description);
// Idle: a ready picture goes to the display element's window.
void MST_VMON_IDLE(MST_VMON* m);
// Menu set-up (check marks, enabled items) and choice, for menus 4910 and
// 199 of the display element's window.
void MST_VMON_MENU_SETUP(MST_VMON* m, i16 menuId);
void MST_VMON_MENU_CHOICE(MST_VMON* m, i16 menuId, u16 item);
// Kill: the window goes, the caption decoder is disposed.
void MST_VMON_KILL(MST_VMON* m);
// Worker completion: the picture and the instance lock.
void MST_VMON_DISPOSE(MST_VMON* m);
// The kept overlay goes with the picture it was drawn from (under the lock).
void MST_VMON_FORGET_OVERLAY(MST_VMON* m);

// The two status lines for a frame: line 1 the timecode of the chosen source
// (or the frame number), line 2 the state label and the frame rate, date or
// "n/a". 1 when the frame has a timecode (a sample with a source code), else
// 0 with both lines empty. Null metadata counts as a frame without.
u8 MST_VMON_STATUS_TEXTS(u32 source, u32 lineMode, const MEDIA_FRAME_METADATA* metadata, PSTRING line1,
                         PSTRING line2);

// The monitor window's hook and the caption decoder's hook.
u32 _MST_VMON_WINDOW_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                          uintptr_t userData);
u32 _MST_VMON_CAPTION_HOOK(u32 id, u32 message, void* data, u32 reserved, uintptr_t userWord);
