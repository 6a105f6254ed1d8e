// What the controller's files share among themselves.
#pragma once

#include "devices/srs422a/srs422a.h"
#include "devices/stdp/stdp.h"

namespace srs422a {

// In gSRS422A_DEVSES.
bool Live(const SRS422A* c);
// Calls the device hook (event 1) unless the controller is being killed.
void Report(SRS422A* c, u32 code, void* data);
// Store and report when changed.
void SetStatus(SRS422A* c, u32 word);
void SetPosition(SRS422A* c, SMPTERec t);
// Equal fields, both known.
bool SameTime(SMPTERec a, SMPTERec b);
// A tick deadline ticks + 60 x seconds from now (never 0), and its test.
u32 Deadline(u32 ticks, u32 seconds);
bool Passed(u32 deadline);
// Queues a command; with a completion, the port's answer reaches it as 0
// (a reply) or -1 (failed, negative acknowledge) through ActionDone.
u8 Queue(SRS422A* c, u32 tag, u8 cmd1, u8 cmd2, const u8* data, u8 length, u8 replaceKey,
         SRS422A_COMPLETION completion, void* refcon);
// 'stil': shuttle forward at speed 0, replace key 1, no completion.
void QueueStill(SRS422A* c);
// Ends a running job: clears its status bit, queues 'stil', calls its
// completion with the result. Nothing without a job.
void EndJob(SRS422A* c, i32 result);
void ActionDone(STDP_PORT* port, u32 code, STDP_CMD* cmd, u8* data, u32 count, void* ref1);

// Kills the port and the pipe and frees the record.
void Destroy(SRS422A* c);

// Holds the controller while a call of this module may reach its owner
// (hook, completions); a kill from inside is finished when the outermost
// call returns.
class Hold {
 public:
  explicit Hold(SRS422A* c) : c_(c) { ++c_->depth; }
  ~Hold() {
    if (--c_->depth == 0 && c_->killed) Destroy(c_);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  SRS422A* c_;
};

}  // namespace srs422a
