// The KONA worker: one thread per opened card, running the playout loop
// (callback frames out through AutoCirculate, with VITC, captions and the
// NTSC audio cadence) or the capture loop (init, wait for input, running,
// restart; every captured frame to the capture callbacks).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/kona/kona.h"
#include "core/msg/msg.h"

namespace {

// Serves both directions from one thread function. _AJA_CNTRL_KONA_THREAD finds the board record
// by its cookie, sets the frame range and rates, and lends the record its timecode and caption
// helpers. It then runs PlayoutSetUp and PlayoutLoop, or CaptureSetUp and
// _AJA_CNTRL_KONA_DO_INGEST. The set-up functions point card->transfer at buffers owned by a
// Playout or Capture on the thread's stack, and the loops poll the AutoCirculate level and move
// frames, calling the frame callbacks under card->cs. After an abort or an error the thread stops
// AutoCirculate, clears the lent pointers under both locks and then deletes the card object.
constexpr u32 kMaxPlayoutSamples = 2002;  // the most samples a frame of any rate wants

struct TimecodeRates {
  u32 timecodeFormat;
  i32 timebase;  // -1: not written
};

// Rates without a case get timebase -1, and the thread then leaves the timeFormat fields at the
// zero its memset wrote.
TimecodeRates RatesOf(u32 frameRate) {
  switch (frameRate) {
    case 1: return {6, 6};
    case 2: return {4, 5};
    case 3: return {3, 2};
    case 4: return {4, 3};
    case 5: return {2, 1};
    case 6: return {1, 4};
    case 8: return {2, 7};
    default: return {2, -1};
  }
}

void LoadTimecode(CRP188* t, SMPTERec tc, u32 format) {
  // The invalid marker is not a time of day, so it is loaded as 00:00:00:00 instead of being split
  // into digits.
  if (tc == SMPTE_INVALID) tc = 0;
  t->SetRP188(SMPTE_HOURS(tc), SMPTE_MINUTES(tc), SMPTE_SECONDS(tc), SMPTE_FRAMES(tc), format);
}

void FillSample(MEDIA_TIMECODE_SAMPLE* s, u32 h, u32 m, u32 sec, u32 f, u32 dropFrame) {
  s->hours = u16(h);
  s->minutes = u16(m);
  s->seconds = u16(sec);
  s->frames = u16(f);
  // Replaces bit 0 alone; the other flag bits of the sample survive from frame to frame.
  s->flags = (s->flags & ~1u) | (dropFrame & 1);
}

void FillFromRP188(MEDIA_TIMECODE_SAMPLE* s, const CRP188& t) {
  RP188_STRUCT r;
  t.GetRP188Reg(r);
  // Bit 10 of the low RP188 word is the drop-frame flag.
  FillSample(s, t.GetRP188Hrs(), t.GetRP188Mins(), t.GetRP188Secs(), t.GetRP188Frms(), (r.Low >> 10) & 1);
}

void HouseFrameTime(const _AJA_CNTRL_BOARD_* card, ZKT* t) {
  // Stamps the frame after the current house time, shifted by the VBI compensation from the
  // settings. Capture uses it for its first frame and from then on counts frames instead of
  // reading the clock.
  ZK_ASYNC_CLOCK_TIME2(t, card->setup.vbiCompensation);
  ZKT_ADD_FRAMES(t, 1);
}

// Picks the AutoCirculate channel from direction and frame store; the set-up, the loops and the
// final stop must all use this same value.
u32 Crosspoint(const _AJA_CNTRL_BOARD_* card) {
  const bool second = card->channel == 2;
  if (card->direction) return second ? NTV2CROSSPOINT_INPUT2 : NTV2CROSSPOINT_INPUT1;
  return second ? NTV2CROSSPOINT_CHANNEL2 : NTV2CROSSPOINT_CHANNEL1;
}

bool TallPossible(const _AJA_CNTRL_BOARD_* card) {
  // The tall geometry needs '2vuy' (buffer format 1), one of the two SD formats and a board other
  // than the KONA2. Format 32 is the 525-line one, 33 the 625-line one.
  return card->card->GetBoardID() != BOARD_ID_KONA2 && card->frameBufferFormat == 1 &&
         (card->videoFormat == 32 || card->videoFormat == 33);
}

// --- Playout ------------------------------------------------------------------------------------

struct Playout {
  _AJA_CNTRL_BOARD_* card;
  _ZKASYNC_* record;
  u32 xpt;
  bool tall = false;
  u32 frameSize = 0;
  u32 audioSize = 0;
  u32 channels = 0;
  // Passes left before the card is started, so that frames are queued first; counted down by
  // PlayoutLoop and set again after a restart.
  i32 preroll = 0;
  bool started = false;
  bool restart = false;
  // Index of the frame in the audio cadence, counted up by PlayoutAudio.
  u32 cadence = 0;
  // One sample for all channels carried over to the next frame: 16 channels of 4 bytes fill the 64
  // bytes.
  u8 held[64] = {};
  bool haveHeld = false;
  // Where the picture area of `frame` is known to be black to its end (the
  // area's size when nothing is known): a short picture fills only what the
  // one before it did not.
  u32 blackFrom = 0;
  // `frame` is the card-sized picture with its VBI lines, `scratch` joins the held sample to new
  // audio, and `staging` completes a short picture before its lines are rearranged.
  std::vector<u8> frame, audio, scratch, staging;
};

// Writes black from byte `from` to byte `to` of a picture area that starts
// on a pixel pair: '2vuy' (Cb/Cr 0x80, Y 0x10) or zero bytes.
void FillBlack(u8* area, u32 from, u32 to, bool yuv) {
  if (from >= to) return;
  if (!yuv) {
    std::memset(area + from, 0, to - from);
    return;
  }
  u32 i = from;
  // An odd offset is a luma byte. Writing it first puts the pair fill on an even offset, and a
  // last single byte is then chroma. From 5 to 11: byte 5 gets 0x10, two pairs cover 6 to 9, byte
  // 10 gets 0x80.
  if (i & 1) area[i++] = 0x10;
  const u32 pairs = (to - i) / 2;
  make2vuyBlackLine(area + i, pairs);
  if ((to - i) & 1) area[to - 1] = 0x80;
}

void RouteOutput(_AJA_CNTRL_BOARD_* card) {
  CNTV2Card* c = card->card;
  const bool second = card->channel == 2;
  // The source for formats that need no conversion. Formats 2, 3, 4 and 6 replace it with the
  // output of the store's colour space converter below.
  u32 sdi = second ? 15 : 8;
  switch (card->frameBufferFormat) {
    case 9: case 11:
      if (second) {
        c->SetXptFrameBuffer2InputSelect(0);
        c->SetXptCompressionModInputSelect(15);
      } else {
        c->SetXptFrameBuffer1InputSelect(0);
        c->SetXptCompressionModInputSelect(8);
      }
      // Formats 9 and 11 feed both SDI outputs from the compression module, whichever store plays
      // and whatever the options say.
      c->SetXptSDIOut1InputSelect(7);
      c->SetXptSDIOut2InputSelect(7);
      return;
    case 2: case 3: case 4: case 6:
      if (second) {
        c->SetXptCSC2VidInputSelect(143);
        sdi = 16;
      } else {
        c->SetXptCSC1VidInputSelect(136);
        sdi = 5;
      }
      break;
    default: break;
  }
  // Store 2 drives SDI output 2 alone. Store 1 drives output 1, and output 2 as well when the
  // option asks for it.
  if (second) {
    c->SetXptSDIOut2InputSelect(sdi);
  } else {
    c->SetXptSDIOut1InputSelect(sdi);
    if (card->setup.options & AJA_OPTION_SDI2_FOLLOWS) c->SetXptSDIOut2InputSelect(sdi);
  }
}

void ApplyTiming(_AJA_CNTRL_BOARD_* card) {
  // A zero offset is not sent, so the card keeps the one it has.
  if (card->setup.hTiming) card->card->SetVideoHOffset(card->setup.hTiming);
  if (card->setup.vTiming) card->card->SetVideoVOffset(card->setup.vTiming);
}

i32 PlayoutSetUp(Playout& p) {
  _AJA_CNTRL_BOARD_* card = p.card;
  CNTV2Card* c = card->card;
  const u32 ch = card->channel;
  c->SetPCIAccessFrame(ch, u32(card->startFrame), false);
  c->SetMode(ch, NTV2_MODE_OUTPUT, true);
  // Neither call takes a frame store number, so during set-up store 1 alone makes them and a
  // playout on store 2 leaves reference and timing as they are.
  if (ch == 1) {
    c->SetReferenceSource(0, true);
    ApplyTiming(card);
  }
  SleepMs(500);
  c->SetVideoFormat(card->videoFormat, true);
  c->SetFrameBufferFormat(ch, card->frameBufferFormat, true);
  c->SetAudioAVSyncEnable(false);
  c->SetFrameBufferMode(ch, 0);
  SleepMs(500);
  RouteOutput(card);
  if (card->videoFormat == 33) {
    c->SetK2SDI1OutStandard(3);
    c->SetK2SDI2OutStandard(3);
  }
  p.tall = (card->setup.options & AJA_OPTION_TALL_PLAYOUT) && TallPossible(card);
  if (p.tall) {
    c->SetFrameGeometry(card->videoFormat == 32 ? NTV2_GEOMETRY_525_TALL : NTV2_GEOMETRY_625_TALL, true);
    card->vitcCoder->SetFrameBufferFormat(card->frameBufferFormat);
  }
  p.frameSize = GetVideoWriteSize(card->videoFormat, card->frameBufferFormat, p.tall, false);
  c->SetAudioRate(NTV2_AUDIO_48K);
  c->SetNumberAudioChannels(u32(card->audioChannels));
  // Read back because the buffer sizes and the bytes per sample follow the count the card reports,
  // not the one asked for.
  c->GetNumberAudioChannels(p.channels);
  if (ch == 1) c->SetAudioLoopBack(false);
  c->SetRegisterWritemode(1);
  u32 control = 0;
  c->ReadRegister(kRegAudioControl, &control);
  if (control & 0x4000) control &= ~0x4000u;
  c->WriteRegister(kRegAudioControl, control);
  c->SetOutputFrame(ch, u32(card->startFrame));
  // The thread sets endFrame three past startFrame, so this is 3 and PlayoutLoop starts the card.
  // With a range of a single frame the start happens at the end of this function.
  p.preroll = card->endFrame - card->startFrame;

  p.frame.assign(p.frameSize, 0);
  // The buffer starts as zero bytes, which are not black in '2vuy', so the first short picture has
  // to blacken everything up to the end of the area.
  p.blackFrom = GetVideoWriteSize(card->videoFormat, card->frameBufferFormat, false, false);
  const NTV2FormatDescriptor d =
      GetFormatDescriptor(GetNTV2StandardFromVideoFormat(card->videoFormat), card->frameBufferFormat, p.tall, false, false);
  const u32 pitch = d.linePitch * 4;
  u32 black = 0;
  if (card->videoFormat == 32 && card->frameBufferFormat == 1) black = 30;
  if (card->videoFormat == 33 && p.tall && card->frameBufferFormat == 1) black = 22;
  // The second loop condition stops before a line that would not fit whole into the frame.
  for (u32 l = 0; l < black && (l + 1) * pitch <= p.frameSize; ++l) make2vuyBlackLine(&p.frame[l * pitch], 720);

  p.audioSize = (card->videoFormat == 32 || card->videoFormat == 2) ? 51328 : 61440;
  if (p.channels == 16) p.audioSize *= 2;
  // Room for the largest frame of any rate (23.98 and 24 frames want 2,002 and 2,000).
  p.audioSize = std::max(p.audioSize, kMaxPlayoutSamples * std::max<u32>(p.channels, 1) * 4);
  p.audio.assign(p.audioSize + 200, 0);
  // Frame rates 2 and 4 are the ones PlayoutAudio takes through the held-sample path. The extra
  // bytes leave room for the held and the repeated sample.
  if (card->frameRate == 2 || card->frameRate == 4) p.scratch.assign(p.audioSize + 2000, 0);

  AUTOCIRCULATE_TRANSFER_STRUCT& t = card->transfer;
  t = {};
  t.channelSpec = p.xpt;
  t.videoBuffer = reinterpret_cast<u32*>(p.frame.data());
  t.videoBufferSize = p.frameSize;
  t.audioBuffer = reinterpret_cast<u32*>(p.audio.data());
  t.audioBufferSize = p.audioSize;
  t.audioStartSample = 0;
  t.audioNumChannels = p.channels;
  t.frameRepeatCount = 1;
  t.desiredFrame = -1;
  t.frameBufferFormat = card->frameBufferFormat;
  c->SetRP188Mode(ch, 1);
  c->SetRP188Source(ch, 255);
  if (!c->InitAutoCirculate(p.xpt, card->startFrame, card->endFrame, true, true)) {
    _AJA_CNTRL_MESSAGE("KONA InitAutoCirculate failed with an error", -1000);
    return -1000;
  }
  if (p.preroll == 0) {
    if (!c->StartAutoCirculate(p.xpt)) {
      _AJA_CNTRL_MESSAGE("KONA StartAutoCirculate failed with an error", -999);
      return -999;
    }
    p.started = true;
  }
  return 0;
}

// Fills the audio transfer buffer from what the callback returned; samples
// the frame wants past the returned ones (and the one repeated sample) are
// silence.
void PlayoutAudio(Playout& p, const u8* data, u32 bytes) {
  _AJA_CNTRL_BOARD_* card = p.card;
  // Bytes of one sample across all channels; the max keeps the division below valid if the card
  // reports no channels.
  const u32 bps = std::max<u32>(p.channels, 1) * 4;
  const u32 want = GetAudioSamplesPerFrame(card->frameRate, NTV2_AUDIO_48K, p.cadence, false);
  const u32 have = bytes / bps;
  u8* out = p.audio.data();
  // Evens out a callback whose sample count runs one off the card's cadence. If the card wants
  // 1,601 and gets 1,602, the last one is held; when it next wants 1,602 and gets 1,601, the held
  // one goes in front and the count fits. Blocks above 1,602 samples skip this and are cut to the
  // wanted length.
  const bool cadence = (card->frameRate == 2 || card->frameRate == 4) && have <= 1602;
  if (cadence) {
    u8* s = p.scratch.data();
    u32 n = 0;
    if (p.haveHeld) {
      std::memcpy(s, p.held, bps);
      n = 1;
      p.haveHeld = false;
    }
    std::memcpy(s + n * bps, data, size_t(have) * bps);
    n += have;
    // Repeats the last sample once to hide a shortage of one. With 1,600 returned and 1,602
    // wanted, 1,601 is a repeat and 1,602 is silence. With nothing at hand there is no sample to
    // repeat and the whole frame is silent.
    if (n < want && n > 0) {
      std::memcpy(s + n * bps, s + (n - 1) * bps, bps);
      ++n;
    }
    if (n > want) {
      std::memcpy(p.held, s + want * bps, bps);
      p.haveHeld = true;
    }
    const u32 copy = std::min(n, want);
    std::memcpy(out, s, size_t(copy) * bps);
    std::memset(out + size_t(copy) * bps, 0, size_t(want - copy) * bps);
  } else {
    const u32 copy = std::min(have, want);
    std::memcpy(out, data, size_t(copy) * bps);
    std::memset(out + size_t(copy) * bps, 0, size_t(want - copy) * bps);
  }
  // The card gets exactly the wanted length, whatever the callback returned; a longer or shorter
  // transfer would shift sound against picture.
  card->transfer.audioBufferSize = want * bps;
  ++p.cadence;
}

void SwitchPassThrough(_AJA_CNTRL_BOARD_* card, bool on) {
  // PlayoutFrame calls this for each picture, so it returns unless the state really changes, which
  // keeps the registers from being rewritten every frame.
  if (!(card->setup.options & AJA_OPTION_SDI1_FOLLOWS) || bool(card->passThrough) == on) return;
  CNTV2Card* c = card->card;
  card->passThrough = on;
  c->SetMode(card->channel, on ? NTV2_MODE_INPUT : NTV2_MODE_OUTPUT);
  c->SetAudioLoopBack(on);
  // For a playout card inputSource is still the 1 the thread gave it, as CaptureSetUp is what
  // changes it.
  const u32 v = on ? card->inputSource : 8;
  c->SetXptSDIOut1InputSelect(v);
  if (card->setup.options & AJA_OPTION_SDI2_FOLLOWS) c->SetXptSDIOut2InputSelect(v);
}

// One pass with room on the card: one callback frame, sent.
// Returns false when the callback had no picture.
bool PlayoutFrame(Playout& p, i32* result) {
  _AJA_CNTRL_BOARD_* card = p.card;
  CNTV2Card* c = card->card;
  // The callback may leave these sizes alone; they then stand for a full card frame and a full
  // audio buffer.
  u32 pictureBytes = p.frameSize;
  void* audio = nullptr;
  u32 audioBytes = p.audioSize;
  SMPTERec tc = SMPTE_INVALID;
  u8 mode = 0;
  card->md.droppedFrames = card->transferStatus.framesDropped;
  void* picture = card->playoutCallback ? card->playoutCallback(nullptr, &pictureBytes, card->playoutRefcon, &audio,
                                                                &audioBytes, &tc, &mode, &card->md)
                                        : nullptr;
  // Leaves before the transfer record is touched; the caller then waits for a vertical.
  if (!picture) return false;
  LoadTimecode(card->ltc, tc, card->timecodeFormat);
  // The same time goes out twice: `ltc` fills the RP188 words of the transfer, `vitc` is what
  // AJA_CNTRL_COPY_LINES encodes into the VBI lines.
  LoadTimecode(card->vitc, tc, card->timecodeFormat);
  card->ltc->GetRP188Reg(card->transfer.rp188);
  card->transfer.rp188.DBB = 1;
  SwitchPassThrough(card, mode == 4);
  // In the double-rate formats modes 1 to 3 must not swap or repeat lines, so they play as a
  // normal frame. Mode 4 is left as it is.
  if (card->doubleRate && mode >= 1 && mode <= 3) mode = 0;
  const NTV2FormatDescriptor d =
      GetFormatDescriptor(GetNTV2StandardFromVideoFormat(card->videoFormat), card->frameBufferFormat, false, false, false);
  // linePitch counts 32-bit words. For 486 lines of 1,440 bytes the pitch is 360 and the need is
  // 699,840 bytes.
  const u32 need = d.numLines * d.linePitch * 4;
  const u8* src = static_cast<const u8*>(picture);
  const bool yuv = card->frameBufferFormat == 1;
  const bool captions = card->md.frame.caption.valid && card->videoFormat == 32 && yuv;
  u8* area = p.frame.data() + (p.frameSize - need);  // below the tall frame's VBI lines
  // The callback's memory is sent without a copy when nothing has to be drawn into it and it is
  // long enough for the card to read. It must therefore stay valid until the transfer below has
  // returned.
  if (mode == 0 && !p.tall && !captions && pictureBytes >= need) {
    // The picture is the card frame: the card takes it as it is.
    card->transfer.videoBuffer = reinterpret_cast<u32*>(const_cast<u8*>(src));
  } else {
    // Set again for each copied frame, since the frame before may have left the callback's pointer
    // here.
    card->transfer.videoBuffer = reinterpret_cast<u32*>(p.frame.data());
    const bool vbiCopy = (card->setup.options & AJA_OPTION_COPY_VBI) && p.tall;
    if (pictureBytes < need && mode == 0 && !vbiCopy) {
      // A short picture over black: only the bytes the last picture wrote
      // past this one's end are blackened again.
      FillBlack(area, pictureBytes, p.blackFrom, yuv);
      // Captions are drawn on the second and third picture line, possibly past a very short
      // picture, so the whole area then counts as written. Without them, a 500,000-byte picture
      // followed by one of 400,000 blackens bytes 400,000 to 499,999 and leaves 400,000 here.
      p.blackFrom = captions ? need : pictureBytes;
      std::memcpy(area, src, pictureBytes);
      // The VBI's timecode and the captions, over the picture.
      AJA_CNTRL_COPY_LINES(card, p.tall, nullptr, p.frame.data(), mode, card->vitcCoder, card->captioner, card->vitc,
                           &card->md);
    } else {
      // A picture shorter than the card's is copied over a black frame first.
      if (pictureBytes < need) {
        // Line modes read from the whole source picture, so a short one is completed here first
        // instead of being read past its end.
        p.staging.resize(need);
        FillBlack(p.staging.data(), pictureBytes, need, yuv);
        std::memcpy(p.staging.data(), src, pictureBytes);
        src = p.staging.data();
      }
      AJA_CNTRL_COPY_LINES(card, p.tall, src, p.frame.data(), mode, card->vitcCoder, card->captioner, card->vitc,
                           &card->md);
      // A full picture was written, so the next short one must blacken up to the end.
      p.blackFrom = need;
    }
  }
  // The callback's length is capped at the buffer size, and a frame without sound is sent with
  // audio length zero.
  if (audio && audioBytes) PlayoutAudio(p, static_cast<const u8*>(audio), std::min(audioBytes, p.audioSize));
  else card->transfer.audioBufferSize = 0;
  card->transfer.desiredFrame = -1;
  // A failed transfer ends PlayoutLoop through `result`, while the return value still says that
  // there was a picture.
  if (!c->TransferWithAutoCirculate(&card->transfer, &card->transferStatus)) {
    c->WaitForVerticalInterrupt();
    *result = -997;
  }
  return true;
}

i32 PlayoutLoop(Playout& p) {
  _AJA_CNTRL_BOARD_* card = p.card;
  CNTV2Card* c = card->card;
  i32 result = 0;
  while (!ZK_ASYNC_THREAD_TASK_IS_ABORTED(p.record) && result == 0) {
    if (card->syncToSDI || card->syncToRef) {
      // If both requests are pending, SDI wins. The flags are cleared once the reference is set,
      // and the restart below brings AutoCirculate up again on the new reference.
      const bool sdi = card->syncToSDI;
      if (card->syncToSDI) _AJA_CNTRL_MESSAGE("Setting Sync to SDI In", 0);
      if (card->syncToRef) _AJA_CNTRL_MESSAGE("Setting Sync to Ref In", 0);
      c->SetReferenceSource(sdi ? 1 : 0, true);
      ApplyTiming(card);
      card->syncToSDI = 0;
      card->syncToRef = 0;
      p.started = false;
      p.restart = true;
    } else {
      AUTOCIRCULATE_STATUS_STRUCT st{};
      if (!c->GetAutoCirculate(p.xpt, &st)) {
        _AJA_CNTRL_MESSAGE("KONA GetAutoCirculate failed with an error", -998);
        result = -998;
        break;
      }
      // The range is 3, so a frame is sent while fewer than three are waiting on the card.
      if (u32(card->endFrame - card->startFrame) > st.bufferLevel) {
        ZK_ASYNC_CRITSECT_ENTER(card->cs);
        const bool sent = PlayoutFrame(p, &result);
        // Counts passes, with or without a picture, so a callback that has nothing yet cannot hold
        // back the start: 3, 2, 1, then the card runs.
        if (p.preroll != 0 && --p.preroll == 0 && !p.started) {
          c->StartAutoCirculate(p.xpt);
          p.started = true;
        }
        ZK_ASYNC_CRITSECT_LEAVE(card->cs);
        // No frame from the callback: wait for the next vertical instead of
        // asking again at once.
        if (!sent) c->WaitForVerticalInterrupt();
      } else {
        c->WaitForVerticalInterrupt();
      }
    }
    // A restart waits until the preroll is over. p.restart stays set until then, so a sync change
    // during the preroll is not lost.
    if ((p.restart || card->transferStatus.framesDropped) && p.preroll == 0) {
      _AJA_CNTRL_MESSAGE("Restarting AutoCirculate", 0);
      c->StopAutoCirculate(p.xpt);
      SleepMs(60);
      c->InitAutoCirculate(p.xpt, card->startFrame, card->endFrame, true, true);
      p.preroll = card->endFrame - card->startFrame;
      p.started = p.restart = false;
      // Cleared because the old count would trigger another restart as soon as the new preroll is
      // done.
      card->transferStatus.framesDropped = 0;
    }
  }
  return result;
}

// --- Capture ------------------------------------------------------------------------------------

struct Capture {
  // card->videoBuffer, card->audioBuffer and the transfer record point into these, so they must
  // not be resized once CaptureSetUp is done.
  std::vector<u8> picture, audio;
};

void SelectAudioSource(_AJA_CNTRL_BOARD_* card) {
  CNTV2Card* c = card->card;
  switch (card->audioSource) {
    // Writes bit 26 through mask and shift: 1 << 26 = 0x4000000. Sources 0 and 1 differ in that
    // bit alone; a source outside 0 to 7 leaves the card's selection alone.
    case 0: c->WriteRegister(kRegAudioSource, 1, 0x4000000, 26); c->SetAudioInputSelect(0); break;
    case 1: c->WriteRegister(kRegAudioSource, 0, 0x4000000, 26); c->SetAudioInputSelect(0); break;
    case 2: c->SetAudioInputSelect(0x4321); break;
    case 3: c->SetAudioInputSelect(0x4765); break;
    case 4: c->SetAudioInputSelect(0x14321); break;
    case 5: c->SetAudioInputSelect(0x14765); break;
    case 6: c->SetAudioInputSelect(9); break;
    case 7: c->SetAudioInputSelect(10); break;
    default: break;
  }
}

void CaptureSetUp(_AJA_CNTRL_BOARD_* card, Capture& cap, u32 xpt) {
  CNTV2Card* c = card->card;
  const u32 ch = card->channel;
  c->SetMode(ch, NTV2_MODE_INPUT, true);
  static const struct { u32 source, reference; } kInputs[] = {{1, 1}, {2, 2}, {131, 1}, {22, 4}, {23, 5}};
  // Selection 3 takes the third entry, source 131 with reference 1. A selection outside 1 to 5
  // keeps source 1 from the thread and does not touch the reference.
  if (card->inputSelection >= 1 && card->inputSelection <= 5) {
    card->inputSource = kInputs[card->inputSelection - 1].source;
    c->SetReferenceSource(kInputs[card->inputSelection - 1].reference, false);
  }
  SleepMs(500);
  c->SetFrameBufferFormat(ch, card->frameBufferFormat, true);
  c->SetVideoFormat(card->videoFormat, true);
  c->SetInputFrame(ch, u32(card->startFrame));
  c->SetFrameBufferMode(ch, 0);
  c->SetRegisterWritemode(1);
  // Unlike playout, capture uses the tall geometry wherever it is possible, whatever the tall
  // option says.
  const bool tall = TallPossible(card);
  if (tall) {
    c->SetFrameGeometry(card->videoFormat == 32 ? NTV2_GEOMETRY_525_TALL : NTV2_GEOMETRY_625_TALL, true);
    card->vitcCoder->SetFrameBufferFormat(card->frameBufferFormat);
    // The picture begins 22 lines into the buffer. A nonzero offset also tells the frame code that
    // there are VBI lines to search for VITC.
    card->vbiOffset = 22 * KONA_LINE_BYTES;
  }
  _AJA_CNTRL_KONA_CHECK_CAPTURE_CROSSPOINTS(card, 1);
  SleepMs(500);
  // Preset to the wanted format, which stays in force if the card does not fill in its own.
  u32 current = card->videoFormat;
  c->GetVideoFormat(current);
  // Rounded down to whole 32-bit words, as the transfer record takes u32 pointers.
  cap.picture.assign(GetVideoWriteSize(current, card->frameBufferFormat, tall, false) & ~3u, 0);
  c->SetAudioRate(NTV2_AUDIO_48K);
  c->SetNumberAudioChannels(u32(card->audioChannels));
  u32 channels = 0;
  c->GetNumberAudioChannels(channels);
  // The thread hands this read-back count to the capture loop, where zero turns audio off.
  card->audioChannels = i16(channels);
  SelectAudioSource(card);
  u32 audioBytes = 0;
  if (channels) {
    AJA_CNTRL_GET_BUFFER_SIZES(card->frameBufferFormat, card->videoFormat, tall, nullptr, &audioBytes, u16(channels));
    cap.audio.assign(audioBytes & ~3u, 0xFF);
  }
  card->videoBuffer = cap.picture.data();
  card->audioBuffer = cap.audio.empty() ? nullptr : cap.audio.data();
  c->SetRP188Source(ch, 255);
  AUTOCIRCULATE_TRANSFER_STRUCT& t = card->transfer;
  t = {};
  t.channelSpec = xpt;
  t.frameBufferFormat = card->frameBufferFormat;
  t.videoBuffer = reinterpret_cast<u32*>(card->videoBuffer);
  t.videoBufferSize = u32(cap.picture.size());
  t.audioBuffer = reinterpret_cast<u32*>(card->audioBuffer);
  t.audioBufferSize = u32(cap.audio.size());
  t.audioStartSample = 0;
  t.audioNumChannels = channels;
  t.frameRepeatCount = 1;
  t.desiredFrame = -1;
}

bool WaitInputField(_AJA_CNTRL_BOARD_* card, u32 xpt) {
  return xpt == NTV2CROSSPOINT_INPUT1 ? card->card->WaitForInput1FieldID(0) : card->card->WaitForInput2FieldID(0);
}

bool WaitInputVertical(_AJA_CNTRL_BOARD_* card, u32 xpt) {
  return xpt == NTV2CROSSPOINT_INPUT1 ? card->card->WaitForInput1Vertical() : card->card->WaitForInput2Vertical();
}

}  // namespace

