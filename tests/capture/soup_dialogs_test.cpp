// The Soup settings dialog, its preset trees and the two preset editors on
// the headless window manager, over the KONA back-end of the simulated card
// kit and a few test back-ends: the track cells and their popups, the
// editors' fields in and out, the settings block written on OK only, the
// read-only view, and pictures of the three dialogs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "capture/kona/kona.h"
#include "capture/qlxsoup/qlxsoup.h"
#include "capture/soup/dialogs.h"
#include "capture/soup/internal.h"
#include "capture/tspl/tspl.h"
#include "core/str/str.h"
#include "core/time/time.h"
#include "core/tools/tools.h"
#include "gui/menu_fixture.h"
#include "gui/te/te.h"
#include "media/qtexport/qtexport.h"
#include "platform/canvas/canvas.h"
#include "platform/fs/fs.h"
#include "platform/movie/movie.h"
#include "platform/screen/screen.h"
#include "player/qlx/qlx.h"
#include "routing/gvr/gvr.h"
#include "settings_beside.h"
#include "support/temp_tree.h"

namespace {

// Turns a length-prefixed string into a std::string: byte 0 holds the length and the text starts
// at byte 1, so the bytes 3, 'A', 'i', 'r' give "Air" and a zero first byte gives "".
std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Both names have to match the channel names the card back-end registers, as Find compares the
// whole text. The expected popup and cell texts below are built from them by adding a suffix.
const std::string kFs1 = "KONA 3 - Board 1 - Frame Store 1";
const std::string kFs2 = "KONA 3 - Board 1 - Frame Store 2";

// The editors and the settings dialog run their own loop and return once they are closed. A test
// therefore queues its steps first, with Then, Step or ClickOn, and calls the function that opens
// the dialog last; the steps run inside that call. This is also why the steps may capture the
// test's locals by reference.
class SoupDialogs : public zktest::MenuTest {
 protected:
  // The order matters: the settings folder, the simulated board and the reduced back-end table
  // have to be in place before SOUP_INIT, which builds the registry that Find walks. Moving
  // SOUP_INIT up would let it work with the process's own settings and every back-end in the
  // table.
  void SetUp() override {
    MenuTest::SetUp();
    widgets.Install();
    ASSERT_EQ(QT_EXPORT_INSTALL(), 1);
    // The application name decides the folder that Stored reads, "Soup Dialogs Settings/", so the
    // two must be changed together.
    settings.Use(tree.str(), "Soup Dialogs");
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    KONA_SIM_CONFIG c;
    c.boards = {{BOARD_ID_KONA3}};
    KONA_SIM_CONFIGURE(c);
    KONA_SIM_USE_STEPPER(true);
    // The table is global and the loop below writes into it, so the copy has to be taken before
    // the loop. TearDown puts it back; otherwise tests run later in this process would find the
    // other back-ends without their register function.
    std::memcpy(savedSlots, gSOUP_API_SLOTS, sizeof savedSlots);
    // With the other register functions gone, SOUP_INIT brings up the KONA back-end alone. The
    // exact popup lists in the tests depend on that; a test that wants another back-end adds it
    // with _SOUP_API_ADD.
    for (_SOUP_API_SLOT_& s : gSOUP_API_SLOTS)
      if (s.disableBit != SOUP_DISABLE_KONA) s.registerApi = nullptr;
    savedFormat = SMPTE_GET_FORMAT();
    ASSERT_EQ(SOUP_INIT(nullptr), 1);
    _TSPL_RESET();
    // The framework's id counter starts at 0 in a test process; 0 names no
    // preset.
    GET_UID();
  }
  // Modifiers, house format, back-end table and application settings are process-wide and are
  // changed by the fixture or its tests. They are put back here rather than at the end of a test
  // because a failing ASSERT leaves the test body early, while TearDown still runs. The registry
  // is reset before the saved table returns, and the settings are restored after the file table is
  // closed.
  void TearDown() override {
    gMACOS->modifiers = 0;
    SMPTE_SET_FORMAT(savedFormat);
    _SOUP_RESET();
    _AJA_CNTRL_RESET();
    _TSPL_RESET();
    std::memcpy(gSOUP_API_SLOTS, savedSlots, sizeof savedSlots);
    pfs::CloseTable();
    settings.Restore();
    MOVIE_COMPONENT_UNREGISTER_ALL();
    MenuTest::TearDown();
    widgets.Restore();
  }

