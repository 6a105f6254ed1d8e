// The ZES stream: one audio track ('radi') and one compressed video track
// ('cvid') carried from a sending host to any number of viewers as packets
// with a 36-byte header, over the client/server layer's TCP connections
// (message type 1) and inside the process through 'zesf' sockets.
//
// The ZES encoder (transcoder kind 16) pairs its two inputs into packets,
// serves them to every viewer its server lets in and pushes them into its
// 'zesf' output; viewers may send a control packet (type 2) that sets the
// audio mask. The ZES decoder (kind 17) takes packets from a server it
// connects to, or from its 'zesf' input, and pushes audio and video out.
//
// Main thread only: registry messages, the client/server callbacks and the
// sockets' queued deliveries.
#pragma once

#include "comms/cls/cls.h"
#include "core/def/def.h"
#include "core/mempool/mempool.h"
#include "routing/mst/mst.h"

// The packet header: nine words in the sender's byte order; we send host
// order with version 2 as the byte-order mark.
struct ZES_PACKET_HEADER {
  u32 version;
  u32 reserved;
  u32 audioMask;
  u32 meter1;
  u32 meter2;
  u32 audioDescSize;  // 1276 when the audio description follows, else 0
  u32 videoDescSize;
  u32 audioSize;
  u32 videoSize;      // 0 also when the video was left out for a slow viewer
};
static_assert(sizeof(ZES_PACKET_HEADER) == 36);

// A viewer's control packet, exactly 16 bytes in the viewer's byte order:
// mark 1, the audio mask, two further words.
struct ZES_CONTROL_PACKET {
  u32 mark;
  u32 audioMask;
  u32 word3;
  u32 word4;
};
static_assert(sizeof(ZES_CONTROL_PACKET) == 16);

constexpr u32 ZES_MSG_PACKET = 1;
constexpr u32 ZES_MSG_CONTROL = 2;
constexpr u32 ZES_VERSION = 2;
constexpr u32 ZES_DESC_SIZE = sizeof(_DEF_DATADESCRIPTION_);
constexpr u32 ZES_DEFAULT_MASK = 0x20001;
// Viewers are thinned by the messages waiting for them: whole packets up to
// 9, no video from 10 to 40, nothing above; a decoder drops packets while 25
// or more wait.
constexpr u32 ZES_WHOLE_MAX = 9;
constexpr u32 ZES_AUDIO_ONLY_MAX = 40;
constexpr u32 ZES_DECODER_BACKLOG = 25;
constexpr u16 ZES_SERVER_PIPES = 40;

// The owners' control callback: (audio mask, word, word, user word). The
// encoder passes a control packet's third and fourth words, the decoder the
// two meter words.
using ZES_CONTROL_PROC = void (*)(u32 mask, u32 word1, u32 word2, uintptr_t userWord);

// One pairing slot: the audio and video buffers of one packet.
struct ZES_SLOT {
  MEM_OBJ* audio;
  u32 audioSize;
  const void* audioData;
  MEM_OBJ* video;
  u32 videoSize;
  const void* videoData;
};

// Who may view: "ZES Viewers", a text of IPv4 addresses and networks
// ("192.168.10.0/24"), separated by blanks or commas, stored as a
// length-prefixed text in the settings sub-folder. Without the setting only
// this machine and the networks of its own interfaces may view; an empty
// text lets every host in.
constexpr const char* ZES_VIEWERS_KEY = "ZES Viewers";
struct ZES_VIEWERS {
  u8 stored;      // 0: the default
  Str255 list;
  u32 count;      // the default's networks: loopback, then the interfaces'
  u32 nets[33];
  u32 masks[33];
};
// Reads the setting (and for the default this machine's networks).
void ZES_VIEWERS_READ(ZES_VIEWERS* v);
// 1 when a viewer at the address may view.
u8 ZES_VIEWER_ALLOWED(const ZES_VIEWERS* v, u32 ip);

struct MST_ZES_ENCODER_INSTANCE {
  GVR_SOCKET* audioInput;   // 'radi'
  GVR_SOCKET* videoInput;   // 'cvid'
  GVR_SOCKET* output;       // 'zesf', mode 2
  u16 clients;
  u16 destinations;
  u16 port;                 // 'IPPO'; 0: no server
  u16 countdown;            // packets that must still carry both descriptions
  u8 audioDescribed, videoDescribed;
  u8 audioNew, videoNew;
  _DEF_DATADESCRIPTION_ audioDesc;
  _DEF_DATADESCRIPTION_ videoDesc;
  _DEF_DATADESCRIPTION_ outputDesc;
  MEM_OBJ_POOL_REC pool;
  CLS_SERVER* server;
  CLS_SRV_PREFS serverPrefs;
  ZES_SLOT slots[2];
  u32 audioMask;
  u32 meter1, meter2;
  ZES_CONTROL_PROC control;
  uintptr_t controlUser;
  u32 refused[ZES_SERVER_PIPES];  // handles of viewers to close at the next idle
  u16 refusedCount;
  ZES_VIEWERS viewers;      // read when the instance is made
};

struct MST_ZES_DECODER_INSTANCE {
  GVR_SOCKET* input;        // 'zesf'
  GVR_SOCKET* audioOutput;  // 'radi', mode 2
  GVR_SOCKET* videoOutput;  // 'cvid', mode 2
  u16 audioPort, audioLevel, videoPort, videoLevel;
  u16 audioDestinations, videoDestinations;
  MEM_OBJ_POOL_REC pool;
  _DEF_DATADESCRIPTION_ audioDesc;
  _DEF_DATADESCRIPTION_ videoDesc;
  CLS_ADR server;           // 'CLSa'
  CLS_CLIENT* client;
  ZES_CONTROL_PROC control;
  uintptr_t controlUser;
  u32 lastMask, lastMeter1, lastMeter2;
  u8 describeOutputs;       // set when the connection opens
  u8 maskChosen;            // 'Amsk' was set: sent again whenever the connection opens
  u32 chosenMask;
};

// The transcoders' message functions (the built-in table's kinds 16, 17).
u8 _MST_ZES_ENCODER(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance,
                    uintptr_t userWord, void* value, u32 code);
u8 _MST_ZES_DECODER(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance,
                    uintptr_t userWord, void* value, u32 code);

// The encoder's flush: the first slot becomes one packet once the second
// holds audio or video.
void _MST_ZES_ENCODER_CHECK_FIFO_ONE(MST_ZES_ENCODER_INSTANCE* e);
// A packet as the decoder takes it (in either byte order): 1 when it fit
// and was decoded.
u8 _MST_ZES_DECODE_PACKET(MST_ZES_DECODER_INSTANCE* d, const void* data, u32 size);
