// The MPEG kinds 'mpa ', 'mpv ', 'mpg ' and 'vob ': opening marks the file
// as multiplexed media and runs a demultiplexer over its first bytes;
// samples are byte ranges sized by the description's largest sample.
//
// Nothing feeds stream data to the demultiplexer yet, so it never reports
// a header or a stream, the description names no format (DFF_DESCRIBE
// answers 0) and its largest sample stays 0, which leaves sample reads
// empty. How MPEG files are scanned and sampled is still open.
#include <cstring>

#include "core/msg/msg.h"
#include "core/str/str.h"
#include "media/dff/dff_kind.h"
#include "media/mpeg/mpeg.h"

namespace {

constexpr u32 kDescribeBytes = 100000;

// The layer's stream information: one for all MPEG files.
MPEG_STREAM_INFO gInfo;

void Post(const char* text, i32 code) { ZK_CORE_MESSAGE(PStr(text), code, nullptr, nullptr, 0, 1); }

void Callback(MPEG_DEMUX*, u32 message, u8, uintptr_t word1, uintptr_t word2, uintptr_t word3, u32) {
  const u8* data = reinterpret_cast<const u8*>(word1);
  const u32 length = u32(word2);
  switch (message) {
    case MPEG_DEMUX_MESS_RESET:
      std::memset(&gInfo, 0, sizeof gInfo);
      break;
    case MPEG_DEMUX_MESS_PACK_HEADER:
      _MPEG_PARSE_PES_HEADER(&gInfo, data, length);
      break;
    case MPEG_DEMUX_MESS_SYSTEM_HEADER:
      _MPEG_PARSE_SYSTEM_HEADER(&gInfo, data, length);
      if (gInfo.headerFlags & MPEG_HDR_MPEG1) Post("[MPEG] = MPEG1 System Header", i32(gInfo.muxRate));
      else Post("[MPEG] = MPEG2 System Header", 0);
      break;
    case MPEG_DEMUX_MESS_FOUND_RESERVED_STREAM: Post("kMPEG_DEMUX_MESS_FOUND_RESERVED_STREAM", i32(word3)); break;
    case MPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM1: Post("kMPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM1", i32(word3)); break;
    case MPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM2: Post("kMPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM2", i32(word3)); break;
    case MPEG_DEMUX_MESS_FOUND_PADDING_STREAM: Post("kMPEG_DEMUX_MESS_FOUND_PADDING_STREAM", i32(word3)); break;
    case MPEG_DEMUX_MESS_FOUND_AUDIO_STREAM: Post("kMPEG_DEMUX_MESS_FOUND_AUDIO_STREAM", i32(word3)); break;
    case MPEG_DEMUX_MESS_FOUND_VIDEO_STREAM: Post("kMPEG_DEMUX_MESS_FOUND_VIDEO_STREAM", i32(word3)); break;
    case MPEG_DEMUX_MESS_FOUND_UNKNOWN_STREAM: Post("kMPEG_DEMUX_MESS_FOUND_UNKNOWN_STREAM_IDM", i32(word3)); break;
    default:
      break;
  }
}

// The read lands in an object of the file's read pool, so that a hook that
// keeps message 3's data can retain it.
MEM_OBJ* NewBuffer(DFF_FILE* f, u64 bytes) {
  if (!bytes || bytes > 0xFFFFFFF0ull) return nullptr;
  MEM_OBJ* o = MEM_OBJ_NEW(&f->readPool, u32(bytes), 0);
  if (o) MEM_OBJ_SET_ACTUAL_SIZE(o, u32(bytes));
  return o;
}

// The open completion: the first bytes go past a demultiplexer (message 3
// with them) and the kind becomes multiplexed media. Always succeeds.
u8 Opened(DFF_FILE* f) {
  MPEG_DEMUX* demux = MPEG_DEMUX_NEW(Callback, 0, 0);
  const u64 size = _DFF_FILE_SIZE(f);
  const u32 n = size < kDescribeBytes ? u32(size) : kDescribeBytes;
  if (MEM_OBJ* o = NewBuffer(f, n)) {
    void* data = MEM_OBJ_GET_BASE(o);
    const u8 ok = _DFF_READ_SYNC(f, 0, data, n);
    _DFF_SEND(f, DFF_MSG_READ_DONE, uintptr_t(data), ok ? n : 0, 0, f->readWord3, ok ? 0 : -1, o);
    MEM_OBJ_RELEASE(&o);
  }
  f->description.size = DEF_DATADESCRIPTION_SIZE;
  f->description.kind = DEF_KIND_MUXED;
  MPEG_DEMUX_KILL(demux);
  return 1;
}

// count x largest sample bytes at first x largest sample.
u8 Read(DFF_FILE* f) {
  const u64 largest = f->description.maxSampleSize;
  if (!f->fileObject || !largest || f->readCount > 0xFFFFFFFFull || f->readFirst > ~u64(0) / largest) return 0;
  MEM_OBJ* o = NewBuffer(f, f->readCount * largest);
  if (!o) return 0;
  const ZK_COOKIE cookie = ZK_ASYNC_REGISTER_COOKIE(o);
  if (cookie && ZK_FS_FILE_READ(f->fileObject, MEM_OBJ_GET_BASE(o), f->readCount * largest, f->readFirst * largest,
                                ZK_FSFILE_ASYNC | ZK_FSFILE_AT_POSITION, cookie))
    return 1;
  if (cookie) ZK_ASYNC_UNREGISTER_COOKIE(cookie);
  MEM_OBJ_RELEASE(&o);
  return 0;
}

}  // namespace

const DFF_KIND_ROW gDFF_ROW_MPA = {.code = FOURCC("mpa "), .flags = DFF_ROW_READS, .opened = Opened, .read = Read};
const DFF_KIND_ROW gDFF_ROW_MPV = {.code = FOURCC("mpv "), .flags = DFF_ROW_READS, .opened = Opened, .read = Read};
const DFF_KIND_ROW gDFF_ROW_MPG = {.code = FOURCC("mpg "), .flags = DFF_ROW_READS, .opened = Opened, .read = Read};
const DFF_KIND_ROW gDFF_ROW_VOB = {.code = FOURCC("vob "), .flags = DFF_ROW_READS, .opened = Opened, .read = Read};
