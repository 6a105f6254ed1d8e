// The KONA worker on the stepped card clock: playout of callback frames
// (pre-roll, cadence, RP188, VITC, captions, frame modes, restarts, sync
// switches) checked against the kit's output records, and capture of a
// generated input (waiting, start, discontinuities, signal loss, timecodes).
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "capture/kona/kona.h"
#include "kona_support.h"

namespace {

// Puts odd parity in bit 7, whatever the caller had there: 'H' is 0x48 with two ones and becomes
// 0xC8, while 0x2C already has three and stays as it is.
u8 Odd(u8 b) {
  b &= 0x7F;
  return u8(b | (__builtin_popcount(b) % 2 ? 0 : 0x80));
}

std::string Tc(SMPTERec t) {
  char s[16];
  std::snprintf(s, sizeof s, "%02u:%02u:%02u:%02u", SMPTE_HOURS(t), SMPTE_MINUTES(t), SMPTE_SECONDS(t), SMPTE_FRAMES(t));
  return s;
}

// --- A playout source ----------------------------------------------------------------------------
struct Source {
  // Guards the fields against the worker, which runs PlayoutSource on its own thread.
  std::mutex m;
  std::vector<u8> picture;
  std::vector<u32> samples{1602};  // per call, cycling
  u32 channels = 8;
  std::vector<u8> modes{0};        // per call, cycling
  // A half-open range of call numbers that return null. With both ends at ~0u no call number can
  // fall inside.
  u32 nullFrom = ~0u, nullTo = ~0u;
  MEDIA_CAPTION_RECORD captions{};
  u32 fps = 30;
  // Atomic, so that a test can poll it without taking the mutex.
  std::atomic<u32> calls{0};
  // Runs on across calls and starts at 1. A skipped or repeated sample therefore shows in the
  // output, and a 0 there can only be silence.
  i32 next = 1;  // the next audio sample value
  std::vector<SMPTERec> sent;
  // A member rather than a local, because the worker reads the samples through the returned
  // pointer after the callback has ended. The next call overwrites them.
  std::vector<i32> audio;
};
Source gSource;

// The timecode follows from the call number alone: call 35 at 30 frames gives 10:00:01:05. The
// minutes stay 0, so the value repeats after 60 seconds.
SMPTERec TcOf(u32 i, u32 fps) { return SMPTE_MAKE(10, 0, (i / fps) % 60, i % fps); }

// Hands out one frame built from gSource and its call number: picture, numbered audio, timecode,
// mode and captions. Picture size, sample counts and modes can be changed by a test, which must do
// so before the calls that should see them.
void* PlayoutSource(void*, u32* bytes, u32, void** audio, u32* audioBytes, SMPTERec* tc, u8* mode,
                    _AJA_CNTRL_MD_* md) {
  Source& s = gSource;
  std::lock_guard<std::mutex> lock(s.m);
  const u32 i = s.calls;
  // A null call still counts, so the timecode moves on, but it uses up no sample numbers: the
  // audio resumes where it stopped.
  if (i >= s.nullFrom && i < s.nullTo) {
    ++s.calls;
    return nullptr;
  }
  const u32 n = s.samples[i % s.samples.size()];
  s.audio.assign(size_t(n) * s.channels, 0);
  // All channels of a sample carry the same number, which is why Sample needs to look at the first
  // channel only.
  for (u32 k = 0; k < n; ++k, ++s.next)
    for (u32 c = 0; c < s.channels; ++c) s.audio[k * s.channels + c] = s.next;
  *audio = s.audio.data();
  *audioBytes = n * s.channels * 4;
  *tc = TcOf(i, s.fps);
  *mode = s.modes[i % s.modes.size()];
  md->frame.caption = s.captions;
  *bytes = u32(s.picture.size());
  s.sent.push_back(*tc);
  ++s.calls;
  return s.picture.data();
}

std::vector<u8> Picture(u32 width, u32 lines) {
  std::vector<u8> p(size_t(width) * 2 * lines);
  for (u32 l = 0; l < lines; ++l)
    for (u32 x = 0; x < width; ++x) {
      p[(size_t(l) * width + x) * 2] = 0x80;
      p[(size_t(l) * width + x) * 2 + 1] = u8(16 + (l * 7 + x) % 200);
    }
  return p;
}

// Reads channel 0 of sample i from the card's raw bytes. The copy avoids an unaligned read.
i32 Sample(const std::vector<u8>& audio, u32 i, u32 channels) {
  i32 v;
  std::memcpy(&v, &audio[size_t(i) * channels * 4], 4);
  return v;
}

// The independent decoder's answer for lines of a card frame.
std::string DecodeLines(const std::string& path, const std::vector<u8>& frame, const std::string& args) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // decoder opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
  const std::string cmd = "python3 " ZK_TEST_PEERS_DIR "/line_decoder.py " + path + " " + args;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  // If the command could not be started, the result stays empty and the caller's comparison fails.
  if (p) pclose(p);
  return out;
}

