// Shared by the movie object tests: a suite's folder of movies, idle passes,
// settling on the worker and running the object along the fake clock.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "core/async/async.h"
#include "gui/wind_fixture.h"
#include "media/qtthing/qtthing.h"
#include "platform/clock/clock.h"

namespace zkmedia {

// A window test whose suite keeps its movies in one temp folder, made before
// the suite's first test and removed after its last.
class MovieFolderTest : public zktest::WindTest {
 protected:
  static inline zktest::TempDir* dir_ = nullptr;

  static void SetUpTestSuite() {
    WindTest::SetUpTestSuite();
    dir_ = new zktest::TempDir;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    WindTest::TearDownTestSuite();
  }
  static std::string File(const std::string& n) { return dir_->str() + "/" + n; }
};

// One idle pass of the async walk and the object hook.
inline void QtPass() {
  _ZK_ASYNC_TASKS(0);
  _ZK_QT_IDLE(0);
}

// Passes until the condition holds, letting the worker run between them.
template <class F>
bool QtSettle(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    QtPass();
    std::this_thread::yield();
    if (i > 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// No task queued or running on the worker.
inline bool QtIdle(ZK_QT_THING* t) {
  ZK_ASYNC_CRITSECT_ENTER(t->cs);
  const bool idle = t->activeTasks == 0 && !t->queued;
  ZK_ASYNC_CRITSECT_LEAVE(t->cs);
  return idle;
}

// Passes every 40 ms of the fake clock for ms milliseconds.
inline void QtRun(ZK_QT_THING* t, int ms) {
  for (int at = 0; at < ms; at += 40) {
    QtSettle([t] { return QtIdle(t); });
    PLAT_CLOCK_FAKE_ADVANCE(40000);
    QtPass();
  }
  QtSettle([t] { return QtIdle(t); });
  QtPass();
  QtSettle([t] { return QtIdle(t); });
}

}  // namespace zkmedia
