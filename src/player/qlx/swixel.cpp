// Byte-order conversions of the player records between host order and the
// big-endian order of other hosts. Every conversion is its own inverse;
// timecodes, names and texts are never touched.
#include <cstring>

#include "comms/cls/cls.h"
#include "player/qlx/qlx.h"

namespace {

// Unaligned-safe in-place swaps of a field at a byte address.
void Swap16(void* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  v = __builtin_bswap16(v);
  std::memcpy(p, &v, 2);
}
void Swap32(void* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
u8* At(void* record, std::size_t offset) { return static_cast<u8*>(record) + offset; }

}  // namespace

void _QLX_SWIXEL_DEVDESC(DEVDESC* d) {
  Swap16(&d->type);
  Swap32(&d->id);
  Swap32(&d->kindFlags);
  Swap32(&d->capabilities);
  Swap32(&d->clipFlags);
  Swap16(&d->maxPlayClips);
  Swap16(&d->maxRecordClips);
  for (u32& c : d->formats) Swap32(&c);
  for (u32& c : d->codes) Swap32(&c);
}

void _QLX_SWIXEL_CLIPSTATUS(CLIPSTATUS* c) { Swap32(&c->ref); }

void _QLX_SWIXEL_DEVSTATUS(DEVSTATUS* s) {
  Swap32(&s->id);
  Swap32(&s->status);
  Swap32(&s->speed);
  Swap32(&s->condition);
  Swap32(&s->driverWord40);
  Swap32(&s->driverWord44);
  Swap16(&s->playClipCount);
  Swap16(&s->recordClipCount);
  Swap16(&s->driverWord16);
  for (CLIPSTATUS& c : s->playClips) _QLX_SWIXEL_CLIPSTATUS(&c);
  _QLX_SWIXEL_CLIPSTATUS(&s->recordClip);
}

void _QLX_SWIXEL_CLIPSELECTION(CLIPSELECTION* c) {
  Swap32(&c->flags);
  Swap16(&c->track);
}

void _QLX_SWIXEL_CLIPSPEC(CLIPSPEC* c) {
  Swap32(&c->flags);
  Swap32(&c->driverWord68);
  Swap32(&c->identity);
  _QLX_SWIXEL_CLIPSELECTION(&c->selection);
}

void _QLX_SWIXEL_TIMED(TIMED* t) {
  Swap32(&t->flags);
  Swap32(&t->start.gdn);
  Swap16(&t->driverWord);
}

void _QLX_SWIXEL_PROP(PROP* p) {
  Swap32(&p->driverWord);
  Swap32(&p->tag);
  Swap32(&p->value40);
  Swap32(&p->value44);
  Swap32(&p->value48);
}

// Types 6 and 13 begin their settings with an address record, converted by
// the client/server layer; the fields behind it are converted here.
void _QLX_SWIXEL_DEVSETUP(DEVSETUP* s) {
  // The type decides what else is converted: read it in host order.
  u16 type = s->type;
  if (type > 100) type = __builtin_bswap16(type);
  Swap16(&s->type);
  Swap32(&s->id);
  Swap32(&s->flags);
  if (type == 6 || type == 13) {
    CLS_ADR adr;
    std::memcpy(&adr, s->driver, sizeof adr);
    CLS_ADR_SWIXEL(&adr);
    std::memcpy(s->driver, &adr, sizeof adr);
  }
  if (type == 6) Swap16(At(s->driver, 458));
  if (type == 13) Swap32(At(s->driver, 456));
}

u32 _QLX_DEV_ACTIONCONTEXTSIZE(u16 command, const void* argument, u32 blockSize) {
  if (!argument) return 0;
  switch (command) {
    case 1: case 8: case 16: case 23: return sizeof(CLIPSPEC);
    case 5: case 9: return 4;
    case 10: case 20: return 2;
    case 11: case 26: return sizeof(CLIPSELECTION);
    case 13: case 14: case 15: return sizeof(TIMED);
    case 24: return u32(static_cast<const u8*>(argument)[0]) + 1;
    case 25: return 8;
    case 28: case 31: case 32: case 33: return blockSize;
    default: return 0;
  }
}

// The argument follows the 72-byte header; the header's command and size
// fields are read in host order (the caller guarantees it).
void _QLX_SWIXEL_RMTACTION_CNTXT(RMTACTION* header, u8 direction) {
  u32 size = header->argSize;
  if (size == 0) return;
  u8* arg = reinterpret_cast<u8*>(header) + sizeof(RMTACTION);
  auto clipRecords = [&] {
    for (u32 i = 0; i < size / sizeof(CLIPSPEC); ++i) _QLX_SWIXEL_CLIPSPEC(reinterpret_cast<CLIPSPEC*>(arg) + i);
  };
  auto props = [&] {
    for (u32 i = 0; i < size / sizeof(PROP); ++i) _QLX_SWIXEL_PROP(reinterpret_cast<PROP*>(arg) + i);
  };
  u16 c = header->command;
  if (direction == 0) {
    switch (c) {
      case 1: case 8: case 16: case 23:
        if (size >= sizeof(CLIPSPEC)) _QLX_SWIXEL_CLIPSPEC(reinterpret_cast<CLIPSPEC*>(arg));
        break;
      case 5: case 9:
        if (size >= 4) Swap32(arg);
        break;
      case 10: case 20:
        if (size >= 2) Swap16(arg);
        break;
      case 11: case 26:
        if (size >= sizeof(CLIPSELECTION)) _QLX_SWIXEL_CLIPSELECTION(reinterpret_cast<CLIPSELECTION*>(arg));
        break;
      case 14: case 15:
        if (size >= sizeof(TIMED)) _QLX_SWIXEL_TIMED(reinterpret_cast<TIMED*>(arg));
        break;
      case 25:
        if (size >= 8) {
          Swap32(arg);
          Swap32(arg + 4);
        }
        break;
      case 28: props(); break;
      case 31: case 32: case 33: clipRecords(); break;
      default: break;
    }
  } else {
    // Recording on and off, closing a recording and the clip list answer
    // with clip records.
    if (c >= 17 && c <= 20) clipRecords();
    else if (c == 27) props();
  }
}

// The command field reads below 36 only in host order, so exactly one of the
// two argument conversions runs, always with the header in host order.
void _QLX_SWIXEL_RMTACTION(RMTACTION* header, u8 direction) {
  if (header->command < 36) _QLX_SWIXEL_RMTACTION_CNTXT(header, direction);
  Swap32(&header->device);
  Swap16(&header->command);
  Swap32(&header->clipRef);
  Swap32(&header->whenDevice);
  Swap32(&header->whenDay);
  Swap32(&header->result);
  Swap32(&header->argSize);
  if (header->command < 36) _QLX_SWIXEL_RMTACTION_CNTXT(header, direction);
}
