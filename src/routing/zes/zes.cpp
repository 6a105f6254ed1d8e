// The ZES encoder and decoder.
#include "routing/zes/zes.h"

#include <cstring>
#include <string>

#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/prefs/prefs.h"
#include "core/str/str.h"
#include "core/tools/tools.h"
#include "platform/net/net.h"

namespace {

// Byte ranges inside a description record: audio fields fill 124 to 251, and video fields run from
// 252 to the record's end. The encoder uses them to join its two input descriptions into one for
// the output.
constexpr u32 kAudioBlock = 124, kAudioBlockEnd = 252, kVideoBlock = 252;

template <class T>
T* Of(uintptr_t record) {
  return static_cast<T*>(MST_TRANSCODER_INSTANCE(reinterpret_cast<MST_TRANSCODER*>(record)));
}

void Report(const std::string& text, i32 code) {
  ZK_CORE_MESSAGE(PStr(text.c_str()).buf, code, nullptr, PStr("MST").buf, 0,
                  code < 0 ? ZK_MSG_LEVEL_ERROR : ZK_MSG_LEVEL_INFO);
}

std::string IpText(u32 ip) {
  // The first part of an address sits in the top byte, the same order in which Parse puts its
  // parts together.
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255);
}

GVR_SOCKET* Add(MST_TRANSCODER* record, MST_TRANSCODER_DESC* desc, const std::string& name, u32 flavor,
                u32 direction, GVR_SOCKET_HOOK hook) {
  GVR_SOCKET_DESC d{};
  STR_C2P(name.c_str(), d.name);
  d.flavor = flavor;
  d.socketClass = FOURCC("MST ");
  // The record travels as the user word, and the hooks get back to their instance from it through
  // Of.
  GVR_SOCKET* s = GVR_SOCKET_REGISTER(nullptr, i32(direction), direction == GVR_DIR_OUTPUT ? 2 : 0, &d, 0, hook,
                                      uintptr_t(record));
  MST_DESC_ADD_SOCKET(desc, s);
  return s;
}

void Count(u16* n, u32 message) {
  // The test for zero keeps an unmatched removal from wrapping the count to 65535, which would
  // look like a crowd of destinations.
  if (message == GVR_MSG_DEST_ADDED) ++*n;
  else if (message == GVR_MSG_DEST_REMOVED && *n > 0) --*n;
}

void Release(ZES_SLOT* s) {
  // The references go back before the slot is cleared, since clearing loses the pointers to them.
  if (s->audio) MEM_OBJ_RELEASE(&s->audio);
  if (s->video) MEM_OBJ_RELEASE(&s->video);
  *s = ZES_SLOT{};
}

// Messages waiting in a viewer's send queue: packets that end their message.
u32 Waiting(const CLS_PIPE* p) {
  u32 n = 0;
  for (const auto& packet : p->outQueue) n += packet->h.index == packet->h.count;
  return n;
}

// ---- who may view --------------------------------------------------------------------

bool Parse(const std::string& word, u32* net, u32* mask) {
  u32 parts[4] = {0, 0, 0, 0};
  // A word without a slash names a single host, because all 32 bits then count.
  u32 bits = 32;
  int n = 0;
  size_t at = 0;
  while (n < 4) {
    size_t end = at;
    while (end < word.size() && word[end] >= '0' && word[end] <= '9') ++end;
    // One to three digits per part: an empty part is refused, and the conversion below can neither
    // overflow nor throw.
    if (end == at || end - at > 3) return false;
    parts[n] = u32(std::stoul(word.substr(at, end - at)));
    if (parts[n] > 255) return false;
    ++n;
    at = end;
    if (n < 4) {
      if (at >= word.size() || word[at] != '.') return false;
      ++at;
    }
  }
  if (at < word.size()) {
    if (word[at] != '/' || at + 1 >= word.size() || word.size() - at - 1 > 2) return false;
    for (size_t i = at + 1; i < word.size(); ++i)
      if (word[i] < '0' || word[i] > '9') return false;
    bits = u32(std::stoul(word.substr(at + 1)));
    // Keeps the shift count below within 0 to 31. Zero bits are handled apart there, since
    // shifting a 32-bit value by 32 is undefined; 24 bits give the mask 0xFFFFFF00.
    if (bits > 32) return false;
  }
  *mask = bits == 0 ? 0 : ~0u << (32 - bits);
  *net = ((parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3]) & *mask;
  return true;
}

