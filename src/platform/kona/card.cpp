// The simulated boards: claims, set-up state, AutoCirculate rings, the field
// clock, inputs and the output records. One kit lock guards all of it.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/kona/internal.h"
#include "platform/kona/kona.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRecordLimit = 20000;  // records kept per output, oldest dropped

// One frame on its way through a ring, for output or capture. `frame` is its number in the ring's
// start..end range, `hash` covers `picture`, and `stamp` is set for generated input frames, in kit
// time units of 100 ns.
struct Slot {
  i32 frame = -1;
  u64 hash = 0;
  std::vector<u8> picture;
  std::vector<u8> audio;
  RP188_STRUCT rp188{0, 0, 0};
  u64 stamp = 0;
};

// One AutoCirculate ring. For an output, transfers append to `ring` and the field clock takes from
// it; for a capture the clock appends and transfers take. AdvanceBoard does the clock's part in
// both cases.
struct AutoCirc {
  u32 state = NTV2_AUTOCIRCULATE_DISABLED;
  // `next` is the number the next queued frame gets. It runs from start to end inclusive and then
  // wraps: with 7 and 9 it goes 7, 8, 9, 7.
  i32 start = 0, end = 0, next = 0;
  bool audio = false, rp188 = false;
  u64 startTime = 0;
  u64 lastIndex = 0;  // last frame number handled on the clock
  u32 processed = 0, dropped = 0;
  std::deque<Slot> ring;
  std::vector<std::vector<u8>> spare;  // picture buffers for reuse
  // The output frame shown last. It is shown again when the ring runs dry, and an input that loops
  // from this output copies it.
  Slot last;
  bool haveLast = false;
  u32 Capacity() const { return u32(end - start + 1); }
};

// An input as configured, plus the jumps injected so far. Both offsets are added to each frame
// generated afterwards, so a jump lasts instead of touching a single frame.
struct Input {
  KONA_SIM_INPUT cfg;
  u64 stampOffset = 0;
  i64 timecodeOffset = 0;
};

// Arrays of three are indexed by the channel or input number 1 or 2, leaving element 0 idle. `ac`
// is indexed by the crosspoint: 0 and 1 are the outputs of channels 1 and 2, 2 and 3 the captures
// of channels 1 and 2.
struct Board {
  u32 id = 0;
  KONA_SIM_BOARD_STATE st;
  u32 videoFormat = 1;
  u32 fbf[3] = {1, 1, 1};
  u32 audioChannels = 8;
  AutoCirc ac[4];
  Input in[3];
  std::deque<KONA_SIM_OUTPUT_RECORD> records[3];
  // Records that were given their picture and audio so far. It stops at the configured keepFrames
  // and does not fall when old records are dropped.
  u32 kept[3] = {0, 0, 0};
  FILE* log[3] = {nullptr, nullptr, nullptr};
  FILE* captureLog[3] = {nullptr, nullptr, nullptr};
  // How many of the next calls of each kind must fail. Each forced failure takes one off.
  u32 failInit = 0, failStart = 0, failStatus = 0, failTransfer = 0;
};

// State shared by all boards and card objects, guarded by `m`. `cv` serves two kinds of waiters:
// cards parked until a vertical, and a stepper waiting for the cards to park. Changes therefore
// use notify_all, as waking one waiter could pick the wrong kind.
struct Kit {
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  KONA_SIM_CONFIG config;
  std::vector<std::unique_ptr<Board>> boards;
  bool stepper = false;
  u64 stepNow = 0;
  Clock::time_point origin = Clock::now();
  u64 realBase = 0;  // kit time when the real-time clock took over
  bool clockLogged = false;
  std::set<KonaCardImpl*> cards;
};

Kit& K() {
  static Kit* kit = new Kit;  // never destroyed: workers may outlive static teardown
  return *kit;
}

}  // namespace

// A card object refers to its board by index, not by pointer, because a new configuration destroys
// the boards. The fields are read and written under the kit lock, also by threads that wait for
// other cards.
struct KonaCardImpl {
  u32 board = 0;
  bool open = false;
  bool parked = false;
  u64 target = 0;  // kit time the parked wait returns at
};

namespace {

// Kit time in units of 100 ns; the caller holds the kit lock. On the real clock, one second after
// `origin` with a base of 0 gives 10,000,000. In stepper mode time stands still until a step moves
// it.
u64 NowLocked(Kit& k) {
  if (k.stepper) return k.stepNow;
  return k.realBase + u64(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - k.origin).count() / 100);
}

// Board holds plain FILE pointers with no destructor to close them, so this must run before the
// boards are destroyed.
void CloseLogs(Board& b) {
  for (FILE** logs : {b.log, b.captureLog})
    for (int i = 0; i < 3; ++i)
      if (logs[i]) {
        std::fclose(logs[i]);
        logs[i] = nullptr;
      }
}

// Appends a line to the frame log `name` of the kit's log folder (opened on
// first use into `f`); nothing without a folder.
void LogLine(const Kit& k, FILE*& f, const std::string& name, const std::string& line) {
  if (k.config.frameLogFolder.empty()) return;
  // Append mode keeps earlier lines when the kit is configured again. After a failed open `f`
  // stays null and the next line tries again.
  if (!f) f = std::fopen((k.config.frameLogFolder + "/" + name).c_str(), "a");
  if (!f) return;
  std::fprintf(f, "%s\n", line.c_str());
  // Flushed line by line so that another process can follow the log while this one runs.
  std::fflush(f);
}

// Replaces every board with a fresh one, so claims, rings, records and input settings start over.
// The caller holds the kit lock.
void ConfigureLocked(Kit& k, const KONA_SIM_CONFIG& c) {
  for (auto& b : k.boards) CloseLogs(*b);
  k.boards.clear();
  k.config = c;
  for (const KONA_SIM_BOARD& sb : c.boards) {
    auto b = std::make_unique<Board>();
    b->id = sb.boardID;
    // The list is still empty only for the first board, so just that one gets the configured
    // signal, on its input 1.
    if (c.inputFormat && k.boards.empty()) {
      b->in[1].cfg.signal = 1;
      b->in[1].cfg.videoFormat = c.inputFormat;
    }
    k.boards.push_back(std::move(b));
  }
  k.started = true;
}

