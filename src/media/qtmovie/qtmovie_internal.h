// What the movie object's files share.
#pragma once

#include "media/qtmovie/qtmovie.h"

// The plane of the output window's pixels, or null without a window.
const PB_PLANE* QtMovieOutputPlane(QT_MOVIE* r);
// The movie draws into its output window's pixels past the canvas's drawing
// calls: this marks the movie's box there as changed.
void QtMovieMarkOutput(QT_MOVIE* r);
// Kills a VU window that still exists.
void QtMovieKillVu(ZKWIND* w);
// The default timebase's time scale and frame duration (25 and 1 when the
// table has no row or a rate of 0).
void QtMovieDefaultRate(u32* scale, u32* frame);
// The open records the idle pass serves (qtmovie_play.cpp).
void QtMovieServe(QT_MOVIE* r);
void QtMovieUnserve(QT_MOVIE* r);
