// The settings window's rules: which control a need's cell takes, and the
// texts of the devices-and-controls tree.
#include <cstdio>
#include <cstring>

#include "core/num/num.h"
#include "core/str/str.h"
#include "player/hifd/internal.h"

// Applies the settings window's edits to the links and writes the text of its control tree. Taking
// and clearing both find the link by the need's key alone, so a need is edited through one link,
// with column 1 as main control and columns 2 to 4 as modifiers 0 to 2. Neither writes the file
// itself; they set pending marks that _HIFD_IDLE acts on.
u8 _HIFD_UI_TAKE(const HIFD_NEED* need, u16 column, const HIFD_CONTROL* control, u8 drop) {
  if (!gHIFD || !need || !control || column < 1 || column > 4) return 0;
  if (column == 1 && control->kind != need->kind) return 0;
  if (column > 1 && !(control->kind == HIFD_KIND_BUTTON || (drop && control->kind == HIFD_KIND_RAW))) return 0;
  HIFD_LINK* link = _HIFD_LINK_FIND(0, need->key);
  if (!link) link = _HIFD_LINK_APPEND();
  if (!link) return 0;
  // A newly appended link is all zeros, so without the key neither the next lookup nor firing
  // would find its need.
  link->needKey = need->key;
  (column == 1 ? link->mainId : link->modifier[column - 2]) = control->id;
  gHIFD->savePending = 1;
  gHIFD->rematchPending = 1;
  return 1;
}

u8 _HIFD_UI_CLEAR(const HIFD_NEED* need, u16 column) {
  if (!gHIFD || !need || column < 1 || column > 4) return 0;
  HIFD_LINK* link = _HIFD_LINK_FIND(0, need->key);
  if (!link) return 0;
  (column == 1 ? link->mainId : link->modifier[column - 2]) = 0;
  // A link that keeps only modifiers stays stored but cannot fire, as no control has id 0.
  if (!link->mainId && !link->modifier[0] && !link->modifier[1] && !link->modifier[2]) _HIFD_LINK_DELETE(link);
  gHIFD->savePending = 1;
  gHIFD->rematchPending = 1;
  return 1;
}

// The buffer must hold 256 bytes, the length byte included.
void _HIFD_UI_CELL_TEXT(const HIFD_CONTROL* c, u16 column, u8* out) {
  out[0] = 0;
  const u32 F = c->property.flags;
  auto add = [&](const char* s) { STR_ADD_MAX(out, PStr(s).buf, 255); };
  auto addNumber = [&](i64 v) {
    u8 n[32];
    NUM_TO_STRING(v, n);
    STR_ADD_MAX(out, n, 255);
  };
  switch (column) {
    case 0: STR_COPY(out, c->name); break;
    case 1:
      if (c->kind == HIFD_KIND_BUTTON) add(c->value != 0.0f ? "Pushed" : "Released");
      else if (c->flags & HIFD_CF_DELTA) add(c->value > 0.0f ? "+" : "-");
      else {
        char t[48];
        // An axis is shown in percent, so 0.5 reads "50.00", while a raw number is shown unscaled.
        std::snprintf(t, sizeof t, "%.2f", f64(c->value) * (c->kind == HIFD_KIND_AXIS ? 100.0 : 1.0));
        add(t);
      }
      break;
    case 2:
      if (c->kind == HIFD_KIND_AXIS && c->value == 0.0f && (F & HIFD_PF_CENTERED)) add("[CENTERED]");
      if (c->flags & HIFD_CF_DELTA) add("[DELTA]");
      if (c->flags & HIFD_CF_LAMP) add("[LAMP]");
      if ((F & HIFD_PF_CENTERED) && (F & HIFD_PF_RELEARN)) add("[AUTO+CENTER]");
      else if (F & HIFD_PF_CENTERED) add("[CENTER]");
      if (F & HIFD_PF_REVERSE) add("[REVERSE]");
      if (F & HIFD_PF_JOG) add("[JOG]");
      // The range shown is the device's own, even when stored limits replace it in the
      // computation. A resting shuttle reads "[CENTERED][CENTER][RANGE = -15 <-> +15 C=0]".
      add("[RANGE = ");
      if (c->kind == HIFD_KIND_BUTTON) add("On - Off");
      else {
        addNumber(c->deviceMinimum);
        add(" <-> +");
        addNumber(c->deviceMaximum);
        if (c->kind == HIFD_KIND_AXIS) {
          add(" C=");
          addNumber(c->centre);
        }
      }
      add("]");
      break;
    case 3: addNumber(c->raw); break;
    default: break;
  }
}
