// The kind table: one row of functions per file kind, and the layer's steps
// that rows call. A kind's reader and writer live in a file of their own in
// this folder (dff_aiff.cpp ...); adding a kind is its file, one declaration
// below and one entry in the table (dff_kinds.cpp).
//
// A row's functions, every one optional (null: the layer's plain step):
//
//   openRead(file, flags)  reading, instead of the file object the layer would
//                          open (a movie object). 1 when the open started,
//                          0 when it cannot start, DFF_ROW_USE_FILE when the
//                          layer should open the file object after all (a
//                          movie described by its atoms).
//   opened(file)           reading: the open completion. The file object has
//                          opened the file; describe it into file->description
//                          (use _DFF_READ_SYNC for its bytes). 1: opened
//                          (message 1); 0: content rejected (format cleared,
//                          "Incorrect File Format", message 2). Null: the
//                          kind describes by name (format = kind, one sample).
//   read(file)             DFF_READ_SAMPLES, after the request fields are
//                          stored. 1 when the read was issued. Null: answers 0.
//   fileEvent(file, ev)    every file-object event of the file comes here
//                          first (reads, the row's own header writes, ...).
//                          1: handled, the layer does nothing more with it.
//   create(file, flags)    writing, in DFF_NEW_EXT instead of the file object
//                          (a movie, a wrapper set). 1 when created.
//   header(file)           writing: the header step (first write, 'upds',
//                          close). Runs under the file's critical section.
//                          Null: message 8 only.
//   issue(file, job)       writing: takes a job instead of the plain write at
//                          the write position. 1 when taken; 0 ends the job
//                          with -1.
//   setProperty(file, code, value, answer)
//                          a property the row keeps itself; 1 when it took the
//                          code (its result in *answer), 0: the layer's own.
//   control(file, op)      DFF_CONTROL; 1 when the row handled it.
//   close(file, flags)     DFF_CLOSE before the layer's own steps; 1 when the
//                          row closed the file itself (the layer then only
//                          clears the caller's pointer).
//
// Flags: DFF_ROW_READS puts the kind on the reading list (DFF_OPEN_EXT and
// DFF_DESCRIBE accept it). A kind on the reading list of the system without a
// row, and 'MooV' or a wrapper kind for writing without a row, is refused
// like an unreadable kind: null, no message.
#pragma once

#include "media/dff/dff.h"

// One event of the file object, as its hook gave it.
struct DFF_FILE_EVENT {
  u32 event;  // kZK_FSFILE_EV_*
  void* buffer;
  u32 count;
  uintptr_t sixth;  // event 4: the read's user data; event 5: address of the write's 64-bit position
  i32 status;
  u32 userData;
};

enum : u32 { DFF_ROW_READS = 1 };
enum : u8 { DFF_ROW_USE_FILE = 2 };

// Rows are written with designated initializers, naming only what the kind
// has: {.code = FOURCC("dvc!"), .flags = DFF_ROW_READS, .opened = ..., .read = ...}.
struct DFF_KIND_ROW {
  OSTYPE code = 0;
  u32 mask = 0xFFFFFFFFu;  // a kind matches when (kind & mask) == code
  u32 flags = 0;
  u8 (*openRead)(DFF_FILE* file, u32 flags) = nullptr;
  u8 (*opened)(DFF_FILE* file) = nullptr;
  u8 (*read)(DFF_FILE* file) = nullptr;
  u8 (*fileEvent)(DFF_FILE* file, const DFF_FILE_EVENT* ev) = nullptr;
  u8 (*create)(DFF_FILE* file, u32 flags) = nullptr;
  void (*header)(DFF_FILE* file) = nullptr;
  u8 (*issue)(DFF_FILE* file, DFF_IOJOB* job) = nullptr;
  u8 (*setProperty)(DFF_FILE* file, OSTYPE code, const void* value, u8* answer) = nullptr;
  u8 (*control)(DFF_FILE* file, u32 operation) = nullptr;
  u8 (*close)(DFF_FILE* file, u32 flags) = nullptr;
};

// The rows.
extern const DFF_KIND_ROW gDFF_ROW_AIFF;
extern const DFF_KIND_ROW gDFF_ROW_WAVE;
extern const DFF_KIND_ROW gDFF_ROW_TPIC;
extern const DFF_KIND_ROW gDFF_ROW_MOOV, gDFF_ROW_MPA, gDFF_ROW_MPV, gDFF_ROW_MPG, gDFF_ROW_VOB;
extern const DFF_KIND_ROW gDFF_ROW_DV, gDFF_ROW_LDV, gDFF_ROW_AVI;
extern const DFF_KIND_ROW gDFF_ROW_WRAPPER;

// The row of a kind, or null.
const DFF_KIND_ROW* _DFF_FIND_ROW(OSTYPE kind);

// ---- Steps of the layer that rows use ----

// Writes a job's bytes at a position of the file object as an issued job
// (its completion ends it). Under the file's section. 1 when issued.
u8 _DFF_IOJOB_WRITE(DFF_FILE* file, DFF_IOJOB* job, u64 at);
// Sends an owner message (nothing without an owner hook).
u32 _DFF_SEND(DFF_FILE* file, u32 message, uintptr_t p2 = 0, u32 p3 = 0, u32 p4 = 0, uintptr_t p5 = 0,
              i32 status = 0, MEM_OBJ* object = nullptr, const MEDIA_FRAME_METADATA* metadata = nullptr,
              u32 jobUser = 0);
// Logs a message of the layer: module "DFF", the code, the text, the file's name as tag.
void _DFF_LOG(const DFF_FILE* file, const char* text, i32 code);
// Reads count bytes at position synchronously on the calling thread; reads
// are capped to the file's size. 1 when every byte was read.
u8 _DFF_READ_SYNC(DFF_FILE* file, u64 position, void* buffer, u32 count);
// The file's size as its file object knows it (0 without one).
u64 _DFF_FILE_SIZE(DFF_FILE* file);
// The header step: the row's header, else message 8. Takes the section.
void _DFF_WRITE_HEADER(DFF_FILE* file);
// The description's fields this layer names beyond the shared type's own:
// the sample count (u64 at 104), the total byte size (u64 at 112) and the
// extra audio data (u16 length at 148, its bytes from 150).
inline u64& _DFF_DESC_SAMPLE_COUNT(_DEF_DATADESCRIPTION_* d) { return d->mediaTimeScale; }
inline u64& _DFF_DESC_TOTAL_BYTES(_DEF_DATADESCRIPTION_* d) { return d->reserved112; }
constexpr u32 kDFF_DESC_EXTRA_AUDIO_MAX = sizeof(_DEF_DATADESCRIPTION_::reserved150);
inline u16 _DFF_DESC_EXTRA_AUDIO(const _DEF_DATADESCRIPTION_* d, const u8** bytes) {
  if (bytes) *bytes = d->reserved150;
  return d->reserved148 > kDFF_DESC_EXTRA_AUDIO_MAX ? u16(kDFF_DESC_EXTRA_AUDIO_MAX) : d->reserved148;
}
// A read's user data is the cookie (ZK_ASYNC_REGISTER_COOKIE) of its buffer
// object, or 0: the plain read completion sends message 3 with the object,
// then unregisters and releases it.
//
// A write of the file object that marks the completion of a header: user
// data for ZK_FS_FILE_WRITE; its event 5 goes to the row's fileEvent.
constexpr u32 kDFF_HEADER_WRITE = 0xFFFFFFFFu;
