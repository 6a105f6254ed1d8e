// What the standard dialogs share: their text fields, static texts and the
// list, made on the elements of their layouts.
#pragma once

#include "gui/stddlg/stddlg.h"

// Makes element `index` a text field of that kind, flags and maximum length
// with the label (or none) in the appearance's first font, in the rectangle
// its layout gave it. The record is the caller's, or null for one the
// element keeps; returns it, or null when the element is missing.
N_TextField* _ZK_STDDLG_FIELD(ZKWIND* w, u16 index, N_TextField* record, u16 kind, u16 flags, u32 maximum,
                              const u8* label);
// A field's text as a length-prefixed string (at most 255 characters) and as
// a zero-terminated one (for fields longer than 255).
void _ZK_STDDLG_SET_TEXT(ZKWIND* w, u16 index, const u8* text);
void _ZK_STDDLG_GET_TEXT(ZKWIND* w, u16 index, u8* out);
void _ZK_STDDLG_SET_CTEXT(ZKWIND* w, u16 index, const char* text);
void _ZK_STDDLG_GET_CTEXT(ZKWIND* w, u16 index, char* out, u32 capacity);
// Makes element `index` a static item of that type (8 label, 11 titled
// static text) with the text as its title, in its layout's rectangle.
void _ZK_STDDLG_STATIC(ZKWIND* w, u16 type, u16 index, const u8* text);