  // Walks the channels of each back-end in turn and returns the first match, or null. The name
  // alone is not enough: "KONA 3 - Board 1 - Frame Store 1" is looked up below as a video, audio,
  // timecode and playout channel, which differ in kind.
  static _SOUP_CHANNEL_* Find(const std::string& name, u32 kind) {
    for (_SOUP_API_* a = gSOUP->apis; a; a = a->next)
      for (_SOUP_CHANNEL_* c = a->channels; c; c = c->next)
        if (S(c->name) == name && c->kind == kind) return c;
    return nullptr;
  }
  // Takes the next slot of the preset and clears it, so a track made without a channel or profile
  // has ids that name nothing and no settings. The order of calls fixes the row numbers used with
  // Cell and Menu: the first track is row 0. The result points into the preset's own array, so
  // later moves of slots change what it refers to.
  static _SOUP_TRACK_CONFIG_* Track(_SOUP_PRESET_* p, u32 kind, const _SOUP_CHANNEL_* c = nullptr,
                                    const _SOUP_CHANNEL_PROFILE_* profile = nullptr) {
    _SOUP_TRACK_CONFIG_* t = &p->tracks[p->trackCount++];
    std::memset(t, 0, sizeof *t);
    t->kind = kind;
    if (c) t->channel = c->id;
    if (profile) t->profile = profile->id;
    return t;
  }
  static std::string Cell(const _SOUP_PRESET_* p, u32 row, u16 column, u32 mode = 0, u8* dimmed = nullptr) {
    std::string s;
    const u8 d = _SOUP_PREFS_PRESET_CELL(p, row, column, mode, &s);
    if (dimmed) *dimmed = d;
    return s;
  }
  // The vector counts from 0 but the menu counts its items from 1: items[1] is what
  // _SOUP_PREFS_PRESET_CELL_CHOOSE takes as item 2, and marked uses the menu's count too.
  static std::vector<std::string> Menu(const _SOUP_PRESET_* p, u32 row, u16 column, u16* marked = nullptr) {
    std::vector<std::string> items;
    _SOUP_PREFS_PRESET_CELL_MENU(p, row, column, &items, marked);
    return items;
  }
  // Gives the menu's number for a text, counted from 1: in "Off", "Video", "Audio", "Timecode" the
  // text "Video" gives 2. A missing text records a failure and returns 0, which is no item, and
  // the test goes on.
  static u16 Item(const std::vector<std::string>& items, const std::string& text) {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == text) return u16(i + 1);
    ADD_FAILURE() << "no item " << text;
    return 0;
  }
  // The window is updated first so that the picture holds what the last changes drew. The file
  // goes to the system's temporary directory, not into the test's own tree, and its path is
  // printed. A failing ASSERT leaves this helper but not the step that called it.
  static void Picture(const char* file) {
    ZKWIND* w = Running();
    ASSERT_TRUE(w);
    ZK_WIND_UPDATE(w);
    const std::string path = (std::filesystem::temp_directory_path() / file).string();
    EXPECT_EQ(CV_WRITE_PNG(PLAT_WIN_PORT(w->view->window), path.c_str()), 1);
    std::printf("picture: %s\n", path.c_str());
  }
  // Null when the running dialog has no such element or the element is not a popup; the type is
  // checked before hookRef is cast, since the same field holds other widgets for other element
  // types.
  static N_Popup* PopupOf(u16 index) {
    ZKELEMENT* e = RunningElem(index);
    return e && e->type == ZK_ELEM_POPUP ? reinterpret_cast<N_Popup*>(e->hookRef) : nullptr;
  }
  static u16 PopupValue(u16 index) { return N_PU_GETVAL(PopupOf(index)); }
  static N_TextField* FieldOf(u16 index) { return N_TN_OF(RunningElem(index)); }
  // A preset tree of the running dialog: 4 ingest, 6 playout (found by its
  // title through the row view of its pane's child window).
  static N_TreeView* TreeOf(u16 index) {
    const std::string title = index == 4 ? "Ingest Presets" : "Playout Presets";
    for (ZKWIND* w = gWINDLIST; w; w = w->next)
      if (ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, 1); e && e->type == ZK_ELEM_ROW_VIEW && e->hookRef) {
        // ownerRef is untyped, so the cast alone proves nothing. The row view is a member of its
        // tree: if the address of that member is the row view at hand, the owner is a tree, and
        // reading its title afterwards is valid.
        auto* t = reinterpret_cast<N_TreeView*>(reinterpret_cast<N_RowView*>(e->hookRef)->ownerRef);
        if (t && &t->rowView == reinterpret_cast<N_RowView*>(e->hookRef) && S(t->title) == title) return t;
      }
    return nullptr;
  }
  // A step that ends with a click, and the two passes after it: a press's
  // own tracking runs one step before it takes the release.
  static void Step(std::function<void()> f) {
    Then(std::move(f));
    Passes(2);
  }
  // The lambda keeps the index alone and asks for Running() when the step runs. The same call
  // therefore aims at whichever dialog is in front at that moment, not at the one that was open
  // when it was queued.
  static void ClickOn(u16 index) {
    Step([index] { Click(Centre(Running(), index)); });
  }
  // Moves the previous press ten double-click intervals into the past, so the next click counts as
  // a single one. The steps run much faster than a user, and two clicks in a row could otherwise
  // be taken for a double click.
  static void Apart() { ap.previousMouseDownTick = PLAT_CLOCK_TICKS() - 10 * PLAT_CLOCK_DOUBLE_CLICK_TICKS(); }
  static Point RowPoint(N_TreeView* t, u32 row) {
    const N_RowView& rv = t->rowView;
    // The middle of the row's height, 60 to the right of the content's left edge; Point takes the
    // vertical value first. Subtracting firstRow allows for scrolling: with top 20, row height 16
    // and firstRow 2, row 3 gives 20 + 1 * 16 + 8 = 44.
    const Point local{i16(rv.contentRect.top + i32(row - rv.firstRow) * rv.rowHeight + rv.rowHeight / 2),
                      i16(rv.contentRect.left + 60)};
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(t->window->view, local, &g);
    return g;
  }
  // Reads the names through the rows the tree shows, whereas Names reads the registry's list. A
  // test that compares both sees whether the list changed and whether the tree followed it.
  static std::vector<std::string> Rows(N_TreeView* t) {
    std::vector<std::string> out;
    for (u32 i = 0; i < t->shownCount; ++i) out.push_back(S(static_cast<_SOUP_PRESET_*>(t->shown[i].item->userPointer)->name));
    return out;
  }
  static std::vector<std::string> Names(const _SOUP_PRESET_* list) {
    std::vector<std::string> out;
    for (; list; list = list->next) out.push_back(S(list->name));
    return out;
  }
  std::string Stored(const char* file) const { return tree.Read(std::string("Soup Dialogs Settings/") + file); }

  zktest::RealWidgets widgets;
  TempTree tree;
  u32 savedFormat = 1;
  zktest::SettingsBeside settings;
  _SOUP_API_SLOT_ savedSlots[SOUP_API_SLOT_COUNT];
};

// ---- Track cells --------------------------------------------------------------------------

TEST_F(SoupDialogs, TrackCellsNameTheTracksAndTheirHardware) {
  _SOUP_CHANNEL_* video = Find(kFs1, SOUP_KIND_VIDEO);
  _SOUP_CHANNEL_* audio = Find(kFs1, SOUP_KIND_AUDIO);
  _SOUP_CHANNEL_* tc = Find(kFs1, SOUP_KIND_TIMECODE);
  ASSERT_TRUE(video && audio && tc);
  ASSERT_EQ(audio->profiles->audio.channels, 8) << "the card's audio profile";
  // Rows by order of the calls: 0 to 2 are video, 3 to 5 audio, 6 timecode, 7 VBI, 8 marker, and 9
  // has the kind 9, which is shown as "Off". Within the video and audio rows one track lacks a
  // profile, so the cells for that case can be compared with the complete ones.
  _SOUP_PRESET_* p = _SOUP_PRESET_NEW(1);
  Track(p, SOUP_KIND_VIDEO, video, video->profiles);
  Track(p, SOUP_KIND_VIDEO)->channel = SUID{0, 4242};  // not registered
  Track(p, SOUP_KIND_VIDEO, video);
  Track(p, SOUP_KIND_AUDIO, audio, audio->profiles);
  Track(p, SOUP_KIND_AUDIO, audio, audio->profiles)->settingsLength = 12;
  Track(p, SOUP_KIND_AUDIO, audio);
  Track(p, SOUP_KIND_TIMECODE, tc);
  Track(p, SOUP_KIND_VBI);
  Track(p, SOUP_KIND_MARKER);
  Track(p, 9);
  // All channels, pairs, single, eight.
  for (u32 mode : {0u, 0x4u, 0x8u, 0x200u}) {
    // Audio tracks are numbered among themselves, so row 4 is the second. In pairs it gets
    // channels 3 and 4, the two after the first track's 1 and 2; in single mode it gets channel 2.
    // In the other two modes it lists all eight channels of the profile.
    EXPECT_EQ(Cell(p, 4, SOUP_COL_TYPE, mode), (std::map<u32, std::string>{{0, "Audio 2 [1 2 3 4 5 6 7 8]"},
                                                                             {4, "Audio 2 [3 4]"},
                                                                             {8, "Audio 2 [2]"},
                                                                             {0x200, "Audio 2 [1 2 3 4 5 6 7 8]"}}[mode]));
  }
  EXPECT_EQ(Cell(p, 3, SOUP_COL_TYPE, 0x4), "Audio 1 [1 2]");
  EXPECT_EQ(Cell(p, 5, SOUP_COL_TYPE, 0x4), "Audio 3");  // no profile: no channel list
  struct Case {
    u32 row;
    u16 column;
    std::string text;
    u8 dimmed;
  };
  const std::string videoProfile = S(video->profiles->name);
  // Row 1 holds an id that no channel has: its channel reads "not selected" and the cells that
  // depend on a channel read "-". Rows 2 and 5 have a channel but no profile, and differ in that
  // the video cell shows a dimmed "-" and the audio cell "not selected".
  const Case cases[] = {
      {0, SOUP_COL_TYPE, "Video (Main)", 0},          {1, SOUP_COL_TYPE, "Video (Proxy)", 0},
      {2, SOUP_COL_TYPE, "Video 3", 0},               {6, SOUP_COL_TYPE, "Timecode", 0},
      {7, SOUP_COL_TYPE, "VBI", 0},                   {8, SOUP_COL_TYPE, "Marker", 0},
      {9, SOUP_COL_TYPE, "Off", 0},                   {0, SOUP_COL_CHANNEL, kFs1, 0},
      {1, SOUP_COL_CHANNEL, "not selected", 1},       {1, SOUP_COL_INPUT, "-", 0},
      {0, SOUP_COL_PROFILE, videoProfile, 0},         {1, SOUP_COL_PROFILE, "-", 0},
      {2, SOUP_COL_PROFILE, "-", 1},                  // the card's profiles are optional: dimmed
      {5, SOUP_COL_PROFILE, "not selected", 1},       {0, SOUP_COL_SETTINGS, "as source", 0},
      {4, SOUP_COL_SETTINGS, "12", 0},                {1, SOUP_COL_SETTINGS, "-", 0},
      {6, SOUP_COL_SETTINGS, "not applicable", 0},
  };
  for (const Case& c : cases) {
    u8 dimmed = 9;
    EXPECT_EQ(Cell(p, c.row, c.column, 0, &dimmed), c.text) << c.row << " " << c.column;
    EXPECT_EQ(dimmed, c.dimmed) << c.row << " " << c.column;
  }

  _SOUP_CHANNEL_* out = Find(kFs1, SOUP_KIND_PLAYOUT);
  // The argument 0 makes a playout preset and 1 an ingest preset. The same cell function then
  // follows other rules: the second playout track is the superimpose one, an audio track reads
  // "Off", and the channel text carries the back-end's name.
  _SOUP_PRESET_* po = _SOUP_PRESET_NEW(0);
  Track(po, SOUP_KIND_PLAYOUT, out);
  Track(po, SOUP_KIND_PLAYOUT, out);
  Track(po, SOUP_KIND_TIMECODE);
  Track(po, SOUP_KIND_AUDIO);
  EXPECT_EQ(Cell(po, 0, SOUP_COL_TYPE), "Playout (Main)");
  EXPECT_EQ(Cell(po, 1, SOUP_COL_TYPE), "Playout (Superimpose)");
  EXPECT_EQ(Cell(po, 2, SOUP_COL_TYPE), "Timecode");
  EXPECT_EQ(Cell(po, 3, SOUP_COL_TYPE), "Off");
  EXPECT_EQ(Cell(po, 0, SOUP_COL_CHANNEL), kFs1 + " - AJA API");
  u8 dimmed = 0;
  EXPECT_EQ(Cell(po, 0, SOUP_COL_PROFILE, 0, &dimmed), "-");
  EXPECT_EQ(dimmed, 1);
}

