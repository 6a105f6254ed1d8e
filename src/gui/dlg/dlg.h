// Modal dialogs: a window made from a 'DLOG' layout runs as a dialog, the
// event loop turning (idle hooks, timers, pipes and other windows keep
// working) until its window hook ends it with ZK_DLG_DONE (in wind.h: the
// window module routes buttons, the close box, Escape and Return there).
// The result of the last ended dialog is kept for ZK_DLG_GETRESULT.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "gui/wind/wind.h"

// The view flag a dialog's window always gets (the dialog layer).
constexpr u32 ZK_DLG_VIEW_FLAG = 16;

// Runs a modal dialog: the window of layout resId (view flags plus the
// dialog layer, the hook and its user data) is made, the keyboard focus
// remembered, the dialog run (ZK_DLG_HANDLE), the window killed and the focus
// given back. The result cut to 8 bits; 0 at once without a GUI or when the
// window cannot be made (the hook refused message 18), and 0 when the loop
// ended without ZK_DLG_DONE (the application quit, the window was killed).
u8 ZK_DLG_DO(u16 resId, u32 viewFlags, ZK_WIND_HOOK hook, uintptr_t userData);

// Runs an existing window modally: marks it as a running dialog, shows it,
// turns the event loop until ZK_DLG_DONE (or the application quits, or the
// window is killed), hides it. Nothing without a GUI. For windows that stay
// open after their modal phase.
void ZK_DLG_HANDLE(ZKWIND* w);

// The result of the last ended dialog, signed.
i16 ZK_DLG_GETRESULT();

// 0 always: a dialog's title-bar drag is not reported to its hook.
u8 ZK_DLG_DRAG();
