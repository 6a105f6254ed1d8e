// Text windows on the headless window manager: saving real files in a
// temporary folder (through the framework's save picker where no file is
// known), the close question, the size and style menus, typing and drops,
// the print commands, the help display and the error window with its dumps,
// driven by scripted events and modal-loop steps.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/async/async.h"
#include "core/event/event.h"
#include "core/fs/fs.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "gui/drag/drag.h"
#include "gui/fp/fp.h"
#include "gui/menu/menu.h"
#include "gui/menu/menu_mgr.h"
#include "gui/menu_fixture.h"
#include "gui/print/print.h"
#include "gui/rv/rv.h"
#include "gui/te/te.h"
#include "gui/tw/tw.h"
#include "platform/fs/fs.h"
#include "platform/screen/screen.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using zktest::MenuTest;
using zktest::TempDir;

// SetUp puts this value in ap.creator and the save tests pass it to TW_SAVE, so one constant
// covers both what is written and what the file's info must answer.
constexpr u32 kCreator = FOURCC("VaRn");
constexpr u32 kDocFlags = ZK_VIEW_FLAG_DOCUMENT | ZK_VIEW_FLAG_CLOSE | ZK_VIEW_FLAG_GROW;

// Binary mode keeps CR line ends and 8-bit characters as they are on disk. A file that cannot be
// opened reads as an empty string, so a comparison with real text fails instead of throwing.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lies outside the temporary folder of a test, so the pictures never turn up in a picker's listing
// or in the Entries checks.
fs::path PngDir() { return fs::temp_directory_path() / "zk-tw"; }

// Fixture for text windows with real widgets and a real folder. A call that runs a dialog does not
// return until the dialog ends, so a test first queues its steps with Then or Answer, then makes
// the call, and checks the outcome afterwards. The steps run in the order they were queued and
// reach the dialog through Running(). The globals ap, gCORE and the remembered picker folder are
// shared by all tests, which is why SetUp and TearDown both reset them.
class TwTest : public MenuTest {
 protected:
  zktest::RealWidgets widgets;
  std::unique_ptr<TempDir> dir;
  ZK_FSPEC savedHome{};
  ZKWIND* w = nullptr;

