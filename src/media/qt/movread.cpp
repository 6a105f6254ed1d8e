// The atom reader: one asynchronous read at a time through the threaded file
// layer, parsed on the main thread in the read's completion.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/async/async.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "media/qt/qt.h"

// Checked against the first atom only, and only for the log: another type is reported as probably
// not a movie and the walk still goes on.
const ZK_QT_MOVREADER_TYPE_ROW ZK_QT_MOVREADER_HEADER_ATOM_TYPES[] = {
    {FOURCC("moov"), 0}, {FOURCC("ftyp"), 0}, {FOURCC("mdat"), 0}, {FOURCC("free"), 0}, {0, 0}};
// Unless the callback answers 1 or 2, a listed type gets no skip, so the next header is read right
// behind its own and the walk descends into its children. A type that is not listed is stepped
// over by its body size.
const ZK_QT_MOVREADER_TYPE_ROW ZK_QT_MOVREADER_CONTAINER_ATOM_TYPES[] = {
    {FOURCC("moov"), 0}, {FOURCC("trak"), 0}, {FOURCC("mdia"), 0}, {FOURCC("minf"), 0}, {FOURCC("stbl"), 0},
    {FOURCC("dinf"), 0}, {FOURCC("edts"), 0}, {FOURCC("gmhd"), 0}, {0, 0}};