TEST_F(SoupDialogs, CellPopupsOfferTheRegisteredHardwareAndApplyTheTrackRules) {
  // A second back-end with a long channel name and a channel of the other
  // direction, registered after the card.
  _SOUP_API_* extra = _SOUP_API_ADD(SOUP_API_SIMULATION, PStr("Simulation"));
  ASSERT_TRUE(extra);
  const std::string longName(90, 'n');
  _SOUP_CHANNEL_* sim = _SOUP_CHANNEL_ADD(extra, SOUP_KIND_VIDEO, SOUP_DIRECTION_INGEST, SOUP_CHANNEL_SETTINGS,
                                          PStr(longName.c_str()));
  _SOUP_CHANNEL_ADD(extra, SOUP_KIND_VIDEO, SOUP_DIRECTION_PLAYOUT, 0, PStr("Simulation Out"));
  ASSERT_TRUE(sim);
  _SOUP_CHANNEL_* video = Find(kFs1, SOUP_KIND_VIDEO);
  _SOUP_CHANNEL_* video2 = Find(kFs2, SOUP_KIND_VIDEO);
  _SOUP_CHANNEL_* audio = Find(kFs1, SOUP_KIND_AUDIO);
  _SOUP_PRESET_* p = _SOUP_PRESET_NEW(1);
  _SOUP_TRACK_CONFIG_* v = Track(p, SOUP_KIND_VIDEO, video);
  _SOUP_TRACK_CONFIG_* a = Track(p, SOUP_KIND_AUDIO, audio);

  u16 marked = 0;
  const std::vector<std::string> channels = Menu(p, 0, SOUP_COL_CHANNEL, &marked);
  // "Simulation Out" is missing because this is an ingest preset. Item texts are cut to 63
  // characters: 90 letters plus the 13 of " (Simulation)" make 103, so what remains is 63 times
  // 'n' without the back-end's name.
  EXPECT_EQ(channels, (std::vector<std::string>{"Clear", "-", kFs1 + " (AJA KONA Series)",
                                                kFs2 + " (AJA KONA Series)", (longName + " (Simulation)").substr(0, 63)}));
  EXPECT_EQ(marked, 3);
  EXPECT_EQ(Menu(p, 0, SOUP_COL_TYPE, &marked), (std::vector<std::string>{"Off", "Video", "Audio", "Timecode"}));
  EXPECT_EQ(marked, 2);

  // Input and profile: chosen, they reach every track on the same channel.
  const std::vector<std::string> inputs = Menu(p, 0, SOUP_COL_INPUT);
  ASSERT_GE(inputs.size(), 2u);
  _SOUP_PREFS_PRESET_CELL_CHOOSE(p, 0, SOUP_COL_INPUT, 2, nullptr);
  EXPECT_EQ(Cell(p, 0, SOUP_COL_INPUT), inputs[1]);
  // This track is row 2 and shares the channel of row 0, but starts without an input. The choice
  // made at row 0 has to reach it, which the comparison of the two inputs shows.
  _SOUP_TRACK_CONFIG_* v2 = Track(p, SOUP_KIND_VIDEO, video);
  _SOUP_PREFS_PRESET_CELL_CHOOSE(p, 0, SOUP_COL_INPUT, 1, nullptr);
  EXPECT_EQ(v2->input, v->input);

  // With the house format at 25 frames only 25 and 50 frame profiles are
  // offered; the option key shows them all.
  SMPTE_SET_FORMAT(1);
  // Maps the offered names back to the channel's profiles to learn their timebases, as the menu
  // gives nothing but text. The separator is skipped, and the menu is asked anew on each call, so
  // the result follows the house format and modifier keys of that moment.
  auto profiles = [&] {
    std::vector<u32> timebases;
    u16 m = 0;
    const std::vector<std::string> items = Menu(p, 0, SOUP_COL_PROFILE, &m);
    for (const std::string& s : items) {
      if (s == "-") continue;
      for (_SOUP_CHANNEL_PROFILE_* pr = video->profiles; pr; pr = pr->next)
        if (S(pr->name) == s) timebases.push_back(pr->timebase);
    }
    return timebases;
  };
  const std::vector<u32> pal = profiles();
  ASSERT_FALSE(pal.empty());
  for (u32 tb : pal) EXPECT_TRUE(tb == 1 || tb == 7) << tb;
  gMACOS->modifiers = PLAT_MOD_OPTION;
  const std::vector<u32> all = profiles();
  gMACOS->modifiers = 0;
  EXPECT_GT(all.size(), pal.size());
  // A longer list alone would not show that the filter was lifted. At least one profile has to be
  // of a timebase that the first list ruled out.
  EXPECT_NE(std::find_if(all.begin(), all.end(), [](u32 tb) { return tb == 3 || tb == 5; }), all.end());
  SMPTE_SET_FORMAT(3);
  for (u32 tb : profiles()) EXPECT_TRUE(tb == 3 || tb == 5) << tb;
  SMPTE_SET_FORMAT(1);
  const SUID input = v->input;
  _SOUP_PREFS_PRESET_CELL_CHOOSE(p, 0, SOUP_COL_PROFILE, 1, nullptr);
  const SUID profile = v->profile;
  EXPECT_FALSE(SUID_IS_NONE(profile));

  // The same channel again keeps input and profile; another clears them.
  _SOUP_PREFS_PRESET_CELL_CHOOSE(p, 0, SOUP_COL_CHANNEL, 3, nullptr);
  EXPECT_EQ(v->input, input);
  EXPECT_EQ(v->profile, profile);
  _SOUP_PREFS_PRESET_CELL_CHOOSE(p, 0, SOUP_COL_CHANNEL, 4, nullptr);
  EXPECT_EQ(v->channel, video2->id);
  EXPECT_TRUE(SUID_IS_NONE(v->input) && SUID_IS_NONE(v->profile));
  // "Clear" drops the three ids and the settings.
  v->settingsLength = 5;
  _SOUP_PREFS_PRESET_CELL_CHOOSE(p, 0, SOUP_COL_CHANNEL, 1, nullptr);
  EXPECT_TRUE(SUID_IS_NONE(v->channel));
  EXPECT_EQ(v->settingsLength, 0);
  // No channel: no input or profile popup.
  EXPECT_FALSE(_SOUP_PREFS_PRESET_CELL_MENU(p, 0, SOUP_COL_INPUT, nullptr, nullptr));
  EXPECT_FALSE(_SOUP_PREFS_PRESET_CELL_MENU(p, 0, SOUP_COL_PROFILE, nullptr, nullptr));

  // Type: another kind clears the hardware, the audio track becomes video.
  _SOUP_PREFS_PRESET_CELL_CHOOSE(p, 1, SOUP_COL_TYPE, Item(Menu(p, 1, SOUP_COL_TYPE), "Video"), nullptr);
  EXPECT_EQ(a->kind, SOUP_KIND_VIDEO);
  EXPECT_TRUE(SUID_IS_NONE(a->channel));

  // Playout: the playout channels only, and the type items of playout.
  _SOUP_PRESET_* po = _SOUP_PRESET_NEW(0);
  Track(po, SOUP_KIND_PLAYOUT);
  EXPECT_EQ(Menu(po, 0, SOUP_COL_TYPE), (std::vector<std::string>{"Off", "Playout"}));
  EXPECT_EQ(Menu(po, 0, SOUP_COL_CHANNEL), (std::vector<std::string>{"Clear", "-", kFs1 + " (AJA KONA Series)",
                                                                     kFs2 + " (AJA KONA Series)"}));
}