  void SetUp() override {
    MenuTest::SetUp();
    widgets.Install();
    FakeClock();
    dir = std::make_unique<TempDir>();
    savedHome = ap.homeFolder;
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(dir->str().c_str(), &ap.homeFolder));  // the picker starts here
    // A folder remembered by an earlier test would take the picker away from this test's own
    // folder, so it is emptied here and once more in TearDown.
    FT_INIT_SPEC(&gZK_FP_REMEMBERED);
    // This bit lets the pickers run. With it clear they answer 0 without asking, as the first-save
    // test checks.
    Beha()->fileFlags |= 2;
    ap.creator = kCreator;
    fs::create_directories(PngDir());
  }
  void TearDown() override {
    MenuTest::TearDown();
    widgets.Restore();
    _ZK_TEXTED_KILL();
    ap.homeFolder = savedHome;
    FT_INIT_SPEC(&gZK_FP_REMEMBERED);
    // ErrorWindowTest::Window() reads this pointer, so a value left here would hand the next test
    // a window that belonged to this one.
    ap.errorWindow = nullptr;
    // A test that stops on a failed assertion between mute and unmute would otherwise leave later
    // tests without messages.
    if (gCORE) {
      gCORE->errorWindowEnabled = 0;
      gCORE->muted = 0;
    }
    ZK_CORE_MSG_RING_CLEAR();
  }

  // Makes a shown and selected window. The size hook gets 360 by 240 and may change both in place
  // before the view takes them; without a hook, or when it answers 0, the view keeps the size it
  // was made with. Answers null when the window could not be made, so callers assert before using
  // it.
  static ZKWIND* Open(u32 flags = kDocFlags) {
    ZKWIND* t = TW_NEW(TW_HANDY_ABOUT_DLOG, flags, nullptr, nullptr, 0);
    if (t) {
      u16 wd = 360, ht = 240;
      if (t->sizeHook && t->sizeHook(t, &wd, &ht)) ZK_VIEW_SET_SIZE(t->view, i16(wd), i16(ht), 0);
      ZK_WIND_SHOW(t);
      ZK_WIND_SELECT(t);
    }
    return t;
  }
  static TW_WIND* Rec(ZKWIND* t) { return TW_GET(t); }
  static std::string Text(ZKWIND* t) {
    ZKTEXTED* te = Rec(t)->editor;
    // The string must have its full length before the call, because the editor writes straight
    // into its buffer.
    std::string s(ZK_TEXTED_COUNT_TEXT(te), '\0');
    ZK_TEXTED_GET_TEXT(te, reinterpret_cast<u8*>(s.data()), u32(s.size()), 0);
    return s;
  }
  // Replaces the text as an edit does: the window counts as modified.
  static void Edit(ZKWIND* t, const std::string& s) {
    ZK_TEXTED_SET_TEXT(Rec(t)->editor, reinterpret_cast<const u8*>(s.data()), u32(s.size()));
  }
  static bool Modified(ZKWIND* t) { return (t->flags & TW_FLAG_MODIFIED) != 0; }
  // Only names a place in the temporary folder; the file need not exist yet.
  ZK_FSPEC FileAt(const std::string& name) const {
    ZK_FSPEC s;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX((dir->path() / name).c_str(), &s));
    return s;
  }
  static std::string Title(ZKWIND* t) {
    // Property 6 comes back as a Pascal string: byte 0 holds the length and the text starts at
    // byte 1. The zeroed buffer makes a title that was never filled in read as empty.
    u8 title[100] = {0};
    ZK_VIEW_GET_PROPERTY(t->view, 6, title);
    return std::string(reinterpret_cast<char*>(title + 1), title[0]);
  }
  // A hit on an element of a window, as its click reports it.
  static void Hit(ZKWIND* d, u16 index) {
    // With no window the hit is dropped, so a step that finds no running dialog does nothing here
    // and the test fails on its later checks.
    if (d) _ZK_WIND_CALL(d, ZK_WMSG_HIT, 0, ZK_ELEMENT_FIND_BY_INDEX(d->elements, index), nullptr);
  }
  // A step that answers the running dialog by hitting its element.
  static void Answer(u16 index, bool* asked = nullptr) {
    // The step runs later, inside the modal loop, so the index is captured by value. The flag
    // behind asked is written at that time and must live until the dialog has ended.
    Then([index, asked] {
      if (asked) *asked = true;
      Hit(Running(), index);
    });
  }
  // Lists one level only, folders included. The order of a directory listing is not fixed, so the
  // callers compare it only with lists of a single name.
  static std::vector<std::string> Entries(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(p)) out.push_back(e.path().filename().string());
    return out;
  }
  static void Png(ZKWIND* t, const char* name) {
    EXPECT_TRUE(PLAT_WIN_WRITE_PNG(t->view->window, (PngDir() / name).c_str()));
  }
};

TEST_F(TwTest, ASavedFileHoldsExactlyTheTextBytes) {
  w = Open();
  ASSERT_NE(w, nullptr);
  // CR line ends and 8-bit text: "Grüße" in the program's 8-bit text.
  const std::string text = "First line\rGr\xFC\xDF" "e\r\rlast";
  Edit(w, text);
  ASSERT_TRUE(Modified(w));
  ZK_FSPEC location = FileAt("note.txt");
  ASSERT_EQ(TW_SAVE(w, &location, kCreator), 1);
  EXPECT_EQ(Read(dir->path() / "note.txt"), text);
  EXPECT_FALSE(Modified(w));
  EXPECT_EQ(Title(w), "note.txt");
  // The type and creator, and no other stream and no file beside it.
  ZK_FINFO info{};
  // rsrc starts at 99 so that the 0 expected below can only come from the call.
  u64 data = 0, rsrc = 99;
  ASSERT_EQ(FT_GET_FINFO(&location, nullptr, nullptr, &info, &data, &rsrc), 1);
  EXPECT_EQ(info.type, FOURCC("TEXT"));
  EXPECT_EQ(info.creator, kCreator);
  EXPECT_EQ(data, text.size());
  EXPECT_EQ(rsrc, 0u);
  EXPECT_EQ(Entries(dir->path()), std::vector<std::string>{"note.txt"});
  // Nothing to save answers 1 without writing.
  fs::remove(dir->path() / "note.txt");
  // The window is unmodified after the save. The file was removed first, so any write would show
  // by bringing it back.
  EXPECT_EQ(TW_SAVE(w, nullptr, kCreator), 1);
  EXPECT_FALSE(fs::exists(dir->path() / "note.txt"));
}

