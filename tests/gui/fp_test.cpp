// The file picker, run modally on the headless window manager over a real
// folder tree in a temporary folder, driven by scripted mouse and key
// events from the modal loop's idle passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "core/vol/vol.h"
#include "core/prefs/prefs.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/button/button.h"
#include "gui/fp/fp.h"
#include "gui/menu/menu.h"
#include "gui/menu_fixture.h"
#include "gui/slider/slider.h"
#include "gui/widget/widget.h"
#include "platform/fs/fs.h"
#include "platform/screen/screen.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using zktest::MenuTest;
using zktest::TempDir;

// Pascal string to std::string: byte 0 is the length, the text follows.
std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

constexpr u32 kText = 0x54455854;  // 'TEXT'
constexpr u32 kMovie = 0x4D6F6F56;  // 'MooV'

// A test queues its steps first and then calls the picker, which blocks while its modal loop runs
// them. So each run needs a step that closes the dialog, by a button or a double click on a file,
// or the call would not return. What a step sees is copied into locals of the test and checked
// after the call.
class FpTest : public MenuTest {
 protected:
  zktest::RealWidgets widgets;
  // Freed with the fixture object, after TearDown has pointed the environment and the home folder
  // away from it.
  std::unique_ptr<TempDir> tree;
  fs::path root;  // the folder the dialogs start in
  std::string savedHome, savedConfig;
  ZK_FSPEC savedHomeFolder{};

  // A window for the favourites pane.
  static void SetUpTestSuite() {
    // Packed once for the whole suite. Window 2926 serves the test that opens the favourites pane
    // outside the picker.
    PackResources(std::string(zktest::kWindResources) +
                  "DLOG 2926\n  rect 100 100 330 460\n  ditl 2026\n  title \"Favourites\"\n");
  }

