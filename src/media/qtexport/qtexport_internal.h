// The movie exporter's own parts: its settings dialog.
#pragma once

#include "media/qtexport/qtexport.h"

// The dialog's layout, texts and menus (resources/qtexport.rsrc).
constexpr u16 kQT_EXPORT_DIALOG = 4730;

// Runs the settings dialog over the movie, editing the settings in place on
// a confirm. 0 with canceled set (1 cancelled, 0 confirmed), or -1 when the
// dialog could not be shown (no GUI, no layout).
i32 _QT_EXPORT_DIALOG(QT_EXPORT_SETTINGS* settings, const QT_EXPORT_MOVIE* movie, u8* canceled);
