// Mail addresses: split into user and domain, and rebuilt in the plain and
// the SMTP form.
#include <string>

#include "comms/mail/mail.h"
#include "comms/mail/text.h"

using namespace mail;

// Both results are emptied before the address is read, so neither buffer may be the address
// itself. Either may be null.
void MAIL_SPLIT_EMAIL(const u8* address, PSTRING domain, PSTRING user) {
  if (domain) domain[0] = 0;
  if (user) user[0] = 0;
  std::string a = Str(address);
  // "John Doe <jd@x>": the address is what the brackets hold; the display
  // name is no part of it.
  if (const size_t open = a.find('<'); open != std::string::npos) {
    const size_t close = a.find('>', open + 1);
    // In "John Doe <jd@x>" the brackets are at 9 and 14, so 4 characters from 10 are kept: "jd@x".
    // Without a closing bracket the rest of the text is taken.
    a = a.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  }
  std::string u, d;
  const size_t at = a.find('@');
  // Without "@" the position is npos and the whole text becomes the user.
  const std::string userPart = a.substr(0, at);
  for (char c : userPart)
    if (c != '"' && c != '<' && c != '>' && c != ' ' && !IsControl(u8(c))) u.push_back(c);
  if (at != std::string::npos) {
    for (size_t i = at + 1; i < a.size(); ++i) {
      const char c = a[i];
      // The domain ends at such a character, whereas the user part above merely leaves it out.
      if (c == '>' || c == '"' || c == ' ') break;
      if (!IsControl(u8(c))) d.push_back(c);
    }
  }
  // So an empty address comes out as "<postmaster>" in the SMTP form.
  if (u.empty()) u = "postmaster";
  if (user) Put(user, u, 63);
  if (domain) Put(domain, d, 63);
}

void MAIL_MAKE_SMTP_EMAIL(PSTRING out, const u8* domain, const u8* user) {
  if (!out) return;
  std::string s = "<" + Str(user);
  if (domain && domain[0]) s += "@" + Str(domain);
  Put(out, s + ">");
}

// The parts go through local buffers, which makes rewriting in place possible.
void MAIL_VALIDATE_EMAIL_ADDRESS(PSTRING address) {
  if (!address) return;
  Str63 domain, user;
  MAIL_SPLIT_EMAIL(address, domain, user);
  MAIL_MAKE_SMTP_EMAIL(address, domain, user);
}

void MAIL_MAKE_EMAIL(PSTRING out, const u8* domain, const u8* user) {
  if (out) Put(out, Str(user) + "@" + Str(domain));
}

void MAIL_CLEANUP_EMAIL_ADDRESS(const u8* address, PSTRING out) {
  if (!out) return;
  Str63 domain, user;
  MAIL_SPLIT_EMAIL(address, domain, user);
  // MAIL_MAKE_EMAIL writes the "@" in any case, so a user without a domain is put out directly.
  if (domain[0])
    MAIL_MAKE_EMAIL(out, domain, user);
  else
    Put(out, Str(user));
}