// --- A capture sink ------------------------------------------------------------------------------
struct Frame {
  u32 pictureBytes, audioBytes;
  SMPTERec tcIn;
  _AJA_CNTRL_MD_ md;
};
struct Sink {
  std::mutex m;
  std::vector<Frame> frames;
  std::vector<u32> states;
  // When set, CaptureSink asks the worker to carry on over a discontinuity.
  u16 keepRunning = 0;
  // A valid value here is returned to the worker in place of the timecode it passed in.
  SMPTERec setTimecode = SMPTE_INVALID;
};
Sink gSink;

// The frame is recorded before keepRunning and the timecode are changed, so tcIn and md show what
// the worker delivered and not the sink's own answer.
void* CaptureSink(void*, u32* bytes, u32, void**, u32* audioBytes, SMPTERec* tc, u8*, _AJA_CNTRL_MD_* md) {
  std::lock_guard<std::mutex> lock(gSink.m);
  gSink.frames.push_back({*bytes, *audioBytes, *tc, *md});
  if (gSink.keepRunning) md->keepRunning = 1;
  if (gSink.setTimecode != SMPTE_INVALID) *tc = gSink.setTimecode;
  return nullptr;
}

void CaptureStatus(u32 state, u32, u32, u32) {
  std::lock_guard<std::mutex> lock(gSink.m);
  gSink.states.push_back(state);
}

}  // namespace

class KonaPlayout : public KonaTest {
 protected:
  void SetUp() override {
    KonaTest::SetUp();
    // gSource is shared by the tests and must be reset here. The picture is 486 lines high, so
    // tests on other formats replace it. The tests that loop over cases call SetUp again to get a
    // fresh source and a fresh start of the layer.
    Source& s = gSource;
    std::lock_guard<std::mutex> lock(s.m);
    s.picture = Picture(720, 486);
    s.samples = {1602};
    s.modes = {0};
    s.nullFrom = s.nullTo = ~0u;
    s.captions = {};
    s.fps = 30;
    s.calls = 0;
    s.next = 1;
    s.sent.clear();
  }
  // Sets the options before the open and returns once the worker has parked. By then the pre-roll
  // has already called the source, so picture, samples and modes for the first frames have to be
  // in place beforehand.
  _AJA_CNTRL_CHANNEL_* Play(u32 vf, u32 options, u32 fbf = 1) {
    gGLOBALKONASETUP.options = options;
    _AJA_CNTRL_CHANNEL_* ch = Open(0, 0, 1, fbf, vf, PlayoutSource, 0);
    EXPECT_TRUE(ch);
    Run();
    return ch;
  }
};

