// The Soup player's monitor window: its elements, the buttons that build and
// drop streams, the preview, and the periodic work its idle message runs for
// the player (idle streams by deadline, the encoder's meter words, meters and
// lamps every 10 ticks, the dropping report).
#include "capture/soup/monitor.h"

#include <algorithm>

#include "capture/soup/dialogs.h"
#include "capture/soup/internal.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/lc/lc.h"
#include "gui/pen/pen.h"
#include "gui/view/view.h"
#include "gui/vu/vu.h"
#include "gui/wind/wind.h"
#include "platform/clock/clock.h"
#include "routing/mst/mst.h"

namespace {

constexpr u32 kTicksPerSecond = 60;
constexpr u32 kMeterTicks = 10;
constexpr u32 kMeterStyle = N_VU_HORIZONTAL | N_VU_PEAK_HOLD;  // fill meters
constexpr u32 kAudioStyle = N_VU_PEAK_HOLD;                     // vertical audio meters
constexpr u16 kPropertyVariant = 17, kPropertyHold = 25, kPropertyFall = 26, kPropertyPicture = 11;
constexpr u16 kLampVariant = 1;  // buttons and lamps show as LEDs

// What the window keeps for itself, in its extra bytes.
struct MonitorState {
  u32 shownMonitor;   // the preview monitor that draws in element 6, 0 none
  u32 underrunsSeen;  // the play buffers' underruns at the last meter pass
};

MonitorState* State(ZKWIND* w) { return static_cast<MonitorState*>(ZK_WIND_EXTRA(w)); }

ZKWIND* WindowOf(const _SOUP_PLAYER_* p) {
  return p && p->window && ZK_WIND_EXISTS(p->window) ? static_cast<ZKWIND*>(p->window) : nullptr;
}

// Tick deadlines are never 0 (0 means none) and compare as signed differences.
u32 Ahead(u32 ticks) { return (PLAT_CLOCK_TICKS() + ticks) | 1; }
bool Passed(u32 deadline) { return deadline && i32(PLAT_CLOCK_TICKS() - deadline) >= 0; }

template <class T>
T Load(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

// Builds the stream of the player's selected preset of that direction.
void Build(_SOUP_PLAYER_* p, u8 ingest) {
  const SUID id = ingest ? p->settings.ingestPreset : p->settings.playoutPreset;
  _SOUP_STREAM_CREATE(id.lo, id.hi, ingest, p->window, 6, p);
}

// An ingest session is recording: its stream must stay.
bool Records(const _SOUP_PLAYER_* p) {
  if (p->state != SOUP_STATE_RECORDING) return false;
  for (const _SOUP_PLAYER_SESSION_* s = p->sessions; s; s = s->next)
    if (s->ingest) return true;
  return false;
}

void FillMeter(ZKWIND* w, u16 index, u32 limit1, u32 limit2, u32 limit3, N_VuMeter* reuse = nullptr) {
  if (!N_VU_INIT(reuse, w, index, kMeterStyle, 0, limit1, limit2, limit3)) return;
  ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, index, kPropertyFall, 7);
  u32 hold = 10;
  ZK_ELEMENT_SET_PROPERTY(w, index, kPropertyHold, &hold);
}

void Group(ZKWIND* w, u16 index, const char* title) {
  Rect r{};
  if (ZK_ELEMENT_GETPOS(w, index, &r)) ZK_ELEMENT_ADD(w, ZK_ELEM_GROUP_BOX, index, &r, 0, PStr(title), 0);
}

void Create(ZKWIND* w, _SOUP_PLAYER_* p) {
  p->statePicture = SOUP_MONITOR_PICTURE_NO_SESSION;
  for (u16 i : {3, 4, 5, 17, 18, 19, 21, 24, 26, 29}) ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, i, kPropertyVariant, kLampVariant);
  for (u16 i : {SOUP_MONI_INGEST_FILL, SOUP_MONI_EMPTY_SLOTS, SOUP_MONI_NO_PICTURE}) FillMeter(w, i, 80, 90, 100);
  Group(w, SOUP_MONI_PLAYOUT_GROUP, "Playout:");
  Group(w, SOUP_MONI_INGEST_GROUP, "Ingest:");
  Group(w, SOUP_MONI_CONTROL_GROUP, "Control:");
  for (u16 i = SOUP_MONI_AUDIO_FIRST; i < SOUP_MONI_AUDIO_FIRST + 8; ++i)
    if (N_VU_INIT(nullptr, w, i, kAudioStyle, 0, 165, 239, 255)) ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, i, kPropertyFall, 7);
  RGBColor green{0, 65535, 0};
  for (u16 i : {3, 4, 5, 17, 19, 29}) ZK_ELEMENT_SETVAL_BY_TYPE(w, i, ZK_VAL_RGB, &green);
  ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, SOUP_MONI_TIMECODE, kPropertyVariant, 2);
  N_LC_INIT(nullptr, w, SOUP_MONI_TIMECODE, N_LC_MODE_TIME, 8, nullptr, 0);
}

