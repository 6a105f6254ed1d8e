// Shared by the tests that open threaded files: runs idle and async passes
// until every threaded file has been disposed (its worker ended).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/async/async.h"
#include "core/tfile/tfile.h"

namespace zkcore {

inline void SettleFiles() {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ZK_FS_FILE_OPEN_COUNT() && std::chrono::steady_clock::now() < until) {
    _ZK_FS_FILE_IDLE(0);
    _ZK_ASYNC_TASKS(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ZK_FS_FILE_OPEN_COUNT(), 0u);
}

}  // namespace zkcore
