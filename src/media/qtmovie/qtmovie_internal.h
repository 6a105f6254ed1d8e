// What the movie object's files share.
#pragma once

#include "media/qtmovie/qtmovie.h"

// The plane of the output window's pixels, or null without a window.
const PB_PLANE* QtMovieOutputPlane(QT_MOVIE* r);
// Kills a VU window that still exists.
void QtMovieKillVu(ZKWIND* w);
