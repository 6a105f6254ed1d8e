// Same-machine delivery: the local socket layer, and two processes whose
// pipes find each other on this host and then carry packets by the local
// socket.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "cls_support.h"
#include "platform/ipc/ipc.h"
#include "support/tempdir.h"

using namespace clstest;

namespace {

TEST(ClsLocal, SocketsOfThisUserInAPrivateFolder) {
  zktest::TempDir dir;
  const std::string folder = dir.str() + "/ipc";
  std::filesystem::create_directory(folder);
  chmod(folder.c_str(), 0777);
  PLAT_IPC_SET_FOLDER(folder);
  ASSERT_EQ(PLAT_IPC_OPEN(), 1);
  struct stat st{};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // made private before use
  const char text[] = "packet";
  ASSERT_EQ(PLAT_IPC_SEND(u32(getpid()), text, sizeof text, nullptr), 1);
  char in[64];
  u32 size = 0, sender = 0;
  ASSERT_EQ(PLAT_IPC_RECEIVE(in, sizeof in, &size, &sender), 1);
  EXPECT_EQ(size, sizeof text);
  EXPECT_EQ(sender, u32(getpid()));
  EXPECT_STREQ(in, text);
  EXPECT_EQ(PLAT_IPC_RECEIVE(in, sizeof in, &size, &sender), 0);
  i32 err = 0;
  EXPECT_EQ(PLAT_IPC_SEND(999999999u, text, sizeof text, &err), 0);  // no such process
  EXPECT_NE(err, 0);
  PLAT_IPC_CLOSE();
  EXPECT_FALSE(std::filesystem::exists(folder + "/" + std::to_string(getpid())));

  // A folder that is a link is not used.
  const std::string link = dir.str() + "/link";
  std::filesystem::create_directory_symlink(folder, link);
  PLAT_IPC_SET_FOLDER(link);
  EXPECT_EQ(PLAT_IPC_OPEN(), 0);
  PLAT_IPC_SET_FOLDER("");
}

struct Side : Owner {
  CLS_PIPE* pipe = nullptr;
  bool bye = false;
};
Side* gSide = nullptr;

void SideData(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe) {
  Side* s = static_cast<Side*>(ref);
  if (type == FOURCC("PEER")) CLS_PAD_MAKE(&pipe->outQueue, pipe, data, size, FOURCC("ECHO"), u16(pipe->largest), 0);
  if (type == FOURCC("BYE ")) s->bye = true;
  DataProc(ref, type, data, size, pipe);
}

u8 SideOwner(CLS_PIPE* pipe, CLS_DATA_PROC* data, CLS_PACKET_HOOK* hook, void** ref) {
  if (!gSide || pipe != gSide->pipe) return 0;
  *data = SideData;
  *hook = nullptr;
  *ref = gSide;
  return 1;
}

void QueueConfig(CLS_PIPE* pipe) {
  CLS_CONFIG c{5, 0, 0, 0, 0, CLS_PLATFORM_MAC, CLS_GET_HARDWARE_ADR(nullptr), 0, 8192, 0, 0, 0};
  CLS_LOCAL_OFFER(pipe, &c);
  CLS_PAD_SND_CONFIG(pipe, &c);
}

// The child's side: a server pipe that offers same-machine delivery and
// echoes what it gets. Exits 0 when its peer was found on this machine.
[[noreturn]] void Child(int fd) {
  if (!CLS_LOCAL_START()) _exit(2);
  CLS_PIPE* list = nullptr;
  Side side;
  gSide = &side;
  side.pipe = CLS_PIPE_NEW_ON_SOCKET(&list, fd, StatusProc, &side);
  if (!side.pipe) _exit(2);
  side.pipe->flags |= CLS_PIPE_F_SERVER;
  QueueConfig(side.pipe);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!side.bye && CLS_PIPE_IS_OPEN(side.pipe) && std::chrono::steady_clock::now() < end) {
    CLS_PROCESS_PIPE_PACKETS(side.pipe, SideData, nullptr, &side);
    CLS_LOCAL_RECEIVE(SideOwner);
    usleep(100);
  }
  const bool local = side.pipe->flags & CLS_PIPE_F_LOCAL;
  CLS_LOCAL_STOP();
  _exit(side.bye && local ? 0 : 3);
}

