#include "core/shares/shares.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <fstream>

#include "core/objurl/objurl.h"
#include "core_support.h"
#include "platform/fs/fs.h"
#include "support/temp_tree.h"

namespace {

// Mounts through a fake tool that records its arguments ("args", one a line),
// its standard input ("stdin"), and the credentials file it was given
// ("cred", "credmode") before that is deleted; it exits with the status held
// in the file "status" (0 without one).
class SharesTest : public zkcore::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    _ZK_FS_OBJ_OBJURL_FORGET_CREDENTIALS();
    mkdir((tree / "Volumes").c_str(), 0755);
    mkdir((tree / "creds").c_str(), 0700);
    tool = tree / "tool";
    std::ofstream(tool) << "#!/bin/sh\n"
                           "D='" + tree.str() + "'\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$D/args\"\n"
                           "for a in \"$@\"; do case \"$a\" in credentials=*) f=${a#credentials=}; f=${f%%,*};"
                           " cp \"$f\" \"$D/cred\"; stat -c %a \"$f\" > \"$D/credmode\";; esac; done\n"
                           "cat > \"$D/stdin\"\n"
                           "[ -f \"$D/status\" ] && exit $(cat \"$D/status\")\n"
                           "exit 0\n";
    chmod(tool.c_str(), 0755);
    saved = *ZK_FS_SHARES_SETTINGS();
    ZK_SHARES_SETTINGS* s = ZK_FS_SHARES_SETTINGS();
    s->nfsTool = s->smbTool = s->afpTool = tool;
    s->mountRoot = tree / "Volumes";
    s->credentialsFolder = tree / "creds";
    ZK_CORE_VAR_REGISTER_STRING(PStr("Host Name"), ZK_VAR_HOST_NAME, PStr("studio-1"));
    FT_INIT_SPEC(&here);
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(tree.str().c_str(), &here));
    pfs::Volume v;
    ASSERT_EQ(pfs::VolumeByRef(here.vRefNum, &v), 0);
    volume = v.name;
  }
  void TearDown() override {
    *ZK_FS_SHARES_SETTINGS() = saved;
    pfs::CloseTable();
    CoreTest::TearDown();
  }
  std::string Args() { return tree.Read("args"); }
  bool Exists(const std::string& rel) {
    struct stat st;
    return stat((tree / rel).c_str(), &st) == 0;
  }
  std::string Lines() {
    zkcore::Drain();
    std::string all;
    for (const std::string& l : zkcore::gLines) all += l + "\n";
    return all;
  }
  static std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  // A share name no other test has mounted (the list is never emptied).
  static std::string Fresh(const char* base) { return base + std::to_string(++gSerial); }
  static inline int gSerial = 0;

  TempTree tree;
  std::string tool, volume;
  ZK_SHARES_SETTINGS saved;
  ZK_FSPEC here;
};

TEST_F(SharesTest, NfsArgumentsAndTheListAfterwards) {
  std::string share = Fresh("Exports");
  std::string url = "[h=fileserver][n=" + share + "][a=Other][v=NotHere]";
  ASSERT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(url.c_str()), 1);
  std::string mp = tree / ("Volumes/" + share);
  EXPECT_EQ(Args(), "fileserver:/Volumes/" + share + "\n" + mp + "/\n-o\nnoac\n");
  EXPECT_EQ(tree.Read("stdin"), "");
  EXPECT_TRUE(Exists("Volumes/" + share));
  EXPECT_NE(Lines().find("Mount Command"), std::string::npos);
  EXPECT_TRUE(_ZK_FS_OBJ_TEMPVOLS_HAS(PStr(share.c_str())));
  // Mounted now: a second resolution mounts nothing.
  std::remove((tree / "args").c_str());
  ASSERT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(url.c_str()), 1);
  EXPECT_FALSE(Exists("args"));
}

