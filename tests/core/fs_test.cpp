/*
 * Exercises the file layer against real files and folders in a temporary tree, plus pure checks on
 * specs, names and type codes that need no disk. A spec (volume, folder id, name) is made from a
 * POSIX path, handed to the layer's calls, and the outcome is then compared both through that
 * layer and by reading the tree directly. The fixture opens an id table before resolving a spec
 * and closes it after the test, so the tests built on it depend on that order. The asynchronous
 * test also shares one global record, which its callback fills and the test body reads.
 */
#include "core/fs/fs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <thread>

#include "core/core/core.h"
#include "core/special_files.h"
#include "core/time/time.h"
#include "platform/fs/fs.h"
#include "support/temp_tree.h"

namespace {

// The first byte holds the length, so the text is taken by count and not up to a zero byte.
std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
// Packed fields, read by value for the comparison macros.
u32 Dir(const ZK_FSPEC& s) { return s.parID; }
i16 Vol(const ZK_FSPEC& s) { return s.vRefNum; }

// Gives each test its own tree, an open id table and the folder form of the tree's root in top.
// The helpers build two kinds of spec: the item form, a parent folder id plus a name, and the
// folder form, the folder's own id with an empty name. Many calls act differently on the two, so
// the choice of helper is part of what a test checks.
class FsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table has to be open before the first path is turned into a spec. Its file lies inside
    // the tree, so it counts as an entry when the tree's root is listed. A failed ASSERT in SetUp
    // keeps the test body from running.
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(tree.str().c_str(), &top));
    ASSERT_EQ(ZK_FS_OBJ_KIND(&top), ZK_FS_KIND_FOLDER);
  }
  // Runs before the fixture's members are destroyed, so the table is closed while the tree object
  // still exists.
  void TearDown() override { pfs::CloseTable(); }

  // The spec of a file or folder below the tree in the item form.
  ZK_FSPEC Item(const std::string& rel) {
    // Resolves just the part before the last slash and copies the rest in as the name, so the
    // entry itself need not exist. For "full/x" the spec gets the id of "full" and the name "x";
    // tests use this to name files that are still to be created.
    ZK_FSPEC s;
    std::string p = tree / rel;
    std::size_t cut = p.rfind('/');
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure here the caller still goes on with the spec.
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(p.substr(0, cut).c_str(), &s)) << rel;
    PStr name(p.substr(cut + 1).c_str());
    // Copies the length byte and the characters it counts: for "x" that is 2 bytes.
    std::memcpy(s.name, name.buf, name.buf[0] + 1u);
    return s;
  }
  // The folder form of a folder below the tree.
  ZK_FSPEC Folder(const std::string& rel) {
    // Resolves the whole path, so the result carries the folder's own id. Unlike Item, the last
    // element has to exist.
    ZK_FSPEC s;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX((tree / rel).c_str(), &s)) << rel;
    return s;
  }
  // The same, kept by the fixture, for calls that take the address.
  ZK_FSPEC* Ip(const std::string& rel) { return &kept.emplace_back(Item(rel)); }
  ZK_FSPEC* Fp(const std::string& rel) { return &kept.emplace_back(Folder(rel)); }
  // The pathname of the tree's root, ending in a colon, so tests can append relative names to it
  // directly.
  std::string TopPath() {
    Str255 out;
    EXPECT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&top, out));
    return S(out);
  }

  TempTree tree;
  ZK_FSPEC top;
  // A deque keeps its elements in place when one is added at the end. Calls such as
  // FT_COPY(Ip("empty"), Ip("empty copy")) hold two of these pointers at once, and a vector could
  // move the first while adding the second.
  std::deque<ZK_FSPEC> kept;
};

// The rows show how the bits build up. A volume alone gives 0x84, a name adds 0x01 (0x85), and a
// folder id adds 0x42 (0xC6). With no volume, the folder id 20 adds nothing and just the name's
// 0x01 is left, so the kind is none.
TEST(FsSpec, ValidationBitsAndKinds) {
  struct Case {
    i16 vol;
    u32 dir;
    const char* name;
    const char* path;
    u8 bits;
    u8 kind;
  } cases[] = {
      {0, 0, "", "", 0x00, ZK_FS_KIND_NONE},
      {-1, 0, "", "", 0x84, ZK_FS_KIND_VOLUME},
      {-1, 0, "x", "", 0x85, ZK_FS_KIND_VOLUME},  // volume and name, no folder
      {-1, 20, "", "", 0xC6, ZK_FS_KIND_FOLDER},
      {-1, 20, "x", "/p", 0xEF, ZK_FS_KIND_FILE},
      {0, 20, "x", "", 0x01, ZK_FS_KIND_NONE},
  };
  for (const Case& c : cases) {
    ZK_FSPEC s;
    FT_INIT_SPEC(&s);
    s.vRefNum = c.vol;
    s.parID = c.dir;
    PStr n(c.name);
    std::memcpy(s.name, n.buf, n.buf[0] + 1u);
    std::strcpy(s.path, c.path);
    EXPECT_EQ(_ZK_FS_OBJ_SPEC_VALIDATE(&s), c.bits) << c.vol << " " << c.dir << " " << c.name;
    EXPECT_EQ(ZK_FS_OBJ_KIND(&s), c.kind);
  }
  EXPECT_EQ(_ZK_FS_OBJ_SPEC_VALIDATE(nullptr), 0);

  ZK_FSPEC a, b;
  FT_INIT_SPEC(&a);
  a.vRefNum = -1;
  a.parID = 30;
  // Mode 1 takes volume and folder from the source and adds the given name. The next two calls
  // pass a target that is also the source of the name or of the folder, so the result must not
  // depend on the two being separate.
  ZK_FS_OBJ_FSPEC_MAKE(1, &a, PStr("Clip.MOV"), &b);
  ZK_FS_OBJ_FSPEC_MAKE(1, &b, b.name, &b);  // the name lying inside the target
  EXPECT_EQ(S(b.name), "Clip.MOV");
  ZK_FS_OBJ_FSPEC_MAKE(1, &a, PStr("clip.mov"), &a);
  EXPECT_TRUE(ZK_FS_OBJ_FSPEC_EQUAL(&a, &b));
  EXPECT_TRUE(ZK_FS_OBJ_EQUAL(&a, &b, 0x70));
  // With the folder ids now 30 and 31 the comparison under 0x20 fails while 0x50 still holds: 0x20
  // is the part of the mask that looks at the folder.
  b.parID = 31;
  EXPECT_FALSE(ZK_FS_OBJ_EQUAL(&a, &b, 0x20));
  EXPECT_TRUE(ZK_FS_OBJ_EQUAL(&a, &b, 0x50));
  // Mode 2 yields the folder form: the name is emptied and the id is a's 30, replacing the 31 set
  // above.
  ZK_FS_OBJ_FSPEC_MAKE(2, &a, nullptr, &b);
  EXPECT_EQ(b.name[0], 0);
  EXPECT_EQ(Dir(b), 30u);
}

