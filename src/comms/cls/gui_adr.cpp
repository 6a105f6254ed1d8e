// The address pane and the host dialog: a transport popup and one sub-pane
// per transport, all editing a working copy of one address record, with the
// favourites of the "Address Book" in the pane's context menu.
#include <cstring>

#include "comms/cls/dnr.h"
#include "comms/cls/gui.h"
#include "comms/cm/cm.h"
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/num/num.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/ctxm/ctxm.h"
#include "gui/dlg/dlg.h"
#include "gui/element/element.h"
#include "gui/menu/menu.h"
#include "gui/pane/pane.h"
#include "gui/popup/popup.h"
#include "gui/stddlg/stddlg.h"
#include "gui/tn/tn.h"

namespace {

// Edits one address record through nested panes that share a single heap record and its working
// copy. MainHook owns the popup, the favourites and the container of sub-panes; TcpHook and
// SerialHook write what is typed straight into the working copy. The hooks get a cookie, not a
// pointer, and look the record up for each message. Setting the copy's transport and then calling
// FollowTransport is what brings the display in line with it. The host dialog hosts one such pane
// and copies the result out only on OK, so the pane must be removed while its cookie is still
// registered.
constexpr u16 kMainLayout = 4554, kTcpLayout = 4555, kSerialLayout = 4556, kDummyLayout = 4557;
constexpr u32 kMainPane = 1;
// Sub-panes by popup item: 1 dummy, 2 TCP/IP, 3 serial (4, AppleTalk, has none).
enum : u32 { kDummyPane = 1, kTcpPane = 2, kSerialPane = 3 };
enum : u16 { kPopup = 1, kSub = 2 };
enum : u16 { kHost = 1, kPort = 2, kResult = 3, kOption = 4, kAlt1 = 5 };
enum : u16 { kSerialName = 1, kPhone = 2, kChoose = 4 };
constexpr u16 kCommandKey = 32;

// Gives null once the record's cookie has been unregistered. A hook that ran something with its
// own event handling, such as a question or a name lookup, must call this again before it touches
// the record.
CLS_GUI_ADDRESS_PANE* RecordOf(uintptr_t cookie) {
  return static_cast<CLS_GUI_ADDRESS_PANE*>(ZK_ASYNC_FIND_COOKIE(ZK_COOKIE(cookie)));
}

// A kind outside the first three gives item 4, for which FollowTransport sets the popup but
// selects no sub-pane.
u16 ItemOfTransport(u16 transport) {
  switch (transport) {
    case CLS_KIND_DUMMY: return 1;
    case CLS_KIND_TCP: return 2;
    case CLS_KIND_SERIAL: return 3;
    default: return 4;
  }
}
// Item 0 and items above 4 fall back to the dummy kind, so the table is not read out of bounds.
u16 TransportOfItem(u16 item) {
  static const u16 kMap[5] = {CLS_KIND_DUMMY, CLS_KIND_DUMMY, CLS_KIND_TCP, CLS_KIND_SERIAL, CLS_KIND_ADSP};
  return item <= 4 ? kMap[item] : u16(CLS_KIND_DUMMY);
}

N_TextField* Field(ZKWIND* w, u16 index) { return w ? N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)) : nullptr; }

// Copies a text into a fixed slot of `room` bytes (length byte included).
void PutText(u8* slot, u32 room, const u8* text) {
  // Clearing the whole slot first leaves nothing of a longer old text behind a shorter new one.
  // With a room of 64, at most 63 characters follow the length byte.
  std::memset(slot, 0, room);
  STR_COPY_MAX(slot, text, u16(room - 1));
}

// ---- favourites ----------------------------------------------------------------------

u32 FavouriteCount(const CLS_GUI_ADDRESS_PANE* r) {
  // The count is not stored anywhere: it comes from the block's size, so the block must always
  // hold whole rows. A block of 1368 bytes is 3 rows of 456.
  return r->favourites ? MEM_GET_SIZE_PTR(r->favourites) / u32(sizeof(CLS_ADR)) : 0;
}

