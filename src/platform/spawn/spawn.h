// Running a system tool (the mount commands) as a child process: fork and
// exec with an argument vector, never through a shell, so no argument is
// ever parsed as shell text. Secrets go on the child's standard input or in
// files only the user can read, never in the argument vector (every user
// of the machine can read that).
//
// Any thread may call; the call blocks the calling thread until the child
// ends or is killed.
#pragma once

#include <string>
#include <vector>

#include "core/base/base.h"

// A child that runs longer than this is killed.
constexpr u32 PLAT_SPAWN_TIMEOUT_MS = 25000;

// What a run gave.
struct PLAT_SPAWN_RESULT {
  i32 status = -1;    // the exit status; 127 when the program could not be started
  i32 error = 0;      // errno when it could not be started (exec's), ETIMEDOUT when killed
  bool timedOut = false;
};

// Runs `args[0]` (an absolute path; no search of PATH) with the argument
// vector `args` (args[0] included), writing `input` to its standard input and
// then closing it. Standard output and error go to /dev/null; the child gets
// a session of its own (no controlling terminal, so no tool can prompt) and
// no other descriptor of ours. A child still running after `timeoutMs` is
// killed (status 137 = 128 + SIGKILL, timedOut set). An empty vector or a
// failed fork gives status 127 with the error.
PLAT_SPAWN_RESULT PLAT_SPAWN_RUN(const std::vector<std::string>& args, const std::string& input,
                                 u32 timeoutMs = PLAT_SPAWN_TIMEOUT_MS);

// The argument vector as one line for logs: arguments separated by spaces,
// an argument holding a space or nothing put in double quotes.
std::string PLAT_SPAWN_ARGS_TEXT(const std::vector<std::string>& args);
