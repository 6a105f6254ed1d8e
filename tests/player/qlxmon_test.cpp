// The monitor window, the setup editor and "QLX Monitors" on the headless
// window manager: the tree's lines and icons as devices, clips and
// emulators come and go; new, edit, delete, unload and drop from the tree,
// every dialog ended from the modal loop's passes; the window's layout at
// several sizes; the monitors' cells, their 'WIND' properties and the
// full-screen keys. The recording driver stands in for the players.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "comms/cls/cls.h"
#include "comms/cls/ot.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/menu_fixture.h"
#include "gui/menu/menu.h"
#include "gui/popup/popup.h"
#include "gui/stddlg/stddlg.h"
#include "gui/tn/tn.h"
#include "gui/tv/tv.h"
#include "gui/view/view.h"
#include "gui/wind/winmenu.h"
#include "player/alias/alias.h"
#include "player/mirror/mirror.h"
#include "player/qlx/internal.h"
#include "player/qlxmon/qlxmon.h"
#include "player/qlxpane/qlxpane.h"
#include "player/qlxsrv/qlxsrv.h"
#include "qlx_support.h"

namespace qlxtest {
namespace {

// Exercises the monitor window, its setup dialogs and the monitors grid by calling their callbacks
// directly and reading back the tree, the device list and the saved setup files. A recording
// driver is registered for several device types, so gRec and gProps show what the layer asked of
// it. Dialogs run in a modal loop, so a case first queues its answers with On or Answer and then
// makes the call that opens the dialog; an empty gSteps afterwards proves that each answer was
// used. Changes made by commands reach the tree after idle passes and a call of _QLX_MONITOR_SYNC.
std::string P(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Every property command the recording driver was given, with its block.
struct PropSeen {
  u32 device;
  u32 clipRef;
  // A copy of the block and not a pointer to it, so a case can still read it after the command has
  // ended.
  PROP prop;
};
std::vector<PropSeen> gProps;
// Notes property commands and then lets RecControl handle them like any other, so they appear in
// gRec.started as well.
u8 PropControl(QLX_DEV* dev, ACTION* a) {
  if (a->command == QLX_CMD_PROPERTY && a->prop) {
    // Copied before RecControl runs, because that may end the action.
    PropSeen s{dev->setup.id, a->clipRef, *static_cast<PROP*>(a->prop)};
    gProps.push_back(s);
  }
  return RecControl(dev, a);
}
// The driver's defaults: a timing the tests recognise.
u32 DefaultsMain(QLX_DEV* dev, i16 message, void* data) {
  // Filled in before RecMain gets the same message. RecMain does not touch these two fields, so
  // the values survive while it records the message and fills the rest of the description.
  if (message == QLX_MAIN_DEFAULTS) static_cast<DEVSETUP*>(data)->timing.preroll = SMPTE_MAKE(0, 0, 7, 0);
  if (message == QLX_MAIN_DESCRIBE) STR_COPY(static_cast<DEVDESC*>(data)->shownName, PStr("Recording Driver"));
  return RecMain(dev, message, data);
}

// Each case starts the layer itself with the flags it needs. The fixture prepares the settings
// folder, the clock and the drivers beforehand and puts the process-wide state back afterwards.
class QlxMon : public zktest::MenuTest {
 protected:
  static constexpr u16 kRec = 9;
  // Types the recording driver stands in for: the QuickTime player (2),
  // players that draw video (24, 26), the mirrored device (25), an emulator.
  static constexpr u16 kTypes[] = {kRec, 2, 24, 25, 26, 6, 14};

  void SetUp() override {
    MenuTest::SetUp();
    widgets.Install();
    savedFlags = ap.flags;
    // The application's flags, home path and name are globals shared with other tests, so they are
    // saved whole here and written back in TearDown.
    std::memcpy(savedHome, ap.homePath, sizeof savedHome);
    std::memcpy(savedName, ap.appName, sizeof savedName);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::strcpy(ap.homePath, tree.str().c_str());
    // Nine bytes are the length byte and the eight characters of the name. The settings folder's
    // name is built from it, as the paths in SetupFile show.
    std::memcpy(ap.appName, PStr("Mon Test").buf, 9);
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    gDone.clear();
    gProps.clear();
    // The recorder starts from its defaults: commands end at once, opening succeeds and the device
    // can play.
    gRec = Recorder{};
    // The same procedure is given as first and third entry, and PropControl as the control entry,
    // so property blocks are caught for every type in the list.
    QLX_DRIVER d{DefaultsMain, PropControl, DefaultsMain, nullptr};
    for (u16 t : kTypes) QLX_REGISTER_DRIVER(t, &d);
    gQLXDEVID = 0;
  }
  void TearDown() override {
    // The layer ends while the recording driver is still registered, because its devices still use
    // it.
    QLX_KILL();
    QLX_REGISTER_DRIVER(14, nullptr);
    QLX_DRIVER sim{_QLX_DEV_MAIN_DUMMY, _QLX_DEV_CONTROL_DUMMY, nullptr, nullptr};
    // Type 14 goes back to the dummy simulation driver and the other types are cleared. That
    // clears the mirrored device's type too, so its own driver is registered again afterwards.
    for (u16 t : kTypes) QLX_REGISTER_DRIVER(t, t == 14 ? &sim : nullptr);
    _QLX_MIRROR_REGISTER();
    pfs::CloseTable();
    ap.flags = savedFlags;
    std::memcpy(ap.homePath, savedHome, sizeof savedHome);
    std::memcpy(ap.appName, savedName, sizeof savedName);
    MenuTest::TearDown();
    widgets.Restore();
  }

  // Returns null when the device cannot be created. A failed open is not reported, so a case that
  // depends on it checks driverOpen.
  QLX_DEV* Add(const DEVSETUP& s, u8 emulator = 0) {
    QLX_DEV* d = _QLX_DEV_CREATE_ONE(&s, 0, 0, emulator);
    if (d) _QLX_DEV_OPEN(d);
    return d;
  }
  static N_TreeView* Tree() { return static_cast<N_TreeView*>(gQLXSYS->monitorTree); }
  static ZKWIND* Monitor() { return static_cast<ZKWIND*>(gQLXSYS->monitorWindow); }
  static ZKWIND* Monitors() { return static_cast<ZKWIND*>(gQLXSYS->monitorsWindow); }
  // A device has more than one line with the same record, such as its own and its driver line, so
  // the kind is needed to tell them apart.
  static N_TreeItem* Item(const void* record, u32 kind = QLX_MON_PLAYER) { return _QLX_MON_FIND_ITEM(kind, record); }
  // Asks the monitor for the line's text, so a case compares what the callback would show and not
  // a stored copy.
  static std::string Line(const N_TreeItem* item) {
    Str255 t;
    _QLX_MON_ITEM_TEXT(item, t);
    return P(t);
  }
  // The lines under an item, in order.
  static std::vector<std::string> Children(const N_TreeItem* item) {
    // A null item gives an empty list, so a line that was not found fails the comparison instead
    // of crashing.
    std::vector<std::string> out;
    for (N_TreeItem* c = item ? item->firstChild : nullptr; c; c = c->next) out.push_back(Line(c));
    return out;
  }
  // Sends one message to the tree's callback as the tree itself would. In these cases 6 selects, 7
  // on a root makes a device, 8 deletes or unloads, 11 drops, 15 asks for the context menu and 20
  // is the double click. The argument c is the drop target or the menu mask.
  static u32 Tv(u16 message, N_TreeItem* item, void* c = nullptr) {
    return _QLX_MONITOR_TV(Tree(), message, item, item ? item->userPointer : nullptr, nullptr, nullptr, c, 0);
  }
  // Queues a step for a dialog that is not open yet. The step answers false until the running
  // window is the one with this id, and true once f has acted on it.
  static void On(i32 ditl, std::function<void(ZKWIND*)> f) {
    // The function is moved into the step because it runs later, inside the modal loop, after On
    // has returned.
    gSteps.push_back([ditl, f = std::move(f)] {
      ZKWIND* w = Running();
      if (!w || w->ditlId != ditl) return false;
      f(w);
      return true;
    });
  }
  // Presses a control by sending the window the hit message for it, without any mouse event or
  // position.
  static void Hit(ZKWIND* d, u16 index) {
    _ZK_WIND_CALL(d, ZK_WMSG_HIT, 0, ZK_ELEMENT_FIND_BY_INDEX(d->elements, index), nullptr);
  }
  // Answers the next alert or question with its first button, checking its text.
  static void Answer(const std::string& text, u16 button = 1) {
    On(ZK_STDDLG_ALERT_DLOG, [text, button](ZKWIND* w) {
      // The alert keeps its parameters in the window's user data, so the wording is checked there
      // before the button ends the dialog.
      EXPECT_EQ(P(reinterpret_cast<ZK_STDDLG_PARAMS*>(w->userData)->text), text);
      Hit(w, button);
    });
  }
  // The element must be a text field: its hook reference is taken as one without a check.
  static N_TextField* Field(ZKWIND* w, u16 index) {
    return reinterpret_cast<N_TextField*>(ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)->hookRef);
  }
  std::string SetupFile() const { return tree / "Mon Test Settings/QLX Device Setup.intel"; }
  std::string EmulatorFile() const { return tree / "Mon Test Settings/QLX Emulator Setup.intel"; }
  // Reads a setup file as an array of whole records. A file that does not exist gives an empty
  // list, and bytes left over after the last full record are ignored.
  static std::vector<DEVSETUP> Stored(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<DEVSETUP> units(bytes.size() / sizeof(DEVSETUP));
    if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * sizeof(DEVSETUP));
    return units;
  }
  // Redraws the window first, then writes the picture to the system's temporary folder. Unlike the
  // case's own tree, that is not cleaned up here, so the pictures can be looked at afterwards.
  std::string Png(ZKWIND* w, const char* name) {
    ZK_WIND_REFRESH(w);
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, path.c_str()));
    return path;
  }

  TempTree tree;
  zktest::RealWidgets widgets;
  u32 savedFlags = 0;
  char savedHome[sizeof ap.homePath] = {};
  u8 savedName[sizeof ap.appName] = {};
};

