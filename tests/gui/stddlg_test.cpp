// Standard dialogs and the object-URL dialog, run modally on the headless
// window manager and answered from the modal loop's idle passes. The user
// types into the dialogs' text fields with keys and clicks their lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/async/async.h"
#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "gui/desktop/desktop.h"
#include "gui/dlg_fixture.h"
#include "gui/pen/pen.h"
#include "gui/stddlg/stddlg.h"
#include "support/tempdir.h"

namespace {

using zktest::DlgTest;

std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A picture of the running dialog beside the test program, for a person to
// look at.
void Picture(ZKWIND* w, const char* name) {
  ZK_WIND_REFRESH(w);
  const std::string path = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
  EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, path.c_str()));
}

// The framework time of the tests that count down: moves only when told.
ZKT gNow{};
u32 TestClock(ZKT* out, u32, u32, u32) {
  *out = gNow;
  return 0;
}

class StddlgTest : public DlgTest {
 protected:
  u32 coreHook = 0;
  zktest::RealWidgets widgets;
  void SetUp() override {
    DlgTest::SetUp();
    // The application's own buttons, static texts and fields, as the
    // dialogs are drawn in the running application.
    widgets.Install();
    ZK_STDDLG_SET_PICKERS(nullptr);
  }
  void TearDown() override {
    if (coreHook) ZK_CORE_HOOK_UNREGISTER(coreHook);
    ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
    ZK_STDDLG_SET_PICKERS(nullptr);
    DlgTest::TearDown();
    widgets.Restore();
    _ZK_TEXTED_KILL();
  }
  // The window idle (message 22) of the running application: the "Core"
  // hook runs it whenever the framework time has moved on a frame.
  void WithWindowIdle() {
    coreHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_ZK_CORE_IDLE, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND, PStr("Core"), 1);
  }
  static N_TextField* Field(u16 index) { return N_TN_OF(RunningElem(index)); }
  // What a field's editor shows.
  static std::string Shown(u16 index) {
    N_TextField* f = Field(index);
    if (!f || !f->editor) return "<no field>";
    std::string s(ZK_TEXTED_COUNT_TEXT(f->editor), '\0');
    ZK_TEXTED_GET_TEXT(f->editor, reinterpret_cast<u8*>(s.data()), u32(s.size()), 0);
    return s;
  }
  // A field's text; a password field's is the password it hides.
  static std::string Text(u16 index) {
    N_TextField* f = Field(index);
    if (!f || f->kind != N_TN_PASSWORD) return Shown(index);
    Str255 s;
    N_TN_GETTEXT(f, s);
    return S(s);
  }
  static std::string Title(u16 index) { return S(RunningElem(index)->title); }
  // Dark (text) pixels of a window inside a rectangle of its content.
  static int Ink(ZKWIND* w, const Rect& r) {
    ZK_WIND_REFRESH(w);
    int n = 0;
    for (i16 v = r.top; v < r.bottom; ++v)
      for (i16 h = r.left; h < r.right; ++h) {
        const CV_RGB c = Pixel(w, h, v);
        n += (c.red / 256 + c.green / 256 + c.blue / 256) < 120;
      }
    return n;
  }
  // The user types over a field's whole text and, unless told otherwise,
  // leaves the field.
  static void Type(u16 index, const std::string& text, bool leave = true) {
    ZKWIND* w = Running();
    ZK_WIND_SETFOCUS(w, index);
    N_TextField* f = Field(index);
    ASSERT_NE(f, nullptr);
    ZK_TEXTED_SET_SELECTION(f->editor, 0, ZK_TEXTED_COUNT_TEXT(f->editor));
    if (text.empty()) Key(8);
    for (char c : text) Key(u8(c));
    if (leave) ZK_WIND_SETFOCUS(w, 0);
  }
  static void Hit(u16 index) { ZK_WIND_HIT_ELEMENT(Running(), i16(index)); }
  // The list-item dialog's row view.
  static N_RowView* List() {
    ZKELEMENT* e = RunningElem(1);
    return e && e->type == ZK_ELEM_ROW_VIEW ? static_cast<N_RowView*>(e->widgetState) : nullptr;
  }
  // The global point in the middle of a shown item's row.
  static Point ItemPoint(u16 item) {
    N_RowView* rv = List();
    const Point local{i16(rv->contentRect.top + (i32(item) - i32(rv->firstRow)) * rv->rowHeight + rv->rowHeight / 2),
                      i16(rv->contentRect.left + 20)};
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(Running()->view, local, &g);
    return g;
  }
};