TEST_F(KonaPlayout, CallbackFramesLeaveWithCadenceTimecodeVitcAndCaptions) {
  gSource.samples = {1601, 1602};
  gSource.captions = {{Odd('H'), Odd('i')}, {Odd(0x14), Odd(0x2C)}, MEDIA_CAPTION_FIELD1 | MEDIA_CAPTION_FIELD2};
  Play(32, AJA_OPTION_TALL_PLAYOUT);
  // Pre-roll: three frames went to the card before AutoCirculate started.
  EXPECT_EQ(gSource.calls.load(), 3u);
  EXPECT_EQ(KONA_SIM_GET_BOARD(0).autoCirculateStarts[0], 1u);
  EXPECT_EQ(KONA_SIM_GET_BOARD(0).geometry, u32(NTV2_GEOMETRY_525_TALL));
  EXPECT_TRUE(KONA_SIM_OUTPUT_RECORDS(0, 1).empty());
  // Two fields make one frame here, so this is 40 frames of output.
  Step(2 * 40, 32);
  const auto records = KONA_SIM_OUTPUT_RECORDS(0, 1);
  ASSERT_GE(records.size(), 39u);
  std::vector<i32> stream;
  for (size_t k = 0; k < records.size(); ++k) {
    const KONA_SIM_OUTPUT_RECORD& r = records[k];
    SCOPED_TRACE(k);
    ASSERT_FALSE(r.dropped);
    // The output cycles through four card frames: record 5 was played from frame 1.
    EXPECT_EQ(r.frame, k % 4);
    // The expected count comes from the card kit's own cadence function and not from the 1601 or
    // 1602 samples the callback returned.
    EXPECT_EQ(r.audioSamples, GetAudioSamplesPerFrame(4, NTV2_AUDIO_48K, u32(k), false));
    CRP188 t;
    t.SetRP188(r.rp188, 4);
    // Record k must carry the timecode of call k, in RP188 and in both VITC fields, which ties
    // every output frame to the call that made it.
    const SMPTERec want = TcOf(u32(k), 30);
    EXPECT_EQ(r.rp188.DBB, 1u);
    EXPECT_EQ(SMPTE_MAKE(t.GetRP188Hrs(), t.GetRP188Mins(), t.GetRP188Secs(), t.GetRP188Frms()), want);
    EXPECT_EQ(r.vitc1, Tc(want));
    EXPECT_EQ(r.vitc2, Tc(want));
    EXPECT_EQ(r.captionsValid, 3);
    EXPECT_EQ(r.captions[0], Odd('H'));
    EXPECT_EQ(r.captions[3], Odd(0x2C));
    if (!r.audio.empty())
      for (u32 i = 0; i < r.audioSamples; ++i) stream.push_back(Sample(r.audio, i, 8));
  }
  // The cadence repeats or carries one sample at a time; nothing is silent
  // and nothing the callback returned is skipped.
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(stream[0], 1);
  // The source averages 1601.5 samples a call, while 29.97 frames at 48 kHz need 1601.6, so over
  // ten frames one sample is short and has to be repeated. A step of 2 would mean lost audio, and
  // a fall to 0 silence.
  for (size_t i = 1; i < stream.size(); ++i) ASSERT_TRUE(stream[i] == stream[i - 1] || stream[i] == stream[i - 1] + 1) << i;

  // The frame log holds the same records line by line.
  std::ifstream log(tree / "board0-channel1.log");
  std::string line;
  for (size_t k = 0; k < records.size(); ++k) {
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_EQ(line, KONA_SIM_RECORD_LINE(records[k]));
  }

  // An independent decoder reads the VBI and caption lines of a card frame.
  const std::string frame = tree / "frame.raw";
  // Record 5 comes from call 5, so its timecode is 10:00:00:05.
  const std::string tc = Tc(TcOf(5, 30));
  EXPECT_EQ(DecodeLines(frame, records[5].picture, "vitc 9 13 10 14 16"),
            "9 " + tc + " 1 0\n13 " + tc + " 1 0\n10 " + tc + " 1 1\n14 " + tc + " 1 1\n16 none\n");
  char cc[64];
  std::snprintf(cc, sizeof cc, "23 %02x %02x\n24 %02x %02x\n25 none\n", Odd('H'), Odd('i'), Odd(0x14), Odd(0x2C));
  EXPECT_EQ(DecodeLines(frame, records[5].picture, "cc 23 24 25"), cc);
}

TEST_F(KonaPlayout, VitcOf625LeavesOnItsFourLines) {
  // Picture and rate are changed ahead of Play, because the pre-roll already takes frames from the
  // source.
  gSource.picture = Picture(720, 576);
  gSource.fps = 25;
  Play(33, AJA_OPTION_TALL_PLAYOUT);
  Step(2 * 10, 33);
  const auto records = KONA_SIM_OUTPUT_RECORDS(0, 1);
  ASSERT_GE(records.size(), 8u);
  const std::string tc = Tc(TcOf(7, 25));
  EXPECT_EQ(records[7].vitc1, tc);
  // SetUp left the captions empty, so no field may be marked valid.
  EXPECT_EQ(records[7].captionsValid, 0);
  EXPECT_EQ(DecodeLines(tree / "frame.raw", records[7].picture, "vitc 14 18 15 19 9"),
            "14 " + tc + " 0 0\n18 " + tc + " 0 0\n15 " + tc + " 0 1\n19 " + tc + " 0 1\n9 none\n");
}

TEST_F(KonaPlayout, AudioTheCallbackDidNotReturnIsSilence) {
  struct Case {
    u32 vf, returned;
    u32 want, fromCallback;  // samples of the first frame, of them from the callback
  };
  // Too little audio is filled with zeros and too much is cut at 1920. In the last case the
  // cadence repeats a sample once before the silence, so 1000 returned samples cover 1001 of the
  // 1602.
  for (const Case c : {Case{33, 1920, 1920, 1920}, Case{33, 1000, 1920, 1000}, Case{33, 2500, 1920, 1920},
                       Case{32, 1000, 1602, 1001}}) {
    CloseAll();
    Start({{BOARD_ID_KONA3}});
    SetUp();
    gSource.samples = {c.returned};
    gSource.picture = Picture(720, c.vf == 33 ? 576 : 486);
    Play(c.vf, 0);
    Step(8, c.vf);
    const auto records = KONA_SIM_OUTPUT_RECORDS(0, 1);
    ASSERT_FALSE(records.empty());
    const KONA_SIM_OUTPUT_RECORD& r = records[0];
    SCOPED_TRACE(std::to_string(c.vf) + "/" + std::to_string(c.returned));
    EXPECT_EQ(r.audioSamples, c.want);
    for (u32 i = 0; i < c.want; ++i) {
      const i32 v = Sample(r.audio, i, 8);
      // Sample i carries the number i + 1. The minimum covers the repeated one: with 1000
      // returned, index 1000 must again read 1000, and index 1001 must read 0.
      if (i < c.fromCallback) ASSERT_EQ(v, i32(std::min(i + 1, c.returned))) << i;
      else ASSERT_EQ(v, 0) << i;
    }
  }
}

