// Raw DV clips the Soup tests make with ffmpeg, and the owner hook that
// hands a clip's reads to one play buffer.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include "capture/soup/soup.h"
#include "media/dv_support.h"

namespace soupclips {

// The play buffer the hook feeds.
inline _SOUP_PLAY_BUFFER_* gBuf = nullptr;
inline u64 gFailFrame = ~0ull;  // the read of this frame fails with gFailStatus
inline i32 gFailStatus = -50;

inline u32 Hook(DFF_FILE* f, u32 message, uintptr_t p2, u32 p3, u32 p4, uintptr_t p5, i32 status, MEM_OBJ* object,
                u32 user, const MEDIA_FRAME_METADATA* metadata, u32 job) {
  if (message != DFF_MSG_READ_DONE && message != DFF_MSG_AUDIO_READ)
    zkmedia::Recorder(f, message, p2, p3, p4, p5, status, object, user, metadata, job);
  if (!gBuf) return 1;
  if (message == DFF_MSG_AUDIO_READ)
    SOUP_PLAY_BUFFER_DFF_AUDIO_READ_COMPLETE(gBuf, reinterpret_cast<void*>(p2), p3, status, metadata);
  if (message == DFF_MSG_READ_DONE) {
    const bool fail = gBuf->pendingRead && gBuf->pendingRead->frame == gFailFrame;
    if (fail) gFailFrame = ~0ull;
    SOUP_PLAY_BUFFER_DFF_VIDEO_READ_COMPLETE(gBuf, reinterpret_cast<void*>(p2), u64(p3) | u64(p4) << 32, nullptr,
                                             fail ? gFailStatus : status, object);
  }
  return 1;
}

// A raw DV clip of n PAL frames (144,000 bytes each) with a 48 kHz tone.
inline std::string Clip(u32 frames) {
  static std::map<u32, std::string> made;
  if (auto it = made.find(frames); it != made.end()) return it->second;
  const std::string path = zkmedia::FixtureDir().str() + "/clip" + std::to_string(frames) + ".dv";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=f=440:r=48000 "
                          "-ac 2 -t " + std::to_string(frames * 0.04) + " -c:v dvvideo -pix_fmt yuv420p -f dv " +
                          zkmedia::Shell(path);
  if (std::system(cmd.c_str()) != 0) return "";
  made[frames] = path;
  return path;
}

// Opens a clip for reading through the hook.
inline DFF_FILE* Open(u32 frames) {
  ZK_FSPEC s;
  if (!FT_FSSpec_FROM_POSIX(Clip(frames).c_str(), &s)) return nullptr;
  return DFF_OPEN(&s, DFF_OPEN_SYNC, Hook, 0);
}

}  // namespace soupclips