TEST_F(TwTest, TheFirstSaveAsksForANameWithThePicker) {
  w = Open();
  Edit(w, "picked");
  // The picker offers the untitled name; OK takes it in the folder listed.
  Answer(1);
  // No location is given and the window has no file yet, so the name has to come from the picker.
  ASSERT_EQ(TW_SAVE(w, nullptr, kCreator), 1);
  EXPECT_EQ(Read(dir->path() / "untitled"), "picked");
  EXPECT_EQ(Title(w), "untitled");
  // Cancelled: 0 and still modified.
  Edit(w, "changed");
  ZK_FSPEC none;
  // The window has a file from the first save, and a null location would write there. An empty
  // location makes TW_SAVE ask again.
  FT_INIT_SPEC(&none);
  Answer(2);
  EXPECT_EQ(TW_SAVE(w, &none, kCreator), 0);
  EXPECT_TRUE(Modified(w));
  // With the behaviour's picker bit clear nothing is asked.
  Beha()->fileFlags &= ~2u;
  // Answers 0 just as a cancelled picker does; no step is queued because no dialog opens.
  EXPECT_EQ(TW_SAVE(w, &none, kCreator), 0);
  EXPECT_EQ(FT_SFSAVE(&none, PStr("x")), 0);
  EXPECT_EQ(FT_SFOPEN(&none, PStr("x"), ZK_FP_ANY_TYPE, nullptr), 0);
  EXPECT_EQ(FT_GET_DIRECTORY(&none), 0);
}

TEST_F(TwTest, TheFilePickersOfTheFileLayerChooseFilesAndFolders) {
  // The listing holds one file and one folder, which the open picker and the folder picker below
  // choose from.
  dir->Write("a.txt", "a");
  fs::create_directories(dir->path() / "Sub");
  ZK_FSPEC s;
  FT_INIT_SPEC(&s);
  STR_COPY(s.name, PStr("out.txt"));
  Answer(1);
  ASSERT_EQ(FT_SFSAVE(&s, PStr("Save as:")), 1);
  std::string p;
  ASSERT_TRUE(FT_FSSpec_TO_POSIX(&s, &p));
  EXPECT_EQ(p, (dir->path() / "out.txt").string());
  // Choosing the one file listed: its row is selected, then OK.
  FT_INIT_SPEC(&s);
  Then([] {
    auto* st = reinterpret_cast<ZK_FP_STATE*>(Running()->userData);
    // Byte 0 of a name is its length: "a.txt" has 5 characters and "Sub" has 3, so only the file's
    // row is selected.
    for (u16 i = 0; i < st->count; ++i)
      if (st->entries[i].name[0] == 5) N_RV_SELECT_ITEM(&st->list, i);
    Hit(Running(), 1);
  });
  ASSERT_EQ(FT_SFOPEN(&s, PStr("Open:"), ZK_FP_ANY_TYPE, nullptr), 1);
  ASSERT_TRUE(FT_FSSpec_TO_POSIX(&s, &p));
  EXPECT_EQ(p, (dir->path() / "a.txt").string());
  // A folder: the one listed.
  FT_INIT_SPEC(&s);
  Answer(1);
  ASSERT_EQ(FT_GET_DIRECTORY(&s), 1);
  // A chosen folder is given by the location alone, with an empty name, unlike the file picked
  // above.
  EXPECT_EQ(s.name[0], 0);
  ASSERT_TRUE(FT_FSSpec_TO_POSIX(&s, &p));
  EXPECT_TRUE(p == dir->str() || p == (dir->path() / "Sub").string()) << p;
}

