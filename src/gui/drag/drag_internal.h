// The drag module's state, shared by its files.
#pragma once

#include <vector>

#include "core/async/async.h"
#include "gui/drag/drag.h"
#include "platform/canvas/canvas.h"
#include "platform/drag/drag.h"

namespace zkdrag {

constexpr u16 kNone = 0xFFFF;
constexpr u32 kHfs = FOURCC("hfs "), kDiry = FOURCC("diry"), kFurl = FOURCC("furl"), kPict = FOURCC("PICT");
constexpr u32 kText = FOURCC("TEXT"), kUtxt = FOURCC("utxt"), kRgba = FOURCC("RGBA"), kSwap = FOURCC("swap");

// An element as (window, index, record): it is alive while the window
// exists and the index still names the record.
struct ElemRef {
  ZKWIND* window = nullptr;
  u16 index = 0;
  ZKELEMENT* element = nullptr;
};
bool Alive(const ElemRef& r);
ElemRef RefOf(ZKELEMENT* e);

struct Registration {
  ElemRef at;
  u32 type;
};

struct State {
  std::vector<Registration> table;
  ElemRef source;               // the framework's own drag; none for drags from outside
  ZK_DRAG_FLAVOR* flavors = nullptr;  // the source's list while its drag runs
  u16 flavorCount = 0;
  CV_RECT bounds{};
  u8 selfOk = 0;
  u8 rowMove = 0;
  u16 sourceRow = kNone;
  ElemRef target;
  ZKWIND* savedFocus = nullptr;
  u16 savedFocusIndex = 0;
  u8 overList = 0;
  u16 dropRow = kNone;
  u16 dropColumn = 0;
  u32 blinkRow = 0xFFFFFFFF;
  u8 blinkPhase = 0;
  u32 blinkDeadline = 0;
  Point lastMouse{-32000, -32000};
  ElemRef marked, markedBefore;  // the row view marked in this call and the one before
  u32 markedRow = 0, markedRowBefore = 0;
  u8 tracking = 0;
  u8 reorderPending = 0;
  _ZKASYNC_* hover = nullptr;
  Point hoverAt{-32000, -32000};  // the mouse (global) when the hover delay started
  u32 caret = 0;                 // the text offset under the mouse in the target's editor
  Rect dropRect{};
};
extern State gState;

// 1 when drag and drop is off in the behaviour settings.
bool Off();
// The tracking and receive handlers of the platform's drag session.
i16 TrackHandler(u16 message, PLAT_WINDOW* window, void* ref, PLAT_DRAG* drag);
i16 ReceiveHandler(PLAT_WINDOW* window, void* ref, PLAT_DRAG* drag);
void CancelHover();
// The window of a platform window, null when none of ours.
ZKWIND* WindowOf(PLAT_WINDOW* pw);
// The 80-byte file flavour of a file record, and back.
PLAT_DRAG_HFS HfsOf(const ZK_DRAG_FILE& file);
ZK_DRAG_FILE FileOf(const PLAT_DRAG_HFS& hfs);
// Frees the data of the flavours that own theirs.
void FreeFlavors(ZK_DRAG_FLAVOR* flavors, u16 count);

}  // namespace zkdrag
