// The kind table, and the kinds that are described by their name alone.
#include "media/dff/dff_kind.h"

// 'WAVE' and 'TPIC': the description's format is the kind and its sample
// count 1 (no opened function); no sample reads; written as plain streams.
const DFF_KIND_ROW gDFF_ROW_WAVE = {.code = FOURCC("WAVE"), .flags = DFF_ROW_READS};
const DFF_KIND_ROW gDFF_ROW_TPIC = {.code = FOURCC("TPIC"), .flags = DFF_ROW_READS};

namespace {

// Searched in order; the first row that matches wins. Wrapper sets match
// 0xFF000000 under the mask 0xFF000000.
const DFF_KIND_ROW* const kRows[] = {
    &gDFF_ROW_AIFF,
    &gDFF_ROW_WAVE,
    &gDFF_ROW_TPIC,
    &gDFF_ROW_MOOV, &gDFF_ROW_MPA, &gDFF_ROW_MPV, &gDFF_ROW_MPG, &gDFF_ROW_VOB,
    &gDFF_ROW_DV, &gDFF_ROW_LDV, &gDFF_ROW_AVI,
    &gDFF_ROW_WRAPPER,
};

}  // namespace

const DFF_KIND_ROW* _DFF_FIND_ROW(OSTYPE kind) {
  for (const DFF_KIND_ROW* row : kRows)
    if ((kind & row->mask) == row->code) return row;
  return nullptr;
}
