#include "core/objurl/objurl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/shares/shares.h"
#include "core_support.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "support/temp_tree.h"

namespace {

std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::string Get(const char* url, i32 id, i32 platform = ZK_OBJURL_MAC) {
  Str255 v;
  ZK_FS_OBJ_OBJURL_GET_VAL(url, id, platform, v);
  return S(v);
}

TEST(ObjurlField, GetValTable) {
  struct Case {
    const char* url;
    i32 id;
    i32 platform;
    const char* value;
    u8 result;
  } cases[] = {
      {"[v=Media][l=Clips:Day 1][f=Show.mov]", ZK_OBJURL_FILE, ZK_OBJURL_UNIX, "Show.mov", 1},
      {"[v=Media][l=Clips:Day 1][f=Show.mov]", ZK_OBJURL_PATH, ZK_OBJURL_UNIX, "Clips/Day 1", 1},
      {"[v=Media][l=Clips:Day 1]", ZK_OBJURL_PATH, ZK_OBJURL_WINDOWS, "Clips\\Day 1", 1},
      {"[v=Media][l=Clips:Day 1]", ZK_OBJURL_PATH, ZK_OBJURL_MAC, "Clips:Day 1", 1},
      {"[v=Me:dia]", ZK_OBJURL_VOLUME, ZK_OBJURL_UNIX, "Me:dia", 1},  // only f, p and l are paths
      {"[f=a[b]c]", ZK_OBJURL_FILE, 0, "a[b]c", 1},                  // balanced brackets belong to the value
      {"[f=a=b]", ZK_OBJURL_FILE, 0, "ab", 1},                        // '=' is never part of a value
      {"[h=one][h=two]", ZK_OBJURL_HOST, 0, "one", 1},                // the first occurrence
      {"[H=Server]", ZK_OBJURL_HOST, 0, "Server", 1},                 // the letter in either case
      {"junk [v=A] more", ZK_OBJURL_VOLUME, 0, "A", 1},
      {"[h=][h=two]", ZK_OBJURL_HOST, 0, "", 0},                      // an empty first field ends the search
      {"[v=A]", ZK_OBJURL_HOST, 0, "", 0},                            // absent
      {"][v=A]", ZK_OBJURL_VOLUME, 0, "", 0},                         // a stray ']' hides what follows
      {"][[v=A]]", ZK_OBJURL_VOLUME, 0, "A", 1},                      // an extra '[' brings the depth back
      {"[x=1][v=A]", ZK_OBJURL_VOLUME, 0, "A", 1},                    // unknown letters are skipped
      {"[v]=A][v=B]", ZK_OBJURL_VOLUME, 0, "", 0},                    // ']' before '=' ends nothing
      {"[v=A", ZK_OBJURL_VOLUME, 0, "", 0},                           // never closed
      {"[o=1][l=Presets]", ZK_OBJURL_ORIGIN, 0, "1", 1},
      {"[v=A]", 0, 0, "", 0},
      {"[v=A]", 19, 0, "", 0},
  };
  for (const Case& c : cases) {
    Str255 v;
    EXPECT_EQ(ZK_FS_OBJ_OBJURL_GET_VAL(c.url, c.id, c.platform, v), c.result) << c.url;
    EXPECT_EQ(S(v), c.value) << c.url << " id " << c.id;
  }
  Str255 v = {3, 'x', 'y', 'z'};
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_GET_VAL(nullptr, 1, 0, v), 0);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_GET_VAL("[f=x]", 1, 0, nullptr), 0);
}

TEST(ObjurlField, GetValBoundsItsScanAndValue) {
  // A value is cut at 255 characters; the field after it still reads.
  std::string url = "[f=" + std::string(300, 'a') + "][v=Vol]";
  EXPECT_EQ(Get(url.c_str(), ZK_OBJURL_FILE).size(), 255u);
  EXPECT_EQ(Get(url.c_str(), ZK_OBJURL_VOLUME), "Vol");
  // Nothing beyond the 500 bytes of a URL record is read, even without a 0.
  char record[ZK_OBJURL_SIZE + 16];
  std::memset(record, ' ', sizeof record);
  std::memcpy(record + ZK_OBJURL_SIZE - 3, "[v=X]", 5);  // runs past the record
  EXPECT_EQ(Get(record, ZK_OBJURL_VOLUME), "");
  std::memcpy(record + ZK_OBJURL_SIZE - 5, "[v=X]", 5);  // ends at its last byte
  EXPECT_EQ(Get(record, ZK_OBJURL_VOLUME), "X");
}

