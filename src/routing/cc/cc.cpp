// The caption decoder: pairs, characters, control codes and the screen
// memories. Drawing is in cc_draw.cpp.
#include "routing/cc/cc.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/num/num.h"
#include "core/str/str.h"
#include "routing/cc/internal.h"

// Turns caption byte pairs into cells of two screen memories, a text buffer and hook messages.
// CC_ADD_DATA enters a decoder by its id and passes each record down to pairs, which become either
// a control code or one or two characters. Codes move the cursor and choose the memory written to;
// characters land at the cursor. The list lock is taken before a decoder's own lock, and a hook
// runs inside the latter, so a hook that took the list lock would reverse that order and could
// deadlock.
CC_DECODER* gCC = nullptr;
// Counted up under the list lock before use, so the first id is 1 and 0 stays free to mean no
// decoder.
u32 gCC_IDs = 0;

namespace {

constexpr u32 kBufferSize = 8192, kBufferStep = 4096;

// Guards the list: finding, linking and unlinking decoders. Made at the
// first CC_NEW, which runs on the main thread before any other call.
ZK_CRITSECT gCC_LIST_CS = 0;

// The code tells which append failed: -1 raw pair, -2 character, -3 code text, -4 line end.
void Report(const char* sentence, i32 code) {
  Str255 module{};
  STR_C2P(sentence, module);
  ZK_CORE_MESSAGE(module, code, PStr(""), PStr("CC"), 0, 0);
}

// Appends bytes to a buffer and keeps it within the bound. The text buffer
// drops only bytes before its mark, since lines are read from the mark on.
u8 Append(CC_DECODER* d, MEM_BUF* buf, const void* bytes, u32 count) {
  if (!MEM_BUF_ADD_MEM(buf, bytes, count)) return 0;
  const u32 size = MEM_BUF_GET_DATASIZE(buf);
  if (size <= CC_BUFFER_BOUND) return 1;
  // Down to half the bound, so that the bytes are moved once per half bound.
  u32 drop = size - CC_BUFFER_BOUND / 2;
  // At 65537 bytes the raw buffer drops 32769 and keeps 32768. A text buffer whose mark is at 100
  // drops only 100, and the mark moves to 0 with the bytes it points at.
  if (buf == d->text) drop = std::min(drop, d->textMark);
  if (drop && MEM_BUF_DELETE(buf, 0, drop) && buf == d->text) d->textMark -= drop;
  return 1;
}

u8 AppendText(CC_DECODER* d, const std::string& s) {
  return Append(d, d->text, s.data(), u32(s.size()));
}

void Clear(CC_DECODER* d, u8 memory) { std::memset(d->screen[memory], 0, sizeof d->screen[memory]); }

// Until a starting code arrives, characters and cursor moves do not reach the screen.
bool ScreenOn(const CC_DECODER* d) { return (d->options & CC_OPT_SCREEN) && d->active; }

// The length byte is zeroed only after the hook has read the word, and an empty word sends
// nothing, so several spaces in a row give no extra messages.
void SendWord(CC_DECODER* d) {
  if (!d->word[0]) return;
  _CC_SEND_MESSAGE(d, CC_MSG_WORD, d->word);
  d->word[0] = 0;
}

// Two decimal digits (the values are 0 to 99).
std::string TwoDigits(int n) { return std::string{char('0' + n / 10 % 10), char('0' + n % 10)}; }

// A starting code: captioning goes on when it was off.
void Start(CC_DECODER* d) {
  if (d->active) return;
  d->active = 1;
  _CC_SEND_MESSAGE(d, CC_MSG_ACTIVE, &d->active);
}

}  // namespace

// ---- Internal steps -----------------------------------------------------------------

void _CC_SEND_MESSAGE(CC_DECODER* d, u32 message, void* data) {
  if (!d->hook || (d->state & CC_STATE_DISPOSED)) return;
  d->hook(d->id, message, data, 0, d->userWord);
}

// The caller must hold the list lock, since another thread could otherwise unlink a decoder during
// the walk.
CC_DECODER* _CC_FIND_BY_ID(u32 id) {
  if (!id) return nullptr;
  for (CC_DECODER* d = gCC; d; d = d->next)
    if (d->id == id) return (d->state & CC_STATE_DISPOSED) ? nullptr : d;
  return nullptr;
}

