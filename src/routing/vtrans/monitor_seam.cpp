// The video monitor's picture: drawn by the monitor module, which replaces
// this file. Until then a monitor decodes its frames and draws nothing.
#include "routing/vtrans/vtrans.h"

void _MST_VIDEO_MONITOR_DRAW(MST_VIDEO_INSTANCE*, MST_VIDEO_JOB*, ZKGDI*, PB_BUFFER*) {}
