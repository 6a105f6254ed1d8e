// Helpers over one DV frame in memory (DIF sequences of 150 blocks of 80
// bytes): classify it into a data description, read its timecode, user bits
// and captions, write a timecode into its subcode, write AAUX packs and PCM
// into its audio blocks, take its audio out as PCM and silence it. They hold
// no state and run on any thread.
//
// DV50 and DVCPRO HD frames carry several DIF channels; the helpers walk the
// first one only (its 10 or 12 sequences). Every helper but the classifier
// reads and writes the whole first channel, so a caller hands them a frame
// only when DV_STD_FRAME_FITS says the sequences its header claims are there.
#pragma once

#include "core/def/def.h"
#include "core/time/time.h"
#include "media/meta/meta.h"

enum : u32 {
  kDV_BLOCK = 80,
  kDV_SEQUENCE = 150 * kDV_BLOCK,  // 12000 bytes
  kDV_FRAME_525 = 10 * kDV_SEQUENCE,  // 120000
  kDV_FRAME_625 = 12 * kDV_SEQUENCE,  // 144000
  kDV_FRAME_MAX = 4 * kDV_FRAME_625,  // DVCPRO HD 1080/50, 576000
  kDV_AUDIO_WORDS = 36,               // 16-bit words of one audio block
  // Room of one channel in the audio blocks of a frame: 36 words x 54 (625/50) or x 45 (525/60).
  kDV_AUDIO_ROOM_625 = 1944,
  kDV_AUDIO_ROOM_525 = 1620,
  // The most audio a frame claims: two channels of 16 bits, AF_SIZE 63 at 625/50.
  kDV_AUDIO_BYTES_MAX = (1896 + 63) * 2 * 2,
};

// The audio shuffle: base interleaved index (2 x sample + channel) of each
// audio block, one row per sequence; word j of a block holds base + j x 108
// (625/50) or base + j x 90 (525/60).
extern const u16 dv_place_audio50[12][9];
extern const u16 dv_place_audio60[10][9];
// The AAUX pack each audio block carries (0xFF: no information).
extern const u8 dv_aaux_packs_dist[12][9];

// Sequences of the frame's system: 12 (625/50, bit 7 of byte 3) or 10.
inline u32 DV_STD_SEQUENCES(const u8* frame) { return (frame[3] & 0x80) ? 12u : 10u; }
// 1 when size bytes hold the sequences the frame's header claims.
inline u8 DV_STD_FRAME_FITS(const u8* frame, u64 size) {
  return frame && size >= 4 && size >= u64(DV_STD_SEQUENCES(frame)) * kDV_SEQUENCE;
}

// 1 when the header block is a valid DV header; the description then gets
// kind 'muxd', format 'dv25', the system's sizes, time scale, sub-format,
// codec, picture and audio fields. Under 120000 bytes (or an invalid header)
// 0 and the description is left as it was.
u8 DV_STD_FRAME2DATADESCRIPTION(const u8* frame, u32 size, _DEF_DATADESCRIPTION_* d);

// The frame's timecode ('vitc'), user bits and caption bytes into the
// metadata; fields the frame has no pack for are left as they were.
void DV_STD_SCAN_FOR_METADATA(const u8* frame, MEDIA_FRAME_METADATA* metadata);

// Writes the timecode into the subcode of a 625/50 frame; a 525/60 frame is
// left unchanged.
void DV_STD_WRITE_TC_IN_FRAME(u8* frame, const SMPTERec* time);

// Writes the AAUX packs of a frame of samplesPerFrame samples and, given
// samples (16 bits only), every data word of the audio blocks: sample n of
// channel c from samples[n x channels + c] (host order; written high byte
// first, low byte first under swap), silence for n at or past
// samplesPerFrame and for a channel the buffer does not have. Nothing past
// samplesPerFrame x channels samples is read. Rate and bits leave the packs
// as they are (48 kHz, 16 bits).
void DV_STD_MUX_AUDIO_SAMPLES(u8* frame, const void* samples, u32 rate, u16 channels, u16 bits, u8 swap,
                              u32 samplesPerFrame);

// The frame's audio as 16-bit host-order samples ('sowt' here): interleaved
// (left, right) into interleaved, or per channel into left and right; under
// mono only the first channel (the first half of the sequences), one sample
// after another. 12-bit audio is expanded. The audio description (may be
// null) gets kind 'ears', format 'radi', 'sowt', 16 bits, the rate, the
// channels, the samples of this frame (AF_SIZE + the minimum of its own rate
// and system) and their byte size. An output receives exactly that many
// samples (silence where the frame has fewer words). Nothing is written
// without an AAUX source pack or without the frame's description.
void DV_STD_EXTRACT_AUDIO_SAMPLES(u8 mono, const u8* frame, void* interleaved, void* left, void* right,
                                  const _DEF_DATADESCRIPTION_* frameDescription, _DEF_DATADESCRIPTION_* audio);

// Zeroes the 72 audio data bytes of every audio block, of the first half of
// the sequences only under firstHalf.
void DV_STD_SILENCE_AUDIO_SAMPLES(u8 firstHalf, u8* frame);

// One AAUX pack at dest (5 bytes: id and 4 bytes) for a frame of samples per
// frame and sequences; answers 5.
u32 dv_write_pack(u8 packId, u8* dest, u32 samplesPerFrame, u32 sequences);

// The IEC 61834-2 expansion of a non-linear 12-bit sample to 16 bits.
i16 DV_STD_12TO16(u16 sample);
