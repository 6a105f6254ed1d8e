// Movies for writing and their saves: whole-file saves, saves into movie
// storage, temporary files exchanged with the target, and saves refused
// where they would empty the file holding the samples.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/msg/msg.h"
#include "core/qt/qt.h"
#include "core/tools/tools.h"
#include "gui/wind_fixture.h"
#include "qtthing_support.h"
#include "media/qtmovie/qtmovie.h"
#include "movie_support.h"
#include "platform/movie/writer.h"

namespace {

using zktest::RunShell;

// Binary mode keeps the bytes as they are on disk, so sizes and contents can be compared exactly.
// A file that cannot be opened reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Counts raw byte matches wherever they fall, resuming one byte after each hit, so overlapping
// matches count too.
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Stands in for the exchange step: it touches neither file and returns a nonzero errno value,
// which the save must take as failure.
int FailingExchange(const char*, const char*) { return EXDEV; }

// The folder and av.mov are made once and shared by the tests, and av.mov is the reference the
// saved files are compared with. A test that writes into a movie file therefore works on a copy or
// a new name; copy_file fails if its target name is already there.
class QtMovieSave : public zkmedia::MovieFolderTest {
 protected:
  static void SetUpTestSuite() {
    MovieFolderTest::SetUpTestSuite();
    // 0.4 s at 25 frames a second gives 10 video frames, beside 19200 sound samples.
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=0.4 -f lavfi -i "
                       "sine=sample_rate=48000:duration=0.4 -c:v qtrle -c:a pcm_s16le '" + File("av.mov") + "'"),
              0);
  }
  void SetUp() override {
    WindTest::SetUp();
    QT_INIT();
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    ZK_CORE_MSG_RING_CLEAR();
    // The exchange function outlives a test, so it is reset both before and after; otherwise a
    // test that stopped early could leave FailingExchange to the next one.
    QT_MOVIE_SET_EXCHANGE(nullptr);
  }
  void TearDown() override {
    QT_MOVIE_SET_EXCHANGE(nullptr);
    WindTest::TearDown();
  }
  static ZK_FSPEC Location(const std::string& name) {
    ZK_FSPEC l{};
    EXPECT_EQ(FT_FSSpec_FROM_POSIX(File(name).c_str(), &l), 1);
    return l;
  }
  // Drains the waiting messages before reading the ring. The module field is a length-prefixed
  // string, and the whole of it must equal the text asked for.
  static bool Reported(const char* module) {
    while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
    u16 n = 0;
    const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
    for (u16 i = 0; i < n; ++i)
      if (std::string(reinterpret_cast<const char*>(ring[i].module + 1), ring[i].module[0]) == module) return true;
    return false;
  }
  // A new movie whose tracks are those of av.mov, its samples left there.
  static QT_MOVIE* NewReferencing(const std::string& name, u32 options) {
    const ZK_FSPEC l = Location(name);
    QT_MOVIE* r = QT_MOVIE_NEW(&l, options);
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    MOVIE_MODEL* src = nullptr;
    EXPECT_EQ(MOVIE_MODEL_OPEN(File("av.mov"), &src), MOVIE_OK);
    for (MOVIE_TRACK& t : src->tracks) {
      // Bit 0 of a data reference says the samples are in the movie's own file. It must be cleared
      // before push_back, which copies the track as it stands.
      for (MOVIE_DATAREF_ENTRY& d : t.media.dataRefs) d.flags &= ~1u;  // now another file's samples
      r->movie->tracks.push_back(t);
    }
    // Track durations count in the movie's time scale, so the source's scale has to come along
    // with its tracks in place of the new movie's default.
    r->movie->timeScale = src->timeScale;
    r->movie->duration = src->duration;
    MOVIE_MODEL_CLOSE(&src);
    return r;
  }
  // Hashes the stored packets of every stream without decoding them, following references into
  // other files, so equal text means equal samples and timing wherever the samples lie. The pipe's
  // status is grep's, which is nonzero when no packet line is left.
  static std::string Frames(const std::string& file) {
    const std::string out = File("frames.txt");
    EXPECT_EQ(RunShell("ffmpeg -v error -enable_drefs 1 -i '" + file + "' -map 0 -c copy -f framemd5 - | grep -v '^#' > '" +
                       out + "'"),
              0);
    return Slurp(out);
  }
};

