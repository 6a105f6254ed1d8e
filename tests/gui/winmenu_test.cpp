// Remembered list layouts and the Window menu on the headless window
// manager: the "Listview Layouts 2" file read, applied and written back,
// "Desktop Layout" records from disk, remember all, the menu's groups and
// choices, the arranging commands, stepping and arranging after show/hide.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/prefs/prefs.h"
#include "core/str/str.h"
#include "gui/menu/menu.h"
#include "gui/menu_fixture.h"
#include "gui/pane/pane.h"
#include "gui/rv/rv.h"
#include "gui/slider/slider.h"
#include "gui/wind/winmenu.h"
#include "support/tempdir.h"

namespace zktest {
namespace {

// Runs the window manager through real windows and checks their geometry, the menu items and the
// bytes on disk. The fixture points the application's home at a temporary folder, so _ZK_WIND_INIT
// reads what Put wrote there and _ZK_WIND_KILL_ALL writes what Get reads back. Killing a window
// can leave its layout in the global tables gAUTOROVI and gAUTOPOSI, which the exit step turns
// into files, so windows have to go before that step. Menu tests call LoadBar first and set the
// menu up before a choice, because item numbers come from the gWNDMENTAB table.
constexpr u16 kList = 10;
constexpr u32 kMon = FOURCC("Mon1");

// Little-endian bytes of a record, written field by field.
struct Bytes {
  // Appending through u16le and u32le keeps the byte order independent of the machine and puts no
  // padding between fields. u32le(0x01020304) adds 04 03 02 01: the low half goes first, and
  // within each half the low byte.
  std::string b;
  Bytes& u16le(u16 v) {
    b += char(v & 0xFF);
    b += char(v >> 8);
    return *this;
  }
  Bytes& u32le(u32 v) { return u16le(u16(v & 0xFFFF)).u16le(u16(v >> 16)); }
  Bytes& raw(const std::string& s) {
    b += s;
    return *this;
  }
};

// One list-layout record: class, list index, pane position, column count
// and the first slots (the rest zero).
std::string ListRecord(u32 cls, u16 list, u16 pane, u16 columns, std::vector<std::pair<u16, u16>> slots,
                       u16 format30 = 30) {
  // Adds up to 136 bytes: 14 for the head, 30 slots of 4 bytes each and a closing word. The tests
  // rely on this size when they count records in a file. Slots beyond the given ones are zero, and
  // given ones past 30 are dropped.
  Bytes r;
  r.u32le(cls).u16le(list).u16le(4).u16le(pane).u16le(columns).u16le(format30);
  for (u16 i = 0; i < 30; ++i) {
    const auto s = i < slots.size() ? slots[i] : std::pair<u16, u16>{0, 0};
    r.u16le(s.first).u16le(s.second);
  }
  r.u16le(0);
  return r.b;
}

// One "Desktop Layout" record: class, layer flags, visible, position, size, title.
std::string PosRecord(u32 cls, u32 layer, i16 top, i16 left, u16 height, u16 width, u8 titleLength,
                      const std::string& title) {
  // Comes to 104 bytes: 24 up to the width, 64 for the title and 16 of zero. Height stands before
  // width, and top before left, the reverse of the order in which the view calls hand them out.
  Bytes r;
  r.u32le(cls).u16le(0).u16le(0).u32le(layer);
  r.raw(std::string("\x01\x01\x00\x00", 4));
  r.u16le(u16(top)).u16le(u16(left)).u16le(height).u16le(width);
  std::string t(64, '\0');
  // The length byte is taken from its own argument, not from the title, so a test can store a
  // length that is too large. The copy stops at 63 characters, which is what the field holds after
  // that byte.
  t[0] = char(titleLength);
  std::memcpy(t.data() + 1, title.data(), std::min<size_t>(title.size(), 63));
  r.raw(t).raw(std::string(16, '\0'));
  return r.b;
}

u16 gColumns = 3;
std::vector<ZKWIND*> gSized;
// Having this hook is what makes a window take part in arranging; GridStackedAndSideBySide shows
// that a window without one stays put. It leaves both size arguments unchanged.
u8 SizeHook(ZKWIND* w, u16*, u16*) {
  gSized.push_back(w);
  return 0;
}

// Saves the application's home path, name and flags and the row-view hook, replaces them for one
// test and puts them back. A test may set gWind.onWind or gColumns freely, since SetUp sets both
// anew.
class WinMenuTest : public MenuTest {
 protected:
  TempDir home;
  char savedHome[sizeof ap.homePath] = {};
  u8 savedName[sizeof ap.appName] = {};
  u32 savedFlags = 0;
  ZK_ELEMENT_HOOK savedRv = nullptr, savedSl = nullptr;

