// Soup streams on back-ends the test registers: the audio channels each
// track takes, the audio set-up of a track (rates, bits, bytes), capture
// pools and their exhaustion, the player's status reports and the end of a
// playing session.
#include <cstring>
#include <string>
#include <vector>

#include "core/async/async.h"
#include "capture/kona/kona.h"
#include "soup_support.h"

namespace {

// A capture back-end of api kind 1 whose ingest open gives every track a
// buffer size and a producer socket.
u32 gBufferSize = 100;
// Reads gBufferSize at the moment a track opens, so a test that wants another size must set it
// before it calls Build. The size goes into the stream channel and the returned socket becomes the
// track's producer.
GVR_SOCKET* FakeIngest(_SOUP_CHANNEL_*, _SOUP_CHANNEL_INPUT_*, _SOUP_CHANNEL_PROFILE_*, _SOUP_TRACK_CONFIG_*,
                       _SOUP_STREAM_*, _SOUP_STREAM_CHANNEL_* sc) {
  sc->bufferSize = gBufferSize;
  GVR_SOCKET_DESC d{};
  // Twelve bytes are the length byte of the Pascal string and its eleven characters.
  std::memcpy(d.name, PStr("Fake Source"), 12);
  d.flavor = FOURCC("????");
  return GVR_SOCKET_REGISTER(nullptr, GVR_DIR_OUTPUT, 1, &d, 0, _SOUP_API_INGEST_SOCKET_DEFAULT, 0);
}
u8 FakeExit(_SOUP_CHANNEL_*, _SOUP_STREAM_*, _SOUP_STREAM_CHANNEL_*) { return 1; }

// One report as the owner heard it. The null flag tells a report without a value from one whose
// value is 0, since both leave value at 0.
struct Status {
  u32 message, subKind;
  u64 value;
  bool null;
};
std::vector<Status> gStatus;
// The width behind the pointer depends on the sub-kind: eight bytes for a position, one for the
// at-end flag, four for the rest. Reading a wider type than was passed would pick up bytes that
// don't belong to the value.
void Owner(_SOUP_PLAYER_*, _SOUP_PLAYER_SESSION_*, u32 message, u32 subKind, const void* pointer, i32, u32, u32) {
  u64 v = 0;
  if (pointer) {
    if (subKind == SOUP_STATUS_POSITION) v = *static_cast<const u64*>(pointer);
    else if (subKind == SOUP_STATUS_AT_END) v = *static_cast<const u8*>(pointer);
    else v = *static_cast<const u32*>(pointer);
  }
  gStatus.push_back({message, subKind, v, pointer == nullptr});
}

class SoupStream : public SoupTest {
 protected:
  void SetUp() override {
    SoupTest::SetUp();
    _ZK_ASYNC_INIT();
    ap.running = 1;  // messages are written (and drained)
    ASSERT_EQ(SOUP_INIT(nullptr), 1);
    api_ = _SOUP_API_ADD(SOUP_API_SIMULATION, PStr("Fake"));
    // The copy must be taken before the fakes go in below, because TearDown writes it back to the
    // shared table of this api kind.
    ops_ = *_SOUP_API_OPS_OF(SOUP_API_SIMULATION);
    SOUP_API_OPS* ops = _SOUP_API_OPS_OF(SOUP_API_SIMULATION);
    ops->ingestInit = FakeIngest;
    ops->ingestExit = FakeExit;
    gBufferSize = 100;
    gStatus.clear();
    player_ = SOUP_PLAYER_CREATE(0, Owner, 5, nullptr, PStr("Deck"));
    ASSERT_NE(player_, nullptr);
  }
  void TearDown() override {
    // The player goes while the fake operations are still in the table, so a stream it still holds
    // is closed by the same back-end that opened it. A test may have disposed the player already,
    // in which case the pointer is null here.
    SOUP_PLAYER_DISPOSE(&player_);
    *_SOUP_API_OPS_OF(SOUP_API_SIMULATION) = ops_;
    SoupTest::TearDown();
  }
  _SOUP_CHANNEL_* Channel(u32 kind, const char* name) {
    _SOUP_CHANNEL_* c = _SOUP_CHANNEL_ADD(api_, kind, SOUP_DIRECTION_INGEST, 0, PStr(name));
    c->apiKind = SOUP_API_SIMULATION;
    return c;
  }
  // Makes an ingest preset whose tracks stand in the order of the list, which is also the order
  // the tests expect of the stream's channels. A bufferCount of 0 leaves the pool size to the
  // stream; the pool test finds 25 buffers that way.
  _SOUP_PRESET_* Preset(u32 flags, std::initializer_list<std::pair<u32, _SOUP_CHANNEL_*>> tracks) {
    _SOUP_PRESET_* p = _SOUP_PRESET_NEW(1);
    p->flags = flags;
    p->bufferCount = 0;
    for (auto [kind, c] : tracks) {
      _SOUP_TRACK_CONFIG_& t = p->tracks[p->trackCount++];
      t.kind = kind;
      t.channel = c->id;
    }
    return p;
  }
  // A playout session whose one-slot play buffer holds a ready picture
  // (frame 0 of a clip ending at endFrame).
  _SOUP_PLAYER_SESSION_* Session(u64 endFrame, MEM_OBJ** picture) {
    // The session is linked into the player's own list, so closing it or disposing the player
    // frees it, and the test must not. If the session or its buffer can't be made the result is
    // null and *picture stays unset, so callers check the result first.
    auto* s = static_cast<_SOUP_PLAYER_SESSION_*>(
        MEM_LLD_CREATE_END(&player_->sessions, sizeof(_SOUP_PLAYER_SESSION_), MEM_FLAGS_DEFAULT));
    _DEF_DATADESCRIPTION_ d{};
    if (!s || !SOUP_PLAY_BUFFER_CREATE(&s->playBuffer, nullptr, 0, 1, &d, 0, 0, 0, nullptr)) return nullptr;
    MEM_OBJ* pic = MEM_OBJ_NEW(nullptr, 16, 5);
    SOUP_FRAME_SLOT& slot = s->playBuffer.slots[0];
    slot.picture = {pic, MEM_OBJ_GET_BASE(pic), 16};
    // With these bits and ready set, the slot counts as already read and answered, so a frame
    // request is met at once without a file behind the session.
    slot.state = SOUP_SLOT_SOURCE | SOUP_SLOT_PICTURE | SOUP_SLOT_ANSWERED;
    slot.ready = 1;
    s->playBuffer.endFrame = endFrame;
    *picture = pic;
    return s;
  }
  // The finished stream also hangs on the player as ingestStream, which is why the tests dispose
  // it through that field and not through the returned pointer.
  _SOUP_STREAM_* Build(_SOUP_PRESET_* p) { return _SOUP_STREAM_CREATE(p->id.lo, p->id.hi, 1, nullptr, 6, player_); }
  static std::vector<_SOUP_STREAM_CHANNEL_*> List(_SOUP_STREAM_* s) {
    std::vector<_SOUP_STREAM_CHANNEL_*> out;
    for (_SOUP_STREAM_CHANNEL_* c = s->channels; c; c = c->next) out.push_back(c);
    return out;
  }

