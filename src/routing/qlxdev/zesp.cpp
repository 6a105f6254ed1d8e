// Device type 24, the network stream player: a ZES stream from another host
// shown and heard on this one. Play wires a ZES decoder to a video monitor
// and an audio player on the default router and meters the player's levels;
// Stop unwires them.
#include <cmath>
#include <cstring>

#include "comms/cls/gui.h"
#include "core/str/str.h"
#include "gui/element/element.h"
#include "gui/wind/wind.h"
#include "routing/gvr/gvr.h"
#include "routing/mst/mst.h"
#include "routing/qlxdev/qlxdev.h"

namespace {

u16 Swap16(u16 v) { return u16(v >> 8 | v << 8); }
u32 Swap32(u32 v) { return __builtin_bswap32(v); }

QLX_DEV_ZESP* Of(QLX_DEV* dev) { return dev ? static_cast<QLX_DEV_ZESP*>(dev->driverState) : nullptr; }

// The high 16 bits of driverWord40 hold the output level and the low 16 the port of the player's
// 'stvu' output. Level 100 with port 7 reads 0x00640007, so a writer of one half must keep the
// other.
u16 Level(const QLX_DEV* dev) { return u16(dev->status.driverWord40 >> 16); }
void SetLevel(QLX_DEV* dev, u16 level) {
  dev->status.driverWord40 = u32(level) << 16 | (dev->status.driverWord40 & 0xFFFF);
  dev->statusChanged = 1;
}

// The integer part of the output level into the audio player's volume input.
void PushVolume(QLX_DEV* dev, f32 value) {
  QLX_DEV_ZESP* z = Of(dev);
  // Port 0 means that set-up has found no volume input, so there is nowhere to push. The level
  // stays in the status, and the next Play pushes it.
  if (!z || !z->volumePort) return;
  GVR_ROUTER_PUSH_WITHOUT_SOCKET(z->volumeLevel, z->volumePort, &value, sizeof value, 6, nullptr, nullptr);
}

// An address carried in network byte order (its transport reads above 10)
// is turned to host order field by field.
void FromNetworkOrder(u8* a) {
  // The caller's area must reach at least byte 456. Transport 2 in network order reads as 512 on a
  // little-endian host, which is above 10, so the fields are swapped. Afterwards it reads 2, and a
  // second call would leave the address alone.
  u16 transport = 0;
  std::memcpy(&transport, a + 454, 2);
  if (transport <= 10) return;
  for (size_t at : {100u, 102u, 172u, 454u}) {
    u16 v = 0;
    std::memcpy(&v, a + at, 2);
    v = Swap16(v);
    std::memcpy(a + at, &v, 2);
  }
  for (size_t at : {240u, 244u, 248u, 252u}) {
    u32 v = 0;
    std::memcpy(&v, a + at, 4);
    v = Swap32(v);
    std::memcpy(a + at, &v, 4);
  }
}

// Finds the first socket with the given direction and flavor; an owner of 0 accepts any second
// owner word. The result points into the descriptor passed in, so it must be used before that
// descriptor is filled again.
const MST_SOCKET_ENTRY* SocketOf(const MST_TRANSCODER_DESC& d, bool output, OSTYPE flavor, u32 owner = 0) {
  for (u16 i = 0; i < d.socketCount; ++i) {
    const MST_SOCKET_ENTRY& e = d.sockets[i];
    if ((e.output != 0) == output && e.desc.flavor == flavor && (!owner || e.desc.owner[1] == owner)) return &e;
  }
  return nullptr;
}

void Describe(DEVDESC* d) {
  d->kindFlags = 0x600;
  d->capabilities = 0x8021;
  d->maxPlayClips = 1;
  STR_COPY(d->shownName, PStr("Network Stream Player"));
}

// The VU levels record as the player layer's panes read it: u32 kind 1, u16
// count, the channel numbers from byte 6 and the levels from byte 44.
void Levels(QLX_DEV_ZESP* z, u8* out) {
  // Eight channels plus the two monitor entries. Ten floats from byte 44 end at byte 84, so the
  // caller's area must hold at least that much.
  constexpr u16 kCount = 10;
  const u32 kind = 1;
  std::memcpy(out, &kind, 4);
  std::memcpy(out + 4, &kCount, 2);
  f32 levels[kCount];
  for (u16 i = 0; i < 8; ++i) {
    const u16 id = u16(i + 1);
    std::memcpy(out + 6 + 2 * i, &id, 2);
    // Each word packs four channels, lowest byte first: levels1 = 0x04030201 gives channel 1 level
    // 1 and channel 4 level 4. Channel 5 starts at the low byte of levels2.
    const u32 word = i < 4 ? z->levels1 : z->levels2;
    levels[i] = f32((word >> (8 * (i % 4))) & 0xFF);
  }
  // The monitor's left and right go under the numbers 100 and 101 in entries 8 and 9, whose
  // numbers lie at 6 + 2 * 8 = 22 and at 24.
  const u16 left = 100, right = 101;
  std::memcpy(out + 22, &left, 2);
  std::memcpy(out + 24, &right, 2);
  levels[8] = z->monitorLeft;
  levels[9] = z->monitorRight;
  // Until the sender's levels or selection change, channels 1 and 2 show what the monitor socket
  // measured, the same values as entries 8 and 9.
  if (z->levelsCurrent) {
    levels[0] = z->monitorLeft;
    levels[1] = z->monitorRight;
  }
  std::memcpy(out + 44, levels, sizeof levels);
}

// A destination port of 0 means the socket was not found, and nothing is done. A source port of 0
// clears the destination's crosspoint, which is how the close uses it.
void Cross(u16 sourcePort, u16 destinationPort, u16 level) {
  if (destinationPort) GVR_ROUTER_SET_CROSS(nullptr, sourcePort, destinationPort, level);
}

}  // namespace