  void SetUp() override {
    MenuTest::SetUp();
    std::memcpy(savedHome, ap.homePath, sizeof savedHome);
    std::memcpy(savedName, ap.appName, sizeof savedName);
    savedFlags = ap.flags;
    // Together with the name "Wm" and the flag below, this makes the settings land in "Wm
    // Settings" under the temporary folder, the place that File, Put and Get use. Without it the
    // tests would read and write the settings of the real home folder.
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", home.str().c_str());
    STR_COPY(ap.appName, PStr("Wm"));
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    // Has to be read before N_RV_INSTALL, otherwise TearDown would put back the hook installed
    // here instead of the earlier one.
    savedRv = ZK_ELEMENT_GET_TYPE_HOOK(ZK_ELEM_ROW_VIEW);
    N_SL_INSTALL();
    N_RV_INSTALL();
    gColumns = 3;
    gSized.clear();
    // Gives each window of class kMon a list at index kList while it is being created. The column
    // count is read from gColumns at that moment, so changing the variable affects later windows
    // only.
    gWind.onWind = [](ZKWIND* w, i16 m) -> u32 {
      if (m != ZK_WMSG_CREATE || w->classId != kMon) return 0;
      const Rect r{20, 10, 200, 300};
      ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, kList, &r, 0, nullptr, 0);
      N_RV_INIT_NEW(w, kList, 0, 0, 0, 0, 0, 0, gColumns, 0, nullptr, 0);
      return 0;
    };
  }
  void TearDown() override {
    // Removed first, so that the kills below no longer reach a hook that belongs to the test. The
    // row-view type hook goes back only after the windows with lists are gone.
    gWind.onWind = nullptr;
    while (gWINDLIST) ZK_WIND_KILL(gWINDLIST);
    // The table and its count are cleared together. A count left above zero would describe records
    // that have been freed, and the next test would start with them.
    if (gAUTOROVI) MEM_DISPOSE_PTR(&gAUTOROVI);
    gNUMAUTOROVI = 0;
    gNUMWNDMENTAB = 0;
    gWINDLISTTOOLS = 0;
    MenuTest::TearDown();
    ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_ROW_VIEW, savedRv);
    std::memcpy(ap.homePath, savedHome, sizeof savedHome);
    std::memcpy(ap.appName, savedName, sizeof savedName);
    ap.flags = savedFlags;
  }