TEST_F(QtMovieSave, ANewMovieTakesTheDefaultRateAndNewStorageIsMadeEmpty) {
  std::ofstream(File("old.mov")) << "what was here";
  const ZK_FSPEC l = Location("old.mov");
  QT_MOVIE* r = QT_MOVIE_NEW(&l, QT_MOVIE_OPT_STORAGE);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->movie->timeScale, 25u);
  EXPECT_EQ(r->stepTarget, SMPTE_INVALID);
  EXPECT_EQ(std::filesystem::file_size(File("old.mov")), 0u);
  QT_MOVIE_DISPOSE(&r);
  SMPTE_SET_FORMAT(SMPTE_TB_2997DF);
  QT_MOVIE* memory = QT_MOVIE_NEW(&l, 0);
  ASSERT_TRUE(memory);
  // 29.97 frames a second is 30000/1001, so a frame lasts 1001 units of this scale.
  EXPECT_EQ(memory->movie->timeScale, 30000u);
  EXPECT_EQ(memory->storage, -1);
  EXPECT_EQ(QT_MOVIE_SAVE_EXT(nullptr, 0), 1);
  QT_MOVIE_DISPOSE(&memory);
}

TEST_F(QtMovieSave, WithoutStorageEachSaveWritesTheWholeFile) {
  QT_MOVIE* r = NewReferencing("whole.mov", 0);
  ASSERT_TRUE(r);
  ASSERT_EQ(QT_MOVIE_SAVE(r), 1);
  const std::string first = Slurp(File("whole.mov"));
  EXPECT_EQ(zkmedia::TypeAndCreator(File("whole.mov")), "MooV/TVOD");
  std::ofstream(File("whole.mov"), std::ios::app) << "tail that a second save must not keep";
  ASSERT_EQ(QT_MOVIE_SAVE(r), 1);
  const std::string second = Slurp(File("whole.mov"));
  EXPECT_EQ(second.size(), first.size());
  EXPECT_EQ(Count(second, "moov"), 1u);
  EXPECT_EQ(Frames(File("whole.mov")), Frames(File("av.mov")));
  QT_MOVIE_DISPOSE(&r);
}

