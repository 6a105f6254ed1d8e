// The media file layer: the one interface through which recording, playout,
// FireWire DV, stream-to-file and the VDCP emulator open, describe, read and
// write media files. A file is one DFF_FILE with a four-character kind; the
// kind's row of the kind table (dff_kind.h) supplies its reader and writer,
// and a kind without a row is written as a plain stream of the job bytes.
//
// All disk I/O goes through threaded file objects, so reads and writes run on
// the file's own worker and their completions come back on the main thread
// at idle, where the layer turns them into owner-hook messages. Calls answer
// only whether a request was taken; data, failures and the end of every
// operation arrive through the owner hook.
//
// Threads: the write calls may be made from any thread. Everything else, and
// every owner message, runs on the main thread.
#pragma once

#include "core/async/async.h"
#include "core/base/base.h"
#include "core/def/def.h"
#include "core/fs/fs.h"
#include "core/mempool/mempool.h"
#include "core/tfile/tfile.h"
#include "media/meta/meta.h"

struct DFF_FILE;
struct DFF_IOJOB;

// The owner hook: (file, message, p2, p3, p4, p5, status, object, owner user
// word, frame metadata, job user word). Metadata and job user word are those
// of the write job a message concerns, else null and 0. Messages:
//  1 opened (and, when reading, described)          status 0
//  2 open failed or format not recognised           status: the system result or -1
//  3 sample read done      p2 data, p3/p4 byte count (low, high), p5 request word / status / buffer object
//  4 write job done        p2 job data, p3/p4 job byte size / status (-1: the write could not be issued)
//  5 closed                status of the close
//  6 first data written (once, before 5 at the latest)
//  7 bytes written         p3 count, p5 address of the write's 64-bit position
//  8 header written (kinds without a header: whenever a header write would be due)
//  9 audio of a read ready p2 data, p3 byte count, p5 metadata / status / buffer object
// 10 description changed   p2 the new description, p3 1276, p5 metadata
// 11 about to open
// The objects of messages 3 and 9 are released when the hook returns; a hook
// that keeps the data retains the object. The result is ignored unless a
// reader says otherwise.
using DFF_HOOK = u32 (*)(DFF_FILE* file, u32 message, uintptr_t p2, u32 p3, u32 p4, uintptr_t p5, i32 status,
                         MEM_OBJ* object, u32 userWord, const MEDIA_FRAME_METADATA* metadata, u32 jobUserWord);

enum : u32 {
  DFF_MSG_OPENED = 1,
  DFF_MSG_OPEN_FAILED = 2,
  DFF_MSG_READ_DONE = 3,
  DFF_MSG_JOB_DONE = 4,
  DFF_MSG_CLOSED = 5,
  DFF_MSG_FIRST_DATA = 6,
  DFF_MSG_WRITTEN = 7,
  DFF_MSG_HEADER = 8,
  DFF_MSG_AUDIO_READ = 9,
  DFF_MSG_DESCRIPTION = 10,
  DFF_MSG_ABOUT_TO_OPEN = 11,
};

// Open flags (DFF_NEW_EXT, DFF_OPEN_EXT, DFF_DESCRIBE) and close flags (DFF_CLOSE).
enum : u32 {
  DFF_OPEN_SYNC = 0x1,           // open (and describe) before the call returns; message 1 inside it
  DFF_CLOSE_NOW = 0x2,           // close: report message 5 at once, not deferred
  DFF_OPEN_APPEND = 0x4,         // writing: append to an existing file
  DFF_OPEN_WIRED = 0x8,          // read buffers are wired memory
  DFF_OPEN_ATOM_DESCRIBE = 0x10, // movies: describe by the atom walk
  DFF_OPEN_ATOM_FILES = 0x20,    // movies: collect the files the data references name
  DFF_OPEN_ON_WORKER = 0x200,    // read completions on the file's worker thread
  DFF_OPEN_MOVIE_P20 = 0x400,
  DFF_OPEN_MOVIE_P19 = 0x800,
  DFF_OPEN_NO_ALIASES = 0x1000,  // atom walk: do not resolve data-reference aliases
  DFF_CLOSE_ABANDON = 0x2000,    // close: drop pending writes, leave the header as it is
};

// Job kinds.
enum : u16 { DFF_JOB_VIDEO = 1, DFF_JOB_AUDIO = 2, DFF_JOB_TIMECODE = 3, DFF_JOB_CAPTIONS = 4 };

