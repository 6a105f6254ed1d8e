/*
 * Meters one audio stream by letting two message paths meet in the instance: input pushes store
 * levels and an overload flag there, and the window's idle message copies them to the elements. A
 * description has to come first, since it sets up the mapper's output and the layout by which
 * pushed bytes are cut into frames. Registration makes the input socket, instantiation the mapper
 * and the window, and the kill message takes all three down again. Data that arrives before a
 * usable description or before the window's create message is accepted and dropped.
 */
#include "routing/vupeak/vupeak.h"

#include <cstring>
#include <string>

#include "core/str/str.h"
#include "gui/element/element.h"
#include "gui/view/view.h"
#include "gui/vu/vu.h"
#include "gui/wind/wind.h"

namespace {

constexpr u32 kRate = 48000;
// Meter colour zones: green up to 165, yellow to 239, red to 255.
constexpr u32 kZone1 = 165, kZone2 = 239, kZone3 = 255;
constexpr u16 kStyleBar = 2, kStyleNeedle = N_VU_ANALOG;

MST_AVUPEAK_INSTANCE* Of(MST_TRANSCODER* record) {
  return static_cast<MST_AVUPEAK_INSTANCE*>(MST_TRANSCODER_INSTANCE(record));
}

void Register(MST_TRANSCODER* record, MST_TRANSCODER_DESC* desc, MST_AVUPEAK_INSTANCE* vu) {
  GVR_SOCKET_DESC d{};
  const std::string name = "Audio VU & Peak #" + std::to_string(desc->id);
  STR_C2P(name.c_str(), d.name);
  d.flavor = FOURCC("radi");
  d.socketClass = FOURCC("MST ");
  vu->input = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_INPUT, 0, &d, 0, _MST_AUDIO_AVUPEAK_RAW_INPUT,
                                  uintptr_t(record));
  // The count starts at zero so that the input takes entry 0, which the router level is read from
  // below.
  desc->socketCount = 0;
  if (!MST_DESC_ADD_SOCKET(desc, vu->input)) return;
  vu->level = desc->sockets[0].level;
  MST_REGISTER_INSTANCIATOR_SOCKET(record, vu->input);
}

void Instantiate(MST_AVUPEAK_INSTANCE* vu) {
  vu->mapper = ZK_AUDIO_MAPPER_INIT(1);
  vu->window = ZK_WIND_NEW_EXT(MST_AVUPEAK_LAYOUT, MST_AVUPEAK_VIEW_FLAGS, _MST_AUDIO_AVUPEAK_WINDOW_HOOK,
                               uintptr_t(vu), 0, nullptr, 0);
  if (!vu->window) return;
  // Relies on the four meter elements having consecutive numbers, bars before needles: 2 and 3 get
  // the bar style, 4 and 5 the needle style.
  for (u16 i = MST_AVUPEAK_BAR_LEFT; i <= MST_AVUPEAK_NEEDLE_RIGHT; ++i)
    N_VU_INIT(nullptr, vu->window, i, i <= MST_AVUPEAK_BAR_RIGHT ? kStyleBar : kStyleNeedle, 0, kZone1, kZone2,
              kZone3);
  ZK_ELEMENT_SETVARIANT(vu->window, MST_AVUPEAK_OVERLOAD, 1);
  ZK_WIND_SHOW(vu->window);
}

void Kill(MST_AVUPEAK_INSTANCE* vu) {
  ZK_AUDIO_MAPPER_KILL(&vu->mapper);
  if (vu->window) ZK_WIND_KILL(vu->window);
  vu->window = nullptr;
  // Cleared together with the window, so that a push arriving before the input is unregistered is
  // dropped instead of metered.
  vu->windowBuilt = 0;
  if (vu->input) GVR_SOCKET_UNREGISTER(&vu->input);
}

