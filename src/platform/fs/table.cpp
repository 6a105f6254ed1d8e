// Volumes from the mount list and the folder-id table with its journal.
#include "platform/fs/table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/fs/fs.h"

namespace pfs {
namespace {

// A known mount point. One that vanishes stays in the list with online false, which keeps its
// reference and name reserved.
struct Vol {
  std::int16_t ref = 0;
  std::string mount, name;
  bool online = false, readOnly = false;
  std::string type;
};

// Two maps that mirror each other, so a change to one needs the matching change in the other.
// Paths have no leading slash, and the root is not stored: IdOf and RelFor handle it by its fixed
// id.
struct Ids {
  std::unordered_map<std::uint32_t, std::string> rel;  // id -> path below the mount point
  std::unordered_map<std::string, std::uint32_t> id;
};

// The state of the whole table. The mutex is not recursive: helpers that take a Table& expect it
// to be held already and must not call the public functions that lock it. One counter, next,
// serves all volumes, so an id is unique across them.
struct Table {
  std::mutex lock;
  bool ready = false;
  std::vector<Vol> vols;
  std::map<std::int16_t, Ids> ids;
  std::uint32_t next = kFirstId;
  std::string file;
  int journal = -1;
};

std::string& MountList() {
  static std::string file = "/proc/self/mountinfo";
  return file;
}

Table& T() {
  static Table t;
  return t;
}

// Load ignores a file whose first line differs, and the Compact that follows in OpenTable replaces
// it. Changing this text therefore discards every stored id.
const char* const kHeader = "zkfs folder ids 1";

// Journal fields are split at blanks and lines at newlines, so those bytes become %XX: "My Docs"
// is written as "My%20Docs". The '%' is escaped as well, so that decoding is unambiguous.
std::string Escape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c == '%' || c == 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two characters after it is kept as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += char(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Octal escapes of the mount list (\040 for a space).
std::string UnescapeMount(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Three octal digits make one byte: \040 is 4 * 8 = 32, a space. A backslash followed by
    // anything else stays in the path.
    if (s[i] == '\\' && i + 3 < s.size()) {
      int v = 0;
      bool ok = true;
      for (int k = 1; k <= 3; ++k) {
        if (s[i + k] < '0' || s[i + k] > '7') ok = false;
        else v = v * 8 + (s[i + k] - '0');
      }
      if (ok) {
        out += char(v);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Types are matched exactly. tmpfs is not listed, so a tmpfs mounted outside /proc, /sys and /dev
// counts as a volume.
bool PseudoFs(const std::string& type) {
  static const char* const kinds[] = {"proc", "sysfs", "cgroup", "cgroup2", "devpts", "mqueue", "securityfs",
                                      "debugfs", "tracefs", "pstore", "bpf", "configfs", "fusectl",
                                      "hugetlbfs", "autofs", "binfmt_misc", "devtmpfs", "efivarfs",
                                      "rpc_pipefs", "nsfs", "selinuxfs"};
  for (const char* k : kinds)
    if (type == k) return true;
  return false;
}

// Compares whole path elements: "/mnt/ab" is not under "/mnt/a". With "/" as top only "/" itself
// matches, which is why VolFor tests for the root mount separately.
bool Under(const std::string& path, const std::string& top) {
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

void Append(Table& t, const std::string& line) {
  // Without an open journal the change lives in memory only.
  if (t.journal < 0) return;
  std::string l = line + "\n";
  // One write per line with O_APPEND: a crash leaves at most one torn line.
  ssize_t n = ::write(t.journal, l.data(), l.size());
  (void)n;
}

std::string VolLine(const Vol& v) {
  return "V " + std::to_string(v.ref) + " " + Escape(v.mount) + " " + Escape(v.name);
}
std::string IdLine(std::int16_t ref, std::uint32_t id, const std::string& rel) {
  return "D " + std::to_string(ref) + " " + std::to_string(id) + " " + Escape(rel);
}

// Cutting the base to 27 leaves room for suffixes up to " 999" within 31 characters. Offline
// volumes count as taken too, so one that comes back does not clash with a newer one.
std::string UniqueName(const Table& t, std::string base) {
  if (base.size() > 27) base.resize(27);
  std::string name = base;
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const Vol& v : t.vols)
      if (NamesEqual(v.name, name)) taken = true;
    if (!taken) return name;
    name = base + " " + std::to_string(n);
  }
}

// Works in two passes: the list is first read into found, then matched against the known volumes.
// This way only the final state of each mount point reaches the table.
void ScanMounts(Table& t) {
  std::ifstream in(MountList());
  struct Found {
    std::string mount;
    bool ro;
    std::string type;
  };
  std::vector<Found> found;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    std::string w;
    while (ls >> w) f.push_back(w);
    // The number of optional fields before the "-" varies, so the type is found from the dash,
    // while mount point and options have the fixed places 4 and 5.
    auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 6 || dash == f.end() || dash + 1 == f.end()) continue;
    std::string mount = UnescapeMount(f[4]);
    std::string type = *(dash + 1);
    if (PseudoFs(type) || Under(mount, "/proc") || Under(mount, "/sys") || Under(mount, "/dev")) continue;
    struct stat st;
    // Leaves out mount points that cannot be reached and those that are single files.
    if (::stat(mount.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // The added commas make "ro" match only as a whole option, at the start or end of the list as
    // well, and not inside another option's value.
    bool ro = ("," + f[5] + ",").find(",ro,") != std::string::npos;
    auto same = std::find_if(found.begin(), found.end(), [&](auto& p) { return p.mount == mount; });
    if (same != found.end()) found.erase(same);  // a later mount covers the earlier
    found.push_back({mount, ro, type});
  }
  // Everything starts offline, and only mounts found in this scan are switched on again.
  for (Vol& v : t.vols) v.online = false;
  for (auto& [mountName, ro, type] : found) {
    const std::string& mount = mountName;  // a plain name, so the lambda may capture it
    // A volume is recognised by its mount point alone, so another disk mounted at the same place
    // takes over the reference and the ids.
    auto it = std::find_if(t.vols.begin(), t.vols.end(), [&](const Vol& v) { return v.mount == mount; });
    if (it == t.vols.end()) {
      Vol v;
      std::int16_t low = 0;
      // Counts from the lowest reference ever kept, offline ones included: with -1 and -2 known
      // the next is -3, even if -1 is offline.
      for (const Vol& o : t.vols) low = std::min(low, o.ref);
      v.ref = std::int16_t(low - 1);
      v.mount = mount;
      std::string base = mount == "/" ? std::string("Root") : NameFromHost(mount.substr(mount.rfind('/') + 1));
      v.name = UniqueName(t, base);
      t.vols.push_back(v);
      Append(t, VolLine(v));
      // push_back may move the vector's storage, so the old iterator is no longer valid.
      it = t.vols.end() - 1;
    }
    it->online = true;
    it->readOnly = ro;
    it->type = type;
  }
}

// Writes the current state to a temporary file and renames it over the table, so that a crash
// leaves either the old or the new file. Rewriting drops superseded lines and withdrawn ids.
void Compact(Table& t) {
  if (t.file.empty()) return;
  std::string tmp = t.file + ".new";
  std::ofstream out(tmp, std::ios::trunc | std::ios::binary);
  out << kHeader << "\n";
  // Withdrawn ids have no line after compaction. If 20 was the highest and was withdrawn, only "N
  // 21" keeps the next start from handing out 20 again.
  out << "N " << t.next << "\n";
  for (const Vol& v : t.vols) out << VolLine(v) << "\n";
  for (auto& [ref, ids] : t.ids) {
    std::map<std::uint32_t, std::string> sorted(ids.rel.begin(), ids.rel.end());
    for (auto& [id, rel] : sorted) out << IdLine(ref, id, rel) << "\n";
  }
  out.close();
  // The stream does not expose its descriptor, so the file is opened again to flush it. This has
  // to come before the rename, or the new name could point to data that is not on disk yet.
  int fd = ::open(tmp.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  // If writing failed, for example on a full disk, the old table stays and the journal goes on in
  // it.
  if (out.good()) ::rename(tmp.c_str(), t.file.c_str());
  // The old descriptor still refers to the replaced file, and lines appended there would be lost.
  // No O_CREAT here: if the file is missing, journal stays -1, which OpenTable reports.
  if (t.journal >= 0) ::close(t.journal);
  t.journal = ::open(t.file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

// Replays the journal in order into tables the caller has emptied. A missing file or one without a
// complete line leaves them empty. Loaded volumes are offline until ScanMounts finds them.
void Load(Table& t) {
  std::ifstream in(t.file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t end = all.rfind('\n');
  if (end == std::string::npos) return;
  all.resize(end + 1);  // a torn last line is dropped
  std::istringstream ls(all);
  std::string line;
  if (!std::getline(ls, line) || line != kHeader) return;
  while (std::getline(ls, line)) {
    std::istringstream f(line);
    std::string kind;
    f >> kind;
    if (kind == "N") {
      std::uint32_t n = 0;
      // The counter only ever rises, whatever the order of the lines.
      if (f >> n) t.next = std::max(t.next, n);
    } else if (kind == "V") {
      Vol v;
      std::string mount, name;
      int ref = 0;
      // Accepts only negative references that fit 16 bits, so the conversion below keeps the
      // value.
      if (!(f >> ref >> mount >> name) || ref >= 0 || ref < -32768) continue;
      v.ref = std::int16_t(ref);
      v.mount = Unescape(mount);
      v.name = Unescape(name);
      auto it = std::find_if(t.vols.begin(), t.vols.end(), [&](const Vol& o) { return o.ref == v.ref; });
      if (it != t.vols.end()) *it = v;
      else t.vols.push_back(v);
    } else if (kind == "D" || kind == "X") {
      int ref = 0;
      std::uint32_t id = 0;
      std::string rel;
      if (!(f >> ref >> id) || id < kFirstId) continue;
      f >> rel;  // empty for X
      Ids& ids = t.ids[std::int16_t(ref)];
      // Frees the id's earlier path first. After "D -1 16 a" and "D -1 16 b", id 16 means "b" and
      // "a" has no id.
      auto old = ids.rel.find(id);
      if (old != ids.rel.end()) {
        auto back = ids.id.find(old->second);
        if (back != ids.id.end() && back->second == id) ids.id.erase(back);
        ids.rel.erase(old);
      }
      // Done before the X case leaves the loop, so a withdrawn id also counts as used.
      t.next = std::max(t.next, id + 1);
      if (kind == "X") continue;
      rel = Unescape(rel);
      // A path has one id: when a later line gives it to another, the earlier id loses it.
      auto taken = ids.id.find(rel);
      if (taken != ids.id.end()) ids.rel.erase(taken->second);
      ids.rel[id] = rel;
      ids.id[rel] = id;
    }
  }
}

// Lets every call work without OpenTable: the first one scans the mounts, and ids start empty.
void Ready(Table& t) {
  if (t.ready) return;
  ScanMounts(t);
  t.ready = true;
}

// The pointer leads into t.vols and holds only under the lock and until a volume is added.
const Vol* FindVol(const Table& t, std::int16_t ref) {
  for (const Vol& v : t.vols)
    if (v.ref == ref && v.online) return &v;
  return nullptr;
}

// Expects an absolute path with links resolved. For "/mnt/usb/a" both "/" and "/mnt/usb" match,
// and the longer one wins.
const Vol* VolFor(const Table& t, const std::string& real) {
  const Vol* best = nullptr;
  for (const Vol& v : t.vols)
    if (v.online && (v.mount == "/" || Under(real, v.mount)) && (!best || v.mount.size() > best->mount.size()))
      best = &v;
  return best;
}

std::string Join(const std::string& mount, const std::string& rel) {
  if (rel.empty()) return mount;
  return mount == "/" ? "/" + rel : mount + "/" + rel;
}

// The path must lie on the volume. "/mnt/usb/a/b" on "/mnt/usb" gives "a/b", "/home" on "/" gives
// "home", and the mount point itself gives an empty string.
std::string RelOf(const Vol& v, const std::string& real) {
  if (real == v.mount) return {};
  return real.substr(v.mount == "/" ? 1 : v.mount.size() + 1);
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The one place where new ids are made. The journal line is written before the id is returned, so
// a caller does not hold an id whose line is still to come.
std::uint32_t IdOf(Table& t, std::int16_t ref, const std::string& rel) {
  if (rel.empty()) return kRootId;
  Ids& ids = t.ids[ref];
  auto it = ids.id.find(rel);
  if (it != ids.id.end()) return it->second;
  std::uint32_t id = t.next++;
  ids.id[rel] = id;
  ids.rel[id] = rel;
  Append(t, IdLine(ref, id, rel));
  return id;
}

// Path below the mount point of folder id, or false.
bool RelFor(Table& t, std::int16_t ref, std::uint32_t id, std::string* rel) {
  if (id == kRootId) {
    rel->clear();
    return true;
  }
  // Id 1 ends up here as unknown, since ids below kFirstId are never stored.
  auto vi = t.ids.find(ref);
  if (vi == t.ids.end()) return false;
  auto it = vi->second.rel.find(id);
  if (it == vi->second.rel.end()) return false;
  *rel = it->second;
  return true;
}

std::int32_t PathLocked(Table& t, std::int16_t vol, std::uint32_t id, std::string* path) {
  Ready(t);
  const Vol* v = FindVol(t, vol);
  if (!v) return kNsvErr;
  std::string rel;
  if (!RelFor(t, vol, id, &rel)) return kDirNFErr;
  std::string p = Join(v->mount, rel);
  // The disk is asked each time. The id of a missing folder stays in the table and works again
  // once the folder is back; the id of a plain file is refused here.
  if (!IsDir(p)) return kDirNFErr;
  *path = p;
  return kNoErr;
}

std::int32_t IdLocked(Table& t, const std::string& path, std::int16_t* vol, std::uint32_t* id, bool anyEntry) {
  Ready(t);
  // Links are resolved before the lookup, so every route to a folder gives the same id.
  std::string real = RealPath(path);
  if (real.empty() || (!anyEntry && !IsDir(real))) return anyEntry ? kFnfErr : kDirNFErr;
  const Vol* v = VolFor(t, real);
  if (!v) return kNsvErr;
  *vol = v->ref;
  *id = IdOf(t, v->ref, RelOf(*v, real));
  return kNoErr;
}

}  // namespace

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return {};
  return buf;
}

namespace {

// The private folder beside the table file (see PrivateFolder).
std::string PrivatePath(const Table& t) {
  // A table at "/home/u/x/ids" gives "/home/u/x/Private Items". Empty without a table file or when
  // its name has no folder part.
  std::size_t cut = t.file.rfind('/');
  return cut == std::string::npos || t.file.empty() ? std::string() : t.file.substr(0, cut) + "/Private Items";
}

// Takes the folder only when it is a real folder of ours, then keeps it to
// its owner alone.
std::int32_t KeepPrivate(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
  struct stat st;
  // lstat, so that a link is judged as a link and not by the folder it points to.
  if (::lstat(dir.c_str(), &st) != 0) return ErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return kPermErr;
  // An existing folder may have other permissions, and mkdir's mode is subject to the umask.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return ErrorFromErrno(errno);
  return kNoErr;
}

// What a run that ended without cleaning up left in the private folder.
void SweepPrivate(const std::string& dir) {
  struct stat st;
  // lstat comes first because KeepPrivate would create a missing folder, and sweeping should not
  // make one.
  if (dir.empty() || ::lstat(dir.c_str(), &st) != 0 || KeepPrivate(dir) != kNoErr) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // unlink does not remove directories, so a subfolder stays.
    if (name != "." && name != "..") ::unlink((dir + "/" + name).c_str());
  }
  ::closedir(d);
}

}  // namespace

std::int32_t PrivateFolder(std::string* path) {
  Table& t = T();
  std::string dir;
  {
    // The lock covers only reading the file name; the work on the folder runs without it.
    std::lock_guard<std::mutex> g(t.lock);
    dir = PrivatePath(t);
  }
  if (dir.empty()) return kParamErr;
  std::int32_t err = KeepPrivate(dir);
  if (err == kNoErr) *path = dir;
  return err;
}

// The order matters: the old state is cleared, the journal loaded, and only then are the mounts
// scanned, so known mount points keep their references. Compact comes last and opens the journal
// for the ids to follow.
std::int32_t OpenTable(const std::string& file) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.journal >= 0) ::close(t.journal);
  t.journal = -1;
  t.vols.clear();
  t.ids.clear();
  t.next = kFirstId;
  t.file = file;
  // Make the folders on the way to the file.
  for (std::size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1)) {
    std::string dir = file.substr(0, at);
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
  }
  SweepPrivate(PrivatePath(t));
  Load(t);
  ScanMounts(t);
  t.ready = true;
  Compact(t);
  if (t.journal < 0) return ErrorFromErrno(errno);
  return kNoErr;
}

void CloseTable() {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.journal >= 0) ::close(t.journal);
  t.journal = -1;
  t.vols.clear();
  t.ids.clear();
  t.next = kFirstId;
  t.file.clear();
  // Makes the next call scan the mounts again.
  t.ready = false;
}

void SetMountList(const std::string& file) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  MountList() = file.empty() ? std::string("/proc/self/mountinfo") : file;
}

std::int32_t Rescan() {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  ScanMounts(t);
  t.ready = true;
  Compact(t);
  return kNoErr;
}

std::vector<Volume> Volumes() {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  Ready(t);
  std::vector<Volume> out;
  for (const Vol& v : t.vols)
    if (v.online) out.push_back(Volume{v.ref, v.mount, v.name, v.readOnly, v.type});
  // References are negative, so descending order puts -1 first.
  std::sort(out.begin(), out.end(), [](const Volume& a, const Volume& b) { return a.ref > b.ref; });
  return out;
}

std::int32_t VolumeByRef(std::int16_t ref, Volume* out) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  Ready(t);
  const Vol* v = FindVol(t, ref);
  if (!v) return kNsvErr;
  if (out) *out = Volume{v->ref, v->mount, v->name, v->readOnly, v->type};
  return kNoErr;
}

std::int32_t VolumeByName(const std::string& name, std::int16_t* ref) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  Ready(t);
  for (const Vol& v : t.vols)
    if (v.online && NamesEqual(v.name, name)) {
      if (ref) *ref = v.ref;
      return kNoErr;
    }
  return kNsvErr;
}

