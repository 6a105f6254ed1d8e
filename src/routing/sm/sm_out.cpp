// Output channels on the sound service, the output-device lookup and menu,
// the conversions between video frames and sample frames, and the silence
// filler.
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <algorithm>

#include "core/msg/msg.h"
#include "core/str/str.h"
#include "gui/menu/menu.h"
#include "platform/sound/sound.h"
#include "routing/sm/sm.h"

namespace {

// Rates are 16.16 fixed point. This one stands in wherever a rate is zero; its high half, 0x56EE,
// is the whole rate of 22254 that the conversions count with.
constexpr u32 kRate22k = 0x56EE8BA3u;  // 22254.5454 Hz

// At 8 bits or fewer only 'twos' is signed. Above that, everything but 'sowt' is taken as
// big-endian, 'NONE' included.
u32 Encoding(OSTYPE format, u16 bits) {
  if (bits <= 8) return format == FOURCC("twos") ? SND_ENC_S8 : SND_ENC_U8;
  return format == FOURCC("sowt") ? SND_ENC_S16LE : SND_ENC_S16BE;
}

// Stops the channel first, so nothing queued in the old layout is left when the format changes.
// The channel record keeps a zero rate as given; only the sound service gets the substitute.
u8 Describe(SM_OUT_CHANNEL* c, u32 rate, u16 channels, u16 bits, OSTYPE format, u8 base) {
  SM_OUT_STOP(c);
  c->format = format;
  c->numChannels = channels;
  c->sampleRate = rate;
  c->baseFrequency = base;
  c->sampleSize = bits;
  return SND_CHANNEL_FORMAT(c->channel, rate ? rate : kRate22k, channels, Encoding(format, bits)) ? 1 : 0;
}

void Callback(SND_CHANNEL*, void* user) {
  auto* c = static_cast<SM_OUT_CHANNEL*>(user);
  // Cleared before the completion runs, because the completion may queue the next buffer and set
  // it again. Cleared afterwards, the new sound would count as idle and SM_OUT_GET_VU would report
  // zero.
  if (!SND_CHANNEL_QUEUED(c->channel)) c->queued = 0;
  if (c->completion) c->completion(c, c->userWord);
}

}  // namespace

// Devices count from 1. Zero or a number past the last device gives component 0, with the init
// flags chosen by output channel: 0 gives 2, 1 gives 3, and otherwise mono gives 0x80 and the rest
// 0xC0.
u32 _SM_GET_OUTPUT_COMPONENT(u16 device, i16 outputChannel, i16 channelCount, i16* synthesizer, u32* init) {
  i16 synth = 5;  // the sampled-sound synthesizer
  u32 flags = outputChannel == 0 ? 2 : outputChannel == 1 ? 3 : channelCount == 1 ? 0x80 : 0xC0;
  u32 component = 0;
  if (device && device <= SND_DEVICE_COUNT()) {
    component = device;
    synth = -1;
    flags = component;
  }
  if (synthesizer) *synthesizer = synth;
  if (init) *init = flags;
  return component;
}

i16 SM_GET_COMPONENT_OUTPUT_COUNT() { return i16(SND_DEVICE_COUNT()); }

// Writes a length byte and then up to 255 characters, so the caller's buffer needs room for 256
// bytes.
void SM_OUTPUT_NAME(i16 n, u8* name) {
  if (!name) return;
  const std::string text = SND_DEVICE_NAME(n);
  const size_t len = std::min<size_t>(text.size(), 255);
  name[0] = u8(len);
  std::memcpy(name + 1, text.data(), len);
}

void SM_FILL_OUTPUT_MENU(ZK_MENU* menu) {
  if (!menu) return;
  const i32 n = SND_DEVICE_COUNT();
  for (i32 i = 1; i <= n; ++i) ZK_MENU_APPEND_ITEM(menu, PStr(SND_DEVICE_NAME(i).c_str()), 0, 0);
}