void Draw(ZKWIND* w) {
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  ZKELEMENT* area = ZK_ELEMENT_FIND_BY_INDEX(w->elements, SOUP_MONI_PREVIEW);
  if (!gdi || !area) return;
  ZK_VIEW_SHADOWRECT(w->view, &area->rect, 1, 0, 1);
  GDI_FORE_COLOR(gdi, 33);
  DRW_PAINT_RECT(gdi, &area->rect);
  GDI_FORE_COLOR(gdi, 30);
  Rect line = area->rect;
  line.top = i16((area->rect.top + area->rect.bottom) / 2 - 8);
  line.bottom = i16(line.top + 16);
  DRW_STRING_BOX(gdi, PStr("Preview"), &line, 1);
}

// The preview monitor that draws in element 6 stops drawing there.
void LetGoOfPreview(ZKWIND* w) {
  MonitorState* st = State(w);
  if (!st->shownMonitor) return;
  MST_TRANSCODER_SET_PROPERTY(st->shownMonitor, FOURCC("DISp"), nullptr);
  st->shownMonitor = 0;
}

void ShowPreview(ZKWIND* w, _SOUP_PLAYER_* p, bool on) {
  if (!p->previewMonitor) return;
  if (!on) {
    LetGoOfPreview(w);
    return;
  }
  MST_TRANSCODER_SET_PROPERTY(p->previewMonitor, FOURCC("DISp"), ZK_ELEMENT_FIND_BY_INDEX(w->elements, SOUP_MONI_PREVIEW));
  State(w)->shownMonitor = p->previewMonitor;
}

u32 Hit(ZKWIND* w, _SOUP_PLAYER_* p, i16 index, ZKELEMENT* e, void* data) {
  switch (index) {
    case SOUP_MONI_INGEST_STREAM:
      if (!p->ingestStream) {
        _SOUP_STREAM_DISPOSE(&p->playoutStream);
        Build(p, 1);
      }
      return 0;
    case SOUP_MONI_PLAYOUT_STREAM:
      // A recording keeps its ingest stream; no playout stream beside it.
      if (!p->playoutStream && !Records(p)) {
        _SOUP_STREAM_DISPOSE(&p->ingestStream);
        Build(p, 0);
      }
      return 0;
    case SOUP_MONI_NO_STREAM:
      _SOUP_STREAM_DISPOSE(&p->playoutStream);
      if (!Records(p)) _SOUP_STREAM_DISPOSE(&p->ingestStream);
      _SOUP_PLAYER_CHANGED(p);
      return 0;
    case 9: case 10: case 11: case 12: {
      static constexpr u32 kMasks[] = {0x20001, 0x40002, 0x80004, 8};
      if (p->remux) {
        p->audioMask = kMasks[index - 9];
        MST_TRANSCODER_SET_PROPERTY(p->remux, FOURCC("Amsk"), &p->audioMask);
      }
      return 0;
    }
    case SOUP_MONI_UNDERRUN:
    case SOUP_MONI_DROPPING:
      p->resetErrors = 1;
      return 0;
    case SOUP_MONI_SETTINGS:
      // The player's copy of the settings, shown read-only.
      SOUP_PREFS_EDIT(&p->settings, 1);
      return 0;
    default:
      return ZK_WIND_HANDLE_STD_EVENT(w, ZK_WMSG_HIT, 0, index, e, data);
  }
}