// Takes the decoder's lock before letting go of the list lock, so CC_DISPOSE cannot free the
// decoder between finding and entering it. A result that is not null must be given back with
// _CC_LEAVE. Without wait, a busy decoder gives null just as an unknown id does.
CC_DECODER* _CC_ENTER(u32 id, bool wait) {
  if (!gCC_LIST_CS) return nullptr;
  ZK_ASYNC_CRITSECT_ENTER(gCC_LIST_CS);
  CC_DECODER* d = _CC_FIND_BY_ID(id);
  if (d && !(wait ? ZK_ASYNC_CRITSECT_ENTER(d->lock) : ZK_ASYNC_CRITSECT_ENTER_IF_UNLOCKED(d->lock))) d = nullptr;
  ZK_ASYNC_CRITSECT_LEAVE(gCC_LIST_CS);
  return d;
}

void _CC_LEAVE(CC_DECODER* d) { ZK_ASYNC_CRITSECT_LEAVE(d->lock); }

// Needs the list lock held and the decoder linked, because it also takes it off the list. The lock
// may be missing when CC_NEW failed halfway.
void _CC_DISPOSE(CC_DECODER* d) {
  MEM_BUF_DISPOSE(&d->raw);
  MEM_BUF_DISPOSE(&d->text);
  if (d->lock) ZK_ASYNC_CRITSECT_DISPOSE(&d->lock);
  MEM_LLD_DELETE(d, &gCC);
}

void _CC_SCREEN_BUFFER_CLEAR(CC_DECODER* d, u8 memory, i16 row, i16 fromColumn) {
  for (i16 c = fromColumn; c < i16(CC_COLUMNS); ++c) d->screen[memory][row][c] = CC_CELL{};
}

void _CC_SCREEN_BUFFER_MOVE_LINE(CC_DECODER* d, u8 memory, i16 from, i16 to) {
  std::memcpy(d->screen[memory][to], d->screen[memory][from], sizeof d->screen[memory][from]);
}

u8 _CC_ADD_DATA_CHARACTER(CC_DECODER* d, u8 c) {
  d->codeEnded = 0;
  // The line-21 character set differs from ASCII at these codes; 0x2A, for instance, is an
  // accented a and not an asterisk. Values from the special character table are 0 or above 0x7F,
  // so none of them is changed here.
  switch (c) {
    case 0x2A: c = 0xE1; break;
    case 0x5C: c = 0xE9; break;
    case 0x5E: c = 0xED; break;
    case 0x5F: c = 0xF3; break;
    case 0x60: c = 0xFA; break;
    case 0x7B: c = 0xE7; break;
    case 0x7C: c = 0xF7; break;
    case 0x7D: c = 0xD1; break;
    case 0x7E: c = 0xF1; break;
    default: break;
  }
  if (d->options & CC_OPT_WORD_MESSAGES) {
    // Words are collected even while captioning is off, unlike text and screen. Past 255
    // characters the rest of a word is dropped, as the length byte would wrap.
    if (c == ' ' || c == 0) SendWord(d);
    else if (d->word[0] < 255) d->word[++d->word[0]] = c;
  }
  if ((d->options & CC_OPT_TEXT_BUFFER) && d->active && !Append(d, d->text, &c, 1)) {
    Report("Failed to add character to text buffer.", -2);
    return 0;
  }
  if (ScreenOn(d)) {
    d->screen[d->loading][d->row][d->column] = CC_CELL{c, d->attribute};
    // Keeps the column within 0 to 31, which the cell index above depends on.
    if (++d->column >= i16(CC_COLUMNS)) d->column = 0;
  }
  return 1;
}

// n runs from 0 to 15: its upper bits pick the colour, or italics at 7, and its lowest bit is
// underline. For n = 5, 5 / 2 = 2 is blue and the odd bit underlines, giving "BlU". Italics bring
// no colour, so the one in attribute stays.
u8 _CC_ADD_DATA_FORMATTING(u8 n, u8 attribute, bool preamble, std::string* text) {
  static const char* const kColours[] = {"Wh", "Gr", "Bl", "Cy", "R", "Y", "Ma"};
  const u8 colour = n / 2;
  if (colour < 7) {
    attribute = u8((attribute & ~CC_ATTR_COLOUR) | colour);
    *text += kColours[colour];
  } else if (preamble) {
    *text += "Wh";
  }
  if (n == 14 || n == 15) {
    attribute |= CC_ATTR_ITALICS;
    *text += "I";
  }
  if (n & 1) {
    attribute |= CC_ATTR_UNDERLINE;
    *text += "U";
  }
  return attribute;
}

