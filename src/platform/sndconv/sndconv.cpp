// The converter is one chain: a decoder of the input format, a resampler
// to the encoder's sample format, channels and rate, a FIFO that gives the
// encoder whole codec frames, the encoder, and the bytes not yet handed out.
// PCM passes through libavcodec's PCM codecs like any other format.
#include "platform/sndconv/sndconv.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>
#include <vector>

namespace {

// Converts a sound stream piece by piece between PCM, mu-law, A-law, IMA and AAC. A converter is
// opened from two format records, may take settings, is begun once and then fed by repeated
// convert calls until it is closed. Each convert call pushes its input down nested steps: Feed
// cuts it, Decode and DrainDecoder turn it into samples, Resample fills the FIFO, Encode and
// DrainEncoder append the result to the pending bytes. Input or samples too short for a whole
// packet wait inside the converter for a later call, and so does output beyond the caller's
// capacity.
constexpr u32 kImaPacket = 34;  // bytes a channel, 64 samples
constexpr u32 kImaFrames = 64;
constexpr u32 kAacFrames = 1024;
constexpr u32 kAdtsHeader = 7;
// Compressed AAC input: output is foreseen for streams of at least this
// many bytes a channel for each codec frame (12 kbit/s a channel at 48 kHz).
constexpr u32 kAacMinFrameBytes = 32;
constexpr u32 kResamplerSlack = 64;  // frames a resampler may hand out beyond the rate's share

// The position in this table is the rate index written into the ADTS header, so the order must not
// change: 48000 is 3, 44100 is 4.
const u32 kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

const SNDCONV_COMPRESSOR kCompressors[] = {
    {FOURCC("ulaw"), SNDCONV_CAN_8BIT | SNDCONV_CAN_16BIT | SNDCONV_CAN_STEREO | SNDCONV_CAN_RATES, "mu-Law 2:1",
     "8-bit mu-law companding of 16-bit samples"},
    {FOURCC("alaw"), SNDCONV_CAN_8BIT | SNDCONV_CAN_16BIT | SNDCONV_CAN_STEREO | SNDCONV_CAN_RATES, "A-Law 2:1",
     "8-bit A-law companding of 16-bit samples"},
    {FOURCC("ima4"), SNDCONV_CAN_8BIT | SNDCONV_CAN_16BIT | SNDCONV_CAN_STEREO | SNDCONV_CAN_RATES, "IMA 4:1",
     "IMA ADPCM, 4 bits a sample in packets of 64 samples"},
    {FOURCC("aac "), SNDCONV_CAN_8BIT | SNDCONV_CAN_16BIT | SNDCONV_CAN_STEREO | SNDCONV_CAN_RATES, "AAC",
     "MPEG-4 AAC low complexity in ADTS packets"},
};

// Maps a format code and sample size to a codec, or to none when the pair is not supported. At 8
// bits the byte order means nothing, but the sign does: "raw " and "NONE" are unsigned, "twos" and
// "sowt" signed. The compressed formats ignore the size here; CheckRecord still tests it.
AVCodecID CodecOf(OSTYPE format, u16 bits) {
  const bool pcmSize = bits == 8 || bits == 16 || bits == 24 || bits == 32;
  switch (format) {
    case FOURCC("raw "):
      return bits == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_NONE;
    case FOURCC("NONE"):
    case FOURCC("twos"):
      if (!pcmSize) return AV_CODEC_ID_NONE;
      if (bits == 8) return format == FOURCC("NONE") ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S8;
      return bits == 16 ? AV_CODEC_ID_PCM_S16BE : bits == 24 ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S32BE;
    case FOURCC("sowt"):
      if (!pcmSize) return AV_CODEC_ID_NONE;
      if (bits == 8) return AV_CODEC_ID_PCM_S8;
      return bits == 16 ? AV_CODEC_ID_PCM_S16LE : bits == 24 ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S32LE;
    case FOURCC("ulaw"):
      return AV_CODEC_ID_PCM_MULAW;
    case FOURCC("alaw"):
      return AV_CODEC_ID_PCM_ALAW;
    case FOURCC("ima4"):
      return AV_CODEC_ID_ADPCM_IMA_QT;
    case FOURCC("aac "):
      return AV_CODEC_ID_AAC;
    default:
      return AV_CODEC_ID_NONE;
  }
}

// Gives -1 for a rate ADTS has no index for. SNDCONV_OPEN refuses such an AAC output, which is why
// AppendAdts can use the answer unchecked.
i32 AacRateIndex(u32 hz) {
  for (i32 i = 0; i < i32(std::size(kAacRates)); ++i)
    if (kAacRates[i] == hz) return i;
  return -1;
}

// Sample frames in one packet of the codec (1 for sample-by-sample ones).
u32 CodecFrames(AVCodecID id) {
  return id == AV_CODEC_ID_AAC ? kAacFrames : id == AV_CODEC_ID_ADPCM_IMA_QT ? kImaFrames : 1;
}

}  // namespace