TEST_F(FsTree, PathNamesRoundTripThroughRootFoldersAndFiles) {
  ::mkdir((tree / "Clips").c_str(), 0777);
  tree.Write("Clips/news.mov", "x");
  std::string base = TopPath();  // "Volume:...:zktest-XXXX:"
  ASSERT_EQ(base.back(), ':');
  std::string volume = base.substr(0, base.find(':'));

  // The volume's root and its virtual parent.
  ZK_FSPEC root;
  // A volume name with nothing after its colon is the root folder, which has the id 2 and no name
  // in this form.
  ASSERT_TRUE(ZK_FS_OBJ_FSPEC_FROM_PATHNAME(&root, PStr((volume + ":").c_str())));
  EXPECT_EQ(Vol(root), Vol(top));
  EXPECT_EQ(Dir(root), 2u);
  EXPECT_EQ(root.name[0], 0);
  Str255 out;
  ASSERT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&root, out));
  EXPECT_EQ(S(out), volume + ":");
  EXPECT_EQ(out[out[0] + 1], 0);  // zero-terminated too
  ZK_FSPEC parent = root;
  // The root's parent has the id 1, and the call returns 0 for it; for an ordinary folder it
  // returns 1, as the test of folders by id shows.
  EXPECT_EQ(FT_GET_PARENT_ID(&root, &parent), 0);
  EXPECT_EQ(Dir(parent), 1u);
  EXPECT_EQ(Vol(parent), Vol(root));
  ZK_FSPEC rel;
  // With a leading colon the volume comes from the last argument, and the volume's name is an
  // element of the path. The result is the root's id together with that name.
  ASSERT_TRUE(FT_PATHNAME2FSSpec(PStr((":" + volume + ":").c_str()), &rel, Vol(top)));
  EXPECT_EQ(Dir(rel), 2u);
  EXPECT_EQ(S(rel.name), volume);

  // A folder, a file in it found ignoring case, a missing last element.
  ZK_FSPEC clips, file, missing, none;
  ASSERT_TRUE(ZK_FS_OBJ_FSPEC_FROM_PATHNAME(&clips, PStr((base + "Clips:").c_str())));
  EXPECT_TRUE(FT_DIR_EQUAL(&clips, Fp("Clips")));
  ASSERT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&clips, out));
  EXPECT_EQ(S(out), base + "Clips:");
  // The two parts are treated differently on the way back: the folder is rebuilt from its id and
  // regains its stored spelling "Clips", while the last name stays as it was asked for,
  // "News.MOV".
  ASSERT_TRUE(ZK_FS_OBJ_FSPEC_FROM_PATHNAME(&file, PStr((base + "CLIPS:News.MOV").c_str())));
  EXPECT_EQ(Dir(file), Dir(clips));
  EXPECT_TRUE(ZK_FS_OBJ_EXISTS(&file));
  EXPECT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&file, out));
  EXPECT_EQ(S(out), base + "Clips:News.MOV");
  // A missing last element is accepted, so a path can name a file that is yet to be made. A
  // missing folder before it fails, as there is no id to put in the spec.
  EXPECT_TRUE(ZK_FS_OBJ_FSPEC_FROM_PATHNAME(&missing, PStr((base + "Clips:later.mov").c_str())));
  EXPECT_EQ(S(missing.name), "later.mov");
  EXPECT_FALSE(ZK_FS_OBJ_EXISTS(&missing));
  EXPECT_FALSE(ZK_FS_OBJ_FSPEC_FROM_PATHNAME(&none, PStr((base + "Nowhere:x.mov").c_str())));
  EXPECT_FALSE(ZK_FS_OBJ_FSPEC_FROM_PATHNAME(&none, PStr("No Such Volume:x")));

  // A file used as a folder: the walk goes on with the file's id, which
  // names no folder.
  ZK_FSPEC asFolder;
  ASSERT_TRUE(ZK_FS_OBJ_FSPEC_FROM_PATHNAME(&asFolder, PStr((base + "Clips:news.mov:").c_str())));
  // The kind is judged from the filled fields: a volume and an id with no name read as a folder,
  // even though the id belongs to a file. The existence checks that follow look at the disk and
  // say no.
  EXPECT_EQ(ZK_FS_OBJ_KIND(&asFolder), ZK_FS_KIND_FOLDER);
  EXPECT_FALSE(ZK_FS_OBJ_EXISTS(&asFolder));
  EXPECT_FALSE(FT_DIR_EXISTS(&asFolder));
  EXPECT_FALSE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&asFolder, out));
  EXPECT_FALSE(FT_PATHNAME2FSSpec(PStr((base + "Clips:news.mov:x").c_str()), &none, 0));

  // The catalog form: a folder path gives the folder's own id and name.
  ZK_FSPEC cat;
  // "clips:" comes back with the name "Clips", so the name is taken from the folder found and not
  // from the text.
  ASSERT_TRUE(FT_PATHNAME2FSSpec(PStr((base + "clips:").c_str()), &cat, 0));
  EXPECT_EQ(Dir(cat), Dir(clips));
  EXPECT_EQ(S(cat.name), "Clips");
  ASSERT_TRUE(FT_PATHNAME2FSSpec(PStr((base + "Clips:new.mov").c_str()), &cat, 0));
  EXPECT_EQ(Dir(cat), Dir(clips));
  EXPECT_EQ(S(cat.name), "new.mov");
  EXPECT_EQ(FT_FSSpec2PATHNAME(&cat, out), 0);
  EXPECT_EQ(S(out), base + "Clips:new.mov");
}

