// Device type 30 in the player layer, on a Soup player over the simulated
// KONA card with real DV clips: commands become session controls and end by
// the Soup layer's callback; opens that cannot start; the session
// parameters made from a clip; transport states and the other status
// messages as status and condition bits; the clip handed back when a
// recording closes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "capture/qlxsoup/qlxsoup.h"
#include "core/mac/mac.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "platform/loop/loop.h"
#include "player/qlx/qlx.h"
#include "soup_clips.h"
#include "soup_kona_support.h"

namespace {

using namespace soupkona;

constexpr u32 kId = 31;

struct Done {
  i32 result;
  u16 command;
  u32 dataWord;
  std::vector<u8> data;
};
std::vector<Done> gDone;
void Completion(u32, i32 result, u16 command, u32 dataWord, void* data, u32 size, u32) {
  Done d{result, command, dataWord, {}};
  if (data && size) d.data.assign(static_cast<u8*>(data), static_cast<u8*>(data) + size);
  gDone.push_back(d);
}

class Type30 : public SoupKona {
 protected:
  void SetUp() override {
    SoupKona::SetUp();
    gDone.clear();
    StartSoup();
    _SOUP_CHANNEL_* out = Find("KONA 3 - Board 1 - Frame Store 1", SOUP_KIND_PLAYOUT);
    ASSERT_NE(out, nullptr);
    preset_ = PlayoutPreset(out, true);
    _QLX_DEV_SOUP_REGISTER();
    ASSERT_EQ(QLX_INIT(0), 1u);
  }
  void TearDown() override {
    gAutoStep = 33;  // a closing card waits for its worker
    QLX_KILL();
    QLX_REGISTER_DRIVER(30, nullptr);
    gAutoStep = 0;
    SoupKona::TearDown();
  }
  // A type-30 unit whose Soup settings select the test preset (or none).
  QLX_DEV* Device(u32 flags = 0, bool selected = true) {
    DEVSETUP s{};
    s.type = 30;
    s.id = kId;
    s.flags = flags;
    std::memcpy(s.name, "\x04Soup", 5);
    if (selected) reinterpret_cast<SOUP_PREFS*>(s.driver)->playoutPreset = preset_->id;
    QLX_DEV* d = _QLX_DEV_CREATE_ONE(&s, 1, 0, 0);
    if (d) _QLX_DEV_OPEN(d);
    return d;
  }
  static _SOUP_PLAYER_* Soup(QLX_DEV* d) { return static_cast<_SOUP_PLAYER_*>(d->driverState); }
  static _SOUP_PLAYER_SESSION_* Session(QLX_DEV* d) {
    return d->clips ? static_cast<_SOUP_PLAYER_SESSION_*>(d->clips->driverPtr) : nullptr;
  }
  static void Pump(int passes = 1) {
    for (int i = 0; i < passes; ++i) {
      MainLoop(1);
      zkmedia::Pass();
      _QLX_IDLE(0);
    }
  }
  // Passes until the condition holds (files open and close on workers),
  // for at most 10 s.
  static bool PumpUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) Pump();
    return done();
  }
  // Sends a command and passes until it completes: its result, or 1 when
  // nothing came.
  static i32 Cmd(u16 command, u32 clip, const void* argument = nullptr) {
    const size_t before = gDone.size();
    EXPECT_TRUE(QLX_CONTROL(kId, command, clip, argument, nullptr, Completion, 0)) << command;
    PumpUntil([&] { return gDone.size() != before; });
    return gDone.size() == before ? 1 : gDone.back().result;
  }
  static CLIPSPEC FileClip(u32 frames) {
    ZK_FSPEC location;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(soupclips::Clip(frames).c_str(), &location));
    CLIPSPEC c{};
    EXPECT_TRUE(QLX_FSPEC_TO_CLIPSPEC(&location, &c));
    c.flags &= ~QLX_CLIP_URL;  // by its path: the file is there at once
    return c;
  }
  // Opens a clip of n frames: the clip's reference.
  static u32 Open(u32 frames) {
    CLIPSPEC c = FileClip(frames);
    EXPECT_EQ(Cmd(QLX_CMD_OPEN_PLAY, 0, &c), 0);
    return gDone.empty() ? 0 : gDone.back().dataWord;
  }
  static SOUP_SESSION_PARAMS Params(const CLIPSPEC& c, u8 ingest) {
    SOUP_SESSION_PARAMS p;
    _QLX_DEV_SOUP_PARAMS(&c, ingest, &p);
    return p;
  }
  // A block of command 28 (the layer frees its copy).
  static PROP Prop(u32 tag, f32 a, f32 b, f32 c) {
    PROP p{};
    p.tag = tag;
    p.value40 = a, p.value44 = b, p.value48 = c;
    return p;
  }

  _SOUP_PRESET_* preset_ = nullptr;
};