// --- Card frame ------------------------------------------------------------------------------------

u8 AJA_CNTRL_COPY_LINES(_AJA_CNTRL_BOARD_* card, u8 tall, const u8* picture, u8* cardFrame, u8 frameMode,
                        CNTV2_VITC* vitcCoder, CNTV2Line21Captioner*, CRP188* vitc, const _AJA_CNTRL_MD_* md) {
  const u32 standard = GetNTV2StandardFromVideoFormat(card->videoFormat);
  const NTV2FormatDescriptor d = GetFormatDescriptor(standard, card->frameBufferFormat, false, false, false);
  const u32 lines = d.numLines, lineBytes = d.linePitch * 4;
  const u32 tallLines = tall ? GetFormatDescriptor(standard, card->frameBufferFormat, true, false, false).numLines : lines;
  // Zero without the tall geometry, so `dest` is then the start of the card frame.
  const u32 vbi = tallLines - lines;
  if (tall && card->frameBufferFormat == 1 && vitcCoder && vitc) {
    RP188_STRUCT r;
    vitc->GetRP188Reg(r);
    vitcCoder->SetStandard(standard);
    const u32 lines625[4] = {14, 18, 15, 19}, lines525[4] = {9, 13, 10, 14};
    const u32* at = card->videoFormat == 33 ? lines625 : card->videoFormat == 32 ? lines525 : nullptr;
    for (u32 i = 0; at && i < 4; ++i) vitcCoder->EncodeLine(cardFrame + at[i] * lineBytes, r, i / 2);
  }
  u8* dest = cardFrame + vbi * lineBytes;
  // A null picture means that it already lies in cardFrame and just VITC, captions and the VBI
  // copy are wanted; PlayoutFrame uses this for short pictures.
  if (picture) {
    switch (frameMode) {
      case 0: std::memcpy(dest, picture, size_t(lines) * lineBytes); break;
      case 1: case 2: case 3: case 4:
        for (u32 l = 0; l + 1 < lines; l += 2) {
          const u8* first = picture + size_t(l) * lineBytes;
          const u8* second = first + lineBytes;
          const u8* top = frameMode == 1 ? second : frameMode == 3 ? second : first;
          const u8* bottom = frameMode == 1 ? first : frameMode == 3 ? second : first;
          std::memcpy(dest + size_t(l) * lineBytes, top, lineBytes);
          std::memcpy(dest + size_t(l + 1) * lineBytes, bottom, lineBytes);
        }
        if (lines & 1) std::memcpy(dest + size_t(lines - 1) * lineBytes, picture + size_t(lines - 1) * lineBytes, lineBytes);
        break;
      default: break;
    }
  }
  // Comes after the picture copy, which would overwrite the captions. The lines are the same two
  // that capture decodes from.
  if (md && md->frame.caption.valid && lines == 486 && card->videoFormat == 32 && card->frameBufferFormat == 1) {
    const MEDIA_CAPTION_RECORD& cc = md->frame.caption;
    if (cc.valid & MEDIA_CAPTION_FIELD1) CNTV2Line21Captioner::EncodeLine(dest + lineBytes, cc.field1[0], cc.field1[1]);
    if (cc.valid & MEDIA_CAPTION_FIELD2) CNTV2Line21Captioner::EncodeLine(dest + 2 * lineBytes, cc.field2[0], cc.field2[1]);
  }
  // Must run last, so that the lines moved to 150 and below already carry the VITC written above.
  if ((card->setup.options & AJA_OPTION_COPY_VBI) && tall) std::memmove(cardFrame + 150 * lineBytes, cardFrame, 30 * lineBytes);
  return 1;
}