// Each first byte covers two rows, and a second byte from 0x60 on means the lower one. For 0x14
// 0x74 the table gives 13, the row becomes 14 and the second byte 0x54, so the column is 4 / 2 * 4
// = 8 and the text "{1508}". Rows count from 0 in the decoder but from 1 in the text.
void _CC_ADD_DATA_PAC(CC_DECODER* d, u8 first, u8 second, std::string* text) {
  static const i16 kRows[8] = {10, 0, 2, 11, 13, 4, 6, 8};  // by first byte 0x10 to 0x17
  i16 row = kRows[first - 0x10];
  if (second >= 0x60) {
    row++;
    second = u8(second - 0x20);
  }
  *text += '{';
  *text += TwoDigits(row + 1);
  i16 column = 0;
  u8 attribute = 0;
  // From here on the second byte gives an indent in steps of 4, at most 28, instead of a colour.
  if (second >= 0x50) {
    column = i16((second - 0x50) / 2 * 4);
    *text += TwoDigits(column);
    if (second & 1) {
      attribute = CC_ATTR_UNDERLINE;
      *text += "U";
    }
  } else {
    attribute = _CC_ADD_DATA_FORMATTING(u8(second - 0x40), 0, true, text);
  }
  *text += "}";
  if (ScreenOn(d)) {
    d->row = row;
    d->column = column;
    d->attribute = attribute;
  }
}

