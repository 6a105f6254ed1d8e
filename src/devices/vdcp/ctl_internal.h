// What the controller's files share among themselves.
#pragma once

#include "core/mem/mem.h"
#include "devices/stdp/stdp.h"
#include "devices/vdcp/vdcp.h"

namespace vdcpctl {

// Messages: Always() appears whatever the settings say; Log() only with the
// log flag. The text defaults to the device name.
void Always(VDCP_DEV* d, const char* module, i32 code, const u8* text = nullptr);
void Log(VDCP_DEV* d, const char* module, i32 code = 0, const u8* text = nullptr);
// Hook event 1 unless the controller is being killed.
void Report(VDCP_DEV* d, u32 code, void* data);
void SetStatus(VDCP_DEV* d, u32 word);
void SetPosition(VDCP_DEV* d, SMPTERec t);
// A deadline seconds from now, never 0.
TICK_DEADLINE Deadline(u32 seconds);
// Command byte type for an id-carrying command in the make's id form.
u8 IdType(const VDCP_DEV* d, u8 type);
// Queues a command of a transport or record action: its answer reaches
// ControlDone with the action (may be null) as ref1.
u8 SendControl(VDCP_DEV* d, u32 tag, u8 type, u8 code, const u8* data, u8 length, u8 key, VDCP_ACTION* a);
// Queues a command whose reply goes to the reply parser.
u8 SendSense(VDCP_DEV* d, u32 tag, u8 type, u8 code, const u8* data, u8 length, void* ref2 = nullptr);
// The reply parser (code 8 only) of Part of the clip list, make and system
// status (cliplist) and of stat/time/port/spor (controller).
void ReplyDone(STDP_PORT* port, u32 code, STDP_CMD* cmd, u8* data, u32 count, void* ref1);
void OnListReply(VDCP_DEV* d, STDP_CMD* cmd, const u8* data, u32 count);
void OnIdSize(VDCP_DEV* d, STDP_CMD* cmd, const u8* data, u32 count);
void OnDeviceType(VDCP_DEV* d, const u8* data, u32 count);
void OnSystemStatus(VDCP_DEV* d, const u8* data, u32 count);
// A clip-list command that failed or was refused for good ends the read.
void ListFailed(VDCP_DEV* d);
// The clip node of a reference, or null.
VDCP_CLIP_NODE* FindNode(VDCP_DEV* d, u32 ref);
VDCP_CLIP_NODE* AddNode(VDCP_DEV* d, const VDCP_CLIP& clip, u8 record);
void RemoveNode(VDCP_DEV* d, VDCP_CLIP_NODE* n);
// Cueing (cue actions 0, 1, 3, 12, 13) and record preparation; 1 queued.
u8 Cue(VDCP_DEV* d, const VDCP_CLIP& clip, u32 cueAction, u32 startRef, VDCP_COMPLETION done, void* refcon);
u8 PrepareRecord(VDCP_DEV* d, VDCP_CLIP clip, VDCP_COMPLETION done, void* refcon);
void EndCue(VDCP_DEV* d, bool ok);
// The cue watch over a new port status.
void WatchCue(VDCP_DEV* d);
// Port selection: the play port (record 0) or the record port.
void SelectPort(VDCP_DEV* d, bool record);
// Sends play (and still for 13) now, or arms a one-shot timer at the start.
void StartAt(VDCP_DEV* d, u32 action, ZKT start, bool fromCue);
// Frees the delayed starts' jobs: their timers then find nothing.
void DisarmTimers(VDCP_DEV* d);
// The monitor window: made at creation, killed first at the end, redrawn
// at idle when the window-changed flag is set.
void MonitorNew(VDCP_DEV* d);
void MonitorKill(VDCP_DEV* d);
void MonitorIdle(VDCP_DEV* d);
// Frees the record once no call of this module is running.
void Destroy(VDCP_DEV* d);

class Hold {
 public:
  explicit Hold(VDCP_DEV* d) : d_(d) { ++d_->depth; }
  ~Hold() {
    if (--d_->depth == 0 && d_->killed) Destroy(d_);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  VDCP_DEV* d_;
};

}  // namespace vdcpctl
