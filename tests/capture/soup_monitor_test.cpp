// The Soup player's monitor window on the simulated KONA card, headless and
// on the fake clock: the fill meter scaled to the preset's buffer count, the
// idle ingest stream 40 seconds after creation (not under a dialog), the
// idle playout stream 10 seconds after a clip closes, the stream buttons
// beside a recording, the dropping report, and a picture of the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "capture/soup/monitor.h"
#include "core/mem/mem.h"
#include "gui/ctxm/ctxm.h"
#include "gui/menu/menu.h"
#include "gui/vu/vu.h"
#include "platform/canvas/canvas.h"
#include "platform/clock/clock.h"
#include "platform/screen/screen.h"
#include "routing/mst/mst.h"
#include "routing/vtrans/vtrans.h"
#include "routing/zes/zes.h"
#include "soup_clips.h"
#include "soup_kona_support.h"

namespace {

using namespace soupkona;

struct Heard {
  u32 message, subKind;
  u8 flag;
};
std::vector<Heard> gHeard;

void Owner(_SOUP_PLAYER_*, _SOUP_PLAYER_SESSION_*, u32 message, u32 subKind, const void* pointer, i32, u32, u32) {
  // Status reports other than dropping come on every change; they are not
  // what these tests look at.
  if (message == SOUP_MESSAGE_STATUS && subKind != SOUP_STATUS_DROPPING) return;
  const u8 flag = message == SOUP_MESSAGE_STATUS && pointer ? *static_cast<const u8*>(pointer) : 0;
  gHeard.push_back({message, subKind, flag});
}

class SoupMonitor : public SoupKona {
 protected:
  void SetUp() override {
    SoupKona::SetUp();
    widgets_.Install();
    PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 0);
    gHeard.clear();
    gAutoStep = 33;  // closing a card channel waits for its worker
    StartSoup();
    const std::string fs = "KONA 3 - Board 1 - Frame Store 1";
    out_ = Find(fs, SOUP_KIND_PLAYOUT);
    audio_ = Find(fs, SOUP_KIND_AUDIO);
    tc_ = Find(fs, SOUP_KIND_TIMECODE);
    ASSERT_TRUE(out_ && audio_ && tc_);
    playout_ = _SOUP_PRESET_NEW(0);
    playout_->flags |= SOUP_PB_RAW;
    playout_->bufferCount = 6;
    playout_->id = SUID{0x5150, 0};  // the fixture's id table hands out 0
    AddTrack(playout_, SOUP_KIND_PLAYOUT, out_, nullptr, Profile(out_, 1, 33));
  }
  void TearDown() override {
    if (player_) {
      ForgetFakeSession();
      SOUP_PLAYER_DISPOSE(&player_);
    }
    if (mst_) MST_KILL();
    SoupKona::TearDown();
    widgets_.Restore();
  }
  // An ingest preset of eight audio channels and the card's clock as
  // timecode (after the SDI input's video, which carries them from the
  // card), with that many capture buffers.
  _SOUP_PRESET_* IngestPreset(u32 buffers, u32 id, bool video = false) {
    _SOUP_PRESET_* p = _SOUP_PRESET_NEW(1);
    p->trackCount = 0;
    p->flags = SOUP_PRESET_AUDIO_EIGHT;
    p->bufferCount = buffers;
    p->id = SUID{id, 0};
    if (video) {
      _SOUP_CHANNEL_* v = Find("KONA 3 - Board 1 - Frame Store 1", SOUP_KIND_VIDEO);
      AddTrack(p, SOUP_KIND_VIDEO, v, Named(v->inputs, "SDI 1"), Profile(v, 1, 33));
    }
    AddTrack(p, SOUP_KIND_AUDIO, audio_, Named(audio_->inputs, "Default"), audio_->profiles);
    AddTrack(p, SOUP_KIND_TIMECODE, tc_, Named(tc_->inputs, "Real-time Clock"), nullptr);
    return p;
  }
  void MakePlayer(u32 flags, SUID ingest = {}) {
    SOUP_PREFS s{};
    SOUP_PREFS_INIT(&s);
    s.flags = flags;
    s.ingestPreset = ingest;
    s.playoutPreset = playout_->id;
    player_ = SOUP_PLAYER_CREATE(SOUP_PLAYER_WINDOW, Owner, 7, &s, PStr("Studio 1"));
    ASSERT_NE(player_, nullptr);
    ASSERT_NE(Window(), nullptr);
  }
  ZKWIND* Window() const { return static_cast<ZKWIND*>(player_->window); }
  // One pass of the main loop: the Soup idle, routing, deferred callbacks,
  // the windows' idle (which runs the player's periodic work).
  void Pass() {
    SOUP_IDLE(0);
    _GVR_IDLE(0);
    _ZK_ASYNC_TASKS(0);
    _ZK_WIND_IDLE_ALL();
  }
  // The fake clock moves on, then two passes (a report, then the window).
  void After(double seconds) {
    PLAT_CLOCK_FAKE_ADVANCE(u64(seconds * 1e6));
    Pass();
    Pass();
  }
  void Hit(u16 index) { ZK_WIND_HIT_ELEMENT(Window(), i16(index)); }
  u16 Lamp(u16 index) const { return ZK_ELEMENT_GETVAL(Window(), index); }
  const N_VuMeter* Meter(u16 index) const {
    ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(Window()->elements, index);
    return e && e->type == ZK_ELEM_VU_METER ? reinterpret_cast<const N_VuMeter*>(e->hookRef) : nullptr;
  }
  // A session record standing for a recording ingest clip.
  void FakeRecording(u32 state) {
    if (!fake_) fake_ = static_cast<_SOUP_PLAYER_SESSION_*>(MEM_LLD_CREATE_END(
                    &player_->sessions, sizeof(_SOUP_PLAYER_SESSION_), MEM_FLAGS_DEFAULT));
    fake_->ingest = 1;
    player_->state = state;
  }
  void ForgetFakeSession() {
    if (!fake_) return;
    MEM_LLD_UNLINK(fake_, &player_->sessions);
    MEM_DISPOSE_PTR(&fake_);
    player_->state = SOUP_STATE_IDLE;
  }
  // A playout session of a clip, open (message 3 seen).
  _SOUP_PLAYER_SESSION_* OpenClip(u32 frames) {
    ZK_FSPEC location;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(soupclips::Clip(frames).c_str(), &location));
    SOUP_SESSION_PARAMS params{};
    params.playoutPreset = SUID_VALUE(playout_->id);
    _SOUP_PLAYER_SESSION_* s = SOUP_PLAYER_SESSION_OPEN(player_, &location, 0, &params, 42);
    if (s)
      PassUntil([] { return HeardMessage(SOUP_MESSAGE_PLAYOUT_OPENED); }, [this] {
        Pass();
        zkmedia::Pass();
      });
    return s;
  }
  static bool HeardMessage(u32 message) {
    for (const Heard& h : gHeard)
      if (h.message == message) return true;
    return false;
  }

  // The player's preview monitor, while it is an instance.
  MST_VMON* Preview() const {
    for (MST_TRANSCODER* t = gMSTSYS ? gMSTSYS->live : nullptr; t; t = t->next)
      if (t->desc.id == player_->previewMonitor && t->desc.kind == MST_KIND_VIDEO_MONITOR)
        return &static_cast<MST_VIDEO_INSTANCE*>(MST_TRANSCODER_INSTANCE(t))->vmon;
    return nullptr;
  }

  zktest::RealWidgets widgets_;
  bool mst_ = false;
  _SOUP_CHANNEL_* out_ = nullptr;
  _SOUP_CHANNEL_* audio_ = nullptr;
  _SOUP_CHANNEL_* tc_ = nullptr;
  _SOUP_PRESET_* playout_ = nullptr;
  _SOUP_PLAYER_SESSION_* fake_ = nullptr;
};

