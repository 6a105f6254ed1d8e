// Small table descriptions for the database tests: fields are laid one
// after another, each value followed by its set flag byte.
#pragma once

#include <cstring>
#include <vector>

#include "db/ntm/ntm.h"

namespace dbtest {

constexpr u32 Id(const char (&s)[5]) { return NTM_FOURCC(s[0], s[1], s[2], s[3]); }

class Table {
 public:
  explicit Table(u32 tableId = Id("TEST")) {
    block_.resize(sizeof(NTM_TABLE_DESC));
    Head().tableId = tableId;
    Add(NTM_TYPE_RECORD, 24, NTM_FIELD_ID_NULL);
  }
  // Appends a field and returns its offset. linkWord: flag 0x800000 with the
  // 4 bytes before the value reserved.
  u32 Add(u16 type, u32 size, u32 fieldId, u32 flags = 0) {
    if (flags & NTM_FIELD_LINK_WORD) next_ += 4;
    NTM_FIELD_DESC f{};
    f.type = type;
    f.offset = next_;
    f.size = size;
    f.flags = flags;
    f.fieldId = fieldId;
    u32 at = u32(block_.size());
    block_.resize(at + sizeof f);
    std::memcpy(block_.data() + at, &f, sizeof f);
    next_ += size + 1;
    Head().fieldCount++;
    Head().recordSize = next_;
    return f.offset;
  }
  NTM_TABLE_DESC* Desc() { return &Head(); }
  NTM_FIELD_DESC* Field(u32 i) { return NTM_DESC_FIELDS(&Head()) + i; }
  u32 RecordSize() { return Head().recordSize; }
  u32 Bytes() const { return u32(block_.size()); }
  std::vector<u8> Record() { return std::vector<u8>(RecordSize(), 0); }

 private:
  NTM_TABLE_DESC& Head() { return *reinterpret_cast<NTM_TABLE_DESC*>(block_.data()); }
  std::vector<u8> block_;
  u32 next_ = 0;
};

inline void PutStr(u8* at, const char* s) {
  at[0] = u8(std::strlen(s));
  std::memcpy(at + 1, s, at[0]);
}
inline void Put32(u8* at, u32 v) { std::memcpy(at, &v, 4); }
inline u32 Get32(const u8* at) {
  u32 v;
  std::memcpy(&v, at, 4);
  return v;
}

}  // namespace dbtest
