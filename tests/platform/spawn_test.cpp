#include "platform/spawn/spawn.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "support/temp_tree.h"

namespace {

// A tool that records each argument on a line of "args" and its standard
// input in "stdin", then exits with its first argument's number when that is
// "exit=N".
class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool = tree / "tool";
    std::ofstream(tool) << "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (tree / "args") + "'\n"
                           "cat > '" + (tree / "stdin") + "'\n"
                           "case \"$1\" in exit=*) exit \"${1#exit=}\";; esac\n";
    chmod(tool.c_str(), 0755);
  }
  TempTree tree;
  std::string tool;
};

TEST_F(SpawnTest, ArgumentsReachTheToolLiterally) {
  std::vector<std::string> args = {tool, "plain", "two words", "$(touch " + (tree / "pwned") + ")", "a;b|c", "'\"", ""};
  PLAT_SPAWN_RESULT r = PLAT_SPAWN_RUN(args, "secret\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(tree.Read("args"), "plain\ntwo words\n$(touch " + (tree / "pwned") + ")\na;b|c\n'\"\n\n");
  EXPECT_EQ(tree.Read("stdin"), "secret\n");
  struct stat st;
  EXPECT_NE(stat((tree / "pwned").c_str(), &st), 0);  // no shell ever saw the text
}

TEST_F(SpawnTest, StatusAndStartFailures) {
  EXPECT_EQ(PLAT_SPAWN_RUN({tool, "exit=32"}, "").status, 32);
  struct {
    std::vector<std::string> args;
    i32 error;
  } cases[] = {
      {{tree / "missing"}, ENOENT},
      {{"tool"}, ENOENT},  // never searched in PATH
      {{}, ENOENT},
      {{tree.str()}, EACCES},  // a folder
  };
  for (const auto& c : cases) {
    PLAT_SPAWN_RESULT r = PLAT_SPAWN_RUN(c.args, "");
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.error, c.error) << (c.args.empty() ? "" : c.args[0]);
  }
  // A tool that reads nothing of a long input does not hurt the caller.
  std::string big(1 << 20, 'x');
  EXPECT_EQ(PLAT_SPAWN_RUN({"/bin/true"}, big).status, 0);
}

TEST_F(SpawnTest, TheToolGetsNoDescriptorOfOurs) {
  std::string probe = tree / "probe";
  std::ofstream(probe) << "#!/bin/sh\n[ -e /proc/$$/fd/200 ] && exit 9\nexit 0\n";
  chmod(probe.c_str(), 0755);
  int fd = open(tool.c_str(), O_RDONLY);  // inheritable
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 200), 200);
  EXPECT_EQ(PLAT_SPAWN_RUN({probe}, "").status, 0);
  close(200);
  close(fd);
}

TEST_F(SpawnTest, TheToolStartsWithNoSignalBlocked) {
  // The main loop blocks SIGINT and SIGTERM for itself; the tool must not
  // inherit that, or it could never be stopped by them.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // grep reads its own status: no shell in between that might reset the mask.
  EXPECT_EQ(PLAT_SPAWN_RUN({"/bin/grep", "-q", "^SigBlk:[[:space:]]*0*$", "/proc/self/status"}, "").status, 0);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST_F(SpawnTest, AChildPastItsTimeIsKilled) {
  auto start = std::chrono::steady_clock::now();
  PLAT_SPAWN_RESULT r = PLAT_SPAWN_RUN({"/bin/sleep", "30"}, "", 200);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.status, 137);
  EXPECT_EQ(r.error, ETIMEDOUT);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(PLAT_SPAWN_TIMEOUT_MS, 25000u);
}

TEST(SpawnText, ArgumentLine) {
  EXPECT_EQ(PLAT_SPAWN_ARGS_TEXT({"/sbin/mount.nfs", "h:/Volumes/My Share", ""}),
            "/sbin/mount.nfs \"h:/Volumes/My Share\" \"\"");
}

}  // namespace
