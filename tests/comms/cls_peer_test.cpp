// Our pipe against the independent peer in tests/peers/cls_peer.py over a
// socket pair (the serial pipe meets it over a pty in cls_cmtb_test.cpp).
#include <gtest/gtest.h>

#include "cls_peer_run.h"
#include "support/tempdir.h"

using namespace clstest;

namespace {

TEST(ClsPeer, IndependentPeerOverASocketPair) {
  zktest::TempDir dir;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const pid_t child = StartPeer(sv[1], sv[0]);
  close(sv[1]);
  CLS_PIPE* list = nullptr;
  PeerSide side;
  side.folder = dir.str();
  side.pipe = CLS_PIPE_NEW_ON_SOCKET(&list, sv[0], StatusProc, &side);
  ASSERT_TRUE(side.pipe);
  Converse(side, child);
  CLS_PIPE_KILL(side.pipe, &list);
}

}  // namespace
