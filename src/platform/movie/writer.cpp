// The movie writer: sample tables and headers from the model, data
// references as self entries or alias records, copied samples in an 'mdat'.
#include "platform/movie/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>

#include "platform/fs/fs.h"
#include "platform/movie/model_internal.h"

namespace {

// A growing atom buffer; Open/Close patch the 32-bit size of an atom.
struct Buf {
  // Bytes are appended in big-endian order, the byte order of the atoms written here. Appending
  // can move the storage, so atoms are tracked by offset and not by pointer.
  std::vector<u8> b;
  void U8(u32 v) { b.push_back(u8(v)); }
  void U16(u32 v) { b.push_back(u8(v >> 8)); b.push_back(u8(v)); }
  void U32(u32 v) {
    const u8 x[4] = {u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)};
    b.insert(b.end(), x, x + 4);
  }
  void U64(u64 v) { U32(u32(v >> 32)); U32(u32(v)); }
  void Zero(size_t n) { b.insert(b.end(), n, 0); }
  // Room for n more bytes, written through the pointer.
  u8* Grow(size_t n) {
    // The new bytes are zero until written. The pointer holds only until the next append, which
    // may move the buffer, so the caller fills the room at once.
    const size_t at = b.size();
    b.resize(at + n);
    return b.data() + at;
  }
  // Returns the place after the four bytes, so that calls chain through a table made with Grow.
  static u8* Put32(u8* p, u32 v) {
    p[0] = u8(v >> 24); p[1] = u8(v >> 16); p[2] = u8(v >> 8); p[3] = u8(v);
    return p + 4;
  }
  void Bytes(const void* p, size_t n) { b.insert(b.end(), static_cast<const u8*>(p), static_cast<const u8*>(p) + n); }
  // Writes a size of 0 as a placeholder and returns the atom's start. Each start goes to Close
  // once the atom's content is complete; nested atoms are closed from the inside out, so that an
  // outer size covers the inner ones.
  size_t Open(OSTYPE type) {
    const size_t at = b.size();
    U32(0);
    U32(type);
    return at;
  }
  size_t Full(OSTYPE type, u8 version, u32 flags) {
    const size_t at = Open(type);
    // Version and flags share one word: the version in the top byte, the flags in the low 24 bits.
    // Version 1 with flags 7 gives 0x01000007.
    U32(u32(version) << 24 | (flags & 0xFFFFFF));
    return at;
  }
  void Close(size_t at) {
    // The size counts from the atom's first byte, its header included, so an atom closed right
    // after Open has size 8. It holds 32 bits only; WriteAt turns down a movie atom that outgrows
    // them.
    const u32 n = u32(b.size() - at);
    b[at] = u8(n >> 24); b[at + 1] = u8(n >> 16); b[at + 2] = u8(n >> 8); b[at + 3] = u8(n);
  }
  void Matrix(i32 tx, i32 ty) {
    // Three rows of three. The first two columns are 16.16 fixed point, so an offset of 10 is
    // stored as 0xA0000; the last column is 2.30, where 0x40000000 is 1.0.
    const u32 m[9] = {0x10000, 0, 0, 0, 0x10000, 0, u32(tx) << 16, u32(ty) << 16, 0x40000000};
    for (u32 v : m) U32(v);
  }
};

constexpr u64 kMacEpoch = 2082844800;  // seconds from 1904 to 1970

bool Fits32(u64 v) { return v <= 0xFFFFFFFFu; }

std::string FolderOf(const std::string& path) {
  // The name alone gives ".", "/a" gives "/" and "/a/b" gives "/a".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An absolute, link-free path of a file that may not exist yet.
std::string Absolute(const std::string& path) {
  // A path that exists is resolved whole. Otherwise only its folder is resolved and the name put
  // back, which is what a file about to be created needs. The root folder is treated apart so that
  // the result does not begin with two slashes.
  std::string real = pfs::RealPath(path);
  if (!real.empty()) return real;
  std::string folder = pfs::RealPath(FolderOf(path));
  if (folder.empty()) folder = FolderOf(path);
  return folder == "/" ? "/" + NameOf(path) : folder + "/" + NameOf(path);
}

std::vector<std::string> Elements(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    // Empty elements are dropped, so "/a//b/" gives "a" and "b"; a leading slash leaves no trace
    // in the result.
    if (next > at) out.push_back(path.substr(at, next - at));
    at = next + 1;
  }
  return out;
}

// How a data reference entry is written.
enum class Ref { Self, Alias, Held };

// An entry marked copy keeps the kind Self, since its samples end up in the file being written.
// The held pointer leads into the model or the planner, so a plan must not outlive either of them.
struct EntryPlan {
  Ref kind = Ref::Self;
  bool copy = false;     // its samples go into the new file's 'mdat'
  std::string file;      // Alias: the file named
  const MOVIE_DATAREF_ENTRY* held = nullptr;
};

struct TrackPlan {
  // One plan for each data reference, in the media's order: sample descriptions name their
  // reference by position, and their bytes are written unchanged.
  std::vector<EntryPlan> entries;
  std::vector<u64> offsets;  // the samples' offsets in the file written, when any is copied
};

// The entries of a media: its own, or one self entry for a table-less media
// of the model's file.
const MOVIE_DATAREF_ENTRY* EntryAt(const MOVIE_MEDIA& media, size_t i, const MOVIE_DATAREF_ENTRY& implicit) {
  return media.dataRefs.empty() ? &implicit : &media.dataRefs[i];
}

