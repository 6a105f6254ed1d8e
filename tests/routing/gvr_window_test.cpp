// "Router Status" on the headless window manager: the row texts of levels,
// sources and destinations, the rates after a second of the fake clock, the
// button that sets a crosspoint from the three number fields, rows that
// cannot be deleted, and a picture of the window.
#include <filesystem>

#include "core/num/num.h"
#include "core/str/str.h"
#include "gui/gdi/gdi.h"
#include "gui/view/view.h"
#include "gui/tn/tn.h"
#include "gui/tv/tv.h"
#include "routing/gvr_fixture.h"

namespace gvrtest {
namespace {

// Asks the monitor for a cell's text directly, without drawing it. Str255 carries its length in
// byte 0, so the characters start at s + 1.
std::string Cell(N_TreeItem* item, u16 column) {
  Str255 s{};
  _GVR_ROUTER_MONITOR_CELL(item, column, s);
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}
// Expected byte texts come from the shared formatter, so the rate checks pin the number and not
// its wording.
std::string Bytes(u64 n) {
  Str255 s{};
  BYTECOUNT_TO_STRING(n, s);
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}
// Searches both port lists of every level and returns null for a socket that has no port. Most
// callers dereference the result at once, so they must pass a registered socket.
GVR_PORT* PortOf(GVR_SOCKET* s) {
  for (GVR_LEVEL* l = GVR_ROUTER_GET(nullptr)->levels; l; l = l->next)
    for (GVR_PORT* list : {l->sources, l->destinations})
      for (GVR_PORT* p = list; p; p = p->next)
        if (p->socket == s) return p;
  return nullptr;
}

// Starts each test with two sources and three destinations on level 3, where only a feeds x and z
// is in overflow.
class GvrWindowTest : public GvrTest {
 protected:
  GVR_SOCKET *a = nullptr, *b = nullptr, *x = nullptr, *y = nullptr, *z = nullptr;
  ZKWIND* w = nullptr;
  N_TreeView* tree = nullptr;
  void SetUp() override {
    GvrTest::SetUp();
    w = Router()->window;
    ASSERT_NE(w, nullptr);
    ZK_WIND_SHOW(w);
    tree = Router()->tree;
    ASSERT_NE(tree, nullptr);
    // Registration order matters: ports take the lowest free number per direction, so a and b
    // become 1 and 2, and x, y and z become 1, 2 and 3. The row texts below rely on this.
    a = Out("Capture Left");
    b = Out("Capture Right");
    Describe(a);
    x = In("Recorder");
    y = In("Monitor");
    z = In("Meter", FOURCC("radi"), GVR_FLAG_OVERFLOW_CAPABLE);
    ASSERT_TRUE(Connect(a, x));
    GVR_SOCKET_SET_PROPERTY(z, 4, 1, nullptr);
  }
  // Sends the idle message straight to the window's hook, so a test decides when the pending
  // change flags are consumed.
  void Idle() { _GVR_ROUTER_MONITOR_HOOK(w, ZK_WMSG_IDLE, 0, 0, nullptr, nullptr, uintptr_t(Router())); }
};

TEST_F(GvrWindowTest, RowsShowPortsConnectionsAndRates) {
  EXPECT_EQ(w->classId, GVR_STATUS_CLASS);
  // All the fixture's sockets share one level, so the head of the list is the level of a.
  GVR_LEVEL* level = PortOf(a) ? Router()->levels : nullptr;
  ASSERT_NE(level, nullptr);
  // rfind with position 0 returns 0 only if the text starts with the prefix; the level's name
  // after the quote is left open.
  EXPECT_EQ(Cell(level->row, 0).rfind(" Level 3 \"", 0), 0u) << Cell(level->row, 0);
  EXPECT_EQ(Cell(level->sourcesFolder, 0), "Sources");
  EXPECT_EQ(Cell(level->destinationsFolder, 0), "Destinations");
  struct Row {
    GVR_SOCKET* socket;
    std::string name, connected;
  };
  // The trailing spaces in the destination texts are part of what the monitor returns, and the
  // comparison is exact.
  const Row rows[] = {
      {a, "001 \"Capture Left\"", "[USED]"},
      {b, "002 \"Capture Right\"", ""},
      {x, "001 \"Recorder\" ", "001 => \"Capture Left\" "},
      {y, "002 \"Monitor\" ", "[OFF]"},
      {z, "003 \"Meter\" ", "[OVERFLOW][OFF]"},
  };
  for (const Row& r : rows) {
    N_TreeItem* item = PortOf(r.socket)->item;
    EXPECT_EQ(Cell(item, 0), r.name);
    EXPECT_EQ(Cell(item, 1), r.connected) << r.name;
  }
  Str255 described{};
  DEF_DATADESCRIPTION_TOSTRING(&a->dataDesc, described);
  EXPECT_EQ(Cell(PortOf(a)->item, 2), std::string(reinterpret_cast<const char*>(described + 1), described[0]));

  // A second of the fake clock turns the bytes pushed into the rate.
  Idle();
  Push(a, std::string(1500, 'x'));
  // The transmitted count rises only when an entry leaves the queue, so the drain has to come
  // before the second ends.
  Drain();
  EXPECT_EQ(int(Router()->ratesChanged), 0);
  Frames(25);
  EXPECT_EQ(int(Router()->ratesChanged), 1);
  N_TreeItem* item = PortOf(a)->item;
  EXPECT_EQ(Cell(item, 3), Bytes(1500));
  // Column 4 is the rate of column 3 times eight: 1500 * 8 = 12000.
  EXPECT_EQ(Cell(item, 4), Bytes(12000));
  EXPECT_EQ(Cell(item, 5), Bytes(1500));
  EXPECT_EQ(Cell(item, 6), Bytes(1500));
  Idle();
  EXPECT_EQ(int(Router()->ratesChanged), 0);
  Frames(25);  // a quiet second
  EXPECT_EQ(Cell(item, 3), Bytes(0));
}

TEST_F(GvrWindowTest, TheSetButtonConnectsByTheNumbersInTheFields) {
  ZK_WIND_SELECT(w);
  struct Field {
    u16 index;
    f64 value;
  };
  // Fields 2, 3 and 4 hold level, destination and source, here 3, 2 and 2.
  for (const Field& f : {Field{2, 3}, Field{3, f64(Port(y))}, Field{4, f64(Port(b))}}) {
    N_TextField* t = N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, f.index));
    ASSERT_NE(t, nullptr);
    N_TN_SETVAL(t, f.value);
  }
  rec.Clear();
  Click(Centre(w, 5));
  u16 source = 0;
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(nullptr, &source, Port(y), 3), b);
  EXPECT_EQ(source, Port(b));
  // y had no source before, so the change raises a connect event alone, with no disconnect ahead
  // of it.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"E1 Capture Right Monitor"}));
  EXPECT_EQ(Cell(PortOf(y)->item, 1), "002 => \"Capture Right\" ");
  // Source 0 clears it.
  N_TN_SETVAL(N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, 4)), 0);
  // The level and destination fields keep their values from the first click, so only the source
  // differs.
  Click(Centre(w, 5));
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(nullptr, nullptr, Port(y), 3), nullptr);
}

