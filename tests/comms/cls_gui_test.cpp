// The connection dialogs of the client/server layer on the headless window
// manager: the host dialog with its address pane (transports, the resolved
// result, alternate addresses, favourites in the "Address Book", the
// serial port chooser) and the server settings panel of the preferences
// dialog.
#include <gtest/gtest.h>

#include <filesystem>

#include "comms/cls/dnr.h"
#include "comms/cls/gui.h"
#include "conn_dlg_fixture.h"
#include "dns_fixture.h"
#include "gui/pane/pane.h"
#include "gui/popup/popup.h"
#include "gui/pp/pp.h"
#include "platform/dns/dns.h"

using namespace conntest;

namespace {

// Knows a single name, so a look-up of any other name under conn.test fails.
const char* kZone = R"({ "A": { "box.conn.test": ["127.0.0.44"] } })";

// Writes the length byte and then the text. The slot must be large enough for both; its size is
// not checked.
void SetText(u8* slot, const std::string& s) {
  slot[0] = u8(s.size());
  std::memcpy(slot + 1, s.data(), s.size());
}

// The host dialog blocks inside CLS_SELECT_HOST() until it is closed, so a test queues its steps
// with Then() first and makes the call afterwards. The steps run in order inside the dialog, and
// the checks on the returned record follow the call.
class HostDialog : public ConnDialog {
 protected:
  void SetUp() override {
    ConnDialog::SetUp();
    ASSERT_GT(dns.child, 0);
    PLAT_DNS_SET_SERVER(0x7F000001, dns.port);
    ASSERT_TRUE(CLS_INIT());
    gCLSDATA->tcpAvailable = 1;
  }
  void TearDown() override {
    // The layer is shut down before the server address is taken away, and the base fixture goes
    // last, in the reverse of SetUp().
    CLS_KILL();
    PLAT_DNS_SET_SERVER(0, 0);
    ConnDialog::TearDown();
  }
  // The pane window of a layout (the address pane 4554, its transports
  // 4555-4557, the server panes 4561-4565), null when it is not shown.
  static ZKWIND* PaneOf(i32 ditl) {
    // Goes through the global window list and passes over suppressed panes, so a layout that
    // exists but is hidden counts as not shown.
    for (ZKWIND* w = gWINDLIST; w; w = w->next)
      if ((w->flags & ZK_WIND_PANE_CHILD) && w->ditlId == ditl && !(w->flags & ZK_WIND_SUPPRESSED)) return w;
    return nullptr;
  }
  // Accepts a null window and gives null, so TextOf() can be used on a pane that may not be shown.
  static N_TextField* FieldOf(ZKWIND* w, u16 index) {
    return w ? N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)) : nullptr;
  }
  // Reads a text field by its content and another element, such as the result line, by its title.
  // A missing window or element gives an empty text.
  static std::string TextOf(ZKWIND* w, u16 index) {
    u8 text[256] = {0};
    if (N_TextField* f = FieldOf(w, index)) N_TN_GETTEXT(f, text);
    else if (ZKELEMENT* e = w ? ZK_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr) STR_COPY(text, e->title);
    return P2S(text);
  }
  // Types a text into a field and leaves it, as the operator does.
  static void Type(ZKWIND* w, u16 index, const std::string& text) {
    // The focus has to be in the field before it can leave it. Leaving, by focus 0 below, is what
    // makes the pane check the entry and start a look-up.
    ZK_WIND_SETFOCUS(w, index);
    Str255 s;
    SetText(s, text);
    N_TN_SETTEXT(FieldOf(w, index), s);
    ZK_WIND_SETFOCUS(w, 0);
  }
  // The chosen transport, or 0 when the address pane is hidden or element 1 is not a popup. The
  // type is checked first, because hookRef is read as a popup.
  static u16 PopupValue() {
    ZKWIND* main = PaneOf(4554);
    ZKELEMENT* e = main ? ZK_ELEMENT_FIND_BY_INDEX(main->elements, 1) : nullptr;
    return e && e->type == ZK_ELEM_POPUP ? N_PU_GETVAL(reinterpret_cast<N_Popup*>(e->hookRef)) : 0;
  }
  // Needs the address pane to be shown; unlike PopupValue() it does not check for that.
  static void ChoosePopup(u16 item) {
    ZKWIND* main = PaneOf(4554);
    ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(main->elements, 1);
    N_PU_SETVAL(reinterpret_cast<N_Popup*>(e->hookRef), item);
  }
  // The context menu of the pane: opened (rebuilt), then an item chosen.
  static std::vector<std::string> OpenFavourites() {
    ZKWIND* main = PaneOf(4554);
    ZK_MENU* m = ZK_MENU_GET_REF(CLS_GUI_FAVOURITES_MENU);
    EXPECT_TRUE(m);
    if (!m || !main) return {};
    // The pane rebuilds its favourites when told that the menu opens, so the items are read only
    // after this message.
    _ZK_WIND_CALL(main, ZK_WMSG_CONTEXT_OPENING, CLS_GUI_FAVOURITES_MENU, nullptr, m);
    std::vector<std::string> items;
    u8 text[256];
    // Menu items count from 1, so the first text in the result is the item chosen with
    // ChooseFavourite(1).
    for (u16 i = 1; i <= ZK_MENU_COUNT_ITEMS(m); ++i) {
      ZK_MENU_GET_ITEM_TEXT(m, i, text);
      items.push_back(P2S(text));
    }
    return items;
  }
  static void ChooseFavourite(u16 item, u32 modifiers = 0) {
    // The pane takes the modifier keys from this global state. It is cleared again after the call,
    // so that a later choice is not taken for one with the Command key.
    gMACOS->modifiers = modifiers;
    _ZK_WIND_CALL(PaneOf(4554), ZK_WMSG_CONTEXT_ITEM, i16(item), nullptr, nullptr);
    gMACOS->modifiers = 0;
  }

  // Built from the base fixture's folder, which is constructed before the members of this class.
  zktest::NameServer dns{dir, kZone};
};

