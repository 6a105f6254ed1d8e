// The DV demultiplexer and multiplexer on the default router, fed with DV25
// frames and PCM that ffmpeg made: the demultiplexer's audio against
// ffmpeg's decode frame by frame, its silenced video, outputs without
// destinations; the multiplexer's gathering across buffers, the 525/60
// five-frame sequence read back by ffmpeg, audio it must not take, the full
// queue, and the output's description.
#include "media/dv/dv.h"
#include "routing/audiort_fixture.h"
#include "routing/dvmux/dvmux.h"
#include "routing/routing_support.h"
#include "routing/sink_fixture.h"
#include "support/av_clip.h"

namespace gvrtest {
namespace {

// One encoded clip with its reference audio. pcm covers the whole clip, at 4 bytes per stereo
// sample, so a frame's audio is found by adding up the lengths of the frames before it.
struct DvClip {
  u32 frameSize = 0;
  std::vector<std::string> frames;
  std::string pcm;  // ffmpeg's decode, 16-bit little-endian stereo
  std::string path;
};

// One directory serves every test in the run, so files written into it need distinct names, as
// pal.dv, ntsc.dv and the muxed ones have.
const zktest::TempDir& Dir() {
  static zktest::TempDir dir;
  return dir;
}

// Made once: DV25 with a stereo 48 kHz tone, 12 frames.
const DvClip& Clip(bool ntsc) {
  // Indexed by the flag: 0 holds the 625/50 clip, 1 the 525/60 one. Non-empty frames mark an entry
  // as made, so a failed encode is tried again on the next call.
  static DvClip made[2];
  DvClip& c = made[ntsc];
  if (!c.frames.empty()) return c;
  c.path = Dir().str() + (ntsc ? "/ntsc.dv" : "/pal.dv");
  const std::string video = ntsc ? "testsrc=s=720x480:r=30000/1001" : "testsrc=s=720x576:r=25";
  // The lengths give 12 frames in both standards: 0.48 s at 25 frames per second, and 0.4004 s at
  // 30000/1001. The pixel format follows the standard too, 4:1:1 for 525/60 and 4:2:0 for 625/50.
  EXPECT_EQ(routingtest::Ffmpeg("-f lavfi -i " + video + " -f lavfi -i sine=f=440:r=48000 -t " + (ntsc ? "0.4004" : "0.48") + " -ac 2 -pix_fmt " +
                                (ntsc ? "yuv411p" : "yuv420p") + " -c:v dvvideo -f dv '" + c.path + "'"),
            0);
  const routingtest::Bytes file = routingtest::ReadFile(c.path);
  c.frameSize = ntsc ? kDV_FRAME_525 : kDV_FRAME_625;
  // Cuts the raw stream at fixed steps, since DV frames of one standard all have the same size. A
  // partial frame at the end would be left out.
  for (size_t at = 0; at + c.frameSize <= file.size(); at += c.frameSize)
    c.frames.emplace_back(reinterpret_cast<const char*>(file.data() + at), c.frameSize);
  c.pcm = zktest::Capture("ffmpeg -v error -i '" + c.path + "' -vn -f s16le -ac 2 -");
  return c;
}

// Reads the description out of the frame's own header, so it holds only what the frame itself
// says.
_DEF_DATADESCRIPTION_ FrameDescription(const std::string& frame) {
  _DEF_DATADESCRIPTION_ d{};
  DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(frame.data()), u32(frame.size()), &d);
  return d;
}

// The frame's own audio as the helpers read it.
std::string AudioOf(const std::string& frame, u32* samples = nullptr) {
  const _DEF_DATADESCRIPTION_ fd = FrameDescription(frame);
  _DEF_DATADESCRIPTION_ a{};
  // The sample count is known only after extraction, so the buffer starts at the largest size and
  // is then cut to the byte count reported in a.
  std::string out(kDV_AUDIO_BYTES_MAX, '\0');
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, reinterpret_cast<const u8*>(frame.data()), out.data(), nullptr, nullptr, &fd, &a);
  out.resize(a.audioBytesPerFrame);
  if (samples) *samples = a.samplesPerFrame;
  return out;
}

