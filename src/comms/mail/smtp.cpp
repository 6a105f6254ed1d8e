// The SMTP client: finds the recipient's mail exchangers through the
// resolver, connects through a raw-mode client of the client/server layer,
// runs the dialogue and sends the message in blocks from the idle hook, one
// block per pass once the pipe has sent the last.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "comms/cls/dnr.h"
#include "comms/mail/mail.h"
#include "comms/mail/text.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/str/str.h"

using namespace mail;

SMTP_CLIENT* gSMTPCLS = nullptr;
u8 gSMTPBUFFER[SMTP_BLOCK_SIZE];
u32 gSMTPCLS_IDLE = 0;
SMTP_CLIENT_SEAM gSMTP_SEAM = {};

static u32 gSMTP_SERIAL = 0;

namespace {

std::string IpText(u32 ip) {
  Str255 t;
  CLS_IP2IPS(ip, t);
  return Str(t);
}

void Report(SMTP_CLIENT* d, i16 event, const std::string& text) {
  Put(d->status, text);
  if (d->completion) d->completion(d, event, d->status, d->mail, i16(d->result), d->ref);
}

void Finish(SMTP_CLIENT* d) {
  d->state = SMTP_ST_FINISHED;
  d->finished = 1;
}

// Ends with a result unless one is already set (a delivered mail stays
// delivered when the server then drops the line).
void FinishKeeping(SMTP_CLIENT* d, u32 result) {
  if (d->result == SMTP_RESULT_NONE) d->result = result;
  Finish(d);
}

void Arm(SMTP_CLIENT* d) {
  d->deadline = TIMEOUT_MARK(0, d->timeout);
  if (!d->deadline) d->deadline = 1;  // 0 means "not armed"
}

u8 PipeIdle(const SMTP_CLIENT* d) {
  const CLS_PIPE* p = d->client ? d->client->pipe : nullptr;
  return p && p->outQueue.empty() && !p->inFlight;
}

u8 Send(SMTP_CLIENT* d, const void* data, u32 size) {
  return CLS_CLIENT_SEND(d->client, data, 0, size);
}

void Command(SMTP_CLIENT* d, u32 state, const std::string& command) {
  d->state = state;
  Arm(d);
  Report(d, SMTP_EV_DIALOGUE, "[SMTP OUT] I said: \"" + command + "\"");
  const std::string line = command + "\r\n";
  Send(d, line.data(), u32(line.size()));
}

void Quit(SMTP_CLIENT* d) {
  d->state = SMTP_ST_QUIT;
  Arm(d);
  Report(d, SMTP_EV_DIALOGUE, "[SMTP OUT] I said: \"Quit\"");
  Send(d, "QUIT\r\n", 6);
}

// Ends the delivery without the end-of-data line, so that the server drops
// the part of the message it has.
void Abort(SMTP_CLIENT* d, u32 result) {
  if (d->client && d->client->pipe) CLS_PIPE_CLOSE(d->client->pipe);
  d->result = result;
  Finish(d);
}

void _SMTP_CLIENT_DNR_COMPLETION(CLS_ADR* adr, u16 result, void* ref);

void _SMTP_CLIENT_RESOLVE(SMTP_CLIENT* d) {
  CLS_ADR adr;
  CLS_ADR_INIT(&adr);
  adr.transport = CLS_KIND_TCP;
  adr.port = SMTP_PORT;  // port 25 asks for the mail exchangers
  Put(adr.host, Str(d->mail->host), 63);
  d->state = SMTP_ST_RESOLVING;
  d->deadline = 0;
  Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Resolving MX domain [" + Str(d->mail->host) + "]");
  if (!CLS_DNR_RESOLVE_ADRES_CB(&adr, 0, _SMTP_CLIENT_DNR_COMPLETION, d)) {
    Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Resolve domain failed");
    d->result = SMTP_RESULT_NOT_NOW;
    Finish(d);
  }
}

void _SMTP_CLIENT_CONNECT(SMTP_CLIENT* d) {
  const u32 ip = d->hosts[d->hostIndex];
  const u16 seam = gSMTP_SEAM.ports[d->hostIndex & 3];
  CLS_ADR adr;
  CLS_ADR_INIT(&adr);
  adr.transport = CLS_KIND_TCP;
  adr.resolved = 1;
  adr.ip[0] = ip;
  CLS_IP2IPS(ip, adr.ipText[0]);
  Put(adr.host, IpText(ip), 63);
  adr.port = seam ? seam : SMTP_PORT;
  d->state = SMTP_ST_CONNECTING;
  // A connection that never opens ends with the time-out too.
  Arm(d);
  Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Connecting to host [" + IpText(ip) + "]");
  if (!CLS_CLIENT_OPEN_ASYNC(d->client, &adr)) {
    Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Open Connection failed");
    d->result = SMTP_RESULT_NOT_NOW;
    Finish(d);
  }
}

void _SMTP_CLIENT_DNR_COMPLETION(CLS_ADR* adr, u16 result, void* ref) {
  SMTP_CLIENT* d = static_cast<SMTP_CLIENT*>(ref);
  if (!d || d->finished || d->dying) return;
  d->lastCode = result;
  const std::string host = Str(adr->host);
  switch (result) {
    case CLS_DNR_RESOLVED: {
      Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Hostname resolved to IP(s)");
      std::copy(adr->ip, adr->ip + 4, d->hosts);
      d->hostIndex = 0;
      while (d->hostIndex < 4 && !d->hosts[d->hostIndex]) ++d->hostIndex;
      if (d->hostIndex == 4) {
        d->hostIndex = 0;
        Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Hostname is not known [" + host + "]");
        d->result = SMTP_RESULT_REFUSED;
        Finish(d);
        return;
      }
      _SMTP_CLIENT_CONNECT(d);
      return;
    }
    case CLS_DNR_TIMEOUT:
      if (++d->retries < SMTP_DNS_TRIES) {
        Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] DNS Timeout, retrying");
        _SMTP_CLIENT_RESOLVE(d);
      } else {
        // Reported with the clean-up.
        Put(d->status, "[SMTP OUT] DNS Timeout after retrying a few times");
        d->result = SMTP_RESULT_NOT_NOW;
        Finish(d);
      }
      return;
    case CLS_DNR_UNKNOWN_HOST:
      Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Hostname is not known [" + host + "]");
      break;
    case CLS_DNR_BAD_NAME:
      Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Hostname is is in bad format [" + host + "]");
      break;
    default:
      Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] DNS Error for host [" + host + "]");
      break;
  }
  d->result = SMTP_RESULT_REFUSED;
  Finish(d);
}

