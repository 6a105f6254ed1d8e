// Log files: the current file, rotation at hour boundaries, the index file
// and the deletion of old members.
#include "core/log/log.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/date/date.h"
#include "core/fs/fs.h"
#include "core/fs/fs_internal.h"
#include "core/msg/msg.h"
#include "core/objurl/objurl.h"
#include "core/tfile/tfile.h"
#include "platform/fs/fs.h"


namespace {

// Keeps a table of logs, each reached by its id, and appends text lines to the current file of
// each. A write opens the file when none is open; in the per-period mode that open also adds a row
// to the index in memory and rewrites the index file. Two timers run beside the writes: one closes
// the file at an hour boundary so that the next write starts a new one, the other removes indexed
// files that are too old. Timer callbacks get the id and look the log up again, so one that was
// disposed of is simply not found.
constexpr u32 kPeriodHours[6] = {1, 2, 4, 6, 12, 24};
// Like the period table, read at code minus 1, so a code has to be checked for 1..6 before it is
// used here.
constexpr u32 kKeepDays[6] = {1, 2, 5, 7, 14, 28};
constexpr u32 kOtherKeepDays = 56;
// A count this large means the index was written in the other byte order.
constexpr u32 kSwappedCount = 1344;
constexpr u32 kObjurlResolveMount = 1;

// The state of one log. The index holds the rows of the index file in memory and is the only
// source for deletions: a file that is not in it is left alone. A null open file is normal and
// means that the next write has to open one.
struct Log {
  u32 id = 0;
  ZK_LOG_SETTINGS settings{};
  ZK_FSPEC folder{};
  bool haveFolder = false;
  ZK_FSPEC file{};
  ZK_FS_FILEREF* open = nullptr;
  bool openFailed = false;  // reported since the last open that worked
  _ZKASYNC_* rotation = nullptr;
  _ZKASYNC_* deletion = nullptr;
  std::vector<ZK_LOG_INDEX_ENTRY> index;
};

// Held through pointers because the async calls are given the addresses of a log's rotation and
// deletion fields: a log must stay where it is when this vector grows or an earlier one is erased.
std::vector<std::unique_ptr<Log>> gLogs;
u32 gNextId = 1;

Log* Find(u32 id) {
  for (auto& l : gLogs)
    if (l->id == id) return l.get();
  return nullptr;
}

std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Adds to a length-prefixed string and drops what goes beyond 255 characters, the most its length
// byte can count. The buffer needs 256 bytes and a valid length byte at the start.
void Append(u8* out, const std::string& s) {
  for (char c : s)
    if (out[0] < 255) out[++out[0]] = u8(c);
}

// Turns the object URL of the settings into the log's folder. The stored field may fill all 500
// bytes without a final zero, so it is copied and terminated first. On failure the log's folder
// fields stay as they were.
bool ResolveFolder(Log* log) {
  char url[501];
  std::memcpy(url, log->settings.folder, 500);
  url[500] = 0;
  ZK_FSPEC spec;
  if (!ZK_FS_OBJ_OBJURL_TO_FSPEC(url, &spec, kObjurlResolveMount, 0)) return false;
  log->folder = spec;
  log->folder.name[0] = 0;
  log->haveFolder = true;
  return true;
}

ZK_FSPEC InFolder(const Log* log, const u8* name) {
  ZK_FSPEC s;
  ZK_FS_OBJ_FSPEC_MAKE(1, &log->folder, name, &s);
  return s;
}

ZK_FSPEC IndexSpec(const Log* log) {
  u8 name[256] = {0};
  Append(name, S(log->settings.indexName) + ".dat");
  return InFolder(log, name);
}

// A file name fit for the folder: no path, nothing that leaves the folder.
bool SafeName(const u8* name) {
  std::string n = S(name);
  return !n.empty() && n.find('/') == std::string::npos && n.find("..") == std::string::npos &&
         n.find('\0') == std::string::npos;
}

// Replaces the index in memory with the one on disk. A missing, short or unreadable file leaves it
// empty, and rows with unfit names are left out, since expiry deletes files by these names.
void ReadIndex(Log* log) {
  log->index.clear();
  std::string path;
  ZK_FSPEC spec = IndexSpec(log);
  if (!FT_FSSpec_TO_POSIX(&spec, &path)) return;
  int fd = -1;
  if (pfs::OpenFile(path, pfs::kRead, false, &fd)) return;  // none: an empty index
  u64 size = 0;
  pfs::GetEof(fd, &size);
  u32 stored = 0, got = 0;
  bool ok = pfs::ReadAt(fd, 0, &stored, 4, &got) == 0 && got == 4;
  u32 count = stored;
  bool swap = false;
  if (ok && stored >= kSwappedCount) {
    // The count is taken from the file size instead. Three rows make 4 + 3 * 44 = 136 bytes; a
    // swapped 3 reads as 50331648, the size gives 3, and the two differ, so the rows are swapped.
    // A true count of 1344 or more agrees with the size and is not swapped.
    count = (size > 4 && (size - 4) % 44 == 0) ? u32((size - 4) / 44) : 0;
    swap = stored != count;
  }
  // The allocation stays bounded: a count taken as stored is below 1344, and a larger one comes
  // from the file's own size.
  std::vector<ZK_LOG_INDEX_ENTRY> entries(ok ? count : 0);
  if (count && ok) {
    const u64 bytes = u64(count) * 44;
    ok = bytes <= size - 4 &&
         pfs::ReadAt(fd, 4, entries.data(), u32(bytes), &got) == 0 && got == bytes;
  }
  pfs::CloseFile(fd);
  if (!ok) return;  // a failed read leaves the index empty
  for (ZK_LOG_INDEX_ENTRY& e : entries) {
    if (swap) e.gdn = i32(__builtin_bswap32(u32(e.gdn)));
    // The field has 36 bytes with the length byte, so a larger length would make the string helper
    // read past the row.
    if (e.name[0] > 35) e.name[0] = 35;
    if (!SafeName(e.name)) continue;
    log->index.push_back(e);
  }
}

void WriteIndex(Log* log) {
  std::string path;
  ZK_FSPEC spec = IndexSpec(log);
  if (!FT_FSSpec_TO_POSIX(&spec, &path)) return;
  // The image is a 4-byte count and then the rows as they lie in memory, 44 bytes each: two rows
  // make 92 bytes.
  std::vector<u8> bytes(4 + 44 * log->index.size());
  const u32 n = u32(log->index.size());
  std::memcpy(bytes.data(), &n, 4);
  if (n) std::memcpy(bytes.data() + 4, log->index.data(), 44 * size_t(n));
  pfs::Remove(path);  // created anew
  int fd = -1;
  if (pfs::OpenFile(path, pfs::kReadWrite, true, &fd)) return;
  u32 done = 0;
  pfs::SetEof(fd, 0);
  pfs::WriteAt(fd, 0, bytes.data(), u32(bytes.size()), &done);
  pfs::CloseFile(fd);
}

void ArmRotation(Log* log);
void ArmDeletion(Log* log, u32 seconds);

void RotationDone(i32 status, u32 id) {
  Log* log = Find(id);
  if (!log) return;
  // Cleared before the rotation runs, because rotating arms a new timer whose handle goes into
  // this same field.
  log->rotation = nullptr;
  if (status != 0) return;  // aborted
  _ZK_LOG_ROTATE(id);
}

void DeletionDone(i32 status, u32 id) {
  Log* log = Find(id);
  if (!log) return;
  log->deletion = nullptr;
  if (status != 0) return;
  _ZK_LOG_EXPIRE(id);
  // Looked up afresh after the expiry run. From here on the run repeats hourly, whatever the first
  // delay was.
  if ((log = Find(id))) ArmDeletion(log, 3600);
}

void ArmRotation(Log* log) {
  ZKT now, due;
  ZK_ASYNC_CLOCK_TIME(&now);
  _ZK_LOG_NEXT_BOUNDARY(&now, log->settings.periodIndex, &due);
  ZK_ASYNC_NEW_TIMER(&log->rotation, 0, &due, RotationDone, log->id);
}

// Splits the seconds into clock fields: 60 becomes 1 minute, 3600 becomes 1 hour.
void ArmDeletion(Log* log, u32 seconds) {
  ZKD d{};
  d.seconds = u8(seconds % 60);
  d.minutes = u8(seconds / 60 % 60);
  d.hours = u8(seconds / 3600);
  ZK_ASYNC_NEW_DELAY(&log->deletion, 0, &d, DeletionDone, log->id);
}

void Abort(_ZKASYNC_** r) {
  // List membership is tested first, so the finished flag is read only from a request that is
  // still listed.
  if (*r && _ZK_ASYNC_IN_LIST(*r) && !(*r)->finished) ZK_ASYNC_ABORT(*r, 0);
  *r = nullptr;
}

// Opens the file for the present moment and leaves it in the log. The folder is resolved only when
// it is not known, at first or after a failed open.
bool OpenCurrent(Log* log) {
  if (!log->haveFolder && !ResolveFolder(log)) return false;
  ZKT now;
  ZK_ASYNC_CLOCK_TIME(&now);
  u8 name[256];
  _ZK_LOG_FILE_NAME(log->settings.name, log->settings.newFilePerPeriod, &now, name);
  ZK_FSPEC spec = InFolder(log, name);
  // The file layer's own report of a failed open would be a message line
  // for this very log, whose write fails again and reports again, one line
  // an idle pass for ever: the open is quiet, and the failure is reported
  // here once, as a line that never goes to a log file.
  const u32 flags = u32(ZK_FSFILE_OPEN_WRITE) | u32(ZK_FSFILE_NO_HOOK) |
                    (log->settings.newFilePerPeriod ? 0u : u32(ZK_FSFILE_OPEN_APPEND));
  if (!ZK_FS_FILE_OPEN(&spec, flags, nullptr, 0, &log->open)) {
    // Until the folder is resolved again by a later write, expiry runs do nothing either.
    log->haveFolder = false;  // resolve again next time
    if (!log->openFailed)
      ZK_CORE_MESSAGE(PStr("[ZKFS] Log file open failed"), -1, name, PStr("ZKFS"), ZK_MSG_FLAG_LOG_NEVER,
                      ZK_MSG_LEVEL_ERROR);
    log->openFailed = true;
    return false;
  }
  log->openFailed = false;
  log->file = spec;
  ZK_FINFO fi{};
  FT_GET_FINFO(&spec, nullptr, nullptr, &fi, nullptr, nullptr);
  fi.type = FOURCC("TEXT");
  fi.creator = FOURCC("ttxt");
  FT_SET_FINFO(&spec, nullptr, nullptr, &fi);
  // Only files of the per-period mode are indexed; the single growing file gets no row here. The
  // longest such name has 14 + 12 + 4 = 30 characters and fits the 35 of a row.
  if (log->settings.newFilePerPeriod) {
    ZK_LOG_INDEX_ENTRY e{};
    e.time = now.time;
    e.gdn = now.gdn;
    const u8 n = name[0] > 35 ? 35 : name[0];
    e.name[0] = n;
    std::memcpy(e.name + 1, name + 1, n);
    log->index.push_back(e);
    WriteIndex(log);
  }
  return true;
}

}  // namespace