// Holds one conversion. SNDCONV_OPEN fills only the records, codec ids and rates; SNDCONV_BEGIN
// makes the library objects, which the destructor releases whatever stage was reached.
struct SNDCONV {
  SNDCONV_COMPONENT in{}, out{};
  AVCodecID inId = AV_CODEC_ID_NONE, outId = AV_CODEC_ID_NONE;
  u32 inRate = 0, outRate = 0;
  u32 bitRate = 0;  // 0: the default for the channels
  // Once set, channels and bit rate are frozen, because the codecs, resampler and FIFO were built
  // from them; converting is refused until then.
  bool begun = false;
  AVCodecContext* dec = nullptr;
  AVCodecContext* enc = nullptr;
  AVCodecParserContext* parser = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* decoded = nullptr;
  AVFrame* toEncode = nullptr;
  // Shared by both directions: Decode sends input in it and DrainEncoder receives output in it,
  // within the same nested call.
  AVPacket* packet = nullptr;
  std::vector<u8> carry;    // input bytes of a packet not yet whole (IMA)
  std::vector<u8> pending;  // output bytes not yet handed out, from pendingStart
  size_t pendingStart = 0;
  std::vector<std::vector<u8>> scratch;  // resampler output planes
  // Running count of samples sent to the encoder; it is a valid timestamp because OpenCodec sets
  // the time base to one sample.
  i64 pts = 0;
  u32 framesEncoded = 0;  // in the current call

  bool Compressed(bool output) const {
    return !SNDCONV_IS_UNCOMPRESSED(output ? out.format : in.format);
  }
  // Bytes one sample frame of the record counts in a stream.
  static u32 FrameBytes(const SNDCONV_COMPONENT& c) { return u32(c.channels) * (c.sampleSize / 8u); }
  // Largest size of one output packet, holding CodecFrames(outId) sample frames; the buffer
  // estimate multiplies the two views. AAC counts its ADTS header, so stereo gives 768 * 2 + 7 =
  // 1543 bytes.
  u32 OutputPacketBytes() const {
    const u32 ch = out.channels;
    switch (outId) {
      case AV_CODEC_ID_AAC:
        return 768 * ch + kAdtsHeader;  // 6144 bits a channel at most
      case AV_CODEC_ID_ADPCM_IMA_QT:
        return kImaPacket * ch;
      case AV_CODEC_ID_PCM_MULAW:
      case AV_CODEC_ID_PCM_ALAW:
        return ch;
      default:
        return FrameBytes(out);
    }
  }
  u32 DefaultBitRate() const { return 64000u * out.channels; }
  ~SNDCONV() {
    avcodec_free_context(&dec);
    avcodec_free_context(&enc);
    if (parser) av_parser_close(parser);
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
    av_frame_free(&decoded);
    av_frame_free(&toEncode);
    av_packet_free(&packet);
  }
};