TEST_F(FsTree, PathNamesNeverLeaveTheirFolder) {
  ::mkdir((tree / "in").c_str(), 0777);
  tree.Write("secret", "keep");
  std::string base = TopPath();
  ZK_FSPEC s;
  // An empty element between two colons is a step up in this path form, so "in::secret" would
  // reach the file beside "in". The base already ends in a colon, so the last case also produces a
  // double one.
  for (const char* p : {"in::secret", "in:..:secret", "in:.:", "in:..:", ":"}) {
    EXPECT_FALSE(ZK_FS_OBJ_FSPEC_FROM_PATHNAME(&s, PStr((base + p).c_str()))) << p;
    EXPECT_FALSE(FT_PATHNAME2FSSpec(PStr((base + p).c_str()), &s, 0)) << p;
  }
  // Specs that carry such names from elsewhere (peers, index files).
  for (const char* name : {"..", ".", "", "../secret", "a/b"}) {
    ZK_FSPEC bad = Folder("in");
    PStr n(name);
    std::memcpy(bad.name, n.buf, n.buf[0] + 1u);
    // With an empty name this is the spec of "in" itself, an empty folder that FT_DELETE would
    // really remove, and the stat check at the end would then fail.
    if (!name[0]) continue;  // the folder form is a folder, not a bad name
    FT_FILEREF* ref = nullptr;
    EXPECT_FALSE(FT_W_OPEN_EXTENDED2(&bad, 0, 0, &ref, 0, 0, 0)) << name;
    EXPECT_FALSE(FT_DELETE(&bad)) << name;
    EXPECT_FALSE(FT_R_OPEN_EXTENDED(&bad, &ref, 0)) << name;
  }
  // A false result alone would not show that nothing was touched, so the file that "../secret"
  // points to is read back.
  EXPECT_EQ(tree.Read("secret"), "keep");
  struct stat st;
  EXPECT_EQ(::stat((tree / "in").c_str(), &st), 0);
}

TEST_F(FsTree, AWalkThatWouldLeaveOutAFolderFails) {
  // Folders of 60 characters, nested until the whole path passes 255.
  std::string rel, name(60, 'f');
  std::string base = TopPath();
  std::size_t depth = 0;
  // Each level costs 61 characters, 60 letters and a colon, and a length byte can count no further
  // than 255. With a base of 40 characters the loop stops at depth 3, since 40 + 183 = 223 fits
  // and 284 does not.
  while (base.size() + (depth + 1) * 61 <= 255) {
    rel += (rel.empty() ? "" : "/") + name;
    ::mkdir((tree / rel).c_str(), 0777);
    ++depth;
  }
  Str255 out;
  ZK_FSPEC fits = Folder(rel);
  ASSERT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&fits, out));
  EXPECT_EQ(out[0], base.size() + depth * 61);
  rel += "/" + name;
  ::mkdir((tree / rel).c_str(), 0777);
  ZK_FSPEC deep = Folder(rel);
  // One level more no longer fits. The call has to fail here, because a path shortened by a folder
  // would look valid and name another place.
  EXPECT_FALSE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&deep, out));
  EXPECT_EQ(FT_FSSpec2PATHNAME(&deep, out), pfs::kBdNamErr);
  ZK_FSPEC file = fits;  // a name that does not fit behind the folders
  PStr longName(std::string(255 - out[0] + 70, 'n').c_str());
  std::memcpy(file.name, longName.buf, longName.buf[0] + 1u);
  EXPECT_FALSE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&file, out));
}

TEST_F(FsTree, FoldersByNameIdAndParent) {
  ::mkdir((tree / "sub").c_str(), 0777);
  tree.Write("plain", "1");
  ZK_FSPEC out;
  // The last argument asks for a missing folder to be made. With 0 the existing "sub" is found
  // ignoring case, and "made" below is reported as absent.
  EXPECT_TRUE(FT_GET_DIR_ID(&top, PStr("SUB"), &out, 0));
  EXPECT_TRUE(FT_DIR_EQUAL(&out, Fp("sub")));
  // The request to create does not help when a file already has the name, and the id in the result
  // is set to 0 so that no stale folder is left in it.
  EXPECT_FALSE(FT_GET_DIR_ID(&top, PStr("plain"), &out, 1));  // a file is no folder
  EXPECT_EQ(Dir(out), 0u);
  EXPECT_FALSE(FT_GET_DIR_ID(&top, PStr("made"), &out, 0));
  ZK_FSPEC same = top;
  // Source and target are the same spec, so the parent's id must be used before the result
  // overwrites it.
  ASSERT_TRUE(FT_GET_DIR_ID(&same, PStr("made"), &same, 1));
  EXPECT_TRUE(FT_DIR_EXISTS(&same));
  Str255 name;
  EXPECT_EQ(FT_DIRNAME_FROM_DIRID(&same, name), 0);
  EXPECT_EQ(S(name), "made");
  ZK_FSPEC up;
  EXPECT_EQ(FT_GET_PARENT_ID(&same, &up), 1);
  EXPECT_TRUE(FT_DIR_EQUAL(&up, &top));

  ZK_FSPEC child;
  ASSERT_TRUE(ZK_FS_OBJ_GET_CHILD(&top, &child, PStr("plain"), 0));  // any entry counts
  // The child is returned in the folder form even for a file: its own id and no name. That id lies
  // above the 1 and 2 of the root's parent and the root.
  EXPECT_EQ(child.name[0], 0);
  EXPECT_GE(Dir(child), 16u);
  EXPECT_FALSE(FT_DIR_EXISTS(&child));
  EXPECT_FALSE(ZK_FS_OBJ_GET_CHILD(&top, &child, PStr("new"), 0));
  ASSERT_TRUE(ZK_FS_OBJ_GET_CHILD(&top, &child, PStr("new"), ZK_FS_CHILD_CREATE));
  EXPECT_TRUE(FT_DIR_EXISTS(&child));
  EXPECT_EQ(FT_COUNT_FILES_IN_DIR(&top), 5u);  // .ids, sub, plain, made, new

  ZK_FSPEC root;
  FT_INIT_SPEC(&root);
  // The name is set beforehand to show that the call fills in volume and id and leaves the name as
  // it was.
  root.name[0] = 1;
  root.name[1] = 'k';
  FT_GET_ROOT_FROM_DIRID(&top, &root);
  EXPECT_EQ(Dir(root), 2u);
  EXPECT_EQ(Vol(root), Vol(top));
  EXPECT_EQ(S(root.name), "k");
}

