// The adapters' device types, one line each.
#include "devices/qlxdev/qlxdev.h"

void QLXDEV_REGISTER_ALL() {}