// Several types share an icon: 5, 6, 10, 14 and 20 all give 2, for example. A failure names the
// type.
TEST_F(QlxMon, IconsFollowTheDeviceTable) {
  struct Case {
    u16 type;
    u16 icon;
  } cases[] = {{1, 0},   {2, 1},   {5, 2},   {6, 2},   {10, 2},  {14, 2},  {20, 2},  {3, 3},   {4, 4},
               {12, 4},  {13, 4},  {8, 7},   {31, 7},  {7, 8},   {9, 9},   {17, 9},  {15, 10}, {18, 12},
               {21, 12}, {19, 13}, {11, 14}, {25, 15}, {26, 16}, {24, 17}, {27, 18}, {29, 19}, {30, 20}};
  for (const Case& c : cases) EXPECT_EQ(_QLX_MON_TYPE_ICON(c.type), c.icon) << c.type;
}

TEST_F(QlxMon, TreeLinesNameDevicesClipsEmulatorsAndTheRemotePlayer) {
  ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_MONITOR | QLX_INIT_MONITOR_FIXED, 0), 1u);
  ASSERT_NE(Tree(), nullptr);
  // The driver answers the describe message from gRec, so the capabilities and clip limits are set
  // before the device is made. Two play clips and one record clip leave room for the two opens
  // below.
  gRec.caps = QLX_CAP_PLAY | QLX_CAP_CLIPS;
  gRec.clipFlags = QLX_CLIPF_RECORDS | QLX_CLIPF_RECORD_CLIPS | QLX_CLIPF_PLAY_AND_RECORD;
  gRec.maxPlay = 2;
  gRec.maxRecord = 1;
  QLX_DEV* deck = Add(Unit(kRec, 1, "Deck A"));
  QLX_DEV* emu = Add(Unit(6, 2, "Emu"), 1);
  ASSERT_TRUE(deck && emu);
  // An alias left unopened: its description names the remote player.
  const DEVSETUP aliasSetup = Unit(QLX_TYPE_ALIAS, 3, "Lobby");
  QLX_DEV* alias = _QLX_DEV_CREATE_ONE(&aliasSetup, 0, 0, 0);
  ASSERT_NE(alias, nullptr);
  // The alias is never opened, so its description is filled in by hand with what the line should
  // show in brackets.
  STR_COPY(alias->desc.name, PStr("Far QuickTime"));
  alias->desc.type = 2;
  CLIPSPEC play = Clip("News"), rec = Clip("Take 1");
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_OPEN_PLAY, 0, &play, nullptr, Completion, 0));
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_OPEN_RECORD, 0, &rec, nullptr, Completion, 0));
  // The opens are asynchronous. The passes let both end before the tree is brought up to date.
  for (int i = 0; i < 5; ++i) _QLX_IDLE(0);
  _QLX_MONITOR_SYNC();

  N_TreeItem* players = static_cast<N_TreeItem*>(gQLXSYS->rootPlayers);
  N_TreeItem* emus = static_cast<N_TreeItem*>(gQLXSYS->rootEmulators);
  EXPECT_EQ(Line(players), "Media Players");
  EXPECT_EQ(Line(emus), "Emulators");
  EXPECT_EQ(Children(players), (std::vector<std::string>{"Deck A", "Lobby (Far QuickTime )"}));
  // Under a device the driver's line comes first, then the play clip and then the recording.
  EXPECT_EQ(Children(Item(deck)), (std::vector<std::string>{"Recording Driver", "News", "Take 1"}));
  EXPECT_EQ(Line(Item(emu, QLX_MON_EMULATOR)), "Emu");
  // The emulator's id comes first and the player's second. The line asked for next already names
  // the player, with no sync in between.
  ASSERT_TRUE(QLX_ATTACH_EMU2PLAYER(2, 1));
  EXPECT_EQ(Line(Item(emu, QLX_MON_EMULATOR)), "Emu attached to \"Deck A\"");

  struct Icon {
    const N_TreeItem* item;
    u16 icon;
  } icons[] = {{players, 11}, {Item(deck), 9}, {Item(deck, QLX_MON_INFO), 5}, {Item(deck)->firstChild->next, 6},
               {Item(alias), 1}, {Item(emu, QLX_MON_EMULATOR), 2}};
  for (const Icon& i : icons) EXPECT_EQ(_QLX_MON_ITEM_ICON(i.item), i.icon) << Line(i.item);
  // The third child is the recording. It has a kind of its own, which later decides the command
  // used to unload it.
  EXPECT_EQ(Item(deck)->firstChild->next->next->userValue, u32(QLX_MON_RECORD_CLIP));
  Png(Monitor(), "qlxmon_tree.png");

  // A closed clip's line goes; the device's line goes with the device.
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_CLOSE_PLAY, deck->clips->ref, nullptr, nullptr, Completion, 0));
  // The tree is compared again once the close has ended and the sync has run.
  for (int i = 0; i < 5; ++i) _QLX_IDLE(0);
  _QLX_MONITOR_SYNC();
  EXPECT_EQ(Children(Item(deck)), (std::vector<std::string>{"Recording Driver", "Take 1"}));
  _QLX_DEV_DISPOSE_ONE(alias);
  // No sync stands between the disposal and this check: disposing the device takes its line away
  // at once.
  EXPECT_EQ(Children(players), (std::vector<std::string>{"Deck A"}));
}