  void SetUp() override {
    MenuTest::SetUp();
    widgets.Install();
    FakeClock();
    tree = std::make_unique<TempDir>();
    root = tree->path() / "work";
    // The desktop and the settings live in the temporary folder too.
    if (const char* h = std::getenv("HOME")) savedHome = h;
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) savedConfig = c;
    // Set before any dialog opens, so that neither the user's own folders nor stored favourites
    // can affect the lists, and the favourites tests do not write to real settings.
    setenv("HOME", tree->str().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tree->path() / "config").c_str(), 1);
    // One item for each listing rule: a text file, a movie, a name with a leading dot, a file with
    // the Finder's invisible flag and a folder with a file in it.
    File("a.txt", kText);
    File("b.mov", kMovie);
    File(".dot.txt", kText);
    File("inv.txt", kText, kFinderInvisible);
    File("Sub/inner.txt", kText);
    // A folder of this name is left out even where invisible files are listed; no expected list
    // holds it.
    fs::create_directories(root / "lost+found");
    savedHomeFolder = ap.homeFolder;
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(root.c_str(), &ap.homeFolder));
    // With no remembered folder the picker starts in ap.homeFolder, here root. A folder confirmed
    // in an earlier test would otherwise win.
    FT_INIT_SPEC(&gZK_FP_REMEMBERED);
  }
  void TearDown() override {
    MenuTest::TearDown();
    widgets.Restore();
    ap.homeFolder = savedHomeFolder;
    FT_INIT_SPEC(&gZK_FP_REMEMBERED);
    // An empty saved value means the variable was not set before, so it is removed rather than set
    // to an empty string.
    if (savedHome.empty()) unsetenv("HOME");
    else setenv("HOME", savedHome.c_str(), 1);
    if (savedConfig.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  }

  // The type filter goes by the Finder type and not by the name's extension, so the info has to be
  // written along with the file. Missing folders in the path, such as Sub, come into being with
  // it.
  void File(const std::string& rel, u32 type, u16 flags = 0) {
    const fs::path p = tree->Write("work/" + rel, "x");
    pfs::FinderInfo fi{};
    fi.type = type;
    fi.creator = 0x3F3F3F3F;
    fi.flags = flags;
    ASSERT_EQ(pfs::SetFinderInfo(p.string(), fi), 0) << rel;
  }

  // The picker keeps its state behind the window's userData. Without a running dialog this is
  // null, so helpers that use it unchecked may only be called within a step.
  static ZK_FP_STATE* State() {
    ZKWIND* w = Running();
    return w ? reinterpret_cast<ZK_FP_STATE*>(w->userData) : nullptr;
  }
  static std::vector<std::string> Names() {
    std::vector<std::string> out;
    ZK_FP_STATE* s = State();
    for (u16 i = 0; s && i < s->count; ++i) out.push_back(S(s->entries[i].name));
    return out;
  }
  // The index in the list as shown, or -1 with a test failure when the name is missing; a caller
  // has to test for the negative value before using it.
  static i32 Row(const std::string& name) {
    const std::vector<std::string> n = Names();
    for (size_t i = 0; i < n.size(); ++i)
      if (n[i] == name) return i32(i);
    ADD_FAILURE() << "not listed: " << name;
    return -1;
  }
  static std::string Posix(const ZK_FSPEC& s) {
    std::string p;
    EXPECT_TRUE(FT_FSSpec_TO_POSIX(&s, &p));
    return p;
  }
  static std::string Current() { return Posix(State()->current); }
  static std::string FieldText() {
    u8 t[256];
    N_TN_GETTEXT(&State()->name, t);
    return S(t);
  }
  static bool Enabled(u16 index) { return ZK_ELEMENT_GETSTATE(Running(), index) != 0; }
  // Menu items count from 1. For the path popup, item 1 is the folder shown and the last item is
  // "Volumes".
  static std::vector<std::string> PathItems() {
    std::vector<std::string> out;
    ZK_MENU* m = State()->pathMenu;
    for (u16 i = 1; i <= ZK_MENU_COUNT_ITEMS(m); ++i) {
      u8 t[64];
      ZK_MENU_GET_ITEM_TEXT(m, i, t);
      out.push_back(S(t));
    }
    return out;
  }
  // A click on a row of the list; a second one at once makes it a double click.
  static void ClickRow(const std::string& name, bool twice = false) {
    ZK_FP_STATE* s = State();
    const i32 row = Row(name);
    if (row < 0) return;
    const Rect c = s->list.contentRect;
    // The middle of the row, counted from the first visible one, so it also holds for a scrolled
    // list. With top 50, row height 18 and firstRow 1, row 3 is clicked at 50 + 2 * 18 + 9 = 95. A
    // row scrolled out of view would be missed.
    const Point local{i16(c.top + (row - i32(s->list.firstRow)) * s->list.rowHeight + s->list.rowHeight / 2),
                      i16(c.left + 20)};
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(s->window->view, local, &g);
    // Forgets the previous press, so this click cannot pair with an earlier one into a double
    // click. The second click below leaves the tick alone, because there the pairing is wanted.
    ap.previousMouseDownTick = 0;
    Click(g);
    if (twice) Click(g);
  }
  // In the picker, 1 confirms, 2 cancels, 12 goes one folder up and 14 goes to the volume's root.
  // The favourites pane numbers its buttons separately.
  static void ClickButton(u16 index) {
    ap.previousMouseDownTick = 0;
    Click(Centre(Running(), index));
  }
  // A step that runs once on the running picker, never inside another step:
  // a click tracks the mouse in a loop of its own, where the driver runs
  // further steps.
  static inline bool gInStep = false;
  static void Do(std::function<void()> f) {
    gSteps.push_back([f = std::move(f)] {
      // False means the step has not run and stays due, so steps keep their order even when a
      // nested loop asks for the next one too early.
      if (gInStep || !Running()) return false;
      gInStep = true;
      // A failing ASSERT in the step returns from f only, so the flag is still cleared and later
      // steps can close the dialog.
      f();
      gInStep = false;
      return true;
    });
  }
  // Pops the popup of element `index` up and chooses the item.
  static void ChooseFrom(u16 index, u16 item) {
    Do([index, item] {
      // Only the menu's steps are queued while it tracks.
      std::deque<Step> rest;
      // The menu tracks the mouse in a loop that runs queued steps. Picker steps left in the queue
      // would run there, or block the two menu steps behind them.
      rest.swap(gSteps);
      MoveOnto(0, item);
      ReleaseOn(0, item);
      ap.previousMouseDownTick = 0;
      // The move and the release have to be queued by now, because this press does not return
      // until the menu has closed.
      Press(Centre(Running(), index));  // empties the steps when it ends
      for (Step& s : rest) gSteps.push_back(std::move(s));
    });
  }
  static void Type(const std::string& text) {
    // Through u8 first, so that a byte above 127 is not sign-extended: 0xE9 would become key
    // 0xFFE9.
    for (char ch : text) Key(u16(u8(ch)));
  }
};

