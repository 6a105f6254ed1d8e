// The Soup player's monitor window: the preview area, the player's state as a
// picture, fill meters for the capture pools and play buffers, eight audio
// meters, lamps for dropped samples, captions and read-ahead, the ingest
// timecode, and the buttons that build or drop the idle streams. Its idle
// message is also the player's periodic timer: it builds the idle ingest or
// playout stream once the player's deadline has passed, and feeds the
// streaming encoder's meter words.
//
// Main thread only.
#pragma once

#include "capture/soup/soup.h"

struct ZKWIND;
struct ZKELEMENT;
struct GVR_SOCKET;

// The window's item list, and the state pictures of element 8.
constexpr u16 SOUP_MONITOR_LAYOUT = 4400;
constexpr u32 SOUP_MONITOR_VIEW_FLAGS = 0x4061;
constexpr u32 SOUP_MONITOR_CLASS = FOURCC("SOUP");
enum : u16 {
  SOUP_MONITOR_PICTURE_NO_SESSION = 4401,
  SOUP_MONITOR_PICTURE_STANDING = 4402,
  SOUP_MONITOR_PICTURE_RUNNING = 4403,  // playing or recording
};

// Elements of the window.
enum : u16 {
  SOUP_MONI_SETTINGS = 1,
  SOUP_MONI_INGEST_FILL = 2,      // capture buffers in use, scaled to the preset's count
  SOUP_MONI_INGEST_STREAM = 3,    // button and lamp
  SOUP_MONI_PLAYOUT_STREAM = 4,   // button and lamp
  SOUP_MONI_NO_STREAM = 5,        // button and lamp
  SOUP_MONI_PREVIEW = 6,          // the preview monitor draws here
  SOUP_MONI_EMPTY_SLOTS = 7,      // percent of play-buffer slots without data
  SOUP_MONI_STATE = 8,            // picture
  SOUP_MONI_AUDIO_FIRST = 9,      // audio levels 1 to 8: elements 9 to 16
  SOUP_MONI_EMPTY_LAMP = 17,
  SOUP_MONI_READ_AHEAD = 18,
  SOUP_MONI_NO_PICTURE_LAMP = 19,
  SOUP_MONI_PREVIEW_ON = 20,      // check box
  SOUP_MONI_UNDERRUN = 21,        // button and lamp: lit 3 seconds after an underrun
  SOUP_MONI_PLAYOUT_GROUP = 22,
  SOUP_MONI_INGEST_GROUP = 23,
  SOUP_MONI_DROPPING = 24,        // button and lamp
  SOUP_MONI_CONTROL_GROUP = 25,
  SOUP_MONI_BACKEND = 26,
  SOUP_MONI_NO_PICTURE = 27,      // percent of slots with data but no picture
  SOUP_MONI_TIMECODE = 28,
  SOUP_MONI_CAPTIONS = 29,
};

// Opens the player's window (the player as user data), titled with its name,
// at its remembered place. The player keeps no window when it cannot open.
void _SOUP_MONITOR_OPEN(_SOUP_PLAYER_* player);
// Kills the player's window; the preview monitor lets go of its element
// first. Nothing without a window.
void _SOUP_MONITOR_KILL(_SOUP_PLAYER_* player);
// The preview step of a new stream's streaming connection: a video monitor
// takes the video source and draws in element 6 while element 20 is on; it
// becomes the player's preview monitor. Nothing without a window, a source
// or a free monitor.
void _SOUP_MONITOR_CONNECT_PREVIEW(_SOUP_PLAYER_* player, GVR_SOCKET* videoSource);

// The window hook.
u32 _SOUP_PLAYER_MONITOR(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* element, void* data,
                         uintptr_t player);