// --- The object-URL dialog -------------------------------------------------------------

TEST_F(StddlgTest, TheUrlsFieldsFillTheDialogAndCancelLeavesTheRecord) {
  char url[500] = "[f=Show.mov][v=Media][l=Clips:Day 1][h=server][w=secret]";
  Then([] {
    ZKWIND* w = Running();
    u8 title[256] = {0};
    ZK_WIND_GET_PROPERTY(w, 11, title);
    EXPECT_EQ(S(title), "Object URL");
    struct Case {
      u16 index;
      const char* text;
      const char* label;
      f64 maximum;
    } cases[] = {{4, "Show.mov", "File", 63},         {7, "Media", "Volume", 63},
                 {6, "Clips:Day 1", "Path", 255},     {11, "server", "Host", 63},
                 {13, "secret", "Password", 63},      {12, "", "User", 63},
                 {10, "", "SMB Share", 63},           {8, "", "Drive", 1},
                 {18, "", "Workgroup", 500},          {19, "", "NFS Export", 500},
                 {15, "[f=Show.mov][v=Media][l=Clips:Day 1][h=server][w=******]", "URL", 500}};
    for (const Case& c : cases) {
      N_TextField* f = Field(c.index);
      ASSERT_NE(f, nullptr) << c.index;
      EXPECT_EQ(Text(c.index), c.text) << c.index;
      EXPECT_EQ(Title(c.index), c.label) << c.index;
      EXPECT_EQ(f->maximum, c.maximum) << c.index;
      // Each label stands above its text.
      EXPECT_EQ(f->labelRect.bottom, f->textRect.top - 2) << c.index;
    }
    // The password is masked in its own field and in the whole URL, one
    // '*' per character.
    EXPECT_EQ(Shown(13), "******");
    EXPECT_EQ(Field(13)->kind, N_TN_PASSWORD);
    EXPECT_TRUE(RunningElem(4)->flags & ZK_ELEM_ENABLED);
    std::vector<u16> chain;
    for (u16 i = 0; i < w->focusCount; ++i) chain.push_back(w->focusChain[i].index);
    EXPECT_EQ(chain, (std::vector<u16>{1, 2, 3, 4, 6, 7, 8, 5, 9, 19, 10, 11, 12, 13, 18, 15}));
    Picture(w, "stddlg_objurl.png");
    Type(11, "other");
    Hit(2);
  });
  EXPECT_EQ(ZK_STDDLG_ASK_OBJURL(url, nullptr, ZK_STDDLG_OBJURL_FILE), 0);
  EXPECT_STREQ(url, "[f=Show.mov][v=Media][l=Clips:Day 1][h=server][w=secret]");
  // Without a GUI nothing is shown and the record stays.
  ap.flags |= ZK_APP_FLAG_NO_GUI;
  EXPECT_EQ(ZK_STDDLG_ASK_OBJURL(url, PStr("T"), 1), 0);
  ap.flags &= ~ZK_APP_FLAG_NO_GUI;
}

TEST_F(StddlgTest, TypingAFieldRewritesThatFieldOfTheWholeUrl) {
  char url[500] = "[v=Media][h=server][w=pw]";
  Then([] {
    struct Case {
      u16 index;
      const char* typed;
      const char* whole;
    } cases[] = {
        {11, "", "[v=Media][w=**]"},                        // clearing the host removes it
        {12, "bob", "[v=Media][w=**][u=bob]"},              // an absent field is appended
        {7, "Archive", "[v=Archive][w=**][u=bob]"},
        {13, "longer", "[v=Archive][w=******][u=bob]"},
        {18, "WORK", "[v=Archive][w=******][u=bob][g=WORK]"},
        {8, "CD", "[v=Archive][w=******][u=bob][g=WORK][d=C]"},  // the drive is one letter
    };
    for (const Case& c : cases) {
      Type(c.index, c.typed);
      EXPECT_EQ(Text(15), c.whole) << c.index;
    }
    EXPECT_EQ(Shown(13), "******");
    // A change a program made (parameter 0) is not the user's typing.
    N_TN_SETTEXT(Field(19), PStr("nfs"));
    EXPECT_EQ(Text(15), "[v=Archive][w=******][u=bob][g=WORK][d=C]");
    Hit(1);
  });
  EXPECT_EQ(ZK_STDDLG_ASK_OBJURL(url, PStr("Clip Folder"), ZK_STDDLG_OBJURL_FILE), 1);
  EXPECT_STREQ(url, "[v=Archive][w=longer][u=bob][g=WORK][d=C]");
}

