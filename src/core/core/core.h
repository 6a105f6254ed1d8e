// The framework core: the application record `ap`, the core record `gCORE`
// with its hook table, platform-event hooks and variables, the start and end
// of the framework, and the idle pass that every module joins through hooks.
//
// Main thread only, except where a call says otherwise.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/base/base.h"
#include "core/fs/fs.h"
#include "core/time/time.h"

// --- Small platform records kept in `ap` ------------------------------------
// A point and a rectangle in global screen coordinates (QuickDraw order:
// vertical first).
struct Point {
  i16 v, h;
};
struct Rect {
  i16 top, left, bottom, right;
};
// A colour as three 16-bit channels.
struct RGBColor {
  u16 red, green, blue;
};
// The platform event being dispatched.
struct EventRecord {
  u16 what;
  u32 message;
  u32 when;
  Point where;
  u16 modifiers;
};

// The application hook: receives the numbered messages of the framework
// (4 menu set-up, 5 menu hit, 6 GUI up, 7 exit, 8 every "Core" pass, 9 key,
// 10/11 active/inactive, 12 file drop, 13/14 settings defaults, 15 message
// line, 16 resource loaded, 17/18 texts, 19/20/23 remote configuration).
// The five arguments are u32 values except where a message passes a pointer;
// they are pointer-wide on this host so that those fit.
using ZK_APP_HOOK = u32 (*)(u16 message, uintptr_t p1, uintptr_t p2, uintptr_t p3, uintptr_t p4, uintptr_t p5);

// Application flags of `ap`.
enum : u32 {
  ZK_APP_FLAG_NO_GUI = 1,          // no windows, menus or cursor
  ZK_APP_FLAG_APP_PANE = 2,        // enables one control of the application pane
  ZK_APP_FLAG_SETTINGS_BESIDE = 8  // the settings folder lies beside the application
};

// Size of a stored file spec record (the file layer's ZK_FSPEC).
constexpr u32 ZK_FSPEC_SIZE = sizeof(ZK_FSPEC);

// `ap`, the application record: one global, zeroed at start.
struct ZK_APP_REC {
  u32 version;            // 5 once the core has started
  ZK_APP_HOOK appHook;    // null: no hook
  void* errorWindow;      // the message window, null while none
  u32 flags;              // ZK_APP_FLAG_*
  Str63 appName;          // also the syslog identity and the settings folder's base
  Str32 makerName;        // "ZEQ"
  Str32 settingsSubFolder;
  Str32 resourceFile;
  i16 menuBarId;
  OSTYPE creator;
  ZK_FSPEC homeFolder;    // the folder that holds the application (folder form)
  ZK_FSPEC appFile;       // the executable
  char homePath[1024];    // the home folder as a path (no trailing '/')
  char appPath[1024];     // the executable's full path
  i16 screenWidth, screenHeight;
  Rect screenRect;
  Rect desktopRect;
  ZKT currentTime;        // the framework time read last
  u16 lastKey;
  u16 keyFilterResult;
  RGBColor colors[13];
  Str63 fontNames[5];
  u16 fontSizes[5];
  u16 colorScheme;
  u32 currentMenuBar;
  u8 alertUp;
  u8 running;
  u8 foreground;
  std::atomic<u8> noSleepRequest;  // also written by wake-ups from other threads
  u32 blinkTick;
  u8 blinkPhase;
  u32 lastMouseMoveTick;
  Point mouseLocation;
  u8 tooltipState;
  u32 tooltipTick, tooltipData;
  u8 proportionalThumbs;
  u8 styleFlags[3];
  u16 idleSpeed, idleBurst;
  u8 drawThroughCG;
  EventRecord currentEvent;
  u16 clickCount;
  u32 previousMouseDownTick;
  u8 appearanceManager;
  u8 transientFontMatching;
};
extern ZK_APP_REC ap;
// Zeroes `ap` (start-up step of `main`).
void ZK_AP_CLEAR();

// --- Hooks ---------------------------------------------------------------------
using ZK_HOOK_PROC = void (*)(u32 refcon);
// A platform-event hook gets a holder whose single field points to the
// current event record of `ap`; non-zero answers consume the event.
struct ZK_OSHOOK_EVENT {
  EventRecord* event;
};
using ZK_OSHOOK_PROC = u8 (*)(ZK_OSHOOK_EVENT* holder, u32 refcon);