u8 _CC_ADD_DATA_CODE(CC_DECODER* d, u16 code) {
  if (code != d->lastCode) {
    d->lastCode = code;
    return 1;
  }
  d->lastCode = 0;
  const u8 first = u8(code >> 8), second = u8(code);
  std::string text;
  bool unknown = false;
  // Read before Start can switch captioning on, so the starting codes below test screenOption
  // instead: with screenOn, the code that begins captioning would not set up its mode.
  const bool screenOn = ScreenOn(d);
  const bool screenOption = (d->options & CC_OPT_SCREEN) != 0;
  // The range of first keeps the row table index within 0 to 7. 0x10 has one row only, so its
  // second byte ends at 0x5F.
  if (first >= 0x10 && first <= 0x17 && second >= 0x40 && second <= 0x7F && (first != 0x10 || second <= 0x5F)) {
    _CC_ADD_DATA_PAC(d, first, second, &text);
  } else if (first == 0x11 && second >= 0x20 && second <= 0x2F) {
    const u8 base = (second >= 0x2E) ? d->screen[d->loading][d->row][d->column].attribute : 0;
    text = "{";
    // A colour code starts from attribute 0 and so ends italics and underline. Second byte 0x2B
    // gives n = 11: 11 / 2 = 5 is yellow, odd means underline, and the text is "{YU}".
    const u8 attribute = _CC_ADD_DATA_FORMATTING(u8(second - 0x20), base, false, &text);
    text += "}";
    if (screenOn) d->attribute = attribute;
  } else if (first == 0x11 && second >= 0x30 && second <= 0x3F) {
    static const u8 kSpecial[16] = {0xAE, 0xB0, 0xBD, 0xBF, 0x99, 0xA2, 0xA3, 0xB6,
                                    0xE0, 0x00, 0xE8, 0xE2, 0xEA, 0xEE, 0xF4, 0xFB};
    // Returns at once, because this is a character and must not end the word or line as the other
    // codes do. The 0 in the table ends a word and leaves an empty cell.
    return _CC_ADD_DATA_CHARACTER(d, kSpecial[second - 0x30]);
  } else if (first == 0x14 && second == 0x20) {  // RCL
    Start(d);
    if (screenOption) {
      // Pop-on captions are built in the memory not on show and appear when EOC swaps the two.
      d->loading = u8(d->displayed ^ 1);
      d->rollUp = 0;
    }
    text = "{RCL}";
  } else if (first == 0x14 && second == 0x21) {  // BS
    if (screenOn) {
      // At column 0 the cursor stays and the cell there is emptied.
      if (d->column > 0) d->column--;
      d->screen[d->loading][d->row][d->column] = CC_CELL{};
    }
    text = "{BS}";
  } else if (first == 0x14 && second == 0x24) {  // DER
    if (screenOn) _CC_SCREEN_BUFFER_CLEAR(d, d->loading, d->row, d->column);
    text = "{DER}";
  } else if (first == 0x14 && second >= 0x25 && second <= 0x27) {  // RU2 to RU4
    Start(d);
    if (screenOption) {
      // Roll-up writes straight into the memory on show. Code 0x26 gives a depth of 3, with the
      // cursor at the start of row 14.
      d->loading = d->displayed;
      d->rollUp = u8(second - 0x25 + 2);
      d->row = 14;
      d->column = 0;
    }
    text = "{RU" + std::to_string(second - 0x25 + 2) + "}";
  } else if (first == 0x14 && second == 0x29) {  // RDC
    Start(d);
    if (screenOption) {
      d->loading = d->displayed;
      // Depth 0 makes a later CR leave the screen alone.
      d->rollUp = 0;
    }
    text = "{RDC}";
  } else if (first == 0x14 && second == 0x2C) {  // EDM
    if (screenOn) Clear(d, d->displayed);
    text = "{EDM}";
  } else if (first == 0x14 && second == 0x2D) {  // CR
    if (screenOn && d->rollUp) {
      d->column = 0;
      // With the cursor in row 14 and depth 3, top is 12: row 13 moves to 12 and row 14 to 13.
      // Going downwards copies each row before it is overwritten.
      const i16 top = d->row > d->rollUp + 1 ? i16(d->row - d->rollUp + 1) : 0;
      for (i16 r = i16(top + 1); r <= d->row; ++r) _CC_SCREEN_BUFFER_MOVE_LINE(d, d->loading, r, i16(r - 1));
      // Row 15 serves as a blank line: the cursor gets no further than row 14, so nothing is
      // written there, and copying it empties the cursor's row.
      _CC_SCREEN_BUFFER_MOVE_LINE(d, d->loading, 15, d->row);
    }
    text = "{CR}";
  } else if (first == 0x14 && second == 0x2E) {  // ENM
    // In roll-up and paint-on both indices name the same memory, and this test keeps the visible
    // caption from being erased.
    if (screenOn && d->loading != d->displayed) Clear(d, d->loading);
    text = "{ENM}";
  } else if (first == 0x14 && second == 0x2F) {  // EOC
    if (screenOn) {
      // Only the indices change places, so the old caption stays in the memory that is now loaded
      // until it is erased or overwritten.
      std::swap(d->displayed, d->loading);
    }
    text = "{EOC}";
  } else if (first == 0x17 && second >= 0x21 && second <= 0x23) {  // TO1 to TO3
    if (screenOn) {
      d->column = i16(d->column + second - 0x20);
      if (d->column >= i16(CC_COLUMNS)) d->column = 0;
    }
    text = "{TO" + std::to_string(second - 0x20) + "}";
  } else {
    unknown = true;
  }

  // A word ends at a control code even without a space, and is sent before the line that contains
  // it.
  if (d->options & CC_OPT_WORD_MESSAGES) SendWord(d);
  if (unknown) {
    Str255 hex{};
    HEX_WORD2STRING(code, hex);
    ZK_CORE_MESSAGE(PStr("Unknown or unsupported code: "), 0, hex, PStr("CC"), 0, 2);
    text = "{??}";
  }
  if ((d->options & CC_OPT_TEXT_BUFFER) && d->active) {
    // Only the first code after characters ends the line, so a run of codes adds a single line
    // end.
    if (!d->codeEnded) {
      const u8 cr = 0x0D;
      if (!Append(d, d->text, &cr, 1)) {
        Report("Failed to add space to text buffer.", -4);
        return 0;
      }
      const u32 size = MEM_BUF_GET_DATASIZE(d->text);
      if (d->options & CC_OPT_LINE_MESSAGES) {
        // A length byte allows 255 characters, so a longer line is reported by its first 255.
        const u32 n = std::min<u32>(size - d->textMark, 255);
        Str255 line{};
        line[0] = u8(n);
        std::memcpy(line + 1, MEM_BUF_GET_DATA(d->text) + d->textMark, n);
        STR_CLEANUP_EXTENDED(line, kSTR_CLEAN_TRAIL_SPACE | kSTR_CLEAN_TRAIL_CRLF);
        if (line[0]) _CC_SEND_MESSAGE(d, CC_MSG_LINE, line);
      }
      // The next line starts after the line end just added, and Append may now drop the bytes
      // before it. The code's own text is appended later and so opens that next line.
      d->textMark = MEM_BUF_GET_DATASIZE(d->text);
      d->codeEnded = 1;
    }
    if ((d->options & CC_OPT_CODE_TEXTS) && !AppendText(d, text)) {
      Report("Failed to add code string to text buffer.", -3);
      return 0;
    }
  }
  return 1;
}

