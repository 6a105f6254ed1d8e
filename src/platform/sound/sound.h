// The sound output service: output devices and the channels that play sample
// buffers on them. Each open device runs one stream, 16-bit stereo at the
// device's rate, that mixes its channels; a channel plays caller-owned
// buffers in the order they were given, with its own volume, hold and rate
// multiplier, and calls its completion on the device thread once a buffer's
// last frame has gone into the stream (through a rate conversion: into the
// converter, which holds under 64 frames). Rates that differ from the device's
// (also through the rate multiplier) are converted with libswresample; at the
// device's own rate the samples pass unchanged.
//
// Devices: SDL2 audio outputs, or, when ZK_SOUND_OUTPUT=file:PATH is set or
// SND_USE_FILE_DEVICE was called, a single file device that writes the mixed
// stream to a WAVE file (16-bit stereo, little-endian). A stepped file device
// advances only when SND_FILE_STEP is called, on the caller's thread, which
// then is the device thread; a paced one pulls on its own thread at the
// device's rate, or as fast as it can.
//
// Threads: every call may be made from any thread, also from a completion.
// SND_CHANNEL_STOP and SND_CHANNEL_KILL return only when no completion of the
// channel runs or will run (called from the channel's own completion they
// return at once).
#pragma once

#include <string>

#include "core/base/base.h"

struct SND_DEVICE;
struct SND_CHANNEL;

// Sample encodings a channel takes.
enum : u32 {
  SND_ENC_U8 = 1,     // unsigned 8-bit (offset binary)
  SND_ENC_S8 = 2,     // signed 8-bit
  SND_ENC_S16BE = 3,  // signed 16-bit, big-endian
  SND_ENC_S16LE = 4,  // signed 16-bit, little-endian
};

// Where a channel's sound goes on the stereo device.
enum : u32 { SND_ROUTE_BOTH = 0, SND_ROUTE_LEFT = 1, SND_ROUTE_RIGHT = 2 };

// The file device's modes.
enum : u32 {
  SND_FILE_STEPPED = 0,  // advances only through SND_FILE_STEP
  SND_FILE_PACED = 1,    // its own thread, at the device's rate
  SND_FILE_FAST = 2,     // its own thread, as fast as it pulls
};

using SND_DONE = void (*)(SND_CHANNEL* channel, void* user);

// ---- devices ----

// 1 when sound can be played: a file device is configured, or SDL2 found an
// audio driver with at least one output or a default output.
u8 SND_AVAILABLE();
// The number of named output devices (1 for the file device).
i32 SND_DEVICE_COUNT();
// The n-th device's name (n from 1); empty when there is none.
std::string SND_DEVICE_NAME(i32 n);

// Makes the file device the only device: path of the WAVE file, the stream's
// rate in Hz and the mode. Closes every device open before. 1, or 0 when the
// file cannot be made.
u8 SND_USE_FILE_DEVICE(const char* path, u32 rate, u32 mode);
// Closes every device and forgets the file device (SDL2 outputs again, or
// ZK_SOUND_OUTPUT at the next use). Channels still open are killed.
void SND_RESET();

// The device n (0 = the default output, n = the n-th named device), opened
// at its first use and kept open until SND_RESET; null when it cannot be
// opened. A number beyond the devices gives the default output. An output
// that failed to open is not tried again before a back-off has passed (1
// second after the first failure, doubling with each further one up to a
// minute; the platform clock's time): calls in between answer null at once.
// *firstFailure, when given, is set to 1 when this call's attempt was the
// first to fail since the output last opened (or since SND_RESET), else 0.
SND_DEVICE* SND_DEVICE_GET(i32 n, u8* firstFailure = nullptr);
u32 SND_DEVICE_RATE(SND_DEVICE* device);
// Frames the device has pulled since it opened.
u64 SND_DEVICE_FRAMES(SND_DEVICE* device);
// The share of the device's time its mixing took over the last pull, 0-100.
u32 SND_DEVICE_CPU_LOAD(SND_DEVICE* device);
// The most SND_DEVICE_CPU_LOAD reports.
constexpr u32 SND_DEVICE_CPU_MAX = 100;

// Stepped file device: pulls frames of the mix on the caller's thread and
// appends them to the file. 0 when the device is not a stepped file device.
u8 SND_FILE_STEP(SND_DEVICE* device, u32 frames);

// ---- channels ----

// A channel on a device; null when the device is null or memory ran out.
SND_CHANNEL* SND_CHANNEL_NEW(SND_DEVICE* device, u32 route, SND_DONE done, void* user);
// Describes the samples of the buffers that follow (rate in 16.16 Hz);
// stops the channel first. 0 for a channel count of 0 or an unknown encoding.
u8 SND_CHANNEL_FORMAT(SND_CHANNEL* channel, u32 rate16, u16 channels, u32 encoding);
// Queues a buffer of frames behind those given before; the caller keeps it
// alive until its completion. 0 without a format or for 0 frames.
u8 SND_CHANNEL_PLAY(SND_CHANNEL* channel, const void* samples, u32 frames);
// Drops every queued buffer without completing it; see the note above.
void SND_CHANNEL_STOP(SND_CHANNEL* channel);
// While held the channel's place does not advance and it adds silence.
void SND_CHANNEL_HOLD(SND_CHANNEL* channel, u8 on);
// Rate multiplier, 16.16 (0x10000 plays at the samples' own rate); 0 for 0.
u8 SND_CHANNEL_PITCH(SND_CHANNEL* channel, u32 pitch16);
// Two 8.8 levels, left in the high 16 bits (0x01000100 is unity).
void SND_CHANNEL_VOLUME(SND_CHANNEL* channel, u32 volume);
// The peaks of the channel's last pulled block, 0-255 each; 0 and 0 when no
// buffer is queued.
void SND_CHANNEL_LEVELS(SND_CHANNEL* channel, u8* left, u8* right);
// The channel's device.
SND_DEVICE* SND_CHANNEL_DEVICE(SND_CHANNEL* channel);
// The device's frame count now as the channel sees it: inside its
// completion, the frame at which its buffer ended; elsewhere the frames the
// device has pulled.
u64 SND_CHANNEL_NOW(SND_CHANNEL* channel);
// Buffers queued and not yet completed.
u32 SND_CHANNEL_QUEUED(SND_CHANNEL* channel);
// Stops and frees the channel; never from the channel's own completion.
void SND_CHANNEL_KILL(SND_CHANNEL* channel);
