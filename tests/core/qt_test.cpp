/*
 * Checks the movie layer's start and shutdown, the turning of file specs into data references, and
 * the opening of registered components. The start test reads the effects of QT_INIT through shared
 * globals, the core's hook table and the file type lookup, then takes them back with _QT_KILL and
 * a cut to the earlier row count. The component test ends by emptying the registry it filled.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/qt/qt.h"
#include "support/tempdir.h"

namespace {

u32 CountHooks(ZK_HOOK_PROC proc) {
  u32 n = 0;
  // Testing gCORE in the loop condition makes the count 0 when there is no core.
  for (u32 i = 0; gCORE && i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].proc == proc) ++n;
  return n;
}

}  // namespace

TEST(QtStart, StartsOnceWithHooksVariableAndFileTypes) {
  // Read before the first QT_INIT, since the drop at the end needs the count without the rows that
  // call adds.
  const u32 rows = _FT_FILETYPE_ROWS();
  QT_INIT();
  QT_INIT();
  ASSERT_EQ(QT_INSTALLED(), 1);
  EXPECT_EQ(gQT.qt4, 1);
  EXPECT_EQ(gQT.qt7, 1);
  EXPECT_EQ(CountHooks(_QT_KILL), 1u);
  EXPECT_EQ(CountHooks(_QT_IDLE), 1u);
  u32 v = 0;
  EXPECT_EQ(ZK_CORE_VAR_GET(1, &v), 1);
  EXPECT_EQ(v, 1u);
  EXPECT_NE(gQT.mutex, 0u);
  EXPECT_EQ(FT_EXT2OSType(PStr("clip.mov")), FOURCC("MooV"));
  EXPECT_EQ(FT_EXT2OSType(PStr("song.mp3")), FOURCC("Mp3 "));
  EXPECT_EQ(FT_EXT2OSType(PStr("a.m4a")), FOURCC("M4A "));
  EXPECT_EQ(FT_EXT2OSType(PStr("b.avi")), FOURCC("AVI "));

  _QT_KILL(0);
  EXPECT_EQ(QT_INSTALLED(), 0);
  EXPECT_EQ(gQT.mutex, 0u);
  EXPECT_EQ(MOVIE_ENTERED(), 0);
  _FT_FILETYPE_DROP_TO(rows);  // the rows its start registered, for the tests after it
}

TEST(QtDataRefs, FilesNotYetWrittenButNotMissingFolders) {
  zktest::TempDir d;
  ZK_FSPEC spec{};
  ASSERT_EQ(FT_FSSpec_FROM_POSIX((d.str() + "/new.mov").c_str(), &spec), 1);
  OSTYPE type = 0;
  MOVIE_DATAREF* ref = nullptr;
  ASSERT_EQ(QT_ZKSPEC2DATAREF(&spec, &type, &ref), 1);
  EXPECT_EQ(type, FOURCC("alis"));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(std::filesystem::path(ref->path), d.path() / "new.mov");
  QT_DATAREF_DISPOSE(&ref);
  EXPECT_EQ(ref, nullptr);

  std::filesystem::create_directory(d.path() / "gone");
  ASSERT_EQ(FT_FSSpec_FROM_POSIX((d.str() + "/gone/x.mov").c_str(), &spec), 1);
  std::filesystem::remove(d.path() / "gone");
  // A non-null start value proves that the failing call itself clears the pointer.
  ref = reinterpret_cast<MOVIE_DATAREF*>(1);
  EXPECT_EQ(QT_ZKSPEC2DATAREF(&spec, &type, &ref), 0);
  EXPECT_EQ(ref, nullptr);
}

TEST(QtComponents, FirstMatchOpensAndCloses) {
  static int opened = 0, closed = 0;
  auto open = [](const MOVIE_COMPONENT_DESC*, u32 refcon) -> void* {
    // The refcon doubles as the instance, so 11 and 22 tell which component was opened, and 0
    // makes the open fail.
    ++opened;
    return refcon ? reinterpret_cast<void*>(uintptr_t(refcon)) : nullptr;
  };
  auto close = [](void*, u32) { ++closed; };
  MOVIE_COMPONENT_REGISTER({FOURCC("spit"), FOURCC("MooV"), FOURCC("appl"), 0, 0}, open, close, 11);
  MOVIE_COMPONENT_REGISTER({FOURCC("spit"), FOURCC("MooV"), FOURCC("zeqq"), 4, 0}, open, close, 22);
  MOVIE_COMPONENT_REGISTER({FOURCC("grab"), 0, 0, 0, 0}, open, close, 0);  // its open fails

  u32 a = QT_COMP_OPEN(FOURCC("spit"), FOURCC("MooV"));
  ASSERT_NE(a, 0u);
  EXPECT_EQ(MOVIE_COMPONENT_INSTANCE(a), reinterpret_cast<void*>(11));
  // The first entry has flags 0, which fail value 4 under mask 4, so the second one opens.
  u32 b = QT_COMP_OPEN_EXT(FOURCC("spit"), FOURCC("MooV"), 0, 4, 4);
  EXPECT_EQ(MOVIE_COMPONENT_INSTANCE(b), reinterpret_cast<void*>(22));
  EXPECT_EQ(QT_COMP_OPEN_EXT(FOURCC("spit"), FOURCC("MooV"), FOURCC("none"), 0, 0), 0u);
  EXPECT_EQ(QT_COMP_OPEN(FOURCC("grab"), 0), 0u);
  EXPECT_EQ(QT_COMP_OPEN(FOURCC("eat "), 0), 0u);
  MOVIE_COMPONENT_CLOSE(a);
  EXPECT_EQ(MOVIE_COMPONENT_INSTANCE(a), nullptr);
  EXPECT_EQ(closed, 1);
  // Instance b is still open here, so unregistering has to close it: closed goes from 1 to 2.
  MOVIE_COMPONENT_UNREGISTER_ALL();
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(QT_COMP_OPEN(FOURCC("spit"), 0), 0u);
}
