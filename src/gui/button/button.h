// Push buttons (element types 1 and 25), check boxes (2) and radio buttons
// (3): their element hooks, drawn in the framework's own look, and the
// press tracking they share with the icon and image buttons.
//
// Button values: 0 off, 1 on, 2 mixed, 3 to 5 the same while pressed. A push
// button or image button title may end in a marker that is not drawn:
// "^" application font, "#" application font bold, "[" the rest names a
// symbol (DRW_STD_ICON); without one the small font is used.
//
// This host has no platform controls: the framework's own drawing serves
// whatever the appearance asks.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "gui/element/element.h"

struct ZKGDI;
struct ZK_VIEW;

// The hooks (ZK_ELEMENT_HOOK). The radio hook is the check-box hook.
u32 ZKGUI_BUT_NORMAL(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);
u32 ZKGUI_BUT_CHECK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);
u32 ZKGUI_BUT_RADIO(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);

// Tracks a press from a mouse-down (the arguments of element message 7:
// `point` is the packed click point) until the button is released: shows
// the pressed value while the mouse is inside, tells the window hook 43 / 44
// as the shown value turns pressed / back, and 42 once when the button is
// held for half a second. 1 when released inside.
u8 _ZKGUI_BUT_TRACK(ZKELEMENT* e, u16 first, uintptr_t point);

// Registers the hooks of types 1, 2, 3 and 25.
void ZKGUI_BUT_INSTALL();

// --- Shared with the other button kinds ---------------------------------------
// Draws a title with the marker rules, centred in the rectangle, in the
// colour already selected.
void _ZKGUI_BUT_DRAW_TITLE(ZKELEMENT* e, ZKGDI* gdi, const Rect* rect);
// One drawing pass: the view, its entered context, the pass's colour flag
// and depth, and the first argument of the draw message (1: value part only).
struct ZKGUI_BUT_PASS {
  ZK_VIEW* view;
  ZKGDI* gdi;
  u8 color;
  i16 depth;
  u16 first;
};
// Runs a drawing routine once per drawing pass (once per screen the element
// touches, with that screen's colour flag, or once with the context's);
// nothing while the window's drawing is suppressed or the view is hidden.
using ZKGUI_BUT_DRAWPROC = void (*)(ZKELEMENT* e, const ZKGUI_BUT_PASS* pass);
void _ZKGUI_BUT_DRAW_PASSES(ZKELEMENT* e, u16 first, ZKGUI_BUT_DRAWPROC proc);
// Element messages 16 and 17 of the button kinds (value codes 1, 3, 4, 5,
// 6 and the colour 15). A changed value redraws the value part (message 1
// with 1) and is reported with ZK_ELEMENT_DISPATCH_VALCHANGED(e, 0).
// `sameColorRedraws` says whether storing the colour it already has redraws.
u32 _ZKGUI_BUT_SET_VALUE(ZKELEMENT* e, u16 code, uintptr_t value, u8 sameColorRedraws);
u32 _ZKGUI_BUT_GET_VALUE(ZKELEMENT* e, u16 code, uintptr_t out);
// The messages every button kind answers alike: 1 draw (through the
// passes), 7 track, 8 hit test (the element's rectangle), 16 and 17 values.
// 1 with the hook's answer in *answer when the message is one of these.
u8 _ZKGUI_BUT_HANDLE_COMMON(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, ZKGUI_BUT_DRAWPROC draw,
                            u8 sameColorRedraws, u32* answer);
// Element message 12: for a visible blinking element with value 0 or 1,
// draws the value part with the window module's blink phase as value when
// the phase changed since it last drew (remembered in flag 0x80000).
void _ZKGUI_BUT_BLINK(ZKELEMENT* e, ZKGUI_BUT_DRAWPROC valuePart);
// Selects pen 8 (control text) in the element's state: 1 enabled, 0 disabled.
void ZKGUI_ELEM_SETCOLOR(ZKELEMENT* e, ZKGDI* gdi);
// The pen-8 text state of an element: 1 enabled, 0 disabled.
inline i16 _ZKGUI_BUT_STATE(const ZKELEMENT* e) { return (e->flags & ZK_ELEM_ENABLED) ? 1 : 0; }

// Drawing helpers of the button kinds (buttons, icon and image buttons and
// the static items).
namespace zkbut {

// The application font and the small font (the list and field font) of `ap`.
constexpr int kAppFont = 0;
constexpr int kSmallFont = 3;
// The gradient colour and the button background colour: colour slots 6 and
// 5 of the applied appearance.
constexpr int kGradientSlot = 5;
constexpr int kButtonBackSlot = 4;

ZK_VIEW* DrawableView(ZKELEMENT* e);
bool HasColor(const ZKELEMENT* e);
const RGBColor& GradientColor();
void Pen(const ZKGUI_BUT_PASS* p, i16 kind, i16 state);
void Ring(const ZKGUI_BUT_PASS* p, const Rect& r, u16 rings, u8 raised, u8 outside, i16 state);
void Erase(const ZKGUI_BUT_PASS* p, const Rect& r);
Rect Inset(Rect r, i16 d);
// A text's width in a font, measured in the owner window's context.
i32 TextWidth(ZKELEMENT* e, const u8* fontName, i16 face, i16 size, const u8* text);

}  // namespace zkbut
