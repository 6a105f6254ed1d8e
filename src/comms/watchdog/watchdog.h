// The watchdog: instances of the application supervising each other. A
// pulsar sends a pulse ('PRIK') to an upstream collector every 15 seconds; a
// relay collects pulses and passes them upward; a collector counts pulses,
// shows their age and escalates when they stop (log lines, alarm mail, and
// with a hardware watchdog box on a serial line the box's "A 0" CR LF). Every
// event goes to the watchdog's own log file.
//
// One watchdog a process (gWATCHDOG). Main thread only: the client/server
// callbacks, async timers and the window hook all run there.
#pragma once

#include <cstddef>

#include "comms/cls/cls.h"
#include "core/async/async.h"
#include "core/base/base.h"
#include "core/core/core.h"
#include "core/time/time.h"
#include "core/timers/timers.h"

struct ZKWIND;
struct ZKELEMENT;
struct PP_DIALOG;

// Roles.
enum : u16 {
  WATCHDOG_OFF = 1,
  WATCHDOG_HARDWARE = 2,
  WATCHDOG_OFF3 = 3,
  WATCHDOG_PULSAR = 4,
  WATCHDOG_RELAY = 5,
  WATCHDOG_COLLECTOR_BOX = 6,     // collector with a hardware watchdog box, three stages
  WATCHDOG_REGISTERING = 7,       // counts nothing, reports peers that disconnect
  WATCHDOG_COLLECTOR = 8,         // one stage
};

// Message types.
constexpr u32 WATCHDOG_MSG_PULSE = FOURCC("PRIK");
constexpr u32 WATCHDOG_MSG_GOODBYE = FOURCC("pRIK");
// Pulse status codes: a timer fired; the control window's forced pulse.
// ZK_ASYNC_ABORTED (-2994) does nothing; any other value forces a pulse.
constexpr i32 WATCHDOG_PULSE_TIMER = 0;
constexpr i32 WATCHDOG_PULSE_FORCED = i32(FOURCC("Kwip"));

// Seconds between upstream pulses and between connection attempts; the
// box's period in minutes; the goodbye's wait.
constexpr u32 WATCHDOG_PULSE_SECONDS = 15;
constexpr u32 WATCHDOG_RETRY_SECONDS = 15;
constexpr u32 WATCHDOG_GOODBYE_SECONDS = 5;
constexpr u16 WATCHDOG_DEFAULT_PORT = 8888;

// Escalation, in frames of the default timebase since the last counted pulse.
constexpr u32 WATCHDOG_STAGE1_FRAMES = 3126;   // mode 6: "Link broken. Pulling the plug..."
constexpr u32 WATCHDOG_STAGE2_FRAMES = 7501;   // mode 6: forced box pulse
constexpr u32 WATCHDOG_STAGE3_FRAMES = 15001;  // mode 6: "System down, sending email..."
constexpr u32 WATCHDOG_LINK_FRAMES = 1626;     // mode 8: "Link broken..."

// Light colours by age: green up to 749 frames, yellow to 2999, red after.
constexpr u32 WATCHDOG_YELLOW_FRAMES = 750;
constexpr u32 WATCHDOG_RED_FRAMES = 3000;

// The settings, stored as "Watchdog Setup" in host byte order as they lie
// in memory.
#pragma pack(push, 1)
struct WATCHDOG_PREFS {
  CLS_ADR adr;          // the upstream collector (4, 5), the box's serial port (2, 6)
  u16 mode;
  u8 zero458[14];
  CLS_SRV_PREFS server; // the server of modes 5 to 8
  u8 mailOn;
  u8 mailSender[100];   // length-prefixed, at most 99 characters
  u8 mailRecipient[100];
  u8 mailHost[100];
  u8 zero1085[3];
};
#pragma pack(pop)
static_assert(sizeof(WATCHDOG_PREFS) == 1088);
static_assert(offsetof(WATCHDOG_PREFS, mode) == 456 && offsetof(WATCHDOG_PREFS, server) == 472);
static_assert(offsetof(WATCHDOG_PREFS, mailOn) == 784 && offsetof(WATCHDOG_PREFS, mailSender) == 785);
static_assert(offsetof(WATCHDOG_PREFS, mailRecipient) == 885 && offsetof(WATCHDOG_PREFS, mailHost) == 985);
static_assert(offsetof(WATCHDOG_PREFS, zero1085) == 1085);

// Escalation stages passed (bits of `stages`).
enum : u8 { WATCHDOG_STAGE_1 = 0x1, WATCHDOG_STAGE_2 = 0x2, WATCHDOG_STAGE_3 = 0x4, WATCHDOG_STAGE_LINK = 0x8 };

// The watchdog record: the stored settings first.
struct _WATCHDOG_ {
  WATCHDOG_PREFS prefs;
  _ZKASYNC_* boxInterval;    // the box's minute
  _ZKASYNC_* retryDelay;     // the next connection attempt
  CLS_PIPE* boxPipe;         // the serial line to the box
  CLS_PIPE* boxPipes;        // its list
  CLS_CLIENT* client;        // upstream (4, 5)
  CLS_SERVER* server;        // downstream (5 to 8)
  ZKWIND* window;            // the control window (4 to 8)
  u8 active;                 // timed pulses only while set
  u8 stages;                 // WATCHDOG_STAGE_*
  u8 received;               // the received light is on
  u8 sent;                   // the sent light is on
  ZKT lastReceived;          // the last counted pulse
  ZKT lastSent;              // the last pulse sent
  TICK_DEADLINE nextPulse;   // 0: no timed pulses
  Str255 pulseText;
};

