// Tree views on the headless window manager, against an owner that records
// every message it gets (drawing aside) and answers what a test asks. The
// tree is clicked through the platform's events; alerts run modally and are
// answered from the modal loop.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/async/async.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/dlg_fixture.h"
#include "gui/menu/menu.h"
#include "gui/pane/pane.h"
#include "gui/te/te.h"
#include "gui/tv/tv.h"

namespace zktest {
namespace {

// Window 530: the element that becomes the tree.
const char* kTreeResources =
    "DLOG 530\n  rect 60 60 360 460\n  ditl 530\n  title \"Trees\"\n"
    "DITL 530\n"
    "  user 10 10 290 390\n";

constexpr u32 kModOption = PLAT_MOD_OPTION;

std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// One message the owner got: the item's user value (0 for none) and what
// the message's c argument said (target item, index, flag).
struct Msg {
  u16 message;
  u32 item;
  u32 c;
  bool operator==(const Msg& o) const { return message == o.message && item == o.item && c == o.c; }
};
std::ostream& operator<<(std::ostream& os, const Msg& m) {
  return os << "{" << m.message << " " << m.item << " " << m.c << "}";
}

struct Owner {
  std::vector<Msg> log;
  std::map<u16, u32> answers;
  std::function<void(u16 message, void* c)> on;
} gOwner;

u32 Id(const N_TreeItem* item) { return item ? item->userValue : 0; }

u32 Callback(N_TreeView*, u16 message, N_TreeItem* item, void*, void* a, void*, void* c, uintptr_t) {
  if (message == 3) {
    // Folders get the built-in icons, leaves the third icon.
    if (!item->firstChild) *static_cast<u16*>(c) = 2;
    return item->firstChild ? 3 : 1;
  }
  if (message == 4) {
    const u16 column = *static_cast<u16*>(c);
    Str255 text;
    const std::string s = (column ? "size " : "item ") + std::to_string(item->userValue);
    STR_COPY(text, PStr(s.c_str()).buf);
    DRW_STRING(static_cast<ZKGDI*>(a), text);
    return 0;
  }
  u32 cValue = 0;
  if (message == 11) cValue = Id(static_cast<N_TreeItem*>(c));
  if (message == 23) cValue = *static_cast<u16*>(c);
  if (message == 6) cValue = *static_cast<u8*>(c);
  if (message == 24 || message == 25) cValue = *static_cast<u8*>(c);
  gOwner.log.push_back({message, Id(item), cValue});
  if (gOwner.on) gOwner.on(message, c);
  auto it = gOwner.answers.find(message);
  return it != gOwner.answers.end() ? it->second : 0;
}

class TvTest : public DlgTest {
 protected:
  RealWidgets widgets;
  ZKWIND* w = nullptr;
  N_TreeView* tree = nullptr;

  static void SetUpTestSuite() { PackResources(std::string(kWindResources) + kTreeResources); }

  void SetUp() override {
    DlgTest::SetUp();
    widgets.Install();
    gOwner = Owner{};
    gN_TV_BUILD_FAILURES = 0;
    w = Make(530, ZK_VIEW_FLAG_DOCUMENT);
    ASSERT_NE(w, nullptr);
    ZK_WIND_SHOW(w);
  }
  void TearDown() override {
    gOwner.on = nullptr;
    DlgTest::TearDown();
    widgets.Restore();
    _ZK_TEXTED_KILL();
  }