u8 _CC_ADD_DATA_PAIR(CC_DECODER* d, const u8 pair[2]) {
  // Stored before the parity bits are removed, so the raw buffer has the pair exactly as it came.
  if (d->raw && !Append(d, d->raw, pair, 2)) {
    Report("Failed to add data to raw buffer.", -1);
    return 0;
  }
  // Bit 7 is parity. The filler pair 0x80 0x80 becomes two zeros and is skipped below, while 0x94
  // 0x20 becomes code 0x1420, RCL.
  const u8 first = pair[0] & 0x7F, second = pair[1] & 0x7F;
  if (first >= 0x01 && first <= 0x1F) return _CC_ADD_DATA_CODE(d, u16(first << 8 | second));
  if (first && !_CC_ADD_DATA_CHARACTER(d, first)) return 0;
  if (second && !_CC_ADD_DATA_CHARACTER(d, second)) return 0;
  return 1;
}

// A record with neither field valid counts as success.
u8 _CC_ADD_DATA(CC_DECODER* d, const MEDIA_CAPTION_RECORD* r) {
  u8 result = 1;
  if (r->valid & MEDIA_CAPTION_FIELD1) {
    result = _CC_ADD_DATA_PAIR(d, r->field1);
    if (!result) return 0;
  }
  if (r->valid & MEDIA_CAPTION_FIELD2) result = _CC_ADD_DATA_PAIR(d, r->field2);
  return result;
}

// ---- Interface ----------------------------------------------------------------------

u32 CC_NEW(u32 options, CC_HOOK hook, uintptr_t userWord) {
  if (!gCC_LIST_CS) gCC_LIST_CS = ZK_ASYNC_CRITSECT_CREATE();
  if (!gCC_LIST_CS) return 0;
  auto* d = static_cast<CC_DECODER*>(MEM_NEW_PTR(sizeof(CC_DECODER), MEM_FLAGS_DEFAULT));
  if (!d) return 0;
  if (options & CC_OPT_LINE_MESSAGES) options |= CC_OPT_TEXT_BUFFER;
  d->options = options;
  d->hook = hook;
  d->userWord = userWord;
  // Starts as if a code had just ended a line, so leading codes do not put an empty line into the
  // text.
  d->codeEnded = 1;
  d->lock = ZK_ASYNC_CRITSECT_CREATE();
  bool ok = d->lock != 0;
  if (ok && (options & CC_OPT_RAW_BUFFER)) ok = (d->raw = MEM_BUF_NEW(kBufferSize, kBufferStep)) != nullptr;
  if (ok && (options & CC_OPT_TEXT_BUFFER)) ok = (d->text = MEM_BUF_NEW(kBufferSize, kBufferStep)) != nullptr;
  ZK_ASYNC_CRITSECT_ENTER(gCC_LIST_CS);
  // Linked even when something failed, because _CC_DISPOSE expects to find the record on the list.
  // The id is given last, so a failed attempt uses none up.
  MEM_LLD_LINK_END(d, &gCC);
  if (!ok) {
    _CC_DISPOSE(d);
    ZK_ASYNC_CRITSECT_LEAVE(gCC_LIST_CS);
    return 0;
  }
  d->id = ++gCC_IDs;
  d->state = CC_STATE_CREATED;
  ZK_ASYNC_CRITSECT_LEAVE(gCC_LIST_CS);
  return d->id;
}