TEST_F(Type30, CommandsBecomeSessionControlsAndEndWhenTheSoupLayerAnswers) {
  QLX_DEV* d = Device();
  ASSERT_NE(d, nullptr);
  ASSERT_NE(Soup(d), nullptr);
  const u32 clip = Open(10);
  ASSERT_NE(clip, 0u);
  _SOUP_PLAYER_* p = Soup(d);
  _SOUP_PLAYER_SESSION_* s = Session(d);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->reference, clip);
  EXPECT_EQ(d->clips->out, SMPTE_FRAMES2TIME(10));  // the clip's length from message 3
  EXPECT_FALSE(d->status.condition & QLX_COND_SOUP_BACKUP);

  struct Case {
    u16 command;
    f32 speed;
    i16 count;
    SMPTERec position;  // Goto: the selection's position (with flag 4)
    u32 state;          // the player's transport state after it
    f32 soupSpeed;
    u64 cueTarget;      // ~0: no cue asked
  };
  const Case cases[] = {
      {QLX_CMD_PLAY, 0, 0, 0, SOUP_STATE_PLAYING, 100, ~0ull},
      {QLX_CMD_SHUTTLE, 1.0f, 0, 0, SOUP_STATE_SHUTTLE, 3.0f, ~0ull},  // x 5, then x 0.6 in Soup
      {QLX_CMD_SHUTTLE, -1.0f, 0, 0, SOUP_STATE_SHUTTLE, -3.0f, ~0ull},
      {QLX_CMD_STILL, 0, 0, 0, SOUP_STATE_STILL, 0, ~0ull},
      {QLX_CMD_GOTO, 0, 0, SMPTE_FRAMES2TIME(4), SOUP_STATE_STILL, 0, 4},
      {QLX_CMD_STEP, 0, 3, 0, SOUP_STATE_STILL, 0, 3},  // from frame 0 as the card has shown nothing
      {QLX_CMD_REW, 0, 0, 0, SOUP_STATE_STILL, 0, 0},
      {QLX_CMD_SELECT, 0, 0, 0, SOUP_STATE_STILL, 0, ~0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    s->cuePending = 0;
    s->cueTarget = ~0ull;
    d->status.out = 0;
    const size_t before = gDone.size();
    const void* argument = nullptr;
    CLIPSELECTION sel{};
    f32 speed = c.speed;
    i16 count = c.count;
    if (c.command == QLX_CMD_GOTO) {
      sel.flags = QLX_SEL_POSITION;
      sel.position = c.position;
      argument = &sel;
    } else if (c.command == QLX_CMD_SHUTTLE) {
      argument = &speed;
    } else if (c.command == QLX_CMD_STEP) {
      argument = &count;
    }
    ASSERT_TRUE(QLX_CONTROL(kId, c.command, clip, argument, nullptr, Completion, 0));
    // Accepted, and ended by message 7 two "Async" passes later.
    EXPECT_EQ(gDone.size(), before);
    EXPECT_EQ(p->state, c.state);
    EXPECT_EQ(p->speed, c.soupSpeed);
    if (c.cueTarget != ~0ull) {
      EXPECT_EQ(s->cueTarget, c.cueTarget);
    }
    if (c.command == QLX_CMD_PLAY || c.command == QLX_CMD_STILL || c.command == QLX_CMD_SELECT) {
      EXPECT_EQ(d->status.out, SMPTE_FRAMES2TIME(10));  // the status shows the clip's out point
    }
    PumpUntil([&] { return gDone.size() != before; });
    ASSERT_EQ(gDone.size(), before + 1);
    EXPECT_EQ(gDone.back().result, 0);
    EXPECT_EQ(gDone.back().dataWord, clip);
  }

  // Step with the option key held asks for the next selection and moves nothing.
  gMACOS->modifiers = PLAT_MOD_OPTION;
  s->cueTarget = 77;
  i16 one = 1;
  EXPECT_EQ(Cmd(QLX_CMD_STEP, clip, &one), 0);
  gMACOS->modifiers = 0;
  EXPECT_EQ(s->cueTarget, 77u);
  EXPECT_EQ(s->reselect, 1);
  s->reselect = 0;
  EXPECT_EQ(Cmd(30, clip), 0);
  EXPECT_EQ(s->reselect, 1);

  // 'alop' loops from the first value to the second and ends at once; the
  // third is not used.
  PROP loop = Prop(FOURCC("alop"), 100, 200, 300);
  void* block = MEM_COPY_MEM(&loop, sizeof loop, MEM_FLAG_VALID);
  const size_t before = gDone.size();
  ASSERT_TRUE(QLX_CONTROL(kId, QLX_CMD_PROPERTY, clip, block, nullptr, Completion, 0));
  MEM_DISPOSE_PTR(&block);
  ASSERT_EQ(gDone.size(), before + 1);
  EXPECT_EQ(gDone.back().result, 0);
  EXPECT_EQ(s->playBuffer.loopStart, 100u);
  EXPECT_EQ(s->playBuffer.loopEnd, 200u);
  EXPECT_EQ(s->playMode, SOUP_PLAY_LOOP_RANGE);

  // Stop unselects; Close takes the session off the clip and ends with message 6.
  EXPECT_EQ(Cmd(QLX_CMD_STOP, clip), 0);
  EXPECT_EQ(p->current, nullptr);
  EXPECT_EQ(Cmd(QLX_CMD_CLOSE_PLAY, clip), 0);
  EXPECT_EQ(d->clips, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return p->sessions == nullptr; }));
}

