// Open files: descriptors, transfers at a position, the end of file, and
// reads handed to the stand-in's I/O thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/fs/fs.h"

namespace pfs {
namespace {

struct Job {
  int fd;
  std::uint64_t pos;
  void* buf;
  std::uint32_t count;
  ReadDone done;
  void* ctx;
};

// The I/O thread stands for the host's own completion thread: it is started
// on the first asynchronous read and ends with the process.
class IoThread {
 public:
  ~IoThread() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Post(const Job& job) {
    std::lock_guard<std::mutex> g(lock_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    jobs_.push_back(job);
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      wake_.wait(g, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      Job job = jobs_.front();
      jobs_.pop_front();
      g.unlock();
      std::uint32_t got = 0;
      std::int32_t err = ReadAt(job.fd, job.pos, job.buf, job.count, &got);
      job.done(job.ctx, err, got);
      g.lock();
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::thread thread_;
  bool stop_ = false;
};

IoThread& Io() {
  static IoThread io;
  return io;
}

}  // namespace

std::int32_t OpenFile(const std::string& path, OpenMode mode, bool create, int* fd) {
  // Only a regular file is opened. Anything else is refused before open(2)
  // sees it: opening a FIFO waits for its other end, and a device may act on
  // being opened (a tape rewinds, a line raises its signals).
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return kFnfErr;
  } else if (errno != ENOENT || !create) {
    return ErrorFromErrno(errno);
  }
  // Non-blocking and without a controlling terminal, in case the entry was
  // swapped for something else since: the open then returns at once and the
  // check below refuses it.
  int flags = (mode == kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0);
  int f = ::open(path.c_str(), flags, 0666);
  if (f < 0) return errno == EISDIR || errno == ENXIO ? kFnfErr : ErrorFromErrno(errno);
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || f > 32767) {
    bool tooMany = f > 32767;
    ::close(f);
    return tooMany ? kTmfoErr : kFnfErr;
  }
  // A regular file never waits; the flag goes so transfers behave as ever.
  int fl = ::fcntl(f, F_GETFL);
  if (fl >= 0) ::fcntl(f, F_SETFL, fl & ~O_NONBLOCK);
  *fd = f;
  return kNoErr;
}

std::int32_t ReadAt(int fd, std::uint64_t pos, void* buf, std::uint32_t count, std::uint32_t* done) {
  std::uint32_t got = 0;
  std::int32_t err = kNoErr;
  while (got < count) {
    ssize_t n = ::pread(fd, static_cast<char*>(buf) + got, count - got, off_t(pos + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = ErrorFromErrno(errno);
      break;
    }
    if (n == 0) {
      err = kEofErr;
      break;
    }
    got += std::uint32_t(n);
  }
  if (done) *done = got;
  return err;
}

std::int32_t WriteAt(int fd, std::uint64_t pos, const void* buf, std::uint32_t count, std::uint32_t* done) {
  std::uint32_t put = 0;
  std::int32_t err = kNoErr;
  while (put < count) {
    ssize_t n = ::pwrite(fd, static_cast<const char*>(buf) + put, count - put, off_t(pos + put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? ErrorFromErrno(errno) : kIoErr;
      break;
    }
    put += std::uint32_t(n);
  }
  if (done) *done = put;
  return err;
}

std::int32_t GetEof(int fd, std::uint64_t* eof) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return ErrorFromErrno(errno);
  *eof = std::uint64_t(st.st_size);
  return kNoErr;
}

std::int32_t SetEof(int fd, std::uint64_t eof) {
  if (eof > std::uint64_t(INT64_MAX)) return kPosErr;
  if (::ftruncate(fd, off_t(eof)) != 0) return ErrorFromErrno(errno);
  return kNoErr;
}

std::int32_t SyncFile(int fd) { return ::fsync(fd) == 0 ? kNoErr : ErrorFromErrno(errno); }

std::int32_t CloseFile(int fd) { return ::close(fd) == 0 ? kNoErr : ErrorFromErrno(errno); }

std::int32_t WriterProbe(const std::string& path, bool* writer) {
  *writer = false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return kFnfErr;  // never opened: see OpenFile
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return ErrorFromErrno(errno);
  ::close(fd);
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return ErrorFromErrno(errno);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  else *writer = errno == EAGAIN;
  ::close(fd);
  return kNoErr;
}

std::int32_t ReadAtAsync(int fd, std::uint64_t pos, void* buf, std::uint32_t count, ReadDone done, void* ctx) {
  if (!buf || !done) return kParamErr;
  struct stat st;
  if (::fstat(fd, &st) != 0) return kRfNumErr;
  Io().Post(Job{fd, pos, buf, count, done, ctx});
  return kNoErr;
}

}  // namespace pfs
