// A peer of tests/peers run as a child process (python3 SCRIPT ARGS...),
// with its standard input and output on pipes to the test.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zktest {

class PeerProcess {
 public:
  // script: a file name in tests/peers.
  explicit PeerProcess(const std::string& script, const std::vector<std::string>& args = {}) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The test may have blocked SIGTERM for its main loop; the mask would
      // survive exec and the peer could not be stopped.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<std::string> argv = {"python3", std::string(ZK_TEST_PEERS_DIR) + "/" + script};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execvp("python3", cargv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~PeerProcess() {
    if (in_ >= 0) close(in_);  // peers end when their input closes
    if (out_ >= 0) close(out_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int in() const { return in_; }    // the peer's standard input
  int out() const { return out_; }  // its standard output
  // 1 once the peer has ended, with its wait status; never waits.
  bool Exited(int* status) {
    if (!exited_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    if (exited_ && status) *status = status_;
    return exited_;
  }
  // One line of its output, read blocking, without the line end.
  std::string ReadLine() const {
    std::string s;
    char c;
    while (out_ >= 0 && read(out_, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace zktest