TEST(ClsLocal, TwoProcessesOnThisHostUseTheLocalSocket) {
  zktest::TempDir dir;
  PLAT_IPC_SET_FOLDER(dir.str() + "/ipc");
  ASSERT_EQ(CLS_INIT(), 1);
  // Both processes stand on the same hardware address.
  if (!gCLSDATA->hardwareAdr) gCLSDATA->hardwareAdr = 0x0A0B0C0D;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(sv[0]);
    Child(sv[1]);
  }
  close(sv[1]);
  ASSERT_EQ(CLS_LOCAL_START(), 1);
  CLS_PIPE* list = nullptr;
  Side side;
  gSide = &side;
  side.pipe = CLS_PIPE_NEW_ON_SOCKET(&list, sv[0], StatusProc, &side);
  ASSERT_TRUE(side.pipe);
  std::vector<u8> big(30000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = u8(i * 11);
  bool sent = false, byeSent = false;
  u32 cameLocally = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!byeSent && std::chrono::steady_clock::now() < end) {
    CLS_PROCESS_PIPE_PACKETS(side.pipe, SideData, nullptr, &side);
    cameLocally += CLS_LOCAL_RECEIVE(SideOwner);
    if (!sent && side.has(CLS_ST_CONFIG)) {
      ASSERT_TRUE(side.pipe->flags & CLS_PIPE_F_LOCAL);
      EXPECT_EQ(side.pipe->largest, 40960u);
      QueueConfig(side.pipe);
      CLS_PAD_MAKE(&side.pipe->outQueue, side.pipe, big.data(), u32(big.size()), FOURCC("PEER"),
                   u16(side.pipe->largest), 0);
      sent = true;
    }
    if (!side.messages.empty() && !byeSent) {
      CLS_PAD_MAKE(&side.pipe->outQueue, side.pipe, "bye", 3, FOURCC("BYE "), u16(side.pipe->largest), 0);
      for (int i = 0; i < 50; ++i) CLS_PROCESS_PIPE_PACKETS(side.pipe, SideData, nullptr, &side);
      byeSent = true;
    }
    usleep(100);
  }
  int status = -1;
  waitpid(child, &status, 0);

  CLS_LOCAL_STOP();
  PLAT_IPC_SET_FOLDER("");
  gSide = nullptr;
  ASSERT_EQ(side.messages.size(), 1u);
  EXPECT_EQ(side.messages[0].type, FOURCC("ECHO"));
  EXPECT_EQ(side.messages[0].data, big);
  EXPECT_GT(cameLocally, 0u);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  CLS_PIPE_KILL(side.pipe, &list);
}

