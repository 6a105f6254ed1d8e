// The mail builder: header lines, the mail file with its 'DATA' and 'INFO'
// blocks, and opening a finished mail again for sending.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "comms/cls/cls.h"
#include "comms/mail/mail.h"
#include "comms/mail/text.h"
#include "core/core/core.h"
#include "core/date/date.h"
#include "core/mem/mem.h"
#include "core/num/num.h"
#include "core/tools/tools.h"

using namespace mail;

namespace {

// Index 0 is January. The names are fixed English text, so the mail date does not change with the
// locale.
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The same text names the mail file and forms its Message-Id. MIME_OPEN_MAIL reads it back as an
// id when the name has eight hex digits.
std::string HexId(u32 id) {
  Str255 hex;
  HEX_LONG2STRING(id, hex);
  return Str(hex);
}

std::string Clean(const u8* address) {
  Str255 out;
  MAIL_CLEANUP_EMAIL_ADDRESS(address, out);
  return Str(out);
}

// A header line as one length-prefixed string: a value too long is cut so
// that the line keeps its CR LF (a line cut before its CR LF would run into
// the next one, or swallow the empty line that ends the header).
std::string Line(const std::string& name, const std::string& value) {
  std::string v = HeaderValue(value);
  // For "Subject: " (9 characters) this leaves 244, so name, value and CR LF come to 255 at most.
  const size_t room = 255 - 2 - name.size();
  if (v.size() > room) v.resize(room);
  return name + v + "\r\n";
}

// The Cc block of a record, copied so that each record owns its own.
void CopyCc(const MAIL_INFO* from, MAIL_INFO* to) {
  // The target may hold the source's pointers after a plain memory copy. They go first, because
  // MAIL_DISPOSE_INFO frees what it finds and would free a shared block twice.
  to->cc = nullptr;
  to->blocks[0] = to->blocks[1] = nullptr;
  if (from->cc && from->ccCount > 0) {
    const u32 bytes = u32(from->ccCount) * MAIL_CC_ENTRY_SIZE;
    to->cc = static_cast<u8(*)[MAIL_CC_ENTRY_SIZE]>(MEM_NEW_PTR(bytes, MEM_FLAGS_DEFAULT));
    if (to->cc) std::memcpy(to->cc, from->cc, bytes);
  }
  // With no entries, or no memory for them, the count drops to 0, so a count above 0 means that cc
  // can be read.
  if (!to->cc) to->ccCount = 0;
}

// A tag is three words, 12 bytes: the id, the byte count of what follows, and a 1 that
// MIME_OPEN_MAIL checks.
u8 WriteTag(FT_FILEREF* file, u32 id, u32 count) {
  const u32 tag[3] = {id, count, 1};
  return FT_W_WRITETAG(file, tag);
}

MIME_MAIL* NewMail() {
  void* block = MEM_NEW_PTR(sizeof(MIME_MAIL), MEM_FLAGS_DEFAULT);
  if (!block) return nullptr;
  // Zeroed pointers let FreeMail run on a mail that was only partly set up.
  std::memset(block, 0, sizeof(MIME_MAIL));
  return static_cast<MIME_MAIL*>(block);
}

// Does not close the file, so callers do that first. Only the local pointer is passed on for
// disposal; the caller's own must not be used afterwards.
void FreeMail(MIME_MAIL* mail) {
  MAIL_DISPOSE_INFO(&mail->info);
  MEM_DISPOSE_PTR(&mail);
}

// The location of the file named by the id in the folder of location.
ZK_FSPEC FileInFolder(const ZK_FSPEC* location, u32 id) {
  ZK_FSPEC out;
  FT_FSSpec_COPY(location, &out);
  std::memset(out.name, 0, sizeof out.name);
  Put(out.name, HexId(id));
  return out;
}

}  // namespace

void MAIL_DISPOSE_INFO(MAIL_INFO* info) {
  if (!info) return;
  if (info->cc) MEM_DISPOSE_PTR(&info->cc);
  for (void*& b : info->blocks)
    if (b) MEM_DISPOSE_PTR(&b);
  // Clearing the whole record makes a second call find nothing to free.
  std::memset(static_cast<void*>(info), 0, sizeof *info);
}

void MIME_SECS2MIMETIME_AT_OFFSET(const ZKT* time, i32 gmtOffset, PSTRING out) {
  if (!out) return;
  out[0] = 0;
  if (!time) return;
  const i64 local = i64(time->gdn) * 86400 + i64(SMPTE_HOURS(time->time)) * 3600 +
                    i64(SMPTE_MINUTES(time->time)) * 60 + i64(SMPTE_SECONDS(time->time));
  // The offset is in seconds, positive where local time is ahead: 01:00 with an offset of 7200
  // becomes 23:00 of the day before.
  const i64 ut = local - gmtOffset;
  i64 day = ut / 86400, second = ut % 86400;
  // Division rounds toward zero, so a negative total needs a step back: -3600 gives day 0 and
  // second -3600, corrected to day -1 and second 82800.
  if (second < 0) {
    second += 86400;
    --day;
  }
  DT_DATE d{};
  d.gdn = i32(day);
  DT_GDN_TO_DATE(&d);
  char text[64];
  // Adding 11 modulo 12 turns month 1 into index 0 and 12 into 11; a month of 0 also stays inside
  // the table.
  std::snprintf(text, sizeof text, "%02d %s %u %02d:%02d:%02d UT", int(d.day), kMonths[(d.month + 11) % 12],
                unsigned(d.year), int(second / 3600), int(second / 60 % 60), int(second % 60));
  Put(out, text);
}

