// Clip specifications made from file specifications.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/fs/fs.h"
#include "core/objurl/objurl.h"
#include "player/qlx/qlx.h"
#include "support/tempdir.h"

namespace {

std::string P(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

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
    auto path = dir.Write(c.name, "x");
    ZK_FSPEC file;
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(path.c_str(), &file));
    ZK_FINFO info{};
    info.type = c.type;
    ASSERT_TRUE(FT_SET_FINFO(&file, nullptr, nullptr, &info));
    CLIPSPEC clipSpec;
    std::memset(&clipSpec, 0xEE, sizeof clipSpec);
    ASSERT_EQ(QLX_FSPEC_TO_CLIPSPEC(&file, &clipSpec), 1);
    EXPECT_EQ(P(clipSpec.name), c.name);
    u32 flags = QLX_CLIP_FILE | QLX_CLIP_URL | QLX_CLIP_PATH | (c.track ? u32(QLX_CLIP_SELECTION) : 0u);
    EXPECT_EQ(clipSpec.flags, flags);
    EXPECT_EQ(clipSpec.selection.track, c.track);
    EXPECT_EQ(clipSpec.selection.flags, c.track ? QLX_SEL_TRACK : 0u);
    EXPECT_EQ(clipSpec.identity, 0u);
    ZK_FSPEC back;
    ASSERT_TRUE(ZK_FS_OBJ_OBJURL_TO_FSPEC(clipSpec.url, &back, ZK_OBJURL_MUST_EXIST, 1));
    EXPECT_TRUE(ZK_FS_OBJ_FSPEC_EQUAL(&back, &file));
    ZK_FSPEC byPath;
    ASSERT_TRUE(ZK_FS_OBJ_FSPEC_FROM_PATHNAME(&byPath, clipSpec.path));
    EXPECT_TRUE(ZK_FS_OBJ_FSPEC_EQUAL(&byPath, &file));
  }
}

TEST(QlxClipSpec, NoPathNoClip) {
  ZK_FSPEC nowhere;
  ZK_FS_OBJ_FSPEC_INIT(&nowhere);
  nowhere.name[0] = 1;
  nowhere.name[1] = 'x';
  CLIPSPEC clipSpec;
  EXPECT_EQ(QLX_FSPEC_TO_CLIPSPEC(&nowhere, &clipSpec), 0);
  EXPECT_EQ(clipSpec.flags & QLX_CLIP_PATH, 0u);
}

}  // namespace
