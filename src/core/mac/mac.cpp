// Start-up, the main loop and the idle timer.
#include "core/mac/mac.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/date/date.h"
#include "core/event/event.h"
#include "core/msg/msg.h"
#include "platform/clock/clock.h"

ZK_MACOS_REC* gMACOS = nullptr;

namespace {

u32 gGestaltDrag = 0, gGestaltQD = 0, gGestaltSysv = 0;

void SetP(u8* dst, u32 capacity, const std::string& s) {
  u32 n = u32(s.size()) > capacity ? capacity : u32(s.size());
  std::memcpy(dst + 1, s.data(), n);
  dst[0] = u8(n);
}

std::string DirName(const std::string& p) {
  size_t k = p.find_last_of('/');
  if (k == std::string::npos) return ".";
  return k == 0 ? std::string("/") : p.substr(0, k);
}

std::string BaseName(const std::string& p) {
  size_t k = p.find_last_of('/');
  return k == std::string::npos ? p : p.substr(k + 1);
}

void CopyC(char* dst, size_t capacity, const std::string& s) {
  size_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}


// The timer routine: one firing's worth of idle work.
void TimerFired() {
  gMACOS->wakePending.store(0);
  if (gMACOS->quit || gMACOS->inTimer) return;
  gMACOS->inTimer = 1;
  _OS_NULL_EVENTS();
  gMACOS->inTimer = 0;
}

}  // namespace

u64 _Mac_OPEN_FILES_LIMIT(u64 hard) {
  const u64 cap = 10240;
  return (hard == u64(RLIM_INFINITY) || hard > cap) ? cap : hard;
}

void _Mac_RAISE_OPEN_FILES() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  rl.rlim_cur = rlim_t(_Mac_OPEN_FILES_LIMIT(u64(rl.rlim_max)));
  setrlimit(RLIMIT_NOFILE, &rl);
}

u8 _Mac_MAKE_STATE() {
  if (!gMACOS) gMACOS = new (std::nothrow) ZK_MACOS_REC{};
  if (!gMACOS) return 0;
  // The answers this platform gives in place of Gestalt: in-process drag and
  // drop, colour drawing, and a system version that passes the start check.
  gGestaltDrag = 1;
  gGestaltQD = 0x0230;
  gGestaltSysv = u32(ZK_MAC_SYSTEM_VERSION);
  gMACOS->dragManager = u8(gGestaltDrag & 1);
  gMACOS->qdVersion = i32(gGestaltQD);
  gMACOS->systemVersion = i32(gGestaltSysv & 0xFFFF);
  return 1;
}

u8 TEST_GESTALT_VALUE(OSTYPE selector, u32* value) {
  if (!gMACOS) return 0;
  u32 v;
  if (selector == FOURCC("drag")) v = gGestaltDrag;
  else if (selector == FOURCC("qd  ")) v = gGestaltQD;
  else if (selector == FOURCC("sysv")) v = gGestaltSysv;
  else return 0;
  if (value) *value = v;
  return 1;
}

u8 TEST_GESTALT_FLAG(OSTYPE selector, u32 bit) {
  u32 v = 0;
  return (TEST_GESTALT_VALUE(selector, &v) && bit < 32 && (v >> bit) & 1) ? 1 : 0;
}

u8 HAS_CDQ() { return gMACOS && gMACOS->qdVersion > 255; }
u8 DRAGANDROP() { return gMACOS && gMACOS->dragManager; }
u8 SYSTEM8UP() { return gMACOS && gMACOS->systemVersion > 2047; }
u8 SYSTEM85UP() { return gMACOS && gMACOS->systemVersion > 2127; }
i32 MAC_MAIN_OS_VERSION_GET() { return gMACOS ? gMACOS->systemVersion : 0; }