CLS_ADR Tcp(const std::string& host, u16 port) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.transport = CLS_KIND_TCP;
  SetText(a.host, host);
  a.port = port;
  return a;
}

// Edits the TCP pane field by field, confirms and checks the record, then opens the dialog a
// second time to show that Cancel gives nothing back.
TEST_F(HostDialog, ResolvesOnLeavingTheHostAndKeepsOnlyRealAlternateAddresses) {
  CLS_ADR adr;
  CLS_ADR_INIT(&adr);
  adr.transport = CLS_KIND_ADSP;  // AppleTalk: shown as TCP/IP
  Then([&] {
    ZKWIND* d = Running();
    ASSERT_TRUE(d);
    ASSERT_EQ(P2S(ZK_ELEMENT_FIND_BY_INDEX(d->elements, 11)->title), "Select VTR Connection");
    // Item 2 is TCP/IP, which the dialog falls back to for a transport it does not offer.
    EXPECT_EQ(PopupValue(), 2);
    ZKWIND* tcp = PaneOf(4555);
    ASSERT_TRUE(tcp);
    // The port is set before the host, since leaving the host writes the result line and that line
    // includes the port.
    N_TN_SETTEXT(FieldOf(tcp, 2), PStr("8035"));
    Type(tcp, 1, "localhost");
    EXPECT_EQ(TextOf(tcp, 3), "localhost = 127.0.0.1:8035");
    // A name the server answers, then one it does not know: the result
    // line stays as the last look-up left it.
    Type(tcp, 1, "box.conn.test");
    EXPECT_EQ(TextOf(tcp, 3), "box.conn.test = 127.0.0.44:8035");
    Type(tcp, 1, "nowhere.conn.test");
    EXPECT_EQ(TextOf(tcp, 3), "box.conn.test = 127.0.0.44:8035");
    // Resolved again after the unknown name, so the record returned on OK describes a host that
    // was found.
    Type(tcp, 1, "box.conn.test");
    const std::pair<std::string, std::string> alternates[] = {
        {"abc", ""}, {"999.1.1.1", ""}, {"10.0.0.1", "10.0.0.1"}};
    for (u16 i = 0; i < 3; ++i) {
      Type(tcp, u16(5 + i), alternates[i].first);
      EXPECT_EQ(TextOf(tcp, u16(5 + i)), alternates[i].second) << alternates[i].first;
    }
    // Element 4 is the box that comes back as adr.option.
    ZK_ELEMENT_SETVAL(tcp, 4, 1);
    Picture(d, "host_dialog_tcp");
    Click(Centre(d, 1));
  });
  ASSERT_EQ(CLS_SELECT_HOST(&adr, PStr("Select VTR Connection")), 1);
  EXPECT_EQ(adr.transport, CLS_KIND_TCP);
  EXPECT_EQ(P2S(adr.host), "box.conn.test");
  EXPECT_EQ(adr.port, 8035);
  EXPECT_EQ(adr.resolved, 1);
  EXPECT_EQ(adr.ip[0], 0x7F00002Cu);
  EXPECT_EQ(adr.ip[1], 0u);
  EXPECT_EQ(adr.ip[2], 0u);
  EXPECT_EQ(adr.ip[3], 0x0A000001u);
  EXPECT_EQ(adr.option, 1);

  // Cancel leaves the caller's record as it was.
  const CLS_ADR before = adr;
  Then([&] {
    // Item 3 switches to the serial pane, so both the transport and a field are changed before
    // Cancel.
    ChoosePopup(3);
    ZKWIND* ser = PaneOf(4556);
    ASSERT_TRUE(ser);
    Type(ser, 1, "Elsewhere");
    Click(Centre(Running(), 2));
  });
  EXPECT_EQ(CLS_SELECT_HOST(&adr, PStr("Cancel me")), 0);
  // Compares the bytes of the whole record, so a change in a field not named here is caught too.
  EXPECT_EQ(std::memcmp(&before, &adr, sizeof adr), 0);
}

