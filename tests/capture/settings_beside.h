// The application's settings folder beside a test's temporary home, under
// an application name of the test's own; Restore gives back the flags, home
// and name the process had.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "core/core/core.h"

namespace zktest {

class SettingsBeside {
 public:
  void Use(const std::string& home, const char* appName) {
    flags_ = ap.flags;
    std::memcpy(home_, ap.homePath, sizeof home_);
    std::memcpy(name_, ap.appName, sizeof name_);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", home.c_str());
    PStr name(appName);
    std::memcpy(ap.appName, name.buf, name.buf[0] + 1u);
  }
  void Restore() {
    ap.flags = flags_;
    std::memcpy(ap.homePath, home_, sizeof home_);
    std::memcpy(ap.appName, name_, sizeof name_);
  }

 private:
  u32 flags_ = 0;
  char home_[sizeof ap.homePath] = {};
  u8 name_[sizeof ap.appName] = {};
};

}  // namespace zktest