void _ZK_LOG_NEXT_BOUNDARY(const ZKT* now, u32 periodIndex, ZKT* out) {
  const u32 p = periodIndex >= 1 && periodIndex <= 6 ? kPeriodHours[periodIndex - 1] : 24;
  // At hour 13 with 6-hour periods this gives (2 + 1) * 6 = 18; at hour 22 with 4-hour periods (5
  // + 1) * 4 = 24, which becomes hour 0 of the next day. The result is above the present hour even
  // on a boundary, so a timer armed there does not fire at once. Each period divides 24, so the
  // boundaries are the same every day.
  u32 hour = (SMPTE_HOURS(now->time) / p + 1) * p;
  out->gdn = now->gdn;
  if (hour >= 24) {
    hour = 0;
    ++out->gdn;
  }
  out->time = SMPTE_MAKE(hour, 0, 0, 0) | (now->time & SMPTE_SPARE_MASK);
}

// "log file" opened on 5 March at 14:07:09 gives "log file_0305_140709.txt", or plain "log
// file.txt" without periods.
void _ZK_LOG_FILE_NAME(const u8* logName, u8 newFilePerPeriod, const ZKT* now, u8* out) {
  out[0] = 0;
  std::string name = S(logName);
  if (newFilePerPeriod) {
    if (name.size() > 14) name.resize(14);
    DT_DATE d{};
    d.gdn = now->gdn;
    DT_GDN_TO_DATE(&d);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "_%02u%02u_%02u%02u%02u", unsigned(d.month) % 100, unsigned(d.day) % 100,
                  SMPTE_HOURS(now->time), SMPTE_MINUTES(now->time), SMPTE_SECONDS(now->time));
    name += stamp;
  }
  Append(out, name + ".txt");
}

