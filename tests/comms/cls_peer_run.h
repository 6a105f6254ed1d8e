// A conversation with the independent peer in tests/peers/cls_peer.py on a
// pipe of any transport: configuration, messages in one and several packets,
// an empty message, a poll, a file and a large message back at the peer's
// packet size.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "cls_support.h"
#include "support/spawn_attr.h"

namespace clstest {

struct PeerSide : Owner {
  CLS_PIPE* pipe = nullptr;
  std::string folder;
  bool bigSent = false, bye = false;
  u32 largestAgreed = 0;
  bool pcksAccepted = false;
  std::vector<u8> fileContent;
};

inline void PeerData(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe) {
  PeerSide* s = static_cast<PeerSide*>(ref);
  if (type == FOURCC("PEER"))
    CLS_PAD_MAKE(&pipe->outQueue, pipe, data, size, FOURCC("ECHO"), u16(pipe->largest), 0);
  if (type == FOURCC("BYE ")) s->bye = true;
  DataProc(ref, type, data, size, pipe);
}

inline u8 PeerHook(void* ref, u16 message, ZK_FSPEC* file, u32, u32, CLS_PIPE* pipe, u32, void*) {
  PeerSide* s = static_cast<PeerSide*>(ref);
  if (message == CLS_FILE_OFFERED) {
    std::string name(reinterpret_cast<const char*>(file->name + 1), file->name[0]);
    return FT_FSSpec_FROM_POSIX((s->folder + "/" + name).c_str(), file);
  }
  if (message == CLS_FILE_ARRIVED) {
    std::string path;
    FT_FSSpec_TO_POSIX(file, &path);
    std::ifstream f(path, std::ios::binary);
    s->fileContent.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    CLS_PAD_MAKE(&pipe->outQueue, pipe, s->fileContent.data(), u32(s->fileContent.size()), FOURCC("GOT "),
                 u16(pipe->largest), 0);
    return 1;
  }
  return 0;
}

// Starts the peer on descriptor fd; the child closes `other` (the test's
// end, or -1). The peer's process id, or -1.
inline pid_t StartPeer(int fd, int other) {
  const std::string script = std::string(ZK_TEST_PEERS_DIR) + "/cls_peer.py";
  const pid_t child = fork();
  if (child == 0) {
    zktest::ClearSignalMask();
    if (other >= 0) close(other);
    const std::string text = std::to_string(fd);
    execlp("python3", "python3", script.c_str(), text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

// Runs packet passes and idles on the open pipe until the peer exits (at
// most a minute), then checks what both sides saw.
inline void Converse(PeerSide& side, pid_t child) {
  ASSERT_GT(child, 0);
  CLS_PIPE* pipe = side.pipe;
  pipe->flags |= CLS_PIPE_F_SERVER | CLS_PIPE_F_KEEPALIVE;
  int status = -1;
  bool exited = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; !exited && std::chrono::steady_clock::now() < deadline; ++i) {
    CLS_PIPE_IDLE(pipe);
    CLS_PROCESS_PIPE_PACKETS(pipe, PeerData, PeerHook, &side);
    if (!side.bigSent && side.has(CLS_ST_CONFIG)) {
      std::vector<u8> big(20000);
      for (size_t k = 0; k < big.size(); ++k) big[k] = u8(k * 3);
      CLS_PAD_MAKE(&pipe->outQueue, pipe, big.data(), u32(big.size()), FOURCC("BIG "), u16(pipe->largest), 0);
      side.bigSent = true;
      side.largestAgreed = pipe->largest;
      side.pcksAccepted = pipe->flags & CLS_PIPE_F_PCKS;
    }
    if (i % 64 == 0) {
      exited = waitpid(child, &status, WNOHANG) == child;
      usleep(200);
    }
  }
  if (!exited) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  // Whatever the peer sent last is still to be read.
  for (int i = 0; i < 1000 && !side.bye; ++i) {
    CLS_PIPE_IDLE(pipe);
    CLS_PROCESS_PIPE_PACKETS(pipe, PeerData, PeerHook, &side);
    if (i > 100) usleep(1000);
  }
  ASSERT_TRUE(exited) << "the peer did not finish";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer found a fault (see its output)";
  EXPECT_EQ(side.largestAgreed, 1000u);
  EXPECT_TRUE(side.pcksAccepted);
  // What the peer's configuration accepted ends with its connection.
  if (!CLS_PIPE_IS_OPEN(pipe)) {
    EXPECT_FALSE(pipe->flags & CLS_PIPE_F_PCKS);
  }
  EXPECT_TRUE(pipe->flags & CLS_PIPE_F_POLL_REPLY);
  EXPECT_EQ(side.fileContent.size(), 2500u);
  EXPECT_TRUE(side.bye);
  ASSERT_GE(side.messages.size(), 3u);
  EXPECT_EQ(side.messages[0].text(), "hello from the peer");
  EXPECT_EQ(side.messages[1].data.size(), 3000u);
  EXPECT_TRUE(side.messages[2].data.empty());
}

}  // namespace clstest