TEST(ObjurlField, SetValTable) {
  struct Case {
    const char* before;
    u32 id;
    const char* value;
    u8 result;
    const char* after;
  } cases[] = {
      {"[v=Media][h=server][l=x]", ZK_OBJURL_HOST, "", 1, "[v=Media][l=x]"},
      {"[v=Media][h=server][l=x]", ZK_OBJURL_HOST, "host2", 1, "[v=Media][h=host2][l=x]"},
      {"[v=Media][l=x]", ZK_OBJURL_HOST, "host2", 1, "[v=Media][l=x][h=host2]"},
      {"[v=Media]", ZK_OBJURL_HOST, "", 1, "[v=Media][h=]"},           // appended also when empty
      {"[H=a][h=b]", ZK_OBJURL_HOST, "c", 1, "[H=c][h=b]"},            // the first, in either case
      {"[f=a[b]c][v=V]", ZK_OBJURL_FILE, "longer name", 1, "[f=longer name][v=V]"},
      {"[f=x]", ZK_OBJURL_FILE, "a[b]c", 1, "[f=a[b]c]"},
      {"[v=Media]", ZK_OBJURL_ORIGIN, "1", 0, "[v=Media]"},             // o, y and e cannot be set
      {"[v=Media]", ZK_OBJURL_Y, "1", 0, "[v=Media]"},
      {"[v=Media]", ZK_OBJURL_EXT, "mov", 0, "[v=Media]"},
      {"[v=Media]", 19, "x", 0, "[v=Media]"},
      {"[v=Media]", ZK_OBJURL_USER, "a][w=x", 0, "[v=Media]"},          // would close its field early
      {"[v=Media]", ZK_OBJURL_USER, "a[", 0, "[v=Media]"},
      {"[v=Media]", ZK_OBJURL_OTHERVOL, "Back", 1, "[v=Media][b=Back]"},
      {"[v=Media]", ZK_OBJURL_NFS, "exp", 1, "[v=Media][n=exp]"},
  };
  for (const Case& c : cases) {
    char url[ZK_OBJURL_SIZE] = {};
    std::strcpy(url, c.before);
    PStr v(c.value);
    EXPECT_EQ(ZK_FS_OBJ_OBJURL_SET_VAL(url, c.id, v), c.result) << c.before << " " << c.value;
    EXPECT_STREQ(url, c.after);
    if (c.result && c.value[0]) {
      EXPECT_EQ(Get(url, i32(c.id)), c.value);
    }
  }
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_SET_VAL(nullptr, 1, PStr("x")), 0);
  char url[8] = "[f=x]";
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_SET_VAL(url, 1, nullptr), 0);
}

TEST(ObjurlField, SetValNeverWritesPastTheRecord) {
  // A record of 500 bytes followed by the next field of its owner.
  struct {
    char url[ZK_OBJURL_SIZE];
    char next[8];
  } rec;
  std::memset(&rec, 0, sizeof rec);
  std::strcpy(rec.next, "intact");
  std::string start = "[v=" + std::string(480, 'v') + "]";  // 484 characters
  std::strcpy(rec.url, start.c_str());
  Str255 v;
  std::string longer(20, 'h');
  PStr p(longer.c_str());
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_SET_VAL(rec.url, ZK_OBJURL_HOST, p), 0);  // 484 + 25 > 499
  EXPECT_EQ(std::string(rec.url), start);
  EXPECT_STREQ(rec.next, "intact");
  std::string fits(11, 'h');
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_SET_VAL(rec.url, ZK_OBJURL_HOST, PStr(fits.c_str())), 1);  // 499 exactly
  EXPECT_EQ(std::strlen(rec.url), 499u);
  EXPECT_STREQ(rec.next, "intact");
  // Growing a value in place is bounded the same way.
  std::memcpy(v, p.buf, sizeof v);
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_SET_VAL(rec.url, ZK_OBJURL_HOST, v), 0);
  EXPECT_EQ(std::strlen(rec.url), 499u);
  EXPECT_STREQ(rec.next, "intact");
}