  std::filesystem::path File(const std::string& key) const { return home.path() / "Wm Settings" / (key + ".intel"); }
  void Put(const std::string& key, const std::string& bytes) {
    std::filesystem::create_directories(home.path() / "Wm Settings");
    home.Write("Wm Settings/" + key + ".intel", bytes);
  }
  // A file that cannot be opened gives an empty string, so a comparison with expected bytes fails
  // without a separate check.
  std::string Get(const std::string& key) const {
    std::ifstream in(File(key), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The class makes the hook from SetUp add the list during creation. The window is returned
  // without a ZK_WIND_SHOW, so a test that needs it on screen calls that itself.
  static ZKWIND* Monitor() { return Make(0, ZK_VIEW_FLAG_DOCUMENT | ZK_VIEW_FLAG_GROW, kMon); }
  // Only for windows whose create hook has added the list: the element at kList is used without a
  // check.
  static N_RowView* Rv(ZKWIND* w) { return static_cast<N_RowView*>(Elem(w, kList)->widgetState); }
  // Pairs width and word in the same order as the slots given to ListRecord, so a list on screen
  // and a record on disk can be compared directly.
  static std::vector<std::pair<u16, u16>> Cols(N_RowView* rv) {
    std::vector<std::pair<u16, u16>> out;
    for (u16 i = 0; i < rv->columnCount; ++i) out.push_back({rv->columns[i].width, rv->columns[i].word});
    return out;
  }
  // A shown resizable document window with a title and (optionally) a size hook.
  static ZKWIND* Doc(const char* title, bool hook = true, u32 extra = 0) {
    ZKWIND* w = Make(0, ZK_VIEW_FLAG_DOCUMENT | ZK_VIEW_FLAG_GROW | extra);
    // Property 11 is the title. The PStr temporary lives until the end of this statement, so its
    // buffer is valid for this call only.
    ZK_WIND_SET_PROPERTY(w, 11, 0, const_cast<u8*>(PStr(title).buf));
    if (hook) w->sizeHook = SizeHook;
    ZK_WIND_SHOW(w);
    return w;
  }
  static ZK_MENU* Menu() { return ZK_MENU_GET_REF(2005); }
  static ZK_MENU* Tools() { return ZK_MENU_GET_REF(202); }
  // Starts at 2 because item 1 is the Window Tools entry, which is there even when no window is
  // listed. Menu item numbers count from 1, while the items array used in the tests counts from 0.
  static std::vector<std::string> Items() {
    std::vector<std::string> out;
    for (u16 i = 2; i <= ZK_MENU_COUNT_ITEMS(Menu()); ++i) out.push_back(Text(Menu(), i));
    return out;
  }
  // Answers 0 for a window that is not listed, which cannot be mistaken for an item because those
  // start at 1. The answer is as old as the last menu set-up.
  static u16 ItemOf(ZKWIND* w) {
    for (u16 i = 0; i < gNUMWNDMENTAB; ++i)
      if (gWNDMENTAB[i].window == w) return gWNDMENTAB[i].item;
    return 0;
  }
  // Widens the content area by the insets, which are stored as left, top, right, bottom. With
  // content at h 100, v 50, size 200 x 100 and insets 1, 20, 1, 1 the frame is top 30, left 99,
  // bottom 151, right 301. Arranging is checked on frames, since these are what meet edge to edge.
  static Rect Frame(ZKWIND* w) {
    i16 h = 0, v = 0, cw = 0, ch = 0;
    ZK_VIEW_GET_POS(w->view, &h, &v);
    ZK_VIEW_GET_SIZE(w->view, &cw, &ch);
    const i16* in = w->view->insets;
    return Rect{i16(v - in[1]), i16(h - in[0]), i16(v + ch + in[3]), i16(h + cw + in[2])};
  }
  // Sets the menu up before the choice, as opening it would, so that the command works on the
  // windows of this moment.
  static void Tool(u16 item) {
    _ZK_WIND_SETUP_WINDOWMENU();
    _ZK_WIND_HANDLE_WINDOWMENU(202, item);
  }
  // The exit step; the windows go first one by one so that their elements
  // are freed (at exit they go with the process).
  static void Quit() {
    while (gWINDLIST) ZK_WIND_KILL(gWINDLIST);
    // Writes the two files from the tables filled while the windows were killed. A table without
    // records makes its file disappear instead, which OperatorWidthsComeBackAtTheNextStart checks.
    _ZK_WIND_KILL_ALL();
  }
  void LoadBar() { ZK_MENU_SET_MENUBAR(ZK_MENU_LOAD_MENUBAR(128)); }
};

TEST_F(WinMenuTest, ListLayoutFileIsReadAppliedAndWrittenBack) {
  const std::string rec = ListRecord(kMon, kList, 0, 3, {{80, 2}, {120, 0}, {60, 1 | (1 << 13)}});
  Put("Listview Layouts 2", rec + std::string(50, '\x07'));  // a trailing partial record
  _ZK_WIND_INIT();
  // The file holds 136 + 50 = 186 bytes, which is one whole record and a rest too short for a
  // second.
  ASSERT_EQ(gNUMAUTOROVI, 1u);
  ZKWIND* w = Monitor();
  ASSERT_NE(w, nullptr);
  // The words 2, 0, 1 differ from the order in which a new list has its columns, and bit 13 of the
  // last one has to survive beside the id 1. No show is needed: the layout is in place when Make
  // returns.
  EXPECT_EQ(Cols(Rv(w)), (std::vector<std::pair<u16, u16>>{{80, 2}, {120, 0}, {60, 1 | (1 << 13)}}));
  EXPECT_TRUE(ZK_WIND_AUTOROVI_WAS_APPLIED(Rv(w)));
  Quit();
  EXPECT_EQ(Get("Listview Layouts 2"), rec) << "the record back byte for byte, the partial one gone";
  EXPECT_TRUE(std::filesystem::exists(File("Desktop Layout")));
}

TEST_F(WinMenuTest, OperatorWidthsComeBackAtTheNextStart) {
  ZKWIND* w = Monitor();
  N_RowView* rv = Rv(w);
  // No file was put in place, so the list has its built-in widths and nothing counts as applied.
  // This is the counterpart to the test before.
  EXPECT_FALSE(ZK_WIND_AUTOROVI_WAS_APPLIED(rv));
  rv->columns[0].width = 33;
  rv->columns[2].width = 140;
  const auto wanted = Cols(rv);
  Quit();
  // One record of 136 bytes: the kill has picked up the widths that were set directly in the
  // columns.
  ASSERT_EQ(std::filesystem::file_size(File("Listview Layouts 2")), 136u);
  _ZK_WIND_INIT();
  EXPECT_EQ(Cols(Rv(Monitor())), wanted);
  EXPECT_EQ(gNUMAUTOPOSI, 1u) << "its place came back from \"Desktop Layout\" too";
  EXPECT_EQ(gAUTOPOSI[0].classId, kMon);
  // Nothing remembered: both files are deleted at exit.
  while (gWINDLIST) ZK_WIND_KILL(gWINDLIST);
  // Emptied only after the windows are gone, because each kill stores its layout again. With the
  // two counts at zero the exit step has nothing to write and removes the files.
  if (gAUTOROVI) MEM_DISPOSE_PTR(&gAUTOROVI);
  gNUMAUTOROVI = 0;
  gNUMAUTOPOSI = 0;
  _ZK_WIND_KILL_ALL();
  EXPECT_FALSE(std::filesystem::exists(File("Listview Layouts 2")));
  EXPECT_FALSE(std::filesystem::exists(File("Desktop Layout")));
}

TEST_F(WinMenuTest, ListLayoutRecordsThatDoNotFit) {
  // The columns and header fields describe the list that is built, the file field what is on disk.
  // A case differs from the matching one in one respect, so a wrong result points at one check.
  struct Case {
    const char* what;
    std::string file;
    u16 columns;
    bool header;
    bool applied;
  };
  // The widths 91 to 93 serve as markers: column 0 being 91 wide is taken as the sign that the
  // record was used.
  const std::vector<std::pair<u16, u16>> slots{{91, 0}, {92, 1}, {93, 2}};
  const Case cases[] = {
      {"matching", ListRecord(kMon, kList, 0, 3, slots), 3, true, true},
      {"format word 31: the file ignored whole",
       ListRecord(kMon, kList, 0, 3, slots, 31) + ListRecord(kMon, kList, 0, 3, slots), 3, true, false},
      {"column count changed", ListRecord(kMon, kList, 0, 3, slots), 4, true, false},
      {"no header", ListRecord(kMon, kList, 0, 3, slots), 3, false, false},
      {"column id 5000", ListRecord(kMon, kList, 0, 3, {{91, 0}, {92, 5000}, {93, 2}}), 3, true, false},
      {"another pane position", ListRecord(kMon, kList, 2, 3, slots), 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("Listview Layouts 2", c.file);
    _ZK_WIND_INIT();
    gColumns = c.columns;
    // Takes the place of the fixture's hook so that the header can be removed after the list is
    // built. The "no header" case depends on the layout being applied after the create message
    // returns; applied inside N_RV_INIT_NEW, the list would still have its header.
    gWind.onWind = [&](ZKWIND* win, i16 m) -> u32 {
      if (m != ZK_WMSG_CREATE) return 0;
      const Rect r{20, 10, 200, 300};
      ZK_ELEMENT_ADD(win, ZK_ELEM_PLACEHOLDER, kList, &r, 0, nullptr, 0);
      N_RowView* rv = N_RV_INIT_NEW(win, kList, 0, 0, 0, 0, 0, 0, gColumns, 0, nullptr, 0);
      if (!c.header) rv->headerHeight = 0;
      return 0;
    };
    ZKWIND* w = Monitor();
    ZK_WIND_SHOW(w);
    // Compares two truth values, so a record applied wrongly fails just as one wrongly left out.
    EXPECT_EQ(Rv(w)->columns[0].width == 91, c.applied);
    EXPECT_EQ(ZK_WIND_AUTOROVI_WAS_APPLIED(Rv(w)) != 0, c.applied);
    // The hook holds references to this turn of the loop, so it is taken away before the windows
    // are killed and the next case begins.
    gWind.onWind = nullptr;
    while (gWINDLIST) ZK_WIND_KILL(gWINDLIST);
  }
}

TEST_F(WinMenuTest, PaneChildrenKeepLayoutsByPanePosition) {
  // Two pane children of one kind, each with a list at the same index.
  gWind.onWind = [](ZKWIND* w, i16 m) -> u32 {
    // The host window of the pane is created through the same hook and must not get a list, hence
    // the test for the pane child flag.
    if (m != ZK_WMSG_CREATE || !(w->flags & ZK_WIND_PANE_CHILD)) return 0;
    const Rect r{20, 10, 200, 300};
    ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, kList, &r, 0, nullptr, 0);
    N_RV_INIT_NEW(w, kList, 0, 0, 0, 0, 0, 0, 3, 0, nullptr, 0);
    return 0;
  };
  // Builds the same host and pane twice, once to save and once to apply. Both children have class
  // kMon and a list at kList, which leaves the pane position as the only thing that tells their
  // records apart.
  auto build = [] {
    ZKWIND* w = Make(0, ZK_VIEW_FLAG_DOCUMENT);
    const Rect area{0, 0, 300, 400};
    ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, 5, &area, 0, nullptr, 0);
    ZK_PANE* p = ZK_PANE_NEW(w, 5, nullptr, ZK_PANE_ELEMENT_AREA | ZK_PANE_NO_TABS | ZK_PANE_KEEP_ALL);
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and does not compile in
    // a lambda that returns the pane.
    EXPECT_TRUE(ZK_PANE_ADD(p, PStr("A"), kMon, 0, 0, TestWindowHook, 0));
    EXPECT_TRUE(ZK_PANE_ADD(p, PStr("B"), kMon, 0, 0, TestWindowHook, 0));
    return p;
  };
  ZK_PANE* p = build();
  ASSERT_NE(p->entries[0].window, nullptr);
  ASSERT_NE(p->entries[1].window, nullptr);
  // Two different widths, so that records swapped between the children would show.
  Rv(p->entries[0].window)->columns[0].width = 71;
  Rv(p->entries[1].window)->columns[0].width = 72;
  for (u16 i = 0; i < 2; ++i) _ZK_WIND_AUTOROVI_SAVE(p->entries[i].window);
  ASSERT_EQ(gNUMAUTOROVI, 2u);
  // Positions in a pane count from 1: entry 0 is stored as 1 and entry 1 as 2. The value 0 stands
  // for a window outside a pane, as in the records the Monitor tests use.
  EXPECT_EQ(gAUTOROVI[0].panePosition, 1);
  EXPECT_EQ(gAUTOROVI[1].panePosition, 2);
  while (gWINDLIST) ZK_WIND_KILL(gWINDLIST);
  // The pointer is assigned again because the windows behind the old entries have just been
  // killed.
  p = build();
  for (u16 i = 0; i < 2; ++i) _ZK_WIND_AUTOROVI_APPLY(p->entries[i].window);
  EXPECT_EQ(Rv(p->entries[0].window)->columns[0].width, 71);
  EXPECT_EQ(Rv(p->entries[1].window)->columns[0].width, 72);
}

TEST_F(WinMenuTest, DesktopLayoutRecordsFromDisk) {
  struct Case {
    const char* what;
    u16 height, width;
    u8 titleLength;
    std::vector<i16> size;  // expected content width, height
  };
  // Measures the size a window with these view flags gets without a record; the 0 x 0 case has to
  // end with exactly this size.
  ZKWIND* probe = Make(0, ZK_VIEW_FLAG_DOCUMENT | ZK_VIEW_FLAG_GROW);
  i16 w0 = 0, h0 = 0;
  ZK_VIEW_GET_SIZE(probe->view, &w0, &h0);
  ZK_WIND_KILL(probe);
  const Rect d = ap.desktopRect;
  const Case cases[] = {
      {"0 x 0 keeps the size", 0, 0, 4, {w0, h0}},
      {"65535 x 65535 is cut to the desktop", 65535, 65535, 4, {i16(d.right - d.left), i16(d.bottom - d.top)}},
      {"length byte 200 reads as 63", 300, 400, 200, {400, 300}},
  };
  Beha()->windowFlags = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Found by title (view flag 0x4000): the stored title counts 63 characters.
    const std::string title = c.titleLength == 200 ? std::string(63, 'T') : "Deck";
    // The 40 extra characters show that the length byte ends the title: with length 4 only "Deck"
    // counts. In the case with length 200 the 63 T fill the field, and a match needs the length
    // cut to 63.
    Put("Desktop Layout", PosRecord(FOURCC("Desk"), 0x20, 100, 100, c.height, c.width, c.titleLength,
                                    title + std::string(40, 'x')));
    _ZK_WIND_INIT();
    ASSERT_EQ(gNUMAUTOPOSI, 1u);
    ZKWIND* w = Make(0, ZK_VIEW_FLAG_DOCUMENT | ZK_VIEW_FLAG_GROW | 0x4000, FOURCC("Desk"));
    ZK_WIND_SET_PROPERTY(w, 11, 0, const_cast<u8*>(PStr(title.c_str()).buf));
    ZK_WIND_SHOW(w);
    i16 cw = 0, ch = 0;
    ZK_VIEW_GET_SIZE(w->view, &cw, &ch);
    // Width comes first here, height first in the record: the stored 300, 400 is expected as 400,
    // 300.
    EXPECT_EQ((std::vector<i16>{cw, ch}), c.size);
    ZK_VIEW_SET_SIZE(w->view, w0, h0, 0);
    gWind.onWind = nullptr;
    // Bit 8 is the positions-fixed switch that command 10 turns on in SwitchesAndRememberCommands.
    // It is set for the kill only, and the next case starts without it.
    Beha()->windowFlags = 4 | 8;  // killed without remembering
    ZK_WIND_KILL(w);
    Beha()->windowFlags = 4;
  }
}