TEST_F(KonaPlayout, AShortPictureIsNeverReadPastItsEnd) {
  // 144000 bytes where the card frame has 829440, with the size reported truthfully through the
  // callback.
  gSource.picture = Picture(720, 100);  // the card wants 576 lines
  Play(33, 0);
  Step(6, 33);
  const auto records = KONA_SIM_OUTPUT_RECORDS(0, 1);
  ASSERT_FALSE(records.empty());
  const std::vector<u8>& f = records[0].picture;
  ASSERT_EQ(f.size(), 1440u * 576);
  EXPECT_EQ(std::memcmp(f.data(), gSource.picture.data(), gSource.picture.size()), 0);
  // What the callback did not supply must be black, in byte pairs of 0x80 and 0x10.
  for (size_t i = gSource.picture.size(); i < f.size(); i += 2) ASSERT_TRUE(f[i] == 0x80 && f[i + 1] == 0x10) << i;
}

TEST_F(KonaPlayout, FrameModesShapeTheFieldsAndAreIgnoredAtDoubleRate) {
  // The card frame of each mode on one picture whose lines carry their number.
  _AJA_CNTRL_BOARD_ card{};
  card.videoFormat = 32;
  card.frameBufferFormat = 1;
  std::vector<u8> picture(486 * 1440), frame(486 * 1440);
  // The line number goes into the first four bytes of its line, so the copy shows where each card
  // line came from.
  for (u32 l = 0; l < 486; ++l) std::memcpy(&picture[l * 1440], &l, 4);
  struct Case {
    u8 mode;
    std::array<u32, 4> lines;  // the source of card lines 0-3; ~0: untouched
  };
  // Mode 0 copies straight, 1 swaps the lines of each pair, 2 and 4 double the even line, 3
  // doubles the odd one, and 5 writes nothing.
  for (const Case c : {Case{0, {0, 1, 2, 3}}, Case{1, {1, 0, 3, 2}}, Case{2, {0, 0, 2, 2}}, Case{3, {1, 1, 3, 3}},
                       Case{4, {0, 0, 2, 2}}, Case{5, {~0u, ~0u, ~0u, ~0u}}}) {
    // Refilled for each case, so a line that the copy leaves alone reads 0xEEEEEEEE and not the
    // result of the previous mode.
    std::fill(frame.begin(), frame.end(), 0xEE);
    AJA_CNTRL_COPY_LINES(&card, 0, picture.data(), frame.data(), c.mode, nullptr, nullptr, nullptr, nullptr);
    for (u32 l = 0; l < 4; ++l) {
      u32 v;
      std::memcpy(&v, &frame[l * 1440], 4);
      EXPECT_EQ(v, c.lines[l] == ~0u ? 0xEEEEEEEEu : c.lines[l]) << int(c.mode) << " line " << l;
    }
  }
  // Mode 3 from the callback: the second field on 625 lines, nothing on 720p.
  struct Worker {
    u32 vf, width, lines;
    bool unchanged;
  };
  // The same mode through the whole worker: an unchanged hash means that the picture passed as it
  // was. That must hold for both 720-line formats and must not hold for 625 lines.
  for (const Worker w : {Worker{33, 720, 576, false}, Worker{17, 1280, 720, true}, Worker{4, 1280, 720, true}}) {
    CloseAll();
    Start({{BOARD_ID_KONA3}});
    SetUp();
    gSource.picture = Picture(w.width, w.lines);
    gSource.modes = {3};
    Play(w.vf, 0);
    Step(4, w.vf);
    const auto records = KONA_SIM_OUTPUT_RECORDS(0, 1);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].hash == KONA_SIM_HASH(gSource.picture.data(), gSource.picture.size()), w.unchanged) << w.vf;
  }
}

