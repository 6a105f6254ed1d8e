// The media file layer: records, opening, describing, reading, properties,
// control and closing. The write queue is in dff_write.cpp, the kinds in
// dff_kinds.cpp and one file per kind.
#include "media/dff/dff.h"

#include <cstring>
#include <new>

#include "core/msg/msg.h"
#include "core/vol/vol.h"
#include "media/dff/dff_internal.h"
#include "media/dff/dff_kind.h"

namespace {

// The user data of a describe's synchronous reads.
constexpr u32 kSyncRead = 0xFFFFFFFEu;

// Everything but the fields set here starts zeroed. A step that fails hands the half-built record
// to _DFF_DISPOSE, so callers get a complete record or null. They set row, direction and, for
// reading, the kind themselves.
DFF_FILE* NewRecord(const ZK_FSPEC* location, OSTYPE kind, u32 flags, DFF_HOOK hook, u32 userWord) {
  if (!location) return nullptr;
  auto* f = new (std::nothrow) DFF_FILE();
  if (!f) return nullptr;
  FT_FSSpec_COPY(location, &f->location);
  f->kind = kind;
  f->openFlags = flags;
  f->hook = hook;
  f->userWord = userWord;
  f->audioMask = 0xFFFFFFFFu;
  f->timeFormat = SMPTE_GET_FORMAT();
  // The file object and the deferred close carry this cookie instead of the pointer, so a
  // completion that comes after the record is gone finds null and not freed memory.
  f->cookie = ZK_ASYNC_REGISTER_COOKIE(f);
  f->critSect = ZK_ASYNC_CRITSECT_CREATE();
  if (!f->cookie || !f->critSect || !MEM_OBJ_POOL_CREATE(&f->readPool) || !MEM_OBJ_POOL_CREATE(&f->writePool)) {
    _DFF_DISPOSE(f);
    return nullptr;
  }
  return f;
}

// Message 5 and the end of a record that has no file object.
void CloseDeferred(u32 cookie, u32, u32, u32) {
  // The record may have ended between queueing and this call; then the lookup gives null and no
  // second message 5 is sent.
  if (auto* f = static_cast<DFF_FILE*>(ZK_ASYNC_FIND_COOKIE(cookie))) {
    _DFF_SEND(f, DFF_MSG_CLOSED);
    _DFF_DISPOSE(f);
  }
}

// The plain read completions.
void ReadEvent(DFF_FILE* f, const DFF_FILE_EVENT* ev) {
  switch (ev->event) {
    case kZK_FSFILE_EV_OPENED: {
      f->fileOpened = 1;
      u8 ok = 1;
      if (f->row && f->row->opened) {
        ok = f->row->opened(f);
      } else {
        // Kinds described by their name alone.
        f->description.size = DEF_DATADESCRIPTION_SIZE;
        f->description.format = f->kind;
        _DFF_DESC_SAMPLE_COUNT(&f->description) = 1;
      }
      if (ok) {
        _DFF_SEND(f, DFF_MSG_OPENED);
      } else {
        // Format 0 is what makes DFF_DESCRIBE answer 0. The record and its file object stay alive
        // after message 2, until the owner calls DFF_CLOSE.
        f->description.format = 0;
        _DFF_LOG(f, "Incorrect File Format", -1);
        _DFF_SEND(f, DFF_MSG_OPEN_FAILED, 0, 0, 0, 0, -1);
      }
      break;
    }
    case kZK_FSFILE_EV_OPEN_FAILED:
      // With the pointer cleared, a later DFF_CLOSE takes its path without a file object and sends
      // message 5 itself.
      f->fileObject = nullptr;  // the file object ends by itself
      _DFF_SEND(f, DFF_MSG_OPEN_FAILED, 0, 0, 0, 0, ev->status);
      break;
    case kZK_FSFILE_EV_READ: {
      if (ev->status) _DFF_LOG(f, "File Read Error", ev->status);
      // A read's user data is the cookie of its buffer object.
      MEM_OBJ* object = ev->userData ? static_cast<MEM_OBJ*>(ZK_ASYNC_FIND_COOKIE(ev->userData)) : nullptr;
      // The cookie stood for this one read, so it ends here whether or not the read succeeded. A
      // failed read still sends message 3, with its status.
      if (ev->userData) ZK_ASYNC_UNREGISTER_COOKIE(ev->userData);
      _DFF_SEND(f, DFF_MSG_READ_DONE, uintptr_t(ev->buffer), ev->count, 0, f->readWord3, ev->status, object);
      MEM_OBJ_RELEASE(&object);
      break;
    }
    case kZK_FSFILE_EV_CLOSED: {
      f->fileObject = nullptr;
      // This is the hook's last use of the record, which is disposed of below; an owner must not
      // keep the pointer past message 5.
      _DFF_SEND(f, DFF_MSG_CLOSED);
      // The count is logged negated: 3 buffers still in use give code -3, which _DFF_LOG passes on
      // with a last argument of 0, not 1.
      if (const u32 held = f->readPool.inUseCount) _DFF_LOG(f, "Close Readpool Not Freed", -i32(held));
      _DFF_DISPOSE(f);
      break;
    }
    default:
      break;
  }
}

}  // namespace

