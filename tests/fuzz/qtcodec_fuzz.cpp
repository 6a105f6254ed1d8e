// A decoder session fed mutated DV and ProRes samples, and stored image
// descriptions. The base frames are made once by ffmpeg; each input picks a
// codec, patches its bytes into a copy of that frame (or cuts it short) and
// is decoded through a session to its message 21. The same bytes also serve
// as a stored image description: its extension atoms are walked for the
// codec's set-up bytes, which then open a decoder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media/qtcodec/imagedesc.h"
#include "media/qtcodec/qtcodec.h"

namespace {

std::vector<u8> Frame(const char* args) {
  const std::string cmd = std::string("ffmpeg -v error -f lavfi -i smptebars=size=720x576:rate=25 -frames:v 1 ") + args +
                          " -f rawvideo -";
  std::vector<u8> out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
  }
  return out;
}

struct Base {
  OSTYPE codec;
  std::vector<u8> frame;
};
std::vector<Base> gBases;

u8 Proc(_ZK_QT_ENCDEC_SESSION_* s, u32 message, i32, _ZK_QT_ENCDEC_FRAME_INFO_*, ZKGDI*, PB_BUFFER*, uintptr_t user,
        void*, MEM_OBJ* frame, u64) {
  if (message == ZK_QT_MSG_DECODED) {
    ++*reinterpret_cast<int*>(user);
    if (frame) ZK_QT_DEC_RELEASE_FRAME(s, &frame);
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Raw packets: one DV frame, one ProRes frame (its size and 'icpf' first).
  gBases.push_back({FOURCC("dvcp"), Frame("-c:v dvvideo -pix_fmt yuv420p")});
  gBases.push_back({FOURCC("apcn"), Frame("-c:v prores_ks -profile:v 2")});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 6 || gBases.empty()) return 0;
  const Base& base = gBases[data[0] % gBases.size()];
  std::vector<u8> sample = base.frame;
  const u32 at = (u32(data[1]) << 24 | u32(data[2]) << 16 | u32(data[3]) << 8 | data[4]) % (sample.size() + 1);
  if (data[5] & 1) {
    sample.resize(at);  // cut short
  } else {
    for (size_t i = 6; i < size && at + i - 6 < sample.size(); ++i) sample[at + i - 6] ^= data[i];
  }
  _DEF_DATADESCRIPTION_ d{};
  DEF_DATADESCRIPTION_INIT(&d, DEF_KIND_VIDEO, FOURCC("cvid"), FOURCC("qtvi"), DEF_DD_VIDEO);
  d.codec = base.codec, d.width = 720, d.height = 576;
  // The input as a stored image description, of whatever size it says.
  if (data[5] & 2) {
    const size_t n = std::min<size_t>(size - 6, DEF_DATADESCRIPTION_EXT_SIZE);
    std::memcpy(d.ext, data + 6, n);
    d.extUsed = u16(n);
    d.mediaFlags |= DEF_DD_MEDIA_IMAGEDESC;
  }
  int decoded = 0;
  _ZK_QT_ENCDEC_SESSION_* s = ZK_QT_DEC_SETUP(&d, data[5] & 4 ? u32(ZK_QT_ENCDEC_WANT_GDI) : 0u, Proc,
                                              reinterpret_cast<uintptr_t>(&decoded));
  if (!s) return 0;
  int accepted = 0;
  if (!sample.empty()) accepted = ZK_QT_DEC_DECODE(s, sample.data(), u32(sample.size()), nullptr, nullptr);
  if (s->decompression) CODEC_DSESSION_FLUSH(s->decompression);
  ZK_QT_DEC_DISPOSE(&s);
  if (decoded != accepted) std::abort();  // every accepted frame comes back once
  return 0;
}