// The caller owns the result and frees it with SM_OUT_KILL. The completion and its word are stored
// before the service channel exists, since Callback reads them from this record.
SM_OUT_CHANNEL* SM_OUT_NEW(u16 device, i16 outputChannel, i16 channelCount, SM_OUT_DONE completion,
                           uintptr_t userWord) {
  if (!SM_INIT()) return nullptr;
  auto* c = new (std::nothrow) SM_OUT_CHANNEL{};
  if (!c) return nullptr;
  c->completion = completion;
  c->userWord = userWord;
  c->pitch = 0x10000;
  c->format = FOURCC("NONE");
  c->encode = 254;
  c->compressionID = -1;
  i16 synth = 0;
  u32 init = 0;
  const u32 component = _SM_GET_OUTPUT_COMPONENT(device, outputChannel, channelCount, &synth, &init);
  // Without a component the init flags say where the sound goes.
  c->route = outputChannel == 0 ? SND_ROUTE_LEFT : outputChannel == 1 ? SND_ROUTE_RIGHT : SND_ROUTE_BOTH;
  SND_DEVICE* d = SND_DEVICE_GET(i32(component));
  c->channel = d ? SND_CHANNEL_NEW(d, c->route, Callback, c) : nullptr;
  if (!c->channel) {
    ZK_CORE_MESSAGE(PStr("Unable to create soundchannel..."), 7, nullptr, nullptr, 0, 1);
    delete c;
    return nullptr;
  }
  c->meteringAvailable = 1;
  return c;
}

u8 SM_OUT_SETUP_BY_INFO(SM_OUT_CHANNEL* c, const MEDIA_AUDIO_INFO* info) {
  if (!c || !info) return 0;
  OSTYPE format = FOURCC("NONE");
  if (info->kind == SM_KIND_AIFF) format = FOURCC("twos");
  if (info->kind == SM_KIND_WAVE && info->bits == 16) format = FOURCC("sowt");
  Describe(c, info->sampleRate, info->channels, info->bits, format, u8(info->baseNote));
  return 1;
}

// 8-bit sound becomes 'raw ' whatever the caller passed, so it plays unsigned; at other sizes
// 'NONE' turns into 'twos'.
u8 SM_OUT_SETUP_BY_PARAM(SM_OUT_CHANNEL* c, u32 rate, i16 channels, u16 bits, OSTYPE format) {
  if (!c) return 0;
  if (bits == 8)
    format = FOURCC("raw ");
  else if (format == FOURCC("NONE"))
    format = FOURCC("twos");
  Describe(c, rate, u16(channels), bits, format, 60);
  return 1;
}

u8 SM_OUT_PLAY_BUFFER(SM_OUT_CHANNEL* c, const void* samples, u32 frames) {
  if (!c) return 0;
  // The exchange works as a try-lock: a second caller gets 0 at once instead of waiting.
  if (c->busy.exchange(1)) return 0;  // another thread is inside
  c->samplePtr = samples;
  c->numFrames = frames;
  // Set before the play call, because the completion can run on the device thread before that call
  // returns. Setting it afterwards could overwrite the completion's zero.
  c->queued = 1;
  if (!SND_CHANNEL_PLAY(c->channel, samples, frames)) {
    // A refused buffer does not mean silence: an earlier one may still be queued, so the service
    // is asked.
    c->queued = SND_CHANNEL_QUEUED(c->channel) ? 1 : 0;
    c->busy = 0;
    return 0;
  }
  c->busy = 0;
  return 1;
}

u8 SM_OUT_STOP(SM_OUT_CHANNEL* c) {
  if (!c) return 0;
  SND_CHANNEL_STOP(c->channel);
  c->queued = 0;
  return 1;
}

u8 SM_OUT_HOLD(SM_OUT_CHANNEL* c, u8 on) {
  if (!c) return 0;
  SND_CHANNEL_HOLD(c->channel, on);
  return 1;
}

u8 SM_OUT_PITCH(SM_OUT_CHANNEL* c, u32 pitch) {
  if (!c) return 0;
  c->pitch = pitch;
  return SM_OUT_CMD(c, 86, 0, pitch);
}

u8 SM_OUT_VOLUME(SM_OUT_CHANNEL* c, u32 volume) { return c ? SM_OUT_CMD(c, 46, 0, volume) : 0; }

// With nothing queued both levels are zero, so meters drop when the sound ends. Either pointer may
// be null.
u8 SM_OUT_GET_VU(SM_OUT_CHANNEL* c, u8* left, u8* right) {
  if (!c) return 0;
  u8 l = 0, r = 0;
  if (c->meteringAvailable && c->queued) SND_CHANNEL_LEVELS(c->channel, &l, &r);
  if (left) *left = l;
  if (right) *right = r;
  return 1;
}

u8 SM_OUT_CMD(SM_OUT_CHANNEL* c, u16 command, u16, u32 param2) {
  if (!c) return 0;
  switch (command) {
    case 3:  // quiet
    case 4:  // flush
      SND_CHANNEL_STOP(c->channel);
      c->queued = 0;
      return 1;
    case 46:
      SND_CHANNEL_VOLUME(c->channel, param2);
      return 1;
    case 86:
      return SND_CHANNEL_PITCH(c->channel, param2);
    default:
      return 0;
  }
}