// Choosing a port opens a second dialog on top of the first. The steps are queued in that order:
// open the list, choose in the list, then confirm the host dialog.
TEST_F(HostDialog, SerialPaneTakesTheChosenPortAndAShortTelephoneNumber) {
  Ports("Deck=/dev/null;Modem=/dev/null;Gone=/dev/null;Fourth=/dev/null");
  ASSERT_EQ(C_PREF_DEL_PORT(C_SYSTEM, 2), 1);  // Fourth is now row 2, index 3
  CLS_ADR adr;
  CLS_ADR_INIT(&adr);
  adr.transport = CLS_KIND_SERIAL;
  SetText(adr.serialPort, "Deck");
  Then([&] {
    ZKWIND* ser = PaneOf(4556);
    ASSERT_TRUE(ser);
    EXPECT_EQ(TextOf(ser, 1), "Deck");
    // The telephone number leaves offset 453 to the option byte.
    Type(ser, 2, std::string(40, '5'));
    Picture(DialogOf(CLS_HOST_DLOG), "host_dialog_serial");
    // The port list opens on Deck.
    _ZK_WIND_CALL(ser, ZK_WMSG_HIT, 0, ZK_ELEMENT_FIND_BY_INDEX(ser->elements, 4), nullptr);
  });
  Then([&] {
    ZKWIND* list = DialogOf(C_PORT_LIST_DLOG);
    ASSERT_TRUE(list);
    N_RowView* rv = ListOf(4, list);
    // Starts at a value that is not the expected row, so an untouched variable cannot pass for row
    // 0.
    u16 row = 9;
    EXPECT_TRUE(N_RV_GET_FIRST_SELECTED(rv, &row));
    EXPECT_EQ(row, 0);
    // Row 2 shows Fourth, whose port index is 3. The name that comes back shows whether the row
    // was turned into the right port.
    N_RV_SELECT_ITEM(rv, 2);
    _ZK_WIND_CALL(list, ZK_WMSG_HIT, 0, ZK_ELEMENT_FIND_BY_INDEX(list->elements, 1), nullptr);
  });
  Then([&] {
    EXPECT_EQ(TextOf(PaneOf(4556), 1), "Fourth");
    Click(Centre(DialogOf(CLS_HOST_DLOG), 1));
  });
  // Set before the dialog opens: 40 digits were typed into the telephone field, and had they run
  // past its end they would have overwritten this byte.
  adr.option = 1;
  ASSERT_EQ(CLS_SELECT_HOST(&adr, PStr("Select VDCP Connection:")), 1);
  EXPECT_EQ(P2S(adr.serialPort), "Fourth");
  // The length byte is cut to the maximum as well, so it never claims more digits than were
  // stored.
  EXPECT_EQ(adr.phone[0], CLS_ADR_PHONE_MAX);
  EXPECT_EQ(adr.option, 1);
  EXPECT_EQ(adr.transport, CLS_KIND_SERIAL);
}

