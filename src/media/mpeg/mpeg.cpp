/*
 * Keeps the demultiplexer records on one linked list and decodes pack and system headers bit by
 * bit. A record's callback hears of its creation and its end while the record is linked. Both
 * parsers set the cursor behind the start code and pull fields in stream order through
 * _MPEG_GET_BITS, so even an unused field has to be read to keep the cursor aligned. Results
 * gather in the caller's MPEG_STREAM_INFO, where flags are only added, so those of an earlier
 * header stay until the caller clears them.
 */
#include "media/mpeg/mpeg.h"

#include <new>

#include "core/msg/msg.h"

namespace {

MPEG_DEMUX* gList = nullptr;

constexpr u32 kMpeg1PackSize = 12;
constexpr u32 kSystemFixedSize = 12;  // start code, length, the fixed fields

void Reset(u32* byte, u32* bit) { _MPEG_GET_BITS(0, nullptr, 0, byte, bit); }

}  // namespace

MPEG_DEMUX* MPEG_DEMUX_NEW(MPEG_DEMUX_PROC proc, u32 userWord, u32 flags) {
  if (!proc) return nullptr;
  auto* d = new (std::nothrow) MPEG_DEMUX{proc, userWord, flags, 0, nullptr};
  if (!d) return nullptr;
  // Walking the links rather than the records lets an empty list and a filled one take the same
  // path; the new record goes last.
  MPEG_DEMUX** at = &gList;
  while (*at) at = &(*at)->next;
  *at = d;
  proc(d, MPEG_DEMUX_MESS_RESET, 0, 0, 0, 0, userWord);
  return d;
}

void MPEG_DEMUX_KILL(MPEG_DEMUX* d) {
  if (!d) return;
  // Sent before unlinking, so the callback still sees a whole record that MPEG_DEMUX_COUNT
  // includes.
  d->proc(d, MPEG_DEMUX_MESS_END, 0, 0, 0, 0, d->userWord);
  for (MPEG_DEMUX** at = &gList; *at; at = &(*at)->next)
    if (*at == d) {
      *at = d->next;
      break;
    }
  delete d;
}

u32 MPEG_DEMUX_COUNT() {
  u32 n = 0;
  for (MPEG_DEMUX* d = gList; d; d = d->next) ++n;
  return n;
}

u32 _MPEG_GET_BITS(u32 count, const u8* data, u32 length, u32* byte, u32* bit) {
  if (!data) {
    *byte = 4;
    *bit = 7;
    return 0;
  }
  u32 value = 0;
  for (u32 i = 0; i < count && i < 32; ++i) {
    // The cursor advances past the end too, so a marker bit out there reads as 0 and fails the
    // parser's check.
    const u32 b = *byte < length ? (data[*byte] >> *bit) & 1u : 0u;
    value = value << 1 | b;
    if (*bit == 0) {
      *bit = 7;
      ++*byte;
    } else {
      --*bit;
    }
  }
  return value;
}

u8 _MPEG_PARSE_PES_HEADER(MPEG_STREAM_INFO* info, const u8* data, u32 length) {
  if (!info || !data || length < 5) return 0;
  u32 byte, bit;
  Reset(&byte, &bit);
  const u32 kind = _MPEG_GET_BITS(4, data, length, &byte, &bit);
  if (kind == 0x2) {
    if (length != kMpeg1PackSize) {
      ZK_CORE_MESSAGE(PStr("[MPEG] MPEG1 PES Incorrect Size"), -1, nullptr, nullptr, 0, 0);
      if (length < kMpeg1PackSize) return 0;
    }
    // The 33-bit clock comes as 3, 15 and 15 bits with a marker bit after each. The record is
    // written only once every marker has passed.
    u64 scr = _MPEG_GET_BITS(3, data, length, &byte, &bit);
    if (!_MPEG_GET_BITS(1, data, length, &byte, &bit)) return 0;
    scr = scr << 15 | _MPEG_GET_BITS(15, data, length, &byte, &bit);
    if (!_MPEG_GET_BITS(1, data, length, &byte, &bit)) return 0;
    scr = scr << 15 | _MPEG_GET_BITS(15, data, length, &byte, &bit);
    if (!_MPEG_GET_BITS(1, data, length, &byte, &bit) || !_MPEG_GET_BITS(1, data, length, &byte, &bit)) return 0;
    const u32 mux = _MPEG_GET_BITS(22, data, length, &byte, &bit);
    if (!_MPEG_GET_BITS(1, data, length, &byte, &bit)) return 0;
    info->scr = scr;
    info->muxRate = mux * 50;
    info->foundFlags |= MPEG_FOUND_PACK;
    info->headerFlags |= MPEG_HDR_MPEG1;
    return 1;
  }
  // '01' and the clock reference's top two bits (0100 unless the clock is past 2^31).
  if ((kind >> 2) == 0x1) {
    info->foundFlags |= MPEG_FOUND_PACK;
    info->headerFlags |= MPEG_HDR_MPEG2;
  }
  return 1;
}

u8 _MPEG_PARSE_SYSTEM_HEADER(MPEG_STREAM_INFO* info, const u8* data, u32 length) {
  if (!info || !data || length < kSystemFixedSize) return 0;
  u32 byte, bit;
  Reset(&byte, &bit);
  // Read only to move the cursor; the entry loop is bounded by the length argument instead.
  _MPEG_GET_BITS(16, data, length, &byte, &bit);  // the header length
  if (!_MPEG_GET_BITS(1, data, length, &byte, &bit)) return 0;
  const u32 rateBound = _MPEG_GET_BITS(22, data, length, &byte, &bit);
  if (!_MPEG_GET_BITS(1, data, length, &byte, &bit)) return 0;
  if (_MPEG_GET_BITS(6, data, length, &byte, &bit)) info->headerFlags |= MPEG_HDR_AUDIO;
  if (_MPEG_GET_BITS(1, data, length, &byte, &bit)) info->headerFlags |= MPEG_HDR_FIXED;
  _MPEG_GET_BITS(3, data, length, &byte, &bit);  // constrained, audio lock, video lock
  if (!_MPEG_GET_BITS(1, data, length, &byte, &bit)) return 0;
  if (_MPEG_GET_BITS(5, data, length, &byte, &bit)) info->headerFlags |= MPEG_HDR_VIDEO;
  _MPEG_GET_BITS(8, data, length, &byte, &bit);
  info->rateBound = rateBound * 50;
  // Stream entries of 3 bytes: id, '11', the bound scale, the 13-bit bound.
  while (byte + 3 <= length) {
    // The fixed fields end at byte 12, so an 18-byte header holds two entries.
    const u32 id = _MPEG_GET_BITS(8, data, length, &byte, &bit);
    if (_MPEG_GET_BITS(2, data, length, &byte, &bit) != 3) break;
    _MPEG_GET_BITS(1, data, length, &byte, &bit);
    _MPEG_GET_BITS(13, data, length, &byte, &bit);
    // Only the first id of each range is kept, with 0 meaning none yet.
    if (id >= 0xC0 && id <= 0xDF && !info->audioStreamId) info->audioStreamId = u8(id);
    if (id >= 0xE0 && id <= 0xEF && !info->videoStreamId) info->videoStreamId = u8(id);
  }
  info->foundFlags |= MPEG_FOUND_SYSTEM;
  return 1;
}
