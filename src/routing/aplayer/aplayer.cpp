#include "routing/aplayer/aplayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/str/str.h"

namespace {

constexpr u32 kUnityPitch = 0x10000;
constexpr u32 kLast = MST_AUDIO_PLAYER_SLOTS - 1;

MST_AUDIO_PLAYER_INSTANCE* Of(uintptr_t record) {
  return static_cast<MST_AUDIO_PLAYER_INSTANCE*>(MST_TRANSCODER_INSTANCE(reinterpret_cast<MST_TRANSCODER*>(record)));
}

// The queue mutex; a template has none (nothing reaches its queue).
struct QueueLock {
  explicit QueueLock(const MST_AUDIO_PLAYER_INSTANCE* p) : mutex(p->queueMutex) {
    if (mutex) ZK_ASYNC_MUTEX_LOCK(mutex, 0, 0);
  }
  ~QueueLock() {
    if (mutex) ZK_ASYNC_MUTEX_UNLOCK(mutex);
  }
  ZK_MUTEX mutex;
};

bool Uncompressed(OSTYPE format) {
  return format == FOURCC("NONE") || format == FOURCC("twos") || format == FOURCC("sowt") || format == FOURCC("raw ");
}

// The channel plays 8- and 16-bit samples only: for any other size its
// frame count would not match the bytes it reads.
bool Playable(const _DEF_DATADESCRIPTION_& d) {
  return Uncompressed(d.audioFormat) && (d.bitsPerSample == 8 || d.bitsPerSample == 16);
}

// A float from a control push, saturated into 0..most (NaN is 0): floats
// out of an integer's range have no conversion.
u32 Saturate(f64 v, f64 most) { return std::isnan(v) || v <= 0 ? 0 : v >= most ? u32(most) : u32(v); }

bool ControlValue(const void* data, const u32* size, f32* value) {
  if (!data || !size || *size < sizeof(f32)) return false;
  std::memcpy(value, data, sizeof(f32));
  return true;
}

// Empties every slot and the current buffer (the channel is stopped or
// gone: nothing plays from them).
void ReleaseAll(MST_AUDIO_PLAYER_INSTANCE* p) {
  MEM_OBJ* gone[MST_AUDIO_PLAYER_SLOTS + 1]{};
  {
    QueueLock lock(p);
    std::copy(std::begin(p->queue), std::end(p->queue), gone);
    std::fill(std::begin(p->queue), std::end(p->queue), nullptr);
    gone[MST_AUDIO_PLAYER_SLOTS] = p->currentBuffer;
    p->currentBuffer = nullptr;
  }
  for (MEM_OBJ*& b : gone) MEM_OBJ_RELEASE(&b);
}

// Takes the oldest queued buffer onto the channel (from the audio hook
// while not playing, or from the completion); while not playing only a
// full queue gives one. The buffer that was on the channel goes.
void TakeNext(MST_AUDIO_PLAYER_INSTANCE* p) {
  MEM_OBJ* previous = nullptr;
  MEM_OBJ* taken = nullptr;
  {
    QueueLock lock(p);
    previous = p->currentBuffer;
    p->currentBuffer = nullptr;
    if (p->playing.load() || p->queue[kLast])
      for (u32 i = MST_AUDIO_PLAYER_SLOTS; i-- > 0;)
        if (p->queue[i]) {
          taken = p->queue[i];
          p->queue[i] = nullptr;
          break;
        }
    p->currentBuffer = taken;
  }
  if (!taken) {
    p->playing = 0;
  } else {
    p->playing = 1;
    const u32 bytes = std::min(MEM_OBJ_GET_ACTUAL_SIZE(taken), MEM_OBJ_GET_SIZE(taken));
    ZK_ASYNC_CRITSECT_ENTER(p->channelLock);
    const u8 played = SM_OUT_PLAY_BUFFER(p->channel, MEM_OBJ_GET_BASE(taken), SM_OUT_BYTES2FRAMES(p->channel, bytes));
    ZK_ASYNC_CRITSECT_LEAVE(p->channelLock);
    if (!played) {
      p->playing = 0;
      // Whoever takes it out of the current place releases it: another
      // take may have done so as its previous buffer meanwhile.
      MEM_OBJ* refused = nullptr;
      {
        QueueLock lock(p);
        if (p->currentBuffer == taken) {
          refused = taken;
          p->currentBuffer = nullptr;
        }
      }
      MEM_OBJ_RELEASE(&refused);
    }
  }
  MEM_OBJ_RELEASE(&previous);
}

void Queue(MST_AUDIO_PLAYER_INSTANCE* p, MEM_OBJ* buffer) {
  MEM_OBJ_RETAIN(buffer);
  MEM_OBJ* dropped = nullptr;
  {
    QueueLock lock(p);
    dropped = p->queue[kLast];
    std::move_backward(p->queue, p->queue + kLast, p->queue + MST_AUDIO_PLAYER_SLOTS);
    p->queue[0] = buffer;
  }
  MEM_OBJ_RELEASE(&dropped);
  if (!p->playing.load()) TakeNext(p);
}

GVR_SOCKET* Add(MST_TRANSCODER* record, const std::string& name, u32 direction, u32 mode, u32 flavor, u32 ownerWord,
                GVR_SOCKET_HOOK hook) {
  GVR_SOCKET_DESC d{};
  STR_C2P(name.c_str(), d.name);
  d.flavor = flavor;
  d.socketClass = FOURCC("MST ");
  d.owner[1] = ownerWord;
  if (mode == GVR_MODE_TIMER) {
    d.timerSize = 4;
    d.timerPeriod = 1;
  }
  return GVR_SOCKET_REGISTER(nullptr, i32(direction), i32(mode), &d, 0, hook, uintptr_t(record));
}

void Register(MST_TRANSCODER* record, MST_TRANSCODER_DESC* desc, MST_AUDIO_PLAYER_INSTANCE* p) {
  const std::string name = "Audio Player #" + std::to_string(desc->id);
  p->audioInput = Add(record, name, GVR_DIR_INPUT, 0, FOURCC("radi"), 0, _MST_SMOUT_AUDIO_INPUT);
  p->volumeInput = Add(record, name + " Volume", GVR_DIR_INPUT, 0, FOURCC("SLEV"), FOURCC("volu"),
                       _MST_SMOUT_VOLUME_INPUT);
  p->pitchInput = Add(record, name + " Pitch", GVR_DIR_INPUT, 0, FOURCC("SLEV"), FOURCC("pitc"),
                      _MST_SMOUT_PITCH_INPUT);
  p->levelOutput = Add(record, name + " VU", GVR_DIR_OUTPUT, GVR_MODE_TIMER, FOURCC("stvu"), 0,
                       _MST_SMOUT_LEVEL_OUTPUT);
  desc->socketCount = 0;
  for (GVR_SOCKET* s : {p->audioInput, p->volumeInput, p->pitchInput, p->levelOutput}) MST_DESC_ADD_SOCKET(desc, s);
  if (p->audioInput) MST_REGISTER_INSTANCIATOR_SOCKET(record, p->audioInput);
  // The router hands data only to inputs that heard a description: the
  // level output says what it carries once, so its values reach a meter.
  if (p->levelOutput) {
    _DEF_DATADESCRIPTION_ d{};
    d.size = DEF_DATADESCRIPTION_SIZE;
    d.format = FOURCC("stvu");
    GVR_SOCKET_DESCRIBE_DATA(p->levelOutput, &d, 0);
  }
}

void Instantiate(MST_AUDIO_PLAYER_INSTANCE* p) {
  p->pitch = kUnityPitch;
  p->queueMutex = ZK_ASYNC_MUTEX_CREATE();
  p->channelLock = ZK_ASYNC_CRITSECT_CREATE();
  // The default output, both sides, two channels.
  p->channel = SM_OUT_NEW(0, 2, 2, _MST_SMOUT_COMPLETION, uintptr_t(p));
}

void Kill(MST_AUDIO_PLAYER_INSTANCE* p) {
  GVR_SOCKET_UNREGISTER(&p->levelOutput);
  GVR_SOCKET_UNREGISTER(&p->audioInput);
  GVR_SOCKET_UNREGISTER(&p->volumeInput);
  GVR_SOCKET_UNREGISTER(&p->pitchInput);
  // No completion runs once the channel is gone.
  SM_OUT_KILL(&p->channel);
  if (p->channelLock) ZK_ASYNC_CRITSECT_DISPOSE(&p->channelLock);
  ReleaseAll(p);
  if (p->queueMutex) ZK_ASYNC_MUTEX_DISPOSE(&p->queueMutex);
}

}  // namespace

