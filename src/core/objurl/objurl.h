// Object URLs: a text of bracketed fields ("[v=Media][l=Clips:Day 1]
// [f=Show.mov]") naming a file or folder by host, volume, path, share and
// file name, so that it can be stored in settings and records and sent to
// other hosts. Fields are read and changed in place, built from a file spec,
// and resolved back to a spec at once or through a worker thread.
//
// URLs are 8-bit, zero-terminated and live in records of 500 bytes (at most
// 499 characters): every call reads at most ZK_OBJURL_SIZE bytes of a URL and
// never writes past that many. Field values are at most 255 characters.
//
// The password field (w) is kept as it is in the stored forms (settings,
// presets, clip descriptions), since this host mounts with it. No password
// leaves the host: a URL that is sent to a peer, logged or shown goes through
// ZK_FS_OBJ_OBJURL_STRIP_PASSWORD first, and this host keeps the credentials
// of the share, so that the URL resolves with them when it comes back.
#pragma once

#include <cstddef>
#include <string>

#include "core/base/base.h"
#include "core/fs/fs.h"

constexpr u32 ZK_OBJURL_SIZE = 500;

// Field ids.
enum : i32 {
  ZK_OBJURL_FILE = 1,       // f: file name
  ZK_OBJURL_SHAREPATH = 2,  // p: path inside a share, ':' between folders
  ZK_OBJURL_SMB = 3,        // s: SMB share
  ZK_OBJURL_AFP = 4,        // a: AFP share
  ZK_OBJURL_DRIVE = 5,      // d
  ZK_OBJURL_VOLUME = 6,     // v
  ZK_OBJURL_HOST = 7,       // h: host name or address
  ZK_OBJURL_PATH = 8,       // l: path inside the volume
  ZK_OBJURL_ORIGIN = 9,     // o: "1" = inside the application's home folder
  ZK_OBJURL_Y = 10,         // y: kept for other subsystems
  ZK_OBJURL_USER = 11,      // u
  ZK_OBJURL_PASSWORD = 12,  // w
  ZK_OBJURL_WORKGROUP = 13, // g
  ZK_OBJURL_M = 14,         // m: kept for other subsystems
  ZK_OBJURL_EXT = 15,       // e: file-name extension
  ZK_OBJURL_NFS = 16,       // n: NFS export
  ZK_OBJURL_T = 17,         // t: kept for other subsystems
  ZK_OBJURL_OTHERVOL = 18,  // b: volume used instead of v with flag 0x200
};

// Platforms of the path fields (f, p, l): 0/1 ':' kept, 2 ':' -> '\', 3 ':' -> '/'.
enum : i32 { ZK_OBJURL_MAC = 0, ZK_OBJURL_WINDOWS = 2, ZK_OBJURL_UNIX = 3 };

// Resolution flags.
enum : u32 {
  ZK_OBJURL_MOUNT = 1,       // mount the share first; 35 s instead of 3 without blocking
  ZK_OBJURL_MUST_EXIST = 2,
  ZK_OBJURL_USE_B = 0x200,   // field b instead of v
};

// The value of the first field with that id, path separators rewritten for
// the platform. 1 when it is not empty; 0 with an empty value when the field
// is absent or url or out is null. Any thread.
u8 ZK_FS_OBJ_OBJURL_GET_VAL(const char* url, i32 id, i32 platform, u8* out);

// Replaces the value of the first field with that id (an empty value removes
// the whole field) or appends "[x=value]". Ids 9, 10 and 15 cannot be set.
// 0, with the URL unchanged, for a null url or value, another id, a value
// whose brackets do not balance (it would end its field early and add others)
// or a result that would not fit in `capacity` bytes with its 0 byte.
u8 ZK_FS_OBJ_OBJURL_SET_VAL(char* url, u32 id, const u8* value, u32 capacity = ZK_OBJURL_SIZE);

// The URL of a spec into out ("[f=name][v=volume][l=a:b]"; mode 2 without f).
// 1 when it is not empty; 0 for a null out, a spec that does not validate or
// a URL that would not fit in `capacity` bytes (out is then empty; nothing
// behind out[0] is written).
u8 ZK_FS_OBJ_OBJURL_FROM_FSPEC(const ZK_FSPEC* spec, char* out, u32 mode, u32 capacity = ZK_OBJURL_SIZE);