// Decides for each data reference whether the new file names itself, names another file by alias,
// keeps the stored entry as it is, or takes the samples in. One planner serves all tracks of a
// write, so the answers about files are shared between them.
struct Planner {
  const MOVIE_MODEL* m;
  std::string target;
  u32 flags;
  std::map<std::string, bool> same;  // path -> is the target file
  // The self entry of a table-less media; a held plan points at it, so it
  // lives as long as the planner.
  MOVIE_DATAREF_ENTRY implicit{};

  bool IsTarget(const std::string& p) {
    // The answer is kept for each path, so the file comparison runs once for a file however many
    // tracks refer to it.
    auto it = same.find(p);
    if (it != same.end()) return it->second;
    const bool s = p == target || pfs::SameFile(p, target);
    same[p] = s;
    return s;
  }

  TrackPlan Plan(const MOVIE_MEDIA& media) {
    TrackPlan tp;
    // Set again for each media but always to the same value, so a held pointer from an earlier
    // track's plan still finds the right content. Flag 1 marks it as the model's own file.
    implicit = MOVIE_DATAREF_ENTRY{FOURCC("alis"), 1, {}, m->path};
    const size_t n = media.dataRefs.empty() ? 1 : media.dataRefs.size();
    for (size_t i = 0; i < n; ++i) {
      const MOVIE_DATAREF_ENTRY* d = EntryAt(media, i, implicit);
      EntryPlan e;
      // With flag 1 the samples lie in the model's own file whatever path the entry carries. The
      // tests below run in order: memory first, then an entry that yields no path, then the target
      // file, and only then copy or alias.
      const std::string file = (d->flags & 1) ? m->path : d->path;
      // Samples held in memory go into the new file.
      if (d->type == FOURCC("hndl") || d->type == FOURCC("ptr ")) {
        e.copy = true;
      } else if (file.empty()) {
        e.kind = Ref::Held;
        // With no path there is nothing to make an alias from, so the entry's own type, flags and
        // data are written back.
        e.held = d;
      } else if (IsTarget(file)) {
        // Samples that already lie in the target keep their offsets and need only a self entry.
        e.kind = Ref::Self;
      } else if ((flags & MOVIE_WRITE_COPY) && file == m->path) {
        e.copy = true;
      } else {
        e.kind = Ref::Alias;
        e.file = file;
      }
      tp.entries.push_back(std::move(e));
    }
    return tp;
  }
};

// The entry index (0-based) a sample's description names, or -1.
i64 EntryOf(const MOVIE_MEDIA& media, const MOVIE_SAMPLE& s, size_t entries) {
  // Description and data reference indexes both count from 1, with 0 naming nothing. A media
  // without a table has the single implied entry, so each valid description leads to entry 0
  // there.
  if (s.descIndex == 0 || s.descIndex > media.descs.size()) return -1;
  const u16 ref = media.descs[s.descIndex - 1].dataRefIndex;
  if (media.dataRefs.empty()) return 0;
  if (ref == 0 || ref > entries) return -1;
  return ref - 1;
}

bool Copied(const MOVIE_MEDIA& media, const TrackPlan& tp, const MOVIE_SAMPLE& s) {
  const i64 e = EntryOf(media, s, tp.entries.size());
  // A sample whose entry cannot be found counts as not copied and keeps the offset it has in the
  // model.
  return e >= 0 && tp.entries[size_t(e)].copy;
}

u64 MediaDuration(const MOVIE_MEDIA& media) {
  if (media.duration) return media.duration;
  u64 d = 0;
  for (const MOVIE_SAMPLE& s : media.samples) d += s.duration;
  return d;
}

u64 TrackDuration(const MOVIE_MODEL& m, const MOVIE_TRACK& t) {
  // The result is in the movie's time scale. A stored duration wins, then the sum of the edits,
  // which are in movie time already, then the media's duration converted: 96000 at 48000 a second
  // in a movie of scale 600 gives 1200. The product is taken in 128 bits so that long media do not
  // overflow; a time scale of 0 gives 0.
  if (t.duration) return t.duration;
  if (!t.edits.empty()) {
    u64 d = 0;
    for (const MOVIE_EDIT& e : t.edits) d += u64(e.duration);
    return d;
  }
  if (!t.media.timeScale) return 0;
  return u64((unsigned __int128)MediaDuration(t.media) * m.timeScale / t.media.timeScale);
}

// Fixed-size sound: the bytes of one media sample (a frame of every
// channel for uncompressed sound), the same in every record, or 0. Its
// records are written one chunk each, as the reader keeps them.
bool Uncompressed(OSTYPE f) {
  switch (f) {
    case FOURCC("twos"): case FOURCC("sowt"): case FOURCC("raw "): case FOURCC("NONE"): case FOURCC("in24"):
    case FOURCC("in32"): case FOURCC("fl32"): case FOURCC("fl64"): case FOURCC("lpcm"):
      return true;
    default:
      return false;
  }
}