namespace {

// Resolves a record to codec and rate, refusing what later code cannot handle. A record that
// passes has at least one channel, one byte a sample and a rate above zero, so the divisions by
// frame size and rate in SNDCONV_GET_BUFFER_SIZES never meet a zero.
bool CheckRecord(const SNDCONV_COMPONENT& c, AVCodecID* id, u32* hz) {
  *id = CodecOf(c.format, c.sampleSize);
  *hz = SNDCONV_RATE_HZ(c.sampleRate);
  if (*id == AV_CODEC_ID_NONE || c.channels < 1 || c.channels > 8 || !*hz) return false;
  // Streams are counted in whole bytes a sample.
  if (c.sampleSize < 8 || c.sampleSize % 8) return false;
  return true;
}

// Writes the 7-byte header that must directly precede each AAC packet; the length field counts the
// header too. For 44100 Hz stereo and a payload of 200, sf is 4, ch is 2 and length 207: the third
// byte becomes 0x50, the fifth 207 >> 3 = 25, and the sixth carries the low bits 7 as 0xFF.
void AppendAdts(SNDCONV* c, u32 payload) {
  const u32 length = payload + kAdtsHeader;
  const u32 sf = u32(AacRateIndex(c->outRate));
  // Channel configuration 7 means eight channels in ADTS, so 8 maps to 7 and a true seven-channel
  // output cannot be expressed.
  const u32 ch = c->out.channels == 8 ? 7 : c->out.channels;
  const u8 h[kAdtsHeader] = {0xFF,
                             0xF1,  // MPEG-4, layer 0, no CRC
                             u8((1u << 6) | (sf << 2) | (ch >> 2)),  // AAC-LC
                             u8(((ch & 3) << 6) | (length >> 11)),
                             u8(length >> 3),
                             u8(((length & 7) << 5) | 0x1F),
                             0xFC};
  c->pending.insert(c->pending.end(), h, h + kAdtsHeader);
}

// Takes every packet the encoder has ready into the pending output.
i32 DrainEncoder(SNDCONV* c) {
  for (;;) {
    const int r = avcodec_receive_packet(c->enc, c->packet);
    // Wanting more input is the normal way out: the encoder may hold a frame back and deliver its
    // packet after a later one.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return SNDCONV_ERR_CODEC;
    if (c->outId == AV_CODEC_ID_AAC) AppendAdts(c, u32(c->packet->size));
    c->pending.insert(c->pending.end(), c->packet->data, c->packet->data + c->packet->size);
    av_packet_unref(c->packet);
  }
}

// Feeds the encoder whole codec frames from the FIFO (PCM encoders take all
// that waits).
i32 Encode(SNDCONV* c) {
  // Encoders with a fixed frame, such as AAC, report its size; 0 means any number of samples will
  // do.
  const u32 frame = c->enc->frame_size > 0 ? u32(c->enc->frame_size) : 0;
  for (;;) {
    const u32 have = u32(av_audio_fifo_size(c->fifo));
    const u32 take = frame ? frame : have;
    // A remainder shorter than a frame stays in the FIFO: with 2500 samples and frames of 1024,
    // two frames go out and 452 samples wait.
    if (!have || have < take) return 0;
    // The encoder may still hold a reference to the last frame's samples, so each round drops ours
    // and gets a new buffer instead of overwriting the old one.
    av_frame_unref(c->toEncode);
    c->toEncode->nb_samples = int(take);
    c->toEncode->format = c->enc->sample_fmt;
    c->toEncode->sample_rate = c->enc->sample_rate;
    if (av_channel_layout_copy(&c->toEncode->ch_layout, &c->enc->ch_layout) < 0 ||
        av_frame_get_buffer(c->toEncode, 0) < 0)
      return SNDCONV_ERR_MEMORY;
    if (av_audio_fifo_read(c->fifo, reinterpret_cast<void**>(c->toEncode->extended_data), int(take)) != int(take))
      return SNDCONV_ERR_CODEC;
    c->toEncode->pts = c->pts;
    c->pts += take;
    if (avcodec_send_frame(c->enc, c->toEncode) < 0) return SNDCONV_ERR_CODEC;
    c->framesEncoded += take;
    if (i32 e = DrainEncoder(c)) return e;
  }
}

// Resamples decoded samples (null: nothing new) into the FIFO and encodes.
i32 Resample(SNDCONV* c, const u8** data, int frames) {
  // An upper bound that includes samples the resampler kept from earlier calls, so the conversion
  // below can hand out all it has.
  const int room = swr_get_out_samples(c->swr, frames);
  if (room < 0) return SNDCONV_ERR_CODEC;
  const bool planar = av_sample_fmt_is_planar(c->enc->sample_fmt);
  const int planes = planar ? c->out.channels : 1;
  // The size covers all channels together, yet each plane gets that much: 1000 stereo frames of
  // planar float give 8000 bytes a plane where 4000 would do. At least one frame is asked for
  // because the library rejects a count of 0.
  const int bytes = av_samples_get_buffer_size(nullptr, c->out.channels, std::max(room, 1), c->enc->sample_fmt, 1);
  if (bytes < 0) return SNDCONV_ERR_CODEC;
  c->scratch.resize(size_t(planes));
  std::vector<u8*> ptr(static_cast<size_t>(planes));
  for (int p = 0; p < planes; ++p) {
    // Planes grow but do not shrink, so later calls reuse the memory. The pointer is taken after
    // the resize, which may move the data.
    if (c->scratch[size_t(p)].size() < size_t(bytes)) c->scratch[size_t(p)].resize(size_t(bytes));
    ptr[size_t(p)] = c->scratch[size_t(p)].data();
  }
  const int made = swr_convert(c->swr, ptr.data(), room, data, frames);
  if (made < 0) return SNDCONV_ERR_CODEC;
  // The FIFO enlarges itself when needed, so a short write means that memory ran out.
  if (made && av_audio_fifo_write(c->fifo, reinterpret_cast<void**>(ptr.data()), made) != made)
    return SNDCONV_ERR_MEMORY;
  return Encode(c);
}

i32 DrainDecoder(SNDCONV* c) {
  for (;;) {
    const int r = avcodec_receive_frame(c->dec, c->decoded);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return SNDCONV_ERR_CODEC;
    // The resampler was set up for the record's channels and rate and the decoder's sample format.
    // An AAC stream carries its own channels and rate, and a frame that differs would be read with
    // the wrong layout, so it ends the call with an error.
    const bool fits = c->decoded->ch_layout.nb_channels == c->in.channels &&
                      u32(c->decoded->sample_rate) == c->inRate && c->decoded->format == c->dec->sample_fmt;
    i32 e = fits ? Resample(c, const_cast<const u8**>(c->decoded->extended_data), c->decoded->nb_samples)
                 : SNDCONV_ERR_CODEC;  // a stream of another layout than the record's
    // Releases the frame before the error is looked at, so both outcomes leave it blank for the
    // next receive.
    av_frame_unref(c->decoded);
    if (e) return e;
  }
}

i32 Decode(SNDCONV* c, const u8* data, u32 size) {
  // An empty run succeeds without touching the decoder, so a convert call with no new input can
  // still collect pending output.
  if (!size) return 0;
  // Decoders may read a little beyond the data; a packet allocated here has the padding for that,
  // which the caller's buffer need not have.
  if (av_new_packet(c->packet, int(size)) < 0) return SNDCONV_ERR_MEMORY;
  std::memcpy(c->packet->data, data, size);
  const int r = avcodec_send_packet(c->dec, c->packet);
  // The decoder keeps its own reference. The packet must be blank before DrainDecoder runs, since
  // that call reaches DrainEncoder, which receives into the same packet.
  av_packet_unref(c->packet);
  if (r < 0) return SNDCONV_ERR_CODEC;
  return DrainDecoder(c);
}

// Cuts the input into what the decoder takes: whole IMA packets, ADTS
// packets found by the parser, any whole-sample run of the others.
i32 Feed(SNDCONV* c, const u8* data, u32 size) {
  if (c->inId == AV_CODEC_ID_AAC) {
    while (size) {
      u8* out = nullptr;
      int outSize = 0;
      // The parser may use only part of the data, and it keeps the start of an unfinished packet
      // for the next call. A size of 0 in outSize means no packet is complete yet.
      const int used = av_parser_parse2(c->parser, c->dec, &out, &outSize, data, int(size), AV_NOPTS_VALUE,
                                        AV_NOPTS_VALUE, 0);
      if (used < 0) return SNDCONV_ERR_CODEC;
      data += used;
      size -= u32(used);
      if (outSize)
        if (i32 e = Decode(c, out, u32(outSize))) return e;
    }
    return 0;
  }
  if (c->inId == AV_CODEC_ID_ADPCM_IMA_QT) {
    const u32 packet = kImaPacket * c->in.channels;
    c->carry.insert(c->carry.end(), data, data + size);
    size_t at = 0;
    i32 e = 0;
    // Input is joined to the bytes left over from the last call, then taken packet by packet;
    // stereo packets are 68 bytes, so 150 bytes make two and leave 14. The step runs after a
    // failure too, so the packet that failed is dropped and not tried again.
    for (; !e && c->carry.size() - at >= packet; at += packet) e = Decode(c, c->carry.data() + at, packet);
    c->carry.erase(c->carry.begin(), c->carry.begin() + std::ptrdiff_t(at));
    return e;
  }
  // For these formats the size is a multiple of the record's frame size, so no sample is split.
  return Decode(c, data, size);
}

// Allocates and describes a context but does not open it: the caller still has to set the block
// size, sample format or bit rate, which must be in place before avcodec_open2. Null stands for a
// missing codec as well as for failed memory.
AVCodecContext* OpenCodec(const AVCodec* codec, u16 channels, u32 hz) {
  AVCodecContext* x = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!x) return nullptr;
  av_channel_layout_default(&x->ch_layout, channels);
  x->sample_rate = int(hz);
  x->time_base = AVRational{1, int(hz)};
  return x;
}

}  // namespace

