// The VU and peak meter on the default router: its window sized by the
// channel count, meters fed through the metering mapper, the overload lamp
// and its hold on fake ticks, five silent seconds blanking the display, the
// listen control crossing the source into a sample player, and descriptions
// that cannot be cut into frames.
#include <cstdio>
#include <filesystem>
#include <set>

#include "gui/vu/vu.h"
#include "platform/canvas/canvas.h"
#include "platform/screen/screen.h"
#include "gui/wind/wind.h"
#include "routing/aplayer_fixture.h"
#include "routing/audiort_fixture.h"
#include "routing/vupeak/vupeak.h"

namespace gvrtest {
namespace {

class VuPeakTest : public AudioRtTest {
 protected:
  GVR_SOCKET* source = nullptr;
  MST_TRANSCODER* meter = nullptr;
  MST_AVUPEAK_INSTANCE* vu = nullptr;

  // A producer described with the channels, connected to the meter.
  void Open(u16 channels, const char* name = "Mic") {
    source = Out("Mic Out");
    Announce(source, AudioDescription(channels, 16, name));
    const MST_TRANSCODER_DESC t = Template(MST_KIND_VU_METER);
    ASSERT_EQ(t.socketCount, 1);
    ASSERT_EQ(Connect(source, t.sockets[0].socket), 1);
    meter = InstanceOf(t.sockets[0].socket);
    ASSERT_NE(meter, nullptr);
    vu = static_cast<MST_AVUPEAK_INSTANCE*>(MST_TRANSCODER_INSTANCE(meter));
    ASSERT_NE(vu->window, nullptr);
    ASSERT_EQ(vu->windowBuilt, 1);
  }
  void Idle() { _ZK_WIND_CALL(vu->window, ZK_WMSG_IDLE, 0, nullptr, nullptr); }
  u32 Target(u16 index) {
    ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(vu->window, index);
    return e && e->type == ZK_ELEM_VU_METER ? reinterpret_cast<N_VuMeter*>(e->hookRef)->target : 9999;
  }
  i16 Width() {
    i16 w = 0, h = 0;
    ZK_VIEW_GET_SIZE(vu->window->view, &w, &h);
    EXPECT_EQ(h, 105);
    return w;
  }
};

TEST_F(VuPeakTest, ChannelCountSizesTheWindowAndPicksTheMeters) {
  struct Case {
    u16 channels;
    i16 width;
    bool right;
  } cases[] = {{1, 137, false}, {2, 275, true}, {6, 275, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    Open(c.channels, "Studio A");
    EXPECT_EQ(Width(), c.width);
    u8 title[256]{};
    ZK_VIEW_GET_PROPERTY(vu->window->view, 6, title);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Studio A");
    Send(source, Sine(c.channels, 1920, 12000));
    Idle();
    EXPECT_GT(vu->left, 100);
    EXPECT_EQ(Target(MST_AVUPEAK_BAR_LEFT), vu->left);
    EXPECT_EQ(Target(MST_AVUPEAK_NEEDLE_LEFT), vu->left);
    EXPECT_EQ(Target(MST_AVUPEAK_BAR_RIGHT), c.right ? vu->right : 0u);
    EXPECT_EQ(Target(MST_AVUPEAK_NEEDLE_RIGHT), c.right ? vu->right : 0u);
    if (c.right) {
      EXPECT_GT(vu->right, 100);
    }
    // The close box only hides the window; the meter goes on.
    ZK_WIND_HIT_CLOSEBOX(vu->window);
    EXPECT_TRUE(ZK_WIND_EXISTS(vu->window));
    EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(vu->window->view));
    GVR_SOCKET_UNREGISTER(&source);
    for (int i = 0; i < 3; ++i) _MST_IDLE_TASKS(0);
  }
}

TEST_F(VuPeakTest, ClipHoldsTheLampAndSilenceBlanksTheDisplay) {
  Open(2);
  const std::string clip = Pcm16(2, 1920, [](u32 c, u32 i) { return c == 1 && (i & 1) ? -32768 : 32767; });
  const std::string quiet = Sine(2, 1920, 3000);
  Send(source, clip);
  Idle();
  EXPECT_EQ(vu->overload, 1);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(vu->window, MST_AVUPEAK_OVERLOAD), 1);
  // Quiet audio within the second keeps the lamp lit.
  Seconds(0.9);
  Send(source, quiet);
  Idle();
  EXPECT_EQ(ZK_ELEMENT_GETVAL(vu->window, MST_AVUPEAK_OVERLOAD), 1);
  // A clip at the end of the hold lights it for another second.
  Seconds(0.2);
  Send(source, clip);
  Seconds(0.9);
  Send(source, quiet);
  Idle();
  EXPECT_EQ(ZK_ELEMENT_GETVAL(vu->window, MST_AVUPEAK_OVERLOAD), 1);
  Seconds(0.2);
  Send(source, quiet);
  Idle();
  EXPECT_EQ(ZK_ELEMENT_GETVAL(vu->window, MST_AVUPEAK_OVERLOAD), 0);
  // Five seconds without buffers drop meters and lamp to zero.
  Send(source, clip);
  Idle();
  ASSERT_GT(vu->left, 0);
  Seconds(4.9);
  Idle();
  EXPECT_GT(Target(MST_AVUPEAK_BAR_LEFT), 0u);
  Seconds(0.2);
  Idle();
  EXPECT_EQ(vu->left, 0);
  EXPECT_EQ(vu->right, 0);
  EXPECT_EQ(Target(MST_AVUPEAK_BAR_LEFT), 0u);
  EXPECT_EQ(Target(MST_AVUPEAK_NEEDLE_RIGHT), 0u);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(vu->window, MST_AVUPEAK_OVERLOAD), 0);
}

