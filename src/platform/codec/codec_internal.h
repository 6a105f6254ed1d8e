// What the codec service's files share: the libavcodec side of each table
// row and the picture conversions.
#pragma once

#include "platform/codec/codec.h"

#include <condition_variable>
#include <deque>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

// Slice threads of a codec: as many as libavcodec finds cores. Under the race
// detector one: libavcodec's own workers hand slices over through atomics
// that an uninstrumented library does not show it.
#if defined(__SANITIZE_THREAD__)
constexpr int _CODEC_THREADS = 1;
#else
constexpr int _CODEC_THREADS = 0;
#endif

struct CODEC_ROW {
  CODEC_INFO info;
  AVCodecID id;
  const char* encoder;         // libavcodec encoder name; null: none
  AVPixelFormat encodeFormat;  // what the encoder is fed
  int profile;                 // FF_PROFILE_UNKNOWN when the encoder picks
};

// The full row of a code, or null (whether or not libavcodec has it here).
const CODEC_ROW* _CODEC_ROW(OSTYPE fourcc);

// The libavcodec layout of a packed pixel-buffer format; AV_PIX_FMT_NONE
// for 'v210' (packed through 10-bit planes) and formats without one.
AVPixelFormat _CODEC_AV_FORMAT(u32 pixelFormat);

// Pixel memory of one buffer shape, kept for the next frame: a decoder's
// buffers come from here and their last release brings the bytes back. The
// pool lives as long as the session or its last buffer, whichever is later.
struct CODEC_BUFFER_POOL;
CODEC_BUFFER_POOL* _CODEC_POOL_NEW();
// Drops the owner's reference (the session's end).
void _CODEC_POOL_RELEASE(CODEC_BUFFER_POOL* pool);

// One converter per session thread.
struct CODEC_CONVERTER {
  CODEC_BUFFER_POOL* pool = nullptr;  // where new buffers come from; null: PB_CREATE
  struct SwsContext* sws = nullptr;
  int sw = 0, sh = 0, sf = -1, dw = 0, dh = 0, df = -1;
  bool threaded = false;  // sws made for whole frames on slice threads
  int matrix = -1;        // the matrix sws was last given
  AVFrame* planes = nullptr;  // 10-bit planes around 'v210'
  // A decoder's context whose execute2 runs the conversion's row bands on
  // its slice threads (between decodes); null: the calling thread alone.
  AVCodecContext* workers = nullptr;
  ~CODEC_CONVERTER();
};

// A decoded picture into a new pixel buffer of the format (retained once
// for the caller). CODEC_OK or an error.
int _CODEC_FRAME_TO_BUFFER(CODEC_CONVERTER* c, const AVFrame* frame, u32 pixelFormat, PB_BUFFER** out);
// A pixel buffer into a frame of the encoder's format and size (made by the
// caller with its buffers). *copied says whether pixels were converted.
int _CODEC_BUFFER_TO_FRAME(CODEC_CONVERTER* c, PB_BUFFER* buffer, AVFrame* frame);

// Stores a call's result as the thread's last error and answers it.
int _CODEC_RESULT(int result);

// The jobs between a session's owner and its thread, in order, and the
// drains (flush, complete) the owner waits for. Any thread.
template <typename Job>
struct CODEC_JOB_QUEUE {
  std::mutex lock;
  std::condition_variable wake, drained;
  std::deque<Job> jobs;
  bool stopping = false;
  u64 drainsAsked = 0, drainsDone = 0;

  // Queues a job for the thread; false (the job not taken) once stopping.
  bool Push(const Job& job) {
    std::lock_guard<std::mutex> hold(lock);
    if (stopping) return false;
    jobs.push_back(job);
    wake.notify_one();
    return true;
  }
  // Queues a drain and returns when the thread has done it, or when the
  // session stops; false when it was stopping already. `then` runs under
  // the lock once the wait is over (to read what the drain left).
  template <typename Then>
  bool PushAndWait(const Job& job, Then then) {
    std::unique_lock<std::mutex> hold(lock);
    if (stopping) return false;
    jobs.push_back(job);
    const u64 mine = ++drainsAsked;
    wake.notify_one();
    drained.wait(hold, [this, mine] { return drainsDone >= mine || stopping; });
    then();
    return true;
  }
  // The thread's next job, waiting for one; false once stopping.
  bool Take(Job* job) {
    std::unique_lock<std::mutex> hold(lock);
    wake.wait(hold, [this] { return stopping || !jobs.empty(); });
    if (stopping) return false;
    *job = jobs.front();
    jobs.pop_front();
    return true;
  }
  // The thread has done a drain; `record` runs under the lock first.
  template <typename Record>
  void DrainDone(Record record) {
    std::lock_guard<std::mutex> hold(lock);
    record();
    ++drainsDone;
    drained.notify_all();
  }
  // Stops the thread's loop and every wait.
  void Stop() {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
    wake.notify_all();
    drained.notify_all();
  }
  // What is still queued, for the thread to drop after it stopped.
  std::deque<Job> TakeAll() {
    std::deque<Job> left;
    std::lock_guard<std::mutex> hold(lock);
    left.swap(jobs);
    return left;
  }
};