TEST_F(WinMenuTest, RememberAllStoresTheActiveWindowLast) {
  // Windows of one class share a single record here, so each store replaces the one before and the
  // last one decides what is kept.
  ZKWIND* a = Make(0, ZK_VIEW_FLAG_DOCUMENT, FOURCC("Same"));
  ZKWIND* b = Make(0, ZK_VIEW_FLAG_DOCUMENT, FOURCC("Same"));
  ZK_WIND_SHOW(a);
  ZK_WIND_SHOW(b);
  ZK_VIEW_SET_POS_EXTENDED(a->view, 300, 200, 1);
  ZK_VIEW_SET_POS_EXTENDED(b->view, 500, 400, 1);
  // Both windows get their turn in front. With one turn only, a plain walk through the window list
  // could give the right answer by chance.
  for (ZKWIND* front : {a, b}) {
    ZK_WIND_SELECT(front);
    ASSERT_TRUE(ZK_VIEW_IS_ACTIVE(front->view));
    ZK_WIND_AUTOPOSI_REMEMBER_ALL();
    ASSERT_EQ(gNUMAUTOPOSI, 1u);
    i16 h = 0, v = 0;
    // The expected place is read from the view, so the check holds even if the window does not
    // stand exactly where it was sent.
    ZK_VIEW_GET_POS(front->view, &h, &v);
    EXPECT_EQ(gAUTOPOSI[0].left, h);
    EXPECT_EQ(gAUTOPOSI[0].top, v);
  }
}