TEST_F(SharesTest, SmbCredentialsGoInAPrivateFileNeverInArgv) {
  std::string share = Fresh("Media");
  std::string url = "[h=fileserver][s=" + share + "][g=WORK,GROUP][u=ed,itor][w=pa,ss word][v=NotHere]";
  ASSERT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(url.c_str()), 1);
  std::string args = Args();
  std::string mp = tree / ("Volumes/" + share);
  std::string credPrefix = "-o\ncredentials=" + (tree / "creds/zk-smb-");
  EXPECT_EQ(args.rfind(credPrefix, 0), 0u) << args;
  EXPECT_NE(args.find("\n--\n//fileserver/" + share + "\n" + mp + "\n"), std::string::npos) << args;
  EXPECT_EQ(args.find("pa,ss"), std::string::npos);
  EXPECT_EQ(args.find("ed,itor"), std::string::npos);
  EXPECT_EQ(tree.Read("cred"), "username=ed,itor\npassword=pa,ss word\ndomain=WORK,GROUP\n");
  EXPECT_EQ(tree.Read("credmode"), "600\n");
  // The credentials file is gone afterwards.
  std::size_t at = std::strlen("-o\ncredentials=");
  std::string credFile = args.substr(at, args.find('\n', at) - at);
  struct stat st;
  EXPECT_NE(stat(credFile.c_str(), &st), 0) << credFile;
  std::string lines = Lines();
  EXPECT_NE(lines.find("Mount Command"), std::string::npos);
  EXPECT_EQ(lines.find("pa,ss"), std::string::npos);
}

TEST_F(SharesTest, MountPointIsOpenToReadOnlyAndCredentialsStayInThePrivateFolder) {
  ZK_FS_SHARES_SETTINGS()->credentialsFolder.clear();
  std::string share = Fresh("Private");
  ASSERT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(("[h=srv][s=" + share + "][u=ed][w=pw]").c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat((tree / ("Volumes/" + share)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777 & ~0755u, 0u) << std::oct << st.st_mode;  // no set-id, sticky or write for others
  // The credentials file was in the private folder beside the settings.
  const std::string args = Args();
  const std::string prefix = "-o\ncredentials=" + (tree / "Private Items/zk-smb-");
  EXPECT_EQ(args.rfind(prefix, 0), 0u) << args;
  EXPECT_EQ(tree.Read("cred"), "username=ed\npassword=pw\n");
  ASSERT_EQ(stat((tree / "Private Items").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::vector<std::string> left;
  EXPECT_EQ(pfs::ListFolder(tree / "Private Items", &left), 0);
  EXPECT_TRUE(left.empty());
  // One left behind by a run that died while the tool ran is gone at the next
  // start.
  tree.Write("Private Items/zk-smb-left", "username=ed\npassword=pw\n");
  pfs::CloseTable();
  ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
  EXPECT_FALSE(Exists("Private Items/zk-smb-left"));
}

TEST_F(SharesTest, AUrlThatComesBackWithoutItsPasswordMountsWithTheHeldOne) {
  const std::string share = Fresh("Held");
  const std::string mine = "[h=FileServer][s=" + share + "][g=WG][u=ed][w=right][p=Clips][f=a.mov]";
  // What a peer gets: no password, the rest intact.
  char sent[ZK_OBJURL_SIZE];
  ZK_FS_OBJ_OBJURL_STRIP_PASSWORD(mine.c_str(), sent, sizeof sent);
  EXPECT_EQ(std::string(sent), "[h=FileServer][s=" + share + "][g=WG][u=ed][p=Clips][f=a.mov]");
  // A peer's URL with another password for the share replaces nothing.
  ZK_FS_OBJ_OBJURL_STRIP_PASSWORD(("[h=fileserver][s=" + share + "][u=ed][w=wrong]").c_str(), sent, sizeof sent);
  struct Case {
    std::string url;
    const char* cred;  // what the tool was given; "" for a guest mount
  } const cases[] = {
      {"[h=fileserver][s=" + share + "][f=a.mov]", "username=ed\npassword=right\ndomain=WG\n"},
      {"[h=FILESERVER][s=" + Upper(share) + "][u=ED][g=Other]", "username=ed\npassword=right\ndomain=Other\n"},
      {"[h=fileserver][s=" + share + "][u=someone]", ""},   // another user: not theirs
      {"[h=otherserver][s=" + share + "][u=ed]", ""},       // another host
      {"[h=fileserver][s=" + share + "x][u=ed]", ""},       // another share
  };
  std::ofstream(tree / "status") << "32";  // every mount fails, so each case mounts afresh
  for (const Case& c : cases) {
    std::remove((tree / "args").c_str());
    std::remove((tree / "cred").c_str());
    ASSERT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(c.url.c_str()), 1) << c.url;
    EXPECT_EQ(tree.Read("cred"), c.cred) << c.url;
    if (!*c.cred) {
      EXPECT_EQ(Args().rfind("-o\nguest\n", 0), 0u) << c.url << Args();
    }
  }
  // A mount that failed with a password of its own replaces nothing either.
  ASSERT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(("[h=fileserver][s=" + share + "][u=ed][w=typo]").c_str()), 1);
  ASSERT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(("[h=fileserver][s=" + share + "]").c_str()), 1);
  EXPECT_EQ(tree.Read("cred"), "username=ed\npassword=right\ndomain=WG\n");
  EXPECT_EQ(Lines().find("right"), std::string::npos);
}

TEST_F(SharesTest, SmbWithoutBothUserAndPasswordMountsAsGuest) {
  std::string share = Fresh("Public");
  std::string url = "[h=fileserver][s=" + share + "][u=someone]";
  ASSERT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(url.c_str()), 1);
  EXPECT_EQ(Args(), "-o\nguest\n--\n//fileserver/" + share + "\n" + (tree / ("Volumes/" + share)) + "\n");
}