// Runs the same path for a player and an emulator: the new message on the root, the dialog, the
// finished device, its line and its record in the file. The player changes the preset type and the
// emulator keeps it.
TEST_F(QlxMon, NewPlayerAndNewEmulatorAreEditedMadeOpenedAndSaved) {
  ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_MONITOR | QLX_INIT_MONITOR_FIXED, 0), 1u);
  struct Case {
    bool emulator;
    u16 presetType;
    const char* presetName;
    u16 chosenItem;  // the popup item picked, 0 to keep the preset
    u16 madeType;
  } cases[] = {{false, 14, "New Player", _QLX_EDIT_TYPE_ITEM(kRec), kRec}, {true, 6, "New Emulator", 0, 6}};
  for (const Case& c : cases) {
    gRec.mains.clear();
    On(QLX_EDIT_DLOG, [this, c](ZKWIND* w) {
      if (!c.emulator) Png(w, "qlxmon_new_player.png");
      N_Popup* popup = reinterpret_cast<N_Popup*>(ZK_ELEMENT_FIND_BY_INDEX(w->elements, 5)->hookRef);
      // The popup's value is a menu position and not a device type, so it is converted before the
      // comparison.
      EXPECT_EQ(_QLX_EDIT_ITEM_TYPE(N_PU_GETVAL(popup)), c.presetType);
      Str255 name;
      N_TN_GETTEXT(Field(w, 3), name);
      EXPECT_EQ(P(name), c.presetName);
      // A new device: type and name only; its driver fills the rest.
      for (u16 e : {9, 14, 20, 22, 23, 4, 21}) EXPECT_FALSE(ZK_ELEMENT_GETSTATE(w, e)) << e;
      EXPECT_TRUE(ZK_ELEMENT_GETSTATE(w, 5));
      EXPECT_FALSE(ZK_ELEMENT_GETSTATE(w, 8));  // view-only waits for the pane box
      // Ticking the pane box makes the view-only box available. The second hit unticks it again,
      // so the device is saved with the pane setting it started with.
      Hit(w, 7);
      EXPECT_TRUE(ZK_ELEMENT_GETSTATE(w, 8));
      Hit(w, 7);
      if (c.chosenItem) N_PU_SETVAL(popup, c.chosenItem);
      N_TN_SETTEXT(Field(w, 3), PStr(c.emulator ? "Emu 1" : "Deck 1"));
      Hit(w, 1);
    });
    N_TreeItem* root = static_cast<N_TreeItem*>(c.emulator ? gQLXSYS->rootEmulators : gQLXSYS->rootPlayers);
    // The call returns when the dialog has ended, so the device can be looked at straight away.
    EXPECT_EQ(Tv(7, root), 0u);
    EXPECT_TRUE(gSteps.empty());
    QLX_DEV* dev = c.emulator ? gQLXSYS->emulators : gQLXSYS->players;
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->setup.type, c.madeType);
    EXPECT_EQ(P(dev->setup.name), c.emulator ? "Emu 1" : "Deck 1");
    EXPECT_EQ(dev->setup.timing.preroll, SMPTE_MAKE(0, 0, 7, 0));  // the driver's defaults
    EXPECT_TRUE(dev->driverOpen);
    // The driver is asked for its defaults before its own dialog. Only these first two messages
    // are compared, since opening the device adds others after them.
    EXPECT_EQ(std::vector<i16>(gRec.mains.begin(), gRec.mains.begin() + 2),
              (std::vector<i16>{QLX_MAIN_DEFAULTS, QLX_MAIN_DIALOG}));
    EXPECT_NE(Item(dev, c.emulator ? QLX_MON_EMULATOR : QLX_MON_PLAYER), nullptr);
    const std::vector<DEVSETUP> units = Stored(c.emulator ? EmulatorFile() : SetupFile());
    ASSERT_EQ(units.size(), 1u);
    // The record in the file must equal the live setup byte for byte, including the parts that the
    // dialog does not show.
    EXPECT_EQ(std::memcmp(&units[0], &dev->setup, sizeof(DEVSETUP)), 0);
  }
}

// Button 2 cancels. No device may be left in the list, and a setup file must not even have been
// created.
TEST_F(QlxMon, CancelledEditorMakesNothing) {
  ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_MONITOR | QLX_INIT_MONITOR_FIXED, 0), 1u);
  On(QLX_EDIT_DLOG, [](ZKWIND* w) { Hit(w, 2); });
  Tv(7, static_cast<N_TreeItem*>(gQLXSYS->rootPlayers));
  EXPECT_EQ(gQLXSYS->players, nullptr);
  EXPECT_FALSE(std::filesystem::exists(SetupFile()));
}

TEST_F(QlxMon, DoubleClickEditsInPlaceRestartsAndSaves) {
  ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_MONITOR | QLX_INIT_MONITOR_FIXED, 0), 1u);
  QLX_DEV* dev = Add(Unit(kRec, 1, "Deck", QLX_SETUP_DISABLED << 4));  // an unknown bit kept
  ASSERT_NE(dev, nullptr);
  // Taken after creation, so the later comparison shows that the edit added the autodetect bit and
  // left the other bits as they were.
  const u32 otherBits = dev->setup.flags;
  gRec.mains.clear();
  On(QLX_EDIT_DLOG, [](ZKWIND* w) {
    for (u16 e : {4, 9, 23, 21}) EXPECT_TRUE(ZK_ELEMENT_GETSTATE(w, e)) << e;
    EXPECT_FALSE(ZK_ELEMENT_GETSTATE(w, 5));  // the type stays
    N_TN_SETVALSMPTE(Field(w, 11), SMPTE_MAKE(0, 0, 3, 0));   // Preroll
    N_TN_SETVALSMPTE(Field(w, 23), SMPTE_MAKE(0, 0, 0, 4));   // Record TC Latency
    // Ticks the box that adds QLX_SETUP_AUTODETECT to the flags, as checked below.
    Hit(w, 24);
    N_TN_SETTEXT(Field(w, 3), PStr("Deck Two"));
    Hit(w, 1);
  });
  // The tree asks with message 22 before the double click and gets 1 for a device's line. Message
  // 20 then opens the editor.
  EXPECT_EQ(Tv(22, Item(dev)), 1u);
  Tv(20, Item(dev));
  EXPECT_TRUE(gSteps.empty());
  EXPECT_EQ(dev->setup.timing.preroll, SMPTE_MAKE(0, 0, 3, 0));
  EXPECT_EQ(dev->setup.timing.recordTCLatency, SMPTE_MAKE(0, 0, 0, 4));
  // The timing is kept in the setup and in the live description, and an edit has to reach both.
  EXPECT_EQ(std::memcmp(&dev->desc.timing, &dev->setup.timing, sizeof(DEVTIMING)), 0);
  EXPECT_EQ(dev->setup.flags, otherBits | QLX_SETUP_AUTODETECT);
  EXPECT_EQ(P(dev->desc.name), "Deck Two");
  // Exactly one message: the edited device is restarted in place, with neither a new open nor the
  // driver's own dialog.
  EXPECT_EQ(gRec.mains, (std::vector<i16>{QLX_MAIN_RESTART}));
  const std::vector<DEVSETUP> units = Stored(SetupFile());
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(P(units[0].name), "Deck Two");

  // The driver line: the driver's own dialog, then a restart.
  gRec.mains.clear();
  Tv(20, Item(dev, QLX_MON_INFO));
  EXPECT_EQ(gRec.mains, (std::vector<i16>{QLX_MAIN_DIALOG, QLX_MAIN_RESTART}));
}