// Takes the address book through adding, loading and deleting, and reads the file after each
// dialog to see what was really written.
TEST_F(HostDialog, FavouritesAreAddedLoadedAndDeletedAfterTheQuestion) {
  CLS_ADR adr = Tcp("first.conn.test", 1111);
  Then([&] {
    EXPECT_EQ(OpenFavourites(), (std::vector<std::string>{"Add to Favourites"}));
    // Item 1 adds the address the pane holds at that moment, so the first favourite is the one
    // passed in by the caller.
    ChooseFavourite(1);
    ZKWIND* tcp = PaneOf(4555);
    N_TN_SETTEXT(FieldOf(tcp, 2), PStr("2222"));
    Type(tcp, 1, "second.conn.test");
    ChooseFavourite(1);
    // The separator is item 2, so the favourites start at item 3 in the order they were added.
    EXPECT_EQ(OpenFavourites(), (std::vector<std::string>{"Add to Favourites", "-", "first.conn.test:1111 (TCP/IP)",
                                                          "second.conn.test:2222 (TCP/IP)"}));
    // Without the Command key the favourite replaces the edited address.
    ChooseFavourite(3);
    EXPECT_EQ(TextOf(PaneOf(4555), 1), "first.conn.test");
    Click(Centre(DialogOf(CLS_HOST_DLOG), 1));
  });
  ASSERT_EQ(CLS_SELECT_HOST(&adr, PStr("Favourites")), 1);
  EXPECT_EQ(P2S(adr.host), "first.conn.test");
  // The caller gets the favourite chosen last, not the second address that was typed before it.
  EXPECT_EQ(adr.port, 1111);
  // Written when the pane closed.
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "Conn Settings" / "Address Book"));
  void* book = CLS_FAV_READ();
  ASSERT_TRUE(book);
  // The book is a plain row of address records without a header, so its size gives the number of
  // favourites. The block belongs to the caller and has to be disposed of.
  EXPECT_EQ(MEM_GET_SIZE_PTR(book), 2 * sizeof(CLS_ADR));
  MEM_DISPOSE_PTR(&book);

  // With the Command key held the question comes first: no keeps it, yes
  // deletes it.
  Then([&] {
    OpenFavourites();
    ChooseFavourite(4, PLAT_MOD_COMMAND);
  });
  // The question is a dialog of its own, opened by the choice in the step before; it ends with 3
  // for no and 1 for yes.
  Then([&] { ZK_DLG_DONE(DialogOf(2004), 3); });  // no
  Then([&] {
    // Four items are the command, the separator and both favourites, so nothing was deleted.
    // Opening the menu again also rebuilds it before the next choice.
    EXPECT_EQ(OpenFavourites().size(), 4u);
    ChooseFavourite(3, PLAT_MOD_COMMAND);
  });
  Then([&] { ZK_DLG_DONE(DialogOf(2004), 1); });  // yes
  Then([&] {
    EXPECT_EQ(OpenFavourites(), (std::vector<std::string>{"Add to Favourites", "-", "second.conn.test:2222 (TCP/IP)"}));
    Click(Centre(DialogOf(CLS_HOST_DLOG), 2));
  });
  // The dialog is cancelled, yet the deletion below stands: favourites are kept apart from the
  // address being edited.
  EXPECT_EQ(CLS_SELECT_HOST(&adr, PStr("Favourites")), 0);
  book = CLS_FAV_READ();
  ASSERT_TRUE(book);
  ASSERT_EQ(MEM_GET_SIZE_PTR(book), sizeof(CLS_ADR));
  EXPECT_EQ(P2S(static_cast<CLS_ADR*>(book)->host), "second.conn.test");
  MEM_DISPOSE_PTR(&book);
}

}  // namespace

