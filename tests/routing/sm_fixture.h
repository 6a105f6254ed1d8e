// Sound-module tests: a core with its settings in a temporary folder, the
// stepped file device at 44.1 kHz, fixture files written by FFmpeg and by a
// small Python writer of the public WAVE, AIFF, AppleDouble and resource-map
// layouts, and the owner events of every player.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core_support.h"
#include "core/fs/fs.h"
#include "core/prefs/prefs.h"
#include "platform/sound/sound.h"
#include "routing/routing_support.h"
#include "routing/sm/sm.h"
#include "support/tempdir.h"

namespace smtest {

using routingtest::Bytes;

// The Python writer: make(kind, path, ...) for the layouts FFmpeg does not
// write (odd chunks, short format chunks, sidecars with resource maps).
inline const char* kWriter = R"PY(
import struct, sys, wave, math
def chunk(cid, data, le):
    size = struct.pack('<I' if le else '>I', len(data))
    return cid + size + data + (b'\0' if len(data) % 2 else b'')
def ext80(x):
    # IEEE 754 80-bit extended, big-endian
    if x == 0: return b'\0' * 10
    e = 0
    m = x
    while m >= 1: m /= 2; e += 1
    while m < 0.5: m *= 2; e -= 1
    mant = int(m * (1 << 64))
    return struct.pack('>HQ', 16383 + e - 1, mant)
def aiff(path, ch, bits, rate, frames, extra_odd, ssnd=True, samples=None):
    comm = struct.pack('>hIh', ch, frames, bits) + ext80(rate)
    body = b'AIFF' + chunk(b'COMM', comm, False)
    if extra_odd: body += chunk(b'ANNO', b'abc', False)
    if ssnd:
        data = samples if samples is not None else bytes(frames * ch * bits // 8)
        body += chunk(b'SSND', struct.pack('>II', 0, 0) + data, False)
    open(path, 'wb').write(b'FORM' + struct.pack('>I', len(body)) + body)
def wav(path, fmt_size, ch, bits, rate, data, list_first=False):
    fmt = struct.pack('<HHIIHH', 1, ch, rate, rate * ch * bits // 8, ch * bits // 8, bits)
    fmt = fmt[:14] if fmt_size == 14 else fmt + bytes(max(0, fmt_size - 16))
    body = b'WAVE' + chunk(b'fmt ', fmt, True)
    if list_first: body += chunk(b'LIST', b'INFOISFT\x04\0\0\0abc\0', True)
    body += chunk(b'data', data, True)
    open(path, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
def rsrc_fork(resources):
    # resources: list of (type, id, bytes); one type list, no names
    types = {}
    for t, i, d in resources: types.setdefault(t, []).append((i, d))
    data = b''
    refs = {}
    for t, items in types.items():
        for i, d in items:
            refs.setdefault(t, []).append((i, len(data)))
            data += struct.pack('>I', len(d)) + d
    ntypes = len(types)
    typelist = struct.pack('>H', ntypes - 1)
    reflists = b''
    off = 2 + 8 * ntypes
    for t, rl in refs.items():
        typelist += t + struct.pack('>HH', len(rl) - 1, off + len(reflists))
        for i, doff in rl:
            reflists += struct.pack('>hHB', i, 0xFFFF, 0) + doff.to_bytes(3, 'big') + b'\0\0\0\0'
    map_ = bytes(16) + bytes(4) + struct.pack('>HH', 0, 0) + struct.pack('>HH', 28, 28 + len(typelist) + len(reflists))
    map_ += typelist + reflists
    head = struct.pack('>IIII', 256, 256 + len(data), len(data), len(map_))
    return head + bytes(240) + data + map_
def sidecar(path, fork):
    head = struct.pack('>II', 0x00051607, 0x00020000) + bytes(16) + struct.pack('>H', 1)
    entry = struct.pack('>III', 2, 26 + 12, len(fork))
    open(path, 'wb').write(head + entry + fork)
def pstr(s): return bytes([len(s)]) + s.encode()
def snd_std(rate16, frames, base, samples, loop=(0, 0)):
    hdr = struct.pack('>IIIIIBB', 0, frames, rate16, loop[0], loop[1], 0, base)
    return struct.pack('>HHHIHHHI', 1, 1, 5, 0xE0, 1, 0x8051, 0, 20) + hdr + samples
def snd_ext(rate16, ch, frames, bits, samples):
    hdr = struct.pack('>IIIIIBBI', 0, ch, rate16, 10, 20, 0xFF, 60, frames) + bytes(10) + bytes(12) + struct.pack('>H', bits) + bytes(14)
    assert len(hdr) == 64
    return struct.pack('>HHHH', 2, 0, 1, 0x8051) + struct.pack('>HI', 0, 14) + hdr + samples
exec(sys.argv[1])
)PY";

// Playback runs only when a test calls Run, so results do not depend on the machine's speed. Tests
// make their files with Py or Ff, open them with Open, step the device and then compare Played
// with Decoded or look through events.
class SmTest : public zkcore::CoreTest {
 protected:
  void SetUp() override {
    zkcore::CoreTest::SetUp();
    std::strncpy(ap.homePath, dir.str().c_str(), sizeof ap.homePath - 1);
    // A length byte of 4 followed by the four letters, five bytes in all.
    std::memcpy(ap.appName, "\x04Test", 5);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::memset(ap.settingsSubFolder, 0, sizeof ap.settingsSubFolder);
    // Lengths in video frames follow from this rate: two seconds of sound are 50 frames.
    gFPS = 25.0f;
    // Py runs the writer from this folder, so it has to be there before a test makes its first
    // file.
    routingtest::WriteFile(Path("writer.py"), Bytes(kWriter, kWriter + std::strlen(kWriter)));
    // The rate matches the one Decoded asks of FFmpeg, so the two sample streams can be compared
    // directly.
    ASSERT_TRUE(SND_USE_FILE_DEVICE(Path("out.wav").c_str(), 44100, SND_FILE_STEPPED));
    // The list is static and would otherwise still hold the previous test's events. Only the list
    // is cleared here, so a test that sets onEvent has to put it back to null itself.
    events.clear();
  }
  void TearDown() override {
    // The sound module goes first, while the device it plays through and the core below it still
    // exist.
    _SM_KILL(0);
    SND_RESET();
    zkcore::CoreTest::TearDown();
  }

 public:
  std::string Path(const std::string& name) const { return dir.str() + "/" + name; }
  ZK_FSPEC FileAt(const std::string& name) const {
    ZK_FSPEC s{};
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded and the caller goes on with the spec as it is.
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(Path(name).c_str(), &s)) << name;
    return s;
  }
  // Runs a Python statement with the writer's functions, in the folder.
  void Py(const std::string& code) {
    // The statement reaches the shell inside single quotes, so each quote in it closes the string,
    // adds an escaped quote and opens the string again: pstr('2') is passed as pstr('\''2'\'').
    // The writer executes its first argument after defining its functions, and because the command
    // changes into the folder first, plain file names are enough.
    std::string quoted;
    for (char c : code) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    ASSERT_EQ(zktest::RunShell("cd '" + dir.str() + "' && python3 -W ignore writer.py '" + quoted + "'"), 0) << code;
  }
  // The arguments have to name the output by its full path, since unlike Py this does not change
  // into the folder.
  void Ff(const std::string& args) { ASSERT_EQ(routingtest::Ffmpeg(args), 0) << args; }
  // FFmpeg's own decode of a file to 16-bit samples at 44.1 kHz, a mono
  // file's on both sides.
  std::vector<i16> Decoded(const std::string& name, int channels = 2) {
    // The raw samples go to a file beside the original, with ".raw" added to its name.
    Ff("-i '" + Path(name) + "' -f s16le -ac " + std::to_string(channels) + " -ar 44100 '" + Path(name + ".raw") +
       "'");
    Bytes b = routingtest::ReadFile(Path(name + ".raw"));
    std::vector<i16> in(b.size() / 2);
    std::memcpy(in.data(), b.data(), in.size() * 2);
    // Any count other than 2 takes the mono path below, so only 1 and 2 are meaningful. There each
    // sample is written twice: 5, 7 becomes 5, 5, 7, 7, the layout Played returns.
    if (channels == 2) return in;
    std::vector<i16> out;
    for (i16 v : in) out.insert(out.end(), {v, v});
    return out;
  }
  // What the file device has written, as 16-bit stereo samples.
  std::vector<i16> Played() {
    Bytes b = routingtest::ReadFile(Path("out.wav"));
    // The samples start after a 44-byte header. A file of 52 bytes gives four values, or two
    // stereo frames; one with no more than the header, or one that cannot be read, gives an empty
    // list.
    std::vector<i16> out(b.size() > 44 ? (b.size() - 44) / 2 : 0);
    if (!out.empty()) std::memcpy(out.data(), b.data() + 44, out.size() * 2);
    return out;
  }

 protected:
  SND_DEVICE* Device() { return SND_DEVICE_GET(1); }
  // Steps the device by frames in blocks, with an idle pass after each.
  void Run(u32 frames, u32 block = 2205) {
    // The last block is cut to what is left: 5000 frames run as 2205, 2205 and 590. The default
    // block is 50 ms at 44.1 kHz, so the module gets an idle pass 20 times per second of sound. A
    // block of 0 would never end.
    for (u32 done = 0; done < frames; done += block) {
      SND_FILE_STEP(Device(), std::min(block, frames - done));
      _SM_IDLE(0);
    }
  }
  // Static, so that it can be passed as a plain function pointer, which is why the list and the
  // handler are static too. The event is stored before the handler runs, so the handler finds its
  // own event last in the list.
  static void Owner(SM_PLAYER* p, u16 event) {
    events.push_back(event);
    if (onEvent) onEvent(p, event);
  }
  SM_PLAYER* Open(const std::string& name, u8 whole = 0) {
    // The spec lives only until this function returns, while the player it opens goes on.
    ZK_FSPEC s = FileAt(name);
    return SM_OPEN(&s, 2, 1, whole, Owner, 0);
  }
  zktest::TempDir dir;
  static inline std::vector<u16> events;
  static inline void (*onEvent)(SM_PLAYER*, u16) = nullptr;
};

}  // namespace smtest
