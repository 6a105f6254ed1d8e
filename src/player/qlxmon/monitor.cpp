// "Media Player Status": the tree of players and emulators, the control
// pane of the selected player above it, and the audio pane in a window of
// its own. From the tree the operator makes, edits and deletes devices,
// unloads clips and attaches emulators to players by dragging.
#include <cstring>
#include <string>

#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/pane/pane.h"
#include "gui/stddlg/stddlg.h"
#include "gui/tv/tv.h"
#include "gui/wind/wind.h"
#include "player/alias/alias.h"
#include "player/qlx/internal.h"
#include "player/qlxmon/qlxmon.h"
#include "player/qlxpane/qlxpane.h"
#include "player/qlxsrv/qlxsrv.h"

namespace {

// Shows players and emulators, with their open clips and subscribers, as a tree that follows the
// record lists in gQLXSYS. Each item points to its record and the record points back, and a row
// counts as live only while both links agree. Opening the window builds an empty tree;
// _QLX_MON_STARTED fills it, and each idle message then runs _QLX_MONITOR_SYNC, which drops dead
// rows before adding new ones. The tree view calls back through _QLX_MONITOR_TV for icons, text
// and operator actions. Those actions may run dialogs, so devices are looked up again afterwards.
constexpr u16 kMonitorLayout = 4200;
constexpr u16 kTree = 1, kPane = 2;
constexpr u16 kIconCount = 21;
constexpr i16 kMinWidth = 211, kMinHeight = 290;
// Icons of the device table that are not a device type's.
constexpr u16 kIconInfo = 5, kIconClip = 6, kIconUser = 10, kIconOther = 11;

// Filled by Create and indexed by what _QLX_MON_ITEM_ICON returns, so every icon number must stay
// below kIconCount. The highest in use is 20, for type 30.
u16 gIcons[kIconCount];

// Null before Create and after Closing. Callers test this to learn whether there is a tree to work
// on.
N_TreeView* Tree() { return gQLXSYS ? static_cast<N_TreeView*>(gQLXSYS->monitorTree) : nullptr; }
ZKWIND* Window() { return gQLXSYS ? static_cast<ZKWIND*>(gQLXSYS->monitorWindow) : nullptr; }
N_TreeItem* Root(bool emulators) {
  if (!gQLXSYS) return nullptr;
  return static_cast<N_TreeItem*>(emulators ? gQLXSYS->rootEmulators : gQLXSYS->rootPlayers);
}

// Pascal strings carry their length in the first byte: 3,'A','B','C' becomes "ABC".
std::string Text(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
// Cuts at 255 because the length must fit one byte. The caller's buffer needs up to 256 bytes, and
// no terminator is written.
void Put(PSTRING out, const std::string& s) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  out[0] = u8(n);
  std::memcpy(out + 1, s.data(), n);
}

// Compares addresses only and never reads through p, so it can be asked about a record that has
// already been freed.
QLX_DEV* LiveDevice(const void* p) {
  if (!gQLXSYS || !p) return nullptr;
  for (QLX_DEV* d = gQLXSYS->players; d; d = d->next)
    if (d == p) return d;
  for (QLX_DEV* d = gQLXSYS->emulators; d; d = d->next)
    if (d == p) return d;
  return nullptr;
}
// The address alone is not enough: a new clip may sit where a freed one was. Its treeItem would
// not be this item, so the second test turns it down.
QLX_OPENCLIP* LiveClip(QLX_DEV* dev, const N_TreeItem* item) {
  for (QLX_OPENCLIP* c = dev->clips; c; c = c->next)
    if (c == item->userPointer && c->treeItem == item) return c;
  return nullptr;
}
// Same two-way test as LiveClip, for a subscription.
QLX_SUBSCRIPTION* LiveUser(QLX_DEV* dev, const N_TreeItem* item) {
  for (auto* s = static_cast<QLX_SUBSCRIPTION*>(dev->subscriptions); s; s = s->next)
    if (s == item->userPointer && s->treeItem == item) return s;
  return nullptr;
}
u16 Subscribers(const QLX_DEV* dev) {
  u16 n = 0;
  for (auto* s = static_cast<QLX_SUBSCRIPTION*>(dev->subscriptions); s; s = s->next) ++n;
  return n;
}

// The device an item stands for, or whose child it is; null once gone.
QLX_DEV* DeviceOf(const N_TreeItem* item) {
  if (!item) return nullptr;
  // Info, clip and user rows are direct children of a device row, so one step up is enough. A root
  // row fails the next test and gives null.
  if (item->userValue != QLX_MON_PLAYER && item->userValue != QLX_MON_EMULATOR) item = item->parent;
  if (!item || (item->userValue != QLX_MON_PLAYER && item->userValue != QLX_MON_EMULATOR)) return nullptr;
  QLX_DEV* dev = LiveDevice(item->userPointer);
  // The back link guards against a new device made at a freed one's address, which would otherwise
  // be taken for the old row's device.
  return dev && dev->treeItem == item ? dev : nullptr;
}

N_TreeItem* Add(N_TreeItem* parent, void* record, u32 userValue) {
  return N_TV_ADD_ITEM(Tree(), parent, record, 0, userValue);
}

// Drops every record's pointer to an item (the tree is going).
void ForgetItems() {
  // The caller must have checked gQLXSYS. Every pointer that SyncDevice tests for null is cleared
  // here; one left behind would dangle, and its row would be missing from the next tree.
  for (QLX_DEV* list : {gQLXSYS->players, gQLXSYS->emulators})
    for (QLX_DEV* d = list; d; d = d->next) {
      d->treeItem = d->infoItem = nullptr;
      for (QLX_OPENCLIP* c = d->clips; c; c = c->next) c->treeItem = nullptr;
      for (auto* s = static_cast<QLX_SUBSCRIPTION*>(d->subscriptions); s; s = s->next) s->treeItem = nullptr;
    }
}

// Points both the control pane and the audio pane at the same device and hands them its current
// status at once. Either pane may be missing, and the other is still served.
void Attach(QLX_DEV* dev) {
  for (void* p : {gQLXSYS->monitorPane, gQLXSYS->audioPane}) {
    auto* pane = static_cast<QLX_PANE*>(p);
    if (!pane || !_QLX_PANE_EXISTS(pane)) continue;
    QLX_PANE_ATTACH(pane, &dev->desc, _QLX_MONITOR_CONTROL, 0);
    QLX_PANE_UPDATE_STATUS(pane, &dev->status, 1);
  }
}

// Places the tree and the pane in the elements the layout gave them.
void PlaceParts(ZKWIND* w) {
  Rect r{};
  if (N_TreeView* tree = Tree(); tree && ZK_ELEMENT_GETPOS(w, kTree, &r)) {
    // The tree takes its position as top, left and its size as height, width, while
    // ZK_PANE_SET_POS below takes left, top, width, height. Keep the two orders apart.
    const i16 pos[2] = {r.top, r.left};
    const u16 size[2] = {u16(r.bottom - r.top), u16(r.right - r.left)};
    N_TV_SET_PROPERTY(tree, 11, pos, 0);
    N_TV_SET_PROPERTY(tree, 12, size, 0);
  }
  auto* pane = static_cast<QLX_PANE*>(gQLXSYS ? gQLXSYS->monitorPane : nullptr);
  if (pane && _QLX_PANE_EXISTS(pane) && pane->container && ZK_ELEMENT_GETPOS(w, kPane, &r))
    ZK_PANE_SET_POS(pane->container, r.left, r.top, u16(r.right - r.left), i16(r.bottom - r.top));
}

// The window keeps its minimum; the pane takes a band of 140 at the top,
// the tree the rest.
u8 SizeHook(ZKWIND* w, u16* width, u16* height) {
  // Width and height are in and out: the caller gets the raised values back. A request for 100 by
  // 400 becomes 211 by 400.
  if (*width < kMinWidth) *width = kMinWidth;
  if (*height < kMinHeight) *height = kMinHeight;
  Rect all{0, 0, i16(*height), i16(*width)};
  // The layout must run before PlaceParts, which reads the element positions it sets.
  ZK_WIND_LAYOUT(w, &all, 3, 9, 12, 140, 0, 0, kPane, 0, kTree);
  PlaceParts(w);
  return 1;
}

// Fails only when the tree cannot be made. A missing pane is tolerated, since the users of
// monitorPane test it first.
u8 Create(ZKWIND* w) {
  N_TreeView* tree = N_TV_NEW(w, kTree, PStr("Devices"), 16, 18, _QLX_MONITOR_TV, 0x167, 0);
  if (!tree) return 0;
  gQLXSYS->monitorTree = tree;
  // Icon resource QLX_MON_ICON_BASE + i lands in slot i, so the resources must keep the order that
  // _QLX_MON_TYPE_ICON and the kIcon constants count on.
  for (u16 i = 0; i < kIconCount; ++i) N_TV_ADD_ICON(tree, i16(QLX_MON_ICON_BASE + i), 16, 18, &gIcons[i]);
  gQLXSYS->rootPlayers = N_TV_ADD_ITEM(tree, nullptr, nullptr, 0, QLX_MON_ROOT_PLAYERS);
  gQLXSYS->rootEmulators = N_TV_ADD_ITEM(tree, nullptr, nullptr, 0, QLX_MON_ROOT_EMULATORS);
  gQLXSYS->monitorPane = QLX_PANE_NEW(w, kPane, 0, PStr("QLX Controller"), 0);
  N_TV_BUILD_ARRAY(tree);
  ZK_WIND_SET_PROPERTY(w, 4, 0, reinterpret_cast<void*>(SizeHook));
  return 1;
}

// Runs for the window's closing message and again from _QLX_MON_CLOSE. Each pointer is cleared
// once handled, so the second run finds nothing left to kill.
void Closing() {
  if (!gQLXSYS) return;
  if (auto* pane = static_cast<QLX_PANE*>(gQLXSYS->monitorPane); pane && _QLX_PANE_EXISTS(pane)) QLX_PANE_KILL(&pane);
  gQLXSYS->monitorPane = nullptr;
  if (N_TreeView* tree = Tree()) {
    // Cleared before the kill so that anything asking for Tree() during the teardown gets null
    // rather than a tree half gone.
    gQLXSYS->monitorTree = nullptr;
    N_TV_KILL(tree);
  }
  gQLXSYS->rootPlayers = gQLXSYS->rootEmulators = nullptr;
  ForgetItems();
}

// "new" on either root: a fresh setup edited, then made with the driver's
// defaults and its own dialog, opened and saved.
void NewDevice(bool emulator) {
  DEVSETUP* setup = static_cast<DEVSETUP*>(MEM_NEW_PTR(sizeof(DEVSETUP), 0));
  if (!setup) return;
  // The starting type only preselects the popup. The null device passed to the editor below marks
  // the setup as new, which leaves the type open to choice.
  setup->type = emulator ? 6 : 14;
  setup->id = _QLX_NEW_DEVID();
  STR_COPY(setup->name, PStr(emulator ? "New Emulator" : "New Player"));
  // gQLXSYS is tested again because the dialog ran in between. Cancel skips straight to freeing
  // the setup.
  if (_QLX_EDIT_PREFS(setup, nullptr) && gQLXSYS) {
    if (QLX_DEV* dev = _QLX_DEV_CREATE_ONE(setup, 1, 1, emulator ? 1 : 0)) _QLX_DEV_OPEN(dev);
    _QLX_SAVE_SETUP();
    _QLX_MONITOR_SYNC();
  }
  MEM_DISPOSE_PTR(&setup);
}

void Delete(N_TreeItem* item) {
  // Null for the two root rows, so they cannot be deleted. An info row has a device but falls
  // through to the default case.
  QLX_DEV* dev = DeviceOf(item);
  if (!dev) return;
  switch (item->userValue) {
    case QLX_MON_PLAYER:
    case QLX_MON_EMULATOR:
      if (!ZK_STDDLG_ASK_QUESTION(PStr(dev->emulator ? "Do you want to delete the selected Emulator?"
                                                     : "Do you want to delete the selected Player?"),
                                  0, 0))
        return;
      // The question ran the loop: the device may have gone meanwhile.
      if (!(dev = DeviceOf(item))) return;
      // The row is not removed here. Once the device has left its list, DeviceOf gives null for
      // the row and _QLX_MONITOR_SYNC deletes it.
      _QLX_DEV_DISPOSE_ONE(dev);
      _QLX_SAVE_SETUP();
      return;
    case QLX_MON_CLIP:
    case QLX_MON_RECORD_CLIP: {
      if (!ZK_STDDLG_ASK_QUESTION(PStr("Do you want to unload the selected Clip?"), 0, 0)) return;
      if (!(dev = DeviceOf(item))) return;
      // Looked up only after the question, since the clip may have been closed while the operator
      // was deciding.
      QLX_OPENCLIP* clip = LiveClip(dev, item);
      if (!clip) return;
      // A recorder hands back its recording only when its record clip is
      // closed as such.
      QLX_CONTROL(dev->setup.id, clip->record ? QLX_CMD_CLOSE_RECORD : QLX_CMD_CLOSE_PLAY, clip->ref, nullptr,
                  nullptr, nullptr, 0);
      return;
    }
    default:
      return;
  }
}

// On an info row this opens the driver's own dialog, on a device row the setup editor. Either way
// a confirmed change restarts the driver and is saved; a cancel, or a device that vanished during
// the dialog, changes nothing further here.
void DefaultAction(N_TreeItem* item) {
  QLX_DEV* dev = DeviceOf(item);
  if (!dev || !dev->main) return;
  if (item->userValue == QLX_MON_INFO) {
    if (!dev->main(dev, QLX_MAIN_DIALOG, &dev->setup) || !(dev = DeviceOf(item))) return;
  } else if (item->userValue == QLX_MON_PLAYER || item->userValue == QLX_MON_EMULATOR) {
    if (!_QLX_EDIT_PREFS(&dev->setup, dev) || !(dev = DeviceOf(item))) return;
    // The editor writes the timing into the setup and copies only the name to desc, so the timing
    // has to be carried over here.
    dev->desc.timing = dev->setup.timing;
  } else {
    return;
  }
  // The restart's result decides driverOpen, so a driver that fails to restart is marked as not
  // open. The setup is saved in both cases.
  dev->driverOpen = dev->main(dev, QLX_MAIN_RESTART, &dev->setup) ? 1 : 0;
  _QLX_SAVE_SETUP();
  if (N_TreeView* tree = Tree()) N_TV_DRAW(tree);
}

// The dragged row must be the emulator's own, but the target may be any row under a player:
// dropping on a clip counts as dropping on its player.
void Drop(N_TreeItem* dragged, N_TreeItem* target) {
  QLX_DEV* emu = DeviceOf(dragged);
  QLX_DEV* player = DeviceOf(target);
  if (!emu || !player || dragged->userValue != QLX_MON_EMULATOR || !emu->emulator || player->emulator) return;
  if (!QLX_ATTACH_EMU2PLAYER(emu->setup.id, player->setup.id)) return;
  ZK_STDDLG_ALERT(PStr("Emulator attached"), 0, 0, 0);
  // The emulator's row names its attached player, so its text has just changed.
  if (N_TreeView* tree = Tree()) N_TV_DRAW(tree);
}

// Only adds rows; a null treeItem marks a record not yet shown. The changed flag is set but never
// cleared here, so it gathers the outcome over all devices.
void SyncDevice(QLX_DEV* dev, N_TreeItem* root, u32 userValue, bool& changed) {
  if (!dev->main) return;  // a type without a driver is never shown
  if (!dev->treeItem) {
    dev->treeItem = Add(root, dev, userValue);
    // A failed add leaves the pointer null, so the next sync tries again.
    if (!dev->treeItem) return;
    dev->infoItem = Add(static_cast<N_TreeItem*>(dev->treeItem), dev, QLX_MON_INFO);
    changed = true;
  }
  auto* item = static_cast<N_TreeItem*>(dev->treeItem);
  for (QLX_OPENCLIP* c = dev->clips; c; c = c->next)
    if (!c->treeItem && (c->treeItem = Add(item, c, c->record ? QLX_MON_RECORD_CLIP : QLX_MON_CLIP))) changed = true;
  for (auto* s = static_cast<QLX_SUBSCRIPTION*>(dev->subscriptions); s; s = s->next)
    if (!s->treeItem && (s->treeItem = Add(item, s, QLX_MON_USER))) changed = true;
}

}  // namespace

