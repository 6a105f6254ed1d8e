// Shared by the files of the video transcoder.
#pragma once

#include "routing/vtrans/vtrans.h"

// A report with the sentence as module text, tag "MST", level 1.
void _MST_VIDEO_REPORT(const char* sentence, i32 code);
// The worker loop (its argument is the instance's cookie).
i32 _MST_VIDEO_WORKER(_ZKASYNC_* self, u32 cookie);