TEST_F(KonaPlayout, ModeFourPassesTheInputThroughOnceAndBack) {
  gSource.modes = std::vector<u8>(30, 0);
  for (u32 i = 10; i < 20; ++i) gSource.modes[i] = 4;
  // The mode list is used cyclically. Without the padding to 1000 entries, call 40 would start
  // mode 4 a second time.
  gSource.modes.resize(1000, 0);
  Play(32, AJA_OPTION_SDI1_FOLLOWS | AJA_OPTION_SDI2_FOLLOWS);
  // Steps single fields until the source has been called often enough. The bound of 200 ends the
  // loop if the worker stalls, and the checks that follow then fail.
  auto stepUntil = [&](u32 calls) {
    for (int i = 0; i < 200 && gSource.calls < calls; ++i) Step(1, 32);
  };
  stepUntil(8);
  EXPECT_EQ(KONA_SIM_GET_BOARD(0).mode[1], u32(NTV2_MODE_OUTPUT));
  // Mode 4 begins with call 10, so by 14 calls the switch has had a few frames to take effect. The
  // second check at 24 leaves the same distance after call 20.
  stepUntil(14);
  KONA_SIM_BOARD_STATE b = KONA_SIM_GET_BOARD(0);
  EXPECT_EQ(b.mode[1], u32(NTV2_MODE_INPUT));
  EXPECT_EQ(b.audioLoopBack, 1u);
  // While the input passes through, the SDI outputs are fed from 1 instead of 8. Both must return
  // to 8 afterwards, or the outputs would keep showing the input.
  EXPECT_EQ(b.xptSDIOut[1], 1u);
  EXPECT_EQ(b.xptSDIOut[2], 1u);
  stepUntil(24);
  b = KONA_SIM_GET_BOARD(0);
  EXPECT_EQ(b.mode[1], u32(NTV2_MODE_OUTPUT));
  EXPECT_EQ(b.audioLoopBack, 0u);
  EXPECT_EQ(b.xptSDIOut[1], 8u);
  EXPECT_EQ(b.xptSDIOut[2], 8u);
}

TEST_F(KonaPlayout, DroppedFramesRestartAutoCirculate) {
  // Six calls in a row return nothing, which is long enough to run the card out of queued frames.
  gSource.nullFrom = 10;
  gSource.nullTo = 16;
  Play(33, 0);
  // The pre-roll has taken its frames by now, so this picture serves the calls after it.
  gSource.picture = Picture(720, 576);
  Step(2 * 30, 33);
  const auto records = KONA_SIM_OUTPUT_RECORDS(0, 1);
  size_t dropped = 0;
  for (size_t k = 1; k < records.size(); ++k)
    if (records[k].dropped) {
      ++dropped;
      EXPECT_EQ(records[k].hash, records[k - 1].hash);  // the last frame repeats
    }
  EXPECT_GT(dropped, 0u);
  const auto m = Messages();
  EXPECT_EQ(Count(m, "Restarting AutoCirculate"), 1u);
  // One init from the start and one from the restart. A larger number would mean that the worker
  // restarted again and again during the same gap.
  EXPECT_EQ(KONA_SIM_GET_BOARD(0).autoCirculateInits[0], 2u);
  EXPECT_FALSE(records.back().dropped);
}

TEST_F(KonaPlayout, SyncRequestsSwitchTheReferenceOnlyWhenSdiFollows) {
  struct Case {
    u32 options;
    u8 toSDI;
    u32 reference;
    const char* message;
  };
  for (const Case c : {Case{AJA_OPTION_SDI1_FOLLOWS, 1, 1, "Setting Sync to SDI In"},
                       Case{AJA_OPTION_SDI1_FOLLOWS, 0, 0, "Setting Sync to Ref In"}, Case{0, 1, 0, nullptr}}) {
    CloseAll();
    Start({{BOARD_ID_KONA3}});
    SetUp();
    gSource.picture = Picture(720, 576);
    _AJA_CNTRL_CHANNEL_* ch = Play(33, c.options);
    Step(10, 33);
    // 7 is a value that neither request sets. If it is still there at the end, as the case without
    // SDI options expects, the request left the reference alone.
    CNTV2Card(0, false, BOARDTYPE_KONA, nullptr).SetReferenceSource(7, true);
    // Drops the start-up messages, so the counts below belong to the sync request.
    Messages();
    AJA_CNTRL_SET_SDI_IN_SYNC(ch, c.toSDI);
    Step(20, 33);
    const auto m = Messages();
    EXPECT_EQ(KONA_SIM_GET_BOARD(0).reference, c.message ? c.reference : 7u);
    EXPECT_EQ(Count(m, "Restarting AutoCirculate"), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(Count(m, c.message), 1u);
    }
  }
}

