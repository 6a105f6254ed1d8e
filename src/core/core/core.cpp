// The core record, the framework's start and end, the "Core" idle hook and
// the quit request.
#include "core/core/core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/async/async.h"
#include "core/date/date.h"
#include "core/fs/fs.h"
#include "core/mac/mac.h"
#include "core/msg/msg.h"
#include "core/prefs/prefs.h"
#include "core/timers/timers.h"
#include "core/tools/tools.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "platform/threads/threads.h"

ZK_APP_REC ap;
ZK_CORE_REC* gCORE = nullptr;
ZK_CORE_SHELL_PROCS gZK_SHELL{};
ZK_CORE_GUI_PROCS gZK_GUI{};

namespace {

std::string FromP(const u8* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string(); }

// Makes each folder of the path that is missing; 1 when it exists afterwards.
u8 MakeFolders(const std::string& path) {
  std::string part;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return 0;
    }
  }
  struct stat st{};
  return (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}

// The crash marker "Crashcheck" in the settings folder (kind 2, sub-folder of
// `ap`).
bool CrashcheckSpec(ZK_FSPEC* spec) {
  ZK_FSPEC folder;
  if (!FT_GET_SYSTEM_PATH(FT_PATH_SETTINGS, &folder, ap.settingsSubFolder)) return false;
  ZK_FS_OBJ_FSPEC_MAKE(1, &folder, PStr("Crashcheck"), spec);
  return true;
}

// The crash marker: present from the start to the clean end of a run, so a
// marker found at start means the previous run did not end cleanly.
void CrashcheckStart() {
  ZK_FSPEC spec;
  if (!CrashcheckSpec(&spec)) return;
  if (FT_FILE_EXISTS(&spec)) {
    ZK_CORE_VAR_REGISTER(PStr("Crashcheck"), ZK_VAR_CRASHCHECK, 1);
    return;
  }
  FT_FILEREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(&spec, ap.creator, FOURCC("pref"), &ref, 0, 0)) return;  // reported by the file layer
  FT_W_SET_EOF(ref, 1);
  FT_W_CLOSE_EXTENDED(&ref, 0);
}

void CrashcheckEnd() {
  ZK_FSPEC spec;
  if (CrashcheckSpec(&spec)) FT_DELETE(&spec);
}

// The file layer's start: the folder-id table kept with the settings (so that
// folder ids stored in records stay valid across runs), then the volume and
// folder ids of the home folder and the application file.
void FileLayerStart() {
  char folder[2048];
  if (_ZK_CORE_SETTINGS_FOLDER(folder, sizeof folder)) pfs::OpenTable(std::string(folder) + "/Folder IDs");
  ZK_FSPEC spec;
  if (ap.homePath[0] && FT_FSSpec_FROM_POSIX(ap.homePath, &spec)) std::memcpy(&ap.homeFolder, &spec, 6);
  if (ap.appPath[0] && FT_FSSpec_FROM_POSIX(ap.appPath, &spec)) std::memcpy(&ap.appFile, &spec, 6);
}

// Exit hooks of one kind, newest first. The ids are taken before the walk so
// that hooks registered or removed by an exit hook neither run nor upset it.
void CallExitHooks(u32 mask) {
  std::vector<u32> ids;
  for (u32 i = gCORE->hookCount; i-- > 0;)
    if (gCORE->hooks[i].mask == mask) ids.push_back(gCORE->hooks[i].id);
  for (u32 id : ids) {
    for (u32 i = 0; i < gCORE->hookCount; ++i) {
      ZK_HOOK_REC& r = gCORE->hooks[i];
      if (r.id != id) continue;
      if (r.enabled) r.proc(r.refcon);
      break;
    }
  }
}