  _SOUP_API_* api_ = nullptr;
  SOUP_API_OPS ops_{};
  _SOUP_PLAYER_* player_ = nullptr;
};

// Tracks on the same channel take successive groups of audio channels, and a track on another
// channel starts again at the first group. With pairs, the three tracks on A1 get 0x3, 0xC and
// 0x30, while the one on A2 gets 0x3 again. Without a flag each track takes all 32 channels.
TEST_F(SoupStream, AudioTracksTakeTheirChannelsByThePresetsFlags) {
  _SOUP_CHANNEL_* video = Channel(SOUP_KIND_VIDEO, "V");
  _SOUP_CHANNEL_* a1 = Channel(SOUP_KIND_AUDIO, "A1");
  _SOUP_CHANNEL_* a2 = Channel(SOUP_KIND_AUDIO, "A2");
  struct Case {
    u32 flags;
    std::vector<u32> masks;  // of the four audio tracks
    std::vector<u32> first;  // their first channel
  };
  const Case cases[] = {
      {SOUP_PRESET_AUDIO_PAIRS, {0x3, 0xC, 0x30, 0x3}, {0, 2, 4, 0}},
      {SOUP_PRESET_AUDIO_SINGLE, {0x1, 0x2, 0x4, 0x1}, {0, 1, 2, 0}},
      {SOUP_PRESET_AUDIO_EIGHT, {0xFF, 0xFF00, 0xFF0000, 0xFF}, {0, 8, 16, 0}},
      {0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    _SOUP_PRESET_* p = Preset(c.flags, {{SOUP_KIND_VIDEO, video}, {SOUP_KIND_AUDIO, a1}, {SOUP_KIND_AUDIO, a1},
                                        {SOUP_KIND_AUDIO, a1}, {SOUP_KIND_AUDIO, a2}});
    _SOUP_STREAM_* s = Build(p);
    ASSERT_NE(s, nullptr);
    const auto ch = List(s);
    ASSERT_EQ(ch.size(), 5u);
    EXPECT_TRUE(ch[0]->firstTrack);
    for (u32 k = 0; k < 4; ++k) {
      EXPECT_EQ(ch[1 + k]->audioMask, c.masks[k]) << k;
      EXPECT_EQ(ch[1 + k]->audioChannels[0], c.first[k]) << k;
      // The index runs on across channels: the track on A2 has index 3 although its mask started
      // over.
      EXPECT_EQ(ch[1 + k]->indexInKind, k);
      EXPECT_EQ(ch[1 + k]->firstAudio, k == 0);
    }
    EXPECT_EQ(SoupText(_SOUP_DESC_NAME(&ch[2]->description)), "Deck / New Ingest Preset 2");
    // The next case builds on the same player, so this stream has to go first.
    _SOUP_STREAM_DISPOSE(&player_->ingestStream);
  }
}

// A track without a producer still gets its storage socket; connecting it answers 0, and closing
// it answers 1 and clears the storage. A back-end that has no open function makes the whole build
// fail with a message, and the player is left without an ingest stream.
TEST_F(SoupStream, AGeneratorTrackOpensWithoutAProducerAndABackEndWithoutAnOpenIsReported) {
  _SOUP_API_* gen = _SOUP_API_ADD(SOUP_API_GENERATOR, PStr("Generator"));
  _SOUP_CHANNEL_* g = _SOUP_CHANNEL_ADD(gen, SOUP_KIND_TIMECODE, SOUP_DIRECTION_INGEST, 0, PStr("G"));
  g->apiKind = SOUP_API_GENERATOR;
  _SOUP_STREAM_* s = Build(Preset(0, {{SOUP_KIND_TIMECODE, g}}));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->channels->producer, nullptr);
  EXPECT_NE(s->channels->storage, nullptr);
  EXPECT_EQ(_SOUP_APIS_STREAM_CHANNEL_CONNECT(s->channels, 0), 0);
  EXPECT_EQ(_SOUP_APIS_STREAM_CHANNEL_CLOSE(s->channels, s), 1);
  EXPECT_EQ(s->channels->storage, nullptr);
  _SOUP_STREAM_DISPOSE(&player_->ingestStream);
  // A Core Audio ingest channel has no open here.
  _SOUP_API_* ca = _SOUP_API_ADD(SOUP_API_COREAUDIO, PStr("Core Audio"));
  _SOUP_CHANNEL_* a = _SOUP_CHANNEL_ADD(ca, SOUP_KIND_AUDIO, SOUP_DIRECTION_INGEST, 0, PStr("CA"));
  a->apiKind = SOUP_API_COREAUDIO;
  // Older messages are written out and the ring emptied, so that what is found below comes from
  // this build.
  Drain();
  ZK_CORE_MSG_RING_CLEAR();
  EXPECT_EQ(Build(Preset(0, {{SOUP_KIND_AUDIO, a}})), nullptr);
  Drain();
  u16 n = 0;
  const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
  bool reported = false;
  // The whole ring is searched, so the test does not depend on how many other messages the failed
  // build writes or on their order.
  for (u16 i = 0; i < n; ++i) reported |= SoupText(ring[i].module) == "Channel not Implemented";
  EXPECT_TRUE(reported);
  EXPECT_EQ(player_->ingestStream, nullptr);
}

TEST_F(SoupStream, CapturePoolsStartFullAndDropWithACountedMessageWhenEmpty) {
  _SOUP_CHANNEL_* video = Channel(SOUP_KIND_VIDEO, "V");
  _SOUP_CHANNEL_* audio = Channel(SOUP_KIND_AUDIO, "A");
  _SOUP_STREAM_* s = Build(Preset(0, {{SOUP_KIND_VIDEO, video}, {SOUP_KIND_AUDIO, audio}}));
  ASSERT_NE(s, nullptr);
  _SOUP_STREAM_CHANNEL_* c = s->channels;
  ASSERT_NE(c->pool, nullptr);
  EXPECT_EQ(c->pool->freeCount, 25u);
  EXPECT_EQ(c->pool->freeLimit, 50u);
  std::vector<MEM_OBJ*> taken;
  // Taking the 25 free buffers without releasing them empties the video pool; its limit of 50 does
  // not make it grow.
  for (int i = 0; i < 25; ++i) {
    MEM_OBJ* o = _SOUP_STREAM_CHANNEL_GET_INGEST_BUFFER(c, 0);
    ASSERT_NE(o, nullptr);
    taken.push_back(o);
  }
  Drain();
  ZK_CORE_MSG_RING_CLEAR();
  EXPECT_EQ(_SOUP_STREAM_CHANNEL_GET_INGEST_BUFFER(c, 0), nullptr);
  // This one fails for its size: 500 bytes do not fit the 100-byte buffers. The audio pool is
  // still full, as its message shows with f=25 and u=0.
  EXPECT_EQ(_SOUP_STREAM_CHANNEL_GET_INGEST_BUFFER(s->channels->next, 500), nullptr);
  // Errors are counted per channel, so the audio channel's failure does not show up here.
  EXPECT_EQ(c->errors, 1u);
  Drain();
  u16 n = 0;
  const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(SoupText(ring[0].module), "All Video Capture Buffers are still being used, dropping Sample [f=0,u=25,m=50]");
  EXPECT_EQ(SoupText(ring[1].module), "All Audio Capture Buffers are still being used, dropping Sample [f=25,u=0,m=50]");
  EXPECT_EQ(ring[0].code, -1);
  // Releasing a buffer hands it back to its pool, which brings the free count up to 25 again.
  for (MEM_OBJ*& o : taken) MEM_OBJ_RELEASE(&o);
  EXPECT_EQ(c->pool->freeCount, 25u);
  // A variable buffer size grows on demand.
  _SOUP_STREAM_DISPOSE(&player_->ingestStream);
  // A buffer size of 1 marks the track as variable, and it must be set before Build because the
  // fake open copies it. The same kind of request that failed above for its size now gets a buffer
  // of at least 4000 bytes.
  gBufferSize = 1;
  s = Build(Preset(0, {{SOUP_KIND_VIDEO, video}}));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->channels->growOnDemand);
  MEM_OBJ* o = _SOUP_STREAM_CHANNEL_GET_INGEST_BUFFER(s->channels, 4000);
  ASSERT_NE(o, nullptr);
  EXPECT_GE(MEM_OBJ_GET_SIZE(o), 4000u);
  MEM_OBJ_RELEASE(&o);
}