u32 FixedSoundSize(const MOVIE_MEDIA& media) {
  // A result other than 0 changes how WriteStbl works: one size for all samples instead of a size
  // table, and one chunk for each record. SamplesIn depends on it too, so both must be given the
  // same value.
  if (media.handler != FOURCC("soun") || media.samples.empty()) return 0;
  if (media.descs.size() == 1 && Uncompressed(media.descs[0].format)) {
    const MOVIE_SAMPLE_DESC& d = media.descs[0];
    // The description's own frame size where it has one (version 1 and 2
    // hold it; the version-0 bits field of 24-bit sound says 16).
    const u32 frame = d.bytesPerFrame ? d.bytesPerFrame : u32(d.channels) * (d.bitsPerSample / 8u);
    bool whole = frame > 0;
    for (size_t i = 0; whole && i < media.samples.size(); ++i) {
      const MOVIE_SAMPLE& r = media.samples[i];
      // A record also passes when its bytes are a whole number of frames though its count
      // disagrees; SamplesIn then goes by the bytes. Two channels of 16 bits make a frame of 4, so
      // 800 bytes with a count of 100 pass and hold 200 samples.
      whole = u64(r.count) * frame == r.size || r.size % frame == 0;
    }
    if (whole) return frame;
  }
  // Otherwise the first record sets the bytes per sample and all others must match it exactly; one
  // that does not makes the whole media count as variable in size.
  const MOVIE_SAMPLE& f = media.samples[0];
  if (!f.count || f.size % f.count) return 0;
  const u32 each = f.size / f.count;
  if (!each) return 0;
  for (const MOVIE_SAMPLE& s : media.samples)
    if (!s.count || s.size != u64(each) * s.count) return 0;
  return each;
}

// The media samples a record holds.
u32 SamplesIn(const MOVIE_SAMPLE& s, u32 fixed) {
  // With a fixed size of 4, a count of 100 and 400 bytes give 100, while 800 bytes give 200. An
  // empty record can give 0 here. Without a fixed size a count of 0 is taken as one sample.
  if (fixed) return u64(s.count) * fixed == s.size ? s.count : s.size / fixed;
  return s.count ? s.count : 1;
}

void WriteAlias(Buf& o, const std::string& file, const std::string& fromFile) {
  const std::vector<u8> rec = MOVIE_ALIAS_WRITE(file, fromFile);
  o.Bytes(rec.data(), rec.size());
}