// Call-mask bits.
enum : u32 {
  ZK_HOOK_FOREGROUND = 1,
  ZK_HOOK_BACKGROUND = 2,
  ZK_HOOK_NOSLEEP_PASS = 8,     // pass mask bit of no-sleep passes
  ZK_HOOK_REENTRANT = 0x10,
  ZK_HOOK_EXIT_WAIT = 0x20000000,    // the exit runs passes until this hook unregisters
  ZK_HOOK_EXIT_AFTER_GUI = 0x40000000,
  ZK_HOOK_EXIT_BEFORE_SAVE = 0x80000000
};

struct ZK_HOOK_REC {
  ZK_HOOK_PROC proc;
  u32 id;
  u32 refcon;
  u8 enabled;
  u8 busy;
  u8 wantsNoSleep;
  u32 mask;
  u16 divider;
  u16 counter;
  u8 name[36];  // length-prefixed, at most 35 characters
};

struct ZK_OSHOOK_REC {
  ZK_OSHOOK_PROC proc;
  u32 id;
  u32 refcon;
  u8 name[36];
};

struct ZK_VAR_REC {
  u8 name[34];  // at most 33 characters
  u8 text[66];  // at most 65 characters
  u32 value;
  u32 id;
};

// Variable ids in use.
enum : u32 {
  ZK_VAR_QUICKTIME = 1,
  ZK_VAR_SOUND = 4,
  ZK_VAR_HOST_NAME = 6,
  ZK_VAR_HOST_ADDRESS = 7,
  ZK_VAR_MAKER = 8,
  ZK_VAR_CRASHCHECK = 9
};

// Sizes of the appearance and behaviour records kept in the core record.
constexpr u32 ZK_APPE_SIZE = 440;
constexpr u32 ZK_BEHA_SIZE = 1416;
// Behaviour fields the core reads itself (byte offsets, host order).
constexpr u32 ZK_BEHA_OFS_KEYBOARD_FLAGS = 4;  // u32, bit 0 keyboard off
constexpr u32 ZK_BEHA_OFS_FILE_FLAGS = 20;     // u32, bit 1 the framework's own file picker
constexpr u32 ZK_BEHA_OFS_BURST = 116;         // u32
constexpr u32 ZK_BEHA_OFS_EXTRA_PASSES = 126;  // u16

struct ZK_MSG_STATE;  // the message queue and the error window's ring (core/msg)

// The core record: made once with zero-fill on first use, never freed.
struct ZK_CORE_REC {
  void* savedFocusWindow;
  i16 savedFocusElement;
  u16 keyMap[256];
  ZK_HOOK_REC* hooks;  // growable array in registration order
  u32 hookCapacity;
  u16 hookCount;
  u16 exitWaitCount;   // rows whose mask has ZK_HOOK_EXIT_WAIT
  u32 nextHookId;      // shared with the platform-event hooks
  u8 tableChanged;
  ZK_OSHOOK_REC* osHooks;
  u32 osHookCapacity;
  u16 osHookCount;
  u32 mainLogId;
  u8 logAll;
  u8 errorWindowEnabled;
  u8 exiting;
  u8 inExtraPasses;
  u32 lastFrame;
  ZK_VAR_REC* vars;
  u32 varCapacity;
  u16 varCount;
  void* desktopWindow;
  alignas(8) u8 appearance[ZK_APPE_SIZE];
  alignas(8) u8 behavior[ZK_BEHA_SIZE];
  ZK_MSG_STATE* msg;
  u8 muted;
};
extern ZK_CORE_REC* gCORE;

// --- Upward calls -------------------------------------------------------------
// The application shell fills this table when it starts (before the Mac
// layer runs); a null entry is skipped (a null kill routine grants the quit,
// a null open-document routine takes no file).
struct ZK_CORE_SHELL_PROCS {
  void (*setAppParams)();                  // fills `ap` (name, files, creator, hook, flags)
  void (*initLibs)();                      // end of the core's start
  void (*initAp)();                        // the application's modules, after the core
  void (*nullAp)();                        // the application idle of every "Core" pass
  u8 (*killAp)();                          // 1 grants a quit
  void (*doApKey)(u16 key);
  void (*handleMenu)(u16 menu, u16 item);
  u8 (*openDoc)(const u8* fspec);          // a dropped file; non-zero stops the drop loop
  void (*suspendResume)(u8 foreground);
  void (*adjustMenus)();
  void (*aboutMe)();
};
void ZK_CORE_SET_SHELL(const ZK_CORE_SHELL_PROCS* procs);