TEST(ObjurlField, StripPasswordForLogs) {
  char out[ZK_OBJURL_SIZE];
  ZK_FS_OBJ_OBJURL_STRIP_PASSWORD("[h=srv][u=me][w=s3cret][s=Media][W=again]", out, sizeof out);
  EXPECT_STREQ(out, "[h=srv][u=me][s=Media]");
  ZK_FS_OBJ_OBJURL_STRIP_PASSWORD("[h=srv][u=me][w=s3cret]", out, 10);
  EXPECT_STREQ(out, "[h=srv][u");
  ZK_FS_OBJ_OBJURL_STRIP_PASSWORD(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
}

TEST(ObjurlCredentials, HeldPerShareFirstSeenUnlessAMountProvedAnother) {
  auto held = [](const std::string& url) {
    // As the mount asks: with the URL's own user and workgroup.
    std::string user = ZK_FS_OBJ_OBJURL_VALUE(url.c_str(), ZK_OBJURL_USER), password,
                group = ZK_FS_OBJ_OBJURL_VALUE(url.c_str(), ZK_OBJURL_WORKGROUP);
    if (!_ZK_FS_OBJ_OBJURL_HELD_CREDENTIALS(url.c_str(), &user, &password, &group)) return std::string("-");
    return user + "/" + password + "/" + group;
  };
  _ZK_FS_OBJ_OBJURL_HOLD_CREDENTIALS("[h=nas][a=Proofs][u=ed][w=one]", 0);
  _ZK_FS_OBJ_OBJURL_HOLD_CREDENTIALS("[h=nas][a=Proofs][u=ed][w=two][g=G]", 0);  // a later one: kept out
  EXPECT_EQ(held("[h=NAS][a=proofs]"), "ed/one/");
  _ZK_FS_OBJ_OBJURL_HOLD_CREDENTIALS("[h=nas][a=Proofs][u=al][w=three][g=G]", 1);  // a mount worked with it
  EXPECT_EQ(held("[h=nas][a=Proofs][g=Mine]"), "al/three/Mine");
  EXPECT_EQ(held("[h=nas][a=Proofs][u=ed]"), "-");
  // Without a host, a share or a password nothing is held.
  for (const char* url : {"[a=Loose][u=ed][w=x]", "[h=nas][v=Vol][u=ed][w=x]", "[h=nas][s=Bare][u=ed]"})
    _ZK_FS_OBJ_OBJURL_HOLD_CREDENTIALS(url, 1);
  EXPECT_EQ(held("[h=nas][s=Bare]"), "-");
  EXPECT_EQ(held("[a=Loose]"), "-");
  EXPECT_EQ(held(""), "-");
  // A peer sending URLs for ever more shares fills the table, then nothing
  // more is held but what a mount proved.
  for (int i = 0; i < 300; ++i)
    _ZK_FS_OBJ_OBJURL_HOLD_CREDENTIALS(("[h=flood][s=S" + std::to_string(i) + "][u=x][w=y]").c_str(), 0);
  EXPECT_EQ(held("[h=flood][s=S299]"), "-");
  _ZK_FS_OBJ_OBJURL_HOLD_CREDENTIALS("[h=nas][s=Proven][u=ed][w=ok]", 1);
  EXPECT_EQ(held("[h=nas][s=Proven]"), "ed/ok/");
  _ZK_FS_OBJ_OBJURL_FORGET_CREDENTIALS();
  EXPECT_EQ(held("[h=nas][s=Proven]"), "-");
}

// URLs against real folders: the volume of a temporary folder.
class ObjurlFs : public zkcore::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    mkdir((tree / "Clips").c_str(), 0755);
    mkdir((tree / "Clips/Day 1").c_str(), 0755);
    tree.Write("Clips/Day 1/Show.mov", "x");
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX((tree / "Clips/Day 1/Show.mov").c_str(), &file));
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX((tree / "Clips/Day 1").c_str(), &folder));
    pfs::Volume v;
    ASSERT_EQ(pfs::VolumeByRef(file.vRefNum, &v), 0);
    volume = v.name;
    // The folder path inside the volume, ':' between folders.
    Str255 full;
    ASSERT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&folder, full));
    inside = S(full).substr(volume.size() + 1);
    inside.pop_back();
  }
  void TearDown() override {
    pfs::CloseTable();
    FT_INIT_SPEC(&ap.homeFolder);
    ap.homePath[0] = 0;
    CoreTest::TearDown();
  }
  std::string Url(const std::string& fields) { return "[v=" + volume + "][l=" + inside + "]" + fields; }

  TempTree tree;
  ZK_FSPEC file, folder;
  std::string volume, inside;
};

