// The human-operated VTR (device type 15): a tape machine without remote
// control. Play, Stop and Still each open a request window that tells the
// operator what to do; the operator's done or failed button ends the command.
//
// A window holds its command as a ticket: the device's id and the number the
// device gave that request. Only the newest request of a device may end its
// current command, so a window whose command already ended, was aborted or
// was reused for another, or whose device is gone, ends nothing.
#include <cstring>

#include "core/date/date.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "core/tools/tools.h"
#include "gui/apbe/apbe.h"
#include "gui/tn/tn.h"
#include "gui/wind/wind.h"
#include "player/qlx/internal.h"

namespace {

constexpr u16 kRequestWindow = 4205;
constexpr u32 kRequestViewFlags = 72;
constexpr i16 kRequestSound = 4200;
constexpr u16 kInstruction = 1, kDeviceName = 2, kDone = 3, kFailed = 4;
constexpr u16 kFieldMax = 255;

u32 gTickets = 0;  // process-wide, so a ticket is never given twice

struct HumanState {
  u32 ticket;  // the newest request's
};

struct Request {
  u32 device;
  u32 ticket;
  ACTION* action;
  const u8* instruction;  // during creation only
};

Request* RequestOf(ZKWIND* w) { return static_cast<Request*>(ZK_WIND_EXTRA(w)); }

// The device and its running command the request still stands for, or null.
QLX_DEV* Live(const Request* r) {
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, r->device, 0);
  if (!dev || dev->setup.type != 15 || !dev->driverState) return nullptr;
  if (static_cast<HumanState*>(dev->driverState)->ticket != r->ticket) return nullptr;
  if (dev->current != r->action || !_QLX_ACTION_EXISTS(r->action) || !r->action->busy) return nullptr;
  return dev;
}

void Confirmed(QLX_DEV* dev, ACTION* a) {
  const bool play = a->command == QLX_CMD_PLAY, still = a->command == QLX_CMD_STILL;
  _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_PLAYING, play ? 1 : 0);
  _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_STILL, still ? 1 : 0);
}

void SetupFields(ZKWIND* w, const Request* r) {
  const auto* appe = reinterpret_cast<const ZK_APBE_APPE*>(gCORE->appearance);
  N_TN_INIT_EXTENDED(nullptr, w, kInstruction, PStr(""), N_TN_TEXT_LINES, N_TN_LABEL_ABOVE, i16(appe->fontSizes[1]),
                     appe->fontNames[1], 0, 0, kFieldMax);
  N_TN_INIT(nullptr, w, kDeviceName, PStr(""), N_TN_TEXT_LINES, N_TN_LABEL_ABOVE, nullptr, nullptr, 0, 0, kFieldMax);
  Str255 text;
  STR_COPY(text, r->instruction ? r->instruction : PStr(""));
  ZK_ELEMENT_SETVAL_BY_TYPE(w, kInstruction, ZK_VAL_PSTRING, text);
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, r->device, 0);
  STR_COPY(text, dev ? dev->setup.name : PStr(""));
  ZK_ELEMENT_SETVAL_BY_TYPE(w, kDeviceName, ZK_VAL_PSTRING, text);
}

// Closes the device's request windows; with `fail` the command the newest
// one stands for ends with -1.
void CloseRequests(QLX_DEV* dev, bool fail) {
  for (ZKWIND* w = gWINDLIST; w;) {
    ZKWIND* next = w->next;
    if (w->classId == FOURCC("QLXu") && RequestOf(w)->device == dev->setup.id) {
      QLX_DEV* live = Live(RequestOf(w));
      ACTION* a = RequestOf(w)->action;
      RequestOf(w)->ticket = 0;
      ZK_WIND_KILL(w);
      if (fail && live && _QLX_DEV_EXISTS(live)) _QLX_DEV_CONTROL_END(live, QLX_ERR_ABORTED, a->clipRef, nullptr, 0);
      if (!_QLX_DEV_EXISTS(dev)) return;
    }
    w = ZK_WIND_EXISTS(next) ? next : nullptr;
  }
}

void TimingDefaults(DEVTIMING* t) {
  for (SMPTERec* v : {&t->playLatency, &t->searchDuration, &t->recStartLatency, &t->recStopLatency})
    *v = (*v & ~0x3F00u) | (2u << 8);
}

}  // namespace

