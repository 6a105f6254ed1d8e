// The streaming steps of Soup streams on the simulated KONA card, with the
// registry's own transcoders: which steps a player's settings build, a
// playout stream's frames reaching an independent viewer through the video
// transcoder and the stream encoder, the viewer's control packet changing
// the player's audio mask, and the video converter an ingest track's
// compression settings build.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comms/cls/cls.h"
#include "comms/cls/ot.h"
#include "media/qtexport/qtexport.h"
#include "platform/movie/atomcont.h"
#include "routing/remux/remux.h"
#include "routing/vtrans/vtrans.h"
#include "routing/zes/zes.h"
#include "soup_mst_support.h"
#include "support/free_port.h"
#include "support/peer_lines.h"
#include "support/peer_process.h"

namespace {

using namespace soupkona;

// Compression settings as the settings dialogs store them: Photo-JPEG at
// the card's picture size.
std::vector<u8> JpegSettings(bool withVideo = true) {
  QT_EXPORT_SETTINGS s = QT_EXPORT_SETTINGS_DEFAULT();
  s.codec = FOURCC("jpeg");
  s.width = 720;
  s.height = 576;
  ATOMCONT_NODE tree;
  QT_EXPORT_SETTINGS_WRITE(s, &tree);
  if (!withVideo) tree.children.erase(tree.children.begin());  // no 'vide'
  std::vector<u8> b;
  EXPECT_EQ(ATOMCONT_FLATTEN(tree, &b), 1);
  return b;
}

// The instance data behind a transcoder id, or null.
template <class T>
T* InstanceOf(u32 id) {
  if (!gMSTSYS || !id) return nullptr;
  for (MST_TRANSCODER* t = gMSTSYS->live; t; t = t->next)
    if (t->desc.id == id) return static_cast<T*>(MST_TRANSCODER_INSTANCE(t));
  return nullptr;
}

// The running video transcoder that fits.
template <class Fits>
MST_VIDEO_INSTANCE* VideoTranscoder(Fits fits) {
  for (MST_TRANSCODER* t = gMSTSYS ? gMSTSYS->live : nullptr; t; t = t->next)
    if (t->desc.kind == MST_KIND_VIDEO_TRANSCODER)
      if (auto* m = static_cast<MST_VIDEO_INSTANCE*>(MST_TRANSCODER_INSTANCE(t)); fits(m)) return m;
  return nullptr;
}

using Lines = zktest::PeerLines;

class SoupStreaming : public SoupKonaTranscoders {
 protected:
  void SetUp() override {
    SoupKonaTranscoders::SetUp();
    fs_ = "KONA 3 - Board 1 - Frame Store 1";
    out_ = Find(fs_, SOUP_KIND_PLAYOUT);
    ASSERT_NE(out_, nullptr);
  }
  // A player whose settings stream on the port (0: none).
  void Streaming(u16 port, u32 flags, bool settings = true) {
    SOUP_PREFS p{};
    p.flags = flags;
    p.streamingPort = port;
    if (settings) {
      const std::vector<u8> b = JpegSettings();
      p.conversionLength = u16(b.size());
      std::memcpy(p.conversion, b.data(), b.size());
    }
    player_ = SOUP_PLAYER_CREATE(0, nullptr, 0, &p, nullptr);
    ASSERT_NE(player_, nullptr);
  }
  _SOUP_STREAM_* Playout() {
    _SOUP_PRESET_* p = _SOUP_PRESET_NEW(0);
    AddTrack(p, SOUP_KIND_PLAYOUT, out_, nullptr, Profile(out_, 1, 33));
    return _SOUP_STREAM_CREATE(p->id.lo, p->id.hi, 0, nullptr, 6, player_);
  }
  // Video and eight audio channels of SDI 1; the video track with the
  // given compression settings.
  _SOUP_STREAM_* Ingest(const std::vector<u8>& settings = {}) {
    _SOUP_CHANNEL_* video = Find(fs_, SOUP_KIND_VIDEO);
    _SOUP_CHANNEL_* audio = Find(fs_, SOUP_KIND_AUDIO);
    _SOUP_PRESET_* p = _SOUP_PRESET_NEW(1);
    p->trackCount = 0;
    p->flags = SOUP_PRESET_AUDIO_EIGHT;
    p->bufferCount = 10;
    AddTrack(p, SOUP_KIND_VIDEO, video, Named(video->inputs, "SDI 1"), Profile(video, 1, 33));
    p->tracks[0].settingsLength = u16(settings.size());
    if (!settings.empty()) std::memcpy(p->tracks[0].settings, settings.data(), settings.size());
    AddTrack(p, SOUP_KIND_AUDIO, audio, Named(audio->inputs, "Default"), audio->profiles);
    KONA_SIM_INPUT in;
    in.signal = 1;
    in.videoFormat = 33;
    KONA_SIM_SET_INPUT(0, 1, in);
    return _SOUP_STREAM_CREATE(p->id.lo, p->id.hi, 1, nullptr, 6, player_);
  }
  std::string fs_;
  _SOUP_CHANNEL_* out_ = nullptr;
};

TEST_F(SoupStreaming, ThePlayersSettingsChooseTheStepsThatAreBuilt) {
  const u16 port = zktest::FreePort();
  struct Case {
    const char* name;
    u16 port;
    u32 flags;
    bool settings, ingest;
    bool remux, transcoder, encoder;
  } cases[] = {
      {"no port", 0, SOUP_PREFS_STREAM_PLAYOUT, true, false, false, false, false},
      {"playout without flag 4", port, 0, true, false, false, false, false},
      {"no settings", port, SOUP_PREFS_STREAM_PLAYOUT, false, false, false, false, false},
      {"playout", port, SOUP_PREFS_STREAM_PLAYOUT, true, false, false, true, true},
      {"ingest", port, 0, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streaming(c.port, c.flags, c.settings);
    _SOUP_STREAM_* s = c.ingest ? Ingest() : Playout();
    ASSERT_NE(s, nullptr);
    auto* remux = InstanceOf<MST_AUDIO_DEMUX_INSTANCE>(player_->remux);
    MST_VIDEO_INSTANCE* video = VideoTranscoder([&](MST_VIDEO_INSTANCE* m) {
      return player_->transcoderInput && m->inputCvid == player_->transcoderInput;
    });
    auto* encoder = InstanceOf<MST_ZES_ENCODER_INSTANCE>(player_->encoder);
    EXPECT_EQ(remux != nullptr, c.remux);
    EXPECT_EQ(video != nullptr, c.transcoder);
    EXPECT_EQ(encoder != nullptr, c.encoder);
    // The remultiplexer takes the default channels, the transcoder the
    // settings' codec and bytes, the encoder the port.
    if (remux) {
      EXPECT_EQ(remux->mask, 0x20001u);
    }
    if (video) {
      EXPECT_EQ(u32(video->outputDescription.codec), FOURCC("jpeg"));
      EXPECT_EQ(video->optionsSize, JpegSettings().size());
    }
    if (encoder) {
      EXPECT_EQ(encoder->port, port);
      EXPECT_EQ(encoder->audioMask, 0x20001u);
    }
    DisposePlayer();
  }
}

TEST_F(SoupStreaming, APlayoutStreamsFramesReachAViewerWhoseControlSetsTheAudioMask) {
  const u16 port = zktest::FreePort();
  Streaming(port, SOUP_PREFS_STREAM_PLAYOUT | SOUP_PREFS_TRACE);
  ASSERT_NE(Playout(), nullptr);
  auto* encoder = InstanceOf<MST_ZES_ENCODER_INSTANCE>(player_->encoder);
  ASSERT_NE(encoder, nullptr);
  ASSERT_NE(encoder->server, nullptr);
  zktest::PeerProcess peer("zes_viewer.py", {std::to_string(port), "--control", "0x5"});
  Lines out(peer);
  Run();
  // The card shows the default frame, each one pushed from "Playout"
  // through the transcoder and the encoder to the viewer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    Step(2, 33);
    MainLoop(1);
    _OT_IDLE(0);
    _CLS_IDLE(0);
    _MST_IDLE_TASKS(0);
    out.Read();
    if (player_->audioMask == 5 && out.With("packet").size() >= 3) break;
  }
  // The viewer's control packet reached the player through the encoder.
  EXPECT_EQ(player_->audioMask, 5u);
  u32 traced = 0;
  for (const std::string& m : Messages()) traced += m == "In SOUP_STREAM_STREAMING_CONTROL_HOOK";
  EXPECT_EQ(traced, 1u);
  const auto packets = out.With("packet");
  ASSERT_GE(packets.size(), 3u);
  // packet ORDER MASK M1 M2 ADESC VDESC ASIZE VSIZE AKIND VKIND: the
  // first carries the video description, every one a picture.
  EXPECT_EQ(packets[0][6], "4fc");
  for (const auto& p : packets) EXPECT_NE(p[8], "0");
}

TEST_F(SoupStreaming, AnIngestTracksCompressionSettingsBuildItsConverter) {
  Streaming(0, 0);
  const std::vector<u8> jpeg = JpegSettings();
  _SOUP_STREAM_* s = Ingest(jpeg);
  ASSERT_NE(s, nullptr);
  _SOUP_STREAM_CHANNEL_* v = s->channels;
  ASSERT_EQ(v->mediaKind, SOUP_KIND_VIDEO);
  ASSERT_NE(v->converterOutput, nullptr);
  EXPECT_EQ(u32(v->converterDescription.codec), u32(v->description.codec));
  MST_VIDEO_INSTANCE* m = VideoTranscoder([&](MST_VIDEO_INSTANCE* x) { return x->output == v->converterOutput; });
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(u32(m->outputDescription.codec), FOURCC("jpeg"));
  EXPECT_EQ(m->optionsSize, jpeg.size());
  EXPECT_EQ(std::memcmp(m->options, jpeg.data(), jpeg.size()), 0);
  DisposePlayer();
  // Settings that name no video format: no converter, the channel feeds its
  // storage socket directly.
  Streaming(0, 0);
  s = Ingest(JpegSettings(false));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->channels->converterOutput, nullptr);
}

}  // namespace