TEST_F(Type30, CommandsWithoutAnOpenClipOrThatTheDriverLacksEndAtOnce) {
  QLX_DEV* d = Device();
  ASSERT_NE(d, nullptr);
  CLIPSELECTION noPosition{};
  const struct {
    u16 command;
    const void* argument;
    i32 result;  // -1: refused, the layer fails it
  } cases[] = {
      {QLX_CMD_STOP, nullptr, 0},
      {34, nullptr, 0},
      {QLX_CMD_PLAY, nullptr, QLX_ERR_CLIP_NOT_OPEN},
      {QLX_CMD_STILL, nullptr, QLX_ERR_CLIP_NOT_OPEN},
      {QLX_CMD_CLOSE_PLAY, nullptr, QLX_ERR_CLIP_NOT_OPEN},
      {QLX_CMD_GOTO, &noPosition, QLX_ERR_CLIP_NOT_OPEN},
      {QLX_CMD_FFD, nullptr, QLX_ERR_ABORTED},
      {QLX_CMD_EJECT, nullptr, QLX_ERR_ABORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Cmd(c.command, 0, c.argument), c.result);
  }
  // Command 34 rebuilds the streams: both go, the playout stream comes back
  // 2 s later.
  EXPECT_EQ(Soup(d)->playoutStream, nullptr);
  EXPECT_NE(Soup(d)->idlePlayoutDeadline, 0u);

  // With a clip open but a command that needs what it lacks: refused.
  const u32 clip = Open(10);
  ASSERT_NE(clip, 0u);
  EXPECT_EQ(Cmd(QLX_CMD_GOTO, clip, &noPosition), QLX_ERR_ABORTED);
  EXPECT_EQ(Cmd(QLX_CMD_SET_POINTS, clip, &noPosition), QLX_ERR_ABORTED);
  EXPECT_EQ(Cmd(QLX_CMD_RECORD_ON, clip), QLX_ERR_ABORTED);  // a playout session does not record
  PROP other = Prop(FOURCC("WIND"), 0, 0, 0);
  void* block = MEM_COPY_MEM(&other, sizeof other, MEM_FLAG_VALID);
  EXPECT_EQ(Cmd(QLX_CMD_PROPERTY, clip, block), QLX_ERR_ABORTED);
  MEM_DISPOSE_PTR(&block);
  ASSERT_NE(d->clips, nullptr);  // the open clip stays
}

