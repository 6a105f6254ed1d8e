// The mail builder: addresses, the date text, the exact header lines of a
// few records, and the mail file as it lies on disk and is read back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "comms/cls/cls.h"
#include "comms/mail/mail.h"
#include "core/date/date.h"
#include "core/mem/mem.h"
#include "platform/clock/clock.h"
#include "support/tempdir.h"

namespace {

// The length sits in byte 0 and the characters follow from byte 1 without a terminator, so the
// string is built from pointer and count.
std::string Text(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The slot must have room for the text plus its length byte, and the text may be at most 255
// characters, as the length is stored in one byte. Nothing is written past the last character, so
// old bytes may remain there.
void Set(u8* slot, const std::string& s) {
  slot[0] = u8(s.size());
  std::memcpy(slot + 1, s.data(), s.size());
}

// DT_DATE_TO_GDN fills in the day number from year, month and day, so those three have to be set
// first. The time of day is packed separately, with the frame count at 0.
ZKT Date(u16 year, u16 month, i16 day, u32 h, u32 m, u32 s) {
  DT_DATE d{};
  d.year = year;
  d.month = month;
  d.day = day;
  DT_DATE_TO_GDN(&d);
  return ZKT{SMPTE_MAKE(h, m, s, 0), d.gdn};
}

// Binary mode keeps CR LF pairs and the block headers byte for byte. A file that can't be opened
// reads as an empty string.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Each char goes through u8 before it is widened, because a signed char of 0x80 or more would
// otherwise spread its sign bit over the higher bytes. The bytes 00 00 03 20 give 800. The string
// must reach at least to at + 3.
u32 BE32(const std::string& s, size_t at) {
  return u32(u8(s[at])) << 24 | u32(u8(s[at + 1])) << 16 | u32(u8(s[at + 2])) << 8 | u8(s[at + 3]);
}

TEST(MailAddress, SplitsAndRebuildsAddresses) {
  struct Case {
    const char* address;
    const char* user;
    const char* domain;
    const char* cleanup;
    const char* smtp;
  };
  // Each row gives one raw address and four results: the two parts, the plain form and the
  // bracketed form for a command. Quoted parts and spaces show where the rules differ: in an
  // address without an @, the spaces and quotes drop out and the pieces join to "operator", while
  // after a domain a space or quote ends the address. An empty user part becomes "postmaster".
  const Case cases[] = {
      {"jd@example.test", "jd", "example.test", "jd@example.test", "<jd@example.test>"},
      {"<jd@example.test>", "jd", "example.test", "jd@example.test", "<jd@example.test>"},
      // The display name is no part of the address.
      {"John Doe <jd@example.test>", "jd", "example.test", "jd@example.test", "<jd@example.test>"},
      {"\"Doe, John\" <jd@example.test>", "jd", "example.test", "jd@example.test", "<jd@example.test>"},
      {"\"j d\"@example.test", "jd", "example.test", "jd@example.test", "<jd@example.test>"},
      {"@example.test", "postmaster", "example.test", "postmaster@example.test", "<postmaster@example.test>"},
      {"", "postmaster", "", "postmaster", "<postmaster>"},
      {"operator", "operator", "", "operator", "<operator>"},
      {"op er \"ator\"", "operator", "", "operator", "<operator>"},
      {"jd@example.test trailing", "jd", "example.test", "jd@example.test", "<jd@example.test>"},
      {"jd@example.test\"x", "jd", "example.test", "jd@example.test", "<jd@example.test>"},
      // Control characters never reach a header or a command.
      {"jd\r\n@exa\r\nmple.test", "jd", "example.test", "jd@example.test", "<jd@example.test>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Str255 address, domain, user, out;
    Set(address, c.address);
    // The domain comes before the user in the argument list, here and in MAIL_MAKE_EMAIL; swapped
    // buffers would still compile.
    MAIL_SPLIT_EMAIL(address, domain, user);
    EXPECT_EQ(Text(user), c.user);
    EXPECT_EQ(Text(domain), c.domain);
    MAIL_CLEANUP_EMAIL_ADDRESS(address, out);
    EXPECT_EQ(Text(out), c.cleanup);
    // This one rewrites the address in place, so it has to come last: the split and the cleanup
    // above both need the raw text.
    MAIL_VALIDATE_EMAIL_ADDRESS(address);
    EXPECT_EQ(Text(address), c.smtp);
  }
  Str255 out, domain, user;
  Set(domain, "example.test");
  Set(user, "jd");
  MAIL_MAKE_EMAIL(out, domain, user);
  EXPECT_EQ(Text(out), "jd@example.test");
  // At most 63 characters of each part are kept.
  Str255 longer;
  // The 161 characters fit a Str255, so the cut seen below comes from the split itself. The user
  // part is cut without losing the @ behind it, and the domain is still found.
  Set(longer, std::string(80, 'u') + "@" + std::string(80, 'd'));
  MAIL_SPLIT_EMAIL(longer, domain, user);
  EXPECT_EQ(Text(user), std::string(63, 'u'));
  EXPECT_EQ(Text(domain), std::string(63, 'd'));
}

TEST(MailDate, WritesUniversalTimeFromLocalTime) {
  struct Case {
    ZKT local;
    // Seconds that local time is ahead of universal time. They are subtracted, so a negative value
    // moves the result later.
    i32 offset;
    const char* text;
  };
  // The last two rows carry into the date: 00:30 less one hour falls on 28 February, 2007 being no
  // leap year, and 22:00 plus two hours is midnight of the next year.
  const Case cases[] = {
      {Date(2007, 3, 5, 14, 3, 9), 0, "05 Mar 2007 14:03:09 UT"},
      {Date(2007, 3, 5, 14, 3, 9), 3600, "05 Mar 2007 13:03:09 UT"},
      {Date(2007, 3, 1, 0, 30, 0), 3600, "28 Feb 2007 23:30:00 UT"},
      {Date(2007, 12, 31, 22, 0, 0), -7200, "01 Jan 2008 00:00:00 UT"},
  };
  for (const Case& c : cases) {
    Str255 out;
    MIME_SECS2MIMETIME_AT_OFFSET(&c.local, c.offset, out);
    EXPECT_EQ(Text(out), c.text);
  }
  // Without an offset given: the zone offset of the framework clock.
  PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 3600);
  Str255 out;
  // The time converted is this one, not the faked time of day; the fake clock contributes just its
  // offset of 3600 seconds.
  const ZKT t = Date(2007, 3, 5, 14, 3, 9);
  MIME_SECS2MIMETIME(&t, out);
  PLAT_CLOCK_FAKE_OFF();
  EXPECT_EQ(Text(out), "05 Mar 2007 13:03:09 UT");
}

// Gives each test its own folder and a fake clock with zone offset 0, so the 14:03:09 of Info()
// appears unchanged in the Date line.
class MailFile : public ::testing::Test {
 protected:
  zktest::TempDir dir;
  // Tests hand a copy of this to MIME_CREATE_MAIL, which puts the new file's name into the
  // location it is given.
  ZK_FSPEC folder{};
  // The machine's name is part of the X-Mailer line, so the expected text has to be put together
  // at run time.
  std::string host;

  void SetUp() override {
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(dir.str().c_str(), &folder));
    Str63 name;
    CLS_GET_MACHINE_NAME(name);
    host = Text(name);
    PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 0);
  }
  void TearDown() override { PLAT_CLOCK_FAKE_OFF(); }