namespace {

enum : u32 { kHeader = 0, kExtended = 1, kBody = 2 };
enum Step { kGoOn, kStop };

u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

bool InTable(const ZK_QT_MOVREADER_TYPE_ROW* rows, OSTYPE type) {
  for (; rows->type; ++rows)
    if (rows->type == type) return true;
  return false;
}

void Log(const char* module, i32 code, const u8* text) {
  ZK_CORE_MESSAGE(PStr(module), code, text, PStr("ZKQT PARSE"), 0, 2);
}

// Without a callback the answer is 0, which lets the walk go on past the atom. The log lines
// depend on the verbose switch alone.
u32 Event(ZK_QT_MOVREADER* r, u32 event, i32 code) {
  if (gZK_QT_PREFS[0]) {
    if (event == ZK_QT_MOVREADER_OPENED) Log("File Openened", code, r->name);
    else if (event == ZK_QT_MOVREADER_CLOSED) Log("File Closed", code, r->name);
    else if (event == ZK_QT_MOVREADER_ATOM_FOUND) {
      const OSTYPE t = r->atom.type;
      char line[64];
      std::snprintf(line, sizeof line, "%c%c%c%c - Size: %llu", char(t >> 24), char(t >> 16), char(t >> 8), char(t),
                    static_cast<unsigned long long>(r->atom.bodySize));
      Str255 text;
      STR_C2P(line, text);
      Log("Found 1 Movie Atom", 0, text);
    }
  }
  return r->proc ? r->proc(r, event, code, &r->atom, r->found, r->userWord) : 0;
}

// When the close is queued, the reader lives on until the closed event, where FileHook sends event
// 17 and frees it; the other path does both here. The reader may therefore be gone on return and
// must not be touched again.
void Close(ZK_QT_MOVREADER* r) {
  ZK_FS_FILEREF* file = r->file;
  if (!file || !ZK_FS_FILE_CLOSE(&file, ZK_FSFILE_ASYNC)) {
    // No close can follow: the walk ends here.
    r->file = nullptr;
    Event(r, ZK_QT_MOVREADER_CLOSED, -1);
    MEM_DISPOSE_PTR(&r->atom.body);
    delete r;
  }
}

// One read of the read size at the read position; 0 when there is nothing
// to read or the read cannot be queued.
u8 ReadNext(ZK_QT_MOVREADER* r) {
  if (r->readPos >= r->fileSize || r->readSize == 0) return 0;
  void* into = r->state == kBody ? r->atom.body : r->header;
  if (!ZK_FS_FILE_READ(r->file, into, r->readSize, r->readPos, ZK_FSFILE_ASYNC | ZK_FSFILE_AT_POSITION, 0))
    return 0;
  // Moved when the read is queued, so at completion the position already stands behind the block.
  // The first-atom test, the room left for a body and the skip all count from there.
  r->readPos += r->readSize;
  return 1;
}

// After a header (and its extended size): the callback decides.
Step AtomFound(ZK_QT_MOVREADER* r, u64* skip) {
  const u32 answer = Event(r, ZK_QT_MOVREADER_ATOM_FOUND, 0);
  if (answer == 1) return kStop;
  if (answer == 2) {
    // A body is read only when it ends inside the file: sizes of 0 or below 8
    // and huge extended sizes ask for gigabytes that are not there.
    const u64 left = r->fileSize > r->readPos ? r->fileSize - r->readPos : 0;
    if (r->atom.bodySize > left || r->atom.bodySize > 0xFFFFFFF0ull) return kStop;
    r->atom.body = MEM_NEW_PTR(u32(r->atom.bodySize), 0);
    if (!r->atom.body) return kStop;  // an empty body has no buffer either
    r->state = kBody;
    r->readSize = r->atom.bodySize;
    return kGoOn;
  }
  r->state = kHeader;
  r->readSize = 8;
  // The flags are raised after the callback has answered, so its found argument tells of earlier
  // atoms only. An atom it stopped at or had read into memory raises none.
  if (r->atom.type == FOURCC("moov")) r->found |= ZK_QT_MOVREADER_FOUND_MOOV;
  if (r->atom.type == FOURCC("mdat")) r->found |= ZK_QT_MOVREADER_FOUND_MDAT;
  if (!InTable(ZK_QT_MOVREADER_CONTAINER_ATOM_TYPES, r->atom.type)) *skip = r->atom.bodySize;
  return kGoOn;
}

Step Parse(ZK_QT_MOVREADER* r, u32 count, u64* skip) {
  *skip = 0;
  if (count != r->readSize)
    Log("Parse Error (numbytes != zkqtmr->RSIZE)", i32(u32(r->atom.bodySize)), r->name);
  // Each path that goes on sets the next size again; a 0 left here would make ReadNext queue
  // nothing.
  r->readSize = 0;
  switch (r->state) {
    case kBody: {
      // The body is freed as soon as the callback returns, so the pointer is good only during the
      // call.
      const u32 answer = Event(r, ZK_QT_MOVREADER_BODY, 0);
      MEM_DISPOSE_PTR(&r->atom.body);
      if (answer == 1) return kStop;
      r->state = kHeader;
      r->readSize = 8;
      return kGoOn;
    }
    case kHeader: {
      const u32 size = Be32(r->header);
      r->atom.type = Be32(r->header + 4);
      // A position of 8 can only follow the very first header, because every later read ends
      // further on.
      if (r->readPos == 8 && !InTable(ZK_QT_MOVREADER_HEADER_ATOM_TYPES, r->atom.type))
        Log("Parse Error (probably not a movie)", -1, r->name);
      // Size 1 says that the real size stands in the 8 bytes behind the type, so one more read
      // comes before the callback hears of the atom.
      if (size == 1) {
        r->readSize = 8;
        r->state = kExtended;
        return kGoOn;
      }
      // The subtraction wraps in 32 bits: size 32 gives a body of 24, but size 0 gives 4294967288,
      // which AtomFound refuses to read into memory.
      r->atom.bodySize = u32(size - 8);
      return AtomFound(r, skip);
    }
    default: {  // kExtended
      const u64 size = u64(Be32(r->header)) << 32 | Be32(r->header + 4);
      // The header took 16 bytes here, 8 of them the extended size. A size below 16 wraps to
      // nearly 2^64, and as a skip that ends the walk.
      r->atom.bodySize = size - 16;
      return AtomFound(r, skip);
    }
  }
}

u32 FileHook(ZK_FS_FILEREF*, u32 event, void*, u32 count, u32, uintptr_t, i32 status, u32 refcon, u32) {
  auto* r = reinterpret_cast<ZK_QT_MOVREADER*>(ZK_ASYNC_FIND_COOKIE(refcon));
  if (!r) return 0;
  switch (event) {
    case kZK_FSFILE_EV_OPENED:
      Event(r, ZK_QT_MOVREADER_OPENED, 0);
      ZK_FS_FILE_GET_PROPERTY(r->file, ZK_FSFILE_PROP_SIZE, &r->fileSize);
      r->readSize = 8;
      if (!ReadNext(r)) Close(r);
      break;
    case kZK_FSFILE_EV_OPEN_FAILED:
      // A failed open without an error code is reported as -1, since code 0 of event 16 means
      // success. Event 17 still follows through Close.
      Event(r, ZK_QT_MOVREADER_OPENED, status ? status : -1);
      Close(r);
      break;
    case kZK_FSFILE_EV_CLOSED:
      ZK_ASYNC_UNREGISTER_COOKIE(refcon);
      r->file = nullptr;
      Event(r, ZK_QT_MOVREADER_CLOSED, status);
      // A body is still held here when the walk ended between its allocation and its event, for
      // example on a failed read.
      MEM_DISPOSE_PTR(&r->atom.body);
      delete r;
      break;
    case kZK_FSFILE_EV_READ:
      // The order matters: a failed read is not parsed, and the step must move the position before
      // the next read is queued. The end of the file leaves through the same Close, and event 17
      // carries the status of the close, not of the read.
      if (status || !_ZK_QT_MOVREADER_STEP(r, count) || !ReadNext(r)) Close(r);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

// An 'ftyp' of size 32 at offset 0 leaves the position at 8 after its header, the skip is 24 and
// the next read starts at 32. A 'moov' there gives no skip, so its first child's header is read at
// 40.
u8 _ZK_QT_MOVREADER_STEP(ZK_QT_MOVREADER* r, u32 count) {
  u64 skip = 0;
  if (Parse(r, count, &skip) == kStop) return 0;
  // Offsets never wrap: a skip past the end leaves nothing to read.
  const u64 at = r->readPos < r->fileSize ? r->readPos : r->fileSize;
  if (skip > r->fileSize - at) return 0;
  r->readPos += skip;
  return 1;
}

ZK_QT_MOVREADER* ZK_QT_MOV_READ(const ZK_FSPEC* location, u32 word, ZK_QT_MOVREADER_PROC proc, u32 userWord) {
  if (!location) return nullptr;
  auto* r = new (std::nothrow) ZK_QT_MOVREADER{};
  if (!r) return nullptr;
  r->proc = proc;
  r->userWord = userWord;
  r->word = word;
  r->bufferSize = sizeof r->header;
  const u32 n = location->name[0] > 63 ? 63 : location->name[0];
  r->name[0] = u8(n);
  std::memcpy(r->name + 1, location->name + 1, n);
  // The cookie has to exist before the open, because it is all that FileHook gets to find the
  // reader again.
  const u32 cookie = ZK_ASYNC_REGISTER_COOKIE(r);
  if (!cookie || !ZK_FS_FILE_OPEN(location, ZK_FSFILE_OPEN_READ | ZK_FSFILE_OPEN_ASYNC, FileHook, cookie, &r->file)) {
    if (cookie) ZK_ASYNC_UNREGISTER_COOKIE(cookie);
    delete r;
    return nullptr;
  }
  return r;
}

u32 TestParser(ZK_QT_MOVREADER*, u32 event, i32, ZK_QT_MOVREADER_ATOM* atom, u32, u32) {
  if (event == ZK_QT_MOVREADER_ATOM_FOUND && atom && atom->type == FOURCC("moov")) return 2;
  if (event == ZK_QT_MOVREADER_BODY) return 1;
  return 0;
}
