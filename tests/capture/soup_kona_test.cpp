// Soup players and streams on the simulated KONA card: the registered
// channels and profiles, the default and test frames at a card output, and
// a card input's video, audio and timecode reaching routing sockets on the
// main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "capture/soup/internal.h"
#include "capture/kona/kona.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "gui/wind_fixture.h"
#include "platform/fs/fs.h"
#include "soup_clips.h"
#include "support/temp_tree.h"
#include "routing/gvr/gvr.h"

#include "soup_kona_support.h"

namespace {

using namespace soupkona;

// SetUp leaves one simulated KONA 3, and StartSoup registers its channels. Two frame stores with
// four kinds give the eight entries, in a fixed order: i / 4 picks the frame store and i % 4 the
// kind, so index 5 is the playout channel of Frame Store 2. The fixed indexes below (0 video, 2
// audio, 3 timecode) rest on that order.
TEST_F(SoupKona, BoardsRegisterFourChannelsAFrameStoreWithTheirInputsAndProfiles) {
  StartSoup();
  const auto all = Channels();
  ASSERT_EQ(all.size(), 8u);
  const char* kNames[] = {"KONA 3 - Board 1 - Frame Store 1", "KONA 3 - Board 1 - Frame Store 2"};
  const u32 kKinds[] = {SOUP_KIND_VIDEO, SOUP_KIND_PLAYOUT, SOUP_KIND_AUDIO, SOUP_KIND_TIMECODE};
  for (u32 i = 0; i < 8; ++i) {
    EXPECT_EQ(Name(all[i]->name), kNames[i / 4]);
    EXPECT_EQ(all[i]->kind, kKinds[i % 4]);
    EXPECT_EQ(all[i]->apiKind, SOUP_API_KONA);
  }
  EXPECT_EQ(Name(gSOUP->apis->name), "AJA KONA Series");
  _SOUP_CHANNEL_* video = all[0];
  EXPECT_EQ(MEM_LLD_COUNT(video->inputs), 5u);
  EXPECT_EQ(Name(video->inputs->name), "SDI 1");
  EXPECT_EQ(MEM_LLD_COUNT(all[2]->inputs), 9u);
  EXPECT_EQ(Named(all[2]->inputs, "Default")->inputCode, 999u);
  EXPECT_EQ(Named(all[3]->inputs, "Real-time Clock")->inputCode, 7u);
  EXPECT_EQ(MEM_LLD_COUNT(all[3]->profiles), 11u);
  // The video list: three plain lists and the two compressed ones, with
  // separator rows between them.
  u32 separators = 0, dvcpro = 0, hdv = 0;
  for (_SOUP_CHANNEL_PROFILE_* p = video->profiles; p; p = p->next) {
    const std::string n = Name(p->name);
    if (n == "-") {
      ++separators;
      // Separator rows carry no id, so they are skipped before the id checks below, which hold for
      // real profiles alone.
      EXPECT_TRUE(SUID_IS_NONE(p->id));
      continue;
    }
    dvcpro += n.ends_with(" (for DVCProHD)");
    hdv += n.ends_with(" (for HDV/XDCAM)");
    EXPECT_EQ(p->id.lo, video->id.hi);
    // A profile id packs the video format above the frame buffer format: format 33 with buffer
    // format 1 gives 0x210001. The fixture's Profile() searches by this same packing, so a change
    // of the layout has to be made in both places.
    EXPECT_EQ(p->id.hi, (p->video.videoFormat << 16) | p->video.frameBufferFormat);
  }
  EXPECT_EQ(separators, 7u);
  EXPECT_EQ(dvcpro, 8u);  // the kit's formats 1 to 25
  EXPECT_EQ(hdv, 8u);     // no 525-line format among them
  _SOUP_CHANNEL_PROFILE_* p = Profile(video, 1, 33);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Name(p->name), "720x576i - YUV8 @ 25 fps (PAL)");
  EXPECT_EQ(p->video.colorSpace, 10);
  EXPECT_EQ(Profile(video, 0, 1)->video.colorSpace, 12);
  _SOUP_CHANNEL_PROFILE_* a = all[2]->profiles;
  EXPECT_EQ(Name(a->name), "24-bit Integer, 8 Channels, 48000 Hz");
}