TEST(FsNames, RepairExtensionsAndCodes) {
  struct Fix {
    // Slash and colon, the separators of the two path forms, become "_", and "#" becomes "-". "."
    // and ".." are replaced because they stand for folders, while "..." is an ordinary name. The
    // control byte and the byte above ASCII turn into one "_" each, so the length stays the same.
    const char* in;
    const char* out;
  } fixes[] = {{"a/b:c#d", "a_b_c-d"}, {".", "_"}, {"..", "__"}, {"...", "..."}, {"\x01\xE9x~", "__x~"}};
  for (const Fix& f : fixes) {
    PStr n(f.in);
    FT_FIX_FILENAME(n);
    EXPECT_EQ(S(n), f.out) << f.in;
  }
  // The extension's text is delivered in every row, but the result is 1 just for the lengths 3 and
  // 4. One letter, five letters or no extension give 0.
  struct Ext {
    const char* name;
    const char* ext;
    u8 result;
  } exts[] = {{"clip.m", "m", 0}, {"clip.aiff", "aiff", 1}, {"clip.mov", "mov", 1}, {"clip.tiff2", "tiff2", 0},
              {"noext", "", 0}};
  for (const Ext& e : exts) {
    Str255 out;
    EXPECT_EQ(FT_GET_FILENAME_EXTENSION(PStr(e.name), out), e.result) << e.name;
    EXPECT_EQ(S(out), e.ext);
  }
  struct Type {
    const char* name;
    u32 type;
  } types[] = {{"a.JPG", FOURCC("JPEG")}, {"a.xyz", FOURCC("xyz ")}, {"a.Docx", FOURCC("docx")},
               {"noext", FOURCC("????")}, {"", FOURCC("????")},      {"x.h", FOURCC("TEXT")},
               {"x.lib", FOURCC("iLIB")}, {"x.Aiffxyz", FOURCC("aiff")}, {"x.sgi", FOURCC(".SGI")}};
  for (const Type& t : types) EXPECT_EQ(FT_EXT2OSType(PStr(t.name)), t.type) << t.name;

  EXPECT_EQ(FT_EXT2OSType(PStr("a.mov")), FOURCC("MooV"));
  // The rows registered here are dropped again, so that the map is as other
  // tests of this process find it.
  const u32 rows = _FT_FILETYPE_ROWS();
  // The extension is registered with its dot and in capitals, yet has to match "a.jpg".
  EXPECT_TRUE(FT_FILETYPE_REGISTER(FOURCC("jpg2"), PStr(".JPG"), PStr("Other Picture")));
  EXPECT_TRUE(FT_FILETYPE_REGISTER(FOURCC("none"), nullptr, nullptr));
  EXPECT_EQ(FT_EXT2OSType(PStr("a.jpg")), FOURCC("jpg2"));  // registered rows first
  EXPECT_EQ(FT_EXT2OSType(PStr("a.none")), FOURCC("none")); // the type-only row is never found
  _FT_FILETYPE_DROP_TO(rows);
  EXPECT_EQ(FT_EXT2OSType(PStr("a.jpg")), FOURCC("JPEG"));

  // These four values count as no type at all and are replaced from the extension. A real type
  // such as 'MPEG' below wins over the extension.
  for (u32 t : {0u, FOURCC("????"), FOURCC("BINA"), FOURCC("    ")}) {
    u32 type = t;
    FT_FIX_FILETYPE(PStr("x.wav"), &type);
    EXPECT_EQ(type, FOURCC("WAVE"));
  }
  u32 kept = FOURCC("MPEG");
  FT_FIX_FILETYPE(PStr("x.wav"), &kept);
  EXPECT_EQ(kept, FOURCC("MPEG"));
  // Nothing to compare: the call has to return when given no type to fix.
  FT_FIX_FILETYPE(PStr("x.wav"), nullptr);

  Str255 text;
  FT_OSType_TO_TEXT(FOURCC("MooV"), text);
  EXPECT_EQ(S(text), "MooV");
  PStr shortText("ab");
  // The missing characters are filled with "?" in the caller's string too, which the next line
  // checks.
  EXPECT_EQ(FT_TEXT_TO_OSType(shortText), FOURCC("ab??"));
  EXPECT_EQ(S(shortText), "ab??");
}

