// Alarm mail: the mail message builder (addresses, header lines, the mail
// file) and the SMTP client that delivers a finished mail file.
//
// All texts are length-prefixed. Main thread, every call: the client's work
// runs from its idle hook "SMTP Client" and from the client/server layer's
// callbacks, never waiting on the network or the resolver.
//
// Outside text (a peer's name in a subject, an address typed by a user)
// never adds header lines or SMTP commands: header values get a blank for
// every CR, LF or other control character, and addresses drop them.
#pragma once

#include <cstddef>

#include "comms/cls/cls.h"
#include "core/base/base.h"
#include "core/fs/fs.h"
#include "core/time/time.h"
#include "core/timers/timers.h"

struct FT_FILEREF;

// ---------------------------------------------------------------------------
// Header information of one mail. The first 800 bytes are the stored form
// (kept in the mail file after the message, host byte order); the Cc entries
// and the two further blocks the record owns lie beside them, and their
// pointer words inside the stored bytes stay 0 on this 64-bit host.

constexpr u32 MAIL_INFO_STORED_SIZE = 800;
constexpr u32 MAIL_CC_ENTRY_SIZE = 101;  // a length-prefixed address, at most 100 characters

// Every stored field lies at its natural alignment, so the record needs no
// packing and the pointers beside it stay aligned.
struct MAIL_INFO {
  u8 from[100];
  u8 second[100];        // Reply-To, Sender and Originator; in list mode the list
  u8 to[100];
  u8 subject[256];
  u8 contentType[100];   // empty: text/plain in ISO-8859-1
  u8 encoding[100];      // Content-Transfer-Encoding; empty: no such line
  ZKT date;              // a day number of 0: now
  u8 zero764[8];
  u32 contentLength;     // 0: no such line
  u16 headerWritten;     // 1 in the mail's copy once its header is written
  i16 ccCount;
  u8 zero780[6];
  u8 listMode;
  u8 zero787;
  u32 ccWord;            // stored form: 0
  u8 blockWords[8];      // stored form: 0
  // In memory only, beside the stored bytes:
  u8 (*cc)[MAIL_CC_ENTRY_SIZE];  // ccCount entries (a pointer block)
  void* blocks[2];               // owned, freed with the record
};
static_assert(offsetof(MAIL_INFO, second) == 100 && offsetof(MAIL_INFO, to) == 200);
static_assert(offsetof(MAIL_INFO, subject) == 300 && offsetof(MAIL_INFO, contentType) == 556);
static_assert(offsetof(MAIL_INFO, encoding) == 656 && offsetof(MAIL_INFO, date) == 756);
static_assert(offsetof(MAIL_INFO, zero764) == 764 && offsetof(MAIL_INFO, contentLength) == 772);
static_assert(offsetof(MAIL_INFO, headerWritten) == 776 && offsetof(MAIL_INFO, ccCount) == 778);
static_assert(offsetof(MAIL_INFO, zero780) == 780 && offsetof(MAIL_INFO, listMode) == 786);
static_assert(offsetof(MAIL_INFO, ccWord) == 788 && offsetof(MAIL_INFO, blockWords) == 792);
static_assert(offsetof(MAIL_INFO, cc) == MAIL_INFO_STORED_SIZE);

// Frees the Cc entries and the two owned blocks and zero-fills the record.
void MAIL_DISPOSE_INFO(MAIL_INFO* info);

// ---------------------------------------------------------------------------
// Addresses. Out buffers are 256 bytes unless a call says otherwise.

// User and domain of an address (64-byte buffers, at most 63 characters
// each). An address with angle brackets is read inside them (a display name
// before them is dropped). The user is what comes before the first "@",
// without quotation marks, angle brackets, blanks and control characters;
// without "@" all of it, and the domain is empty. The domain runs from the
// "@" to the first ">", quotation mark or blank, without control
// characters. An empty user becomes "postmaster".
void MAIL_SPLIT_EMAIL(const u8* address, PSTRING domain, PSTRING user);
// "<" user, "@" domain when there is one, ">".
void MAIL_MAKE_SMTP_EMAIL(PSTRING out, const u8* domain, const u8* user);
// Rewrites the address in place in that form (the buffer holds 256 bytes).
void MAIL_VALIDATE_EMAIL_ADDRESS(PSTRING address);
// user "@" domain.
void MAIL_MAKE_EMAIL(PSTRING out, const u8* domain, const u8* user);
// Splits and writes user "@" domain, or the user alone without a domain.
void MAIL_CLEANUP_EMAIL_ADDRESS(const u8* address, PSTRING out);