u32 ZK_LOG_NEW(const ZK_LOG_SETTINGS* settings, u32, u32, u32) {
  if (!settings) return 0;
  auto log = std::unique_ptr<Log>(new (std::nothrow) Log());
  if (!log) return 0;
  log->id = gNextId++;
  log->settings = *settings;
  if (log->settings.name[0] > 32) log->settings.name[0] = 32;
  // 33 bytes are the length byte and the 32 characters the name was just cut to.
  if (log->settings.indexName[0] == 0) std::memcpy(log->settings.indexName, log->settings.name, 33);
  if (ResolveFolder(log.get())) ReadIndex(log.get());
  ArmDeletion(log.get(), 60);
  if (log->settings.newFilePerPeriod) ArmRotation(log.get());
  const u32 id = log->id;
  gLogs.push_back(std::move(log));
  return id;
}

u8 ZK_LOG_WRITE_STRING(u32 id, const u8* text) {
  Log* log = Find(id);
  if (!log || !text) return 0;
  // Opening waits for the first line, so a period in which nothing is written makes no file.
  if (!log->open && !OpenCurrent(log)) return 0;
  return ZK_FS_FILE_WRITE(log->open, text + 1, text[0], 0, ZK_FSFILE_ASYNC | ZK_FSFILE_COPY_DATA, 0);
}

