// Drawing contexts: enter and leave under the drawing lock, the guard, the
// override, the draw lock, smooth mode on the port, clips and text settings.
#include "gui/gdi/gdi.h"

#include <cstring>

#include "platform/screen/screen.h"

#include "core/msg/msg.h"
#include "core/str/str.h"
#include "gui/fonts/fonts.h"

ZK_CRITSECT gGDI_CRIT_SECT = 0;
std::atomic<ZKGDI*> gCURGDI{nullptr};
std::atomic<u8> gOVERIDEGDI{0};
std::atomic<u32> gGDI_BEEP_COUNT{0};

namespace {

// The current port and graphics device, as the host drawing layer kept them.
CANVAS* gCURPORT = nullptr;
void* gCURDEVICE = nullptr;

void beep() { ++gGDI_BEEP_COUNT; }

}  // namespace

u8 _GDI_LOCK() {
  if (!gGDI_CRIT_SECT) return 0;
  ZK_ASYNC_CRITSECT_ENTER(gGDI_CRIT_SECT);
  return 1;
}

void _GDI_UNLOCK() {
  if (gGDI_CRIT_SECT) ZK_ASYNC_CRITSECT_LEAVE(gGDI_CRIT_SECT);
}

u8 _GDI_LOCK_CREATE() {
  if (!gGDI_CRIT_SECT) gGDI_CRIT_SECT = ZK_ASYNC_CRITSECT_CREATE();
  return gGDI_CRIT_SECT ? 1 : 0;
}

void _GDI_INIT(ZKGDI* gdi) {
  if (!gdi) return;
  if (!gdi->atsuStyle) {
    ZK_ATSU_STYLE* style = nullptr;
    if (ZK_FONTS_ATSU_STYLE_CREATE(&style)) gdi->atsuStyle = style;
  }
  gdi->format = 0;
  gdi->depth = 0;
  gdi->nesting = 0;
  gdi->flags |= GDI_FLAG_COLOR;
  gdi->face = 0;
  gdi->size = 12;
  gdi->fontName[0] = 0;
  if (ZK_CORE_HAS_GUI()) gdi->ownPen = ZK_PEN_CLONE(ZK_PEN_GET_STD(0), nullptr);
  _ZK_PEN_INVALIDATE_CACHE(&gdi->cache);
}

void _GDI_KILL(ZKGDI* gdi) {
  if (!gdi) return;
  if (gdi->nesting != 0) ZK_CORE_ERROR(PStr("GDi Enter/Leave not balanced!"), 0, PStr("GDI_KILL"));
  auto* style = static_cast<ZK_ATSU_STYLE*>(gdi->atsuStyle);
  ZK_FONTS_ATSU_STYLE_DISPOSE(&style);
  gdi->atsuStyle = nullptr;
  if (gdi->selectedPen == gdi->ownPen) gdi->selectedPen = nullptr;
  ZK_PEN_DISPOSE(gdi->ownPen);
  gdi->ownPen = nullptr;
}

void GDI_ENTER(ZKGDI* gdi, ZKGDI_SAVE* save) {
  _GDI_LOCK();
  ZKGDI_SAVE dummy{};
  if (!save) save = &dummy;
  // The save area remembers how far the enter went, so that the leave undoes
  // exactly that even when the override is turned on or off in between.
  save->stoppedEarly = (gOVERIDEGDI || !gdi) ? 1 : 0;
  if (save->stoppedEarly) return;
  if (gdi->port) {
    save->port = gCURPORT;
    save->device = gCURDEVICE;
    gCURPORT = gdi->port;
    gCURDEVICE = gdi->device;
    save->backColor = RGBColor{gdi->port->back.red, gdi->port->back.green, gdi->port->back.blue};
    gdi->pixMap = (gdi->flags & GDI_FLAG_OFFSCREEN) && gdi->offscreen ? gdi->offscreen : gdi->port;
    if (ap.drawThroughCG && gdi->nesting == 0) GDI_CG_CONTEXT_BEGIN(gdi);
  }
  gdi->nesting++;
  save->gdi = gCURGDI.load();
  gCURGDI = gdi;
}