// The date line's text of a framework (local) time, in universal time:
// "05 Mar 2007 13:03:09 UT". MIME_SECS2MIMETIME takes the zone offset the
// framework clock gives now; the other call takes it in seconds, east
// positive.
void MIME_SECS2MIMETIME(const ZKT* time, PSTRING out);
void MIME_SECS2MIMETIME_AT_OFFSET(const ZKT* time, i32 gmtOffset, PSTRING out);

// ---------------------------------------------------------------------------
// Mail files: a 'DATA' block with the message text (CR LF line ends), then
// an 'INFO' block with the 800 stored bytes of the header information.
// Type 'MAIL', the application's creator, named by the mail's id in eight
// hexadecimal digits.

constexpr u32 MAIL_FILE_TYPE = FOURCC("MAIL");
constexpr u32 MAIL_TAG_DATA = FOURCC("DATA");
constexpr u32 MAIL_TAG_INFO = FOURCC("INFO");

struct MIME_MAIL {
  u32 size;              // bytes of the message text
  u32 size2;
  u32 id;
  MAIL_INFO info;        // the mail's own copy (its own Cc block)
  ZK_FSPEC location;         // the mail file
  FT_FILEREF* file;
  u32 sent;              // message bytes already sent
  u32 readPos;           // file position of the next message byte
  u8 host[100];          // destination host or domain (the SMTP client)
  u8 sender[100];        // sender address (the SMTP client)
  u8 forReading;
};

// Creates the file named by the id (a new unique id for 0) in the folder of
// location, replacing one of that name, and opens it for writing; location becomes
// the new file's location. None when the file cannot be made.
MIME_MAIL* MIME_CREATE_MAIL(ZK_FSPEC* location, u32 id);
// Copies the information into the mail and writes the header lines; 1, 0
// without mail or when a write fails. errorsTo and list may be none.
u8 MIME_APPEND_HEADER(MIME_MAIL* mail, const MAIL_INFO* info, const u8* errorsTo, u32 unused, const u8* list);
// Appends message bytes; 1 on success.
u8 MIME_APPEND_DATA(MIME_MAIL* mail, const void* data, u32 size);
u8 MIME_APPEND_STRING(MIME_MAIL* mail, const u8* text);
// A mail made for writing gets its 'DATA' count and its 'INFO' block, then
// the file is closed; a mail opened for reading is just closed. 1, 0
// without an open file or when a write fails.
u8 MIME_CLOSE_MAIL(MIME_MAIL* mail);
// Opens the file named by the id in location's folder (id 0: location itself) for
// reading. None when it cannot be opened, has no 'DATA' block of bytes, an
// empty message, or a count beyond the file.
MIME_MAIL* MIME_OPEN_MAIL(const ZK_FSPEC* location, u32 id);
// Closes and frees the mail and clears the pointer; the file stays. 1, 0
// for none.
u8 MIME_DESTROY_MAIL(MIME_MAIL** mail);

// ---------------------------------------------------------------------------
// SMTP client: one delivery of a mail file to the recipient's mail
// exchanger (or a configured mail host) on TCP port 25.

enum : u32 {
  SMTP_ST_RESOLVING = 1,
  SMTP_ST_CONNECTING = 2,
  SMTP_ST_FINISHED = 3,
  SMTP_ST_GREETING = 4,
  SMTP_ST_QUIT = 6,
  SMTP_ST_HELO = 7,
  SMTP_ST_MAIL_FROM = 8,
  SMTP_ST_RCPT_TO = 9,
  SMTP_ST_DATA = 10,
  SMTP_ST_SENDING = 11,
  SMTP_ST_END_OF_DATA = 12
};