u8 _MST_SMOUT(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance, uintptr_t, void*,
              u32) {
  auto* p = static_cast<MST_AUDIO_PLAYER_INSTANCE*>(instance);
  switch (message) {
    case MST_MSG_DESCRIBE:
      STR_C2P("Audio Sample Player", desc->name);
      desc->flags = MST_FLAG_INSTANCE_ON_CONNECT;
      desc->kind = MST_KIND_AUDIO_PLAYER;
      desc->instanceSize = sizeof(MST_AUDIO_PLAYER_INSTANCE);
      return 1;
    case MST_MSG_REGISTERED:
      Register(record, desc, p);
      return 1;
    case MST_MSG_INSTANTIATE:
      Instantiate(p);
      return 1;
    case MST_MSG_KILL:
      Kill(p);
      return 1;
    default:
      return 0;  // no properties, no idle work
  }
}

void _MST_SMOUT_COMPLETION(SM_OUT_CHANNEL*, uintptr_t instance) {
  TakeNext(reinterpret_cast<MST_AUDIO_PLAYER_INSTANCE*>(instance));
}

u32 _MST_SMOUT_AUDIO_INPUT(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ* buffer,
                           uintptr_t userWord, const void*, u32) {
  MST_AUDIO_PLAYER_INSTANCE* p = Of(userWord);
  switch (message) {
    case GVR_MSG_DESCRIPTION:
      if (!data) break;
      std::memcpy(&p->inputDescription, data, sizeof p->inputDescription);
      p->described = 1;
      SM_OUT_SETUP_BY_PARAM(p->channel, p->inputDescription.sampleRate, i16(p->inputDescription.channels),
                            p->inputDescription.bitsPerSample, p->inputDescription.audioFormat);
      p->playing = 0;
      break;
    case GVR_MSG_DISCONNECTED:
      p->described = 0;
      p->pitch = kUnityPitch;
      SM_OUT_STOP(p->channel);
      SM_OUT_PITCH(p->channel, kUnityPitch);
      ReleaseAll(p);
      p->playing = 0;  // nothing is on the stopped channel
      break;
    case GVR_MSG_DATA:
      if (buffer && size && *size && p->described && Playable(p->inputDescription)) Queue(p, buffer);
      break;
    default:
      break;
  }
  return 1;
}