// Looks up a free template of each kind, notes its ports, hands over the properties and only then
// sets the crosspoints, because a crosspoint may turn a template into a running instance. A kind
// that is not found leaves its part unwired while the rest goes ahead.
void _QLX_DEV_ZESP_SETUP(QLX_DEV* dev, DEVSETUP* setup) {
  QLX_DEV_ZESP* z = Of(dev);
  if (!z || z->monitorId) return;
  z->levelsCurrent = 1;
  // One descriptor serves all three lookups, so the ports of each transcoder are copied into the
  // record before the next lookup overwrites it.
  MST_TRANSCODER_DESC d{};
  if ((z->monitorId = MST_TRANSCODER_FIND_BY_KIND(MST_KIND_VIDEO_MONITOR, 0, 0, &d)) != 0)
    if (const MST_SOCKET_ENTRY* e = SocketOf(d, false, FOURCC("cvid"))) {
      z->monitorInLevel = e->level;
      z->monitorInPort = e->port;
    }
  if (MST_TRANSCODER_FIND_BY_KIND(MST_KIND_AUDIO_PLAYER, 0, 0, &d)) {
    if (const MST_SOCKET_ENTRY* e = SocketOf(d, false, FOURCC("radi"))) {
      z->playerInLevel = e->level;
      z->playerInPort = e->port;
    }
    if (const MST_SOCKET_ENTRY* e = SocketOf(d, false, FOURCC("SLEV"), FOURCC("volu"))) {
      z->volumeLevel = e->level;
      z->volumePort = e->port;
    }
    if (const MST_SOCKET_ENTRY* e = SocketOf(d, true, FOURCC("stvu"))) {
      z->vuLevel = e->level;
      z->vuPort = e->port;
      // Only the low half is replaced; the output level in the high half must survive.
      dev->status.driverWord40 = (dev->status.driverWord40 & 0xFFFF0000u) | e->port;
      dev->statusChanged = 1;
    }
  }
  if ((z->decoderId = MST_TRANSCODER_FIND_BY_KIND(MST_KIND_ZES_DECODER, 0, 0, &d)) != 0) {
    auto* address = reinterpret_cast<CLS_ADR*>(setup->driver);
    // Transport 0 means that no address has been chosen, and the decoder is then not given one.
    if (address->transport) MST_TRANSCODER_SET_PROPERTY(z->decoderId, FOURCC("CLSa"), address);
    if (z->target && z->monitorId) MST_TRANSCODER_SET_PROPERTY(z->monitorId, FOURCC("DISp"), z->target);
    // The device goes along as the hook's user word, and _QLX_DEV_ZESP_CONTROL_HOOK casts it back.
    MST_TRANSCODER_SET_PROPERTY(z->decoderId, FOURCC("COMR"), dev);
    MST_TRANSCODER_SET_PROPERTY(z->decoderId, FOURCC("zeqs"), reinterpret_cast<void*>(&_QLX_DEV_ZESP_CONTROL_HOOK));
    if (const MST_SOCKET_ENTRY* e = SocketOf(d, true, FOURCC("cvid"))) {
      z->videoOutLevel = e->level;
      z->videoOutPort = e->port;
    }
    if (const MST_SOCKET_ENTRY* e = SocketOf(d, true, FOURCC("radi"))) {
      z->audioOutLevel = e->level;
      z->audioOutPort = e->port;
    }
  }
  if (z->videoOutPort && z->monitorInPort) Cross(z->videoOutPort, z->monitorInPort, z->monitorInLevel);
  if (z->audioOutPort && z->playerInPort) Cross(z->audioOutPort, z->playerInPort, z->playerInLevel);
  GVR_SOCKET_DESC s{};
  STR_COPY(s.name, PStr("AV Monitor VU"));
  s.flavor = FOURCC("stvu");
  // The socket's hook gets the state record, not the device, as its user word, so the socket must
  // be unregistered before the record is freed.
  z->levelSocket = GVR_SOCKET_REGISTER(reinterpret_cast<GVR_ROUTER*>(-1), 2, 0, &s, 0, _QLX_DEV_ZESP_LEVEL_SOCKET,
                                       reinterpret_cast<uintptr_t>(z));
  if (z->levelSocket && GVR_SOCKET_FIND_INDEX(z->levelSocket, nullptr, &z->levelPort, &z->levelLevel) && z->vuPort)
    Cross(z->vuPort, z->levelPort, z->levelLevel);
  // Set up, whatever was found: a second Play changes nothing.
  if (!z->monitorId) z->monitorId = 0xFFFFFFFFu;
}