enum : i16 {
  SMTP_RESULT_NONE = 0,
  SMTP_RESULT_DELIVERED = 1,
  SMTP_RESULT_REFUSED = 2,     // by the server, the resolver or the dialogue
  SMTP_RESULT_NOT_NOW = 3      // 421, time-outs, no server reachable, a cut connection
};

enum : i16 {
  SMTP_EV_OPENED = 1,
  SMTP_EV_CLOSED = 2,
  SMTP_EV_FINISHED = 8,        // with the mail and the result
  SMTP_EV_PROGRESS = 9,
  SMTP_EV_SERVER_ERROR = 10,
  SMTP_EV_DIALOGUE = 11
};

struct SMTP_CLIENT;
// (delivery, event, status text, mail, result, reference).
using SMTP_COMPLETION = void (*)(SMTP_CLIENT* delivery, i16 event, const u8* text, MIME_MAIL* mail, i16 result,
                                 void* ref);

constexpr u32 SMTP_BLOCK_SIZE = 9000;
constexpr u16 SMTP_PORT = 25;
constexpr u16 SMTP_DEFAULT_TIMEOUT = 60;
constexpr u16 SMTP_DNS_TRIES = 5;

struct SMTP_CLIENT {
  SMTP_CLIENT* next;
  SMTP_CLIENT* prev;
  u32 state;
  u32 result;
  u8 finished;
  MIME_MAIL* mail;
  CLS_CLIENT* client;
  SMTP_COMPLETION completion;
  void* ref;
  u16 timeout;             // seconds without a reply that end the delivery
  u8 helo[100];
  u8 status[256];
  u8 line[256];            // the reply line being assembled
  u16 lastCode;            // last reply code or resolver result
  u16 retries;             // resolver time-outs so far
  TICK_DEADLINE deadline;  // 0 while no reply is awaited (resolving)
  u32 bytesSent;
  u32 bytesReceived;
  u16 hostIndex;
  u32 hosts[4];
  u8 buffer[256];
  // Kept beside the record's own fields:
  u8 recipient[100];
  u8 lineOverflow;         // the line ran past 255 bytes: dropped up to its LF
  u8 atLineStart;          // the next message byte begins a line
  u8 lastByte;             // the message byte sent last (a CR may end a block, its LF start the next)
  u8 quitInReply;          // QUIT went out on a continuation line
  u8 dying;                // being cleaned up: the pipe's last messages are not ours
  // The next part of the message, read from the file without waiting.
  u32 serial;              // names the delivery to the read's completion
  u8 readPending;
  u8 readFailed;
  u8 blockReady;
  u32 blockBytes;
  u8 block[SMTP_BLOCK_SIZE];
};

extern SMTP_CLIENT* gSMTPCLS;
extern u8 gSMTPBUFFER[SMTP_BLOCK_SIZE];
extern u32 gSMTPCLS_IDLE;

// Starts a delivery of the mail file; 1 when it started, 0 when the file
// cannot be opened or the client cannot be made. mailHost (a relay) and
// helo may be empty or none; timeout 0 means 60 seconds. The outcome comes
// as event 8, always, from an idle pass.
u8 SMTP_CLIENT_SEND(const ZK_FSPEC* location, const u8* sender, const u8* recipient, const u8* mailHost, const u8* helo,
                    u16 timeout, SMTP_COMPLETION completion, void* ref);
// The idle hook "SMTP Client".
void _SMTP_CLIENT_IDLE(u32 refcon);

// For tests, which run their servers on free ports of 127.0.0.1: the port
// connected to for each of the four exchangers (0: port 25) and the test of
// "this machine's own address" (none: CLS_IS_OWN_IP). The look-up itself
// stays the mail-exchanger kind.
struct SMTP_CLIENT_SEAM {
  u16 ports[4];
  u8 (*isOwnIp)(u32 ip);
};
extern SMTP_CLIENT_SEAM gSMTP_SEAM;
