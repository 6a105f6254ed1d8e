// The long-GOP mode of the codec sessions on real movies: an owner that
// answers the decoder's sample requests from the movie's samples by number,
// every picture compared with ffmpeg's decode of the same frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media/qtcodec/qtcodec.h"
#include "media/qtcodec/qtcodec_lg.h"
#include "platform/movie/model.h"
#include "longgop_support.h"
#include "qtcodec_support.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace {

using qtcodectest::QtCodecTest;

std::string Md5(const u8* p, size_t n) {
  u8 d[16];
  av_md5_sum(d, p, n);
  char s[33];
  for (int i = 0; i < 16; ++i) std::snprintf(s + 2 * i, 3, "%02x", d[i]);
  return s;
}

// ffmpeg's md5 of every frame in display order, as packed pixels of a format.
std::vector<std::string> FrameMd5(const std::string& path, const char* pixFmt) {
  std::istringstream in(zktest::Capture("ffmpeg -v error -i '" + path + "' -vsync passthrough -f framemd5 -pix_fmt " +
                                        pixFmt + " -"));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 2));
  }
  return out;
}

// Big-endian helpers for the atom edit below.
u32 Get32(const std::string& s, size_t at) {
  return u32(u8(s[at])) << 24 | u32(u8(s[at + 1])) << 16 | u32(u8(s[at + 2])) << 8 | u8(s[at + 3]);
}
void Put32(std::string& s, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
}

// Adds an 'sdtp' table to a movie whose 'moov' is last in the file (ffmpeg
// writes none): for H.264 each sample's "is depended on" from its slice's
// nal_ref_idc, as an encoder that marks disposable frames would write it.
bool AddSdtp(const std::string& path, const zktest::AvClip& clip) {
  std::string file = zktest::Capture("cat '" + path + "'");
  std::string table(4, '\0');  // version, flags
  for (const auto& p : clip.packets) {
    int nri = 3;
    for (size_t at = 0; at + 5 <= p.data.size();) {
      const size_t n = size_t(p.data[at]) << 24 | size_t(p.data[at + 1]) << 16 | size_t(p.data[at + 2]) << 8 | p.data[at + 3];
      const int type = p.data[at + 4] & 31;
      if (type == 1 || type == 5) {
        nri = p.data[at + 4] >> 5 & 3;
        break;
      }
      at += 4 + n;
    }
    table += char((p.key ? 2 : 1) << 4 | (nri ? 1 : 2) << 2);
  }
  const std::string sdtp = std::string("\0\0\0\0sdtp", 8) + table;
  // The path of atoms down to 'stbl', each grown by the new atom.
  std::vector<size_t> parents;
  size_t at = 0, end = file.size();
  for (const char* name : {"moov", "trak", "mdia", "minf", "stbl"}) {
    bool found = false;
    while (at + 8 <= end) {
      const u32 size = Get32(file, at);
      if (size < 8 || at + size > end) return false;
      if (file.compare(at + 4, 4, name) == 0) {
        parents.push_back(at);
        end = at + size;
        at += 8;
        found = true;
        break;
      }
      at += size;
    }
    if (!found) return false;
  }
  if (parents.front() + Get32(file, parents.front()) != file.size()) return false;  // 'moov' is not last
  std::string atom = sdtp;
  Put32(atom, 0, u32(atom.size()));
  file.insert(end, atom);
  for (size_t p : parents) Put32(file, p, Get32(file, p) + u32(atom.size()));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  std::fclose(f);
  return ok;
}

// The owner of a long-GOP session: answers message 22 from the movie's
// samples, keeps the pictures of message 21 and releases their frames.
struct Owner {
  MOVIE_MODEL* movie = nullptr;
  size_t track = 0;
  _ZK_QT_ENCDEC_SESSION_* session = nullptr;
  std::mutex lock;
  std::condition_variable done;
  struct Answer {
    i32 status;
    u64 sample;
    std::string md5;
  };
  std::map<uintptr_t, Answer> answers;  // by caller record
  std::map<MEM_OBJ*, int> inputDone;    // message 20s per frame object
  std::map<uintptr_t, int> decodedMessages;
  size_t dataRequests = 0;
  bool defer = false;
  std::vector<std::pair<MEM_OBJ*, u64>> deferred;
  bool releaseBeforeFirst20 = false;

