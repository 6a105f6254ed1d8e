// The application shell: names the application and its files, moves an older
// settings folder into place, starts and stops the application's own modules
// in their fixed order, answers a few application hook messages, handles
// the File and Edit menus and puts together the preferences dialog. The
// framework reaches these routines through the core's shell table, which
// STD_SHELL_INSTALL fills.
#pragma once

#include <string>

#include "core/base/base.h"
#include "gui/wind/wind.h"

// Fills the core's shell table with the routines below (before the core runs).
void STD_SHELL_INSTALL();

// Fills `ap` (names, resource file, settings sub-folder, creator, menu bar,
// hook, flag 8), migrates the settings folder, opens the resource file.
void STDSetAppParams();
// The application hook: 13 appearance defaults, 14 behaviour defaults, 17 and
// 18 text conversion; 0 for every message.
u32 STDAppHook(u16 message, uintptr_t p1, uintptr_t p2, uintptr_t p3, uintptr_t p4, uintptr_t p5);
// Starts the application's modules, in order.
void STDInitAp();
// The application idle of every "Core" pass.
void STDNullAp();
// Stops the application's modules; 1 (the quit is always granted).
u8 STDKillAp();
// File (129): 1 test, 2 closes the top-most visible window, 4 quits. Edit
// (130): 1, 3, 4, 5, 6, 8 the edit commands, 10 the preferences dialog.
void STDHandleMenu(u16 menu, u16 item);
void STDAboutMe();
// Framework calls with nothing to do in this application.
void STDDoApKey(u16 key);
void STDSuspendResumeEvent(u8 foreground);
void STDAdjustMenus();
void STDInitLibs();
u8 STDOpenDoc(const u8* fspec);  // 0: dropped files are not taken

// The idle counter, raised by every STDNullAp.
extern u16 gSTD_IDLE_COUNT;
// The player layer's server port as read at start (STDInitAp) and as the
// preferences dialog leaves it; a changed port takes effect at the next start.
extern u16 gSTD_SERVER_PORT;

// The house clock in use and its settings ("RTC" in the settings
// sub-folder). STD_RTC_START reads the settings over their defaults and
// makes the clock (the start's house-clock step); STD_RTC_STORE_AND_RESTART
// stores them and makes the clock anew (a confirmed preferences dialog).
struct RTC_PREFS;
struct RTC_CLOCK;
extern RTC_PREFS gSTD_RTC_PREFS;
extern RTC_CLOCK* gSTD_RTC;
void STD_RTC_START();
void STD_RTC_STORE_AND_RESTART();

// The window hook of the "Server Settings" panel: on creation element 1
// becomes the server port's number field (in the focus chain); on 38 the
// field's value goes back to gSTD_SERVER_PORT; element hits get the standard
// handling.
u32 Prefs(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData);

// Moves the settings of the family's sibling application into place inside
// the home folder: "VARN AJA Settings" becomes "VARN Clipspinner Pro
// Settings", and inside it "VARN AJA" becomes "VARN Clipspinner Pro" (the
// live "VARN Clipspinner Pro" moving aside to "... Del" first). Renames never
// replace a name that is taken; a failed rename is skipped silently, and the
// inner renames run only when the outer one succeeded.
void STD_MIGRATE_SETTINGS(const std::string& homeFolder);

// The player layer's start, chosen from the stored start settings.
enum STD_QLX_START : u8 {
  kSTD_QLX_INIT_52 = 0,       // QLX_INIT(0x52)
  kSTD_QLX_INIT_92 = 1,       // QLX_INIT(0x92): client mode without a server port
  kSTD_QLX_INIT_EXT_52 = 2,   // QLX_INIT_EXT(0x52, port)
};
// Reads "QLX Client" (1 byte) and "QLX Server Port" (2 bytes) from the
// settings folder itself (no sub-folder; `folder` when given, else the
// application's) and chooses the start: a client flag gives port 8037 unless
// a stored port says otherwise; a non-zero port starts the server on it.
struct ZK_FSPEC;
STD_QLX_START STD_QLX_START_CHOICE(const ZK_FSPEC* folder, u16* port);