// Builds the configuration from the environment. Without ZK_KONA_BOARDS there is one KONA3; a
// variable that is set but empty gives no boards at all. Ids are hexadecimal, separated by commas
// or spaces: "10,2a" gives 0x10 and 0x2a.
KONA_SIM_CONFIG ConfigFromEnvironment() {
  KONA_SIM_CONFIG c;
  const char* boards = std::getenv("ZK_KONA_BOARDS");
  if (!boards) {
    c.boards.push_back({BOARD_ID_KONA3});
  } else {
    const char* p = boards;
    while (*p) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(p, &end, 16);
      // strtoul made no progress, so the rest is no number. The ids read so far stay, and without
      // this exit the loop would not end.
      if (end == p) break;
      c.boards.push_back({u32(v)});
      p = end;
      while (*p == ',' || *p == ' ') ++p;
    }
  }
  if (const char* d = std::getenv("ZK_KONA_DRIVER")) {
    unsigned a = 0, b = 0, bug = 0;
    // One number is enough, the others default to 0. The second and third share a byte, four bits
    // each: "5.2.1" becomes 5 and 0x21.
    if (std::sscanf(d, "%u.%u.%u", &a, &b, &bug) >= 1) c.driver = {u8(a), u8((b & 15) << 4 | (bug & 15)), 0, 0};
  }
  if (const char* f = std::getenv("ZK_KONA_FRAME_LOG")) c.frameLogFolder = f;
  if (const char* f = std::getenv("ZK_KONA_INPUT")) c.inputFormat = u32(std::strtoul(f, nullptr, 10));
  return c;
}

// With a frame log, "clock.log" tells how kit time follows the monotonic
// clock (CLOCK_MONOTONIC, shared with other processes): kit time in 100 ns
// units = base + (monotonic ns - origin ns) / 100, so a peer can tell which
// input frame was current when it did something.
void LogClock(Kit& k) {
  // Stepped time has no fixed relation to the monotonic clock, so there is nothing to log.
  if (k.stepper) return;
  FILE* f = nullptr;
  const i64 origin = std::chrono::duration_cast<std::chrono::nanoseconds>(k.origin.time_since_epoch()).count();
  LogLine(k, f, "clock.log", "origin " + std::to_string(origin) + " base " + std::to_string(k.realBase));
  if (f) std::fclose(f);
}

// Sets the kit up from the environment on first use. The caller must hold the kit lock, as this
// takes none itself. If KONA_SIM_CONFIGURE ran first, `started` is already set and the environment
// is not read here.
Kit& Started() {
  Kit& k = K();
  if (!k.started) {
    ConfigureLocked(k, ConfigFromEnvironment());
    const char* clock = std::getenv("ZK_KONA_CLOCK");
    // Decided before LogClock, which writes nothing in stepper mode.
    k.stepper = clock && std::strcmp(clock, "stepper") == 0;
    if (!k.clockLogged) LogClock(k);
    k.clockLogged = true;
  }
  return k;
}

// Null for an index past the configured boards. Card methods look the board up on each call, since
// a pointer would not outlast a new configuration.
Board* BoardOf(Kit& k, u32 index) { return index < k.boards.size() ? k.boards[index].get() : nullptr; }

u64 Fnv(const std::vector<u8>& v) { return KONA_SIM_HASH(v.data(), v.size()); }

bool Tall(const Board& b) { return b.st.geometry == NTV2_GEOMETRY_525_TALL || b.st.geometry == NTV2_GEOMETRY_625_TALL; }

std::string TimecodeText(const RP188_STRUCT& r) {
  CRP188 t;
  t.SetRP188(r, 2);
  char s[16];
  std::snprintf(s, sizeof s, "%02u:%02u:%02u:%02u", t.GetRP188Hrs(), t.GetRP188Mins(), t.GetRP188Secs(),
                t.GetRP188Frms());
  return s;
}

// VITC line numbers of the card frame (tall geometry): field 1 and field 2.
void VitcLines(u32 standard, u32 out[4]) {
  // Entries 0 and 1 are the two lines of field 1, entries 2 and 3 those of field 2. Generate
  // encodes all four, taking the field as i / 2; Record decodes the first of each pair.
  if (standard == NTV2_STANDARD_625) {
    out[0] = 14, out[1] = 18, out[2] = 15, out[3] = 19;
  } else {
    out[0] = 9, out[1] = 13, out[2] = 10, out[3] = 14;
  }
}

// Notes what an output showed at one vertical: `s` is the frame, and `dropped` tells that it is a
// repeat because the ring was empty. Timecode and captions are decoded back from the picture
// bytes, so the record shows what the picture really carried.
void Record(Kit& k, Board& b, u32 boardIndex, u32 channel, u64 vertical, const Slot& s, bool dropped) {
  KONA_SIM_OUTPUT_RECORD r{};
  r.vertical = vertical;
  r.frame = u32(s.frame);
  r.dropped = dropped;
  r.rp188 = s.rp188;
  // Samples are 4 bytes per channel: 51,264 bytes on 8 channels make 1,602 samples. The test
  // avoids dividing by zero.
  r.audioSamples = b.audioChannels ? u32(s.audio.size() / (b.audioChannels * 4)) : 0;
  r.vitc1 = r.vitc2 = "-";
  const KonaFormat* f = KonaFormatOf(b.videoFormat);
  const u32 fbf = b.fbf[channel];
  if (f && fbf == 1 && (f->standard == NTV2_STANDARD_525 || f->standard == NTV2_STANDARD_625)) {
    const bool tall = Tall(b);
    const u32 pitch = KONA_LINE_BYTES;
    if (tall) {
      u32 lines[4];
      VitcLines(f->standard, lines);
      CNTV2_VITC coder;
      coder.SetStandard(f->standard);
      RP188_STRUCT v;
      // Row numbers count from 0, so the highest one needs lines[3] + 1 rows. A shorter picture
      // keeps "-" for both timecodes.
      if (s.picture.size() >= (lines[3] + 1) * pitch) {
        if (coder.DecodeLine(&s.picture[lines[0] * pitch], &v)) r.vitc1 = TimecodeText(v);
        if (coder.DecodeLine(&s.picture[lines[2] * pitch], &v)) r.vitc2 = TimecodeText(v);
      }
    }
    // In tall geometry the blanking lines come first, and the caption rows are counted from the
    // line after them.
    const u32 first = tall ? KONA_VBI_LINES : 0;
    if (f->standard == NTV2_STANDARD_525 && s.picture.size() >= (first + 3) * pitch) {
      if (CNTV2Line21Captioner::DecodeLine(&s.picture[(first + 1) * pitch], &r.captions[0], &r.captions[1]))
        r.captionsValid |= 1;
      if (CNTV2Line21Captioner::DecodeLine(&s.picture[(first + 2) * pitch], &r.captions[2], &r.captions[3]))
        r.captionsValid |= 2;
    }
  }
  r.hash = s.hash;
  // Just the first keepFrames records of a channel carry picture and audio, which bounds memory.
  // Later ones still have the hash for comparison.
  if (b.kept[channel] < k.config.keepFrames) {
    ++b.kept[channel];
    r.picture = s.picture;
    r.audio = s.audio;
  }
  // Logged before the record is moved into the list below, which empties its strings and buffers.
  if (!k.config.frameLogFolder.empty())
    LogLine(k, b.log[channel], "board" + std::to_string(boardIndex) + "-channel" + std::to_string(channel) + ".log",
            KONA_SIM_RECORD_LINE(r));
  auto& list = b.records[channel];
  list.push_back(std::move(r));
  if (list.size() > kRecordLimit) list.pop_front();
}

