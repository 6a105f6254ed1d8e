// The "Global KONA Settings" dialog: the typed fields and option boxes over
// the settings record; the H and V output timing reach the first open card
// while they are edited.
#include <cstring>

#include "capture/kona/kona.h"
#include "core/prefs/prefs.h"
#include "gui/dlg/dlg.h"
#include "gui/element/element.h"
#include "gui/tn/tn.h"
#include "gui/wind/wind.h"

namespace {

// Edits a working copy of gGLOBALKONASETUP. AJA_CNTRL_EDIT_SETUP passes the address of a
// DialogState as the dialog's user value, and SetupHook fills the controls from the copy when the
// window is created and writes them back into it on OK. A dialog result of 1 then replaces the
// global record and stores it in the preferences; with another result both stay as they were.
// Edits of the two timing fields take a second path, straight to the card at the head of gKONAS
// under gKONACS.
constexpr u16 kDialog = 4405;
enum : u16 { kOK = 1, kCancel = 2, kTitle = 3, kDriver = 4, kDiscontinuity = 5, kHTiming = 10, kVTiming = 11, kVbi = 12 };
// Check boxes and the option bit each stands for.
struct Option {
  u16 element;
  u32 bit;
};
constexpr Option kOptions[] = {{6, AJA_OPTION_COPY_VBI}, {7, AJA_OPTION_TALL_PLAYOUT}, {8, AJA_OPTION_SDI1_FOLLOWS},
                               {9, AJA_OPTION_SDI2_FOLLOWS}, {13, AJA_OPTION_SPARE}};

struct DialogState {
  // Points at the copy in AJA_CNTRL_EDIT_SETUP, which outlives the modal call, and not at the
  // global record.
  _AJA_CNTRL_SETUP_* setup;
  N_TextField driver, discontinuity, hTiming, vTiming, vbi;
};

void Field(ZKWIND* w, N_TextField* f, u16 index, const char* label, u16 kind, f64 min, f64 max) {
  N_TN_INIT_EXTENDED(f, w, index, PStr(label), kind, N_TN_SINGLE_LINE, 0, nullptr, 0, min, max);
  ZK_WIND_ADD_FOCUS(w, i16(index));
}

// The typed value of a field, its text committed first.
f64 Value(N_TextField* f) {
  _N_TN_TEXTTOVAL(f);
  return f->value;
}

u32 SetupHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t user) {
  auto* s = reinterpret_cast<DialogState*>(user);
  _AJA_CNTRL_SETUP_* setup = s->setup;
  switch (message) {
    case ZK_WMSG_CREATE:
      _ZK_ELEMENT_SETTEXT(w, kTitle, PStr("Global KONA Settings:"));
      Field(w, &s->driver, kDriver, "Kerneldriver Name", N_TN_TEXT, 0, 63);
      Field(w, &s->discontinuity, kDiscontinuity, "Discontinuity Level", N_TN_DECIMAL, 1, 65535);
      Field(w, &s->hTiming, kHTiming, "H Timing", N_TN_INTEGER, -3000, 3000);
      Field(w, &s->vTiming, kVTiming, "V Timing", N_TN_INTEGER, -3000, 3000);
      Field(w, &s->vbi, kVbi, "VBI Compensation", N_TN_INTEGER, 0, 1000);
      N_TN_SETTEXT(&s->driver, setup->kernelDriver);
      ZK_ELEMENT_SETSTATE(w, kDriver, 0);
      N_TN_SETVAL(&s->discontinuity, setup->discontinuityLevel);
      N_TN_SETVAL(&s->hTiming, setup->hTiming);
      N_TN_SETVAL(&s->vTiming, setup->vTiming);
      N_TN_SETVAL(&s->vbi, setup->vbiCompensation);
      for (const Option& o : kOptions) ZK_ELEMENT_SETVAL(w, o.element, (setup->options & o.bit) ? 1 : 0);
      return 0;
    case ZK_WMSG_VALUE_CHANGED:
      if ((index == kHTiming || index == kVTiming) && gKONAS) {
        // The running card follows at once (the kit takes calls from any thread).
        ZK_ASYNC_CRITSECT_ENTER(gKONACS);
        // Tested again under the lock: an ending worker sets card->card to null while holding
        // gKONACS and deletes the object afterwards, so a pointer seen here stays usable until the
        // lock is left.
        if (gKONAS && gKONAS->card) {
          if (index == kHTiming) gKONAS->card->SetVideoHOffset(i32(Value(&s->hTiming)));
          else gKONAS->card->SetVideoVOffset(i32(Value(&s->vTiming)));
        }
        ZK_ASYNC_CRITSECT_LEAVE(gKONACS);
      }
      break;
    case ZK_WMSG_HIT:
      if (index == kOK) {
        u8 name[256];
        // 63 characters and the length byte fill the 64 bytes of kernelDriver exactly.
        N_TN_GETTEXTMAX(&s->driver, name, 63);
        // The record is stored raw, so the tail of a longer earlier name must not stay behind a
        // shorter one.
        std::memset(setup->kernelDriver, 0, sizeof setup->kernelDriver);
        std::memcpy(setup->kernelDriver, name, name[0] + 1u);
        setup->discontinuityLevel = f32(Value(&s->discontinuity));
        // The ranges given to Field, -3000 to 3000 here and 0 to 1000 for the VBI value, fit i16
        // and u16.
        setup->hTiming = i16(Value(&s->hTiming));
        setup->vTiming = i16(Value(&s->vTiming));
        setup->vbiCompensation = u16(Value(&s->vbi));
        // Built from zero, so a bit without an entry in kOptions is dropped. Boxes 6 and 8 checked
        // give 1 | 4 = 5.
        u32 bits = 0;
        for (const Option& o : kOptions)
          if (ZK_ELEMENT_GETVAL(w, o.element)) bits |= o.bit;
        setup->options = bits;
        ZK_DLG_DONE(w, 1);
        return 0;
      }
      if (index == kCancel) {
        ZK_DLG_DONE(w, 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

}  // namespace

u8 AJA_CNTRL_EDIT_SETUP() {
  DialogState s{};
  _AJA_CNTRL_SETUP_ edited = gGLOBALKONASETUP;
  s.setup = &edited;
  if (ZK_DLG_DO(kDialog, ZK_DLG_VIEW_FLAG, SetupHook, reinterpret_cast<uintptr_t>(&s)) != 1) return 0;
  gGLOBALKONASETUP = edited;
  FT_PREFS_WRITE(&gGLOBALKONASETUP, sizeof gGLOBALKONASETUP, PStr("Global KONA Settings"), nullptr,
                 FT_PATH_APP_SETTINGS, nullptr);
  return 1;
}