u8 SNDCONV_IS_UNCOMPRESSED(OSTYPE f) {
  return f == FOURCC("NONE") || f == FOURCC("twos") || f == FOURCC("sowt") || f == FOURCC("raw ");
}

// Rates are 16.16 fixed point: 0xAC440000 gives 44100. 96000 needs 17 bits before the point, so
// shifting it up loses the top bit and leaves 0x77000000, the one value mapped back by hand.
u32 SNDCONV_RATE_HZ(u32 rate) { return rate == 0x77000000u ? 96000 : rate >> 16; }

const SNDCONV_COMPRESSOR* SNDCONV_COMPRESSORS(u16* count) {
  if (count) *count = u16(std::size(kCompressors));
  return kCompressors;
}

// Checks and copies the two records without making a codec, which leaves room for SNDCONV_SET_INFO
// before SNDCONV_BEGIN. On failure *converter is null. AAC output also needs a rate and channel
// count that AppendAdts can express.
i32 SNDCONV_OPEN(const SNDCONV_COMPONENT* in, const SNDCONV_COMPONENT* out, SNDCONV** converter) {
  if (!converter) return SNDCONV_ERR_PARAM;
  *converter = nullptr;
  if (!in || !out) return SNDCONV_ERR_PARAM;
  // The codecs' own chatter stays off the console; set once, before any
  // converter works, since the codecs read it from every thread.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  auto* c = new (std::nothrow) SNDCONV;
  if (!c) return SNDCONV_ERR_MEMORY;
  c->in = *in;
  c->out = *out;
  if (!CheckRecord(c->in, &c->inId, &c->inRate) || !CheckRecord(c->out, &c->outId, &c->outRate) ||
      (c->outId == AV_CODEC_ID_AAC && (AacRateIndex(c->outRate) < 0 || c->out.channels == 7))) {
    delete c;
    return SNDCONV_ERR_BAD_FORMAT;
  }
  *converter = c;
  return 0;
}

