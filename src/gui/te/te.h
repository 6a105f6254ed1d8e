// The text editor: the framework's one editable text object. An editor
// belongs to one window element and draws into that element's view; every
// typed text field owns one. The editor keeps the text, the selection, the
// scroll offsets and line breaks, draws them with its own colours, takes the
// keys and edit commands the event layer routes to the focused editor, and
// blinks the caret from the frame idle.
//
// The engine is our own and holds 8-bit text (the program's 8-bit text;
// counts and offsets are bytes). The UTF-8 entries convert between UTF-8 and
// that text (Windows Latin-1), so a character outside it is not kept. At most
// one editor holds the keyboard focus.
//
// Main thread only. Drawing enters the view's drawing context.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"

struct ZK_VIEW;
struct ZKELEMENT;
struct ZKWIND;
struct ZKTEXTED;

// The owner's callback: (editor, message, key, owner reference) -> answer.
// Message 1 (a typed key is about to be applied, key points to it): 1
// refuses the key; setting *key to 0 swallows it. Text dropped on an editor
// of no text field asks the same with the key 0: 1 refuses the drop. Message 2 (the text
// changed): key points to the typed key, or is null after an edit command,
// a text replacement or Unicode input.
using ZK_TEXTED_CALLBACK = u8 (*)(ZKTEXTED* editor, u16 message, u16* key, uintptr_t owner);

enum : u16 { ZK_TEXTED_MSG_KEY = 1, ZK_TEXTED_MSG_CHANGED = 2 };

// Edit commands.
enum : u16 { ZK_TEXTED_COPY = 53, ZK_TEXTED_PASTE = 54, ZK_TEXTED_CUT = 55, ZK_TEXTED_SELECT_ALL = 56,
             ZK_TEXTED_CLEAR = 57 };

// Attribute mask of ZK_TEXTED_SET_STYLE.
enum : u32 { ZK_TEXTED_STYLE_FONT = 1, ZK_TEXTED_STYLE_SIZE = 2, ZK_TEXTED_STYLE_FACE = 4,
             ZK_TEXTED_STYLE_COLOR = 8, ZK_TEXTED_STYLE_NO_DRAW = 0x10 };

// The text style record (74 bytes, also kept inside each text field).
#pragma pack(push, 1)
struct ZK_TEXT_STYLE {
  u8 fontName[64];  // length-prefixed, at most 63 characters
  u16 size;
  u16 face;         // 1 bold, 2 italic, 4 underline, 8 outline, 16 shadow, 32 condensed, 64 extended
  RGBColor color;
};
#pragma pack(pop)
static_assert(sizeof(ZK_TEXT_STYLE) == 74);

struct ZK_TE_ENGINE;  // the engine's text, selection and lines (te.cpp)

struct ZKTEXTED {
  ZKTEXTED* next;  // gTEXTEDS links (a MEM_LLD node), newest first
  ZKTEXTED* previous;
  Rect viewRect;         // in the view's local coordinates
  ZK_VIEW* view;
  ZKELEMENT* element;
  u8 focused;            // 1 while the editor holds the keyboard focus
  u8 autoScroll;         // keeps the caret in view after edits
  ZK_TEXTED_CALLBACK callback;
  Str63 fontName;
  u16 size;
  u16 face;
  RGBColor textColor;
  RGBColor backColor;
  uintptr_t owner;       // the text field's record for a field's editor
  ZK_TE_ENGINE* engine;  // the editor's text state; null once killed
  void* mlte;            // no multilingual engine here: always null
  void* atsuStyle;
};

extern ZKTEXTED* gTEXTEDS;

// --- Creation and lifetime ---------------------------------------------------------
// A new editor on the view for the element, with the font (found in the
// font list; the first font when absent), face and size, the appearance's
// text and edit-field colours, the callback and its reference. Null when no
// font is listed or memory is short. Not focused.
ZKTEXTED* ZK_TEXTED_NEW(ZK_VIEW* view, ZKELEMENT* element, const Rect* rect, const u8* fontName, u16 face,
                        u16 size, u32 allocFlags, ZK_TEXTED_CALLBACK callback, uintptr_t owner);
// Frees the editor (null ignored).
void ZK_TEXTED_KILL(ZKTEXTED* editor);
ZKTEXTED* ZK_TEXTED_FIND_BY_ELEMENT(const ZKELEMENT* element);
// The focused editor (null when none) and, when asked, its element's window.
ZKTEXTED* ZK_TEXTED_GET_THE_ONE(ZKWIND** window);
void _ZK_TEXTED_INIT();
void _ZK_TEXTED_KILL();