// ---- Steps shared with the rows ----

u32 _DFF_SEND(DFF_FILE* f, u32 message, uintptr_t p2, u32 p3, u32 p4, uintptr_t p5, i32 status, MEM_OBJ* object,
              const MEDIA_FRAME_METADATA* metadata, u32 jobUser) {
  // A missing hook is normal: DFF_DESCRIBE opens its file without one and reads the result from
  // the record.
  if (!f || !f->hook) return 0;
  return f->hook(f, message, p2, p3, p4, p5, status, object, f->userWord, metadata, jobUser);
}

void _DFF_LOG(const DFF_FILE* f, const char* text, i32 code) {
  ZK_CORE_MESSAGE(PStr("DFF"), code, PStr(text), f ? f->location.name : nullptr, 0, code < 0 ? 0 : 1);
}

u64 _DFF_FILE_SIZE(DFF_FILE* f) {
  u64 size = 0;
  if (f && f->fileObject) ZK_FS_FILE_GET_PROPERTY(f->fileObject, ZK_FSFILE_PROP_SIZE, &size);
  return size;
}

// Works only if the completion reaches _DFF_FILE_HOOK before ZK_FS_FILE_READ returns. Otherwise
// syncStatus keeps its -1 and the answer is 0. A short read counts as a failure too.
u8 _DFF_READ_SYNC(DFF_FILE* f, u64 position, void* buffer, u32 count) {
  if (!f || !f->fileObject || !buffer) return 0;
  const u64 size = _DFF_FILE_SIZE(f);
  // Subtracting avoids the overflow that position + count could have. With size 100 and position
  // 90, a count of 10 passes and 20 is refused.
  if (position >= size || count > size - position) return 0;
  f->syncRead = 1;
  f->syncCount = 0;
  f->syncStatus = -1;
  if (!ZK_FS_FILE_READ(f->fileObject, buffer, count, position, ZK_FSFILE_AT_POSITION, kSyncRead)) {
    f->syncRead = 0;
    return 0;
  }
  f->syncRead = 0;
  return f->syncStatus == 0 && f->syncCount == count;
}

u32 _DFF_FILE_HOOK(ZK_FS_FILEREF*, u32 event, void* buffer, u32 count, u32, uintptr_t sixth, i32 status,
                   u32 refcon, u32 userData) {
  auto* f = static_cast<DFF_FILE*>(ZK_ASYNC_FIND_COOKIE(refcon));
  if (!f) {
    // The record is gone: only the buffers of the write are let go.
    if (event == kZK_FSFILE_EV_WRITTEN) _DFF_IOJOB_ORPHAN(userData);
    return 0;
  }
  // Both the flag and the user data must match, so the completion of another read arriving
  // meanwhile takes the normal path below.
  if (event == kZK_FSFILE_EV_READ && f->syncRead && userData == kSyncRead) {
    f->syncCount = count;
    f->syncStatus = status;
    return 0;
  }
  const DFF_FILE_EVENT ev{event, buffer, count, sixth, status, userData};
  // A row that answers non-zero has used up the event. Nothing below runs then, including the
  // disposal ReadEvent does on the closed event.
  if (f->row && f->row->fileEvent && f->row->fileEvent(f, &ev)) return 0;
  if (f->openForWriting) _DFF_WRITE_EVENT(f, &ev);
  else ReadEvent(f, &ev);
  return 0;
}

