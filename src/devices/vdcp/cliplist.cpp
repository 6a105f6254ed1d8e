// The emulator's clip lists: the main list that automation lists and cues,
// the backup list it falls back to, and the queues that report additions and
// removals once two quiet seconds have passed.
#include <cstring>

#include "core/def/def.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "devices/vdcp/internal.h"

namespace {

// A change to the main list passes through stages before it is sent: first a pending queue, then a
// collection queue with a ready flag, then `readout`, which is served one entry per request.
// _VDCP_EMU_LIST_TIMER_IDLE makes the first move once the timer has run out, and
// _VDCP_EMU_LIST_START makes the second. Additions, removals and list requests restart that timer,
// so a burst of changes is collected together. The backup list queues nothing; it is consulted
// when the main list has no match.
constexpr u8 kMainIdMax = 36;
constexpr size_t kListMax = 0xFFFF;  // counts are 16 bits on the line
constexpr u32 kQuickTimeMovie = FOURCC("MooV");

VDCP_DESCRIBE_PROC gDescribe = nullptr;

u8 IsMovie(const ZK_FSPEC* file) { return DEF_FILEFORMATS_DETECT(file, nullptr) == kQuickTimeMovie; }

// The id a file gives: its name, without a three-character extension unless
// the options keep extensions, cut to the id field.
void IdFromFileName(const VDCP_EMU_DEV* emu, const u8* fileName, u8* id) {
  Str255 name;
  STR_COPY(name, fileName);
  if (!(emu->prefs.emuOptions & VDCP_EMU_OPT_KEEP_EXT)) {
    Str255 ext;
    FT_GET_FILENAME_EXTENSION(name, ext);
    // The dot must be fourth from the end: "clip.mov" has length 8 with the dot at index 5 and is
    // cut to length 4. Index 0 holds the length.
    if (ext[0] == 3 && name[0] >= 4 && name[name[0] - 3] == '.') name[0] = u8(name[0] - 4);
  }
  _VDCP_COPY_CUT(id, name, VDCP_ID_MAX);
}

// Takes the first main-list entry that matches out of the list and queues it
// as removed; the message names it by `text`, else by its id.
template <class Match>
void RemoveFirst(VDCP_EMU_DEV* emu, Match match, const u8* text) {
  for (size_t i = 0; i < emu->clips.size(); ++i) {
    if (!match(emu->clips[i])) continue;
    // Copied first, because the entry is gone by the time the message is written.
    Str63 id;
    _VDCP_COPY_CUT(id, emu->clips[i].id, VDCP_ID_MAX);
    _VDCP_EMU_REMOVE_AT(emu, i);
    _VDCP_EMU_MSG("[VDCP EMU] File Removed", 0, text ? text : id);
    return;
  }
}

}  // namespace

void _VDCP_EMU_REMOVE_AT(VDCP_EMU_DEV* emu, size_t i) {
  if (i >= emu->clips.size()) return;
  // Queued before the erase, while the entry still exists. Without memory the removal goes
  // unreported, but the clip leaves the list all the same.
  try {
    emu->pendingRemoved.push_back(emu->clips[i]);
  } catch (...) {
  }
  emu->clips.erase(emu->clips.begin() + std::ptrdiff_t(i));
  _VDCP_EMU_MONITOR_ROWS(emu);
}

void VDCP_EMU_SET_DESCRIBE_PROC(VDCP_DESCRIBE_PROC proc) { gDescribe = proc; }

// Works on length-prefixed strings; `dst` needs max + 1 bytes. A null source gives an empty
// string, and cutting a string in place is allowed.
void _VDCP_COPY_CUT(u8* dst, const u8* src, u8 max) {
  u8 n = src ? src[0] : 0;
  if (n > max) n = max;
  dst[0] = n;
  if (n) std::memmove(dst + 1, src + 1, n);
}

void _VDCP_EMU_MSG(const char* module, i32 code, const u8* text) { ZK_CORE_ERROR(PStr(module), code, text); }

void _VDCP_EMU_ARM_LIST_TIMER(VDCP_EMU_DEV* emu) {
  emu->listTimer = TIMEOUT_MARK(0, 2);
  // 0 stands for a timer that is not armed, so a mark that happens to be 0 is moved to 1.
  if (!emu->listTimer) emu->listTimer = 1;
}