// The simulation box changes the stored flag, while the running device keeps its driver. The alert
// tells the operator so.
TEST_F(QlxMon, SimulationToggleAlertsAndWaitsForTheNextStart) {
  ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_MONITOR | QLX_INIT_MONITOR_FIXED, 0), 1u);
  QLX_DEV* dev = Add(Unit(kRec, 1, "Deck"));
  ASSERT_NE(dev, nullptr);
  // Remembered so that the case can show afterwards that the device was not switched to another
  // driver.
  const QLX_CONTROL_PROC control = dev->control;
  On(QLX_EDIT_DLOG, [](ZKWIND* w) {
    Hit(w, 21);
    Hit(w, 1);
  });
  // Queued after the editor's step because the alert appears once the editor has been confirmed.
  Answer("Please re-launch to change Simulation mode...");
  // The editor returns 1 when it was confirmed; the cancelled one below returns 0.
  ASSERT_EQ(_QLX_EDIT_PREFS(&dev->setup, dev), 1);
  EXPECT_TRUE(gSteps.empty());
  EXPECT_TRUE(dev->setup.flags & QLX_SETUP_SIMULATION);
  EXPECT_EQ(dev->control, control);  // still the device's own driver
  // The simulation player itself offers no simulation box.
  QLX_DEV* sim = Add(Unit(14, 2, "Sim"));
  On(QLX_EDIT_DLOG, [](ZKWIND* w) {
    EXPECT_FALSE(ZK_ELEMENT_GETSTATE(w, 21));
    Hit(w, 2);
  });
  EXPECT_EQ(_QLX_EDIT_PREFS(&sim->setup, sim), 0);
}

// The same message 8 closes a clip or removes a device, depending on the kind of line it is sent
// for, and each asks a question first.
TEST_F(QlxMon, DeleteAndUnloadFromTheTree) {
  ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_MONITOR | QLX_INIT_MONITOR_FIXED, 0), 1u);
  gRec.caps = QLX_CAP_PLAY | QLX_CAP_CLIPS;
  gRec.clipFlags = QLX_CLIPF_RECORDS | QLX_CLIPF_RECORD_CLIPS | QLX_CLIPF_PLAY_AND_RECORD;
  gRec.maxPlay = 2;
  gRec.maxRecord = 1;
  QLX_DEV* deck = Add(Unit(kRec, 1, "Deck"));
  Add(Unit(kRec, 2, "Spare"));
  CLIPSPEC play = Clip("News"), rec = Clip("Take");
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_OPEN_PLAY, 0, &play, nullptr, Completion, 0));
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_OPEN_RECORD, 0, &rec, nullptr, Completion, 0));
  for (int i = 0; i < 5; ++i) _QLX_IDLE(0);
  _QLX_MONITOR_SYNC();
  ASSERT_EQ(Children(Item(deck)).size(), 3u);

  // Unloading: a play clip closes as such, a record clip as a recording.
  struct Unload {
    // Pairs the kind of a clip's line with the command that unloading it must send.
    u32 kind;
    u16 command;
  } unloads[] = {{QLX_MON_CLIP, QLX_CMD_CLOSE_PLAY}, {QLX_MON_RECORD_CLIP, QLX_CMD_CLOSE_RECORD}};
  for (const Unload& u : unloads) {
    N_TreeItem* item = nullptr;
    for (N_TreeItem* c = Item(deck)->firstChild; c; c = c->next)
      if (c->userValue == u.kind) item = c;
    ASSERT_NE(item, nullptr);
    // Emptied before each unload, so the comparison below proves that one command went out and
    // that it was the right one.
    gRec.started.clear();
    Answer("Do you want to unload the selected Clip?");
    Tv(8, item);
    EXPECT_EQ(gRec.started, std::vector<u16>{u.command});
  }
  for (int i = 0; i < 5; ++i) _QLX_IDLE(0);
  _QLX_MONITOR_SYNC();
  // Both clip lines are gone while the driver's line stays, because it belongs to the device and
  // not to a clip.
  EXPECT_EQ(Children(Item(deck)), std::vector<std::string>{"Recording Driver"});

  // A player with clips open: declined keeps it, confirmed frees it and its lines.
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_OPEN_PLAY, 0, &play, nullptr, Completion, 0));
  for (int i = 0; i < 5; ++i) _QLX_IDLE(0);
  _QLX_MONITOR_SYNC();
  // Button 3 declines. The device must still be first in the list before the second attempt.
  Answer("Do you want to delete the selected Player?", 3);
  Tv(8, Item(deck));
  ASSERT_EQ(gQLXSYS->players, deck);
  Answer("Do you want to delete the selected Player?");
  // The first child is the driver's line, so the next one is the open clip. It is selected before
  // its device is deleted, so the selected line disappears along with its parent.
  N_TreeItem* clipItem = Item(deck)->firstChild->next;
  Tv(6, clipItem);  // selected while it goes
  Tv(8, Item(deck));
  EXPECT_TRUE(gSteps.empty());
  EXPECT_EQ(Children(static_cast<N_TreeItem*>(gQLXSYS->rootPlayers)), std::vector<std::string>{"Spare"});
  // Deleting a device also rewrites the setup file, which now holds the other one alone.
  const std::vector<DEVSETUP> units = Stored(SetupFile());
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].id, 2u);
  // Drawing afterwards shows that the tree no longer refers to the lines it lost, the selected one
  // among them.
  N_TV_DRAW(Tree());
}

TEST_F(QlxMon, EmulatorDroppedOnAPlayerIsAttached) {
  ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_MONITOR | QLX_INIT_MONITOR_FIXED, 0), 1u);
  QLX_DEV* deck = Add(Unit(kRec, 1, "Deck"));
  QLX_DEV* other = Add(Unit(kRec, 3, "Other"));
  QLX_DEV* emu = Add(Unit(6, 2, "Emu"), 1);
  // A player dropped on a player, or an emulator on the roots: nothing.
  EXPECT_EQ(Tv(11, Item(other), Item(deck)), 2u);
  // The callback returns 2 for refused drops and for the accepted one alike, so the emulator's
  // attachedPlayer field tells them apart.
  EXPECT_EQ(Tv(11, Item(emu, QLX_MON_EMULATOR), static_cast<N_TreeItem*>(gQLXSYS->rootPlayers)), 2u);
  EXPECT_EQ(emu->setup.attachedPlayer, 0u);
  Answer("Emulator attached");
  // The target is the player's driver line and not the player's own line. The drop still counts
  // for that player.
  EXPECT_EQ(Tv(11, Item(emu, QLX_MON_EMULATOR), Item(deck, QLX_MON_INFO)), 2u);
  EXPECT_TRUE(gSteps.empty());
  EXPECT_EQ(emu->setup.attachedPlayer, 1u);
  // The attachment is part of the emulator's setup, so it has to be in the emulator file as soon
  // as the drop is done.
  const std::vector<DEVSETUP> units = Stored(EmulatorFile());
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].attachedPlayer, 1u);
  // The context menu: devices and clips 0xC0, the driver line 0x80.
  u32 mask = 0;
  // The callback returns 6 and writes the mask of menu entries through the pointer: 0xC0 for the
  // device and 0x80 for its driver line.
  EXPECT_EQ(Tv(15, Item(deck), &mask), 6u);
  EXPECT_EQ(mask, 0xC0u);
  EXPECT_EQ(Tv(15, Item(deck, QLX_MON_INFO), &mask), 6u);
  EXPECT_EQ(mask, 0x80u);
}