void _DFF_DISPOSE(DFF_FILE* f) {
  if (!f) return;
  // The cookie goes first, so that no callback can find the record while it is taken apart. The
  // jobs are dropped before the pools because they are objects of the write pool.
  if (f->cookie) ZK_ASYNC_UNREGISTER_COOKIE(f->cookie);
  f->cookie = 0;
  _DFF_IOJOB_DROP_ALL(f);
  MEM_OBJ_POOL_DISPOSE(&f->readPool);
  MEM_OBJ_POOL_DISPOSE(&f->writePool);
  ZK_ASYNC_CRITSECT_DISPOSE(&f->critSect);
  for (void*& block : f->owned) MEM_DISPOSE_PTR(&block);
  delete f;
}

// ---- The interface ----

DFF_FILE* DFF_NEW_EXT(const ZK_FSPEC* location, OSTYPE kind, u32 flags, DFF_HOOK hook, u32 userWord, u32 maxLow,
                      u32 maxHigh) {
  const DFF_KIND_ROW* row = kind ? _DFF_FIND_ROW(kind) : nullptr;
  // Movies and wrapper sets are never written as plain streams.
  const bool ownWriter = kind == FOURCC("MooV") || (kind & 0xFF000000u) == DEF_FILEFORMAT_WRAPPED;
  // Refused before a record exists, so the owner gets no message, not even 11.
  if (ownWriter && !(row && row->create)) return nullptr;
  DFF_FILE* f = NewRecord(location, kind, flags, hook, userWord);
  if (!f) return nullptr;
  // The two halves form one 64-bit value: maxHigh 1 with maxLow 0 gives 4294967296.
  f->maximum = u64(maxHigh) << 32 | maxLow;
  f->openForWriting = kind != 0;
  f->row = row;
  // The hook sees the file pointer before the caller does. If a later step fails, the record is
  // disposed of without message 5, so a null result also ends any pointer kept from message 11.
  _DFF_SEND(f, DFF_MSG_ABOUT_TO_OPEN);
  // A row with create does its own opening; the plain stream below is for the kinds without one.
  if (row && row->create) {
    if (!row->create(f, flags)) {
      _DFF_DISPOSE(f);
      return nullptr;
    }
    return f;
  }
  if (!kind) return f;
  u32 open = ZK_FSFILE_OPEN_WRITE;
  if (flags & DFF_OPEN_APPEND) open |= ZK_FSFILE_OPEN_APPEND;
  if (!(flags & DFF_OPEN_SYNC)) open |= ZK_FSFILE_OPEN_ASYNC;
  if (!ZK_FS_FILE_OPEN(&f->location, open, _DFF_FILE_HOOK, f->cookie, &f->fileObject)) {
    _DFF_DISPOSE(f);
    return nullptr;
  }
  return f;
}

DFF_FILE* DFF_NEW(const ZK_FSPEC* location, OSTYPE kind, u32 flags, DFF_HOOK hook, u32 userWord) {
  return DFF_NEW_EXT(location, kind, flags, hook, userWord, 0, 0);
}

DFF_FILE* DFF_OPEN_EXT(const ZK_FSPEC* location, u32 flags, DFF_HOOK hook, u32 userWord, u32 extra) {
  DFF_FILE* f = NewRecord(location, 0, flags, hook, userWord);
  if (!f) return nullptr;
  // Replaces the all-ones default of NewRecord, so a file opened through DFF_OPEN has 0 here.
  f->audioMask = extra;
  const OSTYPE kind = DEF_FILEFORMATS_DETECT(&f->location, nullptr);
  const DFF_KIND_ROW* row = _DFF_FIND_ROW(kind);
  if (!row || !(row->flags & DFF_ROW_READS)) {
    _DFF_DISPOSE(f);
    return nullptr;
  }
  f->kind = kind;
  f->row = row;
  _DFF_SEND(f, DFF_MSG_ABOUT_TO_OPEN);
  if (row->openRead) {
    // Three answers are possible: 0 is a failure, DFF_ROW_USE_FILE asks for the ordinary file
    // object below, and any other value means the row needs none from here.
    const u8 started = row->openRead(f, flags);
    if (!started) {
      _DFF_DISPOSE(f);
      return nullptr;
    }
    if (started != DFF_ROW_USE_FILE) return f;
  }
  const u32 open = ZK_FSFILE_OPEN_READ | ((flags & DFF_OPEN_SYNC) ? 0u : u32(ZK_FSFILE_OPEN_ASYNC));
  if (!ZK_FS_FILE_OPEN(&f->location, open, _DFF_FILE_HOOK, f->cookie, &f->fileObject)) {
    _DFF_DISPOSE(f);
    return nullptr;
  }
  return f;
}