void VDCP_EMU_ADD_FILE(VDCP_EMU_DEV* emu, const ZK_FSPEC* file, u8 report, const u8* name, const SMPTERec* duration,
                       const SMPTERec* start) {
  if (!emu) return;
  // Armed before the checks, so a file turned away below also prolongs the quiet time.
  _VDCP_EMU_ARM_LIST_TIMER(emu);
  Str63 cut;
  _VDCP_COPY_CUT(cut, name, kMainIdMax);
  _VDCP_EMU_MSG(file ? "[VDCP EMU] File Add" : "[VDCP EMU] File Modifiy", 0, cut);
  if (file && !IsMovie(file)) return;

  // A null or empty name falls back to matching by file. With neither name nor file nothing
  // matches, and a new entry named "error" is made.
  const bool byName = name && cut[0];
  VDCP_CLIP* entry = nullptr;
  for (VDCP_CLIP& c : emu->clips) {
    if (byName ? STR_COMPARE(c.id, cut) == 0 : (file && ZK_FS_OBJ_EQUAL(&c.file, file, 0x70))) {
      entry = &c;
      break;
    }
  }

  SMPTERec described = 0;
  const bool describe = file && !duration;
  // A file that cannot be described counts as length 0, whatever the procedure left behind.
  if (describe && gDescribe && !gDescribe(file, &described)) described = 0;

  if (entry) {
    _VDCP_EMU_MSG("[VDCP EMU] File Updated", 0, byName ? cut : file ? file->name : nullptr);
  } else {
    if (emu->clips.size() >= kListMax) return;
    try {
      emu->clips.push_back(VDCP_CLIP{});
    } catch (...) {
      return;
    }
    // Points into the vector, so nothing may be added to or removed from emu->clips while `entry`
    // is in use.
    entry = &emu->clips.back();
    _VDCP_EMU_MSG("[VDCP EMU] File Added", 0, byName ? cut : file ? file->name : nullptr);
  }

  if (start) entry->start = *start;
  if (duration) entry->duration = *duration;
  else if (describe) entry->duration = described;
  // An update by name alone has no duration to give: the entry keeps its own.

  if (byName) _VDCP_COPY_CUT(entry->id, cut, kMainIdMax);
  else if (file) IdFromFileName(emu, file->name, entry->id);
  else _VDCP_COPY_CUT(entry->id, PStr("error"), kMainIdMax);
  if (file) FT_FSSpec_COPY(file, &entry->file);

  if (report) {
    try {
      // The queue takes a copy: later changes to the entry do not reach an addition already
      // queued.
      emu->pendingAdded.push_back(*entry);
    } catch (...) {
    }
  }
  _VDCP_EMU_MONITOR_ROWS(emu);
}

void VDCP_EMU_DEL_FILE(VDCP_EMU_DEV* emu, u32, u32, const u8* name) {
  if (!emu) return;
  _VDCP_EMU_ARM_LIST_TIMER(emu);
  Str63 cut;
  _VDCP_COPY_CUT(cut, name, kMainIdMax);
  _VDCP_EMU_MSG("[VDCP EMU] File Remove", 0, cut);
  RemoveFirst(emu, [&](const VDCP_CLIP& c) { return STR_COMPARE(c.id, cut) == 0; }, nullptr);
}

void _VDCP_EMU_DEL_BY_FILE(VDCP_EMU_DEV* emu, const u8* fileName) {
  if (!emu || !fileName) return;
  _VDCP_EMU_ARM_LIST_TIMER(emu);
  RemoveFirst(emu, [&](const VDCP_CLIP& c) { return STR_COMPARE(c.file.name, fileName) == 0; }, fileName);
}

u8 _VDCP_EMU_ADD_BACKUP(VDCP_EMU_DEV* emu, const ZK_FSPEC* file) {
  if (!emu || !file || !IsMovie(file)) return 0;
  // A file name is held once; unlike in the main list, a second add changes nothing.
  for (const VDCP_CLIP& c : emu->backup)
    if (STR_COMPARE(c.file.name, file->name) == 0) return 0;
  SMPTERec duration = 0;
  // A backup file that cannot be described is refused, whereas the main list takes it with length
  // 0.
  if (!gDescribe || !gDescribe(file, &duration)) return 0;
  if (emu->backup.size() >= kListMax) return 0;
  VDCP_CLIP entry{};
  IdFromFileName(emu, file->name, entry.id);
  FT_FSSpec_COPY(file, &entry.file);
  entry.duration = duration;
  try {
    emu->backup.push_back(entry);
  } catch (...) {
    return 0;
  }
  _VDCP_EMU_MSG("[VDCP EMU] Backup File Added", 0, file->name);
  return 1;
}