// Several types share an icon, and unlisted types get 4. The results stay clear of 5, 6 and 11,
// which the info, clip and fallback rows use, but 10 serves both type 15 and user rows.
u16 _QLX_MON_TYPE_ICON(u16 type) {
  switch (type) {
    case 1: return 0;
    case 2: return 1;
    case 5: case 6: case 10: case 14: case 20: return 2;
    case 3: return 3;
    case 8: case 31: return 7;
    case 7: return 8;
    case 9: case 17: return 9;
    case 15: return 10;
    case 18: case 21: return 12;
    case 19: return 13;
    case 11: return 14;
    case 25: return 15;
    case 26: return 16;
    case 24: return 17;
    case 27: return 18;
    case 29: return 19;
    case 30: return 20;
    default: return 4;
  }
}

QLX_DEV* _QLX_MON_ITEM_DEVICE(const N_TreeItem* item) { return DeviceOf(item); }

u16 _QLX_MON_ITEM_ICON(const N_TreeItem* item) {
  if (!item) return kIconOther;
  switch (item->userValue) {
    case QLX_MON_PLAYER:
    case QLX_MON_EMULATOR: {
      const QLX_DEV* dev = DeviceOf(item);
      // An alias whose desc.type is still 0 falls back to the icon for its own type.
      if (!dev) return kIconOther;
      // An alias shows the kind of the player it stands for.
      return _QLX_MON_TYPE_ICON(dev->setup.type == QLX_TYPE_ALIAS && dev->desc.type ? dev->desc.type : dev->setup.type);
    }
    case QLX_MON_INFO: return kIconInfo;
    case QLX_MON_CLIP: case QLX_MON_RECORD_CLIP: return kIconClip;
    case QLX_MON_USER: return kIconUser;
    default: return kIconOther;
  }
}