// The settings cell reaches the back-end's compression settings for the
// kinds that have them; a confirmed dialog stores them in the track.
TEST_F(SoupDialogs, TheSettingsCellRunsTheCompressionSettingsOfEachKind) {
  struct Case {
    u32 apiKind;
    u32 kind;
    bool dialog;
  };
  // The KONA case uses the card's own channel; for the other kinds a back-end and a channel are
  // made on the spot. SOUP_API_TCREADERS is the counter-case, where no dialog may open and the
  // call has to return 0.
  const Case cases[] = {{SOUP_API_SIMULATION, SOUP_KIND_VIDEO, true}, {SOUP_API_FWDV, SOUP_KIND_AUDIO, true},
                        {SOUP_API_AVC, SOUP_KIND_VIDEO, true},        {SOUP_API_PIPELINE, SOUP_KIND_AUDIO, true},
                        {SOUP_API_KONA, SOUP_KIND_VIDEO, true},       {SOUP_API_TCREADERS, SOUP_KIND_VIDEO, false}};
  u32 n = 0;
  for (const Case& c : cases) {
    _SOUP_CHANNEL_* ch = c.apiKind == SOUP_API_KONA ? Find(kFs1, SOUP_KIND_VIDEO) : nullptr;
    if (!ch) {
      _SOUP_API_* api = _SOUP_API_ADD(c.apiKind, PStr(("Kind " + std::to_string(c.apiKind)).c_str()));
      ch = _SOUP_CHANNEL_ADD(api, c.kind, SOUP_DIRECTION_INGEST, SOUP_CHANNEL_SETTINGS,
                             PStr(("Channel " + std::to_string(n++)).c_str()));
      ch->apiKind = c.apiKind;
    }
    _SOUP_PRESET_* p = _SOUP_PRESET_NEW(1);
    _SOUP_TRACK_CONFIG_* t = Track(p, c.kind, ch, c.kind == SOUP_KIND_VIDEO ? ch->profiles : nullptr);
    // A leftover length that makes the option key's effect visible. In the case without a dialog
    // the call returns 0 and yet the length has to go from 3 to 0, so the old settings are dropped
    // before the back-end kind is considered a success or not.
    t->settingsLength = 3;
    bool shown = false;
    // The step is queued just for the cases that open a dialog. It notes that one was in front and
    // confirms it with button 1; if none appears, shown stays false and the check below reports
    // it.
    if (c.dialog)
      Then([&] {
        shown = Running() != nullptr;
        Click(Centre(Running(), 1));
      });
    // The option key starts over from "as source".
    gMACOS->modifiers = PLAT_MOD_OPTION;
    const u8 ok = _SOUP_PREFS_PRESET_SETTINGS(p, 0);
    gMACOS->modifiers = 0;
    EXPECT_EQ(ok, c.dialog ? 1 : 0) << c.apiKind;
    EXPECT_EQ(shown, c.dialog) << c.apiKind;
    if (c.dialog) EXPECT_GT(t->settingsLength, 0) << c.apiKind;
    else EXPECT_EQ(t->settingsLength, 0) << c.apiKind;
  }
  // A track without a channel opens nothing.
  _SOUP_PRESET_* p = _SOUP_PRESET_NEW(1);
  Track(p, SOUP_KIND_VIDEO);
  EXPECT_EQ(_SOUP_PREFS_PRESET_SETTINGS(p, 0), 0);
}

// ---- The editors ------------------------------------------------------------------------------