// --- Capture loop ----------------------------------------------------------------------------------

i32 _AJA_CNTRL_KONA_DO_INGEST_FRAME(_AJA_CNTRL_BOARD_* card, ZKT* frameTime) {
  CNTV2Card* c = card->card;
  _AJA_CNTRL_MD_& md = card->md;
  _AJA_CNTRL_KONA_CHECK_CAPTURE_CROSSPOINTS(card, 0);
  // The callbacks get the picture without the VBI lines in front of it.
  const u32 pictureBytes = card->transfer.videoBufferSize - card->vbiOffset;
  const u32 audioBytes = card->transferStatus.audioBufferSize;
  c->ReadAudioDetect(&md.audioDetect);
  // A recording callback has to set this again on each frame. The capture loop tests it before it
  // calls this function, so it sees what the callbacks asked for on the previous frame.
  md.keepRunning = 0;
  md.droppedFrames = card->transferStatus.framesDropped;
  const u32 vf = card->videoFormat;
  FillSample(&md.frame.moreTimecodes[1], SMPTE_HOURS(frameTime->time), SMPTE_MINUTES(frameTime->time),
             SMPTE_SECONDS(frameTime->time), SMPTE_FRAMES(frameTime->time), vf == 32 || vf == 2 || vf == 4);
  card->ltc->SetRP188(card->transferStatus.frameRP188, card->timecodeFormat);
  FillFromRP188(&md.frame.timecode, *card->ltc);
  // Cleared first, so that captions of an earlier frame are not reported for one where neither
  // line decodes.
  md.frame.caption.valid = 0;
  md.frame.frameNumber = md.frameCounter;
  u8* picture = card->videoBuffer + card->vbiOffset;
  if (vf == 32 && card->frameBufferFormat == 1) {
    MEDIA_CAPTION_RECORD& cc = md.frame.caption;
    if (CNTV2Line21Captioner::DecodeLine(picture + KONA_LINE_BYTES, &cc.field1[0], &cc.field1[1]))
      cc.valid |= MEDIA_CAPTION_FIELD1;
    if (CNTV2Line21Captioner::DecodeLine(picture + 2 * KONA_LINE_BYTES, &cc.field2[0], &cc.field2[1]))
      cc.valid |= MEDIA_CAPTION_FIELD2;
  }
  if (card->vbiOffset) {
    card->vitcCoder->SetStandard(GetNTV2StandardFromVideoFormat(vf));
    for (u32 off = 9 * KONA_LINE_BYTES; off <= 19 * KONA_LINE_BYTES; off += KONA_LINE_BYTES) {
      RP188_STRUCT r;
      if (card->vitcCoder->DecodeLine(card->videoBuffer + off, &r)) {
        card->vitc->SetRP188(r, card->timecodeFormat);
        FillFromRP188(&md.frame.moreTimecodes[0], *card->vitc);
        break;
      }
    }
    // Done after the VITC search and before the callbacks, which therefore see the VBI inside the
    // picture. The size test keeps the move within the buffer.
    if ((card->setup.options & AJA_OPTION_COPY_VBI) && 144000 + card->vbiOffset <= card->transfer.videoBufferSize)
      std::memmove(card->videoBuffer + 144000, card->videoBuffer, card->vbiOffset);
  }
  // The channel list and its callbacks belong to this lock, so a channel cannot be removed during
  // the walk by code that holds it.
  ZK_ASYNC_CRITSECT_ENTER(card->cs);
  SMPTERec tc = SMPTE_INVALID;
  for (_AJA_CNTRL_CHANNEL_* ch = card->channels; ch; ch = ch->next) {
    if (!ch->callback) continue;
    // Fresh copies for each channel keep one callback's changes from reaching the next. `tc` is
    // shared on purpose: the last callback to set it decides.
    u32 p = pictureBytes, a = audioBytes;
    void* audio = card->audioBuffer;
    ch->callback(picture, &p, ch->refcon, &audio, &a, &tc, nullptr, &md);
  }
  // A time supplied by a callback replaces the captured one in the transfer status and is written
  // to the card's RP188 registers.
  if (tc != SMPTE_INVALID) {
    LoadTimecode(card->ltc, tc, card->timecodeFormat);
    RP188_STRUCT r;
    card->ltc->GetRP188Reg(r);
    r.DBB = 1;
    card->transferStatus.frameRP188 = r;
    c->SetRP188Mode(card->channel, 1);
    c->SetRP188Data(card->channel, 0, r);
  }
  ++md.frameCounter;
  if (card->doubleRate) {
    // At double rate two captured frames share one time: the first flips the flag to 1 and leaves
    // the time, the second flips it back to 0 and adds a frame.
    card->secondFrame ^= 1;
    if (!card->secondFrame) ZKT_ADD_FRAMES(frameTime, 1);
  } else {
    ZKT_ADD_FRAMES(frameTime, 1);
  }
  ZK_ASYNC_CRITSECT_LEAVE(card->cs);
  return 0;
}

