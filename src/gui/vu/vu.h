// The VU meter: the widget of element type 21. It shows an unsigned 32-bit
// level on a scale from a minimum up to the highest of one to three zone
// limits, as a bar of LED-like segments (vertical or horizontal) coloured by
// zone, or as an analog needle over a pre-rendered scale picture. The shown
// level moves towards the value given (separate rise and fall smoothing) in
// the element idle pass, the peak may be held for some seconds, and each
// pass redraws only what changed.
//
// The element's value is the shown level, its maximum the scale maximum.
// Values arrive as element message 16 (sub-codes 3 to 6), properties as
// message 25 (21 to 23 zone colours, 25 hold seconds, 26 fall factor, 48
// rise factor).
//
// Main thread only. Drawing enters the window view's drawing context.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"
#include "core/time/time.h"
#include "gui/gdi/types.h"

struct ZKWIND;
struct ZKELEMENT;
struct ZK_PEN;
struct ZKGDI;

// Style flags.
enum : u32 {
  N_VU_HORIZONTAL = 0x1,  // segments from left to right; else bottom to top
  N_VU_PEAK_HOLD = 0x2,   // a held peak line (2 seconds unless set)
  N_VU_REVERSED = 0x4,    // zone 1 red, zone 3 green
  N_VU_ANALOG = 0x10,     // needle meter
};

// The meter record, in memory only. An owner may embed it and pass it to
// N_VU_INIT; else N_VU_INIT allocates it zero-filled and the element frees it.
struct N_VuMeter {
  ZKELEMENT* element;
  u16 zoneCount;          // 1 to 3: the non-zero limits
  u16 fallFactor;         // smoothing weight while the level falls or stays
  u16 riseFactor;         // smoothing weight while the level rises
  ZK_PEN* pens[3][2];     // per zone: lit, unlit
  u32 style;
  u32 minimum;
  u32 limits[3];          // upper limits of zones 1 to 3; 0 marks an absent zone
  u32 peak;
  u32 peakCap;            // the value of the last segment position
  u32 holdSeconds;
  u32 target;             // the last value given
  u32 drawnValue;         // the level the segments show
  u32 drawnPeak;          // the peak the peak line shows
  u8 fullRedraw;          // 1 while a full redraw runs
  ZKT peakExpiry;
  ZKGDI* background;      // analog: the scale picture
  ZKGDI* work;            // analog: scale picture and needle
  i16 pivotY, pivotX;     // analog: the needle's pivot in the meter's pixels
  u16 needleLength;       // analog, pixels
  f64 startAngle, endAngle;  // analog: radians clockwise from the vertical
};

// Makes element `index` of the window a meter; the record, or null (no such
// element, limit 1 of 0, no memory). The fifth argument is the scale's
// minimum. Analog meters get fall factor 6 and rise factor 3.
N_VuMeter* N_VU_INIT(N_VuMeter* meter, ZKWIND* w, u16 index, u32 style, u32 minimum, u32 limit1, u32 limit2,
                     u32 limit3);

// New lit and unlit (50 %) pens of a colour for zone 1 to 3, then a full
// redraw. Replaced pens that are not standard pens are disposed of.
void N_VU_SET_COLOR(N_VuMeter* meter, u16 zone, const RGBColor* color);

// The element hook of type 21 (the hook reference is the record).
u32 _N_VU_ELEMENT_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);

// The six pens every meter starts with (zone colours green, yellow and red,
// lit then unlit), made once and never disposed; null before the first
// N_VU_INIT.
ZK_PEN* _N_VU_STD_PEN(u16 n);

// The analog needle's angle for the shown level: the start angle at the
// minimum, the end angle at the maximum and above.
f64 _N_VU_NEEDLE_ANGLE(const N_VuMeter* meter);

// Registers the type hook; called once by the window module's install.
void N_VU_INSTALL();