i32 SNDCONV_CLOSE(SNDCONV** converter) {
  if (converter) {
    // A null converter is accepted, and clearing the pointer makes a second close harmless.
    delete *converter;
    *converter = nullptr;
  }
  return 0;
}

// Changes settings between open and begin. The selector is tested before the state, so an unknown
// one gets its own error even on a begun converter.
i32 SNDCONV_SET_INFO(SNDCONV* c, u32 selector, const void* data, u32 size) {
  if (!c || (!data && size)) return SNDCONV_ERR_PARAM;
  if (selector == SNDCONV_INFO_PARAMS_WAVE) selector = SNDCONV_INFO_PARAMS;
  if (selector != SNDCONV_INFO_CHANNELS && selector != SNDCONV_INFO_PARAMS) return SNDCONV_ERR_UNKNOWN_INFO;
  if (c->begun) return SNDCONV_ERR_PARAM;
  if (selector == SNDCONV_INFO_CHANNELS) {
    u16 channels = 0;
    if (size < sizeof channels) return SNDCONV_ERR_PARAM;
    std::memcpy(&channels, data, sizeof channels);
    if (channels < 1 || channels > 8 || (c->outId == AV_CODEC_ID_AAC && channels == 7)) return SNDCONV_ERR_PARAM;
    c->out.channels = channels;
    return 0;
  }
  // Parameters are pairs of a 4-byte key and a 4-byte value, both big-endian: the value bytes 00
  // 01 F4 00 read as 128000. An empty list is accepted and changes nothing.
  if (size > SNDCONV_PARAMS_MAX || size % 8) return SNDCONV_ERR_PARAM;
  const u8* p = static_cast<const u8*>(data);
  for (u32 at = 0; at < size; at += 8) {
    const u32 key = u32(p[at]) << 24 | u32(p[at + 1]) << 16 | u32(p[at + 2]) << 8 | p[at + 3];
    const u32 value = u32(p[at + 4]) << 24 | u32(p[at + 5]) << 16 | u32(p[at + 6]) << 8 | p[at + 7];
    // Other keys, and a bit rate for an output other than AAC, are skipped without an error. When
    // the key is repeated, the last value stands.
    if (key == SNDCONV_PARAM_BIT_RATE && c->outId == AV_CODEC_ID_AAC) {
      if (value < 8000 || value > 512000u * c->out.channels) return SNDCONV_ERR_PARAM;
      c->bitRate = value;
    }
  }
  return 0;
}