TEST_F(SoupMonitor, TheFillMeterIsScaledToTheIngestPresetsBufferCount) {
  MakePlayer(0);
  struct Case {
    u32 buffers;
    u32 zones[3];
  } cases[] = {{125, {62, 93, 125}}, {10, {5, 6, 10}}, {0, {12, 18, 25}}};  // 0: the pool's 25
  u32 id = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffers);
    player_->settings.ingestPreset = IngestPreset(c.buffers, ++id)->id;
    Hit(SOUP_MONI_NO_STREAM);
    Hit(SOUP_MONI_INGEST_STREAM);
    _SOUP_STREAM_* stream = player_->ingestStream;
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(player_->playoutStream, nullptr);
    After(0.2);
    const N_VuMeter* m = Meter(SOUP_MONI_INGEST_FILL);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::vector<u32>(m->limits, m->limits + 3), std::vector<u32>(c.zones, c.zones + 3));
    EXPECT_EQ(m->style, u32(N_VU_HORIZONTAL | N_VU_PEAK_HOLD));
    EXPECT_EQ(m->holdSeconds, 10u);
    EXPECT_EQ(Lamp(SOUP_MONI_INGEST_STREAM), 1);
    EXPECT_EQ(Lamp(SOUP_MONI_NO_STREAM), 0);
    // Pressed again while the stream exists: nothing changes.
    Hit(SOUP_MONI_INGEST_STREAM);
    EXPECT_EQ(player_->ingestStream, stream);
  }
  Hit(SOUP_MONI_NO_STREAM);
  After(0.2);
  EXPECT_EQ(player_->ingestStream, nullptr);
  EXPECT_EQ(Lamp(SOUP_MONI_INGEST_STREAM), 0);
  EXPECT_EQ(Lamp(SOUP_MONI_NO_STREAM), 1);
}