TEST_F(FpTest, ChoosingAFileListsByTypeFilterAndHidesInvisibleItems) {
  // A routine that answers nonzero hides the file, so the third case loses a.txt; name[1] is the
  // first character, after the length. Giving a type or a routine also hides .dot.txt and inv.txt.
  // Sub stays in each list, since neither filter applies to folders.
  struct Case {
    u32 typeFilter;
    ZK_FP_FILTER filter;
    std::vector<std::string> listed;
  } cases[] = {
      // Four spaces and no routine: every file, invisible ones too.
      {ZK_FP_ANY_TYPE, nullptr, {".dot.txt", "a.txt", "b.mov", "inv.txt", "Sub"}},
      {kText, nullptr, {"a.txt", "Sub"}},
      {ZK_FP_ANY_TYPE, [](const ZK_FSPEC* s, u32) -> u8 { return s->name[1] == 'a'; }, {"b.mov", "Sub"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> listed;
    // The reference to a local is sound because the queued steps run inside ZK_FP_SELECT_FILE
    // below, before this round of the loop ends.
    Do([&] { listed = Names(); });
    Do([] { ClickButton(2); });
    ZK_FSPEC file{};
    EXPECT_EQ(ZK_FP_SELECT_FILE(&file, PStr("Open a clip"), c.typeFilter, c.filter), 0);
    EXPECT_EQ(listed, c.listed) << c.typeFilter;
  }
}

TEST_F(FpTest, AChosenFileIsConfirmedAndFoldersAreNotAFile) {
  bool okOnFolder = true, okOnNothing = true, okOnFile = false;
  std::string shown;
  // Looked at before any click: with nothing selected OK must be off.
  Do([&] { okOnNothing = Enabled(1); });
  Do([&] {
    ClickRow("Sub");
    okOnFolder = Enabled(1);
  });
  Do([&] {
    ClickRow("a.txt");
    okOnFile = Enabled(1);
    shown = FieldText();
  });
  Do([] { ClickButton(1); });
  ZK_FSPEC file{};
  ASSERT_EQ(ZK_FP_SELECT_FILE(&file, PStr("Open"), kText, nullptr), 1);
  EXPECT_FALSE(okOnNothing);
  EXPECT_FALSE(okOnFolder);
  EXPECT_TRUE(okOnFile);
  EXPECT_EQ(shown, "a.txt");
  EXPECT_EQ(Posix(file), (root / "a.txt").string());

  // A double click opens a folder and confirms a file.
  std::string inside;
  Do([] { ClickRow("Sub", true); });
  Do([&] {
    inside = Current();
    // The double click closes the dialog, so no step for the OK button follows.
    ClickRow("inner.txt", true);
  });
  ASSERT_EQ(ZK_FP_SELECT_FILE(&file, PStr("Open"), kText, nullptr), 1);
  EXPECT_EQ(inside, (root / "Sub").string());
  EXPECT_EQ(Posix(file), (root / "Sub" / "inner.txt").string());
}

TEST_F(FpTest, SavingRepairsTheTypedNameAndListsOnlyFolders) {
  std::vector<std::string> listed;
  bool okEmpty = true, okTyped = false;
  std::string typed;
  Do([&] {
    listed = Names();
    okEmpty = Enabled(1);
  });
  Do([] { Key(9); });  // Tab: from the list to the name field
  Do([&] {
    // The colon separates folders in Mac paths and the slash in POSIX paths, so each is replaced:
    // "my:clip/1" becomes "my_clip_1".
    Type("my:clip/1");
    Key(9);  // Tab commits the text: the field reports the change
    typed = FieldText();
    okTyped = Enabled(1);
  });
  Do([] { ClickButton(1); });
  ZK_FSPEC file{};
  ASSERT_EQ(ZK_FP_STORE_FILE(&file, PStr("Save the clip as:")), 1);
  EXPECT_EQ(listed, (std::vector<std::string>{"Sub"}));
  EXPECT_FALSE(okEmpty);
  EXPECT_EQ(typed, "my_clip_1");
  EXPECT_TRUE(okTyped);
  EXPECT_EQ(Posix(file), (root / "my_clip_1").string());
  EXPECT_FALSE(fs::exists(root / "my_clip_1"));  // the caller writes the file

  // The file's name is offered and OK is on at once; a folder opened first
  // takes the file.
  FT_INIT_SPEC(&file);
  // The record still held the first dialog's result, so it is cleared before the name alone is
  // filled in. With no folder given, the dialog starts where the last confirmed one ended, which
  // is root.
  STR_COPY(file.name, PStr("take 2"));
  bool okStart = false;
  Do([&] {
    okStart = Enabled(1);
    ClickRow("Sub", true);
  });
  Do([] { ClickButton(1); });
  ASSERT_EQ(ZK_FP_STORE_FILE(&file, PStr("")), 1);
  EXPECT_TRUE(okStart);
  EXPECT_EQ(Posix(file), (root / "Sub" / "take 2").string());
}

TEST_F(FpTest, ChoosingAFolderTakesTheSelectionOrTheFolderListed) {
  struct Case {
    const char* select;  // null: nothing selected
    fs::path want;
  } cases[] = {{nullptr, ""}, {"Sub", "Sub"}};
  for (const Case& c : cases) {
    // Confirming a dialog changes the remembered folder, so it is cleared for each case to start
    // in root, where Sub is listed.
    FT_INIT_SPEC(&gZK_FP_REMEMBERED);
    std::vector<std::string> listed;
    Do([&] {
      listed = Names();
      // A single click selects the folder without opening it, so OK answers Sub itself. Without a
      // selection OK answers the folder being listed.
      if (c.select) ClickRow(c.select);
    });
    Do([] { ClickButton(1); });
    ZK_FSPEC file{};
    ASSERT_EQ(ZK_FP_SELECT_DIRECTORY(&file, PStr("Media folder"), 0), 1);
    EXPECT_EQ(listed, (std::vector<std::string>{"Sub"}));
    EXPECT_EQ(file.name[0], 0);  // the folder form
    // An empty want stands for root. Joining root with an empty path would add a trailing slash
    // and compare unequal.
    EXPECT_EQ(fs::path(Posix(file)), c.want.empty() ? root : root / c.want);
  }
}

TEST_F(FpTest, UpBackspaceF5AndThePathPopupMoveThroughTheFolders) {
  // A remembered folder takes precedence over ap.homeFolder, so this run starts in Sub.
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX((root / "Sub").c_str(), &gZK_FP_REMEMBERED));
  std::vector<std::string> path, volumesPath, afterF5;
  std::string start, afterUp, afterBackspace, afterPopup;
  bool upAtVolumes = true, showing = false;
  Do([&] {
    start = Current();
    path = PathItems();
    // Going up from Sub leads to work, and the Backspace of the next step to the temporary folder
    // above it. The two double clicks then go back down to Sub for the popup test.
    ClickButton(12);
    afterUp = Current();
  });
  Do([&] {
    Key(8);  // Backspace
    afterBackspace = Current();
  });
  Do([] { ClickRow("work", true); });
  Do([] { ClickRow("Sub", true); });
  ChooseFrom(4, 2);  // one folder up
  Do([&] {
    afterPopup = Current();
    // Created while the dialog is open, so the name can only show up once F5 has read the folder
    // again.
    File("new.txt", kText);
    // Function keys share character 16, so the key code tells them apart; the table counts from 0,
    // which puts F5 at index 4.
    Key(16, PLAT_FUNCTION_KEY_CODES[4]);  // F5
    afterF5 = Names();
  });
  Do([] { ClickButton(14); });  // the volume's root
  Do([&] {
    Key(8);  // up at the root: the volumes
    showing = State()->showingVolumes;
    volumesPath = PathItems();
    upAtVolumes = Enabled(12);
  });
  Do([] { ClickButton(2); });
  ZK_FSPEC file{};
  EXPECT_EQ(ZK_FP_SELECT_FILE(&file, PStr("Open"), ZK_FP_ANY_TYPE, nullptr), 0);
  EXPECT_EQ(start, (root / "Sub").string());
  ASSERT_GE(path.size(), 4u);
  EXPECT_EQ(path[0], "Sub");
  EXPECT_EQ(path[1], "work");
  EXPECT_EQ(path.back(), "Volumes");
  EXPECT_EQ(afterUp, root.string());
  EXPECT_EQ(afterBackspace, tree->str());
  EXPECT_EQ(afterPopup, root.string());
  EXPECT_NE(std::find(afterF5.begin(), afterF5.end(), "new.txt"), afterF5.end());
  EXPECT_TRUE(showing);
  EXPECT_EQ(volumesPath, (std::vector<std::string>{"Volumes"}));
  EXPECT_FALSE(upAtVolumes);
}

TEST_F(FpTest, AConfirmedDialogMakesTheNextOneStartInItsFolder) {
  // The three dialogs open a file, choose a folder and save, and share one remembered folder. The
  // first confirms in Sub, the second moves up to work but is cancelled, so the third must still
  // start in Sub.
  Do([] { ClickRow("Sub", true); });
  Do([] { ClickRow("inner.txt"); });
  Do([] { ClickButton(1); });
  ZK_FSPEC file{};
  ASSERT_EQ(ZK_FP_SELECT_FILE(&file, PStr("Open"), ZK_FP_ANY_TYPE, nullptr), 1);
  // A cancelled dialog leaves the remembered folder alone.
  Do([] { ClickButton(12); });
  Do([] { ClickButton(2); });
  EXPECT_EQ(ZK_FP_SELECT_DIRECTORY(&file, PStr("Folder"), 0), 0);
  std::string start;
  Do([&] {
    start = Current();
    ClickButton(2);
  });
  EXPECT_EQ(ZK_FP_STORE_FILE(&file, PStr("Save")), 0);
  EXPECT_EQ(start, (root / "Sub").string());
}

TEST_F(FpTest, TheFavouritesPopupGoesToAFavouriteFolder) {
  // Two favourites: the tree's Sub folder and one that is gone.
  std::vector<u8> record(2 * 256, 0);
  ZK_FSPEC sub;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX((root / "Sub").c_str(), &sub));
  // Each favourite fills a 256-byte slot with a full path as a Pascal string; this one goes into
  // the first.
  ASSERT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&sub, record.data()));
  u8 gone[256];
  STR_COPY(gone, record.data());
  // Extends the path of Sub by a folder that was never made, so the second slot leads nowhere.
  STR_ADD(gone, PStr("Gone:"));
  STR_COPY(record.data() + 256, gone);
  // Stored before the picker opens, under the key the picker itself uses: string 9 of its texts.
  ASSERT_TRUE(FT_PREFS_WRITE(record.data(), record.size(), GETRESSTR(ZK_FP_TEXTS, 9), nullptr, 0, nullptr));

  std::vector<std::string> items;
  std::string afterGone, afterSub;
  Do([&] {
    ZK_MENU* m = State()->favouritesMenu;
    for (u16 i = State()->favouritesFirst; i <= ZK_MENU_COUNT_ITEMS(m); ++i) {
      u8 t[64];
      ZK_MENU_GET_ITEM_TEXT(m, i, t);
      items.push_back(S(t));
    }
  });
  const u16 first = 1;  // menu 2098 holds no item of its own
  // The missing favourite comes first, while the dialog is still in root; once in Sub, an
  // unchanged folder would no longer read as root.
  ChooseFrom(9, u16(first + 1));
  Do([&] { afterGone = Current(); });
  ChooseFrom(9, first);
  Do([&] {
    afterSub = Current();
    ClickButton(2);
  });
  ZK_FSPEC file{};
  EXPECT_EQ(ZK_FP_SELECT_FILE(&file, PStr("Open"), ZK_FP_ANY_TYPE, nullptr), 0);
  // The missing folder is still offered in the menu; it only fails to open.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], "Sub");
  EXPECT_EQ(afterGone, root.string());  // a favourite that is gone changes nothing
  EXPECT_EQ(afterSub, (root / "Sub").string());
}