  N_TreeView* Tree(u32 flags = 0, N_TV_CALLBACK callback = Callback) {
    tree = N_TV_NEW(w, 1, PStr("Devices").buf, 0, 0, callback, flags, 0);
    EXPECT_NE(tree, nullptr);
    return tree;
  }
  N_TreeItem* Add(N_TreeItem* parent, u32 id) { return N_TV_ADD_ITEM(tree, parent, nullptr, 0, id); }
  void Show() {
    ASSERT_TRUE(N_TV_BUILD_ARRAY(tree));
    N_TV_DRAW(tree);
  }
  void Open(N_TreeItem* item, u8 open = 1) { ASSERT_TRUE(N_TV_SET_ITEM_PROPERTY(tree, item, 1, &open, 1)); }
  // The shown rows, a dot per level before each id.
  std::string Rows() const {
    std::string out;
    for (u32 i = 0; i < tree->shownCount; ++i) {
      if (!out.empty()) out += " ";
      out += std::string(tree->shown[i].level, '.') + std::to_string(tree->shown[i].item->userValue);
    }
    return out;
  }
  u32 Selected() const { return Id(N_TV_GET_SELECTED(tree)); }
  std::vector<Msg> Log(std::initializer_list<u16> only) const {
    std::vector<Msg> out;
    for (const Msg& m : gOwner.log)
      for (u16 o : only)
        if (m.message == o) out.push_back(m);
    return out;
  }

  // The global point of a row's button (dx 0) or of a spot dx pixels into
  // the row's tree column.
  Point RowPoint(u32 row, i16 dx) const {
    const N_RowView& rv = tree->rowView;
    const Point local{i16(rv.contentRect.top + i32(row - rv.firstRow) * rv.rowHeight + rv.rowHeight / 2),
                      i16(rv.contentRect.left + dx)};
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(tree->window->view, local, &g);
    return g;
  }
  Point ButtonPoint(u32 row) const { return RowPoint(row, i16(tree->iconWidth / 2)); }
  // The next click is no double click with the one before.
  static void Apart() { ap.previousMouseDownTick = PLAT_CLOCK_TICKS() - 10 * PLAT_CLOCK_DOUBLE_CLICK_TICKS(); }
  void ClickRow(u32 row, u32 modifiers = 0) {
    Apart();
    Click(RowPoint(row, 60), modifiers);
  }
  void Drop(u32 from, u32 to) {
    _ZK_WIND_CALL(tree->window, ZK_WMSG_ROWS_SWAPPED, i16(from), ZK_ELEMENT_FIND_BY_INDEX(tree->window->elements, 1),
                  reinterpret_cast<void*>(uintptr_t(to)));
  }
  // The text of the running alert.
  static std::string AlertText() {
    N_TextField* f = N_TN_OF(RunningElem(5));
    if (!f || !f->editor) return "<no alert>";
    std::string s(ZK_TEXTED_COUNT_TEXT(f->editor), '\0');
    ZK_TEXTED_GET_TEXT(f->editor, reinterpret_cast<u8*>(s.data()), u32(s.size()), 0);
    return s;
  }
  // Queues the answer to one alert showing text `index` of the tree's list.
  static void ExpectAlert(i16 index, bool* shown) {
    Then([index, shown] {
      ZKWIND* d = Running();
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->ditlId, 2004);
      EXPECT_EQ(AlertText(), S(GETRESSTR(2060, index)));
      *shown = true;
      Key(13);
    });
  }
};

TEST_F(TvTest, LevelsColumnsAndCustomItemsStopAtTheirLimits) {
  ASSERT_NE(Tree(), nullptr);
  N_TreeItem* item = Add(nullptr, 1);
  for (u32 level = 1; level <= 30; ++level) item = Add(item, level + 1);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->level, 30);
  N_TreeItem* deepest = Add(item, 100);
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(deepest->level, 31);
  EXPECT_EQ(Add(deepest, 101), nullptr);

  for (u32 i = 0; i < 29; ++i) EXPECT_TRUE(N_TV_ADD_COLUMN(tree, PStr("Column").buf, 40, 0)) << i;
  EXPECT_FALSE(N_TV_ADD_COLUMN(tree, PStr("One too many").buf, 40, 0));
  u16 columns = 0;
  ASSERT_TRUE(N_TV_GET_PROPERTY(tree, 10, &columns));
  EXPECT_EQ(columns, 30);
  EXPECT_EQ(tree->rowView.columnCount, 30);