TEST_F(SoupMonitor, TheIdleIngestStreamComesFortySecondsAfterCreationButNotUnderADialog) {
  MakePlayer(SOUP_PREFS_IDLE_INGEST, IngestPreset(10, 0x200)->id);
  After(39.9);
  EXPECT_EQ(player_->ingestStream, nullptr);
  // A modal dialog in front holds the stream back past the deadline.
  ZKWIND* dialog = zktest::WindTest::Make(500, ZK_VIEW_FLAG_DIALOG);
  ASSERT_NE(dialog, nullptr);
  ZK_WIND_SHOW(dialog);
  ASSERT_EQ(ZK_WIND_GET_TOP_DIALOG(), dialog);
  After(5);
  EXPECT_EQ(player_->ingestStream, nullptr);
  ZK_WIND_KILL(dialog);
  After(0.2);
  ASSERT_NE(player_->ingestStream, nullptr);
  EXPECT_EQ(player_->ingestStream->presetId, (SUID{0x200, 0}));
  EXPECT_EQ(player_->idleIngestDeadline, 0u);
  EXPECT_EQ(Lamp(SOUP_MONI_INGEST_STREAM), 1);
  // The deadline was one-shot: a dropped stream stays dropped.
  Hit(SOUP_MONI_NO_STREAM);
  After(60);
  EXPECT_EQ(player_->ingestStream, nullptr);
  EXPECT_EQ(player_->playoutStream, nullptr);
}

TEST_F(SoupMonitor, TheIdlePlayoutStreamComesTenSecondsAfterAClipCloses) {
  MakePlayer(SOUP_PREFS_IDLE_PLAYOUT);
  _SOUP_PLAYER_SESSION_* s = OpenClip(10);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(HeardMessage(SOUP_MESSAGE_PLAYOUT_OPENED));
  // The creation's deadline (20 s) passes while the clip is open.
  After(25);
  ASSERT_EQ(SOUP_PLAYER_SESSION_CLOSE(player_, s, 0), 1);
  // The file closes on its worker: passes until it has, however loaded the
  // machine (at most 10 s).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (player_->sessions && std::chrono::steady_clock::now() < until) {
    Pass();
    zkmedia::Pass();
  }
  ASSERT_EQ(player_->sessions, nullptr);
  ASSERT_TRUE(HeardMessage(SOUP_MESSAGE_CLIP_CLOSED));
  // The operator drops the clip's stream; the close's deadline brings it back.
  Hit(SOUP_MONI_NO_STREAM);
  After(9.5);
  EXPECT_EQ(player_->playoutStream, nullptr);
  After(0.6);
  ASSERT_NE(player_->playoutStream, nullptr);
  EXPECT_EQ(player_->playoutStream->presetId, playout_->id);
  EXPECT_EQ(player_->idlePlayoutDeadline, 0u);
  EXPECT_EQ(Lamp(SOUP_MONI_PLAYOUT_STREAM), 1);
}