  // A minimal record: second address, content type, encoding, length and Cc entries stay zero, and
  // a test sets those it needs. The sender has a display name on purpose, as the From line is
  // expected to hold the bare address.
  static MAIL_INFO Info() {
    MAIL_INFO info{};
    Set(info.from, "Wirebench <alarm@studio.test>");
    Set(info.to, "ops@studio.test");
    Set(info.subject, "Player 3 stopped");
    info.date = Date(2007, 3, 5, 14, 3, 9);
    return info;
  }
  // Puts the entries into one allocated block of fixed-size slots that belongs to the record until
  // MAIL_DISPOSE_INFO. An entry and its length byte must fit into MAIL_CC_ENTRY_SIZE.
  static void AddCc(MAIL_INFO* info, const std::vector<std::string>& entries) {
    info->ccCount = i16(entries.size());
    info->cc = static_cast<u8(*)[MAIL_CC_ENTRY_SIZE]>(
        MEM_NEW_PTR(u32(entries.size()) * MAIL_CC_ENTRY_SIZE, MEM_FLAGS_DEFAULT));
    for (size_t i = 0; i < entries.size(); ++i) Set(info->cc[i], entries[i]);
  }
  // Builds the mail and answers the message text of its file.
  std::string Build(MAIL_INFO* info, const char* errorsTo, const char* list, const std::string& body, u32 id = 0x1A2B3C4D) {
    // A copy, because the file's name is read back from it below and the next Build needs the bare
    // folder again.
    ZK_FSPEC location = folder;
    MIME_MAIL* mail = MIME_CREATE_MAIL(&location, id);
    // A fatal ASSERT can't be used in a function that returns a value, hence the check and the
    // early return.
    EXPECT_NE(mail, nullptr);
    if (!mail) return "";
    Str255 e, l;
    // The buffers are filled even when there is no text, but the call below still passes nullptr
    // then, so that "not given" reaches the builder as such.
    Set(e, errorsTo ? errorsTo : "");
    Set(l, list ? list : "");
    EXPECT_EQ(MIME_APPEND_HEADER(mail, info, errorsTo ? e : nullptr, 0, list ? l : nullptr), 1);
    EXPECT_EQ(MIME_APPEND_DATA(mail, body.data(), u32(body.size())), 1);
    // The file has to be finished before it is read back. The call takes the pointer's address and
    // sets it to null.
    EXPECT_EQ(MIME_DESTROY_MAIL(&mail), 1);
    EXPECT_EQ(mail, nullptr);
    // The record's Cc entries are released here, so a caller must not use them after Build.
    MAIL_DISPOSE_INFO(info);
    const std::string file = ReadFile(dir.path() / Text(location.name));
    // The text follows a 12-byte block header whose count stands at byte 4. A shorter file gives
    // an empty string, which fails the caller's comparison instead of reading past the end.
    if (file.size() < 12) return "";
    return file.substr(12, BE32(file, 4));
  }
  std::string Top() const {
    // The id is the default of Build in eight hex digits, so a mail built with another id doesn't
    // start with this text.
    return "Message-Id: <1a2b3c4d>\r\nX-Mailer: " + host + " - Wirebench\r\n";
  }
};