  for (u32 i = 0; i < 10; ++i) EXPECT_TRUE(N_TV_ADD_CUSTOM_CTXM_ITEM(tree, PStr("Custom").buf)) << i;
  EXPECT_FALSE(N_TV_ADD_CUSTOM_CTXM_ITEM(tree, PStr("Eleventh").buf));
  // Texts are cut to their room with dots.
  ASSERT_TRUE(N_TV_SET_PROPERTY(tree, 13, PStr("A context text far longer than its room").buf, 0));
  EXPECT_EQ(S(tree->contextTexts[0]), "A context text far longer tha...");
}

TEST_F(TvTest, OpeningAndClosingChangeTheShownRows) {
  ASSERT_NE(Tree(), nullptr);
  N_TreeItem* one = Add(nullptr, 1);
  N_TreeItem* eleven = Add(one, 11);
  Add(eleven, 111);
  Add(one, 12);
  N_TreeItem* two = Add(nullptr, 2);
  Add(two, 21);
  Show();
  EXPECT_EQ(Rows(), "1 2");
  Open(one);
  EXPECT_EQ(Rows(), "1 .11 .12 2");
  EXPECT_EQ(Log({24}), (std::vector<Msg>{{24, 1, 1}}));
  Open(one, 0);
  EXPECT_EQ(Rows(), "1 2");

  // Option on a closed item's button opens it and every descendant with
  // children; a plain click closes only the item.
  gOwner.log.clear();
  Click(ButtonPoint(0), kModOption);
  EXPECT_EQ(Rows(), "1 .11 ..111 .12 2");
  EXPECT_EQ(Log({24, 25}), (std::vector<Msg>{{24, 1, 1}, {25, 11, 1}}));
  Apart();
  Click(ButtonPoint(0));
  EXPECT_EQ(Rows(), "1 2");
  EXPECT_EQ(eleven->open, 1);
  // A leaf's button takes the click and does nothing; the text selects.
  Apart();
  Open(one);
  Click(ButtonPoint(2));
  EXPECT_EQ(Rows(), "1 .11 ..111 .12 2");

  // The arrow keys open and close the selected item when the list has the
  // focus.
  ClickRow(4);
  ASSERT_EQ(Selected(), 2u);
  Key(29);
  EXPECT_EQ(Rows(), "1 .11 ..111 .12 2 .21");
  Key(28);
  EXPECT_EQ(Rows(), "1 .11 ..111 .12 2");
}

TEST_F(TvTest, ClosingAnAncestorMovesTheSelectionToIt) {
  ASSERT_NE(Tree(), nullptr);
  N_TreeItem* one = Add(nullptr, 1);
  N_TreeItem* eleven = Add(one, 11);
  Add(eleven, 111);
  Add(nullptr, 2);
  Show();
  Open(one);
  Open(eleven);
  ClickRow(2);
  ASSERT_EQ(Selected(), 111u);
  gOwner.log.clear();
  Click(ButtonPoint(0));
  EXPECT_EQ(Rows(), "1 2");
  EXPECT_EQ(Selected(), 1u);
  EXPECT_EQ(Log({5, 6}), (std::vector<Msg>{{6, 1, 0}}));

  // Opening again keeps the selection where it is, without a word.
  gOwner.log.clear();
  Apart();
  Click(ButtonPoint(0));
  EXPECT_EQ(Rows(), "1 .11 ..111 2");
  EXPECT_EQ(Selected(), 1u);
  EXPECT_TRUE(Log({5, 6}).empty());
}

