// The text viewer (device type 27): a player whose clips are texts, a byte
// range of a text file or a buffer sent along with Open Clip, and whose
// output is a read-only text field that the application places in a window
// element with a 'WIND' property. Opening clips loads their texts; Play,
// Still and Select show one of them.
//
// The field is kept as its window and element; both are looked up again
// before every use, so a window that was killed under the viewer is simply
// no longer there.
#include <cstring>

#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/tn/tn.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "player/qlx/internal.h"

struct QLX_TEXT_ENTRY {
  QLX_TEXT_ENTRY* next;
  QLX_TEXT_ENTRY* previous;
  u32 clipRef;
  void* text;  // MEM block of exactly the text's bytes; null for an empty text
  u32 length;
};

struct QLX_TEXT_STATE {
  QLX_DEV* dev;
  QLX_TEXT_ENTRY* texts;
  u32 selected;         // clip ref, 0 none
  u32 windowHandle;     // the 'WIND' word
  ZKWIND* window;
  u16 elementIndex;     // 0: the whole view
  ZKELEMENT* field;     // null until 'WIND'
};

namespace {

constexpr u16 kFieldFlags = N_TN_LABEL_ABOVE | N_TN_SCROLL_BAR;  // 0x42
constexpr i16 kWideWidth = 360;
const u8 kNoText[1] = {0};

QLX_TEXT_ENTRY* Find(QLX_TEXT_STATE* s, u32 clipRef) {
  for (QLX_TEXT_ENTRY* e = s->texts; e; e = e->next)
    if (e->clipRef == clipRef) return e;
  return nullptr;
}

void FreeEntry(QLX_TEXT_STATE* s, QLX_TEXT_ENTRY* e) {
  MEM_DISPOSE_PTR(&e->text);
  MEM_LLD_DELETE(e, &s->texts);
}

// The output field while its window and element still exist, else null.
ZKELEMENT* Field(QLX_TEXT_STATE* s, ZKWIND** windowOut) {
  if (!s->field || !s->window || !ZK_WIND_EXISTS(s->window)) return nullptr;
  for (ZKELEMENT* e = s->window->elements; e; e = e->next)
    if (e == s->field && N_TN_OF(e)) {
      if (windowOut) *windowOut = s->window;
      return e;
    }
  return nullptr;
}

void RemoveField(QLX_TEXT_STATE* s) {
  ZKWIND* w = nullptr;
  if (ZKELEMENT* e = Field(s, &w)) {
    ZK_ELEMENT_SETVIS(w, e->index, 0);
    ZK_ELEMENT_KILL(w, e);
  }
  s->field = nullptr;
  s->window = nullptr;
  s->windowHandle = 0;
  s->elementIndex = 0;
}

// The area the field takes: the element's rectangle, or the whole view.
bool Area(ZKWIND* w, u16 index, Rect* out) {
  if (index) return ZK_ELEMENT_GETPOS(w, index, out) != 0;
  i16 width = 0, height = 0;
  ZK_VIEW_GET_SIZE(w->view, &width, &height);
  *out = Rect{0, 0, height, width};
  return true;
}

bool WindowShows(ZKWIND* w) {
  return w->view && ZK_VIEW_IS_VISIBLE(w->view) && (w->flags & ~u32(ZK_WIND_SUPPRESSED - 1)) == 0;
}

void MakeField(QLX_TEXT_STATE* s, u32 handle, u16 index) {
  RemoveField(s);
  auto* w = static_cast<ZKWIND*>(QLX_HANDLE_GET(handle, QLX_HK_WINDOW));
  if (!w || !ZK_WIND_EXISTS(w)) return;
  Rect area{};
  if (!Area(w, index, &area)) return;
  ZKELEMENT* e = ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, 0, &area, 0, nullptr, 0);
  if (!e) return;
  const u16 at = e->index;
  const i16 size = area.right - area.left >= kWideWidth ? 14 : 9;
  if (!N_TN_INIT_EXTENDED(nullptr, w, at, PStr(""), N_TN_TEXT_LINES, kFieldFlags, size, PStr("Monaco"), 0, 0,
                          4294967295.0)) {
    ZK_ELEMENT_KILL(w, e);
    return;
  }
  ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, at, 45, 1);  // read-only
  ZK_ELEMENT_SETVIS(w, at, 0);
  ZK_WIND_ADD_FOCUS(w, i16(at));
  s->window = w;
  s->windowHandle = handle;
  s->elementIndex = index;
  s->field = e;
  // A text selected before the field existed shows once it is selected again.
}