TEST_F(MailFile, HeaderLinesComeInOrderForEachKindOfRecord) {
  const std::string date = "Date: 05 Mar 2007 14:03:09 UT\r\n";
  // What the builder writes when the record's content type is empty.
  const std::string plain = "Mime-Version: 1.0\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n";
  {
    SCOPED_TRACE("plain record, empty content type, no second address");
    MAIL_INFO info = Info();
    EXPECT_EQ(Build(&info, nullptr, nullptr, "Body\r\n"),
              Top() + date + plain + "From: alarm@studio.test\r\nTo: ops@studio.test\r\nSubject: Player 3 stopped\r\n\r\nBody\r\n");
  }
  {
    SCOPED_TRACE("second address, errors-to, content type, length and encoding");
    MAIL_INFO info = Info();
    // This one address supplies three lines: Reply-To, Sender and Originator.
    Set(info.second, "desk@studio.test");
    Set(info.contentType, "text/html");
    Set(info.encoding, "8bit");
    // Matches the four bytes of "Body". Left at 0, as in the plain record, no Content-Length line
    // is written.
    info.contentLength = 4;
    EXPECT_EQ(Build(&info, "bounce@studio.test", nullptr, "Body"),
              Top() + date +
                  "Reply-To: desk@studio.test\r\nSender: desk@studio.test\r\nOriginator: desk@studio.test\r\n"
                  "Errors-To: bounce@studio.test\r\nMime-Version: 1.0\r\nContent-Type: text/html\r\n"
                  "Content-Length: 4\r\nContent-Transfer-Encoding: 8bit\r\n"
                  "From: alarm@studio.test\r\nTo: ops@studio.test\r\nSubject: Player 3 stopped\r\n\r\nBody");
  }
  {
    SCOPED_TRACE("list mode with one Cc entry: no Cc line");
    MAIL_INFO info = Info();
    info.listMode = 1;
    // In list mode the second address also replaces the recipient in the To line, while info.to
    // moves into the unsubscribe text.
    Set(info.second, "alarms@lists.test");
    AddCc(&info, {"a@studio.test"});
    EXPECT_EQ(Build(&info, nullptr, "admin@lists.test", ""),
              Top() + "X-Unsubinfo: To unsubscribe, mail \"UNSUB ops@studio.test\" to <admin@lists.test>\r\n" + date +
                  "Reply-To: alarms@lists.test\r\nSender: alarms@lists.test\r\nOriginator: alarms@lists.test\r\n" +
                  plain + "Precedence: bulk\r\nFrom: alarm@studio.test\r\nTo: Members of list <alarms@lists.test>\r\n"
                  "Subject: Player 3 stopped\r\n\r\n");
  }
  {
    SCOPED_TRACE("list mode with two Cc entries, no second address");
    MAIL_INFO info = Info();
    info.listMode = 1;
    AddCc(&info, {"a@studio.test", "B <b@studio.test>"});
    EXPECT_EQ(Build(&info, nullptr, nullptr, ""),
              Top() + date + plain + "Precedence: bulk\r\nFrom: alarm@studio.test\r\nTo: ops@studio.test\r\n"
                  "Cc: a@studio.test,B <b@studio.test>\r\nSubject: Player 3 stopped\r\n\r\n");
  }
  {
    SCOPED_TRACE("two Cc entries without list mode: no Cc line");
    MAIL_INFO info = Info();
    AddCc(&info, {"a@studio.test", "b@studio.test"});
    EXPECT_EQ(Build(&info, nullptr, nullptr, "").find("Cc:"), std::string::npos);
  }
}

