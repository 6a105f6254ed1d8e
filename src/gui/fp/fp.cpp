// The file picker's dialog: opening, listing a folder, the choice and its
// validity, the buttons, the popups and the keys.
#include "gui/fp/fp.h"
#include "gui/fp/fp_internal.h"

#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/prefs/prefs.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "core/vol/vol.h"
#include "gui/dlg/dlg.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/menu/menu.h"
#include "gui/stddlg/stddlg.h"

// Runs one dialog for picking a file, a folder or a volume, or for naming a file to save; the mode
// decides what is listed and what counts as a choice. The public calls go through Run, which keeps
// the state on its stack and hands its address to the hook. The hook turns window messages into
// moves between folders, and a successful move ends in List. List refills the rows, the path menu
// and the buttons and finishes with SelectionChanged, which asks Choice whether OK is allowed.
// Confirm asks Choice again, stores the result and remembers the folder.
ZK_FSPEC gZK_FP_REMEMBERED{};

// The caller owns the returned block and disposes of it. The division drops bytes after the last
// whole entry, and a record shorter than one entry gives null and 0.
u8* zkfp::ReadFavourites(u16* count) {
  *count = 0;
  void* copy = nullptr;
  FT_PREFS_READ(nullptr, 0, GETRESSTR(ZK_FP_TEXTS, kFavouritesKey), nullptr, 0, &copy, nullptr);
  if (!copy) return nullptr;
  *count = u16(MEM_GET_SIZE_PTR(copy) / kFavouriteSize);
  // The return below relies on copy being null after the disposal.
  if (!*count) MEM_DISPOSE_PTR(&copy);
  return static_cast<u8*>(copy);
}

// Shares the key and the entry size with ReadFavourites, so the two must change together.
u8 zkfp::WriteFavourites(const u8* entries, u16 count) {
  return FT_PREFS_WRITE(entries, u64(count) * kFavouriteSize, GETRESSTR(ZK_FP_TEXTS, kFavouritesKey), nullptr, 0,
                        nullptr);
}

