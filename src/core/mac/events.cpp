// Translation of platform events into the core's dispatch.
#include <cstring>

#include "core/event/event.h"
#include "core/mac/mac.h"
#include "core/str/str.h"
#include "platform/clock/clock.h"

// Takes one platform event at a time, records key and mouse-down events in the application's
// current event, and passes each on to the core's dispatch calls or to the GUI hooks that are set.
// The result tells the platform whether the event was dealt with, refused or still open to the
// system's own handling. Key events stay open on purpose: the system then sends the same character
// as text, and a remembered last character keeps it from being typed twice. Hooks may be null, and
// most are tested before the call.
u8 (*gMAC_UNICODE_TEXT)(const u16* text, u32 bytes) = nullptr;

namespace {

constexpr i32 kNotHandled = -9874;
u16 gLastTyped = 0;  // the character the last key-down typed (0: none)

// Typed text in the smooth drawing mode: text with an 8-bit form (at most
// 15 characters) is typed as keys, unless the key-down typed it already;
// other text (at most 10 UTF-16 units) goes to the editor's Unicode entry.
void TextInput(const PLAT_EVENT& e) {
  if (!ap.drawThroughCG || !e.textLength || e.textLength > 10) return;
  // One unit longer than the longest text accepted, so the copy always ends in a zero.
  u16 units[11] = {};
  std::memcpy(units, e.text, size_t(e.textLength) * 2);
  u8 latin[16] = {};
  bool zero = false;
  // A zero unit inside the text would look like its end, so such text skips the 8-bit form and
  // goes to the Unicode entry whole.
  for (u16 i = 0; i < e.textLength; ++i) zero |= units[i] == 0;
  if (!zero && STR_UNI_UNI2STR(units, latin, 15) && latin[0]) {
    // After a key-down of "a" (97), a text event with just "a" stops here, while "ab" goes on as
    // the two keys 97 and 98.
    if (latin[0] == 1 && latin[1] == gLastTyped) return;  // typed by its key-down
    for (u16 i = 1; i <= latin[0]; ++i) _ZK_CORE_DISPATCH_KEY_HIT(latin[i]);
    return;
  }
  if (gMAC_UNICODE_TEXT) gMAC_UNICODE_TEXT(e.text, u32(e.textLength) * 2);
}

void FillEvent(u16 what, const PLAT_EVENT& e) {
  ap.currentEvent.what = what;
  // Character in the low byte, key code in the next: character 99 with key code 8 gives 0x0863.
  ap.currentEvent.message = u32(e.charCode & 0xFF) | (u32(e.keyCode & 0xFF) << 8);
  ap.currentEvent.when = PLAT_CLOCK_TICKS();
  ap.currentEvent.where = Point{e.y, e.x};
  ap.currentEvent.modifiers = u16(e.modifiers);
}

// Key-down handling of one translated key.
void KeyEvent(const PLAT_EVENT& e) {
  gLastTyped = 0;
  if (gMACOS->popupActive) return;
  const u16 key = _MacTranslateKeyEvent(e.charCode, e.keyCode);
  if (e.modifiers & PLAT_MOD_COMMAND) {
    _ZK_CORE_DISPATCH_MENU_SETUP();
    u16 edit = 0;
    // Both letter cases are listed, so Shift or Caps Lock makes no difference. The numbers are the
    // same edit commands that the menu command ids give further down.
    switch (key) {
      case 'a': case 'A': edit = 56; break;
      case 'c': case 'C': edit = 53; break;
      case 'v': case 'V': edit = 54; break;
      case 'x': case 'X': edit = 55; break;
      case 'z': case 'Z': edit = 58; break;
      default: break;
    }
    if (edit) {
      // The key is used up even when no edit hook is set; it is not typed as a letter.
      if (gZK_GUI.editCommand) gZK_GUI.editCommand(edit);
      return;
    }
    if (gZK_GUI.commandKey && gZK_GUI.commandKey(key)) return;
    u16 menu = 0, item = 0;
    const u8 onTop = gZK_GUI.dialogOnTop ? gZK_GUI.dialogOnTop() : 0;
    // Menu shortcuts are not looked up while a dialog is on top. The key then falls through and is
    // dispatched as an ordinary one, as is a key that no shortcut matches.
    if (!onTop && gZK_GUI.menuShortcut && gZK_GUI.menuShortcut(key, &menu, &item)) {
      if (menu && item) _MacHandleMenuChoice((u32(menu) << 16) | item);
      return;
    }
  }
  // Only codes 32 to 255 can come back as a single 8-bit character in the text event; function
  // keys and control codes are stored as 0, which matches none.
  gLastTyped = key >= 32 && key < 256 ? key : 0;
  _ZK_CORE_DISPATCH_KEY_HIT(key);
}

i32 Command(u32 id) {
  switch (id) {
    case FOURCC("pref"):
      if (!gMACOS->busy && gZK_GUI.prefsDialog) {
        // The flag is shared by the preferences and the about box, so a command that arrives while
        // either is still running opens neither a second time. It is answered as handled all the
        // same.
        gMACOS->busy = 1;
        gZK_GUI.prefsDialog();
        gMACOS->busy = 0;
      }
      return 0;
    case FOURCC("abou"):
      if (!gMACOS->busy) {
        gMACOS->busy = 1;
        _ZK_CORE_DISPATCH_ABOUTBOX();
        gMACOS->busy = 0;
      }
      return 0;
    case FOURCC("quit"):
      ZK_CORE_PROC_QUIT();
      return 0;
    case FOURCC("swin"):
      return (gZK_GUI.dialogOnTop && gZK_GUI.dialogOnTop()) ? 0 : kNotHandled;
    default: break;
  }
  u16 edit = 0;
  switch (id) {
    case FOURCC("copy"): edit = 53; break;
    case FOURCC("past"): edit = 54; break;
    case FOURCC("cut "): edit = 55; break;
    case FOURCC("clea"): edit = 57; break;
    case FOURCC("sall"): edit = 56; break;
    case FOURCC("undo"): edit = 58; break;
    case FOURCC("redo"): edit = 59; break;
    default: return kNotHandled;
  }
  if (gZK_GUI.editCommand) gZK_GUI.editCommand(edit);
  return 0;
}

// Each file of an open-documents event goes to the file-drop dispatch until
// one answers non-zero (then the event is answered -128).
i32 OpenDocuments(const char* paths) {
  // The paths lie one after another, each ended by a zero, with an empty one at the end. For "/a"
  // and "/bc" the pointer stands at offsets 0 and 3 and finds the end at 7.
  for (const char* p = paths; *p; p += std::strlen(p) + 1) {
    ZK_FSPEC spec;
    FT_INIT_SPEC(&spec);
    if (!FT_FSSpec_FROM_POSIX(p, &spec)) return -43;  // the file cannot be named: the handling ends
    if (_ZK_CORE_DISPATCH_FILE_DROP(reinterpret_cast<const u8*>(&spec))) return -128;
  }
  return 0;
}

}  // namespace