i32 SNDCONV_GET_INFO(SNDCONV* c, u32 selector, void* out, u32 capacity, u32* size) {
  if (!c || !size || (!out && capacity)) return SNDCONV_ERR_PARAM;
  if (selector == SNDCONV_INFO_PARAMS_WAVE) selector = SNDCONV_INFO_PARAMS;
  u8 bytes[8] = {};
  u32 n = 0;
  if (selector == SNDCONV_INFO_PARAMS) {
    if (c->outId == AV_CODEC_ID_AAC) {
      const u32 rate = c->bitRate ? c->bitRate : c->DefaultBitRate();
      const u32 words[2] = {SNDCONV_PARAM_BIT_RATE, rate};
      // Writes the two words big-endian, the layout SNDCONV_SET_INFO reads, so the answer can be
      // handed back to it. The channel count below is in the machine's own byte order, again as
      // the setter takes it.
      for (u32 i = 0; i < 8; ++i) bytes[i] = u8(words[i / 4] >> (24 - 8 * (i % 4)));
      n = 8;
    }
  } else if (selector == SNDCONV_INFO_CHANNELS) {
    std::memcpy(bytes, &c->out.channels, 2);
    n = 2;
  } else if (selector == SNDCONV_INFO_OPTIONS) {
    n = 4;
  } else {
    return SNDCONV_ERR_UNKNOWN_INFO;
  }
  *size = n;
  // *size reports the full length even when capacity is smaller and the copy is cut, so a caller
  // can ask for the length with capacity 0.
  if (n) std::memcpy(out, bytes, std::min(n, capacity));
  return 0;
}