DFF_FILE* DFF_OPEN(const ZK_FSPEC* location, u32 flags, DFF_HOOK hook, u32 userWord) {
  return DFF_OPEN_EXT(location, flags, hook, userWord, 0);
}

u8 DFF_DESCRIBE(const ZK_FSPEC* location, u32 flags, _DEF_DATADESCRIPTION_* out) {
  // The synchronous open has filled the description by the time the call returns. A failed open
  // leaves the zeroed record's format at 0.
  DFF_FILE* f = DFF_OPEN_EXT(location, flags | DFF_OPEN_SYNC | DFF_OPEN_ATOM_DESCRIBE, nullptr, 0, 0);
  if (!f) return 0;
  // The format and the description must be taken before DFF_CLOSE, which ends the record.
  const u8 named = f->description.format != 0;
  if (out) std::memcpy(out, &f->description, sizeof *out);
  DFF_CLOSE(&f, DFF_CLOSE_NOW);
  return named;
}

u8 DFF_DESCRIBE_DURATION(const ZK_FSPEC* location, SMPTERec* duration) {
  _DEF_DATADESCRIPTION_ d{};
  if (!DFF_DESCRIBE(location, 0, &d)) return 0;
  if (duration) *duration = SMPTE_MAKE(d.duration.hours, d.duration.minutes, d.duration.seconds, d.duration.frames);
  return 1;
}

u8 DFF_READ_SAMPLES(DFF_FILE* f, u64 first, u64 count, u32 word1, u32 word2, u32 word3, OSTYPE dataKind) {
  if (!f) return 0;
  ZK_ASYNC_CRITSECT_ENTER(f->critSect);
  f->readFirst = first;
  f->readCount = count;
  f->readWord1 = word1;
  f->readWord2 = word2;
  // Zero keeps the value of the previous request, as for dataKind. After a request with word3 7,
  // one with 0 still reports 7 as p5 of message 3.
  if (word3) f->readWord3 = word3;
  if (dataKind) f->readKind = dataKind;
  ZK_ASYNC_CRITSECT_LEAVE(f->critSect);
  return f->row && f->row->read ? f->row->read(f) : 0;
}

u8 DFF_CONTROL(DFF_FILE* f, u32 operation, u32, u32, u32) {
  if (!f) return 0;
  // The row comes first; only when it answers 0 are the positions of the plain stream moved.
  if (f->row && f->row->control && f->row->control(f, operation)) return 1;
  ZK_ASYNC_CRITSECT_ENTER(f->critSect);
  if (operation == DFF_CONTROL_TO_DATA_END) f->writePosition = f->dataEnd;
  else if (operation == DFF_CONTROL_TO_DATA_START) f->writePosition = f->dataStart;
  ZK_ASYNC_CRITSECT_LEAVE(f->critSect);
  return 1;
}