// The exit keeps calling the hooks flagged ZK_HOOK_EXIT_WAIT until they have
// unregistered. Only they run (a full pass would end after its first hook,
// the running flag being clear), and a hook that never unregisters is given
// up after ZK_CORE_EXIT_WAIT_TICKS.
void ExitWait() {
  const u32 start = PLAT_CLOCK_TICKS();
  while (gCORE->exitWaitCount > 0) {
    if (PLAT_CLOCK_TICKS() - start >= ZK_CORE_EXIT_WAIT_TICKS) {
      for (u32 i = 0; i < gCORE->hookCount; ++i)
        if (gCORE->hooks[i].mask & ZK_HOOK_EXIT_WAIT)
          ZK_CORE_ERROR(PStr("Exit wait given up _ZK_CORE_EXIT"), -1, gCORE->hooks[i].name);
      return;
    }
    std::vector<u32> ids;
    for (u32 i = 0; i < gCORE->hookCount; ++i)
      if (gCORE->hooks[i].mask & ZK_HOOK_EXIT_WAIT) ids.push_back(gCORE->hooks[i].id);
    for (u32 id : ids) {
      for (u32 i = 0; i < gCORE->hookCount; ++i) {
        ZK_HOOK_REC& r = gCORE->hooks[i];
        if (r.id != id) continue;
        if (r.enabled && !r.busy) {
          r.busy = 1;
          r.proc(r.refcon);
          for (u32 j = 0; j < gCORE->hookCount; ++j)
            if (gCORE->hooks[j].id == id) gCORE->hooks[j].busy = 0;
        }
        break;
      }
    }
    if (gCORE->exitWaitCount > 0) PLAT_SLEEP_MS(1);
  }
}

}  // namespace

void ZK_AP_CLEAR() {
  ap.~ZK_APP_REC();
  new (&ap) ZK_APP_REC{};
}

void ZK_CORE_SET_SHELL(const ZK_CORE_SHELL_PROCS* procs) { gZK_SHELL = procs ? *procs : ZK_CORE_SHELL_PROCS{}; }
void ZK_CORE_SET_GUI(const ZK_CORE_GUI_PROCS* procs) { gZK_GUI = procs ? *procs : ZK_CORE_GUI_PROCS{}; }

u32 ZK_CORE_APP_HOOK(u16 message, uintptr_t p1, uintptr_t p2, uintptr_t p3, uintptr_t p4, uintptr_t p5) {
  return ap.appHook ? ap.appHook(message, p1, p2, p3, p4, p5) : 0;
}

u8 _ZK_CORE_MAKE() {
  if (gCORE) return 1;
  gCORE = new (std::nothrow) ZK_CORE_REC{};
  if (!gCORE) return 0;
  for (u32 i = 0; i < 256; ++i) gCORE->keyMap[i] = u16(i);
  if (gZK_GUI.appeDefault) gZK_GUI.appeDefault(gCORE->appearance);
  if (gZK_GUI.behaDefault) gZK_GUI.behaDefault(gCORE->behavior);
  _ZK_CORE_ERROR_MAKE();
  return 1;
}

u8 _ZK_CORE_SETTINGS_FOLDER(char* out, u32 size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  std::string base;
  if (ap.flags & ZK_APP_FLAG_SETTINGS_BESIDE) {
    if (!ap.homePath[0]) return 0;
    base = std::string(ap.homePath) + "/" + FromP(ap.appName) + " Settings";
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) return 0;
    base = std::string(home) + "/.config/" + FromP(ap.makerName);
  }
  std::string sub = FromP(ap.settingsSubFolder);
  std::string path = sub.empty() ? base : base + "/" + sub;
  if (!MakeFolders(path) || path.size() + 1 > size) return 0;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 1;
}

