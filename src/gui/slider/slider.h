// Sliders and scroll bars: the widget of element type 13. One record gives
// an element the behaviour of a level slider (kinds 0 and 1), a scroll bar
// (2 vertical, 3 horizontal), a plain horizontal slider (4), a two-axis pad
// (5) or a fader (6 horizontal, 7 vertical). The element's value, maximum
// and step are the slider's; every change is reported with
// ZK_ELEMENT_DISPATCH_VALCHANGED (parameter 1 for the user's mouse, keys and
// wheel, 0 for a program's value calls), first to a linked element.
//
// Clicks come through N_SL_HANDLE, which the window's standard handling
// calls for a hit slider; keys, wheel, drawing, idle, values and properties
// come as element messages.
//
// Main thread only. Drawing enters the window view's drawing context.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"

struct ZKWIND;
struct ZKELEMENT;
struct N_Slider;

// Called inside every drawing pass (context entered, colour flag set); row
// views and text windows scroll their contents from it.
using N_SL_CALLBACK = void (*)(N_Slider* slider);

enum : u16 {
  N_SL_KIND_VLEVEL = 0,
  N_SL_KIND_HLEVEL = 1,
  N_SL_KIND_VSCROLL = 2,
  N_SL_KIND_HSCROLL = 3,
  N_SL_KIND_HSLIDER = 4,
  N_SL_KIND_PAD = 5,
  N_SL_KIND_HFADER = 6,
  N_SL_KIND_VFADER = 7,
};

// The slider record. An owner may embed it (row views hold two) and pass it
// to N_SL_INIT; else N_SL_INIT allocates it and the element frees it.
struct N_Slider {
  ZKELEMENT* element;   // cleared when the element is disposed
  Rect increaseBox;
  Rect decreaseBox;
  Rect track;
  Rect thumb;           // recomputed before every thumb drawing
  u16 kind;
  u16 styleSize;        // thickness of the bar in pixels
  u16 scale;            // pixels per unit of the maximum in the proportional thumb (property 38)
  i32 pageSize;         // value sub-code 20
  u32 secondMaximum;    // vertical axis of kind 5
  u32 secondValue;
  i32 displayOffset;    // value sub-code 21
  u8 colorFlag;         // 1 while the drawing pass draws in colour
  u8 noProportional;    // kinds 2 and 3 keep the fixed thumb
  u16 wheelStep;        // units a wheel notch (property 44)
  void* thumbIcon;      // drawn in place of the thumb face; disposed with the element
  u16 thumbIconWidth;
  i16 thumbIconHeight;
  u8 offscreen;
  N_SL_CALLBACK callback;
  uintptr_t ownerRef;   // the owner's (row views keep their record here)
};

// Attaches a slider to element `index` of the window: style size 10 for
// kind 4, 16 for the others. The record in use, or null (no window, no
// such element, no memory).
N_Slider* N_SL_INIT(N_Slider* slider, ZKWIND* w, const u8* title, u16 index, u16 kind, u32 maximum,
                    i32 displayOffset, N_SL_CALLBACK callback);
N_Slider* N_SL_INIT_BIG(N_Slider* slider, ZKWIND* w, const u8* title, u16 index, u16 kind, u32 maximum,
                        i32 displayOffset, N_SL_CALLBACK callback, u16 styleSize);

// Value calls through the element's hook (value sub-codes 17, 6, 20); the
// hook's answer.
u32 N_SL_SETMAX(N_Slider* slider, u32 maximum);
u32 N_SL_SETVAL(N_Slider* slider, u32 value);
u32 N_SL_SETPAGESIZE(N_Slider* slider, i32 pageSize);

// Tracks the mouse click that has just gone down on the slider until the
// button is up; the value afterwards. A disabled slider or one with
// maximum 0 answers its value at once.
u32 N_SL_HANDLE(N_Slider* slider);

// One pass of a mouse-tracking loop while the primary button is held: one
// cycle of the event loop (the core's idle pass included); 0 once the
// button is up.
u8 N_SL_TRACK_PASS();

// The element hook of type 13 (the hook reference is the record).
u32 N_SL_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);

// Registers the type hook; called once by the window module's install.
void N_SL_INSTALL();