void _QLX_MON_ITEM_TEXT(const N_TreeItem* item, PSTRING out) {
  // Emptied first, so every early return leaves a valid empty string.
  out[0] = 0;
  if (!item) return;
  if (item->userValue == QLX_MON_ROOT_PLAYERS) return Put(out, "Media Players");
  if (item->userValue == QLX_MON_ROOT_EMULATORS) return Put(out, "Emulators");
  QLX_DEV* dev = DeviceOf(item);
  if (!dev) return;
  std::string s;
  switch (item->userValue) {
    case QLX_MON_PLAYER:
      // A player "Deck" with two subscribers reads "Deck [2]". If it is an alias and desc.name is
      // "Main", it reads "Deck (Main ) [2]".
      s = Text(dev->setup.name);
      if (dev->setup.type == QLX_TYPE_ALIAS && dev->desc.name[0] && dev->desc.name[0] < 64)
        s += " (" + Text(dev->desc.name) + " )";
      if (u16 n = Subscribers(dev)) s += " [" + std::to_string(n) + "]";
      break;
    case QLX_MON_EMULATOR:
      s = Text(dev->setup.name);
      // An id of 0 means no attachment, so whatever the lookup finds counts only when the id is
      // set.
      if (const QLX_DEV* player = _QLX_DEV_FIND(nullptr, dev->setup.attachedPlayer, 0); player && dev->setup.attachedPlayer)
        s += " attached to \"" + Text(player->setup.name) + "\"";
      break;
    case QLX_MON_INFO:
      s = Text(dev->desc.shownName);
      break;
    case QLX_MON_CLIP:
    case QLX_MON_RECORD_CLIP:
      // A length byte of 64 or more is not accepted as a name, and the row is drawn empty instead.
      if (const QLX_OPENCLIP* c = LiveClip(dev, item)) s = Text(c->clipSpec.name[0] < 64 ? c->clipSpec.name : PStr(""));
      break;
    case QLX_MON_USER:
      if (const QLX_SUBSCRIPTION* u = LiveUser(dev, item)) s = Text(u->user[0] < 64 ? u->user : PStr(""));
      break;
    default:
      break;
  }
  Put(out, s);
}

