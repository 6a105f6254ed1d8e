// The virtual tape clock.
#include "devices/timebase/timebase.h"

#include <cmath>
#include <climits>
#include <cstring>

#include "core/mem/mem.h"

namespace {

void Raise(TIMEBASE* c, u16 event, ZKT* t) {
  if (c->hook) c->hook(c, event, t, 0, c->refcon);
}

i32 Cmp(const ZKT& a, const ZKT& b) { return ZKT_COMPARE(&a, &b, nullptr); }

// Frames of a float count, truncated; negative counts and NaN give 0, huge
// ones saturate (the limits then stop the clock).
u32 WholeFrames(f64 x) {
  if (!(x > 0.0)) return 0;
  if (x >= 4294967295.0) return 0xFFFFFFFFu;
  return u32(x);
}

// How far the tape has moved after `elapsed` frames of wall time at `speed`.
// Play speed in either direction moves frame for frame; faster speeds follow
// 3a * e^(3a) frames per frame; slow speeds, and every speed given as a
// rate, move the signed fraction of real time.
u32 Travel(f64 elapsed, f32 speed, bool linear) {
  const f64 a = std::fabs(f64(speed));
  if (a == 1.0 || linear) return WholeFrames(elapsed * a);
  if (a > 1.0) return WholeFrames(elapsed * 3.0 * a * std::exp(3.0 * a));
  return WholeFrames(elapsed * a);
}

}  // namespace

TIMEBASE* TIMEBASE_NEW(u16 kind, TIMEBASE_HOOK hook, void* refcon) {
  TIMEBASE* c = static_cast<TIMEBASE*>(MEM_NEW_PTR(sizeof(TIMEBASE), 0));
  if (!c) return nullptr;
  c->kind = kind;
  c->hook = hook;
  c->refcon = refcon;
  c->speed = 1.0f;
  if (kind == 1) {
    c->start = ZKT{SMPTE_MAKE(0, 0, 0, 0), 100};
    c->end = ZKT{SMPTE_MAKE(0, 0, 0, 0), 101};
    ZKT_SUB_FRAMES(&c->end, 1);
    c->lower = c->start;
    c->upper = c->end;
    ZKT_ADD_FRAMES(&c->upper, 250);
    c->position = c->start;
  }
  // Nothing has been reported yet, so the first pass reports the position.
  c->reported = ZKT{SMPTE_INVALID, INT32_MIN};
  return c;
}

void TIMEBASE_KILL(TIMEBASE** clock) {
  if (!clock || !*clock) return;
  MEM_DISPOSE_PTR(clock);
}

u8 TIMEBASE_SET_PROPERTY(TIMEBASE* c, u16 property, const void* value) {
  if (!c || !value) return 0;
  switch (property) {
    case TIMEBASE_PROP_POSITION: {
      SMPTERec t;
      std::memcpy(&t, value, sizeof t);
      const ZKT to{t, c->start.gdn};
      // The place it already has changes nothing: a running clock keeps its
      // run, which would otherwise lose the part of a frame it has gone.
      if (c->running && Cmp(to, c->position) == 0) return 1;
      c->position = to;
      // A running clock goes on from the new position: without this the next
      // pass would work the position out from the old run start and lose it.
      if (c->running) {
        c->runStartPos = c->position;
        c->runStart = c->lastWall;
      }
      return 1;
    }
    case TIMEBASE_PROP_SPEED:
    case TIMEBASE_PROP_RATE:
      std::memcpy(&c->speed, value, sizeof c->speed);
      c->linear = property == TIMEBASE_PROP_RATE;
      return 1;
    default:
      return 0;
  }
}

u8 TIMEBASE_CONTROL(TIMEBASE* c, i16 control) {
  if (!c) return 0;
  switch (control) {
    case TIMEBASE_STOP:
      c->running = 0;
      return 1;
    case TIMEBASE_RUN: {
      ZKT now{};
      ZKT_GET(&now);
      Raise(c, TIMEBASE_EV_ASK_TIME, &now);
      c->runStart = now;
      c->lastWall = now;
      c->runStartPos = c->position;
      c->running = 1;
      return 1;
    }
    case TIMEBASE_TO_START:
      c->running = 0;
      c->position = c->start;
      return 1;
    case TIMEBASE_TO_END:
      c->running = 0;
      c->position = c->end;
      return 1;
    default:
      return 0;
  }
}

void TIMEBASE_IDLE(TIMEBASE* c) {
  if (!c) return;
  c->working = c->position;
  if (c->running) {
    ZKT now{};
    ZKT_GET(&now);
    Raise(c, TIMEBASE_EV_ASK_TIME, &now);
    if (now.time != c->lastWall.time) {
      ZKD diff{};
      // A wall clock set back before the run start moves nothing (the
      // difference is absolute, and would move the tape the wrong way).
      const f64 elapsed = ZKT_COMPARE(&now, &c->runStart, &diff) > 0 ? f64(diff.total) : 0.0;
      c->lastWall = now;
      c->working = c->runStartPos;
      const u32 n = Travel(elapsed, c->speed, c->linear);
      if (c->speed >= 0.0f)
        ZKT_ADD_FRAMES(&c->working, n);
      else
        ZKT_SUB_FRAMES(&c->working, n);
    }
  }
  // Ends: one event per arrival; the flag clears once the position is back.
  if (Cmp(c->working, c->end) > 0) {
    if (!c->endReached) {
      c->endReached = 1;
      Raise(c, TIMEBASE_EV_END, &c->working);
    }
  } else {
    c->endReached = 0;
  }
  if (Cmp(c->working, c->start) < 0) {
    if (!c->startReached) {
      c->startReached = 1;
      Raise(c, TIMEBASE_EV_START, &c->working);
    }
  } else {
    c->startReached = 0;
  }
  // Limits stop the clock.
  if (Cmp(c->working, c->upper) > 0) {
    c->working = c->upper;
    c->running = 0;
    if (!c->endReached) {
      c->endReached = 1;
      Raise(c, TIMEBASE_EV_END, &c->working);
    }
  } else if (Cmp(c->working, c->lower) < 0) {
    c->working = c->lower;
    c->running = 0;
    if (!c->startReached) {
      c->startReached = 1;
      Raise(c, TIMEBASE_EV_START, &c->working);
    }
  }
  c->position = c->working;
  if (Cmp(c->position, c->reported) != 0) {
    c->reported = c->position;
    Raise(c, TIMEBASE_EV_POSITION, &c->position);
  }
}
