// The application's entry: names the application in `ap`, then starts the
// framework, which runs until a quit and ends the process.
#include <cstring>

#include "core/base/base.h"
#include "core/core/core.h"
#include "core/mac/mac.h"

namespace {

void SetP(u8* dst, const char* s) {
  u32 n = u32(std::strlen(s));
  std::memcpy(dst + 1, s, n);
  dst[0] = u8(n);
}

// The application's names and files. The application shell takes this over
// with its own start-up routines.
void SetAppParams() {
  SetP(ap.appName, "VARN Clipspinner Pro");
  SetP(ap.resourceFile, "VARN Clipspinner Pro.zkr");
  SetP(ap.settingsSubFolder, "VARN Clipspinner Pro");
  ap.creator = FOURCC("VaRn");
  ap.menuBarId = 128;
  ap.flags = ZK_APP_FLAG_SETTINGS_BESIDE;
}

}  // namespace

int main() {
  ZK_CORE_SHELL_PROCS shell{};
  shell.setAppParams = SetAppParams;
  ZK_CORE_SET_SHELL(&shell);
  _Mac_RUN();
}
