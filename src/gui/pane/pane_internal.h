// Shared by the pane files: entries, the draw lock of the container's view
// and the area's handling.
#pragma once

#include "gui/pane/pane.h"

// The entry whose pane child is `child`, else null.
ZK_PANE_ENTRY* _ZK_PANE_ENTRY_OF(ZKWIND* child);
ZK_PANE_ENTRY* _ZK_PANE_SELECTED_ENTRY(ZK_PANE* p);
// Moves the pane children's elements with the area's corner, stores the
// area, lets the children fit it (message 12) and, without tabs, makes the
// container element follow it.
void _ZK_PANE_APPLY_AREA(ZK_PANE* p, Rect area);
// The container whose element is `e`, searched in e's window, else null.
ZK_PANE* _ZK_PANE_OF_ELEMENT(ZKELEMENT* e);