// The password field holds 32 characters: a longer password of the URL is
// kept when the user does not type a new one.
TEST_F(StddlgTest, APasswordLongerThanItsFieldHoldsIsKept) {
  const std::string password(40, 'k');
  struct Case {
    const char* what;
    const char* typed;  // into the password field, or null
    std::string after;
  } cases[] = {
      {"untouched", nullptr, "[h=other][w=" + password + "]"},
      {"typed anew", "new", "[h=other][w=new]"},
  };
  for (const Case& c : cases) {
    char url[500];
    std::snprintf(url, sizeof url, "[h=server][w=%s]", password.c_str());
    Then([&] {
      EXPECT_EQ(Text(13), "");
      EXPECT_EQ(Text(15), "[h=server][w=" + std::string(40, '*') + "]");
      Type(11, "other");
      if (c.typed) Type(13, c.typed);
      Hit(1);
    });
    EXPECT_EQ(ZK_STDDLG_ASK_OBJURL(url, nullptr, 1), 1) << c.what;
    EXPECT_EQ(std::string(url), c.after) << c.what;
  }
}

TEST_F(StddlgTest, AnEditedWholeUrlIsStoredAsTypedWithThePasswordOfItsField) {
  char url[500] = "[v=Media][h=server][w=secret]";
  Then([] {
    Type(15, "[v=Other][h=elsewhere][w=******]");
    // Not parsed back into the single fields.
    EXPECT_EQ(Text(7), "Media");
    Hit(1);
  });
  EXPECT_EQ(ZK_STDDLG_ASK_OBJURL(url, nullptr, 1), 1);
  EXPECT_STREQ(url, "[v=Other][h=elsewhere][w=secret]");
  // Once a single field changes, the whole URL comes from the record again.
  Then([] {
    Type(15, "[v=Typed]");
    Type(11, "third");
    EXPECT_EQ(Text(15), "[v=Other][h=third][w=******]");
    Hit(1);
  });
  EXPECT_EQ(ZK_STDDLG_ASK_OBJURL(url, nullptr, 1), 1);
  EXPECT_STREQ(url, "[v=Other][h=third][w=secret]");
}

// The pickers the choose button runs, answering with real files.
struct Picks {
  ZK_FSPEC file{}, folder{};
  u8 answer = 1;
  int files = 0, folders = 0;
  std::string prompt;
  u32 filter = 0;
} gPicks;

TEST_F(StddlgTest, TheChooseButtonPicksAFileOrAFolderAndFillsTheFieldsFromIt) {
  zktest::TempDir dir;
  const auto file = dir.Write("Clips/Show.mov", "x");
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(file.c_str(), &gPicks.file));
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX((dir.path() / "Clips").c_str(), &gPicks.folder));
  char fileUrl[500], folderUrl[500];
  ASSERT_TRUE(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&gPicks.file, fileUrl, 1));
  ASSERT_TRUE(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&gPicks.folder, folderUrl, 2));
  ZK_STDDLG_PICKERS pickers{};
  pickers.openFile = [](ZK_FSPEC* out, const u8* prompt, u32 filter) -> u8 {
    ++gPicks.files;
    gPicks.prompt = S(prompt);
    gPicks.filter = filter;
    *out = gPicks.file;
    return gPicks.answer;
  };
  pickers.chooseFolder = [](ZK_FSPEC* out) -> u8 {
    ++gPicks.folders;
    *out = gPicks.folder;
    return gPicks.answer;
  };
  struct Case {
    u32 mode;
    u8 answer;
    const char* expected;  // the URL after the pick
    int files, folders;
    bool fileNameEditable;
  } cases[] = {
      {1, 1, fileUrl, 1, 0, true},
      {2, 1, folderUrl, 0, 1, false},
      {0, 1, fileUrl, 1, 0, false},
      {1, 0, "[h=server][u=me][n=exp]", 1, 0, true},  // a cancelled pick changes nothing
  };
  for (const Case& c : cases) {
    ZK_STDDLG_SET_PICKERS(&pickers);
    gPicks.answer = c.answer;
    gPicks.files = gPicks.folders = 0;
    char url[500] = "[h=server][u=me][n=exp]";
    Then([&] {
      EXPECT_EQ((RunningElem(4)->flags & ZK_ELEM_ENABLED) != 0, c.fileNameEditable) << c.mode;
      Hit(3);
      EXPECT_EQ(Text(15), c.expected) << c.mode;
      // The NFS export keeps its text when the fields are cleared.
      EXPECT_EQ(Text(19), "exp") << c.mode;
      EXPECT_EQ(Text(12), c.answer ? "" : "me") << c.mode;
      Hit(1);
    });
    EXPECT_EQ(ZK_STDDLG_ASK_OBJURL(url, nullptr, c.mode), 1);
    EXPECT_STREQ(url, c.expected) << c.mode;
    EXPECT_EQ(gPicks.files, c.files) << c.mode;
    EXPECT_EQ(gPicks.folders, c.folders) << c.mode;
  }
  EXPECT_EQ(gPicks.prompt, "Choose a file:");
  EXPECT_EQ(gPicks.filter, FOURCC("    "));
  // Without a picker the button does nothing.
  ZK_STDDLG_SET_PICKERS(nullptr);
  char url[500] = "[v=Media]";
  Then([] {
    Hit(3);
    Hit(1);
  });
  EXPECT_EQ(ZK_STDDLG_ASK_OBJURL(url, nullptr, 1), 1);
  EXPECT_STREQ(url, "[v=Media]");
}