// The emulator's own setup names the player it drives and lets the
// operator choose it from this host's players; a player's setup offers no
// such choice.
TEST_F(QlxMon, AnEmulatorsSetupChoosesTheAttachedPlayerFromThePlayers) {
  ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_MONITOR | QLX_INIT_MONITOR_FIXED, 0), 1u);
  // This player is added first, so it is the first row of the list from which the emulator's
  // player is chosen.
  QLX_DEV* deck = Add(Unit(kRec, 1, "Deck"));
  Add(Unit(kRec, 3, "Other"));
  QLX_DEV* emu = Add(Unit(6, 2, "Emu"), 1);
  ASSERT_NE(emu, nullptr);
  std::string png;
  On(QLX_EDIT_DLOG, [&](ZKWIND* w) {
    // Element 25 is the button that names the attached player. It is visible for an emulator and
    // hidden for a player.
    ZKELEMENT* b = ZK_ELEMENT_FIND_BY_INDEX(w->elements, 25);
    EXPECT_TRUE(b->flags & ZK_ELEM_VISIBLE);
    EXPECT_EQ(P(b->title), "Player: None");
    // Only the types that can be emulated are offered.
    N_Popup* popup = reinterpret_cast<N_Popup*>(ZK_ELEMENT_FIND_BY_INDEX(w->elements, 5)->hookRef);
    for (u16 type : {6, 9, 10, 18}) EXPECT_TRUE(ZK_MENU_GET_ITEM_ENABLE(popup->menu, _QLX_EDIT_TYPE_ITEM(type))) << type;
    for (u16 type : {1, 14, 30}) EXPECT_FALSE(ZK_MENU_GET_ITEM_ENABLE(popup->menu, _QLX_EDIT_TYPE_ITEM(type))) << type;
    // Opens the list of players on top of the editor. The next queued step answers that list, and
    // the one after it goes on in the editor.
    Hit(w, 25);
  });
  // The players' list: the first row is chosen with Return.
  On(ZK_STDDLG_LIST_DLOG, [](ZKWIND*) { Key(13); });
  // The same dialog again after the list has closed. Its title must already show the choice,
  // although nothing is stored until button 1.
  On(QLX_EDIT_DLOG, [&](ZKWIND* w) {
    EXPECT_EQ(P(ZK_ELEMENT_FIND_BY_INDEX(w->elements, 25)->title), "Player: Deck");
    png = Png(w, "qlxmon_emulator_setup.png");
    Hit(w, 1);
  });
  Tv(20, Item(emu, QLX_MON_EMULATOR));
  EXPECT_TRUE(gSteps.empty());
  EXPECT_EQ(emu->setup.attachedPlayer, 1u);
  const std::vector<DEVSETUP> units = Stored(EmulatorFile());
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].attachedPlayer, 1u);
  EXPECT_EQ(Line(Item(emu, QLX_MON_EMULATOR)), "Emu attached to \"Deck\"");

  // A player's editor, for comparison. It also offers types 14 and 30, which were disabled for the
  // emulator.
  On(QLX_EDIT_DLOG, [](ZKWIND* w) {
    EXPECT_FALSE(ZK_ELEMENT_FIND_BY_INDEX(w->elements, 25)->flags & ZK_ELEM_VISIBLE);
    // A player's types by the names of their devices.
    N_Popup* popup = reinterpret_cast<N_Popup*>(ZK_ELEMENT_FIND_BY_INDEX(w->elements, 5)->hookRef);
    // The popup names each type in full. The types are turned into menu positions first, as the
    // two numberings differ.
    const std::pair<u16, const char*> names[] = {{30, "Multipurpose Ingest and Playout"}, {3, "CD Audio Player"},
                                                 {6, "Sony RS-422 VTR"}, {14, "Simulation Player/Recorder"}};
    for (const auto& [type, name] : names) {
      Str255 text;
      ZK_MENU_GET_ITEM_TEXT(popup->menu, _QLX_EDIT_TYPE_ITEM(type), text);
      EXPECT_EQ(P(text), name) << type;
      EXPECT_TRUE(ZK_MENU_GET_ITEM_ENABLE(popup->menu, _QLX_EDIT_TYPE_ITEM(type))) << type;
    }
    Hit(w, 2);
  });
  EXPECT_EQ(_QLX_EDIT_PREFS(&deck->setup, deck), 0);
  EXPECT_TRUE(gSteps.empty());
}

// Grows the window to several sizes and checks the smallest size, the fixed band for the pane and
// the tree below it.
TEST_F(QlxMon, WindowKeepsItsMinimumAndThePaneBand) {
  ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_MONITOR | QLX_INIT_MONITOR_FIXED, 0), 1u);
  ZKWIND* w = Monitor();
  ASSERT_NE(w, nullptr);
  struct Case {
    i16 width, height;
    i16 wantWidth, wantHeight;
  } cases[] = {{100, 100, 211, 290}, {211, 290, 211, 290}, {500, 700, 500, 700}, {300, 200, 300, 290}};
  for (const Case& c : cases) {
    // A Point holds the vertical value first, so the height comes before the width.
    Point size{c.height, c.width};
    _ZK_WIND_CLICKHOOK_WIND(w, ZK_WMSG_GROW, &size);
    // Each side is limited on its own: 300 by 200 becomes 300 by 290, and 100 by 100 becomes 211
    // by 290.
    i16 width = 0, height = 0;
    ZK_VIEW_GET_SIZE(w->view, &width, &height);
    EXPECT_EQ(width, c.wantWidth) << c.width;
    EXPECT_EQ(height, c.wantHeight) << c.width;
    Rect pane{}, list{};
    ASSERT_TRUE(ZK_ELEMENT_GETPOS(w, 2, &pane));
    ASSERT_TRUE(ZK_ELEMENT_GETPOS(w, 1, &list));
    EXPECT_EQ(pane.top, 0);
    EXPECT_EQ(pane.bottom - pane.top, 140) << c.width;
    EXPECT_GE(list.top, pane.bottom);
    // The tree takes the rest, down to whole rows of 18.
    EXPECT_LE(list.bottom, c.wantHeight);
    // At the smallest height of 290 the tree's bottom may lie from 273 to 290: less than one row
    // stays unused.
    EXPECT_GT(list.bottom, c.wantHeight - 18);
    EXPECT_EQ(list.right, c.wantWidth);
  }
  Png(w, "qlxmon_grown.png");
}