TEST_F(TwTest, TheCloseBoxAsksOnlyForModifiedWritableTextAndLosesNothing) {
  // Each row sets the window's state, the answer given and what must be left afterwards. For
  // example, "cancel" hits element 2, so the window stays open, still modified, and no file
  // appears.
  struct Case {
    const char* name;
    bool modified, readOnly;
    i16 answerElement;  // 0: no question expected; -1: the dialog ends with 0
    bool closed, saved;
  };
  // The question's elements: 1 save (answer 1), 3 do not save (2), 2 cancel (3).
  const Case cases[] = {
      {"unmodified", false, false, 0, true, false},
      {"modified read-only", true, true, 0, true, false},
      {"save", true, false, 1, true, true},
      {"do not save", true, false, 3, true, false},
      {"cancel", true, false, 2, false, false},
      {"no answer", true, false, -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same name, so a file saved by an earlier case must go before its existence
    // can tell anything about this one.
    fs::remove(dir->path() / "close.txt");
    w = Open();
    ASSERT_NE(w, nullptr);
    // With the file already known, saving goes straight to it and no picker needs a step of its
    // own.
    Rec(w)->file = FileAt("close.txt");
    Edit(w, "keep me");
    // Edit has just set the flag, so the unmodified case clears it afterwards.
    if (!c.modified) w->flags &= ~TW_FLAG_MODIFIED;
    Rec(w)->readOnly = c.readOnly;
    bool asked = false;
    if (c.answerElement > 0) Answer(u16(c.answerElement), &asked);
    if (c.answerElement < 0)
      Then([&asked] {
        asked = true;
        ZK_DLG_DONE(Running(), 0);
      });
    // The answer is 1 in every case, closed or not, so it only says that the click was handled;
    // whether the window is gone is checked separately.
    EXPECT_EQ(_ZK_WIND_CALL(w, ZK_WMSG_CLOSE_BOX, 0, nullptr, nullptr), 1u);
    EXPECT_EQ(asked, c.answerElement != 0);
    // After a close w may point to a window that is gone. It is only looked up here, and the lines
    // below use it only when the case leaves it open.
    EXPECT_EQ(!ZK_WIND_EXISTS(w), c.closed);
    EXPECT_EQ(fs::exists(dir->path() / "close.txt"), c.saved);
    if (c.saved) {
      EXPECT_EQ(Read(dir->path() / "close.txt"), "keep me");
    }
    if (!c.closed) {
      EXPECT_TRUE(Modified(w));
      ZK_WIND_KILL(w);
    }
  }
}

TEST_F(TwTest, AFailedSaveKeepsTheOldFileAndTheModifiedFlag) {
  dir->Write("docs/old.txt", "the old text");
  w = Open();
  ZK_FSPEC location = FileAt("docs/old.txt");
  Rec(w)->file = location;
  Edit(w, "the new text that would replace it");
  // The folder refuses new entries; root ignores that, so the name the save
  // writes through first is also taken by a folder that cannot be removed.
  fs::create_directories(dir->path() / "docs" / "#old.txt" / "x");
  ASSERT_EQ(chmod((dir->path() / "docs").c_str(), 0555), 0);
  EXPECT_EQ(TW_SAVE(w, nullptr, kCreator), 0);
  // Access is given back before the checks, so that the folder can be changed again by the rest of
  // the test and removed after it.
  chmod((dir->path() / "docs").c_str(), 0755);
  EXPECT_TRUE(Modified(w));
  // The old text must survive whole: a failed save may neither truncate the file nor write part of
  // the new text.
  EXPECT_EQ(Read(dir->path() / "docs" / "old.txt"), "the old text");
  // Once the folder takes files again the same save succeeds and leaves
  // nothing beside the file.
  fs::remove_all(dir->path() / "docs" / "#old.txt");
  EXPECT_EQ(TW_SAVE(w, nullptr, kCreator), 1);
  EXPECT_EQ(Read(dir->path() / "docs" / "old.txt"), "the new text that would replace it");
  EXPECT_EQ(Entries(dir->path() / "docs"), std::vector<std::string>{"old.txt"});
}

TEST_F(TwTest, SaveAsKeepsTheModifiedFlagAsItWas) {
  for (bool modified : {true, false}) {
    SCOPED_TRACE(modified);
    const std::string name = modified ? "as-modified.txt" : "as-clean.txt";
    w = Open();
    Edit(w, "text for " + name);
    if (!modified) w->flags &= ~TW_FLAG_MODIFIED;
    // The step types the name into the picker's field before it hits OK. The name is captured by
    // value because the step runs later.
    Then([name] {
      auto* st = reinterpret_cast<ZK_FP_STATE*>(Running()->userData);
      N_TN_SETTEXT(&st->name, PStr(name.c_str()));
      Hit(Running(), 1);
    });
    // Item 5 of the file menu is save as, for the window in front. Unlike TW_SAVE, which clears
    // the modified flag, it must leave the flag as it found it.
    TW_FILEMENU(5);
    EXPECT_EQ(Read(dir->path() / name), "text for " + name);
    EXPECT_EQ(Modified(w), modified);
    ZK_WIND_KILL(w);
  }
}

TEST_F(TwTest, TheSizeMenuStaysWithinThreeTo1024Points) {
  w = Open();
  Edit(w, "sized");
  ZKTEXTED* te = Rec(w)->editor;
  auto sizeNow = [te] {
    ZK_TEXT_STYLE s{};
    ZK_TEXTED_GET_STYLE(te, 0, &s);
    return s.size;
  };
  // The style is zeroed apart from the size; the mask names the size as the one attribute to
  // apply, so the face and the font are not reset.
  auto setSize = [te](u16 size) {
    ZK_TEXT_STYLE s{};
    s.size = size;
    ZK_TEXTED_SET_STYLE(te, 0, 0, s, ZK_TEXTED_STYLE_SIZE);
  };
  struct Case {
    u16 start;
    i16 item;
    u16 expect;
  };
  // Item 12 takes one point off, so 12 becomes 11 but 3 stays 3. Item 13 holds at 1024, item 5
  // sets 18 and item 11 sets 12.
  for (const Case& c : {Case{3, 12, 3}, Case{1024, 13, 1024}, Case{12, 12, 11}, Case{12, 5, 18}, Case{12, 11, 12}}) {
    SCOPED_TRACE(c.item);
    setSize(c.start);
    TW_SIZEMENU(c.item);
    EXPECT_EQ(sizeNow(), c.expect);
  }
  // Item 10 asks: cancelled nothing changes; a typed size is limited.
  setSize(20);
  Answer(2);
  TW_SIZEMENU(10);
  EXPECT_EQ(sizeNow(), 20);
  Then([] {
    // Element 3 of the size question holds the number field; the text is set first and element 1
    // then confirms it.
    ZKELEMENT* f = RunningElem(3);
    N_TN_SETTEXT(N_TN_OF(f), PStr("40"));
    Hit(Running(), 1);
  });
  TW_SIZEMENU(10);
  EXPECT_EQ(sizeNow(), 40);
  // The style menu by item.
  ZK_TEXT_STYLE s{};
  // Item 3 gives face 2 and item 1 goes back to plain, face 0.
  TW_STYLEMENU(3);
  ZK_TEXTED_GET_STYLE(te, 0, &s);
  EXPECT_EQ(s.face, 2);
  TW_STYLEMENU(1);
  ZK_TEXTED_GET_STYLE(te, 0, &s);
  EXPECT_EQ(s.face, 0);
}

TEST_F(TwTest, TypingAndDropsChangeOnlyAWritableWindow) {
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly);
    w = Open();
    TW_ADD_STRING(w, PStr("base"));
    EXPECT_FALSE(Modified(w));  // appending is not an edit
    Rec(w)->readOnly = readOnly;
    ZK_WIND_SETFOCUS(w, 1);
    ZK_TEXTED_FOCUS(Rec(w)->editor);
    // Puts the caret after the 4 characters of "base", so a typed x must give "basex".
    ZK_TEXTED_SET_SELECTION(Rec(w)->editor, 4, 4);
    Key('x');
    EXPECT_EQ(Text(w), readOnly ? "base" : "basex");
    EXPECT_EQ(Modified(w), !readOnly);
    // Typing may have set the flag, so it is cleared to let the drop prove on its own that it
    // counts as an edit.
    w->flags &= ~TW_FLAG_MODIFIED;
    ZK_DRAG_DROP_TEXT(" dropped", Centre(w, 1));
    // Gives waiting tasks a few rounds before the text is read.
    for (int i = 0; i < 3; ++i) _ZK_ASYNC_TASKS(0);
    EXPECT_EQ(Text(w).find(" dropped") != std::string::npos, !readOnly);
    EXPECT_EQ(Modified(w), !readOnly);
    ZK_WIND_KILL(w);
  }
}