TEST_F(WinMenuTest, MenuListsWindowsInTwoGroups) {
  LoadBar();
  ZKWIND* pal = Make(0, ZK_VIEW_FLAG_PALETTE);
  ZK_WIND_SET_PROPERTY(pal, 11, 0, const_cast<u8*>(PStr("Tools").buf));
  ZK_WIND_SHOW(pal);
  ZKWIND* hiddenPal = Make(0, ZK_VIEW_FLAG_PALETTE);
  ZK_WIND_SET_PROPERTY(hiddenPal, 11, 0, const_cast<u8*>(PStr("Colours").buf));
  std::vector<ZKWIND*> docs;
  // Doc 2 gets no size hook, to show that the hook matters for arranging but not for being listed
  // or for the command keys.
  for (int i = 1; i <= 10; ++i) docs.push_back(Doc(("Doc " + std::to_string(i)).c_str(), i != 2));
  ZK_WIND_HIDE(docs[3]);
  ZKWIND* dash = Doc("Secret");
  // A menu name that begins with "-" keeps the window out of the menu, while any other menu name,
  // as on the next window, replaces the title there.
  STR_COPY(dash->menuName, PStr("-hidden"));
  ZKWIND* named = Doc("Long title");
  STR_COPY(named->menuName, PStr("Short"));
  ZKWIND* untitled = Make(0, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_SELECT(docs[9]);

  _ZK_WIND_SETUP_WINDOWMENU();
  // Item 1 is not part of this list. The palettes are therefore items 3 and 4, the second
  // separator is 5 and the documents begin at 6. The hidden palette is listed as well, only
  // without a check mark.
  std::vector<std::string> want{"-", "Tools", "Colours", "-"};
  for (int i = 1; i <= 10; ++i) want.push_back("Doc " + std::to_string(i));
  want.push_back("Short");
  EXPECT_EQ(Items(), want);
  EXPECT_EQ(ItemOf(untitled), 0);
  EXPECT_EQ(ItemOf(dash), 0);
  EXPECT_EQ(ItemOf(pal), 3);
  EXPECT_EQ(ItemOf(docs[0]), 6);
  EXPECT_EQ(ZK_MENU_GET_ITEM_STYLE(Menu(), 3), 4) << "the front palette";
  EXPECT_EQ(ZK_MENU_GET_ITEM_STYLE(Menu(), ItemOf(docs[9])), 4) << "the front document window";
  EXPECT_EQ(ZK_MENU_GET_ITEM_STYLE(Menu(), ItemOf(docs[8])), 0);
  EXPECT_TRUE(Menu()->items[ItemOf(pal) - 1].flags & ZK_MENU_ITEM_CHECKED);
  EXPECT_FALSE(Menu()->items[ItemOf(hiddenPal) - 1].flags & ZK_MENU_ITEM_CHECKED);
  EXPECT_FALSE(Menu()->items[ItemOf(docs[3]) - 1].flags & ZK_MENU_ITEM_CHECKED);
  EXPECT_TRUE(Menu()->items[ItemOf(docs[4]) - 1].flags & ZK_MENU_ITEM_CHECKED);
  // Keys 1-9 for the first nine document windows, one without size hook included.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Menu()->items[ItemOf(docs[size_t(i)]) - 1].commandKey, u16('1' + i));
  // The tenth document window gets no key, since the keys end at 9.
  EXPECT_EQ(Menu()->items[ItemOf(docs[9]) - 1].commandKey, 0);
  EXPECT_TRUE(ZK_MENU_GET_ITEM_ENABLE(Menu(), 1));
  EXPECT_EQ(gWINDLISTTOOLS, 1);

  // Option alone lets the "-" windows in, under their title.
  gMACOS->modifiers = PLAT_MOD_OPTION;
  _ZK_WIND_SETUP_WINDOWMENU();
  gMACOS->modifiers = 0;
  EXPECT_NE(ItemOf(dash), 0);
  EXPECT_EQ(Text(Menu(), ItemOf(dash)), "Secret");
  // Option with Shift is not Option alone.
  gMACOS->modifiers = PLAT_MOD_OPTION | PLAT_MOD_SHIFT;
  _ZK_WIND_SETUP_WINDOWMENU();
  gMACOS->modifiers = 0;
  EXPECT_EQ(ItemOf(dash), 0);

  // Without document windows the tools are off.
  while (gWINDLIST) ZK_WIND_KILL(gWINDLIST);
  _ZK_WIND_SETUP_WINDOWMENU();
  // Both separators go too, so only Window Tools remains, and it is disabled.
  EXPECT_EQ(ZK_MENU_COUNT_ITEMS(Menu()), 1);
  EXPECT_EQ(gWINDLISTTOOLS, 0);
  EXPECT_FALSE(ZK_MENU_GET_ITEM_ENABLE(Menu(), 1));
}

TEST_F(WinMenuTest, ChoosingAWindow) {
  LoadBar();
  ZKWIND* a = Doc("A");
  ZKWIND* b = Doc("B");
  ZKWIND* bar = Make(0, ZK_VIEW_FLAG_TOOLBAR_TOP);
  ZK_WIND_SET_PROPERTY(bar, 11, 0, const_cast<u8*>(PStr("Bar").buf));
  ZK_WIND_SHOW(bar);
  ZK_WIND_HIDE(a);
  // Looks the item up after the set-up, because hiding, showing or killing windows can change the
  // menu between two choices.
  auto choose = [](ZKWIND* w) {
    _ZK_WIND_SETUP_WINDOWMENU();
    _ZK_WIND_HANDLE_WINDOWMENU(2005, ItemOf(w));
  };
  choose(a);
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(a->view)) << "a hidden window is shown";
  ZK_WIND_SELECT(b);
  choose(a);
  EXPECT_EQ(ZK_WIND_GET_TOP_WINDOW(), a) << "a visible window behind is brought to front";
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(b->view));
  choose(a);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(a->view)) << "the front window is hidden";
  choose(bar);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(bar->view)) << "a visible toolbar is hidden";
  // A window killed after the set-up is not followed.
  _ZK_WIND_SETUP_WINDOWMENU();
  // Kept from before the kill, so that the handler is given an item whose window no longer exists.
  // This call and the one with item 99, which is not in the menu, only have to return.
  const u16 item = ItemOf(b);
  ZK_WIND_KILL(b);
  _ZK_WIND_HANDLE_WINDOWMENU(2005, item);
  _ZK_WIND_HANDLE_WINDOWMENU(2005, 99);
}