TEST_F(FsTree, CatalogInformationOfFilesFoldersAndAliases) {
  tree.Write("clip.wav", std::string(1000, 'a'));
  ::mkdir((tree / "dir").c_str(), 0777);
  ASSERT_EQ(::symlink((tree / "dir").c_str(), (tree / "dir alias").c_str()), 0);

  ZK_FSPEC file = Item("clip.wav");
  ZK_FINFO info;
  // Both start at 1 so that the resource size of 0 is seen to be written by the call.
  u64 data = 1, rsrc = 1;
  ASSERT_TRUE(FT_GET_FINFO(&file, nullptr, nullptr, &info, &data, &rsrc));
  EXPECT_EQ(data, 1000u);
  EXPECT_EQ(rsrc, 0u);
  EXPECT_EQ(info.type, FOURCC("WAVE"));  // no type kept: from the extension
  info.type = FOURCC("sfil");
  info.creator = FOURCC("VaRn");
  ASSERT_TRUE(FT_SET_FINFO(&file, nullptr, nullptr, &info));
  ASSERT_TRUE(FT_GET_FINFO(&file, nullptr, nullptr, &info, nullptr, nullptr));
  EXPECT_EQ(info.type, FOURCC("sfil"));
  EXPECT_EQ(info.creator, FOURCC("VaRn"));
  // Dates go both ways as framework times (catalog seconds since 1904).
  ZKT modified, created, gotModified, gotCreated;
  // Both values are above 2147483647, so they survive only if the seconds are handled as unsigned
  // or wider. 3600000000 is 1517155200 in Unix time, after taking off the 2082844800 seconds
  // between 1904 and 1970.
  DT_SYS_TO_ZKT(&modified, 3600000000u);
  DT_SYS_TO_ZKT(&created, 3500000000u);
  ASSERT_TRUE(FT_SET_FINFO(&file, &modified, &created, nullptr));
  ASSERT_TRUE(FT_GET_FINFO(&file, &gotModified, &gotCreated, &info, nullptr, nullptr));
  EXPECT_EQ(DT_ZKT_TO_SYS(&gotModified), 3600000000u);
  EXPECT_EQ(DT_ZKT_TO_SYS(&gotCreated), 3500000000u);
  EXPECT_EQ(info.type, FOURCC("sfil"));  // the dates leave the type alone

  ZK_FSPEC dir = Item("dir");
  // Saved now because the call below overwrites the id in the spec it is given.
  u32 holder = dir.parID;
  // For a folder the call returns false but still has effects: the type is set to all ones as a
  // mark, and the spec's id changes from the parent's to the folder's own.
  EXPECT_FALSE(FT_GET_FINFO(&dir, nullptr, nullptr, &info, nullptr, nullptr));
  EXPECT_EQ(info.type, 0xFFFFFFFFu);
  EXPECT_EQ(Dir(dir), Dir(Folder("dir")));  // the folder's own id, name kept
  EXPECT_NE(Dir(dir), holder);
  EXPECT_EQ(S(dir.name), "dir");
  EXPECT_FALSE(FT_SET_FINFO(Fp("dir"), nullptr, nullptr, &info));

  // The alias is a symbolic link. The spec is rewritten to its target's name but keeps the id of
  // the holding folder, unlike the plain folder above, whose id is replaced.
  ZK_FSPEC alias = Item("dir alias");
  EXPECT_FALSE(FT_GET_FINFO(&alias, nullptr, nullptr, &info, nullptr, nullptr));
  EXPECT_EQ(info.type, 0xFFFFFFFFu);
  EXPECT_EQ(info.creator, 0u);
  EXPECT_EQ(S(alias.name), "dir");  // resolved in place
  EXPECT_EQ(Dir(alias), holder);

  // Sizes past 32 bits are exact, and the old form keeps their low bits.
  int fd = ::open((tree / "big").c_str(), O_CREAT | O_WRONLY, 0666);
  ASSERT_GE(fd, 0);
  // Sets the length without writing the data. The cast comes before the shift because 3 << 30 does
  // not fit an int; the result is 3221225472, or 0xC0000000, which a signed 32-bit step on the way
  // would turn negative.
  ASSERT_EQ(::ftruncate(fd, off_t(3) << 30), 0);
  ::close(fd);
  ZK_FSPEC big = Item("big");
  ASSERT_TRUE(FT_GET_FINFO(&big, nullptr, nullptr, nullptr, &data, nullptr));
  EXPECT_EQ(data, u64(3) << 30);
  u32 low = 0;
  ASSERT_TRUE(FT_GET_FINFO_OLD(&big, nullptr, nullptr, nullptr, &low, nullptr));
  EXPECT_EQ(low, 0xC0000000u);

  ZK_FSPEC none = Item("none");
  EXPECT_FALSE(FT_FILE_EXISTS(&none));
  EXPECT_TRUE(FT_FILE_EXISTS(&file));
}

TEST_F(FsTree, DeleteAndRename) {
  tree.Write("a", "A");
  tree.Write("b", "B");
  ::mkdir((tree / "full").c_str(), 0777);
  tree.Write("full/x", "x");
  ::mkdir((tree / "empty").c_str(), 0777);

  ZK_FSPEC missing = Item("missing");
  // Deleting what is not there counts as success, and so does a folder id that leads nowhere, as
  // in the next case.
  EXPECT_TRUE(FT_DELETE(&missing));
  ZK_FSPEC inMissingFolder = Item("empty");
  inMissingFolder.parID = 999999;
  EXPECT_TRUE(FT_DELETE(&inMissingFolder));
  EXPECT_FALSE(FT_DELETE(Fp("full")));  // not empty
  EXPECT_TRUE(FT_DELETE(Fp("empty")));
  ZK_FSPEC a = Item("a");
  EXPECT_TRUE(FT_DELETE(Ip("A")));  // found ignoring case
  EXPECT_FALSE(FT_FILE_EXISTS(&a));

  tree.Write("a", "A");
  ZK_FSPEC* in = Ip("any");  // names the folder that holds the entries
  // The folder comes from the spec and the names from the other arguments. "B" is refused as well
  // as "b", since names are compared ignoring case.
  EXPECT_EQ(FT_RENAME(in, PStr("a"), PStr("b")), pfs::kDupFNErr);  // never replaces
  EXPECT_EQ(FT_RENAME(in, PStr("a"), PStr("B")), pfs::kDupFNErr);
  EXPECT_EQ(tree.Read("b"), "B");
  EXPECT_EQ(FT_RENAME(in, PStr("a"), PStr("c")), 0);
  EXPECT_EQ(tree.Read("c"), "A");
  // "a" has become "c" by now, so the source is no longer found.
  EXPECT_EQ(FT_RENAME(in, PStr("a"), PStr("d")), pfs::kFnfErr);
  EXPECT_EQ(FT_RENAME(in, PStr("c"), PStr("..")), pfs::kBdNamErr);

  // A folder in the folder form is renamed in its parent and keeps its id.
  ZK_FSPEC full = Folder("full");
  // The id belongs to the folder and not to its name, so specs made before the rename stay usable.
  // The lookup through the new path must arrive at the same id.
  EXPECT_EQ(FT_RENAME(&full, PStr("full"), PStr("Full Renamed")), 0);
  ZK_FSPEC x = Item("Full Renamed/x");
  EXPECT_EQ(Dir(x), Dir(full));
  EXPECT_TRUE(FT_FILE_EXISTS(&x));
}