TEST_F(ObjurlFs, FromFspecGivesTheFieldsOfEachForm) {
  char url[ZK_OBJURL_SIZE];
  ASSERT_EQ(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&file, url, 0), 1);
  EXPECT_EQ(std::string(url), "[f=Show.mov][v=" + volume + "][l=" + inside + "]");
  ASSERT_EQ(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&folder, url, 2), 1);
  EXPECT_EQ(std::string(url), "[v=" + volume + "][l=" + inside + "]");
  ASSERT_EQ(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&folder, url, 0), 1);
  EXPECT_EQ(std::string(url), "[f=Day 1][v=" + volume + "][l=" + inside + "]");
  // A file in the volume's root folder: f and v only.
  ZK_FSPEC root = file;
  root.parID = pfs::kRootId;
  ASSERT_EQ(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&root, url, 1), 1);
  EXPECT_EQ(std::string(url), "[f=Show.mov][v=" + volume + "]");
  ZK_FSPEC none;
  FT_INIT_SPEC(&none);
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&none, url, 0), 0);
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&file, nullptr, 0), 0);
}

TEST_F(ObjurlFs, FromFspecFailsRatherThanOverrunItsTarget) {
  // The folder field of the log settings: 500 bytes, then other fields.
  struct {
    char folder[ZK_OBJURL_SIZE];
    u32 after;
  } settings;
  settings.after = 0xA5A5A5A5;
  std::string deep = tree.str();
  while (deep.size() < 260) {  // a path longer than a small target
    deep += "/" + std::string(40, 'd');
    mkdir(deep.c_str(), 0755);
  }
  ZK_FSPEC spec;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(deep.c_str(), &spec));
  ASSERT_EQ(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&spec, settings.folder, 2, sizeof settings.folder), 1);
  std::size_t need = std::strlen(settings.folder) + 1;
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&spec, settings.folder, 2, u32(need - 1)), 0);
  EXPECT_EQ(settings.folder[0], 0);
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&spec, settings.folder, 2, u32(need)), 1);
  EXPECT_EQ(settings.after, 0xA5A5A5A5u);
}

TEST_F(ObjurlFs, ToFspecResolvesWhatFromFspecBuilt) {
  char url[ZK_OBJURL_SIZE];
  ASSERT_EQ(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&file, url, 0), 1);
  ZK_FSPEC back;
  ASSERT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC(url, &back, ZK_OBJURL_MUST_EXIST, 1), 1);
  EXPECT_TRUE(ZK_FS_OBJ_FSPEC_EQUAL(&back, &file));
  // Kind 0 names the folder itself.
  ASSERT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC(url, &back, 0, 0), 1);
  EXPECT_TRUE(FT_DIR_EQUAL(&back, &folder));
  EXPECT_EQ(back.name[0], 0);
  // A file that is not there resolves, but not with flag 2.
  std::string missing = Url("[f=Gone.mov]");
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC(missing.c_str(), &back, 0, 1), 1);
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC(missing.c_str(), &back, ZK_OBJURL_MUST_EXIST, 1), 0);
  // A last folder that is missing names nothing (not its parent).
  std::string noFolder = "[v=" + volume + "][l=" + inside + ":Nope][f=Show.mov]";
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC(noFolder.c_str(), &back, 0, 1), 0);
  EXPECT_EQ(back.vRefNum, 0);
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC(nullptr, &back, 0, 1), 0);
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC("", &back, 0, 1), 0);
}

TEST_F(ObjurlFs, ToFspecRefusesPathsThatLeaveTheirFolder) {
  tree.Write("outside.mov", "x");
  const std::string cases[] = {
      "[v=" + volume + "][l=" + inside + ":..][f=Show.mov]",
      "[v=" + volume + "][l=" + inside + ":.][f=Show.mov]",
      "[v=" + volume + "][l=" + inside + "::x][f=Show.mov]",
      "[v=" + volume + "][l=" + inside + "/..][f=Show.mov]",
      Url("[f=../../outside.mov]"),
      Url("[f=..]"),
  };
  for (const std::string& url : cases) {
    ZK_FSPEC out;
    EXPECT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC(url.c_str(), &out, 0, 1), 0) << url;
  }
}