TEST_F(WinMenuTest, ScriptedMenuChoicesFromTheMenuBar) {
  LoadBar();
  ZKWIND* a = Doc("A");
  ZKWIND* b = Doc("B");
  ASSERT_EQ(ZK_WIND_GET_TOP_WINDOW(), b);
  // The list is built as the menu opens: item 3 is A (after item 1 and a separator).
  MoveOnto(0, 3, [] { Queue(PLAT_EV_MOUSE_UP, ItemPoint(0, 3)); });
  // The moves are scripted before this call, because the choice has already been made when Press
  // returns.
  Press(Title(2005));
  EXPECT_EQ(ItemOf(a), 3);
  EXPECT_EQ(ZK_WIND_GET_TOP_WINDOW(), a);
  // Window Tools, Stacked.
  MoveOnto(0, 1);
  MoveOnto(1, 3);
  ReleaseOn(1, 3);
  Press(Title(2005));
  const Rect u = ap.screenRect;
  EXPECT_EQ(Frame(a).top, u.top);
  EXPECT_EQ(Frame(b).top, u.top + (u.bottom - u.top) / 2);
  EXPECT_EQ(Frame(a).right - Frame(a).left, u.right - u.left);
}

TEST_F(WinMenuTest, GridStackedAndSideBySide) {
  LoadBar();
  const Rect u = ap.screenRect;
  const i32 uw = u.right - u.left, uh = u.bottom - u.top;
  struct Case {
    int n;
    int rows, cols;
  };
  // The four cases fit rows as the square root of n rounded up, and columns as n divided by rows,
  // also rounded up: 5 windows give 3 rows and 5 / 3, so 2 columns.
  for (const Case& c : {Case{1, 1, 1}, Case{2, 2, 1}, Case{3, 2, 2}, Case{5, 3, 2}}) {
    SCOPED_TRACE(c.n);
    std::vector<ZKWIND*> ws;
    for (int i = 0; i < c.n; ++i) ws.push_back(Doc(("W" + std::to_string(i)).c_str()));
    ZKWIND* still = Doc("No hook", false);
    const Rect before = Frame(still);
    Tool(2);
    // Whole-number division: the pixels left over stay unused at the right and bottom edges. Cells
    // fill row by row in order of creation, so with 2 columns window 4 stands in row 2, column 0.
    const i32 cw = uw / c.cols, ch = uh / c.rows;
    for (int i = 0; i < c.n; ++i) {
      const Rect f = Frame(ws[size_t(i)]);
      EXPECT_EQ(f.left, u.left + (i % c.cols) * cw) << i;
      EXPECT_EQ(f.top, u.top + (i / c.cols) * ch) << i;
      EXPECT_EQ(f.right - f.left, cw) << i;
      EXPECT_EQ(f.bottom - f.top, ch) << i;
    }
    const Rect after = Frame(still);
    EXPECT_EQ(std::vector<i16>({before.top, before.left, before.bottom, before.right}),
              std::vector<i16>({after.top, after.left, after.bottom, after.right}))
        << "no size hook: never moved";
    EXPECT_NE(ItemOf(still), 0) << "but listed";
    EXPECT_EQ(_ZK_WIND_ARRANGE_COMMAND(), 2);
    // Stacked gives each window the full width and 1/n of the height; command 4 below does the
    // same with the two directions exchanged.
    Tool(3);
    for (int i = 0; i < c.n; ++i) {
      const Rect f = Frame(ws[size_t(i)]);
      EXPECT_EQ(f.top, u.top + i * (uh / c.n));
      EXPECT_EQ(f.right - f.left, uw);
    }
    Tool(4);
    for (int i = 0; i < c.n; ++i) {
      const Rect f = Frame(ws[size_t(i)]);
      EXPECT_EQ(f.left, u.left + i * (uw / c.n));
      EXPECT_EQ(f.bottom - f.top, uh);
    }
    // Check marks are brought up to date by the set-up, so it runs again after the last command.
    // Index 3 in the array is command 4.
    _ZK_WIND_SETUP_WINDOWMENU();
    EXPECT_TRUE(Tools()->items[3].flags & ZK_MENU_ITEM_CHECKED) << "the command chosen last is checked";
    EXPECT_FALSE(Tools()->items[1].flags & ZK_MENU_ITEM_CHECKED);
    while (gWINDLIST) ZK_WIND_KILL(gWINDLIST);
  }
}