void _SMTP_CLIENT_STATUS(CLS_PIPE*, i16 message, void* ref) {
  SMTP_CLIENT* d = static_cast<SMTP_CLIENT*>(ref);
  if (!d || d->dying || d->finished) return;
  const std::string peer = IpText(d->hosts[d->hostIndex & 3]);
  switch (message) {
    case CLS_ST_OPENED:
      d->state = SMTP_ST_GREETING;
      Arm(d);
      Put(d->status, "[SMTP OUT] Connection Open (" + peer + ")");
      Report(d, SMTP_EV_OPENED, Str(d->status));
      Report(d, SMTP_EV_PROGRESS, Str(d->status));
      return;
    case CLS_ST_CLOSED:
      Put(d->status, "[SMTP OUT] Connection Closed (" + peer + ")");
      Report(d, SMTP_EV_PROGRESS, Str(d->status));
      Report(d, SMTP_EV_CLOSED, Str(d->status));
      FinishKeeping(d, SMTP_RESULT_NOT_NOW);
      return;
    case CLS_ST_CONNECT_FAILED: {
      d->lastCode = 5;
      const u32 ip = d->hosts[d->hostIndex & 3];
      const u8 own = gSMTP_SEAM.isOwnIp ? gSMTP_SEAM.isOwnIp(ip) : CLS_IS_OWN_IP(ip);
      if (own) {
        Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Sending mail to this machine failed, receiving process is dead");
        d->result = SMTP_RESULT_NOT_NOW;
        Finish(d);
        return;
      }
      u16 next = u16(d->hostIndex + 1);
      while (next < 4 && !d->hosts[next]) ++next;
      if (next < 4) {
        d->hostIndex = next;
        Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Trying next host");
        _SMTP_CLIENT_CONNECT(d);
      } else {
        Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Sending mail failed none of the hosts are responding");
        d->result = SMTP_RESULT_NOT_NOW;
        Finish(d);
      }
      return;
    }
    default:
      return;
  }
}