// Suggests an input size near the target and an output size to match. When the target is too small
// for one unit, the sizes are raised to the least that works and still filled in, and
// SNDCONV_ERR_BUFFER reports it.
i32 SNDCONV_GET_BUFFER_SIZES(SNDCONV* c, u32 target, u32* inputFrames, u32* inputBytes, u32* outputBytes) {
  if (!c || !inputFrames || !inputBytes || !outputBytes) return SNDCONV_ERR_PARAM;
  const u32 unitFrame = SNDCONV::FrameBytes(c->in);  // bytes the stream counts as one frame
  i32 result = 0;
  u64 frames = 0, bytes = 0;
  if (!c->Compressed(false)) {
    frames = target / unitFrame;
    // An encoder with packets of n frames takes whole packets when the
    // rate stays; with another rate it needs at least a packet's share.
    const u32 packet = CodecFrames(c->outId);
    // Input frames that yield one output packet, rounded up: AAC at 48000 Hz from 44100 Hz needs
    // 1024 * 44100 / 48000 = 940.8, so 941.
    const u64 least = (u64(packet) * c->inRate + c->outRate - 1) / c->outRate;
    if (frames < least) {
      frames = least;
      result = SNDCONV_ERR_BUFFER;
    } else if (c->inRate == c->outRate) {
      // Drops the part of the target that would not fill a packet: 2500 frames become 2048 for
      // AAC.
      frames -= frames % packet;
    }
    bytes = frames * unitFrame;
  } else {
    // Whole codec packets that are also whole counted frames.
    u32 packet = c->inId == AV_CODEC_ID_ADPCM_IMA_QT ? kImaPacket * c->in.channels
                 : c->inId == AV_CODEC_ID_AAC        ? 1
                                                     : c->in.channels;
    // Convert calls count input in record frames, so the size must divide by both units. For
    // 16-bit stereo IMA they are 68 and 4, giving 68; a target of 1000 bytes holds 14 units, or
    // 952 bytes and 896 sample frames.
    const u32 unit = std::lcm(packet, unitFrame);
    u64 units = target / unit;
    if (!units) {
      units = 1;
      result = SNDCONV_ERR_BUFFER;
    }
    bytes = units * unit;
    if (c->inId == AV_CODEC_ID_ADPCM_IMA_QT) frames = bytes / packet * kImaFrames;
    else if (c->inId == AV_CODEC_ID_AAC) frames = (bytes / (kAacMinFrameBytes * c->in.channels) + 1) * kAacFrames;
    else frames = bytes / c->in.channels;
  }
  // Output: the rate's share plus what a resampler and a part-filled codec
  // frame may add.
  const u32 outPacket = CodecFrames(c->outId);
  // For 2048 stereo frames to AAC at an unchanged rate this is 2048 + 64 + 1024 = 3136 frames,
  // which the next line rounds up to 4 packets, or 6172 bytes.
  const u64 outFrames = (frames * c->outRate + c->inRate - 1) / c->inRate + kResamplerSlack + outPacket;
  const u64 out = (outFrames + outPacket - 1) / outPacket * c->OutputPacketBytes();
  if (bytes > UINT32_MAX || out > UINT32_MAX) return SNDCONV_ERR_PARAM;
  *inputFrames = u32(frames);
  *inputBytes = u32(bytes);
  *outputBytes = u32(out);
  return result;
}