TEST_F(WinMenuTest, GridStaysOnTheMainScreen) {
  Screens({{1280, 1024, 32}, {1920, 1080, 32}});
  LoadBar();
  std::vector<ZKWIND*> ws;
  for (int i = 0; i < 3; ++i) ws.push_back(Doc(("W" + std::to_string(i)).c_str()));
  Tool(2);
  // Read after Screens has changed the display layout. Three windows make two rows of two, so
  // window 2 opens the second row.
  const Rect u = ap.screenRect;
  for (ZKWIND* w : ws) {
    const Rect f = Frame(w);
    EXPECT_GE(f.left, u.left);
    EXPECT_LE(f.right, u.right);
    EXPECT_LE(f.bottom, u.bottom);
  }
  EXPECT_EQ(Frame(ws[2]).left, u.left) << "the second row starts at the usable left";
}

TEST_F(WinMenuTest, ManyWindowsOnASmallScreen) {
  Screens({{640, 480, 32}});
  LoadBar();
  std::vector<ZKWIND*> ws;
  for (int i = 0; i < 20; ++i) ws.push_back(Doc(("W" + std::to_string(i)).c_str()));
  // Twenty stacked frames on 480 lines leave at most 24 lines each, and side by side at most 32
  // columns of 640. The insets come off that as well, and the content must still be at least one
  // pixel each way.
  for (u16 command : {3, 2, 4}) {
    Tool(command);
    for (ZKWIND* w : ws) {
      i16 cw = 0, ch = 0;
      ZK_VIEW_GET_SIZE(w->view, &cw, &ch);
      EXPECT_GE(cw, 1);
      EXPECT_GE(ch, 1);
    }
  }
}