// 176400 bytes of 16-bit stereo give 88200 samples per channel by byte count, then 44100 frames.
// Sizes other than 16 count as one byte per sample.
u32 SM_OUT_BYTES2FRAMES(SM_OUT_CHANNEL* c, u32 bytes) {
  if (!c || !c->numChannels) return 0;
  const u32 f = bytes / c->numChannels;
  return c->sampleSize == 16 ? f / 2 : f;
}

// Accepts a null channel, which the silence filler's cleanup relies on. The service channel goes
// first, since its callback holds a pointer to the record.
u8 SM_OUT_KILL(SM_OUT_CHANNEL** var) {
  if (!var || !*var) return 0;
  SND_CHANNEL_KILL((*var)->channel);
  delete *var;
  *var = nullptr;
  return 1;
}

// ---- conversions ----

namespace {
u32 WholeRate(u32 rate) { return (rate ? rate : kRate22k) >> 16; }
}  // namespace

// Whole seconds and leftover frames convert separately. At 25 frames per second and 44100 Hz, 60
// frames are 2 s and 10 frames: 88200 + 17640 = 105840. Results beyond 32 bits are clamped.
u32 SM_VF2AF(u32 rate, u32 videoFrames) {
  const f64 r = WholeRate(rate);
  const SMPTERec t = SMPTE_FRAMES2TIME(videoFrames);
  const f64 fps = gFPS;
  f64 v = r * (3600.0 * SMPTE_HOURS(t) + 60.0 * SMPTE_MINUTES(t) + SMPTE_SECONDS(t));
  if (fps > 0) v += SMPTE_FRAMES(t) * r / fps;
  if (v < 0) v = 0;
  return v >= 4294967295.0 ? 0xFFFFFFFFu : u32(v);
}

// The way back from SM_VF2AF: 105840 at 44100 Hz is 2 whole seconds, or 50 frames, plus 17640 /
// 1764 = 10 more, so 60.
u32 SM_AF2VF(u32 rate, u32 sampleFrames) {
  const u32 r = WholeRate(rate);
  if (!r) return 0;
  const f64 fps = gFPS;
  const u32 perFrame = u32(f64(r) / fps);
  u64 v = u64(f64(sampleFrames / r) * fps);
  if (perFrame) v += (sampleFrames % r) / perFrame;
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(v);
}

// ---- the silence filler ----

namespace {

// The address of an entry is the completion's user word, so entries must stay in place while their
// channel lives.
struct Filler {
  SM_OUT_CHANNEL* channel;
  u8* buffer;
};
constexpr u32 kFillers = 30;
constexpr u32 kSilenceBytes = 176400;  // one second of 44.1 kHz 16-bit stereo
Filler gFill[kFillers];
i16 gOutputs = 0;

// Queues the same second of silence each time it finishes, which keeps the device running without
// a timer.
void Replay(SM_OUT_CHANNEL* c, uintptr_t word) {
  SM_OUT_PLAY_BUFFER(c, reinterpret_cast<Filler*>(word)->buffer, kSilenceBytes / 4);
}

}  // namespace

void _SM_SILENCE_START() {
  gOutputs = i16(std::min<i32>(SND_DEVICE_COUNT(), kFillers));
  for (i16 n = 1; n <= gOutputs; ++n) {
    Filler& f = gFill[n - 1];
    f.buffer = new (std::nothrow) u8[kSilenceBytes]();
    f.channel = f.buffer ? SM_OUT_NEW(u16(n), 2, 2, Replay, reinterpret_cast<uintptr_t>(&f)) : nullptr;
    if (f.channel) {
      SM_OUT_SETUP_BY_PARAM(f.channel, 44100u << 16, 2, 16, FOURCC("NONE"));
      if (SM_OUT_PLAY_BUFFER(f.channel, f.buffer, kSilenceBytes / 4) && SM_OUT_VOLUME(f.channel, 0x01000100))
        continue;
    }
    // Every failure ends here, whichever step failed: the kill takes a null channel and delete[] a
    // null buffer. The blank entry is then skipped by the stop and the count.
    SM_OUT_KILL(&f.channel);
    delete[] f.buffer;
    f = Filler{};
  }
}

void _SM_SILENCE_STOP() {
  for (Filler& f : gFill) {
    if (!f.channel) continue;
    SM_OUT_STOP(f.channel);
    SM_OUT_KILL(&f.channel);
    // Freed only after the channel is gone, since the channel plays straight from it.
    delete[] f.buffer;
    f = Filler{};
  }
}

u32 _SM_SILENCE_COUNT() {
  u32 n = 0;
  for (const Filler& f : gFill) n += f.channel ? 1 : 0;
  return n;
}