TEST_F(FpTest, TheFavouritesPaneAddsAndRemovesFoldersInTheRecord) {
  const u8* key = GETRESSTR(ZK_FP_TEXTS, 9);
  std::vector<u8> record(2 * 256, 0);
  // These folders need not exist, as the pane lists what the record holds.
  STR_COPY(record.data(), PStr("Media:One:"));
  STR_COPY(record.data() + 256, PStr("Media:Two:"));
  ASSERT_TRUE(FT_PREFS_WRITE(record.data(), record.size(), key, nullptr, 0, nullptr));
  // Reads the record back from the settings rather than from the pane, so a change that was shown
  // but not saved would fail. The read hands over a block through copy, which has to be disposed
  // of here.
  auto stored = [key] {
    std::vector<std::string> out;
    void* copy = nullptr;
    FT_PREFS_READ(nullptr, 0, key, nullptr, 0, &copy, nullptr);
    if (!copy) return out;
    const auto* b = static_cast<const u8*>(copy);
    EXPECT_EQ(MEM_GET_SIZE_PTR(copy) % 256, 0u);
    for (u32 i = 0; i < MEM_GET_SIZE_PTR(copy) / 256; ++i) out.push_back(S(b + i * 256));
    MEM_DISPOSE_PTR(&copy);
    return out;
  };
  ZKWIND* w = ZK_WIND_NEW_EXT(2926, 0, _ZK_FP_HOTLIST_PANEL, 0, 0, nullptr, 0);
  ASSERT_NE(w, nullptr);
  ZK_WIND_SHOW(w);
  auto* rv = static_cast<N_RowView*>(Elem(w, 1)->widgetState);
  ASSERT_NE(rv, nullptr);
  EXPECT_EQ(rv->rowCount, 2u);

  // Remove the first; then add a folder through the picker.
  N_RV_SELECT_ITEM(rv, 0);
  ap.previousMouseDownTick = 0;
  // Button 4 removes the selected row, and the record is written at once, without closing the
  // pane.
  Click(Centre(w, 4));
  EXPECT_EQ(stored(), (std::vector<std::string>{"Media:Two:"}));
  // Queued before the click on button 3, because that click opens the folder picker and does not
  // return until it closes. Nothing is remembered, so the picker starts in root and OK answers
  // root.
  Do([] { ClickButton(1); });  // the folder listed: the start folder
  ap.previousMouseDownTick = 0;
  Click(Centre(w, 3));
  ZK_FSPEC work;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(root.c_str(), &work));
  u8 path[256];
  ASSERT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&work, path));
  // The new folder goes to the end, so the count is 2 again after one removal and one addition.
  EXPECT_EQ(stored(), (std::vector<std::string>{"Media:Two:", S(path)}));
  EXPECT_EQ(rv->rowCount, 2u);
  ZK_WIND_KILL(w);
}

TEST_F(FpTest, TheDialogLooksRight) {
  Do([] { ClickRow("a.txt"); });
  Do([] {
    ZKWIND* w = Running();
    // Draws the window now, so that the picture shows the selected row; inside a step nothing else
    // has had to redraw it yet.
    ZK_WIND_UPDATE(w);
    const std::string path = (fs::temp_directory_path() / "zk-file-picker.png").string();
    // Only the writing of the file is checked; how the dialog looks is for a person to judge.
    EXPECT_EQ(CV_WRITE_PNG(PLAT_WIN_PORT(w->view->window), path.c_str()), 1);
    ClickButton(2);
  });
  ZK_FSPEC file{};
  EXPECT_EQ(ZK_FP_SELECT_FILE(&file, PStr("Open a clip"), ZK_FP_ANY_TYPE, nullptr), 0);
}

}  // namespace