// One reply line, without its CR LF.
void _SMTP_CLIENT_PARSE_RESULT(SMTP_CLIENT* d) {
  const std::string line = Str(d->line);
  const bool digits = line.size() >= 3 && CHAR_IS_NUMBER(u8(line[0])) && CHAR_IS_NUMBER(u8(line[1])) &&
                      CHAR_IS_NUMBER(u8(line[2]));
  // "250" alone is the last line of its reply.
  const bool shaped = digits && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
  const bool last = shaped && (line.size() == 3 || line[3] == ' ');
  if (d->state == SMTP_ST_QUIT) {
    // Whatever the answer to QUIT, the delivery ends with its result as it
    // stands: QUIT is never sent twice.
    if (shaped) Report(d, SMTP_EV_DIALOGUE, "[SMTP OUT] Host said: \"" + line + "\"");
    if (d->quitInReply) {
      if (last) d->quitInReply = 0;  // the end of the reply QUIT interrupted
      return;
    }
    if (!shaped || last) Finish(d);
    return;
  }
  if (!shaped) {
    d->result = SMTP_RESULT_REFUSED;
    Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Unknown response by host: \"" + line + "]\"");
    if (d->state == SMTP_ST_SENDING) return Abort(d, SMTP_RESULT_REFUSED);
    Quit(d);
    return;
  }
  const u16 code = u16((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
  d->lastCode = code;
  Report(d, SMTP_EV_DIALOGUE, "[SMTP OUT] Host said: \"" + line + "\"");
  const std::string rest = line.size() > 4 ? line.substr(4) : std::string();
  if (code >= 400 && code <= 599) {
    const u32 result = code == 421 ? SMTP_RESULT_NOT_NOW : SMTP_RESULT_REFUSED;
    d->result = result;
    Report(d, SMTP_EV_SERVER_ERROR, "[SMTP OUT] Host error: \"" + rest + "\"");
    // In mid-message a QUIT would become part of the mail.
    if (d->state == SMTP_ST_SENDING) return Abort(d, result);
    d->quitInReply = last ? 0 : 1;
    Quit(d);
    return;
  }
  if (!last) return;
  switch (d->state) {
    case SMTP_ST_GREETING:
      if (code == 220) return Command(d, SMTP_ST_HELO, "HELO " + Str(d->helo));
      break;
    case SMTP_ST_HELO:
      if (code == 250) return Command(d, SMTP_ST_MAIL_FROM, "MAIL FROM:" + Str(d->mail->sender));
      break;
    case SMTP_ST_MAIL_FROM:
      if (code == 250) return Command(d, SMTP_ST_RCPT_TO, "RCPT TO:" + Str(d->recipient));
      break;
    case SMTP_ST_RCPT_TO:
      if (code == 250) return Command(d, SMTP_ST_DATA, "DATA");
      break;
    case SMTP_ST_DATA:
      if (code == 354) {
        d->state = SMTP_ST_SENDING;
        d->atLineStart = 1;
        return;  // the first block goes out in this same pass of the idle hook
      }
      break;
    case SMTP_ST_END_OF_DATA:
      d->result = code == 250 ? SMTP_RESULT_DELIVERED : SMTP_RESULT_REFUSED;
      Quit(d);
      return;
    default:
      return;
  }
  d->result = SMTP_RESULT_REFUSED;
  Quit(d);
}

// The raw-mode client's data callback: n bytes wait in the pipe.
void _SMTP_CLIENT_DATA(void* ref, u32, void*, u32 n, CLS_PIPE* pipe) {
  SMTP_CLIENT* d = static_cast<SMTP_CLIENT*>(ref);
  // No re-arming here: a reply that comes a byte at a time must still be
  // whole within the time-out that its command started.
  if (!d || d->dying || d->finished || !n) return;
  u32 count = std::min<u32>(n, 255);
  if (!CLS_PIPE_READ(pipe, d->buffer, &count)) {
    Abort(d, SMTP_RESULT_NOT_NOW);
    return;
  }
  d->bytesReceived += count;
  for (u32 i = 0; i < count && !d->finished; ++i) {
    const u8 c = d->buffer[i];
    if (c == '\r') continue;
    if (c == '\n') {
      _SMTP_CLIENT_PARSE_RESULT(d);
      d->line[0] = 0;
      d->lineOverflow = 0;
      continue;
    }
    if (d->line[0] == 255) {
      d->lineOverflow = 1;
      continue;
    }
    d->line[++d->line[0]] = c;
  }
}

void SendEndOfData(SMTP_CLIENT* d) {
  // A message that ends with CR LF has ended its last line: the end of data
  // is "." alone on the next line, nothing added to the mail.
  if (d->atLineStart && d->mail->size)
    Send(d, ".\r\n", 3);
  else
    Send(d, "\r\n.\r\n", 5);
  d->state = SMTP_ST_END_OF_DATA;
  Arm(d);
  Report(d, SMTP_EV_DIALOGUE, "[SMTP OUT] I said: \"End-of-Data\"");
}

// The end of a block read, from the file layer's idle pass: the delivery is
// found by its serial, so a read that ends after its delivery is ignored.
void ReadDone(i32 status, u32 bytes, u32 serial) {
  for (SMTP_CLIENT* d = gSMTPCLS; d; d = d->next) {
    if (d->serial != serial || !d->readPending) continue;
    d->readPending = 0;
    if (status != 0 || bytes == 0) {
      d->readFailed = 1;
    } else {
      d->blockReady = 1;
      d->blockBytes = bytes;
    }
    return;
  }
}

// Starts reading the next part of the message into the delivery's block.
void StartRead(SMTP_CLIENT* d) {
  MIME_MAIL* m = d->mail;
  u32 n = std::min<u32>(m->size - m->sent, SMTP_BLOCK_SIZE);
  if (const u32 largest = d->client->pipe ? d->client->pipe->largest : 0; largest) n = std::min(n, largest);
  d->readPending = 1;
  if (!FT_ASYNC_READOBJ(m->file, m->readPos, n, d->block, 0, ReadDone, d->serial)) {
    d->readPending = 0;
    d->readFailed = 1;
  }
}

// In state 11, once the pipe has sent everything before: the block read
// last goes out with every line start's "." doubled, within 9000 bytes on
// the wire (what does not fit is read again for the next block), and the
// next read starts.
void _SMTP_CLIENT_SND_MAILBLOCK(SMTP_CLIENT* d) {
  if (d->state != SMTP_ST_SENDING || d->finished) return;
  MIME_MAIL* m = d->mail;
  if (d->readFailed) {
    Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Reading the mail file failed");
    return Abort(d, SMTP_RESULT_NOT_NOW);
  }
  if (m->sent == m->size) return SendEndOfData(d);
  if (!d->blockReady) {
    if (!d->readPending) StartRead(d);
    return;
  }
  if (!PipeIdle(d)) return;
  Arm(d);
  const u32 n = d->blockBytes;
  u32 used = 0, out = 0;
  u8 atStart = d->atLineStart;
  u8 prev = d->lastByte;
  while (used < n) {
    const u8 c = d->block[used];
    const u32 need = (atStart && c == '.') ? 2 : 1;
    if (out + need > SMTP_BLOCK_SIZE) break;
    if (need == 2) gSMTPBUFFER[out++] = '.';
    gSMTPBUFFER[out++] = c;
    atStart = (c == '\n' && prev == '\r') ? 1 : 0;
    prev = c;
    ++used;
  }
  d->blockReady = 0;
  if (!Send(d, gSMTPBUFFER, out)) {
    Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Sending mail data failed");
    return Abort(d, SMTP_RESULT_NOT_NOW);
  }
  d->atLineStart = atStart;
  d->lastByte = prev;
  m->sent += used;
  m->readPos += used;
  d->bytesSent += out;
  Report(d, SMTP_EV_DIALOGUE, "[SMTP OUT] Sending " + std::to_string(used) + " bytes of mail data");
  if (m->sent == m->size)
    SendEndOfData(d);
  else
    StartRead(d);  // read while the pipe sends
}

void Cleanup(SMTP_CLIENT* d) {
  // Event 8 tells the outcome: the text before the clean-up's own line.
  const std::string outcome = Str(d->status);
  Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Cleanup");
  MIME_CLOSE_MAIL(d->mail);
  Report(d, SMTP_EV_FINISHED, outcome);
  d->dying = 1;
  MIME_DESTROY_MAIL(&d->mail);
  CLS_DNR_DETACH(_SMTP_CLIENT_DNR_COMPLETION, d);
  if (d->client) CLS_CLIENT_KILL(d->client);
  d->client = nullptr;
  MEM_LLD_UNLINK(d, &gSMTPCLS);
  MEM_DISPOSE_PTR(&d);
}

}  // namespace