void _QLX_DEV_ZESP_CLOSE(QLX_DEV* dev) {
  QLX_DEV_ZESP* z = Of(dev);
  // A monitorId of 0 means not set up, so Stop, close and device shutdown may follow each other
  // and only the first undoes the wiring.
  if (!z || !z->monitorId) return;
  // The decoder lives on until the registry's next pass: packets it takes
  // meanwhile must not reach a device that may be gone by then.
  if (z->decoderId) MST_TRANSCODER_SET_PROPERTY(z->decoderId, FOURCC("zeqs"), nullptr);
  Cross(0, z->monitorInPort, z->monitorInLevel);
  Cross(0, z->playerInPort, z->playerInLevel);
  GVR_SOCKET_UNREGISTER(&z->levelSocket);
  z->levelPort = z->levelLevel = 0;
  // Cleared last: this is the mark that lets the next Play set everything up again.
  z->monitorId = 0;
}

void _QLX_DEV_ZESP_CONTROL_HOOK(u32 selection, u32 levels1, u32 levels2, uintptr_t device) {
  auto* dev = reinterpret_cast<QLX_DEV*>(device);
  QLX_DEV_ZESP* z = Of(dev);
  if (!z) return;
  bool changed = false;
  // The selection is kept in the status, where the 'asel' property compares against it. A
  // selection reported by the decoder is therefore not sent back to it when it is asked for again.
  if (selection != dev->status.driverWord44) {
    dev->status.driverWord44 = selection;
    dev->statusChanged = 1;
    changed = true;
  }
  if (levels1 != z->levels1 || levels2 != z->levels2) changed = true;
  z->levels1 = levels1;
  z->levels2 = levels2;
  // The first change in the sender's data ends the use of monitor levels for channels 1 and 2;
  // nothing but a new set-up turns it on again.
  if (changed) z->levelsCurrent = 0;
}

u32 _QLX_DEV_ZESP_LEVEL_SOCKET(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ*,
                               uintptr_t userWord, const void*, u32) {
  if (message != GVR_MSG_DATA) return 1;
  // A message without bytes is answered 4; a value shorter than four bytes is answered 1 and
  // leaves the levels as they were.
  if (!size || !*size) return 4;
  auto* z = reinterpret_cast<QLX_DEV_ZESP*>(userWord);
  if (!data || *size < 4) return 1;
  u32 value = 0;
  std::memcpy(&value, data, 4);
  // A value of 0x00200010 gives 16 as the left input of the VU calculation and 32 as the right.
  z->monitorLeft = DEF_DATAFORMATS_CALCULATE_VU(3, 1, f32(value & 0xFFFF), nullptr, nullptr);
  z->monitorRight = DEF_DATAFORMATS_CALCULATE_VU(3, 1, f32(value >> 16), nullptr, nullptr);
  return 1;
}