// ---- encoder -----------------------------------------------------------------------------

using Encoder = MST_ZES_ENCODER_INSTANCE;

// Both inputs run through here. A push goes into the first slot that has nothing of its kind:
// after audio, video, audio, the first two share slot 0 and the third opens slot 1, which sends
// slot 0 off as a packet. Data that comes before its description is dropped.
u32 EncoderInput(bool video, u32 message, void* data, u32* size, MEM_OBJ* buffer, uintptr_t userWord) {
  Encoder* e = Of<Encoder>(userWord);
  if (message == GVR_MSG_DESCRIPTION) {
    if (!data) return 0;
    _DEF_DATADESCRIPTION_& d = video ? e->videoDesc : e->audioDesc;
    std::memset(&d, 0, sizeof d);
    // A shorter description leaves the rest of the record zero and a longer one is cut. Without a
    // size the whole record is read, so the sender must supply that many bytes.
    std::memcpy(&d, data, size && *size && *size < sizeof d ? *size : sizeof d);
    (video ? e->videoNew : e->audioNew) = 1;
    (video ? e->videoDescribed : e->audioDescribed) = 1;
    return 1;
  }
  if (message != GVR_MSG_DATA) return 0;
  if (!size || !*size) return 4;
  if (!(video ? e->videoDescribed : e->audioDescribed)) return 1;
  for (ZES_SLOT& s : e->slots) {
    MEM_OBJ*& b = video ? s.video : s.audio;
    if (b) continue;
    b = buffer;
    // The reference keeps the bytes alive until Release empties the slot, which may be several
    // pushes later.
    if (buffer) MEM_OBJ_RETAIN(buffer);
    (video ? s.videoSize : s.audioSize) = *size;
    (video ? s.videoData : s.audioData) = data;
    // A push without a buffer object lends its bytes for this call only.
    if (!buffer) {
      MEM_OBJ* copy = MEM_OBJ_NEW(&e->pool, *size, 0);
      // The slot's pointer is still null here, so the slot counts as free for the next push and
      // just this one is lost.
      if (!copy) {
        (video ? s.videoSize : s.audioSize) = 0;
        return 1;
      }
      std::memcpy(MEM_OBJ_GET_BASE(copy), data, *size);
      b = copy;
      (video ? s.videoData : s.audioData) = MEM_OBJ_GET_BASE(copy);
    }
    _MST_ZES_ENCODER_CHECK_FIFO_ONE(e);
    return 1;
  }
  return 1;  // both slots hold one of this kind: dropped
}

u32 EncoderAudioIn(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ* buffer, uintptr_t user,
                   const void*, u32) {
  return EncoderInput(false, message, data, size, buffer, user);
}
u32 EncoderVideoIn(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ* buffer, uintptr_t user,
                   const void*, u32) {
  return EncoderInput(true, message, data, size, buffer, user);
}
u32 EncoderOut(u32 message, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t user, const void*, u32) {
  Encoder* e = Of<Encoder>(user);
  Count(&e->destinations, message);
  // The next two packets carry the descriptions again, so a destination that joins in the middle
  // of a stream learns the formats.
  if (message == GVR_MSG_DEST_ADDED) e->countdown = u16(e->countdown + 2);
  return 0;
}

void EncoderStatus(CLS_PIPE* pipe, i16 message, void* ref) {
  if (message == CLS_ST_WAKE || !ref) return;
  Encoder* e = Of<Encoder>(uintptr_t(ref));
  if (message == CLS_ST_OPENED || message == CLS_ST_REOPENED) {
    // A viewer the setting does not name is closed at once and never served.
    if (pipe && !ZES_VIEWER_ALLOWED(&e->viewers, pipe->peerIp)) {
      Report("[ZES] Viewer refused: " + IpText(pipe->peerIp), -1);
      // A handle is kept instead of the pointer, because the pipe may be gone by the time the idle
      // message closes it.
      if (e->refusedCount < ZES_SERVER_PIPES) e->refused[e->refusedCount++] = CLS_PIPE_HANDLE(pipe);
      return;
    }
    // Makes the next packet carry the descriptions, which this viewer has not had on this
    // connection.
    e->countdown = 1;
    ++e->clients;
  } else if (message == CLS_ST_CLOSED || message == CLS_ST_CLOSED_RECONNECT) {
    // A refused viewer was never added to the count, so its closing must not take a counted one
    // away.
    if (pipe && pipe->peerIp && !ZES_VIEWER_ALLOWED(&e->viewers, pipe->peerIp)) return;
    if (e->clients > 0) --e->clients;
  }
}