// Builds a block one row larger and swaps it in only once it is filled. When memory runs out the
// old list stays as it was and the new favourite is dropped.
void FavouriteAppend(CLS_GUI_ADDRESS_PANE* r, const CLS_ADR& adr) {
  const u32 n = FavouriteCount(r);
  auto* rows = static_cast<CLS_ADR*>(MEM_NEW_PTR(u32((n + 1) * sizeof(CLS_ADR)), MEM_FLAG_VALID));
  if (!rows) return;
  if (n) std::memcpy(rows, r->favourites, n * sizeof(CLS_ADR));
  // The address is copied before the old block is freed, so adr could even be one of the old rows.
  rows[n] = adr;
  MEM_DISPOSE_PTR(&r->favourites);
  r->favourites = rows;
}

// Closes the gap and then shrinks the block. With 4 rows and at = 1, rows 2 and 3 move down one
// place and the block is cut to 3 rows. An index past the end does nothing.
void FavouriteDelete(CLS_GUI_ADDRESS_PANE* r, u32 at) {
  const u32 n = FavouriteCount(r);
  if (at >= n) return;
  // An empty list is a null pointer, not a block of size zero; FavouriteCount and the menu rely on
  // that.
  if (n == 1) {
    MEM_DISPOSE_PTR(&r->favourites);
    return;
  }
  std::memmove(r->favourites + at, r->favourites + at + 1, (n - at - 1) * sizeof(CLS_ADR));
  MEM_SET_SIZE_PTR(&r->favourites, u32((n - 1) * sizeof(CLS_ADR)));
}

// ---- TCP/IP ---------------------------------------------------------------------------

// The result line: the resolved name, " = ", the first address, ":" and the
// port; empty without a resolved name.
void ShowResult(ZKWIND* w, const CLS_ADR& a) {
  Str255 text;
  text[0] = 0;
  if (a.resolved && a.resolvedName[0]) {
    Str255 ip, port;
    STR_COPY(text, a.resolvedName);
    STR_ADD(text, PStr(" = "));
    CLS_IP2IPS(a.ip[0], ip);
    STR_ADD(text, ip);
    STR_ADD(text, PStr(":"));
    NUM_TO_STRING(a.port, port);
    STR_ADD(text, port);
  }
  _ZK_ELEMENT_SETTEXT(w, kResult, text);
}

// Fills the fields from the record. Slot 0 of ip belongs to the host name and appears only in the
// result line; the alternates are slots 1 to 3, so i = 2 puts ip[3] into element 7. A zero address
// shows as an empty field. Callers set filling around this, so that these changes are not stored
// back.
void TcpShow(ZKWIND* w, const CLS_ADR& a) {
  N_TN_SETTEXT(Field(w, kHost), a.host);
  N_TN_SETVAL(Field(w, kPort), a.port);
  for (u16 i = 0; i < 3; ++i) {
    Str255 ip;
    ip[0] = 0;
    if (a.ip[i + 1]) CLS_IP2IPS(a.ip[i + 1], ip);
    N_TN_SETTEXT(Field(w, u16(kAlt1 + i)), ip);
  }
  ZK_ELEMENT_SETVAL(w, kOption, a.option);
  ShowResult(w, a);
}

void TcpCreate(ZKWIND* w, const CLS_ADR& a) {
  N_TN_INIT_STR(nullptr, w, kHost, CLS_GUI_LABELS, 3, N_TN_TEXT, 0, nullptr, nullptr, 0, 0, 63);
  // The field takes ports from 1 to 65534.
  N_TN_INIT_STR(nullptr, w, kPort, CLS_GUI_LABELS, 4, N_TN_INTEGER, 0, nullptr, nullptr, 0, 1, 65534);
  Rect r{};
  ZK_ELEMENT_GETPOS(w, kResult, &r);
  ZK_ELEMENT_ADD(w, ZK_ELEM_LABEL, kResult, &r, 0, PStr(""), 0);
  // The labels are strings 17 to 19. Fifteen characters are enough for the longest dotted IPv4
  // address.
  for (u16 i = 0; i < 3; ++i)
    N_TN_INIT_STR(nullptr, w, u16(kAlt1 + i), CLS_GUI_TEXTS, i16(17 + i), N_TN_TEXT, 0, nullptr, nullptr, 0, 0, 15);
  for (u16 i : {u16(kHost), u16(kPort), u16(kAlt1), u16(kAlt1 + 1), u16(kAlt1 + 2)}) ZK_WIND_ADD_FOCUS(w, i16(i));
  TcpShow(w, a);
}