// Follows the crosspoints back from a channel's frame buffer to an input. With xptFrameBuffer[1] =
// 133, xptCSC[1] = 6 and xptConversion = 2 the result is input 2. A route that does not end at 1
// or 2 falls back to the input with the channel's own number.
u32 InputOfCapture(const Board& b, u32 channel) {
  u32 src = b.st.xptFrameBuffer[channel];
  if (src == 133) src = b.st.xptCSC[1];
  else if (src == 144) src = b.st.xptCSC[2];
  else if (src == 7) src = b.st.xptCompression;
  // A separate test, not a further else, so that a route through one of the sources above can also
  // pass through the conversion.
  if (src == 6) src = b.st.xptConversion;
  if (src == 1 || src == 2) return src;
  return channel;
}

// Builds the captured frame `index` of an input for a capture channel.
Slot Generate(const Board& b, u32 channel, const Input& in, u64 index, u64 stamp, u32 audioFrame) {
  // The picture is laid out for the board's video format and the channel's buffer format, while
  // timecode and audio cadence follow the input's own format.
  Slot s;
  s.stamp = stamp + in.stampOffset;
  const KonaFormat* f = KonaFormatOf(in.cfg.videoFormat);
  const bool tall = Tall(b) && b.fbf[channel] == 1;
  s.picture.resize(GetVideoWriteSize(b.videoFormat, b.fbf[channel], tall, false));
  if (in.cfg.loopFromOutput == 1 || in.cfg.loopFromOutput == 2) {
    const AutoCirc& out = b.ac[in.cfg.loopFromOutput - 1];
    // A looped input repeats what the output showed last, with its timecode and audio, and skips
    // the generated pattern. Until the output has shown a frame, the picture stays zero-filled and
    // there is no audio.
    if (out.haveLast) {
      std::memcpy(s.picture.data(), out.last.picture.data(), std::min(s.picture.size(), out.last.picture.size()));
      s.rp188 = out.last.rp188;
      s.audio = out.last.audio;
    }
    return s;
  }
  const NTV2FormatDescriptor d = GetFormatDescriptor(GetNTV2StandardFromVideoFormat(b.videoFormat), b.fbf[channel],
                                                     tall, false, false);
  // linePitch counts 32-bit words; the code below works in bytes.
  const u32 pitch = d.linePitch * 4;
  const u32 vbi = tall ? KONA_VBI_LINES : 0;
  for (u32 l = 0; l < d.numLines; ++l) {
    u8* line = &s.picture[size_t(l) * pitch];
    if (b.fbf[channel] == 1) {
      const u8 y = l < vbi ? 0x10 : u8(16 + (index * 3 + l) % 200);
      for (u32 x = 0; x + 1 < pitch; x += 2) {
        line[x] = 0x80;
        line[x + 1] = y;
      }
    } else {
      for (u32 x = 0; x < pitch; ++x) line[x] = u8(index + l + x);
    }
  }
  // Running timecode: rates above 30 count timecode frames every second frame.
  const bool doubled = f && f->num / f->den > 30;
  // The nominal whole rate: 60000/1001 is halved to 29.97 and rounds to 30, 24000/1001 rounds to
  // 24. Without a known format it is 25.
  const u32 fps = f ? u32(std::lround(double(f->num) / f->den / (doubled ? 2 : 1))) : 25;
  // Drop-frame counting applies to 29.97 and its doubled rate; 23.98 has the divisor 1001 too but
  // fails the test for 30.
  const bool df = f && f->den == 1001 && fps == 30;
  // At doubled rates two frames share a timecode: with startFrames 1000, frames 100 and 101 both
  // give 1050.
  const i64 tcFrames = i64(in.cfg.startFrames) + i64(doubled ? index / 2 : index) + in.timecodeOffset;
  u32 h, m, sec, fr;
  // Injected jumps can take the count below zero; it is held at 0 because the conversion takes an
  // unsigned number.
  KonaFramesToTimecode(u64(tcFrames < 0 ? 0 : tcFrames), fps, df, &h, &m, &sec, &fr);
  CRP188 tc;
  tc.SetRP188(h, m, sec, fr, df ? 4 : 2);
  tc.GetRP188Reg(s.rp188);
  if (tall && f) {
    u32 lines[4];
    VitcLines(f->standard, lines);
    CNTV2_VITC coder;
    coder.SetStandard(f->standard);
    for (u32 i = 0; i < 4; ++i) coder.EncodeLine(&s.picture[size_t(lines[i]) * pitch], s.rp188, i / 2);
  }
  // Captions go into the second and third rows after the blanking lines, the same rows Record
  // reads, so a looped picture gives them back.
  if (b.fbf[channel] == 1 && f && f->standard == NTV2_STANDARD_525) {
    if (in.cfg.captionsValid & 1)
      CNTV2Line21Captioner::EncodeLine(&s.picture[size_t(vbi + 1) * pitch], in.cfg.captions[0], in.cfg.captions[1]);
    if (in.cfg.captionsValid & 2)
      CNTV2Line21Captioner::EncodeLine(&s.picture[size_t(vbi + 2) * pitch], in.cfg.captions[2], in.cfg.captions[3]);
  }
  // The tone on every channel, 32-bit samples, under the cadence.
  const u32 rate = f ? f->rate : 5;
  // At 29.97 frames a second a frame lasts 1601.6 samples, so the count varies over a cycle of
  // five frames that totals 8,008.
  const u32 n = GetAudioSamplesPerFrame(rate, NTV2_AUDIO_48K, audioFrame % 5, false);
  // The tone's phase comes from the position of the frame's first sample in the whole stream, so
  // the sine runs on without a click between frames.
  const u64 first = KonaAudioSampleStart(rate, audioFrame);
  s.audio.resize(size_t(n) * b.audioChannels * 4);
  for (u32 i = 0; i < n; ++i) {
    const double v = std::sin(2 * M_PI * double(in.cfg.toneHz) * double(first + i) / 48000.0);
    // The peak is half of full scale, and the low 8 bits are cleared, leaving a 24-bit sample at
    // the top of the 32-bit word.
    const i32 sample = i32(std::lround(v * 0x3FFFFFFF)) & ~0xFF;
    for (u32 c = 0; c < b.audioChannels; ++c) std::memcpy(&s.audio[(size_t(i) * b.audioChannels + c) * 4], &sample, 4);
  }
  return s;
}

