// The keyboard device through the platform-event hook: keys, modifiers and
// the two letter-driven axes.
#include "hifd_support.h"

using namespace hifdtest;

namespace {

void Key(u16 what, char ch, u16 modifiers = 0) {
  EventRecord e{};
  e.what = what;
  e.message = u8(ch);
  e.modifiers = modifiers;
  _ZK_CORE_CALL_OSHOOK(&e);
}
void Mods(u16 bits) {
  EventRecord e{};
  e.what = 100;
  e.modifiers = bits;
  _ZK_CORE_CALL_OSHOOK(&e);
}

}  // namespace

class HifdKeyboardTest : public HifdTest {
 protected:
  void SetUp() override {
    HifdTest::SetUp();
    ASSERT_TRUE(HIFD_INIT(HIFD_INIT_KEYBOARD));
    kb = Device("Keyboard");
    ASSERT_NE(kb, nullptr);
  }
  HIFD_DEVICE* kb = nullptr;
};

TEST_F(HifdKeyboardTest, ShiftAPressesBothControls) {
  HIFD_ADD_NEEDS(PStr("Deck").buf, PStr("Play").buf, 1, HIFD_KIND_BUTTON, Record, 1);
  Link(gHIFD->needs[0].key, Control(kb, "A")->id, Control(kb, "Shift Key")->id);
  _HIFD_IDLE();
  Mods(0x200);
  Key(3, 'A', 0x200);
  EXPECT_EQ(Control(kb, "Shift Key")->raw, 1);
  EXPECT_EQ(Control(kb, "A")->raw, 1);
  ASSERT_EQ(gCalls.size(), 1u);  // fired at once, from the hook
  EXPECT_EQ(gCalls[0].value, 1.0f);
  Key(4, 'A', 0x200);
  EXPECT_EQ(Control(kb, "A")->raw, 0);
  Mods(0);
  EXPECT_EQ(Control(kb, "Shift Key")->raw, 0);
  // Each modifier bit drives its own control.
  const std::pair<u16, const char*> bits[] = {
      {0x100, "Apple (Command)"}, {0x800, "Option (Alt)"}, {0x1000, "Control Key"}, {0x400, "Capslock Key"}};
  for (auto [bit, name] : bits) {
    Mods(bit);
    EXPECT_EQ(Control(kb, name)->raw, 1) << name;
    Mods(0);
    EXPECT_EQ(Control(kb, name)->raw, 0) << name;
  }
}

TEST_F(HifdKeyboardTest, ShuttleFollowsJAndL) {
  HIFD_CONTROL* s = Control(kb, "'JKL' Shuttle");
  for (int i = 0; i < 3; ++i) Key(3, 'j');
  EXPECT_NEAR(s->value, -0.2f, 1e-6);
  Key(3, 'k');
  EXPECT_EQ(s->value, 0.0f);
  for (int i = 0; i < 20; ++i) Key(3, 'l');
  EXPECT_EQ(s->raw, 15);
  EXPECT_EQ(s->value, 1.0f);
}

TEST_F(HifdKeyboardTest, JogSpeedFollowsTheGapBetweenPresses) {
  HIFD_CONTROL* j = Control(kb, "'NM' Jog");
  Key(3, 'm');
  EXPECT_EQ(j->raw, 0);  // a single press after a pause
  const std::pair<u32, i32> gaps[] = {{2, 9}, {3, 6}, {4, 3}, {5, 0}};
  for (auto [gap, raw] : gaps) {
    Ticks(gap);
    Key(3, 'm');
    EXPECT_EQ(j->raw, raw) << gap;
  }
  Ticks(2);
  Key(3, 'n');
  EXPECT_EQ(j->raw, -9);
  EXPECT_NEAR(j->value, -0.6f, 1e-6);
  // No further press: the wheel returns to the centre after its deadline.
  Ticks(8);
  _HIFD_IDLE();
  EXPECT_EQ(j->raw, 0);
  EXPECT_EQ(j->value, 0.0f);
}