// Starts the layer twice. The first run just stores four devices, and the second must load them
// and set up both windows without further help.
TEST_F(QlxMon, StartShowsTheWindowsAttachesTheFirstPlayerAndFeedsTheMonitors) {
  {
    // Stored devices: a QuickTime player, a sound player, two more that draw video.
    QLX_INIT(0);
    Add(Unit(kRec, 1, "Sound"));
    Add(Unit(2, 2, "QT One"));
    Add(Unit(26, 3, "Stream"));
    Add(Unit(24, 4, "Prompter"));
    // The setups are written and the layer is ended, so the devices seen in the second run can
    // come from nowhere but the file.
    _QLX_SAVE_SETUP();
    QLX_KILL();
  }
  // Emptied so that the count below covers the properties sent by the second start alone.
  gProps.clear();
  ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_MONITOR | QLX_INIT_MONITOR_FIXED | QLX_INIT_MONITORS, 0), 1u);
  ZKWIND* w = Monitor();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->classId, FOURCC("QLXM"));
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(w->view));
  // With the fixed flag the monitor window has no close box.
  EXPECT_FALSE(w->view->flags & ZK_VIEW_FLAG_CLOSE);
  u8 title[100] = {};
  ZK_VIEW_GET_PROPERTY(w->view, 6, title);
  EXPECT_EQ(P(title), "Media Player Status");
  auto* pane = static_cast<QLX_PANE*>(gQLXSYS->monitorPane);
  auto* audio = static_cast<QLX_PANE*>(gQLXSYS->audioPane);
  ASSERT_TRUE(pane && audio);
  // Device 1 is the first in the list, so both panes begin with it, although it is not one of the
  // players that draw video.
  EXPECT_EQ(pane->device, 1u);
  EXPECT_EQ(audio->device, 1u);
  EXPECT_EQ(P(audio->name), "Audio Controls");
  u8 open = 0;
  // Property 1 of a tree line tells whether it is open. The root of the players must start open.
  N_TV_GET_ITEM_PROPERTY(Tree(), static_cast<N_TreeItem*>(gQLXSYS->rootPlayers), 1, &open);
  EXPECT_EQ(open, 1);
  // Selecting another player moves both panes to it.
  Tv(6, Item(gQLXSYS->players->next));
  EXPECT_EQ(pane->device, 2u);
  EXPECT_EQ(audio->device, 2u);

  ZKWIND* m = Monitors();
  ASSERT_NE(m, nullptr);
  // Three of the four devices get a 'WIND' property. Device 1, of type 9, draws no video and takes
  // no cell.
  ASSERT_EQ(gProps.size(), 3u);
  const u32 ids[] = {2, 3, 4};
  for (u32 n = 0; n < 3; ++n) {
    EXPECT_EQ(gProps[n].device, ids[n]);
    EXPECT_EQ(gProps[n].prop.tag, FOURCC("WIND"));
    // Cell n has its video area at element 2n + 1 and its label at 2n + 2, so the three players
    // get 1, 3 and 5 and their labels are elements 2, 4 and 6.
    EXPECT_EQ(gProps[n].prop.value48, f32(2 * n + 1));
    // The word is a handle, which must lead back to the monitors window itself.
    EXPECT_EQ(QLX_HANDLE_GET(gProps[n].prop.word, QLX_HK_WINDOW), m);
    EXPECT_EQ(gProps[n].clipRef, 0xFFFFFFFFu);
  }
  // Cells without a player keep a numbered label: the fourth cell has its label at element 8 and
  // the eighth at 16.
  const char* labels[] = {"QT One", "Stream", "Prompter", "Moni 4", "Moni 8"};
  const u16 at[] = {2, 4, 6, 8, 16};
  for (u32 i = 0; i < 5; ++i) {
    ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(m->elements, at[i]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(P(e->title), labels[i]) << at[i];
  }

  // Command-F and Command-R: the first QuickTime player, and the window's opacity.
  gProps.clear();
  const u32 beeps = gWIND_BEEP_COUNT;
  _Mac_DISPATCH(PLAT_EVENT{});
  ZK_WIND_SELECT(m);
  // The key handler is called directly, so the state of the Command key is set by hand and cleared
  // again before the last key.
  gMACOS->modifiers = PLAT_MOD_COMMAND;
  _QLX_MOWI_WIND(m, ZK_WMSG_KEY, 'f', 0, nullptr, nullptr, 0);
  _QLX_MOWI_WIND(m, ZK_WMSG_KEY, 'R', 0, nullptr, nullptr, 0);
  gMACOS->modifiers = 0;
  _QLX_MOWI_WIND(m, ZK_WMSG_KEY, 'f', 0, nullptr, nullptr, 0);  // without Command: nothing
  // Three keys were sent and two properties came out. The one without Command is ignored, and it
  // does not beep either, as the count below shows.
  ASSERT_EQ(gProps.size(), 2u);
  EXPECT_EQ(gProps[0].device, 2u);
  EXPECT_EQ(gProps[0].prop.tag, FOURCC("FULL"));
  // Both keys send the same tag to device 2 and differ in the value: 2 for F and 0 for R.
  EXPECT_EQ(gProps[0].prop.value48, 2.0f);
  EXPECT_EQ(gProps[1].prop.value48, 0.0f);
  EXPECT_EQ(gProps[0].prop.word, 0u);
  EXPECT_EQ(gWIND_BEEP_COUNT, beeps + 2);
  Png(m, "qlxmon_monitors.png");
}

// "QLX Monitors", made at start (start flag 0x100) beside the monitor
// window and hidden while it was never shown, is an item of the Window
// menu that shows it.
TEST_F(QlxMon, TheMonitorsGridIsOpenedFromTheWindowMenu) {
  // The menu bar has to be there first, because the window's item is looked up in its Window menu.
  ZK_MENU_SET_MENUBAR(ZK_MENU_LOAD_MENUBAR(128));
  ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_MONITOR | QLX_INIT_MONITORS, 0), 1u);
  ZKWIND* w = Monitors();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(w->view));
  // Builds the menu's table of windows. It is done while the grid is still hidden, so hidden
  // windows must be listed as well.
  _ZK_WIND_SETUP_WINDOWMENU();
  u16 item = 0;
  for (u16 i = 0; i < gNUMWNDMENTAB; ++i)
    if (gWNDMENTAB[i].window == w) item = gWNDMENTAB[i].item;
  // Zero means that the window was not found in the table, which works because menu items count
  // from 1.
  ASSERT_NE(item, 0);
  Str255 text;
  ZK_MENU_GET_ITEM_TEXT(ZK_MENU_GET_REF(2005), item, text);
  EXPECT_EQ(P(text), "QLX Monitors");
  // Chooses the item as the menu would. The hidden window must now be visible.
  _ZK_WIND_HANDLE_WINDOWMENU(2005, item);
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(w->view));
}

