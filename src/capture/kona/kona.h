// The KONA card control layer: the global KONA settings, the board table,
// one card record per opened board, frame store and direction with its
// worker thread (the capture or playout loop), the channels the Soup KONA
// back-end opens on them, and the capture routing.
//
// Channel open and close, init and the settings dialog run on the main
// thread; the frame callbacks run on the card's worker inside the card's
// own lock (`cs`, taken inside gKONACS where both are held), the outermost
// lock of the chain card, the Soup player's critical section, the play
// buffers' lock. Cards lock apart, so outputs run side by side.
#pragma once

#include <cstddef>

#include "core/async/async.h"
#include "core/base/base.h"
#include "core/time/time.h"
#include "media/meta/meta.h"
#include "platform/kona/kona.h"

#pragma pack(push, 4)

// "Global KONA Settings", stored raw (84 bytes, little-endian).
struct _AJA_CNTRL_SETUP_ {
  u32 reserved;
  u32 options;             // AJA_OPTION_*
  f32 discontinuityLevel;  // milliseconds
  u8 kernelDriver[64];     // length-prefixed, at most 63 characters
  i16 hTiming;
  i16 vTiming;
  u16 vbiCompensation;
  u8 padding[2];
};
static_assert(sizeof(_AJA_CNTRL_SETUP_) == 84);
static_assert(offsetof(_AJA_CNTRL_SETUP_, hTiming) == 76 && offsetof(_AJA_CNTRL_SETUP_, vbiCompensation) == 80);

enum : u32 {
  AJA_OPTION_COPY_VBI = 1,     // capture: VBI into the picture; playout: 30 lines to line 150
  AJA_OPTION_TALL_PLAYOUT = 2, // playout uses the tall SD geometry
  AJA_OPTION_SDI1_FOLLOWS = 4, // SDI output 1 follows the input; sync requests allowed
  AJA_OPTION_SDI2_FOLLOWS = 8, // SDI output 2 as well
  AJA_OPTION_SPARE = 16,
};

constexpr u16 AJA_MAX_BOARDS = 10;

struct _AJA_CNTRL_BOARD_INFO_ {
  u32 boardType;
  u32 boardNumber;
  u32 boardID;
  u32 audioChannels;
  u32 frameStores;
};

// The board table (204 bytes).
struct _AJA_CNTRL_INFO_ {
  u16 count;
  _AJA_CNTRL_BOARD_INFO_ boards[AJA_MAX_BOARDS];
};
static_assert(sizeof(_AJA_CNTRL_INFO_) == 204);

// The per-frame metadata handed to every frame callback (288 bytes).
struct _AJA_CNTRL_MD_ {
  u32 audioDetect;
  u32 bufferLevel;
  u32 frameCounter;
  u16 keepRunning;   // a recording callback sets 1: discontinuities only log
  u16 restartCount;
  u32 droppedFrames;
  MEDIA_FRAME_METADATA frame;  // timecode 'altc', moreTimecodes[0] 'vitc', [1] 'real'
  u32 spare;
};
static_assert(sizeof(_AJA_CNTRL_MD_) == 288);

#pragma pack(pop)

// A frame callback. Capture: picture, picture bytes, refcon, audio and audio
// bytes, timecode (SMPTE_INVALID on entry), frameMode null; the result is
// ignored. Playout: picture null; the callback sets the picture bytes,
// audio, audio bytes, timecode and frame mode (0 normal, 1 swap the fields,
// 2 or 4 the first field twice, 3 the second field twice; 4 also passes the
// input through) and returns the picture, or null when it has no frame.
using AJA_FRAME_PROC = void* (*)(void* picture, u32* pictureBytes, u32 refcon, void** audio, u32* audioBytes,
                                 SMPTERec* timecode, u8* frameMode, struct _AJA_CNTRL_MD_* metadata);
// Status callback: state 1 frames arrive, 2 they stopped.
using AJA_STATUS_PROC = void (*)(u32 state, u32 zero1, u32 zero2, u32 refcon);

struct _AJA_CNTRL_BOARD_;

struct _AJA_CNTRL_CHANNEL_ {
  _AJA_CNTRL_CHANNEL_* next;
  _AJA_CNTRL_CHANNEL_* prev;
  _AJA_CNTRL_BOARD_* card;
  u32 refcon;
  AJA_FRAME_PROC callback;
};