TEST_F(Type30, OpensThatCannotStartAreRefusedOrNotFound) {
  struct Case {
    const char* what;
    u32 flags;        // of the clip record; 0: the test clip's own
    bool missing;     // a file that is not there
    bool noPreset;    // no preset selected in the settings
    i32 result;
  };
  const Case cases[] = {
      {"neither a file nor a clip of the device", QLX_CLIP_PATH, false, false, QLX_ERR_ABORTED},
      {"a file that is not there", 0, true, false, QLX_ERR_CLIP_NOT_FOUND},
      {"no preset to play it with", 0, false, true, QLX_ERR_CLIP_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QLX_DEV* d = Device(0, !c.noPreset);
    ASSERT_NE(d, nullptr);
    CLIPSPEC clip = FileClip(10);
    if (c.flags) clip.flags = c.flags;
    if (c.missing) {
      clip.flags &= ~QLX_CLIP_URL;
      STR_COPY(clip.name, PStr("gone.dv"));
    }
    EXPECT_EQ(Cmd(QLX_CMD_OPEN_PLAY, 0, &clip), c.result);
    EXPECT_EQ(d->clips, nullptr);
    EXPECT_EQ(Soup(d)->sessions, nullptr);
    gAutoStep = 33;
    _QLX_DEV_DISPOSE_ONE(d);
    gAutoStep = 0;
  }
}

TEST_F(Type30, SessionParametersComeFromTheClip) {
  CLIPSPEC play{};
  play.flags = QLX_CLIP_FILE;
  play.selection.in = SMPTE_FRAMES2TIME(25);
  play.selection.out = SMPTE_FRAMES2TIME(75);
  play.selection.position = SMPTE_FRAMES2TIME(500);
  const SOUP_SESSION_PARAMS p = Params(play, 0);
  EXPECT_EQ(p.firstFrame, 25u);
  EXPECT_EQ(p.endFrame, 75u);
  EXPECT_EQ(p.recordLimit, 0u);
  EXPECT_EQ(p.preRecord, 0u);
  EXPECT_EQ(p.playoutPreset | p.ingestPreset, 0u);

  // A record clip's length is its record limit, the u64 at byte 16; the
  // pre-record count at 64 stays the preset's.
  const SOUP_SESSION_PARAMS r = Params(play, 1);
  u64 at16 = 0;
  u32 at64 = 1;
  std::memcpy(&at16, reinterpret_cast<const u8*>(&r) + 16, 8);
  std::memcpy(&at64, reinterpret_cast<const u8*>(&r) + 64, 4);
  EXPECT_EQ(at16, 500u);
  EXPECT_EQ(at64, 0u);
  EXPECT_EQ(r.firstFrame | r.endFrame, 0u);

  // A record clip with only an out point (the disk recorder's record init
  // with a length) stops there; the position wins when both are given, and
  // an out point without its flag is no length.
  struct {
    u32 position, out, flags, limit;
  } lengths[] = {{0, 60, QLX_SEL_OUT, 60}, {500, 60, QLX_SEL_OUT, 500}, {0, 60, 0, 0}, {0, 0, QLX_SEL_OUT, 0}};
  for (const auto& l : lengths) {
    CLIPSPEC c{};
    c.flags = QLX_CLIP_FILE;
    c.selection.position = SMPTE_FRAMES2TIME(l.position);
    c.selection.out = SMPTE_FRAMES2TIME(l.out);
    c.selection.flags = l.flags;
    EXPECT_EQ(Params(c, 1).recordLimit, l.limit) << l.position << " " << l.out << " " << l.flags;
  }

  // The preset number 1 to 99; anything else leaves the player's selection.
  for (auto [word, index] : {std::pair<u32, u16>{0, 0}, {1, 1}, {99, 99}, {100, 0}, {0xFFFFFFFF, 0}}) {
    CLIPSPEC c = play;
    c.driverWord68 = word;
    EXPECT_EQ(Params(c, 0).presetIndex, index) << word;
    EXPECT_EQ(Params(c, 1).presetIndex, index) << word;
  }

  // The object URL travels only with flag 0x80, and then no file is made.
  std::strcpy(play.url, "file://Volume/clips/a.dv");
  EXPECT_EQ(Params(play, 0).url[0], 0);
  ZK_FSPEC file;
  u8 hasFile = 9;
  play.flags |= QLX_CLIP_URL;
  EXPECT_STREQ(Params(play, 0).url, "file://Volume/clips/a.dv");
  EXPECT_EQ(_QLX_DEV_SOUP_FILE(&play, &file, &hasFile), 1);
  EXPECT_EQ(hasFile, 0);

  // Without a path: the clip's name in the home folder.
  CLIPSPEC named{};
  named.flags = QLX_CLIP_DEVICE;
  STR_COPY(named.name, PStr("Promo 12"));
  ASSERT_EQ(_QLX_DEV_SOUP_FILE(&named, &file, &hasFile), 1);
  EXPECT_EQ(hasFile, 1);
  EXPECT_EQ(Name(file.name), "Promo 12");
  EXPECT_TRUE(FT_DIR_EQUAL(&file, ZK_CORE_GET_HOMEDIR()));
}

TEST_F(Type30, SoupStatusMessagesBecomeStatusAndConditionBits) {
  QLX_DEV* d = Device();
  ASSERT_NE(d, nullptr);
  auto hook = [&](u32 message, u32 subKind, const void* pointer) {
    _QLX_DEV_CONTROL_SOUP_HOOK(Soup(d), nullptr, message, subKind, pointer, 0, kId, 0);
  };
  constexpr u32 P = QLX_ST_PLAYING, S = QLX_ST_STILL, H = QLX_ST_SHUTTLING, R = QLX_ST_RECORDING;
  const struct {
    u32 before, state, after;
  } states[] = {
      {P | S | H | R, 0, QLX_ST_IDLE}, {S | H | R, 1, P},       {P | S, 2, P | R}, {P, 3, P | R | S},
      {P | H | R, 4, S},               {P | S, 5, H},           {P | S, 6, P | S},  // above 5: nothing
      {H, 2, H | R},
  };
  for (const auto& c : states) {
    d->status.status = c.before;
    hook(SOUP_MESSAGE_STATUS, SOUP_STATUS_STATE, &c.state);
    EXPECT_EQ(d->status.status, c.after) << "state " << c.state << " from " << c.before;
  }

  const u64 frames = 30;
  d->statusChanged = 0;
  hook(SOUP_MESSAGE_STATUS, SOUP_STATUS_POSITION, &frames);
  EXPECT_EQ(d->status.position, SMPTE_FRAMES2TIME(30));
  EXPECT_TRUE(d->statusChanged);
  hook(SOUP_MESSAGE_STATUS, SOUP_STATUS_POSITION, nullptr);
  EXPECT_EQ(d->status.position, SMPTE_INVALID);
  const SMPTERec tc = SMPTE_MAKE(10, 0, 1, 2);
  hook(SOUP_MESSAGE_STATUS, SOUP_STATUS_TIMECODE, &tc);
  EXPECT_EQ(d->status.time3, tc);

  const u8 on = 1, off = 0;
  d->status.status = P;
  hook(SOUP_MESSAGE_STATUS, SOUP_STATUS_AT_END, &on);
  EXPECT_EQ(d->status.status, P | 0x800u);
  hook(SOUP_MESSAGE_STATUS, SOUP_STATUS_AT_END, &off);
  EXPECT_EQ(d->status.status, P);
  hook(SOUP_MESSAGE_STATUS, SOUP_STATUS_DROPPING, &on);
  EXPECT_TRUE(d->status.condition & 0x800u);
  hook(SOUP_MESSAGE_STATUS, SOUP_STATUS_DROPPING, &off);
  EXPECT_FALSE(d->status.condition & 0x800u);
  hook(SOUP_MESSAGE_FROM_BACKUP, 0, nullptr);
  EXPECT_TRUE(d->status.condition & 0x1000u);
  hook(SOUP_MESSAGE_FROM_MAIN, 0, nullptr);
  EXPECT_FALSE(d->status.condition & 0x1000u);

  // Another device's id reaches nothing.
  d->status.status = P;
  const u32 stopped = 0;
  _QLX_DEV_CONTROL_SOUP_HOOK(Soup(d), nullptr, SOUP_MESSAGE_STATUS, SOUP_STATUS_STATE, &stopped, 0, kId + 1, 0);
  EXPECT_EQ(d->status.status, P);
}

// The ingest messages as the Soup layer sends them: an open record clip
// gets its session at message 2 and, at message 5, hands its clip record back
// with in and out flags and the recorded length as out point.
TEST_F(Type30, ARecordClipIsHandedBackWithItsRecordedLength) {
  QLX_DEV* d = Device();
  ASSERT_NE(d, nullptr);
  auto* session = reinterpret_cast<_SOUP_PLAYER_SESSION_*>(uintptr_t(0x5e55));  // never followed
  // An open record clip with its action current, as Open Clip (Record)
  // leaves them while the Soup layer opens the files.
  auto* c = MEM_LLD_CREATE_END(&d->clips, sizeof(QLX_OPENCLIP), MEM_FLAGS_DEFAULT);
  ASSERT_NE(c, nullptr);
  c->dev = d;
  c->ref = _QLX_NEXT_CLIPREF();
  c->record = 1;
  c->clipSpec.flags = QLX_CLIP_DEVICE;
  STR_COPY(c->clipSpec.name, PStr("Rec 1"));
  c->clipSpec.selection.flags = QLX_SEL_POSITION;
  c->clipSpec.selection.position = SMPTE_FRAMES2TIME(250);
  ACTION a{};
  auto current = [&](u16 command) {
    a = ACTION{};
    a.dev = d;
    a.command = command;
    a.completion = Completion;
    a.busy = 1;
    a.clip = d->clips;
    a.clipRef = d->clips->ref;
    d->current = &a;
  };
  current(QLX_CMD_OPEN_RECORD);
  const u32 ref = d->clips->ref;
  _QLX_DEV_CONTROL_SOUP_HOOK(Soup(d), session, SOUP_MESSAGE_INGEST_OPENED, 0, nullptr, 0, kId, ref);
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].result, 0);
  EXPECT_EQ(gDone[0].dataWord, ref);
  ASSERT_EQ(gDone[0].data.size(), sizeof(CLIPSPEC));
  EXPECT_EQ(d->clips->driverPtr, session);

  current(QLX_CMD_CLOSE_RECORD);
  const u64 recorded = 1234;
  _QLX_DEV_CONTROL_SOUP_HOOK(Soup(d), session, SOUP_MESSAGE_INGEST_CLOSED, 5, &recorded, 0, kId, ref);
  ASSERT_EQ(gDone.size(), 2u);
  EXPECT_EQ(gDone[1].result, 0);
  ASSERT_EQ(gDone[1].data.size(), sizeof(CLIPSPEC));
  CLIPSPEC back;
  std::memcpy(&back, gDone[1].data.data(), sizeof back);
  EXPECT_EQ(back.selection.flags, QLX_SEL_IN | QLX_SEL_OUT);
  EXPECT_EQ(back.selection.out, SMPTE_FRAMES2TIME(1234));
  EXPECT_EQ(Name(back.name), "Rec 1");
  EXPECT_EQ(d->clips, nullptr);  // the layer drops the closed clip
  d->current = nullptr;
}