// A stranger on this host who copies the hardware address but speaks over
// a connection the transport cannot vouch for is not taken for a local peer.
TEST(ClsLocal, HardwareAddressAloneIsNoProof) {
  zktest::TempDir dir;
  PLAT_IPC_SET_FOLDER(dir.str() + "/ipc");
  ASSERT_EQ(CLS_INIT(), 1);
  ASSERT_EQ(CLS_LOCAL_START(), 1);
  if (!gCLSDATA->hardwareAdr) gCLSDATA->hardwareAdr = 0x0A0B0C0D;
  CLS_PIPE* list = nullptr;
  CLS_PIPE* dummy = CLS_PIPE_NEW(&list, CLS_KIND_DUMMY, nullptr, nullptr, 0, 0);
  ASSERT_TRUE(dummy);
  CLS_CONFIG c{5, 0, 0, 0, 0, CLS_PLATFORM_MAC, CLS_GET_HARDWARE_ADR(nullptr), 0, 8192, 4242, 0, 77};
  u8 payload[40];
  CLS_CONFIG_TO_WIRE(&c, payload);
  auto p = std::make_unique<CLS_PACKET>();
  p->h.magic = CLS_PACK_MAGIC;
  p->h.type = CLS_TYPE_NILL;
  p->h.flags = CLS_PF_CONFIG;
  p->h.count = p->h.index = 1;
  p->payload.assign(payload, payload + 40);
  _CLS_PROCESS_PIPE_IN_COMPLETE(std::move(p), dummy, nullptr, nullptr, nullptr);
  EXPECT_FALSE(dummy->flags & CLS_PIPE_F_LOCAL);
  EXPECT_EQ(dummy->largest, 8192u);
  CLS_PIPE_KILL(dummy, &list);
  CLS_LOCAL_STOP();
  PLAT_IPC_SET_FOLDER("");
}

}  // namespace

namespace {

// One datagram as another process of this host sends it: the side, the
// handle of the pipe it is for, and a packet with no payload.
std::vector<u8> Datagram(u32 side, u32 handle) {
  CLS_PACK_HEADER h{};
  h.magic = CLS_PACK_MAGIC;
  h.type = FOURCC("TEST");
  h.count = h.index = 1;
  std::vector<u8> out(44);
  CLS_PACK_HEADER_TO_WIRE(&h, out.data());
  for (int i = 0; i < 4; ++i) out[size_t(i)] = u8(side >> (24 - 8 * i));
  std::memcpy(out.data() + 8, &handle, 4);
  return out;
}

// The side a datagram names decides where its pipe is looked for: a pipe
// that no client owns is "Client not Found" for the clients' handler, and
// nothing for the servers'.
TEST(ClsLocal, EachSideLooksOnlyAmongItsOwn) {
  zktest::TempDir dir;
  PLAT_IPC_SET_FOLDER(dir.str() + "/ipc");
  MessageLog log;
  ASSERT_EQ(CLS_INIT(), 1);
  Owner owner;
  CLS_CLIENT* client = CLS_CLIENT_INIT(DataProc, nullptr, StatusProc, &owner);  // installs the handlers
  ASSERT_TRUE(client);
  ASSERT_TRUE(CLS_LOCAL_AVAILABLE());
  CLS_PIPE* list = nullptr;
  CLS_PIPE* stray = CLS_PIPE_NEW(&list, CLS_KIND_DUMMY, nullptr, nullptr, 0, 0);
  ASSERT_TRUE(stray);
  const u32 parent = u32(getpid());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!CLS_LOCAL_START()) _exit(2);
    bool ok = true;
    for (const auto& d : {Datagram(CLS_LOCAL_TO_CLIENT, CLS_PIPE_HANDLE(stray)), Datagram(CLS_LOCAL_TO_SERVER,
                                                                                        CLS_PIPE_HANDLE(stray)),
                          Datagram(CLS_LOCAL_TO_CLIENT, 0)})
      ok = ok && PLAT_IPC_SEND(parent, d.data(), u32(d.size()), nullptr);
    CLS_LOCAL_STOP();
    _exit(ok ? 0 : 3);
  }
  int status = -1;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int i = 0; i < 100; ++i) CLS_CLIENT_IDLE(client), CLS_LOCAL_RECEIVE(nullptr), usleep(100);
  MessageLog::Drain();
  auto count = [&](const std::string& text) {
    return std::count_if(MessageLog::lines.begin(), MessageLog::lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("Client not Found"), 1) << ::testing::PrintToString(MessageLog::lines);
  EXPECT_EQ(count("Pipe is NULL"), 1);
  EXPECT_TRUE(owner.messages.empty());
  CLS_PIPE_KILL(stray, &list);
  CLS_CLIENT_KILL(client);
  PLAT_IPC_SET_FOLDER("");
}

}  // namespace