  static u8 Proc(_ZK_QT_ENCDEC_SESSION_* s, u32 message, i32 status, _ZK_QT_ENCDEC_FRAME_INFO_* info, ZKGDI*,
                 PB_BUFFER* pb, uintptr_t user, void* caller, MEM_OBJ* frame, u64 sampleNumber) {
    Owner* o = reinterpret_cast<Owner*>(user);
    if (message == ZK_QT_MSG_LG_REQUEST) {
      {
        std::lock_guard<std::mutex> hold(o->lock);
        ++o->dataRequests;
        if (o->defer) {
          o->deferred.push_back({frame, sampleNumber});
          return 1;
        }
      }
      o->Push(frame, sampleNumber);
      return 1;
    }
    if (message == ZK_QT_MSG_INPUT_DONE) {
      std::lock_guard<std::mutex> hold(o->lock);
      ++o->inputDone[frame];
      return 1;
    }
    if (message != ZK_QT_MSG_DECODED) return 0;
    Answer a{status, info ? info->metadata.sampleNumber : 0, {}};
    if (pb) {
      PB_LOCK_BASE(pb, 1);
      const size_t packed = PB_FORMAT_ROW_BYTES(PB_GET_FORMAT(pb), PB_GET_WIDTH(pb));
      std::vector<u8> pixels;
      const u8* base = static_cast<const u8*>(PB_GET_BASE(pb));
      for (size_t y = 0; y < PB_GET_HEIGHT(pb); ++y)
        pixels.insert(pixels.end(), base + y * PB_GET_ROW_BYTES(pb), base + y * PB_GET_ROW_BYTES(pb) + packed);
      PB_UNLOCK_BASE(pb, 1);
      a.md5 = Md5(pixels.data(), pixels.size());
    }
    {
      std::lock_guard<std::mutex> hold(o->lock);
      // Message 20 comes first; it is the one that frees the frame's input.
      EXPECT_EQ(o->inputDone[frame], 1) << "message 20 before 21";
      o->answers[reinterpret_cast<uintptr_t>(caller)] = a;
      ++o->decodedMessages[reinterpret_cast<uintptr_t>(caller)];
    }
    MEM_OBJ* object = frame;
    EXPECT_EQ(ZK_QT_DEC_RELEASE_FRAME(s, &frame), 1);
    {
      // The release brings the second message 20, which finds nothing left.
      std::lock_guard<std::mutex> hold(o->lock);
      EXPECT_EQ(o->inputDone[object], 2);
      o->inputDone.erase(object);  // the pool gives the object out again
    }
    o->done.notify_all();
    return 1;
  }
  void Push(MEM_OBJ* frame, u64 n) {
    std::vector<u8> bytes;
    longgoptest::PushSample(movie, track, frame, n, &bytes);
  }
  // Asks for one sample's picture; false when none came within 20 s.
  bool Request(u64 n, uintptr_t caller) {
    const _ZK_QT_ENCDEC_FRAME_INFO_ info = longgoptest::RequestInfo(movie->tracks[track].media, n);
    const u8 dummy = 0;
    if (ZK_QT_DEC_DECODE(session, &dummy, 1, reinterpret_cast<void*>(caller), &info) != 1) return false;
    std::unique_lock<std::mutex> hold(lock);
    return done.wait_for(hold, std::chrono::seconds(20), [&] { return answers.count(caller) != 0; });
  }
};