// Collects runs, chunks and flags in one pass, then writes the tables from them. The time, offset,
// sync and dependency tables all count by SamplesIn with the same fixed size, so that their sample
// numbers agree.
void WriteStbl(Buf& o, const MOVIE_MEDIA& media, const TrackPlan& tp) {
  const size_t stbl = o.Open(FOURCC("stbl"));
  {
    const size_t a = o.Full(FOURCC("stsd"), 0, 0);
    o.U32(u32(media.descs.size()));
    // A description's bytes are a complete entry with its own size and type, so no atom is opened
    // around it.
    for (const MOVIE_SAMPLE_DESC& d : media.descs) o.Bytes(d.bytes.data(), d.bytes.size());
    o.Close(a);
  }
  const auto& ss = media.samples;
  const u32 fixed = FixedSoundSize(media);
  // The plan's offsets cover either every sample of the track or none, so testing for an empty
  // list is enough.
  const auto offsetOf = [&](size_t i) { return tp.offsets.empty() ? ss[i].offset : tp.offsets[i]; };

  // One pass over the samples: time runs (a record of several samples
  // spread over its duration), what the optional tables need, and chunks (a
  // fixed-size sound record is one chunk; other samples run on in one chunk
  // while they follow one another in the file with one description).
  std::vector<std::pair<u32, u32>> runs;
  // Adds to the last run when the duration is the same, which keeps the table short for steady
  // media. A count of 0 must not leave an empty run behind.
  const auto add = [&](u32 count, u32 delta) {
    if (!count) return;
    if (!runs.empty() && runs.back().second == delta) runs.back().first += count;
    else runs.push_back({count, delta});
  };
  bool offsets = false, negative = false, notSync = false, leaves = false, partial = false;
  struct Chunk { u64 offset; u32 samples; u32 desc; };
  std::vector<Chunk> chunks;
  chunks.reserve(fixed ? ss.size() : ss.size() / 4 + 1);
  u64 next = ~u64(0);
  for (size_t i = 0; i < ss.size(); ++i) {
    const MOVIE_SAMPLE& s = ss[i];
    const u32 c = SamplesIn(s, fixed);
    // Guards the division: an empty record of fixed-size sound holds no samples and adds no time.
    if (c) {
      const u32 delta = s.duration / c;
      add(c - 1, delta);
      // The last sample takes what the division leaves over, so the record's total stays exact: a
      // duration of 1000 over 3 samples gives 333, 333 and 334.
      add(1, s.duration - delta * (c - 1));
    }
    offsets |= s.displayOffset != 0;
    negative |= s.displayOffset < 0;
    notSync |= (s.flags & MOVIE_SAMPLE_NOT_SYNC) != 0;
    partial |= (s.flags & MOVIE_SAMPLE_NOT_SYNC) && (s.flags & MOVIE_SAMPLE_PARTIAL_SYNC);
    leaves |= (s.flags & MOVIE_SAMPLE_NOT_DEPENDED_ON) != 0;
    const u64 at = offsetOf(i);
    if (fixed) {
      chunks.push_back({at, c, s.descIndex});
      continue;
    }
    if (!chunks.empty() && at == next && chunks.back().desc == s.descIndex) ++chunks.back().samples;
    else chunks.push_back({at, 1, s.descIndex});
    // Where the next sample must start to join this chunk. A gap, a jump to another place or a new
    // description starts a new one.
    next = at + s.size;
  }
  {
    const size_t a = o.Full(FOURCC("stts"), 0, 0);
    o.U32(u32(runs.size()));
    for (auto& [c, d] : runs) { o.U32(c); o.U32(d); }
    o.Close(a);
  }
  if (offsets) {
    std::vector<std::pair<u32, i32>> runs;
    for (const MOVIE_SAMPLE& s : ss) {
      const u32 c = SamplesIn(s, fixed);
      if (!runs.empty() && runs.back().second == s.displayOffset) runs.back().first += c;
      else runs.push_back({c, s.displayOffset});
    }
    // Version 1 marks the offsets as signed and is used only when one is negative. The table is
    // left out altogether when all offsets are 0.
    const size_t a = o.Full(FOURCC("ctts"), negative ? 1 : 0, 0);
    o.U32(u32(runs.size()));
    for (auto& [c, d] : runs) { o.U32(c); o.U32(u32(d)); }
    o.Close(a);
  }
  {
    const size_t a = o.Full(FOURCC("stsc"), 0, 0);
    // The number of entries is known only after equal neighbours are merged, so its place is kept
    // and patched below.
    const size_t countAt = o.b.size();
    o.U32(0);
    u32 n = 0, lastPer = 0, lastDesc = 0;
    for (size_t c = 0; c < chunks.size(); ++c) {
      // An entry holds until the next one begins, so only changes are written. Chunks of 4, 4 and
      // 2 samples with description 1 give (1, 4, 1) and (3, 2, 1). The test of n makes sure the
      // first chunk gets an entry.
      if (n && chunks[c].samples == lastPer && chunks[c].desc == lastDesc) continue;
      o.U32(u32(c + 1));
      o.U32(chunks[c].samples);
      o.U32(chunks[c].desc);
      lastPer = chunks[c].samples;
      lastDesc = chunks[c].desc;
      ++n;
    }
    o.b[countAt] = u8(n >> 24); o.b[countAt + 1] = u8(n >> 16); o.b[countAt + 2] = u8(n >> 8); o.b[countAt + 3] = u8(n);
    o.Close(a);
  }
  {
    const size_t a = o.Full(FOURCC("stsz"), 0, 0);
    // A size other than 0 in the header stands for all samples and no table follows; the 0 written
    // in the other branch announces one size for each sample.
    if (fixed) {
      u64 total = 0;
      for (const MOVIE_SAMPLE& s : ss) total += SamplesIn(s, fixed);
      o.U32(fixed);
      o.U32(u32(total));
    } else {
      o.U32(0);
      o.U32(u32(ss.size()));
      u8* p = o.Grow(4 * ss.size());
      for (const MOVIE_SAMPLE& s : ss) p = Buf::Put32(p, s.size);
    }
    o.Close(a);
  }
  {
    bool wide = false;
    // One offset beyond 32 bits is enough to move the whole table to 64-bit entries, since a table
    // has a single entry width.
    for (const Chunk& c : chunks) wide |= !Fits32(c.offset);
    const size_t a = o.Full(wide ? FOURCC("co64") : FOURCC("stco"), 0, 0);
    o.U32(u32(chunks.size()));
    u8* p = o.Grow((wide ? 8 : 4) * chunks.size());
    for (const Chunk& c : chunks) {
      if (wide) p = Buf::Put32(p, u32(c.offset >> 32));
      p = Buf::Put32(p, u32(c.offset));
    }
    o.Close(a);
  }
  // Sync samples, partial sync samples (open-GOP I-frames, where decoding
  // may start), and which samples no other depends on.
  const auto numbers = [&](OSTYPE type, auto&& chosen) {
    const size_t a = o.Full(type, 0, 0);
    const size_t countAt = o.b.size();
    o.U32(0);
    u32 n = 0, number = 1;
    // Sample numbers start at 1 and move on by all the samples a record holds, so a chosen record
    // is listed by its first sample.
    for (const MOVIE_SAMPLE& s : ss) {
      if (chosen(s.flags)) { o.U32(number); ++n; }
      number += SamplesIn(s, fixed);
    }
    o.b[countAt] = u8(n >> 24); o.b[countAt + 1] = u8(n >> 16); o.b[countAt + 2] = u8(n >> 8); o.b[countAt + 3] = u8(n);
    o.Close(a);
  };
  // A missing 'stss' means that every sample is a sync sample, so the table is written only when
  // some sample is not.
  if (notSync) numbers(FOURCC("stss"), [](u32 f) { return !(f & MOVIE_SAMPLE_NOT_SYNC); });
  if (partial)
    numbers(FOURCC("stps"), [](u32 f) { return (f & MOVIE_SAMPLE_NOT_SYNC) && (f & MOVIE_SAMPLE_PARTIAL_SYNC); });
  if (leaves) {
    const size_t a = o.Full(FOURCC("sdtp"), 0, 0);
    for (const MOVIE_SAMPLE& s : ss) {
      // Bits 2 and 3 tell whether others depend on the sample: 0x08 says none do, 0x04 that some
      // do, and 0 leaves it open, as for sync samples without the flag. Each sample gets one byte.
      const u8 v = (s.flags & MOVIE_SAMPLE_NOT_DEPENDED_ON) ? 0x08 : (s.flags & MOVIE_SAMPLE_NOT_SYNC) ? 0x04 : 0;
      o.b.insert(o.b.end(), SamplesIn(s, fixed), v);
    }
    o.Close(a);
  }
  o.Close(stbl);
}