// The idle streams: one-shot deadlines that wait while a session exists or
// a dialog is in front.
void IdleStreams(_SOUP_PLAYER_* p) {
  const bool free = !p->sessions && !ZK_WIND_GET_TOP_DIALOG();
  if (free && !p->ingestStream && Passed(p->idleIngestDeadline)) {
    _SOUP_STREAM_DISPOSE(&p->playoutStream);
    Build(p, 1);
    p->idleIngestDeadline = 0;
  } else if (free && !p->playoutStream && Passed(p->idlePlayoutDeadline)) {
    _SOUP_STREAM_DISPOSE(&p->ingestStream);
    Build(p, 0);
    p->idlePlayoutDeadline = 0;
  }
}

// Four 8-bit levels as one word, level n in bits 8(n-1) to 8(n-1)+7.
u32 PackLevels(const u16* levels) {
  u32 word = 0;
  for (u32 n = 0; n < 4; ++n) word |= u32(levels[n] & 0xFF) << (8 * n);
  return word;
}

void EncoderMeters(_SOUP_PLAYER_* p, const u16* levels) {
  if (!p->encoder || !(p->ingestStream || p->playoutStream)) return;
  const u32 words[2] = {PackLevels(levels), PackLevels(levels + 4)};
  static constexpr u32 kCodes[2] = {FOURCC("Vu12"), FOURCC("Vu56")};
  for (int i = 0; i < 2; ++i)
    if (words[i] != p->meters[i]) {
      p->meters[i] = words[i];
      MST_TRANSCODER_SET_PROPERTY(p->encoder, kCodes[i], &p->meters[i]);
    }
}

void SetLevel(ZKWIND* w, u16 index, u32 value) { ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_U32, &value); }

void AudioMeters(ZKWIND* w, const u16* levels) {
  for (u16 n = 0; n < 8; ++n) SetLevel(w, u16(SOUP_MONI_AUDIO_FIRST + n), levels[n]);
}

void IngestMeters(ZKWIND* w, _SOUP_PLAYER_* p, const u16* levels) {
  _SOUP_STREAM_* s = p->ingestStream;
  // The pool holds 25 buffers when the preset names none.
  const u32 count = s->preset.bufferCount ? s->preset.bufferCount : 25;
  if (count != p->fillScale) {
    p->fillScale = count;
    ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, SOUP_MONI_INGEST_FILL);
    auto* meter = e && e->type == ZK_ELEM_VU_METER ? reinterpret_cast<N_VuMeter*>(e->hookRef) : nullptr;
    FillMeter(w, SOUP_MONI_INGEST_FILL, count / 2, (count / 4) * 3, count, meter);
    if (e) ZK_ELEMENT_DRAW(e);
  }
  u32 inUse = 0;
  u8 dropping = 0, captions = 0;
  SMPTERec timecode = SMPTE_INVALID;
  for (_SOUP_STREAM_CHANNEL_* c = s->channels; c; c = c->next) {
    if (c->pool) inUse = std::max(inUse, Load(c->pool->inUseCount));
    if (p->resetErrors) {
      __atomic_store_n(&c->errors, 0u, __ATOMIC_RELAXED);
      __atomic_store_n(&c->errors2, 0u, __ATOMIC_RELAXED);
    }
    if (Load(c->errors)) dropping = 1;
    if (Load(c->captionsSeen)) captions = 1;
    if (c->mediaKind == SOUP_KIND_TIMECODE) timecode = Load(c->lastTimecode);
  }
  // Dropped samples matter to the owner only while recording.
  if (dropping != p->reportedDropping && p->state == SOUP_STATE_RECORDING) {
    p->reportedDropping = dropping;
    _SOUP_PLAYER_CALLBACK(p, p->current, SOUP_MESSAGE_STATUS, SOUP_STATUS_DROPPING, &p->reportedDropping, 0);
    ZK_ELEMENT_SETVAL(w, SOUP_MONI_DROPPING, dropping);
  }
  ZK_ELEMENT_SETVAL(w, SOUP_MONI_CAPTIONS, captions);
  SetLevel(w, SOUP_MONI_INGEST_FILL, inUse);
  ZK_ELEMENT_SETVAL_BY_TYPE(w, SOUP_MONI_TIMECODE, ZK_VAL_SMPTE, &timecode);
  AudioMeters(w, levels);
}