void _Mac_FIND_APPSPEC_FROM(const std::string& exePath) {
  const std::string folder = DirName(exePath);
  const std::string name = BaseName(exePath);
  std::string home = folder;
  // Inside a bundle (X.app/Contents/MacOS) the home folder holds the bundle.
  if (BaseName(folder) == "MacOS" && BaseName(DirName(folder)) == "Contents")
    home = DirName(DirName(DirName(folder)));
  CopyC(ap.appPath, sizeof ap.appPath, exePath);
  CopyC(ap.homePath, sizeof ap.homePath, home);
  FT_INIT_SPEC(&ap.homeFolder);
  FT_INIT_SPEC(&ap.appFile);
  FT_FSSpec_FROM_POSIX(home.c_str(), &ap.homeFolder);
  FT_FSSpec_FROM_POSIX(exePath.c_str(), &ap.appFile);
  // A leftover file "#" + process name beside the executable goes.
  unlink((folder + "/#" + name).c_str());
}

void _Mac_FIND_APPSPEC() {
  char buf[1024];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return;
  buf[n] = 0;
  _Mac_FIND_APPSPEC_FROM(buf);
}

void _Mac_INIT() {
  // The platform loop carries the application events; the GUI plugs its
  // event source into it when it starts. Open-application and print events
  // are answered with success and nothing else.
  PLAT_LOOP_INIT();
}

void _Mac_EXIT() {
  PLAT_LOOP_SET_TIMER(0);
  if (gMACOS) gMACOS->timerInstalled = 0;
  PLAT_LOOP_KILL();
  std::fflush(nullptr);
  std::exit(0);
}

void _Mac_MAIN() {
  while (!gMACOS->quit) _Mac_EventCycle(0);
}

void _Mac_SetIdleResolution(u32 rate) {
  if (!gMACOS || rate == 0) return;
  gMACOS->idleInterval = 1.0 / f64(rate);
  PLAT_LOOP_SET_TIMER(u64(1000000000ull / rate));
  gMACOS->timerInstalled = PLAT_LOOP_HAS_TIMER();
}

void _Mac_EventCycle(u8 waitShort) {
  i32 timeout = -1;
  if (!gMACOS->timerInstalled || waitShort || gMACOS->inTimer) {
    f64 interval = gMACOS->idleInterval > 0 ? gMACOS->idleInterval : 1.0 / ZK_DEFAULT_IDLE_RATE;
    timeout = i32(std::ceil(interval * 1000.0));
  }
  PLAT_EVENT ev;
  u16 kind = PLAT_LOOP_WAIT(timeout, &ev);
  if (kind == PLAT_EV_TIMER) TimerFired();
  else if (kind != PLAT_EV_NONE) _Mac_DISPATCH(ev);
  if ((!gMACOS->timerInstalled || gMACOS->inTimer) && !gMACOS->quit) _OS_NULL_EVENTS();
}

void _OS_NULL_EVENTS() {
  ap.noSleepRequest.store(0);
  _ZK_CORE_YIELD_TO_CORE(0);
  bool toWake = false;
  if (ap.noSleepRequest.load() || gMACOS->burstCounter) {
    for (int k = 0; k < 3; ++k) _ZK_CORE_YIELD_TO_CORE(1);
    if (gMACOS->burstCounter) {
      --gMACOS->burstCounter;
      toWake = true;
    }
  }
  if (!toWake) gMACOS->burstCounter = ZK_CORE_BEHA_U32(ZK_BEHA_OFS_BURST);
  if (ap.noSleepRequest.load() || gMACOS->burstCounter) _OS_APP_WAKEUP();
}

void _OS_APP_WAKEUP() {
  if (gMACOS && gMACOS->wakePending.exchange(1)) return;
  PLAT_LOOP_WAKE();
  ap.noSleepRequest.store(1);
}

u8 _OS_APP_QUIT() {
  if (gMACOS) gMACOS->quit = 1;
  return 1;
}

void _OS_SYS_NULL_EVENTS() {
  if (gMACOS) gMACOS->userCancel = PLAT_LOOP_TAKE_USER_CANCEL();
}

u8 TestUserAbort() { return gMACOS ? gMACOS->userCancel : 0; }
u8 TestDoubleClick() { return ap.clickCount > 1; }