void WriteUserData(Buf& o, const std::vector<MOVIE_USER_DATA>& items) {
  if (items.empty()) return;
  const size_t a = o.Open(FOURCC("udta"));
  for (const MOVIE_USER_DATA& u : items) {
    const size_t i = o.Open(u.type);
    o.Bytes(u.data.data(), u.data.size());
    o.Close(i);
  }
  o.Close(a);
}

// The id is the final one chosen by WriteMoov, and a timecodeId of 0 means the movie has no
// timecode track. Durations in the track header and the edits are in the movie's time scale, those
// in the media header in the media's own.
void WriteTrack(Buf& o, const MOVIE_MODEL& m, const MOVIE_TRACK& t, u32 id, u32 timecodeId, const TrackPlan& tp,
                const std::string& target, u64 now) {
  const MOVIE_MEDIA& media = t.media;
  const size_t trak = o.Open(FOURCC("trak"));
  const u64 duration = TrackDuration(m, t);
  {
    // Version 1 widens times and durations together to 64 bits, so one value that does not fit
    // moves them all. The flag bits 2 and 4 mark the track as used in the movie and in its
    // preview.
    const bool v1 = !Fits32(duration) || !Fits32(now);
    const size_t a = o.Full(FOURCC("tkhd"), v1 ? 1 : 0, (t.enabled ? 1u : 0u) | 2u | 4u);
    if (v1) { o.U64(now); o.U64(now); } else { o.U32(u32(now)); o.U32(u32(now)); }
    o.U32(id);
    o.U32(0);
    if (v1) o.U64(duration); else o.U32(u32(duration));
    o.Zero(8);
    o.U16(u16(t.layer));
    o.U16(u16(t.alternateGroup));
    o.U16(u16(t.volume));
    o.U16(0);
    o.Matrix(t.box.left, t.box.top);
    o.U32(u32(t.box.right - t.box.left) << 16);
    o.U32(u32(t.box.bottom - t.box.top) << 16);
    o.Close(a);
  }
  if (timecodeId && media.handler == FOURCC("vide")) {
    const size_t a = o.Open(FOURCC("tref"));
    const size_t k = o.Open(FOURCC("tmcd"));
    o.U32(timecodeId);
    o.Close(k);
    o.Close(a);
  }
  if (!t.edits.empty()) {
    // A single edit out of the 32-bit range switches the whole list to 64 bits. Media times are
    // tested as signed, so the -1 of an empty edit still fits the short form.
    bool v1 = false;
    for (const MOVIE_EDIT& e : t.edits)
      v1 |= e.duration < 0 || !Fits32(u64(e.duration)) || e.mediaTime < INT32_MIN || e.mediaTime > INT32_MAX;
    const size_t edts = o.Open(FOURCC("edts"));
    const size_t a = o.Full(FOURCC("elst"), v1 ? 1 : 0, 0);
    o.U32(u32(t.edits.size()));
    for (const MOVIE_EDIT& e : t.edits) {
      if (v1) { o.U64(u64(e.duration)); o.U64(u64(e.mediaTime)); }
      else { o.U32(u32(e.duration)); o.U32(u32(i32(e.mediaTime))); }
      o.U32(u32(e.rate));
    }
    o.Close(a);
    o.Close(edts);
  }
  WriteUserData(o, t.userData);
  const size_t mdia = o.Open(FOURCC("mdia"));
  {
    const u64 d = MediaDuration(media);
    const bool v1 = !Fits32(d) || !Fits32(now);
    const size_t a = o.Full(FOURCC("mdhd"), v1 ? 1 : 0, 0);
    if (v1) { o.U64(now); o.U64(now); } else { o.U32(u32(now)); o.U32(u32(now)); }
    o.U32(media.timeScale);
    if (v1) o.U64(d); else o.U32(u32(d));
    o.U16(media.language);
    o.U16(0);
    o.Close(a);
  }
  const auto hdlr = [&](OSTYPE kind, OSTYPE sub) {
    const size_t a = o.Full(FOURCC("hdlr"), 0, 0);
    o.U32(kind);
    o.U32(sub);
    o.Zero(12);  // manufacturer, flags, flags mask
    o.U8(0);     // empty name
    o.Close(a);
  };
  hdlr(FOURCC("mhlr"), media.handler);
  const size_t minf = o.Open(FOURCC("minf"));
  // The media header follows the handler: video and sound have their own, and any other media gets
  // the general one, which holds both graphics mode and balance.
  if (media.handler == FOURCC("vide")) {
    const size_t a = o.Full(FOURCC("vmhd"), 0, 1);
    o.U16(t.graphicsMode);
    for (u16 c : t.opColor) o.U16(c);
    o.Close(a);
  } else if (media.handler == FOURCC("soun")) {
    const size_t a = o.Full(FOURCC("smhd"), 0, 0);
    o.U16(u16(t.balance));
    o.U16(0);
    o.Close(a);
  } else {
    const size_t g = o.Open(FOURCC("gmhd"));
    const size_t a = o.Full(FOURCC("gmin"), 0, 0);
    o.U16(t.graphicsMode);
    for (u16 c : t.opColor) o.U16(c);
    o.U16(u16(t.balance));
    o.U16(0);
    o.Close(a);
    o.Close(g);
  }
  hdlr(FOURCC("dhlr"), FOURCC("alis"));
  {
    const size_t dinf = o.Open(FOURCC("dinf"));
    const size_t dref = o.Full(FOURCC("dref"), 0, 0);
    o.U32(u32(tp.entries.size()));
    for (const EntryPlan& e : tp.entries) {
      if (e.kind == Ref::Held) {
        const size_t a = o.Full(e.held->type, 0, e.held->flags);
        o.Bytes(e.held->data.data(), e.held->data.size());
        o.Close(a);
      } else if (e.kind == Ref::Alias) {
        const size_t a = o.Full(FOURCC("alis"), 0, 0);
        WriteAlias(o, e.file, target);
        o.Close(a);
      } else {
        // Flag 1 with no data says the samples are in the file that holds this movie; the entry is
        // just its 12 header bytes.
        o.Close(o.Full(FOURCC("alis"), 0, 1));
      }
    }
    o.Close(dref);
    o.Close(dinf);
  }
  WriteStbl(o, media, tp);
  o.Close(minf);
  o.Close(mdia);
  o.Close(trak);
}