void CC_DISPOSE(u32 id) {
  if (!gCC_LIST_CS) return;
  ZK_ASYNC_CRITSECT_ENTER(gCC_LIST_CS);
  CC_DECODER* d = _CC_FIND_BY_ID(id);
  if (!d) {
    ZK_ASYNC_CRITSECT_LEAVE(gCC_LIST_CS);
    return;
  }
  // Whoever is inside the decoder leaves before it goes; no one can find it
  // while the list lock is held.
  ZK_ASYNC_CRITSECT_ENTER(d->lock);
  d->state |= CC_STATE_DISPOSE_REQUESTED;
  // Sent before the disposed bit is set, since that bit silences _CC_SEND_MESSAGE.
  _CC_SEND_MESSAGE(d, CC_MSG_DISPOSED, nullptr);
  d->state |= CC_STATE_DISPOSED;
  // The decoder's lock is left before _CC_DISPOSE destroys it; the list lock still keeps others
  // out.
  ZK_ASYNC_CRITSECT_LEAVE(d->lock);
  _CC_DISPOSE(d);
  ZK_ASYNC_CRITSECT_LEAVE(gCC_LIST_CS);
}

u8 CC_RESET(u32 id) {
  CC_DECODER* d = _CC_ENTER(id, true);
  if (!d) return 0;
  if (d->active) {
    d->active = 0;
    _CC_SEND_MESSAGE(d, CC_MSG_ACTIVE, &d->active);
  }
  d->attribute = d->rollUp = 0;
  d->row = d->column = 0;
  d->word[0] = 0;
  // Must go to 0 together with the text buffer's size: a mark beyond the end would make the next
  // line's length, size minus mark, wrap around.
  d->textMark = 0;
  d->lastCode = 0;
  d->codeEnded = 1;
  if (d->raw) MEM_BUF_SET_DATASIZE(d->raw, 0);
  if (d->text) MEM_BUF_SET_DATASIZE(d->text, 0);
  Clear(d, 0);
  Clear(d, 1);
  _CC_LEAVE(d);
  return 1;
}

// The lock is held for the whole batch, so another thread that enters the decoder finds it before
// or after these records, not between them.
u8 CC_ADD_DATA(u32 id, const MEDIA_CAPTION_RECORD* records, u32 count) {
  if (!records || !count) return 0;
  CC_DECODER* d = _CC_ENTER(id, true);
  if (!d) return 0;
  u8 result = 0;
  for (u32 i = 0; i < count; ++i)
    if (!(result = _CC_ADD_DATA(d, &records[i]))) break;
  _CC_LEAVE(d);
  return result;
}

u8 CC_SNAPSHOT(u32 id, CC_DECODER* out, u32* rawSize, u32* textSize) {
  CC_DECODER* d = _CC_ENTER(id, true);
  if (!d) return 0;
  if (out) {
    *out = *d;
    // The links and buffers still belong to the live decoder, so the copy must not carry pointers
    // to them.
    out->next = out->previous = nullptr;
    out->raw = out->text = nullptr;
  }
  if (rawSize) *rawSize = MEM_BUF_GET_DATASIZE(d->raw);
  if (textSize) *textSize = MEM_BUF_GET_DATASIZE(d->text);
  _CC_LEAVE(d);
  return 1;
}

u32 CC_GET_TEXT(u32 id, u8* out, u32 max) {
  CC_DECODER* d = _CC_ENTER(id, true);
  if (!d) return 0;
  const u32 n = std::min(max, MEM_BUF_GET_DATASIZE(d->text));
  if (n && out) std::memcpy(out, MEM_BUF_GET_DATA(d->text), n);
  _CC_LEAVE(d);
  return out ? n : 0;
}

// Takes no lock, so give it a copy from CC_SNAPSHOT when other threads may feed the decoder.
void CC_ROW_TEXT(const CC_DECODER* d, u16 row, PSTRING out) {
  out[0] = 0;
  if (!d || row >= CC_ROWS) return;
  for (u16 c = 0; c < CC_COLUMNS; ++c) {
    const u8 ch = d->screen[d->displayed][row][c].character;
    out[++out[0]] = ch ? ch : ' ';
  }
  STR_CLEANUP_EXTENDED(out, kSTR_CLEAN_TRAIL_SPACE);
}