std::int32_t FolderPath(std::int16_t vol, std::uint32_t id, std::string* path) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  return PathLocked(t, vol, id, path);
}

std::int32_t FolderId(const std::string& path, std::int16_t* vol, std::uint32_t* id) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  return IdLocked(t, path, vol, id, false);
}

std::int32_t NodeId(const std::string& path, std::int16_t* vol, std::uint32_t* id) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  return IdLocked(t, path, vol, id, true);
}

std::int32_t ParentId(std::int16_t vol, std::uint32_t id, std::uint32_t* parent) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  std::string path;
  // Also refuses id 1 and missing folders, so below this point the id is the root or a stored one.
  if (std::int32_t err = PathLocked(t, vol, id, &path)) return err;
  if (id == kRootId) {
    *parent = kRootParentId;
    return kNoErr;
  }
  std::string rel;
  RelFor(t, vol, id, &rel);
  // "a/b" has the parent "a"; "a" has an empty one, for which IdOf returns the root's id. A parent
  // not seen before gets its id here.
  std::size_t cut = rel.rfind('/');
  *parent = IdOf(t, vol, cut == std::string::npos ? std::string() : rel.substr(0, cut));
  return kNoErr;
}

std::int32_t FolderName(std::int16_t vol, std::uint32_t id, std::string* name) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  std::string path;
  if (std::int32_t err = PathLocked(t, vol, id, &path)) return err;
  // FindVol cannot return null here, as PathLocked has just found the volume under the same lock.
  if (id == kRootId) {
    *name = FindVol(t, vol)->name;
    return kNoErr;
  }
  *name = NameFromHost(path.substr(path.rfind('/') + 1));
  return kNoErr;
}