u64 Now() { return u64(std::time(nullptr)) + kMacEpoch; }

// The movie atom for plans already made.
void WriteMoov(Buf& o, const MOVIE_MODEL& m, const std::vector<TrackPlan>& plans, const std::string& target) {
  const u64 now = Now();
  std::vector<u32> ids(m.tracks.size());
  u32 nextId = 1;
  for (const MOVIE_TRACK& t : m.tracks) nextId = std::max(nextId, t.id + 1);
  // Tracks that have an id keep it, and those with 0 get numbers above the highest in use. Ids 1,
  // 0 and 5 become 1, 6 and 5, and the movie header then gives 7 as the next free id.
  for (size_t i = 0; i < m.tracks.size(); ++i) ids[i] = m.tracks[i].id ? m.tracks[i].id : nextId++;
  u32 timecodeId = 0;
  u64 duration = m.duration;
  for (size_t i = 0; i < m.tracks.size(); ++i) {
    // The first timecode track is the one all video tracks refer to.
    if (!timecodeId && m.tracks[i].media.handler == FOURCC("tmcd")) timecodeId = ids[i];
    if (!m.duration) duration = std::max(duration, TrackDuration(m, m.tracks[i]));
  }
  size_t samples = 0;
  for (const MOVIE_TRACK& t : m.tracks) samples += t.media.samples.size();
  o.b.reserve(o.b.size() + 64 * 1024 + 16 * samples);
  const size_t moov = o.Open(FOURCC("moov"));
  {
    const bool v1 = !Fits32(duration) || !Fits32(now);
    const size_t a = o.Full(FOURCC("mvhd"), v1 ? 1 : 0, 0);
    if (v1) { o.U64(now); o.U64(now); } else { o.U32(u32(now)); o.U32(u32(now)); }
    o.U32(m.timeScale);
    if (v1) o.U64(duration); else o.U32(u32(duration));
    o.U32(u32(m.preferredRate));
    o.U16(u16(m.preferredVolume));
    o.Zero(10);
    o.Matrix(0, 0);
    o.Zero(24);  // preview, poster, selection, current time
    o.U32(nextId);
    o.Close(a);
  }
  for (size_t i = 0; i < m.tracks.size(); ++i) WriteTrack(o, m, m.tracks[i], ids[i], timecodeId, plans[i], target, now);
  WriteUserData(o, m.userData);
  o.Close(moov);
}

bool WriteAll(int fd, u64 at, const void* p, size_t n) {
  const u8* b = static_cast<const u8*>(p);
  while (n) {
    const ssize_t w = ::pwrite(fd, b, n, off_t(at));
    // An interrupted call is repeated and a short write goes on from where it stopped; a write of
    // 0 bytes counts as failure, which keeps the loop from running forever. The file's own
    // position is not moved.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    b += w;
    at += u64(w);
    n -= size_t(w);
  }
  return true;
}

