// The independent name server (tests/peers/dns_server.py) on a UDP socket
// bound to loopback here, answering from a zone given as JSON text and
// logging every question it was asked.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace zktest {

struct NameServer {
  pid_t child = -1;
  u16 port = 0;
  std::string log;

  NameServer(const TempDir& dir, const char* zone) {
    const std::string zoneFile = dir.Write("zone.json", zone).string();
    log = (dir.path() / "queries.log").string();
    std::ofstream(log).flush();
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    const std::string script = std::string(ZK_TEST_PEERS_DIR) + "/dns_server.py";
    child = fork();
    if (child == 0) {
      // The main loop blocks SIGINT and SIGTERM, and exec keeps the mask.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const std::string fdText = std::to_string(fd);
      execlp("python3", "python3", script.c_str(), fdText.c_str(), zoneFile.c_str(), log.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fd);
  }
  ~NameServer() {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  // The questions that reached the server, one "name TYPE" each.
  std::vector<std::string> Queries() const {
    std::vector<std::string> out;
    std::ifstream f(log);
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
  }
  size_t Count(const std::string& query) const {
    size_t n = 0;
    for (const auto& q : Queries()) n += q == query;
    return n;
  }
  bool Asked(const std::string& query) const { return Count(query) > 0; }
};

}  // namespace zktest
