// The movie layer's start: starts the media toolbox once before the framework
// core, registers its exit and idle hooks (the first hooks of the system),
// publishes framework variable 1 "QuickTime", makes the movie mutex and adds
// the movie and sound file types to the file layer. Also converts framework
// file specs into the data references the media toolbox takes, and opens
// media components. Main thread.
#pragma once

#include "core/async/async.h"
#include "core/base/base.h"
#include "core/fs/fs.h"
#include "platform/movie/movie.h"

struct ZK_QT_STATE {
  u8 started;
  u8 qt4;        // the toolbox is of generation 4 or later
  u8 qt7;        // and of generation 7 or later
  u32 version;   // the high 16 bits of the toolbox version
  ZK_MUTEX mutex;
  void* movieWindow;  // made by the movie layer's window when the GUI has one
  u32 exitHook, idleHook;
};
extern ZK_QT_STATE gQT;

// Starts the toolbox once (later calls do nothing).
void QT_INIT();
u8 QT_INSTALLED();
// The exit hook: clears the started byte, disposes the movie mutex and the
// movie window, ends the toolbox.
void _QT_KILL(u32 refcon);
// The idle hook; does nothing.
void _QT_IDLE(u32 refcon);

// The movie window's maker, set by the movie layer when a GUI exists
// (resource 2300, view flags 73); null leaves the window out.
using ZK_QT_WINDOW_PROC = void* (*)();
using ZK_QT_WINDOW_KILL_PROC = void (*)(void* window);
void QT_SET_WINDOW_PROCS(ZK_QT_WINDOW_PROC make, ZK_QT_WINDOW_KILL_PROC kill);

// A data reference of type 'alis' for the file, also for a file that does not
// exist yet (its folder must). 1/0; the reference is freed with
// QT_DATAREF_DISPOSE.
u8 QT_ZKSPEC2DATAREF(const ZK_FSPEC* spec, OSTYPE* outType, MOVIE_DATAREF** outRef);
void QT_DATAREF_DISPOSE(MOVIE_DATAREF** ref);
// The toolbox's own file spec of the same file: here the POSIX path. 1/0.
u8 QT_ZKSPEC2APPLE(const ZK_FSPEC* spec, std::string* out);

// An open instance of the first component of that type and subtype, or 0.
u32 QT_COMP_OPEN(OSTYPE type, OSTYPE subtype);
u32 QT_COMP_OPEN_EXT(OSTYPE type, OSTYPE subtype, OSTYPE manufacturer, u32 flags, u32 flagsMask);

// Drawing contexts are already usable by the toolbox: no effect.
inline u8 QT_WRAP_QTGW_AROUND_GDI(void*) { return 1; }
inline void QT_UNWRAP_QTGW_AROUND_GDI(void*) {}
inline void QT_SETUP_PORT(void*) {}
inline void QT_CLEANUP_PORT(void*) {}