TEST_F(SoupKona, WithoutBoardsThePlaceholderBoardsAreRegistered) {
  // Replaces the board that SetUp configured. It has to come before StartSoup, because the
  // channels are registered during SOUP_INIT.
  Boards({});
  StartSoup();
  std::vector<std::string> names;
  for (_SOUP_CHANNEL_* ch : Channels())
    if (ch->kind == SOUP_KIND_VIDEO) names.push_back(Name(ch->name));
  // The vector comparison checks order as well as content. The LS board yields a single video
  // channel with no frame store in its name, the KONA 3 yields two.
  EXPECT_EQ(names, (std::vector<std::string>{"KONA LS - Board 1", "KONA 3 - Board 2 - Frame Store 1",
                                             "KONA 3 - Board 2 - Frame Store 2"}));
}

// Sixteen outputs on eight boards: "Board 2 - Frame Store 1" and "Board 1 -
// Frame Store 2" have one byte sum, yet every channel has an id of its own
// that finds it again, and the first board's ids are the byte-sum ones that
// stored presets hold.
TEST_F(SoupKona, EveryChannelOfEveryBoardHasItsOwnId) {
  // Round brackets pick the count-and-value constructor: eight copies of one board. With two frame
  // stores on each, that makes the sixteen playout channels counted at the end.
  Boards(std::vector<KONA_SIM_BOARD>(8, KONA_SIM_BOARD{BOARD_ID_KONA3}));
  StartSoup();
  std::set<std::pair<u32, u64>> ids;
  u32 outputs = 0;
  for (_SOUP_CHANNEL_* ch : Channels()) {
    const std::string name = Name(ch->name);
    SCOPED_TRACE(name);
    outputs += ch->kind == SOUP_KIND_PLAYOUT;
    // The kind is part of the key, so channels of different kinds may share an id; a clash counts
    // only within one kind. The lookup below likewise takes both id and kind.
    EXPECT_TRUE(ids.insert({ch->kind, SUID_VALUE(ch->id)}).second) << "an id given twice";
    EXPECT_EQ(_SOUP_FIND_CHANNEL(ch->id, ch->kind), ch);
    // The blank after the digit ends the board number, so a name such as "Board 10" would not
    // match here.
    if (name.find("Board 1 ") != std::string::npos) {
      u32 sum = 0;
      for (char c : name) sum += u8(c);
      // The expected id has zero in its first word and kind, direction and the sum of the name's
      // bytes in its second. Changing a board or channel name therefore changes these ids too.
      EXPECT_EQ(ch->id, (SUID{0, ch->kind + ch->direction + sum}));
    }
  }
  EXPECT_EQ(outputs, 16u);
}

// A plain TEST without the fixture: these functions are called with no card configured and Soup
// not started.
TEST(SoupKonaTables, BoardNamesPictureSizesAndTimebases) {
  EXPECT_STREQ(_SOUP_API_AJA_BOARD_NAME(0x10174700), "KONA 2");
  EXPECT_STREQ(_SOUP_API_AJA_BOARD_NAME(0x10184500), "KONA LH");
  EXPECT_STREQ(_SOUP_API_AJA_BOARD_NAME(0x12345678), "KONA ?");
  struct Size {
    u16 w, h, cs;
    u32 bytes;
  };
  // The sizes include row padding. Colour space 12 stores six pixels in 16 bytes and fills rows up
  // to a multiple of 48 pixels: 1280 becomes 1296, or 3456 bytes a row, times 720 is 2488320. 1920
  // is already a multiple of 48. Spaces 10 and 7 take two and four bytes a pixel, so 720 x 576 x 2
  // is 829440.
  for (const Size s : {Size{1920, 1080, 12, 5529600}, Size{1280, 720, 12, 2488320}, Size{720, 576, 10, 829440},
                       Size{720, 486, 7, 1399680}})
    EXPECT_EQ(_SOUP_API_AJA_PICTURE_BYTES(s.w, s.h, s.cs), s.bytes) << s.w << "x" << s.h;
  // Pairs of card frame rate and expected timebase. The last pair covers a rate without a
  // timebase, which gives 255.
  const u32 rates[][2] = {{1, 6}, {2, 5}, {3, 2}, {4, 3}, {5, 1}, {6, 4}, {7, 8}, {8, 7}, {0, 255}};
  for (auto [rate, tb] : rates) EXPECT_EQ(_SOUP_API_AJA_AJAFRAMERATE2DEFTIMEBASE(rate), tb);
}