TEST_F(SoupDialogs, TheIngestEditorShowsAndStoresEveryControl) {
  _SOUP_PRESET_* p = _SOUP_PRESET_NEW(1);
  struct Shown {
    u32 fileFormat, audioFormat, flags;
    u16 fileItem, sizeItem, rateItem, modeItem;
  };
  // Each row gives the three words and the popup items they must select. In the third row 0x2
  // gives size item 3, and 0x200 with 0x100 gives rate item 3, the same as 0x100 alone, so 0x100
  // wins. In the fourth, 0x800 wins over 0x400 and gives item 5, while the last row shows 0x400
  // alone as item 6. An unlisted file format falls back to item 1.
  const Shown cases[] = {
      {0, 0, 0, 1, 1, 1, 1},
      {0xFF000000u, 0x1 | 0x100, 0x4, 2, 2, 3, 2},
      {0xFC000000u, 0x2 | 0x200 | 0x100, 0x8, 3, 3, 3, 3},
      {0x12345678u, 0x4 | 0x400 | 0x800, 0x200, 1, 4, 5, 4},  // an unlisted word; 0x800 before 0x400
      {0, 0x400, 0, 1, 1, 6, 1},
  };
  for (const Shown& c : cases) {
    p->fileFormat = c.fileFormat;
    p->audioFormat = c.audioFormat;
    p->flags = c.flags;
    Then([&] {
      EXPECT_EQ(PopupValue(12), c.fileItem) << std::hex << c.fileFormat;
      EXPECT_EQ(PopupValue(23), c.sizeItem) << std::hex << c.audioFormat;
      EXPECT_EQ(PopupValue(24), c.rateItem) << std::hex << c.audioFormat;
      EXPECT_EQ(PopupValue(16), c.modeItem) << std::hex << c.flags;
      Click(Centre(Running(), 2));
    });
    EXPECT_EQ(SOUP_PRESET_EDIT(p), 0);
  }

  // Gain 0 is shown and stored as 100; the unlisted file format goes as 0;
  // the audio word is built anew from its four controls.
  p->masterGain = 0;
  p->fileFormat = 0x12345678u;
  p->audioFormat = 0x20000 | 0x1 | 0x10000;
  p->flags = 0x4 | 0x10 | 0x40000;
  p->bufferCount = 40;
  p->preRecordFrames = 7;
  p->videoEssence = 0x2000;
  p->audioEssence = 0x800;
  Then([&] {
    ZKWIND* w = Running();
    EXPECT_EQ(w->ditlId, 4402);
    EXPECT_DOUBLE_EQ(FieldOf(25)->value, 100.0);
    EXPECT_FALSE(ZK_ELEMENT_GETSTATE(w, 25));
    EXPECT_FALSE(ZK_ELEMENT_GETSTATE(w, 20));
    EXPECT_FALSE(ZK_ELEMENT_GETSTATE(w, 9));
    EXPECT_DOUBLE_EQ(FieldOf(17)->value, 40);
    EXPECT_DOUBLE_EQ(FieldOf(32)->value, 7);
    EXPECT_EQ(PopupValue(14), 3);
    EXPECT_EQ(PopupValue(15), 2);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 19), 1);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 28), 1);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 26), 0);
    N_TN_SETTEXT(FieldOf(8), PStr("News Ingest"));
    N_PU_SETVAL(PopupOf(16), 3);   // single
    N_PU_SETVAL(PopupOf(24), 4);   // 44.1 kHz
    N_PU_SETVAL(PopupOf(23), 3);   // 32 bits
    ZK_ELEMENT_SETVAL(w, 26, 1);
    ZK_ELEMENT_SETVAL(w, 28, 0);
    ZK_ELEMENT_SETVAL(w, 27, 1);
    Click(Centre(w, 1));
  });
  EXPECT_EQ(SOUP_PRESET_EDIT(p), 1);
  EXPECT_EQ(p->masterGain, 100.0f);
  EXPECT_EQ(p->fileFormat, 0u);
  // Nothing of the old word 0x30001 is left. Item 3 of the size popup gives 0x2, item 4 of the
  // rate popup gives 0x200, and 0x8 comes from a box ticked in the step.
  EXPECT_EQ(p->audioFormat, 0x2u | 0x200 | 0x8);
  // The mode popup replaced 0x4 by 0x8 and a ticked box added 0x8000. Bits 0x10 and 0x40000 were
  // set before and survive, so the flags are edited bit by bit, unlike the audio word.
  EXPECT_EQ(p->flags, 0x8u | 0x10 | 0x8000 | 0x40000);
  EXPECT_EQ(p->videoEssence, 0x2000u);
  EXPECT_EQ(p->audioEssence, 0x800u);
  EXPECT_EQ(S(p->name), "News Ingest");
  SOUP_IDLE(0);
  // The name stands at byte 8 of the stored preset, with its length first: octal 013 is 11, the
  // length of "News Ingest", which makes 12 bytes in all.
  EXPECT_EQ(Stored("Ingest Presets - Soup.intel").substr(8, 12), std::string("\013News Ingest", 12));
}

// Track edits go straight into the preset while the dialog is open; name and boxes are written on
// OK. Traced by row: video, timecode; the added audio track makes three; the first timecode track
// gets the card's channel; the new track becomes timecode; the drag puts row 1 on top; deleting
// row 0 removes the track with the channel. Left are video and a timecode track without a channel,
// and cancel keeps exactly that.
TEST_F(SoupDialogs, CancelKeepsTrackEditsAndDropsHeaderEdits) {
  _SOUP_CHANNEL_* tc = Find(kFs1, SOUP_KIND_TIMECODE);
  _SOUP_API_* gen = _SOUP_API_ADD(SOUP_API_GENERATOR, PStr("Generator"));
  _SOUP_CHANNEL_* internal = _SOUP_CHANNEL_ADD(gen, SOUP_KIND_TIMECODE, SOUP_DIRECTION_INGEST, 0,
                                               PStr("Internal Timestamp"));
  ASSERT_TRUE(tc && internal);
  ASSERT_EQ(internal->id, (SUID{0, 1811}));
  _SOUP_PRESET_* p = _SOUP_PRESET_NEW(1);
  _SOUP_SET_NAME(p->name, PStr("Before"));
  _SOUP_CHANNEL_* video = Find(kFs1, SOUP_KIND_VIDEO);
  Track(p, SOUP_KIND_VIDEO, video, video->profiles);
  Track(p, SOUP_KIND_TIMECODE);
  Step([&] {
    ZKWIND* w = Running();
    ASSERT_TRUE(w);
    N_TN_SETTEXT(FieldOf(8), PStr("After"));
    ZK_ELEMENT_SETVAL(w, 19, 1);
    Click(Centre(w, 7));  // add a track
  });
  Then([&] {
    ZKWIND* w = Running();
    EXPECT_EQ(p->trackCount, 3);
    // A timecode channel sets box 30, the generator's clears it.
    const std::vector<std::string> items = Menu(p, 1, SOUP_COL_CHANNEL);
    // The editor's window is passed here, where other tests pass nullptr, so that the choice can
    // change box 30 in the open dialog as well as the track.
    _SOUP_PREFS_PRESET_CELL_CHOOSE(p, 1, SOUP_COL_CHANNEL, Item(items, kFs1 + " (AJA KONA Series)"), w);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 30), 1);
    _SOUP_PREFS_PRESET_CELL_CHOOSE(p, 1, SOUP_COL_CHANNEL, Item(items, "Internal Timestamp (Generator)"), w);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 30), 0);
    _SOUP_PREFS_PRESET_CELL_CHOOSE(p, 1, SOUP_COL_CHANNEL, Item(items, kFs1 + " (AJA KONA Series)"), w);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 30), 1);
    Picture("soup_dialog_4402.png");
  });
  // A click into the type cell of the new (audio) track pops menu 4400 up
  // at the mouse: "Timecode" is chosen from it.
  Then([&] {
    N_RowView* rv = reinterpret_cast<N_RowView*>(RunningElem(4)->hookRef);
    const Rect r = N_RV_GETITEMRECT(rv, 0, 0, SOUP_COL_TYPE, 2);
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(Running()->view, Point{i16((r.top + r.bottom) / 2), i16(r.left + 10)}, &g);
    Apart();
    _Mac_DISPATCH(Mouse(PLAT_EV_MOUSE_MOVED, g.h, g.v));
    // The release is put into the loop's script before the press goes out, because the press is
    // tracked inside its own dispatch and needs the release to end. The loop below then hands on
    // whatever events are left.
    PLAT_LOOP_SCRIPT_PUSH(Mouse(PLAT_EV_MOUSE_UP, g.h, g.v));
    PLAT_EVENT down = Mouse(PLAT_EV_MOUSE_DOWN, g.h, g.v);
    down.button = 1;
    _Mac_DISPATCH(down);
    PLAT_EVENT rest;
    while (PLAT_LOOP_WAIT(0, &rest) != PLAT_EV_NONE) _Mac_DISPATCH(rest);
    // Leaves no button marked as held, so the menu steps that follow start from a clean mouse
    // state.
    std::memset(gMACOS->buttonDown, 0, sizeof gMACOS->buttonDown);
  });
  MoveOnto(0, 4);
  ReleaseOn(0, 4, [&] {
    ZK_MENU* m = ZK_MENU_GET_REF(4400);
    ASSERT_TRUE(m);
    EXPECT_EQ(Text(m, 1), "Off");
    // Text counts items from 1 but the items array from 0, so items[2] is "Audio" and items[3] is
    // "Timecode", the item 4 that the steps move onto and release.
    EXPECT_TRUE(m->items[2].flags & ZK_MENU_ITEM_CHECKED);  // the new track is audio
    EXPECT_FALSE(m->items[3].flags & ZK_MENU_ITEM_CHECKED);
  });
  Passes(2);
  Step([&] {
    EXPECT_EQ(p->tracks[2].kind, SOUP_KIND_TIMECODE);
    // Rows drag as whole slots: the timecode track moves to the top.
    _ZK_WIND_CALL(Running(), ZK_WMSG_ROWS_SWAPPED, 1, RunningElem(4), reinterpret_cast<void*>(uintptr_t(0)));
    EXPECT_EQ(p->tracks[0].kind, SOUP_KIND_TIMECODE);
    EXPECT_EQ(p->tracks[0].channel, tc->id);
    EXPECT_EQ(p->tracks[1].kind, SOUP_KIND_VIDEO);
    EXPECT_EQ(p->tracks[1].profile, video->profiles->id);
    // Delete closes the gap.
    N_RowView* rv = reinterpret_cast<N_RowView*>(RunningElem(4)->hookRef);
    // Delete acts on the selected row. Row 0 is now the timecode track that was dragged to the
    // top, the one with the card's channel.
    N_RV_SELECT_ITEM(rv, 0);
    Click(Centre(Running(), 6));
  });
  Then([&] {
    EXPECT_EQ(p->trackCount, 2);
    EXPECT_EQ(p->tracks[0].kind, SOUP_KIND_VIDEO);
  });
  ClickOn(2);
  EXPECT_EQ(SOUP_PRESET_EDIT(p), 0);
  EXPECT_EQ(S(p->name), "Before");
  EXPECT_EQ(p->flags & 0x10, 0u);
  EXPECT_EQ(p->flags & 0x800, 0u);
  ASSERT_EQ(p->trackCount, 2);
  EXPECT_EQ(p->tracks[0].kind, SOUP_KIND_VIDEO);
  EXPECT_EQ(p->tracks[1].kind, SOUP_KIND_TIMECODE);
  EXPECT_TRUE(SUID_IS_NONE(p->tracks[1].channel));
}