// Runs the verticals that passed since the last call.
void AdvanceBoard(Kit& k, Board& b, u32 boardIndex, u64 now) {
  // No thread drives the field clock: callers bring the board up to date before they use it, and
  // each missed vertical is replayed in order. With lastIndex 10, the clock at 13 and two queued
  // output frames, verticals 11 and 12 show them and 13 counts as dropped.
  for (u32 x = 0; x < 4; ++x) {
    AutoCirc& ac = b.ac[x];
    // An initialised but unstarted ring is left alone, so an output can be filled before it
    // starts.
    if (ac.state != NTV2_AUTOCIRCULATE_RUNNING) continue;
    if (x < 2) {
      const KonaFormat* f = KonaFormatOf(b.videoFormat);
      if (!f) continue;
      const u64 n = KonaFrameIndex(*f, now, 1);
      for (u64 v = ac.lastIndex + 1; v <= n; ++v) {
        if (!ac.ring.empty()) {
          // The picture buffer of the frame leaving the screen is kept for a later transfer, at
          // most four of them, to save allocations.
          if (ac.haveLast && ac.spare.size() < 4) ac.spare.push_back(std::move(ac.last.picture));
          ac.last = std::move(ac.ring.front());
          ac.ring.pop_front();
          ac.haveLast = true;
          ++ac.processed;
          Record(k, b, boardIndex, x + 1, v, ac.last, false);
        } else {
          ++ac.dropped;
          // Before the first frame was shown there is nothing to repeat: the drop is counted but
          // leaves no record.
          if (ac.haveLast) Record(k, b, boardIndex, x + 1, v, ac.last, true);
        }
      }
      // Never moves back, so a vertical is not handled twice when the index for the current time
      // is lower than before.
      ac.lastIndex = std::max(ac.lastIndex, n);
    } else {
      const u32 channel = x - 1;
      Input& in = b.in[InputOfCapture(b, channel)];
      const KonaFormat* f = KonaFormatOf(in.cfg.videoFormat);
      if (!f) continue;
      const u64 n = KonaFrameIndex(*f, now, 1);
      if (!in.cfg.signal) {
        // Without a signal the count follows the clock, so the gap is not made up with frames or
        // drops when the signal returns.
        ac.lastIndex = n;
        continue;
      }
      for (u64 v = ac.lastIndex + 1; v <= n; ++v) {
        // A full capture ring loses the new frame and keeps the older unread ones. No number is
        // taken from `next`, so the loss shows in `dropped` and the log.
        if (ac.ring.size() >= ac.Capacity()) {
          ++ac.dropped;
          LogLine(k, b.captureLog[channel],
                  "board" + std::to_string(boardIndex) + "-capture" + std::to_string(channel) + ".log",
                  std::to_string(v) + " dropped");
          continue;
        }
        // The stamp is the start of frame v and not the time of this call, so frames made up late
        // still lie one frame apart.
        Slot s = Generate(b, channel, in, v, KonaBoundary(*f, v, 1), u32(v));
        s.hash = Fnv(s.picture);
        s.frame = ac.next;
        ac.next = ac.next >= ac.end ? ac.start : ac.next + 1;
        ac.ring.push_back(std::move(s));
      }
      ac.lastIndex = std::max(ac.lastIndex, n);
    }
  }
}

void AdvanceAll(Kit& k) {
  // Read once, so that all boards advance to the same moment.
  const u64 now = NowLocked(k);
  for (u32 i = 0; i < k.boards.size(); ++i) AdvanceBoard(k, *k.boards[i], i, now);
}

// True when every open card waits for a time still to come. A parked card whose target has been
// reached counts as busy: its thread is due to wake but has not run yet, and a further step would
// overtake it. With no open cards it is true at once.
bool AllParked(Kit& k) {
  const u64 now = NowLocked(k);
  for (KonaCardImpl* c : k.cards)
    if (c->open && (!c->parked || c->target <= now)) return false;
  return true;
}

u8 SettleLocked(Kit& k, std::unique_lock<std::mutex>& lock) {
  // The wait gives up the kit lock, which the card threads need to reach their next wait. After
  // ten seconds of real time without that it returns 0.
  return k.cv.wait_for(lock, std::chrono::seconds(10), [&] { return AllParked(k); }) ? 1 : 0;
}

}  // namespace

// --- Board scan --------------------------------------------------------------------------------

CNTV2BoardScan::CNTV2BoardScan(bool, u32) {
  Kit& k = K();
  std::lock_guard<std::mutex> lock(k.m);
  Started();
  for (u32 i = 0; i < k.boards.size(); ++i) list_.push_back({BOARDTYPE_KONA, i, k.boards[i]->id});
}