u32 Percent(u32 part, u32 whole) { return whole ? std::min<u32>(100, u32(u64(part) * 100 / whole)) : 0; }

void PlayoutMeters(ZKWIND* w, _SOUP_PLAYER_* p, const u16* levels) {
  u32 slots = 0, empty = 0, noPicture = 0, underruns = 0;
  for (_SOUP_PLAYER_SESSION_* s = p->sessions; s; s = s->next) {
    const _SOUP_PLAY_BUFFER_& b = s->playBuffer;
    if (s->ingest || !b.made) continue;
    slots += b.count;
    empty += b.slotsWithoutData;
    noPicture += b.slotsWithoutPicture;
    underruns += Load(b.underruns);
  }
  // The underrun counts only grow: an increase is an underrun since the last
  // pass, which lights the lamp for 3 seconds.
  MonitorState* st = State(w);
  if (underruns > st->underrunsSeen) p->droppingDeadline = Ahead(3 * kTicksPerSecond);
  st->underrunsSeen = underruns;
  const _SOUP_STREAM_CHANNEL_* first = p->playoutStream->channels;
  ZK_ELEMENT_SETVAL(w, SOUP_MONI_EMPTY_LAMP, empty != 0);
  ZK_ELEMENT_SETVAL(w, SOUP_MONI_NO_PICTURE_LAMP, noPicture != 0);
  ZK_ELEMENT_SETVAL(w, SOUP_MONI_UNDERRUN, p->droppingDeadline && !Passed(p->droppingDeadline));
  ZK_ELEMENT_SETVAL(w, SOUP_MONI_BACKEND, first && Load(first->errors2) != 0);
  SetLevel(w, SOUP_MONI_EMPTY_SLOTS, Percent(empty, slots));
  SetLevel(w, SOUP_MONI_NO_PICTURE, Percent(noPicture, slots));
  AudioMeters(w, levels);
}

void Refresh(ZKWIND* w, _SOUP_PLAYER_* p, bool current, u32 state) {
  p->windowRefresh = 0;
  const u16 picture = !current ? SOUP_MONITOR_PICTURE_NO_SESSION
                      : (state == SOUP_STATE_PLAYING || state == SOUP_STATE_RECORDING) ? SOUP_MONITOR_PICTURE_RUNNING
                                                                                       : SOUP_MONITOR_PICTURE_STANDING;
  if (picture != p->statePicture) {
    p->statePicture = picture;
    u16 id = picture;
    ZK_ELEMENT_SET_PROPERTY(w, SOUP_MONI_STATE, kPropertyPicture, &id);
  }
  ZK_ELEMENT_SETVAL(w, SOUP_MONI_INGEST_STREAM, p->ingestStream != nullptr);
  ZK_ELEMENT_SETVAL(w, SOUP_MONI_PLAYOUT_STREAM, p->playoutStream != nullptr);
  ZK_ELEMENT_SETVAL(w, SOUP_MONI_NO_STREAM, !p->ingestStream && !p->playoutStream);
}

void Idle(ZKWIND* w, _SOUP_PLAYER_* p) {
  IdleStreams(p);
  // The back-end's thread writes the playout levels and the transport state
  // under the player's lock.
  u16 levels[8] = {};
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  if (const _SOUP_STREAM_* s = p->ingestStream ? p->ingestStream : p->playoutStream)
    std::copy(s->audioLevels, s->audioLevels + 8, levels);
  const bool current = p->current != nullptr;
  const u32 state = p->state;
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
  EncoderMeters(p, levels);
  if (!p->meterDeadline || Passed(p->meterDeadline)) {
    p->meterDeadline = Ahead(kMeterTicks);
    if (p->ingestStream) IngestMeters(w, p, levels);
    else if (p->playoutStream) PlayoutMeters(w, p, levels);
    p->resetErrors = 0;
    ZK_ELEMENT_SETVAL(w, SOUP_MONI_READ_AHEAD, p->readAheadBusy);
  }
  if (p->windowRefresh) Refresh(w, p, current, state);
}

}  // namespace