TEST_F(SoupDialogs, ThePlayoutEditorShowsAndStoresItsControls) {
  _SOUP_PRESET_* p = _SOUP_PRESET_NEW(0);
  // The flags are added with |= because a new playout preset already carries SOUP_PRESET_PLAYOUT,
  // which has to be there still after OK.
  p->flags |= 0x100 | 0x2000;
  Track(p, SOUP_KIND_PLAYOUT, Find(kFs1, SOUP_KIND_PLAYOUT));
  Track(p, SOUP_KIND_PLAYOUT, Find(kFs2, SOUP_KIND_PLAYOUT));
  Then([&] {
    ZKWIND* w = Running();
    EXPECT_EQ(w->ditlId, 4404);
    EXPECT_DOUBLE_EQ(FieldOf(17)->value, 50);
    const std::vector<u16> boxes = {ZK_ELEMENT_GETVAL(w, 19), ZK_ELEMENT_GETVAL(w, 14), ZK_ELEMENT_GETVAL(w, 20),
                                    ZK_ELEMENT_GETVAL(w, 21)};
    // The order is boxes 19, 14, 20 and 21; the flags 0x100 and 0x2000 set above show as boxes 14
    // and 21. Ticking 19 and clearing 21 below therefore turns 0x100 | 0x2000 into 0x80 | 0x100.
    EXPECT_EQ(boxes, (std::vector<u16>{0, 1, 0, 1}));
    Picture("soup_dialog_4404.png");
    N_TN_SETTEXT(FieldOf(8), PStr("Air"));
    N_TN_SETTEXT(FieldOf(17), PStr("1"));  // at least 2
    ZK_ELEMENT_SETVAL(w, 19, 1);
    ZK_ELEMENT_SETVAL(w, 21, 0);
    Click(Centre(w, 1));
  });
  EXPECT_EQ(SOUP_PRESET_EDIT_PLAYOUT(p), 1);
  EXPECT_EQ(S(p->name), "Air");
  EXPECT_EQ(p->bufferCount, 2u);
  EXPECT_EQ(p->flags, u32(SOUP_PRESET_PLAYOUT | 0x80 | 0x100));
  // Marked for the Soup pass, which stores it.
  SOUP_IDLE(0);
  EXPECT_EQ(Stored("Playout Presets - Soup.intel").substr(8, 4), std::string("\003Air", 4));
}

// ---- The settings dialog ------------------------------------------------------------------------