TEST_F(SharesTest, AfpPasswordOnStandardInput) {
  std::string share = Fresh("Sh are");
  std::string url = "[h=file server][a=" + share + "][u=us er@x][w=secret]";
  ASSERT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(url.c_str()), 1);
  std::string enc = share;
  enc.replace(enc.find(' '), 1, "%20");
  EXPECT_EQ(Args(), "afp://us%20er%40x@file%20server/" + enc + "\n" + (tree / ("Volumes/" + share)) + "\n");
  EXPECT_EQ(tree.Read("stdin"), "secret\n");
  EXPECT_EQ(Lines().find("secret"), std::string::npos);
}

TEST_F(SharesTest, PrivilegeRuleGoesInFront) {
  ZK_FS_SHARES_SETTINGS()->privilege = {tool, "-n"};
  ZK_FS_SHARES_SETTINGS()->nfsTool = "/sbin/mount.nfs";
  std::string share = Fresh("Priv");
  ASSERT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(("[h=srv][n=" + share + "]").c_str()), 1);
  EXPECT_EQ(Args().rfind("-n\n/sbin/mount.nfs\nsrv:/Volumes/" + share + "\n", 0), 0u) << Args();
}

TEST_F(SharesTest, NothingToMountOrRefused) {
  std::string share = Fresh("S");
  struct Case {
    std::string url;
    u8 result;
  } cases[] = {
      {"[s=" + share + "][v=X]", 0},                 // no host
      {"[h=studio-1][s=" + share + "]", 1},          // this machine
      {"[h=STUDIO-1][s=" + share + "]", 1},
      {"[h=srv][v=" + volume + "][a=" + share + "]", 1},  // its volume is mounted
      {"[h=srv][v=NotHere]", 1},                     // no share named
      {"[h=-oexec=x][s=" + share + "]", 0},          // would be an option
      {"[h=srv][s=-o]", 0},
      {"[h=srv][s=a/b]", 0},
      {"[h=srv][s=..]", 0},
      {"[h=srv][n=.]", 0},
      {"[h=srv][s=" + std::string(64, 'x') + "]", 0},  // longer than a list row
      {"[h=srv][s=" + share + "][u=me][w=a\nusername=root]", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(c.url.c_str()), c.result) << c.url;
  EXPECT_FALSE(Exists("args"));
  EXPECT_FALSE(Exists("Volumes/" + share));
  EXPECT_FALSE(Exists("Volumes/..") && Exists("a"));
  EXPECT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(nullptr), 0);
}