TEST_F(ObjurlFs, OriginOneIsInsideTheHomeFolder) {
  mkdir((tree / "Presets").c_str(), 0755);
  std::strcpy(ap.homePath, tree.str().c_str());
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(tree.str().c_str(), &ap.homeFolder));
  ZK_FSPEC out, expect;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX((tree / "Presets").c_str(), &expect));
  ASSERT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC("[h=elsewhere][o=1][l=Presets]", &out, 0, 0), 1);
  EXPECT_TRUE(FT_DIR_EQUAL(&out, &expect));
  Str255 path;
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_GET_PATHNAME2("[o=2][v=X][l=Presets]", 0, path, 0, 0), 0);
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_GET_PATHNAME2("[o=][v=X][l=Presets]", 0, path, 0, 0), 0);
}

TEST_F(ObjurlFs, PathnameByHostVolumeAndShare) {
  ZK_CORE_VAR_REGISTER_STRING(PStr("Host Name"), ZK_VAR_HOST_NAME, PStr("Studio-1"));
  ZK_CORE_VAR_REGISTER_STRING(PStr("Host Address"), ZK_VAR_HOST_ADDRESS, PStr("10.0.0.5"));
  EXPECT_EQ(_ZK_FS_OBJ_IS_LOCAL_HOST(PStr("studio-1")), 1);
  EXPECT_EQ(_ZK_FS_OBJ_IS_LOCAL_HOST(PStr("10.0.0.5")), 1);
  EXPECT_EQ(_ZK_FS_OBJ_IS_LOCAL_HOST(PStr("10.0.0.50")), 0);
  EXPECT_EQ(_ZK_FS_OBJ_IS_LOCAL_HOST(nullptr), 0);
  _ZK_FS_OBJ_TEMPVOLS_ADD(PStr("ObjurlShare"));
  struct Case {
    std::string url;
    u8 includeFile, useB;
    u8 result;
    std::string path;
  } cases[] = {
      {"[h=studio-1][v=Media][l=a:b]", 0, 0, 1, "Media:a:b"},
      {"[v=Media]", 0, 0, 1, "Media"},
      {"[h=other][v=" + volume + "][l=a]", 0, 0, 1, volume + ":a"},   // the volume is here
      {"[h=other][v=Media][l=a]", 0, 0, 0, ""},                        // another machine's volume
      {"[h=other][v=Media][s=ObjurlShare][p=x:y]", 0, 0, 2, "ObjurlShare:x:y"},
      {"[h=other][n=NotThere][s=objurlshare]", 0, 0, 2, "objurlshare"},
      {"[v=Media][b=Back][l=a]", 0, 1, 1, "Back:a"},
      {"[v=Media][l=a][f=Show][e=mov]", 1, 0, 1, "Media:a:Show.mov"},
      {"[v=Media][l=a][f=Show][e=mov]", 0, 0, 1, "Media:a"},
      {"[l=a]", 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    Str255 out;
    EXPECT_EQ(ZK_FS_OBJ_OBJURL_GET_PATHNAME2(c.url.c_str(), 0, out, c.includeFile, c.useB), c.result) << c.url;
    EXPECT_EQ(S(out), c.path) << c.url;
  }
  Str255 out;
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_GET_PATHNAME2("[v=Media][l=a:b][f=c]", ZK_OBJURL_UNIX, out, 1, 0), 1);
  EXPECT_EQ(S(out), "Media/a/b/c");
  // A remote host whose volume is not here and no share: nothing at once.
  ZK_FSPEC spec;
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC("[h=other][v=Media][l=a]", &spec, 0, 0), 0);
}