TEST_F(KonaPlayout, KitFailuresEndTheWorkerWithTheirCodes) {
  struct Case {
    const char* call;
    i32 code;
    const char* message;
  };
  // Each failure has its own code, which must arrive in the completion message. A failed transfer
  // writes no message of its own, so its code is the sole sign of it.
  for (const Case c : {Case{"init", -1000, "KONA InitAutoCirculate failed with an error"},
                       Case{"status", -998, "KONA GetAutoCirculate failed with an error"},
                       Case{"transfer", -997, nullptr}}) {
    CloseAll();
    Start({{BOARD_ID_KONA3}});
    SetUp();
    gSource.picture = Picture(720, 576);
    KONA_SIM_FAIL_NEXT(0, c.call, 1);
    gGLOBALKONASETUP.options = 0;
    _AJA_CNTRL_CHANNEL_* ch = Open(0, 0, 1, 1, 33, PlayoutSource, 0);
    // The open succeeds even so: the failure happens later, in the worker.
    ASSERT_TRUE(ch);
    // The first status read is the worker's own start-up check.
    if (!std::strcmp(c.call, "status")) KONA_SIM_FAIL_NEXT(0, c.call, 2);
    // Runs the main loop, which starts the worker and takes its completion, and moves the clock.
    // The card's worker pointer turns null on completion; the bound of 500 turns keeps a stuck
    // worker from hanging the test.
    for (int i = 0; i < 500 && ch->card->worker; ++i) {
      _ZK_ASYNC_TASKS(0);
      KONA_SIM_STEP_FIELD(33);
      usleep(1000);
    }
    EXPECT_EQ(ch->card->worker, nullptr) << c.call;
    const auto m = Messages();
    if (c.message) {
      EXPECT_EQ(Count(m, c.message), 1u) << c.call;
    }
    bool completed = false;
    for (const KonaMsg& x : m) completed |= x.module == "KONA Thread completed with an error" && x.code == c.code;
    EXPECT_TRUE(completed) << c.call;
  }
}

// --- Capture ---------------------------------------------------------------------------------------

class KonaCapture : public KonaTest {
 protected:
  void SetUp() override {
    KonaTest::SetUp();
    // The sink is global and keeps the frames of the previous test until it is cleared here.
    std::lock_guard<std::mutex> lock(gSink.m);
    gSink.frames.clear();
    gSink.states.clear();
    gSink.keepRunning = 0;
    gSink.setTimecode = SMPTE_INVALID;
  }
  static KONA_SIM_INPUT Input(u32 vf, u8 signal = 1) {
    KONA_SIM_INPUT in;
    in.signal = signal;
    in.videoFormat = vf;
    in.startFrames = 90000;  // 01:00:00:00 at 25
    return in;
  }
  // Opens store 1 on input 1 with both sink callbacks and waits until the worker has parked. The
  // input may be set before or after, which is how the waiting test can start without a signal.
  _AJA_CNTRL_CHANNEL_* Capture(u32 vf) {
    gGLOBALKONASETUP.options = 0;
    _AJA_CNTRL_CHANNEL_* ch = Open(1, 0, 1, 1, vf, CaptureSink, 0, 1, CaptureStatus);
    EXPECT_TRUE(ch);
    Run();
    return ch;
  }
  // Takes the sink's mutex itself, so it must not be called by a test that already holds the lock.
  static size_t Frames() {
    std::lock_guard<std::mutex> lock(gSink.m);
    return gSink.frames.size();
  }
};

TEST_F(KonaCapture, WaitsForAnInputAndStartsTenFieldsAfterItAppears) {
  Capture(33);
  Step(40, 33);
  EXPECT_EQ(KONA_SIM_GET_BOARD(0).autoCirculateStarts[2], 0u);
  EXPECT_EQ(Frames(), 0u);
  KONA_SIM_SET_INPUT(0, 1, Input(33));
  // After 19 fields of signal there is still no start, and two fields later there is exactly one,
  // so the start falls on the 20th or 21st field. Starts of the capture are counted under index 2.
  Step(19, 33);
  EXPECT_EQ(KONA_SIM_GET_BOARD(0).autoCirculateStarts[2], 0u);
  Step(2, 33);
  EXPECT_EQ(KONA_SIM_GET_BOARD(0).autoCirculateStarts[2], 1u);
  const auto m = Messages();
  EXPECT_EQ(Count(m, "AutoCirculate Init"), 1u);
  EXPECT_EQ(Count(m, "AutoCirculate Started"), 1u);
}