TEST_F(SoupDialogs, TheSettingsDialogEditsTheBlockOnOkAndThePresetsAtOnce) {
  _SOUP_PRESET_* a = _SOUP_PRESET_NEW(1);
  _SOUP_SET_NAME(a->name, PStr("News"));
  Track(a, SOUP_KIND_VIDEO);
  Track(a, SOUP_KIND_AUDIO);
  _SOUP_PRESET_* b = _SOUP_PRESET_NEW(1);
  _SOUP_SET_NAME(b->name, PStr("Sport"));
  b->id = SUID{0x77, 0};
  _SOUP_PRESET_* out = _SOUP_PRESET_NEW(0);
  out->id = SUID{0x99, 0};
  gSOUP->presetsChanged = 0;
  SOUP_PREFS prefs{};
  SOUP_PREFS_INIT(&prefs);
  prefs.ingestPreset = b->id;
  prefs.flags = SOUP_PREFS_IDLE_PLAYOUT | 0x100;
  prefs.streamingPort = 5004;
  std::memcpy(prefs.backupVolume, "\006Backup", 7);
  prefs.disableMask |= 0x40000;
  Then([&] {
    ZKWIND* w = Running();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->ditlId, 4401);
    N_TreeView* ingest = TreeOf(4);
    N_TreeView* playout = TreeOf(6);
    ASSERT_TRUE(ingest && playout);
    EXPECT_EQ(Rows(ingest), (std::vector<std::string>{"News", "Sport"}));
    EXPECT_EQ(N_TV_GET_SELECTED(ingest)->userPointer, b);
    EXPECT_EQ(N_TV_GET_SELECTED(playout), nullptr);  // 0 names no preset
    u32 mask = 0;
    // The same message is sent in the read-only test. There the return value is again 6, but the
    // mask comes back as 0 instead of 0x7C1.
    EXPECT_EQ(_SOUP_PREFS_MAIN_TV(ingest, 15, nullptr, nullptr, nullptr, nullptr, &mask, ingest->refcon), 6u);
    EXPECT_EQ(mask, 0x7C1u);
    EXPECT_DOUBLE_EQ(FieldOf(8)->value, 5004);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 10), 1);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 17), 1);  // 0x01 of the defaults
    EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 20), 0);
    // New in the playout tree: made, shown and selected at once.
    Click(Centre(playout->window, 4));
  });
  Passes(2);
  Then([&] {
    ZKWIND* w = Running();
    N_TreeView* playout = TreeOf(6);
    ASSERT_EQ(MEM_LLD_COUNT(gSOUP->playoutPresets), 2u);
    EXPECT_EQ(N_TV_GET_SELECTED(playout)->userPointer, gSOUP->playoutPresets->next);
    EXPECT_EQ(Rows(playout), (std::vector<std::string>{"New Playout Preset", "New Playout Preset"}));
    N_TN_SETTEXT(FieldOf(8), PStr("6000"));
    ZK_ELEMENT_SETVAL(w, 10, 0);
    ZK_ELEMENT_SETVAL(w, 16, 1);
    ZK_ELEMENT_SETVAL(w, 22, 0);
    ZK_ELEMENT_SETVAL(w, 23, 1);
    Picture("soup_dialog_4401.png");
  });
  // Delete asks first: "no" keeps the preset.
  Step([&] {
    N_TreeView* ingest = TreeOf(4);
    // The dialog opened with "Sport" selected, and delete works on the selection, so "News" has to
    // be selected first.
    N_TV_SET_SELECTED(ingest, ingest->shown[0].item);
    Click(Centre(ingest->window, 5));
  });
  Then([] { EXPECT_EQ(Running()->ditlId, 2004); });
  ClickOn(3);  // no
  Step([&] {
    EXPECT_EQ(MEM_LLD_COUNT(gSOUP->ingestPresets), 2u);
    Click(Centre(TreeOf(4)->window, 5));
  });
  ClickOn(1);  // yes
  Then([&] {
    EXPECT_EQ(Names(gSOUP->ingestPresets), (std::vector<std::string>{"Sport"}));
    EXPECT_EQ(Rows(TreeOf(4)), (std::vector<std::string>{"Sport"}));
    N_TV_SET_SELECTED(TreeOf(4), TreeOf(4)->shown[0].item);
    // "Duplicate..." asks for the name of the copy: the next step answers.
    u16 custom = 2;
    // Sends the tree's command message directly instead of going through a popup. The number in
    // custom picks the command: 2 is the duplicate, and 1 brings up the alert checked in
    // TheButtonsReachTheirDialogs.
    _SOUP_PREFS_MAIN_TV(TreeOf(4), 23, N_TV_GET_SELECTED(TreeOf(4)), nullptr, nullptr, nullptr, &custom,
                        uintptr_t(TreeOf(4)->refcon));
  });
  Step([] {
    N_TN_SETTEXT(N_TN_OF(RunningElem(4)), PStr("Sport Copy 2"));
    Click(Centre(Running(), 1));
  });
  Step([&] {
    EXPECT_EQ(Names(gSOUP->ingestPresets), (std::vector<std::string>{"Sport", "Sport Copy 2"}));
    EXPECT_EQ(N_TV_GET_SELECTED(TreeOf(4))->userPointer, gSOUP->ingestPresets->next);
    Click(Centre(Running(), 1));
  });
  EXPECT_EQ(SOUP_PREFS_EDIT(&prefs, 0), 1);
  EXPECT_EQ(prefs.ingestPreset, gSOUP->ingestPresets->next->id);
  EXPECT_EQ(prefs.playoutPreset, gSOUP->playoutPresets->next->id);
  EXPECT_EQ(prefs.streamingPort, 6000);
  // Clearing box 10 removed SOUP_PREFS_IDLE_PLAYOUT and ticking box 16 added SOUP_PREFS_TRACE. No
  // step touched 0x100, so it must come through unchanged.
  EXPECT_EQ(prefs.flags, u32(SOUP_PREFS_TRACE | 0x100));
  // The mask is the eight boxes alone: 0x01 and 0x10 of the defaults, 0x100
  // set; 0x20, 0x40 and the high bits go.
  EXPECT_EQ(prefs.disableMask, 0x01u | 0x10 | 0x100);
  EXPECT_EQ(S(prefs.backupVolume), "Backup");

  // Cancel leaves the block alone; the tree's change is stored all the same
  // by the next Soup pass.
  const SOUP_PREFS before = prefs;
  Step([&] {
    ZK_ELEMENT_SETVAL(Running(), 17, 0);
    Click(Centre(TreeOf(4)->window, 4));
  });
  ClickOn(2);
  EXPECT_EQ(SOUP_PREFS_EDIT(&prefs, 0), 0);
  EXPECT_EQ(std::memcmp(&before, &prefs, sizeof prefs), 0);
  EXPECT_EQ(MEM_LLD_COUNT(gSOUP->ingestPresets), 3u);
  gSOUP->presetsChanged = 1;  // a Soup pass may have stored them already
  SOUP_IDLE(0);
  // The file is a plain row of records of one fixed size with nothing around them: "Sport", its
  // copy and the preset made before the cancel give three.
  EXPECT_EQ(Stored("Ingest Presets - Soup.intel").size(), 3u * SOUP_PRESET_STORED_SIZE);
}

TEST_F(SoupDialogs, TheButtonsReachTheirDialogs) {
  SOUP_PREFS prefs{};
  SOUP_PREFS_INIT(&prefs);
  // Filled in the order the buttons are pressed: 7, 12, 25, and then the restart alert that
  // confirming the pipeline list brings up.
  std::vector<u16> seen;
  // The conversion settings, confirmed into the dialog's copy; then KONA,
  // then the pipeline list with the restart alert.
  // "Export..." and "Import..." are not there yet.
  Then([] {
    N_TreeView* t = TreeOf(4);
    u16 custom = 1;
    _SOUP_PREFS_MAIN_TV(t, 23, nullptr, nullptr, nullptr, nullptr, &custom, t->refcon);
  });
  Then([] {
    EXPECT_EQ(Running()->ditlId, 2004);
    N_TextField* f = N_TN_OF(RunningElem(5));
    ASSERT_TRUE(f && f->editor);
    std::string text(ZK_TEXTED_COUNT_TEXT(f->editor), '\0');
    ZK_TEXTED_GET_TEXT(f->editor, reinterpret_cast<u8*>(text.data()), u32(text.size()), 0);
    EXPECT_EQ(text, "Sorry, not yet!");
    Key(13);
  });
  Passes(2);
  ClickOn(7);
  Step([&] {
    seen.push_back(Running()->ditlId);
    Click(Centre(Running(), 1));
  });
  ClickOn(12);
  Step([&] {
    seen.push_back(Running()->ditlId);
    Click(Centre(Running(), 2));
  });
  ClickOn(25);
  Step([&] {
    seen.push_back(Running()->ditlId);
    Click(Centre(Running(), 7));
  });
  ClickOn(1);
  Then([&] {
    seen.push_back(Running()->ditlId);
    Key(13);
  });
  Passes(2);
  ClickOn(1);
  EXPECT_EQ(SOUP_PREFS_EDIT(&prefs, 0), 1);
  // Has to be an ASSERT: if a step did not run, seen is shorter and the indexes below would reach
  // past its end.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1], 4405);
  EXPECT_EQ(seen[2], 4498);
  EXPECT_EQ(seen[3], 2004);
  // The conversion settings were confirmed into the dialog's copy; a length above 0 here shows
  // that the final OK carried them over into the caller's block.
  EXPECT_GT(prefs.conversionLength, 0);
  EXPECT_EQ(gTSPL_UNITS.size(), 1u);
  EXPECT_NE(Stored("Know Pipelines.intel"), "");
}