void GDI_LEAVE(ZKGDI* gdi, ZKGDI_SAVE* save) {
  if (gdi && save && !save->stoppedEarly) {
    if (gdi->port) {
      CV_SET_BACK(gdi->port, GDI_CV_RGB(save->backColor));
      gCURPORT = save->port;
      gCURDEVICE = save->device;
    }
    if (gdi->nesting == 1) {
      GDI_CG_CONTEXT_END(gdi);
      // A window's pixels changed: the screens are composited again.
      if (!(gdi->flags & GDI_FLAG_OFFSCREEN)) PLAT_SCREEN_DAMAGE();
    }
    if (gdi->nesting > 0) gdi->nesting--;
    gCURGDI = save->gdi;
  }
  _GDI_UNLOCK();
}

ZKGDI* GDI_GET_CURRENT() { return gCURGDI; }
u8 GDI_IS_OVERIDE() { return gOVERIDEGDI ? 1 : 0; }

u8 GDI_SET_OVERRIDE(ZKGDI* gdi) {
  if (!gdi) {
    gOVERIDEGDI = 0;
    return 1;
  }
  if (gOVERIDEGDI) return 0;
  gCURGDI = gdi;
  gOVERIDEGDI = 1;
  return 1;
}

void GDI_SET_DRAW_LOCK(ZKGDI* gdi, u8 on) {
  if (!gdi) return;
  if (on) gdi->drawLock++;
  else if (gdi->drawLock > 0) gdi->drawLock--;
}

u8 _GDI_CHECKGDI(ZKGDI** gdi) {
  if (!gdi) return 1;
  if (gOVERIDEGDI) *gdi = gCURGDI;
  if (!ZK_CORE_HAS_GUI()) return 1;
  ZKGDI* g = *gdi;
  // A null context is refused before its fields are read.
  if (g && g->nesting == 0) ZK_CORE_ERROR(PStr("GDI is not set!"), 0, PStr("GDI_CHECKGDI"));
  if (!g || g != gCURGDI) {
    beep();
    return 1;
  }
  return g->drawLock > 0 ? 1 : 0;
}

void GDI_CG_CONTEXT_BEGIN(ZKGDI* gdi) {
  if (!gdi) return;
  if (!gdi->cg && gdi->port) {
    CV_SET_SMOOTH(gdi->port, true);
    // Whole coordinates fall on pixel centres.
    CV_SM_TRANSLATE(gdi->port, 0.5f, 0.5f);
    gdi->cg = gdi->port;
  }
  _ZK_PEN_INVALIDATE_CACHE(&gdi->cache);
  if (gdi->selectedPen) _ZK_PEN_APPLY(gdi->selectedPen, gdi);
  GDI_SET_ANTIALIAS(gdi, 0);
}

void GDI_CG_CONTEXT_END(ZKGDI* gdi) {
  if (!gdi || !gdi->cg) return;
  if (gdi->cgClip) {
    CV_SM_RESTORE(gdi->cg);
    gdi->cgClip = 0;
  }
  CV_SET_SMOOTH(gdi->cg, false);
  gdi->cg = nullptr;
}

void GDI_CG_CONTEXT_SYNCHRONIZE(ZKGDI*) {
  // Smooth drawing writes straight into the port's pixels: nothing to flush.
}

void GDI_SET_ANTIALIAS(ZKGDI* gdi, u8 on) {
  if (gdi && gdi->cg) CV_SM_SET_ANTIALIAS(gdi->cg, on != 0);
}

