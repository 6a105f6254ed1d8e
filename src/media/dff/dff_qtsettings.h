// Export settings into a data description: the description a recording
// will have, made from the stored movie-export settings blob (an atom
// container, media/qtexport/qtexport.h) before any frame arrives.
//
// Keeps no state: any thread.
#pragma once

#include "core/base/base.h"
#include "core/def/def.h"

// Clears the description and sets its size; from the blob (the low 16 bits
// of size are its length): a blob of at most 1000 bytes is kept as the
// codec settings; 'vide' gives the video codec ('sptl'), the pixel format
// (from the codec's video-standard row, else from the depth: 8 gives 4, 16
// gives 5, 32 gives 7, others 6; 'jpeg' and the IMX and DVCPRO HD codecs
// 10), width and height ('wdth', 'hegt'), format 'cvid' and sub-format
// 'qtvi'; 'soun' the audio format, bits, channels and rate. Atoms that are
// missing or do not parse leave their fields 0.
void _DFF_OPAQQTSETTINGS2DESC(_DEF_DATADESCRIPTION_* d, const void* blob, u32 size);
