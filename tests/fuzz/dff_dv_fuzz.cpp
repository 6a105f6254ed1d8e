// The three DV readers over files built around a bent frame (dv_fuzz.h) and
// cut at every length that matters: raw DV frames as short reads give them,
// LDV files (frame counts 0, 0xFFFFFFFF or any) and DV AVIs (odd chunks,
// 'idx1' rows past the end) through their describe walks and frame steps.
// Files are served by a byte source that caps every read at the end of a
// heap copy exactly as long as the file, and every frame handed to a step is
// a copy exactly as long as its read: nothing may be touched outside.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dv_fuzz.h"
#include "media/dff/dff_dvrows.h"

namespace {

struct Input {
  const std::vector<u8>* bytes;
  u32 reads;
};

u8 ReadAt(void* context, u64 position, void* buffer, u32 count) {
  auto* in = static_cast<Input*>(context);
  if (++in->reads > 1u << 20) std::abort();  // the walks must move forward
  const u64 size = in->bytes->size();
  if (position >= size || count > size - position) return 0;
  std::memcpy(buffer, in->bytes->data() + position, count);
  return 1;
}

std::vector<u8> Slice(const std::vector<u8>& file, u64 at, u64 count) {
  if (at >= file.size()) return {};
  if (count > file.size() - at) count = file.size() - at;
  return std::vector<u8>(file.begin() + i64(at), file.begin() + i64(at + count));
}

void Put32(std::vector<u8>& b, u32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(u8(v >> (8 * i)));
}
void Chunk(std::vector<u8>& b, const char* id, const std::vector<u8>& data, bool pad) {
  b.insert(b.end(), id, id + 4);
  Put32(b, u32(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (pad && (data.size() & 1)) b.push_back(0);
}
std::vector<u8> List(const char* type, const std::vector<u8>& body) {
  std::vector<u8> data(type, type + 4);
  data.insert(data.end(), body.begin(), body.end());
  return data;
}

// A length around one of the file's boundaries.
u64 Cut(u64 full, const std::vector<u64>& marks, u8 pick, u8 fine) {
  if (pick == 0xFF) return full;
  const u64 mark = marks[pick % marks.size()];
  const i64 d = i64(fine % 5) - 2;
  const i64 at = i64(mark) + d;
  return at < 0 ? 0 : u64(at) > full ? full : u64(at);
}

void Avi(const std::vector<u8>& frame, u8 a, u8 b, u8 c) {
  const u32 fs = u32(frame.size());
  std::vector<u8> avih;
  for (u32 v : {40000u, 0u, 0u, 0x10u, u32(a & 1 ? 0xFFFFFFFFu : 2u), 0u, 1u, fs, 720u, 576u, 0u, 0u, 0u, 0u})
    Put32(avih, v);
  std::vector<u8> strh;
  strh.insert(strh.end(), {'v', 'i', 'd', 's', 'd', 'v', 's', 'd'});
  for (u32 v : {0u, 0u, 0u, 1u, 25u, 0u, 2u, fs, 0u, 0u, 0u, 0u}) Put32(strh, v);
  std::vector<u8> strl;
  Chunk(strl, "strh", strh, true);
  Chunk(strl, "strf", std::vector<u8>(16 + (b & 3), 1), !(a & 2));
  std::vector<u8> hdrl;
  Chunk(hdrl, "avih", avih, true);
  Chunk(hdrl, "LIST", List("strl", strl), true);
  Chunk(hdrl, "JUNK", std::vector<u8>(b & 7, 0), !(a & 2));
  std::vector<u8> movi, idx1;
  for (u32 n = 0; n < 2; ++n) {
    idx1.insert(idx1.end(), {'0', '0', 'd', 'c'});
    Put32(idx1, 0x10);
    Put32(idx1, (a & 4) && n == 1 ? 0xFFFFFFF0u : u32(4 + movi.size()));
    Put32(idx1, (a & 8) && n == 0 ? 0x7FFFFFFFu : fs);
    Chunk(movi, "00dc", frame, true);
  }
  std::vector<u8> riff;
  Chunk(riff, "LIST", List("hdrl", hdrl), true);
  Chunk(riff, "LIST", List("movi", movi), true);
  Chunk(riff, "idx1", idx1, true);
  std::vector<u8> file;
  Chunk(file, "RIFF", List("AVI ", riff), true);
  if (a & 16) file[file.size() - idx1.size() - 4 + 3] = 0x40;  // idx1 claims far more than the file
  const u64 idxAt = file.size() - idx1.size() - 8;
  file.resize(Cut(file.size(), {12, 20, 24, 100, idxAt - fs, idxAt, idxAt + 8, idxAt + 24, file.size()}, b, c));
  Input in{&file, 0};
  const DFF_READ_IO io{&in, ReadAt, file.size()};
  _DEF_DATADESCRIPTION_ d{};
  DFF_AVI_INDEX index{};
  const u8 dv = _DFF_AVI_WALK(&io, &d, &index);
  if (index.rows && index.count * sizeof(DFF_AVI_ROW) > MEM_GET_SIZE_PTR(index.rows)) std::abort();
  if (dv && d.mediaTimeScale > index.count) std::abort();
  for (u32 n = 0; n <= index.count; ++n) {
    u64 offset = 0;
    u32 bytes = 0;
    if (_DFF_AVI_ROW_AT(&index, n, file.size(), &offset, &bytes) && (offset + bytes > file.size() || bytes > kDV_FRAME_MAX))
      std::abort();
  }
  MEM_DISPOSE_PTR(&index.rows);
}

void Ldv(const std::vector<u8>& frame, u8 a, u8 b, u8 c) {
  const u32 fs = u32(frame.size());
  const u32 audio = (a & 1) ? 7680 : 6408;
  std::vector<u8> file(180, 0);
  std::memcpy(file.data(), "LEITCH", 6);
  file[12] = 60;
  const u32 count = (a & 2) ? 0 : (a & 4) ? 0xFFFFFFFFu : 2;
  std::memcpy(file.data() + 92, &count, 4);
  for (u32 n = 0; n < 2; ++n) {
    file.insert(file.end(), 60, 0);
    file.insert(file.end(), frame.begin(), frame.end());
    file.insert(file.end(), 60, 0);
    for (u32 i = 0; i < audio; ++i) file.push_back(u8(i * 7 + n));
  }
  file.resize(Cut(file.size(), {179, 180, 240, 240 + u64(fs), 300 + u64(fs), 300 + u64(fs) + audio, file.size()}, b, c));
  Input in{&file, 0};
  const DFF_READ_IO io{&in, ReadAt, file.size()};
  _DEF_DATADESCRIPTION_ d{};
  u8 complete = 0;
  if (!_DFF_LDV_DESCRIBE(&io, &d, &complete)) return;
  std::vector<u16> scratch(kDV_AUDIO_BYTES_MAX / 2);
  for (u64 n = 0; n < 2; ++n) {
    const u64 at = _DFF_LDV_VIDEO_AT(n, d.videoBytesPerFrame, d.audioBytesPerFrame);
    std::vector<u8> video = Slice(file, at, d.videoBytesPerFrame);
    std::vector<u8> pcm = Slice(file, at + d.videoBytesPerFrame + kDFF_LDV_FRAME_HEADER, d.audioBytesPerFrame);
    if (video.empty() || pcm.empty()) break;
    _DFF_LDV_PUT_AUDIO(video.data(), u32(video.size()), pcm.data(), u32(pcm.size()), &d, scratch.data());
  }
}

void Raw(const std::vector<u8>& frame, u8 a, u8 b, u8 c) {
  const u64 fs = frame.size();
  const u64 cut = Cut(fs, {0, 4, 12000, 120000, 144000, fs}, b, c);
  std::vector<u8> read(frame.begin(), frame.begin() + i64(cut));
  std::vector<u8> audio(kDV_AUDIO_BYTES_MAX);
  MEDIA_FRAME_METADATA m{};
  const u32 frameSize = (a & 1) ? 144000 : 120000;
  if (_DFF_DV_FRAME_AUDIO(read.data(), u32(read.size()), frameSize, &m, audio.data()) > kDV_AUDIO_BYTES_MAX)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  dvfuzz::Steer in{data, size};
  const u8 which = in.Next(), a = in.Next(), b = in.Next(), c = in.Next();
  const std::vector<u8> frame = dvfuzz::Frame(in);
  switch (which % 3) {
    case 0: Avi(frame, a, b, c); break;
    case 1: Ldv(frame, a, b, c); break;
    default: Raw(frame, a, b, c); break;
  }
  return 0;
}