u32 _ZK_CORE_INIT() {
  if (!_ZK_CORE_MAKE()) return 0;
  ap.version = 5;
  if (!ZK_CORE_VAR_GET(ZK_VAR_MAKER, nullptr)) ZK_CORE_VAR_REGISTER(nullptr, ZK_VAR_MAKER, FOURCC("ZEQ "));
  FileLayerStart();
  CrashcheckStart();
  for (u32 i = 0; i < 256; ++i) gCORE->keyMap[i] = u16(i);
  _OS_MAP_KEYMAP(gCORE->keyMap);
  _DTU_INIT();
  ZK_ASYNC_CLOCK_TIME(&ap.currentTime);

  if (gZK_GUI.appeDefault) gZK_GUI.appeDefault(gCORE->appearance);
  if (gZK_GUI.behaDefault) gZK_GUI.behaDefault(gCORE->behavior);
  if (gZK_GUI.apbeRead) gZK_GUI.apbeRead(gCORE->appearance, gCORE->behavior);
  if (gZK_GUI.behaApply) gZK_GUI.behaApply(gCORE->behavior);
  else _Mac_SetIdleResolution(ZK_DEFAULT_IDLE_RATE);
  if (gZK_GUI.appeApply) gZK_GUI.appeApply(gCORE->appearance);
  _INIT_TOOLS();
  ZK_TIMERS_IDLE();
  if (gZK_GUI.desktopStart) gZK_GUI.desktopStart();

  if (ZK_CORE_HAS_GUI() && gZK_GUI.guiStart) gZK_GUI.guiStart();

  if (gZK_SHELL.initLibs) gZK_SHELL.initLibs();
  ZK_CORE_APP_HOOK(6);

  _ZK_ASYNC_INIT();
  if (gZK_GUI.behaApplyLog) gZK_GUI.behaApplyLog(gCORE->behavior);
  ZK_CORE_HOOK_REGISTER_EXTENDED(_ZK_CORE_IDLE, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND, PStr("Core"), 1);
  return 1;
}

u32 _ZK_CORE_EXIT() {
  if (!gCORE) return 1;
  gCORE->exiting = 1;
  ExitWait();
  CallExitHooks(ZK_HOOK_EXIT_BEFORE_SAVE);
  if (gZK_GUI.apbeStore) gZK_GUI.apbeStore(gCORE->appearance, gCORE->behavior);
  _ZK_ASYNC_KILL();
  ZK_CORE_APP_HOOK(7);
  _EXIT_TOOLS();
  _ZK_CORE_ERROR_KILL();
  if (ZK_CORE_HAS_GUI() && gZK_GUI.guiEnd) gZK_GUI.guiEnd();
  CallExitHooks(ZK_HOOK_EXIT_AFTER_GUI);
  CrashcheckEnd();
  if (gZK_GUI.desktopEnd) gZK_GUI.desktopEnd();
  return 1;
}

void _ZK_CORE_IDLE(u32) {
  ZK_CORE_APP_HOOK(8);
  if (gZK_SHELL.nullAp) {
    const u32 start = PLAT_CLOCK_TICKS();
    gZK_SHELL.nullAp();
    const u32 took = PLAT_CLOCK_TICKS() - start;
    if (took > 30) ZK_CORE_ERROR(PStr("Hook took long _ZK_CORE_IDLE"), i32(took), PStr("STDNullApp"));
  }
  if (!ap.running) return;
  ZK_TIMERS_IDLE();
  ZK_ASYNC_CLOCK_TIME(&ap.currentTime);
  if (!gCORE->inExtraPasses && ZK_CORE_HAS_GUI() && ap.currentTime.time != gCORE->lastFrame) {
    gCORE->lastFrame = ap.currentTime.time;
    if (gZK_GUI.frameIdle) gZK_GUI.frameIdle();
  }
  _ZK_CORE_ERROR_IDLE();
}

u8 ZK_CORE_PROC_QUIT() {
  if (!ap.running) return 1;
  u8 granted = gZK_SHELL.killAp ? gZK_SHELL.killAp() : 1;
  if (!granted) return 0;
  ap.running = 0;
  _OS_APP_QUIT();
  return 1;
}

void ZK_CORE_PROC_RELAUNCH() { _OS_APP_RELAUNCH(); }
void ZK_CORE_OS_REBOOT() { _OS_SYS_REBOOT(); }
void ZK_CORE_OS_SHUTDOWN() { _OS_SYS_SHUTDOWN(); }