// Checks where the label and the video area of a cell lie for a given window width, without
// opening a window.
TEST_F(QlxMon, MonitorCellsFollowTheWidth) {
  Rect label{}, video{};
  // 400 pixels: 2 columns, 4 rows.
  const struct {
    u16 width;
    u16 cell;
    Rect label;
  } cases[] = {{400, 0, {8, 4, 158, 188}},     {400, 1, {8, 192, 158, 376}},  {400, 2, {166, 4, 316, 188}},
               {400, 7, {482, 192, 632, 376}}, {100, 7, {1114, 4, 1264, 188}}, {800, 5, {166, 192, 316, 376}}};
  // Cells repeat every 188 pixels across and 158 down, starting at left 4 and top 8. A width of
  // 400 holds two columns, so cell 7 is in row 3, column 1: top 8 + 3 * 158 = 482, left 4 + 188 =
  // 192. At 800 there are four columns. A width of 100 is less than one cell but still gives one
  // column, so cell 7 lies at 8 + 7 * 158 = 1114.
  for (const auto& c : cases) {
    _QLX_MOWI_CELL(c.cell, c.width, &label, &video);
    EXPECT_EQ(label.top, c.label.top) << c.width << " " << c.cell;
    EXPECT_EQ(label.left, c.label.left) << c.width << " " << c.cell;
    EXPECT_EQ(label.bottom, c.label.bottom) << c.width << " " << c.cell;
    EXPECT_EQ(label.right, c.label.right) << c.width << " " << c.cell;
    // The video area lies inside the label's frame: 4 pixels in at the top and 2 at the other
    // sides.
    EXPECT_EQ(video.top, label.top + 4);
    EXPECT_EQ(video.left, label.left + 2);
    EXPECT_EQ(video.bottom, label.bottom - 2);
    EXPECT_EQ(video.right, label.right - 2);
  }
}

// Menu positions and device types are numbered differently: position 5 is type 20, for example.
// Both conversions are checked with the same pairs.
TEST_F(QlxMon, TypePopupMapsItemsAndTypes) {
  const u16 pairs[][2] = {{1, 1},   {2, 2},   {4, 3},   {5, 20},  {6, 19},  {8, 6},   {9, 7},   {10, 8},  {11, 5},
                          {13, 9},  {14, 17}, {16, 10}, {17, 18}, {18, 29}, {19, 31}, {21, 13}, {22, 14}, {23, 15},
                          {24, 25}, {26, 21}, {27, 11}, {29, 22}, {30, 23}, {31, 24}, {32, 26}, {33, 27}, {34, 30}};
  for (const auto& p : pairs) {
    EXPECT_EQ(_QLX_EDIT_ITEM_TYPE(p[0]), p[1]) << p[0];
    EXPECT_EQ(_QLX_EDIT_TYPE_ITEM(p[1]), p[0]) << p[1];
  }
  // Positions that hold no type give 0, so 0 can never be taken for a type by a caller that checks
  // for it.
  for (u16 separator : {3, 7, 12, 15, 20, 25, 28, 35}) EXPECT_EQ(_QLX_EDIT_ITEM_TYPE(separator), 0) << separator;
  EXPECT_EQ(_QLX_EDIT_TYPE_ITEM(4), 0);  // the still store is not offered
}

// Two remote subscribers over loopback: the player's line counts them and
// each has a line; one disconnecting while its line is selected takes the
// line with it.
TEST_F(QlxMon, SubscribersHaveLinesThatGoWithTheirConnection) {
  u8 prefs[312];
  _QLX_SERVER_PREFS_DEFAULT(prefs, 0);
  const u16 any = 0;
  // Two bytes of the default settings are set to zero. The case does not assume a port and asks
  // _QLX_SRV_PORT for the real one later.
  std::memcpy(prefs + 108, &any, 2);
  // The settings file must be in place before the layer starts, since the start is what brings up
  // the server.
  std::filesystem::create_directories(tree / "Mon Test Settings");
  std::ofstream(tree / "Mon Test Settings/QLX Server Setup.intel", std::ios::binary)
      .write(reinterpret_cast<const char*>(prefs), sizeof prefs);
  ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_MONITOR | QLX_INIT_MONITOR_FIXED | QLX_INIT_SERVER_P, 0), 1u);
  ASSERT_TRUE(CLS_INIT());
  const u32 savedIp = gCLSDATA->localIp;
  gCLSDATA->localIp = 0x7F000001;
  QLX_DEV* deck = Add(Unit(kRec, 1, "Deck"));
  // One round of everything that runs by itself in the application: network, tasks, clients, the
  // layer and the monitor. The fake clock moves on by 2000 microseconds each time.
  auto pass = [] {
    _OT_IDLE(0);
    _CLS_IDLE(0);
    _ZK_ASYNC_TASKS(0);
    for (CLS_CLIENT* c = gCLS_CLIENTS; c; c = c->next) CLS_CLIENT_IDLE(c);
    _QLX_IDLE(0);
    _QLX_MONITOR_SYNC();
    PLAT_CLOCK_FAKE_ADVANCE(2000);
  };
  auto until = [&](const std::function<bool()>& done) {
    // The limit is measured on the real clock, because sockets need real time while the host clock
    // is faked. After 30 seconds the wait gives up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) {
      pass();
      usleep(200);
    }
    // The condition is asked once more, so one that came true in the last round still counts.
    return done();
  };
  ASSERT_TRUE(until([] { return _QLX_SRV_PORT(gQLXSYS) != 0; }));
  std::vector<CLS_CLIENT*> clients;
  for (const char* user : {"Ann", "Bob"}) {
    CLS_CLIENT* c = CLS_CLIENT_INIT(nullptr, nullptr, nullptr, nullptr);
    CLS_ADR adr = Loopback(_QLX_SRV_PORT(gQLXSYS));
    ASSERT_TRUE(CLS_CLIENT_OPEN_ASYNC(c, &adr));
    // The client has to be online before it can send its subscription.
    ASSERT_TRUE(until([c] { return CLS_CLIENT_IS_ONLINE(c) != 0; }));
    // The message is 76 bytes: the name as a length byte and characters at the start, and the
    // device id at offset 64. The rest stays zero.
    u8 body[76] = {};
    body[0] = u8(std::strlen(user));
    std::memcpy(body + 1, user, body[0]);
    // The id travels with its highest byte first. On a little-endian host the swap turns 1 into
    // the bytes 0, 0, 0, 1.
    const u32 id = __builtin_bswap32(1u);
    std::memcpy(body + 64, &id, 4);
    ASSERT_TRUE(CLS_CLIENT_SEND(c, body, QLX_MSG_SUBSCRIBE, sizeof body));
    clients.push_back(c);
  }
  // Waits for the layer and the tree together: two subscriptions, and three lines with the
  // driver's own.
  ASSERT_TRUE(until([&] { return MEM_LLD_COUNT(deck->subscriptions) == 2 && Children(Item(deck)).size() == 3; }));
  EXPECT_EQ(Line(Item(deck)), "Deck [2]");
  EXPECT_EQ(Children(Item(deck)), (std::vector<std::string>{"Recording Driver", "Ann", "Bob"}));
  EXPECT_EQ(_QLX_MON_ITEM_ICON(Item(deck)->firstChild->next), 10);
  N_TreeItem* ann = Item(deck)->firstChild->next;
  // Selected before its client disconnects, so the line that disappears is the one the tree is
  // pointing at.
  N_TV_SET_SELECTED(Tree(), ann);
  CLS_CLIENT_KILL(clients[0]);
  ASSERT_TRUE(until([&] { return MEM_LLD_COUNT(deck->subscriptions) == 1 && Children(Item(deck)).size() == 2; }));
  EXPECT_EQ(Children(Item(deck)), (std::vector<std::string>{"Recording Driver", "Bob"}));
  EXPECT_EQ(Line(Item(deck)), "Deck [1]");
  N_TV_DRAW(Tree());
  CLS_CLIENT_KILL(clients[1]);
  QLX_KILL();
  // The layer has already ended. These rounds let the closed connections finish, so _QLX_IDLE and
  // _QLX_MONITOR_SYNC must accept being called without it.
  for (int i = 0; i < 20; ++i) pass();
  gCLSDATA->localIp = savedIp;
}

