// The human-interface device layer: devices (the keyboard, USB HID
// controllers) with their controls, needs that other modules register under
// a name, and stored links from a need to a main control and up to three
// modifier controls. When a control's computed value changes, every link
// whose main control it is fires while its modifiers are held, and the hooks
// of the needs under the link's key are called with the value.
//
// Main thread only: the interval task, the keyboard's event hook and the
// settings window all run in the main loop.
#pragma once

#include <vector>

#include "core/base/base.h"
#include "core/fs/fs.h"

struct _ZKASYNC_;
struct ZKWIND;
struct PLAT_HID_DEVICE;

// Control kinds (also need kinds).
enum : u32 { HIFD_KIND_BUTTON = 1, HIFD_KIND_RAW = 2, HIFD_KIND_AXIS = 3 };
// Device kinds.
enum : u32 { HIFD_DEVICE_KEYBOARD = 0, HIFD_DEVICE_USB = 2 };
// Control flags.
enum : u32 { HIFD_CF_DELTA = 0x2, HIFD_CF_LAMP = 0x8, HIFD_CF_PULSE = 0x80 };
// Property flags.
enum : u32 {
  HIFD_PF_RELEARN = 0x1,
  HIFD_PF_CENTERED = 0x2,
  HIFD_PF_REVERSE = 0x4,
  HIFD_PF_ROUTED = 0x8,
  HIFD_PF_KEEP = 0x10,
  HIFD_PF_JOG = 0x20,
};
// HIFD_INIT flags.
enum : u32 { HIFD_INIT_KEYBOARD = 0x1, HIFD_INIT_USB = 0x4 };

// A stored link, host byte order.
struct HIFD_LINK {
  u32 needKey;
  u32 mainId;       // 0 = none
  u32 modifier[3];  // 0 = none
  u32 fireState;    // 1 when it last fired, 0 when a modifier was released
};
static_assert(sizeof(HIFD_LINK) == 24);

// Stored properties of one control, host byte order.
struct HIFD_PROPERTY {
  u32 controlId;
  i32 minimum;  // 0 = the device minimum
  i32 maximum;  // 0 = the device maximum
  u32 deadZone; // raw units around the centre
  u32 flags;    // HIFD_PF_*
  u8 reserved[40];
};
static_assert(sizeof(HIFD_PROPERTY) == 60);

struct HIFD_CONTROL;
// hook(value, control, need number, user word)
using HIFD_NEED_HOOK = void (*)(f32 value, HIFD_CONTROL* control, u16 number, uintptr_t user);

struct HIFD_NEED {
  u8 name[100];  // full name, length-prefixed, at most 99 characters
  u32 key;
  HIFD_NEED_HOOK hook;
  uintptr_t user;
  u16 number;
  u32 kind;
};

struct HIFD_DEVICE;

struct HIFD_CONTROL {
  HIFD_CONTROL* next;
  HIFD_DEVICE* device;
  u32 kind;
  u32 flags;
  u8 name[32];
  u32 id;
  HIFD_PROPERTY property;  // the copy of the stored row
  u8 hasProperty;
  u8 changed;
  f32 value;
  i32 raw, previousRaw;
  i32 deviceMaximum, deviceMinimum;
  i32 centre;
  u32 changeDeadline;  // ticks; 0 = none
  u32 resetDeadline;   // ticks; 0 = none
  u32 lastPress;       // ticks of the last key press; 0 = none
  i16 keyCode;
  void* treeItem;
  void* socket;  // the router's level source for a routed axis, or null
  u32 cookie;
  u32 usagePage, usage;
};

struct HIFD_DEVICE {
  HIFD_DEVICE* next;
  HIFD_CONTROL* controls;
  HIFD_CONTROL* shuttle;  // keyboard: the 'JKL' axis
  HIFD_CONTROL* jog;      // keyboard: the 'NM' axis
  u32 id;
  u32 kind;
  u32 flags;
  u8 name[256];
  void* treeItem;
  PLAT_HID_DEVICE* hid;  // USB: the open device with its queue; null without one
  u32 osHook;            // keyboard: the platform-event hook's id
  std::vector<HIFD_CONTROL*> byCookie;  // USB: the control of each element cookie
};

struct HIFD_SYS {
  HIFD_DEVICE* devices;
  _ZKASYNC_* task;
  HIFD_NEED* needs;
  u32 needCount;
  HIFD_NEED* moreNeeds;  // needs whose key an earlier need already has
  u32 moreNeedCount;
  HIFD_LINK* links;
  u32 linkCount;
  HIFD_PROPERTY* properties;
  u32 propertyCount;
  u8 rematchPending, refreshPending, savePending;
  u8 started;
  u32 kindsAdded;  // HIFD_INIT flags whose devices were added
  u32 exitHook;
  ZKWIND* window;
  void* rowView;
  void* tree;
  void* usbGroup;
};
extern HIFD_SYS* gHIFD;

// ---- the layer ----
// Starts the layer (first successful call); a later call adds the device
// kinds its flags ask for that no earlier call added. 1, or 0 when the
// export file type cannot be registered or memory is short.
u8 HIFD_INIT(u32 flags);
// 1 (0 when the module record cannot be made).
u8 HIFD_ADD_NEEDS(const u8* owner, const u8* needName, u16 number, u32 kind, HIFD_NEED_HOOK hook, uintptr_t user);
// Removes every need registered with the hook and user word. 1, 0 without
// module or hook.
u8 HIFD_REMOVE_NEEDS(HIFD_NEED_HOOK hook, uintptr_t user);
void HIFD_MATCH_NEEDS();
void HIFD_REMOVE_DEVICE(HIFD_DEVICE** device);
void _HIFD_IDLE();
void _HIFD_KILL(u32 refcon);