TEST_F(TvTest, DeletingKeepsTheSelectionOnItsItemOrClearsIt) {
  ASSERT_NE(Tree(N_TV_FLAG_DELETE), nullptr);
  Add(nullptr, 1);
  N_TreeItem* two = Add(nullptr, 2);
  Add(two, 21);
  N_TreeItem* three = Add(nullptr, 3);
  Show();
  ASSERT_TRUE(N_TV_SET_SELECTED(tree, three));
  ASSERT_EQ(tree->rowView.selectedRow, 2u);

  EXPECT_TRUE(N_TV_DELETE_ITEM(tree, tree->firstItem, 0, 1));
  EXPECT_EQ(Rows(), "2 3");
  EXPECT_EQ(Selected(), 3u);
  EXPECT_EQ(tree->rowView.selectedRow, 1u);

  gOwner.log.clear();
  EXPECT_FALSE(N_TV_DELETE_ITEM(tree, two, 0, 1));
  EXPECT_EQ(Rows(), "2 3");
  EXPECT_EQ(two->firstChild->userValue, 21u);
  EXPECT_TRUE(gOwner.log.empty());

  // The delete button asks the owner: 5 takes the children along.
  ASSERT_TRUE(N_TV_SET_SELECTED(tree, two));
  gOwner.answers[8] = 5;
  gOwner.log.clear();
  Click(Centre(tree->window, 5));
  EXPECT_EQ(Log({8, 21}), (std::vector<Msg>{{8, 2, 0}, {21, 21, 0}, {21, 2, 0}}));
  EXPECT_EQ(Rows(), "3");
  EXPECT_EQ(Selected(), 0u);
  EXPECT_EQ(Log({5}).size(), 1u);
  EXPECT_FALSE(ZK_ELEMENT_GETSTATE(tree->window, 5));

  // Disposal tells the owner first, then of every item.
  N_TreeItem* four = Add(nullptr, 4);
  Add(four, 41);
  Show();
  gOwner.log.clear();
  N_TV_KILL(tree);
  tree = nullptr;
  EXPECT_EQ(gOwner.log, (std::vector<Msg>{{2, 0, 0}, {21, 3, 0}, {21, 41, 0}, {21, 4, 0}}));
  EXPECT_EQ(w->panes, nullptr);
}

TEST_F(TvTest, MovesRefuseTheItemsOwnSubtree) {
  ASSERT_NE(Tree(), nullptr);
  N_TreeItem* one = Add(nullptr, 1);
  N_TreeItem* eleven = Add(one, 11);
  N_TreeItem* deep = Add(eleven, 111);
  Add(one, 12);
  N_TreeItem* two = Add(nullptr, 2);
  N_TreeItem* three = Add(nullptr, 3);
  Show();
  Open(one);
  Open(eleven);
  const std::string before = Rows();

  // Answered 1 the refusal shows the alert; answered 0 it does not.
  bool shown = false;
  ExpectAlert(9, &shown);
  gOwner.answers[12] = 1;
  EXPECT_FALSE(N_TV_MOVE_ITEM(tree, one, deep));
  EXPECT_TRUE(shown);
  gOwner.answers[12] = 0;
  EXPECT_FALSE(N_TV_INSERT_ITEM(tree, eleven, eleven));
  EXPECT_EQ(Log({12}).size(), 2u);
  EXPECT_EQ(Rows(), before);

  // Onto its own parent: to the end of the parent's children.
  EXPECT_TRUE(N_TV_MOVE_ITEM(tree, eleven, one));
  EXPECT_EQ(Rows(), "1 .12 .11 ..111 2 3");
  EXPECT_EQ(Selected(), 11u);
  // Before the first sibling: first of the list, selected, and the owner
  // told; the levels below follow.
  gOwner.log.clear();
  EXPECT_TRUE(N_TV_INSERT_ITEM(tree, three, one));
  EXPECT_EQ(Rows(), "3 1 .12 .11 ..111 2");
  EXPECT_EQ(tree->firstItem, three);
  EXPECT_EQ(N_TV_GET_ITEM_LIST_HEADER(two), three);
  EXPECT_EQ(Log({6}), (std::vector<Msg>{{6, 3, 0}}));
  EXPECT_TRUE(N_TV_INSERT_ITEM(tree, eleven, two));
  EXPECT_EQ(Rows(), "3 1 .12 11 .111 2");
  EXPECT_EQ(deep->level, 1);
}