// The path of the folder the URL names (volume, ':' and path; with
// includeFile also ':' + f and '.' + e). 1 for a volume or home-folder path,
// 2 for a path through a mounted share, 0 for none or a path over 255
// characters.
u8 ZK_FS_OBJ_OBJURL_GET_PATHNAME2(const char* url, i32 platform, u8* out, u8 includeFile, u8 useB);

// Resolves on the calling thread (flag 1 may block while a share is
// mounted). Kind 1 names the f field inside the folder. 1 when the spec
// validates; 0 (spec zeroed) for a folder that cannot be walked, a file name
// that is no plain name, or, with flag 2, an item that does not exist.
u8 ZK_FS_OBJ_OBJURL_TO_FSPEC(const char* url, ZK_FSPEC* out, u32 flags, i32 kind);

// The callback of a non-blocking resolution (main thread): the resulting
// spec, 1 found or 2 failed, 0, the reference value.
using ZK_OBJURL_CALLBACK = void (*)(ZK_FSPEC* spec, u32 code, u32 zero, u32 refcon);

// Starts a resolution without blocking: a worker checks that the URL's volume
// is present and resolves; the idle hook "ZKFSVolumePing" gives up after 3 s
// (35 with flag 1). 1 when started, 0 when no request or hook can be made.
// Main thread.
u8 ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC(const char* url, u32 flags, i32 kind, ZK_OBJURL_CALLBACK callback, u32 refcon);

// Result codes of a non-blocking resolution.
constexpr i32 ZK_OBJURL_TIMED_OUT = -2994;

// 1 when the URL has a field with that id, also with an empty value.
u8 _ZK_FS_OBJ_OBJURL_HAS_FIELD(const char* url, i32 id);

// 1 when host equals, ignoring case, this machine's address text or machine
// name (core variables 7 and 6, registered at start by the client/server
// layer); 0 for null or no match.
u8 _ZK_FS_OBJ_IS_LOCAL_HOST(const u8* host);

// 1 when a volume of that name is mounted or the layer mounted a share of
// that name itself.
u8 _ZK_FS_OBJ_OBJURL_VOLUME_PRESENT(const u8* name);

// The value of a field as a string, and whether a name is a present volume:
// the forms the resolution and the mounting work with.
inline std::string ZK_FS_OBJ_OBJURL_VALUE(const char* url, i32 id, i32 platform = ZK_OBJURL_MAC) {
  u8 v[256];
  ZK_FS_OBJ_OBJURL_GET_VAL(url, id, platform, v);
  return std::string(reinterpret_cast<const char*>(v + 1), v[0]);
}
inline bool ZK_FS_OBJ_OBJURL_PRESENT(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  u8 p[256];
  p[0] = u8(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) p[i + 1] = u8(name[i]);
  return _ZK_FS_OBJ_OBJURL_VOLUME_PRESENT(p) != 0;
}

// The URL without its password fields, for everything that leaves the host
// (clip records sent to peers, logs, messages, the screen): into out (capacity
// bytes, zero-terminated; out may be url itself, the result is never longer).
// The share's credentials are held first (_ZK_FS_OBJ_OBJURL_HOLD_CREDENTIALS).
// Any thread.
void ZK_FS_OBJ_OBJURL_STRIP_PASSWORD(const char* url, char* out, u32 capacity);

// The credentials this host holds per share (host and share name, ignoring
// case), in memory only. HOLD takes the user, password and workgroup of a URL
// that has a host, a share and a password: the first URL seen for a share is
// held, a later one only when `proven` (a mount with it succeeded), so a URL
// from a peer cannot replace working credentials with wrong ones; at most
// 256 shares are held, and a full table takes only proven ones. HELD fills
// in the held user, password and (when empty) workgroup for a URL that comes
// without a password; when the URL names a user it must be the held one.
// 1 when filled. Any thread.
void _ZK_FS_OBJ_OBJURL_HOLD_CREDENTIALS(const char* url, u8 proven);
u8 _ZK_FS_OBJ_OBJURL_HELD_CREDENTIALS(const char* url, std::string* user, std::string* password, std::string* group);
// Forgets every held credential, as a restart does (tests stand for one).
void _ZK_FS_OBJ_OBJURL_FORGET_CREDENTIALS();
