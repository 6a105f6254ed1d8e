// The alias player (device type 13): stands for one player of another host.
// It is a client of that host's player server, subscribes to the player,
// mirrors its description and status, and forwards every command given to
// it with a sequence number and a deadline; a command that gets no answer
// in time completes with -325, one pending when the alias closes with -326.
//
// Driver settings (the first bytes of the alias's DEVSETUP, host order):
//   0    456  the server host's address (CLS_ADR)
//   456    4  u32 id of the player on that host
//   460   64  that player's name, length-prefixed
//
// Everything here runs on the main thread.
#pragma once

#include "player/qlx/qlx.h"

constexpr u16 QLX_TYPE_ALIAS = 13;

// Binds type 13 to the alias driver (the player layer calls it when it
// fills its own drivers).
void _QLX_ALIAS_REGISTER();

u32 _QLX_DEV_MAIN_REMOTE(QLX_DEV* dev, i16 message, void* data);
// Never reached (the layer hands the alias's commands over at once); 0.
u8 _QLX_DEV_CONTROL_REMOTE(QLX_DEV* dev, ACTION* action);
// Sends one command to the other host: 1 when it was sent, 0 otherwise (no
// completion follows a 0).
u8 _QLX_DEV_CONTROL_REMOTE_IMMED(QLX_DEV* dev, u16 command, u32 clipRef, const void* argument, const QLX_WHEN* when,
                                 QLX_COMPLETION completion, u32 user);

// The client's callbacks (ref: the alias): the server's messages, and the
// connection's changes.
void _QLX_DEV_REMOTE_PIPE_DATA(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe);
void _QLX_DEV_REMOTE_PIPE_STATUS(CLS_PIPE* pipe, i16 message, void* ref);

// Seconds a sent command waits for its completion.
u32 _QLX_ALIAS_DEADLINE_SECONDS(u16 command, u16 remoteType);