// The file a clip names: the path text, or with a clip name that name in
// the folder the path names. A clip made from a chosen or dropped file
// carries both the file's name and its full path; a path that names an
// existing file is that file.
bool ClipFile(const CLIPSPEC* clip, ZK_FSPEC* out) {
  if (!clip->path[0]) return false;
  if (!clip->name[0]) return ZK_FS_OBJ_FSPEC_FROM_PATHNAME(out, clip->path) && out->name[0];
  if (clip->path[clip->path[0]] != ':' && ZK_FS_OBJ_FSPEC_FROM_PATHNAME(out, clip->path) && out->name[0] &&
      FT_FILE_EXISTS(out))
    return true;
  Str255 folder;
  STR_COPY(folder, clip->path);
  if (folder[folder[0]] != ':') {
    if (folder[0] == 255) return false;
    folder[++folder[0]] = ':';
  }
  ZK_FSPEC dir;
  if (!ZK_FS_OBJ_FSPEC_FROM_PATHNAME(&dir, folder) || dir.name[0]) return false;
  Str255 name;
  STR_COPY_MAX(name, clip->name, 63);
  ZK_FS_OBJ_FSPEC_MAKE(ZK_FS_KIND_FILE, &dir, name, out);
  return out->name[0] != 0;
}

// The text of a byte range of the file (offset, length), or null; *ok says
// whether it was read (an empty range reads as null with ok).
void* ReadRange(const ZK_FSPEC* file, u32 offset, u32 length, bool* ok) {
  *ok = false;
  FT_FILEREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(file, &ref, 0)) return nullptr;
  void* text = nullptr;
  const i64 eof = FT_GET_EOF(ref);
  // In 64 bits: the sum of two u32 counts would wrap past the check.
  if (eof >= 0 && u64(offset) + u64(length) <= u64(eof) && FT_SET_FPOS(ref, offset)) {
    if (length == 0) {
      *ok = true;
    } else if ((text = MEM_NEW_PTR(length, MEM_FLAG_VALID))) {
      if (FT_R_READOBJ(ref, length, text)) *ok = true;
      else MEM_DISPOSE_PTR(&text);
    }
  }
  FT_R_CLOSE(&ref);
  return text;
}

u32 Describe(DEVDESC* d) {
  d->capabilities = QLX_CAP_PLAY | QLX_CAP_CLIPS | QLX_CAP_FILES;  // 545
  d->kindFlags = 0x80;
  d->clipFlags = 0;
  d->maxPlayClips = 99;
  d->maxRecordClips = 0;
  d->formats[0] = FOURCC("????");
  d->formats[1] = FOURCC("PTXT");
  d->formats[2] = FOURCC("WIRE");
  d->formats[3] = FOURCC("TEXT");
  STR_COPY(d->shownName, PStr("Text Viewer"));
  return 1;
}

void Kill(QLX_DEV* dev) {
  auto* s = static_cast<QLX_TEXT_STATE*>(dev->driverState);
  if (!s) return;
  RemoveField(s);
  while (s->texts) FreeEntry(s, s->texts);
  MEM_DISPOSE_PTR(&dev->driverState);
}

}  // namespace

u8 _QLX_TEXT_LOAD(QLX_TEXT_STATE* s, QLX_OPENCLIP* clip) {
  if (!s || !clip) return 0;
  const CLIPSPEC& c = clip->clipSpec;
  void* text = nullptr;
  u32 length = 0;
  if (c.flags & QLX_CLIP_EXTRA) {
    void* buffer = QLX_HANDLE_GET(c.identity, QLX_HK_MEMBUF);
    if (!buffer) return 0;
    length = MEM_GET_SIZE_PTR(buffer);
    if (length && !(text = MEM_COPY_MEM(buffer, length, MEM_FLAG_VALID))) return 0;
  } else {
    ZK_FSPEC file;
    FT_INIT_SPEC(&file);
    if (!ClipFile(&c, &file)) return 0;
    // Without a selection the clip is the whole file (a file chosen or
    // dropped by the operator); with one, its words are byte counts.
    u32 offset = 0;
    if (c.flags & QLX_CLIP_SELECTION) {
      offset = c.selection.in;
      length = c.selection.out;
    } else {
      u64 size = 0;
      if (!FT_GET_FINFO(&file, nullptr, nullptr, nullptr, &size, nullptr) || size > 0xFFFFFFFFu) return 0;
      length = u32(size);
    }
    bool ok = false;
    text = ReadRange(&file, offset, length, &ok);
    if (!ok) return 0;
  }
  auto* e = MEM_LLD_CREATE_END(&s->texts, sizeof(QLX_TEXT_ENTRY), MEM_FLAGS_DEFAULT);
  if (!e) {
    MEM_DISPOSE_PTR(&text);
    return 0;
  }
  e->clipRef = clip->ref;
  e->text = text;
  e->length = length;
  if (!s->selected) s->selected = clip->ref;
  return 1;
}

