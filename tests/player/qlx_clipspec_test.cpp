// Clip records and file locations, one into the other, over
// real files in a temporary folder; a clip's line of text; which files a
// player of the recording driver can play.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "core/fs/fs.h"
#include "core/objurl/objurl.h"
#include "core/time/time.h"
#include "player/qlx/qlx.h"
#include "qlx_support.h"
#include "support/tempdir.h"

namespace {

std::string P(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A track number needs both the file type 'trak' and a usable number at the start of the name. "05
// Song.aiff" gives 5 as 'trak' and 0 as 'AIFF', while 99 and "Ab" give 0 despite the type.
TEST(QlxClipSpec, FromAFileSpec) {
  zktest::TempDir dir;
  struct Case {
    const char* name;
    OSTYPE type;
    u8 track;  // 0 none
  } cases[] = {
      {"Promo.mov", FOURCC("MooV"), 0},
      {"05 Song.aiff", FOURCC("trak"), 5},
      {"7 Song.aiff", FOURCC("trak"), 7},
      {"99 Song.aiff", FOURCC("trak"), 0},
      {"Ab Song.aiff", FOURCC("trak"), 0},
      {"05 Song.aiff", FOURCC("AIFF"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "05 Song.aiff" occurs twice in the same folder, so the type set below replaces the one left
    // by the earlier case.
    auto path = dir.Write(c.name, "x");
    ZK_FSPEC file;
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(path.c_str(), &file));
    ZK_FINFO info{};
    info.type = c.type;
    ASSERT_TRUE(FT_SET_FINFO(&file, nullptr, nullptr, &info));
    CLIPSPEC clipSpec;
    // Filled with a pattern so that a field the conversion forgets shows up: an unwritten identity
    // would read 0xEEEEEEEE instead of 0.
    std::memset(&clipSpec, 0xEE, sizeof clipSpec);
    ASSERT_EQ(QLX_FSPEC_TO_CLIPSPEC(&file, &clipSpec), 1);
    EXPECT_EQ(P(clipSpec.name), c.name);
    // The selection flag accompanies a track only. File, URL and path are set for every file in
    // the table.
    u32 flags = QLX_CLIP_FILE | QLX_CLIP_URL | QLX_CLIP_PATH | (c.track ? u32(QLX_CLIP_SELECTION) : 0u);
    EXPECT_EQ(clipSpec.flags, flags);
    EXPECT_EQ(clipSpec.selection.track, c.track);
    EXPECT_EQ(clipSpec.selection.flags, c.track ? QLX_SEL_TRACK : 0u);
    EXPECT_EQ(clipSpec.identity, 0u);
    ZK_FSPEC back;
    // URL and path are turned back into a file separately, so each must be enough to find it
    // without the other.
    ASSERT_TRUE(ZK_FS_OBJ_OBJURL_TO_FSPEC(clipSpec.url, &back, ZK_OBJURL_MUST_EXIST, 1));
    EXPECT_TRUE(ZK_FS_OBJ_FSPEC_EQUAL(&back, &file));
    ZK_FSPEC byPath;
    ASSERT_TRUE(ZK_FS_OBJ_FSPEC_FROM_PATHNAME(&byPath, clipSpec.path));
    EXPECT_TRUE(ZK_FS_OBJ_FSPEC_EQUAL(&byPath, &file));
  }
}

TEST(QlxClipSpec, NoPathNoClip) {
  ZK_FSPEC nowhere;
  // The spec has a one-letter name but no location beyond what the init call gives it, so no path
  // can be built.
  ZK_FS_OBJ_FSPEC_INIT(&nowhere);
  nowhere.name[0] = 1;
  nowhere.name[1] = 'x';
  CLIPSPEC clipSpec;
  EXPECT_EQ(QLX_FSPEC_TO_CLIPSPEC(&nowhere, &clipSpec), 0);
  // clipSpec was never initialised, so this read relies on the conversion writing the flags even
  // when it returns 0.
  EXPECT_EQ(clipSpec.flags & QLX_CLIP_PATH, 0u);
}

ZK_FSPEC Location(const std::filesystem::path& p) {
  ZK_FSPEC s;
  // EXPECT, because a function that returns a value cannot use ASSERT. A failure is reported and
  // the spec is returned regardless.
  EXPECT_TRUE(FT_FSSpec_FROM_POSIX(p.c_str(), &s)) << p;
  return s;
}

std::string Posix(const ZK_FSPEC& s) {
  std::string p;
  EXPECT_TRUE(FT_FSSpec_TO_POSIX(&s, &p));
  return p;
}

CLIPSPEC ClipOf(const std::filesystem::path& p) {
  const ZK_FSPEC file = Location(p);
  CLIPSPEC c;
  EXPECT_EQ(QLX_FSPEC_TO_CLIPSPEC(&file, &c), 1) << p;
  return c;
}

TEST(QlxClipSpec, AClipReadsAsOneLine) {
  const SMPTERec s10 = SMPTE_MAKE(0, 0, 10, 0), s40 = SMPTE_MAKE(0, 0, 40, 0);
  // In and out both count only if their selection flag is set, and a time of 0 is not printed. The
  // duration needs both flags: 40 s less 10 s prints 30 s, and an in of 0 prints 40 s without
  // TCIN. "out only" ignores the 10 s stored in `in`. Without a file or device flag the name is
  // dropped for "No Name", although "Promo" is stored.
  struct Case {
    const char* what;
    u32 flags;
    u32 selection;
    SMPTERec in, out;
    const char* text;
  } cases[] = {
      {"in and out", QLX_CLIP_FILE, QLX_SEL_IN | QLX_SEL_OUT, s10, s40,
       "Promo  [DUR 00:00:30:00][TCIN 00:00:10:00][TCOUT 00:00:40:00]"},
      {"no name flags", QLX_CLIP_PATH, 0, 0, 0, "No Name"},
      {"in at 0 with an out", QLX_CLIP_DEVICE, QLX_SEL_IN | QLX_SEL_OUT, 0, s40, "Promo  [DUR 00:00:40:00][TCOUT 00:00:40:00]"},
      {"out only", QLX_CLIP_FILE, QLX_SEL_OUT, s10, s40, "Promo[TCOUT 00:00:40:00]"},
      {"in only", QLX_CLIP_FILE, QLX_SEL_IN, s10, s40, "Promo[TCIN 00:00:10:00]"},
      {"neither", QLX_CLIP_FILE, 0, s10, s40, "Promo"},
      {"out at 0", QLX_CLIP_FILE, QLX_SEL_OUT, 0, 0, "Promo"},
  };
  for (const Case& c : cases) {
    CLIPSPEC clip{};
    clip.flags = c.flags;
    // Six bytes: the length 5 and five letters, with no terminator.
    std::memcpy(clip.name, "\x05Promo", 6);
    clip.selection.flags = c.selection;
    clip.selection.in = c.in;
    clip.selection.out = c.out;
    Str255 text;
    QLX_CLIPSPEC_TO_TEXT(&clip, text);
    EXPECT_EQ(P(text), c.text) << c.what;
  }
  // A name whose length byte passes its slot reads as the slot's 63 bytes.
  CLIPSPEC clip{};
  clip.flags = QLX_CLIP_DEVICE;
  // The length claims 200, but 63 characters is the most the slot holds. None of the x bytes
  // written at driverWord68 may turn up in the text.
  clip.name[0] = 200;
  std::memset(clip.name + 1, 'n', 63);
  std::memset(&clip.driverWord68, 'x', 8);
  Str255 text;
  QLX_CLIPSPEC_TO_TEXT(&clip, text);
  EXPECT_EQ(P(text), std::string(63, 'n'));
}

TEST(QlxClipSpec, AFileClipFindsItsFileByURLThenByPath) {
  zktest::TempDir dir;
  const auto a = dir.Write("a.wav", "a"), b = dir.Write("b.wav", "b");
  const auto gone = dir.Write("Gone/a.wav", "a");
  // Made while the file still exists, then the folder is removed. The URL is well formed but leads
  // nowhere, which forces the fallback to the path.
  char staleUrl[ZK_OBJURL_SIZE];
  const ZK_FSPEC goneFile = Location(gone);
  ASSERT_TRUE(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&goneFile, staleUrl, 1));
  std::filesystem::remove_all(dir.path() / "Gone");
  // `change` edits a fresh clip of a.wav. The b.wav case shows that without a URL the clip's name
  // replaces the last part of the path: the path still says a.wav, yet b.wav is found.
  struct Case {
    const char* what;
    std::function<void(CLIPSPEC&)> change;
    u8 mustExist;
    u8 result;
    std::filesystem::path file;  // empty: none
  } cases[] = {
      {"the URL resolves first", [&](CLIPSPEC& c) { c.path[0] = 0; }, 1, 1, a},
      {"a stale URL, a good path", [&](CLIPSPEC& c) { std::strcpy(c.url, staleUrl); }, 1, 1, a},
      {"no URL: the path with the clip's name", [&](CLIPSPEC& c) {
         c.flags &= ~QLX_CLIP_URL;
         std::memcpy(c.name, "\x05" "b.wav", 6);
       }, 1, 1, b},
      {"must exist, file gone", [&](CLIPSPEC&) { std::filesystem::remove(a); }, 1, 0, {}},
      {"the file gone, need not exist", [&](CLIPSPEC&) { std::filesystem::remove(a); }, 0, 1, a},
      {"flag 0x1 clear", [&](CLIPSPEC& c) { c.flags &= ~QLX_CLIP_FILE; }, 0, 0, {}},
      {"neither URL nor path", [&](CLIPSPEC& c) {
         c.flags &= ~QLX_CLIP_URL;
         c.path[0] = 0;
       }, 0, 0, {}},
  };
  for (const Case& c : cases) {
    // Two of the cases delete a.wav, so it is written again before each clip is made.
    dir.Write("a.wav", "a");
    CLIPSPEC clip = ClipOf(a);
    c.change(clip);
    ZK_FSPEC out;
    std::memset(&out, 0xEE, sizeof out);
    EXPECT_EQ(QLX_CLIPSPEC_TO_FSPEC(&clip, &out, c.mustExist), c.result) << c.what;
    // Where the conversion is to fail, only the result is checked and the contents of `out` are
    // left open.
    if (!c.file.empty()) {
      EXPECT_EQ(Posix(out), c.file.string()) << c.what;
    }
  }
}

TEST(QlxClipSpec, ALongFileNameComesBackAsTheSameFile) {
  zktest::TempDir dir;
  // 150 + 6 + 44 = 200 characters, of which the clip's name keeps the first 63, all of them L.
  const std::string name = std::string(150, 'L') + " take " + std::string(44, '7');
  ASSERT_EQ(name.size(), 200u);
  const auto file = dir.Write(name, "long");
  // The name a clip keeps names this other file.
  dir.Write(name.substr(0, 63), "short");
  CLIPSPEC clip = ClipOf(file);
  EXPECT_EQ(P(clip.name), name.substr(0, 63));
  // The second round has only the path to go by. Putting the clip's name into it, as happens for
  // b.wav above, would find the 63-letter file, so a cut-off name must not replace the full one.
  for (const bool byUrl : {true, false}) {
    CLIPSPEC c = clip;
    if (!byUrl) c.flags &= ~QLX_CLIP_URL;
    ZK_FSPEC out;
    ASSERT_EQ(QLX_CLIPSPEC_TO_FSPEC(&c, &out, 1), 1) << byUrl;
    EXPECT_EQ(Posix(out), file.string()) << byUrl;
  }
}

}  // namespace

namespace qlxtest {
namespace {

class QlxCanPlay : public QlxTest {
 protected:
  // A player of the recording driver with the capabilities and formats.
  void Player(u32 id, u32 caps, std::vector<u32> formats) {
    // gRec is shared by all players of this driver, so it has to be filled before Add. The next
    // call overwrites it, yet earlier players must keep their own formats.
    gRec.caps = caps;
    gRec.formats = std::move(formats);
    ASSERT_NE(Add(Unit(kRec, id, "Files")), nullptr);
  }
};

TEST_F(QlxCanPlay, APlayerPlaysTheFilesOfItsFormats) {
  Start();
  // Player 1 has both capabilities. Player 2 lacks PLAY and still accepts its AIFF file. Player 3
  // knows WAVE and AIFF but lacks FILES, so it accepts nothing.
  Player(1, QLX_CAP_PLAY | QLX_CAP_FILES, {FOURCC("WAVE"), FOURCC("MooV")});
  Player(2, QLX_CAP_FILES, {FOURCC("AIFF")});
  Player(3, QLX_CAP_PLAY, {FOURCC("WAVE"), FOURCC("AIFF")});
  // The explicit length 16 keeps the zero bytes inside the literal, where a plain conversion would
  // stop at the first one.
  const std::string wave = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(24, '\0');
  // The literal is split after \x20 because a hex escape runs on through hex digits and would
  // swallow the A of AIFF.
  const std::string aiff = std::string("FORM\0\0\0\x20" "AIFFCOMM", 16) + std::string(24, '\0');
  struct Case {
    const char* file;
    std::string bytes;
    u8 player1, player2, player3, noPlayer;
  } cases[] = {
      {"tone.wav", wave, 1, 0, 0, 0},
      {"take", wave, 1, 0, 0, 0},  // known by its first bytes
      {"song.aif", aiff, 0, 1, 0, 0},
      {"notes.txt", "hello", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const ZK_FSPEC file = Location(tree.Write(c.file, c.bytes));
    EXPECT_EQ(QLX_DEV_CAN_DO_THIS_FILE(&file, 0, 1), c.player1) << c.file;
    EXPECT_EQ(QLX_DEV_CAN_DO_THIS_FILE(&file, 0, 2), c.player2) << c.file;
    EXPECT_EQ(QLX_DEV_CAN_DO_THIS_FILE(&file, 0, 3), c.player3) << c.file;  // capability 0x200 clear
    // No device has id 99, which must give a plain 0.
    EXPECT_EQ(QLX_DEV_CAN_DO_THIS_FILE(&file, 0, 99), c.noPlayer) << c.file;
  }
  // Without a file the code is asked about; an unused slot plays nothing.
  EXPECT_EQ(QLX_DEV_CAN_DO_THIS_FILE(nullptr, FOURCC("MooV"), 1), 1);
  EXPECT_EQ(QLX_DEV_CAN_DO_THIS_FILE(nullptr, FOURCC("AIFF"), 1), 0);
  EXPECT_EQ(QLX_DEV_CAN_DO_THIS_FILE(nullptr, 0, 1), 0);
}

}  // namespace
}  // namespace qlxtest
