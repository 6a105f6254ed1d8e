// The atom parser of the movie model: a 'moov' body into tracks, media and
// sample tables. The body is outside input: every read is bounded by its
// atom, every count by the bytes that hold its entries, every index by its
// table and every sample by the file.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

#include <filesystem>

#include "platform/movie/alias.h"
#include "platform/movie/model_internal.h"

namespace {

// A bounded view of bytes; reads past the end fail the cursor.
struct Cur {
  const u8* p;
  size_t n;
  bool ok = true;
  bool Need(size_t k) {
    if (!ok || k > n) return ok = false;
    return true;
  }
  u8 U8() { if (!Need(1)) return 0; u8 v = p[0]; p += 1; n -= 1; return v; }
  u16 U16() { if (!Need(2)) return 0; u16 v = u16(p[0] << 8 | p[1]); p += 2; n -= 2; return v; }
  u32 U32() {
    if (!Need(4)) return 0;
    u32 v = u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
    p += 4; n -= 4;
    return v;
  }
  u64 U64() { u64 hi = U32(); return hi << 32 | U32(); }
  void Skip(size_t k) { if (Need(k)) { p += k; n -= k; } }
};

// One child atom of a container: its type and body.
struct Atom {
  OSTYPE type;
  const u8* body;
  size_t size;
};

// The children of a container body. False when a child's size runs past the
// container (a size of 0 means "to the end", as at the top level).
bool Children(const u8* p, size_t n, std::vector<Atom>* out) {
  out->clear();
  while (n >= 8) {
    u64 size = u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
    const OSTYPE type = u32(p[4]) << 24 | u32(p[5]) << 16 | u32(p[6]) << 8 | p[7];
    size_t header = 8;
    if (size == 1) {
      if (n < 16) return false;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | p[i];
      header = 16;
    } else if (size == 0) {
      size = n;
    }
    if (size < header || size > n) return false;
    out->push_back({type, p + header, size_t(size - header)});
    p += size;
    n -= size_t(size);
  }
  // QuickTime allows a 32-bit zero terminator at the end of a container.
  return n == 0 || (n == 4 && !p[0] && !p[1] && !p[2] && !p[3]);
}

const Atom* Find(const std::vector<Atom>& atoms, OSTYPE type) {
  for (const Atom& a : atoms)
    if (a.type == type) return &a;
  return nullptr;
}

// The count of a table whose entries of `entry` bytes follow it; 0 entries
// or fewer than the bytes hold fail.
bool Count(Cur& c, size_t entry, u32* count) {
  *count = c.U32();
  if (!c.ok) return false;
  return u64(*count) * entry <= c.n;
}

// The decoder's configuration inside an 'esds' atom: the decoder-specific
// information of its decoder configuration, inside the stream descriptor.
void DecoderInfo(const Atom& esds, std::vector<u8>* out) {
  Cur c{esds.body, esds.size};
  c.U32();  // version, flags
  const auto descriptor = [&](u8* tag) -> u32 {
    *tag = c.U8();
    u32 len = 0;
    for (int i = 0; i < 4; ++i) {
      const u8 b = c.U8();
      len = len << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return c.ok ? len : 0;
  };
  u8 tag = 0;
  descriptor(&tag);
  if (tag == 3) {
    c.Skip(2);  // stream id
    const u8 flags = c.U8();
    if (flags & 0x80) c.Skip(2);
    if (flags & 0x40) c.Skip(c.U8());
    if (flags & 0x20) c.Skip(2);
    descriptor(&tag);
  }
  if (tag != 4) return;
  c.Skip(13);  // object type, stream type, buffer size, bit rates
  const u32 len = descriptor(&tag);
  if (tag == 5 && c.ok && len <= c.n) out->assign(c.p, c.p + len);
}

// The sound description's fields after the entry head: version 0's
// channels, bits and 16.16 rate; version 1's packet sizes; version 2's
// 64-bit float rate, channel count, bits, format flags and packet sizes.
// Uncompressed formats whose sample width is fixed take it from the format,
// since writers leave 16 in the version-0 bits field. Answers the bytes of
// the fixed part, where extensions ('wave', 'chan', 'esds') begin.
size_t SoundFields(Cur body, MOVIE_SAMPLE_DESC* d) {
  Cur s = body;
  const u16 version = s.U16();
  s.Skip(6);
  d->channels = s.U16();
  d->bitsPerSample = s.U16();
  s.Skip(4);
  d->sampleRate = s.U32() / 65536.0;
  d->soundVersion = u8(version <= 2 ? version : 0);
  size_t fixed = 20;
  if (version == 1 && body.n >= 36) {
    d->samplesPerPacket = s.U32();
    s.U32();  // bytes per packet, of one channel
    d->bytesPerFrame = s.U32();
    s.U32();  // bytes per sample
    fixed = 36;
  } else if (version == 2 && body.n >= 56) {
    s.Skip(4);  // size of the struct
    const u64 bits = s.U64();
    f64 rate;
    std::memcpy(&rate, &bits, 8);
    if (std::isfinite(rate) && rate > 0 && rate < 1e9) d->sampleRate = rate;
    d->channels = u16(s.U32());
    s.Skip(4);
    d->bitsPerSample = u16(s.U32());
    d->lpcmFlags = s.U32();
    const u32 bytesPerPacket = s.U32(), framesPerPacket = s.U32();
    d->samplesPerPacket = framesPerPacket;
    d->bytesPerFrame = bytesPerPacket;
    if (d->format == FOURCC("lpcm")) d->littleEndian = (d->lpcmFlags & 2) ? 0 : 1;
    fixed = 56;
  }
  switch (d->format) {
    case FOURCC("in24"): d->bitsPerSample = 24; break;
    case FOURCC("in32"): case FOURCC("fl32"): d->bitsPerSample = 32; break;
    case FOURCC("fl64"): d->bitsPerSample = 64; break;
    default: break;
  }
  // Uncompressed sound: a packet is one sample frame.
  const bool pcm = d->format == FOURCC("twos") || d->format == FOURCC("sowt") || d->format == FOURCC("raw ") ||
                   d->format == FOURCC("in24") || d->format == FOURCC("in32") || d->format == FOURCC("fl32") ||
                   d->format == FOURCC("fl64") || d->format == FOURCC("NONE") || d->format == FOURCC("lpcm");
  if (pcm) {
    const u32 frame = u32(d->channels) * (d->bitsPerSample / 8u);
    if (!d->bytesPerFrame || (d->samplesPerPacket == 1 && d->bytesPerFrame != frame && frame)) d->bytesPerFrame = frame;
    d->samplesPerPacket = 1;
  }
  return fixed;
}

struct Tables {
  std::vector<std::pair<u32, u32>> stts, ctts;  // count, delta/offset
  std::vector<u32> sizes;
  u32 fixedSize = 0, sampleCount = 0;
  std::vector<u32> stss, stps;
  bool hasStss = false, hasCtts = false;
  struct Stsc { u32 firstChunk, perChunk, desc; };
  std::vector<Stsc> stsc;
  std::vector<u64> chunks;
  std::vector<u8> sdtp;
};

bool ReadStbl(const Atom& stbl, MOVIE_MEDIA* media, Tables* t) {
  std::vector<Atom> kids;
  if (!Children(stbl.body, stbl.size, &kids)) return false;
  bool haveSizes = false, haveChunks = false, haveStsc = false, haveStts = false;
  for (const Atom& a : kids) {
    Cur c{a.body, a.size};
    u32 n = 0;
    const u32 vf = c.U32();
    switch (a.type) {
      case FOURCC("stsd"): {
        if (!Count(c, 16, &n)) return false;
        for (u32 i = 0; i < n; ++i) {
          Cur e = c;
          const u32 size = e.U32();
          if (size < 16 || size > c.n) return false;
          MOVIE_SAMPLE_DESC d;
          d.bytes.assign(c.p, c.p + size);
          d.format = e.U32();
          e.Skip(6);
          d.dataRefIndex = e.U16();
          Cur body{e.p, size_t(size - 16)};
          size_t fixed = 0;
          if (media->handler == FOURCC("vide") && body.n >= 70) {
            Cur v = body;
            v.Skip(16);
            d.width = v.U16();
            d.height = v.U16();
            v.Skip(46);
            d.depth = v.U16();
            fixed = 70;
          } else if (media->handler == FOURCC("soun") && body.n >= 20) {
            fixed = SoundFields(body, &d);
          }
          // Extensions after the fixed part: the decoder's configuration and,
          // for sound, an inner 'wave' atom that may hold it.
          if (fixed && fixed <= body.n) {
            std::vector<Atom> ext;
            if (Children(body.p + fixed, body.n - fixed, &ext)) {
              for (const Atom& x : ext) {
                if (x.type == FOURCC("avcC") || x.type == FOURCC("hvcC") || x.type == FOURCC("glbl"))
                  d.codecConfig.assign(x.body, x.body + x.size);
                if (x.type == FOURCC("esds")) DecoderInfo(x, &d.codecConfig);
                if (x.type == FOURCC("enda") && x.size >= 2) d.littleEndian = (x.body[0] | x.body[1]) ? 1 : 0;
                if (x.type == FOURCC("wave")) {
                  std::vector<Atom> inner;
                  if (Children(x.body, x.size, &inner)) {
                    if (const Atom* es = Find(inner, FOURCC("esds"))) DecoderInfo(*es, &d.codecConfig);
                    // 'enda': a 16-bit flag, non-zero when the samples are low byte first.
                    if (const Atom* en = Find(inner, FOURCC("enda")); en && en->size >= 2)
                      d.littleEndian = (en->body[0] | en->body[1]) ? 1 : 0;
                  }
                }
              }
            }
          }
          media->descs.push_back(std::move(d));
          c.Skip(size);
        }
        break;
      }
      case FOURCC("stts"):
      case FOURCC("ctts"): {
        if (!Count(c, 8, &n)) return false;
        auto& v = a.type == FOURCC("stts") ? t->stts : t->ctts;
        v.resize(n);
        for (u32 i = 0; i < n; ++i) v[i] = {c.U32(), c.U32()};
        if (a.type == FOURCC("stts")) haveStts = true;
        else t->hasCtts = n > 0;
        (void)vf;
        break;
      }
      case FOURCC("stss"): {
        if (!Count(c, 4, &n)) return false;
        t->stss.resize(n);
        for (u32 i = 0; i < n; ++i) t->stss[i] = c.U32();
        t->hasStss = true;
        break;
      }
      case FOURCC("stps"): {
        if (!Count(c, 4, &n)) return false;
        t->stps.resize(n);
        for (u32 i = 0; i < n; ++i) t->stps[i] = c.U32();
        break;
      }
      case FOURCC("stsz"): {
        t->fixedSize = c.U32();
        if (t->fixedSize) {
          t->sampleCount = c.U32();
        } else {
          if (!Count(c, 4, &n)) return false;
          t->sampleCount = n;
          t->sizes.resize(n);
          for (u32 i = 0; i < n; ++i) t->sizes[i] = c.U32();
        }
        haveSizes = true;
        break;
      }
      case FOURCC("stsc"): {
        if (!Count(c, 12, &n)) return false;
        t->stsc.resize(n);
        for (u32 i = 0; i < n; ++i) t->stsc[i] = {c.U32(), c.U32(), c.U32()};
        haveStsc = true;
        break;
      }
      case FOURCC("stco"):
      case FOURCC("co64"): {
        const size_t w = a.type == FOURCC("stco") ? 4 : 8;
        if (!Count(c, w, &n)) return false;
        t->chunks.resize(n);
        for (u32 i = 0; i < n; ++i) t->chunks[i] = w == 4 ? c.U32() : c.U64();
        haveChunks = true;
        break;
      }
      case FOURCC("sdtp"):
        t->sdtp.assign(c.p, c.p + c.n);
        break;
      default:
        break;
    }
    if (!c.ok) return false;
  }
  // A media without samples may lack its tables; one with some needs them all.
  if (!haveSizes && !haveChunks) return true;
  return haveSizes && haveChunks && haveStsc && haveStts;
}

// Builds the sample records from the tables, checking them against one
// another and the file.
bool BuildSamples(Tables& t, u64 movieFileSize, MOVIE_MEDIA* media) {
  const u64 n = t.sampleCount;
  if (n == 0) return true;
  if (media->descs.empty()) return false;  // samples no description tells how to read
  // Each description's samples lie in the file of its data reference: the
  // movie's own, or a referenced file (its size as it is now; one that
  // cannot be found is checked when its samples are read).
  std::vector<u64> limits(media->descs.size(), movieFileSize);
  for (size_t i = 0; i < media->descs.size(); ++i) {
    const u16 ref = media->descs[i].dataRefIndex;
    if (media->dataRefs.empty() || ref == 0 || ref > media->dataRefs.size()) continue;
    const MOVIE_DATAREF_ENTRY& d = media->dataRefs[ref - 1];
    if (d.flags & 1) continue;
    struct stat st {};
    limits[i] = !d.path.empty() && ::stat(d.path.c_str(), &st) == 0 ? u64(st.st_size) : UINT64_MAX;
  }
  const u64 fileSize = *std::max_element(limits.begin(), limits.end());
  // A fixed size cannot hold more samples than the files have bytes for.
  if (t.fixedSize && n > fileSize / t.fixedSize) return false;
  const bool grouped = t.fixedSize && media->handler == FOURCC("soun");
  // Times: stts must cover exactly the sample count.
  u64 covered = 0;
  for (auto& [count, delta] : t.stts) covered += count;
  if (covered != n) return false;
  if (t.hasCtts) {
    u64 c = 0;
    for (auto& [count, off] : t.ctts) c += count;
    if (c != n) return false;
  }
  for (u32 s : t.stss)
    if (s == 0 || s > n) return false;
  for (u32 s : t.stps)
    if (s == 0 || s > n) return false;
  // stsc: first chunks from 1, increasing, within the chunk table; valid
  // description indexes; the samples they give equal the sample count.
  const u64 chunks = t.chunks.size();
  u64 perStsc = 0;
  for (size_t i = 0; i < t.stsc.size(); ++i) {
    const auto& e = t.stsc[i];
    if (e.firstChunk == 0 || e.firstChunk > chunks) return false;
    if (i && e.firstChunk <= t.stsc[i - 1].firstChunk) return false;
    if (e.desc == 0 || e.desc > media->descs.size()) return false;
    const u64 end = i + 1 < t.stsc.size() ? t.stsc[i + 1].firstChunk : chunks + 1;
    perStsc += (end - e.firstChunk) * u64(e.perChunk);
    if (perStsc > n) return false;
  }
  if (perStsc != n) return false;
  if (!grouped) media->samples.reserve(size_t(n));

  // Sync flags: no stss means every sample is sync.
  std::vector<u8> sync;
  // Partial sync samples ('stps', as written for open GOPs) are 2: not
  // sync, but decoding can start at them.
  if (t.hasStss) {
    sync.assign(size_t(n), 0);
    for (u32 s : t.stps) sync[s - 1] = 2;
    for (u32 s : t.stss) sync[s - 1] = 1;
  }
  const u32 syncFlags = t.hasCtts ? u32(MOVIE_SAMPLE_DEPENDS_FLAG) : 0u;

  size_t sttsAt = 0, cttsAt = 0;
  u32 sttsLeft = t.stts.empty() ? 0 : t.stts[0].first, cttsLeft = t.hasCtts ? t.ctts[0].first : 0;
  u64 dts = 0;  // unsigned: a hostile table wraps instead of overflowing
  u64 sample = 0;
  for (size_t e = 0; e < t.stsc.size(); ++e) {
    const u64 first = t.stsc[e].firstChunk;
    const u64 end = e + 1 < t.stsc.size() ? t.stsc[e + 1].firstChunk : chunks + 1;
    const u64 fileSize = limits[t.stsc[e].desc - 1];
    for (u64 chunk = first; chunk < end; ++chunk) {
      u64 at = t.chunks[size_t(chunk - 1)];
      if (grouped) {
        // A chunk of fixed-size sound: one record, its times taken from the
        // time table a run at a time (an hour of sound is 172 million
        // samples in a few thousand chunks).
        const u32 n = t.stsc[e].perChunk;
        if (n == 0) continue;
        // A sample size of 1 counts sample frames, not bytes: the bytes are
        // the description's (a packet of samplesPerPacket frames).
        const MOVIE_SAMPLE_DESC& sd = media->descs[t.stsc[e].desc - 1];
        u64 bytes = u64(n) * t.fixedSize;
        if (t.fixedSize == 1 && sd.bytesPerFrame > 1)
          bytes = sd.samplesPerPacket > 1 ? u64(n / sd.samplesPerPacket) * sd.bytesPerFrame : u64(n) * sd.bytesPerFrame;
        if (bytes > 0xFFFFFFFFu || at > fileSize || bytes > fileSize - at) return false;
        MOVIE_SAMPLE g;
        g.offset = at;
        g.size = u32(bytes);
        g.decodeTime = i64(dts);
        g.descIndex = t.stsc[e].desc;
        g.count = n;
        u64 duration = 0;
        for (u32 left = n; left;) {
          while (sttsLeft == 0) sttsLeft = t.stts[++sttsAt].first;
          const u32 take = std::min(left, sttsLeft);
          duration += u64(take) * t.stts[sttsAt].second;
          sttsLeft -= take;
          left -= take;
        }
        for (u32 left = t.hasCtts ? n : 0; left;) {
          while (cttsLeft == 0) cttsLeft = t.ctts[++cttsAt].first;
          const u32 take = std::min(left, cttsLeft);
          cttsLeft -= take;
          left -= take;
        }
        g.duration = u32(duration);
        media->samples.push_back(g);
        sample += n;
        dts += duration;
        continue;
      }
      for (u32 k = 0; k < t.stsc[e].perChunk; ++k, ++sample) {
        const u32 size = t.fixedSize ? t.fixedSize : t.sizes[size_t(sample)];
        if (at > fileSize || size > fileSize - at) return false;
        while (sttsLeft == 0) sttsLeft = t.stts[++sttsAt].first;
        const u32 delta = t.stts[sttsAt].second;
        --sttsLeft;
        i32 off = 0;
        if (t.hasCtts) {
          while (cttsLeft == 0) cttsLeft = t.ctts[++cttsAt].first;
          off = i32(t.ctts[cttsAt].second);
          --cttsLeft;
        }
        {
          MOVIE_SAMPLE s;
          s.offset = at;
          s.size = size;
          s.decodeTime = i64(dts);
          s.duration = delta;
          s.displayOffset = off;
          s.descIndex = t.stsc[e].desc;
          const bool isSync = !t.hasStss || sync[size_t(sample)] == 1;
          if (isSync) {
            s.flags = syncFlags;
          } else {
            // sdtp: bits 3-2 "is depended on": 2 means no sample depends on it.
            const bool leaf = sample < t.sdtp.size() && ((t.sdtp[size_t(sample)] >> 2) & 3) == 2;
            s.flags = leaf ? (MOVIE_SAMPLE_NOT_DEPENDED_ON | MOVIE_SAMPLE_NOT_SYNC)
                           : (MOVIE_SAMPLE_DEPENDS_FLAG | MOVIE_SAMPLE_NOT_SYNC);
            if (sync[size_t(sample)] == 2) s.flags |= MOVIE_SAMPLE_PARTIAL_SYNC;
          }
          media->samples.push_back(s);
        }
        at += size;
        dts += delta;
      }
    }
  }
  return true;
}

bool ReadDref(const Atom& dinf, const std::string& path, MOVIE_MEDIA* media) {
  std::vector<Atom> kids;
  if (!Children(dinf.body, dinf.size, &kids)) return false;
  const Atom* dref = Find(kids, FOURCC("dref"));
  if (!dref) return true;
  Cur c{dref->body, dref->size};
  c.U32();
  u32 n = 0;
  if (!Count(c, 12, &n)) return false;
  for (u32 i = 0; i < n; ++i) {
    Cur e = c;
    const u32 size = e.U32();
    if (size < 12 || size > c.n) return false;
    MOVIE_DATAREF_ENTRY d;
    d.type = e.U32();
    d.flags = e.U32() & 0xFFFFFF;
    d.data.assign(c.p + 12, c.p + size);
    if (d.flags & 1) {
      d.path = path;
    } else if (d.type == FOURCC("alis")) {
      // A reference movie: the samples are in the file the alias names,
      // looked for beside or below the movie as well.
      MOVIE_ALIAS alias;
      std::string found;
      u32 step = 0;
      if (MOVIE_ALIAS_READ(d.data.data(), u32(d.data.size()), &alias) &&
          MOVIE_ALIAS_RESOLVE(alias, std::filesystem::path(path).parent_path().string(), &found, &step))
        d.path = found;
    }
    media->dataRefs.push_back(std::move(d));
    c.Skip(size);
  }
  return true;
}

void ReadUserData(const Atom& udta, std::vector<MOVIE_USER_DATA>* out) {
  std::vector<Atom> kids;
  Children(udta.body, udta.size, &kids);  // a broken tail only loses the items after it
  for (const Atom& a : kids) out->push_back({a.type, std::vector<u8>(a.body, a.body + a.size)});
}

// Channel labels of a 'chan' atom: its channel descriptions' labels.
void ReadChannelLabels(const u8* p, size_t n, std::vector<u32>* out) {
  Cur c{p, n};
  c.U32();  // version, flags
  c.U32();  // layout tag
  c.U32();  // bitmap
  u32 count = 0;
  if (!Count(c, 20, &count)) return;
  for (u32 i = 0; i < count; ++i) {
    out->push_back(c.U32());
    c.Skip(16);
  }
}

bool ReadTrack(const Atom& trak, const MOVIE_MODEL& m, u64 fileSize, MOVIE_TRACK* t) {
  std::vector<Atom> kids;
  if (!Children(trak.body, trak.size, &kids)) return false;
  const Atom* tkhd = Find(kids, FOURCC("tkhd"));
  const Atom* mdia = Find(kids, FOURCC("mdia"));
  if (!tkhd || !mdia) return false;
  {
    Cur c{tkhd->body, tkhd->size};
    const u32 vf = c.U32();
    const bool v1 = (vf >> 24) == 1;
    t->enabled = (vf & 1) ? 1 : 0;
    c.Skip(v1 ? 16 : 8);
    t->id = c.U32();
    c.Skip(4);
    t->duration = v1 ? c.U64() : c.U32();
    c.Skip(8);
    t->layer = i16(c.U16());
    t->alternateGroup = i16(c.U16());
    t->volume = i16(c.U16());
    c.Skip(2);
    i32 matrix[9];
    for (i32& v : matrix) v = i32(c.U32());
    const u32 w = c.U32(), h = c.U32();
    if (!c.ok) return false;
    const i32 tx = matrix[6] >> 16, ty = matrix[7] >> 16;
    t->box = {tx, ty, tx + i32(w >> 16), ty + i32(h >> 16)};
  }
  if (const Atom* edts = Find(kids, FOURCC("edts"))) {
    std::vector<Atom> e;
    if (!Children(edts->body, edts->size, &e)) return false;
    if (const Atom* elst = Find(e, FOURCC("elst"))) {
      Cur c{elst->body, elst->size};
      const bool v1 = (c.U32() >> 24) == 1;
      u32 n = 0;
      if (!Count(c, v1 ? 20 : 12, &n)) return false;
      for (u32 i = 0; i < n; ++i) {
        MOVIE_EDIT ed;
        ed.duration = v1 ? i64(c.U64()) : i64(c.U32());
        ed.mediaTime = v1 ? i64(c.U64()) : i64(i32(c.U32()));
        ed.rate = i32(c.U32());
        t->edits.push_back(ed);
      }
    }
  }
  if (const Atom* udta = Find(kids, FOURCC("udta"))) ReadUserData(*udta, &t->userData);

  std::vector<Atom> md;
  if (!Children(mdia->body, mdia->size, &md)) return false;
  MOVIE_MEDIA& media = t->media;
  if (const Atom* mdhd = Find(md, FOURCC("mdhd"))) {
    Cur c{mdhd->body, mdhd->size};
    const bool v1 = (c.U32() >> 24) == 1;
    c.Skip(v1 ? 16 : 8);
    media.timeScale = c.U32();
    media.duration = v1 ? c.U64() : c.U32();
    media.language = c.U16();
    if (!c.ok) return false;
  } else {
    return false;
  }
  if (const Atom* hdlr = Find(md, FOURCC("hdlr"))) {
    Cur c{hdlr->body, hdlr->size};
    c.U32();
    c.U32();  // component type ('mhlr', or 0 in MPEG-4 files)
    media.handler = c.U32();
    if (!c.ok) return false;
  }
  const Atom* minf = Find(md, FOURCC("minf"));
  if (!minf) return media.handler != 0;  // a media without samples
  std::vector<Atom> mi;
  if (!Children(minf->body, minf->size, &mi)) return false;
  if (const Atom* vmhd = Find(mi, FOURCC("vmhd"))) {
    Cur c{vmhd->body, vmhd->size};
    c.U32();
    t->graphicsMode = c.U16();
    for (u16& o : t->opColor) o = c.U16();
  }
  if (const Atom* smhd = Find(mi, FOURCC("smhd"))) {
    Cur c{smhd->body, smhd->size};
    c.U32();
    t->balance = i16(c.U16());
  }
  if (const Atom* dinf = Find(mi, FOURCC("dinf")))
    if (!ReadDref(*dinf, m.path, &media)) return false;
  const Atom* stbl = Find(mi, FOURCC("stbl"));
  if (!stbl) return true;
  Tables tables;
  if (!ReadStbl(*stbl, &media, &tables)) return false;
  for (const MOVIE_SAMPLE_DESC& d : media.descs) {
    if (d.dataRefIndex == 0 || (!media.dataRefs.empty() && d.dataRefIndex > media.dataRefs.size())) return false;
    // Channel labels travel in a 'chan' extension of the sound description.
    if (media.handler == FOURCC("soun") && t->channelLabels.empty() && d.bytes.size() > 36) {
      std::vector<Atom> ext;
      const size_t at = d.bytes.size() > 52 && d.bytes[17] == 1 ? 52 : 36;
      if (at < d.bytes.size() && Children(d.bytes.data() + at, d.bytes.size() - at, &ext))
        if (const Atom* chan = Find(ext, FOURCC("chan"))) ReadChannelLabels(chan->body, chan->size, &t->channelLabels);
    }
  }
  if (t->channelLabels.empty())
    for (const MOVIE_USER_DATA& u : t->userData)
      if (u.type == FOURCC("chan")) ReadChannelLabels(u.data.data(), u.data.size(), &t->channelLabels);
  return BuildSamples(tables, fileSize, &media);
}

}  // namespace

i32 MOVIE_ATOMS_PARSE(const u8* moov, size_t size, u64 fileSize, MOVIE_MODEL* m) {
  if (!m || (!moov && size)) return MOVIE_ERR_PARAM;
  std::vector<Atom> kids;
  if (!Children(moov, size, &kids)) return MOVIE_ERR_BAD_TABLE;
  const Atom* mvhd = Find(kids, FOURCC("mvhd"));
  if (!mvhd) return MOVIE_ERR_BAD_TABLE;
  {
    Cur c{mvhd->body, mvhd->size};
    const bool v1 = (c.U32() >> 24) == 1;
    c.Skip(v1 ? 16 : 8);
    m->timeScale = c.U32();
    m->duration = v1 ? c.U64() : c.U32();
    m->preferredRate = i32(c.U32());
    m->preferredVolume = i16(c.U16());
    c.Skip(10 + 36 + 8);  // reserved, matrix, preview time and duration
    c.Skip(8);            // poster time, selection time
    c.Skip(8);            // selection duration, current time
    if (!c.ok || m->timeScale == 0) return MOVIE_ERR_BAD_TABLE;
  }
  m->segmentStart = -1;
  for (const Atom& a : kids) {
    if (a.type == FOURCC("trak")) {
      MOVIE_TRACK t;
      if (!ReadTrack(a, *m, fileSize, &t)) return MOVIE_ERR_BAD_TABLE;
      m->tracks.push_back(std::move(t));
    } else if (a.type == FOURCC("udta")) {
      ReadUserData(a, &m->userData);
    }
  }
  // An IMX track whose box is its coded picture shows the active picture
  // only: its VBI lines are not drawn.
  for (MOVIE_TRACK& t : m->tracks) {
    if (t.media.handler != FOURCC("vide") || t.media.descs.empty()) continue;
    const MOVIE_SAMPLE_DESC& d = t.media.descs[0];
    const int vbi = MovieVbiLines(d.format, d.height);
    if (vbi && t.box.bottom - t.box.top == d.height) t.box.bottom -= vbi;
  }
  // The natural box: the union of the visual tracks' boxes.
  bool any = false;
  for (const MOVIE_TRACK& t : m->tracks) {
    if (t.box.right <= t.box.left || t.box.bottom <= t.box.top) continue;
    if (!any) m->naturalBox = t.box;
    m->naturalBox.left = std::min(m->naturalBox.left, t.box.left);
    m->naturalBox.top = std::min(m->naturalBox.top, t.box.top);
    m->naturalBox.right = std::max(m->naturalBox.right, t.box.right);
    m->naturalBox.bottom = std::max(m->naturalBox.bottom, t.box.bottom);
    any = true;
  }
  return MOVIE_OK;
}