TEST_F(SoupKona, APlayoutStreamShowsItsDefaultFrameAtTheCardOutput) {
  StartSoup();
  _SOUP_CHANNEL_* out = Find("KONA 3 - Board 1 - Frame Store 1", SOUP_KIND_PLAYOUT);
  ASSERT_NE(out, nullptr);
  _SOUP_PRESET_* preset = _SOUP_PRESET_NEW(0);
  ASSERT_NE(preset, nullptr);
  AddTrack(preset, SOUP_KIND_PLAYOUT, out, nullptr, Profile(out, 1, 33));
  Player();
  _SOUP_STREAM_* s = _SOUP_STREAM_CREATE(preset->id.lo, preset->id.hi, 0, nullptr, 6, player_);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(player_->playoutStream, s);
  _SOUP_STREAM_CHANNEL_* c = s->channels;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->bufferSize, 829440u);
  EXPECT_EQ(u32(c->description.codec), FOURCC("2vuy"));
  // Audio samples in one video frame: 48000 Hz / 25 fps = 1920.
  EXPECT_EQ(u32(c->description.samplesPerFrame), 1920u);
  ASSERT_NE(c->defaultFrame, nullptr);
  EXPECT_EQ(c->defaultFrame->count, 1);
  MainLoop();
  ASSERT_TRUE(c->defaultFrame->slots[0].ready);
  ASSERT_TRUE(c->blackFrame->slots[0].ready);
  const SOUP_BUFFER_REF pic = c->defaultFrame->slots[0].picture;
  ASSERT_EQ(pic.size, 829440u);
  // Black in 4:2:2.
  const u8* px = static_cast<const u8*>(pic.base);
  EXPECT_EQ(px[0], 0x80);
  EXPECT_EQ(px[1], 0x10);
  Run();
  // Two fields make a frame, so this runs twelve frames. The check below asks for eight of them,
  // which leaves room for frames sent out before the picture arrives.
  Step(2 * 12, 33);
  const auto records = KONA_SIM_OUTPUT_RECORDS(0, 1);
  ASSERT_GE(records.size(), 8u);
  // Comparing hashes proves that the card put out exactly the bytes of the default frame, not
  // merely some black picture of another layout.
  const u64 want = KONA_SIM_HASH(px, pic.size);
  u32 shown = 0;
  for (const auto& r : records) shown += !r.dropped && r.hash == want;
  EXPECT_GE(shown, 8u);
  // The still default frame: a request without a session.
  SOUP_FRAME_REQUEST r{};
  ASSERT_EQ(_SOUP_STREAM_CHANNEL_GET_FRAME(c, &r), 1);
  EXPECT_TRUE(r.noSession);
  EXPECT_TRUE(r.still);
  EXPECT_EQ(r.playMode, SOUP_PLAY_LOOP);
  EXPECT_EQ(u32(r.metadata.timeMode), c->timebase);
  for (u16 level : s->audioLevels) EXPECT_EQ(level, 0);
}