TEST_F(GvrWindowTest, RowsCannotBeDeletedAndThePictureShowsThem) {
  N_TreeItem* row = PortOf(x)->item;
  ASSERT_NE(row, nullptr);
  // The callback has to answer 2 to both messages, and the port must still hold the same row
  // afterwards.
  for (u16 message : {8, 20})
    EXPECT_EQ(tree->callback(tree, message, row, row->userPointer, nullptr, nullptr, nullptr, tree->refcon), 2u);
  EXPECT_EQ(PortOf(x)->item, row);
  // Structure changes rebuild the tree at the next idle frame.
  GVR_SOCKET* video = Out("Camera", FOURCC("dv25"));
  Describe(video);
  ASSERT_TRUE(Connect(video, In("Deck", FOURCC("dv25"))));
  EXPECT_EQ(Router()->structureChanged, 1);
  Push(a, std::string(48000, 'x'));
  Drain();
  Frames(25);
  Idle();
  EXPECT_EQ(Router()->structureChanged, 0);
  u32 shown = tree->shownCount;
  // Each level takes three rows, its own and two folders, so 2 * 3 + 7 = 13. The ports are the
  // fixture's five plus Camera and Deck.
  EXPECT_EQ(shown, 2u * 3 + 7);  // two levels with their folders, seven ports
  ZK_WIND_REFRESH(w);
  // The picture goes beside the test binary, whatever the working directory is.
  const std::string path =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "router_status.png").string();
  EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, path.c_str()));
}