TEST_F(TwTest, PrintingAnswersNothingPrintedAndRegistersOneExitHook) {
  w = Open();
  Edit(w, "page");
  ZK_WIND_UPDATE(w);
  // Counts the exit hooks registered by the print code, found by their Pascal-string name, and
  // checks that each has all bits of the exit mask set.
  auto hooks = [] {
    u32 n = 0;
    for (u16 i = 0; i < gCORE->hookCount; ++i) {
      const ZK_HOOK_REC& h = gCORE->hooks[i];
      if (std::string(reinterpret_cast<const char*>(h.name + 1), h.name[0]) == "Printer Kill") {
        ++n;
        EXPECT_EQ(h.mask & ZK_HOOK_EXIT_AFTER_GUI, ZK_HOOK_EXIT_AFTER_GUI);
      }
    }
    return n;
  };
  // 777 is a marker: a call that answers 0 must leave the caller's value alone. Ten calls in a row
  // must still leave a single hook.
  u16 size = 777;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ZK_PRINT_GET_PAGE_SIZE(&size), 0);
  EXPECT_EQ(size, 777);
  EXPECT_EQ(hooks(), 1u);
  CANVAS* port = PLAT_WIN_PORT(w->view->window);
  // Samples every third pixel of the 360 by 240 area, 80 rows of 120, to show that none of the
  // print commands draws into the window.
  std::vector<CV_RGB> before;
  for (i16 v = 0; v < 240; v += 3)
    for (i16 h = 0; h < 360; h += 3) before.push_back(Pixel(w, h, v));
  EXPECT_EQ(ZK_PRINT(ZK_PRINT_TEXTED_PROC, PStr("page"), reinterpret_cast<uintptr_t>(Rec(w)->editor)), 0);
  TW_FILEMENU(7);
  TW_FILEMENU(6);
  _ZK_WIND_CALL(w, ZK_WMSG_PRINT, 0, nullptr, nullptr);
  // The second pass must visit the points in the same order as the first, since k simply counts
  // through the earlier samples.
  size_t k = 0, changed = 0;
  for (i16 v = 0; v < 240; v += 3)
    for (i16 h = 0; h < 360; h += 3) {
      const CV_RGB c = Pixel(w, h, v);
      changed += std::memcmp(&c, &before[k++], sizeof c) != 0;
    }
  EXPECT_EQ(changed, 0u);
  EXPECT_NE(port, nullptr);
  EXPECT_EQ(hooks(), 1u);
}

