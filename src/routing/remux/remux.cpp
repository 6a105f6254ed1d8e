/*
 * Splits the audio frames that arrive on one input socket into as many as three streams: the left
 * channel, the right channel, and a selected or reshaped set of channels. The output hooks count
 * destinations, and a first or last destination, a new input description or a new property
 * rebuilds the channel mapper in one place. The data path then only feeds each frame to the mapper
 * and pushes one track per connected output. Rebuild and data path must walk the outputs in the
 * same order and skip the same ones, because a track is known only by its position. No audio
 * passes until both a usable description and the mapper exist.
 */
#include "routing/remux/remux.h"

#include <bit>
#include <cstring>
#include <string>

#include "core/str/str.h"
#include "routing/vupeak/vupeak.h"

namespace {

constexpr u32 kRate = 48000;

struct OutputKind {
  const char* name;    // followed by the id
  const char* suffix;  // added to the input description's name
  OSTYPE owner;        // second owner word of the socket description
  GVR_SOCKET_HOOK hook;
};
// The index in this table is the output number used throughout: for the sockets, the destination
// counts and the argument of OutputHook. Reordering the entries means changing all of these
// together.
const OutputKind kOutputs[3] = {
    {"Audio Demultiplexed (L) #", " (L)", FOURCC("left"), _MST_AUDIO_DEMUX1_OUTPUT},
    {"Audio Demultiplexed (R) #", " (R)", FOURCC("righ"), _MST_AUDIO_DEMUX2_OUTPUT},
    {"Audio Remuxed#", " (Selected)", FOURCC("sele"), _MST_AUDIO_MUX_OUTPUT},
};

// The sockets carry the record as their user word, and the instance data lies directly behind it.
MST_AUDIO_DEMUX_INSTANCE* Of(uintptr_t record) {
  return static_cast<MST_AUDIO_DEMUX_INSTANCE*>(MST_TRANSCODER_INSTANCE(reinterpret_cast<MST_TRANSCODER*>(record)));
}

GVR_SOCKET* Add(MST_TRANSCODER* record, MST_TRANSCODER_DESC* desc, const std::string& name, u32 direction,
                OSTYPE owner, GVR_SOCKET_HOOK hook) {
  GVR_SOCKET_DESC d{};
  STR_C2P(name.c_str(), d.name);
  d.flavor = FOURCC("radi");
  d.socketClass = FOURCC("MST ");
  d.owner[1] = owner;
  GVR_SOCKET* s = GVR_SOCKET_REGISTER(nullptr, i32(direction), direction == GVR_DIR_OUTPUT ? 2 : 0, &d, 0, hook,
                                      uintptr_t(record));
  // A failed registration leaves s null; MST_DESC_ADD_SOCKET then adds nothing, and the caller
  // stores the null.
  MST_DESC_ADD_SOCKET(desc, s);
  return s;
}

// Runs when the registry has already written the id, since the socket names contain it. Only the
// input is an instanciator socket, so connecting an output alone creates no instance; its
// destinations are counted all the same and take effect once the mapper is there.
void Register(MST_TRANSCODER* record, MST_TRANSCODER_DESC* desc, MST_AUDIO_DEMUX_INSTANCE* m) {
  const std::string id = std::to_string(desc->id);
  desc->socketCount = 0;
  m->input = Add(record, desc, "Audio Remultiplexer #" + id, GVR_DIR_INPUT, 0, _MST_AUDIO_DEMUX_RAW_INPUT);
  for (u16 i = 0; i < 3; ++i)
    m->outputs[i] = Add(record, desc, kOutputs[i].name + id, GVR_DIR_OUTPUT, kOutputs[i].owner, kOutputs[i].hook);
  if (m->input) MST_REGISTER_INSTANCIATOR_SOCKET(record, m->input);
}

// Describes one output: a copy of the input description with the layout,
// the byte count recomputed from the input's samples, the name suffixed.
void DescribeOutput(MST_AUDIO_DEMUX_INSTANCE* m, u16 output, u16 channels, u16 bits, u32 flags) {
  _DEF_DATADESCRIPTION_ d = m->inputDescription;
  d.channels = channels;
  d.bitsPerSample = bits;
  d.flags = flags;
  // Eight-bit output is always labelled 'raw ', whatever format the input had; other sizes keep
  // the input's format.
  if (bits == 8) d.audioFormat = FOURCC("raw ");
  DEF_DATADESCRIPTION_CALC_AUDIO_DESC(&d, 0, u16(m->inputDescription.samplesPerFrame), 0);
  Str255 name{};
  MST_AUDIO_DESCRIPTION_NAME(m->inputDescription, name);
  // The name is a Pascal string, so its length byte is copied along with the text. Without a name
  // the copied description keeps its reserved2 bytes as they came.
  if (name[0]) {
    STR_ADD_MAX(name, PStr(kOutputs[output].suffix), 65);
    std::memcpy(d.reserved2, name, size_t(name[0]) + 1);
  }
  GVR_SOCKET_DESCRIBE_DATA(m->outputs[output], &d, GVR_PUSH_TAKE_NAME);
}

// 'sowt' is the QuickTime code for little-endian samples; every other format is treated as
// big-endian.
bool LsbFirst(const _DEF_DATADESCRIPTION_& d) { return d.audioFormat == FOURCC("sowt"); }

// Only the steps from 0 to 1 and from 1 to 0 rebuild the mapper, because only they add or remove a
// track; a second destination changes nothing. The n > 0 test keeps a stray removal from wrapping
// the unsigned count to 65535.
u32 OutputHook(u16 output, u32 message, uintptr_t userWord) {
  MST_AUDIO_DEMUX_INSTANCE* m = Of(userWord);
  u16& n = m->destinations[output];
  if (message == GVR_MSG_DEST_ADDED) {
    if (++n == 1) _MST_AUDIO_DEMUX_REINIT(m);
  } else if (message == GVR_MSG_DEST_REMOVED && n > 0) {
    if (--n == 0) _MST_AUDIO_DEMUX_REINIT(m);
  }
  return 0;
}

}  // namespace

