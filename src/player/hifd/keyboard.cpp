// The keyboard device: one button per key of the table below (its order
// fixes the control ids that stored links hold), the five modifiers and two
// axes driven by letter keys. Key events are watched, never consumed.
#include <cmath>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/num/num.h"
#include "core/str/str.h"
#include "gui/te/te.h"
#include "player/hifd/internal.h"

namespace {

// Turns key events into raw values of the keyboard's controls and, when one changed, runs
// _HIFD_IDLE at once so that hooks fire within the event. A key press first moves the two
// letter-driven axes and then sets the key's button; modifier events set five buttons from the
// event's bits. Buttons and axes share one control list, whose order decides the control ids.
constexpr i16 kShuttleCode = 255, kJogCode = 254;
constexpr i32 kAxisReach = 15;

struct KeyName {
  i16 code;
  const char* name;
};
const KeyName kKeys[] = {
    {13, "Return Key"}, {3, "Enter Key"}, {9, "Tab Key"}, {8, "Backspace Key"}, {6, "Delete Key"},
    {27, "Escape Key"}, {30, "Arrow Up"}, {31, "Arrow Down"}, {28, "Arrow Left"}, {29, "Arrow Right"},
    {11, "Page Up"}, {12, "Page Down"}, {1, "Home"}, {4, "End"},
};
const KeyName kAfterFKeys[] = {
    {-16, "Shift Key"}, {-17, "Control Key"}, {-18, "Capslock Key"}, {-19, "Option (Alt)"},
    {-20, "Apple (Command)"}, {46, "Period Key"}, {32, "Spacebar"}, {42, "* Key"}, {45, "- Key"},
    {43, "+ Key"}, {47, "/ Key"},
};

// Classic modifier bits of the event record and the controls they drive.
struct ModifierBit {
  i16 code;
  u16 bit;
};
const ModifierBit kModifiers[] = {{-20, 0x100}, {-19, 0x800}, {-16, 0x200}, {-17, 0x1000}, {-18, 0x400}};

HIFD_CONTROL* AddAxis(HIFD_DEVICE* d, i16 code, const char* name) {
  HIFD_CONTROL* c = _HIFD_CONTROL_ADD(d, HIFD_KIND_AXIS, PStr(name).buf);
  if (!c) return nullptr;
  c->flags = 0x51;
  c->deviceMinimum = -kAxisReach;
  c->deviceMaximum = kAxisReach;
  c->keyCode = code;
  // With limits of -15 and +15 around centre 0, raw 3 computes to 3/15 = 0.2. The keep flag stops
  // HIFD_MATCH_NEEDS from clearing these flags when no row is stored.
  c->property.flags = HIFD_PF_CENTERED | HIFD_PF_KEEP;  // reads -1..+1 without a stored row
  return c;
}

// The key code of an event, or 0 when the focus rule drops it: with a text
// editor focused only F1 to F15 count. Capitals are lowered.
i16 KeyOf(const EventRecord* e) {
  const i16 code = i16(_MacTranslateKeyEvent(u16(e->message & 0xFF), u16((e->message >> 8) & 0xFF)));
  ZKWIND* w = nullptr;
  if (ZK_TEXTED_GET_THE_ONE(&w) && !(code <= -1 && code >= -15)) return 0;
  if (code >= 'A' && code <= 'Z') return i16(code + 32);
  return code;
}

void Set(HIFD_CONTROL* c, i32 raw, bool* any) {
  if (!c || c->raw == raw) return;
  c->raw = raw;
  c->changed = 1;
  *any = true;
}

u8 KeyHook(ZK_OSHOOK_EVENT* holder, u32) {
  if (!gHIFD || !holder || !holder->event) return 0;
  HIFD_DEVICE* d = nullptr;
  for (HIFD_DEVICE* k = gHIFD->devices; k; k = k->next)
    if (k->kind == HIFD_DEVICE_KEYBOARD) d = k;
  if (!d) return 0;
  const EventRecord* e = holder->event;
  bool any = false;
  if (e->what == 3 || e->what == 4) {
    const i16 code = KeyOf(e);
    if (!code) return 0;
    // Runs for keys without a role in the axes too, since those bring both axes back to 0.
    if (e->what == 3) _HIFD_KEY_SPECIALS(d, code);
    HIFD_CONTROL* c = _HIFD_KEY_FIND(d, code);
    // The kind test keeps key codes 254 and 255 from writing to the axes, which carry those codes.
    if (c && c->kind == HIFD_KIND_BUTTON) Set(c, e->what == 3 ? 1 : 0, &any);
    any |= (d->shuttle && d->shuttle->changed) || (d->jog && d->jog->changed);
  } else if (e->what == 100) {
    // Modifier events bypass KeyOf, so these buttons follow the keys even while a text editor has
    // the focus.
    for (const ModifierBit& m : kModifiers) Set(_HIFD_KEY_FIND(d, m.code), (e->modifiers & m.bit) ? 1 : 0, &any);
  }
  if (any) _HIFD_IDLE();
  return 0;
}

}  // namespace