// DFF_CONTROL operations.
enum : u32 { DFF_CONTROL_TO_DATA_END = 1, DFF_CONTROL_TO_DATA_START = 2 };

// One queued write, a memory object of the file's write-job pool, zero-filled
// when taken.
struct DFF_IOJOB {
  u32 userA;
  const void* data;
  u64 sampleCount;
  u64 size;
  MEM_OBJ* buffer;  // retained while the job lives
  u32 trackMask;
  u16 sampleFlags;
  u16 kind;  // DFF_JOB_*
  u32 userB;
  u8 hasDescription, hasMetadata;
  _DEF_DATADESCRIPTION_ description;  // the caller's, when given
  MEDIA_FRAME_METADATA metadata;      // the caller's, when given
  // Kept by the layer while the job is issued.
  ZK_COOKIE cookie;  // the job as its write's user data
  DFF_IOJOB* issuedNext;
  DFF_IOJOB* issuedPrev;
};

struct DFF_KIND_ROW;

// One open file, zero-filled at creation.
struct DFF_FILE {
  ZK_FSPEC location;  // its name is the tag of every message of the file
  OSTYPE kind;    // 0: a record that opens no file
  ZK_FS_FILEREF* fileObject;
  DFF_HOOK hook;
  u32 userWord;
  u32 openFlags;
  void* wrapper;  // the wrapper set of a wrapper kind
  ZK_COOKIE cookie;
  u32 timeFormat;  // 'tims'
  u64 maximum;     // 'maxd', kept for the files of a wrapper set
  u64 bytesWritten;
  u64 audioBlocks;  // raised by the description's audio samples per block with each audio write
  u64 writePosition;
  u64 dataStart;
  u64 dataEnd;
  u32 headerDeadline;  // tick deadline of the periodic header rewrite, 0: not armed
  u8 hasData, firstDataReported, isWrapper, writeFailed;
  u32 audioMask;     // 'Amsk'; for a file opened for reading the extra word of DFF_OPEN_EXT
  u8 presetTc[8];    // 'prtc'
  u16 headerInterval;  // 'upds', seconds
  u32 preRoll;       // 'prer'
  u8 descriptionSet, headerExists, firstWriteCompleted, openForWriting;
  _DEF_DATADESCRIPTION_ description;  // 'DESC'
  void* movieInfo;    // movies: the files a reference movie names
  void* writeMovie;   // movies: the movie being written
  void* readMovie;    // movies: the movie object being read
  // The read request.
  u64 readFirst;
  u64 readCount;
  u32 readWord1, readWord2, readWord3;
  OSTYPE readKind;
  void* owned[2];  // freed at close
  ZK_CRITSECT critSect;  // the write queue and the request fields
  MEM_OBJ_POOL_REC readPool;
  MEM_OBJ_POOL_REC writePool;
  MEDIA_FRAME_METADATA metadata;  // per frame, filled by readers
  void* movieHandles[2];
  // The layer's own.
  const DFF_KIND_ROW* row;  // null: the plain stream
  u64 openSize;       // bytes the file held when it opened
  DFF_IOJOB* issued;  // jobs handed to the file object, oldest first
  u32 kindFlags;      // the row's own bits
  u8 closing;
  u8 fileOpened;      // the file object has opened the file: jobs are issued from here on
  u8 syncRead;        // a synchronous read of a describe is in flight
  u32 syncCount;
  i32 syncStatus;
};

// Creates a file for writing (kind not 0) or a record that opens nothing
// (kind 0). Message 11 first; the file then opens in the background (under
// DFF_OPEN_SYNC before the call returns) with message 1 or 2. Null when the
// record cannot be made, the open cannot be started, or the kind needs a
// writer of its own that has not landed ('MooV', wrapper sets).
DFF_FILE* DFF_NEW_EXT(const ZK_FSPEC* location, OSTYPE kind, u32 flags, DFF_HOOK hook, u32 userWord, u32 maxLow,
                      u32 maxHigh);
DFF_FILE* DFF_NEW(const ZK_FSPEC* location, OSTYPE kind, u32 flags, DFF_HOOK hook, u32 userWord);

// Opens a file for reading. The kind is detected; a kind without a reader
// answers null and sends nothing. Else message 11, then 1 (described) or 2.
DFF_FILE* DFF_OPEN_EXT(const ZK_FSPEC* location, u32 flags, DFF_HOOK hook, u32 userWord, u32 extra);
DFF_FILE* DFF_OPEN(const ZK_FSPEC* location, u32 flags, DFF_HOOK hook, u32 userWord);