// A playout session that ends by itself (its file went) is gone after its
// message 6: the clip no longer holds it, and a later command is refused
// instead of reaching freed memory (ASan).
TEST_F(Type30, ASessionThatEndsByItselfLeavesItsClip) {
  QLX_DEV* d = Device();
  ASSERT_NE(d, nullptr);
  const u32 clip = Open(10);
  _SOUP_PLAYER_SESSION_* s = Session(d);
  ASSERT_NE(s, nullptr);
  SOUP_PLAYER_SESSION_CLOSE(Soup(d), s, 0);
  ASSERT_TRUE(PumpUntil([&] { return Soup(d)->sessions == nullptr; }));
  EXPECT_EQ(Session(d), nullptr);
  EXPECT_EQ(Cmd(QLX_CMD_PLAY, clip), QLX_ERR_ABORTED);
  EXPECT_EQ(Cmd(QLX_CMD_CLOSE_PLAY, clip), QLX_ERR_ABORTED);
}

// A session that opens after its clip went (the open was given up) has
// nobody to close it: the adapter closes it.
TEST_F(Type30, ASessionWhoseClipWentIsClosed) {
  QLX_DEV* d = Device();
  ASSERT_NE(d, nullptr);
  ZK_FSPEC file;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(soupclips::Clip(10).c_str(), &file));
  SOUP_SESSION_PARAMS params{};
  ASSERT_NE(SOUP_PLAYER_SESSION_OPEN(Soup(d), &file, 0, &params, 999), nullptr);  // no clip has ref 999
  EXPECT_TRUE(PumpUntil([&] { return Soup(d)->sessions == nullptr; }));
  EXPECT_TRUE(gDone.empty());
}