// Read only (the monitor's view of a playing device): the trees browse and
// select, everything else is refused, and OK writes the selection alone.
TEST_F(SoupDialogs, ReadOnlyBrowsesAndSelectsOnly) {
  _SOUP_PRESET_* a = _SOUP_PRESET_NEW(1);
  _SOUP_PRESET_* b = _SOUP_PRESET_NEW(1);
  b->id = SUID{0x55, 0};
  gSOUP->presetsChanged = 0;
  SOUP_PREFS prefs{};
  SOUP_PREFS_INIT(&prefs);
  prefs.ingestPreset = a->id;
  prefs.streamingPort = 7;
  const SOUP_PREFS before = prefs;
  Then([&] {
    ZKWIND* w = Running();
    for (u16 i : {5, 7, 8, 9, 10, 11, 12, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25})
      EXPECT_FALSE(ZK_ELEMENT_GETSTATE(w, i)) << i;
    EXPECT_TRUE(ZK_ELEMENT_GETSTATE(w, 1));
    N_TreeView* ingest = TreeOf(4);
    ASSERT_TRUE(ingest);
    // Starts at 1 so that the 0 expected below can come from nothing but the callee writing it.
    u32 mask = 1;
    EXPECT_EQ(_SOUP_PREFS_MAIN_TV(ingest, 15, nullptr, nullptr, nullptr, nullptr, &mask, ingest->refcon), 6u);
    EXPECT_EQ(mask, 0u);
    Click(Centre(ingest->window, 4));  // new: refused
  });
  Passes(2);
  Step([&] {
    // Makes the click a single one, which selects the row. The earlier click on the new button
    // could otherwise count as its first half.
    Apart();
    Click(RowPoint(TreeOf(4), 1));  // browse: select the second
  });
  Step([&] {
    EXPECT_EQ(N_TV_GET_SELECTED(TreeOf(4))->userPointer, b);
    Click(Centre(TreeOf(4)->window, 5));  // delete: refused, no question
  });
  Step([&] { Click(RowPoint(TreeOf(4), 1)); });  // a double click opens nothing
  Step([&] {
    N_TreeView* ingest = TreeOf(4);
    ZKWIND* w = Running();
    EXPECT_EQ(w->ditlId, 4401);
    u16 custom = 2;
    _SOUP_PREFS_MAIN_TV(ingest, 23, N_TV_GET_SELECTED(ingest), nullptr, nullptr, nullptr, &custom, ingest->refcon);
    EXPECT_EQ(Running(), w);
    EXPECT_EQ(MEM_LLD_COUNT(gSOUP->ingestPresets), 2u);
    // The field is changed behind the disabled control. The port must still be 7 after OK, which
    // shows that read-only OK ignores the field's content and does not merely rely on it being
    // disabled.
    N_TN_SETTEXT(FieldOf(8), PStr("99"));
    Click(Centre(w, 1));
  });
  EXPECT_EQ(SOUP_PREFS_EDIT(&prefs, 1), 1);
  EXPECT_EQ(gSOUP->presetsChanged, 0);
  EXPECT_EQ(prefs.ingestPreset, b->id);
  // With the selection set back, the whole block has to equal the copy taken before. This proves
  // that the selection is the one thing OK wrote.
  prefs.ingestPreset = before.ingestPreset;
  EXPECT_EQ(std::memcmp(&before, &prefs, sizeof prefs), 0);
  SOUP_IDLE(0);
  EXPECT_EQ(Stored("Ingest Presets - Soup.intel"), "");
}

}  // namespace

namespace {

// As an operator meets it: the type-30 device's setup opens the settings, a
// preset made from its tree gets a track on the card, and after a restart
// the preset and the device's selection are there; the monitor window's
// settings button shows the same dialog read-only on the player's copy.
TEST_F(SoupDialogs, TheDeviceSetupMakesAPresetThatARestartKeeps) {
  DEVSETUP setup{};
  setup.type = 30;
  SOUP_PREFS_INIT(reinterpret_cast<SOUP_PREFS*>(setup.driver));
  // The block lies inside the device setup's driver area, so whatever the dialog stores on OK is
  // seen through this pointer without asking the setup again.
  auto* prefs = reinterpret_cast<SOUP_PREFS*>(setup.driver);
  std::vector<std::string> offered;
  Step([] { Click(Centre(TreeOf(4)->window, 4)); });  // New
  Step([] {
    ASSERT_EQ(MEM_LLD_COUNT(gSOUP->ingestPresets), 1u);
    // Here the first click must count as single and select the row. The step after it clicks again
    // without calling Apart, which completes a double click and opens the editor.
    Apart();
    Click(RowPoint(TreeOf(4), 0));
  });
  Step([] { Click(RowPoint(TreeOf(4), 0)); });  // a double click opens the editor
  Step([] {
    EXPECT_EQ(Running()->ditlId, 4402);
    Click(Centre(Running(), 7));  // a track
  });
  Step([&] {
    _SOUP_PRESET_* p = gSOUP->ingestPresets;
    ASSERT_EQ(p->trackCount, 1);
    // Kept for a check after the dialogs have closed; the preset has a single track, so row 0 is
    // the one just added.
    offered = Menu(p, 0, SOUP_COL_CHANNEL);
    _SOUP_PREFS_PRESET_CELL_CHOOSE(p, 0, SOUP_COL_CHANNEL, Item(offered, kFs1 + " (AJA KONA Series)"), Running());
    N_TN_SETTEXT(FieldOf(8), PStr("Studio In"));
    Click(Centre(Running(), 1));
  });
  Step([] {
    EXPECT_EQ(Running()->ditlId, 4401);
    EXPECT_EQ(Rows(TreeOf(4)), (std::vector<std::string>{"Studio In"}));
    Click(Centre(Running(), 1));
  });
  EXPECT_EQ(_QLX_DEV_MAIN_SOUP(nullptr, QLX_MAIN_DIALOG, &setup), 1u);
  EXPECT_EQ(offered, (std::vector<std::string>{"Clear", "-", kFs1 + " (AJA KONA Series)", kFs2 + " (AJA KONA Series)"}));
  const SUID made = gSOUP->ingestPresets->id;
  EXPECT_FALSE(SUID_IS_NONE(made));
  EXPECT_EQ(prefs->ingestPreset, made);
  gSOUP->presetsChanged = 1;
  SOUP_IDLE(0);

  // A restart: the registry and the presets are read anew.
  _SOUP_RESET();
  _AJA_CNTRL_RESET();
  ASSERT_EQ(SOUP_INIT(prefs), 1);
  _SOUP_PRESET_* p = _SOUP_PRESET_FIND(prefs->ingestPreset.lo, prefs->ingestPreset.hi, 1, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(S(p->name), "Studio In");
  // The track stores an id, not a name. The cell can show the frame store only if the card's
  // channel gets the same id again after the restart.
  EXPECT_EQ(Cell(p, 0, SOUP_COL_CHANNEL), kFs1);

  // The monitor window's settings button: the same dialog, read-only.
  ASSERT_NE(GVR_ROUTER_GET(nullptr), nullptr);
  _SOUP_PLAYER_* player = SOUP_PLAYER_CREATE(SOUP_PLAYER_WINDOW, nullptr, 7, prefs, PStr("Studio 1"));
  ASSERT_TRUE(player && player->window);
  bool readOnly = false;
  // The window's button opens the dialog and returns when it is closed, so these steps are queued
  // before ZK_WIND_HIT_ELEMENT is called. What they find is kept in readOnly and checked
  // afterwards.
  Step([&] {
    ZKWIND* w = Running();
    EXPECT_EQ(w->ditlId, 4401);
    readOnly = !ZK_ELEMENT_GETSTATE(w, 5) && !ZK_ELEMENT_GETSTATE(w, 25);
    EXPECT_EQ(N_TV_GET_SELECTED(TreeOf(4))->userPointer, p);
    Click(Centre(TreeOf(4)->window, 4));  // New: refused
  });
  ClickOn(1);
  ZK_WIND_HIT_ELEMENT(static_cast<ZKWIND*>(player->window), 1);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(MEM_LLD_COUNT(gSOUP->ingestPresets), 1u);
  SOUP_PLAYER_DISPOSE(&player);
  _GVR_KILL();
}

}  // namespace
