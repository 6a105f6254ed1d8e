// Line-21 caption byte pairs through a decoder with every buffer and message
// on. The first input byte picks the options (bit 0 code texts, bit 1 word
// messages, bit 2 line messages); then records of five bytes: the field-1
// pair, the field-2 pair, the valid bits. Texts the hook is given are read
// whole; the cursor, the roll-up depth and the raw buffer stay within their
// bounds; every displayed row reads back as text.
#include <cstdlib>
#include <vector>

#include "core/core/core.h"
#include "fuzz_support.h"
#include "routing/cc/cc.h"

namespace {

u32 Hook(u32, u32 message, void* data, u32, uintptr_t) {
  if (message == CC_MSG_WORD || message == CC_MSG_LINE) {
    const u8* text = static_cast<const u8*>(data);
    if (!text) std::abort();
    volatile u8 sum = 0;
    for (u32 i = 0; i <= text[0]; ++i) sum = u8(sum + text[i]);
  } else if (message == CC_MSG_ACTIVE && !data) {
    std::abort();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  fuzz::Core();
  if (size < 1 || size > 8192) return 0;
  u32 options = CC_OPT_RAW_BUFFER | CC_OPT_TEXT_BUFFER | CC_OPT_SCREEN;
  if (data[0] & 1) options |= CC_OPT_CODE_TEXTS;
  if (data[0] & 2) options |= CC_OPT_WORD_MESSAGES;
  if (data[0] & 4) options |= CC_OPT_LINE_MESSAGES;
  const u32 id = CC_NEW(options, Hook, 0);
  if (!id) return 0;
  std::vector<MEDIA_CAPTION_RECORD> records;
  for (size_t at = 1; at + 5 <= size; at += 5) {
    MEDIA_CAPTION_RECORD r{};
    r.field1[0] = data[at], r.field1[1] = data[at + 1];
    r.field2[0] = data[at + 2], r.field2[1] = data[at + 3];
    r.valid = data[at + 4] & 3;
    records.push_back(r);
  }
  // Fed in runs of up to 7 records, with a reset when the first byte says.
  for (size_t at = 0; at < records.size(); at += 7) {
    CC_ADD_DATA(id, records.data() + at, u32(std::min<size_t>(7, records.size() - at)));
    if ((data[0] & 8) && at == 14) CC_RESET(id);
  }
  auto* d = new CC_DECODER;
  u32 rawSize = 0, textSize = 0;
  if (!CC_SNAPSHOT(id, d, &rawSize, &textSize)) std::abort();
  if (d->row < 0 || d->row >= CC_ROWS || d->column < 0 || d->column >= CC_COLUMNS) std::abort();
  if (d->rollUp != 0 && (d->rollUp < 2 || d->rollUp > 4)) std::abort();
  if (d->displayed > 1 || d->loading > 1 || rawSize > CC_BUFFER_BOUND) std::abort();
  for (u16 row = 0; row < CC_ROWS; ++row) {
    Str255 text;
    CC_ROW_TEXT(d, row, text);
    if (text[0] > CC_COLUMNS) std::abort();
  }
  std::vector<u8> text(textSize + 1);
  if (CC_GET_TEXT(id, text.data(), u32(text.size())) > textSize) std::abort();
  delete d;
  CC_DISPOSE(id);
  return 0;
}
