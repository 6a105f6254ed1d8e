// Image descriptions: the movie layer's description of a video sample
// (codec, size, depth, name) with the codec's extension atoms after it, and
// its conversions to and from the media data description.
//
// In memory an image description is host order for its 86 fixed bytes; the
// extension atoms that follow keep the big-endian form they have in files.
// Any thread; the calls touch only their arguments.
#pragma once

#include <cstddef>

#include "core/base/base.h"
#include "core/def/def.h"

#pragma pack(push, 2)
struct ZK_QT_IMAGEDESC {
  i32 idSize;  // the whole description, extension atoms included
  OSTYPE cType;
  i32 resvd1;
  i16 resvd2;
  i16 dataRefIndex;
  i16 version;
  i16 revisionLevel;
  OSTYPE vendor;
  u32 temporalQuality;
  u32 spatialQuality;
  i16 width, height;
  u32 hRes, vRes;  // 16.16 dots per inch
  i32 dataSize;
  i16 frameCount;
  u8 name[32];  // length-prefixed
  i16 depth;
  i16 clutID;
};
#pragma pack(pop)
static_assert(sizeof(ZK_QT_IMAGEDESC) == 86);

// Reverses the byte order of the 86 fixed bytes in place (host order to the
// big-endian form of files and back). Null-safe.
void ZK_QT_IMAGEDESC_SWAP(ZK_QT_IMAGEDESC* desc);
// Frees a description made here and clears the pointer. Null-safe.
void ZK_QT_IMAGEDESC_DISPOSE(ZK_QT_IMAGEDESC** desc);
// The body of the first extension atom of a type, or null; *size its bytes.
const u8* ZK_QT_IMAGEDESC_EXTENSION(const ZK_QT_IMAGEDESC* desc, OSTYPE type, size_t* size);
// The codec's set-up bytes for a decoder: the body of 'avcC' or 'glbl', or
// the decoder-specific information inside 'esds'; null when none.
const u8* ZK_QT_IMAGEDESC_CODEC_SETUP(const ZK_QT_IMAGEDESC* desc, size_t* size);
// A description of codec, size and depth with the codec's set-up bytes in a
// 'glbl' atom when there are any (freed with ZK_QT_IMAGEDESC_DISPOSE).
ZK_QT_IMAGEDESC* ZK_QT_IMAGEDESC_NEW(OSTYPE codec, u16 width, u16 height, u16 depth, const u8* name,
                                     const u8* setup, size_t setupSize);

// Data description to image description: a copy of the stored description
// (media flag DEF_DD_MEDIA_IMAGEDESC; its byte order is the one in which
// its size field reads as the stored length, else big-endian when the size
// reads above 860; turned to host order) with its data size 0, or a new
// 86-byte one of the description's codec and size. Null when memory is short.
ZK_QT_IMAGEDESC* ZK_QT_DD2IMDH(const _DEF_DATADESCRIPTION_* d);
// Image description to data description: QuickTime video of its codec and
// size, the description stored in the extension (cut at 1000 bytes, which
// is reported).
void ZK_QT_QTIMAGEDESCRIPTION_2_DESC(const ZK_QT_IMAGEDESC* desc, _DEF_DATADESCRIPTION_* d);