TEST_F(SoupKona, TheTestPresetPlaysFiveNumberedBarFrames) {
  StartSoup();
  _SOUP_CHANNEL_* out = Find("KONA 3 - Board 1 - Frame Store 1", SOUP_KIND_PLAYOUT);
  _SOUP_PRESET_* preset = _SOUP_PRESET_NEW(0);
  // The flag is the one difference from the preset of the previous test: with it the default frame
  // has five slots instead of one, and a request is no longer marked still.
  preset->flags |= 0x80;
  AddTrack(preset, SOUP_KIND_PLAYOUT, out, nullptr, Profile(out, 1, 33));
  Player();
  _SOUP_STREAM_* s = _SOUP_STREAM_CREATE(preset->id.lo, preset->id.hi, 0, nullptr, 6, player_);
  ASSERT_NE(s, nullptr);
  _SOUP_STREAM_CHANNEL_* c = s->channels;
  ASSERT_EQ(c->defaultFrame->count, 5);
  MainLoop(8);
  std::set<u64> hashes;
  for (u16 i = 0; i < 5; ++i) {
    const SOUP_FRAME_SLOT& slot = c->defaultFrame->slots[i];
    ASSERT_TRUE(slot.ready) << i;
    EXPECT_EQ(slot.metadata.timecode.frames, i);
    hashes.insert(KONA_SIM_HASH(static_cast<const u8*>(slot.picture.base), slot.picture.size));
  }
  EXPECT_EQ(hashes.size(), 5u);  // each frame carries its own number
  SOUP_FRAME_REQUEST r{};
  ASSERT_EQ(_SOUP_STREAM_CHANNEL_GET_FRAME(c, &r), 1);
  EXPECT_FALSE(r.still);
  Run();
  Step(2 * 14, 33);
  // Collects the bar frames in the order shown. Dropped records and pictures other than the five
  // are left out, and a frame shown several times in a row counts once.
  std::vector<u64> seen;
  for (const auto& rec : KONA_SIM_OUTPUT_RECORDS(0, 1))
    if (!rec.dropped && hashes.count(rec.hash) && (seen.empty() || seen.back() != rec.hash)) seen.push_back(rec.hash);
  ASSERT_GE(seen.size(), 6u);
  // Ten entries are needed for the loop below to compare anything useful: it starts at 8, past the
  // disturbed first round, and so checks entry 8 against 3 and 9 against 4.
  ASSERT_GE(seen.size(), 10u);
  // The five in turn (the request above took one of the first round).
  for (size_t i = 8; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 5]) << i;
}

// The card's worker takes a session's frames (boards, player and play
// buffers' locks in turn) while the main loop reads the clip ahead.
TEST_F(SoupKona, APlayoutSessionPlaysWhileTheMainLoopReadsAhead) {
  StartSoup();
  _SOUP_CHANNEL_* out = Find("KONA 3 - Board 1 - Frame Store 1", SOUP_KIND_PLAYOUT);
  _SOUP_PRESET_* preset = _SOUP_PRESET_NEW(0);
  AddTrack(preset, SOUP_KIND_PLAYOUT, out, nullptr, Profile(out, 1, 33));
  Player();
  _SOUP_STREAM_* stream = _SOUP_STREAM_CREATE(preset->id.lo, preset->id.hi, 0, nullptr, 6, player_);
  ASSERT_NE(stream, nullptr);
  _SOUP_STREAM_CHANNEL_* c = stream->channels;
  MainLoop();
  // The session is built by hand and linked into the player's own list, so disposing of the player
  // also takes the session and its play buffer.
  auto* s = static_cast<_SOUP_PLAYER_SESSION_*>(
      MEM_LLD_CREATE_END(&player_->sessions, sizeof(_SOUP_PLAYER_SESSION_), MEM_FLAGS_DEFAULT));
  s->file = soupclips::Open(10);
  ASSERT_NE(s->file, nullptr);
  // The buffer shares the channel's pool, description and black frame. SOUP_PB_RAW keeps the DV
  // data undecoded, which lets the test predict the card picture byte for byte further down.
  ASSERT_EQ(SOUP_PLAY_BUFFER_CREATE(&s->playBuffer, c->pool, 0, 6, &c->description, 0, 0, SOUP_PB_RAW, c->blackFrame),
            1);
  soupclips::gBuf = &s->playBuffer;
  SOUP_PLAY_BUFFER_FILL_BY_DFF(&s->playBuffer, s->file, 0, 0, 0, 0);
  s->playMode = SOUP_PLAY_LOOP;
  // The card's worker reads the player under this lock. Session, speed and state change together
  // inside it, so the worker can't meet a playing state without its session.
  ZK_ASYNC_CRITSECT_ENTER(player_->lock);
  player_->current = s;
  player_->speed = 100;
  player_->state = SOUP_STATE_PLAYING;
  ZK_ASYNC_CRITSECT_LEAVE(player_->lock);
  Run();
  std::atomic<bool> done{false};
  // Steps 80 fields, or 40 frames, from a second thread, so that frames are taken while the main
  // thread is still reading. With a ten-frame clip the loop goes round several times.
  std::thread clock([&] {
    for (int i = 0; i < 2 * 40; ++i) KONA_SIM_STEP_FIELD(33);
    done = true;
  });
  // The loop comes back to frame 0 every ten frames: the position is seen
  // moving while it plays.
  bool moved = false;
  while (!done) {
    MainLoop(1);
    zkmedia::Pass();
    ZK_ASYNC_CRITSECT_ENTER(player_->lock);
    moved |= s->position != 0;
    ZK_ASYNC_CRITSECT_LEAVE(player_->lock);
  }
  clock.join();
  MainLoop();
  const std::vector<u8> clip = zkmedia::Bytes(soupclips::Clip(10));
  std::set<u64> frames;
  for (u32 n = 0; n < 10; ++n) {
    std::vector<u8> card(829440);
    for (size_t i = 0; i < card.size(); i += 2) card[i] = 0x80, card[i + 1] = 0x10;  // black 4:2:2
    // A raw DV frame of 144000 bytes fills just the start of the 829440-byte card picture, and the
    // rest stays black. Frame 3, for example, is taken from byte 432000 of the clip.
    std::memcpy(card.data(), clip.data() + size_t(n) * 144000, 144000);
    frames.insert(KONA_SIM_HASH(card.data(), card.size()));
  }
  u32 fromClip = 0;
  for (const auto& r : KONA_SIM_OUTPUT_RECORDS(0, 1)) fromClip += !r.dropped && frames.count(r.hash);
  // Nearly every card frame of the run shows a frame of the clip.
  EXPECT_GE(fromClip, 30u);
  EXPECT_TRUE(moved);
  // The session's play buffer goes with the player, while reads of its clip
  // may still be on their way: the hook lets go of it first.
  soupclips::gBuf = nullptr;
  // Disposing waits for the card's worker, which moves on only with the card clock. The clock
  // thread has ended, so the fixture's hook steps the fields in the meantime.
  gAutoStep = 33;
  SOUP_PLAYER_DISPOSE(&player_);
  gAutoStep = 0;
}

