// Unix-domain datagram sockets for same-machine delivery.
#include "platform/ipc/ipc.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The one socket of the process, -1 while closed. Open, send, receive and close all test its sign
// first.
int gFd = -1;
std::string gFolder;       // set by a test, else the default
// Kept from the bind, so that closing removes that very name even if the folder was changed in
// between.
std::string gBoundPath;

std::string Folder() {
  if (!gFolder.empty()) return gFolder;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset, which keeps the path from starting at the root folder.
  if (run && run[0]) return std::string(run) + "/zk-ipc";
  return "/tmp/zk-ipc-" + std::to_string(getuid());
}

// The folder exists, is ours, is no link and no one else may enter it.
bool SafeFolder(const std::string& folder) {
  // An existing entry is no failure here: the checks below decide whether it can be used.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  // lstat does not follow links, so a link to a folder fails the S_ISDIR test.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  if ((st.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

bool Address(u32 pid, sockaddr_un* a, socklen_t* len) {
  std::string path = Folder() + "/" + std::to_string(pid);
  // The terminating zero must fit too, hence >=: a path as long as sun_path itself is refused.
  if (path.size() >= sizeof a->sun_path) return false;
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
  *len = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace

void PLAT_IPC_SET_FOLDER(const std::string& folder) { gFolder = folder; }
std::string PLAT_IPC_FOLDER() { return Folder(); }
int PLAT_IPC_FD() { return gFd; }
u8 PLAT_IPC_IS_OPEN() { return gFd >= 0; }

u8 PLAT_IPC_OPEN() {
  if (gFd >= 0) return 1;
  if (!SafeFolder(Folder())) return 0;
  sockaddr_un a;
  socklen_t len;
  if (!Address(u32(getpid()), &a, &len)) return 0;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int on = 1;
  // Makes the kernel attach the sender's credentials to each datagram. PLAT_IPC_RECEIVE drops what
  // comes without them, so this is set before bind lets anything arrive.
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // bind refuses a name that already exists, even when no process listens on it.
  unlink(a.sun_path);  // a name left by an earlier process of this id
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    close(fd);
    return 0;
  }
  gFd = fd;
  gBoundPath = a.sun_path;
  return 1;
}

void PLAT_IPC_CLOSE() {
  if (gFd < 0) return;
  close(gFd);
  gFd = -1;
  unlink(gBoundPath.c_str());
  gBoundPath.clear();
}

u8 PLAT_IPC_SEND(u32 pid, const void* data, u32 size, i32* error) {
  if (error) *error = 0;
  if (gFd < 0 || !data || size == 0 || size > PLAT_IPC_MAX) {
    if (error) *error = EINVAL;
    return 0;
  }
  sockaddr_un a;
  socklen_t len;
  if (!Address(pid, &a, &len)) return 0;
  ssize_t n;
  do n = sendto(gFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), len);
  while (n < 0 && errno == EINTR);
  if (n == ssize_t(size)) return 1;
  if (error) *error = n < 0 ? errno : EMSGSIZE;
  return 0;
}

u8 PLAT_IPC_RECEIVE(void* buffer, u32 capacity, u32* size, u32* senderPid) {
  if (gFd < 0 || !buffer) return 0;
  // A refused datagram has already left the socket's queue, so the loop goes on to the next one.
  // It ends with an accepted datagram or when recvmsg fails, as it does on an empty queue.
  for (;;) {
    iovec io{buffer, capacity};
    // Aligned as a cmsghdr because the CMSG macros read headers straight out of this array.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(gFd, &m, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    const ucred* cred = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
        cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    // Only datagrams the kernel shows to come from this user, whole.
    if (!cred || cred->uid != getuid() || (m.msg_flags & MSG_TRUNC)) continue;
    if (size) *size = u32(n);
    if (senderPid) *senderPid = u32(cred->pid);
    return 1;
  }
}