// Each answer to message 11 for row 0 (item 1) dropped on row 2 (item 3).
TEST_F(TvTest, RowDropsDoWhatTheOwnerAnswers) {
  const struct {
    u32 answer;
    const char* rows;
    u32 selected;
  } cases[] = {
      {1, "2 3", 3},          // moved into the closed target: its row is selected
      {7, "2 1 3 .31", 1},    // inserted before the target
      {2, "1 2 3 .31", 1},    // only selected
      {0, "1 2 3 .31", 2},    // nothing
  };
  for (const auto& c : cases) {
    ASSERT_NE(Tree(), nullptr);
    Add(nullptr, 1);
    Add(nullptr, 2);
    N_TreeItem* three = Add(nullptr, 3);
    Add(three, 31);
    Show();
    if (c.answer != 1) Open(three);
    N_TV_SET_SELECTED(tree, tree->firstItem->next);
    gOwner.log.clear();
    gOwner.answers[11] = c.answer;
    Drop(0, 2);
    EXPECT_EQ(Log({11}), (std::vector<Msg>{{11, 1, 3}})) << c.answer;
    EXPECT_EQ(Rows(), c.rows) << c.answer;
    EXPECT_EQ(Selected(), c.selected) << c.answer;
    N_TV_KILL(tree);
  }
}

TEST_F(TvTest, StaleOrRefusedRowDropsChangeNothing) {
  ASSERT_NE(Tree(), nullptr);
  N_TreeItem* one = Add(nullptr, 1);
  Add(one, 11);
  Add(nullptr, 2);
  Add(nullptr, 3);
  Show();
  Open(one);
  gOwner.answers[11] = 1;
  Drop(1, 1);  // onto itself
  EXPECT_TRUE(Log({11, 12}).empty());
  Drop(0, 1);  // into its own subtree
  EXPECT_EQ(Log({11, 12}), (std::vector<Msg>{{12, 0, 0}}));
  EXPECT_EQ(Rows(), "1 .11 2 3");

  // Rows are dropped a pass late: after deletions they may be past the end.
  gOwner.log.clear();
  N_TV_DELETE_ITEM(tree, tree->firstItem->next->next, 0, 1);
  N_TV_DELETE_ITEM(tree, tree->firstItem->next, 0, 1);
  ASSERT_EQ(Rows(), "1 .11");
  Drop(3, 0);
  Drop(0, 3);
  EXPECT_TRUE(Log({11, 12}).empty());
  EXPECT_EQ(Rows(), "1 .11");

  // A tree that does not drag rows ignores them.
  N_TV_KILL(tree);
  ASSERT_NE(Tree(N_TV_FLAG_NO_DRAG), nullptr);
  Add(nullptr, 1);
  Add(nullptr, 2);
  Show();
  Drop(0, 1);
  EXPECT_TRUE(Log({11, 12}).empty());
}

// A row dragged with the mouse onto another row of the same list reaches
// the owner as message 11 once the async pass after the drag has run.
TEST_F(TvTest, ARowDraggedOntoAnotherIsDroppedAPassLater) {
  ASSERT_NE(Tree(), nullptr);
  Add(nullptr, 1);
  Add(nullptr, 2);
  Add(nullptr, 3);
  Show();
  gOwner.answers[14] = 1;
  gOwner.answers[11] = 7;
  const Point from = RowPoint(0, 60), to = RowPoint(2, 60);
  MouseDrag(from, {Point{i16(from.v + 6), from.h}, to});
  EXPECT_EQ(Log({14}).size(), 1u);
  EXPECT_TRUE(Log({11}).empty());
  for (int i = 0; i < 4 && Log({11}).empty(); ++i) _ZK_ASYNC_TASKS(0);
  EXPECT_EQ(Log({11}), (std::vector<Msg>{{11, 1, 3}}));
  EXPECT_EQ(Rows(), "2 1 3");
  EXPECT_EQ(Selected(), 1u);

  // Refused by the owner: no drag, no drop.
  gOwner.log.clear();
  gOwner.answers[14] = 0;
  Apart();
  MouseDrag(RowPoint(0, 60), {RowPoint(2, 60)});
  for (int i = 0; i < 4; ++i) _ZK_ASYNC_TASKS(0);
  EXPECT_TRUE(Log({11}).empty());
}