TEST_F(MailFile, OutsideTextNeverAddsHeaderLines) {
  MAIL_INFO info = Info();
  // A peer's name in the subject, and a content type from a setting.
  Set(info.subject, "VTR 2\r\nBcc: everyone@example.test\r\n\r\nforged body");
  // In subject and content type each control character turns into one space, so the single line
  // feed here leaves one space, and a CR LF in the subject leaves two.
  Set(info.contentType, "text/plain\nX-Evil: 1");
  Set(info.to, "ops@studio.test\r\nBcc: x@example.test");
  const std::string text = Build(&info, nullptr, nullptr, "Body\r\n");
  EXPECT_NE(text.find("Subject: VTR 2  Bcc: everyone@example.test    forged body\r\n\r\nBody\r\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Content-Type: text/plain X-Evil: 1\r\n"), std::string::npos);
  EXPECT_NE(text.find("To: ops@studio.testBcc:\r\n"), std::string::npos);  // dropped, not a line
  // Looks for the words at the start of a line; inside the subject they are harmless and expected.
  EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(text.find("\r\nX-Evil"), std::string::npos);

  // A subject too long for its line is cut, and the line keeps its CR LF.
  MAIL_INFO longer = Info();
  Set(longer.subject, std::string(255, 's'));
  const std::string cut = Build(&longer, nullptr, nullptr, "Body");
  const size_t at = cut.find("Subject: ");
  ASSERT_NE(at, std::string::npos);
  // "Subject: " takes 9 characters and CR LF takes 2, which leaves 244 of the 255 for the subject.
  EXPECT_EQ(cut.substr(at), "Subject: " + std::string(255 - 11, 's') + "\r\n\r\nBody");
}

