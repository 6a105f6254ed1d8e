#include "app/shell/shell.h"

#include <fcntl.h>
#include <stdio.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "capture/qlxsoup/qlxsoup.h"
#include "capture/soup/soup.h"
#include "comms/rtc/rtc.h"
#include "comms/watchdog/watchdog.h"
#include "core/core/core.h"
#include "core/event/event.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/prefs/prefs.h"
#include "core/qt/qt.h"
#include "core/res/res.h"
#include "core/textconv/textconv.h"
#include "devices/qlxdev/qlxdev.h"
#include "devices/vdcp/vdcp.h"
#include "gui/apbe/apbe.h"
#include "gui/fp/fp.h"
#include "gui/menu/menu.h"
#include "gui/menu/menu_mgr.h"
#include "gui/pp/pp.h"
#include "gui/tn/tn.h"
#include "media/dff/dff.h"
#include "media/qlxqt/qlxqt.h"
#include "media/qt/qt.h"
#include "media/qtthing/qtthing.h"
#include "media/qtexport/qtexport.h"
#include "media/qtgdi/qtgdi.h"
#include "media/qtmovie/qtmovie.h"
#include "platform/clock/clock.h"
#include "player/hifd/hifd.h"
#include "player/qlx/qlx.h"
#include "routing/hifdsrc/hifdsrc.h"
#include "routing/mst/mst.h"
#include "routing/qlxdev/qlxdev.h"

u16 gSTD_IDLE_COUNT = 0;
u16 gSTD_SERVER_PORT = 0;
RTC_PREFS gSTD_RTC_PREFS{};
RTC_CLOCK* gSTD_RTC = nullptr;

namespace {

// The longest a quit waits for stopped recordings to close, in ticks: twice
// the 5 seconds a record stop waits for its last tracks.
constexpr u32 kSTD_QUIT_WAIT_TICKS = 10 * 60;
u32 gSTD_QUIT_WAIT_SINCE = 0;  // ticks | 1 of the first held-back quit; 0 none

void SetP(u8* dst, u32 capacity, const char* s) {
  u32 n = u32(std::strlen(s));
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(dst + 1, s, n);
  dst[0] = u8(n);
}

// A rename that never replaces what already has the new name; 0 on failure.
u8 RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 1 : 0;
}

// The text conversion buffer of messages 17 and 18. Drawing sends message 17
// from any thread and keeps using the buffer after the hook returns, so each
// thread has its own.
constexpr u32 kConvBufferSize = 65536;
thread_local std::unique_ptr<u8[]> tConvBuffer;

u8* ConvBuffer() {
  if (!tConvBuffer) tConvBuffer.reset(new (std::nothrow) u8[kConvBufferSize]());
  return tConvBuffer.get();
}

// Converts len bytes at text into out (Windows to Mac when toMac) without line
// end conversion, so the text never grows; zeroes out up to the old length.
// Returns the new length, or -1 when the conversion could not be made.
i32 ConvertInto(const u8* text, i32 len, u8* out, bool toMac) {
  u8* block = static_cast<u8*>(MEM_COPY_MEM(text, u32(len), 1));
  if (!block && len > 0) return -1;
  u32 n = u32(len);
  if (block) {
    if (toMac) CONV_TXT_WIN2MAC(&block, &n, 0);
    else CONV_TXT_MAC2WIN(&block, &n, 0);
  }
  if (n > u32(len)) n = u32(len);
  if (n) std::memcpy(out, block, n);
  std::memset(out + n, 0, size_t(len) - n);
  MEM_DISPOSE_PTR(&block);
  return i32(n);
}

// Message 17: a text is about to be set. The length is *p2 when p2 is given,
// else p4 (as i16); *p5 points to the text and is pointed at the buffer.
void TextWillBeSet(uintptr_t p2, uintptr_t p4, uintptr_t p5) {
  if (!p5) return;
  auto** text = reinterpret_cast<u8**>(p5);
  i32 len = p2 ? i32(*reinterpret_cast<i16*>(p2)) : i32(i16(p4));
  if (!*text || len < 0 || u32(len) > kConvBufferSize) return;  // left unchanged
  u8* buffer = ConvBuffer();
  if (!buffer) return;
  i32 n = ConvertInto(*text, len, buffer, true);
  if (n < 0) return;
  if (p2) *reinterpret_cast<i16*>(p2) = i16(n);
  *text = buffer;
}