void SleepMs(u32 ms) {
  {
    Kit& k = K();
    std::lock_guard<std::mutex> lock(k.m);
    // In stepper mode kit time does not pass by itself, so sleeping would only slow a test down.
    if (Started().stepper) return;
  }
  // Outside the block above, so the kit lock is free and other cards keep working during the
  // sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// --- Card object ---------------------------------------------------------------------------------

#define KIT_BOARD(fail)                      \
  Kit& k = K();                              \
  std::lock_guard<std::mutex> lock(k.m);     \
  Board* b = impl_->open ? BoardOf(k, impl_->board) : nullptr; \
  if (!b) return fail

// An index without a board gives a closed object whose calls fail. It is registered all the same.
// A closed card is not opened again; a new object is needed.
CNTV2Card::CNTV2Card(u32 boardIndex, bool, u32, const char*) : impl_(new KonaCardImpl) {
  Kit& k = K();
  std::lock_guard<std::mutex> lock(k.m);
  Started();
  impl_->board = boardIndex;
  impl_->open = BoardOf(k, boardIndex) != nullptr;
  k.cards.insert(impl_);
}

CNTV2Card::~CNTV2Card() {
  Kit& k = K();
  {
    std::lock_guard<std::mutex> lock(k.m);
    // Taken out under the lock before the delete, because AllParked follows the pointers in this
    // set.
    k.cards.erase(impl_);
  }
  // A stepper may have been waiting for this very card to park; it has to check again now that the
  // card is gone.
  k.cv.notify_all();
  delete impl_;
}

bool CNTV2Card::IsOpen() const {
  Kit& k = K();
  std::lock_guard<std::mutex> lock(k.m);
  return impl_->open && BoardOf(k, impl_->board);
}

u32 CNTV2Card::GetBoardID() const {
  KIT_BOARD(0);
  return b->id;
}

bool CNTV2Card::GetDriverVersion(NumVersion& out) const {
  KIT_BOARD(false);
  out = k.config.driver;
  return true;
}

bool CNTV2Card::SetEveryFrameTaskMode(u32 mode) {
  KIT_BOARD(false);
  b->st.everyFrameMode = mode;
  return true;
}

bool CNTV2Card::AcquireStreamForApplication(u32 app, i32 pid) {
  KIT_BOARD(false);
  // An app value of 0 means the board is free. The same app and process may claim again, and
  // `claims` counts each success.
  if (b->st.claimApp && (b->st.claimApp != app || b->st.claimPid != pid)) return false;
  b->st.claimApp = app;
  b->st.claimPid = pid;
  ++b->st.claims;
  return true;
}

bool CNTV2Card::ReleaseStreamForApplication(u32 app, i32 pid) {
  KIT_BOARD(false);
  // The claim does not nest: one release by its holder frees the board, however often it was
  // acquired.
  if (b->st.claimApp != app || b->st.claimPid != pid) return false;
  b->st.claimApp = 0;
  b->st.claimPid = 0;
  return true;
}

#define KIT_SET(name, type, field)     \
  bool CNTV2Card::name(type v) {       \
    KIT_BOARD(false);                  \
    b->st.field = v;                   \
    return true;                       \
  }
// These setters store the value without checking it. The crosspoint values take effect later, when
// InputOfCapture follows them to choose a capture's input.
KIT_SET(SetVideoHOffset, i32, hOffset)
KIT_SET(SetVideoVOffset, i32, vOffset)
KIT_SET(SetK2SDI1OutStandard, u32, sdiOutStandard[1])
KIT_SET(SetK2SDI2OutStandard, u32, sdiOutStandard[2])
KIT_SET(SetXptFrameBuffer1InputSelect, u32, xptFrameBuffer[1])
KIT_SET(SetXptFrameBuffer2InputSelect, u32, xptFrameBuffer[2])
KIT_SET(SetXptCSC1VidInputSelect, u32, xptCSC[1])
KIT_SET(SetXptCSC2VidInputSelect, u32, xptCSC[2])
KIT_SET(SetXptCompressionModInputSelect, u32, xptCompression)
KIT_SET(SetXptConversionModInputSelect, u32, xptConversion)
KIT_SET(SetXptSDIOut1InputSelect, u32, xptSDIOut[1])
KIT_SET(SetXptSDIOut2InputSelect, u32, xptSDIOut[2])
KIT_SET(SetConversionMode, u32, conversionMode)
KIT_SET(SetUpConvertMode, u32, upConvertMode)
KIT_SET(SetDownConvertMode, u32, downConvertMode)
KIT_SET(SetAudioInputSelect, u32, audioSource)
#undef KIT_SET

bool CNTV2Card::SetChannel2Disable(bool) {
  KIT_BOARD(false);
  return true;
}
bool CNTV2Card::SetPCIAccessFrame(u32 channel, u32, bool) {
  KIT_BOARD(false);
  return channel == 1 || channel == 2;
}
bool CNTV2Card::SetMode(u32 channel, u32 mode, bool) {
  KIT_BOARD(false);
  if (channel != 1 && channel != 2) return false;
  b->st.mode[channel] = mode;
  return true;
}
bool CNTV2Card::SetReferenceSource(u32 source, bool) {
  KIT_BOARD(false);
  b->st.reference = source;
  return true;
}
bool CNTV2Card::SetVideoFormat(u32 videoFormat, bool) {
  KIT_BOARD(false);
  // An unknown format is refused and the previous one stays, so the clock and the picture layout
  // keep a format they can look up.
  if (!KonaFormatOf(videoFormat)) return false;
  b->videoFormat = videoFormat;
  return true;
}
bool CNTV2Card::GetVideoFormat(u32& out) const {
  KIT_BOARD(false);
  out = b->videoFormat;
  return true;
}
bool CNTV2Card::SetFrameBufferFormat(u32 channel, u32 fbf, bool) {
  KIT_BOARD(false);
  if (channel != 1 && channel != 2) return false;
  b->fbf[channel] = fbf;
  return true;
}
bool CNTV2Card::SetAudioAVSyncEnable(bool) {
  KIT_BOARD(false);
  return true;
}
bool CNTV2Card::SetFrameBufferMode(u32, u32) {
  KIT_BOARD(false);
  return true;
}
bool CNTV2Card::SetFrameGeometry(u32 geometry, bool) {
  KIT_BOARD(false);
  b->st.geometry = geometry;
  return true;
}
bool CNTV2Card::SetAudioRate(u32 rate) {
  KIT_BOARD(false);
  return rate == NTV2_AUDIO_48K;
}
bool CNTV2Card::SetNumberAudioChannels(u32 count) {
  KIT_BOARD(false);
  // The count divides the audio size in Record, and sets the interleaving in Generate.
  if (count != 6 && count != 8 && count != 16) return false;
  b->audioChannels = count;
  return true;
}
bool CNTV2Card::GetNumberAudioChannels(u32& out) const {
  KIT_BOARD(false);
  out = b->audioChannels;
  return true;
}
bool CNTV2Card::SetAudioLoopBack(bool on) {
  KIT_BOARD(false);
  b->st.audioLoopBack = on;
  return true;
}
bool CNTV2Card::SetRegisterWritemode(u32) {
  KIT_BOARD(false);
  return true;
}
bool CNTV2Card::SetOutputFrame(u32, u32) {
  KIT_BOARD(false);
  return true;
}
bool CNTV2Card::SetInputFrame(u32, u32) {
  KIT_BOARD(false);
  return true;
}

bool CNTV2Card::ReadRegister(u32 reg, u32* value, u32 mask, u32 shift) const {
  KIT_BOARD(false);
  if (reg >= 32 || !value) return false;
  u32 v = b->st.registers[reg];
  // This register is not stored but built from the inputs on each read: input 1 has its rate in
  // bits 0-2 and its standard in bits 4-6, input 2 the same 8 bits higher. Rate 4 with standard 2
  // reads 0x24 on input 1. An input without a signal reads 0.
  if (reg == kRegInputStatus) {
    v = 0;
    for (u32 i = 1; i <= 2; ++i) {
      const KonaFormat* f = KonaFormatOf(b->in[i].cfg.videoFormat);
      if (b->in[i].cfg.signal && f) v |= (f->rate & 7) << (i == 1 ? 0 : 8) | (f->standardCode & 7) << (i == 1 ? 4 : 12);
    }
  }
  *value = (v & mask) >> shift;
  return true;
}

bool CNTV2Card::WriteRegister(u32 reg, u32 value, u32 mask, u32 shift) {
  KIT_BOARD(false);
  if (reg >= 32) return false;
  u32& r = b->st.registers[reg];
  // The mask applies at the register's position, after the shift: value 3 with mask 0xF0 and shift
  // 4 writes 0x30 and leaves the other bits as they were.
  r = (r & ~mask) | ((value << shift) & mask);
  return true;
}

bool CNTV2Card::ReadAudioDetect(u32* value) const {
  KIT_BOARD(false);
  if (!value) return false;
  *value = 0;
  // Input 2's bits lie 8 above those of input 1; an input without a signal adds none.
  for (u32 i = 1; i <= 2; ++i)
    if (b->in[i].cfg.signal) *value |= b->in[i].cfg.audioDetect << (i == 1 ? 0 : 8);
  return true;
}

bool CNTV2Card::SetRP188Mode(u32 channel, u32) {
  KIT_BOARD(false);
  return channel == 1 || channel == 2;
}
bool CNTV2Card::SetRP188Source(u32 channel, u32) {
  KIT_BOARD(false);
  return channel == 1 || channel == 2;
}
bool CNTV2Card::SetRP188Data(u32 channel, u32, const RP188_STRUCT& r) {
  KIT_BOARD(false);
  if (channel != 1 && channel != 2) return false;
  b->st.rp188Written[channel] = r.Low;
  return true;
}

bool CNTV2Card::GetAutoCirculate(u32 xpt, AUTOCIRCULATE_STATUS_STRUCT* out) {
  KIT_BOARD(false);
  if (xpt > 3 || !out) return false;
  // A forced failure returns before the clock is advanced, so it uses up one count and changes
  // nothing else.
  if (b->failStatus) {
    --b->failStatus;
    return false;
  }
  // Brings the ring up to now first, so that level and counters include verticals no other call
  // has handled yet.
  AdvanceBoard(k, *b, impl_->board, NowLocked(k));
  const AutoCirc& ac = b->ac[xpt];
  *out = {xpt, ac.state, ac.start, ac.end, ac.haveLast ? ac.last.frame : -1, ac.startTime,
          ac.processed, ac.dropped, u32(ac.ring.size())};
  return true;
}

namespace {

// Empties a ring, keeping its picture buffers for the next transfers.
void ClearRing(AutoCirc& ac) {
  for (Slot& s : ac.ring)
    if (ac.spare.size() < 4) ac.spare.push_back(std::move(s.picture));
  ac.ring.clear();
}

}  // namespace

bool CNTV2Card::InitAutoCirculate(u32 xpt, i32 start, i32 end, bool audio, bool rp188, bool, bool, bool, bool, bool) {
  KIT_BOARD(false);
  if (xpt > 3 || end < start) return false;
  // Counted before a forced failure, so the number tells attempts, not successes.
  ++b->st.autoCirculateInits[xpt];
  if (b->failInit) {
    --b->failInit;
    return false;
  }
  AutoCirc& ac = b->ac[xpt];
  // In this state transfers are accepted but the clock does not run the ring, which lets an output
  // be filled ahead of its start.
  ac.state = NTV2_AUTOCIRCULATE_INIT;
  ac.start = start;
  ac.end = end;
  ac.next = start;
  ac.audio = audio;
  ac.rp188 = rp188;
  ac.processed = ac.dropped = 0;
  ClearRing(ac);
  return true;
}

bool CNTV2Card::StartAutoCirculate(u32 xpt) {
  KIT_BOARD(false);
  if (xpt > 3) return false;
  ++b->st.autoCirculateStarts[xpt];
  if (b->failStart) {
    --b->failStart;
    return false;
  }
  AutoCirc& ac = b->ac[xpt];
  // A ring starts from the initialised state alone: starting it twice, or after a stop without a
  // new InitAutoCirculate, fails.
  if (ac.state != NTV2_AUTOCIRCULATE_INIT) return false;
  const u64 now = NowLocked(k);
  // An output runs at the board's rate, a capture at that of the input routed to it.
  const u32 fmt = xpt < 2 ? b->videoFormat : b->in[InputOfCapture(*b, xpt - 1)].cfg.videoFormat;
  const KonaFormat* f = KonaFormatOf(fmt);
  ac.state = NTV2_AUTOCIRCULATE_RUNNING;
  ac.startTime = now;
  // Counting starts at the current frame, so the first queued frame is shown at the next vertical.
  // From 0, every vertical since kit time began would be replayed.
  ac.lastIndex = f ? KonaFrameIndex(*f, now, 1) : 0;
  return true;
}

bool CNTV2Card::StopAutoCirculate(u32 xpt) {
  KIT_BOARD(false);
  if (xpt > 3) return false;
  AutoCirc& ac = b->ac[xpt];
  // Transfers fail from here until the next InitAutoCirculate. Frames still queued are discarded
  // without being shown.
  ac.state = NTV2_AUTOCIRCULATE_DISABLED;
  ClearRing(ac);
  return true;
}

bool CNTV2Card::TransferWithAutoCirculate(AUTOCIRCULATE_TRANSFER_STRUCT* t, AUTOCIRCULATE_TRANSFER_STATUS_STRUCT* s) {
  if (!t || !s || t->channelSpec > 3) return false;
  Kit& k = K();
  Slot slot;
  // An output frame is prepared here before its ring is checked. If the ring turns out to be full,
  // the call fails and the caller has to offer the frame again.
  if (t->channelSpec < 2) {
    // The frame's bytes are copied and hashed outside the kit lock, into a
    // buffer the output gave back.
    bool pictures = true;
    {
      std::lock_guard<std::mutex> lock(k.m);
      Board* b = impl_->open ? BoardOf(k, impl_->board) : nullptr;
      if (!b) return false;
      pictures = k.config.framePictures;
      auto& spare = b->ac[t->channelSpec].spare;
      if (!spare.empty()) {
        slot.picture = std::move(spare.back());
        spare.pop_back();
      }
    }
    if (t->videoBuffer) {
      const u8* p = reinterpret_cast<const u8*>(t->videoBuffer);
      // Without framePictures just the top of the picture is kept: the blanking lines and three
      // more, which is as far as Record reads for timecode and captions.
      const size_t keep = pictures ? t->videoBufferSize
                                   : std::min<size_t>(t->videoBufferSize, (KONA_VBI_LINES + 3) * KONA_LINE_BYTES);
      slot.picture.assign(p, p + keep);
    } else {
      slot.picture.clear();
    }
    // The hash stays 0 when pictures are off, since a part of the picture would not identify the
    // frame.
    if (pictures) slot.hash = Fnv(slot.picture);
    if (t->audioBuffer) {
      const u8* p = reinterpret_cast<const u8*>(t->audioBuffer);
      slot.audio.assign(p, p + t->audioBufferSize);
    }
  }
  std::lock_guard<std::mutex> lock(k.m);
  // Looked up again because the lock was free during the copy, and the kit may have been
  // configured anew meanwhile.
  Board* b = impl_->open ? BoardOf(k, impl_->board) : nullptr;
  if (!b) return false;
  if (b->failTransfer) {
    --b->failTransfer;
    return false;
  }
  // Verticals that have passed may have freed a place in an output ring or added captured frames,
  // so this comes before the ring is examined.
  AdvanceBoard(k, *b, impl_->board, NowLocked(k));
  AutoCirc& ac = b->ac[t->channelSpec];
  if (ac.state == NTV2_AUTOCIRCULATE_DISABLED) return false;
  *s = {};
  // Stays -1 when no frame moved. A capture with an empty ring still returns true, so callers must
  // look at this field.
  s->transferFrame = -1;
  if (t->channelSpec < 2) {
    if (ac.ring.size() >= ac.Capacity()) return false;
    slot.frame = ac.next;
    ac.next = ac.next >= ac.end ? ac.start : ac.next + 1;
    // Audio and timecode pass only if the ring was initialised with them, whatever the caller
    // supplies.
    if (!ac.audio) slot.audio.clear();
    slot.rp188 = ac.rp188 ? t->rp188 : RP188_STRUCT{0, 0, 0};
    s->transferFrame = slot.frame;
    ac.ring.push_back(std::move(slot));
  } else if (!ac.ring.empty()) {
    Slot got = std::move(ac.ring.front());
    ac.ring.pop_front();
    // A capture counts a frame as processed when it is read; an output counts it when it is shown.
    ++ac.processed;
    if (t->videoBuffer)
      std::memcpy(t->videoBuffer, got.picture.data(), std::min<size_t>(t->videoBufferSize, got.picture.size()));
    u32 audioBytes = 0;
    if (t->audioBuffer && ac.audio) {
      audioBytes = u32(std::min<size_t>(t->audioBufferSize, got.audio.size()));
      std::memcpy(t->audioBuffer, got.audio.data(), audioBytes);
    }
    s->transferFrame = got.frame;
    s->frameStamp = got.stamp;
    s->frameRP188 = ac.rp188 ? got.rp188 : RP188_STRUCT{0, 0, 0};
    s->audioBufferSize = audioBytes;
  }
  s->state = ac.state;
  s->bufferLevel = u32(ac.ring.size());
  s->framesProcessed = ac.processed;
  s->framesDropped = ac.dropped;
  return true;
}

namespace {

// Parks the card until kit time reaches `target` (the stepper moves it, or
// the real clock passes it), then runs the verticals that passed.
void ParkUntil(Kit& k, KonaCardImpl* impl, std::unique_lock<std::mutex>& lock, u64 target) {
  // Set under the lock together with the target, before any wait gives the lock up, so that
  // AllParked sees both or neither.
  impl->parked = true;
  impl->target = target;
  if (k.stepper) k.cv.notify_all();  // a stepper waiting for every card to park
  // Checked again after each wake-up, since a step may fall short of the target. The kind of wait
  // is chosen anew too, because the clock can be switched while a card is parked.
  while (NowLocked(k) < target) {
    if (k.stepper) {
      k.cv.wait(lock);
    } else {
      const u64 left = target - NowLocked(k);
      k.cv.wait_for(lock, std::chrono::nanoseconds(left * 100));
    }
  }
  impl->parked = false;
  // The verticals that ended the wait are run before returning, so the caller finds the rings
  // already moved on.
  AdvanceAll(k);
}

bool WaitField(KonaCardImpl* impl, i32 input, bool frameStart) {
  Kit& k = K();
  std::unique_lock<std::mutex> lock(k.m);
  Board* b = impl->open ? BoardOf(k, impl->board) : nullptr;
  if (!b) return false;
  // An input without a signal is timed by the board's own format: the call still waits for a
  // vertical and then returns false.
  const u32 fmt = input > 0 && b->in[input].cfg.signal ? b->in[input].cfg.videoFormat : b->videoFormat;
  const KonaFormat* f = KonaFormatOf(fmt);
  if (!f) return false;
  // Interlaced formats have two verticals a frame, progressive ones a single one. A wait for the
  // frame start uses one per frame in either case.
  const u32 per = frameStart || !f->interlaced ? 1 : 2;
  const u64 now = NowLocked(k);
  ParkUntil(k, impl, lock, KonaBoundary(*f, KonaFrameIndex(*f, now, per) + 1, per));
  return input <= 0 || b->in[input].cfg.signal;
}

}  // namespace

bool CNTV2Card::WaitForVerticalInterrupt() { return WaitField(impl_, 0, false); }
bool CNTV2Card::WaitForInput1Vertical() { return WaitField(impl_, 1, false); }
bool CNTV2Card::WaitForInput2Vertical() { return WaitField(impl_, 2, false); }
// The field asked for is not read; the wait ends at the start of the next frame.
bool CNTV2Card::WaitForInput1FieldID(u32) { return WaitField(impl_, 1, true); }
bool CNTV2Card::WaitForInput2FieldID(u32) { return WaitField(impl_, 2, true); }

// --- Test and set-up side --------------------------------------------------------------------------

void KONA_SIM_RESET() { KONA_SIM_CONFIGURE(ConfigFromEnvironment()); }

void KONA_SIM_CONFIGURE(const KONA_SIM_CONFIG& config) {
  Kit& k = K();
  std::lock_guard<std::mutex> lock(k.m);
  ConfigureLocked(k, config);
  // Existing card objects are closed, since their index would now mean a board of the new set.
  // Callers have to create new ones.
  for (KonaCardImpl* c : k.cards) c->open = false;
}

void KONA_SIM_USE_STEPPER(bool on) {
  Kit& k = K();
  {
    std::lock_guard<std::mutex> lock(k.m);
    Started();
    // Read before the switch, so that kit time goes on from the same value in either direction and
    // no ring sees a jump.
    const u64 now = NowLocked(k);
    k.stepper = on;
    if (on) {
      k.stepNow = now;
    } else {
      k.realBase = now;
      k.origin = Clock::now();
      LogClock(k);
    }
  }
  // Parked cards wait in the manner of the old clock, and must wake to choose the other one.
  k.cv.notify_all();
}

u64 KONA_SIM_NOW() {
  Kit& k = K();
  std::lock_guard<std::mutex> lock(k.m);
  return NowLocked(Started());
}

// Sixtieths of a second of kit time: 1.5 s is 15,000,000 units and gives 90.
u32 KONA_SIM_TICKS() { return u32(KONA_SIM_NOW() * 60 / 10000000u); }

u8 KONA_SIM_STEP_FIELD(u32 videoFormat) {
  Kit& k = K();
  std::unique_lock<std::mutex> lock(k.m);
  Started();
  const KonaFormat* f = KonaFormatOf(videoFormat);
  if (!f || !k.stepper) return 0;
  // The cards must all be waiting before time moves, or one still at work would miss this
  // vertical.
  if (!SettleLocked(k, lock)) return 0;
  const u32 per = f->interlaced ? 2 : 1;
  k.stepNow = KonaBoundary(*f, KonaFrameIndex(*f, k.stepNow, per) + 1, per);
  // Time and rings move under one hold of the lock, before the cards wake, so each of them sees
  // the finished step.
  AdvanceAll(k);
  k.cv.notify_all();
  // Waits until the woken cards have done their work and parked again. 0 here means that time has
  // moved but some card did not come back within the limit.
  return SettleLocked(k, lock);
}

u8 KONA_SIM_STEP_FIELDS(u32 count, u32 videoFormat) {
  for (u32 i = 0; i < count; ++i)
    if (!KONA_SIM_STEP_FIELD(videoFormat)) return 0;
  return 1;
}

u8 KONA_SIM_SETTLE() {
  Kit& k = K();
  std::unique_lock<std::mutex> lock(k.m);
  return SettleLocked(k, lock);
}

u32 KONA_SIM_CARD_OBJECTS() {
  Kit& k = K();
  std::lock_guard<std::mutex> lock(k.m);
  // Counts closed objects as well, as each one is registered from construction to destruction.
  return u32(k.cards.size());
}

void KONA_SIM_SET_INPUT(u32 boardIndex, u32 input, const KONA_SIM_INPUT& cfg) {
  Kit& k = K();
  std::lock_guard<std::mutex> lock(k.m);
  Board* b = BoardOf(Started(), boardIndex);
  if (!b || input < 1 || input > 2) return;
  // Verticals up to now are run with the old settings first; the change then applies to later
  // frames alone.
  AdvanceBoard(k, *b, boardIndex, NowLocked(k));
  b->in[input].cfg = cfg;
}

void KONA_SIM_INJECT_INTERVAL_JUMP(u32 boardIndex, u32 input, u64 hundredNs) {
  Kit& k = K();
  std::lock_guard<std::mutex> lock(k.m);
  Board* b = BoardOf(Started(), boardIndex);
  // Repeated jumps add up. Frames already in a capture ring keep the stamp they were made with.
  if (b && input >= 1 && input <= 2) b->in[input].stampOffset += hundredNs;
}

void KONA_SIM_INJECT_TIMECODE_JUMP(u32 boardIndex, u32 input, i32 frames) {
  Kit& k = K();
  std::lock_guard<std::mutex> lock(k.m);
  Board* b = BoardOf(Started(), boardIndex);
  if (b && input >= 1 && input <= 2) b->in[input].timecodeOffset += frames;
}

std::vector<KONA_SIM_OUTPUT_RECORD> KONA_SIM_OUTPUT_RECORDS(u32 boardIndex, u32 channel) {
  Kit& k = K();
  std::lock_guard<std::mutex> lock(k.m);
  Board* b = BoardOf(Started(), boardIndex);
  if (!b || channel < 1 || channel > 2) return {};
  // Includes verticals that have passed but that no card call has handled yet.
  AdvanceBoard(k, *b, boardIndex, NowLocked(k));
  return {b->records[channel].begin(), b->records[channel].end()};
}

std::string KONA_SIM_RECORD_LINE(const KONA_SIM_OUTPUT_RECORD& r) {
  char s[256];
  std::snprintf(s, sizeof s, "%llu frame=%u%s rp188=%08x:%08x:%08x audio=%u vitc1=%s vitc2=%s cc=%02x%02x/%02x%02x:%u hash=%016llx",
                (unsigned long long)r.vertical, r.frame, r.dropped ? " dropped" : "", r.rp188.DBB, r.rp188.Low,
                r.rp188.High, r.audioSamples, r.vitc1.c_str(), r.vitc2.c_str(), r.captions[0], r.captions[1],
                r.captions[2], r.captions[3], r.captionsValid, (unsigned long long)r.hash);
  return s;
}

KONA_SIM_BOARD_STATE KONA_SIM_GET_BOARD(u32 boardIndex) {
  Kit& k = K();
  std::lock_guard<std::mutex> lock(k.m);
  Board* b = BoardOf(Started(), boardIndex);
  return b ? b->st : KONA_SIM_BOARD_STATE{};
}

void KONA_SIM_FAIL_NEXT(u32 boardIndex, const char* call, u32 count) {
  Kit& k = K();
  std::lock_guard<std::mutex> lock(k.m);
  Board* b = BoardOf(Started(), boardIndex);
  if (!b || !call) return;
  // Sets the count instead of adding to it, so 0 cancels failures still to come. An unknown call
  // name changes nothing.
  if (!std::strcmp(call, "init")) b->failInit = count;
  else if (!std::strcmp(call, "start")) b->failStart = count;
  else if (!std::strcmp(call, "status")) b->failStatus = count;
  else if (!std::strcmp(call, "transfer")) b->failTransfer = count;
}

// A hash built from the FNV constants but over four lanes of 64-bit words, for speed on whole
// pictures. 40 bytes go in as one 32-byte block, then the lanes are folded together, then the last
// 8 bytes follow one at a time. The result differs from plain bytewise FNV.
u64 KONA_SIM_HASH(const u8* p, size_t n) {
  u64 h[4] = {0xcbf29ce484222325ull, 0xcbf29ce484222325ull ^ 1, 0xcbf29ce484222325ull ^ 2, 0xcbf29ce484222325ull ^ 3};
  constexpr u64 kPrime = 0x100000001b3ull;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    u64 w[4];
    // Copied because `p` need not be aligned for 64-bit reads.
    std::memcpy(w, p + i, 32);
    for (int l = 0; l < 4; ++l) h[l] = (h[l] ^ w[l]) * kPrime;
  }
  u64 r = h[0];
  for (int l = 1; l < 4; ++l) r = (r ^ h[l]) * kPrime;
  for (; i < n; ++i) r = (r ^ p[i]) * kPrime;
  return r;
}