void EncoderData(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe) {
  Encoder* e = ref ? Of<Encoder>(uintptr_t(ref)) : nullptr;
  // Control packets count only from viewers the setting lets in.
  if (e && type == ZES_MSG_CONTROL && size == sizeof(ZES_CONTROL_PACKET) && data && pipe &&
      ZES_VIEWER_ALLOWED(&e->viewers, pipe->peerIp)) {
    ZES_CONTROL_PACKET c;
    std::memcpy(&c, data, sizeof c);
    // The sender writes 1 in its own byte order, so any other value means that the words have to
    // be swapped before use.
    if (c.mark != 1) {
      c.audioMask = M2I_L(c.audioMask);
      c.word3 = M2I_L(c.word3);
      c.word4 = M2I_L(c.word4);
    }
    e->audioMask = c.audioMask;
    if (e->control) e->control(c.audioMask, c.word3, c.word4, e->controlUser);
  }
  // The bytes are this callback's to free, whether the packet was used, ignored or had no instance
  // to go to.
  if (data) MEM_DISPOSE_PTR(&data);
}

void CloseRefused(Encoder* e) {
  // A handle that no longer leads to a pipe is passed over, and the list then starts empty for the
  // next round.
  for (u16 i = 0; i < e->refusedCount; ++i)
    if (CLS_PIPE* p = CLS_PIPE_FROM_HANDLE(e->refused[i])) CLS_PIPE_CLOSE(p);
  e->refusedCount = 0;
}

void RegisterEncoder(MST_TRANSCODER* record, MST_TRANSCODER_DESC* desc, Encoder* e) {
  const std::string id = std::to_string(desc->id);
  desc->socketCount = 0;
  e->audioInput = Add(record, desc, "ZES Encoder (A) #" + id, FOURCC("radi"), GVR_DIR_INPUT, EncoderAudioIn);
  e->videoInput = Add(record, desc, "ZES Encoder (V) #" + id, FOURCC("cvid"), GVR_DIR_INPUT, EncoderVideoIn);
  e->output = Add(record, desc, "ZES Encoder Out#" + id, FOURCC("zesf"), GVR_DIR_OUTPUT, EncoderOut);
  // Only the two inputs are registered as instanciators here; the output is not, unlike those of
  // the decoder.
  if (e->audioInput) MST_REGISTER_INSTANCIATOR_SOCKET(record, e->audioInput);
  if (e->videoInput) MST_REGISTER_INSTANCIATOR_SOCKET(record, e->videoInput);
}

// ---- decoder -----------------------------------------------------------------------------

using Decoder = MST_ZES_DECODER_INSTANCE;

void Push(Decoder* d, GVR_SOCKET* out, const u8* data, u32 size) {
  // The bytes are copied because they belong to the caller, and DecoderData frees its packet right
  // after decoding. The reference taken here is given back after the push, so a receiver that
  // wants the data longer has to hold its own. Without memory the push is skipped.
  MEM_OBJ* b = MEM_OBJ_NEW(&d->pool, size, 0);
  if (!b) return;
  std::memcpy(MEM_OBJ_GET_BASE(b), data, size);
  GVR_SOCKET_PUSH_DATA_WITH_METADATA(out, MEM_OBJ_GET_BASE(b), size, 6, b, nullptr, 0, nullptr, nullptr);
  MEM_OBJ_RELEASE(&b);
}

