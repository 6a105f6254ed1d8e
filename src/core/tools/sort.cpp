// Callback-driven quicksort and binary searches over row arrays.
#include "core/mem/mem.h"
#include "core/tools/tools.h"

namespace {

struct Sorter {
  QSORT_COMPARE compare;
  QSORT_SWAP swap;
  void* data;

  // Partition around the middle item, following the pivot's item through the
  // swaps; recurse into the left part and loop over the right one.
  void Sort(i32 lo, i32 hi) {
    while (lo < hi) {
      i32 m = lo + (hi - lo) / 2;
      i32 i = lo, j = hi;
      // Both scans stop at the pivot, so it is never compared with itself, and items equal to it
      // stop them too.
      do {
        while (i <= hi && i != m && compare(i, m, data) < 0) ++i;
        while (j != m && compare(j, m, data) > 0) --j;
        if (i > j) break;
        if (i != j && compare(i, j, data) != 0) {
          swap(i, j, data);
          // The callbacks know positions only, so m must follow the item. For 3, 1, 2 the pivot 1
          // is at position 1; swapping positions 0 and 1 puts it at 0, and later compares must use
          // that place.
          if (m == j) {
            m = i;
          } else if (m == i) {
            m = j;
          }
        }
        ++i;
        --j;
      } while (i <= j);
      if (j > lo) Sort(lo, j);
      lo = i;
    }
  }
};

template <class Compare>
u8 Search(u32* index, u32 count, const u8* rows, u32 rowSize, Compare compare) {
  u32 start = *index;
  // Nothing can be searched, so the insert position becomes the row count, or 0 without rows.
  if (!rows || count < start) {
    *index = rows ? count : 0;
    return 0;
  }
  // Signed 64-bit bounds let hi become -1 for an empty array and keep lo + hi from overflowing.
  i64 lo = start, hi = i64(count) - 1;
  while (lo <= hi) {
    i64 mid = (lo + hi) / 2;
    i16 c = compare(rows + u64(mid) * rowSize);
    // Any of several equal rows may be hit first, so step back to the first one, but not below the
    // caller's start.
    if (c == 0) {
      while (mid > i64(start) && compare(rows + u64(mid - 1) * rowSize) == 0) --mid;
      *index = u32(mid);
      return 1;
    }
    // A negative result puts the key before the row. For rows 10, 20, 30 and key 25, lo moves to
    // 2, then hi to 1, and lo is the insert position 2.
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  *index = u32(lo);
  return 0;
}

}  // namespace

void QSORT(i32 first, i32 end, QSORT_COMPARE compare, QSORT_SWAP swap, void* data) {
  if (end <= 1 || end - 1 <= first || !compare || !swap) return;
  Sorter{compare, swap, data}.Sort(first, end - 1);
}

u8 BSEARCH(const void* key, u32* index, const void* rows, u32 rowSize, BSEARCH_COMPARE compare) {
  if (!index || !compare || rowSize == 0) return 0;
  return Search(index, MEM_DB_OBJCOUNT(rows, rowSize), static_cast<const u8*>(rows), rowSize,
                [&](const u8* row) { return compare(key, row); });
}

u8 BSEARCH_EXEXTENDED(const void* key, u32* index, const void* rows, u32 rowSize, BSEARCH_COMPARE_EX compare,
                      void* a, void* b, u32 count) {
  if (!index || !compare || rowSize == 0) return 0;
  // A plain array needs a count above 0, because 0 makes MEM_DB_OBJCOUNT measure rows as a pointer
  // block.
  if (count == 0) count = MEM_DB_OBJCOUNT(rows, rowSize);
  return Search(index, count, static_cast<const u8*>(rows), rowSize,
                [&](const u8* row) { return compare(key, row, a, b); });
}