TEST_F(VuPeakTest, ListenCrossesTheSourceIntoAPlayerAndBack) {
  // The built-in sample player, on the file device.
  FileOutput output;
  output.Start();
  Open(2);
  const MST_TRANSCODER_DESC player = Template(MST_KIND_AUDIO_PLAYER);
  auto listen = [&](u16 on) {
    ZK_ELEMENT_SETVAL(vu->window, MST_AVUPEAK_LISTEN, on);
    _ZK_WIND_CALL(vu->window, ZK_WMSG_VALUE_CHANGED, 1, _ZK_ELEMENT_RESOLVE(vu->window, MST_AVUPEAK_LISTEN),
                  nullptr);
  };
  listen(1);
  EXPECT_EQ(vu->listenPort, player.sockets[0].port);
  u16 from = 0;
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(nullptr, &from, player.sockets[0].port, player.sockets[0].level), source);
  EXPECT_NE(InstanceOf(player.sockets[0].socket), nullptr);
  // What the meter shows is heard: ten buffers start the player.
  const std::string pcm = Sine(2, 1920, 8000);
  for (int i = 0; i < 10; ++i) Send(source, pcm);
  FileOutput::Step(10 * 1920);
  std::string heard;
  const std::vector<i16> played = output.Played();
  heard.assign(reinterpret_cast<const char*>(played.data()), played.size() * 2);
  std::string sent;
  for (int i = 0; i < 10; ++i) sent += pcm;
  EXPECT_TRUE(heard == sent);
  listen(0);
  EXPECT_EQ(vu->listenPort, 0);
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(nullptr, &from, player.sockets[0].port, player.sockets[0].level), nullptr);
  for (int i = 0; i < 3; ++i) _MST_IDLE_TASKS(0);
  EXPECT_EQ(InstanceOf(player.sockets[0].socket), nullptr);  // released
  const MST_TRANSCODER_DESC next = Template(MST_KIND_AUDIO_PLAYER);
  listen(0);  // nothing more to release
  EXPECT_EQ(vu->listenPort, 0);
  EXPECT_EQ(Template(MST_KIND_AUDIO_PLAYER).id, next.id);
  // The meter's own source is untouched throughout.
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(nullptr, &from, Port(vu->input), Level(vu->input)), source);
  output.Stop();
}

// The window as an operator sees it, a clipping right channel over a
// moderate left one, written for a look.
TEST_F(VuPeakTest, WindowPicture) {
  Open(2, "Studio A");
  const std::string pcm = Pcm16(2, 1920, [](u32 c, u32 i) {
    return c ? (i & 1 ? -32768 : 32767) : 8000 * std::sin(2 * M_PI * 440.0 * i / 48000.0);
  });
  for (int i = 0; i < 40; ++i) {
    Send(source, pcm);
    _ZK_WIND_IDLE_ALL();
    Seconds(0.02);
  }
  ZK_WIND_UPDATE(vu->window);
  const CANVAS* c = PLAT_WIN_PORT(vu->window->view->window);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->width, 275);
  std::set<u32> colours;
  for (i32 v = 0; v < c->height; ++v)
    for (i32 h = 0; h < c->width; ++h) colours.insert(CV_GET_RAW(c, h, v) & 0xFFFFFF);
  EXPECT_GT(colours.size(), 4u);
  EXPECT_GT(Target(MST_AVUPEAK_BAR_RIGHT), Target(MST_AVUPEAK_BAR_LEFT));
  const std::string path = (std::filesystem::temp_directory_path() / "vupeak.png").string();
  ASSERT_EQ(CV_WRITE_PNG(c, path.c_str()), 1);
  std::printf("picture: %s\n", path.c_str());
}

TEST_F(VuPeakTest, DescriptionWithoutChannelsOrBitsIgnoresData) {
  Open(2);
  for (const auto& [channels, bits] : {std::pair<u16, u16>{0, 16}, {2, 0}, {2, 4}}) {
    SCOPED_TRACE(channels * 100 + bits);
    const _DEF_DATADESCRIPTION_ bad = AudioDescription(channels, bits);
    Send(source, Sine(2, 1920, 12000), &bad);
    Idle();
    EXPECT_EQ(vu->left, 0);
  }
  const _DEF_DATADESCRIPTION_ good = AudioDescription(2);
  Send(source, Sine(2, 1920, 12000), &good);
  EXPECT_GT(vu->left, 100);
}

}  // namespace
}  // namespace gvrtest