TEST_F(TwTest, TheFrontTextWindowBringsItsMenusAndTheHelpShowsText2000) {
  ZK_MENUBAR* bar = ZK_MENU_LOAD_MENUBAR(128);
  ASSERT_NE(bar, nullptr);
  ZK_MENU_SET_MENUBAR(bar);
  w = Open();
  Edit(w, "some text");
  // An empty selection leaves item 4 of the edit menu disabled while item 5 is enabled, as there
  // is text. Selecting 4 characters below must enable item 4.
  ZK_TEXTED_SET_SELECTION(Rec(w)->editor, 0, 0);
  _ZK_CORE_DISPATCH_MENU_SETUP();
  for (i16 id : {i16(200), i16(201), i16(6002)}) EXPECT_NE(MM_GET_INSTALLED(id), nullptr) << id;
  ZK_MENU* edit = ZK_MENU_GET_REF(130);
  ASSERT_NE(edit, nullptr);
  EXPECT_FALSE(ZK_MENU_GET_ITEM_ENABLE(edit, 1));
  EXPECT_TRUE(ZK_MENU_GET_ITEM_ENABLE(edit, 5));
  EXPECT_FALSE(ZK_MENU_GET_ITEM_ENABLE(edit, 4));
  ZK_TEXTED_SET_SELECTION(Rec(w)->editor, 0, 4);
  // Item states are worked out only during menu setup, so it has to run again after the selection
  // changes.
  _ZK_CORE_DISPATCH_MENU_SETUP();
  EXPECT_TRUE(ZK_MENU_GET_ITEM_ENABLE(edit, 4));
  // The font menu lists the fonts; its item applies to the text.
  ZK_MENU* fonts = ZK_MENU_GET_REF(6002);
  ASSERT_NE(fonts, nullptr);
  ASSERT_GT(ZK_MENU_COUNT_ITEMS(fonts), 0);
  u8 name[64];
  ZK_MENU_GET_ITEM_TEXT(fonts, 1, name);
  _ZK_CORE_DISPATCH_MENU_HIT(6002, 1);
  const u8* font = Rec(w)->editor->fontName;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(font + 1), font[0]),
            std::string(reinterpret_cast<char*>(name + 1), name[0]));
  Png(w, "text-window.png");
  // Menu 128 item 1: text 2000 in the read-only display titled with 2050/1.
  std::string title, shown;
  bool readOnly = false;
  // Runs while the display is open, because its title, text and read-only state can no longer be
  // read once the menu call returns. Capturing by reference works since the locals outlive that
  // call.
  Then([&] {
    ZKWIND* d = Running();
    title = Title(d);
    shown = Text(d);
    readOnly = Rec(d)->readOnly;
    Png(d, "handy-about.png");
    Hit(d, Rec(d)->doneButton);
  });
  _ZK_CORE_DISPATCH_MENU_HIT(128, 1);
  EXPECT_EQ(title, "VARN Clipspinner Pro Help");
  // Searching backwards from position 0 can match only there, so this checks how the text starts.
  EXPECT_EQ(shown.rfind("VARN Clipspinner Pro\r", 0), 0u);
  EXPECT_TRUE(readOnly);
  // No text window in front: the menus leave the bar.
  ZK_WIND_KILL(w);
  // The menus follow the front window only when setup runs, so closing the window alone does not
  // take them off the bar.
  _ZK_CORE_DISPATCH_MENU_SETUP();
  EXPECT_EQ(MM_GET_INSTALLED(200), nullptr);
}