namespace {

// Tests the server settings inside a real preferences dialog. Run() blocks until the dialog
// closes, so steps are queued with Then() beforehand: Show() brings up a pane, the step changes
// it, and Confirm() or Cancel() decides whether the record changes.
class ServerPanel : public ConnDialog {
 protected:
  // Runs the preferences dialog with the server panel on prefs; steps
  // queued before act inside it. 1 when confirmed.
  static u8 Run(CLS_SRV_PREFS* prefs) {
    PP_DIALOG* d = PP_INIT(0, 0, PStr("Server Settings:"));
    // The address of prefs goes to the panel as a plain number, so the record has to live until
    // the dialog is closed.
    EXPECT_TRUE(PP_ADD_PANEL(d, GETRESSTR(CLS_GUI_TEXTS, 1), CLS_SERVER_PREFS_DITL, 4560, CLS_SERVER_PREFS,
                             reinterpret_cast<uintptr_t>(prefs), FOURCC("CLSS")));
    // Runs the dialog to its end; the result is kept because the dialog is disposed of before
    // returning.
    const u8 r = PP_HANDLE_PANEL(d);
    PP_KILL(d);
    return r;
  }
  static ZKWIND* PaneOf(i32 ditl) {
    for (ZKWIND* w = gWINDLIST; w; w = w->next)
      if ((w->flags & ZK_WIND_PANE_CHILD) && w->ditlId == ditl && !(w->flags & ZK_WIND_SUPPRESSED)) return w;
    return nullptr;
  }
  // Shows one of the panel's panes (1 TCP/IP, 2 serial, 4 options).
  static ZKWIND* Show(u32 paneId, i32 ditl) {
    // Any of the server panes leads to the pane control that owns them, so the first one found is
    // enough, even if it is hidden. The control then switches to paneId, and the wanted layout is
    // looked up afresh.
    for (ZKWIND* w = gWINDLIST; w; w = w->next)
      if ((w->flags & ZK_WIND_PANE_CHILD) && w->owningPane && w->ditlId >= 4561 && w->ditlId <= 4565) {
        EXPECT_TRUE(ZK_PANE_SELECT(w->owningPane, paneId, 1));
        break;
      }
    return PaneOf(ditl);
  }
  static void Confirm() { Click(Centre(DialogOf(2001), PP_CONFIRM)); }
  static void Cancel() { Click(Centre(DialogOf(2001), PP_CANCEL)); }
  // Only the first serialPipes entries of the array are in use; the rest is not compared.
  static std::vector<u16> Stored(const CLS_SRV_PREFS& p) {
    return std::vector<u16>(p.serialPorts, p.serialPorts + p.serialPipes);
  }
};

// A port's row and its stored index differ once a port has been deleted. The test checks the
// translation both ways: from indexes to selected rows on opening, from rows to indexes on
// confirming.
TEST_F(ServerPanel, SerialPortsAreStoredByIndexInRowOrderAndCancelKeeps) {
  Ports("A=/dev/null;B=/dev/null;C=/dev/null;D=/dev/null");
  ASSERT_EQ(C_PREF_DEL_PORT(C_SYSTEM, 2), 1);  // rows A, B, D: D (index 3) is row 2
  CLS_SRV_PREFS prefs{};
  prefs.transports = CLS_SRV_TCP;
  prefs.tcpPort = 8036;
  prefs.tcpPipes = 8;
  prefs.serialPipes = 2;
  // Stored as 3, 0 on purpose: the list comes back in row order, not in the order it had before.
  prefs.serialPorts[0] = 3;
  prefs.serialPorts[1] = 0;
  Then([&] {
    ZKWIND* tcp = PaneOf(4563);
    ASSERT_TRUE(tcp);
    EXPECT_EQ(ZK_ELEMENT_GETVAL(tcp, 1), 1);
    ZKWIND* ser = Show(2, 4565);
    ASSERT_TRUE(ser);
    N_RowView* rv = ListOf(2, ser);
    ASSERT_TRUE(rv);
    // Four ports were set up and one deleted, so A, B and D are left.
    ASSERT_EQ(rv->rowCount, 3u);
    // The stored indexes select their ports' rows.
    EXPECT_EQ(std::vector<u8>({N_RV_GET_SELECTED(rv, 0), N_RV_GET_SELECTED(rv, 1), N_RV_GET_SELECTED(rv, 2)}),
              std::vector<u8>({1, 0, 1}));
    N_RV_SET_SELECTED(rv, 1, 1, 1);
    // Hands the pane the selection message directly, as it takes over the chosen ports when this
    // message arrives.
    _ZK_WIND_CALL(ser, ZK_WMSG_ROW_SELECTION, 0, ZK_ELEMENT_FIND_BY_INDEX(ser->elements, 2), nullptr);
    ZK_ELEMENT_SETVAL(ser, 1, 1);
    Picture(DialogOf(2001), "server_panel_serial");
    Confirm();
  });
  ASSERT_EQ(Run(&prefs), 1);
  // Rows 0, 1 and 2 give 0, 1 and 3, since row 2 is port D.
  EXPECT_EQ(Stored(prefs), (std::vector<u16>{0, 1, 3}));
  EXPECT_EQ(prefs.transports, u32(CLS_SRV_TCP | CLS_SRV_SERIAL));
  EXPECT_EQ(prefs.tcpPort, 8036);
  EXPECT_EQ(prefs.tcpPipes, 8);

  // A cancelled dialog leaves the record as it was.
  const CLS_SRV_PREFS before = prefs;
  // Changes the port number, the TCP/IP switch and the port selection on two panes, so Cancel has
  // to hold back all of them.
  Then([&] {
    ZKWIND* tcp = PaneOf(4563);
    ASSERT_TRUE(tcp);
    ZK_WIND_SETFOCUS(tcp, 2);
    N_TN_SETTEXT(N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(tcp->elements, 2)), PStr("9000"));
    ZK_WIND_SETFOCUS(tcp, 0);
    ZK_ELEMENT_SETVAL(tcp, 1, 0);
    ZKWIND* ser = Show(2, 4565);
    N_RV_SELECT_NONE(ListOf(2, ser), 1);
    _ZK_WIND_CALL(ser, ZK_WMSG_ROW_SELECTION_CLEARED, 0, nullptr, nullptr);
    Cancel();
  });
  EXPECT_EQ(Run(&prefs), 0);
  // The whole record is compared, not just the fields that were edited.
  EXPECT_EQ(std::memcmp(&before, &prefs, sizeof prefs), 0);
}

