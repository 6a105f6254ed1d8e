// The sound-file readers on files from independent writers.
#include <cmath>
#include <unistd.h>

#include "routing/sm_fixture.h"

namespace smtest {
namespace {

class SmInfoTest : public SmTest {};

// One file to make and what the reader must say of it. In these rows kind 1 goes with AIFF, 3 with
// WAVE and 5 with the movie reader; rows that expect -1 have 0.
struct Case {
  const char* name;
  std::string make;  // Python (the writer's functions) or "ff:" + FFmpeg arguments
  // 0 means the file was read. For any other value in the table the fields after it are not
  // compared.
  i16 result;
  u16 kind, channels, bits;
  u32 rate;  // 16.16; 0: not checked
  u32 frames;
};

TEST_F(SmInfoTest, ReadersTakeFilesAndGiveTheirCodes) {
  // Rows that use this add the sample rate first, straight after the equals sign, and then the
  // duration and the codec.
  const std::string sine = "-f lavfi -i sine=frequency=500:sample_rate=";
  const Case cases[] = {
      // An odd chunk before the sound data, and the 22254.5454 Hz rate.
      {"odd.aiff", "aiff('odd.aiff', 2, 16, 22254.5454, 100, True)", 0, 1, 2, 16, 0, 100},
      {"plain.aif", "aiff('plain.aif', 1, 8, 8000, 50, False)", 0, 1, 1, 8, 8000u << 16, 50},
      {"nossnd.aiff", "aiff('nossnd.aiff', 2, 16, 44100, 10, False, ssnd=False)", 11, 1, 2, 16, 0, 10},
      {"nochan.aiff", "aiff('nochan.aiff', 0, 16, 44100, 10, False)", 12, 1, 0, 16, 0, 10},
      {"form.aiff", "open('form.aiff','wb').write(b'FORM\\0\\0\\0\\4WAVE')", 12, 1, 2, 16, 0, 0},
      {"f16.wav", "import wave\nw=wave.open('f16.wav','wb');w.setnchannels(2);w.setsampwidth(2);"
                  "w.setframerate(32000);w.writeframes(bytes(400));w.close()",
       0, 3, 2, 16, 32000u << 16, 100},
      {"f14.wav", "wav('f14.wav', 14, 1, 8, 11025, bytes(30))", 0, 3, 1, 8, 11025u << 16, 30},
      // Longer format chunks and chunks before the sound data, as other
      // writers make them; FFmpeg's own with its LIST chunk, and its
      // extensible format for four channels.
      {"f18.wav", "wav('f18.wav', 18, 2, 16, 44100, bytes(40))", 0, 3, 2, 16, 44100u << 16, 10},
      {"f40.wav", "wav('f40.wav', 40, 2, 16, 44100, bytes(40))", 0, 3, 2, 16, 44100u << 16, 10},
      {"list.wav", "wav('list.wav', 16, 2, 16, 44100, bytes(40), list_first=True)", 0, 3, 2, 16, 44100u << 16, 10},
      {"ff2.wav", "ff:" + sine + "44100:duration=2 -ac 2 -c:a pcm_s16le", 0, 3, 2, 16, 44100u << 16, 88200},
      {"ff4.wav", "ff:" + sine + "48000:duration=1 -ac 4 -c:a pcm_s16le", 0, 3, 4, 16, 48000u << 16, 48000},
      {"nodata.wav", "wav('nodata.wav', 16, 2, 16, 44100, bytes(40))\nd=open('nodata.wav','rb').read()\n"
                     "open('nodata.wav','wb').write(d.replace(b'data', b'junk'))", 18, 3, 2, 16, 0, 0},
      {"zero.wav", "wav('zero.wav', 16, 0, 16, 44100, bytes(40))", 17, 3, 0, 16, 0, 0},
      {"riff.wav", "open('riff.wav','wb').write(b'RIFF\\0\\0\\0\\0AVI LIST')", 16, 3, 2, 16, 0, 0},
      {"nofmt.wav", "open('nofmt.wav','wb').write(b'RIFF\\0\\0\\0\\0WAVELIST\\0\\0\\0\\0')", 20, 3, 2, 16, 0, 0},
      // Above 16 bits and at 96 kHz: the movie reader, one frame, a duration.
      {"s24.wav", "import wave\nw=wave.open('s24.wav','wb');w.setnchannels(2);w.setsampwidth(3);"
                  "w.setframerate(48000);w.writeframes(bytes(2*3*96000));w.close()",
       0, 5, 2, 16, 44100u << 16, 1},
      {"r96.aiff", "ff:" + sine + "96000:duration=2 -c:a pcm_s16be", 0, 5, 2, 16, 44100u << 16, 1},
      {"a.mp3", "ff:" + sine + "44100:duration=2 -c:a libmp3lame", 0, 5, 2, 16, 0, 1},
      {"a.m4a", "ff:" + sine + "44100:duration=2 -c:a aac", 0, 5, 2, 16, 0, 1},
      {"notes.txt", "open('notes.txt','w').write('RIFF')", -1, 0, 2, 16, 0, 0},
      {"noext", "wav('noext', 16, 2, 16, 44100, bytes(40))", -1, 0, 2, 16, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // FFmpeg rows leave out the output path, which is added here in quotes; the name's extension
    // then tells FFmpeg which container to write. Python rows name their file themselves.
    if (c.make.rfind("ff:", 0) == 0) {
      Ff(c.make.substr(3) + " '" + Path(c.name) + "'");
    } else {
      Py(c.make);
    }
    ZK_FSPEC s = FileAt(c.name);
    MEDIA_AUDIO_INFO info{};
    EXPECT_EQ(SM_INFO(&s, &info), c.result);
    // The module keeps the last result as well, and a success must set it back to 0 after the
    // failures earlier in the table.
    EXPECT_EQ(gSM->lastError, c.result);
    // A refused file may leave the description partly filled, so nothing in it is checked.
    if (c.result > 0 || c.result == -1) continue;
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bits, c.bits);
    // Rows with 0 have a rate that is not a whole number, as in odd.aiff, which is checked after
    // the loop, or one the table leaves open.
    if (c.rate) {
      EXPECT_EQ(info.sampleRate, c.rate);
    }
    EXPECT_EQ(info.sampleFrames, c.frames);
    if (c.kind == 5) {
      // The movie reader reports one sample frame, so the length is checked in seconds and in
      // video frames instead: two seconds at the fixture's 25 per second make 50. The margins
      // leave room for the padding that compressed formats add.
      EXPECT_NEAR(info.seconds, 2.0, 0.06);
      EXPECT_NEAR(info.videoFrames, 50u, 2u);
    }
  }
  // The rate's fraction stays in the low 16 bits.
  ZK_FSPEC s = FileAt("odd.aiff");
  MEDIA_AUDIO_INFO info{};
  ASSERT_EQ(SM_INFO(&s, &info), 0);
  EXPECT_EQ(info.sampleRate >> 16, 22254u);
  // 0.5454 of 65536 is 35743.3, cut to 35743.
  EXPECT_EQ(info.sampleRate & 0xFFFF, u32(0.5454 * 65536));
  // The form header takes 12 bytes, COMM 8 + 18, ANNO 8 + 3 and one pad byte, and SSND 8 + 8, so
  // the samples start at byte 66. A reader that missed the pad byte would look for SSND one byte
  // early.
  EXPECT_EQ(info.dataOffset, 12u + 26 + 12 + 16);  // FORM, COMM, ANNO and its pad, SSND's fields
  // Two channels of two bytes each.
  EXPECT_EQ(info.bytesPerFrame, 4u);
  // Without a loop of its own, the file's loop end is its length in frames.
  EXPECT_EQ(info.loopEnd, 100u);
}

TEST_F(SmInfoTest, MissingFileAndFilter) {
  ZK_FSPEC s = FileAt("writer.py");
  std::memcpy(s.name, "\x07none.wav", 9);
  MEDIA_AUDIO_INFO info{};
  EXPECT_EQ(SM_INFO(&s, &info), -1);
  struct {
    OSTYPE type;
    u8 refused;
  } rows[] = {{FOURCC("AIFF"), 0}, {FOURCC("M4A "), 0}, {FOURCC("m4a "), 0}, {FOURCC("mp3 "), 0},
              {FOURCC("PLAY"), 0}, {FOURCC("TEXT"), 1}, {FOURCC("JPEG"), 1}};
  // The same spec goes with every type, so the type alone makes the difference between the rows.
  // 'M4A ' has to pass in both spellings.
  for (const auto& r : rows) EXPECT_EQ(SM_SFGET_FILEFILTER(&s, r.type), r.refused) << std::hex << r.type;
}

// Sound Designer II keeps its numbers in 'STR ' resources, 'snd ' files
// their header in a 'snd ' resource; both reach us as sidecars.
TEST_F(SmInfoTest, ResourceForkReadersReadBigEndianResources) {
  // The '.sd' rows hold bare samples in the file itself, so the frame count comes from its size:
  // 4000 bytes at two channels of two bytes are 1000 frames. The rate is text and may use a comma:
  // '22050,5' sets the fraction to 0x8000, one half. In the '.sfil' rows the file is empty and
  // everything, samples included, lies in the resource.
  struct {
    const char* file;
    std::string make;
    u16 kind, channels, bits;
    u32 rate, frames, loopStart, loopEnd, dataOffset;
    u16 baseNote;
  } cases[] = {
      {"a.sd",
       "open('a.sd','wb').write(bytes(4000))\n"
       "sidecar('._a.sd', rsrc_fork([(b'STR ', 1000, pstr('2')), (b'STR ', 1001, pstr('44100.000')),"
       " (b'STR ', 1002, pstr('2'))]))",
       4, 2, 16, 44100u << 16, 1000, 0, 1000, 0, 60},
      {"b.sd",
       "open('b.sd','wb').write(bytes(3000))\n"
       "sidecar('._b.sd', rsrc_fork([(b'STR ', 1000, pstr('1')), (b'STR ', 1001, pstr('22050,5')),"
       " (b'STR ', 1002, pstr('1'))]))",
       4, 1, 8, (22050u << 16) | 0x8000, 3000, 0, 3000, 0, 60},
      {"std.sfil",
       "open('std.sfil','wb').close()\n"
       "sidecar('._std.sfil', rsrc_fork([(b'snd ', 128, snd_std(0x56EE8BA3, 300, 62, bytes(300), (5, 250)))]))",
       2, 1, 8, 0x56EE8BA3, 300, 5, 250, 20 + 22, 62},
      {"ext.sfil",
       "open('ext.sfil','wb').close()\n"
       "sidecar('._ext.sfil', rsrc_fork([(b'snd ', 1, snd_ext(44100 << 16, 2, 200, 16, bytes(800)))]))",
       2, 2, 16, 44100u << 16, 200, 10, 20, 14 + 64, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Py(c.make);
    ZK_FSPEC s = FileAt(c.file);
    MEDIA_AUDIO_INFO info{};
    // Fatal, because after a failed read the comparisons below would only add noise; it also ends
    // the remaining cases.
    ASSERT_EQ(SM_INFO(&s, &info), 0);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bits, c.bits);
    EXPECT_EQ(info.sampleRate, c.rate);
    EXPECT_EQ(info.sampleFrames, c.frames);
    // Files that carry no loop get one from 0 to their last frame; the 'snd ' rows must give back
    // the loop written in their header.
    EXPECT_EQ(info.loopStart, c.loopStart);
    EXPECT_EQ(info.loopEnd, c.loopEnd);
    // For the 'snd ' rows this counts from the start of the resource: 20 bytes of commands and a
    // header of 22, or 14 bytes and an extended header of 64.
    EXPECT_EQ(info.dataOffset, c.dataOffset);
    // 60 is expected where the file names no note; std.sfil stores 62 to show that the header's
    // own value is used.
    EXPECT_EQ(info.baseNote, c.baseNote);
  }
  // Without a sidecar, or with a string missing.
  Py("open('c.sd','wb').write(bytes(10))\nopen('d.sfil','wb').close()\n"
     "open('e.sd','wb').write(bytes(10))\n"
     "sidecar('._e.sd', rsrc_fork([(b'STR ', 1000, pstr('2')), (b'STR ', 1002, pstr('2'))]))\n"
     "open('z.sd','wb').write(bytes(10))\n"
     "sidecar('._z.sd', rsrc_fork([(b'STR ', 1000, pstr('0')), (b'STR ', 1001, pstr('8000')),"
     " (b'STR ', 1002, pstr('2'))]))");
  struct {
    const char* file;
    i16 result;
  } bad[] = {{"c.sd", -193}, {"d.sfil", 5}, {"e.sd", -192}, {"z.sd", -1}};
  // c.sd and d.sfil have no sidecar at all, e.sd lacks the rate string 1001, and z.sd has all
  // three strings but a zero in 1000, which would leave no frame size to divide the file by.
  for (const auto& b : bad) {
    ZK_FSPEC s = FileAt(b.file);
    MEDIA_AUDIO_INFO info{};
    EXPECT_EQ(SM_INFO(&s, &info), b.result) << b.file;
  }
}

TEST_F(SmInfoTest, DamagedSoundResourcesAreRefused) {
  // Format 2 with a single sound command whose last four bytes place the header at offset 14,
  // which is exactly where these bytes end. The edits below build on each other: a byte stays
  // changed until it is set again.
  const u8 good[] = {0, 2, 0, 0, 0, 1, 0x80, 0x51, 0, 0, 0, 0, 0, 14};
  std::vector<u8> r(good, good + sizeof good);
  MEDIA_AUDIO_INFO info{};
  EXPECT_FALSE(SM_SND_snd2INFO(r.data(), u32(r.size()), &info, nullptr));  // the header is missing
  // Room for a standard header, filled with zeros. Its encoding byte follows five 4-byte fields,
  // which puts it at 14 + 20.
  r.resize(14 + 22);
  r[14 + 20] = 254;  // a compressed header
  EXPECT_FALSE(SM_SND_snd2INFO(r.data(), u32(r.size()), &info, nullptr));
  // An extended header needs 64 bytes and only 22 are there.
  r[14 + 20] = 255;  // an extended header cut short
  EXPECT_FALSE(SM_SND_snd2INFO(r.data(), u32(r.size()), &info, nullptr));
  r[1] = 7;  // no such format
  EXPECT_FALSE(SM_SND_snd2INFO(r.data(), u32(r.size()), &info, nullptr));
  // The format is made valid again, so that the next check gets as far as the offset.
  r[1] = 2;
  // The offset becomes 240 in a resource of 36 bytes.
  r[13] = 0xF0;  // the header lies past the end
  EXPECT_FALSE(SM_SND_snd2INFO(r.data(), u32(r.size()), &info, nullptr));
}

}  // namespace
}  // namespace smtest