void MIME_SECS2MIMETIME(const ZKT* time, PSTRING out) {
  i32 offset = 0;
  ZKT_GET_WORLDWIDE_LOCATION(nullptr, nullptr, nullptr, &offset);
  MIME_SECS2MIMETIME_AT_OFFSET(time, offset, out);
}

// Replaces a file that already has this id's name. On success the mail is open for writing and
// location names the new file; on failure location is unchanged.
MIME_MAIL* MIME_CREATE_MAIL(ZK_FSPEC* location, u32 id) {
  if (!location) return nullptr;
  while (!id) id = GET_UID();  // 0 stands for "a new one"
  const ZK_FSPEC file = FileInFolder(location, id);
  FT_DELETE(&file);
  MIME_MAIL* mail = NewMail();
  if (!mail) return nullptr;
  mail->id = id;
  mail->location = file;
  // The zero count holds the place until MIME_CLOSE_MAIL writes the real size. A file left without
  // that step is refused by MIME_OPEN_MAIL.
  if (!FT_W_OPEN_EXTENDED(&file, ap.creator, MAIL_FILE_TYPE, &mail->file, 0, 0) || !mail->file ||
      !WriteTag(mail->file, MAIL_TAG_DATA, 0)) {
    if (mail->file) FT_W_CLOSE_EXTENDED(&mail->file, 0);
    FreeMail(mail);
    return nullptr;
  }
  FT_FSSpec_COPY(&file, location);
  return mail;
}

u8 MIME_APPEND_DATA(MIME_MAIL* mail, const void* data, u32 size) {
  if (!mail || !mail->file || mail->forReading) return 0;
  if (!size) return 1;
  return data ? FT_W_WRITEOBJ(mail->file, size, data) : 0;
}

u8 MIME_APPEND_STRING(MIME_MAIL* mail, const u8* text) {
  return text ? MIME_APPEND_DATA(mail, text + 1, text[0]) : 0;
}

// Call this before appending the message text, since the lines go into the same 'DATA' block in
// call order. The info passed in must not be the mail's own record, which is cleared before the
// copy.
u8 MIME_APPEND_HEADER(MIME_MAIL* mail, const MAIL_INFO* info, const u8* errorsTo, u32, const u8* list) {
  if (!mail || !info) return 0;
  MAIL_DISPOSE_INFO(&mail->info);
  std::memcpy(&mail->info, info, MAIL_INFO_STORED_SIZE);
  CopyCc(info, &mail->info);
  const MAIL_INFO& in = mail->info;
  const bool listMode = in.listMode != 0;
  const bool second = in.second[0] != 0;

  std::string h;
  h += Line("Message-Id: ", "<" + HexId(mail->id) + ">");
  Str63 host;
  CLS_GET_MACHINE_NAME(host);
  h += Line("X-Mailer: ", Str(host) + " - Wirebench");
  if (listMode && list && list[0])
    h += Line("X-Unsubinfo: ", "To unsubscribe, mail \"UNSUB " + Clean(in.to) + "\" to <" + NoControls(Str(list)) + ">");
  // Works on a copy: day 0 means the current time, and the record itself keeps its 0.
  ZKT date = in.date;
  if (date.gdn == 0) ZKT_GET(&date);
  Str255 dateText;
  MIME_SECS2MIMETIME(&date, dateText);
  h += Line("Date: ", Str(dateText));
  if (second) {
    const std::string a = Clean(in.second);
    h += Line("Reply-To: ", a);
    h += Line("Sender: ", a);
    h += Line("Originator: ", a);
  }
  if (errorsTo && errorsTo[0]) h += Line("Errors-To: ", Clean(errorsTo));
  h += "Mime-Version: 1.0\r\n";
  if (in.contentType[0])
    h += Line("Content-Type: ", Str(in.contentType));
  else
    h += "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n";
  if (in.contentLength) h += Line("Content-Length: ", std::to_string(in.contentLength));
  if (in.encoding[0]) h += Line("Content-Transfer-Encoding: ", Str(in.encoding));
  if (listMode) h += "Precedence: bulk\r\n";
  h += Line("From: ", Clean(in.from));
  if (!listMode || !second)
    h += Line("To: ", Clean(in.to));
  else
    h += Line("To: ", "Members of list <" + Clean(in.second) + ">");
  if (listMode && in.ccCount >= 2 && in.cc) {
    std::string cc;
    for (i16 i = 0; i < in.ccCount; ++i) {
      if (i) cc += ",";
      cc += Str(in.cc[i]);
    }
    h += Line("Cc: ", cc);
  }
  h += Line("Subject: ", Str(in.subject));
  // The empty line separates the header from the message text.
  h += "\r\n";
  mail->info.headerWritten = 1;
  return MIME_APPEND_DATA(mail, h.data(), u32(h.size()));
}