TEST_F(QtMovieSave, StorageSavesAppendInModeZeroAndReplaceTheirOwnMovieInOtherModes) {
  std::filesystem::copy_file(File("av.mov"), File("store.mov"));
  const u64 before = std::filesystem::file_size(File("store.mov"));
  const ZK_FSPEC l = Location("store.mov");
  QT_MOVIE* r = QT_MOVIE_OPEN(&l, QT_MOVIE_OPT_STORAGE);
  ASSERT_TRUE(r);
  std::vector<u8> moov;
  // Serialised into memory only to learn how many bytes one saved movie takes.
  ASSERT_EQ(MOVIE_WRITE_MOOV(r->movie, File("store.mov"), &moov), MOVIE_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(QT_MOVIE_SAVE_EXT(r, 1), 1);
  // Three saves grow the file by one movie, not three: the first appends, and the later two write
  // over what it appended.
  EXPECT_EQ(std::filesystem::file_size(File("store.mov")), before + moov.size());
  EXPECT_EQ(Count(Slurp(File("store.mov")), "moov"), 1u) << "the movie the file had is free space";
  EXPECT_EQ(Frames(File("store.mov")), Frames(File("av.mov")));
  QT_MOVIE_DISPOSE(&r);

  // Mode 0 appends a movie each time; the last one is read.
  QT_MOVIE* again = QT_MOVIE_OPEN(&l, QT_MOVIE_OPT_STORAGE);
  ASSERT_TRUE(again);
  // Measured again because the file now holds the movie appended above; two more saves in mode 0
  // add two more.
  const u64 size = std::filesystem::file_size(File("store.mov"));
  ASSERT_EQ(QT_MOVIE_SAVE(again), 1);
  ASSERT_EQ(QT_MOVIE_SAVE(again), 1);
  EXPECT_EQ(std::filesystem::file_size(File("store.mov")), size + 2 * moov.size());
  EXPECT_EQ(Frames(File("store.mov")), Frames(File("av.mov")));
  QT_MOVIE_DISPOSE(&again);

  // A new storage movie referencing other files, saved into its file.
  QT_MOVIE* fresh = NewReferencing("fresh.mov", QT_MOVIE_OPT_STORAGE);
  ASSERT_TRUE(fresh);
  ASSERT_EQ(QT_MOVIE_SAVE(fresh), 1);
  EXPECT_EQ(Frames(File("fresh.mov")), Frames(File("av.mov")));
  QT_MOVIE_DISPOSE(&fresh);
}

TEST_F(QtMovieSave, ASavedRecordSavesThroughATemporaryExchangedWithTheTarget) {
  std::ofstream(File("target.mov")) << "the old movie";
  QT_MOVIE* r = NewReferencing("target.mov", 0);
  ASSERT_TRUE(r);
  // Set by hand to choose the path through a temporary without a first save.
  r->savedOnce = 1;
  struct stat was{};
  // An exchange leaves another inode under the target's name, while rewriting the file in place
  // would keep this one.
  ASSERT_EQ(::stat(File("target.mov").c_str(), &was), 0);
  ASSERT_EQ(QT_MOVIE_SAVE(r), 1);
  EXPECT_EQ(Frames(File("target.mov")), Frames(File("av.mov")));
  struct stat now{};
  ASSERT_EQ(::stat(File("target.mov").c_str(), &now), 0);
  EXPECT_NE(now.st_ino, was.st_ino) << "the temporary took the target's name";
  for (const auto& e : std::filesystem::directory_iterator(dir_->path()))
    EXPECT_NE(e.path().filename().string().rfind("tmp", 0), 0u) << e.path();

  // A failed exchange answers 0 and leaves the new movie in the temporary.
  std::ofstream(File("target.mov")) << "the old movie";
  QT_MOVIE_SET_EXCHANGE(FailingExchange);
  EXPECT_EQ(QT_MOVIE_SAVE(r), 0);
  EXPECT_TRUE(Reported("[QT] FSExchangeObjectsCompat Error"));
  EXPECT_EQ(Slurp(File("target.mov")), "the old movie");
  std::string temporary;
  for (const auto& e : std::filesystem::directory_iterator(dir_->path())) {
    const std::string n = e.path().filename().string();
    if (n.rfind("tmp", 0) == 0) temporary = e.path().string();
  }
  ASSERT_FALSE(temporary.empty());
  EXPECT_EQ(std::filesystem::path(temporary).filename().string().size(), 3u + 24 + 4);
  EXPECT_EQ(Frames(temporary), Frames(File("av.mov")));
  // The folder is shared by the suite, so the temporary left by the failed exchange is removed
  // here.
  std::filesystem::remove(temporary);
  QT_MOVIE_DISPOSE(&r);
}

TEST_F(QtMovieSave, ASaveOntoTheFileHoldingItsSamplesIsRefused) {
  std::filesystem::copy_file(File("av.mov"), File("own.mov"));
  const std::string bytes = Slurp(File("own.mov"));
  const ZK_FSPEC l = Location("own.mov");
  // 0 takes the whole-file path and 1 the temporary path; both would replace the file the samples
  // are read from.
  for (u8 savedOnce : {0, 1}) {
    SCOPED_TRACE(int(savedOnce));
    QT_MOVIE* r = QT_MOVIE_OPEN(&l, 0);
    ASSERT_TRUE(r);
    r->savedOnce = savedOnce;
    // Without this the second round could find the first round's message.
    ZK_CORE_MSG_RING_CLEAR();
    EXPECT_EQ(QT_MOVIE_SAVE(r), 0);
    EXPECT_TRUE(Reported("[QT] Save refused: the file holds the movie's samples"));
    EXPECT_EQ(Slurp(File("own.mov")), bytes);
    QT_MOVIE_DISPOSE(&r);
  }
}

}  // namespace