i32 SNDCONV_BEGIN(SNDCONV* c) {
  if (!c || c->begun) return SNDCONV_ERR_PARAM;
  // Frees and nulls the contexts and resampler, so begin can be called again. The parser, FIFO,
  // frames and packet are kept, and the null tests below pick them up on the next try.
  auto fail = [&](i32 e) {
    avcodec_free_context(&c->dec);
    avcodec_free_context(&c->enc);
    swr_free(&c->swr);
    return e;
  };
  c->dec = OpenCodec(avcodec_find_decoder(c->inId), c->in.channels, c->inRate);
  c->enc = OpenCodec(avcodec_find_encoder(c->outId), c->out.channels, c->outRate);
  if (!c->dec || !c->enc) return fail(SNDCONV_ERR_BAD_FORMAT);
  if (c->inId == AV_CODEC_ID_ADPCM_IMA_QT) c->dec->block_align = int(kImaPacket * c->in.channels);
  if (avcodec_open2(c->dec, c->dec->codec, nullptr) < 0) return fail(SNDCONV_ERR_BAD_FORMAT);
  const AVSampleFormat* formats = c->enc->codec->sample_fmts;
  // The encoder's first listed format is taken and must be set before opening; the resampler then
  // delivers it.
  c->enc->sample_fmt = formats ? formats[0] : AV_SAMPLE_FMT_S16;
  if (c->outId == AV_CODEC_ID_AAC) {
    c->enc->bit_rate = c->bitRate ? c->bitRate : c->DefaultBitRate();
    c->enc->profile = FF_PROFILE_AAC_LOW;
  }
  if (c->outId == AV_CODEC_ID_ADPCM_IMA_QT) c->enc->block_align = int(kImaPacket * c->out.channels);
  if (avcodec_open2(c->enc, c->enc->codec, nullptr) < 0) return fail(SNDCONV_ERR_BAD_FORMAT);
  // Comes after both opens, because the decoder's sample format is known only once it is open.
  if (swr_alloc_set_opts2(&c->swr, &c->enc->ch_layout, c->enc->sample_fmt, int(c->outRate), &c->dec->ch_layout,
                          c->dec->sample_fmt, int(c->inRate), 0, nullptr) < 0 ||
      swr_init(c->swr) < 0)
    return fail(SNDCONV_ERR_BAD_FORMAT);
  if (c->inId == AV_CODEC_ID_AAC && !c->parser) c->parser = av_parser_init(AV_CODEC_ID_AAC);
  if (!c->fifo) c->fifo = av_audio_fifo_alloc(c->enc->sample_fmt, c->out.channels, 4096);
  if (!c->decoded) c->decoded = av_frame_alloc();
  if (!c->toEncode) c->toEncode = av_frame_alloc();
  if (!c->packet) c->packet = av_packet_alloc();
  if ((c->inId == AV_CODEC_ID_AAC && !c->parser) || !c->fifo || !c->decoded || !c->toEncode || !c->packet)
    return fail(SNDCONV_ERR_MEMORY);
  c->begun = true;
  return 0;
}

// Feeds the input through the chain, then hands out as many pending bytes as fit. Output can lag
// behind input or, when an earlier capacity was small, exceed what this input made.
i32 SNDCONV_CONVERT(SNDCONV* c, const void* input, u32 frames, void* output, u32 capacity, u32* outputFrames,
                    u32* outputBytes) {
  if (outputFrames) *outputFrames = 0;
  if (outputBytes) *outputBytes = 0;
  if (!c || !c->begun || (!input && frames) || (!output && capacity)) return SNDCONV_ERR_PARAM;
  // A frame is the record's frame size in bytes even for compressed input: with a 16-bit stereo
  // IMA record, 17 frames are one 68-byte packet.
  const u64 size = u64(frames) * SNDCONV::FrameBytes(c->in);
  if (size > UINT32_MAX) return SNDCONV_ERR_PARAM;
  c->framesEncoded = 0;
  const i32 e = Feed(c, static_cast<const u8*>(input), u32(size));
  // Runs even when Feed failed, so output finished before the error still reaches the caller along
  // with the error code.
  const size_t waiting = c->pending.size() - c->pendingStart;
  const u32 n = u32(std::min<size_t>(waiting, capacity));
  if (n) std::memcpy(output, c->pending.data() + c->pendingStart, n);
  c->pendingStart += n;
  if (c->pendingStart == c->pending.size()) {
    c->pending.clear();
    c->pendingStart = 0;
  } else if (c->pendingStart > c->pending.size() / 2) {
    // Moving the rest down only once over half is used keeps copying rare. With 1000 bytes
    // pending, taking 400 moves nothing; taking 200 more passes 500, so the last 400 move to the
    // front.
    c->pending.erase(c->pending.begin(), c->pending.begin() + std::ptrdiff_t(c->pendingStart));
    c->pendingStart = 0;
  }
  if (outputBytes) *outputBytes = n;
  if (outputFrames) {
    // Compressed output reports the sample frames encoded during this call, whatever part of their
    // bytes fitted; uncompressed output reports whole frames among the bytes handed out.
    const u32 unit = SNDCONV::FrameBytes(c->out);
    *outputFrames = c->Compressed(true) ? c->framesEncoded : (unit ? n / unit : 0);
  }
  return e;
}