TEST_F(KonaCapture, CapturedFramesCarryPictureAudioAndTheirTimecodes) {
  KONA_SIM_SET_INPUT(0, 1, Input(33));
  Capture(33);
  Step(2 * 20, 33);
  EXPECT_EQ(KONA_SIM_GET_BOARD(0).xptFrameBuffer[1], 1u);
  std::lock_guard<std::mutex> lock(gSink.m);
  ASSERT_GE(gSink.frames.size(), 5u);
  for (size_t i = 0; i < gSink.frames.size(); ++i) {
    const Frame& f = gSink.frames[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(f.pictureBytes, 720u * 576 * 2);
    EXPECT_EQ(f.audioBytes, 1920u * 8 * 4);
    // The worker passes no timecode in the callback's own argument. The three it has read travel
    // in the frame's metadata: altc first, then vitc and real.
    EXPECT_EQ(f.tcIn, SMPTE_INVALID);
    EXPECT_EQ(f.md.frameCounter, i);
    const u64 frameNumber = f.md.frame.frameNumber;
    EXPECT_EQ(frameNumber, i);
    const MEDIA_TIMECODE_SAMPLE& altc = f.md.frame.timecode;
    const MEDIA_TIMECODE_SAMPLE& vitc = f.md.frame.moreTimecodes[0];
    EXPECT_EQ(altc.source, FOURCC("altc"));
    EXPECT_EQ(vitc.source, FOURCC("vitc"));
    EXPECT_EQ(f.md.frame.moreTimecodes[1].source, FOURCC("real"));
    EXPECT_EQ(altc.timeFormat, 1);
    EXPECT_EQ(altc.hours, 1);
    EXPECT_EQ(vitc.hours, altc.hours);
    EXPECT_EQ(vitc.seconds, altc.seconds);
    EXPECT_EQ(vitc.frames, altc.frames);
    if (i) {
      const Frame& p = gSink.frames[i - 1];
      // Minutes can be left out, because the input starts at 01:00:00:00 and the test runs for
      // less than a second.
      EXPECT_EQ((altc.seconds * 25 + altc.frames) - (p.md.frame.timecode.seconds * 25 + p.md.frame.timecode.frames), 1);
      const auto& r = f.md.frame.moreTimecodes[1];
      const auto& q = p.md.frame.moreTimecodes[1];
      EXPECT_EQ((r.seconds * 25 + r.frames + 1500) - (q.seconds * 25 + q.frames) , 1501);
    }
  }
}

TEST_F(KonaCapture, ACallbacksTimecodeGoesBackToTheCardAsRp188) {
  gSink.setTimecode = SMPTE_MAKE(1, 2, 3, 4);
  KONA_SIM_SET_INPUT(0, 1, Input(33));
  Capture(33);
  Step(2 * 16, 33);
  ASSERT_GT(Frames(), 0u);
  CRP188 t;
  // The low RP188 word alone is rebuilt, and it holds frames and seconds. Minutes and hours are in
  // the high word and are therefore not checked.
  t.SetRP188({1, KONA_SIM_GET_BOARD(0).rp188Written[1], 0}, 2);
  EXPECT_EQ(t.GetRP188Secs(), 3u);
  EXPECT_EQ(t.GetRP188Frms(), 4u);
}

TEST_F(KonaCapture, ADiscontinuityRestartsUnlessTheCallbackKeepsItRunning) {
  struct Case {
    u16 keepRunning;
    u32 restarts, logged;
  };
  // The two outcomes exclude each other: without keepRunning the worker restarts and logs no
  // discontinuity, with it the worker logs one and does not restart.
  for (const Case c : {Case{0, 1, 0}, Case{1, 0, 1}}) {
    CloseAll();
    Start({{BOARD_ID_KONA3}});
    SetUp();
    gSink.keepRunning = c.keepRunning;
    KONA_SIM_SET_INPUT(0, 1, Input(33));
    Capture(33);
    Step(2 * 16, 33);
    ASSERT_GT(Frames(), 2u);
    // Drops the messages of the start, so that what is counted below follows from the jump.
    Messages();
    KONA_SIM_INJECT_INTERVAL_JUMP(0, 1, 120000);  // one interval of 52 ms
    Step(2 * 6, 33);
    const auto m = Messages();
    EXPECT_EQ(Count(m, "AutoCirculate Restart"), c.restarts);
    EXPECT_EQ(Count(m, "A Discontinuity in the Video was detected."), c.logged);
    for (const KonaMsg& x : m) {
      if (x.module == "A Discontinuity in the Video was detected.") {
        // The logged value is the excess over the normal interval: 52 ms against the 40 ms of a
        // 25-frame format leaves 12.
        EXPECT_EQ(x.text, "12.00");
      }
    }
  }
}

TEST_F(KonaCapture, SignalLossReinitialisesAndReportsTheState) {
  KONA_SIM_SET_INPUT(0, 1, Input(33));
  Capture(33);
  Step(2 * 16, 33);
  ASSERT_GT(Frames(), 0u);
  Messages();
  // Signal 0 takes the input away while the capture is running.
  KONA_SIM_SET_INPUT(0, 1, Input(33, 0));
  Step(2 * 10, 33);
  const auto m = Messages();
  EXPECT_GE(Count(m, "AutoCirculate Init"), 1u);
  // The loss may be noticed as a restart or as a timeout, so either message will do. A start must
  // not follow, since there is nothing to capture.
  EXPECT_GE(Count(m, "AutoCirculate Restart") + Count(m, "AutoCirculate Timeout"), 1u);
  EXPECT_EQ(Count(m, "AutoCirculate Started"), 0u);
  std::lock_guard<std::mutex> lock(gSink.m);
  ASSERT_GE(gSink.states.size(), 3u);
  // State 2 is reported at an init and 1 once frames arrive, so the loss has to bring the list
  // back to 2 at its end.
  EXPECT_EQ(gSink.states[0], 2u);  // the first init
  EXPECT_EQ(gSink.states[1], 1u);  // frames
  EXPECT_EQ(gSink.states.back(), 2u);
}

TEST_F(KonaCapture, DoubleRateAdvancesTheHouseTimeEverySecondFrame) {
  KONA_SIM_SET_INPUT(0, 1, Input(17));
  Capture(17);
  Step(30, 17);
  std::lock_guard<std::mutex> lock(gSink.m);
  ASSERT_GE(gSink.frames.size(), 6u);
  auto frames = [&](size_t i) {
    const auto& r = gSink.frames[i].md.frame.moreTimecodes[1];
    // Turned into a running number of frames at 25 a second. The minutes are included, so a change
    // of minute during the test does not break the difference.
    return i32(r.minutes) * 60 * 25 + i32(r.seconds) * 25 + i32(r.frames);
  };
  // The house time counts 25 frames while the pictures come at 50, so frame pairs share a value:
  // the differences run 0, 1, 0, 1.
  for (size_t i = 1; i < gSink.frames.size(); ++i)
    EXPECT_EQ(frames(i) - frames(i - 1), i % 2 ? 0 : 1) << i;
}

TEST_F(KonaCapture, CaptionsAndVitcAreReadFromTheLinesOf525Input) {
  KONA_SIM_INPUT in = Input(32);
  in.startFrames = 0;
  // Bytes 0 and 1 belong to the first field and 2 and 3 to the second. The value 3 in
  // captionsValid marks both fields as present.
  in.captions[0] = Odd('A');
  in.captions[1] = Odd('B');
  in.captions[2] = Odd(0x14);
  in.captions[3] = Odd(0x20);
  in.captionsValid = 3;
  KONA_SIM_SET_INPUT(0, 1, in);
  Capture(32);
  Step(2 * 16, 32);
  std::lock_guard<std::mutex> lock(gSink.m);
  ASSERT_GE(gSink.frames.size(), 2u);
  for (const Frame& f : gSink.frames) {
    const MEDIA_CAPTION_RECORD& cc = f.md.frame.caption;
    EXPECT_EQ(cc.valid, 3u);
    EXPECT_EQ(cc.field1[0], Odd('A'));
    EXPECT_EQ(cc.field1[1], Odd('B'));
    EXPECT_EQ(cc.field2[1], Odd(0x20));
    const MEDIA_TIMECODE_SAMPLE& vitc = f.md.frame.moreTimecodes[0];
    const MEDIA_TIMECODE_SAMPLE& altc = f.md.frame.timecode;
    // The VITC must give the same frame as altc although it travels by a different route, in the
    // picture lines.
    EXPECT_EQ(vitc.frames, altc.frames);
    EXPECT_EQ(vitc.flags & 1, 1u);  // drop-frame at 29.97
    EXPECT_EQ(altc.timeFormat, 3);
    EXPECT_EQ(f.pictureBytes, 1440u * 486);
  }
}

TEST_F(KonaCapture, AnOutputLoopedToAnInputIsCapturedWithItsTimecode) {
  // KonaCapture::SetUp resets the sink but not the playout source, so what an earlier playout test
  // may have changed is set here.
  gSource.picture = Picture(720, 576);
  gSource.fps = 25;
  gSource.calls = 0;
  gSource.samples = {1920};
  gSource.modes = {0};
  gSource.nullFrom = gSource.nullTo = ~0u;
  gGLOBALKONASETUP.options = 0;
  ASSERT_TRUE(Open(0, 0, 2, 1, 33, PlayoutSource, 0));
  KONA_SIM_INPUT in = Input(33);
  // Input 1 receives what output 2 sends, which is why the playout above was opened on store 2.
  in.loopFromOutput = 2;
  KONA_SIM_SET_INPUT(0, 1, in);
  Capture(33);
  Step(2 * 20, 33);
  std::lock_guard<std::mutex> lock(gSink.m);
  ASSERT_GE(gSink.frames.size(), 3u);
  for (size_t i = 1; i < gSink.frames.size(); ++i) {
    const MEDIA_TIMECODE_SAMPLE& a = gSink.frames[i].md.frame.timecode;
    const MEDIA_TIMECODE_SAMPLE& p = gSink.frames[i - 1].md.frame.timecode;
    // Hour 10 comes from TcOf. The generated input would have started at hour 1, so this shows
    // that the timecode went out with the playout frames and came back through the loop.
    EXPECT_EQ(a.hours, 10);
    EXPECT_EQ((a.seconds * 25 + a.frames) - (p.seconds * 25 + p.frames), 1) << i;
    EXPECT_EQ(gSink.frames[i].audioBytes, 1920u * 8 * 4);
  }
}