// The mirrored device's window: a pane per player with its name and lamps
// that follow the players' states.
TEST_F(QlxMon, MirrorWindowShowsBothPlayers) {
  ASSERT_EQ(QLX_INIT(0), 1u);
  // The fixture gave this type to the recording driver. The mirror's own driver has to be back
  // before the pair is made.
  _QLX_MIRROR_REGISTER();
  QLX_DEV* mainDev = Add(Unit(kRec, 1, "Main"));
  Add(Unit(kRec, 2, "Backup"));
  DEVSETUP pair = Unit(QLX_TYPE_MIRRORED, 10, "Pair");
  // Unit fills the driver area with a pattern. It is zeroed so that nothing but the settings
  // copied below is found in it.
  std::memset(pair.driver, 0, sizeof pair.driver);
  QLX_MIRROR_SETTINGS ms{};
  ms.main = 1;
  ms.backup = 2;
  STR_COPY(ms.mainName, PStr("Main"));
  STR_COPY(ms.backupName, PStr("Backup"));
  std::memcpy(pair.driver, &ms, sizeof ms);
  QLX_DEV* dev = Add(pair);
  ASSERT_TRUE(dev && dev->driverOpen);
  ZKWIND* w = nullptr;
  // The window is made by the driver and returned to nobody, so the case looks for its class in
  // the list of windows.
  for (ZKWIND* x = gWINDLIST; x; x = x->next)
    if (x->classId == FOURCC("QLXm")) w = x;
  ASSERT_NE(w, nullptr);
  _QLX_DEV_MODIFY_DEV_STATUS(mainDev, QLX_COND_OFFLINE, 1);
  // The layer passes carry the changed state to the mirrored device, and the window's own idle
  // message then updates the lamps.
  for (int i = 0; i < 3; ++i) _QLX_IDLE(0);
  _ZK_WIND_CALL(w, ZK_WMSG_IDLE, 0, nullptr, nullptr);
  std::vector<ZKWIND*> panes;
  for (ZKWIND* x = gWINDLIST; x; x = x->next)
    if (x->ditlId == 4209) panes.push_back(x);
  ASSERT_EQ(panes.size(), 2u);
  // Newest first in the window list: find each by its name.
  for (ZKWIND* pane : panes) {
    const std::string name = P(ZK_ELEMENT_FIND_BY_INDEX(pane->elements, 1)->title);
    const bool isMain = name == "Main";
    EXPECT_TRUE(isMain || name == "Backup") << name;
    EXPECT_EQ(P(ZK_ELEMENT_FIND_BY_INDEX(pane->elements, 2)->title).size(), 11u) << name;  // a timecode
    // With the main player offline its lamps read 0, 1, 0 and those of the backup 1, 0, 1. The
    // main stays the active one although it is offline.
    EXPECT_EQ(ZK_ELEMENT_GETVAL(pane, 3), isMain ? 0 : 1) << name;  // online
    EXPECT_EQ(ZK_ELEMENT_GETVAL(pane, 4), isMain ? 1 : 0) << name;  // active
    EXPECT_EQ(ZK_ELEMENT_GETVAL(pane, 5), isMain ? 0 : 1) << name;  // standby
  }
  DEVSTATUS st{};
  ASSERT_TRUE(QLX_GET_STATUS(10, &st));
  // One of the two players is offline, so the pair reports itself as half offline.
  EXPECT_TRUE(st.condition & QLX_COND_HALF_OFFLINE);
  ZK_WIND_SHOW(w);
  Png(w, "mirror_window.png");
  _QLX_DEV_DISPOSE_ONE(dev);
  // Disposing the device must take its window with it.
  for (ZKWIND* x = gWINDLIST; x; x = x->next) EXPECT_NE(x->classId, FOURCC("QLXm"));
}

// The mirrored device's dialog, with the window fixture of this file: both
// players from this host's list, the device itself refused.
TEST_F(QlxMon, MirrorDialogChoosesTwoPlayersAndRefusesItself) {
  ASSERT_EQ(QLX_INIT(0), 1u);
  Add(Unit(kRec, 1, "Main"));
  Add(Unit(kRec, 2, "Backup"));
  _QLX_MIRROR_REGISTER();  // the mirrored device's own driver, not the fixture's
  DEVSETUP pair = Unit(QLX_TYPE_MIRRORED, 10, "Pair");
  // The settings start at zero, so neither player has been chosen when the dialog opens.
  std::memset(pair.driver, 0, sizeof pair.driver);
  ASSERT_NE(_QLX_DEV_CREATE_ONE(&pair, 0, 0, 0), nullptr);
  // Queues an answer to the list of players: the given number of steps down with key 31, then
  // Return. Row 0 is the main, row 1 the backup and row 2 the mirrored device itself.
  auto choose = [](u16 down) {
    On(ZK_STDDLG_LIST_DLOG, [down](ZKWIND*) {
      for (u16 i = 0; i < down; ++i) Key(31);
      Key(13);
    });
  };
  // From here the steps alternate: a button of the dialog opens the list, the list is answered,
  // and after a refusal an alert follows before the dialog is reached again.
  On(QLX_MIRROR_DLOG, [](ZKWIND* w) { Hit(w, 3); });
  choose(0);
  On(QLX_MIRROR_DLOG, [](ZKWIND* w) { Hit(w, 4); });
  choose(2);  // the device itself
  Answer("A mirrored device needs two different players, neither itself nor a mirror of it.");
  On(QLX_MIRROR_DLOG, [](ZKWIND* w) { Hit(w, 4); });
  choose(0);  // the main again
  Answer("A mirrored device needs two different players, neither itself nor a mirror of it.");
  On(QLX_MIRROR_DLOG, [](ZKWIND* w) { Hit(w, 4); });
  choose(1);
  // After two refusals and one accepted choice the buttons must show the valid pair. The volume
  // name is typed into field 7 before the dialog is confirmed.
  On(QLX_MIRROR_DLOG, [](ZKWIND* w) {
    EXPECT_EQ(P(ZK_ELEMENT_FIND_BY_INDEX(w->elements, 3)->title), "Main");
    EXPECT_EQ(P(ZK_ELEMENT_FIND_BY_INDEX(w->elements, 4)->title), "Backup");
    N_TN_SETTEXT(Field(w, 7), PStr("Spare"));
    Hit(w, 1);
  });
  // The devices are listed in the order they were made, so the third one is the mirrored device.
  QLX_DEV* dev = gQLXSYS->players->next->next;
  // Opens the dialog through the driver, as the editor would. All the steps above run inside this
  // call, which returns 1 when the dialog was confirmed.
  ASSERT_EQ(dev->main(dev, QLX_MAIN_DIALOG, &dev->setup), 1u);
  EXPECT_TRUE(gSteps.empty());
  QLX_MIRROR_SETTINGS s;
  // Copied out of the setup's raw bytes into a proper structure before the fields are read.
  std::memcpy(&s, dev->setup.driver, sizeof s);
  EXPECT_EQ(s.main, 1u);
  EXPECT_EQ(s.backup, 2u);
  EXPECT_EQ(P(s.mainName), "Main");
  EXPECT_EQ(P(s.backupName), "Backup");
  EXPECT_EQ(P(s.backupVolume), "Spare");
  // The typed volume belongs to the backup alone, and the main's stays empty.
  EXPECT_EQ(s.mainVolume[0], 0);
}

}  // namespace
}  // namespace qlxtest