// --- Alerts, questions, text entry, save before closing --------------------------------

TEST_F(StddlgTest, AnAlertShowsItsTextAStringOfAListOrTheNumber) {
  struct Case {
    const char* text;
    u16 list;
    u32 value;
    const char* shown;
  } cases[] = {
      {"Disk full", 2004, 10, "Disk full"},
      {nullptr, 2004, 10, "Yes"},
      {nullptr, 0, 42, "42"},
  };
  for (const Case& c : cases) {
    Then([&] {
      EXPECT_EQ(Text(5), c.shown);
      EXPECT_EQ(Field(5)->maximum, 255);
      EXPECT_FALSE(RunningElem(3)->flags & ZK_ELEM_VISIBLE);  // no second button
      EXPECT_EQ(Title(6), "Attention");
      EXPECT_EQ(Title(7), "");  // no deadline, no count
      Key(13);
    });
    EXPECT_EQ(ZK_STDDLG_ALERT(c.text ? PStr(c.text).buf : nullptr, c.list, c.value, 0), 1) << c.shown;
  }
}

// The message, the heading and the entry are drawn where a person reads
// them: the field fills its place in the layout (not the sliver of an
// empty label), the heading stands above it, and a click in the entry
// followed by typing edits it.
TEST_F(StddlgTest, TheMessageHeadingAndEntryAreDrawnInTheirPlacesAndTheEntryTakesTyping) {
  struct Case {
    const char* what;
    u16 field, heading;
    const char* picture;
    std::function<u8()> run;
  } cases[] = {
      {"question", 5, 6, "stddlg_question.png",
       [] { return ZK_STDDLG_ASK_QUESTION(PStr("Do you want to delete the selected Player?"), 0, 0); }},
      {"alert", 5, 6, "stddlg_alert.png", [] { return ZK_STDDLG_ALERT(PStr("Disk full"), 0, 0, 0); }},
      {"text entry", 4, 5, "stddlg_enter_text.png",
       [] {
         u8 text[256] = {0};
         STR_COPY(text, PStr("Morning"));
         const u8 r = ZK_STDDLG_ASK_STRING(text, PStr("Clip name:"));
         EXPECT_EQ(S(text), "Morning news");
         return r;
       }},
  };
  for (const Case& c : cases) {
    Then([&] {
      ZKWIND* w = Running();
      const Rect f = RunningElem(c.field)->rect, h = RunningElem(c.heading)->rect;
      EXPECT_GE(f.right - f.left, 300) << c.what;
      EXPECT_GE(f.bottom - f.top, 12) << c.what;
      // The field lies inside the heading's box, under its title.
      EXPECT_TRUE(f.top > h.top && f.bottom < h.bottom && f.left > h.left && f.right < h.right) << c.what;
      EXPECT_GT(Ink(w, Rect{i16(f.top + 1), i16(f.left + 1), i16(f.top + 16), i16(f.left + 120)}), 20) << c.what;
      EXPECT_GT(Ink(w, Rect{i16(h.top - 12), i16(h.left + 6), i16(h.top + 3), i16(h.left + 60)}), 10) << c.what;
      Picture(w, c.picture);
      if (c.field == 4) {
        ZK_WIND_SETFOCUS(w, 0);
        Click(Centre(w, c.field));
        EXPECT_TRUE(RunningElem(c.field)->flags & ZK_ELEM_FOCUSED);
        Key(0x1D, 0x7C);  // the right arrow: to the end of the text
        for (char ch : std::string(" news")) Key(u8(ch));
      }
      Click(Centre(w, 1));
    });
    EXPECT_EQ(c.run(), 1) << c.what;
  }
}