// Plans the tracks, writes an 'mdat' of the copied samples at `at` and then
// the movie atom after it.
i32 WriteAt(MOVIE_MODEL* m, int fd, const std::string& path, u64 at, u32 flags) {
  // The samples must go first: their new offsets are needed for the chunk tables in the movie
  // atom. The first pass over the tracks only adds up sizes, because the 'mdat' header stands
  // before the data.
  Planner planner{m, path, flags, {}};
  std::vector<TrackPlan> plans;
  plans.reserve(m->tracks.size());
  u64 copyBytes = 0;
  for (const MOVIE_TRACK& t : m->tracks) {
    plans.push_back(planner.Plan(t.media));
    TrackPlan& tp = plans.back();
    bool any = false;
    for (const EntryPlan& e : tp.entries) any |= e.copy;
    if (!any) continue;
    for (const MOVIE_SAMPLE& s : t.media.samples)
      if (Copied(t.media, tp, s)) copyBytes += s.size;
  }
  if (copyBytes) {
    // A size of 1 in the short header says that the real size follows in 64 bits, which makes the
    // header 16 bytes instead of 8. Copying 1000 bytes needs the short form with a size of 1008.
    const bool wide = !Fits32(copyBytes + 8);
    u8 h[16];
    const u64 size = copyBytes + (wide ? 16 : 8);
    Buf hb;
    if (wide) { hb.U32(1); hb.U32(FOURCC("mdat")); hb.U64(size); }
    else { hb.U32(u32(size)); hb.U32(FOURCC("mdat")); }
    std::copy(hb.b.begin(), hb.b.end(), h);
    if (!WriteAll(fd, at, h, hb.b.size())) return MOVIE_ERR_FILE;
    u64 pos = at + hb.b.size();
    // Copied in decode time across the tracks, so the file stays interleaved.
    struct Item { f64 time; u32 track; size_t sample; };
    std::vector<Item> order;
    for (size_t ti = 0; ti < m->tracks.size(); ++ti) {
      const MOVIE_MEDIA& media = m->tracks[ti].media;
      TrackPlan& tp = plans[ti];
      bool any = false;
      for (const EntryPlan& e : tp.entries) any |= e.copy;
      if (!any) continue;
      tp.offsets.resize(media.samples.size());
      // Times are compared in seconds because each track has its own time scale; a scale of 0 is
      // taken as 1 to avoid dividing by it.
      const f64 scale = media.timeScale ? f64(media.timeScale) : 1.0;
      for (size_t i = 0; i < media.samples.size(); ++i) {
        // Every sample starts with its present offset, since a track can mix copied and referenced
        // entries and WriteStbl reads all its offsets from this list. The copied ones are replaced
        // below as they are written.
        tp.offsets[i] = media.samples[i].offset;
        if (Copied(media, tp, media.samples[i])) order.push_back({f64(media.samples[i].decodeTime) / scale, u32(ti), i});
      }
    }
    // A stable sort keeps samples of equal time in track order, and in sample order within a
    // track.
    std::stable_sort(order.begin(), order.end(), [](const Item& a, const Item& b) { return a.time < b.time; });
    std::vector<u8> bytes;
    for (const Item& it : order) {
      const i32 err = MOVIE_SAMPLE_READ(m, it.track, it.sample, &bytes);
      if (err != MOVIE_OK) return err;
      if (!WriteAll(fd, pos, bytes.data(), bytes.size())) return MOVIE_ERR_FILE;
      plans[it.track].offsets[it.sample] = pos;
      pos += bytes.size();
    }
    at = pos;
  }
  // The movie atom is built in a buffer kept by the thread: saves of long
  // movies then reuse its pages instead of faulting in new ones each time.
  thread_local Buf o;
  o.b.clear();
  WriteMoov(o, *m, plans, path);
  if (!Fits32(o.b.size())) return MOVIE_ERR_PARAM;
  if (!WriteAll(fd, at, o.b.data(), o.b.size())) return MOVIE_ERR_FILE;
  return MOVIE_OK;
}