i32 _AJA_CNTRL_KONA_DO_INGEST(_AJA_CNTRL_BOARD_* card, u32 xpt, u32 audioChannels) {
  CNTV2Card* c = card->card;
  _ZKASYNC_* record = card->worker;
  const double nominal = GetFrameTime(card->frameRate);
  // 0 initialises, 1 waits for a steady input, 2 transfers frames, 3 counts a restart and goes
  // back to 0.
  int state = 0;
  u32 fields = 0;
  ZKT frameTime{SMPTE_INVALID, 0};
  u64 previous = 0;
  u32 deadline = 0;
  AUTOCIRCULATE_STATUS_STRUCT st{};
  while (!ZK_ASYNC_THREAD_TASK_IS_ABORTED(record)) {
    const u16 before = card->signalState;
    // The signed difference survives a wrap of the counter: with deadline 5 and ticks at
    // 0xFFFFFFF0 it is -21, not yet due. The limit is 60 ticks, one second, after the start and 10
    // ticks after each frame.
    if (state == 2 && i32(_AJA_CNTRL_TICKS() - deadline) >= 0) {
      _AJA_CNTRL_MESSAGE("AutoCirculate Timeout", 0);
      state = 0;
    }
    switch (state) {
      case 0:
        _AJA_CNTRL_MESSAGE("AutoCirculate Init", 0);
        st = {};
        frameTime.time = SMPTE_INVALID;
        c->StopAutoCirculate(xpt);
        SleepMs(250);
        // Makes the status callback report a stop after a running phase, and also on the first
        // pass, where the thread had left 0xFFFF.
        card->signalState = 0;
        card->transfer.desiredFrame = -1;
        c->InitAutoCirculate(xpt, card->startFrame, card->endFrame, audioChannels != 0, true);
        fields = 0;
        state = 1;
        break;
      case 1: {
        u32 status = 0;
        c->ReadRegister(kRegInputStatus, &status);
        status &= 0x7777;
        if (!status) {
          // No input at all: wait a field before looking again.
          WaitInputVertical(card, xpt);
          fields = 0;
        } else if (!WaitInputField(card, xpt)) {
          fields = 0;
        } else if (++fields >= 10) {
          // Ten field waits in a row have succeeded. A failed wait or a missing input sets the
          // count back to zero, so an unsteady signal does not start the capture.
          HouseFrameTime(card, &frameTime);
          if (!c->StartAutoCirculate(xpt)) return -1;
          _AJA_CNTRL_MESSAGE("AutoCirculate Started", 0);
          deadline = _AJA_CNTRL_TICKS() + 60;
          state = 2;
        }
        break;
      }
      case 2:
        if (!c->GetAutoCirculate(xpt, &st)) {
          _AJA_CNTRL_MESSAGE("KONA GetAutoCirculate failed with an error", 0);
          return -998;
        }
        // With fewer than two frames waiting, the loop sleeps until the next vertical rather than
        // polling; a failed wait is taken as lost input and leads to a restart.
        if (st.bufferLevel < 2) {
          if (frameTime.time == SMPTE_INVALID) {
            if (WaitInputField(card, xpt)) HouseFrameTime(card, &frameTime);
            else state = 3;
          } else if (!WaitInputVertical(card, xpt)) {
            state = 3;
          }
        } else if (st.state == NTV2_AUTOCIRCULATE_RUNNING) {
          card->md.bufferLevel = st.bufferLevel;
          // Zeroed so that the audio length handed to the callbacks comes from this transfer and
          // not from the one before.
          card->transferStatus.audioBufferSize = 0;
          card->transfer.desiredFrame = -1;
          if (!c->TransferWithAutoCirculate(&card->transfer, &card->transferStatus)) {
            _AJA_CNTRL_MESSAGE("KONA TransferWithAutoCirculate failed with an error", 0);
            return -998;
          }
          // Without a transferred frame the deadline is not moved on, so a stalled input runs into
          // the timeout above.
          if (card->transferStatus.transferFrame != -1) {
            card->signalState = 1;
            deadline = _AJA_CNTRL_TICKS() + 10;
            const u64 value = card->transferStatus.frameStamp - st.rdtscStartTime;
            bool restart = false;
            if (value != previous && previous != 0) {
              // The stamps count 100 ns units, so dividing by 10,000 gives milliseconds. At a
              // nominal 33.37 ms, a step of 667,334 is 66.73 ms, a deviation of 33.37 ms: one
              // frame is missing. The i64 cast lets a step backwards come out negative instead of
              // huge.
              const double deviation = std::fabs(double(i64(value - previous)) / 10000.0 - nominal);
              if (deviation > card->setup.discontinuityLevel) {
                char text[32];
                std::snprintf(text, sizeof text, "%.2f", deviation);
                if (card->md.keepRunning) {
                  _AJA_CNTRL_MESSAGE("A Discontinuity in the Video was detected.", 0, PStr(text));
                } else {
                  state = 3;
                  restart = true;
                }
              }
            }
            // The frame after the gap is still delivered, ahead of the restart.
            _AJA_CNTRL_KONA_DO_INGEST_FRAME(card, &frameTime);
            // Zero means nothing to compare with, so the first frame after a restart does not
            // count as another discontinuity.
            previous = restart ? 0 : value;
          }
        }
        break;
      case 3:
        _AJA_CNTRL_MESSAGE("AutoCirculate Restart", -1);
        ++card->md.restartCount;
        state = 0;
        break;
      default: state = 0; break;
    }
    // Compares with the state at the top of this pass, so the callback hears of changes and not of
    // each frame. It runs outside card->cs.
    if (card->signalState != before && card->statusCallback) {
      card->reportedState = card->signalState;
      card->statusCallback(card->signalState == 1 ? 1 : 2, 0, 0, card->statusRefcon);
    }
  }
  return 0;
}