TEST_F(StddlgTest, AQuestionAnswersOneForYesAndZeroForNo) {
  for (u16 button : {1, 3}) {
    Then([&] {
      EXPECT_EQ(Text(5), "Delete the clip?");
      EXPECT_EQ(Title(6), "Question");
      EXPECT_EQ(Title(1), "Yes");
      EXPECT_EQ(Title(3), "No");
      Click(Centre(Running(), button));
    });
    EXPECT_EQ(ZK_STDDLG_ASK_QUESTION(PStr("Delete the clip?"), 0, 0), button == 1 ? 1 : 0) << button;
  }
}

TEST_F(StddlgTest, WithSecondsTheDialogCountsDownAndAnswersByItself) {
  WithWindowIdle();
  ZK_ASYNC_CLOCK_SET_SOURCE(TestClock, 0);
  struct Case {
    const char* what;
    bool question;
    u8 timeoutNo;
    u8 result;
    bool buttonDisabled;  // as while the dialog is not in front
  } cases[] = {
      {"alert", false, 0, 1, false},
      {"question answering yes", true, 0, 1, false},
      {"question answering no", true, 1, 0, false},
      {"question answering no with its buttons disabled", true, 1, 0, true},
  };
  for (const Case& c : cases) {
    gNow = ZKT{SMPTE_MAKE(10, 0, 0, 0), ZKT_GDN_1970 + 20000};
    const u32 fps = u32(gFPS);
    std::vector<std::string> shown;
    auto advance = [&](u32 frames) {
      Then([&shown, frames] {
        ZKT_ADD_FRAMES(&gNow, frames);
        shown.push_back(Title(7));
      });
      Passes(2);  // the window idle of the new frame
    };
    Then([&] {
      shown.push_back(Title(7));
      if (c.buttonDisabled)
        for (u16 b : {1, 3}) ZK_ELEMENT_SETSTATE(Running(), b, 0);
    });
    advance(fps / 2);
    advance(fps);
    advance(fps);
    Then([&] {
      shown.push_back(Title(7));
      ZKT_ADD_FRAMES(&gNow, 3 * fps - (fps / 2 + 2 * fps));  // now exactly at the deadline
    });
    if (c.question) EXPECT_EQ(ZK_STDDLG_ASK_QUESTION(PStr("Go on?"), 3, c.timeoutNo), c.result) << c.what;
    else EXPECT_EQ(ZK_STDDLG_ALERT(PStr("Stand by"), 0, 0, 3), c.result) << c.what;
    // What each step found shown: at the start and after the idle of 0,
    // 0.5, 1.5 and 2.5 seconds.
    EXPECT_EQ(shown, (std::vector<std::string>{"3", "3", "2", "1", "0"})) << c.what;
    EXPECT_TRUE(gSteps.empty()) << c.what;
  }
}

TEST_F(StddlgTest, TextEntryReplacesTheTextOnlyWhenConfirmed) {
  struct Case {
    const char* what;
    bool leave;  // the field before the answer
    std::function<void()> answer;
    u8 result;
    const char* after;
  } cases[] = {
      {"OK button", true, [] { Click(Centre(Running(), 1)); }, 1, "Evening News"},
      {"Return in the field", false, [] { Key(13); }, 1, "Evening News"},
      {"Cancel button", true, [] { Click(Centre(Running(), 2)); }, 0, "Morning"},
  };
  for (const Case& c : cases) {
    u8 text[256] = {0};
    STR_COPY(text, PStr("Morning"));
    Then([&] {
      ZKWIND* w = Running();
      EXPECT_EQ(Text(4), "Morning");
      EXPECT_EQ(Title(5), "Clip name:");
      EXPECT_TRUE(RunningElem(4)->flags & ZK_ELEM_IN_CHAIN);
      ASSERT_GE(w->focusCount, 1);
      Type(4, "Evening News", c.leave);
      c.answer();
    });
    EXPECT_EQ(ZK_STDDLG_ASK_STRING(text, PStr("Clip name:")), c.result) << c.what;
    EXPECT_EQ(S(text), c.after) << c.what;
  }
}