HIFD_CONTROL* _HIFD_KEY_ADD_ONE(HIFD_DEVICE* device, i16 keyCode, const u8* name) {
  HIFD_CONTROL* c = _HIFD_CONTROL_ADD(device, HIFD_KIND_BUTTON, name);
  if (!c) return nullptr;
  c->flags = 0x15;
  c->deviceMaximum = 1;
  c->keyCode = keyCode;
  return c;
}

HIFD_CONTROL* _HIFD_KEY_FIND(HIFD_DEVICE* device, i16 keyCode) {
  for (HIFD_CONTROL* c = device ? device->controls : nullptr; c; c = c->next)
    if (c->keyCode == keyCode) return c;
  return nullptr;
}

// Ids count from 1 in the order of adding: Return Key is 1, F1 is 15, Shift Key is 30, the digit 0
// is 41, A is 51 and the axes are 77 and 78. A key inserted before others would shift their ids
// away from stored links.
void _HIFD_KEY_ADD() {
  HIFD_DEVICE* d = _HIFD_DEVICE_ADD(HIFD_DEVICE_KEYBOARD, PStr("Keyboard").buf);
  if (!d) return;
  d->osHook = ZK_CORE_HOOK_REGISTER_OSHOOK(KeyHook, 0, PStr("HIFD").buf);
  for (const KeyName& k : kKeys) _HIFD_KEY_ADD_ONE(d, k.code, PStr(k.name).buf);
  for (i16 f = 1; f <= 15; ++f) {
    u8 number[8] = {0}, full[8] = {0};
    NUM_TO_STRING(f, number);
    STR_COPY(full, PStr("F").buf);
    STR_ADD_MAX(full, number, 7);
    _HIFD_KEY_ADD_ONE(d, i16(-f), full);
  }
  for (const KeyName& k : kAfterFKeys) _HIFD_KEY_ADD_ONE(d, k.code, PStr(k.name).buf);
  for (char n = '0'; n <= '9'; ++n) {
    const char name[2] = {n, 0};
    _HIFD_KEY_ADD_ONE(d, n, PStr(name).buf);
  }
  for (char n = 'a'; n <= 'z'; ++n) {
    const char name[2] = {char(n - 32), 0};
    _HIFD_KEY_ADD_ONE(d, n, PStr(name).buf);
  }
  d->shuttle = AddAxis(d, kShuttleCode, "'JKL' Shuttle");
  d->jog = AddAxis(d, kJogCode, "'NM' Jog");
  if (gHIFD_UI.deviceAdded) gHIFD_UI.deviceAdded(d);
}

// J and L step the shuttle within -15 to +15, and a different key, N and M included, stops it.
void _HIFD_KEY_SPECIALS(HIFD_DEVICE* d, i16 code) {
  if (HIFD_CONTROL* s = d->shuttle) {
    if (code == 'j') {
      if (s->raw > -kAxisReach) { --s->raw; s->changed = 1; }
    } else if (code == 'l') {
      if (s->raw < kAxisReach) { ++s->raw; s->changed = 1; }
    } else if (s->raw != 0) {
      s->raw = 0;
      s->changed = 1;
    }
  }
  if (HIFD_CONTROL* j = d->jog) {
    if (code == 'm' || code == 'n') {
      const u32 now = _HIFD_TICKS();
      // The time since the last jog press, held to 2 to 5 ticks, sets the speed: a first or slow
      // press gives 0, 4 ticks give 3, 3 give 6, and 2 or fewer give 9.
      u32 t = j->lastPress ? now - j->lastPress : 5;
      if (t < 2) t = 2;
      if (t > 5) t = 5;
      j->resetDeadline = _HIFD_DEADLINE(t + 5);
      // The factor is a little above 15 because the cast truncates: 4 ticks give 3.02 and so 3,
      // while 15 would land just under 3 and give 2.
      i32 raw = i32(15.1 * (1.0 - f64(t) / 5.0));
      if (code == 'n') raw = -raw;
      if (raw != j->raw) { j->raw = raw; j->changed = 1; }
      j->lastPress = now ? now : 1;
    } else {
      if (j->raw != 0) { j->raw = 0; j->changed = 1; }
      j->resetDeadline = 0;
      j->lastPress = 0;
    }
  }
}