u32 _MST_SMOUT_VOLUME_INPUT(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ*, uintptr_t userWord,
                            const void*, u32) {
  f32 percent = 0;
  if (message != GVR_MSG_DATA || !ControlValue(data, size, &percent)) return 1;
  // 8.8 per side: 100 % is 256.
  const u32 volume = Saturate(f64(percent) / 100.0 * 256.0, 0xFFFF);
  SM_OUT_VOLUME(Of(userWord)->channel, volume * 0x10001u);
  return 1;
}

u32 _MST_SMOUT_PITCH_INPUT(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ*, uintptr_t userWord,
                           const void*, u32) {
  f32 percent = 0;
  if (message != GVR_MSG_DATA || !ControlValue(data, size, &percent)) return 1;
  MST_AUDIO_PLAYER_INSTANCE* p = Of(userWord);
  p->pitch = Saturate(f64(percent) / 100.0 * 65536.0, 4294967295.0);
  SM_OUT_PITCH(p->channel, p->pitch);
  return 1;
}

u32 _MST_SMOUT_LEVEL_OUTPUT(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ*, uintptr_t userWord,
                            const void*, u32) {
  if (message != GVR_MSG_WANT_DATA) return 1;
  if (!data || !size || *size < 4) return 3;
  MST_AUDIO_PLAYER_INSTANCE* p = Of(userWord);
  // A buffer being handed to the channel wins: this frame pushes nothing.
  if (!p->channel || !ZK_ASYNC_CRITSECT_ENTER_IF_UNLOCKED(p->channelLock)) return 2;
  u8 left = 0, right = 0;
  const u8 read = SM_OUT_GET_VU(p->channel, &left, &right);
  if (read) {
    const u32 value = u32(right) * 65536u + left;
    std::memcpy(data, &value, sizeof value);
    *size = sizeof value;
  }
  ZK_ASYNC_CRITSECT_LEAVE(p->channelLock);
  return read ? 1 : 2;
}
