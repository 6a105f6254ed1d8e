// The file picker's own shared parts: the favourites record.
#pragma once

#include "core/base/base.h"

namespace zkfp {

constexpr u16 kFavouriteSize = 256;  // one length-prefixed path per entry
constexpr i16 kFavouritesKey = 9;    // STR# 2099

// The favourites record as a new pointer block (the caller frees it) of
// *count entries, or null.
u8* ReadFavourites(u16* count);
// Stores count entries (0 removes the record). 1 on success.
u8 WriteFavourites(const u8* entries, u16 count);

}  // namespace zkfp