TEST_F(ServerPanel, AtMost92SerialPortsAreStored) {
  std::string list;
  // One port more than the record can take, named P0 to P92.
  for (int i = 0; i < 93; ++i) list += "P" + std::to_string(i) + "=/dev/null;";
  Ports(list);
  CLS_SRV_PREFS prefs{};
  Then([&] {
    ZKWIND* ser = Show(2, 4565);
    ASSERT_TRUE(ser);
    N_RowView* rv = ListOf(2, ser);
    ASSERT_EQ(rv->rowCount, 93u);
    // All 93 rows are selected, so the limit has to be kept when the ports are stored and not by
    // the list.
    N_RV_SELECT_ALL(rv, 1);
    _ZK_WIND_CALL(ser, ZK_WMSG_ROW_SELECTION, 0, ZK_ELEMENT_FIND_BY_INDEX(ser->elements, 2), nullptr);
    Confirm();
  });
  ASSERT_EQ(Run(&prefs), 1);
  // Indexes 0 to 91 are stored and the last port is dropped; the dialog still confirms.
  ASSERT_EQ(prefs.serialPipes, 92);
  EXPECT_EQ(prefs.serialPorts[0], 0);
  EXPECT_EQ(prefs.serialPorts[91], 91);
}

// The stored value is 0 with the box off, 1 for run-length and 2 for Huffman, separately for
// messages and files.
TEST_F(ServerPanel, CompressionFollowsItsBoxAndCoder) {
  struct Case {
    const char* name;
    std::function<void(ZKWIND*)> act;
    u16 msg, file;
  };
  // A box ticked without a coder gives run-length. In the last case the Huffman coder was chosen
  // before the box was cleared, and the box wins: the value is 0.
  const Case cases[] = {
      {"on without a coder", [](ZKWIND* w) { ZK_ELEMENT_SETVAL(w, 3, 1); }, 1, 0},
      {"Huffman", [](ZKWIND* w) { ZK_ELEMENT_SETVAL(w, 3, 1); ZK_ELEMENT_SETVAL(w, 11, 1); }, 2, 0},
      {"files run-length", [](ZKWIND* w) { ZK_ELEMENT_SETVAL(w, 5, 1); }, 0, 1},
      {"files Huffman", [](ZKWIND* w) { ZK_ELEMENT_SETVAL(w, 5, 1); ZK_ELEMENT_SETVAL(w, 12, 1); }, 0, 2},
      {"off again", [](ZKWIND* w) { ZK_ELEMENT_SETVAL(w, 3, 1); ZK_ELEMENT_SETVAL(w, 11, 1); ZK_ELEMENT_SETVAL(w, 3, 0); },
       0, 0},
  };
  for (const Case& c : cases) {
    CLS_SRV_PREFS prefs{};
    // No step touches this value, so it shows that confirming leaves other settings alone.
    prefs.keepAlive = 30;
    Then([&] {
      ZKWIND* w = Show(4, 4561);
      ASSERT_TRUE(w);
      // The coders wait for their box.
      EXPECT_EQ(ZK_ELEMENT_GETSTATE(w, 10), 0);
      // Works on the pane in the order given, as a coder can be chosen only after its box is
      // ticked.
      c.act(w);
      if (std::string(c.name) == "Huffman") Picture(DialogOf(2001), "server_panel_options");
      // Set in each case, so the check on sameMachine shows that this pane's values were really
      // taken over, even where both compression values stay 0.
      ZK_ELEMENT_SETVAL(w, 8, 1);
      Confirm();
    });
    ASSERT_EQ(Run(&prefs), 1) << c.name;
    EXPECT_EQ(prefs.msgCompression, c.msg) << c.name;
    EXPECT_EQ(prefs.fileCompression, c.file) << c.name;
    EXPECT_EQ(prefs.sameMachine, 1) << c.name;
    EXPECT_EQ(prefs.keepAlive, 30) << c.name;
  }
}

}  // namespace
