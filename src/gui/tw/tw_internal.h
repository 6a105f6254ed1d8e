// Inside the text windows: what the menu, handy-about and error-window files
// share with the window file.
#pragma once

#include "gui/tw/tw.h"

// A file command (TW_FILEMENU's items) on a given text window.
void _TW_FILE_COMMAND(ZKWIND* w, u16 item);
// Lays the window out for its current size (the layout constraint), and
// sets the size it gives.
void _TW_LAYOUT(ZKWIND* w);
// The front window when it is a text window, else null.
ZKWIND* _TW_FRONT();