// Builds the mapper's outputs from nothing, so it can be called after any change and in any order.
// Without a description or a mapper it does nothing: the settings are already stored, and a later
// call picks them up.
void _MST_AUDIO_DEMUX_REINIT(MST_AUDIO_DEMUX_INSTANCE* m) {
  if (!m->described || !m->mapper) return;
  const _DEF_DATADESCRIPTION_& in = m->inputDescription;
  const u8 lsb = LsbFirst(in);
  ZK_AUDIO_MAPPER_ERASE(m->mapper);
  // Counts on across the connected outputs. With left unconnected and right connected, right takes
  // mapper channel 0 and the selected output starts at 1.
  i16 next = 0;  // the next output channel of the mapper
  // Left takes input channel 0, right input channel 1.
  for (u16 o = 0; o < 2; ++o) {
    if (!m->destinations[o]) continue;
    ZK_AUDIO_MAPPER_ADD_OUTPUT(m->mapper, 1, in.bitsPerSample, lsb, 0, 0, 0, kRate);
    ZK_AUDIO_MAPPER_MAP_OUTPUT(m->mapper, next++, i16(o));
    // The layout flags hold one bit per channel, shifted up by two: 4 for left, 8 for right, 12
    // for both.
    DescribeOutput(m, o, 1, in.bitsPerSample, o == 0 ? 4 : 8);
  }
  const u16 sel = 2;
  if (!m->destinations[sel]) return;
  const _DEF_DATADESCRIPTION_& want = m->outputDescription;
  const u32 selected = u32(std::popcount(m->mask));
  // The wanted channel count comes first, then the input's, and a mask caps either: an 8-channel
  // input with mask 0x5 gives 2 channels. A wanted value of 0 counts as not set.
  u16 channels = m->outputDescriptionSet && want.channels ? want.channels : in.channels;
  if (selected && channels > selected) channels = u16(selected);
  const u16 bits = m->outputDescriptionSet && want.bitsPerSample ? want.bitsPerSample : in.bitsPerSample;
  // Both halves of the mask are folded together before the shift: 0x00010002 becomes 3 and adds 12
  // to the input's flags.
  const u32 flags = selected ? in.flags | (((m->mask & 0xFFFF) | (m->mask >> 16)) << 2) : channels == 1 ? 4 : 12;
  DescribeOutput(m, sel, channels, bits, flags);
  ZK_AUDIO_MAPPER_ADD_OUTPUT(m->mapper, channels, bits, lsb, 0, 0, 0, kRate);
  if (!m->mask) {
    // Input channels in order. The mapper's own default maps by output
    // channel number, which after a left or right track would shift them.
    for (u16 k = 0; k < channels; ++k) ZK_AUDIO_MAPPER_MAP_OUTPUT(m->mapper, i16(next + k), i16(k));
    return;
  }
  // Bit n picks input channel n & 15, so bits 1 and 17 both read channel 1. Picking stops when the
  // output is full: mask 0x7 with two channels maps inputs 0 and 1 and leaves out 2.
  u16 mapped = 0;
  for (u16 n = 0; n < 32 && mapped < channels; ++n)
    if (m->mask & (1u << n)) ZK_AUDIO_MAPPER_MAP_OUTPUT(m->mapper, i16(next + mapped++), i16(n & 15));
}