u32 _Mac_MODKEYS_OF(u32 m, u8 primaryDown, u8 secondaryDown) {
  const bool shift = m & PLAT_MOD_SHIFT, option = m & PLAT_MOD_OPTION, control = m & PLAT_MOD_CONTROL,
             command = m & PLAT_MOD_COMMAND;
  // A contextual click: the primary button with control alone, or the
  // secondary button alone with none of option, shift and command.
  if ((primaryDown && control && !shift && !option && !command) ||
      (secondaryDown && !primaryDown && !option && !shift && !command))
    return 16;
  u32 r = 0;
  if (shift) r |= 1;
  if (option) r |= 2;
  if (control) r |= 4;
  if (m & PLAT_MOD_CAPS) r |= 8;
  if (command) r |= 32;
  if (command && !control && !option && !shift) r |= 64;
  return r;
}

u32 _Mac_GetModKeys() {
  if (!gMACOS) return 0;
  return _Mac_MODKEYS_OF(gMACOS->modifiers, gMACOS->buttonDown[1], gMACOS->buttonDown[2]);
}

void _Mac_Carbon_KeyModifiers(u32 m) {
  if (!gMACOS || m == gMACOS->modifiers) return;
  gMACOS->modifiers = m;
  ap.currentEvent.what = 100;
  ap.currentEvent.modifiers = u16(m);
  _ZK_CORE_CALL_OSHOOK(&ap.currentEvent);
}

void _Mac_ResetButtons() {
  if (!gMACOS) return;
  for (int b = 1; b <= 3; ++b) gMACOS->buttonDown[b] = 0;
}

void _MacPopupActive(u32 active) {
  if (gMACOS) gMACOS->popupActive = active;
}

void STDForceUpdate() {
  // Window updates are drawn by the window layer as they are asked for; there
  // is no queue of pending updates to flush.
}

void _OS_MAP_KEYMAP(const u16*) {}
void _OS_APP_RELAUNCH() {}
void _OS_SYS_REBOOT() {}
void _OS_SYS_SHUTDOWN() {}

void _Mac_RUN() {
  // Signals are blocked before anything can start a thread, so only the
  // loop's signalfd sees SIGINT and SIGTERM.
  PLAT_LOOP_INIT();
  _Mac_RAISE_OPEN_FILES();
  if (!_Mac_MAKE_STATE() || gMACOS->systemVersion < 0x1000) std::exit(1);
  ZK_AP_CLEAR();
  SetP(ap.makerName, 32, "ZEQ");
  _Mac_FIND_APPSPEC();
  if (gZK_SHELL.setAppParams) gZK_SHELL.setAppParams();
  if (!gZK_GUI.guiAvailable || !gZK_GUI.guiAvailable()) ap.flags |= ZK_APP_FLAG_NO_GUI;
  _Mac_INIT();

  i16 menuBar = 0;
  Rect screen{};
  if (gZK_GUI.screenBounds) gZK_GUI.screenBounds(&screen, &menuBar);
  screen.top = menuBar;
  ap.screenRect = screen;
  ap.screenWidth = i16(screen.right - screen.left);
  ap.screenHeight = i16(screen.bottom - menuBar);
  ap.desktopRect = screen;
  ap.running = 1;
  ap.foreground = 1;

  if (!_ZK_CORE_INIT()) std::exit(1);
  _Mac_Carbon_KeyModifiers(0);
  if (gZK_SHELL.initAp) gZK_SHELL.initAp();
  // "Software Release": the date of the application file.
  ZKT created{};
  u8 text[256] = {0};
  if (FT_GET_FINFO(&ap.appFile, nullptr, &created, nullptr, nullptr, nullptr))
    ZKT_TO_FORMAT_STRING(&created, PStr("yymmddHH\\.MM"), text);
  ZK_CORE_MESSAGE(PStr("Software Release"), 0, text, nullptr, 0, ZK_MSG_LEVEL_INFO);
  _Mac_MAIN();
  _ZK_CORE_EXIT();
  _Mac_EXIT();
}