TEST_F(GvrWindowTest, TheCloseBoxHidesTheWindowAndTheRouterKeepsIt) {
  ASSERT_NE(w->view, nullptr);
  EXPECT_TRUE(w->view->flags & ZK_VIEW_FLAG_CLOSE);
  // The close below hits whichever visible window is topmost, so w has to be in front first.
  ZK_WIND_SELECT(w);
  // Close (the box, or the File menu's Close on the front window).
  ZK_WIND_HIT_CLOSEBOX(ZK_WIND_GET_TOP_MOST_VISIBLE_BY_ID(0, 0, 0));
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(w->view));
  ASSERT_EQ(Router()->window, w);
  ASSERT_NE(Router()->tree, nullptr);
  ZK_WIND_SHOW(w);
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(w->view));
  // The row can still be read after hiding and showing, with the crosspoint intact.
  EXPECT_EQ(Cell(PortOf(x)->item, 1), "001 => \"Capture Left\" ");
}

TEST_F(GvrWindowTest, CellTextsStopShortOfTheNextColumn) {
  ZKGDI* g = ZK_WIND_GET_GDI(w);
  ASSERT_NE(g, nullptr);
  // Measures with the window's own graphics context, the one the fitting gets, so the limits hold
  // for any font.
  auto width = [&](const std::string& t) {
    Str255 s{};
    STR_COPY(s, PStr(t.c_str()));
    return GDI_GET_TEXT_WIDTH(g, s);
  };
  const std::string longText = "Uncompressed Audio [48000 Hz, 2 ch, 16 bit]";
  struct Case {
    const char* what;
    std::string text;
    i32 width;
    bool cut;
  } cases[] = {
      {"a text that fits", "[USED]", 92, false},
      {"a text exactly as wide", "[USED]", width("[USED]"), false},
      {"a long description", longText, 92, true},
      {"a column too narrow for any of it", longText, width("...") - 1, true},
  };
  for (const Case& k : cases) {
    // The fitting shortens the string in place, so each case starts from a fresh copy.
    Str255 s{};
    STR_COPY(s, PStr(k.text.c_str()));
    _GVR_ROUTER_MONITOR_FIT(g, s, k.width);
    const std::string out(reinterpret_cast<const char*>(s + 1), s[0]);
    EXPECT_LE(GDI_GET_TEXT_WIDTH(g, s), k.width) << k.what;
    if (!k.cut) {
      EXPECT_EQ(out, k.text) << k.what;
    } else if (!out.empty()) {
      // Stops here if the text is shorter than the dots, because out.size() - 3 would wrap around
      // and substr would throw.
      ASSERT_GE(out.size(), 3u) << k.what;
      EXPECT_EQ(out.substr(out.size() - 3), "...") << k.what;
      // What precedes the dots must be an unchanged head of the text. For a result of "Unc..." the
      // size is 6, so the head is 6 - 3 = 3 characters, and the next check tries 6 - 2 = 4.
      EXPECT_EQ(k.text.rfind(out.substr(0, out.size() - 3), 0), 0u) << k.what;
      // The longest head that fits: one more character would not.
      EXPECT_GT(width(k.text.substr(0, out.size() - 2) + "..."), k.width) << k.what;
    }
  }
  // The loop accepts an empty result without asking whether it was due; this pins that a column
  // narrower than the dots leaves nothing at all.
  Str255 narrow{};
  STR_COPY(narrow, PStr(longText.c_str()));
  _GVR_ROUTER_MONITOR_FIT(g, narrow, width("...") - 1);
  EXPECT_EQ(narrow[0], 0) << "nothing fits";
}

}  // namespace
}  // namespace gvrtest