// Shared by the demultiplexer and multiplexer tests: sinks record what leaves a socket, and
// PushFrame feeds one, whether the bytes are DV or PCM.
class DvMuxTest : public AudioRtTest {
 protected:
  Sinks sinks;
  // The bytes travel in the buffer object, which is why the data pointer is null. The last step
  // gives up only this function's own reference. A null time makes an untimed push.
  static void PushFrame(GVR_SOCKET* out, const std::string& bytes, const u8* time = nullptr) {
    MEM_OBJ* b = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), u32(bytes.size()), 0);
    MEM_OBJ_SET_DATA(b, bytes.data(), u32(bytes.size()), 0);
    GVR_SOCKET_PUSH_DATA_WITH_METADATA(out, nullptr, u32(bytes.size()), 6, b, time, 0, nullptr, nullptr);
    MEM_OBJ_RELEASE(&b);
  }
};

TEST_F(DvMuxTest, TemplatesNameTheirSocketsInTheirOrder) {
  struct Case {
    u16 kind;
    const char* name;
    std::vector<std::pair<std::string, bool>> sockets;  // name prefix, output
  };
  // The socket order matters beyond this test: the others pick sockets by index, such as 1 for the
  // demultiplexer's audio output and 2 for the multiplexer's video input.
  const Case cases[] = {
      {MST_KIND_DV_DEMUX, "DV Demultiplexer", {{"DV Demux #", false}, {"DV Audio #", true}, {"DV Video #", true}}},
      {MST_KIND_DV_MUX, "DV Multiplexer", {{"DV Muxed #", true}, {"DV Audio Mux #", false}, {"DV Video Mux #", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MST_TRANSCODER_DESC t = Template(c.kind);
    // Template names are Pascal strings: the first byte is the length and the text follows it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.name + 1), t.name[0]), c.name);
    ASSERT_EQ(t.socketCount, c.sockets.size());
    for (size_t i = 0; i < c.sockets.size(); ++i) {
      EXPECT_EQ(Name(&t.sockets[i].desc), c.sockets[i].first + std::to_string(t.id));
      EXPECT_EQ(t.sockets[i].output, c.sockets[i].second ? 1 : 0);
    }
  }
}

// Every buffer carries its own frame's audio (NTSC frames alternate 1600
// and 1602 samples); the output is described once; video leaves silent.
TEST_F(DvMuxTest, DemultiplexerAudioIsFfmpegsFrameByFrameAndItsVideoIsSilent) {
  for (bool ntsc : {false, true}) {
    SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
    const DvClip& clip = Clip(ntsc);
    ASSERT_EQ(clip.frames.size(), 12u);
    const MST_TRANSCODER_DESC t = Template(MST_KIND_DV_DEMUX);
    GVR_SOCKET* source = Out(ntsc ? "NTSC Source" : "PAL Source", FOURCC("dv25"));
    ASSERT_EQ(Connect(source, t.sockets[0].socket), 1);
    Sink& audio = sinks.Listen(t.sockets[1].socket);
    Sink& video = sinks.Listen(t.sockets[2].socket);
    const _DEF_DATADESCRIPTION_ d = FrameDescription(clip.frames[0]);
    GVR_SOCKET_DESCRIBE_DATA(source, &d, 0);
    for (size_t i = 0; i < clip.frames.size(); ++i) {
      // Odd frames carry a time whose last byte is the frame index, even ones carry none. Both
      // outputs can then be checked for passing on a time and for not inventing one.
      const u8 time[8] = {0, 0, 0, 0, 0, 0, 0, u8(i)};
      PushFrame(source, clip.frames[i], i % 2 ? time : nullptr);
      Drain();
    }
    const auto heard = audio.Data();
    ASSERT_EQ(heard.size(), clip.frames.size());
    size_t at = 0;
    std::vector<u32> counts;
    for (size_t i = 0; i < heard.size(); ++i) {
      // Two channels of 16 bits make 4 bytes per sample.
      counts.push_back(u32(heard[i].data.size() / 4));
      // The offset grows by what was really received, so one wrong sample count also shifts the
      // comparison of every later frame.
      EXPECT_EQ(heard[i].data, clip.pcm.substr(at, heard[i].data.size())) << "frame " << i;
      at += heard[i].data.size();
      EXPECT_EQ(heard[i].timed, i % 2 == 1);
      if (heard[i].timed) {
        EXPECT_EQ(heard[i].time[7], u8(i));
      }
    }
    // Nothing may be missing at the end either: 12 PAL frames of 1920 samples come to 92160 bytes.
    EXPECT_EQ(at, clip.pcm.size());
    if (ntsc)
      EXPECT_EQ(counts, (std::vector<u32>{1600, 1602, 1602, 1602, 1602, 1600, 1602, 1602, 1602, 1602, 1600, 1602}));
    else
      EXPECT_EQ(counts, std::vector<u32>(12, 1920));
    const auto ad = audio.Descriptions();
    ASSERT_EQ(ad.size(), 1u);
    EXPECT_EQ(ad[0].format, FOURCC("radi"));
    EXPECT_EQ(ad[0].audioFormat, FOURCC("sowt"));
    EXPECT_EQ(ad[0].channels, 2);
    EXPECT_EQ(ad[0].sampleRate, u32(DEF_RATE_48K));
    // The description keeps the first frame's count, 1600 for NTSC, though later frames carry
    // 1602.
    EXPECT_EQ(ad[0].samplesPerFrame, ntsc ? 1600u : 1920u);
    const auto frames = video.Data();
    ASSERT_EQ(frames.size(), clip.frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      std::string silenced = clip.frames[i];
      DV_STD_SILENCE_AUDIO_SAMPLES(0, reinterpret_cast<u8*>(silenced.data()));
      // Proves that the source frame had audio to remove; without this the next check would also
      // pass on a clip that was silent from the start.
      EXPECT_NE(frames[i].data, clip.frames[i]);
      EXPECT_EQ(frames[i].data, silenced) << "frame " << i;
      EXPECT_EQ(frames[i].timed, i % 2 == 1);
    }
    ASSERT_FALSE(video.Descriptions().empty());
    EXPECT_EQ(video.Descriptions()[0].flags, 1u);
  }
}

TEST_F(DvMuxTest, DemultiplexerOutputWithoutDestinationsGetsNothing) {
  // Runs once with only the audio output connected and once with only the video output. 3 -
  // listened picks the other one: 1 gives 2, and 2 gives 1.
  for (int listened : {1, 2}) {
    SCOPED_TRACE(listened);
    const DvClip& clip = Clip(false);
    const MST_TRANSCODER_DESC t = Template(MST_KIND_DV_DEMUX);
    GVR_SOCKET* source = Out("Source " + std::to_string(listened), FOURCC("dv25"));
    ASSERT_EQ(Connect(source, t.sockets[0].socket), 1);
    GVR_SOCKET* heard = t.sockets[listened].socket;
    GVR_SOCKET* unheard = t.sockets[3 - listened].socket;
    Sink& sink = sinks.Listen(heard);
    const _DEF_DATADESCRIPTION_ d = FrameDescription(clip.frames[0]);
    GVR_SOCKET_DESCRIBE_DATA(source, &d, 0);
    for (int i = 0; i < 3; ++i) PushFrame(source, clip.frames[size_t(i)]);
    Drain();
    EXPECT_EQ(sink.Count(), 3u);
    EXPECT_EQ(unheard->received.load(), 0u);
    // A push shorter than the frame its header claims is no frame.
    PushFrame(source, clip.frames[0].substr(0, 130000));
    Drain();
    // A 625/50 frame is 144000 bytes, so the 130000 pushed are refused and the count stays at 3.
    EXPECT_EQ(sink.Count(), 3u);
  }
}

// Drives one multiplexer. Start must run first, as it sets the pointers that Video and Audio push
// to and that the tests read; both of these drain, so their effect is visible on return.
class DvMuxerTest : public DvMuxTest {
 protected:
  GVR_SOCKET* video = nullptr;
  GVR_SOCKET* audio = nullptr;
  Sink* out = nullptr;
  MST_DV_MUX_INSTANCE* mux = nullptr;
  void Start(const std::string& frame, const _DEF_DATADESCRIPTION_& audioDescription) {
    const MST_TRANSCODER_DESC t = Template(MST_KIND_DV_MUX);
    video = Out("Video Source", FOURCC("dv25"));
    audio = Out("Audio Source", FOURCC("radi"));
    ASSERT_EQ(Connect(video, t.sockets[2].socket), 1);
    ASSERT_EQ(Connect(audio, t.sockets[1].socket), 1);
    out = &sinks.Listen(t.sockets[0].socket);
    // The running instance is reached through its output socket, which lets tests check the
    // internal queue counts and offset.
    mux = static_cast<MST_DV_MUX_INSTANCE*>(MST_TRANSCODER_INSTANCE(InstanceOf(t.sockets[0].socket)));
    ASSERT_NE(mux, nullptr);
    const _DEF_DATADESCRIPTION_ d = FrameDescription(frame);
    GVR_SOCKET_DESCRIBE_DATA(video, &d, 0);
    GVR_SOCKET_DESCRIBE_DATA(audio, &audioDescription, 0);
  }
  void Video(const std::string& frame) {
    PushFrame(video, frame);
    Drain();
  }
  void Audio(const std::string& pcm) {
    PushFrame(audio, pcm);
    Drain();
  }
};

TEST_F(DvMuxerTest, AudioIsGatheredAcrossBuffersAndTheRestKeepsItsOffset) {
  const DvClip& clip = Clip(false);
  const std::string pcm = Sine(2, 3000, 12000);  // 12000 bytes
  Start(clip.frames[0], AudioDescription(2));
  Video(clip.frames[0]);
  Audio(pcm.substr(0, 3000));
  Audio(pcm.substr(3000, 3000));
  // 6000 bytes are less than the 7680 a 625/50 frame takes (1920 samples of 4 bytes), so the video
  // frame goes on waiting.
  EXPECT_EQ(out->Count(), 0u);
  Audio(pcm.substr(6000, 3000));
  ASSERT_EQ(out->Count(), 1u);
  // The frame used 3000 + 3000 + 1680 bytes. The third buffer stays queued with its last 1320
  // bytes unread.
  EXPECT_EQ(mux->audioOffset, 1680u);
  EXPECT_EQ(mux->audioCount, 1u);
  EXPECT_EQ(AudioOf(out->Data()[0].data), pcm.substr(0, 7680));
  // The next frame starts where the third buffer was left.
  Audio(pcm.substr(9000, 3000));
  Video(clip.frames[1]);
  EXPECT_EQ(out->Count(), 1u);  // 4320 bytes wait
  // 840 samples are 3360 bytes, which with the waiting 4320 make exactly 7680.
  Audio(Sine(2, 840, 5000));
  ASSERT_EQ(out->Count(), 2u);
  EXPECT_EQ(AudioOf(out->Data()[1].data).substr(0, 4320), pcm.substr(7680, 4320));
}

// Five 525/60 frames take 8008 samples, five 625/50 frames 9600; ffmpeg
// reads back what went in.
TEST_F(DvMuxerTest, FiveFramesTakeTheirSequenceAndFfmpegDecodesThemBack) {
  for (bool ntsc : {false, true}) {
    SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
    const DvClip& clip = Clip(ntsc);
    const u32 samples = ntsc ? 8008 : 9600;
    // Within a channel no value repeats before 20000 samples, and the channels differ by 1000, so
    // lost, shifted or swapped samples would show in the comparison.
    const std::string pcm = Pcm16(2, samples, [](u32 c, u32 i) { return i32((i * 7 + c * 1000) % 20000) - 10000; });
    Start(clip.frames[0], AudioDescription(2));
    // All five frames are queued before any audio comes, so each leaves as soon as enough bytes
    // have gathered.
    for (int i = 0; i < 5; ++i) Video(clip.frames[size_t(i)]);
    // Buffers that never match a frame's size: every frame is gathered.
    for (size_t at = 0; at < pcm.size(); at += 2000) Audio(pcm.substr(at, 2000));
    const auto frames = out->Data();
    ASSERT_EQ(frames.size(), 5u);
    std::vector<u32> counts;
    std::string file;
    for (const Got& g : frames) {
      u32 n = 0;
      AudioOf(g.data, &n);
      counts.push_back(n);
      file += g.data;
    }
    const std::vector<u32> want = ntsc ? std::vector<u32>{1600, 1602, 1602, 1602, 1602} : std::vector<u32>(5, 1920);
    EXPECT_EQ(counts, want);
    // The input was exactly five frames long, so no buffer may be left over.
    EXPECT_EQ(mux->audioCount, 0u);
    const std::string path = Dir().str() + (ntsc ? "/muxed-ntsc.dv" : "/muxed-pal.dv");
    routingtest::WriteFile(path, routingtest::Bytes(file.begin(), file.end()));
    EXPECT_EQ(zktest::Capture("ffmpeg -v error -i '" + path + "' -vn -f s16le -ac 2 -"), pcm);
    // Restarting the transcoders gives the second standard a new multiplexer with empty queues;
    // Start then fetches all pointers again.
    MST_KILL();
    ASSERT_EQ(MST_INIT(), 1);
  }
}

TEST_F(DvMuxerTest, AudioNotAt48kIsNeverMuxedAndFramesLeaveSilentOnceThirtyWait) {
  const DvClip& clip = Clip(false);
  _DEF_DATADESCRIPTION_ a = AudioDescription(2);
  a.sampleRate = DEF_RATE_44K1;
  Start(clip.frames[0], a);
  for (int i = 0; i < 5; ++i) Audio(Sine(2, 1920, 8000));
  for (int i = 0; i < 30; ++i) Video(clip.frames[size_t(i % 12)]);
  // Thirty frames fit in the queue, so nothing is forced out yet, although audio has arrived.
  EXPECT_EQ(out->Count(), 0u);
  // The 31st and 32nd frames each push out the oldest one, so clip frames 0 and 1 leave in order
  // and 30 remain.
  Video(clip.frames[0]);
  Video(clip.frames[1]);
  const auto frames = out->Data();
  ASSERT_EQ(frames.size(), 2u);
  std::string silenced = clip.frames[0];
  DV_STD_SILENCE_AUDIO_SAMPLES(0, reinterpret_cast<u8*>(silenced.data()));
  EXPECT_EQ(frames[0].data, silenced);
  EXPECT_EQ(AudioOf(frames[1].data), std::string(7680, '\0'));
  EXPECT_EQ(mux->videoCount, 30u);
  // Audio beyond 30 buffers is dropped.
  for (int i = 0; i < 40; ++i) Audio(Sine(2, 100, 8000));
  EXPECT_EQ(mux->audioCount, 30u);
}

// A consumer hears a changed description before the next data.
TEST_F(DvMuxerTest, TheFirstFrameDescribesTheOutputAndLaterOnesDoNot) {
  const DvClip& clip = Clip(false);
  Start(clip.frames[0], AudioDescription(2));
  // Describes the video input again with a name stored as a Pascal string in reserved2. Frames of
  // the clip leave that length at 0, which shows where an output description came from.
  auto named = [&](const char* name) {
    _DEF_DATADESCRIPTION_ v = FrameDescription(clip.frames[0]);
    v.reserved2[0] = u8(std::strlen(name));  // a name the frame itself does not give
    std::memcpy(v.reserved2 + 1, name, v.reserved2[0]);
    GVR_SOCKET_DESCRIBE_DATA(video, &v, 0);
    Drain();
  };
  named("Cam");
  Video(clip.frames[0]);
  Audio(Sine(2, 1920, 8000));
  ASSERT_EQ(out->Count(), 1u);
  auto d = out->Descriptions();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].reserved2[0], 0);  // the frame's own, not the video input's
  EXPECT_EQ(d[0].subFormat, FOURCC("sd50"));
  EXPECT_EQ(d[0].format, FOURCC("dv25"));
  named("Cam 2");
  // Three more frames follow the renaming but add only one description, so the total is two.
  for (int i = 1; i < 4; ++i) {
    Video(clip.frames[size_t(i)]);
    Audio(Sine(2, 1920, 8000));
  }
  ASSERT_EQ(out->Count(), 4u);
  d = out->Descriptions();
  ASSERT_EQ(d.size(), 2u);
  // The length of "Cam 2": this description came from the video input, not from a frame.
  EXPECT_EQ(d[1].reserved2[0], 5);
}

}  // namespace
}  // namespace gvrtest
