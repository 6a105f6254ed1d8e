// The layer's own steps between its files; rows use dff_kind.h.
#pragma once

#include "media/dff/dff_kind.h"

// The hook of every file object of the layer (refcon: the file's cookie).
u32 _DFF_FILE_HOOK(ZK_FS_FILEREF* object, u32 event, void* buffer, u32 count, u32 reserved, uintptr_t sixth,
                   i32 status, u32 refcon, u32 userData);
// The plain write completions.
void _DFF_WRITE_EVENT(DFF_FILE* file, const DFF_FILE_EVENT* ev);
// A write completion whose file is gone: releases the job's buffers.
void _DFF_IOJOB_ORPHAN(u32 jobCookie);
// Releases every job still queued or issued (their writes were dropped).
void _DFF_IOJOB_DROP_ALL(DFF_FILE* file);
// Frees the record and everything it holds.
void _DFF_DISPOSE(DFF_FILE* file);