// The sound module fills this entry when it starts: it plays a 'snd '
// resource's bytes (the block is the caller's, valid during the call only).
// Null: PLAY_SND plays nothing.
using ZK_CORE_SOUND_PROC = void (*)(i16 id, const void* sound, u32 size);
void ZK_CORE_SET_SOUND_PROC(ZK_CORE_SOUND_PROC proc);
extern ZK_CORE_SHELL_PROCS gZK_SHELL;

// The GUI subsystem fills this table when it is linked in (before _Mac_RUN,
// so that the core record is made with the settings' defaults). A null entry is skipped; with no `guiAvailable` (or one answering
// 0) the application runs without a GUI. The appearance and behaviour
// entries run with or without a GUI. Records are the core record's
// `appearance` (ZK_APPE_SIZE bytes) and `behavior` (ZK_BEHA_SIZE bytes).
struct ZK_CORE_GUI_PROCS {
  u8 (*guiAvailable)();                    // a display can be used
  // Appearance and behaviour settings.
  void (*appeDefault)(void* appe);         // defaults, then application hook message 13
  void (*behaDefault)(void* beha);         // defaults, then application hook message 14
  u32 (*apbeRead)(void* appe, void* beha);
  void (*apbeStore)(void* appe, void* beha);
  void (*appeApply)(void* appe);
  void (*behaApply)(void* beha);           // sets the timebase and the idle rate (_Mac_SetIdleResolution)
  void (*behaApplyLog)(void* beha);
  // Start, idle and end of the GUI modules (only with a GUI).
  void (*guiStart)();                      // text editor, appearance, pens, views, drag, windows, menu bar, desktop window
  void (*guiEnd)();                        // row-view editing, windows, views, pens, fonts, text editor
  void (*frameIdle)();                     // tooltip, desktop, window and text-editor idles (once per frame)
  void (*desktopStart)();
  void (*desktopEnd)();
  void (*screenBounds)(Rect* bounds, i16* menuBarHeight);
  // Event dispatch into the window layer.
  u16 (*keyFilter)(u16 key);               // window message 28; non-zero consumes the key
  void (*recheckLayers)();                 // re-check the window layer order
  u8 (*dialogKey)(u16 key);                // a dialog on top takes Enter/Return/Escape: 1 when handled
  u8 (*dialogOnTop)();
  void (*keyAll)(u16 key);                 // the key goes to every window
  u8 (*commandKey)(u16 key);               // window message 71; non-zero consumes
  u8 (*menuShortcut)(u16 key, u16* menu, u16* item);  // 1 when the key is a menu shortcut
  u32 (*menuSetup)();                      // Window and text menus up to date, window message 49
  u32 (*menuItemCommand)(u16 menu, u16 item);  // menu item property 1
  u32 (*menuHitWindows)(u16 menu, u16 item);   // window message 50; non-zero stops
  void (*menuBuiltIn)(u16 menu, u16 item);     // menus 200, 201, 6002, 202, 2005 and the help window (menu 128 item 1)
  void (*mouseMoved)();                    // tooltips
  void (*wheel)(i16 delta, Point where, u8 horizontal);  // window under the point, message 26
  u8 (*mouseDown)(const EventRecord* event, u16 button); // the view layer's click; 1 handled
  void (*contextSwitch)(u8 foreground);    // desktop window, view layer, focus save/restore
  void (*editCommand)(u16 command);        // 53 copy, 54 paste, 55 cut, 56 select all, 57 clear, 58 undo, 59 redo
  void (*prefsDialog)();
  // The error window (the ring lives in core/msg).
  void (*errorWindowCreate)();
  u8 (*errorWindowVisible)();
  void (*errorWindowShow)();
  void (*errorWindowClose)();
  // Text windows: appends a length-prefixed string at the end of a text
  // window's text (DUMP_DATA writes its lines through it).
  void (*textWindowAddString)(void* window, const u8* text);
  // The framework's own file picker (FT_SFOPEN, FT_SFSAVE, FT_GET_DIRECTORY):
  // choose an existing file, a name to save under, a folder. 1 when the user
  // confirmed a valid choice, which is then in the record.
  u8 (*fileSelect)(ZK_FSPEC* file, const u8* prompt, u32 typeFilter, FT_ENTRY_FILTER filter);
  u8 (*fileStore)(ZK_FSPEC* file, const u8* prompt);
  u8 (*folderSelect)(ZK_FSPEC* folder, const u8* prompt, u32 option);
  // Drops from other programs at a global point (zero-separated paths, or
  // UTF-8 text): 1 when the window layer took the drop.
  u8 (*dropFiles)(const char* paths, Point where);
  u8 (*dropText)(const char* utf8, Point where);
};
void ZK_CORE_SET_GUI(const ZK_CORE_GUI_PROCS* procs);
extern ZK_CORE_GUI_PROCS gZK_GUI;