// Message 18: a text was read back; converted in place in the caller's buffer.
void TextWasRead(uintptr_t p2, uintptr_t p4, uintptr_t p5) {
  if (!p5) return;
  u8* text = reinterpret_cast<u8*>(p5);
  i32 len = p2 ? i32(*reinterpret_cast<i16*>(p2)) : i32(i16(p4));
  if (len < 0 || u32(len) > kConvBufferSize) return;
  i32 n = ConvertInto(text, len, text, false);
  if (n >= 0 && p2) *reinterpret_cast<i16*>(p2) = i16(n);
}

// The Edit menu's items and the edit commands they carry.
struct EditItem {
  u16 item;
  u16 command;
};
constexpr EditItem kEditItems[] = {
    {1, ZK_WMSG_UNDO},  {3, ZK_WMSG_CUT},   {4, ZK_WMSG_COPY},
    {5, ZK_WMSG_PASTE}, {6, ZK_WMSG_CLEAR}, {8, ZK_WMSG_SELECT_ALL},
};

constexpr u16 kServerPortField = 1;

// The application's preferences dialog. The FireWire devices' panels go
// before "Server Settings", once that module is here; the watchdog's come
// after the house clock's.
void PreferencesDialog() {
  PP_DIALOG* d = PP_INIT(0, 0, PStr("Preferences:"));
  if (!d) return;
  PP_ADD_PANEL(d, PStr("Server Settings"), 128, 4560, Prefs, 0, 1);
  PP_ADD_STD_PREFS(d);
  RTC_APPEND_PREFS(d, &gSTD_RTC_PREFS);
  WATCHDOG_APPEND_PREFS(d);
  if (PP_HANDLE_PANEL(d)) {
    FT_PREFS_WRITE(&gSTD_SERVER_PORT, 2, PStr("QLX Server Port"), nullptr, FT_PATH_SETTINGS, nullptr);
    // A changed watchdog role takes effect at the next start.
    WATCHDOG_SAVE_PREFS();
    STD_RTC_STORE_AND_RESTART();
  }
  PP_KILL(d);
}

void FileMenu(u16 item) {
  switch (item) {
    case 1: {  // "Test": walks a movie's atoms
      ZK_FSPEC file;
      FT_INIT_SPEC(&file);
      if (ZK_FP_SELECT_FILE(&file, PStr("Test"), ZK_FP_ANY_TYPE, nullptr)) ZK_QT_MOV_READ(&file, 0, TestParser, 0);
      break;
    }
    case 2:
      ZK_WIND_HIT_CLOSEBOX(ZK_WIND_GET_TOP_MOST_VISIBLE_BY_ID(0, 0, 0));
      break;
    case 4:
      ZK_CORE_PROC_QUIT();
      break;
    default:
      break;
  }
}

void EditMenu(u16 item) {
  if (item == 10) {
    PreferencesDialog();
    return;
  }
  for (const EditItem& e : kEditItems)
    if (e.item == item) ZK_WIND_HANDLE_EDIT_MENU(e.command);
}

}  // namespace

void STD_SHELL_INSTALL() {
  static const ZK_CORE_SHELL_PROCS procs = {
      STDSetAppParams, STDInitLibs,  STDInitAp,  STDNullAp,           STDKillAp,   STDDoApKey,
      STDHandleMenu,   STDOpenDoc,   STDSuspendResumeEvent,           STDAdjustMenus, STDAboutMe,
  };
  ZK_CORE_SET_SHELL(&procs);
}

void STD_MIGRATE_SETTINGS(const std::string& homeFolder) {
  namespace fs = std::filesystem;
  fs::path home(homeFolder);
  std::error_code ec;
  if (!fs::is_directory(home / "VARN AJA Settings", ec)) return;
  if (!RenameNoReplace(home / "VARN AJA Settings", home / "VARN Clipspinner Pro Settings")) return;
  fs::path settings = home / "VARN Clipspinner Pro Settings";
  RenameNoReplace(settings / "VARN Clipspinner Pro", settings / "VARN Clipspinner Pro Del");
  RenameNoReplace(settings / "VARN AJA", settings / "VARN Clipspinner Pro");
}

