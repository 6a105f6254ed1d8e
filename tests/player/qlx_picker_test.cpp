// The pickers and the alias's setup dialog on the headless window manager:
// a clip from the recording driver's list (also when the list comes after
// the call gave up), devices of this host and of the independent peer's
// player server (whole answers, cut answers, empty answers), files of a
// temporary folder that a player can play, and the alias's host and player.
// Every dialog is ended from the modal loop's passes.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "comms/cls/cls.h"
#include "comms/cls/ot.h"
#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/fp/fp.h"
#include "gui/menu_fixture.h"
#include "gui/stddlg/stddlg.h"
#include "player/alias/alias.h"
#include "player/qlxsrv/qlxsrv.h"
#include "qlx_support.h"
#include "support/peer_process.h"

namespace qlxtest {
namespace {

// Each test queues steps in gSteps and then makes a picker call, which blocks in a modal loop; the
// loop's passes run the steps, which feed the driver, press keys or hit buttons until the call
// returns. So steps must be queued before the call, and an empty gSteps afterwards shows that all
// of them ran. The fixture points global settings, the clock and the local address at test values
// and restores what it saved, with gRec steering and recording the driver. Lister supplies the far
// end of a connection as a child process with checks of its own.
std::string P(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The peer script as a player server that lists devices; it prints its port.
struct Lister : zktest::PeerProcess {
  // The word "lister" goes in front of the caller's arguments, so the script sees its mode first
  // and the extras after it.
  explicit Lister(const std::vector<std::string>& args = {}) : PeerProcess("qlx_peer.py", Args(args)) {}
  static std::vector<std::string> Args(std::vector<std::string> a) {
    a.insert(a.begin(), "lister");
    return a;
  }
  // Text that is not a number gives 0, which callers can test as "no port".
  u16 Port() { return u16(std::atoi(ReadLine().c_str())); }
  // Ends the peer; its exit code (0 when all its checks passed).
  int Finish() {
    (void)!write(in(), "bye\n", 4);
    // The start value -1 does not read as a normal exit, so a peer that is still running after the
    // wait (20000 sleeps of 500 microseconds, at least 10 s) gives -1, as does one ended by a
    // signal.
    int status = -1;
    for (int i = 0; i < 20000 && !Exited(&status); ++i) usleep(500);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Both selection flags are set even when a time is 0; the clip list test relies on this to see
// that a start of 0 prints no TCIN.
CLIPSPEC Named(const char* name, SMPTERec in, SMPTERec out) {
  CLIPSPEC c = Clip(name);
  c.selection.flags = QLX_SEL_IN | QLX_SEL_OUT;
  c.selection.in = in;
  c.selection.out = out;
  return c;
}

class QlxPicker : public zktest::MenuTest {
 protected:
  // The type number the recording driver is registered under; the device picker must hand the same
  // number back as the type.
  static constexpr u16 kRec = 9;

  void SetUp() override {
    MenuTest::SetUp();
    widgets.Install();
    // These globals outlive a test, so they are saved before the first change and TearDown writes
    // them back.
    savedFlags = ap.flags;
    std::memcpy(savedHome, ap.homePath, sizeof savedHome);
    std::memcpy(savedName, ap.appName, sizeof savedName);
    savedHomeFolder = ap.homeFolder;
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::strcpy(ap.homePath, tree.str().c_str());
    // 12 bytes are the length byte and the 11 characters. StartWithServer builds its settings
    // folder from this same name, so the two must change together.
    std::memcpy(ap.appName, PStr("Picker Test").buf, 12);
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    Beha()->fileFlags |= 2;  // the framework's file picker
    FT_INIT_SPEC(&gZK_FP_REMEMBERED);
    gDone.clear();
    // The recorder is reset before the driver is registered, so nothing from an earlier test
    // steers it.
    gRec = Recorder{};
    QLX_DRIVER d{RecMain, RecControl, nullptr, nullptr};
    QLX_REGISTER_DRIVER(kRec, &d);
    gQLXDEVID = 0;
    // The peers listen on 127.0.0.1 only: loopback stays loopback.
    ASSERT_TRUE(CLS_INIT());
    savedIp = gCLSDATA->localIp;
    gCLSDATA->localIp = 0x7F000001;
  }
  void TearDown() override {
    // The layer goes down first, while its driver is still registered; the passes after it give
    // the connections time to close before the rest is taken away.
    QLX_KILL();
    for (int i = 0; i < 20; ++i) NetPass();
    if (gCLSDATA) gCLSDATA->localIp = savedIp;
    QLX_REGISTER_DRIVER(kRec, nullptr);
    pfs::CloseTable();
    FT_INIT_SPEC(&gZK_FP_REMEMBERED);
    ap.homeFolder = savedHomeFolder;
    ap.flags = savedFlags;
    std::memcpy(ap.homePath, savedHome, sizeof savedHome);
    std::memcpy(ap.appName, savedName, sizeof savedName);
    MenuTest::TearDown();
    widgets.Restore();
  }

  // The layer with its player server on a port of the system's choice.
  void StartWithServer() {
    // A default record with only the port changed: two bytes at offset 108, where 0 asks for a
    // free port. Being 0, it needs no care about byte order.
    u8 prefs[312];
    _QLX_SERVER_PREFS_DEFAULT(prefs, 0);
    const u16 any = 0;
    std::memcpy(prefs + 108, &any, 2);
    const std::string dir = tree / "Picker Test Settings";
    std::filesystem::create_directories(dir);
    // The file must be complete before QLX_INIT_EXT starts the server; the temporary stream closes
    // at the end of this statement.
    std::ofstream(dir + "/QLX Server Setup.intel", std::ios::binary)
        .write(reinterpret_cast<const char*>(prefs), sizeof prefs);
    ASSERT_EQ(QLX_INIT_EXT(QLX_INIT_SERVER_P, 0), 1u);
    // The port is known only after some network passes. The wait ends after 20000 rounds, at least
    // 4 s, and the check below then fails instead of hanging.
    for (int i = 0; i < 20000 && !_QLX_SRV_PORT(gQLXSYS); ++i) {
      NetPass();
      usleep(200);
    }
    ASSERT_NE(_QLX_SRV_PORT(gQLXSYS), 0);
  }
  static void NetPass() {
    _OT_IDLE(0);
    _CLS_IDLE(0);
    _ZK_ASYNC_TASKS(0);
    // TearDown also makes passes after QLX_KILL, when there may be no layer left to idle.
    if (gQLXSYS) _QLX_IDLE(0);
  }
  QLX_DEV* Add(const DEVSETUP& s) {
    QLX_DEV* d = _QLX_DEV_CREATE_ONE(&s, 0, 0, 0);
    if (d) _QLX_DEV_OPEN(d);
    return d;
  }

  // A step that waits for the dialog of a layout, then acts on it once.
  static void On(i32 ditl, std::function<void(ZKWIND*)> f) {
    // Returning false keeps the step waiting for a later pass. Callbacks often hold references to
    // the test's locals, so the blocking call that runs them must be made while those locals live.
    gSteps.push_back([ditl, f = std::move(f)] {
      ZKWIND* w = Running();
      if (!w || w->ditlId != ditl) return false;
      f(w);
      return true;
    });
  }
  static ZK_STDDLG_LIST_BLOCK* ListBlock(ZKWIND* w) { return reinterpret_cast<ZK_STDDLG_LIST_BLOCK*>(w->userData); }
  static std::string Title(ZKWIND* w) {
    u8 title[256] = {0};
    ZK_WIND_GET_PROPERTY(w, 11, title);
    return P(title);
  }
  // What the list dialog's drawer writes for each row.
  static std::vector<std::string> Rows(ZKWIND* w) {
    ZK_STDDLG_LIST_BLOCK* b = ListBlock(w);
    std::vector<std::string> rows;
    const Rect cell{0, 0, 20, 300};
    for (u16 i = 0; i < b->count; ++i) {
      // Arms the text capture before each row, so that what the drawer writes can be read from
      // gSTRCAP.
      gSTRCAPSTATE = 1;
      b->draw(&w->view->gdi, b->listData, i, &cell, 0);
      rows.push_back(P(gSTRCAP));
    }
    return rows;
  }
  // Sends the hit straight to the dialog, without a mouse position. In these tests item 1 confirms
  // and item 2 cancels.
  static void Hit(ZKWIND* d, u16 index) {
    _ZK_WIND_CALL(d, ZK_WMSG_HIT, 0, ZK_ELEMENT_FIND_BY_INDEX(d->elements, index), nullptr);
  }
  // Moves the list's selection down n rows and confirms.
  static void Choose(u16 down) {
    // Counts from the first row, which must be the selected one when the list opens: Choose(2)
    // presses the key twice and takes the third row.
    for (u16 i = 0; i < down; ++i) Key(31);
    Key(13);
  }
  static void UserCancel() {
    PLAT_EVENT e{};
    e.kind = PLAT_EV_KEY_DOWN;
    e.charCode = '.';
    e.modifiers = PLAT_MOD_COMMAND;
    PLAT_LOOP_SCRIPT_PUSH(e);
  }
  // Ends the recording driver's waiting command 20 with a list.
  static void EndList(QLX_DEV* dev, const std::vector<CLIPSPEC>& list) {
    const u32 n = u32(list.size() * sizeof(CLIPSPEC));
    // The layer is given a heap copy to own, so callers may pass a temporary list. The call
    // succeeds only while a command is running on the device.
    ASSERT_TRUE(_QLX_DEV_CONTROL_END(dev, 0, 0, MEM_COPY_MEM(list.data(), n, MEM_FLAG_VALID), n));
  }

  TempTree tree;
  zktest::RealWidgets widgets;
  u32 savedFlags = 0;
  u32 savedIp = 0;
  char savedHome[sizeof ap.homePath] = {};
  u8 savedName[sizeof ap.appName] = {};
  ZK_FSPEC savedHomeFolder{};
};

TEST_F(QlxPicker, ADeviceWithoutAClipListIsNotAsked) {
  ASSERT_EQ(QLX_INIT(0), 1u);
  ASSERT_NE(Add(Unit(kRec, 1, "Deck")), nullptr);
  CLIPSPEC out;
  EXPECT_EQ(QLX_CHOOSE_CLIP(1, &out), 0);
  EXPECT_EQ(QLX_CHOOSE_CLIP(2, &out), 0);  // no such device
  EXPECT_TRUE(gRec.started.empty());
  // No pass was counted, so the refusal came before any modal loop started.
  EXPECT_EQ(gPasses, 0u);
}

TEST_F(QlxPicker, TheClipListComesAfterSomePassesAndTheChosenClipIsCopiedOut) {
  ASSERT_EQ(QLX_INIT(0), 1u);
  gRec.kind = QLX_KIND_CLIPLIST;
  // Leaves the command open in the driver until EndList, so the picker really has to wait.
  gRec.endAtOnce = false;
  QLX_DEV* dev = Add(Unit(kRec, 1, "Server"));
  ASSERT_NE(dev, nullptr);
  const SMPTERec s10 = SMPTE_MAKE(0, 0, 10, 0), s40 = SMPTE_MAKE(0, 0, 40, 0);
  // The names are out of order and in mixed case: the rows must come sorted without regard to
  // case, while the chosen row must still lead back to its own clip. Row 2 is Zulu, the first one
  // here, and its duration is 40 s - 10 s = 30 s.
  const std::vector<CLIPSPEC> list = {Named("Zulu", s10, s40), Named("alpha", 0, s10), Named("Mike", s10, s40)};
  Passes(3);
  Then([&] {
    EXPECT_EQ(Running(), nullptr);
    EndList(dev, list);
  });
  On(ZK_STDDLG_LIST_DLOG, [](ZKWIND* w) {
    EXPECT_EQ(Title(w), "Select Clip");
    EXPECT_EQ(Rows(w), (std::vector<std::string>{"alpha  [DUR 00:00:10:00][TCOUT 00:00:10:00]",
                                                 "Mike  [DUR 00:00:30:00][TCIN 00:00:10:00][TCOUT 00:00:40:00]",
                                                 "Zulu  [DUR 00:00:30:00][TCIN 00:00:10:00][TCOUT 00:00:40:00]"}));
    Choose(2);
  });
  CLIPSPEC out;
  ASSERT_EQ(QLX_CHOOSE_CLIP(1, &out), 1);
  EXPECT_EQ(std::memcmp(&out, &list[0], sizeof out), 0);  // Zulu, whole
  EXPECT_EQ(gRec.started, std::vector<u16>{QLX_CMD_CLIPLIST});
  EXPECT_TRUE(gSteps.empty());
}

TEST_F(QlxPicker, AListThatComesAfterTheUserCancelledIsFreedAndTouchesNoLaterCall) {
  ASSERT_EQ(QLX_INIT(0), 1u);
  gRec.kind = QLX_KIND_CLIPLIST;
  gRec.endAtOnce = false;
  QLX_DEV* dev = Add(Unit(kRec, 1, "Server"));
  ASSERT_NE(dev, nullptr);
  Passes(2);
  Then([] { UserCancel(); });
  CLIPSPEC out;
  // The call gives up, but its command stays with the driver, which is what makes the next part
  // possible.
  EXPECT_EQ(QLX_CHOOSE_CLIP(1, &out), 0);
  EXPECT_TRUE(gSteps.empty());
  EXPECT_EQ(gWINDLIST, nullptr);  // no dialog was shown

  // The second call waits behind the first command; the first one's list
  // comes while it waits and must not be taken for its own.
  Passes(2);
  Then([&] { EndList(dev, {Clip("late 1"), Clip("late 2"), Clip("late 3")}); });
  // After a command ends, one pass frees the device and the next starts the waiting command; only
  // then can EndList answer the second call.
  Passes(2);
  Then([&] { EndList(dev, {Clip("own")}); });
  On(ZK_STDDLG_LIST_DLOG, [](ZKWIND* w) {
    EXPECT_EQ(Rows(w), std::vector<std::string>{"own"});
    Choose(0);
  });
  ASSERT_EQ(QLX_CHOOSE_CLIP(1, &out), 1);
  EXPECT_EQ(P(out.name), "own");
  EXPECT_EQ(gRec.started, (std::vector<u16>{QLX_CMD_CLIPLIST, QLX_CMD_CLIPLIST}));
  // A late list after the last call ended is freed too (the leak check sees it).
  gRec.endAtOnce = false;
  Passes(1);
  Then([] { UserCancel(); });
  EXPECT_EQ(QLX_CHOOSE_CLIP(1, &out), 0);
  // No call is left to take this list, so the layer itself has to dispose of it.
  EndList(dev, {Clip("later")});
}

TEST_F(QlxPicker, TheOwnServersAddressListsTheLocalSetupsWithoutAConnection) {
  StartWithServer();
  ASSERT_NE(Add(Unit(kRec, 1, "Alpha")), nullptr);
  ASSERT_NE(Add(Unit(kRec, 2, "Beta")), nullptr);
  CLS_ADR own = Loopback(_QLX_SRV_PORT(gQLXSYS));
  // A precondition: if the server did not know this address as its own, the picker would have
  // reason to connect and the case would test something else.
  ASSERT_TRUE(CLS_SERVER_IS_ADRES_OK(_QLX_SRV_CLS_SERVER(gQLXSYS), &own));
  struct Case {
    const char* what;
    CLS_ADR* address;
  } cases[] = {{"the own server", &own}, {"no address", nullptr}};
  for (const Case& c : cases) {
    On(ZK_STDDLG_LIST_DLOG, [&](ZKWIND* w) {
      EXPECT_EQ(Title(w), "Select a (Local) Device") << c.what;
      EXPECT_EQ(Rows(w), (std::vector<std::string>{"Alpha", "Beta"})) << c.what;
      // An empty client list shows that the setups were read locally.
      EXPECT_EQ(gCLS_CLIENTS, nullptr) << c.what;
      Choose(1);
    });
    u8 name[64];
    // Filled with a pattern so that the name found below can only have been written by the picker.
    std::memset(name, 0xEE, sizeof name);
    u16 type = 0;
    EXPECT_EQ(QLX_DEVICE_PICKER(c.address, name, &type, 0), 2u) << c.what;
    EXPECT_EQ(P(name), "Beta") << c.what;
    EXPECT_EQ(type, kRec) << c.what;
  }
  // No emulators: nothing to choose, nothing shown.
  EXPECT_EQ(QLX_DEVICE_PICKER(&own, nullptr, nullptr, 1), 0u);
  EXPECT_TRUE(gSteps.empty());
}

TEST_F(QlxPicker, AnotherHostsPlayersAndEmulatorsAreListedFromItsServer) {
  ASSERT_EQ(QLX_INIT(0), 1u);
  Lister peer;
  const u16 port = peer.Port();
  ASSERT_NE(port, 0);
  CLS_ADR far = Loopback(port);
  struct Case {
    // 0 asks for the players, 1 for the emulators.
    u16 selector;
    std::vector<std::string> rows;
    u16 down;
    u32 id;
    std::string name;
    u16 type;
  } cases[] = {
      // The second name's length byte reads 200: 63 characters are shown.
      {0, {"Far Player", std::string(63, 'S'), "Far Alias"}, 1, 78, std::string(63, 'S'), 1},
      {0, {"Far Player", std::string(63, 'S'), "Far Alias"}, 0, 77, "Far Player", 14},
      {1, {"Far Emulator"}, 0, 90, "Far Emulator", 21},
  };
  for (const Case& c : cases) {
    On(ZK_STDDLG_LIST_DLOG, [&](ZKWIND* w) {
      EXPECT_EQ(Title(w), "Select a (Remote) Device");
      EXPECT_EQ(Rows(w), c.rows) << c.selector;
      EXPECT_EQ(gCLS_CLIENTS, nullptr);  // closed before the list is shown
      Choose(c.down);
    });
    // 64 bytes hold the length byte and 63 characters, the most a listed name can have here.
    u8 name[64] = {};
    u16 type = 0;
    EXPECT_EQ(QLX_DEVICE_PICKER(&far, name, &type, c.selector), c.id);
    EXPECT_EQ(P(name), c.name);
    EXPECT_EQ(type, c.type);
  }
  EXPECT_TRUE(gSteps.empty());
  EXPECT_EQ(peer.Finish(), 0) << "the peer found a fault (see its output)";
}

TEST_F(QlxPicker, AnAnswerIsReadByWholeEntries) {
  ASSERT_EQ(QLX_INIT(0), 1u);
  struct Case {
    const char* bytes;
    u16 rows;  // 0: no dialog
  } cases[] = {{"0", 0}, {"75", 0}, {"162", 2}};
  for (const Case& c : cases) {
    Lister peer({c.bytes});
    CLS_ADR far = Loopback(peer.Port());
    // A step is queued only where a dialog is due; otherwise it would stay behind and fail the
    // check for an empty gSteps.
    if (c.rows) {
      On(ZK_STDDLG_LIST_DLOG, [&](ZKWIND* w) {
        EXPECT_EQ(ListBlock(w)->count, c.rows) << c.bytes;
        Choose(1);
      });
    }
    u16 type = 0;
    EXPECT_EQ(QLX_DEVICE_PICKER(&far, nullptr, &type, 0), c.rows ? 78u : 0u) << c.bytes;
    EXPECT_EQ(type, c.rows ? 1 : 0) << c.bytes;
    EXPECT_TRUE(gSteps.empty()) << c.bytes;
    EXPECT_EQ(gWINDLIST, nullptr) << c.bytes;
    EXPECT_EQ(peer.Finish(), 0) << c.bytes;
  }
}

TEST_F(QlxPicker, TheFilePickerListsOnlyWhatThePlayerCanPlay) {
  ASSERT_EQ(QLX_INIT(0), 1u);
  gRec.caps = QLX_CAP_PLAY | QLX_CAP_FILES;
  gRec.formats = {FOURCC("WAVE"), FOURCC("MooV")};
  ASSERT_NE(Add(Unit(kRec, 1, "Files")), nullptr);
  const auto folder = tree.path() / "Media";
  // The lengths are given because the headers contain zero bytes, at which a plain literal would
  // end: 4 + 4 + 8 = 16 here, 4 + 4 = 8 for the movie.
  tree.Write("Media/tone.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(24, '\0'));
  tree.Write("Media/clip.mov", std::string("\0\0\0\x08wide", 8));
  tree.Write("Media/notes.txt", "hello");
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(folder.c_str(), &ap.homeFolder));  // the picker starts here
  std::vector<std::string> listed;
  On(ZK_FP_DLOG, [&](ZKWIND* w) {
    auto* st = reinterpret_cast<ZK_FP_STATE*>(w->userData);
    for (u16 i = 0; i < st->count; ++i) listed.push_back(P(st->entries[i].name));
    // Selects by name, since the order of the entries is not part of this test; the names are
    // sorted below for the same reason.
    for (u16 i = 0; i < st->count; ++i)
      if (P(st->entries[i].name) == "tone.wav") N_RV_SELECT_ITEM(&st->list, i);
    Hit(w, 1);
  });
  CLIPSPEC clip;
  ASSERT_EQ(QLX_FILE_PICKER(&clip, 1), 1);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"clip.mov", "tone.wav"}));
  EXPECT_EQ(P(clip.name), "tone.wav");
  EXPECT_EQ(clip.flags, QLX_CLIP_FILE | QLX_CLIP_PATH | QLX_CLIP_URL);
  ZK_FSPEC back;
  // Turns the clip back into a file, to show that it leads to the very file that was picked.
  ASSERT_EQ(QLX_CLIPSPEC_TO_FSPEC(&clip, &back, 1), 1);
  std::string path;
  ASSERT_TRUE(FT_FSSpec_TO_POSIX(&back, &path));
  EXPECT_EQ(path, (folder / "tone.wav").string());
  // Device 0 shows nothing; outside a picker the filter hides every file.
  EXPECT_EQ(QLX_FILE_PICKER(&clip, 0), 0);
  // The file is one the picker has just listed, so the answer 1 (hide) comes from there being no
  // picker at work.
  EXPECT_EQ(_QLX_FILE_PICKER_FILTER(&back, 0), 1);
  EXPECT_TRUE(gSteps.empty());
}

TEST_F(QlxPicker, TheAliasSetupTakesAHostAndOneOfItsPlayers) {
  ASSERT_EQ(QLX_INIT(0), 1u);
  Lister peer;
  const u16 port = peer.Port();
  ASSERT_NE(port, 0);
  DEVSETUP before = Unit(QLX_TYPE_ALIAS, 5, "Alias");
  // The defaults go in first, because the host and player written below must survive them. In the
  // driver area the host address lies at 0, the player's id at 456 and its name at 460.
  _QLX_DEV_MAIN_REMOTE(nullptr, QLX_MAIN_DEFAULTS, &before);
  const CLS_ADR far = Loopback(port);
  std::memcpy(before.driver, &far, sizeof far);
  std::memcpy(before.driver + 460, "\x03Old", 4);
  struct Case {
    const char* what;
    // A function, so that each case queues its steps just before its own call and not when the
    // table is built.
    std::function<void()> steps;
    u32 id;
    std::string name;
    bool untouched;
  } cases[] = {
      {"a player", [] {
         On(4552, [](ZKWIND* w) { Hit(w, 1); });
         On(ZK_STDDLG_LIST_DLOG, [](ZKWIND*) { Choose(0); });
       }, 77, "Far Player", false},
      {"the host's alias", [] {
         On(4552, [](ZKWIND* w) { Hit(w, 1); });
         // The third row is the far alias. Refusing it must clear the player, id 0 and an empty
         // name, yet keep the host.
         On(ZK_STDDLG_LIST_DLOG, [](ZKWIND*) { Choose(2); });
         On(ZK_STDDLG_ALERT_DLOG, [](ZKWIND* w) {
           auto* params = reinterpret_cast<ZK_STDDLG_PARAMS*>(w->userData);
           EXPECT_EQ(P(params->text), "You may not create an alias of an Alias");
           Hit(w, 1);
         });
       }, 0, "", false},
      {"the host dialog cancelled", [] { On(4552, [](ZKWIND* w) { Hit(w, 2); }); }, 0, "Old", true},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so that one case's choice cannot leak into the next.
    DEVSETUP s = before;
    c.steps();
    // The result is 1 even when the host dialog is cancelled; only the unchanged setup tells that
    // case apart.
    EXPECT_EQ(_QLX_DEV_MAIN_REMOTE(nullptr, QLX_MAIN_DIALOG, &s), 1u) << c.what;
    EXPECT_TRUE(gSteps.empty()) << c.what;
    if (c.untouched) {
      EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << c.what;
      continue;
    }
    u32 id = 0;
    std::memcpy(&id, s.driver + 456, 4);
    EXPECT_EQ(id, c.id) << c.what;
    EXPECT_EQ(P(s.driver + 460), c.name) << c.what;
    CLS_ADR kept;
    std::memcpy(&kept, s.driver, sizeof kept);
    EXPECT_EQ(P(kept.host), "127.0.0.1") << c.what;
    EXPECT_EQ(kept.port, port) << c.what;
  }
  EXPECT_EQ(peer.Finish(), 0) << "the peer found a fault (see its output)";
}

}  // namespace
}  // namespace qlxtest