class SoupKonaIngest : public SoupKona {
 protected:
  // An ingest stream of video, 8 audio channels at the preset's output
  // bits, and the three timecode sources, on frame store 1.
  _SOUP_STREAM_* Ingest(u32 audioFormat) {
    StartSoup();
    const std::string fs = "KONA 3 - Board 1 - Frame Store 1";
    _SOUP_CHANNEL_* video = Find(fs, SOUP_KIND_VIDEO);
    _SOUP_CHANNEL_* audio = Find(fs, SOUP_KIND_AUDIO);
    _SOUP_CHANNEL_* tc = Find(fs, SOUP_KIND_TIMECODE);
    _SOUP_PRESET_* p = _SOUP_PRESET_NEW(1);
    // AddTrack appends at trackCount, so the five tracks must start from zero. Their order is the
    // order of the stream's channels, which the tests address by index: 0 video, 1 audio, 2 to 4
    // timecode.
    p->trackCount = 0;
    p->flags = SOUP_PRESET_AUDIO_EIGHT;
    p->audioFormat = audioFormat;
    p->bufferCount = 10;
    AddTrack(p, SOUP_KIND_VIDEO, video, Named(video->inputs, "SDI 1"), Profile(video, 1, 33));
    AddTrack(p, SOUP_KIND_AUDIO, audio, Named(audio->inputs, "Default"), audio->profiles);
    // The three timecode tracks share one card channel and differ in their input alone. They have
    // no profile, so its id stays zeroed.
    AddTrack(p, SOUP_KIND_TIMECODE, tc, Named(tc->inputs, "Real-time Clock"), nullptr);
    AddTrack(p, SOUP_KIND_TIMECODE, tc, Named(tc->inputs, "D-VITC (SD Only)"), nullptr);
    AddTrack(p, SOUP_KIND_TIMECODE, tc, Named(tc->inputs, "SDI 1 - RP188 LTC"), nullptr);
    KONA_SIM_INPUT in;
    in.signal = 1;
    in.videoFormat = 33;
    // 90000 frames at 25 fps are 3600 seconds, so the input's timecode starts at 01:00:00:00.
    in.startFrames = 90000;
    KONA_SIM_SET_INPUT(0, 1, in);
    Player();
    _SOUP_STREAM_* s = _SOUP_STREAM_CREATE(p->id.lo, p->id.hi, 1, nullptr, 6, player_);
    // ASSERT macros can't be used in a function that returns a value, so the callers check the
    // stream for null again before using it.
    EXPECT_NE(s, nullptr);
    return s;
  }
  static std::vector<_SOUP_STREAM_CHANNEL_*> List(_SOUP_STREAM_* s) {
    std::vector<_SOUP_STREAM_CHANNEL_*> out;
    for (_SOUP_STREAM_CHANNEL_* c = s->channels; c; c = c->next) out.push_back(c);
    return out;
  }
};

