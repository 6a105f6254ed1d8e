// The sound service's own records, shared by the mixer and the two device
// kinds.
#pragma once

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sound/sound.h"

struct SwrContext;

struct SND_CHANNEL {
  SND_DEVICE* device = nullptr;
  u32 route = SND_ROUTE_BOTH;
  SND_DONE done = nullptr;
  void* user = nullptr;
  u32 rate16 = 0;  // 0: no format yet
  u16 channels = 0;
  u32 encoding = 0;
  u32 frameBytes = 0;
  u32 pitch16 = 0x10000;
  std::atomic<u32> volume{0x01000100};
  std::atomic<u8> hold{0};
  struct Buffer {
    const u8* samples;
    u32 frames;
  };
  std::deque<Buffer> queue;  // under the device's lock
  u32 consumed = 0;          // frames of queue.front() already mixed
  SwrContext* swr = nullptr;
  u32 swrInRate = 0;  // Hz the converter was made for
  std::atomic<u8> peakLeft{0}, peakRight{0};
  std::atomic<u32> queued{0};
  u32 blockPos = 0;  // frames of the block being mixed produced so far
};

struct SND_DEVICE {
  // Held while the device mixes and calls completions, recursive so that a
  // completion may queue the next buffer or stop its channel.
  std::recursive_mutex lock;
  std::vector<SND_CHANNEL*> channels;
  u32 rate = 44100;
  std::atomic<u64> frames{0};
  std::atomic<u32> cpuLoad{0};
  std::vector<int> mix;  // i32 accumulators, two per frame
  std::vector<i16> block;
  std::atomic<std::thread::id> mixer{};  // the thread inside _SND_MIX
  // SDL2 output.
  u32 sdlId = 0;
  // File device.
  bool isFile = false;
  u32 fileMode = SND_FILE_STEPPED;
  int fd = -1;
  std::vector<i16> fileOut;
  bool writeFailed = false;
  u64 dataBytes = 0;
  std::thread pump;
  std::atomic<bool> quit{false};
};

// Mixes frames of the device's channels into out (two i16 per frame), on the
// device thread; the device's lock is taken inside.
void _SND_MIX(SND_DEVICE* device, i16* out, u32 frames);

// SDL2 outputs.
u8 _SND_SDL_AVAILABLE();
i32 _SND_SDL_COUNT();
std::string _SND_SDL_NAME(i32 n);
SND_DEVICE* _SND_SDL_OPEN(i32 n);  // 0: the default output
// What SND_DEVICE_GET opens an output with (null: _SND_SDL_OPEN again); a
// test puts an opener that fails or succeeds as it is told.
using SND_OPENER = SND_DEVICE* (*)(i32 n);
void _SND_SET_OPENER(SND_OPENER opener);
void _SND_SDL_CLOSE(SND_DEVICE* device);

// The file device.
SND_DEVICE* _SND_FILE_OPEN(const char* path, u32 rate, u32 mode);
void _SND_FILE_CLOSE(SND_DEVICE* device);