TEST_F(Type30, TheDeviceOwnsOneSoupPlayerUnlessItSimulates) {
  QLX_DEV* d = Device();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Name(d->desc.shownName), "Multipurpose Ingest & Playout");
  // Defaults change only the named part of each timing entry.
  EXPECT_EQ(d->setup.timing.openPlayDuration, SMPTE_MAKE(0, 0, 5, 0));
  EXPECT_EQ(d->setup.timing.searchDuration, SMPTE_MAKE(0, 0, 0, 10));
  d->setup.timing.searchDuration = SMPTE_MAKE(1, 2, 3, 4);
  EXPECT_EQ(_QLX_DEV_MAIN_SOUP(d, QLX_MAIN_DEFAULTS, &d->setup), 1u);
  EXPECT_EQ(d->setup.timing.searchDuration, SMPTE_MAKE(1, 2, 3, 10));
  EXPECT_EQ(Name(reinterpret_cast<SOUP_PREFS*>(d->setup.driver)->konaDriver), "com_aja_iokit_kona");

  ASSERT_NE(Soup(d), nullptr);
  EXPECT_EQ(gSOUP->players, Soup(d));
  EXPECT_EQ(Name(Soup(d)->name), "Soup");
  EXPECT_EQ(Soup(d)->reference, kId);
  gAutoStep = 33;
  EXPECT_EQ(_QLX_DEV_MAIN_SOUP(d, QLX_MAIN_RESTART, &d->setup), 1u);
  EXPECT_EQ(gSOUP->players, Soup(d));
  ASSERT_NE(Soup(d), nullptr);
  EXPECT_EQ(gSOUP->players->next, nullptr);
  _QLX_DEV_DISPOSE_ONE(d);
  gAutoStep = 0;
  EXPECT_EQ(gSOUP->players, nullptr);

  QLX_DEV* sim = Device(QLX_SETUP_SIMULATION);
  ASSERT_NE(sim, nullptr);
  EXPECT_EQ(Name(sim->desc.shownName), "Simulation Player/Recorder");
  EXPECT_EQ(gSOUP->players, nullptr);
}

}  // namespace
