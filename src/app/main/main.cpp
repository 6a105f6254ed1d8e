// The application's entry. Start-up and the main loop arrive with the core.
#include <cstdio>

#include "core/base/base.h"

int main() {
  std::printf("VARN Clipspinner Pro %s\n", ZK_VERSION_STRING);
  return 0;
}