u32 DecoderInput(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ*, uintptr_t user, const void*,
                 u32) {
  if (message != GVR_MSG_DATA) return 0;
  if (!size || !*size) return 4;
  _MST_ZES_DECODE_PACKET(Of<Decoder>(user), data, *size);
  return 1;
}
u32 DecoderAudioOut(u32 message, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t user, const void*, u32) {
  Count(&Of<Decoder>(user)->audioDestinations, message);
  return 0;
}
u32 DecoderVideoOut(u32 message, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t user, const void*, u32) {
  Count(&Of<Decoder>(user)->videoDestinations, message);
  return 0;
}

void DecoderData(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe) {
  Decoder* d = ref ? Of<Decoder>(uintptr_t(ref)) : nullptr;
  // A viewer that falls behind drops whole packets rather than lag.
  if (d && type == ZES_MSG_PACKET && data && !(pipe && pipe->inQueueLast >= ZES_DECODER_BACKLOG))
    _MST_ZES_DECODE_PACKET(d, data, size);
  // Freed on every path, including packets dropped for backlog. Decoding keeps no pointer into
  // them, as descriptions and media are copied out.
  if (data) MEM_DISPOSE_PTR(&data);
}

// The viewer's channel choice as one control packet to the sender; nothing
// while the connection is not open.
void SendMask(Decoder* d) {
  // The leading 1 is what the encoder tests to find out the byte order. The two zero words reach
  // its control procedure along with the mask.
  ZES_CONTROL_PACKET c{1, d->chosenMask, 0, 0};
  if (d->client) CLS_CLIENT_SEND(d->client, &c, ZES_MSG_CONTROL, sizeof c);
}

void DecoderStatus(CLS_PIPE* pipe, i16 message, void* ref) {
  if (message == CLS_ST_WAKE || !ref) return;
  Decoder* d = Of<Decoder>(uintptr_t(ref));
  if (message == CLS_ST_OPENED || message == CLS_ST_REOPENED) {
    // The next accepted packet describes both outputs, even if it carries no description itself.
    d->describeOutputs = 1;
    // A choice made before the connection opened, or before it was lost,
    // reaches the sender now (a new sender starts with its own mask).
    if (d->maskChosen) SendMask(d);
  } else if ((message == CLS_ST_CONNECT_FAILED || message == CLS_ST_CLOSED_RECONNECT) && pipe) {
    // A lost or refused connection: another attempt 3 s later; the layer
    // goes on every 10 s after that.
    pipe->flags |= CLS_PIPE_F_RECONNECT;
    ZKT_GET(&pipe->reconnectAt);
    ZKT_ADD_SECONDS(&pipe->reconnectAt, 3);
  }
}

void RegisterDecoder(MST_TRANSCODER* record, MST_TRANSCODER_DESC* desc, Decoder* d) {
  const std::string id = std::to_string(desc->id);
  desc->socketCount = 0;
  d->input = Add(record, desc, "ZES Decoder #" + id, FOURCC("zesf"), GVR_DIR_INPUT, DecoderInput);
  d->audioOutput = Add(record, desc, "ZES Decoder A#" + id, FOURCC("radi"), GVR_DIR_OUTPUT, DecoderAudioOut);
  d->videoOutput = Add(record, desc, "ZES Decoder V#" + id, FOURCC("cvid"), GVR_DIR_OUTPUT, DecoderVideoOut);
  if (d->audioOutput) GVR_SOCKET_FIND_INDEX(d->audioOutput, nullptr, &d->audioPort, &d->audioLevel);
  if (d->videoOutput) GVR_SOCKET_FIND_INDEX(d->videoOutput, nullptr, &d->videoPort, &d->videoLevel);
  for (GVR_SOCKET* s : {d->input, d->audioOutput, d->videoOutput})
    if (s) MST_REGISTER_INSTANCIATOR_SOCKET(record, s);
}

}  // namespace

void ZES_VIEWERS_READ(ZES_VIEWERS* v) {
  *v = ZES_VIEWERS{};
  // A missing setting and an empty one differ: the missing one falls back to the networks filled
  // in below, while an empty list lets every host in.
  v->stored = FT_PREFS_READ(v->list, sizeof v->list, PStr(ZES_VIEWERS_KEY).buf, ap.settingsSubFolder,
                            FT_PATH_SETTINGS, nullptr, nullptr) != FT_PREFS_MISSING;
  if (v->stored) return;
  v->nets[0] = 0x7F000000;
  v->masks[0] = 0xFF000000;
  // Entry 0 is the loopback network, so the interfaces' networks are written from entry 1 on and
  // the count includes both.
  v->count = 1 + PLAT_NET_INTERFACE_NETWORKS(v->nets + 1, v->masks + 1, 32);
}

