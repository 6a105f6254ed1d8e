// Feeds bytes as a received query and as received records through the
// checked converters and the record test. The first byte picks the split:
// the query block first (exactly its bytes on the heap, so a read past it
// shows), then records of a fixed table; with bit 7 set the records are
// read by a description taken from the input as well, which must pass the
// description check first. An accepted query must come back byte for byte
// from a trip to the wire.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/date/date.h"
#include "db/ntm/ntm.h"
#include "db/query/query.h"

namespace ntm_query_fuzz {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Head, number, name, rate, date, slot, flag, related number, sync word.
inline std::vector<u8> FixedTable() {
  struct F {
    u16 type;
    u32 size, id, flags;
  };
  const F fields[] = {{22, 24, NTM_FIELD_ID_NULL, 0},
                      {1, 4, NTM_FOURCC('N', 'U', 'M', 'B'), 0},
                      {11, 256, NTM_FOURCC('N', 'A', 'M', 'E'), NTM_FIELD_CASE},
                      {7, 4, NTM_FOURCC('R', 'A', 'T', 'E'), 0},
                      {19, 8, NTM_FOURCC('W', 'H', 'E', 'N'), 0},
                      {24, sizeof(ZKS), NTM_FOURCC('S', 'L', 'O', 'T'), 0},
                      {16, 1, NTM_FOURCC('F', 'L', 'A', 'G'), 0},
                      {2, 4, NTM_FOURCC('L', 'I', 'N', 'K'), NTM_FIELD_LINK_WORD},
                      {25, 4, NTM_FOURCC('S', 'Y', 'N', 'C'), 0}};
  const u32 n = sizeof fields / sizeof fields[0];
  std::vector<u8> block(sizeof(NTM_TABLE_DESC) + n * sizeof(NTM_FIELD_DESC), 0);
  auto* d = reinterpret_cast<NTM_TABLE_DESC*>(block.data());
  NTM_FIELD_DESC* f = NTM_DESC_FIELDS(d);
  u32 at = 0;
  for (u32 i = 0; i < n; ++i) {
    if (fields[i].flags & NTM_FIELD_LINK_WORD) at += 4;
    f[i].type = fields[i].type;
    f[i].offset = at;
    f[i].size = fields[i].size;
    f[i].fieldId = fields[i].id;
    f[i].flags = fields[i].flags;
    at += fields[i].size + 1;
  }
  d->tableId = NTM_FOURCC('F', 'U', 'Z', 'Z');
  d->fieldCount = u16(n);
  d->recordSize = at;
  return block;
}

// roundTrip: the description's fields do not overlap, so converting back
// restores the bytes (every rule but a hook's is its own inverse).
inline void Records(const NTM_TABLE_DESC* d, const NTM_QUERY* q, const u8* data, size_t size, bool roundTrip) {
  const u32 rs = d->recordSize;
  const size_t count = size / rs;
  if (count == 0) return;
  std::unique_ptr<u8[]> recs(new u8[count * rs]);
  std::memcpy(recs.get(), data, count * rs);
  _NTM_SWIXEL_RECORDS(d, recs.get(), u32(count), 1);
  for (size_t i = 0; q && i < count; ++i) NTM_QUERY_RECORD_FITS(q, d, recs.get() + i * rs);
  _NTM_SWIXEL_RECORDS(d, recs.get(), u32(count), 0);
  if (roundTrip) Check(std::memcmp(recs.get(), data, count * rs) == 0);
}

inline int One(const u8* data, size_t size) {
  if (size < 3) return 0;
  const u8 mode = data[0];
  size_t qsize = (size_t(data[1]) << 8 | data[2]);
  data += 3;
  size -= 3;
  if (qsize > size) qsize = size;
  static const std::vector<u8> fixed = FixedTable();
  const auto* fd = reinterpret_cast<const NTM_TABLE_DESC*>(fixed.data());

  std::unique_ptr<u8[]> qb(new u8[qsize ? qsize : 1]);
  std::memcpy(qb.get(), data, qsize);
  auto* q = reinterpret_cast<NTM_QUERY*>(qb.get());
  const NTM_QUERY* accepted = nullptr;
  if (_NTM_SWIXEL_QUERY(fd, q, 1, u32(qsize))) {
    std::vector<u8> host(qb.get(), qb.get() + qsize);
    Check(_NTM_SWIXEL_QUERY(fd, q, 0, u32(qsize)));
    Check(std::memcmp(qb.get(), data, qsize) == 0);
    Check(_NTM_SWIXEL_QUERY(fd, q, 1, u32(qsize)));
    Check(std::memcmp(qb.get(), host.data(), qsize) == 0);
    // A no-base query keeps the sender's order in its keys: never tested here.
    if (!(q->flags & NTM_QUERY_NO_BASE)) accepted = q;
  }
  data += qsize;
  size -= qsize;

  if (!(mode & 0x80)) {
    Records(fd, accepted, data, size, true);
    return 0;
  }
  // A description from the input: head, descriptors, then records.
  if (size < sizeof(NTM_TABLE_DESC)) return 0;
  NTM_TABLE_DESC head;
  std::memcpy(&head, data, sizeof head);
  _NTM_SWIXEL_DESC(&head);
  const size_t dsize = sizeof head + size_t(head.fieldCount) * sizeof(NTM_FIELD_DESC);
  if (dsize > size) return 0;
  std::unique_ptr<u8[]> db(new u8[dsize]);
  std::memcpy(db.get(), &head, sizeof head);
  auto* d = reinterpret_cast<NTM_TABLE_DESC*>(db.get());
  NTM_FIELD_FROM_WIRE(NTM_DESC_FIELDS(d), data + sizeof head, head.fieldCount, 5);
  if (!NTM_DESC_CHECK(d, u32(dsize))) return 0;
  Records(d, nullptr, data + dsize, size - dsize, false);
  return 0;
}

}  // namespace ntm_query_fuzz

#ifndef NTM_QUERY_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) { return ntm_query_fuzz::One(data, size); }
#endif