// The host text and port as typed; a new host text no longer has the old
// one's addresses.
void TcpStore(ZKWIND* w, CLS_ADR* a) {
  Str255 host;
  N_TN_GETTEXT(Field(w, kHost), host);
  // Only a changed host drops the resolved flag, so leaving the field untouched keeps the earlier
  // result valid. The old addresses stay in the record, but ShowResult ignores them while the flag
  // is 0.
  if (STR_COMPARE_CASE(host, a->host) != 0) {
    PutText(a->host, sizeof a->host, host);
    a->resolved = 0;
  }
  if (N_TextField* f = Field(w, kPort)) {
    _N_TN_TEXTTOVAL(f);
    a->port = u16(f->value);
  }
}

// Alternate addresses: a text that is no IPv4 address is emptied.
void TcpAlternates(ZKWIND* w, CLS_ADR* a) {
  // All three fields are read whichever one changed. An empty field stores 0, which TcpShow turns
  // back into an empty field.
  for (u16 i = 0; i < 3; ++i) {
    N_TextField* f = Field(w, u16(kAlt1 + i));
    Str255 text;
    N_TN_GETTEXT(f, text);
    u32 ip = text[0] ? CLS_IPS2IP(text) : 0;
    if (text[0] && !ip) N_TN_SETTEXT(f, nullptr);
    a->ip[i + 1] = ip;
  }
}