TEST_F(TwTest, TheHandyAboutDisplayWithAPictureMakesRoomAndSaves) {
  std::string saved;
  // A picture element that is missing leaves -1 here and fails the check below.
  i16 top = 0, pictureTop = -1;
  Then([&] {
    ZKWIND* d = Running();
    top = Rec(d)->textRect.top;
    for (ZKELEMENT* e = d->elements; e; e = e->next)
      if (e->type == ZK_ELEM_PICTURE) pictureTop = e->rect.top;
    Png(d, "handy-about-picture.png");
  });
  // The save button opens a picker on top of the display, so Running() means the picker in the
  // next step and the display again in the one after. The order of the four steps matters.
  Then([] { Hit(Running(), Rec(Running())->saveButton); });
  Answer(1);  // the save picker's OK
  Then([] { Hit(Running(), Rec(Running())->doneButton); });
  TW_SHOW_HANDY_ABOUT(3301, 2000, PStr("About"));
  EXPECT_GT(top, 30);
  EXPECT_EQ(pictureTop, 2);
  EXPECT_EQ(Read(dir->path() / "untitled").rfind("VARN Clipspinner Pro\r", 0), 0u);
  // Both the display and the picker must be gone from the window list once the call returns.
  EXPECT_EQ(gWINDLIST, nullptr);
}

// --- The error window ------------------------------------------------------------

class ErrorWindowTest : public TwTest {
 protected:
  void SetUp() override {
    TwTest::SetUp();
    // What earlier tests left queued is written first, without the window.
    ZK_CORE_ERROR_WIND_SETUP(0);
    // The limit of 10000 keeps a queue that never empties from hanging the test run. The window
    // stays switched off meanwhile, so old messages cannot create it.
    for (u32 n = 0; ZK_CORE_MSG_WAITING() && n < 10000; ++n) _ZK_CORE_ERROR_IDLE();
    ZK_CORE_MSG_RING_CLEAR();
    ZK_CORE_ERROR_WIND_SETUP(1);
  }
  // One idle call writes one waiting message, so n is the number of messages the test has just
  // sent.
  static void Write(u32 n) {
    for (u32 i = 0; i < n; ++i) _ZK_CORE_ERROR_IDLE();
  }
  // Null until a first message has been written with the window enabled, so tests write one and
  // assert before they use it.
  static ZKWIND* Window() { return static_cast<ZKWIND*>(ap.errorWindow); }
  // Element 7 is the message list. Window() must not be null here.
  static N_RowView* List() {
    ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(Window()->elements, 7);
    return e ? static_cast<N_RowView*>(e->widgetState) : nullptr;
  }
  // The list takes new rows from the message ring only on the window's idle message, so tests call
  // this after Write and before they look at rows.
  static void Idle() { _ZK_WIND_CALL(Window(), ZK_WMSG_IDLE, 0, nullptr, nullptr); }
};

TEST_F(ErrorWindowTest, MessagesFillTheListAndAnErrorShowsIt) {
  ZK_CORE_ERROR(PStr("Deck"), 0, PStr("cued"));
  Write(1);
  ASSERT_NE(Window(), nullptr);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(Window()->view));  // made hidden: no error yet
  // A code other than 0 makes the message an error, which brings the hidden window up; the
  // messages with code 0 did not.
  ZK_CORE_ERROR(PStr("Deck"), -43, PStr("no such clip"));
  ZK_CORE_ERROR(PStr("Deck"), 0, PStr("playing"));
  ZK_CORE_ERROR(PStr("Deck"), 0, PStr("playing"));
  Write(3);
  ASSERT_TRUE(ZK_VIEW_IS_VISIBLE(Window()->view));
  Idle();
  N_RowView* rv = List();
  ASSERT_NE(rv, nullptr);
  // Four messages give three rows, because the second "playing" is the same as the one before and
  // only raises its repeat count to 1.
  EXPECT_EQ(rv->rowCount, 3u);
  EXPECT_EQ(rv->columnCount, 7);
  u16 count = 0;
  const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(ring[2].repeat, 1);
  // The pixels are read below, so the window has to be drawn with its new rows first.
  ZK_WIND_UPDATE(Window());
  ZK_VIEW_DRAW(Window()->view);
  Png(Window(), "error-window.png");
  // The error row's text is red, the others black or grey.
  auto redIn = [&](u32 row) {
    const Rect r = N_RV_GETITEMRECT(rv, 1, 0, 0, row);
    u32 red = 0;
    for (i16 v = r.top; v < r.bottom; ++v)
      for (i16 h = r.left; h < r.right; ++h) {
        const CV_RGB c = Pixel(Window(), h, v);
        red += c.red > 0x9000 && c.green < 0x5000 && c.blue < 0x5000;
      }
    return red;
  };
  EXPECT_GT(redIn(1), 5u);
  EXPECT_EQ(redIn(0), 0u);
  EXPECT_EQ(redIn(2), 0u);
  // Context item 1 empties the list; the close box only hides the window.
  _ZK_WIND_CALL(Window(), ZK_WMSG_CONTEXT_ITEM, 1, nullptr, nullptr);
  ZK_CORE_MSG_RING(&count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(rv->rowCount, 0u);
  ZK_WIND_HIT_CLOSEBOX(Window());
  ASSERT_NE(Window(), nullptr);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(Window()->view));
  // Mute drops messages until unmuted.
  _ZK_WIND_CALL(Window(), ZK_WMSG_CONTEXT_ITEM, 5, nullptr, nullptr);
  // Sent while muted, so it must never reach the ring; the single record found below has code -2,
  // not -1.
  ZK_CORE_ERROR(PStr("Deck"), -1, PStr("unheard"));
  Write(1);
  _ZK_WIND_CALL(Window(), ZK_WMSG_CONTEXT_ITEM, 6, nullptr, nullptr);
  ZK_CORE_ERROR(PStr("Deck"), -2, PStr("heard"));
  Write(1);
  ring = ZK_CORE_MSG_RING(&count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(ring[0].code, -2);
  // The close box hid the window earlier, and a new error brings it back.
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(Window()->view));
}