u8 ZES_VIEWER_ALLOWED(const ZES_VIEWERS* v, u32 ip) {
  if (!v->stored) {
    // Both sides are masked, so host bits left in a stored network address do not spoil the match.
    for (u32 i = 0; i < v->count; ++i)
      if ((ip & v->masks[i]) == (v->nets[i] & v->masks[i])) return 1;
    return 0;
  }
  // The list carries its length in its first byte, so the text starts one byte later and holds at
  // most 255 characters.
  const std::string text(reinterpret_cast<const char*>(v->list + 1), v->list[0]);
  bool any = false;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == ',' || text[at] == '\t')) ++at;
    size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != ',' && text[end] != '\t') ++end;
    if (end > at) {
      // Set before the word is parsed: a list made up solely of unreadable words thus admits
      // nobody, instead of passing for an empty list that admits everyone.
      any = true;
      u32 net = 0, mask = 0;
      if (Parse(text.substr(at, end - at), &net, &mask) && (ip & mask) == net) return 1;
    }
    at = end;
  }
  return any ? 0 : 1;  // an empty list lets every host in
}

void _MST_ZES_ENCODER_CHECK_FIFO_ONE(MST_ZES_ENCODER_INSTANCE* e) {
  ZES_SLOT& first = e->slots[0];
  const ZES_SLOT& second = e->slots[1];
  // Something in the second slot is the sign that the first has received all it will get. A stream
  // with audio alone therefore sends each push when the next one arrives.
  if (!second.audio && !second.video) return;
  ZES_PACKET_HEADER h{};
  h.version = ZES_VERSION;
  h.audioMask = e->audioMask;
  h.meter1 = e->meter1;
  h.meter2 = e->meter2;
  h.audioSize = first.audio && e->audioDescribed ? first.audioSize : 0;
  h.videoSize = first.video && e->videoDescribed ? first.videoSize : 0;
  // A description goes along when it is new or while the countdown runs. With a countdown of 2 and
  // both inputs described, the next two packets carry both descriptions and the third carries
  // neither, unless one has changed.
  if (e->audioNew || e->videoNew || e->countdown) {
    if ((e->audioNew || e->countdown) && e->audioDescribed) h.audioDescSize = ZES_DESC_SIZE;
    if ((e->videoNew || e->countdown) && e->videoDescribed) h.videoDescSize = ZES_DESC_SIZE;
    _DEF_DATADESCRIPTION_& o = e->outputDesc;
    o.size = u16(ZES_DESC_SIZE);
    o.kind = FOURCC("muxd");
    o.format = FOURCC("zesf");
    u8* out = reinterpret_cast<u8*>(&o);
    // Just the changed block is copied. On a countdown alone, the blocks joined earlier are still
    // in the record and are announced again.
    if (e->videoNew)
      std::memcpy(out + kVideoBlock, reinterpret_cast<const u8*>(&e->videoDesc) + kVideoBlock,
                  ZES_DESC_SIZE - kVideoBlock);
    if (e->audioNew)
      std::memcpy(out + kAudioBlock, reinterpret_cast<const u8*>(&e->audioDesc) + kAudioBlock,
                  kAudioBlockEnd - kAudioBlock);
    if (e->countdown) --e->countdown;
    GVR_SOCKET_DESCRIBE_DATA(e->output, &o, GVR_PUSH_TAKE_NAME);
  }
  // With nobody to receive it no packet is built, but the slots still move up below, so that old
  // media does not pile up.
  if (e->clients || e->destinations) {
    // The order is header, audio description, video description, audio, video. The decoder walks
    // the same order, and with video last it can be left off by sending fewer bytes.
    const u32 total = u32(sizeof h) + h.audioDescSize + h.videoDescSize + h.audioSize + h.videoSize;
    if (MEM_OBJ* packet = MEM_OBJ_NEW(&e->pool, total, 0)) {
      u8* p = static_cast<u8*>(MEM_OBJ_GET_BASE(packet));
      std::memcpy(p, &h, sizeof h);
      u32 at = sizeof h;
      if (h.audioDescSize) std::memcpy(p + at, &e->audioDesc, ZES_DESC_SIZE), at += ZES_DESC_SIZE;
      if (h.videoDescSize) std::memcpy(p + at, &e->videoDesc, ZES_DESC_SIZE), at += ZES_DESC_SIZE;
      if (h.audioSize) std::memcpy(p + at, first.audioData, h.audioSize), at += h.audioSize;
      if (h.videoSize) std::memcpy(p + at, first.videoData, h.videoSize), at += h.videoSize;
      if (e->server) {
        for (CLS_PIPE* v = e->server->pool; v; v = v->next) {
          if (!CLS_PIPE_IS_OPEN(v) || !ZES_VIEWER_ALLOWED(&e->viewers, v->peerIp)) continue;
          // The choice is made per viewer and per packet: a short queue gets everything, a longer
          // one loses the video, and beyond the second limit this packet is skipped for that
          // viewer. Others are not affected.
          const u32 waiting = Waiting(v);
          if (waiting <= ZES_WHOLE_MAX) {
            CLS_SERVER_SEND(e->server, v, p, ZES_MSG_PACKET, total);
          } else if (waiting <= ZES_AUDIO_ONLY_MAX) {
            // Audio only: the copy's header says so, and the video is left off.
            ZES_PACKET_HEADER thin = h;
            thin.videoSize = 0;
            std::memcpy(p, &thin, sizeof thin);
            CLS_SERVER_SEND(e->server, v, p, ZES_MSG_PACKET, total - h.videoSize);
            // The full header has to be back before the next viewer or the router push, since they
            // read the same buffer and still get the video.
            std::memcpy(p, &h, sizeof h);
          }
        }
      }
      if (e->destinations)
        GVR_SOCKET_PUSH_DATA_WITH_METADATA(e->output, p, total, 6, packet, nullptr, 0, nullptr, nullptr);
      MEM_OBJ_RELEASE(&packet);
    }
  }
  Release(&first);
  // The references move along with the copy, so the second slot is blanked, not released;
  // releasing it would drop buffers that the first slot now holds.
  e->slots[0] = e->slots[1];
  e->slots[1] = ZES_SLOT{};
  // Cleared even when nobody was listening: whoever joins later gets the descriptions through the
  // countdown.
  e->audioNew = e->videoNew = 0;
}