// The audio description of a track: the rate word, the samples of one
// frame at 23.976 and the bytes of one buffer, and the mapper's output.
TEST_F(SoupStream, AudioSetUpDescribesOneFrameAtTheSlowestRate) {
  // One frame at 23.976 lasts 1001/24000 s, so 48000 Hz gives 2002 samples; 44100 Hz gives 1839.3,
  // rounded up to 1840. The bytes are channels times samples times sample width: 8 * 2002 * 3 =
  // 48048 for eight 24-bit channels. The rate word holds the rate in its upper 16 bits, so 96000
  // (0x17700) loses its top bit and reads 0x77000000, while the mapper still gets the full 96000.
  struct Case {
    const char* name;
    f32 profileRate;
    u16 profileChannels;
    u32 format;  // the preset's audio format word
    u32 rateWord;
    u32 samples;
    u16 bits;
    u32 bytes;
    u32 mapperRate;
  };
  const Case cases[] = {
      {"44.1 kHz", 44100, 2, 0, 0xAC440000, 1840, 16, 2 * 1840 * 2, 44100},
      {"44.1 kHz chosen", 48000, 2, 0x200, 0xAC440000, 1840, 16, 2 * 1840 * 2, 44100},
      {"22.05 kHz records at 48", 22050, 2, 0, 0xBB800000, 2002, 16, 2 * 2002 * 2, 48000},
      {"88.2 kHz records at 48", 88200, 2, 0, 0xBB800000, 2002, 16, 2 * 2002 * 2, 48000},
      {"eight 24-bit", 48000, 8, 0x1, 0xBB800000, 2002, 24, 48048, 48000},
      {"32-bit", 48000, 8, 0x2, 0xBB800000, 2002, 32, 8 * 2002 * 4, 48000},
      {"96 kHz", 96000, 2, 0, 0x77000000, 4004, 16, 2 * 4004 * 2, 96000},
      {"32 kHz chosen", 48000, 2, 0x100, 0x7D000000, 1335, 16, 2 * 1335 * 2, 32000},
  };
  auto* stream = static_cast<_SOUP_STREAM_*>(MEM_NEW_PTR(sizeof(_SOUP_STREAM_), MEM_FLAGS_DEFAULT));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is shared by the cases but the mapper is new for each, so exactly one track is
    // expected in it below.
    stream->mapper = ZK_AUDIO_MAPPER_INIT(1);
    stream->preset.audioFormat = c.format;
    _SOUP_STREAM_CHANNEL_ sc{};
    // The track could take eight channels, yet the description follows the profile: a stereo
    // profile gives 2.
    sc.audioChannelCount = 8;
    sc.audioMask = 0xFF;
    _SOUP_CHANNEL_PROFILE_ profile{};
    profile.audio.channels = c.profileChannels;
    // The profile says 24 bits throughout, but a format word of 0 still gives 16: the depth comes
    // from the preset's format word.
    profile.audio.bits = 24;
    profile.audio.sampleRate = c.profileRate;
    _SOUP_STREAM_CHANNEL_SETUP_AUDIO(nullptr, &profile, stream, &sc);
    EXPECT_EQ(u32(sc.description.sampleRate), c.rateWord);
    EXPECT_EQ(u32(sc.description.samplesPerFrame), c.samples);
    EXPECT_EQ(u32(sc.description.bitsPerSample), c.bits);
    EXPECT_EQ(sc.bufferSize, c.bytes);
    EXPECT_EQ(u32(sc.description.channels), c.profileChannels);
    // The flags carry the channel mask shifted up by two bits, also where the profile has fewer
    // channels than the mask.
    EXPECT_EQ(u32(sc.description.flags), 0xFFu * 4);
    ASSERT_EQ(stream->mapper->mapper->m_Tracks.size(), 1u);
    EXPECT_EQ(stream->mapper->mapper->m_Tracks[0].m_SampleRate, c.mapperRate);
    ZK_AUDIO_MAPPER_KILL(&stream->mapper);
  }
  MEM_DISPOSE_PTR(&stream);
}