// --- Text -----------------------------------------------------------------------------
u32 ZK_TEXTED_COUNT_TEXT(ZKTEXTED* editor);
// Copies `length` characters from `start` (cut at the end of the text) and
// offers them to the application hook (message 18).
void ZK_TEXTED_GET_TEXT(ZKTEXTED* editor, u8* buffer, u32 length, u32 start);
// Replaces the whole text (the application hook may convert it, message
// 17), draws it and calls the callback with message 2.
void ZK_TEXTED_SET_TEXT(ZKTEXTED* editor, const u8* text, u32 length);
// The same replacement without drawing and without the callback.
void ZK_TEXTED_SET_TEXT_NO_DRAW(ZKTEXTED* editor, const u8* text, u32 length);
// Inserts at a position; a text above 32000 characters first loses as many
// characters from its front as are inserted. Draws; no callback.
void ZK_TEXTED_SET_INSERT_TEXT(ZKTEXTED* editor, const u8* text, u32 length, u32 position);
// UTF-8 replacement of the whole text (draw 0: without drawing), then the
// callback with message 2.
void ZK_TEXTED_SET_TEXT_UTF8(ZKTEXTED* editor, const u8* text, u32 length, u8 draw);
// The text from `start` as UTF-8, whole characters only, at most `size`
// bytes; the bytes written go to *used. Nothing for a null buffer or size 0.
void ZK_TEXTED_GET_TEXT_UTF8(ZKTEXTED* editor, u8* buffer, u32 size, u32 start, u32* used);
u32 ZK_TEXTED_UTF8_SIZE(ZKTEXTED* editor);

// --- Geometry and scrolling (pixels) -------------------------------------------------------
void ZK_TEXTED_GET_BOX_SIZE(ZKTEXTED* editor, u16* width, u16* height);
void ZK_TEXTED_GET_SCROLL_MAX(ZKTEXTED* editor, u16* horizontal, u16* vertical);
void ZK_TEXTED_GET_SCROLL(ZKTEXTED* editor, u16* horizontal, u16* vertical);
void ZK_TEXTED_SET_SCROLL(ZKTEXTED* editor, u16 horizontal, u16 vertical);
// Moves or resizes the view rectangle, breaks the lines again and draws.
void ZK_TEXTED_SET_VIEW_RECT(ZKTEXTED* editor, const Rect* rect);
void ZK_TEXTED_SET_ALIGNMENT(ZKTEXTED* editor, i16 alignment);

// --- Selection, focus, drawing ----------------------------------------------------------------
// 1 when the selection is not empty.
u8 ZK_TEXTED_GET_SELECTION(ZKTEXTED* editor, u32* start, u32* end);
void ZK_TEXTED_SET_SELECTION(ZKTEXTED* editor, u32 start, u32 end);
// Takes the focus from every other editor; then, when the element is in its
// window's focus chain, this editor takes it.
void ZK_TEXTED_FOCUS(ZKTEXTED* editor);
void ZK_TEXTED_DEFOCUS(ZKTEXTED* editor);
// Draws the text, selection and caret on the background colour; nothing
// while the view's context is draw-locked, its window's drawing suppressed
// or the view hidden.
void ZK_TEXTED_DRAW(ZKTEXTED* editor);
// A mouse-down at a point of the view: places the caret (Shift extends the
// selection) and follows the mouse while the button is held. Nothing when
// the editor is not focused. Answers 0.
u8 ZK_TEXTED_CLICK(ZKTEXTED* editor, Point where);
// The text offset under a point of the view (the end of the text below or
// after it); 0 without an editor.
u32 ZK_TEXTED_OFFSET_AT(ZKTEXTED* editor, Point where);

// --- Styles ------------------------------------------------------------------------------------
// The style applies to the whole text whatever the range (one style block).
void ZK_TEXTED_SET_STYLE(ZKTEXTED* editor, u16 start, u16 end, ZK_TEXT_STYLE style, u32 mask);
void ZK_TEXTED_GET_STYLE(ZKTEXTED* editor, i16 offset, ZK_TEXT_STYLE* out);

// --- Editing -----------------------------------------------------------------------------------
void ZK_TEXTED_EDIT(ZKTEXTED* editor, u16 command);
// A typed key for the focused editor: 1 when an editor applied it.
u8 _ZK_TEXTED_KEY(u16* key);
// Typed Unicode text (UTF-16, length in bytes) for the focused editor of a
// text field that holds UTF-8 text: 1 when inserted over the selection.
u8 _ZK_TEXTED_UNICODE_FOR_KEY(const u16* text, u32 bytes);
// Edit command for the focused editor: 1 when one is focused.
u8 _ZK_TEXTED_CMD(i16 command);
// Caret blink of the focused editor (once a frame).
void _ZK_TEXTED_IDLE();