TEST_F(TvTest, AFailedRebuildLeavesAnEmptyTreeThatDraws) {
  for (const bool move : {false, true}) {
    ASSERT_NE(Tree(), nullptr);
    N_TreeItem* one = Add(nullptr, 1);
    N_TreeItem* two = Add(nullptr, 2);
    Add(nullptr, 3);
    Show();
    ASSERT_TRUE(N_TV_SET_SELECTED(tree, two));
    gN_TV_BUILD_FAILURES = 1;
    EXPECT_TRUE(move ? N_TV_MOVE_ITEM(tree, one, two) : N_TV_DELETE_ITEM(tree, one, 0, 1));
    if (!move) one = nullptr;
    EXPECT_EQ(tree->shownCount, 0u);
    EXPECT_EQ(tree->rowView.rowCount, 0u);
    EXPECT_EQ(N_TV_GET_SELECTED(tree), nullptr);
    N_TV_DRAW(tree);
    ZK_WIND_REFRESH(w);
    ClickRow(0);
    EXPECT_EQ(N_TV_GET_SELECTED(tree), nullptr);
    // The next rebuild shows the items again.
    Show();
    EXPECT_EQ(Rows(), "2 3");
    if (move) {
      EXPECT_EQ(one->parent, two);
    }
    N_TV_KILL(tree);
  }
}

TEST_F(TvTest, TheButtonAnswersWhereItIsDrawnOnceScrolled) {
  // Opening leaves the column widths alone, so the scroll stays.
  ASSERT_NE(Tree(N_TV_FLAG_HBAR | N_TV_FLAG_PLAIN_OPEN), nullptr);
  N_TreeItem* one = Add(nullptr, 1);
  Add(one, 11);
  ASSERT_TRUE(N_TV_ADD_COLUMN(tree, PStr("Size").buf, 600, 0));
  Show();
  ZKELEMENT* list = ZK_ELEMENT_FIND_BY_INDEX(tree->window->elements, 1);
  ZK_ELEMENT_SETPOS_EXTENDED(tree->window, 1, &list->rect, 0);  // the bar learns the width
  N_RowView* rv = &tree->rowView;
  N_SL_SETVAL(&rv->hSlider, 8);
  rv->hOffset = 8;
  ASSERT_EQ(ZK_ELEMENT_GETVAL(tree->window, 3), 8);
  N_RV_REDRAW(rv);
  // The button is drawn 8 pixels left of where it was: 4 pixels into the
  // content is 12 pixels into the button.
  Click(RowPoint(0, 4));
  EXPECT_EQ(Rows(), "1 .11");
  // 12 pixels in is past the button: the row is selected, nothing opens.
  Apart();
  Click(RowPoint(0, 12));
  EXPECT_EQ(Rows(), "1 .11");
  EXPECT_EQ(Selected(), 1u);
}

std::string MenuText(ZK_MENU* menu) {
  std::string out;
  for (u16 i = 1; i <= ZK_MENU_COUNT_ITEMS(menu); ++i) {
    u8 text[64];
    ZK_MENU_GET_ITEM_TEXT(menu, i, text);
    if (!out.empty()) out += "|";
    out += S(text);
    if (S(text) != "-" && !ZK_MENU_GET_ITEM_ENABLE(menu, i)) out += "(off)";
  }
  return out;
}

