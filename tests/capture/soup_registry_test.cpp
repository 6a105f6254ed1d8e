#include <string>
#include <vector>

#include "capture/soup/soup.h"
#include "core/tools/tools.h"
#include "soup_support.h"

namespace {

// ---- A studio to register --------------------------------------------------------
// A timecode generator, and capture boards whose channels, inputs and
// profiles are named after the board (the way a card's model string names
// its channels). The boards register in the order of gBoards.

std::vector<std::string> gBoards;

u8 RegisterGenerator(const SOUP_PREFS*) {
  _SOUP_API_* api = _SOUP_API_ADD(SOUP_API_GENERATOR, TestPStr("Generator"));
  _SOUP_CHANNEL_* c = _SOUP_CHANNEL_ADD(api, SOUP_KIND_TIMECODE, SOUP_DIRECTION_INGEST, 0, TestPStr("Internal Timestamp"));
  _SOUP_INPUT_ADD(c, TestPStr("External Preset"), 1);
  return 1;
}

u8 RegisterBoards(const SOUP_PREFS*) {
  _SOUP_API_* api = _SOUP_API_ADD(SOUP_API_KONA, TestPStr("Boards"));
  for (const std::string& board : gBoards) {
    _SOUP_CHANNEL_* c = _SOUP_CHANNEL_ADD(api, SOUP_KIND_VIDEO, SOUP_DIRECTION_INGEST, 0, TestPStr(board));
    _SOUP_INPUT_ADD(c, TestPStr(board + " SDI 1"), FOURCC("sdi "));
    _SOUP_PROFILE_ADD(c, TestPStr("-"));
    _SOUP_PROFILE_ADD(c, TestPStr(board + " 1080i50"));
  }
  return 1;
}

// Installs the two back-ends in two places of the registration order.
void InstallStudio(const std::vector<std::string>& boards) {
  gBoards = boards;
  gSOUP_API_SLOTS[5].registerApi = RegisterBoards;
  gSOUP_API_SLOTS[9].registerApi = RegisterGenerator;
}

_SOUP_CHANNEL_* Channel(const char* api, const std::string& name, u32 kind) {
  for (_SOUP_API_* a = gSOUP->apis; a; a = a->next)
    if (SoupText(a->name) == api)
      for (_SOUP_CHANNEL_* c = a->channels; c; c = c->next)
        if (SoupText(c->name) == name && c->kind == kind) return c;
  return nullptr;
}

class SoupRegistry : public SoupTest {};

TEST_F(SoupRegistry, IdsAreKindDirectionAndByteSumsOfTheNames) {
  InstallStudio({"Cam A2"});
  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  _SOUP_CHANNEL_* ts = Channel("Generator", "Internal Timestamp", SOUP_KIND_TIMECODE);
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(ts->id, (SUID{0, 1811}));  // 1809 + kind 1 + direction 1
  EXPECT_EQ(ts->inputs->id, (SUID{1811, 1494}));
  EXPECT_EQ(ts->apiKind, SOUP_API_GENERATOR);

  // "Cam A2" sums to 420; kind 2 and direction 1 make 423.
  _SOUP_CHANNEL_* cam = Channel("Boards", "Cam A2", SOUP_KIND_VIDEO);
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->id, (SUID{0, 423}));
  EXPECT_EQ(cam->apiKind, SOUP_API_KONA);
  EXPECT_EQ(cam->inputs->inputCode, FOURCC("sdi "));
  // The separator row has no kind and id 0; the real profile sums its name.
  const _SOUP_CHANNEL_PROFILE_* sep = cam->profiles;
  EXPECT_EQ(SoupText(sep->name), "-");
  EXPECT_EQ(sep->id, (SUID{0, 0}));
  EXPECT_EQ(sep->kind, 0u);
  EXPECT_EQ(sep->next->id, (SUID{423, 420 + 439}));  // " 1080i50" sums to 439
  EXPECT_EQ(sep->next->kind, SOUP_KIND_VIDEO);
}

TEST_F(SoupRegistry, NamesLongerThan99AreCutBeforeTheIdIsComputed) {
  const std::string longName(120, 'A');
  InstallStudio({longName});
  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  _SOUP_CHANNEL_* c = gSOUP->apis->channels;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(SoupText(c->name), std::string(99, 'A'));
  EXPECT_EQ(c->id.hi, 99u * 'A' + SOUP_KIND_VIDEO + SOUP_DIRECTION_INGEST);
  // Its input's name was cut too (" SDI 1" never made it).
  EXPECT_EQ(SoupText(c->inputs->name), std::string(99, 'A'));
  EXPECT_EQ(c->inputs->id, (SUID{c->id.hi, 99u * 'A'}));
}