std::int32_t EntryPath(std::int16_t vol, std::uint32_t dir, const std::string& name, std::string* path,
                       bool* exists) {
  if (std::int32_t err = CheckName(name)) return err;
  std::string folder;
  if (std::int32_t err = FolderPath(vol, dir, &folder)) return err;
  std::string host = NameToHost(name);
  // The limit applies to the UTF-8 form: 200 accented letters take 400 bytes and are refused.
  if (host.size() > NAME_MAX) return kBdNamErr;
  std::string base = folder == "/" ? folder : folder + "/";
  struct stat st;
  // lstat finds a link itself, even when its target is missing.
  if (::lstat((base + host).c_str(), &st) == 0) {
    *path = base + host;
    *exists = true;
    return kNoErr;
  }
  if (errno != ENOENT) return ErrorFromErrno(errno);
  // No entry of that exact name: the first one equal ignoring case.
  std::string match;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      // Taking the smallest name makes the choice independent of the directory's order: of
      // "README" and "Readme" the first is used.
      if (NamesEqual(NameFromHost(n), name) && (match.empty() || n < match)) match = n;
    }
    ::closedir(d);
  }
  *exists = !match.empty();
  *path = base + (match.empty() ? host : match);
  return kNoErr;
}

std::int32_t SplitPath(const std::string& path, std::int16_t* vol, std::uint32_t* dir, std::string* name) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t cut = p.rfind('/');
  if (cut == std::string::npos || p == "/") return kBdNamErr;
  std::string base = p.substr(cut + 1);
  // These name no entry, so the resolved path is split instead. It never ends in "." or "..", so
  // the recursion goes one level deep.
  if (base == "." || base == "..") {
    std::string real = RealPath(p);
    if (real.empty() || real == "/") return kBdNamErr;
    return SplitPath(real, vol, dir, name);
  }
  // Only the holding folder is resolved, so a link as last element keeps its own name. For "/etc"
  // cut is 0 and the holder is "/".
  if (std::int32_t err = FolderId(cut == 0 ? "/" : p.substr(0, cut), vol, dir)) return err;
  *name = NameFromHost(base);
  return kNoErr;
}