void _VDCP_EMU_DEL_BACKUP(VDCP_EMU_DEV* emu, const u8* fileName) {
  if (!emu || !fileName) return;
  for (size_t i = 0; i < emu->backup.size(); ++i) {
    if (STR_COMPARE(emu->backup[i].file.name, fileName) != 0) continue;
    emu->backup.erase(emu->backup.begin() + std::ptrdiff_t(i));
    _VDCP_EMU_MSG("[VDCP EMU] Backup File Removed", 0, fileName);
    return;
  }
}

// A main-list hit returns a pointer that holds until that list changes. A backup hit returns null
// and gives its entry as a copy through `backup`, so callers must test `inBackup` as well.
VDCP_CLIP* _VDCP_EMU_FIND_CLIP(VDCP_EMU_DEV* emu, const u8* id, u8 variable, VDCP_CLIP* backup, u8* inBackup) {
  if (inBackup) *inBackup = 0;
  auto same = [&](const VDCP_CLIP& c) {
    Str63 stored;
    // Stored ids are cut to the length the command form can carry. In the fixed form two long ids
    // with the same beginning look alike, and the first one wins.
    _VDCP_COPY_CUT(stored, c.id, variable ? VDCP_ID_MAX : VDCP_FIXED_ID_LEN);
    return STR_COMPARE(stored, id) == 0;
  };
  for (VDCP_CLIP& c : emu->clips)
    if (same(c)) return &c;
  for (const VDCP_CLIP& c : emu->backup) {
    if (!same(c)) continue;
    if (backup) *backup = c;
    if (inBackup) *inBackup = 1;
    break;
  }
  return nullptr;
}

void _VDCP_EMU_LIST_TIMER_IDLE(VDCP_EMU_DEV* emu) {
  if (emu->listTimer && !TIMEOUT_IS_EXPIRED(emu->listTimer)) return;
  emu->listTimer = 0;
  // Moved only into an empty queue, so changes not yet fetched are not overwritten; newer ones
  // wait for a later pass.
  if (emu->addedForCollection.empty() && !emu->pendingAdded.empty()) {
    emu->addedForCollection.swap(emu->pendingAdded);
    emu->addedReady = 1;
  }
  if (emu->removedForCollection.empty() && !emu->pendingRemoved.empty()) {
    emu->removedForCollection.swap(emu->pendingRemoved);
    emu->removedReady = 1;
  }
}

u32 _VDCP_EMU_LIST_START(VDCP_EMU_DEV* emu, u8 code, u8* out) {
  emu->readout.clear();
  _VDCP_EMU_ARM_LIST_TIMER(emu);
  if (code == VDCP_LIST) {
    // The full list answers for every change so far. The removed list that
    // waits for collection goes too: with its ready flag cleared nothing
    // would ever collect it, and later removals would wait behind it.
    if (!emu->addedForCollection.empty()) {
      emu->addedForCollection.clear();
      emu->addedReady = 0;
    }
    if (!emu->pendingRemoved.empty()) {
      emu->pendingRemoved.clear();
      emu->removedReady = 0;
    }
    if (!emu->removedForCollection.empty()) {
      emu->removedForCollection.clear();
      emu->removedReady = 0;
    }
    try {
      emu->readout = emu->clips;
    } catch (...) {
    }
  } else if (code == VDCP_ADDED) {
    // `readout` was cleared above, so the swap takes the collected entries without copying and
    // leaves an empty queue behind.
    emu->readout.swap(emu->addedForCollection);
    emu->addedForCollection.clear();
    emu->addedReady = 0;
  } else {
    emu->readout.swap(emu->removedForCollection);
    emu->removedForCollection.clear();
    emu->removedReady = 0;
  }
  emu->listCursor = 0;
  emu->stillToCome = u16(emu->readout.size() > kListMax ? kListMax : emu->readout.size());
  return _VDCP_EMU_LIST_NEXT(emu, out);
}

u32 _VDCP_EMU_LIST_NEXT(VDCP_EMU_DEV* emu, u8* out) {
  _VDCP_EMU_ARM_LIST_TIMER(emu);
  // Lowered before the entry is written, since the count tells how many follow: three clips go out
  // with 2, 1 and 0.
  if (emu->stillToCome) --emu->stillToCome;
  const u8* id = nullptr;
  if (emu->listCursor < emu->readout.size()) id = emu->readout[emu->listCursor++].id;
  u32 n = VDCP_LIST_ENTRY_PUT(out, emu->stillToCome, id, emu->variable);
  // Kept so that the same entry can be sent again without moving the cursor.
  std::memcpy(emu->lastList, out, n);
  emu->lastListLength = u8(n);
  return n;
}
