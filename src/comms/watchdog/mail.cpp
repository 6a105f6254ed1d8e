// The watchdog's alarm mail: a mail file in the application's home folder,
// handed to the SMTP client.
#include <cstdio>
#include <cstring>

#include "comms/mail/mail.h"
#include "comms/watchdog/watchdog.h"
#include "core/core/core.h"
#include "core/date/date.h"
#include "core/fs/fs.h"
#include "core/str/str.h"

namespace {

// Builds one alarm mail as a file in the home folder and passes it to the SMTP client.
// _WATCHDOG_SEND_EMAIL_ALERT leads: it takes addresses and host from the record's settings, has
// the subject and the body made from the same kind value, writes both to the mail file, closes it
// and sends it by its location. When the file cannot be made, written or closed, it returns 0
// without sending.
constexpr const char* kRegards = "\r\n\r\nBest regards,\r\n\r\nWatchdog";

void MailDone(SMTP_CLIENT*, i16, const u8*, MIME_MAIL*, i16, void*) {}

}  // namespace

void _WATCHDOG_MAIL_SUBJECT(u32 kind, const u8* peer, PSTRING out) {
  // Kind 0 is tested before the bits. Kinds 1 and 2 give WARNING, 4 and 8 give ALERT.
  const char* subject = kind == 0                 ? "Watchdog e-mail TEST"
                        : (kind & (4 | 8)) != 0   ? "Watchdog e-mail ALERT"
                                                  : "Watchdog e-mail WARNING";
  STR_COPY(out, PStr(subject).buf);
  if (peer && peer[0]) {
    // A peer's name may be 255 characters: as much as fits, then "...".
    STR_ADD(out, PStr(" from ").buf);
    STR_ADD_MAX(out, peer, 255);
  }
}

void _WATCHDOG_MAIL_BODY(u32 kind, const ZKT* last, char* out, u32 capacity) {
  if (!out || !capacity) return;
  if (kind == 0) {
    std::snprintf(out, capacity, "%s",
                  "Dear sir(s),\r\n\r\nPlease don't be alarmed,\r\nthis is just a test to see if I can\r\n"
                  "reach you in case shit hits the fan.\r\n\r\nBest regards,\r\n\r\nWatchdog");
    return;
  }
  Str255 date, time;
  ZKT_TO_FORMAT_STRING(last, PStr("d mmm yyyy").buf, date);
  ZKT_TO_FORMAT_STRING(last, PStr("HH:MM").buf, time);
  // Ends the text after its last character: a time of 5 characters gets its zero at index 6. A
  // length of 255 would give index 256, past the buffer, so 255 is used.
  date[date[0] + 1 > 255 ? 255 : date[0] + 1] = 0;
  time[time[0] + 1 > 255 ? 255 : time[0] + 1] = 0;
  // The highest stage wins if several bits are set. Kind 8 has none of the three and gets the last
  // text.
  const char* tail = (kind & 4)   ? "I tried to reboot twice but failed.\r\nAny help would be highly appreciated."
                     : (kind & 2) ? "Initial reset of system failed. I'll try again."
                     : (kind & 1) ? "I'll try to reset the system."
                                  : "Any help would be highly appreciated.";
  std::snprintf(out, capacity,
                "Dear sir(s),\r\n\r\nFor your information:\r\nOn %.*s at approximately %.*s\r\none or more "
                "Applications went down.\r\n%s%s",
                int(date[0]), reinterpret_cast<const char*>(date + 1), int(time[0]),
                reinterpret_cast<const char*>(time + 1), tail, kRegards);
}

u8 _WATCHDOG_SEND_EMAIL_ALERT(_WATCHDOG_* record, u32 kind, const u8* peer) {
  if (!record || !record->prefs.mailOn) return 0;
  ZK_FSPEC location;
  FT_FSSpec_COPY(&ap.homeFolder, &location);
  MIME_MAIL* mail = MIME_CREATE_MAIL(&location, 0);
  if (!mail) return 0;
  MAIL_INFO info{};
  STR_COPY(info.from, record->prefs.mailSender);
  STR_COPY(info.to, record->prefs.mailRecipient);
  _WATCHDOG_MAIL_SUBJECT(kind, peer, info.subject);
  char body[1024];
  _WATCHDOG_MAIL_BODY(kind, &record->lastReceived, body, sizeof body);
  const bool written = MIME_APPEND_HEADER(mail, &info, nullptr, 0, nullptr) &&
                       MIME_APPEND_DATA(mail, body, u32(std::strlen(body)));
  // Runs after a failed write too; both results are checked once everything is released.
  const bool closed = MIME_CLOSE_MAIL(mail);
  MAIL_DISPOSE_INFO(&info);
  // Copied out first, since the location is part of the mail object destroyed next.
  const ZK_FSPEC file = mail->location;
  MIME_DESTROY_MAIL(&mail);
  if (!written || !closed) return 0;
  // The result covers the handover alone; MailDone ignores what comes of the delivery.
  return SMTP_CLIENT_SEND(&file, record->prefs.mailSender, record->prefs.mailRecipient, record->prefs.mailHost,
                          nullptr, 0, MailDone, nullptr);
}