class QtCodecLongGopTest : public QtCodecTest {
 protected:
  struct Movie {
    std::string path;
    std::vector<std::string> md5;  // ffmpeg's, display order
    std::vector<u32> displayIndex;  // by sample number - 1
  };
  void Open(Movie& m, Owner& o, u32 flags = 0) {
    ASSERT_EQ(MOVIE_MODEL_OPEN(m.path, &o.movie), MOVIE_OK);
    o.track = 0;
    const MOVIE_MEDIA& media = o.movie->tracks[0].media;
    std::vector<std::pair<i64, u32>> order;
    for (size_t i = 0; i < media.samples.size(); ++i)
      order.push_back({media.samples[i].decodeTime + media.samples[i].displayOffset, u32(i)});
    std::sort(order.begin(), order.end());
    m.displayIndex.assign(order.size(), 0);
    for (size_t k = 0; k < order.size(); ++k) m.displayIndex[order[k].second] = u32(k);
    m.md5 = FrameMd5(m.path, "uyvy422");
    ASSERT_EQ(m.md5.size(), media.samples.size());
    const zktest::AvClip clip = zktest::ReadClip(m.path);
    const _DEF_DATADESCRIPTION_ d = qtcodectest::Describe(clip);
    o.session = ZK_QT_DEC_SETUP(&d, flags, Owner::Proc, reinterpret_cast<uintptr_t>(&o));
    ASSERT_NE(o.session, nullptr);
    ASSERT_EQ(o.session->mode, u32(ZK_QT_MODE_LONG_GOP));
  }
  void Close(Owner& o) {
    ZK_QT_DEC_DISPOSE(&o.session);
    MOVIE_MODEL_CLOSE(&o.movie);
  }
  // Requests a list of samples; each picture must be ffmpeg's of that frame.
  void Check(Movie& m, Owner& o, const std::vector<u32>& samples, uintptr_t& caller) {
    for (u32 n : samples) {
      SCOPED_TRACE("sample " + std::to_string(n));
      ++caller;
      ASSERT_TRUE(o.Request(n, caller));
      std::lock_guard<std::mutex> hold(o.lock);
      const Owner::Answer& a = o.answers[caller];
      ASSERT_EQ(a.status, 0);
      EXPECT_EQ(a.sample, n);
      EXPECT_EQ(a.md5, m.md5[m.displayIndex[n - 1]]);
    }
  }
  Movie Make(const std::string& name, const std::string& args, int frames) {
    Movie m;
    m.path = dir.str() + "/" + name;
    EXPECT_EQ(zktest::RunShell("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                               std::to_string(frames) + " " + args + " '" + m.path + "'"),
              0);
    return m;
  }
};

TEST_F(QtCodecLongGopTest, RandomReverseAndSingleStepRequestsGiveTheFramesAsked) {
  struct Case {
    const char* name;
    std::string args;
    u32 sampleFlagsB;  // how many samples the movie flags B
    bool sdtp;
  };
  const Case cases[] = {
      // MPEG-2, GOP 12 with 2 B frames, open GOPs: the analyser tells the B frames.
      {"m2v.mov", "-c:v mpeg2video -g 12 -bf 2 -tag:v xd5c", 0, false},
      // H.264 with a B pyramid; 'sdtp' added so that its leaf B frames are skipped.
      {"h264.mov", "-c:v libx264 -g 24 -bf 3 -pix_fmt yuv420p", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Movie m = Make(c.name, c.args, 60);
    if (c.sdtp) {
      ASSERT_TRUE(AddSdtp(m.path, zktest::ReadClip(m.path)));
    }
    Owner o;
    ASSERT_NO_FATAL_FAILURE(Open(m, o));
    const u32 count = u32(o.movie->tracks[0].media.samples.size());
    u32 flaggedB = 0;
    for (const MOVIE_SAMPLE& s : o.movie->tracks[0].media.samples) flaggedB += s.flags == 0x08000001;
    EXPECT_EQ(flaggedB > 0, c.sampleFlagsB > 0);
    uintptr_t caller = 0;
    // Random.
    std::mt19937 random(7);
    std::vector<u32> samples;
    for (int i = 0; i < 25; ++i) samples.push_back(1 + random() % count);
    ASSERT_NO_FATAL_FAILURE(Check(m, o, samples, caller));
    // Reverse single steps from the end: the decoded cache serves most.
    samples.clear();
    for (u32 n = count; n > count - 30; --n) samples.push_back(n);
    o.dataRequests = 0;
    ASSERT_NO_FATAL_FAILURE(Check(m, o, samples, caller));
    EXPECT_LT(o.dataRequests, samples.size() * 4) << "reverse steps decode a GOP a frame";
    // Forward single steps from the start.
    samples.clear();
    for (u32 n = 1; n <= 30; ++n) samples.push_back(n);
    o.dataRequests = 0;
    ASSERT_NO_FATAL_FAILURE(Check(m, o, samples, caller));
    EXPECT_LE(o.dataRequests, samples.size() * 2);
    // The same frame again: from the cache, no sample asked for.
    o.dataRequests = 0;
    ASSERT_NO_FATAL_FAILURE(Check(m, o, {30}, caller));
    EXPECT_EQ(o.dataRequests, 0u);
    // Every frame answered once.
    for (const auto& [rec, n] : o.decodedMessages) EXPECT_EQ(n, 1) << rec;
    Close(o);
  }
}

TEST_F(QtCodecLongGopTest, KilledMidWalkEveryRequestComesBackOnceWithoutAPicture) {
  Movie m = Make("kill.mov", "-c:v mpeg2video -g 12 -bf 2 -tag:v xd5c", 24);
  Owner o;
  ASSERT_NO_FATAL_FAILURE(Open(m, o));
  o.defer = true;
  const MOVIE_MEDIA& media = o.movie->tracks[0].media;
  for (uintptr_t caller = 1; caller <= 3; ++caller) {
    const _ZK_QT_ENCDEC_FRAME_INFO_ info = longgoptest::RequestInfo(media, 8 + caller);
    const u8 dummy = 0;
    ASSERT_EQ(ZK_QT_DEC_DECODE(o.session, &dummy, 1, reinterpret_cast<void*>(caller), &info), 1);
  }
  // The first request walks back; answer its first few samples, then cancel.
  for (int i = 0; i < 3; ++i) {
    std::pair<MEM_OBJ*, u64> next;
    {
      std::lock_guard<std::mutex> hold(o.lock);
      ASSERT_FALSE(o.deferred.empty());
      next = o.deferred.back();
      o.deferred.clear();
    }
    o.Push(next.first, next.second);
  }
  static_cast<ZK_QT_DEC_LG*>(o.session->longGop)->KillPendingAndQueue();
  {
    std::lock_guard<std::mutex> hold(o.lock);
    for (uintptr_t caller = 1; caller <= 3; ++caller) {
      ASSERT_EQ(o.decodedMessages[caller], 1) << caller;
      EXPECT_EQ(o.answers[caller].status, -1);
      EXPECT_TRUE(o.answers[caller].md5.empty());
    }
  }
  // A request after the cancel is served normally.
  o.defer = false;
  uintptr_t caller = 10;
  ASSERT_NO_FATAL_FAILURE(Check(m, o, {5}, caller));
  Close(o);
}

}  // namespace