// Opens, describes and closes the file at once; *out receives its data
// description. 1 when the description names a format; 0 (out untouched) when
// the file cannot be opened or its kind has no reader.
u8 DFF_DESCRIBE(const ZK_FSPEC* location, u32 flags, _DEF_DATADESCRIPTION_* out);

// The describe procedure of the VDCP emulator's clip lists: the duration of
// the file's description as a time (hours to frames, days dropped). 1 when
// the file was described.
u8 DFF_DESCRIBE_DURATION(const ZK_FSPEC* location, SMPTERec* duration);

// Asks the kind's reader for count samples from first; 1 when issued. The
// data arrives with message 3 (and 9, 10 where the reader gives them).
u8 DFF_READ_SAMPLES(DFF_FILE* file, u64 first, u64 count, u32 word1, u32 word2, u32 word3, OSTYPE dataKind);

// Queue one write job; 1 when queued (or skipped: audio for tracks outside
// 'Amsk'), 0 for a null file, size 0, or no job to be had. Message 4 ends
// each queued job. Without a buffer object the caller's bytes stay in use
// until then. Any thread.
u8 DFF_WRITE_VIDEO_SAMPLES(DFF_FILE* file, u32, u32, u64 sampleCount, const void* data, u64 size, MEM_OBJ* buffer,
                           const _DEF_DATADESCRIPTION_* description, u16 sampleFlags,
                           const MEDIA_FRAME_METADATA* metadata, u32 userB);
u8 DFF_WRITE_AUDIO_SAMPLES(DFF_FILE* file, const void* data, u32 size, u32 sampleCount, MEM_OBJ* buffer,
                           u32 trackMask, const _DEF_DATADESCRIPTION_* description,
                           const MEDIA_FRAME_METADATA* metadata, u32 userB);
u8 DFF_WRITE_TC_SAMPLES(DFF_FILE* file, const void* data, u32 size, u32 sampleCount, MEM_OBJ* buffer,
                        u32 trackMask, const _DEF_DATADESCRIPTION_* description, const MEDIA_FRAME_METADATA* metadata,
                        u32 userB);
// A caption job of 8 bytes with metadata writes the metadata's caption record.
u8 DFF_WRITE_CC_SAMPLES(DFF_FILE* file, const void* data, u32 size, u32 sampleCount, MEM_OBJ* buffer,
                        u32 trackMask, const _DEF_DATADESCRIPTION_* description, const MEDIA_FRAME_METADATA* metadata,
                        u32 userB);
u8 DFF_WRITE_SAMPLES(DFF_FILE* file, u64 sampleCount, const void* data, u64 size, MEM_OBJ* buffer,
                     const _DEF_DATADESCRIPTION_* description, u32 trackMask, u16 sampleFlags,
                     const MEDIA_FRAME_METADATA* metadata, u32 userA, u32 userB, u16 kind);

// Operation 1 moves the write position to the data end (resume after a
// pause), 2 to the data start; others do nothing. 1, 0 for a null file.
u8 DFF_CONTROL(DFF_FILE* file, u32 operation, u32, u32, u32);

// Closes the file and clears *file: pending writes are finished and the
// header written (unless DFF_CLOSE_ABANDON); message 5 follows when the file
// object has closed, or, without one, from a deferred callback (at once under
// DFF_CLOSE_NOW). A file for writing that holds no bytes at all is deleted.
// 1, 0 for a null pointer or file.
u8 DFF_CLOSE(DFF_FILE** file, u32 flags);

// Properties by four-character code: 'DESC' (1276), 'prtc' (8), 'Amsk' (4),
// 'maxd' (8), 'prer' (4), 'tims' (2), 'upds' (2, seconds). 0 for an unknown
// code, a null value or a null file.
u8 DFF_SET_PROPERTY(DFF_FILE* file, OSTYPE code, const void* value);
u8 DFF_GET_PROPERTY(DFF_FILE* file, OSTYPE code, void* out);

// The write queue's two steps: issue the oldest queued job; end a job
// (message 4, buffer released, job back to the pool) and, when asked, issue
// the next.
void DFF_IOJOB_NEXT(DFF_FILE* file);
void DFF_IOJOB_DONE(DFF_FILE* file, DFF_IOJOB* job, i32 status, u8 next);