TEST_F(SoupRegistry, FindReturnsTheFirstMatchInRegistrationOrder) {
  // "Cam A2" and "Cam B1" have equal byte sums, so equal ids for the channel,
  // its input and its profile; the first registered wins every look-up.
  InstallStudio({"Cam A2", "Cam B1"});
  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  _SOUP_CHANNEL_* a2 = Channel("Boards", "Cam A2", SOUP_KIND_VIDEO);
  _SOUP_CHANNEL_* b1 = Channel("Boards", "Cam B1", SOUP_KIND_VIDEO);
  ASSERT_TRUE(a2 && b1);
  ASSERT_EQ(a2->id, b1->id);
  ASSERT_EQ(a2->inputs->id, b1->inputs->id);
  const SUID chan = a2->id, input = a2->inputs->id, profile = a2->profiles->next->id;
  const SUID ts = Channel("Generator", "Internal Timestamp", SOUP_KIND_TIMECODE)->id;

  struct Case {
    const char* what;
    SUID channel, input, profile;
    u32 kind;
    void* expect;
  };
  const Case cases[] = {
      {"channel", chan, {}, {}, SOUP_KIND_VIDEO, a2},
      {"input", {}, input, {}, 0, a2->inputs},
      {"profile", {}, {}, profile, 0, a2->profiles->next},
      {"channel of another API", ts, {}, {}, SOUP_KIND_TIMECODE, gSOUP->apis->next->channels},
      {"channel id with the wrong kind", chan, {}, {}, SOUP_KIND_AUDIO, nullptr},
      {"all ids 0", {}, {}, {}, SOUP_KIND_VIDEO, nullptr},
      {"the separator's would-be id", {}, {}, SUID{chan.hi, '-'}, 0, nullptr},
      {"an input id asked as a profile id", {}, {}, input, 0, nullptr},
      {"a channel id asked as an input id", {}, chan, {}, 0, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_SOUP_FIND(c.channel.lo, c.channel.hi, c.input.lo, c.input.hi, c.profile.lo, c.profile.hi, c.kind),
              c.expect)
        << c.what;
  EXPECT_EQ(_SOUP_FIND_CHANNEL(chan, SOUP_KIND_VIDEO), a2);

  _SOUP_RESET();  // no root: nothing to find
  EXPECT_EQ(_SOUP_FIND(chan.lo, chan.hi, 0, 0, 0, 0, SOUP_KIND_VIDEO), nullptr);
}

TEST_F(SoupRegistry, IdsSurviveReEnumerationAndFollowRenames) {
  InstallStudio({"Board 1", "Board 2"});
  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  struct Ids {
    SUID channel, input, profile;
  };
  auto ids = [](const std::string& board) {
    _SOUP_CHANNEL_* c = Channel("Boards", board, SOUP_KIND_VIDEO);
    return c ? Ids{c->id, c->inputs->id, c->profiles->next->id} : Ids{};
  };
  const Ids one = ids("Board 1"), two = ids("Board 2");
  ASSERT_FALSE(SUID_IS_NONE(one.channel));

  // The boards are found the other way round on the next start.
  gBoards = {"Board 2", "Board 1"};
  Restart();
  for (const auto& [board, before] : {std::pair{"Board 1", one}, std::pair{"Board 2", two}}) {
    _SOUP_CHANNEL_* c = _SOUP_FIND_CHANNEL(before.channel, SOUP_KIND_VIDEO);
    ASSERT_NE(c, nullptr) << board;
    EXPECT_EQ(SoupText(c->name), board);
    EXPECT_EQ(_SOUP_FIND_INPUT(before.input), c->inputs) << board;
    EXPECT_EQ(_SOUP_FIND_PROFILE(before.profile), c->profiles->next) << board;
  }

  // Board 1's model string changes: its old ids find nothing any more.
  gBoards = {"Board 1 Rev B", "Board 2"};
  Restart();
  EXPECT_EQ(_SOUP_FIND_CHANNEL(one.channel, SOUP_KIND_VIDEO), nullptr);
  EXPECT_EQ(_SOUP_FIND_INPUT(one.input), nullptr);
  EXPECT_EQ(_SOUP_FIND_PROFILE(one.profile), nullptr);
  EXPECT_NE(_SOUP_FIND_PROFILE(two.profile), nullptr);
}

// ---- Registration order and the disable mask ---------------------------------------

std::vector<u32> gCalls;
template <u32 N>
u8 RecordCall(const SOUP_PREFS*) {
  gCalls.push_back(N);
  _SOUP_API_* api = _SOUP_API_ADD(100 + N, TestPStr("API " + std::to_string(N)));
  _SOUP_CHANNEL_ADD(api, SOUP_KIND_AUDIO, SOUP_DIRECTION_PLAYOUT, 0, TestPStr("Out"));
  _SOUP_CHANNEL_ADD(api, SOUP_KIND_VIDEO, SOUP_DIRECTION_PLAYOUT, 0, TestPStr("Out"));
  return N % 2;  // results are not examined
}

TEST_F(SoupRegistry, BackEndsRegisterInTheirOrderUnlessDisabled) {
  // Places: 1 AV/C, 2 QuickTime Capture, 3 FireWire DV, 4 Core Audio,
  // 5 QuickTime video out, 6 KONA, 7 network pipeline, 8 DeckLink,
  // 9 Timecode Readers, 10 Generator and Simulation.
  u8 (*const recorders[])(const SOUP_PREFS*) = {RecordCall<1>, RecordCall<2>, RecordCall<3>, RecordCall<4>,
                                                RecordCall<5>, RecordCall<6>, RecordCall<7>, RecordCall<8>,
                                                RecordCall<9>, RecordCall<10>};
  struct Case {
    bool settings;
    u32 mask;
    std::vector<u32> expect;
  };
  const Case cases[] = {
      {true, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {true, 0x71, {3, 4, 5, 6, 7, 8, 9, 10}},  // the default: AV/C and QuickTime Capture off
      {false, 0, {3, 4, 5, 6, 7, 8, 9, 10}},    // no settings: the defaults
      {true, 0x01, {1, 3, 4, 5, 6, 7, 8, 9, 10}},
      {true, 0x02, {1, 2, 4, 5, 6, 7, 8, 9, 10}},
      {true, 0x04, {1, 2, 3, 5, 6, 7, 8, 9, 10}},
      {true, 0x08, {1, 2, 3, 4, 5, 7, 8, 9, 10}},
      {true, 0x80, {1, 2, 3, 4, 6, 7, 8, 9, 10}},
      {true, 0x100, {1, 2, 3, 4, 5, 6, 7, 9, 10}},
      {true, 0xFFFF, {7, 9, 10}},       // pipeline, readers and the virtual sources always register
  };
  for (const Case& c : cases) {
    _SOUP_RESET();
    for (u32 i = 0; i < SOUP_API_SLOT_COUNT; ++i) gSOUP_API_SLOTS[i].registerApi = recorders[i];
    gCalls.clear();
    SOUP_PREFS settings{};
    settings.disableMask = c.mask;
    ASSERT_EQ(SOUP_INIT(c.settings ? &settings : nullptr), 1);
    EXPECT_EQ(gCalls, c.expect) << "mask " << std::hex << c.mask;
    // Every channel carries its API's kind.
    u32 apis = 0;
    for (_SOUP_API_* a = gSOUP->apis; a; a = a->next, ++apis)
      for (_SOUP_CHANNEL_* ch = a->channels; ch; ch = ch->next) EXPECT_EQ(ch->apiKind, a->kind);
    EXPECT_EQ(apis, c.expect.size());
  }
  gCalls.clear();
  EXPECT_EQ(SOUP_INIT(nullptr), 1);  // a second start registers nothing again
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(SoupRegistry, WithoutBackEndsTheRegistryIsEmpty) {
  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  EXPECT_EQ(gSOUP->apis, nullptr);
  EXPECT_EQ(_SOUP_APIS_SCAN_HARDWARE(), 1);
  EXPECT_EQ(gSOUP->apis, nullptr);
}

// ---- Profile names --------------------------------------------------------------------

TEST_F(SoupRegistry, ProfileStrings) {
  struct Case {
    u32 kind;
    _SOUP_CHANNEL_PROFILE_ p;
    const char* expect;
  };
  auto video = [](u16 w, u16 h, u8 progressive, u16 cs, u32 tb) {
    _SOUP_CHANNEL_PROFILE_ p{};
    p.video.width = w, p.video.height = h, p.video.progressive = progressive, p.video.colorSpace = cs;
    p.timebase = tb;
    return p;
  };
  auto audio = [](u16 bits, u16 channels, f32 rate, u32 format) {
    _SOUP_CHANNEL_PROFILE_ p{};
    p.audio.bits = bits, p.audio.channels = channels, p.audio.sampleRate = rate, p.audio.sampleFormat = format;
    return p;
  };
  auto timecode = [](u32 tb) {
    _SOUP_CHANNEL_PROFILE_ p{};
    p.timecode.timebase = tb;
    return p;
  };
  // Colour space 999 is unknown: its name is left out, the separator stays.
  const Case cases[] = {
      {SOUP_KIND_VIDEO, video(1920, 1080, 0, 10, 1), "1920x1080i - YUV8 @ 25 fps (PAL)"},
      {SOUP_KIND_VIDEO, video(1280, 720, 1, 12, 7), "1280x720p - YUV10 @ 50 fps"},
      {SOUP_KIND_VIDEO, video(720, 576, 0, 999, 0), "720x576i -  @ Global Setting"},
      {SOUP_KIND_VIDEO, video(720, 486, 0, 999, 200), "720x486i - "},  // unknown timebase
      {SOUP_KIND_AUDIO, audio(24, 8, 48000, SOUP_AUDIO_SOWT), "24-bit Integer, 8 Channels, 48000 Hz"},
      {SOUP_KIND_AUDIO, audio(16, 2, 48000, SOUP_AUDIO_TWOS), "16-bit Integer, 2 Channels, 48000 Hz"},
      {SOUP_KIND_AUDIO, audio(32, 2, 48000, SOUP_AUDIO_FL32), "32-bit Float BE, 2 Channels, 48000 Hz"},
      {SOUP_KIND_AUDIO, audio(32, 16, 44100, SOUP_AUDIO_FL32_LE), "32-bit Float LE, 16 Channels, 44100 Hz"},
      // Two characters of the rate's text go, decimals or not.
      {SOUP_KIND_AUDIO, audio(16, 1, 22050.5f, SOUP_AUDIO_TWOS), "16-bit Integer, 1 Channels, 22050 Hz"},
      {SOUP_KIND_TIMECODE, timecode(3), "29.97 fps (NTSC DF)"},
      {SOUP_KIND_TIMECODE, timecode(10), "old name"},  // unknown timebase: unchanged
      {SOUP_KIND_PLAYOUT, video(1920, 1080, 0, 10, 1), "old name"},  // not a kind with a rule
  };
  for (Case c : cases) {
    _SOUP_SET_NAME(c.p.name, TestPStr("old name"));
    _SOUP_APIS_MAKE_PROFILE_STRING(&c.p, c.kind);
    EXPECT_EQ(SoupText(c.p.name), c.expect);
  }
  EXPECT_EQ(FOURCC("fl32"), M2I_L(SOUP_AUDIO_FL32_LE));
}

TEST_F(SoupRegistry, TimecodeChannelsOfferElevenTimebaseProfiles) {
  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  _SOUP_API_* api = _SOUP_API_ADD(SOUP_API_TCREADERS, TestPStr("Readers"));
  _SOUP_CHANNEL_* c = _SOUP_CHANNEL_ADD(api, SOUP_KIND_TIMECODE, SOUP_DIRECTION_INGEST, 0x20, TestPStr("Reader"));
  ASSERT_NE(c, nullptr);
  _SOUP_APIS_ADD_TC_PROFIMES(c);
  const char* names[] = {"Global Setting", "25 fps (PAL)",       "30 fps (NTSC NDF)", "29.97 fps (NTSC DF)",
                         "24 fps (Film)",  "59.94 fps",          "60 fps",            "50 fps",
                         "23.98 fps (Varicam)", "29.97 fps (QT Bad)", ""};
  u32 n = 0;
  for (_SOUP_CHANNEL_PROFILE_* p = c->profiles; p; p = p->next, ++n) {
    ASSERT_LT(n, 11u);
    EXPECT_EQ(SoupText(p->name), names[n]);
    EXPECT_EQ(p->kind, SOUP_KIND_TIMECODE);
    EXPECT_EQ(p->timecode.timebase, n);
    u32 sum = 0;
    for (const char* s = names[n]; *s; ++s) sum += u8(*s);
    EXPECT_EQ(p->id, (SUID{c->id.hi, sum})) << names[n];
    EXPECT_EQ(_SOUP_FIND_PROFILE(p->id), p) << names[n];
  }
  EXPECT_EQ(n, 11u);
}

}  // namespace
