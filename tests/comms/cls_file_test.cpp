// File transfer between two pipes on a socket pair, real files in a
// temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "cls_support.h"
#include "support/tempdir.h"

using namespace clstest;

namespace {

// One reference serves the data callback and the packet hook, so the
// transfer record is also the pipes' owner.
struct Transfer : Owner {
  // Where Hook() sends an accepted file; it has to exist before the transfer starts.
  std::string targetFolder;
  // The owner's two decisions: accept is asked when a file is offered, keep once it has arrived.
  u8 accept = 1;
  u8 keep = 1;
  std::vector<u16> hookMessages;
  std::string offeredName;
  std::string extra;
  u32 type = 0;
};

// Answers for both ends of a transfer and logs each message it gets. For an offer, 1 takes the
// file and 0 declines it; for an arrival, 1 keeps it and 0 has it removed. Other messages, such as
// the sender's CLS_FILE_SENT, get 0.
u8 Hook(void* ref, u16 message, ZK_FSPEC* spec, u32 type, u32 extraSize, CLS_PIPE*, u32, void* extra) {
  Transfer* t = static_cast<Transfer*>(ref);
  t->hookMessages.push_back(message);
  if (message == CLS_FILE_OFFERED) {
    t->offeredName.assign(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
    t->extra.assign(static_cast<const char*>(extra), extraSize);
    t->type = type;
    // The offer comes with volume -1 and folder 0, so until the owner fills in the record it names
    // a file but no place.
    const u32 folderId = spec->parID;
    const i16 volume = spec->vRefNum;
    EXPECT_EQ(volume, -1);
    EXPECT_EQ(folderId, 0u);
    if (!t->accept) return 0;
    // The owner chooses the folder; the sent name is kept.
    ZK_FSPEC folder;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX((t->targetFolder + "/" + t->offeredName).c_str(), &folder));
    *spec = folder;
    // The place goes back through spec, which was overwritten above; the 1 alone would not say
    // where to write.
    return 1;
  }
  if (message == CLS_FILE_ARRIVED) return t->keep;
  return 0;
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The fixed seed gives the same bytes in each run, so a failure can be repeated.
std::string RandomText(size_t n) {
  std::mt19937 rng(5);
  std::string s(n, 0);
  for (auto& c : s) c = char(rng());
  return s;
}

// Sends each content through the pair and compares the file that arrives, with an ordinary message
// put in while the file is still queued.
TEST(ClsFile, TransfersOfOneAndOfManyPackets) {
  struct Case {
    const char* what;
    std::string content;
    u32 fileFlags;  // file compression and scrambling of the sending pipe
  } cases[] = {
      {"empty file: the request alone", "", 0},
      {"one data packet", "small file", 0},
      {"many packets", RandomText(50000), 0},
      {"many packets, run-length and scrambled", std::string(40000, 'z'), (1u << 9) | CLS_PIPE_F_FILE_SCRAMBLE},
  };
  for (const Case& c : cases) {
    zktest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "in");
    const std::string src = dir.Write("out/clip list.txt", c.content).string();
    Transfer t;
    t.targetFolder = (dir.path() / "in").string();
    SocketPipes s;
    ASSERT_TRUE(s.a && s.b);
    // Both ends report to one record, so a single list shows the arrival as well as the end of
    // sending.
    s.hookA = s.hookB = Hook;
    s.hookRef = &t;
    s.a->flags |= c.fileFlags;
    ZK_FSPEC spec;
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(src.c_str(), &spec));
    ASSERT_EQ(CLS_PAD_SND_FILE(s.a, &spec, FOURCC("FILE"), "extra", 5), 1) << c.what;
    const u32 count = s.a->outQueue.front()->h.count;
    // One packet for the request plus the data in pieces of 8148 bytes, rounded up: an empty file
    // gives 1, the 10 bytes of "small file" give 2 and 50000 bytes give 1 + 7 = 8.
    EXPECT_EQ(count, 1 + (c.content.size() + 8147) / 8148) << c.what;
    // A message sent meanwhile goes out between the file's packets.
    const std::string note = "between";
    CLS_PAD_MAKE(&s.a->outQueue, s.a, note.data(), u32(note.size()), FOURCC("note"), 8192, 0);
    // Waits for both messages, as the two ends need not finish in the same step.
    ASSERT_TRUE(s.Pump([&] {
      return std::count(t.hookMessages.begin(), t.hookMessages.end(), CLS_FILE_ARRIVED) &&
             std::count(t.hookMessages.begin(), t.hookMessages.end(), CLS_FILE_SENT);
    })) << c.what;
    EXPECT_EQ(t.offeredName, "clip list.txt");
    EXPECT_EQ(t.extra, "extra");
    EXPECT_EQ(t.type, FOURCC("FILE"));
    EXPECT_EQ(Slurp(t.targetFolder + "/clip list.txt"), c.content) << c.what;
    ASSERT_TRUE(s.Pump([&] { return t.messages.size() == 1; })) << c.what;
    // The note is the one message the owner received, so the file packets were not delivered as
    // messages.
    EXPECT_EQ(t.messages[0].text(), note);
  }
}