TEST_F(SoupStream, AChangedPlayerReportsStateAtEndAndPositionThenPositionAndTimecode) {
  SOUP_IDLE(0);  // the creation's report
  gStatus.clear();
  auto* s = static_cast<_SOUP_PLAYER_SESSION_*>(
      MEM_LLD_CREATE_END(&player_->sessions, sizeof(_SOUP_PLAYER_SESSION_), MEM_FLAGS_DEFAULT));
  s->position = 40;
  s->timebase = SMPTE_TB_50;  // counted in fields: reported halved
  s->timecode.hours = 1;
  s->timecode.frames = 20;
  player_->current = s;
  player_->state = SOUP_STATE_PLAYING;
  player_->changed = 1;
  SOUP_IDLE(0);
  // The position comes twice: once in the group of state, at-end and position sent for the change,
  // and once more together with the timecode.
  ASSERT_EQ(gStatus.size(), 5u);
  const u32 order[] = {SOUP_STATUS_STATE, SOUP_STATUS_AT_END, SOUP_STATUS_POSITION, SOUP_STATUS_POSITION,
                       SOUP_STATUS_TIMECODE};
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_EQ(gStatus[i].message, SOUP_MESSAGE_STATUS);
    EXPECT_EQ(gStatus[i].subKind, order[i]) << i;
  }
  EXPECT_EQ(gStatus[0].value, u64(SOUP_STATE_PLAYING));
  EXPECT_EQ(gStatus[2].value, 20u);
  // Only the position is halved, from 40 to 20; the timecode's 20 frames pass through unchanged.
  EXPECT_EQ(gStatus[4].value, u64(SMPTE_MAKE(1, 0, 0, 20)));
  // Nothing changed: nothing reported; without a session the position is null.
  gStatus.clear();
  // The first idle call took the changed flag, so a second one has nothing to send until the flag
  // is set again.
  SOUP_IDLE(0);
  EXPECT_TRUE(gStatus.empty());
  player_->current = nullptr;
  player_->state = SOUP_STATE_IDLE;
  player_->changed = 1;
  SOUP_IDLE(0);
  ASSERT_EQ(gStatus.size(), 5u);
  EXPECT_TRUE(gStatus[2].null);
}

