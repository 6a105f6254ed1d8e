// The movie service: the media toolbox the movie layer stands on, built on
// FFmpeg's libavformat and libavcodec. It starts and ends the toolbox, reports
// its version, makes data references to files, and keeps the table of
// components (exporters, compressors, grabbers...) that the media modules
// register and open by type and subtype.
//
// MOVIE_ENTER, MOVIE_EXIT and the component table: main thread.
#pragma once

#include <string>

#include "core/base/base.h"

// The toolbox version in the Gestalt form: the high 16 bits are the version
// (0x0760 for 7.6); the media layer treats 0x0700 and above as its newest
// generation.
u32 MOVIE_VERSION();

// Starts the toolbox: 0 on success, a negative error when the media
// libraries cannot be used. Calls nest; each MOVIE_ENTER is ended by one
// MOVIE_EXIT.
i32 MOVIE_ENTER();
void MOVIE_EXIT();
u8 MOVIE_ENTERED();

// A data reference to a file: its type ('alis') and the file's path. The
// file need not exist yet; its folder must.
struct MOVIE_DATAREF {
  OSTYPE type;
  std::string path;
};

// A component: what the media modules register and open.
struct MOVIE_COMPONENT_DESC {
  OSTYPE type, subtype, manufacturer;
  u32 flags, flagsMask;
};
using MOVIE_COMPONENT_OPEN_PROC = void* (*)(const MOVIE_COMPONENT_DESC* desc, u32 refcon);
using MOVIE_COMPONENT_CLOSE_PROC = void (*)(void* instance, u32 refcon);

// Registers a component; 1, or 0 when the table is full or a proc is missing.
u8 MOVIE_COMPONENT_REGISTER(const MOVIE_COMPONENT_DESC& desc, MOVIE_COMPONENT_OPEN_PROC open,
                            MOVIE_COMPONENT_CLOSE_PROC close, u32 refcon);
void MOVIE_COMPONENT_UNREGISTER_ALL();
// Opens an instance of the first registered component that matches: type
// and subtype equal (0 in the request matches any), manufacturer equal when
// asked, and (flags & flagsMask) equal to the request's flags under its
// mask. 0 when none matches or its open fails.
u32 MOVIE_COMPONENT_OPEN(const MOVIE_COMPONENT_DESC& want);
// The instance behind an open component, null when it is not open.
void* MOVIE_COMPONENT_INSTANCE(u32 component);
void MOVIE_COMPONENT_CLOSE(u32 component);