void ZK_LOG_DISPOSE(u32 id, u8 dropPending) {
  Log* log = Find(id);
  if (!log) return;
  // Both timers go first, while the fields whose addresses they were given still exist.
  Abort(&log->rotation);
  Abort(&log->deletion);
  // Closed synchronously: the last lines are on disk when this returns.
  if (log->open) ZK_FS_FILE_CLOSE(&log->open, dropPending ? u32(ZK_FSFILE_DROP_ALL) : 0u);
  for (auto it = gLogs.begin(); it != gLogs.end(); ++it)
    if (it->get() == log) {
      gLogs.erase(it);
      break;
    }
}

u8 ZK_LOG_SETTINGS_INIT(ZK_LOG_SETTINGS* s) {
  if (!s) return 0;
  std::memset(s, 0, sizeof *s);
  const std::string name = "log file";
  Append(s->name, name);
  Append(s->indexName, name);
  s->periodIndex = 1;
  s->keepCode = 1;
  char path[1024];
  ZK_FSPEC folder;
  // When the settings folder cannot be had, the names and codes are already set and only the
  // folder is left empty.
  if (!_ZK_CORE_SETTINGS_FOLDER(path, sizeof path) || !FT_FSSpec_FROM_POSIX(path, &folder)) return 0;
  // Mode 2: the volume and the folder path, no file name.
  return ZK_FS_OBJ_OBJURL_FROM_FSPEC(&folder, s->folder, 2, sizeof s->folder) ? 1 : 0;
}

u8 _ZK_LOG_GET(u32 id, ZK_FSPEC* folder, u32* count, const ZK_LOG_INDEX_ENTRY** entries) {
  Log* log = Find(id);
  if (!log) return 0;
  if (folder) *folder = log->folder;
  if (count) *count = u32(log->index.size());
  // Points into the log's own vector: the next open or expiry run may move or remove the rows, so
  // the caller should not keep it.
  if (entries) *entries = log->index.data();
  return 1;
}

void _ZK_LOG_ROTATE(u32 id) {
  Log* log = Find(id);
  if (!log) return;
  // The next write opens a new file, named by the time of that write.
  if (log->open) ZK_FS_FILE_CLOSE(&log->open, ZK_FSFILE_ASYNC);
  log->open = nullptr;
  ArmRotation(log);
}

void _ZK_LOG_EXPIRE(u32 id) {
  Log* log = Find(id);
  if (!log || !log->settings.deleteOld || !log->haveFolder) return;
  const u32 code = log->settings.keepCode;
  const u32 keep = code >= 1 && code <= 6 ? kKeepDays[code - 1] : kOtherKeepDays;
  ZKT now;
  ZK_ASYNC_CLOCK_TIME(&now);
  bool removed = false;
  for (size_t i = 0; i < log->index.size();) {
    const ZK_LOG_INDEX_ENTRY& e = log->index[i];
    ZKT when{e.time, e.gdn};
    ZKD diff{};
    ZKT_COMPARE(&when, &now, &diff);
    // With keep code 3 (5 days) a file 4 days old stays and one of 5 days goes.
    if (diff.days < keep) {
      ++i;
      continue;
    }
    ZK_FSPEC spec = InFolder(log, e.name);
    // A file that is already gone counts as deleted, and its row is dropped as well.
    if (ZK_FS_OBJ_EXISTS(&spec) && !FT_DELETE(&spec)) {
      ++i;  // tried again at the next run
      continue;
    }
    // The index is not advanced here, because the next row has moved into this place. The
    // reference to the old row must not be used after this.
    log->index.erase(log->index.begin() + long(i));
    removed = true;
  }
  if (removed) WriteIndex(log);
}