// The first pass accepts the file and discards it on arrival, the second declines the offer. The
// sender is told CLS_FILE_SENT in both, and no file may remain.
TEST(ClsFile, OwnerDeclinesOrDiscards) {
  for (int declines = 0; declines < 2; ++declines) {
    zktest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "in");
    const std::string src = dir.Write("out/f.bin", RandomText(20000)).string();
    Transfer t;
    t.targetFolder = (dir.path() / "in").string();
    t.accept = declines ? 0 : 1;
    t.keep = 0;
    SocketPipes s;
    ASSERT_TRUE(s.a && s.b);
    s.hookA = s.hookB = Hook;
    s.hookRef = &t;
    ZK_FSPEC spec;
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(src.c_str(), &spec));
    ASSERT_EQ(CLS_PAD_SND_FILE(s.a, &spec, FOURCC("FILE"), nullptr, 0), 1);
    ASSERT_TRUE(s.Pump([&] { return std::count(t.hookMessages.begin(), t.hookMessages.end(), CLS_FILE_SENT) > 0; }));
    // A few more steps, so that a late arrival would show in the counts.
    s.Pump(5);
    EXPECT_FALSE(std::filesystem::exists(t.targetFolder + "/f.bin")) << declines;
    EXPECT_EQ(std::count(t.hookMessages.begin(), t.hookMessages.end(), CLS_FILE_ARRIVED), declines ? 0 : 1);
  }
}

TEST(ClsFile, MissingSourceAndHostileNames) {
  zktest::TempDir dir;
  Transfer t;
  t.targetFolder = dir.str();
  // Only one end is a pipe here; the test writes packets to the other by hand.
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  ZK_FSPEC spec;
  // Making the record works for a file that does not exist; it is the send that has to refuse it.
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX((dir.str() + "/absent").c_str(), &spec));
  EXPECT_EQ(CLS_PAD_SND_FILE(s.a, &spec, FOURCC("FILE"), nullptr, 0), 0);

  // A request naming "../escape" with a name length beyond its slot.
  CLS_FILE_DESC d{};
  // The size travels with its high byte first and matches the four bytes of "data" in the second
  // packet.
  d.dataSize = __builtin_bswap32(4);
  const std::string name = "../escape";
  // The length byte claims 200 characters though 9 are filled in. The receiver has to cut it to 35
  // before it uses the name.
  d.name[0] = 200;
  std::memcpy(d.name + 1, name.data(), name.size());
  std::vector<u8> payload(reinterpret_cast<u8*>(&d), reinterpret_cast<u8*>(&d) + sizeof d);
  s.hookA = Hook;
  s.hookRef = &t;
  WriteAll(s.raw, Wire(FOURCC("FILE"), CLS_PF_FILE_DATA, payload, 320, 2, 1));
  WriteAll(s.raw, Wire(FOURCC("FILE"), CLS_PF_FILE_DATA, Bytes("data"), 320, 2, 2));
  s.Pump(5);
  ASSERT_EQ(t.offeredName.size(), 35u);
  EXPECT_EQ(t.offeredName.find('/'), std::string::npos);
  // One level above the target folder is where "../escape" would land if the path were followed.
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape"));
}

}  // namespace