void _SOUP_MONITOR_OPEN(_SOUP_PLAYER_* p) {
  ZKWIND* w = ZK_WIND_NEW_EXT(SOUP_MONITOR_LAYOUT, SOUP_MONITOR_VIEW_FLAGS, _SOUP_PLAYER_MONITOR,
                              reinterpret_cast<uintptr_t>(p), sizeof(MonitorState), nullptr, SOUP_MONITOR_CLASS);
  if (!w) return;
  p->window = w;
  ZK_WIND_SET_PROPERTY(w, 11, 0, p->name);
  ZK_WIND_SHOW_PREFERED(w);
  if (w->view && !ZK_VIEW_IS_VISIBLE(w->view)) ZK_WIND_SHOW(w);
  ZK_WIND_REFRESH(w);
}

void _SOUP_MONITOR_KILL(_SOUP_PLAYER_* p) {
  ZKWIND* w = WindowOf(p);
  if (p) p->window = nullptr;
  if (w) ZK_WIND_KILL(w);
}

void _SOUP_MONITOR_CONNECT_PREVIEW(_SOUP_PLAYER_* p, GVR_SOCKET* source) {
  ZKWIND* w = WindowOf(p);
  if (!w || !source) return;
  MST_TRANSCODER_DESC t{};
  const u32 id = MST_TRANSCODER_FIND_BY_KIND(MST_KIND_VIDEO_MONITOR, 0, 0, &t);
  GVR_SOCKET* input = nullptr;
  for (u16 i = 0; id && !input && i < t.socketCount && i < MST_MAX_SOCKETS; ++i)
    if (!t.sockets[i].output && t.sockets[i].desc.flavor == FOURCC("cvid")) input = t.sockets[i].socket;
  if (!input) return;
  // An earlier stream's monitor leaves the element to this one. The element
  // goes to the template before the connection, so that the instance makes
  // no window of its own.
  LetGoOfPreview(w);
  ZKELEMENT* area = ZK_ELEMENT_FIND_BY_INDEX(w->elements, SOUP_MONI_PREVIEW);
  MST_TRANSCODER_SET_PROPERTY(id, FOURCC("DISp"), area);
  if (!GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, source, input)) {
    MST_TRANSCODER_SET_PROPERTY(id, FOURCC("DISp"), nullptr);
    return;
  }
  p->previewMonitor = id;
  State(w)->shownMonitor = id;
  if (!ZK_ELEMENT_GETVAL(w, SOUP_MONI_PREVIEW_ON)) ShowPreview(w, p, false);
}

u32 _SOUP_PLAYER_MONITOR(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                         uintptr_t user) {
  auto* p = reinterpret_cast<_SOUP_PLAYER_*>(user);
  if (!p) return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  switch (message) {
    case ZK_WMSG_CREATE:
      Create(w, p);
      return 0;
    case ZK_WMSG_DRAW:
      Draw(w);
      return 0;
    case ZK_WMSG_HIT:
      return Hit(w, p, index, e, data);
    case ZK_WMSG_CLOSING:
      // Killed by the player or by the window list's end: the preview
      // monitor must not draw into the element that goes with it.
      LetGoOfPreview(w);
      if (p->window == w) p->window = nullptr;
      return 0;
    case ZK_WMSG_IDLE:
      Idle(w, p);
      return 0;
    case ZK_WMSG_VALUE_CHANGED:
      if (index == SOUP_MONI_PREVIEW_ON && parameter == 1) {
        ShowPreview(w, p, ZK_ELEMENT_GETVAL(w, SOUP_MONI_PREVIEW_ON) != 0);
        return 0;
      }
      break;
    case ZK_WMSG_CONTEXT_ITEM:  // parameter: the item; data: the menu's id
      if (p->previewMonitor)
        MST_TRANSCODER_CONTEXT_MENU(p->previewMonitor, u16(reinterpret_cast<uintptr_t>(data)), parameter, 0);
      return 0;
    case ZK_WMSG_CONTEXT_OPENING:  // parameter: the menu's id
      if (p->previewMonitor) MST_TRANSCODER_CONTEXT_MENU(p->previewMonitor, u16(parameter), 0, 1);
      return 0;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}