namespace {

// Dialog elements.
enum : u16 {
  kOK = 1, kCancel = 2, kGroup = 3, kPath = 4, kList = 5, kListBar = 6, kListButton = 7, kName = 8,
  kFavourites = 9, kVolumes = 10, kVolumeButton = 11, kUp = 12, kOpen = 13, kRoot = 14, kNewFolder = 15,
};
// Texts of STR# 2099.
enum : i16 {
  kVolumesText = 1, kRootTitle = 4, kNameLabelFile = 10, kNameLabelSave = 13, kNewFolderDefault = 14,
  kNewFolderPrompt = 15, kKindFile = 16, kKindVolume = 17, kKindFolder = 18, kHiddenFolder = 19,
};
constexpr u32 kListOptions = 1668;
// The id found in parID at a volume's root; from there the way up leads to the volumes.
constexpr u32 kRootId = 2;
constexpr i16 kKeyF5 = -5;

using zkfp::kFavouriteSize;
using zkfp::ReadFavourites;

ZK_FP_STATE* StateOf(uintptr_t userData) { return reinterpret_cast<ZK_FP_STATE*>(userData); }

bool IsFolder(const ZK_FINFO& i) { return i.type == ZK_FINFO_FOLDER_TYPE; }
bool IsVolume(const ZK_FINFO& i) { return i.type == ZK_FP_VOLUME_TYPE; }
// Defined by exclusion: whatever is neither folder nor volume counts as a file.
bool IsFile(const ZK_FINFO& i) { return !IsFolder(i) && !IsVolume(i); }
bool Invisible(const ZK_FSPEC& s, const ZK_FINFO& i) {
  // Names are length-prefixed, so name[1] is the first character and means something only when
  // name[0] is not 0.
  return (i.flags & kFinderInvisible) || (s.name[0] && s.name[1] == '.');
}

// The two blocks run in parallel, one info per entry, so they go together. The count drops to 0
// with them, after which Selected answers -1.
void FreeEntries(ZK_FP_STATE* s) {
  if (s->entries) MEM_DISPOSE_PTR(&s->entries);
  if (s->infos) MEM_DISPOSE_PTR(&s->infos);
  s->count = 0;
}

// The selected row, or -1.
i32 Selected(ZK_FP_STATE* s) {
  u16 row = 0;
  // The row is checked against the present listing because callers index entries and infos with it
  // directly.
  if (!s->count || !N_RV_GET_FIRST_SELECTED(&s->list, &row) || row >= s->count) return -1;
  return row;
}

bool DesktopFolder(ZK_FSPEC* out) { return FT_GET_SYSTEM_PATH(FT_PATH_DESKTOP, out, nullptr) != 0; }

// The folder a name is saved in or a new folder made in.
bool TargetFolder(ZK_FP_STATE* s, ZK_FSPEC* out) {
  // The list of volumes is not a folder, so what is saved or made from there goes to the desktop.
  if (s->showingVolumes) return DesktopFolder(out);
  FT_FSSpec_COPY(&s->current, out);
  out->name[0] = 0;
  return true;
}

// Keeps an entry of the listing by mode.
bool Keep(ZK_FP_STATE* s, const ZK_FSPEC& e, const ZK_FINFO& i) {
  const u8* hidden = GETRESSTR(ZK_FP_TEXTS, kHiddenFolder);
  // An empty text hides nothing.
  if (IsFolder(i) && hidden[0] && STR_COMPARE_CASE(e.name, hidden) == 0) return false;
  switch (s->mode) {
    case ZK_FP_MODE_FILE:
      // Invisible items are left out only when the caller narrows the choice by type or filter; a
      // request for any file shows them.
      if ((s->typeFilter != ZK_FP_ANY_TYPE || s->filter) && Invisible(e, i)) return false;
      // Folders and volumes skip the type check and the filter, so the user can still move through
      // them.
      if (!IsFile(i)) return true;
      if (s->typeFilter != ZK_FP_ANY_TYPE && i.type != s->typeFilter) return false;
      // The filter answers nonzero for a file that is to be left out.
      return !(s->filter && s->filter(&e, i.type));
    case ZK_FP_MODE_SAVE:
    case ZK_FP_MODE_FOLDER:
      return !Invisible(e, i) && !IsFile(i);
    default:
      return IsVolume(i);
  }
}

void SetName(ZK_FP_STATE* s, const u8* text) {
  u8 now[256];
  N_TN_GETTEXT(&s->name, now);
  // Compared first, so the field is not rewritten at every change of selection.
  if (STR_COMPARE(now, text) != 0) N_TN_SETTEXT(&s->name, text);
}

// The choice in the mode: its file and name; false when it is not valid.
bool Choice(ZK_FP_STATE* s, ZK_FSPEC* out, u8* name) {
  FT_INIT_SPEC(out);
  name[0] = 0;
  if (s->mode == ZK_FP_MODE_SAVE) {
    u8 text[256];
    // 63 is also the limit the name field is created with in Create.
    N_TN_GETTEXTMAX(&s->name, text, 63);
    u8 fixed[256];
    STR_COPY(fixed, text);
    FT_FIX_FILENAME(fixed);
    // The corrected name goes back into the field, so the user sees the name that will be stored.
    if (STR_COMPARE(fixed, text) != 0) N_TN_SETTEXT(&s->name, fixed);
    if (!TargetFolder(s, out)) return false;
    STR_COPY(out->name, fixed);
    STR_COPY(name, fixed);
    return fixed[0] != 0;
  }
  if (!s->count) return false;
  const i32 row = Selected(s);
  const ZK_FINFO* info = row >= 0 ? &s->infos[row] : nullptr;
  bool valid = false;
  switch (s->mode) {
    case ZK_FP_MODE_FILE:
      valid = info && IsFile(*info);
      break;
    case ZK_FP_MODE_FOLDER:
      // With rows listed but none selected, the current folder itself is the choice; the list of
      // volumes has no such folder behind it.
      valid = info ? !IsFile(*info) : !s->showingVolumes;
      break;
    default:
      valid = info ? IsVolume(*info) : !s->showingVolumes;
      break;
  }
  if (!valid) return false;
  if (info) {
    FT_FSSpec_COPY(&s->entries[row], out);
  } else {
    FT_FSSpec_COPY(&s->current, out);
    // List keeps current without a name, so the folder's name is looked up from its id.
    FT_DIRNAME_FROM_DIRID(out, out->name);
  }
  STR_COPY(name, out->name);
  return true;
}

// Message 34 and the end of each listing.
void SelectionChanged(ZK_FP_STATE* s) {
  ZKWIND* w = s->window;
  const i32 row = Selected(s);
  const ZK_FINFO* info = row >= 0 ? &s->infos[row] : nullptr;
  // Without a selection info is null, which switches both buttons off.
  ZK_ELEMENT_SETSTATE(w, kOpen, info && !IsFile(*info));
  ZK_ELEMENT_SETSTATE(w, kVolumeButton, info && IsVolume(*info));
  ZK_FSPEC file;
  u8 name[256];
  const bool valid = Choice(s, &file, name);
  ZK_ELEMENT_SETSTATE(w, kOK, valid);
  // In save mode the name is the user's own text, so selecting a row must not overwrite it.
  if (s->mode != ZK_FP_MODE_SAVE) SetName(s, valid ? name : PStr(""));
}

// Items run from the current folder upward to the root, with the volumes last. PathChosen turns
// positions back into moves and depends on this order.
void RebuildPathMenu(ZK_FP_STATE* s) {
  ZK_MENU* m = s->pathMenu;
  if (!m) return;
  ZK_MENU_DEL_ITEMS(m);
  if (!s->showingVolumes) {
    ZK_FSPEC f = s->current;
    // The bound ends the walk even if the parents never reach a root.
    for (u16 depth = 0; depth < 256 && f.vRefNum; ++depth) {
      u8 name[256];
      if (FT_DIRNAME_FROM_DIRID(&f, name) != 0) break;
      ZK_MENU_APPEND_ITEM(m, name, 0, 0);
      // Tested after the append, so the root gets its item too. Otherwise f is replaced in place
      // by its parent.
      if (f.parID == kRootId || !FT_GET_PARENT_ID(&f, &f)) break;
    }
  }
  ZK_MENU_APPEND_ITEM(m, GETRESSTR(ZK_FP_TEXTS, kVolumesText), 0, 0);
  N_PU_MENU_CHANGED(&s->pathPopup, 1);
  N_PU_SETVAL(&s->pathPopup, 1);
}

// Lists the current folder, or the volumes when they are asked for.
void List(ZK_FP_STATE* s) {
  ZKWIND* w = s->window;
  s->current.name[0] = 0;
  FreeEntries(s);
  ZK_FSPEC* specs = nullptr;
  ZK_FINFO* infos = nullptr;
  // showVolumes is a request for one listing: it is taken over here and then cleared, while
  // showingVolumes tells the other methods what the rows are.
  s->showingVolumes = s->showVolumes;
  s->showVolumes = 0;
  u16 n = FT_GET_FILES(s->showingVolumes ? nullptr : &s->current, &specs, &infos, 1);
  u16 kept = 0;
  for (u16 i = 0; i < n; ++i) {
    ZK_FSPEC& e = specs[i];
    // A folder is listed in its own id without a name: it gets its name.
    if (IsFolder(infos[i]) && !e.name[0]) FT_DIRNAME_FROM_DIRID(&e, e.name);
    if (!Keep(s, e, infos[i])) continue;
    // Kept rows close up in place: when rows 0 and 2 are kept, row 2 moves to slot 1. Both blocks
    // move alike, so one index serves both.
    if (kept != i) {
      specs[kept] = e;
      infos[kept] = infos[i];
    }
    ++kept;
  }
  if (kept) {
    s->entries = specs;
    s->infos = infos;
    s->count = kept;
  } else {
    // The state takes over the blocks only when a row was kept; otherwise they are released here.
    if (specs) MEM_DISPOSE_PTR(&specs);
    if (infos) MEM_DISPOSE_PTR(&infos);
  }
  RebuildPathMenu(s);
  // Sized first: a list that grows from no rows selects its first row,
  // and a new listing starts with nothing selected.
  N_RV_SETMAX_NO_DRAW(&s->list, s->count);
  N_RV_SELECT_NONE(&s->list, 0);
  N_RV_REDRAWCONT(&s->list);
  N_RV_AUTO_SIZE_COLUMNS(&s->list, 0);
  const bool folder = !s->showingVolumes;
  ZK_ELEMENT_SETSTATE(w, kVolumes, folder);
  ZK_ELEMENT_SETSTATE(w, kRoot, folder);
  ZK_ELEMENT_SETSTATE(w, kUp, folder && s->current.parID != kRootId);
  SelectionChanged(s);
}

void GoTo(ZK_FP_STATE* s, const ZK_FSPEC& folder) {
  // The copy must come first: folder may lie inside s->entries, as when Open calls, and List frees
  // that block.
  FT_FSSpec_COPY(&folder, &s->current);
  List(s);
}

void ShowVolumes(ZK_FP_STATE* s) {
  s->showVolumes = 1;
  List(s);
}

// One folder up; at a volume's root the volumes.
void Up(ZK_FP_STATE* s) {
  if (s->showingVolumes) return;
  if (s->current.parID == kRootId) {
    ShowVolumes(s);
    return;
  }
  ZK_FSPEC parent = s->current;
  // A failed lookup, or a parent without a volume, leaves the present listing as it is.
  if (!FT_GET_PARENT_ID(&s->current, &parent) || !parent.vRefNum) return;
  GoTo(s, parent);
}

void Root(ZK_FP_STATE* s) {
  if (s->showingVolumes) return;
  ZK_FSPEC root = s->current;
  FT_GET_ROOT_FROM_DIRID(&s->current, &root);
  GoTo(s, root);
}

void Open(ZK_FP_STATE* s) {
  const i32 row = Selected(s);
  if (row < 0 || IsFile(s->infos[row])) return;
  GoTo(s, s->entries[row]);
}

void NewFolder(ZK_FP_STATE* s) {
  u8 name[256];
  STR_COPY_MAX(name, GETRESSTR(ZK_FP_TEXTS, kNewFolderDefault), 255);
  u8 prompt[256];
  STR_COPY_MAX(prompt, GETRESSTR(ZK_FP_TEXTS, kNewFolderPrompt), 255);
  // name goes in as the proposal and is read afterwards as the answer.
  if (!ZK_STDDLG_ASK_STRING(name, prompt)) return;
  FT_FIX_FILENAME(name);
  ZK_FSPEC parent, made;
  // The name is tested after FT_FIX_FILENAME, so one that the correction empties makes no folder.
  if (!name[0] || !TargetFolder(s, &parent) || !FT_GET_DIR_ID(&parent, name, &made, 1)) return;
  // A folder shown in the dialog is given by its own id with an empty name.
  made.name[0] = 0;
  GoTo(s, made);
}

// A favourite's folder; false when it no longer exists.
bool ResolveFavourite(const u8* entry, ZK_FSPEC* out) {
  u8 path[256];
  STR_COPY_MAX(path, entry, 255);
  if (!path[0]) return false;
  // Ends the path with ':' so that its last part is read as a folder. The length byte grows first
  // and then serves as the index: length 5 becomes 6 and path[6] takes the colon. At 255 there is
  // no room and the path stays as it is.
  if (path[path[0]] != ':' && path[0] < 255) path[++path[0]] = ':';
  FT_INIT_SPEC(out);
  // A missing last folder comes back as a name in its parent.
  return ZK_FS_OBJ_FSPEC_FROM_PATHNAME(out, path) && !out->name[0] && FT_DIR_EXISTS(out);
}

void LoadFavourites(ZK_FP_STATE* s) {
  u16 n = 0;
  u8* entries = ReadFavourites(&n);
  for (u16 i = 0; i < n; ++i) {
    ZK_FSPEC f;
    u8 name[256];
    // A favourite that is gone keeps its place, so the items stay in step
    // with the record.
    if (!ResolveFavourite(entries + i * kFavouriteSize, &f) || FT_DIRNAME_FROM_DIRID(&f, name) != 0)
      STR_COPY_MAX(name, entries + i * kFavouriteSize, 63);
    ZK_MENU_APPEND_ITEM(s->favouritesMenu, name, 0, 0);
  }
  if (entries) MEM_DISPOSE_PTR(&entries);
}

void ChooseFavourite(ZK_FP_STATE* s, u16 item) {
  // Lower items were in the menu before the favourites were appended.
  if (item < s->favouritesFirst) return;
  u16 n = 0;
  u8* entries = ReadFavourites(&n);
  // With favouritesFirst at 4, item 6 is entry 2. The record is read afresh for each choice, so k
  // is checked against its present length.
  const u16 k = u16(item - s->favouritesFirst);
  ZK_FSPEC f;
  const bool found = k < n && ResolveFavourite(entries + k * kFavouriteSize, &f);
  if (entries) MEM_DISPOSE_PTR(&entries);
  if (found) GoTo(s, f);
}

void DrawCell(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8) {
  if (part != 2 || !rv) return;
  auto* s = reinterpret_cast<ZK_FP_STATE*>(rv->ownerRef);
  // Keeps a draw request for a row past the present listing away from infos and entries.
  if (!s || row >= s->count) return;
  ZKGDI* gdi = N_RV_GET_GDI(rv);
  if (!gdi) return;
  GDI_SET_TEXT_SPECS(gdi, ap.fontNames[1], 0, i16(ap.fontSizes[1]));
  const ZK_FINFO& i = s->infos[row];
  const u8* text = s->entries[row].name;
  // Column 1 shows the kind; the other column keeps the name.
  if (column == 1) text = GETRESSTR(ZK_FP_TEXTS, IsVolume(i) ? kKindVolume : IsFolder(i) ? kKindFolder : kKindFile);
  DRW_MOVETO(gdi, i16(cell.left + 4), i16(cell.bottom - 3));
  DRW_STRING(gdi, text);
}

void Confirm(ZK_FP_STATE* s) {
  ZK_FSPEC file;
  u8 name[256];
  // Asked again rather than taken from the OK button's state, because the file and name are needed
  // here as well.
  const bool valid = Choice(s, &file, name);
  if (valid && s->file) {
    if (s->mode == ZK_FP_MODE_FOLDER) {
      // The folder stands for itself: its own id, no name. A name ending
      // with ':' (a volume's) goes into the path text first.
      if (name[0] && name[name[0]] == ':') {
        const size_t used = std::strlen(file.path);
        // Leaves room for the colon, the name and the final 0: with used = 10 and a name of 5
        // characters, the 0 goes to index 16, so 16 must be below the size.
        if (used + 1 + name[0] < sizeof file.path) {
          file.path[used] = ':';
          std::memcpy(file.path + used + 1, name + 1, name[0]);
          file.path[used + 1 + name[0]] = 0;
        }
      }
      file.name[0] = 0;
    }
    FT_FSSpec_COPY(&file, s->file);
  }
  // Happens with or without a valid choice; the cancel button ends the dialog without coming here
  // and so keeps the folder remembered before.
  FT_FSSpec_COPY(&s->current, &gZK_FP_REMEMBERED);
  gZK_FP_REMEMBERED.name[0] = 0;
  ZK_DLG_DONE(s->window, valid ? 1 : 0);
}

void Create(ZK_FP_STATE* s, ZKWIND* w) {
  s->window = w;
  u8 title[256];
  // 254 leaves one character for the '#' within the 255 a length byte can count.
  STR_COPY_MAX(title, GETRESSTR(ZK_FP_TEXTS, kVolumesText), 254);
  STR_ADD(title, PStr("#"));
  _ZK_ELEMENT_SETTEXT(w, kVolumes, title);
  constexpr u16 kTitled[] = {kRoot, kUp, kOpen, kVolumeButton, kNewFolder};
  // The titles are consecutive texts in the order of kTitled: kRoot takes 4, kUp takes 5 and
  // kNewFolder takes 8.
  for (u16 i = 0; i < 5; ++i) _ZK_ELEMENT_SETTEXT(w, kTitled[i], GETRESSTR(ZK_FP_TEXTS, i16(kRootTitle + i)));

  // Choosing a volume starts at the volumes. Other modes start in the remembered folder while it
  // still exists, else in the home folder.
  if (s->mode == ZK_FP_MODE_VOLUME) {
    s->showVolumes = 1;
  } else if (gZK_FP_REMEMBERED.vRefNum && FT_DIR_EXISTS(&gZK_FP_REMEMBERED)) {
    FT_FSSpec_COPY(&gZK_FP_REMEMBERED, &s->current);
  } else {
    FT_FSSpec_COPY(&ap.homeFolder, &s->current);
  }

  Rect group{};
  ZK_ELEMENT_GETPOS(w, kGroup, &group);
  ZK_ELEMENT_ADD(w, ZK_ELEM_GROUP_BOX, kGroup, &group, 0, s->prompt, w->userData);

  s->pathMenu = ZK_MENU_GET(ZK_FP_PATH_MENU);
  s->favouritesMenu = ZK_MENU_GET(ZK_FP_FAVOURITES_MENU);
  if (s->favouritesMenu) {
    // Counted before LoadFavourites appends anything: with 3 items in the menu, the first
    // favourite is item 4.
    s->favouritesFirst = u16(ZK_MENU_COUNT_ITEMS(s->favouritesMenu) + 1);
    LoadFavourites(s);
    s->favouritesPopup.menu = s->favouritesMenu;
    N_PU_INIT(&s->favouritesPopup, 0, w, kFavourites, 0);
  }
  if (s->pathMenu) {
    s->pathPopup.menu = s->pathMenu;
    N_PU_INIT(&s->pathPopup, 0, w, kPath, 0);
  }

  N_RowView& rv = s->list;
  rv.listElement = kList;
  rv.vBar = kListBar;
  rv.firstButton = kListButton;
  rv.columnCount = 2;
  rv.rowHeight = u16(ap.fontSizes[1] + 4);
  // DrawCell finds the state only through this field, so it is set before the list is initialised
  // and can draw.
  rv.ownerRef = reinterpret_cast<uintptr_t>(s);
  N_RV_INIT_EXTENDED(&rv, w, DrawCell, kListOptions);
  ZK_WIND_ADD_FOCUS(w, kList);

  // The field's label: the mode's text; in save mode the prompt when given.
  const u8* label = s->prompt;
  // Outside save mode, modes 0 and 1 share text 10, mode 2 takes 11 and mode 3 takes 12.
  if (s->mode != ZK_FP_MODE_SAVE) label = GETRESSTR(ZK_FP_TEXTS, i16(kNameLabelFile + (s->mode ? s->mode - 1 : 0)));
  else if (!s->prompt[0]) label = GETRESSTR(ZK_FP_TEXTS, kNameLabelSave);
  N_TN_INIT_EXTENDED(&s->name, w, kName, label, N_TN_TEXT_LINES,
                     N_TN_LABEL_ABOVE | N_TN_SINGLE_LINE, i16(ap.fontSizes[1]), ap.fontNames[1], 0, 0, 63);
  if (s->mode == ZK_FP_MODE_SAVE) {
    ZK_WIND_ADD_FOCUS(w, kName);
    if (s->file) N_TN_SETTEXT(&s->name, s->file->name);
    ZK_ELEMENT_SETSTATE(w, kOK, s->file && s->file->name[0]);
  }
  // Comes last because List works on the path popup, the rows and, through Choice or SetName, the
  // name field, which must all be set up by then.
  List(s);
}

// The path popup's item k of n.
void PathChosen(ZK_FP_STATE* s) {
  // Both values are read before any move, since each new listing rebuilds the menu and resets the
  // popup.
  const u16 k = N_PU_GETVAL(&s->pathPopup);
  const u16 n = ZK_MENU_COUNT_ITEMS(s->pathMenu);
  // With three folders the menu holds current, parent, root and volumes, so n is 4: item 2 goes up
  // once, item 3 goes to the root and item 4 to the volumes.
  if (k <= 1) List(s);
  else if (k == n) ShowVolumes(s);
  else if (k == n - 1) Root(s);
  else
    for (u16 i = 1; i < k; ++i) Up(s);
}

void Hit(ZK_FP_STATE* s, i16 index) {
  switch (index) {
    case kOK:
      Confirm(s);
      break;
    case kCancel:
      ZK_DLG_DONE(s->window, 0);
      break;
    case kListButton:
    case kNewFolder:
      NewFolder(s);
      break;
    case kVolumes:
      ShowVolumes(s);
      break;
    case kUp:
      Up(s);
      break;
    case kOpen:
      Open(s);
      break;
    case kRoot:
      Root(s);
      break;
    default:
      break;
  }
}

void ListClicked(ZK_FP_STATE* s) {
  // The list control deals with the click itself; only a double click goes further.
  if (N_RV_HANDLE_EXTENDED(&s->list, nullptr, nullptr, nullptr) != N_RV_CLICK_DOUBLE) return;
  const i32 row = Selected(s);
  if (row < 0) return;
  // A double click confirms a file, or a volume when one is asked for. In the other cases it
  // enters the folder, so in folder mode it opens the row and does not choose it.
  if (IsFile(s->infos[row]) || s->mode == ZK_FP_MODE_VOLUME) {
    ZK_FSPEC file;
    u8 name[256];
    if (Choice(s, &file, name)) Confirm(s);
  } else {
    Open(s);
  }
}

u8 Run(u32 mode, ZK_FSPEC* file, const u8* prompt, u32 option, u32 typeFilter, ZK_FP_FILTER filter) {
  // The state lives in this stack frame and the hook is given only its address, so the dialog must
  // be over when ZK_DLG_DO returns.
  ZK_FP_STATE s{};
  s.mode = mode;
  s.file = file;
  if (prompt) STR_COPY_MAX(s.prompt, prompt, 63);
  s.option = option;
  s.filter = filter;
  s.typeFilter = typeFilter;
  return ZK_DLG_DO(ZK_FP_DLOG, ZK_DLG_VIEW_FLAG, _ZK_FP_HOOK, reinterpret_cast<uintptr_t>(&s));
}

// These two fit the public calls to the signatures in the picker table; a file picked this way has
// no filter, a folder no prompt.
u8 PickFile(ZK_FSPEC* out, const u8* prompt, u32 typeFilter) {
  return ZK_FP_SELECT_FILE(out, prompt, typeFilter, nullptr);
}
u8 PickFolder(ZK_FSPEC* out) { return ZK_FP_SELECT_DIRECTORY(out, nullptr, 0); }

}  // namespace