TEST_F(StddlgTest, SaveBeforeClosingAnswersByButtonOrByKey) {
  struct Case {
    const char* what;
    std::function<void()> act;
    u8 result;
  } cases[] = {
      {"Yes button", [] { Click(Centre(Running(), 1)); }, 1},
      {"Cancel button", [] { Click(Centre(Running(), 2)); }, 3},
      {"No button", [] { Click(Centre(Running(), 3)); }, 2},
      {"Y", [] { Key('Y'); }, 1},
      {"y", [] { Key('y'); }, 1},
      {"N", [] { Key('N'); }, 2},
      {"c", [] { Key('c'); }, 3},
      {"Return", [] { Key(13); }, 1},
      {"Escape", [] { Key(27); }, 3},
  };
  for (const Case& c : cases) {
    Then([&] {
      EXPECT_EQ(Text(4), "Save the changes to Rundown before closing?");
      EXPECT_EQ(Title(6), "Save Changes");
      EXPECT_EQ(Title(1), "Yes");
      EXPECT_EQ(Title(2), "Cancel");
      EXPECT_EQ(Title(3), "No");
      // Another key is neither an answer nor passed on.
      Key('x');
      ASSERT_NE(Running(), nullptr);
      c.act();
    });
    EXPECT_EQ(ZK_STDDLG_ASK_DOC_CLOSE(PStr("Rundown")), c.result) << c.what;
  }
}

// --- One item of a list ----------------------------------------------------------------

// The caller's items and what its draw callback was asked to draw.
struct DrawnItem {
  u16 item;
  u8 selected;
  Rect cell;
  void* data;
};
std::vector<DrawnItem> gDrawnItems;

void DrawName(ZKGDI* gdi, void* data, u16 item, const Rect* cell, u8 selected) {
  gDrawnItems.push_back({item, selected, *cell, data});
  const auto* names = static_cast<const std::vector<std::string>*>(data);
  Str255 text;
  STR_C2P(names->at(item).c_str(), text);
  DRW_STRING(gdi, text);
}