// A device has two rows, its own and its info row, and userValue picks between them. Clips and
// subscriptions are matched by address alone. Null also comes back for a record that has no row
// yet.
N_TreeItem* _QLX_MON_FIND_ITEM(u32 userValue, const void* record) {
  if (!Tree() || !record) return nullptr;
  for (QLX_DEV* list : {gQLXSYS->players, gQLXSYS->emulators})
    for (QLX_DEV* d = list; d; d = d->next) {
      if ((userValue == QLX_MON_PLAYER || userValue == QLX_MON_EMULATOR) && d == record)
        return static_cast<N_TreeItem*>(d->treeItem);
      if (userValue == QLX_MON_INFO && d == record) return static_cast<N_TreeItem*>(d->infoItem);
      for (QLX_OPENCLIP* c = d->clips; c; c = c->next)
        if (c == record) return static_cast<N_TreeItem*>(c->treeItem);
      for (auto* s = static_cast<QLX_SUBSCRIPTION*>(d->subscriptions); s; s = s->next)
        if (s == record) return static_cast<N_TreeItem*>(s->treeItem);
    }
  return nullptr;
}

void _QLX_MONITOR_SYNC() {
  N_TreeView* tree = Tree();
  if (!tree) return;
  bool changed = false;
  // Items whose record went, first: a new record at a freed one's address
  // has no item yet, so it never takes over the old line.
  for (bool emulators : {false, true}) {
    N_TreeItem* root = Root(emulators);
    if (!root) continue;
    for (N_TreeItem* d = root->firstChild; d;) {
      // Taken before the row may be deleted, since its next link cannot be read afterwards. The
      // inner loop does the same with its children.
      N_TreeItem* next = d->next;
      QLX_DEV* dev = DeviceOf(d);
      if (!dev) {
        N_TV_DELETE_ITEM(tree, d, 1, 0);
        changed = true;
      } else {
        for (N_TreeItem* c = d->firstChild; c;) {
          N_TreeItem* after = c->next;
          // Info rows are never dropped on their own, as they have no record apart from the
          // device.
          const bool gone = ((c->userValue == QLX_MON_CLIP || c->userValue == QLX_MON_RECORD_CLIP) && !LiveClip(dev, c)) ||
                            (c->userValue == QLX_MON_USER && !LiveUser(dev, c));
          if (gone) {
            N_TV_DELETE_ITEM(tree, c, 1, 0);
            changed = true;
          }
          c = after;
        }
      }
      d = next;
    }
  }
  for (QLX_DEV* d = gQLXSYS->players; d; d = d->next) SyncDevice(d, Root(false), QLX_MON_PLAYER, changed);
  for (QLX_DEV* d = gQLXSYS->emulators; d; d = d->next) SyncDevice(d, Root(true), QLX_MON_EMULATOR, changed);
  // This runs on every idle message, so the tree is rebuilt and redrawn only when a row came or
  // went. A changed name or count alone does not redraw it here.
  if (changed) {
    N_TV_BUILD_ARRAY(tree);
    N_TV_DRAW(tree);
  }
}