u32 _ZK_FP_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData) {
  ZK_FP_STATE* s = StateOf(userData);
  if (!s) return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  switch (message) {
    case ZK_WMSG_CREATE:
      Create(s, w);
      return 0;
    case ZK_WMSG_DISPOSED:
      // Frees the last listing; the message then goes on to the standard handling.
      FreeEntries(s);
      break;
    case ZK_WMSG_ROW_SELECTION:
      if (index == kList) {
        SelectionChanged(s);
        return 0;
      }
      break;
    case ZK_WMSG_HIT:
      switch (index) {
        case kList:
          ListClicked(s);
          return 0;
        case kFavourites: {
          const u16 item = N_PU_HANDLE(&s->favouritesPopup);
          // Item 0 means that nothing was chosen from the popup.
          if (item) ChooseFavourite(s, item);
          return 0;
        }
        case kOK: case kCancel: case kListButton: case kVolumes: case kVolumeButton: case kUp: case kOpen:
        case kRoot: case kNewFolder:
          Hit(s, index);
          return 0;
        default:
          break;
      }
      break;
    case ZK_WMSG_VALUE_CHANGED:
      // Value changes with another parameter end here, without the standard handling.
      if (parameter != 1) return 0;
      if (index == kPath) {
        PathChosen(s);
        return 0;
      }
      if (index == kName && s->mode == ZK_FP_MODE_SAVE) {
        ZK_FSPEC file;
        u8 name[256];
        // The typed name decides whether OK is allowed, so it is checked at each change. Choice
        // may rewrite the field while doing so, but only when the corrected name differs.
        ZK_ELEMENT_SETSTATE(w, kOK, Choice(s, &file, name));
        return 0;
      }
      break;
    case ZK_WMSG_KEY:
      if (parameter == 8 || parameter == 11) {
        // Also at a volume's root, where the up button is off: the volumes.
        Up(s);
        return 1;
      }
      if (parameter == kKeyF5) {
        List(s);
        return 1;
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

u8 ZK_FP_SELECT_FILE(ZK_FSPEC* file, const u8* prompt, u32 typeFilter, ZK_FP_FILTER filter) {
  return ZK_FP_SELECT_FILE_EXTENDED(file, prompt, 0, typeFilter, filter);
}

u8 ZK_FP_SELECT_FILE_EXTENDED(ZK_FSPEC* file, const u8* prompt, u32 option, u32 typeFilter, ZK_FP_FILTER filter) {
  return Run(ZK_FP_MODE_FILE, file, prompt, option, typeFilter, filter);
}

u8 ZK_FP_STORE_FILE(ZK_FSPEC* file, const u8* prompt) { return ZK_FP_STORE_FILE_EXTENDED(file, prompt, 0); }

u8 ZK_FP_STORE_FILE_EXTENDED(ZK_FSPEC* file, const u8* prompt, u32 option) {
  // Saving takes no type or filter, because Keep lists no files in this mode.
  return Run(ZK_FP_MODE_SAVE, file, prompt, option, ZK_FP_ANY_TYPE, nullptr);
}

u8 ZK_FP_SELECT_DIRECTORY(ZK_FSPEC* file, const u8* prompt, u32 option) {
  return Run(ZK_FP_MODE_FOLDER, file, prompt, option, ZK_FP_ANY_TYPE, nullptr);
}

void ZK_FP_INSTALL() {
  // Static, so the table behind the pointer handed over stays valid after the return.
  static const ZK_STDDLG_PICKERS kPickers{PickFile, PickFolder};
  ZK_STDDLG_SET_PICKERS(&kPickers);
}