std::vector<std::string> Names(u16 count, const std::string& stem = "Player ") {
  std::vector<std::string> names;
  for (u16 i = 0; i < count; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

TEST_F(StddlgTest, AnEmptyListAnswersZeroWithoutShowingAnything) {
  u16 selected = 4;
  EXPECT_EQ(ZK_STDDLG_ASK_LIST_ITEM(PStr("Players"), &selected, 0, nullptr, nullptr), 0);
  EXPECT_EQ(selected, 4);
  EXPECT_EQ(gPasses, 0u);
  EXPECT_EQ(gWINDLIST, nullptr);
}

TEST_F(StddlgTest, TheListShowsThreeToTwentyRowsAndTheWindowFitsIt) {
  const i16 row = i16(ap.fontSizes[3] + 4);
  struct Case {
    u16 count;
    u16 rows;
  } cases[] = {{50, 20}, {1, 3}, {7, 7}};
  for (const Case& c : cases) {
    Then([&] {
      ZKWIND* w = Running();
      ASSERT_NE(List(), nullptr);
      EXPECT_EQ(List()->rowCount, c.count);
      EXPECT_EQ(List()->rowsPerPage, c.rows);
      const Rect list = RunningElem(1)->rect;
      EXPECT_EQ(list.bottom - list.top, row * c.rows) << c.count;
      EXPECT_EQ(list.right - list.left, 150) << c.count;  // nothing drawn is narrower
      // The scroll bar stands right of the list, inside the window.
      const Rect bar = RunningElem(2)->rect;
      EXPECT_EQ(RunningElem(2)->type, ZK_ELEM_SLIDER);
      EXPECT_GT(bar.left, list.right);
      i16 width = 0, height = 0;
      ZK_VIEW_GET_SIZE(w->view, &width, &height);
      EXPECT_EQ(width, list.right + 20) << c.count;
      EXPECT_EQ(height, list.bottom + 3) << c.count;
      EXPECT_LE(bar.right, width);
      EXPECT_TRUE(w->flags & ZK_WIND_OUTSIDE_CLICK_ENDS);
      EXPECT_TRUE(w->view->flags & ZK_VIEW_FLAG_FLOATING);
      Key(27);
    });
    u16 selected = 2;
    EXPECT_EQ(ZK_STDDLG_ASK_LIST_ITEM(nullptr, &selected, c.count, nullptr, nullptr), 0) << c.count;
    EXPECT_EQ(selected, 2);
  }
}

TEST_F(StddlgTest, TheCallerDrawsTheVisibleItemsAndTheSelectionStandsTwoRowsBelowTheTop) {
  std::vector<std::string> names = Names(50);
  struct Case {
    u16 selected;
    u32 firstRow;
  } cases[] = {{30, 28}, {1, 0}, {49, 30}};
  for (const Case& c : cases) {
    u16 selected = c.selected;
    Then([&] {
      N_RowView* rv = List();
      ASSERT_NE(rv, nullptr);
      EXPECT_EQ(rv->firstRow, c.firstRow) << c.selected;
      EXPECT_EQ(rv->selectedRow, c.selected);
      gDrawnItems.clear();
      N_RV_DRAW(rv);
      ASSERT_EQ(gDrawnItems.size(), 20u) << c.selected;
      for (u16 i = 0; i < 20; ++i) {
        const DrawnItem& d = gDrawnItems[i];
        EXPECT_EQ(d.item, c.firstRow + i);
        EXPECT_EQ(d.selected != 0, d.item == c.selected) << d.item;
        EXPECT_EQ(d.data, &names);
        EXPECT_EQ(d.cell.top, rv->contentRect.top + i * rv->rowHeight) << d.item;
      }
      // The list paints the selected row in the selection colour; past the
      // item's text the colour shows.
      RGBColor hilite{};
      GDI_GET_HILITE_COLOR(&hilite);
      const i16 v = i16(rv->contentRect.top + (c.selected - c.firstRow) * rv->rowHeight + rv->rowHeight / 2);
      const CV_RGB at = Pixel(Running(), i16(rv->contentRect.right - 5), v);
      EXPECT_EQ(at.red >> 8, hilite.red >> 8);
      EXPECT_EQ(at.green >> 8, hilite.green >> 8);
      EXPECT_EQ(at.blue >> 8, hilite.blue >> 8);
      const CV_RGB other = Pixel(Running(), i16(rv->contentRect.right - 5), i16(v + rv->rowHeight));
      EXPECT_NE(other.red >> 8, hilite.red >> 8);
      if (c.selected == 30) Picture(Running(), "stddlg_list.png");
      Key(27);
    });
    EXPECT_EQ(ZK_STDDLG_ASK_LIST_ITEM(nullptr, &selected, u16(names.size()), &names, DrawName), 0);
  }
}

TEST_F(StddlgTest, TheListIsAsWideAsItsWidestItem) {
  std::vector<std::string> names = Names(30);
  names[25] = "A player whose name is a good deal wider than the list";
  Str255 widest;
  STR_C2P(names[25].c_str(), widest);
  Then([&] {
    ZKGDI* gdi = ZK_WIND_GET_GDI(Running());
    ZKGDI_SAVE save{};
    GDI_ENTER(gdi, &save);
    GDI_SET_TEXT_SPECS(gdi, ap.fontNames[3], 0, i16(ap.fontSizes[3]));
    const i32 text = GDI_GET_TEXT_WIDTH(gdi, widest);
    GDI_LEAVE(gdi, &save);
    const Rect list = RunningElem(1)->rect;
    // Item 25 lies below the rows shown first: every item is measured.
    EXPECT_FALSE(N_RV_IS_ROW_VISIBLE(List(), 25));
    EXPECT_GT(text, 150);
    EXPECT_GE(list.right - list.left, text + 3);
    i16 width = 0, height = 0;
    ZK_VIEW_GET_SIZE(Running()->view, &width, &height);
    EXPECT_EQ(width, list.right + 20);
    Key(27);
  });
  EXPECT_EQ(ZK_STDDLG_ASK_LIST_ITEM(nullptr, nullptr, u16(names.size()), &names, DrawName), 0);
}

TEST_F(StddlgTest, ATitleWithAColonIsDrawnInsideAnyOtherTitlesTheWindow) {
  struct Case {
    const char* title;
    const char* windowTitle;
    i16 moved;
  } cases[] = {{"Pick a player:", "Choose", i16(ap.fontSizes[0] + 6)}, {"Players", "Players", 0}};
  for (const Case& c : cases) {
    Then([&] {
      ZKWIND* w = Running();
      u8 title[256] = {0};
      ZK_WIND_GET_PROPERTY(w, 11, title);
      EXPECT_EQ(S(title), c.windowTitle);
      EXPECT_EQ(RunningElem(1)->rect.top, 3 + c.moved) << c.title;
      EXPECT_EQ(List()->contentRect.top, 3 + c.moved) << c.title;
      Key(27);
    });
    EXPECT_EQ(ZK_STDDLG_ASK_LIST_ITEM(PStr(c.title).buf, nullptr, 5, nullptr, nullptr), 0);
  }
}

TEST_F(StddlgTest, TheChosenItemComesBackOnReturnOrADoubleClick) {
  static ZKWIND* other;
  other = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_SHOW(other);
  ZK_VIEW_SET_POS_EXTENDED(other->view, 1200, 600, 1);
  std::vector<std::string> names = Names(8);
  struct Case {
    const char* what;
    u16 start;     // the caller's index
    u16 startsAt;  // the row selected when the list opens
    std::function<void()> act;
    u8 result;
    u16 after;
  } cases[] = {
      {"Return", 3, 3, [] { Key(13); }, 1, 3},
      {"Enter after moving down two rows", 3, 3, [] {
         Key(31);
         Key(31);
         Key(3);
       }, 1, 5},
      {"an index at the count starts at 0", 8, 0, [] { Key(13); }, 1, 0},
      {"double click on another item", 1, 1, [] {
         Click(ItemPoint(6));
         Click(ItemPoint(6));
       }, 1, 6},
      {"single click, then Escape", 1, 1, [] {
         Click(ItemPoint(4));
         ASSERT_NE(Running(), nullptr);
         EXPECT_EQ(List()->selectedRow, 4u);
         Key(27);
       }, 0, 1},
      {"close box", 2, 2, [] { ZK_WIND_HIT_CLOSEBOX(Running()); }, 0, 2},
      {"click on another window", 2, 2, [] { Click(Centre(other, 1)); }, 0, 2},
  };
  for (const Case& c : cases) {
    u16 selected = c.start;
    Then([&] {
      ASSERT_NE(List(), nullptr);
      EXPECT_EQ(List()->selectedRow, c.startsAt) << c.what;
      c.act();
    });
    EXPECT_EQ(ZK_STDDLG_ASK_LIST_ITEM(nullptr, &selected, u16(names.size()), &names, DrawName), c.result) << c.what;
    EXPECT_EQ(selected, c.after) << c.what;
  }
}

TEST_F(StddlgTest, TheListOpensAtTheMouseAndStaysOnTheMainScreen) {
  Rect avail{};
  ZK_DESKTOP_GET_MAIN_AVAIL(&avail);
  struct Case {
    const char* what;
    Point mouse;
  } cases[] = {{"near the top-left", {10, 10}}, {"in the middle", {400, 600}}, {"at the bottom-right", {1075, 1915}}};
  for (const Case& c : cases) {
    ap.mouseLocation = c.mouse;
    Then([&] {
      const CV_RECT content = PLAT_WIN_CONTENT(Running()->view->window);
      const CV_RECT frame = PLAT_WIN_STRUCTURE(Running()->view->window);
      if (c.mouse.h < 40) {
        EXPECT_EQ(content.left, 20) << c.what;
        EXPECT_EQ(content.top, 50) << c.what;
      } else if (c.mouse.h < 1000) {
        EXPECT_EQ(content.left, c.mouse.h - 20) << c.what;
        EXPECT_EQ(content.top, c.mouse.v - 50) << c.what;
      } else {
        EXPECT_EQ(frame.right, avail.right) << c.what;
        EXPECT_EQ(frame.bottom, avail.bottom) << c.what;
      }
      Key(27);
    });
    ZK_STDDLG_ASK_LIST_ITEM(nullptr, nullptr, 4, nullptr, nullptr);
  }
}

}  // namespace
