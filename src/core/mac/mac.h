// The application's entry and the platform event layer: start-up in its
// order, the main loop on the platform loop, the idle timer, translation of
// keys, clicks, menu choices and activation changes into the core's dispatch.
//
// Main thread only, except _OS_APP_WAKEUP.
#pragma once

#include <atomic>
#include <string>

#include "core/core/core.h"
#include "platform/loop/loop.h"

// The idle rate with the default behaviour settings (15 x 15 firings a second).
constexpr u32 ZK_DEFAULT_IDLE_RATE = 225;
// The system version reported in place of Gestalt 'sysv' (at least 0x1000).
constexpr i32 ZK_MAC_SYSTEM_VERSION = 0x1049;

// The Mac layer's state; made with zero-fill at start.
struct ZK_MACOS_REC {
  u8 dragManager;
  u8 busy;                 // the about box or preferences dialog runs
  u8 quit;                 // ends the main loop
  u8 buttonDown[5];        // mouse buttons 1 to 4
  std::atomic<u8> wakePending;
  u8 userCancel;
  i32 qdVersion;
  i32 systemVersion;
  u32 burstCounter;
  u32 popupActive;
  u32 modifiers;           // current platform modifier bits
  u8 timerInstalled;
  f64 idleInterval;        // seconds
  u8 inTimer;
};
extern ZK_MACOS_REC* gMACOS;

// Program start: steps 1 to 9 of start-up, then the main loop, the core's
// exit and the process end. Never returns.
[[noreturn]] void _Mac_RUN();

// Start-up pieces, in the order _Mac_RUN calls them (tests call them alone).
// The soft open-files limit for a hard limit (RLIM_INFINITY for none).
u64 _Mac_OPEN_FILES_LIMIT(u64 hard);
void _Mac_RAISE_OPEN_FILES();
u8 _Mac_MAKE_STATE();  // also fills the Gestalt answers; 0 without memory
// Fills the home folder and the application file of `ap` from an
// executable's path and deletes a leftover "#" + name file beside it.
void _Mac_FIND_APPSPEC_FROM(const std::string& exePath);
void _Mac_FIND_APPSPEC();
void _Mac_INIT();
[[noreturn]] void _Mac_EXIT();
void _Mac_MAIN();
void _Mac_EventCycle(u8 waitShort);
void _Mac_SetIdleResolution(u32 rate);
void _OS_NULL_EVENTS();
void _OS_APP_WAKEUP();
u8 _OS_APP_QUIT();
void _OS_SYS_NULL_EVENTS();
u8 TestUserAbort();
u8 TestDoubleClick();
u32 _Mac_GetModKeys();
void _Mac_Carbon_KeyModifiers(u32 platformModifiers);
void _Mac_ResetButtons();
void _MacPopupActive(u32 active);
void STDForceUpdate();
// The text editor's entry for typed text that has no 8-bit form (UTF-16,
// length in bytes): 1 when inserted. The window layer fills it.
extern u8 (*gMAC_UNICODE_TEXT)(const u16* text, u32 bytes);
// Dispatches one platform event (what the Carbon handler did); 0 handled,
// -9874 not handled.
i32 _Mac_DISPATCH(const PLAT_EVENT& event);
// The framework key code of a key event.
u16 _MacTranslateKeyEvent(u16 charCode, u16 keyCode);
// Framework modifier bits of platform modifiers and the mouse buttons.
u32 _Mac_MODKEYS_OF(u32 platformModifiers, u8 primaryDown, u8 secondaryDown);
void _MacHandleMenuChoice(u32 choice);

u8 TEST_GESTALT_FLAG(OSTYPE selector, u32 bit);
u8 TEST_GESTALT_VALUE(OSTYPE selector, u32* value);
u8 HAS_CDQ();
u8 DRAGANDROP();
u8 SYSTEM8UP();
u8 SYSTEM85UP();
i32 MAC_MAIN_OS_VERSION_GET();

// Platform requests with no effect here.
void _OS_MAP_KEYMAP(const u16* keyMap);
void _OS_APP_RELAUNCH();
void _OS_SYS_REBOOT();
void _OS_SYS_SHUTDOWN();
