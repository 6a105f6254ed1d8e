// Shared between the files of the Soup layer, and seen by its tests.
#pragma once

#include "capture/soup/soup.h"

// One place of the registration order: a back-end's register call and the
// disable-mask bit that skips it (0: never skipped). A back-end whose code is
// not there yet has no call; its place registers nothing.
struct _SOUP_API_SLOT_ {
  u16 disableBit;
  u8 (*registerApi)(const SOUP_PREFS* settings);
};
constexpr u32 SOUP_API_SLOT_COUNT = 10;
extern _SOUP_API_SLOT_ gSOUP_API_SLOTS[SOUP_API_SLOT_COUNT];

// Reads both preset files into the root's lists and corrects old ingest
// tracks (the third step of SOUP_INIT).
void _SOUP_PRESETS_READ();

// Frees the root with its registry and presets, as a process end would; the
// next SOUP_INIT starts over. For tests that stand for a restart.
void _SOUP_RESET();

// The video transcoder's answer to a sample request of its decoder
// (transcoder id, byte count, the sample's object or null, its metadata,
// the request object). Installed by the transcoder's module; null: requests
// stay unanswered.
using SOUP_RETURN_SAMPLE_PROC = u8 (*)(u32 transcoder, u32 size, MEM_OBJ* object,
                                       const MEDIA_FRAME_METADATA* metadata, u32 request);
extern SOUP_RETURN_SAMPLE_PROC gSOUP_RETURN_REQUESTED_SAMPLE;
// The feedback the play buffer gives the transcoder as 'COML'.
using SOUP_FEEDBACK_PROC = void (*)(u32 message, u32 sampleNumber, u32 request, u32 pushWord, uintptr_t buffer,
                                    u32 transcoder);

// A data description's name: length-prefixed in the 66 bytes after its size
// field, at most 65 characters.
inline void _SOUP_DESC_SET_NAME(_DEF_DATADESCRIPTION_* d, const u8* name) {
  const u8 n = name[0] > 65 ? 65 : name[0];
  d->reserved2[0] = n;
  for (u8 i = 0; i < n; ++i) d->reserved2[1 + i] = name[1 + i];
}
inline const u8* _SOUP_DESC_NAME(const _DEF_DATADESCRIPTION_* d) { return d->reserved2; }

// Shows an alert of the stream channels on the main thread (tests record
// them instead).
extern u8 (*gSOUP_ALERT)(const u8* text);

// The KONA back-end (api_kona.cpp).
u8 _SOUP_API_AJA_REGISTER(const SOUP_PREFS* settings);
u8 _SOUP_API_AJA_INIT(const u8* driver);
const char* _SOUP_API_AJA_BOARD_NAME(u32 boardID);
u32 _SOUP_API_AJA_PICTURE_BYTES(u16 width, u16 height, u16 colorSpace);
u32 _SOUP_API_AJA_AJAFRAMERATE2DEFTIMEBASE(u32 rate);

// Marks the player for a status report on the next idle pass (main
// thread; the back-end's thread sets the same flag under the lock).
inline void _SOUP_PLAYER_CHANGED(_SOUP_PLAYER_* p) {
  ZK_ASYNC_CRITSECT_ENTER(p->lock);
  p->changed = 1;
  ZK_ASYNC_CRITSECT_LEAVE(p->lock);
}
// The card worker's frame callbacks (refcon: the stream channel's cookie).
struct _AJA_CNTRL_MD_;
void* _SOUP_API_AJA_INGEST_CALLBACK_ALL(void* picture, u32* pictureBytes, u32 refcon, void** audio, u32* audioBytes,
                                        SMPTERec* timecode, u8* frameMode, _AJA_CNTRL_MD_* md);
void* _SOUP_API_AJA_PLAYOUT_CALLBACK_VIDEO(void* picture, u32* pictureBytes, u32 refcon, void** audio,
                                           u32* audioBytes, SMPTERec* timecode, u8* frameMode, _AJA_CNTRL_MD_* md);