u8 SMTP_CLIENT_SEND(const ZK_FSPEC* location, const u8* sender, const u8* recipient, const u8* mailHost, const u8* helo,
                    u16 timeout, SMTP_COMPLETION completion, void* ref) {
  if (!location) return 0;
  void* block = MEM_NEW_PTR(sizeof(SMTP_CLIENT), MEM_FLAGS_DEFAULT);
  if (!block) return 0;
  std::memset(block, 0, sizeof(SMTP_CLIENT));
  SMTP_CLIENT* d = static_cast<SMTP_CLIENT*>(block);
  d->mail = MIME_OPEN_MAIL(location, 0);
  if (!d->mail) {
    MEM_DISPOSE_PTR(&d);
    return 0;
  }
  d->completion = completion;
  d->ref = ref;
  d->serial = ++gSMTP_SERIAL;
  d->timeout = timeout ? timeout : SMTP_DEFAULT_TIMEOUT;

  Str63 domain, user;
  MAIL_SPLIT_EMAIL(recipient, domain, user);
  const std::string relay = NoControls(Str(mailHost));
  Put(d->mail->host, relay.empty() ? Str(domain) : relay, 99);
  Put(d->mail->sender, Str(sender), 99);
  MAIL_VALIDATE_EMAIL_ADDRESS(d->mail->sender);
  Put(d->recipient, Str(recipient), 99);
  MAIL_VALIDATE_EMAIL_ADDRESS(d->recipient);
  std::string name = NoControls(Str(helo));
  if (name.empty()) {
    // An address, not a name: the address literal of RFC 5321.
    CLS_INIT();
    u32 ip = CLS_GET_LOCAL_IPADR(nullptr, nullptr);
    if (!ip) ip = 0x7F000001;
    name = "[" + IpText(ip) + "]";
  }
  Put(d->helo, name, 99);

  d->client = CLS_CLIENT_INIT(_SMTP_CLIENT_DATA, nullptr, _SMTP_CLIENT_STATUS, d);
  if (!d->client || !CLS_INIT()) {
    if (d->client) CLS_CLIENT_KILL(d->client);
    MIME_DESTROY_MAIL(&d->mail);
    MEM_DISPOSE_PTR(&d);
    return 0;
  }
  d->client->raw = 1;
  d->client->reopen = 0;
  if (!gSMTPCLS_IDLE)
    gSMTPCLS_IDLE = ZK_CORE_HOOK_REGISTER_EXTENDED(_SMTP_CLIENT_IDLE, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND,
                                                   PStr("SMTP Client"), 1);
  MEM_LLD_LINK_BEFORE(d, &gSMTPCLS);
  _SMTP_CLIENT_RESOLVE(d);
  return 1;
}

void _SMTP_CLIENT_IDLE(u32) {
  for (SMTP_CLIENT* d = gSMTPCLS; d;) {
    SMTP_CLIENT* next = d->next;
    if (!d->finished) {
      _SMTP_CLIENT_SND_MAILBLOCK(d);
      CLS_CLIENT_IDLE(d->client);
    }
    if (!d->finished && d->deadline && TIMEOUT_IS_EXPIRED(d->deadline)) {
      Report(d, SMTP_EV_PROGRESS, "[SMTP OUT] Timeout in response");
      FinishKeeping(d, SMTP_RESULT_NOT_NOW);
    }
    if (d->finished) Cleanup(d);
    d = next;
  }
  if (!gSMTPCLS && gSMTPCLS_IDLE) {
    ZK_CORE_HOOK_UNREGISTER(gSMTPCLS_IDLE);
    gSMTPCLS_IDLE = 0;
  }
}
