// Alias records of data references: read from their public layout, found by
// folder id, by path or by name beside the movie, in that order.
#include <gtest/gtest.h>

#include "core/vol/vol.h"
#include "movie_support.h"
#include "platform/movie/alias.h"

namespace {

using namespace zkmedia;

// Builds alias records byte by byte with AliasRecord, reads them with MOVIE_ALIAS_READ and, for
// the search, passes the result to MOVIE_ALIAS_RESOLVE with the movie's folder. The first test
// checks which step finds the file and where; the second checks the reader alone on records that
// are cut short or carry wrong lengths.
class AliasTest : public DffTest {};

TEST_F(AliasTest, EachRecordResolvesAtItsStep) {
  dir_.Write("media/clip.dv", "dv");
  dir_.Write("movies/beside.dv", "dv");
  // Shares its name with the wanted file but sits beside the movie, so a search that went by name
  // too early would find this one.
  dir_.Write("movies/clip.dv", "a different file of the same name");
  ZK_FSPEC media = Location("media/clip.dv");
  u8 volume[64]{};
  ASSERT_EQ(FT_VOLNAME_FROM_VREF(&media, volume), 0);
  // The volume name is a Pascal string: the length in byte 0, the characters after it.
  const std::string vol(reinterpret_cast<const char*>(volume + 1), volume[0]);
  // The ':' path of the file: the volume, then the folders below its mount point.
  u8 colon[256]{};
  ASSERT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&media, colon));
  const std::string colonPath(reinterpret_cast<const char*>(colon + 1), colon[0]);
  const std::string movies = Path("movies");
  // Step 0 means that nothing was found. The last case names a file that does exist when seen from
  // the movies folder, and is still refused because a name may not lead to another folder.
  struct Case {
    const char* what;
    std::string record;
    u32 step;
    std::string found;  // empty: not resolved
  };
  const Case cases[] = {
      {"folder id only", AliasRecord(vol, media.parID, "clip.dv"), MOVIE_ALIAS_BY_FOLDER_ID, Path("media/clip.dv")},
      {"folder id wins over the path", AliasRecord(vol, media.parID, "clip.dv", {{18, Path("movies/beside.dv")}}),
       MOVIE_ALIAS_BY_FOLDER_ID, Path("media/clip.dv")},
      {"POSIX path only", AliasRecord("Elsewhere", 0, "x", {{0, "media"}, {18, Path("media/clip.dv")}}),
       MOVIE_ALIAS_BY_PATH, Path("media/clip.dv")},
      {"':' path only", AliasRecord("Elsewhere", 0, "x", {{2, colonPath}}), MOVIE_ALIAS_BY_PATH, Path("media/clip.dv")},
      {"a stale folder id falls to the path", AliasRecord(vol, 0x7FFFFFF0, "clip.dv", {{2, colonPath}}),
       MOVIE_ALIAS_BY_PATH, Path("media/clip.dv")},
      {"name only", AliasRecord("Elsewhere", 0, "beside.dv"), MOVIE_ALIAS_BY_NAME, movies + "/beside.dv"},
      {"nothing matches", AliasRecord("Elsewhere", 0, "gone.dv", {{18, "/no/such/file"}}), 0, ""},
      {"a name that is a path", AliasRecord("Elsewhere", 0, "../media/clip.dv"), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MOVIE_ALIAS a;
    ASSERT_EQ(MOVIE_ALIAS_READ(reinterpret_cast<const u8*>(c.record.data()), u32(c.record.size()), &a), 1);
    std::string path;
    u32 step = 0;
    EXPECT_EQ(MOVIE_ALIAS_RESOLVE(a, movies, &path, &step), c.step != 0);
    EXPECT_EQ(step, c.step);
    if (c.step) {
      // Compares the files themselves rather than the text, since one file can be reached by
      // differently spelled paths.
      EXPECT_TRUE(std::filesystem::equivalent(path, c.found)) << path;
    }
  }
}

TEST(AliasRecord, FieldsAreReadOnlyInsideTheRecordsOwnLength) {
  const std::string full = AliasRecord("Media", 77, "clip.dv", {{0, "folder"}, {2, "Media:folder:clip.dv"}, {18, "/x"}});
  struct Case {
    const char* what;
    // Reading is bounded by the bytes present as well as by the record's own length word. The name
    // field starts at byte 51, so a length of 54 leaves "cli", and the tags start at 150. The tag
    // announcing 0x7FFF bytes with 7 present is dropped whole.
    std::string bytes;
    u16 recordLength;  // 0: as built
    const char* volume;
    u32 parentId;
    std::string name;
    const char* colon;
    const char* posix;
  };
  const Case cases[] = {
      {"whole", full, 0, "Media", 77, "clip.dv", "Media:folder:clip.dv", "/x"},
      {"length word cuts the tags", full, 150, "Media", 77, "clip.dv", "", ""},
      {"length word cuts the name", full, 54, "Media", 77, "cli", "", ""},
      {"bytes cut before the folder id", full.substr(0, 40), 0, "Media", 0, "", "", ""},
      {"a tag reaching past the end", full.substr(0, 150) + std::string("\0\x02\x7f\xff", 4) + "Media:x", 0, "Media",
       77, "clip.dv", "", ""},
      {"name length byte too large", [&] {
         std::string s = full;
         s[50] = char(0xFF);
         return s;
       }(), 0, "Media", 77, full.substr(51, 63), "Media:folder:clip.dv", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.bytes;
    if (c.recordLength) {
      // The length word is big-endian, high byte first.
      bytes[4] = char(c.recordLength >> 8);
      bytes[5] = char(c.recordLength);
    }
    MOVIE_ALIAS a;
    ASSERT_EQ(MOVIE_ALIAS_READ(reinterpret_cast<const u8*>(bytes.data()), u32(bytes.size()), &a), 1);
    EXPECT_EQ(a.volumeName, c.volume);
    EXPECT_EQ(a.parentId, c.parentId);
    EXPECT_EQ(a.targetName, c.name);  // at most the field, never past it
    EXPECT_EQ(a.colonPath, c.colon);
    EXPECT_EQ(a.posixPath, c.posix);
  }
  MOVIE_ALIAS a;
  // Five bytes end in the middle of the length word at 4 and 5, so there is no record to read.
  EXPECT_EQ(MOVIE_ALIAS_READ(reinterpret_cast<const u8*>(full.data()), 5, &a), 0);
}

}  // namespace