// Carries ids along after a rename. Moving "a" to "b" turns the id of "a/x" into that of "b/x".
// Both parents must be resolved paths, as they are compared with mount points as text.
void TableFolderMoved(const std::string& fromParentReal, const std::string& fromName,
                      const std::string& toParentReal, const std::string& toName) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  Ready(t);
  std::string from = Join(fromParentReal, fromName), to = Join(toParentReal, toName);
  const Vol* v = VolFor(t, from);
  // Both pointers lead into the same vector, so equal pointers mean the same volume. Ids belong to
  // one volume and are not carried to another.
  if (!v || v != VolFor(t, to) || from == v->mount) return;
  std::int16_t ref = v->ref;
  std::string oldRel = RelOf(*v, from), newRel = RelOf(*v, to);
  Ids& ids = t.ids[ref];
  // Changes are collected first, because erasing while walking the map would invalidate the loop's
  // iterator.
  std::vector<std::pair<std::uint32_t, std::string>> moved, dropped;
  for (auto& [id, rel] : ids.rel) {
    if (Under(rel, oldRel)) moved.emplace_back(id, newRel + rel.substr(oldRel.size()));
    else if (Under(rel, newRel)) dropped.emplace_back(id, rel);  // stale ids at the new place
  }
  for (auto& [id, rel] : dropped) {
    ids.id.erase(rel);
    ids.rel.erase(id);
    // The X line makes Load forget the id too; otherwise it would come back at the next start.
    Append(t, "X " + std::to_string(ref) + " " + std::to_string(id));
  }
  // All old paths are removed before the first new one goes in, so no erase can hit an entry just
  // written.
  for (auto& [id, rel] : moved) ids.id.erase(ids.rel[id]);
  for (auto& [id, rel] : moved) {
    ids.rel[id] = rel;
    ids.id[rel] = id;
    Append(t, IdLine(ref, id, rel));
  }
}

}  // namespace pfs
