// Frames out of a framework movie object: for each request its encoded
// video sample, the frame's sound as PCM, its metadata and a data
// description that describes both; and the conversions between data
// descriptions and the movie layer's sample descriptions.
//
// The extraction runs on the object's worker with the movie's lock held;
// the conversions on the caller's thread, touching only their arguments.
#pragma once

#include <atomic>

#include "core/def/def.h"
#include "core/mempool/mempool.h"
#include "media/meta/meta.h"
#include "media/qtthing/qtthing.h"
#include "platform/movie/extract.h"

#include <vector>

// The object's extraction state, made at the first extraction.
struct ZK_QT_EXTRACTION {
  _DEF_DATADESCRIPTION_ description{};
  u32 lastDescIndex = 0, lastTrack = 0;
  MOVIE_AUDIO_EXTRACTION* audio = nullptr;
  std::atomic<u8> reset{0};  // set by a reload on the main thread
  u32 audioBufferSize = 0;  // bytes
  u64 lastAudioFrame = UINT64_MAX;
};

// A timecode definition and record into a timecode sample (source 'qttc')
// and a time (the timebase in its spare bits); either out may be null. 1.
u8 ZK_QT_QTTC_2_ZKTC(const MOVIE_TC_DEF* def, const MOVIE_TC_RECORD* record, MEDIA_TIMECODE_SAMPLE* sample,
                     SMPTERec* time);

// The description's movie part: 'muxd' / 'movi', sample count and duration
// in frames of the object's time mode.
void _ZK_QT_MEDIA_EXTRACTION_SETUP(ZK_QT_THING* thing, _DEF_DATADESCRIPTION_* d);
// The frame's video sample into a buffer of the pool (1 byte and nothing
// read under informationOnly), its times into the metadata; null when the
// movie has no video there or a read fails.
MEM_OBJ* _ZK_QT_MEDIA_VIDEO_EXTRACTION_DO(ZK_QT_THING* thing, MEM_OBJ_POOL_REC* pool, u64 frame, u32 unused,
                                         MEDIA_FRAME_METADATA* metadata, _DEF_DATADESCRIPTION_* d, u8* changed,
                                         u8 bySampleNumber, u8 informationOnly);
// The video part of the description from a sample description and its sample. 0.
i32 _ZK_QT_MEDIA_VIDEO_EXTRACTION_SETUP(ZK_QT_THING* thing, const MOVIE_MEDIA* media, const MOVIE_SAMPLE_DESC* desc,
                                       _DEF_DATADESCRIPTION_* d, const u8* sample, u32 size);
// 1 when an audio session is ready (made anew under reset).
u8 _ZK_QT_MEDIA_AUDIO_EXTRACTION_SETUP(ZK_QT_THING* thing, u8 reset, _DEF_DATADESCRIPTION_* d, u8* changed);
// The frame's sound into a buffer of the pool; null when none can be had.
MEM_OBJ* _ZK_QT_MEDIA_AUDIO_EXTRACTION_DO(ZK_QT_THING* thing, MEM_OBJ_POOL_REC* pool, u64 frame,
                                         _DEF_DATADESCRIPTION_* d, u8* changed);

// Task 14 on the worker: the request's video, audio, metadata and
// description; its result (0 or -50).
i32 _ZK_QT_TASK_EXTRACT(ZK_QT_THING* thing, ZK_QT_EXTRACT_REQUEST* request);
// Property 22: the set-up run when needed, then the description copied. 1.
u8 _ZK_QT_EXTRACTION_DESCRIPTION(ZK_QT_THING* thing, void* out);
// A reload: the next audio extraction starts a new session.
void _ZK_QT_EXTRACTION_RESET(ZK_QT_THING* thing);
// Clean-up: the session and state freed.
void _ZK_QT_EXTRACTION_FREE(ZK_QT_THING* thing);

// Data description to a sample description in the movie file's form (for
// a new media): video ('cvid', 'dv25', 'movi'), captions ('dfcc'),
// timecode ('dftc') and sound ('radi'). The time mode is the given one, else
// the description's. *timeScale and *sampleDuration get the media's time
// scale and sample duration; width and height (each may be null) start at
// 0. labels (may be null) gets the channel labels of a new sound
// description. 1, or 0 for another format or no time mode.
u8 ZK_QT_DESC_2_QTSAMPLEDESCRIPTION(const _DEF_DATADESCRIPTION_* d, u32 timeMode, u32* timeScale,
                                    u32* sampleDuration, u32 unused, u16* width, u16* height, MOVIE_SAMPLE_DESC* out,
                                    std::vector<u32>* labels = nullptr);
