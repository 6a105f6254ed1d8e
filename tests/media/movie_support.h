// Shared by the movie tests: movies made by ffmpeg, a small atom tree that
// tests edit and write back, and classic alias records built byte by byte.
#pragma once

#include <string>
#include <vector>

#include "dff_support.h"
#include "platform/fs/fs.h"

namespace zkmedia {

inline void PutBe16(std::string& s, u32 v) {
  s += char(v >> 8);
  s += char(v);
}
inline void PutBe32(std::string& s, u32 v) {
  for (int b = 24; b >= 0; b -= 8) s += char(v >> b);
}
inline void PutBe64(std::string& s, u64 v) {
  PutBe32(s, u32(v >> 32));
  PutBe32(s, u32(v));
}
inline std::string Be32Bytes(u32 v) {
  std::string s;
  PutBe32(s, v);
  return s;
}
// A file's Mac type and creator as "type/creator" (empty when unreadable):
// what format detection goes by for a name without an extension.
inline std::string TypeAndCreator(const std::string& path) {
  pfs::Info info;
  if (pfs::GetInfo(path, &info) != 0) return "";
  std::string s;
  PutBe32(s, info.finder.type);
  s += '/';
  PutBe32(s, info.finder.creator);
  return s;
}

inline std::string Atom32(const std::string& type, const std::string& body) {
  return Be32Bytes(u32(8 + body.size())) + type + body;
}

// One atom: containers hold children, every other atom its body.
struct Atom {
  std::string type;
  std::string body;
  std::vector<Atom> kids;
  bool container = false;
};

inline bool IsMovieContainer(const std::string& t) {
  for (const char* c : {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts", "gmhd"})
    if (t == c) return true;
  return false;
}

inline std::vector<Atom> ParseAtoms(const std::string& d, size_t at, size_t end) {
  std::vector<Atom> out;
  while (at + 8 <= end) {
    u64 size = Be32At(d, at);
    size_t header = 8;
    if (size == 1) {
      size = u64(Be32At(d, at + 8)) << 32 | Be32At(d, at + 12);
      header = 16;
    }
    if (size == 0) size = end - at;
    Atom a;
    a.type = d.substr(at + 4, 4);
    a.container = IsMovieContainer(a.type);
    if (a.container) a.kids = ParseAtoms(d, at + header, at + size);
    else a.body = d.substr(at + header, size - header);
    out.push_back(a);
    at += size;
  }
  return out;
}

inline std::string Write(const std::vector<Atom>& atoms) {
  std::string out;
  for (const Atom& a : atoms) out += Atom32(a.type, a.container ? Write(a.kids) : a.body);
  return out;
}

// The atoms of every path "moov/trak/tkhd", in file order.
inline void FindAll(std::vector<Atom>& atoms, const std::string& path, std::vector<Atom*>* out) {
  const size_t slash = path.find('/');
  const std::string head = path.substr(0, slash);
  for (Atom& a : atoms)
    if (a.type == head) {
      if (slash == std::string::npos) out->push_back(&a);
      else FindAll(a.kids, path.substr(slash + 1), out);
    }
}
inline std::vector<Atom*> FindAll(std::vector<Atom>& atoms, const std::string& path) {
  std::vector<Atom*> out;
  FindAll(atoms, path, &out);
  return out;
}

// A classic alias record (version 2) with tagged entries.
struct AliasTag {
  i16 tag;
  std::string bytes;
};
inline std::string AliasRecord(const std::string& volume, u32 parentId, const std::string& name,
                               const std::vector<AliasTag>& tags = {}) {
  std::string r(150, '\0');
  r[7] = 2;  // version
  r[10] = char(volume.size());
  r.replace(11, volume.size(), volume);
  for (int i = 0; i < 4; ++i) r[46 + i] = char(parentId >> (24 - 8 * i));
  r[50] = char(name.size());
  r.replace(51, name.size(), name);
  for (const AliasTag& t : tags) {
    PutBe16(r, u16(t.tag));
    PutBe16(r, u32(t.bytes.size()));
    r += t.bytes;
    if (t.bytes.size() & 1) r += '\0';
  }
  PutBe16(r, 0xFFFF);
  PutBe16(r, 0);
  r[4] = char(r.size() >> 8);
  r[5] = char(r.size());
  return r;
}

// A 'dref' body: the entries given as (type, flags, payload).
struct DrefEntry {
  std::string type;
  u32 flags;
  std::string payload;
};
inline std::string DrefBody(const std::vector<DrefEntry>& entries) {
  std::string b = Be32Bytes(0) + Be32Bytes(u32(entries.size()));
  for (const DrefEntry& e : entries) b += Be32Bytes(u32(12 + e.payload.size())) + e.type + Be32Bytes(e.flags) + e.payload;
  return b;
}

// Runs ffmpeg quietly; true when it made the file.
inline bool Ffmpeg(const std::string& args, const std::string& out) {
  return zktest::RunShell("ffmpeg -nostdin -v error -y " + args + " '" + out + "'") == 0 &&
         std::filesystem::exists(out);
}

// One entry of ffprobe's view of the first video stream.
inline std::string ProbeVideo(const std::string& path, const std::string& entry) {
  std::string s = Capture("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=" + entry +
                          " -of default=nw=1:nk=1 '" + path + "'");
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace zkmedia
