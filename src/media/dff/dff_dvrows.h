// What the three DV kinds ('dvc!' raw DV, 'ldv1' LDV, 'mavi' DV in AVI)
// share: whole-frame reads into objects of the file's read pool, their
// completions, and the describe walks that stand on their own (over any byte
// source, so they can be driven without a file object).
#pragma once

#include "media/dff/dff_aiff.h"  // DFF_READ_IO
#include "media/dff/dff_kind.h"

// One asynchronous read of bytes at position into a new object of the read
// pool (wired under DFF_OPEN_WIRED); the object's cookie is the read's user
// data and goes to *cookie. Extra file-object flags (ZK_FSFILE_NO_CACHE) are
// added; under DFF_OPEN_ON_WORKER the completion runs on the worker. Null
// (nothing left behind) when the read cannot be issued.
MEM_OBJ* _DFF_DV_READ(DFF_FILE* file, u64 position, u32 bytes, u32 extraFlags, u32* cookie);
// The object of a read's completion (its cookie let go), or null.
MEM_OBJ* _DFF_DV_TAKE(const DFF_FILE_EVENT* ev);
// Message 3 for a completed read (data, count, word 3, status, object); a
// failure is logged as "File Read Error". The object is released after.
void _DFF_DV_PASS_ON(DFF_FILE* file, void* data, u32 count, i32 status, MEM_OBJ** object);

// ---- raw DV ----

// A raw DV read's first frame (count bytes read of a frameSize file): when
// all of its sequences are there, its metadata is scanned into *metadata
// (zeroed first) and, when it carries audio, its PCM is taken out
// interleaved into audio (room for kDV_AUDIO_BYTES_MAX). Answers the audio's
// byte size, 0 for none.
u32 _DFF_DV_FRAME_AUDIO(const u8* data, u32 count, u32 frameSize, MEDIA_FRAME_METADATA* metadata, u8* audio);

// ---- LDV ----

enum : u32 { kDFF_LDV_HEADER = 180, kDFF_LDV_FIRST_VIDEO = 240, kDFF_LDV_FRAME_HEADER = 60 };
// Checks the 180 header bytes (signature, first header's length 60) and gives
// the frame count of the second header. 0 when they are not an LDV header.
u8 _DFF_LDV_HEADER(const u8* header, u32 length, u32* frameCount);
// Describes an LDV file from its header and first frame: sample count,
// duration, the DV fields of the first frame with 48 kHz stereo 16-bit audio.
// *complete is 0 when the file holds fewer or more whole frames than the
// header counts. 0 when it is not LDV or the first frame is not DV.
u8 _DFF_LDV_DESCRIBE(const DFF_READ_IO* io, _DEF_DATADESCRIPTION_* d, u8* complete);
// Puts a frame's audio block (first channel, then second, 16-bit
// little-endian; count bytes) back into the frame read (frameCount bytes) as
// the description's audio; scratch has room for kDV_AUDIO_BYTES_MAX. 0 (the
// frame untouched) when the frame is short or the block is not the
// description's audio size.
u8 _DFF_LDV_PUT_AUDIO(u8* frame, u32 frameCount, const u8* pcm, u32 count, const _DEF_DATADESCRIPTION_* d,
                      u16* scratch);
// Frame n's video position in a file of that frame and audio size.
inline u64 _DFF_LDV_VIDEO_AT(u64 n, u32 frameSize, u32 audioSize) {
  return kDFF_LDV_FIRST_VIDEO + n * (u64(frameSize) + audioSize + 2 * kDFF_LDV_FRAME_HEADER);
}

// ---- AVI ----

// One row of the frame index: a stream-0 video chunk.
#pragma pack(push, 4)
struct DFF_AVI_ROW {
  u32 unused;
  u64 offset;  // of the chunk's data in the file
  u32 size;
};
#pragma pack(pop)
static_assert(sizeof(DFF_AVI_ROW) == 16);

enum : u8 { kDFF_AVI_NOT_DV = 0, kDFF_AVI_TYPE1 = 1, kDFF_AVI_TYPE2 = 2 };

struct DFF_AVI_INDEX {
  DFF_AVI_ROW* rows;  // MEM_NEW_PTR block, the caller disposes of it
  u32 count;
  u8 form;            // kDFF_AVI_*
};

// Where frame n lies: 1 with its offset and size when the index has the row
// and its chunk lies inside the file and is no larger than a DV frame can be.
u8 _DFF_AVI_ROW_AT(const DFF_AVI_INDEX* index, u64 n, u64 fileSize, u64* offset, u32* size);
// The RIFF walk (debug lines, stream headers, 'idx1' into the index, the
// first DV frame classified into the description). 1 when that frame is DV.
u8 _DFF_AVI_WALK(const DFF_READ_IO* io, _DEF_DATADESCRIPTION_* d, DFF_AVI_INDEX* index);
