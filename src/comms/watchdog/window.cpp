// The watchdog's control window: the pulse button, the active check box,
// the received and sent lights with their ages, the mail test button; its
// idle update runs the collectors' escalation.
#include <cstring>

#include "comms/watchdog/watchdog.h"
#include "core/date/date.h"
#include "core/str/str.h"
#include "gui/element/element.h"
#include "gui/tn/tn.h"
#include "gui/wind/wind.h"

namespace {

// Shows the watchdog's state in its control window and raises the alarms. The hook builds the
// items on creation, and each idle message leads to _WATCHDOG_CONTROL_UPDATE, which turns the
// record's lastReceived and lastSent into ages and light colours. The age of the last counted
// pulse also goes to Escalate, which logs, mails or pulses the box once a threshold is reached.
// Escalation therefore depends on the window's idle messages. The stage bits set here are cleared
// by CountPulse in watchdog.cpp.
enum : u16 {
  kPulseButton = 1,
  kActive = 2,
  kControlBox = 3,
  kStatusBox = 4,
  kReceivedLight = 5,
  kReceivedAge = 6,
  kSentLight = 7,
  kSentAge = 8,
  kMailTest = 9,
};

void Log(const char* text) { WATCHDOG_WRITE_LOG(PStr(text).buf); }

void Group(ZKWIND* w, u16 index, const char* title) {
  Rect r{};
  // The item already at this index supplies the rectangle; the group box is added with the same
  // index.
  ZK_ELEMENT_GETPOS(w, index, &r);
  ZK_ELEMENT_ADD(w, ZK_ELEM_GROUP_BOX, index, &r, 0, PStr(title).buf, 0);
}

// The dashes stay until a first pulse is counted or sent, since the update skips the field before
// that.
void AgeField(ZKWIND* w, u16 index) {
  if (N_TextField* f = N_TN_INIT(nullptr, w, index, PStr("Time Elapsed").buf, N_TN_TEXT,
                                 N_TN_LABEL_ABOVE | N_TN_SINGLE_LINE | N_TN_NO_ARROWS, nullptr, nullptr, 0, 0, 11))
    N_TN_SETTEXT(f, PStr("--:--:--").buf);
}

void SetAge(ZKWIND* w, u16 index, const u8* text) {
  if (N_TextField* f = N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, index))) N_TN_SETTEXT(f, text);
}

void Create(ZKWIND* w, _WATCHDOG_* d) {
  const u16 mode = d->prefs.mode;
  Str255 title;
  STR_COPY(title, PStr(mode == WATCHDOG_PULSAR ? "Pulsar " : mode == WATCHDOG_RELAY ? "Relay " : "Watchdog ").buf);
  STR_ADD(title, PStr("Monitor").buf);
  ZK_WIND_SET_PROPERTY(w, 11, 0, title);
  // Off until the connection upstream opens; the client's status callback then enables it.
  if (mode == WATCHDOG_PULSAR || mode == WATCHDOG_RELAY) ZK_ELEMENT_SETSTATE(w, kPulseButton, 0);
  ZK_ELEMENT_SETVAL(w, kActive, d->active);
  Group(w, kControlBox, "Control");
  Group(w, kStatusBox, "Status");
  for (u16 light : {kReceivedLight, kSentLight}) {
    ZK_ELEMENT_SETVARIANT(w, light, 1);
    _WATCHDOG_TOOLS_CONTROL_WIND_SET_LED_COLOR(w, light, 0);
  }
  AgeField(w, kReceivedAge);
  AgeField(w, kSentAge);
  // Gives both times a real starting value before any pulse has come or gone.
  ZKT_GET(&d->lastReceived);
  d->lastSent = d->lastReceived;
  // A pulsar has no server and so receives no pulses.
  if (mode == WATCHDOG_PULSAR) {
    ZK_ELEMENT_SETSTATE(w, kReceivedLight, 0);
    ZK_ELEMENT_SETSTATE(w, kReceivedAge, 0);
  }
  // A mode 8 collector sends no pulses, so everything about sending is hidden.
  if (mode == WATCHDOG_COLLECTOR)
    for (u16 i : {kPulseButton, kActive, kSentLight, kSentAge}) ZK_ELEMENT_SETVIS(w, i, 0);
  if (mode == WATCHDOG_PULSAR || mode == WATCHDOG_RELAY) ZK_ELEMENT_SETVIS(w, kMailTest, 0);
}

// A stage runs once until the next counted pulse clears the stages.
bool Stage(_WATCHDOG_* d, u8 bit, u32 frames, u32 threshold) {
  if (frames < threshold || (d->stages & bit)) return false;
  // Set before the caller acts, so a mail that fails is not tried again on the next idle.
  d->stages |= bit;
  return true;
}