extern _WATCHDOG_* gWATCHDOG;

// Defaults of the settings: the address record with TCP port 8888, the
// given mode (1 for 0), a TCP/IP server of 50 pipes on port 8888, no mail.
void WATCHDOG_INIT_PREFS(WATCHDOG_PREFS* prefs, u16 mode);

// Starts the watchdog in the stored role (the argument's when nothing is
// stored). 1 also when already running and after most failures (logged);
// 0 without memory or when the server cannot start.
u8 WATCHDOG_INIT2(u16 mode);
// The client's idle and a timed pulse when its deadline passed; the
// server's idle.
void WATCHDOG_IDLE();
// Logs "Watchdog Stopped", saves the settings, ends the box, says goodbye
// upstream (waiting at most 5 s), stops the server, closes the window and
// frees the record. 1.
u8 WATCHDOG_KILL();
// Writes the settings as "Watchdog Setup". 1, or 0 when not running or the
// write fails.
u8 WATCHDOG_SAVE_PREFS();
// Adds the "Watchdog" panel, and in modes 7 and 8 "Relay/Collector" and
// "E-mail". 1, or 0 when not running.
u8 WATCHDOG_APPEND_PREFS(PP_DIALOG* dialog);
// One line "dd-mm-yyyy HH:MM:SS - text" CR appended to "Watchdog
// Logfile.txt" in the application's settings folder, and a message with the
// text as module, tag "WD".
void WATCHDOG_WRITE_LOG(const u8* text);

// The pulses: the box's "A 0" CR LF, and a pulse upstream. Status as above.
void _WATCHDOG_INTERVAL(i32 status, u32 refcon);
void _WATCHDOG_PULSAR_INTERVAL(i32 status, u32 refcon);
// A failed or impossible connection attempt: another 15 s later.
void _WATCHDOG_CLIENT_OPEN_RETRY(i32 status, u32 refcon);

// The client/server callbacks.
void _WATCHDOG_CLIENT_DATA_PROC(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe);
void _WATCHDOG_CLIENT_STATUS_PROC(CLS_PIPE* pipe, i16 message, void* ref);
void _WATCHDOG_SERVER_DATA_PROC(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe);
void _WATCHDOG_SERVER_STATUS_PROC(CLS_PIPE* pipe, i16 message, void* ref);

// A peer's text as it may be kept and shown: its length byte clamped to
// the data it came in (size less the length byte), control characters
// blanked. Empty for no data.
void _WATCHDOG_PEER_TEXT(const void* data, u32 size, PSTRING out);

// The control window (resource 2602) and its tools.
constexpr i16 WATCHDOG_WINDOW = 2602;
constexpr u32 WATCHDOG_WINDOW_VIEW_FLAGS = 65;
u32 _WATCHDOG_CONTROL_WIND_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                uintptr_t ref);
// The window's idle update at `now`: ages, light colours, escalation.
void _WATCHDOG_CONTROL_UPDATE(ZKWIND* w, const ZKT* now);
// The light colour for an age in frames (16-bit RGB).
RGBColor _WATCHDOG_TOOLS_LED_COLOR(u32 frames);
void _WATCHDOG_TOOLS_CONTROL_WIND_SET_LED_COLOR(ZKWIND* w, u16 index, u32 frames);
// "HH:MM:SS" of the time since `then`; its age in frames into *frames.
void _WATCHDOG_TOOLS_CONTROL_WIND_ELAPSED_TIME_TO_STRING(const ZKT* now, const ZKT* then, PSTRING out,
                                                         u32* frames);

// Alarm mail of a kind (0 test; bits 1, 2, 4 the box's stages, 8 a broken
// link or a crashed peer), naming the peer when given; only when alarm mail
// is on. 1 when the mail was handed to the SMTP client.
u8 _WATCHDOG_SEND_EMAIL_ALERT(_WATCHDOG_* record, u32 kind, const u8* peer);
// The mail's subject and body (CR LF line ends), for a last pulse at `last`.
void _WATCHDOG_MAIL_SUBJECT(u32 kind, const u8* peer, PSTRING out);
void _WATCHDOG_MAIL_BODY(u32 kind, const ZKT* last, char* out, u32 capacity);

// The settings panels: "Watchdog" (item list 2600) and "E-mail" (2603).
constexpr i16 WATCHDOG_PANEL_ITEMS = 2600;
constexpr i16 WATCHDOG_MAIL_ITEMS = 2603;
constexpr i16 WATCHDOG_PANEL_ICON = 2600;
constexpr i16 WATCHDOG_MODE_MENU = 2600;
u32 _WATCHDOG_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t ref);
u32 _WATCHDOG_EMAIL_PREFS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                          uintptr_t ref);

// The host dialog the "Watchdog" panel's address button opens; tests may
// replace it.
extern u8 (*gWATCHDOG_SELECT_HOST)(CLS_ADR* adr, const u8* prompt);