void GDI_SET_CLIP_RECT(ZKGDI* gdi, const Rect* rect) {
  if (!rect) {
    GDI_RESTORE_CLIP(gdi);
    return;
  }
  if (_GDI_CHECKGDI(&gdi)) return;
  if (gdi->cg) {
    if (gdi->cgClip) CV_SM_RESTORE(gdi->cg);
    CV_SM_SAVE(gdi->cg);
    gdi->cgClip = 1;
    // The rectangle's pixels exactly, in smooth coordinates (y upward, with
    // the half-pixel translation taken back).
    float h = float(gdi->bounds.bottom);
    CV_SM_CLIP_RECT(gdi->cg, rect->left - 0.5f, h - rect->bottom - 0.5f, float(rect->right - rect->left),
                    float(rect->bottom - rect->top));
  }
  if (gdi->port) {
    CV_RECT r = GDI_CV_RECT(*rect);
    CV_SET_CLIP(gdi->port, &r);
  }
  gdi->clip = *rect;
}

void GDI_RESTORE_CLIP(ZKGDI* gdi) {
  if (_GDI_CHECKGDI(&gdi)) return;
  gdi->clip = Rect{0, 0, 0, 0};
  if (gdi->cgClip && gdi->cg) {
    CV_SM_RESTORE(gdi->cg);
    gdi->cgClip = 0;
  }
  if (gdi->port) CV_SET_CLIP(gdi->port, nullptr);
}

u8 GDI_GET_CLIP_RECT(ZKGDI* gdi, Rect* out) {
  if (_GDI_CHECKGDI(&gdi)) return 0;
  if (gdi->clip.left == 0 && gdi->clip.bottom == 0 && gdi->clip.right == 0) return 0;
  if (out) *out = gdi->clip;
  return 1;
}

void GDI_SET_TEXT_SPECS(ZKGDI* gdi, const u8* fontName, i16 face, i16 size) {
  _GDI_CHECKGDI(&gdi);  // for the override and the reports; draws whatever it answers
  if (!gdi) return;
  if (size == 0) size = 5;
  auto* style = static_cast<ZK_ATSU_STYLE*>(gdi->atsuStyle);
  if (fontName) {
    if (gdi->cg) {
      // Smooth mode: the name goes to the text style; the stored name stays.
      ZK_FONTS_ATSU_STYLE_SET_ATTRIBUTES(style, fontName, nullptr, nullptr, nullptr);
    } else {
      ZK_FONT_ENTRY* e = ZK_FONTS_FIND_BY_NAME(fontName, nullptr);
      if (!e) return;  // no font list
      if (STR_COMPARE(fontName, gdi->fontName) != 0) {
        STR_COPY_MAX(gdi->fontName, fontName, 63);
        if (gdi->port) gdi->port->txFont = e->qdNumber;
      }
    }
  }
  if (face != gdi->face) {
    gdi->face = face;
    if (gdi->cg) ZK_FONTS_ATSU_STYLE_SET_ATTRIBUTES(style, nullptr, &face, nullptr, nullptr);
    if (gdi->port) gdi->port->txFace = u16(face);
  }
  if (size != gdi->size) {
    gdi->size = size;
    if (gdi->cg) ZK_FONTS_ATSU_STYLE_SET_ATTRIBUTES(style, nullptr, nullptr, &size, nullptr);
    if (gdi->port) gdi->port->txSize = size;
  }
}

i32 GDI_GET_TEXT_WIDTH(ZKGDI* gdi, const u8* text) {
  _GDI_CHECKGDI(&gdi);
  if (!gdi || !text) return 0;
  if (gdi->cg) {
    ZK_ATSU_LAYOUT* layout = ZK_FONTS_ATSU_TEXT_LAYOUT_CREATE_WITH_PASCAL_STRING(
        static_cast<ZK_ATSU_STYLE*>(gdi->atsuStyle), &gdi->cg, text);
    if (!layout) return 0;
    Rect image{};
    ZK_FONTS_ATSU_MEASURE_TEXT_IMAGE(layout, &image);
    ZK_FONTS_ATSU_TEXT_LAYOUT_DISPOSE(&layout);
    return image.right;
  }
  if (!gdi->port || !text[0]) return 0;
  // The bytes that drawing would draw: after the application hook's
  // conversion, measured through the same table.
  const u8* chars = _ZK_FONTS_HOOK_TEXT(text + 1, text[0]);
  return _ZK_FONTS_PORT_WIDTH(gdi->port, chars, text[0]);
}