TEST_F(SoupMonitor, APlayingClipShowsItsStateSlotsAndUnderrunsForThreeSeconds) {
  MakePlayer(0);
  _SOUP_PLAYER_SESSION_* s = OpenClip(10);
  ASSERT_NE(s, nullptr);
  After(0.2);
  EXPECT_EQ(player_->statePicture, SOUP_MONITOR_PICTURE_STANDING);
  ASSERT_EQ(SOUP_PLAYER_SESSION_CONTROL(player_, s, SOUP_CMD_PLAY, 0, nullptr), 1);
  After(0.2);
  EXPECT_EQ(player_->statePicture, SOUP_MONITOR_PICTURE_RUNNING);
  EXPECT_EQ(Lamp(SOUP_MONI_PLAYOUT_STREAM), 1);
  // The window alone reads the buffer (the Soup idle would count afresh).
  _SOUP_PLAY_BUFFER_& b = s->playBuffer;
  ASSERT_EQ(b.count, 6);
  auto windowOnly = [&](double seconds) {
    PLAT_CLOCK_FAKE_ADVANCE(u64(seconds * 1e6));
    _ZK_WIND_IDLE_ALL();
  };
  b.slotsWithoutData = 3;
  b.slotsWithoutPicture = 6;
  b.underruns += 1;
  windowOnly(0.2);
  EXPECT_EQ(Meter(SOUP_MONI_EMPTY_SLOTS)->target, 50u);
  EXPECT_EQ(Meter(SOUP_MONI_NO_PICTURE)->target, 100u);
  EXPECT_EQ(Lamp(SOUP_MONI_EMPTY_LAMP), 1);
  EXPECT_EQ(Lamp(SOUP_MONI_NO_PICTURE_LAMP), 1);
  EXPECT_EQ(Lamp(SOUP_MONI_UNDERRUN), 1);
  // The count stays where it is: the lamp goes out 3 seconds later.
  windowOnly(2.8);
  EXPECT_EQ(Lamp(SOUP_MONI_UNDERRUN), 1);
  windowOnly(0.3);
  EXPECT_EQ(Lamp(SOUP_MONI_UNDERRUN), 0);
  b.slotsWithoutData = b.slotsWithoutPicture = 0;
  windowOnly(0.2);
  EXPECT_EQ(Lamp(SOUP_MONI_EMPTY_LAMP), 0);
  EXPECT_EQ(Meter(SOUP_MONI_EMPTY_SLOTS)->target, 0u);
}

TEST_F(SoupMonitor, ButtonsFourAndFiveLeaveARecordingsIngestStreamAlone) {
  MakePlayer(0, IngestPreset(10, 0x300)->id);
  Hit(SOUP_MONI_INGEST_STREAM);
  _SOUP_STREAM_* ingest = player_->ingestStream;
  ASSERT_NE(ingest, nullptr);
  struct Case {
    u32 state;
    u16 button;
    bool ingestKept;
    bool playout;
  } cases[] = {
      {SOUP_STATE_RECORDING, SOUP_MONI_PLAYOUT_STREAM, true, false},
      {SOUP_STATE_RECORDING, SOUP_MONI_NO_STREAM, true, false},
      {SOUP_STATE_READY, SOUP_MONI_NO_STREAM, false, false},  // recording finished
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button * 10 + c.state);
    FakeRecording(c.state);
    Hit(c.button);
    EXPECT_EQ(player_->ingestStream != nullptr, c.ingestKept);
    if (c.ingestKept) {
      EXPECT_EQ(player_->ingestStream, ingest);
    }
    EXPECT_EQ(player_->playoutStream != nullptr, c.playout);
  }
  // Without a recording, button 4 swaps the streams as before.
  Hit(SOUP_MONI_INGEST_STREAM);
  ASSERT_NE(player_->ingestStream, nullptr);
  ForgetFakeSession();
  Hit(SOUP_MONI_PLAYOUT_STREAM);
  EXPECT_EQ(player_->ingestStream, nullptr);
  EXPECT_NE(player_->playoutStream, nullptr);
}

