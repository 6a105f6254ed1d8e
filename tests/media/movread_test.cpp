// The atom reader: its events over movies made by ffmpeg and over atom
// sequences built here, with TestParser and with a callback that reads on.
#include <gtest/gtest.h>

#include "media/qt/qt.h"
#include "movie_support.h"

namespace {

using namespace zkmedia;

// Turns the events of the atom reader into lines of text and compares them with the lines a given
// sequence of atoms should cause. The reader calls Record for each event; Record notes it in the
// global gSeen and answers through TestParser or with a plain 0. The tests start a read and pump
// until the close event sets the closed flag. Because that state is global, it has to be reset
// before each new read.
struct Seen {
  std::vector<std::string> events;  // "16", "19 moov 8", "18 moov", "17"
  std::string body;                 // the last body handed over
  bool closed = false;
  u32 found = 0;
};
Seen gSeen;
u32 gAnswerWith = 0;  // 0: TestParser; 1: never read a body

// The atom's type is read before the event is looked at, so the reader must pass an atom with
// opening and closing too.
u32 Record(ZK_QT_MOVREADER* r, u32 event, i32 code, ZK_QT_MOVREADER_ATOM* atom, u32 found, u32 user) {
  std::string type;
  for (int s = 24; s >= 0; s -= 8) type += char(atom->type >> s);
  if (event == ZK_QT_MOVREADER_OPENED) gSeen.events.push_back(code ? "16 failed" : "16");
  if (event == ZK_QT_MOVREADER_ATOM_FOUND) gSeen.events.push_back("19 " + type + " " + std::to_string(atom->bodySize));
  if (event == ZK_QT_MOVREADER_BODY) {
    gSeen.events.push_back("18 " + type);
    // Copied, so that a test can compare the body after the reader has closed.
    gSeen.body.assign(static_cast<const char*>(atom->body), atom->bodySize);
  }
  if (event == ZK_QT_MOVREADER_CLOSED) {
    gSeen.events.push_back("17");
    gSeen.closed = true;
  }
  gSeen.found = found;
  // The answer steers the walk. TestParser has the 'moov' body read, and the walk closes after it;
  // 0 goes on into the container, so 'mvhd' is found next.
  return gAnswerWith == 0 ? TestParser(r, event, code, atom, found, user) : 0;
}

class MovReadTest : public DffTest {
 protected:
  void SetUp() override {
    DffTest::SetUp();
    gSeen = Seen{};
    gAnswerWith = 0;
  }
  void Read(const std::string& name) {
    ZK_FSPEC s = Location(name);
    // A failed assertion here leaves only this helper, not the test that called it. The 7 comes
    // back as the reader's word.
    ASSERT_NE(ZK_QT_MOV_READ(&s, 7, Record, 0), nullptr);
    ASSERT_TRUE(PumpUntil([] { return gSeen.closed; }));
  }
};

// A 32-bit size of 1 says that the real size follows the type in 64 bits. The given size counts
// the 16 header bytes, so 24 means a body of 8; it is written unchecked so that tests can give
// impossible sizes.
std::string Extended(const std::string& type, u64 size) {
  std::string s = Be32Bytes(1) + type;
  PutBe64(s, size);
  return s;
}

TEST_F(MovReadTest, TestParserReadsExactlyTheMovieAtom) {
  const std::string path = Path("dv.mov");
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 3 -c:v dvvideo -pix_fmt yuv420p", path));
  const std::string bytes = FileBytes(path);
  std::vector<Atom> top = ParseAtoms(bytes, 0, bytes.size());
  std::vector<std::string> want{"16"};
  std::string moovBody;
  for (const Atom& a : top) {
    // A container keeps no body of its own in the small tree, so its size is that of its children
    // written out again.
    const u64 body = a.container ? Write(a.kids).size() : a.body.size();
    want.push_back("19 " + a.type + " " + std::to_string(body));
    if (a.type == "moov") {
      moovBody = Write(a.kids);
      // TestParser ends the walk at the movie atom, so atoms after it must not be expected.
      break;
    }
  }
  want.push_back("18 moov");
  want.push_back("17");
  Read("dv.mov");
  EXPECT_EQ(gSeen.events, want);
  EXPECT_EQ(gSeen.body, moovBody);
  EXPECT_EQ(gSeen.found & ZK_QT_MOVREADER_FOUND_MDAT, ZK_QT_MOVREADER_FOUND_MDAT);
}

TEST_F(MovReadTest, AtomSequencesGiveTheirEvents) {
  const std::string mvhd = Atom32("mvhd", std::string(100, '\0'));
  const std::string moov = Atom32("moov", mvhd);
  struct Case {
    const char* what;
    std::string bytes;
    u32 answerWith;
    std::vector<std::string> events;
    const char* line;  // logged once, or null
  };
  // The huge body sizes are the atom size less its header, wrapped around zero. In 32 bits, 0 - 8
  // gives 4294967288 and 4 - 8 gives 4294967292; in 64 bits, 15 - 16 gives 18446744073709551615.
  const Case cases[] = {
      {"empty file", "", 0, {"16", "17"}, nullptr},
      {"'wide' first is walked all the same", Atom32("wide", "") + moov, 0, {"16", "19 wide 0", "19 moov 108", "18 moov", "17"},
       "Parse Error (probably not a movie)"},
      {"size 1 with 24: an 8-byte body", Extended("skip", 24) + std::string(8, 'x') + moov, 0,
       {"16", "19 skip 8", "19 moov 108", "18 moov", "17"}, nullptr},
      {"containers are entered", Atom32("ftyp", "qt  ") + moov, 1,
       {"16", "19 ftyp 4", "19 moov 108", "19 mvhd 100", "17"}, nullptr},
      {"size 0 on a small file ends the walk", Atom32("ftyp", "qt  ") + Be32Bytes(0) + "free" + moov, 1,
       {"16", "19 ftyp 4", "19 free 4294967288", "17"}, nullptr},
      {"a 'moov' body that is not in the file is not read", Be32Bytes(4) + "moov" + mvhd, 0,
       {"16", "19 moov 4294967292", "17"}, nullptr},
      {"a huge extended size is not read", Extended("moov", ~u64(0)) + mvhd, 0, {"16", "19 moov 18446744073709551599", "17"},
       nullptr},
      {"an extended size below 16 wraps past the end", Extended("mdat", 15) + moov, 1,
       {"16", "19 mdat 18446744073709551615", "17"}, nullptr},
      // The file layer reports the cut read as an end-of-file error, which closes.
      {"a header cut short ends the walk", moov + std::string(3, '\0'), 1, {"16", "19 moov 108", "19 mvhd 100", "17"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drain before clearing, so that a log line still pending from the previous case isn't counted
    // for this one.
    zkcore::Drain();
    zkcore::gLines.clear();
    // A closed flag left over from the last case would end the wait in Read at once.
    gSeen = Seen{};
    gAnswerWith = c.answerWith;
    dir_.Write("a.mov", c.bytes);
    Read("a.mov");
    EXPECT_EQ(gSeen.events, c.events);
    if (c.line) {
      EXPECT_EQ(LinesWith(c.line).size(), 1u);
    }
  }
}

TEST_F(MovReadTest, AMissingFileOpensAndClosesAndALongNameIsCut) {
  Read("missing.mov");
  // A failed open is told through the event's code, not by a null reader, and the close event
  // still follows.
  EXPECT_EQ(gSeen.events, (std::vector<std::string>{"16 failed", "17"}));

  gSeen = Seen{};
  const std::string name(70, 'n');
  dir_.Write(name, "");
  ZK_FSPEC s = Location(name);
  // Started here and not through Read, because the test needs the reader itself.
  ZK_QT_MOVREADER* r = ZK_QT_MOV_READ(&s, 7, Record, 0);
  ASSERT_NE(r, nullptr);
  // The name is stored with its length in front, and 70 characters are cut to 63.
  EXPECT_EQ(r->name[0], 63);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->name + 1), 63), name.substr(0, 63));
  EXPECT_EQ(r->word, 7u);
  EXPECT_EQ(r->bufferSize, 1000u);
  ASSERT_TRUE(PumpUntil([] { return gSeen.closed; }));
}

}  // namespace
