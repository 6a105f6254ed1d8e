// Our pipe against the independent peer in tests/peers/cls_peer.py over a
// socket pair: configuration, messages in one and several packets, an empty
// message, a poll, a file and a large message back at the peer's packet
// size.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "cls_support.h"
#include "support/tempdir.h"

using namespace clstest;

namespace {

struct PeerSide : Owner {
  CLS_PIPE* pipe = nullptr;
  std::string folder;
  bool bigSent = false, bye = false;
  u32 largestAgreed = 0;
  std::vector<u8> fileContent;
};

void PeerData(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe) {
  PeerSide* s = static_cast<PeerSide*>(ref);
  if (type == FOURCC("PEER"))
    CLS_PAD_MAKE(&pipe->outQueue, pipe, data, size, FOURCC("ECHO"), u16(pipe->largest), 0);
  if (type == FOURCC("BYE ")) s->bye = true;
  DataProc(ref, type, data, size, pipe);
}

u8 PeerHook(void* ref, u16 message, ZK_FSPEC* spec, u32, u32, CLS_PIPE* pipe, u32, void*) {
  PeerSide* s = static_cast<PeerSide*>(ref);
  if (message == CLS_FILE_OFFERED) {
    std::string name(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
    return FT_FSSpec_FROM_POSIX((s->folder + "/" + name).c_str(), spec);
  }
  if (message == CLS_FILE_ARRIVED) {
    std::string path;
    FT_FSSpec_TO_POSIX(spec, &path);
    std::ifstream f(path, std::ios::binary);
    s->fileContent.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    CLS_PAD_MAKE(&pipe->outQueue, pipe, s->fileContent.data(), u32(s->fileContent.size()), FOURCC("GOT "),
                 u16(pipe->largest), 0);
    return 1;
  }
  return 0;
}

TEST(ClsPeer, IndependentPeerOverASocketPair) {
  zktest::TempDir dir;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const std::string script = std::string(ZK_TEST_PEERS_DIR) + "/cls_peer.py";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(sv[0]);
    const std::string fd = std::to_string(sv[1]);
    execlp("python3", "python3", script.c_str(), fd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  CLS_PIPE* list = nullptr;
  PeerSide side;
  side.folder = dir.str();
  side.pipe = CLS_PIPE_NEW_ON_SOCKET(&list, sv[0], StatusProc, &side);
  ASSERT_TRUE(side.pipe);
  side.pipe->flags |= CLS_PIPE_F_SERVER | CLS_PIPE_F_KEEPALIVE;
  int status = -1;
  bool exited = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; !exited && std::chrono::steady_clock::now() < deadline; ++i) {
    CLS_PROCESS_PIPE_PACKETS(side.pipe, PeerData, PeerHook, &side);
    if (!side.bigSent && side.has(CLS_ST_CONFIG)) {
      std::vector<u8> big(20000);
      for (size_t k = 0; k < big.size(); ++k) big[k] = u8(k * 3);
      CLS_PAD_MAKE(&side.pipe->outQueue, side.pipe, big.data(), u32(big.size()), FOURCC("BIG "),
                   u16(side.pipe->largest), 0);
      side.bigSent = true;
      side.largestAgreed = side.pipe->largest;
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
  for (int i = 0; i < 100 && !side.bye; ++i) CLS_PROCESS_PIPE_PACKETS(side.pipe, PeerData, PeerHook, &side);
  ASSERT_TRUE(exited) << "the peer did not finish";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer found a fault (see its output)";
  EXPECT_EQ(side.largestAgreed, 1000u);
  EXPECT_TRUE(side.pipe->flags & CLS_PIPE_F_PCKS);
  EXPECT_TRUE(side.pipe->flags & CLS_PIPE_F_POLL_REPLY);
  EXPECT_EQ(side.fileContent.size(), 2500u);
  EXPECT_TRUE(side.bye);
  ASSERT_GE(side.messages.size(), 3u);
  EXPECT_EQ(side.messages[0].text(), "hello from the peer");
  EXPECT_EQ(side.messages[1].data.size(), 3000u);
  EXPECT_TRUE(side.messages[2].data.empty());
  CLS_PIPE_KILL(side.pipe, &list);
}

}  // namespace