TEST_F(MailFile, TheFileHoldsTheTextAndTheInfoAndOpensAgainForReading) {
  ZK_FSPEC location = folder;
  // Id 0 asks the builder to choose an id itself, which must not be 0 and which names the file.
  MIME_MAIL* mail = MIME_CREATE_MAIL(&location, 0);
  ASSERT_NE(mail, nullptr);
  const u32 id = mail->id;
  EXPECT_NE(id, 0u);
  // Eight hex digits and the terminator.
  char name[9];
  std::snprintf(name, sizeof name, "%08x", id);
  EXPECT_EQ(Text(location.name), name);
  MAIL_INFO info = Info();
  info.listMode = 1;
  AddCc(&info, {"a@studio.test", "b@studio.test"});
  ASSERT_EQ(MIME_APPEND_HEADER(mail, &info, nullptr, 0, nullptr), 1);
  Str255 body;
  Set(body, "Line one\r\n.dot line\r\n");
  ASSERT_EQ(MIME_APPEND_STRING(mail, body), 1);
  ASSERT_EQ(MIME_CLOSE_MAIL(mail), 1);
  // Read between close and destroy: afterwards the pointer is null.
  const u32 size = mail->size;
  EXPECT_EQ(MIME_CLOSE_MAIL(mail), 0);  // no open file any more
  MIME_DESTROY_MAIL(&mail);

  const std::string file = ReadFile(dir.path() / name);
  // A 12-byte header and the text, then a 12-byte header and the 800 bytes of the record.
  ASSERT_EQ(file.size(), 12 + size + 12 + 800);
  EXPECT_EQ(BE32(file, 0), MAIL_TAG_DATA);
  EXPECT_EQ(BE32(file, 4), size);
  EXPECT_EQ(BE32(file, 8), 1u);
  // The two lines are 10 and 11 bytes long. The leading dot is stored as given, not doubled as
  // SMTP wants it on the wire.
  EXPECT_EQ(file.substr(12 + size - 21, 21), "Line one\r\n.dot line\r\n");
  EXPECT_EQ(BE32(file, 12 + size), MAIL_TAG_INFO);
  EXPECT_EQ(BE32(file, 16 + size), 800u);
  EXPECT_EQ(BE32(file, 20 + size), 1u);
  MAIL_INFO stored{};
  // The record is copied back as raw memory and compared in the machine's own byte order, whereas
  // the block headers are big-endian.
  std::memcpy(&stored, file.data() + 24 + size, 800);
  EXPECT_EQ(std::memcmp(stored.from, info.from, 300), 0);
  EXPECT_EQ(stored.headerWritten, 1);
  EXPECT_EQ(stored.ccCount, 0);  // the entries live in memory only
  EXPECT_EQ(stored.ccWord, 0u);
  EXPECT_EQ(stored.listMode, 1);
  EXPECT_EQ(stored.date.gdn, info.date.gdn);
  ZK_FINFO finfo{};
  ASSERT_TRUE(FT_GET_FINFO(&location, nullptr, nullptr, &finfo, nullptr, nullptr));
  EXPECT_EQ(finfo.type, MAIL_FILE_TYPE);
  MAIL_DISPOSE_INFO(&info);

  // By the folder and the id, and by the file's own location.
  for (MIME_MAIL* read : {MIME_OPEN_MAIL(&folder, id), MIME_OPEN_MAIL(&location, 0)}) {
    // Both mails are opened before the loop's first pass, so two readers hold the same file at
    // once.
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->size, size);
    // The first byte of the text, just behind the block header.
    EXPECT_EQ(read->readPos, 12u);
    EXPECT_EQ(read->sent, 0u);
    EXPECT_EQ(read->forReading, 1);
    EXPECT_EQ(Text(read->info.subject), "Player 3 stopped");
    // A mail opened for reading refuses to grow.
    EXPECT_EQ(MIME_APPEND_DATA(read, "x", 1), 0);
    EXPECT_EQ(MIME_DESTROY_MAIL(&read), 1);
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << "the file stays";

  // A new mail of the same id replaces the file.
  ZK_FSPEC again = folder;
  MIME_MAIL* second = MIME_CREATE_MAIL(&again, id);
  ASSERT_NE(second, nullptr);
  MIME_APPEND_DATA(second, "x\r\n", 3);
  // There was no MIME_CLOSE_MAIL before this, so the destroy has to finish the file, record
  // included. The size checked next also shows that nothing of the longer old file is left behind.
  MIME_DESTROY_MAIL(&second);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / name), 12u + 3 + 12 + 800);
}

TEST_F(MailFile, FilesWithoutAMessageDoNotOpen) {
  // Makes a 12-byte block header: four letters, the count in big-endian order and the number 1.
  auto tag = [](const char* id, u32 count) {
    std::string t(id, 4);
    for (int s = 24; s >= 0; s -= 8) t.push_back(char(count >> s));
    // The length is given explicitly, as the text begins with zero bytes and would otherwise count
    // as empty.
    return t + std::string("\0\0\0\1", 4);
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"00000001", tag("DATA", 0) + tag("INFO", 800) + std::string(800, '\0')},  // empty message
      {"00000002", tag("TEXT", 5) + "hello"},                                    // no 'DATA' block
      {"00000003", tag("DATA", 500) + "cut short"},                              // count beyond the file
      {"00000004", "DAT"},                                                       // not even a tag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write(c.name, c.bytes);
    ZK_FSPEC location = folder;
    // The name is read as hex to get the id, which leads back to the same eight-digit file name.
    EXPECT_EQ(MIME_OPEN_MAIL(&location, u32(std::stoul(c.name, nullptr, 16))), nullptr);
  }
  ZK_FSPEC location = folder;
  EXPECT_EQ(MIME_OPEN_MAIL(&location, 0xDEAD), nullptr);  // no such file
  EXPECT_EQ(MIME_APPEND_HEADER(nullptr, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(MIME_CLOSE_MAIL(nullptr), 0);
  MIME_MAIL* none = nullptr;
  EXPECT_EQ(MIME_DESTROY_MAIL(&none), 0);
}

}  // namespace