// The stages are separate tests, not alternatives: if the first update after a long pause sees
// 16000 frames, all three of mode 6 run in order in that one call.
void Escalate(_WATCHDOG_* d, u32 frames) {
  if (d->prefs.mode == WATCHDOG_COLLECTOR_BOX) {
    if (Stage(d, WATCHDOG_STAGE_1, frames, WATCHDOG_STAGE1_FRAMES)) {
      Log("Link broken. Pulling the plug...");
      _WATCHDOG_SEND_EMAIL_ALERT(d, 1, nullptr);
    }
    if (Stage(d, WATCHDOG_STAGE_2, frames, WATCHDOG_STAGE2_FRAMES)) {
      Log("Link not (re)established! Pulling the plug...");
      // Forced, so the box gets this pulse even with the active check box off.
      _WATCHDOG_INTERVAL(WATCHDOG_PULSE_FORCED, 0);
      _WATCHDOG_SEND_EMAIL_ALERT(d, 2, nullptr);
    }
    if (Stage(d, WATCHDOG_STAGE_3, frames, WATCHDOG_STAGE3_FRAMES)) {
      Log("System down, sending email...");
      _WATCHDOG_SEND_EMAIL_ALERT(d, 4, nullptr);
    }
  } else if (d->prefs.mode == WATCHDOG_COLLECTOR) {
    if (Stage(d, WATCHDOG_STAGE_LINK, frames, WATCHDOG_LINK_FRAMES)) {
      Log("Link broken...");
      _WATCHDOG_SEND_EMAIL_ALERT(d, 8, nullptr);
    }
  }
}

}  // namespace

RGBColor _WATCHDOG_TOOLS_LED_COLOR(u32 frames) {
  // The limits belong to the next colour: 749 frames is green, 750 is yellow and 3000 is red.
  if (frames < WATCHDOG_YELLOW_FRAMES) return RGBColor{0, 65535, 0};
  if (frames < WATCHDOG_RED_FRAMES) return RGBColor{65535, 65535, 0};
  return RGBColor{65535, 0, 0};
}

void _WATCHDOG_TOOLS_CONTROL_WIND_SET_LED_COLOR(ZKWIND* w, u16 index, u32 frames) {
  RGBColor c = _WATCHDOG_TOOLS_LED_COLOR(frames);
  ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_RGB, &c);
}

void _WATCHDOG_TOOLS_CONTROL_WIND_ELAPSED_TIME_TO_STRING(const ZKT* now, const ZKT* then, PSTRING out, u32* frames) {
  ZKD diff{};
  ZKT_COMPARE(now, then, &diff);
  ZKT age{};
  // The formatter takes a time, not a duration, so the difference is added to a zeroed time first.
  ZKT_ADD_DURATION(&age, &diff);
  ZKT_TO_FORMAT_STRING(&age, PStr("HH:MM:SS").buf, out);
  if (frames) *frames = ZKD_TO_FRAMES(&diff);
}

void _WATCHDOG_CONTROL_UPDATE(ZKWIND* w, const ZKT* now) {
  _WATCHDOG_* d = gWATCHDOG;
  if (!d || !w) return;
  const u16 mode = d->prefs.mode;
  if (mode < WATCHDOG_PULSAR || mode > WATCHDOG_COLLECTOR) return;
  Str255 text;
  u32 frames = 0;
  // Escalation waits for a first counted pulse: a collector that has received nothing since its
  // start raises no alarm.
  if (mode != WATCHDOG_PULSAR && d->received) {
    _WATCHDOG_TOOLS_CONTROL_WIND_ELAPSED_TIME_TO_STRING(now, &d->lastReceived, text, &frames);
    SetAge(w, kReceivedAge, text);
    _WATCHDOG_TOOLS_CONTROL_WIND_SET_LED_COLOR(w, kReceivedLight, frames);
    Escalate(d, frames);
  }
  if (mode == WATCHDOG_COLLECTOR || !d->sent) return;
  _WATCHDOG_TOOLS_CONTROL_WIND_ELAPSED_TIME_TO_STRING(now, &d->lastSent, text, &frames);
  SetAge(w, kSentAge, text);
  _WATCHDOG_TOOLS_CONTROL_WIND_SET_LED_COLOR(w, kSentLight, frames);
}

u32 _WATCHDOG_CONTROL_WIND_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                uintptr_t) {
  _WATCHDOG_* d = gWATCHDOG;
  switch (message) {
    case ZK_WMSG_CREATE:
      if (d) Create(w, d);
      return 0;
    case ZK_WMSG_IDLE: {
      ZKT now{};
      // Taken once, so that both ages in this update are measured against the same moment.
      ZKT_GET(&now);
      _WATCHDOG_CONTROL_UPDATE(w, &now);
      return 0;
    }
    case ZK_WMSG_HIT:
      if (!d) return 0;
      switch (index) {
        case kPulseButton:
          // Mode 6 pulses its box; in the other roles the button sends a pulse upstream.
          if (d->prefs.mode == WATCHDOG_COLLECTOR_BOX) _WATCHDOG_INTERVAL(WATCHDOG_PULSE_FORCED, 0);
          else _WATCHDOG_PULSAR_INTERVAL(WATCHDOG_PULSE_FORCED, 0);
          return 0;
        case kActive:
          d->active = ZK_ELEMENT_GETVAL(w, kActive) ? 1 : 0;
          return 0;
        case kMailTest:
          // Kind 0 is the test mail. It too needs alarm mail to be switched on in the settings.
          if (d->prefs.mode >= WATCHDOG_COLLECTOR_BOX) _WATCHDOG_SEND_EMAIL_ALERT(d, 0, nullptr);
          return 0;
        // Clicks on the lights stop here and do not reach the standard handler.
        case kReceivedLight:
        case kSentLight:
          return 0;
        default:
          break;
      }
      break;
    case ZK_WMSG_CLOSE_BOX:
      ZK_WIND_HIDE(w);  // the watchdog keeps its window
      return 0;
    case ZK_WMSG_DISPOSED:
      // Forgets a window that is going away, so the lights, the button and WATCHDOG_KILL no longer
      // use it. The standard handler still gets the message.
      if (d && d->window == w) d->window = nullptr;
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}