// With endFrame 1, frame 0 is the last one. The request for it still succeeds and delivers the
// picture, and the same call sets the speed to 0, the state to still and the at-end flag.
TEST_F(SoupStream, APlayingSessionThatReachesItsLastFrameStopsThePlayer) {
  MEM_OBJ* pic = nullptr;
  _SOUP_PLAYER_SESSION_* s = Session(1, &pic);
  ASSERT_NE(s, nullptr);
  player_->current = s;
  player_->speed = 100;
  player_->state = SOUP_STATE_PLAYING;
  // Stream and channel live on the stack and are not linked to the player, so its disposal below
  // does not touch them.
  _SOUP_STREAM_ stream{};
  _SOUP_STREAM_CHANNEL_ sc{};
  sc.player = player_;
  sc.stream = &stream;
  SOUP_FRAME_REQUEST r{};
  ASSERT_EQ(_SOUP_STREAM_CHANNEL_GET_FRAME(&sc, &r), 1);
  EXPECT_TRUE(r.atEnd);
  EXPECT_EQ(player_->speed, 0.0f);
  EXPECT_EQ(player_->state, u32(SOUP_STATE_STILL));
  EXPECT_TRUE(player_->atEnd);
  EXPECT_TRUE(r.still);
  EXPECT_FALSE(r.noSession);
  EXPECT_EQ(r.video, MEM_OBJ_GET_BASE(pic));
  // The player's disposal closes its session and frees its buffer.
  SOUP_PLAYER_DISPOSE(&player_);
  EXPECT_EQ(player_, nullptr);
}

}  // namespace