// Returns 0 for a packet that is too short or has impossible sizes, before anything in the
// instance has changed. Router input and network client both end up here.
u8 _MST_ZES_DECODE_PACKET(MST_ZES_DECODER_INSTANCE* d, const void* data, u32 size) {
  if (!d || !data || size < sizeof(ZES_PACKET_HEADER)) return 0;
  ZES_PACKET_HEADER h;
  std::memcpy(&h, data, sizeof h);
  // Versions are small numbers, so a large one shows the other byte order: 1 then reads as
  // 0x01000000, far above 100.
  const bool swapped = h.version > 100;
  if (swapped) {
    h.reserved = M2I_L(h.reserved);
    h.audioMask = M2I_L(h.audioMask);
    h.meter1 = M2I_L(h.meter1);
    h.meter2 = M2I_L(h.meter2);
    h.audioDescSize = M2I_L(h.audioDescSize);
    h.videoDescSize = M2I_L(h.videoDescSize);
    h.audioSize = M2I_L(h.audioSize);
    h.videoSize = M2I_L(h.videoSize);
  }
  // The version itself is not swapped above, so version 1 is tested in both byte orders. Its mask
  // and meter words are not used and count as zero.
  if (h.version == 1 || h.version == 0x01000000) h.reserved = h.audioMask = h.meter1 = h.meter2 = 0;
  // A description is read and swapped as a whole record: any other size
  // would be read past its bytes. The sum is taken in 64 bits.
  auto descOk = [](u32 s) { return s == 0 || s == ZES_DESC_SIZE; };
  if (!descOk(h.audioDescSize) || !descOk(h.videoDescSize)) return 0;
  // In 32 bits, two media sizes of 0x80000000 would add up to 0 and slip past the test below.
  const u64 need = u64(sizeof h) + h.audioDescSize + h.videoDescSize + h.audioSize + h.videoSize;
  if (need > size) return 0;
  // The control procedure hears of changes only, not of each packet.
  if (h.audioMask != d->lastMask || h.meter1 != d->lastMeter1 || h.meter2 != d->lastMeter2) {
    d->lastMask = h.audioMask;
    d->lastMeter1 = h.meter1;
    d->lastMeter2 = h.meter2;
    if (d->control) d->control(h.audioMask, h.meter1, h.meter2, d->controlUser);
  }
  const u8* p = static_cast<const u8*>(data) + sizeof h;
  if (h.audioDescSize) {
    std::memcpy(&d->audioDesc, p, ZES_DESC_SIZE);
    if (swapped) DEF_DATADESCRIPTION_SWIXEL(&d->audioDesc);
    // While an output description is pending, this one is just stored: the block further down
    // describes both outputs, and doing it here too would announce the same format twice.
    if (!d->describeOutputs) GVR_SOCKET_DESCRIBE_DATA(d->audioOutput, &d->audioDesc, GVR_PUSH_TAKE_NAME);
    p += ZES_DESC_SIZE;
  }
  if (h.videoDescSize) {
    std::memcpy(&d->videoDesc, p, ZES_DESC_SIZE);
    if (swapped) DEF_DATADESCRIPTION_SWIXEL(&d->videoDesc);
    if (!d->describeOutputs) GVR_SOCKET_DESCRIBE_DATA(d->videoOutput, &d->videoDesc, GVR_PUSH_TAKE_NAME);
    p += ZES_DESC_SIZE;
  }
  if (d->describeOutputs) {
    GVR_SOCKET_DESCRIBE_DATA(d->audioOutput, &d->audioDesc, GVR_PUSH_TAKE_NAME);
    GVR_SOCKET_DESCRIBE_DATA(d->videoOutput, &d->videoDesc, GVR_PUSH_TAKE_NAME);
    d->describeOutputs = 0;
  }
  if (h.audioSize && d->audioDestinations) Push(d, d->audioOutput, p, h.audioSize);
  // Moves on even when the audio had no destination, because the video starts after it either way.
  p += h.audioSize;
  if (h.videoSize && d->videoDestinations) Push(d, d->videoOutput, p, h.videoSize);
  return 1;
}