// 1 when the application runs with a GUI (flag bit 0 of `ap` clear).
inline u8 ZK_CORE_HAS_GUI() { return (ap.flags & ZK_APP_FLAG_NO_GUI) ? 0 : 1; }

// Sends an application hook message; 0 when there is no hook.
u32 ZK_CORE_APP_HOOK(u16 message, uintptr_t p1 = 0, uintptr_t p2 = 0, uintptr_t p3 = 0, uintptr_t p4 = 0,
                     uintptr_t p5 = 0);

// --- Start and end ---------------------------------------------------------
// Makes the core record when it does not exist (1), 0 without memory.
u8 _ZK_CORE_MAKE();
u32 _ZK_CORE_INIT();
u32 _ZK_CORE_EXIT();
// Bound of the exit wait for ZK_HOOK_EXIT_WAIT hooks, in ticks.
constexpr u32 ZK_CORE_EXIT_WAIT_TICKS = 600;

// The settings folder as a path (home folder / "<name> Settings" / sub-folder
// with flag 8, else ~/.config/<maker>/<sub-folder>); made when missing.
// 1 when it exists afterwards.
u8 _ZK_CORE_SETTINGS_FOLDER(char* out, u32 size);

// --- Hooks ---------------------------------------------------------------------
// Appends a hook row; ids start at 1, so 0 means only failure.
u32 ZK_CORE_HOOK_REGISTER_EXTENDED(ZK_HOOK_PROC proc, u32 refcon, u32 mask, const u8* name, u16 divider);
u32 ZK_CORE_HOOK_REGISTER_OSHOOK(ZK_OSHOOK_PROC proc, u32 refcon, const u8* name);
void ZK_CORE_HOOK_UNREGISTER(u32 id);
void ZK_CORE_HOOK_CALL(u32 mask);
u8 _ZK_CORE_CALL_OSHOOK(EventRecord* event);
void _ZK_CORE_YIELD_TO_CORE(u8 noSleepPass);
void ZK_CORE_YIELD_TO_OS();
void ZK_CORE_YIELD_TO_ME();
void ZK_CORE_YIELD_TO_ALL();
void ZK_CORE_YIELD_NO_SLEEP();
u8 ZK_CORE_USER_ABORTED();
u32 ZK_CORE_GET_MODKEYS();
const ZK_FSPEC* ZK_CORE_GET_HOMEDIR();
void* ZK_CORE_GET_APPEARANCE();
void* ZK_CORE_GET_BEHAVIOR();
// Behaviour fields read by the core (0 before the core record exists).
u32 ZK_CORE_BEHA_U32(u32 offset);
u16 ZK_CORE_BEHA_U16(u32 offset);

// --- Variables -----------------------------------------------------------------
u8 ZK_CORE_VAR_REGISTER(const u8* name, u32 id, u32 value);
u8 ZK_CORE_VAR_REGISTER_STRING(const u8* name, u32 id, const u8* text);
u8 ZK_CORE_VAR_UNREGISTER(u32 id);
u8 ZK_CORE_VAR_GET(u32 id, u32* value);
u8 ZK_CORE_VAR_GET_STRING(u32 id, u8* text);

// --- Quit ------------------------------------------------------------------------
u8 ZK_CORE_PROC_QUIT();
void ZK_CORE_PROC_RELAUNCH();
void ZK_CORE_OS_REBOOT();
void ZK_CORE_OS_SHUTDOWN();

// The "Core" idle hook.
void _ZK_CORE_IDLE(u32 refcon);