u8 DFF_SET_PROPERTY(DFF_FILE* f, OSTYPE code, const void* value) {
  if (!f || !value) return 0;
  u8 answer = 0;
  // The row's return value says whether it handled the code, while answer holds the result for the
  // caller. Otherwise the code is handled below, where each case copies a fixed number of bytes
  // that value must provide.
  if (f->row && f->row->setProperty && f->row->setProperty(f, code, value, &answer)) return answer;
  switch (code) {
    case FOURCC("DESC"):
      ZK_ASYNC_CRITSECT_ENTER(f->critSect);
      std::memcpy(&f->description, value, sizeof f->description);
      f->descriptionSet = 1;
      ZK_ASYNC_CRITSECT_LEAVE(f->critSect);
      // Only the first description triggers a header write here, after the lock is left. A later
      // one is stored, and DFF_CLOSE writes the header again with it.
      if (f->openForWriting && !f->headerExists) _DFF_WRITE_HEADER(f);
      return 1;
    case FOURCC("prtc"):
      std::memcpy(f->presetTc, value, 8);
      return 1;
    case FOURCC("Amsk"):
      std::memcpy(&f->audioMask, value, 4);
      return 1;
    case FOURCC("maxd"):
      std::memcpy(&f->maximum, value, 8);
      // The value is stored although the answer is 0, as for 'tims'.
      return 0;
    case FOURCC("prer"):
      std::memcpy(&f->preRoll, value, 4);
      return 1;
    case FOURCC("tims"): {
      u16 v;
      std::memcpy(&v, value, 2);
      f->timeFormat = v;
      return 0;
    }
    case FOURCC("upds"):
      std::memcpy(&f->headerInterval, value, 2);
      return 1;
    default:
      return 0;
  }
}

u8 DFF_GET_PROPERTY(DFF_FILE* f, OSTYPE code, void* out) {
  if (!f || !out) return 0;
  switch (code) {
    case FOURCC("DESC"):
      std::memcpy(out, &f->description, sizeof f->description);
      return 1;
    case FOURCC("prtc"):
      std::memcpy(out, f->presetTc, 8);
      return 1;
    default:
      return 0;
  }
}

u8 DFF_CLOSE(DFF_FILE** var, u32 flags) {
  if (!var || !*var) return 0;
  DFF_FILE* f = *var;
  *var = nullptr;
  f->closing = 1;
  // A row that answers non-zero has taken over the whole close, including message 5 and the end of
  // the record.
  if (f->row && f->row->close && f->row->close(f, flags)) return 1;
  if (f->openForWriting && !(flags & DFF_CLOSE_ABANDON)) {
    // Queued data has to be finished before the header is written, and the second wait covers the
    // header write itself.
    if (f->fileObject) ZK_FS_FILE_FINISH_IO(f->fileObject);
    if (f->descriptionSet) _DFF_WRITE_HEADER(f);
    if (f->fileObject) ZK_FS_FILE_FINISH_IO(f->fileObject);
    // Catches a file whose first data was not yet reported, so that message 6 still comes before
    // message 5.
    if (f->hasData && !f->firstDataReported) {
      f->firstDataReported = 1;
      _DFF_SEND(f, DFF_MSG_FIRST_DATA);
    }
  }
  if (f->fileObject) {
    // The record ends when the file object reports closed.
    ZK_FS_FILEREF* object = f->fileObject;
    u32 close = (flags & DFF_CLOSE_NOW) ? 0u : u32(ZK_FSFILE_ASYNC);
    if (flags & DFF_CLOSE_ABANDON) close |= ZK_FSFILE_DROP_ALL;
    // The closed event may arrive inside this call and dispose of the record, so f must not be
    // touched after a success. The local copy of the pointer keeps the call independent of the
    // record.
    if (!ZK_FS_FILE_CLOSE(&object, close)) {
      // The close job could not be queued: end here, the object is left to
      // the file layer's exit.
      f->fileObject = nullptr;
      _DFF_SEND(f, DFF_MSG_CLOSED, 0, 0, 0, 0, -1);
      _DFF_DISPOSE(f);
    }
    return 1;
  }
  // No file object: message 5 is never sent from inside the owner's own call
  // unless it asked for it.
  if (f->hook && !(flags & DFF_CLOSE_NOW) && ZK_ASYNC_NEW_DEFERRED_CALLBACK(0, f->cookie, 0, 0, 0, CloseDeferred))
    return 1;
  // Reached without a hook, under DFF_CLOSE_NOW, or when the callback could not be queued; the
  // record ends here in each case.
  _DFF_SEND(f, DFF_MSG_CLOSED);
  _DFF_DISPOSE(f);
  return 1;
}