u32 _QLX_DEV_MAIN_ZESP(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN: {
      auto* z = static_cast<QLX_DEV_ZESP*>(MEM_NEW_PTR(sizeof(QLX_DEV_ZESP), MEM_FLAGS_DEFAULT));
      if (!z) return 0;
      dev->driverState = z;
      // Needs no state record, since the level lives in the device status. A restart passes here
      // too and so puts the level back to 100.
      SetLevel(dev, 100);
      return 1;
    }
    case QLX_MAIN_CLOSE:
      // The wiring is undone while the state record still exists: the close reads its ports from
      // there, and the level socket's hook writes into it.
      _QLX_DEV_ZESP_CLOSE(dev);
      if (dev->driverState) MEM_DISPOSE_PTR(&dev->driverState);
      return 1;
    case QLX_MAIN_DEFAULTS: return 1;
    case QLX_MAIN_DIALOG:
      return data ? CLS_SELECT_HOST(reinterpret_cast<CLS_ADR*>(static_cast<DEVSETUP*>(data)->driver),
                                    PStr("Select Stream").buf)
                  : 0;
    case QLX_MAIN_RESTART:
      _QLX_DEV_MAIN_ZESP(dev, QLX_MAIN_CLOSE, data);
      return _QLX_DEV_MAIN_ZESP(dev, QLX_MAIN_OPEN, data);
    case QLX_MAIN_DESCRIBE:
      Describe(data ? static_cast<DEVDESC*>(data) : &dev->desc);
      return 1;
    case QLX_MAIN_VU:
      if (!data || !Of(dev)) return 0;
      Levels(Of(dev), static_cast<u8*>(data));
      return 1;
    default: return 0;
  }
}

u8 _QLX_DEV_CONTROL_ZESP(QLX_DEV* dev, ACTION* a) {
  QLX_DEV_ZESP* z = Of(dev);
  if (!a || !z) return 0;
  switch (a->command) {
    // Opening only stores the address; nothing is wired before Play. A clip without the URL flag
    // leaves the address already in the setup in force.
    case QLX_CMD_OPEN_PLAY:
      if (!a->clip) return 0;
      if (a->clipSpec.flags & QLX_CLIP_URL) {
        std::memcpy(dev->setup.driver, a->clipSpec.url, sizeof(CLS_ADR));
        FromNetworkOrder(dev->setup.driver);
      }
      break;
    case QLX_CMD_CLOSE_PLAY: _QLX_DEV_ZESP_CLOSE(dev); break;
    // All three commands wire on first use and leave existing wiring alone. The volume is pushed
    // after set-up, because set-up is what finds the volume port, and a repeated Play pushes it
    // again.
    case QLX_CMD_PLAY: case QLX_CMD_STILL: case QLX_CMD_SELECT:
      _QLX_DEV_ZESP_SETUP(dev, &dev->setup);
      _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_PLAYING, 1);
      _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
      PushVolume(dev, f32(Level(dev)));
      return 1;
    case QLX_CMD_STOP:
      _QLX_DEV_ZESP_CLOSE(dev);
      _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_PLAYING, 0);
      break;
    case QLX_CMD_PROPERTY: {
      // Each property takes effect and is answered 0: the layer ends it.
      const auto* p = static_cast<const PROP*>(a->prop);
      if (!p || a->propSize < sizeof(PROP)) return 0;
      if (p->tag == FOURCC("WIND")) {
        auto* w = static_cast<ZKWIND*>(QLX_HANDLE_GET(p->word, QLX_HK_WINDOW));
        // The element index must lie between 1 and 65535 to fit the 16-bit lookup. Anything else,
        // or a window that no longer exists, gives a null target, and set-up then sends no 'DISp'.
        z->target = w && ZK_WIND_EXISTS(w) && p->value48 > 0 && p->value48 < 65536
                        ? ZK_ELEMENT_FIND_BY_INDEX(w->elements, u16(p->value48))
                        : nullptr;
        // The target is handed over only during set-up, so a device already wired is taken down
        // and wired again to show in the new place.
        if (z->monitorId) {
          _QLX_DEV_ZESP_CLOSE(dev);
          _QLX_DEV_ZESP_SETUP(dev, &dev->setup);
        }
      } else if (p->tag == FOURCC("asel")) {
        if (p->word != dev->status.driverWord44) {
          dev->status.driverWord44 = p->word;
          dev->statusChanged = 1;
          u32 mask = p->word;
          if (z->decoderId) MST_TRANSCODER_SET_PROPERTY(z->decoderId, FOURCC("Amsk"), &mask);
        }
      } else if (p->tag == FOURCC("VOLU")) {
        // NaN and levels above 200 are ignored. A fraction is dropped in the stored level but not
        // in the pushed one: 80.5 is stored as 80 and pushed as 80.5.
        if (!std::isnan(p->value48) && p->value48 <= 200) {
          SetLevel(dev, p->value48 < 0 ? 0 : u16(p->value48));
          PushVolume(dev, p->value48);
        }
      }
      return 0;
    }
    default: return 0;
  }
  _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
  return 1;
}

void _QLX_DEV_ZESP_REGISTER() {
  static const QLX_DRIVER kStream{_QLX_DEV_MAIN_ZESP, _QLX_DEV_CONTROL_ZESP, nullptr, nullptr};
  QLX_REGISTER_DRIVER(24, &kStream);
}