TEST_F(SharesTest, FailuresAreReportedWithTheirMessages) {
  // Without the privilege the tool fails: reported, not listed, still 1.
  std::ofstream(tree / "status") << "32";
  std::string share = Fresh("Denied");
  ASSERT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(("[h=srv][n=" + share + "]").c_str()), 1);
  EXPECT_NE(Lines().find("mount_afp result"), std::string::npos);
  EXPECT_FALSE(_ZK_FS_OBJ_TEMPVOLS_HAS(PStr(share.c_str())));
  // A tool that is not there.
  ZK_FS_SHARES_SETTINGS()->nfsTool = tree / "no-such-tool";
  ASSERT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(("[h=srv][n=" + share + "]").c_str()), 1);
  EXPECT_NE(Lines().find("system can not execute /sbin/mount_afp"), std::string::npos);
  // A mount point that cannot be made.
  ZK_FS_SHARES_SETTINGS()->mountRoot = tree / "no/such/root";
  EXPECT_EQ(_ZK_FS_OBJ_MOUNT_SHARE(("[h=srv][n=" + share + "]").c_str()), 0);
  EXPECT_NE(Lines().find("[ZKFS] mkdir"), std::string::npos);
}

TEST_F(SharesTest, ResolvingWithFlagOneMountsTheShareFirst) {
  std::string share = Fresh("Live");
  std::string url = "[h=srv][s=" + share + "][p=Clips][f=a.mov]";
  ZK_FSPEC spec;
  // The fake tool mounts nothing for real, so the walk finds no volume.
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_TO_FSPEC(url.c_str(), &spec, ZK_OBJURL_MOUNT, 1), 0);
  EXPECT_NE(Args().find("//srv/" + share), std::string::npos);
  Str255 path;
  EXPECT_EQ(ZK_FS_OBJ_OBJURL_GET_PATHNAME2(url.c_str(), 0, path, 0, 0), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path + 1), path[0]), share + ":Clips");
}

TEST_F(SharesTest, RemoteSpecFoundAgainByVolumeName) {
  static_assert(offsetof(ZK_FSPEC_REMOTE, password) == 654);
  tree.Write("base.db", "x");
  ZK_FSPEC_REMOTE r;
  std::memset(&r, 0, sizeof r);
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX((tree / "base.db").c_str(), &r.spec));
  i16 ref = r.spec.vRefNum;
  r.spec.vRefNum = -99;  // the reference it had before a restart
  std::memcpy(r.volumeName, PStr(volume.c_str()).buf, volume.size() + 1);
  EXPECT_EQ(FT_FSPEC_RESOLVE(&r), 1);
  EXPECT_EQ(r.spec.vRefNum, ref);
  EXPECT_EQ(FT_FSPEC_RESOLVE(&r), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.volumeName + 1), r.volumeName[0]), volume);
  // A folder with flag 4.
  ZK_FSPEC_REMOTE f = r;
  f.flags = ZK_REMOTE_FOLDER;
  f.spec.name[0] = 0;
  EXPECT_EQ(FT_FSPEC_RESOLVE(&f), 1);
  // Gone and not mountable: no AFP client on this host.
  r.spec.vRefNum = -99;
  r.volumeName[0] = 0;
  r.flags = ZK_REMOTE_MAY_MOUNT;
  std::memcpy(r.afpVolume, PStr("NoSuchAfpVolume").buf, 16);
  EXPECT_EQ(FT_FSPEC_RESOLVE(&r), 0);
  EXPECT_EQ(FT_AFP_MOUNT_VOLUME(PStr("u"), PStr("p"), PStr("NoSuchAfpVolume"), PStr("srv"), PStr("*"), 0), 0);
  EXPECT_EQ(FT_AFP_MOUNT_VOLUME(nullptr, nullptr, PStr(volume.c_str()), nullptr, nullptr, 1), 1);
  // With the AFP volume mounted it is looked up by that name.
  std::memcpy(r.afpVolume, PStr(volume.c_str()).buf, volume.size() + 1);
  EXPECT_EQ(FT_FSPEC_RESOLVE(&r), 1);
}

}  // namespace
