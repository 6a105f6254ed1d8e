// A plain TCP connection on 127.0.0.1 with both ends in this process: the
// reference the network benchmarks measure the system's own stack against.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

struct LoopbackPair {
  int listener = -1;
  int connecting = -1;  // the end that called connect
  int accepted = -1;    // the end the listener accepted

  LoopbackPair() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    connecting = socket(AF_INET, SOCK_STREAM, 0);
    connect(connecting, reinterpret_cast<sockaddr*>(&a), sizeof a);
    accepted = accept(listener, nullptr, nullptr);
  }
  ~LoopbackPair() {
    close(connecting);
    close(accepted);
    close(listener);
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;
};
