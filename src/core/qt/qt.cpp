/*
 * Starts and stops the movie layer and wraps its data references and component opening. The state
 * is shared in gQT, whose started flag makes QT_INIT and _QT_KILL do their work once per start.
 * QT_INIT registers _QT_KILL as an exit hook, so shutdown needs no call of its own. The window
 * procs have to be set before QT_INIT for a movie window to be made.
 */
#include "core/qt/qt.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/core/core.h"
#include "core/msg/msg.h"
#include "platform/codec/codec.h"

ZK_QT_STATE gQT{};

namespace {

// Both stay null until set, and the callers test for that, so the layer also starts without a
// window.
ZK_QT_WINDOW_PROC gQtMakeWindow = nullptr;
ZK_QT_WINDOW_KILL_PROC gQtKillWindow = nullptr;

}  // namespace

void QT_SET_WINDOW_PROCS(ZK_QT_WINDOW_PROC make, ZK_QT_WINDOW_KILL_PROC kill) {
  gQtMakeWindow = make;
  gQtKillWindow = kill;
}

void QT_INIT() {
  if (gQT.started) return;
  // The version is in the upper 16 bits: 0x07008000 gives 0x0700, which sets both qt4 and qt7.
  gQT.version = MOVIE_VERSION() >> 16;
  gQT.qt4 = gQT.version > 0x03FF ? 1 : 0;
  gQT.qt7 = gQT.version >= 0x0700 ? 1 : 0;
  // On failure started stays 0, so a later call tries again.
  if (MOVIE_ENTER() != 0) return;
  CODEC_REGISTER_COMPONENTS();
  gQT.exitHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_QT_KILL, 0, ZK_HOOK_EXIT_AFTER_GUI, PStr("User"), 1);
  gQT.idleHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_QT_IDLE, 0, 3, PStr("User"), 1);
  gQT.started = 1;
  ZK_CORE_VAR_REGISTER(PStr("QuickTime"), 1, 1);
  if (!gQT.mutex) gQT.mutex = ZK_ASYNC_MUTEX_CREATE();
  if (!gQT.movieWindow && gQtMakeWindow) gQT.movieWindow = gQtMakeWindow();
  FT_FILETYPE_REGISTER(FOURCC("MooV"), PStr(".mov"), PStr("QuickTime Format"));
  if (gQT.qt4) {
    FT_FILETYPE_REGISTER(FOURCC("Mp3 "), PStr(".mp3"), PStr("MP3 Format"));
    FT_FILETYPE_REGISTER(FOURCC("M4A "), PStr(".m4a"), PStr("MPEG4 Audio"));
  }
  FT_FILETYPE_REGISTER(FOURCC("AVI "), PStr(".avi"), PStr("AVI Format"));
}

u8 QT_INSTALLED() { return gQT.started; }

void _QT_KILL(u32) {
  if (!gQT.started) return;
  // Cleared first, so a second call returns at once.
  gQT.started = 0;
  if (gQT.mutex) ZK_ASYNC_MUTEX_DISPOSE(&gQT.mutex);
  if (gQT.movieWindow && gQtKillWindow) gQtKillWindow(gQT.movieWindow);
  // Set to null so that a new QT_INIT makes a window again.
  gQT.movieWindow = nullptr;
  MOVIE_COMPONENT_UNREGISTER_ALL();
  MOVIE_EXIT();
}

void _QT_IDLE(u32) {}

u8 QT_ZKSPEC2DATAREF(const ZK_FSPEC* spec, OSTYPE* outType, MOVIE_DATAREF** outRef) {
  if (outRef) *outRef = nullptr;
  if (!spec || !outRef) return 0;
  std::string name(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
  // The reference is made relative to the spec's folder, which must exist.
  ZK_FSPEC folder = *spec;
  folder.name[0] = 0;
  std::string folderPath;
  struct stat st {};
  // Only the folder is tested; the file itself may be missing.
  if (!FT_FSSpec_TO_POSIX(&folder, &folderPath) || stat(folderPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    ZK_CORE_MESSAGE(PStr("_ZK_FS_OBJ_MAC_FSPEC2FSREF Error"), -1, spec->name, PStr("QT"), 0, 0);
    return 0;
  }
  // The caller owns the reference and frees it with QT_DATAREF_DISPOSE.
  auto* ref = new (std::nothrow) MOVIE_DATAREF{FOURCC("alis"), (std::filesystem::path(folderPath) / name).string()};
  if (!ref) {
    ZK_CORE_MESSAGE(PStr("FSNewAliasMinimalUnicode Error"), -108, spec->name, PStr("QT"), 1, 0);
    return 0;
  }
  if (outType) *outType = ref->type;
  *outRef = ref;
  return 1;
}

void QT_DATAREF_DISPOSE(MOVIE_DATAREF** ref) {
  if (!ref) return;
  // Deleting null does nothing, and the cleared pointer makes a second call harmless.
  delete *ref;
  *ref = nullptr;
}

u8 QT_ZKSPEC2APPLE(const ZK_FSPEC* spec, std::string* out) {
  if (!spec || !out) return 0;
  return FT_FSSpec_TO_POSIX(spec, out);
}

// Only type and subtype are given; manufacturer, flags and mask go as 0.
u32 QT_COMP_OPEN(OSTYPE type, OSTYPE subtype) { return QT_COMP_OPEN_EXT(type, subtype, 0, 0, 0); }

u32 QT_COMP_OPEN_EXT(OSTYPE type, OSTYPE subtype, OSTYPE manufacturer, u32 flags, u32 flagsMask) {
  MOVIE_COMPONENT_DESC want{type, subtype, manufacturer, flags, flagsMask};
  return MOVIE_COMPONENT_OPEN(want);
}
