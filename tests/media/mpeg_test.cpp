// MPEG stream files: program streams and DVD video objects made by ffmpeg
// open and close through the layer without a format; their first pack and
// system headers, and headers built here, go through the parsers.
#include <gtest/gtest.h>

#include "media/mpeg/mpeg.h"
#include "movie_support.h"

namespace {

using namespace zkmedia;

// Message 3's data, with the object kept past the hook as a play buffer does.
struct Kept {
  // Holds a reference taken by Keeper, unless the message came without an object. The data pointer
  // is used after the hook has returned, so it is good only while this reference is held.
  MEM_OBJ* object;
  const u8* data;
  u32 count;
  i32 status;
};
// Each entry owns its reference: release the object before clearing the list, or the reference is
// lost.
std::vector<Kept> gKept;
std::vector<u32> gMessages;

u32 Keeper(DFF_FILE*, u32 message, uintptr_t p2, u32 p3, u32, uintptr_t, i32 status, MEM_OBJ* object, u32,
           const MEDIA_FRAME_METADATA*, u32) {
  gMessages.push_back(message);
  if (message == DFF_MSG_READ_DONE) {
    // The reference must be taken inside the hook, since the layer drops its own afterwards.
    if (object) MEM_OBJ_RETAIN(object);
    gKept.push_back({object, reinterpret_cast<const u8*>(p2), p3, status});
  }
  return 1;
}

class MpegTest : public DffTest {
 protected:
  void SetUp() override {
    DffTest::SetUp();
    gKept.clear();
    gMessages.clear();
  }
  void TearDown() override {
    // A test may have released an object already, so this loop relies on the release clearing the
    // pointer whose address it gets.
    for (Kept& k : gKept) MEM_OBJ_RELEASE(&k.object);
    gKept.clear();
    DffTest::TearDown();
  }
};

// The first header with this start code: its bytes from the start code on.
std::string Header(const std::string& file, u8 code) {
  // The length 3 is needed because the start code begins with zero bytes, which would otherwise
  // end the string at once.
  const size_t at = file.find(std::string("\0\0\1", 3) + char(code));
  if (at == std::string::npos) return {};
  // A system header gives the length of what follows its first 6 bytes in bytes 4 and 5, high byte
  // first. The casts to u8 keep bytes from 0x80 up from turning negative.
  if (code == 0xBB) return file.substr(at, 6 + ((u8(file[at + 4]) << 8) | u8(file[at + 5])));
  // The top bits 01 after the start code mean MPEG-2: 14 bytes, and the low three bits of the last
  // one count the stuffing bytes that follow. An MPEG-1 pack is a plain 12 bytes.
  if ((u8(file[at + 4]) >> 6) == 1) return file.substr(at, 14 + (u8(file[at + 13]) & 7));  // MPEG-2
  return file.substr(at, 12);
}

TEST_F(MpegTest, ProgramStreamsOpenWithoutAFormatAndTheirHeadersParse) {
  struct Case {
    const char* name;
    const char* args;
    u32 packFlag;
    u32 muxRate;  // bytes per second; 0: not read
  };
  // ffmpeg takes the mux rate in bits per second and the parser gives bytes, so 2000000 becomes
  // 250000.
  const Case cases[] = {
      {"ps.mpg",
       "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=r=44100 -t 1 -c:v mpeg1video -c:a mp2 -f mpeg "
       "-muxrate 2000000",
       MPEG_HDR_MPEG1, 2000000 / 8},
      {"dvd.vob",
       "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=r=48000 -t 1 -c:v mpeg2video -c:a mp2 -f vob",
       MPEG_HDR_MPEG2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gKept.clear();
    gMessages.clear();
    ASSERT_TRUE(Ffmpeg(c.args, Path(c.name)));
    const std::string bytes = FileBytes(Path(c.name));
    ZK_FSPEC s = Location(c.name);
    _DEF_DATADESCRIPTION_ d{};
    EXPECT_EQ(DFF_DESCRIBE(&s, 0, &d), 0);
    EXPECT_EQ(d.kind, DEF_KIND_MUXED);
    // The file is known as a muxed one, but opening it names no format.
    EXPECT_EQ(d.format, 0u);

    // An open with an owner: the first 100000 bytes arrive in a read-pool
    // object that outlives the hook, then opened; closing is clean.
    DFF_FILE* f = DFF_OPEN(&s, DFF_OPEN_SYNC, Keeper, 0);
    ASSERT_NE(f, nullptr);
    // The order matters as well as the set: the first data arrives before the file is reported as
    // opened.
    EXPECT_EQ(gMessages, (std::vector<u32>{DFF_MSG_ABOUT_TO_OPEN, DFF_MSG_READ_DONE, DFF_MSG_OPENED}));
    ASSERT_EQ(gKept.size(), 1u);
    ASSERT_NE(gKept[0].object, nullptr);
    EXPECT_EQ(gKept[0].status, 0);
    // A file shorter than 100000 bytes is handed over whole, so the smaller number is expected.
    ASSERT_EQ(gKept[0].count, std::min<size_t>(bytes.size(), 100000));
    EXPECT_EQ(std::memcmp(gKept[0].data, bytes.data(), gKept[0].count), 0);
    EXPECT_EQ(MPEG_DEMUX_COUNT(), 0u);
    // No largest sample is known, so there is nothing to read.
    EXPECT_EQ(DFF_READ_SAMPLES(f, 0, 1, 0, 0, 0, 0), 0);
    // Give the object back before closing. One still held would keep the read pool in use, and the
    // check after the close expects no log line about that.
    MEM_OBJ_RELEASE(&gKept[0].object);
    ASSERT_EQ(DFF_CLOSE(&f, 0), 1);
    // The call only starts the close; its message arrives while the test pumps.
    ASSERT_TRUE(PumpUntil([] { return !gMessages.empty() && gMessages.back() == DFF_MSG_CLOSED; }));
    EXPECT_TRUE(LinesWith("Close Readpool Not Freed").empty());

    // One info goes through both parsers, because each adds its own found flag and the check below
    // wants the two together.
    MPEG_STREAM_INFO info{};
    const std::string pack = Header(bytes, 0xBA), system = Header(bytes, 0xBB);
    ASSERT_FALSE(pack.empty());
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(_MPEG_PARSE_PES_HEADER(&info, reinterpret_cast<const u8*>(pack.data()), u32(pack.size())), 1);
    EXPECT_EQ(_MPEG_PARSE_SYSTEM_HEADER(&info, reinterpret_cast<const u8*>(system.data()), u32(system.size())), 1);
    EXPECT_EQ(info.headerFlags & (MPEG_HDR_MPEG1 | MPEG_HDR_MPEG2), c.packFlag);
    EXPECT_EQ(info.foundFlags, u32(MPEG_FOUND_PACK | MPEG_FOUND_SYSTEM));
    if (c.muxRate) {
      EXPECT_EQ(info.muxRate, c.muxRate);
    }
    // The audio and video flags and the stream ids come from the system header's entries; a pack
    // header lists no streams.
    EXPECT_TRUE(info.headerFlags & MPEG_HDR_AUDIO);
    EXPECT_TRUE(info.headerFlags & MPEG_HDR_VIDEO);
    EXPECT_EQ(info.videoStreamId, 0xE0);
    EXPECT_EQ(info.audioStreamId, 0xC0);
  }
}

TEST_F(MpegTest, ByteRangeReadsLandInObjectsThatOutliveTheHook) {
  std::string bytes(10000, '\0');
  // The pattern repeats after 256 bytes, and 1000 is no multiple of that, so a read that starts
  // one sample early or late doesn't match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 + 7);
  dir_.Write("es.mpv", bytes);
  ZK_FSPEC s = Location("es.mpv");
  DFF_FILE* f = DFF_OPEN(&s, DFF_OPEN_SYNC, Keeper, 0);
  ASSERT_NE(f, nullptr);
  // Drop what the open delivered, so that the first entry kept afterwards belongs to the read
  // under test.
  for (Kept& k : gKept) MEM_OBJ_RELEASE(&k.object);
  gKept.clear();
  _DEF_DATADESCRIPTION_ d{};
  ASSERT_EQ(DFF_GET_PROPERTY(f, FOURCC("DESC"), &d), 1);
  // Reads are counted in samples of this size, and without it they are refused. Samples 2 to 4 are
  // then bytes 2000 to 4999.
  d.maxSampleSize = 1000;
  ASSERT_EQ(DFF_SET_PROPERTY(f, FOURCC("DESC"), &d), 1);
  ASSERT_EQ(DFF_READ_SAMPLES(f, 2, 3, 0, 0, 0, 0), 1);
  ASSERT_TRUE(PumpUntil([] { return !gKept.empty(); }));
  Pass();  // the layer has released its reference
  ASSERT_NE(gKept[0].object, nullptr);
  // Only the reference taken by Keeper is left.
  EXPECT_EQ(MEM_OBJ_RETAIN_COUNT(gKept[0].object), 1u);
  ASSERT_EQ(gKept[0].count, 3000u);
  EXPECT_EQ(std::memcmp(gKept[0].data, bytes.data() + 2000, 3000), 0);
  MEM_OBJ_RELEASE(&gKept[0].object);
  // A range of more than 4 GiB is refused, not cut.
  EXPECT_EQ(DFF_READ_SAMPLES(f, 0, 0x500000, 0, 0, 0, 0), 0);
  ASSERT_EQ(DFF_CLOSE(&f, 0), 1);
  ASSERT_TRUE(PumpUntil([] { return gMessages.back() == DFF_MSG_CLOSED; }));
}

TEST(MpegBits, TheBitReaderReadsMostSignificantFirst) {
  const u8 data[] = {0x00, 0x00, 0x01, 0xBA, 0x21, 0xF0, 0x0F, 0x80};
  struct Case {
    std::vector<u32> counts;  // read one after the other from the reset cursor
    std::vector<u32> values;
    u32 byte, bit;            // the cursor after them
  };
  // The bit number counts down from 7. The bytes 0x21 0xF0 are 0010 0001 1111 0000: 3 bits give
  // 001, the next 10 give 0000111110 or 0x3E, and the 13 bits used leave the cursor at byte 5, bit
  // 2.
  const Case cases[] = {
      {{4}, {2}, 4, 3},
      {{4, 4}, {2, 1}, 5, 7},
      {{1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 0, 0, 0, 0, 1}, 5, 7},
      {{8, 8}, {0x21, 0xF0}, 6, 7},
      {{3, 10}, {1, 0x03E}, 5, 2},
      {{32}, {0x21F00F80}, 8, 7},
      {{24, 16}, {0x21F00F, 0x8000}, 9, 7},  // bits past the end read as 0
  };
  for (const Case& c : cases) {
    u32 byte = 99, bit = 99;
    // A call without data only sets the cursor, here to the first bit after the 4-byte start code.
    // The 99s show that it really writes both values.
    EXPECT_EQ(_MPEG_GET_BITS(4, nullptr, 0, &byte, &bit), 0u);
    EXPECT_EQ(byte, 4u);
    EXPECT_EQ(bit, 7u);
    std::vector<u32> got;
    for (u32 n : c.counts) got.push_back(_MPEG_GET_BITS(n, data, sizeof data, &byte, &bit));
    EXPECT_EQ(got, c.values);
    EXPECT_EQ(byte, c.byte);
    EXPECT_EQ(bit, c.bit);
  }
}

// An MPEG-1 pack header: '0010', the clock in 3 + 15 + 15 bits between
// markers, a marker, the 22-bit mux rate, a marker.
std::string Mpeg1Pack(u64 scr, u32 mux, bool markers = true) {
  const u64 m = markers ? 1 : 0;
  // The fields add up to 4 + 3 + 1 + 15 + 1 + 15 + 1 + 1 + 22 + 1 = 64 bits, so they fill one u64
  // exactly. The mux rate isn't masked and must stay below 2^22, or it would spill into the clock.
  u64 bits = 0x2;
  bits = bits << 3 | (scr >> 30 & 7);
  bits = bits << 1 | m;
  bits = bits << 15 | (scr >> 15 & 0x7FFF);
  bits = bits << 1 | 1;
  bits = bits << 15 | (scr & 0x7FFF);
  bits = bits << 1 | 1;
  bits = bits << 1 | 1;
  bits = bits << 22 | mux;
  bits = bits << 1 | 1;
  std::string s("\0\0\1\xBA", 4);
  PutBe64(s, bits);
  return s;
}

TEST_F(MpegTest, HeadersTooShortOrWithoutMarkersAnswer0) {
  // The clock value needs all 33 bits, so losing the top one would show. The rate is in units of
  // 50 bytes per second: 5000 gives 250000.
  const std::string good = Mpeg1Pack(0x123456789ull, 5000);
  std::string sys("\0\0\1\xBB", 4);
  PutBe16(sys, 12);  // the fixed 6 bytes and two entries
  sys += std::string("\x80\x00\x01\x04\xE1\xFF", 6);  // rate bound 0 with markers, audio 1, video 1
  sys += std::string("\xC0\xE0\x20\xE0\xE0\x2E", 6);
  struct Case {
    const char* what;
    bool system;
    std::string bytes;
    u8 answer;
    u32 found;
    bool sizeError;
  };
  // The size line is logged when an MPEG-1 pack isn't 12 bytes long, but that alone doesn't refuse
  // it: 13 bytes still answer 1, while 11 answer 0. With the start code alone no kind can be told,
  // so nothing is logged.
  const Case cases[] = {
      {"MPEG-1 pack", false, good, 1, MPEG_FOUND_PACK, false},
      {"MPEG-1 pack with a stuffing byte", false, good + "\xFF", 1, MPEG_FOUND_PACK, true},
      {"MPEG-1 pack cut short", false, good.substr(0, 11), 0, 0, true},
      {"MPEG-1 pack without its first marker", false, Mpeg1Pack(0, 5000, false), 0, 0, false},
      {"start code alone", false, good.substr(0, 4), 0, 0, false},
      {"MPEG-2 pack with a late clock", false, std::string("\0\0\1\xBA\x7C", 5) + std::string(9, '\0'), 1,
       MPEG_FOUND_PACK, false},
      {"another pack kind", false, std::string("\0\0\1\xBA\xF0", 5), 1, 0, false},
      {"system header", true, sys, 1, MPEG_FOUND_SYSTEM, false},
      {"system header, last entry cut", true, sys.substr(0, sys.size() - 1), 1, MPEG_FOUND_SYSTEM, false},
      {"system header without its fixed fields", true, sys.substr(0, 11), 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zkcore::Drain();
    zkcore::gLines.clear();
    MPEG_STREAM_INFO info{};
    const u8* p = reinterpret_cast<const u8*>(c.bytes.data());
    const u32 n = u32(c.bytes.size());
    EXPECT_EQ(c.system ? _MPEG_PARSE_SYSTEM_HEADER(&info, p, n) : _MPEG_PARSE_PES_HEADER(&info, p, n), c.answer);
    EXPECT_EQ(info.foundFlags, c.found);
    EXPECT_EQ(LinesWith("[MPEG] MPEG1 PES Incorrect Size").size(), c.sizeError ? 1u : 0u);
    // The MPEG-2 row also sets the pack flag but has another clock, so only MPEG-1 packs are
    // compared here.
    if (c.found == MPEG_FOUND_PACK && (info.headerFlags & MPEG_HDR_MPEG1)) {
      EXPECT_EQ(info.scr, 0x123456789ull);
      EXPECT_EQ(info.muxRate, 250000u);
    }
    if (c.found == MPEG_FOUND_SYSTEM) {
      EXPECT_EQ(info.audioStreamId, 0xC0);
      // The video entry is the last one. With its third byte gone it is dropped, its id stays 0,
      // and the audio entry before it still counts.
      EXPECT_EQ(info.videoStreamId, c.bytes.size() == sys.size() ? 0xE0 : 0);
    }
  }
}

std::vector<u32> gDemuxMessages;
void DemuxProc(MPEG_DEMUX*, u32 message, u8, uintptr_t, uintptr_t, uintptr_t, u32 user) {
  // One number holds both parts: message 1 for user 2 becomes 102, while message 0 leaves just the
  // user.
  gDemuxMessages.push_back(message * 100 + user);
}

TEST(MpegDemux, NewSendsResetAndKillSendsEnd) {
  gDemuxMessages.clear();
  // Without a callback no demuxer is made, and the count of 2 further down shows that none was
  // added.
  EXPECT_EQ(MPEG_DEMUX_NEW(nullptr, 0, 0), nullptr);
  MPEG_DEMUX* a = MPEG_DEMUX_NEW(DemuxProc, 1, 0x10);
  MPEG_DEMUX* b = MPEG_DEMUX_NEW(DemuxProc, 2, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->flags, 0x10u);
  EXPECT_EQ(a->state, 0u);
  EXPECT_EQ(MPEG_DEMUX_COUNT(), 2u);
  MPEG_DEMUX_KILL(a);
  MPEG_DEMUX_KILL(b);
  EXPECT_EQ(MPEG_DEMUX_COUNT(), 0u);
  // The first message is already sent while the demuxer is being made, so 1 and 2 come before
  // either kill.
  EXPECT_EQ(gDemuxMessages, (std::vector<u32>{1, 2, 101, 102}));
}

}  // namespace