TEST_F(FsTree, CopyTakesDataTypeAndDatesAndReportsEveryFailure) {
  std::string data(100000, '\0');
  // The pattern repeats after 256 bytes, so a block that is lost, doubled or shifted by another
  // distance shows up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  tree.Write("src.mov", data);
  ZK_FSPEC src = Item("src.mov");
  ZK_FINFO info = {FOURCC("MooV"), FOURCC("TVOD"), 0, 0, 0, 0};
  ASSERT_TRUE(FT_SET_FINFO(&src, nullptr, nullptr, &info));
  std::int64_t when = 1200000000;
  ASSERT_EQ(pfs::SetDates(tree / "src.mov", &when, &when), 0);

  ZK_FSPEC dst = Item("dst.mov");
  ASSERT_TRUE(FT_COPY(&src, &dst, 1, 1));
  EXPECT_EQ(tree.Read("dst.mov"), data);
  ZK_FINFO got;
  ASSERT_TRUE(FT_GET_FINFO(&dst, nullptr, nullptr, &got, nullptr, nullptr));
  EXPECT_EQ(got.type, FOURCC("MooV"));
  EXPECT_EQ(got.creator, FOURCC("TVOD"));
  pfs::Info entry;
  ASSERT_EQ(pfs::GetInfo(tree / "dst.mov", &entry), 0);
  EXPECT_EQ(entry.modified, when);
  EXPECT_EQ(entry.created, when);

  // Onto itself: refused, the source keeps its bytes.
  EXPECT_FALSE(FT_COPY(&src, Ip("SRC.mov"), 1, 0));
  EXPECT_EQ(tree.Read("src.mov"), data);

  // An empty source makes the target and copies the dates.
  tree.Write("empty", "");
  ASSERT_EQ(pfs::SetDates(tree / "empty", &when, nullptr), 0);
  ASSERT_TRUE(FT_COPY(Ip("empty"), Ip("empty copy"), 1, 0));
  ASSERT_EQ(pfs::GetInfo(tree / "empty copy", &entry), 0);
  EXPECT_EQ(entry.dataSize, 0u);
  EXPECT_EQ(entry.modified, when);
  EXPECT_FALSE(FT_COPY(Ip("none"), Ip("x"), 1, 0));
  // A folder is no valid source either.
  EXPECT_FALSE(FT_COPY(Fp("."), Ip("x"), 1, 0));

  // A write that fails part-way (the file-size limit): failure, and the
  // target does not pass for a whole copy.
  tree.Write("long", data);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with an error that the copy can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Lowers just the soft limit, so the old value can be put back without privileges. At 30000
  // bytes the copy of 100000 must break off.
  small.rlim_cur = 30000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after the limit is restored, so that the test's own output is
  // not subject to it.
  u8 result = FT_COPY(Ip("long"), Ip("cut"), 1, 0);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_FALSE(result);
  std::string cut = tree.Read("cut");
  EXPECT_LT(cut.size(), data.size());
  // What was written before the failure has to be a true beginning of the source.
  EXPECT_EQ(cut, data.substr(0, cut.size()));
}

TEST_F(FsTree, FifosSocketsAndDevicesAreNeverOpened) {
  const auto specials = zktest::MakeSpecialFiles(tree.str(), "x");
  ASSERT_GE(specials.size(), 3u);
  std::vector<std::string> fifos;
  for (const auto& s : specials) fifos.push_back(s.path);
  tree.Write("plain", "data");
  for (const auto& s : specials) {
    const std::string name = s.path.substr(s.path.rfind('/') + 1);
    ZK_FSPEC location = Item(name);
    // Opening a FIFO normally waits for the other end, so a mistake here would hang and not fail.
    // The calls therefore run under a helper that checks that they return at once.
    EXPECT_TRUE(zktest::ReturnsAtOnce(
        [&] {
          // A non-null start value shows that a failed open clears the reference itself.
          FT_FILEREF* ref = reinterpret_cast<FT_FILEREF*>(1);
          EXPECT_FALSE(FT_R_OPEN_EXTENDED(&location, &ref, 0));
          EXPECT_EQ(ref, nullptr);
          ref = reinterpret_cast<FT_FILEREF*>(1);
          EXPECT_FALSE(FT_W_OPEN_EXTENDED2(&location, 0, 0, &ref, 0, 0, 0));
          EXPECT_EQ(ref, nullptr);
          EXPECT_FALSE(FT_COPY(&location, Ip("copy of " + name), 1, 0));
          EXPECT_FALSE(FT_COPY(Ip("plain"), &location, 1, 0));
        },
        fifos))
        << s.kind;
    pfs::Info info;
    // The refused copy must not leave an empty target behind.
    ASSERT_EQ(pfs::GetInfo(tree / ("copy of " + name), &info), pfs::kFnfErr) << s.kind;
  }
  EXPECT_EQ(tree.Read("plain"), "data");
}