u32 _QLX_DEV_HUMAN_ASK_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                            uintptr_t) {
  switch (message) {
    case ZK_WMSG_IDLE:
      return 0;
    case ZK_WMSG_HIT:
      if (index == kDone || index == kFailed) {
        Request r = *RequestOf(w);
        QLX_DEV* dev = Live(&r);
        ZK_WIND_KILL(w);
        if (dev) {
          if (index == kDone) Confirmed(dev, r.action);
          static_cast<HumanState*>(dev->driverState)->ticket = 0;
          _QLX_DEV_CONTROL_END(dev, index == kDone ? 0 : QLX_ERR_VTR, r.action->clipRef, nullptr, 0);
        }
        return 1;  // the window is gone
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

u8 _QLX_DEV_HUMAN_ASK(ACTION* a, QLX_DEV* dev, const u8* instruction) {
  auto* s = static_cast<HumanState*>(dev->driverState);
  if (!s || !a) return 0;
  Request r{dev->setup.id, ++gTickets, a, instruction};
  if (r.ticket == 0) r.ticket = ++gTickets;
  // The window's extra bytes take the request before the creation message.
  void* extra = nullptr;
  ZKWIND* w = ZK_WIND_NEW_EXT(kRequestWindow, kRequestViewFlags, _QLX_DEV_HUMAN_ASK_HOOK, reinterpret_cast<uintptr_t>(a),
                              sizeof(Request), &extra, FOURCC("QLXu"));
  if (!w) return 0;
  SetupFields(w, &r);
  r.instruction = nullptr;
  *RequestOf(w) = r;
  s->ticket = r.ticket;
  Str255 title, when;
  STR_COPY(title, PStr("Human Operated VTR Request ["));
  ZKT_TO_FORMAT_STRING(nullptr, PStr("HH:MM:SS - ddd dd/mm"), when);
  STR_ADD(title, when);
  STR_ADD(title, PStr("]"));
  ZK_WIND_SET_PROPERTY(w, 11, 0, title);
  ZK_WIND_SHOW(w);
  PLAY_SND(kRequestSound);
  return 1;
}

u32 _QLX_DEV_MAIN_HUMAN(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN:
      if (!dev->driverState) dev->driverState = MEM_NEW_PTR(sizeof(HumanState), 0);
      return dev->driverState ? 1 : 0;
    case QLX_MAIN_CLOSE:
      CloseRequests(dev, false);
      MEM_DISPOSE_PTR(&dev->driverState);
      return 1;
    case QLX_MAIN_DEFAULTS:
      TimingDefaults(&(data ? static_cast<DEVSETUP*>(data) : &dev->setup)->timing);
      return 1;
    case QLX_MAIN_DIALOG:
      return data ? 1 : 0;
    case QLX_MAIN_DESCRIBE: {
      DEVDESC* d = data ? static_cast<DEVDESC*>(data) : &dev->desc;
      d->kindFlags = QLX_KIND_EJECT;
      d->capabilities = QLX_CAP_PLAY | QLX_CAP_GOTO;
      d->clipFlags = QLX_CLIPF_RECORDS;
      STR_COPY(d->shownName, PStr("VTR Operated by a Human being"));
      return 1;
    }
    case QLX_MAIN_ABORT:
      // The layer fails only waiting commands: the one the operator was asked
      // for ends here, or the device would stay busy for good.
      CloseRequests(dev, true);
      return 1;
    default:
      return 0;
  }
}

u8 _QLX_DEV_CONTROL_HUMAN(QLX_DEV* dev, ACTION* a) {
  const char* instruction = nullptr;
  switch (a->command) {
    case QLX_CMD_PLAY: instruction = "Please put the VTR in PLAY mode..."; break;
    case QLX_CMD_STOP: instruction = "Please put the VTR in STOP mode..."; break;
    case QLX_CMD_STILL: instruction = "Please put the VTR in PAUSE mode..."; break;
    default: return 0;
  }
  return _QLX_DEV_HUMAN_ASK(a, dev, PStr(instruction));
}

void _QLX_HUMAN_CLOSE_ALL() { ZK_WIND_KILL_ALL_BY_ID(FOURCC("QLXu")); }