TEST_F(SoupKonaIngest, VideoAudioAndTimecodeReachConsumerSocketsOnTheMainThread) {
  _SOUP_STREAM_* s = Ingest(0x1);  // 24-bit output
  ASSERT_NE(s, nullptr);
  const auto ch = List(s);
  ASSERT_EQ(ch.size(), 5u);
  EXPECT_EQ(ch[0]->bufferSize, 829440u);
  EXPECT_EQ(u32(ch[1]->description.samplesPerFrame), 2002u);
  // Buffers have room for 2002 samples on eight channels at three bytes, 48048 bytes. What arrives
  // later is smaller: a 25 fps frame has 1920 samples, or 46080 bytes.
  EXPECT_EQ(ch[1]->bufferSize, 8u * 2002 * 3);
  EXPECT_EQ(ch[2]->timecodeTemplate.source, FOURCC("real"));
  EXPECT_EQ(ch[3]->timecodeTemplate.source, FOURCC("vitc"));
  EXPECT_EQ(ch[4]->timecodeTemplate.source, FOURCC("altc"));
  EXPECT_EQ(Name(_SOUP_DESC_NAME(&ch[1]->description)), "Soup Device / New Ingest Preset 1");
  std::vector<Consumer*> cs;
  // Consumers are connected before the card runs, so the sample indexes checked below count from
  // the first delivery. The fixture owns them and frees them in TearDown.
  for (auto* c : ch) cs.push_back(Consume(c->producer));
  // Recording starts with a lag of three frames.
  ch[0]->compensation = 3;
  ch[0]->startPending = 1;
  EXPECT_GE(ch[0]->compensate(ch[0]), 0);
  Run();
  // Four frames a round stay below the preset's ten buffers, and the main loop then delivers them
  // before the next four are captured.
  for (int i = 0; i < 10; ++i) {
    Step(2 * 4, 33);
    MainLoop();
  }
  ASSERT_GE(cs[0]->got.size(), 6u);
  for (const Sample& v : cs[0]->got) {
    EXPECT_EQ(v.size, 829440u);
    EXPECT_TRUE(v.onMain);
  }
  for (size_t i = 0; i < cs[0]->got.size(); ++i)
    EXPECT_EQ((cs[0]->got[i].metadataFlags & MEDIA_FRAME_RECORD_START) != 0, i == 2) << i;
  ASSERT_GE(cs[1]->got.size(), 6u);
  for (const Sample& a : cs[1]->got) {
    EXPECT_EQ(a.size, 8u * 1920 * 3);
    EXPECT_EQ(a.bits, 24);
  }
  // Silence would also pass the comparison of channels, so at least one sample must be non-zero.
  // Bytes 24 and 25 belong to the second sample of channel 1, in case the tone starts at zero.
  bool loud = false;
  for (const Sample& a : cs[1]->got) {
    // Every channel carries the card's tone: the eight of a sample agree.
    for (int k = 1; k < 8; ++k) EXPECT_EQ(std::memcmp(&a.bytes[0], &a.bytes[3 * k], 3), 0);
    loud |= a.bytes[0] || a.bytes[1] || a.bytes[2] || a.bytes[24] || a.bytes[25];
  }
  EXPECT_TRUE(loud);
  const u32 sources[] = {FOURCC("real"), FOURCC("vitc"), FOURCC("altc")};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_GE(cs[2 + k]->got.size(), 6u);
    for (const Sample& t : cs[2 + k]->got) {
      ASSERT_EQ(t.size, 24u);
      MEDIA_TIMECODE_SAMPLE tc;
      std::memcpy(&tc, t.bytes.data(), 24);
      EXPECT_EQ(tc.source, sources[k]);
    }
  }
  // The card's LTC runs from 01:00:00:00.
  MEDIA_TIMECODE_SAMPLE ltc;
  // The 24 bytes fit into the 64 that a Sample keeps. The whole run lasts 40 frames, under two
  // seconds, so both this sample and the last timecode are still in hour 1.
  std::memcpy(&ltc, cs[4]->got[1].bytes.data(), 24);
  EXPECT_EQ(ltc.hours, 1);
  EXPECT_EQ(SMPTE_HOURS(ch[4]->lastTimecode), 1u);
  EXPECT_TRUE(gAlerts.empty());
}