u8 MIME_CLOSE_MAIL(MIME_MAIL* mail) {
  if (!mail || !mail->file) return 0;
  if (mail->forReading) return FT_R_CLOSE(&mail->file);
  // Taken before the first tag is rewritten, this is both the end of the message and the place for
  // 'INFO': an end of 1012 means 1000 message bytes after the 12-byte tag.
  const i64 eof = FT_GET_EOF(mail->file);
  const u32 size = eof > 12 ? u32(eof - 12) : 0;
  MAIL_INFO stored;
  std::memcpy(&stored, &mail->info, MAIL_INFO_STORED_SIZE);
  // The Cc entries are not written to the file, so the stored record must not claim to have them.
  stored.ccCount = 0;
  stored.ccWord = 0;
  std::memset(stored.blockWords, 0, sizeof stored.blockWords);
  stored.headerWritten = 1;
  // The steps stop at the first failure, but the file is closed below in either case. Without the
  // second seek the 'INFO' tag would overwrite the start of the message.
  u8 ok = FT_SET_FPOS(mail->file, 0) && WriteTag(mail->file, MAIL_TAG_DATA, size) &&
          FT_SET_FPOS(mail->file, u64(eof)) && WriteTag(mail->file, MAIL_TAG_INFO, MAIL_INFO_STORED_SIZE) &&
          FT_W_WRITEOBJ(mail->file, MAIL_INFO_STORED_SIZE, &stored);
  mail->size = mail->size2 = size;
  if (!FT_W_CLOSE_EXTENDED(&mail->file, 0)) ok = 0;
  return ok;
}

// With an id, location supplies the folder; with 0 it is the mail file itself. A missing or empty
// 'DATA' block gives null, while a missing 'INFO' block only leaves the record zeroed.
MIME_MAIL* MIME_OPEN_MAIL(const ZK_FSPEC* location, u32 id) {
  if (!location) return nullptr;
  MIME_MAIL* mail = NewMail();
  if (!mail) return nullptr;
  mail->id = id;
  if (id)
    mail->location = FileInFolder(location, id);
  else
    FT_FSSpec_COPY(location, &mail->location);
  mail->forReading = 1;
  u32 tag[3] = {};
  if (!FT_R_OPEN_EXTENDED(&mail->location, &mail->file, 0) || !mail->file || !FT_R_READTAG(mail->file, tag)) {
    if (mail->file) FT_R_CLOSE(&mail->file);
    FreeMail(mail);
    return nullptr;
  }
  const i64 eof = FT_GET_EOF(mail->file);
  // The size must fit in the file: with 1012 bytes, a count of 1000 is accepted, but 1001 leaves
  // size at 0 and the mail is refused below.
  if (tag[0] == MAIL_TAG_DATA && tag[2] == 1 && i64(tag[1]) <= eof - 12) mail->size = mail->size2 = tag[1];
  if (!mail->size) {
    FT_R_CLOSE(&mail->file);
    FreeMail(mail);
    return nullptr;
  }
  // The header information kept behind the message, when it is there.
  u32 info[3] = {};
  if (eof - 12 - i64(mail->size) >= 12 + i64(MAIL_INFO_STORED_SIZE) && FT_SET_FPOS(mail->file, 12 + u64(mail->size)) &&
      FT_R_READTAG(mail->file, info) && info[0] == MAIL_TAG_INFO && info[1] == MAIL_INFO_STORED_SIZE &&
      info[2] == 1 && FT_R_READOBJ(mail->file, MAIL_INFO_STORED_SIZE, &mail->info)) {
    // Pointers read from a file mean nothing in memory, and MAIL_DISPOSE_INFO would try to free
    // them.
    mail->info.ccCount = 0;
    mail->info.cc = nullptr;
    mail->info.blocks[0] = mail->info.blocks[1] = nullptr;
  } else {
    std::memset(static_cast<void*>(&mail->info), 0, sizeof mail->info);
  }
  if (!mail->id) {
    // A file named by its id tells it.
    const std::string name = Str(mail->location.name);
    char* end = nullptr;
    // "0000002A" gives 42. A name of another length leaves end null, and one with a non-hex
    // character stops early; both keep the id at 0.
    const unsigned long v = name.size() == 8 ? std::strtoul(name.c_str(), &end, 16) : 0;
    if (end && *end == 0) mail->id = u32(v);
  }
  // The message starts behind the 12-byte tag. The sender advances readPos and sent together, so
  // readPos stays 12 above sent.
  mail->readPos = 12;
  mail->sent = 0;
  FT_SET_FPOS(mail->file, 12);
  return mail;
}

u8 MIME_DESTROY_MAIL(MIME_MAIL** mail) {
  if (!mail || !*mail) return 0;
  // A mail still being written gets its size and 'INFO' block here. Its result is not passed on,
  // so a caller that needs it closes the mail first.
  MIME_CLOSE_MAIL(*mail);
  FreeMail(*mail);
  *mail = nullptr;
  return 1;
}