TEST_F(WinMenuTest, CascadeKeepsTheFrontWindowOnTop) {
  LoadBar();
  ZKWIND* a = Doc("A");
  ZKWIND* b = Doc("B");
  ZKWIND* c = Doc("C");
  // Brings the oldest window to the front, so the order of the cascade differs from the order of
  // creation: B, C, then A.
  ZK_WIND_SELECT(a);
  Tool(1);
  EXPECT_EQ(ZK_WIND_GET_TOP_WINDOW(), a);
  const i16* in = b->view->insets;
  // Each frame one frame-width and one title bar further, the front one last.
  EXPECT_EQ(Frame(b).left, ap.screenRect.left);
  EXPECT_EQ(Frame(b).top, ap.screenRect.top);
  EXPECT_EQ(Frame(c).left, ap.screenRect.left + in[0]);
  EXPECT_EQ(Frame(a).top, ap.screenRect.top + 2 * in[1]);
}

TEST_F(WinMenuTest, SwitchesAndRememberCommands) {
  LoadBar();
  Doc("A");
  Beha()->windowFlags = 0;
  _ZK_WIND_SETUP_WINDOWMENU();
  EXPECT_FALSE(ZK_MENU_GET_ITEM_ENABLE(Tools(), 11));
  EXPECT_FALSE(ZK_MENU_GET_ITEM_ENABLE(Tools(), 12));
  EXPECT_TRUE(Tools()->items[3].flags & ZK_MENU_ITEM_CHECKED) << "side by side is the default";
  Tool(5);
  // The mask 9 picks bit 1, automatic arranging, and bit 8, positions fixed. The commands take the
  // pair from 0 to 1, 8, 1 and 8 again, so the two are not on together.
  EXPECT_EQ(Beha()->windowFlags & 9, 1u);
  Tool(10);
  EXPECT_EQ(Beha()->windowFlags & 9, 8u) << "positions fixed turns arranging off";
  Tool(5);
  EXPECT_EQ(Beha()->windowFlags & 9, 1u) << "arranging turns positions fixed off";
  Tool(10);
  _ZK_WIND_SETUP_WINDOWMENU();
  EXPECT_TRUE(ZK_MENU_GET_ITEM_ENABLE(Tools(), 11));
  EXPECT_TRUE(ZK_MENU_GET_ITEM_ENABLE(Tools(), 12));
  EXPECT_TRUE(Tools()->items[9].flags & ZK_MENU_ITEM_CHECKED);
  EXPECT_FALSE(Tools()->items[4].flags & ZK_MENU_ITEM_CHECKED);
  // Remembering works on request even while positions are fixed, which is when this item is
  // enabled.
  Tool(12);
  EXPECT_EQ(gNUMAUTOPOSI, 1u);
  // Numbers that stand for no command; the calls only have to return without harm.
  for (u16 nothing : {0, 6, 9, 13, 500}) Tool(nothing);
}

TEST_F(WinMenuTest, PreviousAndNextWrap) {
  LoadBar();
  ZKWIND* a = Doc("A");
  ZKWIND* b = Doc("B");
  ZKWIND* c = Doc("C");
  ZKWIND* hidden = Doc("H");
  ZK_WIND_HIDE(hidden);
  struct Case {
    ZKWIND* front;
    u16 command;
    ZKWIND* then;
  };
  // The order is A, B, C. Stepping back from A wraps to C and forward from C wraps to A, so the
  // hidden fourth window is passed over in both directions.
  for (const Case& k : {Case{a, 7, c}, Case{c, 8, a}, Case{b, 7, a}, Case{b, 8, c}}) {
    ZK_WIND_SELECT(k.front);
    Tool(k.command);
    EXPECT_EQ(ZK_WIND_GET_TOP_WINDOW(), k.then);
  }
}

TEST_F(WinMenuTest, AutomaticArrangingAfterShowAndHide) {
  LoadBar();
  Beha()->windowFlags = 1;
  ZKWIND* a = Doc("A");
  // Created but not shown, so A still has the full width in the first check.
  ZKWIND* b = Make(0, ZK_VIEW_FLAG_DOCUMENT | ZK_VIEW_FLAG_GROW);
  ZK_WIND_SET_PROPERTY(b, 11, 0, const_cast<u8*>(PStr("B").buf));
  b->sizeHook = SizeHook;
  const Rect u = ap.screenRect;
  EXPECT_EQ(Frame(a).right - Frame(a).left, u.right - u.left);
  ZK_WIND_SHOW(b);
  EXPECT_EQ(Frame(a).right - Frame(a).left, (u.right - u.left) / 2);
  EXPECT_EQ(Frame(b).left, u.left + (u.right - u.left) / 2);
  ZK_WIND_HIDE(b);
  EXPECT_EQ(Frame(a).right - Frame(a).left, u.right - u.left) << "side by side again, alone";
  // Showing the window that already holds the focus arranges too.
  ZK_VIEW_SET_POS_EXTENDED(a->view, 300, 300, 1);
  ASSERT_EQ(ZK_WIND_GETFOCUS(nullptr), a);
  ZK_WIND_SHOW(a);
  EXPECT_EQ(Frame(a).left, u.left);
  // Arranging off: a show leaves the others where they are.
  Beha()->windowFlags = 0;
  // With the switch off A keeps the full width; had the show arranged the windows, it would be
  // half as wide.
  ZK_WIND_SHOW(b);
  EXPECT_EQ(Frame(a).right - Frame(a).left, u.right - u.left);
}

}  // namespace
}  // namespace zktest