u8 _MST_ZES_ENCODER(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance, uintptr_t,
                    void* value, u32 code) {
  auto* e = static_cast<Encoder*>(instance);
  switch (message) {
    case MST_MSG_DESCRIBE:
      STR_C2P("ZES Encoder", desc->name);
      desc->flags = MST_FLAG_INSTANCE_ON_CONNECT;
      desc->kind = MST_KIND_ZES_ENCODER;
      desc->instanceSize = sizeof(Encoder);
      return 1;
    case MST_MSG_REGISTERED:
      RegisterEncoder(record, desc, e);
      return 1;
    case MST_MSG_INSTANTIATE:
      MEM_OBJ_POOL_CREATE(&e->pool);
      e->serverPrefs = CLS_SRV_PREFS{};
      e->serverPrefs.transports = CLS_SRV_TCP;
      e->serverPrefs.tcpPipes = ZES_SERVER_PIPES;
      // The port has to be set as a property before this message. Setting it later changes the
      // field alone, and port 0 means no server, with packets going just to the router output.
      e->serverPrefs.tcpPort = e->port;
      e->audioMask = ZES_DEFAULT_MASK;
      // Read before the server opens, so that the first connection is already tested against the
      // list.
      ZES_VIEWERS_READ(&e->viewers);
      if (e->port) {
        e->server = CLS_SERVER_INIT(&e->serverPrefs, EncoderData, nullptr, EncoderStatus, nullptr, record);
        if (!e->server || !e->server->ears) return 0;
      }
      return 1;
    case MST_MSG_IDLE:
      if (e->server) CLS_SERVER_IDLE(e->server);
      // Refused viewers are closed from here, outside the status callback that put them on the
      // list.
      CloseRefused(e);
      return 1;
    case MST_MSG_KILL:
      // The server goes first, since its callbacks reach into this instance. The slots are emptied
      // before the pool is disposed, as they may hold copies made from it.
      if (e->server) CLS_SERVER_KILL(e->server);
      e->server = nullptr;
      for (ZES_SLOT& s : e->slots) Release(&s);
      MEM_OBJ_POOL_DISPOSE(&e->pool);
      GVR_SOCKET_UNREGISTER(&e->output);
      GVR_SOCKET_UNREGISTER(&e->videoInput);
      GVR_SOCKET_UNREGISTER(&e->audioInput);
      return 1;
    case MST_MSG_SET_PROPERTY:
      switch (code) {
        // This value and the masks and meters below are passed by address, which must lead to at
        // least as many bytes as the field has.
        case FOURCC("IPPO"):
          if (!value) return 0;
          std::memcpy(&e->port, value, sizeof e->port);
          return 1;
        // Taken: the next packets carry them.
        case FOURCC("Amsk"):
          if (!value) return 0;
          std::memcpy(&e->audioMask, value, sizeof e->audioMask);
          return 1;
        case FOURCC("Vu12"):
          if (!value) return 0;
          std::memcpy(&e->meter1, value, sizeof e->meter1);
          return 1;
        case FOURCC("Vu56"):
          if (!value) return 0;
          std::memcpy(&e->meter2, value, sizeof e->meter2);
          return 1;
        // Here the value is the procedure itself, not an address to read from, so null is accepted
        // and turns the calls off.
        case FOURCC("zeqs"):
          e->control = reinterpret_cast<ZES_CONTROL_PROC>(value);
          return 1;
        case FOURCC("COMR"):
          e->controlUser = uintptr_t(value);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

u8 _MST_ZES_DECODER(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance, uintptr_t,
                    void* value, u32 code) {
  auto* d = static_cast<Decoder*>(instance);
  switch (message) {
    case MST_MSG_DESCRIBE:
      STR_C2P("ZES Decoder", desc->name);
      desc->flags = MST_FLAG_INSTANCE_ON_CONNECT;
      desc->kind = MST_KIND_ZES_DECODER;
      desc->instanceSize = sizeof(Decoder);
      return 1;
    case MST_MSG_REGISTERED:
      RegisterDecoder(record, desc, d);
      return 1;
    case MST_MSG_INSTANTIATE:
      MEM_OBJ_POOL_CREATE(&d->pool);
      // Without one of these transports no client is made, and the decoder lives on its router
      // input alone. The server address must therefore be set before this message.
      if (d->server.transport == CLS_KIND_TCP || d->server.transport == CLS_KIND_SERIAL ||
          d->server.transport == CLS_KIND_ADSP) {
        d->client = CLS_CLIENT_INIT(DecoderData, nullptr, DecoderStatus, record);
        if (d->client) CLS_CLIENT_OPEN_ASYNC(d->client, &d->server);
      }
      return 1;
    case MST_MSG_IDLE:
      if (d->client) CLS_CLIENT_IDLE(d->client);
      return 1;
    case MST_MSG_KILL:
      // The client goes before the pool and the outputs, because a packet it delivers is decoded
      // into both.
      if (d->client) CLS_CLIENT_KILL(d->client);
      d->client = nullptr;
      MEM_OBJ_POOL_DISPOSE(&d->pool);
      GVR_SOCKET_UNREGISTER(&d->input);
      GVR_SOCKET_UNREGISTER(&d->videoOutput);
      GVR_SOCKET_UNREGISTER(&d->audioOutput);
      return 1;
    case MST_MSG_SET_PROPERTY:
      switch (code) {
        case FOURCC("CLSa"):
          if (!value) return 0;
          std::memcpy(&d->server, value, sizeof d->server);
          return 1;
        case FOURCC("COMR"):
          d->controlUser = uintptr_t(value);
          return 1;
        case FOURCC("zeqs"):
          d->control = reinterpret_cast<ZES_CONTROL_PROC>(value);
          return 1;
        // The choice is kept even when there is no client to send it through; the status callback
        // sends it once a connection opens.
        case FOURCC("Amsk"): {
          if (!value) return 0;
          std::memcpy(&d->chosenMask, value, sizeof d->chosenMask);
          d->maskChosen = 1;
          SendMask(d);
          return 1;
        }
        default:
          return 0;
      }
    default:
      return 0;
  }
}
