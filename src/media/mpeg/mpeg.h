// The MPEG demultiplexer frame: demultiplexer records with their message
// callback, the bit reader, and the parsers of the MPEG-1/MPEG-2 pack header
// and the system header. Nothing feeds stream data to a demultiplexer yet;
// the parsers are called with whole headers. Main thread.
#pragma once

#include <cstdint>

#include "core/base/base.h"

struct MPEG_DEMUX;

// Messages of the callback.
enum : u32 {
  MPEG_DEMUX_MESS_RESET = 0,  // sent by MPEG_DEMUX_NEW
  MPEG_DEMUX_MESS_END = 1,    // sent by MPEG_DEMUX_KILL
  MPEG_DEMUX_MESS_PACK_HEADER = 4,    // word1 the data, word2 its length
  MPEG_DEMUX_MESS_SYSTEM_HEADER = 5,  // likewise
  MPEG_DEMUX_MESS_FOUND_RESERVED_STREAM = 8,
  MPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM1 = 9,
  MPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM2 = 10,
  MPEG_DEMUX_MESS_FOUND_PADDING_STREAM = 11,
  MPEG_DEMUX_MESS_FOUND_AUDIO_STREAM = 12,
  MPEG_DEMUX_MESS_FOUND_VIDEO_STREAM = 13,
  MPEG_DEMUX_MESS_FOUND_UNKNOWN_STREAM = 14,
};

// (demultiplexer, message, a byte, three words, user word).
using MPEG_DEMUX_PROC = void (*)(MPEG_DEMUX* demux, u32 message, u8 byte, uintptr_t word1, uintptr_t word2,
                                 uintptr_t word3, u32 userWord);

struct MPEG_DEMUX {
  MPEG_DEMUX_PROC proc;
  u32 userWord;
  u32 flags;  // given at creation
  u32 state;  // 0 at creation
  MPEG_DEMUX* next;  // the list of demultiplexers
};

// What the header parsers found, 28 bytes.
#pragma pack(push, 4)
struct MPEG_STREAM_INFO {
  u32 headerFlags;  // MPEG_HDR_*
  u32 foundFlags;   // MPEG_FOUND_*
  u64 scr;          // system clock reference, 33 bits
  u32 muxRate;      // bytes per second (the 22-bit field x 50)
  u32 rateBound;    // bytes per second (x 50)
  u8 videoStreamId;
  u8 audioStreamId;
};
#pragma pack(pop)
static_assert(sizeof(MPEG_STREAM_INFO) == 28);

enum : u32 { MPEG_HDR_MPEG1 = 1, MPEG_HDR_MPEG2 = 2, MPEG_HDR_FIXED = 4, MPEG_HDR_AUDIO = 8, MPEG_HDR_VIDEO = 16 };
enum : u32 { MPEG_FOUND_PACK = 1, MPEG_FOUND_SYSTEM = 2 };

// Links a new record and sends it message 0; null for a null callback.
MPEG_DEMUX* MPEG_DEMUX_NEW(MPEG_DEMUX_PROC proc, u32 userWord, u32 flags);
// Sends message 1, unlinks and frees the record.
void MPEG_DEMUX_KILL(MPEG_DEMUX* demux);
// The number of live demultiplexers.
u32 MPEG_DEMUX_COUNT();

// With no data: the cursor moves to byte 4, bit 7 (just behind a start
// code) and 0 is answered. Otherwise reads count (at most 32) bits most
// significant first from the cursor, which moves on; bits at or past
// `length` read as 0.
u32 _MPEG_GET_BITS(u32 count, const u8* data, u32 length, u32* byte, u32* bit);

// A pack header, its start code included. MPEG-1 ('0010'): 12 bytes, any
// other length posts "[MPEG] MPEG1 PES Incorrect Size" (a shorter one then
// answers 0); clock reference and mux rate are read, found flag 1 and
// header flag 1 set. MPEG-2 ('0100'): found flag 1, header flag 2. 1, or 0
// for a missing marker bit or a header too short for its fixed fields.
u8 _MPEG_PARSE_PES_HEADER(MPEG_STREAM_INFO* info, const u8* data, u32 length);
// A system header, its start code included: rate bound, the audio, fixed and
// video flags, and the stream entries whose bytes are all there. Found flag
// 2. 1, or 0 for a missing marker bit or a header too short.
u8 _MPEG_PARSE_SYSTEM_HEADER(MPEG_STREAM_INFO* info, const u8* data, u32 length);