void STDSetAppParams() {
  SetP(ap.appName, sizeof ap.appName, "VARN Clipspinner Pro");
  SetP(ap.resourceFile, sizeof ap.resourceFile, "VARN Clipspinner Pro.zkr");
  SetP(ap.settingsSubFolder, sizeof ap.settingsSubFolder, "VARN Clipspinner Pro");
  ap.creator = FOURCC("VaRn");
  ap.menuBarId = 128;
  ap.appHook = STDAppHook;
  ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
  STD_MIGRATE_SETTINGS(ap.homePath);
  ZK_RES_OPEN_APP_FILE(ap.homePath, ap.resourceFile);
  QT_INIT();
  _ZK_QT_INIT();
  QT_EXPORT_INSTALL();
  // The video lock and the colour space exist before any thread draws a frame.
  ZK_QT_GDI_INIT();
}

u32 STDAppHook(u16 message, uintptr_t, uintptr_t p2, uintptr_t, uintptr_t p4, uintptr_t p5) {
  switch (message) {
    case 13:  // appearance defaults: colour preset 9
      if (p5) ZK_APBE_PRESET(reinterpret_cast<ZK_APBE_APPE*>(p5), 9);
      break;
    case 14:  // behaviour defaults: beam sync off
      if (p5) reinterpret_cast<ZK_APBE_BEHA*>(p5)->beamSync = 0;
      break;
    case 17: TextWillBeSet(p2, p4, p5); break;
    case 18: TextWasRead(p2, p4, p5); break;
    default: break;
  }
  return 0;
}

STD_QLX_START STD_QLX_START_CHOICE(const ZK_FSPEC* folder, u16* port) {
  u8 client = 0;
  FT_PREFS_READ(&client, 1, PStr("QLX Client"), nullptr, FT_PATH_SETTINGS, nullptr, folder);
  u16 serverPort = client ? 8037 : 0;
  FT_PREFS_READ(&serverPort, 2, PStr("QLX Server Port"), nullptr, FT_PATH_SETTINGS, nullptr, folder);
  if (port) *port = serverPort;
  if (serverPort) return kSTD_QLX_INIT_EXT_52;
  return client ? kSTD_QLX_INIT_92 : kSTD_QLX_INIT_52;
}

void STD_RTC_START() {
  RTC_INIT_PREFS(&gSTD_RTC_PREFS);
  FT_PREFS_READ(&gSTD_RTC_PREFS, sizeof gSTD_RTC_PREFS, PStr("RTC"), ap.settingsSubFolder, FT_PATH_SETTINGS,
                nullptr, nullptr);
  gSTD_RTC = RTC_NEW(&gSTD_RTC_PREFS);
}

void STD_RTC_STORE_AND_RESTART() {
  FT_PREFS_WRITE(&gSTD_RTC_PREFS, sizeof gSTD_RTC_PREFS, PStr("RTC"), ap.settingsSubFolder, FT_PATH_SETTINGS,
                 nullptr);
  RTC_KILL(&gSTD_RTC);
  gSTD_RTC = RTC_NEW(&gSTD_RTC_PREFS);
}

namespace {

// This host has no system Help menu: the application's own, at the end of
// the menu bar, holds the help item (string 1 of list 2050), which the
// core's dispatch shows as menu 128 item 1.
constexpr i16 kHelpMenu = 6003;

void AddHelpMenu() {
  if (!ZK_CORE_HAS_GUI() || ZK_MENU_GET_REF(kHelpMenu)) return;
  ZK_MENU* m = ZK_MENU_NEW(kHelpMenu, PStr("Help"));
  if (!m) return;
  ZK_MENU_APPEND_ITEM(m, GETRESSTR(2050, 1), 0, 0);
  if (m->platformMenu) MM_INSERT(m->platformMenu, 0);
  MM_DRAW_BAR();
}

}  // namespace

