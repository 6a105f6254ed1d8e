// Entries of a folder that are not regular files: a FIFO, a socket, a
// device node and a link to a device. Opening the FIFO for reading waits
// until someone opens its other end, so the file layer must never open them.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace zktest {

struct SpecialFile {
  const char* kind;
  std::string path;
};

// Makes the special entries in folder `dir`, named "<base>-fifo.<ext>",
// "-sock", "-dev" and "-lnk". The device node needs the right to make one; where that
// is missing only the link to /dev/null stands for a device. The socket's
// descriptor is closed; its entry stays.
inline std::vector<SpecialFile> MakeSpecialFiles(const std::string& dir, const std::string& base,
                                                 const std::string& ext = "bin") {
  std::vector<SpecialFile> out;
  auto name = [&](const char* kind) { return dir + "/" + base + "-" + kind + "." + ext; };
  const std::string fifo = name("fifo");
  if (mkfifo(fifo.c_str(), 0644) == 0) out.push_back({"fifo", fifo});
  const std::string sock = name("sock");
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (sock.size() < sizeof a.sun_path) {
    std::memcpy(a.sun_path, sock.c_str(), sock.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) out.push_back({"socket", sock});
    if (fd >= 0) close(fd);
  }
  const std::string dev = name("dev");
  if (mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) out.push_back({"device", dev});
  const std::string link = name("lnk");
  if (symlink("/dev/null", link.c_str()) == 0) out.push_back({"link to a device", link});
  return out;
}

// Runs `call` and tells whether it came back within `ms`. When it did not,
// every FIFO of `fifos` gets a writer, so a call blocked in open(2) ends and
// the test can fail instead of hanging.
inline bool ReturnsAtOnce(const std::function<void()>& call, const std::vector<std::string>& fifos, int ms = 3000) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready) return true;
  std::vector<int> ends;
  for (const std::string& f : fifos) ends.push_back(open(f.c_str(), O_RDWR | O_NONBLOCK));
  done.wait();
  for (int fd : ends)
    if (fd >= 0) close(fd);
  return false;
}

}  // namespace zktest