// A null or unusable description ends with format 0, which stops metering until a usable one
// comes. The mapper is erased first in either case, so no output of the former layout stays in it.
void Describe(MST_AVUPEAK_INSTANCE* vu, const _DEF_DATADESCRIPTION_* d) {
  if (vu->mapper) ZK_AUDIO_MAPPER_ERASE(vu->mapper);
  vu->description = d ? *d : _DEF_DATADESCRIPTION_{};
  if (!MST_AUDIO_DESCRIPTION_USABLE(vu->description)) {
    // No frames can be cut from it: as good as no description.
    vu->description.format = 0;
    return;
  }
  if (vu->mapper)
    ZK_AUDIO_MAPPER_ADD_OUTPUT(vu->mapper, vu->description.channels, vu->description.bitsPerSample, 0, 0, 0, 0,
                               kRate);
  if (!vu->window) return;
  Str255 name{};
  MST_AUDIO_DESCRIPTION_NAME(vu->description, name);
  if (name[0]) ZK_WIND_SET_PROPERTY(vu->window, 11, 0, name);
  if (vu->window->view)
    ZK_VIEW_SET_SIZE(vu->window->view, i16(vu->description.channels >= 2 ? MST_AVUPEAK_WIDE : MST_AVUPEAK_NARROW),
                     i16(MST_AVUPEAK_HEIGHT), 1);
}

void Meter(MST_AVUPEAK_INSTANCE* vu, const void* data, u32 size) {
  const _DEF_DATADESCRIPTION_& d = vu->description;
  vu->activityDeadline = TIMEOUT_MARK(0, 5);
  // While the hold runs, a lit lamp stays lit and a further clip does not prolong it. Once it has
  // passed, each push clears the lamp and lights it again for another second if that push clips.
  const bool holdPassed = TIMEOUT_IS_EXPIRED(vu->holdDeadline);
  if (holdPassed) vu->overload = 0;
  if (!vu->mapper) return;
  // Describe lets through only layouts with at least 8 bits and one channel, so neither divisor is
  // zero. For 4096 bytes of 16-bit stereo this gives 4096 / 2 / 2 = 1024 frames.
  const u32 frames = size / (d.bitsPerSample / 8u) / d.channels;
  ZK_AUDIO_MAPPER_SET_FRAME(vu->mapper, i16(d.channels), i16(d.bitsPerSample), data, size, frames,
                            d.audioFormat == FOURCC("sowt"), 0, 0, kRate);
  u8 overLeft = 0, overRight = 0;
  vu->left = ZK_AUDIO_MAPPER_GET_METERFORTRACK(vu->mapper, 0, &overLeft, nullptr);
  vu->right = ZK_AUDIO_MAPPER_GET_METERFORTRACK(vu->mapper, 1, &overRight, nullptr);
  if (holdPassed && (overLeft || overRight)) vu->overload = 1;
  if (holdPassed && vu->overload) vu->holdDeadline = TIMEOUT_MARK(0, 1);
}

// A meter's target level (its element value is the smoothed level it shows).
void SetMeter(ZKWIND* w, u16 index, u16 value) { ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_U16, &value); }

void Show(MST_AVUPEAK_INSTANCE* vu, ZKWIND* w) {
  // A deadline of 0 means that no stream is being watched. When pushes stop for 5 seconds the
  // levels fall to zero once, and the next metered push arms the deadline again.
  if (vu->activityDeadline && TIMEOUT_IS_EXPIRED(vu->activityDeadline)) {
    vu->activityDeadline = 0;
    vu->overload = 0;
    vu->left = vu->right = 0;
  }
  ZK_ELEMENT_SETVAL(w, MST_AVUPEAK_OVERLOAD, vu->overload);
  SetMeter(w, MST_AVUPEAK_BAR_LEFT, vu->left);
  SetMeter(w, MST_AVUPEAK_NEEDLE_LEFT, vu->left);
  // With one channel the right meters are left alone, although Meter still reads track 1.
  if (vu->description.channels > 1) {
    SetMeter(w, MST_AVUPEAK_BAR_RIGHT, vu->right);
    SetMeter(w, MST_AVUPEAK_NEEDLE_RIGHT, vu->right);
  }
}