// Function keys arrive with the one character code 16 and are told apart by key code: the first in
// the table becomes 65535, the fifteenth 65521. An unlisted key code leaves 16.
u16 _MacTranslateKeyEvent(u16 charCode, u16 keyCode) {
  if (charCode == 16) {
    for (u16 i = 0; i < 15; ++i)
      if (PLAT_FUNCTION_KEY_CODES[i] == keyCode) return u16(0xFFFF - i);
    return 16;
  }
  if (charCode == 127) return 6;  // forward delete
  if (charCode == 5) return 43;   // help
  return charCode;
}

void _MacHandleMenuChoice(u32 choice) {
  if (choice == 0) return;
  // The menu id is in the high half and signed: 49046 there reads as -16490. The item is in the
  // low half, so menu 129, item 3 arrives as 8454147.
  const i16 menu = i16(choice >> 16);
  const u16 item = u16(choice & 0xFFFF);
  if (menu == -16490) _ZK_CORE_DISPATCH_MENU_HIT(128, u16(item - 4));  // the system Help menu
  else if (menu == 128) {
    if (item == 1) _ZK_CORE_DISPATCH_ABOUTBOX();
  } else _ZK_CORE_DISPATCH_MENU_HIT(u16(menu), item);
}

i32 _Mac_DISPATCH(const PLAT_EVENT& e) {
  switch (e.kind) {
    case PLAT_EV_KEY_DOWN:
    case PLAT_EV_KEY_REPEAT:
      FillEvent(e.kind == PLAT_EV_KEY_DOWN ? 3 : 5, e);
      // A non-zero answer from the hook keeps the key from the core, though the system's text
      // input still follows.
      if (!_ZK_CORE_CALL_OSHOOK(&ap.currentEvent)) KeyEvent(e);
      return kNotHandled;  // the system's text input still follows
    case PLAT_EV_KEY_UP:
      FillEvent(4, e);
      _ZK_CORE_CALL_OSHOOK(&ap.currentEvent);
      return kNotHandled;
    case PLAT_EV_MODIFIERS:
      _Mac_Carbon_KeyModifiers(e.modifiers);
      return kNotHandled;
    case PLAT_EV_TEXT:
      TextInput(e);
      return kNotHandled;
    case PLAT_EV_MOUSE_DOWN: {
      FillEvent(1, e);
      // The key fields that were just packed into the message mean nothing for a mouse press.
      ap.currentEvent.message = 0;
      if (e.button < 1 || e.button > 4) return 0;
      gMACOS->buttonDown[e.button] = 1;
      const u32 now = ap.currentEvent.when;
      // With a double-click time of 30 ticks, presses of button 1 at ticks 100, 120 and 160 count
      // 1, 2 and 1. Any other button starts again at 1. The unsigned difference stays right when
      // the tick counter wraps.
      if (!(e.button == 1 && now - ap.previousMouseDownTick <= PLAT_CLOCK_DOUBLE_CLICK_TICKS())) ap.clickCount = 0;
      ++ap.clickCount;
      ap.previousMouseDownTick = now;
      if (gZK_GUI.mouseDown) return gZK_GUI.mouseDown(&ap.currentEvent, e.button) ? 0 : kNotHandled;
      return 0;
    }
    case PLAT_EV_MOUSE_UP:
      if (e.button >= 1 && e.button <= 4) gMACOS->buttonDown[e.button] = 0;
      return 0;
    case PLAT_EV_MOUSE_MOVED:
      ap.mouseLocation = Point{e.y, e.x};
      _ZK_CORE_DISPATCH_MOUSE_MOVED();
      return 0;
    case PLAT_EV_WHEEL:
      _ZK_CORE_DISPATCH_MOUSE_WHEEL(i16(e.delta), Point{e.y, e.x}, e.axis == 1 ? 1 : 0);
      return 0;
    case PLAT_EV_ACTIVATED:
    case PLAT_EV_DEACTIVATED:
      _ZK_CORE_CONTEXT_SWITCH(e.kind == PLAT_EV_ACTIVATED ? 1 : 0);
      return 0;
    case PLAT_EV_APP_QUIT:
    case PLAT_EV_QUIT:
      // A quit request (also SIGINT/SIGTERM) that the application may refuse.
      return ZK_CORE_PROC_QUIT() ? 0 : -128;
    case PLAT_EV_OPEN_DOCS:
      return OpenDocuments(e.paths);
    case PLAT_EV_DROP_FILES:
      // Files from another program: a drop on our windows, else the file drop.
      ap.mouseLocation = Point{e.y, e.x};
      // The hook gets the whole list at once, and non-zero means accepted. In the file-drop
      // dispatch used without the hook, non-zero has the opposite effect: it ends the list with
      // -128.
      if (gZK_GUI.dropFiles) return gZK_GUI.dropFiles(e.paths, Point{e.y, e.x}) ? 0 : -128;
      return OpenDocuments(e.paths);
    case PLAT_EV_DROP_TEXT:
      ap.mouseLocation = Point{e.y, e.x};
      if (gZK_GUI.dropText) return gZK_GUI.dropText(e.paths, Point{e.y, e.x}) ? 0 : -128;
      return 0;
    case PLAT_EV_COMMAND:
      return Command(e.command);
    case PLAT_EV_OPEN_APP:
    case PLAT_EV_PRINT_DOCS:
      return 0;
    default:
      return kNotHandled;
  }
}