TEST_F(FsTree, CopyVarnCutsALongerTargetAndReportsReadErrors) {
  tree.Write("s", "short");
  tree.Write("t", "a much longer old content");
  int s = -1, t = -1;
  ASSERT_EQ(pfs::OpenFile(tree / "s", pfs::kRead, false, &s), 0);
  ASSERT_EQ(pfs::OpenFile(tree / "t", pfs::kReadWrite, false, &t), 0);
  // Without the cut, the five new bytes would leave the old tail and give "shorth longer old
  // content".
  EXPECT_EQ(FT_COPYVARN(i16(s), i16(t)), 0);
  pfs::CloseFile(t);
  EXPECT_EQ(tree.Read("t"), "short");
  // A source that cannot be read (a write-only descriptor).
  int w = ::open((tree / "s").c_str(), O_WRONLY);
  ASSERT_EQ(pfs::OpenFile(tree / "t", pfs::kReadWrite, false, &t), 0);
  // A read error has to be told apart from the end of the file; otherwise this source would pass
  // for an empty one and the copy for a success.
  EXPECT_NE(FT_COPYVARN(i16(w), i16(t)), 0);
  ::close(w);
  pfs::CloseFile(t);
  pfs::CloseFile(s);
}

// ---- sequential files ----

class FsSeq : public FsTree {
 protected:
  // Opens for writing through the item form, so the file may be missing beforehand. With append 0
  // old contents are dropped; with 1 they stay and the position starts at the end. The caller
  // closes the reference.
  FT_FILEREF* Open(const char* name, u8 append) {
    FT_FILEREF* ref = nullptr;
    ZK_FSPEC s = Item(name);
    EXPECT_TRUE(FT_W_OPEN_EXTENDED(&s, FOURCC("VaRn"), FOURCC("TEXT"), &ref, 0, append));
    return ref;
  }
  FT_FILEREF* OpenRead(const char* name) {
    FT_FILEREF* ref = nullptr;
    ZK_FSPEC s = Item(name);
    EXPECT_TRUE(FT_R_OPEN_EXTENDED(&s, &ref, 0));
    return ref;
  }
};

TEST_F(FsSeq, EndOfFileAndPositionRules) {
  tree.Write("old", std::string(100, 'o'));
  FT_FILEREF* ref = Open("old", 0);  // not appending: cut to what is written
  ASSERT_TRUE(FT_R_CLOSE(&ref));
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(tree.Read("old"), "");

  char buf[100];
  std::memset(buf, 'w', sizeof buf);
  ref = Open("w", 0);
  ASSERT_TRUE(FT_W_WRITEOBJ(ref, 100, buf));
  EXPECT_EQ(FT_GET_EOF(ref), 100);
  // Cutting the file also pulls the position back, from 100 to the new end at 50.
  ASSERT_TRUE(FT_W_SET_EOF(ref, 50));
  u64 pos = 0;
  FT_GET_FPOS(ref, &pos);
  EXPECT_EQ(pos, 50u);
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&ref, 0));
  EXPECT_EQ(tree.Read("w").size(), 50u);

  tree.Write("hundred", std::string(100, 'h'));
  ref = Open("hundred", 1);
  EXPECT_EQ(FT_GET_EOF(ref), 100);
  FT_GET_FPOS(ref, &pos);
  EXPECT_EQ(pos, 100u);
  // Append mode sets just the starting position. Moving back to 10 overwrites 5 bytes in place,
  // and the length stays 10 + 5 + 85 = 100.
  ASSERT_TRUE(FT_SET_FPOS(ref, 10));
  ASSERT_TRUE(FT_W_WRITEOBJ(ref, 5, "12345"));
  FT_GET_FPOS(ref, &pos);
  EXPECT_EQ(pos, 15u);
  FT_R_CLOSE(&ref);
  EXPECT_EQ(tree.Read("hundred"), std::string(10, 'h') + "12345" + std::string(85, 'h'));

  // Reading past the end fails and the position has still moved.
  ref = OpenRead("hundred");
  ASSERT_TRUE(FT_SET_FPOS(ref, 90));
  // Of the 20 bytes asked for at 90 there are 10, yet the position moves on by the full 20 to 110.
  // A caller has to set it again after a failed read.
  EXPECT_FALSE(FT_R_READOBJ(ref, 20, buf));
  FT_GET_FPOS(ref, &pos);
  EXPECT_EQ(pos, 110u);
  // Asking for nothing succeeds even with the position beyond the end.
  EXPECT_TRUE(FT_R_READOBJ(ref, 0, buf));
  ASSERT_TRUE(FT_SET_FPOS(ref, 10));
  ASSERT_TRUE(FT_R_READOBJ(ref, 5, buf));
  EXPECT_EQ(std::string(buf, 5), "12345");
  u32 low = 0;
  FT_GET_FPOS_OLD(ref, &low);
  EXPECT_EQ(low, 15u);
  FT_R_CLOSE(&ref);

  // Writing a gap beyond the end.
  ref = Open("gap", 0);
  ASSERT_TRUE(FT_SET_FPOS(ref, 8));
  ASSERT_TRUE(FT_W_WRITEOBJ(ref, 2, "zz"));
  FT_R_CLOSE(&ref);
  EXPECT_EQ(tree.Read("gap"), std::string(8, '\0') + "zz");

  EXPECT_FALSE(FT_R_READOBJ(nullptr, 1, buf));
  EXPECT_FALSE(FT_W_WRITEOBJ(nullptr, 1, buf));
  EXPECT_FALSE(FT_R_CLOSE(nullptr));
  // The earlier close set the reference to null, so a second close is refused and does no harm.
  EXPECT_FALSE(FT_R_CLOSE(&ref));
  ZK_FSPEC none = Item("none");
  ref = reinterpret_cast<FT_FILEREF*>(&none);
  EXPECT_FALSE(FT_R_OPEN_EXTENDED(&none, &ref, 0));
  EXPECT_EQ(ref, nullptr);
  ZK_FSPEC hundred = Item("hundred");
  EXPECT_FALSE(FT_R_OPEN_EXTENDED(&hundred, &ref, 1));  // no resource stream
}