u64 Be(const u8* p, int n) {
  u64 v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::vector<u8> MOVIE_ALIAS_WRITE(const std::string& file, const std::string& fromFile) {
  // Both paths are made absolute first, so that their folders can be compared element by element
  // below.
  const std::string target = Absolute(file), from = Absolute(fromFile);
  // The volume holding the file: its mount point and name.
  std::string mount = "/", volume = "Root";
  std::int16_t vol = 0;
  std::uint32_t dir = 0;
  std::string name8;
  if (pfs::SplitPath(target, &vol, &dir, &name8) == 0) {
    pfs::Volume v;
    if (pfs::VolumeByRef(vol, &v) == 0) {
      mount = v.mount;
      volume = v.name;
    }
  } else {
    dir = 0;
  }
  if (name8.empty()) name8 = pfs::NameFromHost(NameOf(target));
  std::string inVolume = target;  // from the volume's root, with a leading '/'
  // A file "/media/x/a/b.mov" on a volume mounted at "/media/x" becomes "/a/b.mov"; on the root
  // volume the path stays whole.
  if (mount != "/" && target.compare(0, mount.size(), mount) == 0) inVolume = target.substr(mount.size());
  if (inVolume.empty() || inVolume[0] != '/') inVolume = "/" + inVolume;

  // Levels: up from the movie to the folder both share, down to the file.
  const std::vector<std::string> a = Elements(FolderOf(target)), b = Elements(FolderOf(from));
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  // For "/a/b/f.mov" seen from "/a/c/m.mov" one element is shared, so both levels are 2 - 1 + 1 =
  // 2. Two files in the same folder give 1 and 1.
  const u16 levelsFrom = u16(b.size() - common + 1), levelsTo = u16(a.size() - common + 1);

  const std::vector<std::string> parts = Elements(inVolume);
  std::string colon = volume;
  for (const std::string& p : parts) colon += ":" + pfs::NameFromHost(p);
  // A file directly in the volume's root has the volume itself as its parent.
  const std::string parent = parts.size() > 1 ? pfs::NameFromHost(parts[parts.size() - 2]) : volume;

  Buf o;
  o.U32(0);  // creator's type
  o.U16(0);  // length, below
  o.U16(2);
  o.U16(0);  // a file
  const auto pstr = [&](const std::string& s, size_t field) {
    // The field always takes exactly its given size: a length byte, the text cut to fit, then
    // zeros. "Disk" in a field of 28 is the byte 4, four letters and 23 zeros. The fields after it
    // depend on this fixed layout.
    const size_t n = std::min(s.size(), field - 1);
    o.U8(u32(n));
    o.Bytes(s.data(), n);
    o.Zero(field - 1 - n);
  };
  pstr(volume, 28);
  o.U32(0);       // volume date
  o.U16(0x482B);  // volume signature
  o.U16(0);       // drive type
  o.U32(dir);
  pstr(name8, 64);
  o.U32(0);  // file number
  o.U32(0);  // file date
  o.U32(0);  // type
  o.U32(0);  // creator
  o.U16(levelsFrom);
  o.U16(levelsTo);
  o.U32(0);  // volume attributes
  o.U16(0);  // file-system id
  o.Zero(10);
  const auto tag = [&](i16 t, const std::string& s) {
    const size_t n = std::min<size_t>(s.size(), 0xFFFF);
    o.U16(u16(t));
    // The length leaves out the padding byte that brings odd data to an even size.
    o.U16(u32(n));
    o.Bytes(s.data(), n);
    if (n & 1) o.U8(0);
  };
  tag(0, parent);
  tag(2, colon);
  tag(18, inVolume);
  // The tag 0xFFFF with length 0 ends the list.
  o.U16(0xFFFF);
  o.U16(0);
  // The record's length counts the whole record and goes into the two bytes kept for it after the
  // first field; it is capped at what 16 bits hold.
  const u32 length = u32(std::min<size_t>(o.b.size(), 0xFFFF));
  o.b[4] = u8(length >> 8);
  o.b[5] = u8(length);
  return o.b;
}

std::vector<std::string> MOVIE_WRITE_SAMPLE_FILES(const MOVIE_MODEL* m) {
  std::vector<std::string> out;
  if (!m) return out;
  for (const MOVIE_TRACK& t : m->tracks) {
    const MOVIE_MEDIA& media = t.media;
    if (media.samples.empty()) continue;
    if (media.dataRefs.empty() && !m->path.empty()) out.push_back(m->path);
    // Entries are listed whether or not a sample uses them, but only for tracks that have samples.
    // Memory entries name no file and are passed over; the sort below brings equal paths together
    // so that each is given once.
    for (const MOVIE_DATAREF_ENTRY& d : media.dataRefs) {
      if (d.type == FOURCC("hndl") || d.type == FOURCC("ptr ")) continue;
      const std::string file = (d.flags & 1) ? m->path : d.path;
      if (!file.empty()) out.push_back(file);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

i32 MOVIE_WRITE_MOOV(const MOVIE_MODEL* m, const std::string& targetPath, std::vector<u8>* out) {
  if (!m || !out) return MOVIE_ERR_PARAM;
  Planner planner{m, targetPath, 0, {}};
  std::vector<TrackPlan> plans;
  for (const MOVIE_TRACK& t : m->tracks) {
    plans.push_back(planner.Plan(t.media));
    for (EntryPlan& e : plans.back().entries)
      if (e.copy) e = EntryPlan{};  // memory samples stay at their offsets
  }
  Buf o;
  // Borrows the caller's storage so that repeated calls can reuse its capacity; whatever it held
  // is discarded.
  o.b.swap(*out);
  o.b.clear();
  WriteMoov(o, *m, plans, targetPath);
  out->swap(o.b);
  return MOVIE_OK;
}

i32 MOVIE_WRITE_FILE(MOVIE_MODEL* m, const std::string& path, u32 flags) {
  if (!m || path.empty()) return MOVIE_ERR_PARAM;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return MOVIE_ERR_FILE;
  Buf ftyp;
  const size_t a = ftyp.Open(FOURCC("ftyp"));
  ftyp.U32(FOURCC("qt  "));
  ftyp.U32(0x200);
  ftyp.U32(FOURCC("qt  "));
  ftyp.Close(a);
  i32 err = WriteAll(fd, 0, ftyp.b.data(), ftyp.b.size()) ? MOVIE_OK : MOVIE_ERR_FILE;
  if (err == MOVIE_OK) err = WriteAt(m, fd, path, ftyp.b.size(), flags);
  // Closing may change errno, so the value left by a failed write is put back for the caller.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return err;
}

// Works on a file the caller has open, and leaves it open. Everything from the given place on is
// cut off, older movie atoms before it are retired, and the new data and movie atom are appended
// there.
i32 MOVIE_WRITE_STORAGE(MOVIE_MODEL* m, int fd, const std::string& path, u64 at, u32 flags) {
  if (!m || fd < 0) return MOVIE_ERR_PARAM;
  struct stat st{};
  if (::fstat(fd, &st) != 0) return MOVIE_ERR_FILE;
  const u64 size = u64(st.st_size);
  if (at > size) at = size;
  if (at < size && ::ftruncate(fd, off_t(at)) != 0) return MOVIE_ERR_FILE;
  // The movies already there become free space.
  for (u64 pos = 0; pos + 8 <= at;) {
    u8 h[16];
    if (!MovieReadAt(fd, pos, h, 8)) break;
    u64 n = Be(h, 4);
    const OSTYPE type = OSTYPE(Be(h + 4, 4));
    if (n == 1) {
      if (pos + 16 > at || !MovieReadAt(fd, pos + 8, h + 8, 8)) break;
      n = Be(h + 8, 8);
    } else if (n == 0) {
      n = at - pos;
    }
    // Ends the walk at a size that cannot be right: below 8 it would not get past the header, and
    // beyond the rest it would leave the range. Comparing with what remains avoids an overflow of
    // the sum.
    if (n < 8 || n > at - pos) break;
    if (type == FOURCC("moov")) {
      const u8 free[4] = {'f', 'r', 'e', 'e'};
      // Only the four type bytes change, so the atom keeps its size and all sample offsets in the
      // file stay valid.
      if (!WriteAll(fd, pos + 4, free, 4)) return MOVIE_ERR_FILE;
    }
    pos += n;
  }
  return WriteAt(m, fd, path, at, flags);
}