TEST_F(TvTest, TheContextMenuFollowsTheFlagsAndTheOwnersMask) {
  const struct {
    const char* what;
    u32 flags;
    bool select;
    u32 maskAnswer;  // 6 uses the mask
    u32 mask;
    const char* menu;
  } cases[] = {
      {"plain, nothing selected", 0, false, 0, 0, "Open(off)"},
      {"plain, selected", 0, true, 0, 0, "Open"},
      {"every command, nothing selected", 0x2 | 0x4 | 0x8 | 0x10 | 0x400, false, 0, 0,
       "New|Edit(off)|Settings|-|C1(off)|C2(off)|C3(off)|-|Cut(off)|Copy(off)|Paste|-|Delete(off)|-|Open(off)"},
      {"every command, selected", 0x2 | 0x4 | 0x8 | 0x10 | 0x400, true, 0, 0,
       "New|Edit|Settings|-|C1|C2|C3|-|Cut|Copy|Paste|-|Delete|-|Open"},
      {"the owner's mask", 0x2 | 0x4 | 0x400, true, 6, 0x1 | 0x40 | 0x200,
       "New|-|C1(off)|C2|C3(off)|-|Cut(off)|Copy(off)|Paste(off)|-|Delete|-|Open(off)"},
      {"a mask not asked for", 0x4, true, 5, 0, "C1|C2|C3|-|Delete|-|Open"},
      {"an empty menu", 0x2 | 0x800, true, 0, 0, ""},
  };
  for (const auto& c : cases) {
    ASSERT_NE(Tree(c.flags), nullptr);
    if (c.flags & 0x400 || c.mask || c.maskAnswer == 5)
      for (const char* t : {"C1", "C2", "C3"}) N_TV_ADD_CUSTOM_CTXM_ITEM(tree, PStr(t).buf);
    Add(nullptr, 1);
    Show();
    if (c.select) N_TV_SET_SELECTED(tree, tree->firstItem);
    else N_TV_SET_SELECTED(tree, nullptr);
    gOwner.answers[15] = c.maskAnswer;
    gOwner.on = [&](u16 message, void* m) {
      if (message == 15) *static_cast<u32*>(m) = c.mask;
    };
    ZK_MENU* menu = ZK_MENU_NEW(10000, PStr("Tree").buf);
    _ZK_WIND_CALL(tree->window, ZK_WMSG_CONTEXT_OPENING, 10000, nullptr, menu);
    EXPECT_EQ(MenuText(menu), c.menu) << c.what;
    ZK_MENU_KILL(menu);
    gOwner.on = nullptr;
    N_TV_KILL(tree);
  }
}

TEST_F(TvTest, ContextMenuChoicesReachTheOwner) {
  ASSERT_NE(Tree(0x2 | 0x4 | 0x400), nullptr);
  for (const char* t : {"C1", "C2", "C3"}) N_TV_ADD_CUSTOM_CTXM_ITEM(tree, PStr(t).buf);
  Add(nullptr, 1);
  Show();
  N_TV_SET_SELECTED(tree, tree->firstItem);
  ZK_MENU* menu = ZK_MENU_NEW(10000, PStr("Tree").buf);
  _ZK_WIND_CALL(tree->window, ZK_WMSG_CONTEXT_OPENING, 10000, nullptr, menu);
  ASSERT_EQ(MenuText(menu), "New|-|C1|C2|C3|-|Cut|Copy|Paste|-|Delete|-|Open");
  auto choose = [&](u16 item) { return _ZK_WIND_CALL(tree->window, ZK_WMSG_CONTEXT_ITEM, i16(item), nullptr, nullptr); };
  gOwner.answers[23] = 77;
  gOwner.log.clear();
  EXPECT_EQ(choose(5), 77u);  // the third custom item
  EXPECT_EQ(choose(1), 0u);   // New: button 4
  EXPECT_EQ(choose(8), 1u);   // Copy
  choose(11);                 // Delete: button 5, refused by the owner's 0
  choose(13);                 // Open: the default action, answered 0
  EXPECT_EQ(gOwner.log, (std::vector<Msg>{{23, 1, 2}, {7, 1, 0}, {17, 1, 0}, {8, 1, 0}, {20, 1, 0}}));
  ZK_MENU_KILL(menu);

  // The edit commands reach the owner only while the list has the focus.
  auto command = [&](i16 m) { return _ZK_WIND_CALL(tree->window, m, 0, nullptr, nullptr); };
  gOwner.log.clear();
  ZK_WIND_SETFOCUS(tree->window, 2);
  command(ZK_WMSG_COPY);
  EXPECT_TRUE(gOwner.log.empty());
  ZK_WIND_SETFOCUS(tree->window, 1);
  u8 focused = 0;
  ASSERT_TRUE(N_TV_GET_PROPERTY(tree, 21, &focused));
  EXPECT_EQ(focused, 1);
  for (i16 m : {ZK_WMSG_COPY, ZK_WMSG_PASTE, ZK_WMSG_CUT, ZK_WMSG_CLEAR}) EXPECT_EQ(command(m), 1u) << m;
  EXPECT_EQ(gOwner.log, (std::vector<Msg>{{17, 1, 0}, {18, 1, 0}, {16, 1, 0}, {19, 1, 0}}));
}

