// The remaining built-in element types: icon buttons (type 7, also made as
// types 4 and 100), image buttons (24), pictures (6) and the static items:
// labels (8), progress bars (9), separators (10) and group boxes (11).
// Icon and image buttons press and draw like push buttons (gui/button).
//
// Resources (read through GET_RESOURCE in host order): 'GSSB' = five colour
// icon ids of an icon button (off, off disabled, on, on disabled, pressed);
// 'ZEQB' = the image set of an image button (fields in widget_image.cpp).
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "gui/element/element.h"

// The hooks (ZK_ELEMENT_HOOK).
u32 ZKGUI_BUT_ICON(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);
u32 ZKGUI_BUT_ZEQ(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);
u32 ZKGUI_ITM_PICTURE(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);
u32 ZKGUI_ITM_GROUP(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);

// Registers the hooks of types 6, 7, 8 to 11 and 24.
void ZKGUI_WIDGET_INSTALL();