// Stores edits as they are typed and again when a field loses the focus. The name lookup happens
// only on leaving the host field, not on each keystroke.
u32 TcpHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t cookie) {
  CLS_GUI_ADDRESS_PANE* r = RecordOf(cookie);
  if (!r) return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  switch (message) {
    case ZK_WMSG_CREATE:
      // TcpCreate sets the fields one after another; a store in the middle would read fields not
      // yet filled and overwrite the working copy with them.
      r->filling = 1;
      TcpCreate(w, r->adr);
      r->filling = 0;
      return 0;
    case ZK_WMSG_VALUE_CHANGED:
      // Text fields count what the operator typed; the check box any change.
      if (r->filling) return 0;
      if (index == kOption) r->adr.option = u8(ZK_ELEMENT_GETVAL(w, kOption) ? 1 : 0);
      else if (parameter == 0) return 0;
      else if (index >= kAlt1 && index <= kAlt1 + 2) TcpAlternates(w, &r->adr);
      else if (index == kHost || index == kPort) TcpStore(w, &r->adr);
      return 0;
    case ZK_WMSG_FOCUS_LOST: {
      if (r->filling) break;
      const u16 which = e ? e->index : u16(index);  // the field that lost the focus
      if (which >= kAlt1 && which <= kAlt1 + 2) TcpAlternates(w, &r->adr);
      if (which != kHost && which != kPort) break;
      TcpStore(w, &r->adr);
      if (which == kHost) {
        if (r->adr.host[0] == 0) break;
        // Resolved at once: the operator sees where the name leads.
        const u32 cookieNow = r->cookie;
        // The lookup works on a local copy because the record may be freed while it waits.
        CLS_ADR copy = r->adr;
        const u8 ok = CLS_DNR_RESOLVE_ADRES(&copy, 0);
        r = RecordOf(cookieNow);  // the dialog may have gone during the wait
        if (!r || !ok || !ZK_WIND_EXISTS(w)) break;
        // Only the fields that belong to the lookup are taken over. Copying the whole address back
        // would undo a port, option or transport changed during the wait.
        r->adr.resolved = copy.resolved;
        std::memcpy(r->adr.resolvedName, copy.resolvedName, sizeof copy.resolvedName);
        std::memcpy(r->adr.ip, copy.ip, sizeof copy.ip);
        std::memcpy(r->adr.ipText, copy.ipText, sizeof copy.ipText);
      }
      // Reached for the port as well as the host, because the line ends with the port.
      ShowResult(w, r->adr);
      break;
    }
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// ---- serial and dummy ------------------------------------------------------------------

void SerialShow(ZKWIND* w, const CLS_ADR& a) {
  N_TN_SETTEXT(Field(w, kSerialName), a.serialPort);
  N_TN_SETTEXT(Field(w, kPhone), a.phone);
}

// Reads both fields whichever one changed, so both must exist and be filled before it is called;
// filling holds it back until then.
void SerialStore(ZKWIND* w, CLS_ADR* a) {
  Str255 text;
  N_TN_GETTEXT(Field(w, kSerialName), text);
  PutText(a->serialPort, sizeof a->serialPort, text);
  N_TN_GETTEXT(Field(w, kPhone), text);
  // Offset 453, right after the number's room, is the option byte.
  PutText(a->phone, CLS_ADR_PHONE_MAX + 1u, text);
}

u32 SerialHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t cookie) {
  CLS_GUI_ADDRESS_PANE* r = RecordOf(cookie);
  if (!r) return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  switch (message) {
    case ZK_WMSG_CREATE:
      r->filling = 1;
      N_TN_INIT_STR(nullptr, w, kSerialName, CLS_GUI_LABELS, 8, N_TN_TEXT, 0, nullptr, nullptr, 0, 0, 32);
      N_TN_INIT_STR(nullptr, w, kPhone, CLS_GUI_LABELS, 10, N_TN_TEXT, 0, nullptr, nullptr, 0, 0, CLS_ADR_PHONE_MAX);
      _ZK_ELEMENT_SETTEXT(w, kChoose, GETRESSTR(CLS_GUI_LABELS, 9));
      ZK_WIND_ADD_FOCUS(w, kSerialName);
      ZK_WIND_ADD_FOCUS(w, kPhone);
      SerialShow(w, r->adr);
      r->filling = 0;
      return 0;
    case ZK_WMSG_VALUE_CHANGED:
      // A non-zero parameter marks typing; changes made by the program are not stored here.
      if (!r->filling && parameter) SerialStore(w, &r->adr);
      break;
    case ZK_WMSG_FOCUS_LOST:
      if (!r->filling) SerialStore(w, &r->adr);
      break;
    case ZK_WMSG_HIT:
      if (index == kChoose) {
        const u32 cookieNow = r->cookie;
        Str255 name;
        N_TN_GETTEXT(Field(w, kSerialName), name);
        // The chooser starts from the port named in the field, even when that text was typed and
        // not chosen.
        const i32 chosen = C_ASK_CONTYPE(C_INDEX_FROM_NAME(name));
        r = RecordOf(cookieNow);
        // A cancel on a name no port has answers no port: the text stays.
        if (!r || !ZK_WIND_EXISTS(w) || !C_CON_FROM_INDEX(chosen)) return 0;
        C_NAME_FROM_INDEX(chosen, name);
        // The record is written directly, as text set by the program does not count as typed and
        // would not reach it through VALUE_CHANGED.
        PutText(r->adr.serialPort, sizeof r->adr.serialPort, name);
        N_TN_SETTEXT(Field(w, kSerialName), name);
        return 0;
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// Has nothing to edit, so it ignores the cookie and only puts a label where the layout places
// element 1.
u32 DummyHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  if (message == ZK_WMSG_CREATE) {
    Rect r{};
    ZK_ELEMENT_GETPOS(w, 1, &r);
    ZK_ELEMENT_ADD(w, ZK_ELEM_LABEL, 1, &r, 0, GETRESSTR(CLS_GUI_TEXTS, 16), 0);
    return 0;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// ---- the main pane ---------------------------------------------------------------------

N_Popup* PopupOf(ZKWIND* w) {
  ZKELEMENT* e = w ? ZK_ELEMENT_FIND_BY_INDEX(w->elements, kPopup) : nullptr;
  // The type is checked first, since hookRef is read as a popup record only for a popup element.
  return e && e->type == ZK_ELEM_POPUP ? reinterpret_cast<N_Popup*>(e->hookRef) : nullptr;
}

// The popup and the sub-pane follow the working copy's transport; the
// shown sub-pane shows the working copy.
void FollowTransport(CLS_GUI_ADDRESS_PANE* r) {
  const u16 item = ItemOfTransport(r->adr.transport);
  N_PU_SETVAL(PopupOf(r->window), item);
  if (item > 3) return;
  if (ZK_PANE_GET_SELECTED(r->sub) == item) {
    ZKWIND* c = ZK_PANE_GET_SELECTED_WIND(r->sub);
    r->filling = 1;
    if (item == kTcpPane) TcpShow(c, r->adr);
    if (item == kSerialPane) SerialShow(c, r->adr);
    r->filling = 0;
    return;
  }
  ZK_PANE_SELECT(r->sub, item, 0);
}

void MainCreate(ZKWIND* w, CLS_GUI_ADDRESS_PANE* r) {
  // Must be set before FollowTransport, which finds the popup through it.
  r->window = w;
  // Item 4 is greyed out because it has no sub-pane behind it.
  if (N_Popup* p = N_PU_INIT(nullptr, CLS_GUI_LABELS, w, kPopup, 0)) ZK_MENU_SET_ITEM_ENABLE(p->menu, 4, 0);
  r->favourites = static_cast<CLS_ADR*>(CLS_FAV_READ());
  // This host has no AppleTalk: such a record is edited as TCP/IP.
  if (r->adr.transport == CLS_KIND_ADSP) r->adr.transport = CLS_KIND_TCP;
  r->sub = ZK_PANE_NEW(w, kSub, nullptr, ZK_PANE_ELEMENT_AREA | ZK_PANE_NO_TABS);
  if (r->sub) {
    ZK_PANE_ADD(r->sub, GETRESSTR(CLS_GUI_TEXTS, 22), kDummyPane, kDummyLayout, 0, DummyHook, r->cookie);
    ZK_PANE_ADD(r->sub, GETRESSTR(CLS_GUI_TEXTS, 23), kTcpPane, kTcpLayout, 0, TcpHook, r->cookie);
    ZK_PANE_ADD(r->sub, GETRESSTR(CLS_GUI_TEXTS, 24), kSerialPane, kSerialLayout, 0, SerialHook, r->cookie);
  }
  FollowTransport(r);
  ZK_CTXM_REGISTER_BY_WIND(w, 0, CLS_GUI_FAVOURITES_MENU);
}

// Does its work once: the window is cleared at the end, so a later call for the same window
// returns at the first test. The sub-panes go before the favourites are written and freed.
void MainClose(ZKWIND* w, CLS_GUI_ADDRESS_PANE* r) {
  if (r->window != w) return;
  ZK_CTXM_UNREGISTER_BY_WIND(w, 0);
  if (r->sub) ZK_PANE_KILL(r->sub);
  r->sub = nullptr;
  CLS_FAV_WRITE(r->favourites);
  MEM_DISPOSE_PTR(&r->favourites);
  r->window = nullptr;
}

// Rebuilt at each opening, so the menu matches the current list. Item 1 adds the current address,
// item 2 is the separator, and favourites start at item 3; MenuChoice counts on this layout.
void MenuRebuild(CLS_GUI_ADDRESS_PANE* r, ZK_MENU* menu) {
  if (!menu) return;
  ZK_MENU_DEL_ITEMS(menu);
  ZK_MENU_APPEND_ITEM(menu, GETRESSTR(CLS_GUI_TEXTS, 21), 0, 0);
  const u32 n = FavouriteCount(r);
  if (!n) return;
  ZK_MENU_APPEND_ITEM(menu, PStr("-"), 0, 0);
  for (u32 i = 0; i < n; ++i) {
    Str255 text;
    CLS_ADR_TO_STRING(&r->favourites[i], text);
    ZK_MENU_APPEND_ITEM(menu, text, i, 0);
  }
}

// Item 1 appends the working copy; an item from 3 on loads a favourite, or deletes it with the
// command key held. Item 5 is row 2. The separator and items past the list are ignored.
void MenuChoice(CLS_GUI_ADDRESS_PANE* r, u16 item) {
  if (item == 1) {
    FavouriteAppend(r, r->adr);
    return;
  }
  if (item < 3 || item - 3u >= FavouriteCount(r)) return;
  const u32 at = item - 3u;
  if (ZK_CORE_GET_MODKEYS() & kCommandKey) {
    const u32 cookieNow = r->cookie;
    const u8 yes = ZK_STDDLG_ASK_QUESTION(GETRESSTR(CLS_GUI_TEXTS, 20), 0, 0);
    // The question may outlive the pane, so the record is looked up again; FavouriteDelete checks
    // the row against the list as it then is.
    r = RecordOf(cookieNow);
    if (r && yes) FavouriteDelete(r, at);
    return;
  }
  r->adr = r->favourites[at];
  // A stored favourite can still be an AppleTalk record, so it is turned into TCP/IP as MainCreate
  // does.
  if (r->adr.transport == CLS_KIND_ADSP) r->adr.transport = CLS_KIND_TCP;
  FollowTransport(r);
}

u32 MainHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t cookie) {
  CLS_GUI_ADDRESS_PANE* r = RecordOf(cookie);
  if (!r) return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  switch (message) {
    case ZK_WMSG_CREATE:
      MainCreate(w, r);
      return 0;
    case ZK_WMSG_VALUE_CHANGED:
      if (index == kPopup) {
        const u16 item = N_PU_GETVAL(PopupOf(w));
        // Item 4 is ignored, which keeps the transport and the sub-pane in step.
        if (item <= 3) {
          r->adr.transport = TransportOfItem(item);
          ZK_PANE_SELECT(r->sub, item, 0);
        }
        return 0;
      }
      break;
    case ZK_WMSG_CONTEXT_OPENING:
      MenuRebuild(r, static_cast<ZK_MENU*>(data));
      return 0;
    case ZK_WMSG_CONTEXT_ITEM:
      MenuChoice(r, u16(parameter));
      return 0;
    case ZK_WMSG_CLOSING:
      MainClose(w, r);
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

}  // namespace

CLS_GUI_ADDRESS_PANE* CLS_GUI_ADDRESS_PANE_ADD(ZKWIND* w, u16 element, const CLS_ADR* adr) {
  if (!w || !adr || !ZK_ELEMENT_FIND_BY_INDEX(w->elements, element)) return nullptr;
  auto* r = static_cast<CLS_GUI_ADDRESS_PANE*>(MEM_NEW_PTR(sizeof(CLS_GUI_ADDRESS_PANE), MEM_FLAGS_DEFAULT));
  if (!r) return nullptr;
  // Zeroing lets REMOVE clean up a record that is only half built: it skips a null pane and a zero
  // cookie.
  std::memset(r, 0, sizeof *r);
  r->adr = *adr;
  CLS_ADR_CLAMP(&r->adr);
  // Registered before the pane is selected, because MainHook finds the record only through the
  // cookie when CREATE arrives.
  r->cookie = ZK_ASYNC_REGISTER_COOKIE(r);
  r->pane = ZK_PANE_NEW(w, element, nullptr, ZK_PANE_ELEMENT_AREA | ZK_PANE_NO_TABS | ZK_PANE_TABS_NO_FRAME);
  if (!r->cookie || !r->pane || !ZK_PANE_ADD(r->pane, PStr("Address"), kMainPane, kMainLayout, 0, MainHook, r->cookie) ||
      !ZK_PANE_SELECT(r->pane, kMainPane, 0)) {
    CLS_GUI_ADDRESS_PANE_REMOVE(&r);
    return nullptr;
  }
  return r;
}

void CLS_GUI_ADDRESS_PANE_GET(const CLS_GUI_ADDRESS_PANE* pane, CLS_ADR* out) {
  if (pane && out) *out = pane->adr;
}

// The order matters: the pane is killed while the cookie still resolves, so that MainHook can
// reach MainClose and write the favourites. Only then is the cookie given up and the record freed.
void CLS_GUI_ADDRESS_PANE_REMOVE(CLS_GUI_ADDRESS_PANE** pane) {
  if (!pane || !*pane) return;
  CLS_GUI_ADDRESS_PANE* r = *pane;
  if (r->pane) ZK_PANE_KILL(r->pane);
  // A pane never shown has its favourites still to free.
  if (r->window) MainClose(r->window, r);
  MEM_DISPOSE_PTR(&r->favourites);
  if (r->cookie) ZK_ASYNC_UNREGISTER_COOKIE(r->cookie);
  MEM_DISPOSE_PTR(pane);
}

// ---- the host dialog ---------------------------------------------------------------------

namespace {

enum : u16 { kHostOk = 1, kHostCancel = 2, kHostPane = 4, kHostPrompt = 11 };

struct HostDialog {
  CLS_ADR* adr;
  const u8* prompt;
  CLS_GUI_ADDRESS_PANE* pane;
};

u32 HostHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData) {
  auto* d = reinterpret_cast<HostDialog*>(userData);
  switch (message) {
    case ZK_WMSG_CREATE: {
      Rect area{};
      ZK_ELEMENT_GETPOS(w, kHostPane, &area);
      // The prompt sits above the pane at the same left and right edges. With a font size of 12 it
      // runs from 8 to 26.
      const Rect prompt{8, area.left, i16(8 + ap.fontSizes[0] + 6), area.right};
      ZK_ELEMENT_ADD(w, ZK_ELEM_LABEL, kHostPrompt, &prompt, 0, d->prompt ? d->prompt : PStr(""), 0);
      d->pane = CLS_GUI_ADDRESS_PANE_ADD(w, kHostPane, d->adr);
      // A non-zero answer reports that the address pane could not be made.
      return d->pane ? 0 : 1;
    }
    case ZK_WMSG_HIT:
      if (index == kHostOk) {
        // A field still being edited gives up its text first.
        ZK_WIND_SETFOCUS(w, 0);
        CLS_GUI_ADDRESS_PANE_GET(d->pane, d->adr);
        ZK_DLG_DONE(w, 1);
        return 0;
      }
      if (index == kHostCancel) {
        ZK_DLG_DONE(w, 0);
        return 0;
      }
      break;
    case ZK_WMSG_CLOSING:
      // Removed while the window still exists. The pointer becomes null, so the second removal in
      // CLS_SELECT_HOST does nothing.
      CLS_GUI_ADDRESS_PANE_REMOVE(&d->pane);
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

}  // namespace

// The caller's record is written only by the OK branch of HostHook. The dialog state can live on
// the stack because the dialog is modal and over when ZK_DLG_DO returns.
u8 CLS_SELECT_HOST(CLS_ADR* adr, const u8* prompt) {
  if (!adr) return 0;
  HostDialog d{adr, prompt, nullptr};
  const u8 r = ZK_DLG_DO(CLS_HOST_DLOG, ZK_DLG_VIEW_FLAG, HostHook, reinterpret_cast<uintptr_t>(&d));
  CLS_GUI_ADDRESS_PANE_REMOVE(&d.pane);
  return r == 1 ? 1 : 0;
}