// --- The thread ------------------------------------------------------------------------------------

i32 _AJA_CNTRL_KONA_THREAD(_ZKASYNC_* record, u32 cookie) {
  auto* card = static_cast<_AJA_CNTRL_BOARD_*>(ZK_ASYNC_FIND_COOKIE(cookie));
  // A cookie that finds no record, or a record without a card object, ends the thread before
  // anything is touched.
  if (!card || !card->card) return -1;
  if (card->channel != 2) card->channel = 1;
  const u32 xpt = Crosspoint(card);
  // The two stores keep apart in card memory: capture uses frames 0 to 7 or 8 to 15, playout 0 to
  // 3 or 8 to 11.
  card->startFrame = card->channel == 2 ? 8 : 0;
  card->endFrame = i16(card->startFrame + (card->direction ? 7 : 3));
  card->frameRate = GetNTV2FrameRateFromVideoFormat(card->videoFormat);
  const TimecodeRates rates = RatesOf(card->frameRate);
  card->timecodeFormat = rates.timecodeFormat;
  card->doubleRate = card->videoFormat == 4 || card->videoFormat == 17;
  CRP188 ltc(rates.timecodeFormat), vitc(rates.timecodeFormat);
  CNTV2_VITC vitcCoder;
  CNTV2Line21Captioner captioner;
  // Lent from this thread's stack, and so taken back under the locks before the function returns.
  card->ltc = &ltc;
  card->vitc = &vitc;
  card->vitcCoder = &vitcCoder;
  card->captioner = &captioner;
  std::memset(&card->md, 0, sizeof card->md);
  MEDIA_FRAME_METADATA& fm = card->md.frame;
  fm.timecode.source = FOURCC("altc");
  fm.moreTimecodes[0].source = FOURCC("vitc");
  fm.moreTimecodes[1].source = FOURCC("real");
  if (rates.timebase >= 0) {
    fm.timecode.timeFormat = u16(rates.timebase);
    for (MEDIA_TIMECODE_SAMPLE& s : fm.moreTimecodes) s.timeFormat = u16(rates.timebase);
  }
  // Neither running nor stopped, so whichever state comes first counts as a change and is
  // reported.
  card->signalState = card->reportedState = 0xFFFF;
  card->inputSource = 1;
  card->lastInputStatus = 0xFFFFFFFF;  // the first routing check always routes
  card->transferStatus = {};

  CNTV2Card* c = card->card;
  AUTOCIRCULATE_STATUS_STRUCT st{};
  // An AutoCirculate still active on this channel is stopped first, so that the set-up starts from
  // an idle card.
  if (c->GetAutoCirculate(xpt, &st) && st.state != NTV2_AUTOCIRCULATE_DISABLED) {
    c->StopAutoCirculate(xpt);
    SleepMs(60);
  }
  if (card->channel == 2) c->SetChannel2Disable(false);

  i32 result = 0;
  Playout p;
  Capture cap;
  if (card->direction) {
    CaptureSetUp(card, cap, xpt);
    result = _AJA_CNTRL_KONA_DO_INGEST(card, xpt, u32(card->audioChannels));
  } else {
    p.card = card;
    p.record = record;
    p.xpt = xpt;
    result = PlayoutSetUp(p);
    if (result == 0) result = PlayoutLoop(p);
  }
  // Stopped before the return, since the buffers the transfers used are destroyed with `p` and
  // `cap`.
  c->StopAutoCirculate(xpt);
  SleepMs(60);
  // gKONACS first, then the card's lock, the order laid down for the layer. Code that holds either
  // lock sees the record wholly lent or wholly cleared.
  ZK_ASYNC_CRITSECT_ENTER(gKONACS);
  ZK_ASYNC_CRITSECT_ENTER(card->cs);
  card->videoBuffer = card->audioBuffer = nullptr;
  card->transfer.videoBuffer = card->transfer.audioBuffer = nullptr;
  card->ltc = card->vitc = nullptr;
  card->vitcCoder = nullptr;
  card->captioner = nullptr;
  const u32 frameMs = u32(2 * GetFrameTime(card->frameRate));
  card->card = nullptr;
  ZK_ASYNC_CRITSECT_LEAVE(card->cs);
  ZK_ASYNC_CRITSECT_LEAVE(gKONACS);
  // By now card->card is null, so nobody can pick up the pointer from the record, and the delete
  // need not hold up the other cards' locks.
  delete c;
  // Two frame times, for example 66 ms at 33.37 ms a frame; 67 stands in when the rate gives zero.
  SleepMs(frameMs ? frameMs : 67);
  return result;
}
