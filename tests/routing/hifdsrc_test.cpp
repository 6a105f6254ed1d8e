// Controllers' routed axes as level sources of the router: a wheel with the
// routing flag becomes an 'SLEV' output named device "." control, whose
// consumers get the value x 200 when they connect and whenever it changes.
#include <cstring>

#include "core/async/async.h"
#include "platform/hid/hid.h"
#include "player/hifd/hifd.h"
#include "player/hifd_support.h"
#include "routing/gvr_fixture.h"
#include "routing/hifdsrc/hifdsrc.h"

namespace {

class HifdSourceTest : public gvrtest::GvrTest {
 protected:
  std::string inputName = "Level In";

  void SetUp() override {
    GvrTest::SetUp();
    PLAT_HID_SIM_USE(1);
    PLAT_HID_SIM_CLEAR();
    HIFD_GVR_INSTALL();
  }
  void TearDown() override {
    _HIFD_KILL(0);
    gHIFD_ROUTING = {};
    PLAT_HID_SIM_CLEAR();
    PLAT_HID_SIM_USE(0);
    GvrTest::TearDown();
  }
  static HIFD_CONTROL* Control(const char* device, const char* name) {
    for (HIFD_DEVICE* d = gHIFD ? gHIFD->devices : nullptr; d; d = d->next) {
      if (d->name[0] != std::strlen(device) || std::memcmp(d->name + 1, device, d->name[0])) continue;
      for (HIFD_CONTROL* c = d->controls; c; c = c->next)
        if (c->name[0] == std::strlen(name) && !std::memcmp(c->name + 1, name, c->name[0])) return c;
    }
    return nullptr;
  }
  static void Move(HIFD_CONTROL* c, i32 raw) {
    c->raw = raw;
    c->changed = 1;
    _HIFD_IDLE();
  }
  std::vector<f32> Levels() {
    std::vector<f32> out;
    for (const gvrtest::Call& c : rec.Of(inputName, GVR_MSG_DATA)) {
      f32 v = 0;
      if (c.data.size() == sizeof v) std::memcpy(&v, c.data.data(), sizeof v);
      out.push_back(v);
    }
    return out;
  }
};

TEST_F(HifdSourceTest, ARoutedWheelFeedsItsLevelToTheRouter) {
  PLAT_HID_SIM_ADD("/dev/hidraw0", "Jog Box", hifdtest::Hex(hifdtest::Peer("descriptor jogbox")), 1);
  ASSERT_TRUE(HIFD_INIT(HIFD_INIT_USB));
  HIFD_CONTROL* wheel = Control("Jog Box", "Wheel");
  HIFD_CONTROL* button = Control("Jog Box", "Button 1");
  ASSERT_TRUE(wheel && button);
  // Without the flag nothing is offered; with it the axis gets its socket,
  // a button never does.
  HIFD_MATCH_NEEDS();
  EXPECT_EQ(wheel->socket, nullptr);
  _HIFD_SETUP_APPEND(wheel->id)->flags = HIFD_PF_ROUTED;
  _HIFD_SETUP_APPEND(button->id)->flags = HIFD_PF_ROUTED;
  HIFD_MATCH_NEEDS();
  ASSERT_NE(wheel->socket, nullptr);
  EXPECT_EQ(button->socket, nullptr);
  GVR_SOCKET_DESC d{};
  ASSERT_TRUE(GVR_SOCKET_GET_PROPERTY(static_cast<GVR_SOCKET*>(wheel->socket), 2, &d));
  EXPECT_EQ(gvrtest::Name(&d), "Jog Box.Wheel");
  EXPECT_EQ(d.flavor, FOURCC("SLEV"));
  EXPECT_EQ(d.socketClass, FOURCC("HIFD"));

  // A consumer connected gets the current level at once, then each change.
  Move(wheel, 64);
  GVR_SOCKET_DESC in{};
  STR_COPY(in.name, PStr(inputName.c_str()));
  in.flavor = FOURCC("SLEV");
  in.socketClass = FOURCC("TEST");
  GVR_SOCKET* input = GVR_SOCKET_REGISTER(nullptr, i32(GVR_DIR_INPUT), 0, &in, 0, gvrtest::RecordingHook,
                                          uintptr_t(&inputName));
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, static_cast<GVR_SOCKET*>(wheel->socket), input));
  Drain();
  const f32 first = wheel->value * 200.0f;
  EXPECT_NE(first, 0.0f);
  Move(wheel, 32);
  Drain();
  const std::vector<f32> levels = Levels();
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_FLOAT_EQ(levels[0], first);
  EXPECT_FLOAT_EQ(levels[1], wheel->value * 200.0f);
  EXPECT_NE(levels[1], first);

  // The flag cleared: the socket goes, and the consumer is cut off.
  _HIFD_SETUP_FIND(wheel->id)->flags = 0;
  HIFD_MATCH_NEEDS();
  EXPECT_EQ(wheel->socket, nullptr);
  GVR_SOCKET_UNREGISTER(&input);

  // The router may end before the controllers (it frees every socket): a
  // change and the controllers' end then leave the freed socket alone.
  _HIFD_SETUP_FIND(wheel->id)->flags = HIFD_PF_ROUTED;
  HIFD_MATCH_NEEDS();
  ASSERT_NE(wheel->socket, nullptr);
  _GVR_KILL();
  Move(wheel, 64);
  _HIFD_KILL(0);
}

}  // namespace