u8 _QLX_TEXT_SELECT(QLX_TEXT_STATE* s, u32 clipRef) {
  QLX_TEXT_ENTRY* e = s ? Find(s, clipRef) : nullptr;
  if (!e) return 0;
  s->selected = clipRef;
  ZKWIND* w = nullptr;
  ZKELEMENT* f = Field(s, &w);
  if (!f) return 1;
  N_TextField* tf = N_TN_OF(f);
  ZK_TEXTED_SET_TEXT(tf->editor, e->text ? static_cast<const u8*>(e->text) : kNoText, e->length);
  if (WindowShows(w)) {
    Rect area = f->rect;
    if (ZKGDI* gdi = ZK_WIND_GET_GDI(w)) {
      ZKGDI_SAVE save{};
      GDI_ENTER(gdi, &save);
      ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(w->view, &area, gdi);
      GDI_LEAVE(gdi, &save);
    }
    ZK_ELEMENT_SETVIS(w, f->index, 1);
  }
  return 1;
}

u8 _QLX_TEXT_UNLOAD(QLX_TEXT_STATE* s, u32 clipRef) {
  QLX_TEXT_ENTRY* e = s ? Find(s, clipRef) : nullptr;
  if (!e) return 0;
  const bool shown = s->selected == clipRef;
  FreeEntry(s, e);
  if (!shown) return 1;
  s->selected = 0;
  ZKWIND* w = nullptr;
  if (ZKELEMENT* f = Field(s, &w)) {
    ZK_TEXTED_SET_TEXT(N_TN_OF(f)->editor, kNoText, 0);
    ZK_ELEMENT_SETVIS(w, f->index, 0);
    ZK_WIND_REFRESH(w);
  }
  return 1;
}

u32 _QLX_DEV_MAIN_TEXT(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN:
      if (!dev->driverState) {
        auto* s = static_cast<QLX_TEXT_STATE*>(MEM_NEW_PTR(sizeof(QLX_TEXT_STATE), MEM_FLAGS_DEFAULT));
        if (!s) return 0;
        s->dev = dev;
        dev->driverState = s;
      }
      return 1;
    case QLX_MAIN_CLOSE:
      Kill(dev);
      return 1;
    case QLX_MAIN_DEFAULTS:
      return 1;
    case QLX_MAIN_RESTART:
      // The layer's open clips stay open across a restart, so their texts,
      // the selection and the output stay too.
      return _QLX_DEV_MAIN_TEXT(dev, QLX_MAIN_OPEN, data);
    case QLX_MAIN_DESCRIBE:
      return Describe(data ? static_cast<DEVDESC*>(data) : &dev->desc);
    default:
      return 0;
  }
}

u8 _QLX_DEV_CONTROL_TEXT(QLX_DEV* dev, ACTION* a) {
  auto* s = static_cast<QLX_TEXT_STATE*>(dev->driverState);
  const u16 command = a->command;
  if (command == QLX_CMD_PROPERTY) {
    PROP p{};
    if (a->prop && a->propSize >= sizeof(PROP)) std::memcpy(&p, a->prop, sizeof p);
    if (s && p.tag == FOURCC("WIND")) MakeField(s, p.word, p.value48 > 0 && p.value48 < 65536 ? u16(p.value48) : 0);
    _QLX_DEV_CONTROL_END(dev, 0, 0, nullptr, 0);
    return 1;
  }
  if (command == QLX_CMD_CLIPLIST) {
    _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
    return 1;
  }
  const u32 dataWord = command == QLX_CMD_PROPERTIES ? 0 : a->clipRef;
  if (!a->clip) {
    _QLX_DEV_CONTROL_END(dev, QLX_ERR_CLIP_NOT_OPEN, dataWord, nullptr, 0);
    return 1;
  }
  i32 result = 0;
  switch (command) {
    case QLX_CMD_OPEN_PLAY:
      result = _QLX_TEXT_LOAD(s, a->clip) ? 0 : QLX_ERR_SOUND;
      break;
    case QLX_CMD_CLOSE_PLAY:
      result = _QLX_TEXT_UNLOAD(s, a->clip->ref) ? 0 : QLX_ERR_SOUND;
      break;
    case QLX_CMD_PLAY:
    case QLX_CMD_STILL:
    case QLX_CMD_SELECT:
      result = _QLX_TEXT_SELECT(s, a->clip->ref) ? 0 : QLX_ERR_SOUND;
      break;
    default:
      break;
  }
  _QLX_DEV_CONTROL_END(dev, result, dataWord, nullptr, 0);
  return 1;
}
