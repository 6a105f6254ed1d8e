// A transport on a stream socket that is already connected (one end of a
// socket pair, or a connection accepted elsewhere). It behaves as the TCP
// transport does towards the pipe: writes are taken whole and go out while
// the pipe is idled, and write-done answers pending until the last byte has
// left. The socket is non-blocking; nothing here waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "comms/cls/cls.h"

namespace {

struct Sock {
  int fd = -1;
  std::vector<u8> pending;  // bytes taken by write that have not left yet
  size_t sent = 0;
  u8 failed = 0;
  // Read ahead: one recv per count takes what the socket holds, and reads
  // are served from here, so a pass costs one system call, not three.
  std::vector<u8> in = std::vector<u8>(kReadAhead);
  size_t inAt = 0, inEnd = 0;
  static constexpr size_t kReadAhead = 65536;
};

Sock* Of(CLS_PIPE* pipe) { return static_cast<Sock*>(pipe->transport); }

// The connection ended under us: the pipe hears of it once.
void Dropped(CLS_PIPE* pipe) {
  Sock* s = Of(pipe);
  if (s->fd >= 0) {
    close(s->fd);
    s->fd = -1;
  }
  s->pending.clear();
  s->sent = 0;
  if (pipe->flags & CLS_PIPE_F_OPEN) {
    if (pipe->flags & CLS_PIPE_F_REOPEN) pipe->flags |= CLS_PIPE_F_RECONNECT;
    CLS_PIPE_REPORT_CLOSED(pipe);
  }
}

// Sends what is pending; 0 when the connection failed.
u8 Flush(CLS_PIPE* pipe) {
  Sock* s = Of(pipe);
  while (s->fd >= 0 && s->sent < s->pending.size()) {
    ssize_t n = send(s->fd, s->pending.data() + s->sent, s->pending.size() - s->sent, MSG_NOSIGNAL);
    if (n > 0) {
      s->sent += size_t(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 1;
    if (n < 0 && errno == EINTR) continue;
    s->failed = 1;
    return 0;
  }
  if (s->sent == s->pending.size()) {
    s->pending.clear();
    s->sent = 0;
  }
  return 1;
}

// Takes what the socket holds into the read-ahead buffer when that is
// empty; 0 when the connection has ended (the pipe has heard of it).
u8 Fill(CLS_PIPE* pipe) {
  Sock* s = Of(pipe);
  if (s->inAt < s->inEnd) return 1;
  s->inAt = s->inEnd = 0;
  ssize_t n;
  do n = recv(s->fd, s->in.data(), s->in.size(), MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    s->inEnd = size_t(n);
    return 1;
  }
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    Dropped(pipe);
    return 0;
  }
  return 1;
}

u8 SockRead(CLS_PIPE* pipe, void* buffer, u32* count) {
  Sock* s = Of(pipe);
  if (s->fd < 0 || !buffer || !count || *count == 0) return 0;
  if (!Fill(pipe) || s->inAt == s->inEnd) {
    *count = 0;
    return 0;
  }
  const size_t n = std::min(size_t(*count), s->inEnd - s->inAt);
  std::memcpy(buffer, s->in.data() + s->inAt, n);
  s->inAt += n;
  *count = u32(n);
  return 1;
}

u8 SockWrite(CLS_PIPE* pipe, const void* data, u32* count) {
  Sock* s = Of(pipe);
  if (s->fd < 0 || s->failed || !s->pending.empty() || !data || !count) return 0;
  // Straight to the socket; only what it does not take now is copied.
  const u8* p = static_cast<const u8*>(data);
  size_t done = 0;
  while (done < *count) {
    const ssize_t n = send(s->fd, p + done, *count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) s->failed = 1;
    break;
  }
  if (done < *count && !s->failed) {
    s->pending.assign(p + done, p + *count);
    s->sent = 0;
  }
  return 1;
}

// What the read-ahead holds; a count also finds out whether the peer has
// gone (a read of 0 bytes).
u8 SockCount(CLS_PIPE* pipe, u32* count) {
  Sock* s = Of(pipe);
  if (s->fd < 0) return 0;
  if (!Fill(pipe)) return 0;
  size_t n = s->inEnd - s->inAt;
  if (n == s->in.size()) {
    // The buffer is full: the socket may hold more behind it.
    int more = 0;
    if (ioctl(s->fd, FIONREAD, &more) == 0 && more > 0) n += size_t(more);
  }
  if (count) *count = u32(std::min<size_t>(n, 0xFFFFFFFFu));
  return 1;
}

i32 SockWriteDone(CLS_PIPE* pipe) {
  Sock* s = Of(pipe);
  if (s->failed) return -1;
  if (s->pending.empty()) return 0;
  if (!Flush(pipe)) return -1;
  return s->pending.empty() ? 0 : 1;
}

u8 SockOpen(CLS_PIPE*, const CLS_ADR*, u8) { return 0; }  // a socket is connected once

u8 SockClose(CLS_PIPE* pipe) {
  Sock* s = Of(pipe);
  if (s->fd < 0 && !(pipe->flags & CLS_PIPE_F_OPEN)) return 0;
  if (s->fd >= 0) {
    close(s->fd);
    s->fd = -1;
  }
  s->pending.clear();
  s->sent = 0;
  if (pipe->flags & CLS_PIPE_F_OPEN) CLS_PIPE_REPORT_CLOSED(pipe);
  return 1;
}

i32 SockIdle(CLS_PIPE* pipe) {
  Sock* s = Of(pipe);
  if (s->fd >= 0 && !s->pending.empty() && !Flush(pipe)) Dropped(pipe);
  return 0;
}

void SockCleanup(CLS_PIPE* pipe) {
  Sock* s = Of(pipe);
  if (s && s->fd >= 0) close(s->fd);
  delete s;
  pipe->transport = nullptr;
}

// A peer on a local socket of the same user, or on a loopback or own
// address, is a process of this host.
u8 SockPeerIsLocal(CLS_PIPE* pipe) {
  Sock* s = Of(pipe);
  if (s->fd < 0) return 0;
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (getpeername(s->fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  if (a.ss_family == AF_UNIX) {
    ucred cred{};
    socklen_t cn = sizeof cred;
    return getsockopt(s->fd, SOL_SOCKET, SO_PEERCRED, &cred, &cn) == 0 && cred.uid == getuid();
  }
  if (a.ss_family == AF_INET) return CLS_IS_OWN_IP(ntohl(reinterpret_cast<sockaddr_in*>(&a)->sin_addr.s_addr));
  return 0;
}

const CLS_TRANSPORT kSock = {SockRead,  SockWrite, SockCount,   SockWriteDone, nullptr,         SockOpen,
                             SockClose, SockIdle,  SockCleanup, SockPeerIsLocal, 8192};

}  // namespace

CLS_PIPE* CLS_PIPE_NEW_ON_SOCKET(CLS_PIPE** list, int fd, CLS_STATUS_PROC status, void* userData) {
  int type = 0;
  socklen_t n = sizeof type;
  if (!list || fd < 0 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_STREAM) return nullptr;
  // A pipe of the dummy kind is made and then turned into a TCP pipe on this
  // socket, so that no TCP transport need be registered.
  CLS_PIPE* pipe = CLS_PIPE_NEW(list, CLS_KIND_DUMMY, status, userData, 0, 0);
  if (!pipe) return nullptr;
  Sock* s = new (std::nothrow) Sock();
  if (!s) {
    CLS_PIPE_KILL(pipe, list);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  s->fd = fd;
  pipe->transport = s;
  pipe->kind = CLS_KIND_TCP;
  pipe->fn = &kSock;
  pipe->largest = pipe->defaultLargest = u16(kSock.defaultLargest);
  pipe->adr.transport = CLS_KIND_TCP;
  sockaddr_in peer{};
  socklen_t pn = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pn) == 0 && peer.sin_family == AF_INET)
    pipe->peerIp = ntohl(peer.sin_addr.s_addr);
  CLS_PIPE_REPORT_OPENED(pipe);
  return pipe;
}