void _QLX_MONITOR_REDRAW() {
  if (N_TreeView* tree = Tree()) N_TV_DRAW(tree);
}

// The meaning of a, c and the return value depends on the message. Those that write through c
// check it for null first.
u32 _QLX_MONITOR_TV(N_TreeView*, u16 message, N_TreeItem* item, void*, void* a, void*, void* c, uintptr_t) {
  if (!gQLXSYS) return 0;
  switch (message) {
    case 3:
      if (!item || !c) return 0;
      *static_cast<u16*>(c) = gIcons[_QLX_MON_ITEM_ICON(item)];
      return 1;
    case 4: {
      if (!item || !c || *static_cast<u16*>(c) != 0) return 0;
      Str255 text;
      _QLX_MON_ITEM_TEXT(item, text);
      DRW_STRING(static_cast<ZKGDI*>(a), text);
      return 0;
    }
    case 6: {
      if (c && *static_cast<u8*>(c)) return 0;  // a drag is running
      QLX_DEV* dev = DeviceOf(item);
      // Emulators are never put in the panes; selecting one leaves the current player there.
      if (!dev || dev->emulator) return 0;
      // The device is attached before its clip is selected, because the clip's ref belongs to that
      // device.
      Attach(dev);
      if (item->userValue == QLX_MON_CLIP || item->userValue == QLX_MON_RECORD_CLIP)
        if (QLX_OPENCLIP* clip = LiveClip(dev, item))
          if (auto* pane = static_cast<QLX_PANE*>(gQLXSYS->monitorPane); pane && _QLX_PANE_EXISTS(pane))
            QLX_PANE_SELECT_CLIP(pane, clip->ref);
      return 0;
    }
    case 7: {
      bool emulators = false;
      // Climbs from the selected row, so "new" anywhere below the emulators' root makes an
      // emulator. With nothing selected the loop does not run and a player is made.
      for (const N_TreeItem* i = item; i; i = i->parent)
        if (i->userValue == QLX_MON_ROOT_EMULATORS || i->userValue == QLX_MON_EMULATOR) emulators = true;
      NewDevice(emulators);
      return 0;
    }
    case 8:
      Delete(item);
      return 0;
    case 11:
      Drop(item, static_cast<N_TreeItem*>(c));
      return 2;  // only the dragged row is selected; nothing moves
    case 15: {
      if (!item || !c) return 0;
      const u32 v = item->userValue;
      // Stays 0 for the roots and for user rows.
      u32 mask = 0;
      if (v == QLX_MON_PLAYER || v == QLX_MON_EMULATOR || v == QLX_MON_CLIP || v == QLX_MON_RECORD_CLIP) mask = 0xC0;
      else if (v == QLX_MON_INFO) mask = 0x80;
      *static_cast<u32*>(c) = mask;
      return 6;
    }
    case 20:
      DefaultAction(item);
      return 0;
    case 22:
      return 1;  // a double-click is the default action
    default:
      return 0;
  }
}