// Non-blocking resolutions: the idle hook and the async pass are run by
// hand, on a fake clock.
class ObjurlAsync : public ObjurlFs {
 protected:
  void SetUp() override {
    ObjurlFs::SetUp();
    PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 0);
    _ZK_ASYNC_INIT();
    gCalls = 0;
  }
  void TearDown() override {
    PLAT_CLOCK_FAKE_OFF();
    ObjurlFs::TearDown();
  }
  // Core passes until the callback ran (or `passes` ran out), advancing the
  // clock by `stepUs` per pass.
  void Pump(int passes, u64 stepUs = 0) {
    for (int i = 0; i < passes && !gCalls; ++i) {
      ZK_CORE_HOOK_CALL(ZK_HOOK_FOREGROUND);
      if (stepUs) PLAT_CLOCK_FAKE_ADVANCE(stepUs);
      else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // Runs the async pass until the workers' records are gone: each worker's
  // completion has run (and freed a timed-out request).
  void DrainWorkers() {
    for (int i = 0; i < 20000 && gASYNCS; ++i) {
      _ZK_ASYNC_TASKS(0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(gASYNCS, nullptr);
  }
  bool Logged(const std::string& text) {
    zkcore::Drain();
    for (const std::string& l : zkcore::gLines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  static void Done(ZK_FSPEC* spec, u32 code, u32, u32 refcon) {
    ++gCalls;
    gCode = code;
    gRef = refcon;
    gSpec = *spec;
  }
  static inline int gCalls;
  static inline u32 gCode, gRef;
  static inline ZK_FSPEC gSpec;
};

TEST_F(ObjurlAsync, FindsALocalFile) {
  std::string url = Url("[f=Show.mov]");
  ASSERT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC(url.c_str(), 0, 1, Done, 77), 1);
  Pump(20000);
  ASSERT_EQ(gCalls, 1);
  EXPECT_EQ(gCode, 1u);
  EXPECT_EQ(gRef, 77u);
  EXPECT_TRUE(ZK_FS_OBJ_FSPEC_EQUAL(&gSpec, &file));
  EXPECT_TRUE(Logged("Resolving OBJURL Init"));
  EXPECT_TRUE(Logged("Resolving OBJURL end"));
}

TEST_F(ObjurlAsync, AVolumeNotMountedFailsAtOnceEvenWithMount) {
  for (u32 flags : {0u, u32(ZK_OBJURL_MOUNT)}) {
    gCalls = 0;
    zkcore::gLines.clear();
    // The worker mounts nothing: with flag 1 no tool runs either.
    ZK_FS_SHARES_SETTINGS()->smbTool = "/nonexistent/tool";
    ASSERT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC("[h=other][v=NoSuchVolume][s=NoShare][l=a]", flags, 1, Done, 5), 1);
    Pump(20000);  // the clock stands still: no time-out can answer
    ASSERT_EQ(gCalls, 1);
    EXPECT_EQ(gCode, 2u);
    EXPECT_TRUE(Logged("Resolving OBJURL Error, Volume not found"));
    EXPECT_FALSE(Logged("Mount Command"));
  }
  ZK_FS_SHARES_SETTINGS()->smbTool = ZK_SHARES_SETTINGS().smbTool;
}

TEST_F(ObjurlAsync, AnUnresponsiveVolumeTimesOut) {
  // The volume look-up stalls while the mounted-shares list is held.
  _ZK_FS_OBJ_TEMPVOLS_LOCK();
  ASSERT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC("[v=StalledVolume][l=a]", 0, 1, Done, 9), 1);
  Pump(20);  // started and waiting
  EXPECT_EQ(gCalls, 0);
  Pump(2000, 20000);  // 20 ms a pass: the 3 s pass on the fake clock
  _ZK_FS_OBJ_TEMPVOLS_UNLOCK();
  ASSERT_EQ(gCalls, 1);
  EXPECT_EQ(gCode, 2u);
  EXPECT_TRUE(Logged("-2994"));
  // The worker ends later and its completion frees the request (ASan checks
  // that nothing is left or freed twice).
  DrainWorkers();
  EXPECT_EQ(gCalls, 1);
}

TEST_F(ObjurlAsync, FlagOneAllowsThirtyFiveSeconds) {
  _ZK_FS_OBJ_TEMPVOLS_LOCK();
  ASSERT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC_ASYNC("[v=StalledVolume][l=a]", ZK_OBJURL_MOUNT, 1, Done, 9), 1);
  Pump(20);
  Pump(1000, 20000);  // 20 s
  EXPECT_EQ(gCalls, 0);
  Pump(2000, 20000);
  _ZK_FS_OBJ_TEMPVOLS_UNLOCK();
  EXPECT_EQ(gCalls, 1);
  EXPECT_EQ(gCode, 2u);
  DrainWorkers();
}

}  // namespace