struct _AJA_CNTRL_BOARD_ {
  _AJA_CNTRL_BOARD_* next;
  _AJA_CNTRL_BOARD_* prev;
  u32 playoutRefcon;
  AJA_FRAME_PROC playoutCallback;
  AJA_STATUS_PROC statusCallback;
  u32 statusRefcon;
  _ZKASYNC_* worker;
  i16 boardIndex;
  i16 audioChannels;
  u8 direction;  // 1 capture, 0 playout
  u8 doubleRate;
  u8 secondFrame;
  u8 passThrough;
  volatile u8 syncToSDI;
  volatile u8 syncToRef;
  u32 boardType;
  CNTV2Card* card;
  CRP188* ltc;
  CRP188* vitc;
  CNTV2_VITC* vitcCoder;
  CNTV2Line21Captioner* captioner;
  u32 timecodeFormat;
  u32 frameRate;
  u32 channel;  // frame store 1 or 2
  u32 frameBufferFormat;
  u32 videoFormat;
  i16 endFrame;
  i16 startFrame;
  i16 pipelineDepth;
  i16 inputSelection;
  u16 audioSource;
  u16 signalState;
  u16 reportedState;
  u32 vbiOffset;
  u8* videoBuffer;
  u8* audioBuffer;
  u32 lastInputStatus;
  u32 routingDeadline;
  u32 inputSource;
  AUTOCIRCULATE_TRANSFER_STRUCT transfer;
  AUTOCIRCULATE_TRANSFER_STATUS_STRUCT transferStatus;
  _AJA_CNTRL_MD_ md;
  _AJA_CNTRL_SETUP_ setup;
  _AJA_CNTRL_CHANNEL_* channels;
  // Ours: the cookie the worker finds the record by; set when disposal gave
  // up waiting, so the completion frees the record.
  ZK_COOKIE cookie;
  u8 orphaned;
  // Ours: the card's own lock, inside gKONACS: its worker's frames, its
  // channel list and callbacks, and its kit object while the worker ends.
  ZK_CRITSECT cs;
};

extern _AJA_CNTRL_INFO_ gAJAINFO;
extern _AJA_CNTRL_BOARD_* gKONAS;
extern ZK_CRITSECT gKONACS;
extern _AJA_CNTRL_SETUP_ gGLOBALKONASETUP;

// The application code boards are claimed with.
constexpr u32 AJA_APPLICATION_CODE = FOURCC("vqlx");

u8 AJA_CNTRL_INIT(_AJA_CNTRL_INFO_* info, const u8* kernelDriver);
u8 AJA_CNTRL_EDIT_SETUP();
_AJA_CNTRL_CHANNEL_* AJA_CNTRL_OPEN_KONA_CHANNEL(u8 ingest, const _AJA_CNTRL_INFO_* info, i16 boardIndex,
                                                i16 frameStore, u32 frameBufferFormat, u32 videoFormat,
                                                AJA_FRAME_PROC callback, u32 refcon, i16 audioSource,
                                                AJA_STATUS_PROC statusCallback, u32 statusRefcon,
                                                i16 inputSelection);
void AJA_CNTRL_CLOSE_KONA_CHANNEL(_AJA_CNTRL_CHANNEL_** handle);
u8 AJA_CNTRL_GET_BUFFER_SIZES(u32 frameBufferFormat, u32 videoFormat, u8 tall, u32* pictureBytes, u32* audioBytes,
                              u16 audioChannels);
void AJA_CNTRL_SET_SDI_IN_SYNC(_AJA_CNTRL_CHANNEL_* handle, u8 toSDI);
i16 AJA_CNTRL_GETPIPELINE_KONA_CHANNEL(_AJA_CNTRL_CHANNEL_* handle, u8 refresh);
u8 AJA_CNTRL_COPY_LINES(_AJA_CNTRL_BOARD_* card, u8 tall, const u8* picture, u8* cardFrame, u8 frameMode,
                        CNTV2_VITC* vitcCoder, CNTV2Line21Captioner* captioner, CRP188* vitc,
                        const _AJA_CNTRL_MD_* metadata);
void make2vuyBlackLine(u8* line, u32 pixels);

// Inside the layer (the worker's side and the routing check).
i32 _AJA_CNTRL_KONA_THREAD(_ZKASYNC_* record, u32 cookie);
void _AJA_CNTRL_KONA_THREAD_COMPLETION(_ZKASYNC_* record, i32 status, u32 reserved, u32 cookie);
i32 _AJA_CNTRL_KONA_DO_INGEST(_AJA_CNTRL_BOARD_* card, u32 crosspoint, u32 audioChannels);
i32 _AJA_CNTRL_KONA_DO_INGEST_FRAME(_AJA_CNTRL_BOARD_* card, ZKT* frameTime);
void _AJA_CNTRL_KONA_CHECK_CAPTURE_CROSSPOINTS(_AJA_CNTRL_BOARD_* card, u8 force);
// The settings dialog's hook on its record (exposed for the headless test).
struct ZKWIND;
// A message of this layer: the sentence as the module, tag "AJA".
void _AJA_CNTRL_MESSAGE(const char* sentence, i32 code, const u8* text = nullptr);
// Tick counter of the card clock (60 a second).
u32 _AJA_CNTRL_TICKS();
// Tears the layer down for a restart in tests: every card must be closed.
void _AJA_CNTRL_RESET();
