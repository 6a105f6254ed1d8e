// The "Appearance" and "Behavior" preference files and the one-time
// conversion of the old "<application> Look" record.
#include "gui/apbe/apbe.h"

u32 ZK_APBE_READ(ZK_APBE_APPE* appe, ZK_APBE_BEHA* beha) {
  if (!appe || !beha) return 0;
  return 0;
}

void ZK_APBE_STORE(ZK_APBE_APPE* appe, ZK_APBE_BEHA* beha) {
  if (!appe || !beha) return;
}