TEST_F(SoupMonitor, DroppingIsReportedOnlyWhileRecordingAndOnlyOnAChange) {
  MakePlayer(0, IngestPreset(10, 0x400)->id);
  Hit(SOUP_MONI_INGEST_STREAM);
  ASSERT_NE(player_->ingestStream, nullptr);
  _SOUP_STREAM_CHANNEL_* audio = player_->ingestStream->channels;
  audio->errors = 3;
  After(0.2);
  EXPECT_TRUE(gHeard.empty());  // not recording
  EXPECT_EQ(Lamp(SOUP_MONI_DROPPING), 0);
  player_->state = SOUP_STATE_RECORDING;
  After(0.2);
  After(0.2);
  ASSERT_EQ(gHeard.size(), 1u);
  EXPECT_EQ(gHeard[0].message, SOUP_MESSAGE_STATUS);
  EXPECT_EQ(gHeard[0].subKind, SOUP_STATUS_DROPPING);
  EXPECT_EQ(gHeard[0].flag, 1);
  EXPECT_EQ(Lamp(SOUP_MONI_DROPPING), 1);
  // The button resets the counters: dropping ends, once.
  Hit(SOUP_MONI_DROPPING);
  After(0.2);
  After(0.2);
  EXPECT_EQ(audio->errors, 0u);
  ASSERT_EQ(gHeard.size(), 2u);
  EXPECT_EQ(gHeard[1].flag, 0);
  EXPECT_EQ(Lamp(SOUP_MONI_DROPPING), 0);
  player_->state = SOUP_STATE_IDLE;
}

TEST_F(SoupMonitor, ThePreviewDrawsInTheWindowWhileItsBoxIsOnAndLetsGoBeforeTheWindowGoes) {
  ZK_CTXM_INSTALL();
  ASSERT_EQ(MST_INIT(), 1);
  mst_ = true;
  MakePlayer(0);
  ZKWIND* w = Window();
  Hit(SOUP_MONI_PLAYOUT_STREAM);
  ASSERT_NE(player_->playoutStream, nullptr);
  MST_VMON* m = Preview();
  ASSERT_NE(m, nullptr);
  // The box is off: the monitor has no element, and no window of its own.
  EXPECT_EQ(m->element, nullptr);
  EXPECT_EQ(m->window, nullptr);
  EXPECT_EQ(ZK_CTXM_FIND_BY_WIND(w, SOUP_MONI_PREVIEW), nullptr);
  Hit(SOUP_MONI_PREVIEW_ON);
  ASSERT_EQ(Lamp(SOUP_MONI_PREVIEW_ON), 1);
  EXPECT_EQ(m->element, ZK_ELEMENT_FIND_BY_INDEX(w->elements, SOUP_MONI_PREVIEW));
  ZK_MENU* menu = ZK_CTXM_FIND_BY_WIND(w, SOUP_MONI_PREVIEW);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(ZK_MENU_GET_ID(menu), MST_VMON_MENU);
  // The preview's context menu is the monitor's: a choice, then a set-up.
  _ZK_WIND_CALL(w, ZK_WMSG_CONTEXT_ITEM, MST_VMON_ITEM_STATUS, nullptr,
                reinterpret_cast<void*>(uintptr_t(MST_VMON_MENU)));
  EXPECT_EQ(m->statusOn, 0);
  _ZK_WIND_CALL(w, ZK_WMSG_CONTEXT_OPENING, MST_VMON_MENU, nullptr, nullptr);
  EXPECT_EQ(ZK_MENU_GET_ITEM_ENABLE(menu, MST_VMON_ITEM_RATE), 0);
  Hit(SOUP_MONI_PREVIEW_ON);
  EXPECT_EQ(m->element, nullptr);
  EXPECT_EQ(ZK_CTXM_FIND_BY_WIND(w, SOUP_MONI_PREVIEW), nullptr);
  // Shown again, then the player goes: its window goes before its streams,
  // and the monitor, killed once its input is gone (while the card closes
  // or at a later pass), must not reach the freed element (ASan).
  Hit(SOUP_MONI_PREVIEW_ON);
  ASSERT_NE(m->element, nullptr);
  SOUP_PLAYER_DISPOSE(&player_);
  for (int i = 0; i < 3; ++i) _MST_IDLE_TASKS(0);
}