// New rows come into view while the list shows its end; a list scrolled
// back stays where it was.
TEST_F(ErrorWindowTest, TheNewestMessageIsScrolledIntoViewUnlessTheListWasScrolledBack) {
  ZK_CORE_ERROR(PStr("Deck"), -1, PStr("shown"));
  Write(1);
  ASSERT_NE(Window(), nullptr);
  Idle();
  N_RowView* rv = List();
  ASSERT_NE(rv, nullptr);
  // The codes 0 to 59 make each message differ from the one before, so none is folded into a
  // repeat and the list reaches 1 + 60 = 61 rows.
  for (int i = 0; i < 60; ++i) {
    ZK_CORE_ERROR(PStr("Deck"), i, PStr("line"));
    Write(1);
    Idle();
  }
  ASSERT_EQ(rv->rowCount, 61u);
  EXPECT_TRUE(N_RV_IS_ROW_VISIBLE(rv, 60));
  EXPECT_GT(rv->firstRow, 0u);
  // Scrolling back to the top moves the list off its end, so the row added next, number 61, must
  // not pull it down again.
  N_RV_SET_LIST_START(rv, 0);
  ZK_CORE_ERROR(PStr("Deck"), 100, PStr("more"));
  Write(1);
  Idle();
  EXPECT_EQ(rv->firstRow, 0u);
  EXPECT_FALSE(N_RV_IS_ROW_VISIBLE(rv, 61));
}

TEST_F(ErrorWindowTest, DebugDataIsDumpedIntoTheTextPart) {
  ZK_CORE_ERROR(PStr("Port"), 0, PStr("open"));
  Write(1);
  ASSERT_NE(Window(), nullptr);
  u8 bytes[20];
  // The bytes run from 0x41, the letter A, to 0x54, the letter T. The zero at position 1 must show
  // as a dot in the character column.
  for (u8 i = 0; i < 20; ++i) bytes[i] = u8(0x41 + i);
  bytes[1] = 0;
  ZK_CORE_DEBUG(PStr("Port"), 0, PStr("read"), bytes, 20);
  // 20 bytes are 0014 in hex and fill one line of 16 and one of 4. The dump is there without Write
  // or Idle, so the text part does not wait for the queue.
  EXPECT_EQ(Text(Window()),
            "Data 20 [0014] bytes \r"
            "41 00 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  A.CDEFGHIJKLMNOP\r"
            "51 52 53 54  QRST\r");
  EXPECT_FALSE(Modified(Window()));
  // Context item 2 clears the text part, 3 both.
  _ZK_WIND_CALL(Window(), ZK_WMSG_CONTEXT_ITEM, 2, nullptr, nullptr);
  EXPECT_EQ(Text(Window()), "");
  // The element 10 question: confirmed, the list empties.
  Write(1);
  Answer(1);
  Hit(Window(), 10);
  // Starts at 9 so that the 0 below must come from the call.
  u16 count = 9;
  ZK_CORE_MSG_RING(&count);
  EXPECT_EQ(count, 0);
}

}  // namespace
