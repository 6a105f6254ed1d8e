// DV fixtures for the media tests: a few frames of each DV kind made by
// ffmpeg once per test program, their PCM as ffmpeg decodes it, and an owner
// hook that keeps copies of the data of messages 3 and 9.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dff_support.h"
#include "media/dv/dv.h"
#include "support/tempdir.h"

namespace zkmedia {

inline const zktest::TempDir& FixtureDir() {
  static zktest::TempDir dir;
  return dir;
}

inline std::string Shell(const std::string& quoted) { return "'" + quoted + "'"; }

// Makes (once) and gives the path of a fixture by name:
//   pal, ntsc, dv50, hd, pal32, tc169 (16:9, timecode 10:00:00:00),
//   avi (DV25 PAL type-2 AVI with an odd INAM), mjpeg (an AVI that is not DV).
inline std::string Fixture(const std::string& name) {
  static std::map<std::string, std::string> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  const std::string pal = "-f lavfi -i testsrc=s=720x576:r=25 ";
  const std::string tone = "-f lavfi -i sine=f=440:r=48000 -ac 2 ";
  std::string ext = ".dv", args;
  if (name == "pal") args = pal + tone + "-t 0.12 -c:v dvvideo -pix_fmt yuv420p -f dv";
  else if (name == "ntsc") args = "-f lavfi -i testsrc=s=720x480:r=30000/1001 " + tone + "-t 0.2 -c:v dvvideo -pix_fmt yuv411p -f dv";
  else if (name == "dv50") args = pal + tone + "-t 0.08 -c:v dvvideo -pix_fmt yuv422p -f dv";
  else if (name == "hd") args = "-f lavfi -i testsrc=s=1440x1080:r=25 -t 0.04 -c:v dvvideo -pix_fmt yuv422p -f dv";
  else if (name == "pal32") args = pal + "-f lavfi -i sine=f=700:r=32000 -ac 2 -t 0.12 -c:v dvvideo -pix_fmt yuv420p -f dv";
  else if (name == "tc169")
    args = pal + tone + "-t 0.12 -aspect 16:9 -timecode 10:00:00:00 -c:v dvvideo -pix_fmt yuv420p -f dv";
  else if (name == "avi") {
    ext = ".avi";
    args = pal + tone + "-t 0.2 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -metadata title=abcd -f avi";
  } else if (name == "mjpeg") {
    ext = ".avi";
    args = pal + "-t 0.12 -c:v mjpeg -f avi";
  }
  const std::string path = FixtureDir().str() + "/" + name + ext;
  if (std::system(("ffmpeg -v error -y " + args + " " + Shell(path)).c_str()) != 0) return "";
  made[name] = path;
  return path;
}

inline std::vector<u8> Bytes(const std::string& path) {
  const std::string s = FileBytes(path);
  return std::vector<u8>(s.begin(), s.end());
}

inline void PutFile(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ffmpeg's decode of a file's audio as 16-bit little-endian stereo samples.
inline std::vector<i16> FfmpegPcm(const std::string& path) {
  const std::string s = Capture("ffmpeg -v error -i " + Shell(path) + " -vn -f s16le -ac 2 -");
  std::vector<i16> out(s.size() / 2);
  std::memcpy(out.data(), s.data(), out.size() * 2);
  return out;
}

// A frame of a file of fixed-size frames.
inline std::vector<u8> FrameOf(const std::vector<u8>& file, u32 frameSize, u32 n) {
  return std::vector<u8>(file.begin() + size_t(n) * frameSize, file.begin() + size_t(n + 1) * frameSize);
}

// What a read delivered.
struct Delivery {
  u32 message;
  std::vector<u8> data;
  i32 status;
  bool hasObject;
  bool hasMetadata;
  MEDIA_FRAME_METADATA metadata;
  u32 userWord;
};
inline std::vector<Delivery> gDeliveries;

inline u32 Keeper(DFF_FILE* f, u32 message, uintptr_t p2, u32 p3, u32 p4, uintptr_t p5, i32 status, MEM_OBJ* object,
                  u32 userWord, const MEDIA_FRAME_METADATA* metadata, u32 jobUser) {
  if (message == DFF_MSG_READ_DONE || message == DFF_MSG_AUDIO_READ) {
    Delivery d{message, {}, status, object != nullptr, metadata != nullptr, {}, userWord};
    if (p2 && p3) d.data.assign(reinterpret_cast<const u8*>(p2), reinterpret_cast<const u8*>(p2) + p3);
    if (metadata) d.metadata = *metadata;
    std::lock_guard<std::mutex> g(gMsgLock);
    gDeliveries.push_back(std::move(d));
  }
  return Recorder(f, message, p2, p3, p4, p5, status, object, userWord, metadata, jobUser);
}

}  // namespace zkmedia