TEST_F(SoupKonaIngest, AudioOutputBitsFollowThePresetsFormatWord) {
  struct Case {
    u32 format;
    u16 bits;
  };
  // Format word 0 gives 16 bits and 2 gives 32; the test above covers 1 with 24. The delivered
  // sizes follow: 8 x 1920 x 2 is 30720 bytes, and with four bytes a sample 61440.
  for (const Case c : {Case{0, 16}, Case{0x2, 32}}) {
    SCOPED_TRACE(c.bits);
    _SOUP_STREAM_* s = Ingest(c.format);
    ASSERT_NE(s, nullptr);
    _SOUP_STREAM_CHANNEL_* a = List(s)[1];
    EXPECT_EQ(a->bufferSize, 8u * 2002 * (c.bits / 8));
    Consumer* got = Consume(a->producer);
    Run();
    for (int i = 0; i < 8; ++i) {
      Step(2 * 4, 33);
      MainLoop();
    }
    ASSERT_GE(got->got.size(), 3u);
    EXPECT_EQ(got->got[1].size, 8u * 1920 * (c.bits / 8));
    EXPECT_EQ(got->got[1].bits, c.bits);
    // Ingest starts Soup anew in the next turn, so the player and Soup are taken down here instead
    // of in TearDown. The automatic steps let the card's worker finish meanwhile.
    gAutoStep = 33;
    SOUP_PLAYER_DISPOSE(&player_);
    _SOUP_RESET();
    gAutoStep = 0;
  }
}

TEST_F(SoupKonaIngest, ADropFrameTimecodeMarksTheDescriptionOfItsFirstPush) {
  _SOUP_STREAM_* s = Ingest(0);
  ASSERT_NE(s, nullptr);
  _SOUP_STREAM_CHANNEL_* tc = List(s)[2];
  Consumer* got = Consume(tc->producer);
  MEDIA_TIMECODE_SAMPLE t{};
  t.source = FOURCC("real");
  t.flags = 1;
  t.hours = 2;
  t.timeFormat = 3;
  const u8 time[8] = {};
  // The sample goes straight to the channel and the card clock is never stepped, so the consumer's
  // count comes from these calls alone.
  ASSERT_EQ(_SOUP_STREAM_CHANNEL_HANDLE_TIMECODE(tc, &t, time), 1);
  MainLoop(1);
  ASSERT_EQ(got->got.size(), 1u);
  EXPECT_TRUE(got->got[0].descriptionFlags & 0x10000000);
  // A sample without a timebase: one alert, later ones are messages.
  t.timeFormat = 0;
  _SOUP_STREAM_CHANNEL_HANDLE_TIMECODE(tc, &t, time);
  _SOUP_STREAM_CHANNEL_HANDLE_TIMECODE(tc, &t, time);
  MainLoop(3);
  EXPECT_EQ(gAlerts, (std::vector<std::string>{"Invalid TID in TC"}));
  EXPECT_EQ(Count(Messages(), "Invalid TID in TC"), 1u);
  // One valid sample and two without a timebase: the error is reported, yet the data is delivered
  // all the same.
  EXPECT_EQ(got->got.size(), 3u);  // still stored
}

TEST_F(SoupKona, ATrackOnAChannelThatIsNotThereBuildsNoStream) {
  StartSoup();
  _SOUP_PRESET_* p = _SOUP_PRESET_NEW(1);
  p->trackCount = 1;
  p->tracks[0].kind = SOUP_KIND_VIDEO;
  p->tracks[0].channel = SUID{0, 12345};
  Player();
  // Empties the message ring, so that the count at the end covers only what the failed creation
  // reports.
  Messages();
  EXPECT_EQ(_SOUP_STREAM_CREATE(p->id.lo, p->id.hi, 1, nullptr, 6, player_), nullptr);
  EXPECT_EQ(player_->ingestStream, nullptr);
  // A failed creation must leave nothing behind: neither the player nor the global list may refer
  // to a partly built stream.
  EXPECT_EQ(gSOUP->streams, nullptr);
  EXPECT_EQ(Count(Messages(), "Channel not found, Check configuration"), 1u);
}

}  // namespace