// Sizing the tree lays the list out in the pane, and the pane ends just
// below the list; moving it takes the list along.
TEST_F(TvTest, SizeAndPositionPlaceThePaneAndItsList) {
  ASSERT_NE(Tree(N_TV_FLAG_HBAR), nullptr);
  const u16 size[2] = {150, 300};
  ASSERT_TRUE(N_TV_SET_PROPERTY(tree, 12, size, 0));
  Rect area{};
  ZK_PANE_GET_POS(tree->pane, &area);
  const Rect list = ZK_ELEMENT_FIND_BY_INDEX(tree->window->elements, 1)->rect;
  EXPECT_EQ(list.top, area.top + 3);
  EXPECT_EQ(list.left, area.left + 4);
  EXPECT_EQ(list.right, area.left + 300 - 20);
  EXPECT_LE(list.bottom, area.top + 150 - 20);
  u16 got[2] = {};
  ASSERT_TRUE(N_TV_GET_PROPERTY(tree, 12, got));
  EXPECT_EQ(got[0], list.bottom - list.top + 22);
  EXPECT_EQ(got[1], 300);

  const i16 at[2] = {40, 30};
  ASSERT_TRUE(N_TV_SET_PROPERTY(tree, 11, at, 0));
  ZK_PANE_GET_POS(tree->pane, &area);
  EXPECT_EQ(area.top, 40);
  EXPECT_EQ(area.left, 30);
  const Rect moved = ZK_ELEMENT_FIND_BY_INDEX(tree->window->elements, 1)->rect;
  EXPECT_EQ(moved.left, 34);
  EXPECT_EQ(moved.bottom - moved.top, list.bottom - list.top);
}

TEST_F(TvTest, WithoutACallbackADoubleClickShowsTheNoActionAlert) {
  ASSERT_NE(Tree(0, nullptr), nullptr);
  Add(nullptr, 1);
  Add(nullptr, 2);
  Show();
  ClickRow(1);
  ASSERT_EQ(Selected(), 2u);
  bool shown = false;
  ExpectAlert(10, &shown);
  Click(RowPoint(1, 60));  // at once after the first: a double click
  EXPECT_TRUE(shown);
}

// A picture of a three-level tree with a second column and icons, beside
// the test program, for a person to look at.
TEST_F(TvTest, PictureOfAThreeLevelTree) {
  ASSERT_NE(Tree(N_TV_FLAG_FOLDERS | N_TV_FLAG_DELETE | N_TV_FLAG_BUTTON_4), nullptr);
  u16 leaf = 0;
  ASSERT_TRUE(N_TV_ADD_ICON(tree, 4560, 12, 12, &leaf));
  ASSERT_EQ(leaf, 2);
  ASSERT_TRUE(N_TV_ADD_COLUMN(tree, PStr("Size").buf, 90, 0));
  tree->rowView.columns[0].width = 240;
  N_TreeItem* sources = Add(nullptr, 1);
  for (u32 i = 0; i < 2; ++i) {
    N_TreeItem* deck = Add(sources, 10 + i);
    for (u32 j = 0; j < 2; ++j) Add(deck, 100 + 10 * i + j);
  }
  N_TreeItem* destinations = Add(nullptr, 2);
  Add(destinations, 20);
  Show();
  Open(sources);
  Open(sources->firstChild);
  N_TV_SET_SELECTED(tree, sources->firstChild->firstChild);
  ZK_WIND_REFRESH(w);
  const std::string path = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tv_tree.png").string();
  EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, path.c_str()));
}

}  // namespace
}  // namespace zktest