u32 _QLX_MONITOR(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  switch (message) {
    case ZK_WMSG_CREATE:
      // Zero reports success here, the reverse of Create's own result.
      return gQLXSYS && Create(w) ? 0 : 1;
    case ZK_WMSG_GROW:
      if (data) {
        auto* size = static_cast<Point*>(data);
        u16 width = u16(size->h), height = u16(size->v);
        // SizeHook works on u16 values, so the size goes through copies and is written back with
        // the minimum applied.
        SizeHook(w, &width, &height);
        size->h = i16(width);
        size->v = i16(height);
      }
      return 1;
    case ZK_WMSG_IDLE:
      _QLX_MONITOR_SYNC();
      return 0;
    case ZK_WMSG_CLOSING:
      Closing();
      return 0;
    case ZK_WMSG_DISPOSED:
      // Clears the pointer only if it still refers to this window, so a late message from an old
      // one cannot wipe out a newer one.
      if (gQLXSYS && gQLXSYS->monitorWindow == w) gQLXSYS->monitorWindow = nullptr;
      return 0;
    default:
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  }
}

// The flags choose the parts independently: the status window with its audio pane, and the windows
// opened by _QLX_MOWI_OPEN. No rows for devices are added here; that waits for _QLX_MON_STARTED.
void _QLX_MON_OPEN(u32 flags) {
  if (!gQLXSYS) return;
  if (flags & QLX_INIT_MONITOR) {
    const bool fixed = flags & QLX_INIT_MONITOR_FIXED;
    ZKWIND* w = ZK_WIND_NEW_EXT(kMonitorLayout, fixed ? 0x4064 : 0x4065, _QLX_MONITOR, 0, 0, nullptr, FOURCC("QLXM"));
    gQLXSYS->monitorWindow = w;
    if (w) {
      ZK_WIND_SET_PROPERTY(w, 11, 0, const_cast<u8*>(PStr("Media Player Status").buf));
      if (fixed) ZK_WIND_SHOW(w);
      else ZK_WIND_SHOW_PREFERED(w);
    }
    // Made even when the status window could not be created. Attach copes with either one missing.
    gQLXSYS->audioPane = QLX_PANE_NEW(nullptr, 0, QLX_PANE_AUDIO | QLX_PANE_NO_TITLE, PStr("Audio Controls"), 73);
  }
  if (flags & QLX_INIT_MONITORS) _QLX_MOWI_OPEN();
}