u8 _MST_AUDIO_DEMUX(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance, uintptr_t,
                    void* value, u32 code) {
  auto* m = static_cast<MST_AUDIO_DEMUX_INSTANCE*>(instance);
  switch (message) {
    case MST_MSG_DESCRIBE:
      STR_C2P("Audio Remultiplexer", desc->name);
      desc->flags = MST_FLAG_INSTANCE_ON_CONNECT;
      desc->kind = MST_KIND_AUDIO_REMUX;
      desc->instanceSize = sizeof(MST_AUDIO_DEMUX_INSTANCE);
      return 1;
    case MST_MSG_REGISTERED:
      Register(record, desc, m);
      return 1;
    case MST_MSG_INSTANTIATE:
      // Templates have sockets but no mapper; it is made only when a crosspoint turns the template
      // into an instance.
      m->mapper = ZK_AUDIO_MAPPER_INIT(0);
      return 1;
    case MST_MSG_KILL:
      ZK_AUDIO_MAPPER_KILL(&m->mapper);
      GVR_SOCKET_UNREGISTER(&m->input);
      for (GVR_SOCKET*& s : m->outputs) GVR_SOCKET_UNREGISTER(&s);
      // Non-zero tells the registry that it may free the record at once.
      return 1;
    case MST_MSG_SET_PROPERTY:
      if (!value) return 0;
      // A mask set before there is a mapper is kept and used by the first rebuild that finds one.
      // A mask of 0 returns the output to the input channels in order.
      if (code == FOURCC("Amsk")) {
        std::memcpy(&m->mask, value, sizeof m->mask);
        _MST_AUDIO_DEMUX_REINIT(m);
        return 1;
      }
      if (code == FOURCC("DESC")) {
        std::memcpy(&m->outputDescription, value, sizeof m->outputDescription);
        m->outputDescriptionSet = 1;
        _MST_AUDIO_DEMUX_REINIT(m);
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

u32 _MST_AUDIO_DEMUX_RAW_INPUT(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ*,
                               uintptr_t userWord, const void*, u32) {
  MST_AUDIO_DEMUX_INSTANCE* m = Of(userWord);
  if (message == GVR_MSG_DESCRIPTION) {
    if (!data) return 0;
    std::memcpy(&m->inputDescription, data, sizeof m->inputDescription);
    // A layout that cannot be cut into frames counts as no description.
    m->described = MST_AUDIO_DESCRIPTION_USABLE(m->inputDescription) ? 1 : 0;
    _MST_AUDIO_DEMUX_REINIT(m);
    return 1;
  }
  if (message != GVR_MSG_DATA) return 0;
  if (!size || !*size) return 4;
  if (!m->described || !m->mapper) return 1;
  const _DEF_DATADESCRIPTION_& in = m->inputDescription;
  // The divisions rely on the description having passed the check above. For 16-bit stereo, 1920
  // bytes make 1920 / 2 / 2 = 480 frames.
  const u32 frames = *size / (in.bitsPerSample / 8u) / in.channels;
  ZK_AUDIO_MAPPER_SET_FRAME(m->mapper, i16(in.channels), i16(in.bitsPerSample), data, *size, frames, LsbFirst(in),
                            0, 0, kRate);
  i16 track = 0;
  for (u16 o = 0; o < 3; ++o) {
    if (!m->destinations[o]) continue;
    // The track number moves on before anything can fail, so an output that is skipped below does
    // not shift the tracks of those after it.
    const i16 t = track++;
    u32 n = 0;
    // Called without a buffer, this only asks for the byte count; an output with nothing to give
    // is passed over.
    if (!ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT(m->mapper, t, nullptr, &n) || !n) continue;
    MEM_OBJ* b = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), n, 0);
    if (!b) continue;  // this output loses the frame; the others still get theirs
    u32 got = 0;
    // Only a complete frame is pushed; if fewer bytes than announced come back, this output gets
    // nothing for the frame.
    if (ZK_AUDIO_MAPPER_GET_FRAME_OUTPUT_CHECKED(m->mapper, t, MEM_OBJ_GET_BASE(b), n, &got) && got == n)
      GVR_SOCKET_PUSH_DATA_WITH_METADATA(m->outputs[o], MEM_OBJ_GET_BASE(b), n, 6, b, nullptr, 0, nullptr, nullptr);
    // Drops this function's own reference, whether or not the buffer was pushed.
    MEM_OBJ_RELEASE(&b);
  }
  return 1;
}

u32 _MST_AUDIO_DEMUX1_OUTPUT(u32 message, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t userWord,
                             const void*, u32) {
  return OutputHook(0, message, userWord);
}
u32 _MST_AUDIO_DEMUX2_OUTPUT(u32 message, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t userWord,
                             const void*, u32) {
  return OutputHook(1, message, userWord);
}
u32 _MST_AUDIO_MUX_OUTPUT(u32 message, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t userWord,
                          const void*, u32) {
  return OutputHook(2, message, userWord);
}