namespace {

// The KONA playout callback's frame mode: fields swapped by the preset,
// the first field twice while still, and at the end of a sync-mode session
// the input passed through with the time of day.
TEST_F(SoupStream, TheKonaPlayoutCallbackSetsTheFrameModeFromTheRequest) {
  // The end frame decides whether the buffer's single frame is the last: 1 makes it so, 2 leaves
  // one more to come.
  struct Case {
    const char* name;
    u32 presetFlags;
    f32 speed;
    u16 playMode;
    u64 endFrame;  // of the one-slot buffer
    u8 mode;
  };
  // A still outranks the swapped fields: flag 0x2000 gives mode 1 while playing but mode 2 at
  // speed 0.
  const Case cases[] = {
      {"normal", 0, 100, SOUP_PLAY_NORMAL, 2, 0},
      {"swapped fields", 0x2000, 100, SOUP_PLAY_NORMAL, 2, 1},
      {"still", 0x2000, 0, SOUP_PLAY_NORMAL, 2, 2},
      {"sync end", 0, 100, SOUP_PLAY_SYNC, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MEM_OBJ* pic = nullptr;
    _SOUP_PLAYER_SESSION_* s = Session(c.endFrame, &pic);
    ASSERT_NE(s, nullptr);
    // Stands for 01:02:03:04, the value the callback should hand out as timecode unless it passes
    // the input through.
    s->playBuffer.slots[0].metadata.timecode = {FOURCC("vitc"), 0, 1, 2, 3, 4, 0, 1, 0};
    s->playMode = c.playMode;
    player_->current = s;
    player_->speed = c.speed;
    _SOUP_STREAM_ stream{};
    _SOUP_STREAM_CHANNEL_ sc{};
    sc.player = player_;
    sc.stream = &stream;
    sc.presetFlags = c.presetFlags;
    // The callback is given a cookie instead of the channel's address, so the channel must be
    // registered before the call.
    sc.cookie = ZK_ASYNC_REGISTER_COOKIE(&sc);
    u32 bytes = 0, audioBytes = 0;
    void* audio = nullptr;
    SMPTERec tc = 0;
    // A starting value that no case expects, so a callback that leaves the mode alone is noticed.
    u8 mode = 9;
    _AJA_CNTRL_MD_ md{};
    md.droppedFrames = 3;
    EXPECT_EQ(_SOUP_API_AJA_PLAYOUT_CALLBACK_VIDEO(nullptr, &bytes, sc.cookie, &audio, &audioBytes, &tc, &mode, &md),
              MEM_OBJ_GET_BASE(pic));
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(bytes, 16u);
    // The card's count of dropped frames is added to the channel's errors2.
    EXPECT_EQ(sc.errors2, 3u);
    // The frame's metadata keeps the clip's timecode even in the sync case, where the separate
    // timecode becomes the time of day.
    EXPECT_EQ(md.frame.timecode.hours, 1);
    ZKT now{};
    ZKT_GET(&now);
    // The clock runs on between the callback and this reading, so only the hours are compared in
    // the sync case.
    if (c.mode == 4)
      EXPECT_EQ(SMPTE_HOURS(tc), SMPTE_HOURS(now.time));
    else
      EXPECT_EQ(tc, SMPTE_MAKE(1, 2, 3, 4));
    // The channel is a local of this loop pass, so its cookie must be withdrawn before it goes out
    // of scope.
    ZK_ASYNC_UNREGISTER_COOKIE(sc.cookie);
    _SOUP_PLAYER_SESSION_CLOSE(player_, s, 1);
  }
}

}  // namespace