void _QLX_MON_STARTED() {
  if (!gQLXSYS) return;
  // Comes before the tree test because these windows can be in use without the status window.
  _QLX_MOWI_ATTACH_PLAYERS();
  N_TreeView* tree = Tree();
  if (!tree) return;
  _QLX_MONITOR_SYNC();
  const u8 open = 1;
  if (N_TreeItem* root = Root(false)) N_TV_SET_ITEM_PROPERTY(tree, root, 1, &open, 1);
  // Gives the panes the first player in the list, so they show a device before the operator
  // selects one.
  if (QLX_DEV* first = gQLXSYS->players) Attach(first);
  N_TV_DRAW(tree);
}

void _QLX_MON_CLOSE() {
  if (!gQLXSYS) return;
  // The window goes first, while its tree and panes are still recorded. The call to Closing below
  // then clears whatever remains, also when the window had gone earlier.
  if (ZKWIND* w = Window(); w && ZK_WIND_EXISTS(w)) ZK_WIND_KILL(w);
  gQLXSYS->monitorWindow = nullptr;
  Closing();
  // The audio pane is not part of the status window, so Closing leaves it alone and it has to be
  // killed here.
  if (auto* pane = static_cast<QLX_PANE*>(gQLXSYS->audioPane); pane && _QLX_PANE_EXISTS(pane)) QLX_PANE_KILL(&pane);
  gQLXSYS->audioPane = nullptr;
  _QLX_MOWI_CLOSE();
}