// The need key of a full name and number; the full name of owner and need.
u32 _HIFD_NEED_KEY(const u8* fullName, u16 number);
void _HIFD_NEED_FULLNAME(u8* out, const u8* owner, const u8* needName);
// The computed value of a control from its raw values and properties.
f32 _HIFD_CALC_VALUE(const HIFD_CONTROL* c);

// ---- lookups ----
HIFD_PROPERTY* _HIFD_SETUP_FIND(u32 controlId);
// With both, the link that has both; with one (the other 0), the first that
// matches it.
HIFD_LINK* _HIFD_LINK_FIND(u32 controlId, u32 needKey);
HIFD_CONTROL* _HIFD_ITEM_FIND(u32 controlId, HIFD_DEVICE** device);
HIFD_CONTROL* _HIFD_CONTROL_FIND(u32 controlId);
u32 _HIFD_ITEM_GENNUM(HIFD_DEVICE* device, HIFD_CONTROL* control);

// Appends a zero-filled control to a device's list and gives it its id.
HIFD_CONTROL* _HIFD_CONTROL_ADD(HIFD_DEVICE* device, u32 kind, const u8* name);
// Appends a device of the kind to the device list.
HIFD_DEVICE* _HIFD_DEVICE_ADD(u32 kind, const u8* name);
// Appends a link or property row (zero-filled); null without memory.
HIFD_LINK* _HIFD_LINK_APPEND();
HIFD_PROPERTY* _HIFD_SETUP_APPEND(u32 controlId);
void _HIFD_LINK_DELETE(HIFD_LINK* link);
// Replaces the tables with copies of the rows (null/0 empties).
u8 _HIFD_SET_TABLES(const HIFD_LINK* links, u32 linkCount, const HIFD_PROPERTY* props, u32 propCount);

// ---- the settings file ----
// Through the pickers; 1 on success.
u8 _HIFD_IMPORT();
u8 _HIFD_EXPORT();
// The same on a chosen file.
u8 _HIFD_IMPORT_FILE(const ZK_FSPEC* file);
u8 _HIFD_EXPORT_FILE(const ZK_FSPEC* file);
// The alerts of the settings file (the standard alert and question by
// default; tests answer them).
extern void (*gHIFD_ALERT)(const u8* text);
extern u8 (*gHIFD_ASK)(const u8* text);

// ---- the keyboard ----
void _HIFD_KEY_ADD();
HIFD_CONTROL* _HIFD_KEY_ADD_ONE(HIFD_DEVICE* device, i16 keyCode, const u8* name);
HIFD_CONTROL* _HIFD_KEY_FIND(HIFD_DEVICE* device, i16 keyCode);
void _HIFD_KEY_SPECIALS(HIFD_DEVICE* device, i16 keyCode);

// ---- USB devices ----
void _HIFD_USB_ADD();
void _HIFD_USB_IDLE();
// The name of an element by usage page and usage.
void _HIFD_USB_GETHIDNAME(u32 usagePage, u32 usage, u8* out);

// ---- the settings window (absent without a GUI) ----
// Filled by the window module when the GUI runs.
struct HIFD_UI_PROCS {
  void (*create)();
  void (*needsChanged)();
  void (*deviceAdded)(HIFD_DEVICE* device);
  void (*deviceRemoved)(HIFD_DEVICE* device);
  void (*controlChanged)(HIFD_CONTROL* control);
  void (*destroy)();  // the layer ends: its window goes
};
extern HIFD_UI_PROCS gHIFD_UI;

// ---- routed axes (absent without the router) ----
// An axis with property flag 0x8 is offered to the router as a level
// source: an output socket named device "." control, data kind 'SLEV',
// class 'HIFD', 4-byte values (the value x 200 as f32). The router sits above
// this layer and fills the table when it starts; without it no socket is
// made and the flag is only kept.
struct HIFD_ROUTING_PROCS {
  void* (*add)(const u8* name, HIFD_CONTROL* control);  // the socket, or null
  void (*push)(void* socket, f32 level);
  void (*remove)(void* socket);
};
extern HIFD_ROUTING_PROCS gHIFD_ROUTING;

// ---- what the settings window does with links and shows of controls ----
// A click (drop 0) or drop (drop 1) of a control on a need's cell: column 1
// takes it when its kind equals the need's, columns 2 to 4 take buttons
// (a drop also raw numbers). The need's link is found by key or appended;
// save and re-match become pending. 1 when the link changed.
u8 _HIFD_UI_TAKE(const HIFD_NEED* need, u16 column, const HIFD_CONTROL* control, u8 drop);
// Option-click: clears the column's control of the need's link and deletes
// the link when nothing is left in it. 1 when the link changed.
u8 _HIFD_UI_CLEAR(const HIFD_NEED* need, u16 column);
// The tree's cell text of a control for column 0 (name), 1 ("Value"),
// 2 ("Settings") and 3 ("Raw").
void _HIFD_UI_CELL_TEXT(const HIFD_CONTROL* control, u16 column, u8* out);
