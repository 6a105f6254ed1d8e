#include <atomic>
#include <chrono>
#include <thread>

#include "gdi_fixture.h"

using zktest::Same;
using zktest::TestGdi;

namespace {

constexpr CV_RGB kRed{65535, 0, 0}, kBlue{0, 0, 65535}, kWhite{65535, 65535, 65535}, kBlack{0, 0, 0};

// Paints a rectangle of the canvas directly (no guard, no clip), for set-ups.
void fill(CANVAS* c, const CV_RECT& r, const CV_RGB& col) {
  CANVAS keep = *c;
  CV_SET_CLIP(c, nullptr);
  CV_SET_PEN_MODE(c, CV_PAT_COPY);
  CV_SET_PEN_PAT(c, CV_PAT_BLACK);
  CV_SET_FORE(c, col);
  CV_PAINT_RECT(c, r);
  CV_SET_FORE(c, keep.fore);
  CV_SET_PEN_MODE(c, keep.penMode);
  CV_SET_PEN_PAT(c, keep.pattern);
  CV_SET_CLIP(c, &keep.clip);
}

TEST(Gdi, NestedEntersRestoreTheCurrentContextAndBackColour) {
  TestGdi a, b;
  ZKGDI_SAVE sa{}, sb{};
  GDI_ENTER(&a, &sa);
  CV_SET_BACK(a.canvas, kWhite);
  GDI_ENTER(&b, &sb);
  EXPECT_EQ(GDI_GET_CURRENT(), &b.gdi);

  // A is entered but not current: the setter beeps and changes nothing.
  u32 beeps = gGDI_BEEP_COUNT;
  GDI_SET_FORE_RGB(&a, 65535, 0, 0);
  EXPECT_EQ(gGDI_BEEP_COUNT, beeps + 1);
  EXPECT_TRUE(Same(GDI_CV_RGB(a.gdi.ownPen->attr.color), kBlack));

  GDI_LEAVE(&b, &sb);
  EXPECT_EQ(GDI_GET_CURRENT(), &a.gdi);
  GDI_SET_FORE_RGB(&a, 65535, 0, 0);
  EXPECT_TRUE(Same(a.canvas->fore, kRed));

  // A pen in bit-clear mode sets the port's back colour; the leave restores it.
  ZK_PEN_SELECT(ZK_PEN_GET_STD(5), &a);
  EXPECT_FALSE(Same(a.canvas->back, kWhite));
  ZKGDI_SAVE s2{};
  GDI_ENTER(&a, &s2);
  EXPECT_EQ(a.gdi.nesting, 2);
  CV_SET_BACK(a.canvas, kBlue);
  GDI_LEAVE(&a, &s2);
  EXPECT_EQ(a.gdi.nesting, 1);
  EXPECT_FALSE(Same(a.canvas->back, kBlue));
  GDI_LEAVE(&a, &sa);
  EXPECT_TRUE(Same(a.canvas->back, kWhite));
  EXPECT_EQ(a.gdi.nesting, 0);
  EXPECT_EQ(GDI_GET_CURRENT(), nullptr);
}

TEST(Gdi, SmoothModeIsBegunOncePerOutermostPair) {
  TestGdi a;
  ap.drawThroughCG = 1;
  ZKGDI_SAVE s1{}, s2{};
  GDI_ENTER(&a, &s1);
  ASSERT_EQ(a.gdi.cg, a.canvas);
  EXPECT_TRUE(a.canvas->smooth);
  CV_SM_SET_LINE_WIDTH(a.canvas, 7);  // state that a second begin would reset
  GDI_ENTER(&a, &s2);
  EXPECT_EQ(a.canvas->sm.lineWidth, 7);
  GDI_LEAVE(&a, &s2);
  EXPECT_TRUE(a.canvas->smooth);
  GDI_LEAVE(&a, &s1);
  EXPECT_FALSE(a.canvas->smooth);
  EXPECT_EQ(a.gdi.cg, nullptr);
  EXPECT_EQ(a.gdi.nesting, 0);
  ap.drawThroughCG = 0;
}

TEST(Gdi, GuardRefusesNullUnenteredAndDrawLockedContexts) {
  TestGdi a;
  ZKGDI* none = nullptr;
  EXPECT_EQ(_GDI_CHECKGDI(&none), 1);  // read before its nesting count: no crash
  ZKGDI* pa = &a;
  EXPECT_EQ(_GDI_CHECKGDI(&pa), 1);  // not entered, not current
  ZKGDI_SAVE s{};
  GDI_ENTER(&a, &s);
  EXPECT_EQ(_GDI_CHECKGDI(&pa), 0);
  GDI_SET_DRAW_LOCK(&a, 1);
  GDI_SET_DRAW_LOCK(&a, 1);
  GDI_SET_DRAW_LOCK(&a, 0);
  EXPECT_EQ(_GDI_CHECKGDI(&pa), 1);
  GDI_SET_DRAW_LOCK(&a, 0);
  EXPECT_EQ(_GDI_CHECKGDI(&pa), 0);
  GDI_SET_DRAW_LOCK(&a, 0);
  EXPECT_EQ(a.gdi.drawLock, 0);
  GDI_SET_DRAW_LOCK(nullptr, 1);

  // Text settings run the guard and return at once on a null context.
  GDI_SET_TEXT_SPECS(nullptr, nullptr, 1, 0);
  EXPECT_EQ(GDI_GET_TEXT_WIDTH(nullptr, PStr("abc")), 0);
  GDI_SET_TEXT_SPECS(&a, nullptr, 1, 0);
  EXPECT_EQ(a.gdi.size, 5);
  EXPECT_EQ(a.gdi.face, 1);
  GDI_LEAVE(&a, &s);
  // Without a GUI every guarded call is skipped silently.
  ap.flags |= ZK_APP_FLAG_NO_GUI;
  GDI_ENTER(&a, &s);
  EXPECT_EQ(_GDI_CHECKGDI(&pa), 1);
  GDI_LEAVE(&a, &s);
  ap.flags &= ~ZK_APP_FLAG_NO_GUI;
}

TEST(Gdi, OverrideSendsDrawingToOneContextAndKeepsPairsBalanced) {
  TestGdi p, q, r;
  ZKGDI_SAVE sp{}, sq{}, sr{};
  GDI_ENTER(&p, &sp);
  EXPECT_EQ(GDI_SET_OVERRIDE(&p), 1);
  EXPECT_EQ(GDI_SET_OVERRIDE(&q), 0);
  EXPECT_EQ(GDI_IS_OVERIDE(), 1);
  GDI_ENTER(&q, &sq);  // only the lock
  EXPECT_EQ(q.gdi.nesting, 0);
  GDI_SET_FORE_RGB(&q, 0, 0, 65535);  // drawn into P
  EXPECT_TRUE(Same(p.canvas->fore, kBlue));
  EXPECT_TRUE(Same(GDI_CV_RGB(q.gdi.ownPen->attr.color), kBlack));
  // Turned off between Q's enter and leave: the leave still only unlocks.
  EXPECT_EQ(GDI_SET_OVERRIDE(nullptr), 1);
  GDI_LEAVE(&q, &sq);
  EXPECT_EQ(q.gdi.nesting, 0);
  EXPECT_EQ(GDI_GET_CURRENT(), &p.gdi);
  // Turned on between R's enter and leave: the leave undoes the full enter.
  GDI_ENTER(&r, &sr);
  EXPECT_EQ(r.gdi.nesting, 1);
  EXPECT_EQ(GDI_SET_OVERRIDE(&r), 1);
  GDI_SET_OVERRIDE(nullptr);
  GDI_LEAVE(&r, &sr);
  EXPECT_EQ(r.gdi.nesting, 0);
  EXPECT_EQ(GDI_GET_CURRENT(), &p.gdi);
  GDI_LEAVE(&p, &sp);
  EXPECT_EQ(p.gdi.nesting, 0);
}

TEST(Gdi, SecondThreadWaitsForTheOutermostLeave) {
  TestGdi a, b;
  ZKGDI_SAVE s1{}, s2{};
  GDI_ENTER(&a, &s1);
  GDI_ENTER(&b, &s2);  // the holder enters again
  std::atomic<int> stage{0};
  std::thread other([&] {
    ZKGDI_SAVE s{};
    stage = 1;
    GDI_ENTER(&b, &s);
    stage = 2;
    EXPECT_EQ(GDI_GET_CURRENT(), &b.gdi);
    GDI_LEAVE(&b, &s);
  });
  while (stage.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stage.load(), 1);
  GDI_LEAVE(&b, &s2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stage.load(), 1) << "the lock is still held once";
  GDI_LEAVE(&a, &s1);
  other.join();
  EXPECT_EQ(stage.load(), 2);
  EXPECT_EQ(b.gdi.nesting, 0);
}

TEST(Gdi, ClipsReplaceEachOtherAndRestore) {
  TestGdi a;
  ZKGDI_SAVE s{};
  GDI_ENTER(&a, &s);
  Rect got{};
  EXPECT_EQ(GDI_GET_CLIP_RECT(&a, &got), 0);
  Rect c1{0, 0, 4, 4}, c2{2, 2, 6, 6};
  GDI_SET_CLIP_RECT(&a, &c1);
  GDI_SET_CLIP_RECT(&a, &c2);
  ASSERT_EQ(GDI_GET_CLIP_RECT(&a, &got), 1);
  EXPECT_EQ(got.top, 2);
  EXPECT_EQ(got.right, 6);
  fill(a.canvas, CV_BOUNDS(a.canvas), kWhite);
  CV_SET_FORE(a.canvas, kRed);
  CV_PAINT_RECT(a.canvas, CV_BOUNDS(a.canvas));
  EXPECT_TRUE(Same(a.at(1, 1), kWhite));
  EXPECT_TRUE(Same(a.at(5, 5), kRed));
  GDI_SET_CLIP_RECT(&a, nullptr);
  EXPECT_EQ(GDI_GET_CLIP_RECT(&a, &got), 0);
  CV_PAINT_RECT(a.canvas, CV_BOUNDS(a.canvas));
  EXPECT_TRUE(Same(a.at(1, 1), kRed));
  GDI_LEAVE(&a, &s);

  // In smooth mode two clips leave one saved state; restoring clears it.
  ap.drawThroughCG = 1;
  GDI_ENTER(&a, &s);
  GDI_SET_CLIP_RECT(&a, &c1);
  GDI_SET_CLIP_RECT(&a, &c2);
  EXPECT_EQ(a.canvas->smStack.size(), 1u);
  EXPECT_EQ(a.gdi.cgClip, 1);
  // The smooth clip holds exactly the rectangle's pixels.
  fill(a.canvas, CV_BOUNDS(a.canvas), kWhite);
  CV_SM_SET_FILL(a.canvas, 0, 0, 1, 1);
  CV_SM_FILL_RECT(a.canvas, -10, -10, 40, 40);
  EXPECT_TRUE(Same(a.at(2, 2), kBlue));
  EXPECT_TRUE(Same(a.at(5, 5), kBlue));
  EXPECT_TRUE(Same(a.at(6, 5), kWhite));
  EXPECT_TRUE(Same(a.at(1, 2), kWhite));
  GDI_RESTORE_CLIP(&a);
  EXPECT_EQ(a.gdi.cgClip, 0);
  EXPECT_EQ(a.canvas->smStack.size(), 0u);
  EXPECT_EQ(GDI_GET_CLIP_RECT(&a, &got), 0);
  GDI_LEAVE(&a, &s);
  ap.drawThroughCG = 0;
}

TEST(Gdi, CopyBitsWithMaskModesAndRefusals) {
  TestGdi src(4, 1), dst(4, 1), mask(4, 1, 3);
  fill(src.canvas, CV_BOUNDS(src.canvas), kRed);
  fill(dst.canvas, CV_BOUNDS(dst.canvas), kBlue);
  // Opaque is white, transparent black.
  fill(mask.canvas, CV_RECT{0, 0, 1, 2}, kWhite);
  fill(mask.canvas, CV_RECT{0, 2, 1, 4}, kBlack);
  Rect all{0, 0, 1, 4};
  ZKGDI_SAVE s{};
  GDI_ENTER(&dst, &s);
  GDI_COPYBITS_EXTENDED(&src, &mask, &dst, all, all, 0, 0, nullptr, nullptr);
  EXPECT_TRUE(Same(dst.at(0, 0), kRed));
  EXPECT_TRUE(Same(dst.at(1, 0), kRed));
  EXPECT_TRUE(Same(dst.at(2, 0), kBlue));
  EXPECT_TRUE(Same(dst.at(3, 0), kBlue));
  EXPECT_TRUE(Same(mask.at(0, 0), kWhite)) << "the mask is inverted back";
  EXPECT_TRUE(Same(mask.at(3, 0), kBlack));

  // Refused: a mask with a source not at (0, 0); mode 1 without a back
  // colour; the main screen as source. Nothing changes.
  fill(dst.canvas, CV_BOUNDS(dst.canvas), kBlue);
  ap.drawThroughCG = 1;
  GDI_CG_CONTEXT_BEGIN(&dst);
  Rect off{0, 1, 1, 3};
  GDI_COPYBITS_EXTENDED(&src, &mask, &dst, off, off, 0, 0, nullptr, nullptr);
  EXPECT_EQ(dst.gdi.cg, dst.canvas);
  RGBColor green{0, 65535, 0};
  GDI_COPYBITS_EXTENDED(&src, nullptr, &dst, all, all, 0, 1, &green, nullptr);
  GDI_COPYBITS_EXTENDED(nullptr, nullptr, &dst, all, all, 0, 0x80, nullptr, nullptr);
  GDI_COPYBITS_EXTENDED(nullptr, nullptr, &dst, all, all, 0, 0, nullptr, nullptr);
  for (int h = 0; h < 4; ++h) EXPECT_TRUE(Same(dst.at(h, 0), kBlue)) << h;
  // A copy ends smooth mode for itself and begins it again.
  GDI_COPYBITS_EXTENDED(&src, nullptr, &dst, all, all, 1, 0, nullptr, nullptr);
  EXPECT_TRUE(Same(dst.at(0, 0), kRed));
  EXPECT_EQ(dst.gdi.cg, dst.canvas);
  GDI_CG_CONTEXT_END(&dst);
  ap.drawThroughCG = 0;

  // Mode 1 paints a 1-bit source in the given colours; mode 2 inverts; the
  // port's colours are restored afterwards.
  TestGdi bits(4, 1, 1);
  fill(bits.canvas, CV_RECT{0, 0, 1, 2}, kBlack);
  fill(bits.canvas, CV_RECT{0, 2, 1, 4}, kWhite);
  RGBColor red{65535, 0, 0};
  GDI_COPYBITS_EXTENDED(&bits, nullptr, &dst, all, all, 0, 1, &red, &green);
  EXPECT_TRUE(Same(dst.at(0, 0), kRed));
  EXPECT_TRUE(Same(dst.at(3, 0), GDI_CV_RGB(green)));
  EXPECT_TRUE(Same(dst.canvas->fore, kBlack));
  GDI_COPYBITS_EXTENDED(&bits, nullptr, &dst, all, all, 0, 2, nullptr, nullptr);
  EXPECT_TRUE(Same(dst.at(0, 0), kWhite));
  EXPECT_TRUE(Same(dst.at(3, 0), kBlack));
  GDI_LEAVE(&dst, &s);
}

}  // namespace
