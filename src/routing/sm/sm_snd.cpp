// The core's sound procedure: a 'snd ' resource played once on the default
// output. A play's channel cannot be killed from its own completion, so a
// finished play is marked and freed at the module's next idle pass.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "routing/sm/sm.h"

namespace {

struct Play {
  std::vector<u8> bytes;
  SM_OUT_CHANNEL* channel = nullptr;
  std::atomic<bool> done{false};
};

std::mutex gLock;
std::vector<Play*> gPlays;

void Done(SM_OUT_CHANNEL*, uintptr_t word) { reinterpret_cast<Play*>(word)->done = true; }

void Sweep(bool all) {
  std::vector<Play*> finished;
  {
    std::lock_guard<std::mutex> g(gLock);
    for (auto it = gPlays.begin(); it != gPlays.end();) {
      if (all || (*it)->done) {
        finished.push_back(*it);
        it = gPlays.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Play* p : finished) {
    SM_OUT_KILL(&p->channel);
    delete p;
  }
}

}  // namespace

void SM_PLAY_SND_RESOURCE(i16, const void* sound, u32 size) {
  if (!sound || !size || !SM_INIT()) return;
  Sweep(false);
  auto* p = new (std::nothrow) Play;
  if (!p) return;
  p->bytes.assign(static_cast<const u8*>(sound), static_cast<const u8*>(sound) + size);
  MEDIA_AUDIO_INFO info{};
  MEDIA_INIT_AUDIO_INFO(&info);
  info.kind = SM_KIND_SND;
  const u8* samples = nullptr;
  if (!SM_SND_snd2INFO(p->bytes.data(), size, &info, &samples) || !info.bytesPerFrame) {
    delete p;
    return;
  }
  // Frames the resource does not hold are not played.
  const u64 have = u64(p->bytes.data() + size - samples) / info.bytesPerFrame;
  const u32 frames = u32(std::min<u64>(have, info.sampleFrames));
  p->channel = SM_OUT_NEW(0, 2, i16(info.channels), Done, reinterpret_cast<uintptr_t>(p));
  if (!p->channel || !frames) {
    SM_OUT_KILL(&p->channel);
    delete p;
    return;
  }
  SM_OUT_SETUP_BY_PARAM(p->channel, info.sampleRate, i16(info.channels), info.bits, FOURCC("NONE"));
  {
    std::lock_guard<std::mutex> g(gLock);
    gPlays.push_back(p);
  }
  if (!SM_OUT_PLAY_BUFFER(p->channel, samples, frames)) p->done = true;
}

u32 _SM_SND_PLAYING() {
  Sweep(false);
  std::lock_guard<std::mutex> g(gLock);
  return u32(gPlays.size());
}

void _SM_SND_STOP_ALL() { Sweep(true); }
