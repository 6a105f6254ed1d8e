// The decoder's own steps, shared by its two files.
#pragma once

#include <string>

#include "routing/cc/cc.h"

// The decoder of an id, or null for an unknown or disposed id. Under the
// list lock.
CC_DECODER* _CC_FIND_BY_ID(u32 id);
// Finds the decoder and enters its caption lock (waiting, or only when it is
// free); null when it is unknown or busy.
CC_DECODER* _CC_ENTER(u32 id, bool wait);
void _CC_LEAVE(CC_DECODER* d);
void _CC_SEND_MESSAGE(CC_DECODER* d, u32 message, void* data);
void _CC_DISPOSE(CC_DECODER* d);
u8 _CC_ADD_DATA(CC_DECODER* d, const MEDIA_CAPTION_RECORD* record);
u8 _CC_ADD_DATA_PAIR(CC_DECODER* d, const u8 pair[2]);
u8 _CC_ADD_DATA_CHARACTER(CC_DECODER* d, u8 c);
u8 _CC_ADD_DATA_CODE(CC_DECODER* d, u16 code);
void _CC_ADD_DATA_PAC(CC_DECODER* d, u8 first, u8 second, std::string* text);
u8 _CC_ADD_DATA_FORMATTING(u8 n, u8 attribute, bool preamble, std::string* text);
void _CC_SCREEN_BUFFER_CLEAR(CC_DECODER* d, u8 memory, i16 row, i16 fromColumn);
void _CC_SCREEN_BUFFER_MOVE_LINE(CC_DECODER* d, u8 memory, i16 from, i16 to);
void _CC_DRAW(CC_DECODER* d, ZKGDI* gdi, const Rect* rect);
