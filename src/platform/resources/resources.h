// The resource service: reads the application's resource files (packed at
// build time from resources/ by tools/respack) and hands out a resource's
// bytes by four-character type and 16-bit id.
//
// File layout (big-endian): "ZKRF", u32 version 1, u32 count, then count
// index rows of 16 bytes (u32 type, i16 id, u16 0, u32 offset, u32 size)
// sorted by type and then id (signed), then the data. Resource contents are
// delivered as stored: the standard types in host byte order, the framework's
// own types as their readers expect them.
//
// Several files may be open; one of them is current, and look-ups search the
// current file only. Main thread only (the current file is process-wide).
#pragma once

#include <string>

#include "core/base/base.h"

// Opens a resource file read-only and makes it current. Returns its reference
// (> 0), or 0 when the file is missing, unreadable or malformed (a bad magic,
// a version other than 1, an index or a resource outside the file). Opening a
// file that is already open returns the same reference and makes it current.
i16 RES_OPEN(const std::string& path);

// Closes a file; the current file becomes the most recently opened one left
// (0 when none). Unknown references are ignored.
void RES_CLOSE(i16 ref);

// Makes an open file current; unknown references leave the current file.
void RES_USE(i16 ref);

// The current file's reference, 0 when none is open.
i16 RES_CURRENT();

// Finds a resource in the current file. Returns a pointer to its bytes (valid
// while the file stays open) and its size, or null when there is none.
const u8* RES_FIND(OSTYPE type, i16 id, u32* size);

// Number of resources of a type in the current file.
u32 RES_COUNT(OSTYPE type);