TEST_F(FsSeq, TaggedBlocksRoundTrip) {
  u8 comm[306];
  for (int i = 0; i < 306; ++i) comm[i] = u8(i);
  FT_FILEREF* ref = Open("tags", 0);
  ASSERT_TRUE(FT_W_WRITE(ref, FOURCC("COMM"), 1, 306, comm));
  // With no data pointer the last value is itself the content: it goes into the third word and no
  // bytes follow the header.
  ASSERT_TRUE(FT_W_WRITE(ref, FOURCC("ADDR"), 3, 0x01020304, nullptr));
  FT_R_CLOSE(&ref);
  std::string raw = tree.Read("tags");
  ASSERT_EQ(raw.size(), 12u + 306u + 12u);
  // 306 is 0x0132, hence the last bytes 01 32. The length 12 is given because the zeros would
  // otherwise end the string early.
  EXPECT_EQ(raw.substr(0, 12), std::string("COMM\0\0\0\1\0\0\x01\x32", 12));  // big-endian words
  EXPECT_EQ(raw.substr(318, 12), std::string("ADDR\0\0\0\3\1\2\3\4", 12));

  ref = OpenRead("tags");
  u32 tag[3];
  ASSERT_TRUE(FT_R_READTAG(ref, tag));
  EXPECT_EQ(tag[0], FOURCC("COMM"));
  EXPECT_EQ(tag[1], 1u);
  EXPECT_EQ(tag[2], 306u);
  u8 back[306];
  // Header words two and three multiply to the size of the data, 1 * 306. It has to be read in
  // full before the next header can be.
  ASSERT_TRUE(FT_R_READOBJ(ref, tag[1] * tag[2], back));
  EXPECT_EQ(std::memcmp(back, comm, 306), 0);
  ASSERT_TRUE(FT_R_READTAG(ref, tag));
  EXPECT_EQ(tag[0], FOURCC("ADDR"));
  EXPECT_EQ(tag[2], 0x01020304u);
  EXPECT_FALSE(FT_R_READTAG(ref, tag));  // the end
  FT_R_CLOSE(&ref);
}

// Holds what the last callback received and how many there were. The fields are atomic because a
// callback at completion may come from another thread. The status starts at 1, which is neither
// success nor the read error expected below.
struct AsyncSeen {
  std::atomic<int> calls{0};
  std::atomic<i32> status{1};
  std::atomic<u32> count{0};
  std::atomic<u32> refCon{0};
};
AsyncSeen gSeen;

void Seen(i32 status, u32 count, u32 refCon) {
  gSeen.status = status;
  gSeen.count = count;
  gSeen.refCon = refCon;
  // Counted last, so that whoever sees the new number also sees the values of that call.
  gSeen.calls++;
}

TEST_F(FsSeq, AsynchronousReads) {
  tree.Write("data", "0123456789abcdefghij");
  FT_FILEREF* ref = OpenRead("data");
  char buf[32] = {};
  gSeen.calls = 0;

  // Count 0: the callback runs before the call returns; the position is set.
  ASSERT_TRUE(FT_ASYNC_READOBJ(ref, 4, 0, buf, 0, Seen, 7));
  EXPECT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.refCon, 7u);
  u64 pos = 0;
  FT_GET_FPOS(ref, &pos);
  EXPECT_EQ(pos, 4u);

  // At the logical position, delivered by the "File I/O" idle hook.
  ASSERT_TRUE(FT_ASYNC_READOBJ(ref, FT_FPOS_LOGICAL, 6, buf, 0, Seen, 8));
  FT_ASYNC_ABORT(ref);
  EXPECT_EQ(gSeen.calls, 1);
  ASSERT_NE(gCORE, nullptr);
  // The read is delivered by the file layer's idle hook (other tests of this
  // process may have left hooks of their own).
  bool fileHook = false;
  for (u32 i = 0; i < gCORE->hookCount; ++i)
    fileHook = fileHook || std::string(reinterpret_cast<const char*>(gCORE->hooks[i].name + 1), gCORE->hooks[i].name[0]) == "File I/O";
  ASSERT_TRUE(fileHook);
  ap.running = 1;
  ZK_CORE_HOOK_CALL(ZK_HOOK_FOREGROUND);
  EXPECT_EQ(gSeen.calls, 2);
  EXPECT_EQ(gSeen.status, 0);
  EXPECT_EQ(gSeen.count, 6u);
  EXPECT_EQ(std::string(buf, 6), "456789");
  _FT_ASYNC_CHECK();
  EXPECT_EQ(gSeen.calls, 2);  // once only

  // Called at completion; a short read at the end reports -2988.
  ASSERT_TRUE(FT_ASYNC_READOBJ(ref, 15, 10, buf, FT_ASYNC_CALL_AT_COMPLETION, Seen, 9));
  FT_ASYNC_ABORT(ref);
  EXPECT_EQ(gSeen.calls, 3);
  EXPECT_EQ(gSeen.status, FT_ASYNC_READ_FAILED);
  EXPECT_EQ(gSeen.count, 5u);

  // A synchronous read after it reads at the logical position.
  ASSERT_TRUE(FT_SET_FPOS(ref, 1));
  ASSERT_TRUE(FT_R_READOBJ(ref, 3, buf));
  EXPECT_EQ(std::string(buf, 3), "123");
  // A missing buffer is refused without a callback, which the count of 4 at the end confirms.
  EXPECT_FALSE(FT_ASYNC_READOBJ(ref, 0, 1, nullptr, 0, Seen, 0));

  // Closing with a read in flight returns after it completed.
  ASSERT_TRUE(FT_ASYNC_READOBJ(ref, 0, 20, buf, FT_ASYNC_CALL_AT_COMPLETION, Seen, 10));
  // The close has to wait because the read writes into buf, which lives on this function's stack.
  ASSERT_TRUE(FT_R_CLOSE(&ref));
  EXPECT_EQ(gSeen.calls, 4);
  EXPECT_EQ(gSeen.refCon, 10u);
  EXPECT_EQ(std::string(buf, 20), "0123456789abcdefghij");
}

}  // namespace