// Switching on crosses whatever feeds the meter into the first socket of the player found. The
// port is remembered only when that cross succeeds, so switching off undoes nothing but a cross
// made here, and switching on twice does nothing more.
void Listen(MST_AVUPEAK_INSTANCE* vu, bool on) {
  if (!on) {
    if (vu->listenPort) GVR_ROUTER_SET_CROSS(nullptr, 0, vu->listenPort, vu->level);
    vu->listenPort = 0;
    return;
  }
  if (vu->listenPort || !vu->input) return;
  u16 port = 0, level = 0;
  if (!GVR_SOCKET_FIND_INDEX(vu->input, nullptr, &port, &level) || !port) return;
  vu->level = level;
  MST_TRANSCODER_DESC player{};
  if (!MST_TRANSCODER_FIND_BY_KIND(MST_KIND_AUDIO_PLAYER, 0, 0, &player) || !player.socketCount) return;
  u16 source = 0;
  GVR_SOCKET* feed = GVR_ROUTER_GET_CROSS(nullptr, &source, port, level);
  if (!feed) return;
  const MST_SOCKET_ENTRY& e = player.sockets[0];
  if (GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, feed, e.socket)) vu->listenPort = e.port;
}

}  // namespace

void MST_AUDIO_DESCRIPTION_NAME(const _DEF_DATADESCRIPTION_& d, PSTRING out) {
  // The length byte comes with the description, so it is cut to 65: a stated 80 copies 65
  // characters. The caller's string needs room for 66 bytes with its length.
  const u8 n = d.reserved2[0] > 65 ? 65 : d.reserved2[0];
  out[0] = n;
  std::memcpy(out + 1, d.reserved2 + 1, n);
}

u8 _MST_AUDIO_AVUPEAK(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance, uintptr_t,
                      void*, u32) {
  auto* vu = static_cast<MST_AVUPEAK_INSTANCE*>(instance);
  switch (message) {
    case MST_MSG_DESCRIBE:
      STR_C2P("Audio VU & Peak Meter", desc->name);
      desc->flags = MST_FLAG_INSTANCE_ON_CONNECT;
      desc->kind = MST_KIND_VU_METER;
      desc->instanceSize = sizeof(MST_AVUPEAK_INSTANCE);
      return 1;
    case MST_MSG_REGISTERED:
      Register(record, desc, vu);
      return 1;
    case MST_MSG_INSTANTIATE:
      Instantiate(vu);
      return 1;
    case MST_MSG_KILL:
      Kill(vu);
      return 1;
    default:
      return 0;
  }
}

u32 _MST_AUDIO_AVUPEAK_RAW_INPUT(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ*,
                                 uintptr_t userWord, const void*, u32) {
  MST_AVUPEAK_INSTANCE* vu = Of(reinterpret_cast<MST_TRANSCODER*>(userWord));
  if (message == GVR_MSG_DESCRIPTION) {
    Describe(vu, static_cast<const _DEF_DATADESCRIPTION_*>(data));
    return 1;
  }
  if (message != GVR_MSG_DATA) return 0;
  if (!size || !*size) return 4;
  // The format test also protects the divisions in Meter, which does not check the layout itself.
  if (vu->description.format && vu->windowBuilt) Meter(vu, data, *size);
  return 1;
}

u32 _MST_AUDIO_AVUPEAK_WINDOW_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                   uintptr_t userData) {
  auto* vu = reinterpret_cast<MST_AVUPEAK_INSTANCE*>(userData);
  switch (message) {
    case ZK_WMSG_CLOSE_BOX:
      // Closing only hides the window: the instance keeps its pointer and goes on metering.
      // Returning here keeps the message from the standard handler.
      ZK_WIND_HIDE(w);
      return 1;
    case ZK_WMSG_CREATE:
      vu->windowBuilt = 1;
      break;
    case ZK_WMSG_IDLE:
      Show(vu, w);
      break;
    case ZK_WMSG_VALUE_CHANGED:
      if (index == MST_AVUPEAK_LISTEN && parameter == 1) {
        Listen(vu, ZK_ELEMENT_GETVAL(w, MST_AVUPEAK_LISTEN) != 0);
        return 1;
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}