TEST_F(SoupMonitor, TheStreamsLevelsReachTheEncoderAsTwoMeterWordsWhenTheyChange) {
  ASSERT_EQ(MST_INIT(), 1);
  mst_ = true;
  MakePlayer(0);
  Hit(SOUP_MONI_PLAYOUT_STREAM);
  _SOUP_STREAM_* s = player_->playoutStream;
  ASSERT_NE(s, nullptr);
  MST_TRANSCODER_DESC d{};
  player_->encoder = MST_TRANSCODER_FIND_BY_KIND(MST_KIND_ZES_ENCODER, 0, 0, &d);
  MST_ZES_ENCODER_INSTANCE* e = nullptr;
  for (MST_TRANSCODER* t = gMSTSYS->templates; t; t = t->next)
    if (t->desc.id == player_->encoder) e = static_cast<MST_ZES_ENCODER_INSTANCE*>(MST_TRANSCODER_INSTANCE(t));
  ASSERT_NE(e, nullptr);
  // The card's worker writes the levels of the frames it plays under the
  // player's lock: the test holds it while its own levels are read.
  ZK_ASYNC_CRITSECT_ENTER(player_->lock);
  // Only each level's low byte goes, level 1 in the lowest.
  const u16 levels[8] = {0x111, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x188};
  std::copy(levels, levels + 8, s->audioLevels);
  Pass();
  EXPECT_EQ(e->meter1, 0x44332211u);
  EXPECT_EQ(e->meter2, 0x88776655u);
  // An unchanged word is not given again; a changed one is.
  e->meter1 = e->meter2 = 0xDEAD;
  Pass();
  EXPECT_EQ(e->meter1, 0xDEADu);
  s->audioLevels[4] = 0x99;
  Pass();
  EXPECT_EQ(e->meter1, 0xDEADu);
  EXPECT_EQ(e->meter2, 0x88776699u);
  ZK_ASYNC_CRITSECT_LEAVE(player_->lock);
  player_->encoder = 0;
}

// The window while an ingest stream of the running card is up, written for
// a look.
TEST_F(SoupMonitor, PictureOfTheWindow) {
  MakePlayer(0, IngestPreset(8, 0x500, true)->id);
  KONA_SIM_INPUT in;
  in.signal = 1;
  in.videoFormat = 33;
  in.startFrames = 90000;
  KONA_SIM_SET_INPUT(0, 1, in);
  Hit(SOUP_MONI_INGEST_STREAM);
  ASSERT_NE(player_->ingestStream, nullptr);
  gAutoStep = 0;
  Run();
  for (int i = 0; i < 10; ++i) {
    Step(2 * 2, 33);
    After(0.2);
  }
  gAutoStep = 33;
  ZKWIND* w = Window();
  EXPECT_NE(ZK_ELEMENT_FIND_BY_INDEX(w->elements, SOUP_MONI_INGEST_GROUP)->type, ZK_ELEM_PLACEHOLDER);
  ZK_WIND_UPDATE(w);
  const CANVAS* c = PLAT_WIN_PORT(w->view->window);
  ASSERT_NE(c, nullptr);
  const std::string path = (std::filesystem::temp_directory_path() / "soup_monitor.png").string();
  ASSERT_EQ(CV_WRITE_PNG(c, path.c_str()), 1);
  std::printf("picture: %s\n", path.c_str());
}

}  // namespace