// The application's modules start here in their order: the about box, the
// watchdog, the house clock, the player layer's start settings, the
// controllers, the stream transcoders and last the player layer. Each module
// joins this list as it is built.
void STDInitAp() {
  // A pulsar unless "Watchdog Setup" says otherwise.
  WATCHDOG_INIT2(WATCHDOG_PULSAR);
  // The movie layer's hidden movie window, now that windows can be made.
  QT_MOVIE_INSTALL();
  STD_RTC_START();
  AddHelpMenu();
  // The emulators' clip lists take their durations from the media files.
  VDCP_EMU_SET_DESCRIBE_PROC(DFF_DESCRIBE_DURATION);
  // The device adapters bind their types before the player layer opens its
  // devices.
  QLXDEV_REGISTER_ALL();
  _QLX_DEV_SM_REGISTER();
  _QLX_DEV_ZESP_REGISTER();
  _QLX_DEV_QT_REGISTER();
  _QLX_DEV_SOUP_REGISTER();
  // The keyboard controllers start before the player layer, whose start
  // flags add the USB controllers.
  HIFD_GVR_INSTALL();
  HIFD_INIT(HIFD_INIT_KEYBOARD);
  // The stream transcoders and the default router come before the player
  // layer, whose devices connect to them.
  MST_INIT();
  u16 port = 0;
  const STD_QLX_START start = STD_QLX_START_CHOICE(nullptr, &port);
  gSTD_SERVER_PORT = port;
  switch (start) {
    case kSTD_QLX_INIT_EXT_52: QLX_INIT_EXT(0x52, port); break;
    case kSTD_QLX_INIT_92: QLX_INIT(0x92); break;
    case kSTD_QLX_INIT_52: QLX_INIT(0x52); break;
  }
}

void STDNullAp() {
  WATCHDOG_IDLE();
  ++gSTD_IDLE_COUNT;
  // A quit held back for closing recordings is asked again each pass.
  if (gSTD_QUIT_WAIT_SINCE) ZK_CORE_PROC_QUIT();
}

u8 STDKillAp() {
  // Recordings that were stopped but have not yet closed their files hold
  // the quit back, so that their movies hold every frame: the quit is
  // refused and asked again from the idle pass until they are closed, or at
  // most kSTD_QUIT_WAIT_TICKS after the first request.
  if (const u32 closing = SOUP_RECORDINGS_CLOSING()) {
    const u32 now = PLAT_CLOCK_TICKS();
    if (!gSTD_QUIT_WAIT_SINCE) {
      gSTD_QUIT_WAIT_SINCE = now | 1;
      ZK_CORE_MESSAGE(PStr("Quit waits for recordings to close"), i32(closing), nullptr, nullptr, 0, ZK_MSG_LEVEL_INFO);
    }
    // Signed: the first request's mark may lie one tick after `now` (its low
    // bit set so that it is never 0).
    if (i32(now - gSTD_QUIT_WAIT_SINCE) < i32(kSTD_QUIT_WAIT_TICKS)) return 0;
    ZK_CORE_ERROR(PStr("Quit without waiting longer for recordings to close"), i32(closing), nullptr);
  }
  gSTD_QUIT_WAIT_SINCE = 0;
  QLX_KILL(0);
  MST_KILL();
  RTC_KILL(&gSTD_RTC);
  WATCHDOG_KILL();
  return 1;
}

void STDHandleMenu(u16 menu, u16 item) {
  if (menu == u16(kHelpMenu) && item == 1) _ZK_CORE_DISPATCH_MENU_HIT(128, 1);
  else if (menu == 129) FileMenu(item);
  else if (menu == 130) EditMenu(item);
}

u32 Prefs(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  switch (message) {
    case ZK_WMSG_CREATE:
      if (N_TextField* f = N_TN_INIT(nullptr, w, kServerPortField, PStr("Server Port"), N_TN_INTEGER,
                                     N_TN_LABEL_ABOVE | N_TN_SINGLE_LINE, nullptr, nullptr, 0, 0, 65535)) {
        N_TN_SETVAL(f, gSTD_SERVER_PORT);
        ZK_WIND_ADD_FOCUS(w, kServerPortField);
      }
      return 0;
    case ZK_WMSG_PANE_REMOVED_SET:
      if (N_TextField* f = N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, kServerPortField)))
        gSTD_SERVER_PORT = u16(f->value);
      return 0;
    case ZK_WMSG_HIT:
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
    default:
      return 0;
  }
}

void STDAboutMe() {}
void STDDoApKey(u16) {}
void STDSuspendResumeEvent(u8) {}
void STDAdjustMenus() {}
void STDInitLibs() {}
u8 STDOpenDoc(const u8*) { return 0; }
