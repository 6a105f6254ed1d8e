// Mode 4: the slave VTR's controller, captured by the first command, then
// bytes passed unchanged both ways until the controller has been quiet for
// 10 seconds.
#include "devices/srs422aemu/internal.h"

namespace {

constexpr u32 kChunk = 1000;

bool Live(const SRS422A* ctl) {
  for (const SRS422A* c = gSRS422A_DEVSES; c; c = c->next)
    if (c == ctl) return true;
  return false;
}

// Moves what waits on one pipe to the other, once the other's last write is
// done. 1 when bytes moved.
bool Move(CLS_PIPE* from, CLS_PIPE* to) {
  u32 waiting = 0;
  if (!CLS_PIPE_COUNT(from, &waiting) || waiting == 0 || !CLS_PIPE_IS_WRITE_DONE(to)) return false;
  u8 buffer[kChunk];
  u32 n = waiting < kChunk ? waiting : kChunk;
  if (!CLS_PIPE_READ(from, buffer, &n) || n == 0) return false;
  CLS_PIPE_WRITE_EXTENDED(to, buffer, n, 0, 0);
  return true;
}

}  // namespace

u8 _SRS422A_EMU_CAPTURE(SRS422A_EMU* e) {
  if (!e->prefs.slaveConfigured) return 0;
  e->slave = SRS422A_CAPTURE(&e->prefs.slave);
  return e->slave ? 1 : 0;
}

void _SRS422A_EMU_RELEASE(SRS422A_EMU* e) {
  if (e->slave && Live(e->slave)) SRS422A_RELEASE(&e->slave);
  e->slave = nullptr;
}

void _SRS422A_EMU_CHECK_SLAVE(SRS422A_EMU* e) {
  // A VTR player closed or restarted mid-capture takes its controller with
  // it; the capture ends here rather than passing bytes to freed memory.
  if (!e->slave || (Live(e->slave) && e->slave->captured)) return;
  e->slave = nullptr;
  e->captureSet = 0;
  e->captureDeadline = 0;
}

u8 _SRS422A_EMU_PASS_BYTES(SRS422A_EMU* e) {
  SRS422A* s = e->slave;
  if (!s || !s->captureActive || !s->pipe) return 0;
  CLS_PIPE_IDLE(e->pipe);
  if (Move(e->pipe, s->pipe)) e->captureDeadline = TIMEOUT_MARK(0, 10);
  Move(s->pipe, e->pipe);
  return 1;
}
