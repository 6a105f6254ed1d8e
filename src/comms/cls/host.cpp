// The layer's shared record, its clock, and what it knows of this host:
// machine and user names, hardware and IPv4 address.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "comms/cls/cls.h"
#include "comms/cls/dnr.h"
#include "comms/cls/ot.h"
#include "comms/cls/srv_internal.h"
#include "comms/cls/tcp.h"
#include "comms/cm/cm.h"
#include "core/core/core.h"
#include "core/str/str.h"

CLS_DATA* gCLSDATA = nullptr;
ZKT gSRV_TIME{};

namespace {

void CopyCut(PSTRING out, const char* s, size_t max) {
  size_t n = std::strlen(s);
  if (n > max) n = max;
  out[0] = u8(n);
  std::memcpy(out + 1, s, n);
}

}  // namespace

u8 CLS_INIT() {
  if (gCLSDATA) return 1;
  gCLSDATA = new (std::nothrow) CLS_DATA{};
  if (!gCLSDATA) return 0;
  const u8* beha = static_cast<const u8*>(ZK_CORE_GET_BEHAVIOR());
  gCLSDATA->dnrCacheOff = (beha && (beha[24] & 0x8)) ? 1 : 0;
  // TCP/IP is there exactly when the network endpoints started; AppleTalk
  // never is.
  if (_OT_INIT()) {
    gCLSDATA->otStarted = 1;
    gCLSDATA->tcpAvailable = 1;
    CLS_PIPE_TCP_REGISTER();
  }
  // The connection manager starts itself on its first use (every one of its
  // calls does), so serial ports are not enumerated for a layer that never
  // uses them.
  gCLSDATA->cmStarted = C_SYSTEM ? 1 : 0;
  if (gCLSDATA->tcpAvailable) {
    Str255 text;
    CLS_IP2IPS(gCLSDATA->localIp, text);
    ZK_CORE_VAR_REGISTER_STRING(PStr("IP Address"), ZK_VAR_HOST_ADDRESS, text);
  }
  Str63 name;
  CLS_GET_MACHINE_NAME(name);
  ZK_CORE_VAR_REGISTER_STRING(PStr("Machine Name"), ZK_VAR_HOST_NAME, name);
  CLS_DNR_INIT(gCLSDATA->dnrCacheOff);
  gCLSDATA->dnrCacheRead = 1;
  if (!CLS_TRANSPORT_GET(CLS_KIND_SERIAL)) CLS_TRANSPORT_REGISTER(CLS_KIND_SERIAL, &CLS_PIPE_CMTB_TRANSPORT);
  if (!CLS_TRANSPORT_GET(CLS_KIND_ADSP)) CLS_PIPE_ADSP_REGISTER();
  gCLSDATA->idleHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_CLS_IDLE, 0, 3, PStr("User"), 1);
  gCLSDATA->exitHook = ZK_CORE_HOOK_REGISTER_EXTENDED(
      [](u32) { CLS_KILL(); }, 0, ZK_HOOK_EXIT_AFTER_GUI, PStr("User"), 1);
  return 1;
}

void _CLS_IDLE(u32) {
  if (!gCLSDATA) return;
  CLS_DNR_IDLE();
  cls::LocalHandlerIdle();
}

void CLS_KILL() {
  if (!gCLSDATA) return;
  gCLSDATA->tcpAvailable = 0;
  gCLSDATA->cmStarted = 0;
  if (gCLSDATA->otStarted) _OT_KILL();
  gCLSDATA->otStarted = 0;
  gCLSDATA->adspAvailable = 0;
  CLS_DNR_KILL();
  if (gCLSDATA->idleHook) ZK_CORE_HOOK_UNREGISTER(gCLSDATA->idleHook);
  delete gCLSDATA;
  gCLSDATA = nullptr;
}

u8 CLS_TCPIP_AVAILABLE() { return CLS_INIT() && gCLSDATA->tcpAvailable; }
u8 CLS_ADSP_AVAILABLE() { return CLS_INIT() && gCLSDATA->adspAvailable; }

u8 CLS_IS_OWN_IP(u32 ip) {
  if (!ip) return 0;
  if ((ip >> 24) == 127) return 1;
  if (!gCLSDATA) return 0;
  if (ip == gCLSDATA->localIp) return 1;
  for (u32 i = 0; i < CLS_MAX_INTERFACES && gCLSDATA->interfaces[i]; ++i)
    if (gCLSDATA->interfaces[i] == ip) return 1;
  return 0;
}

void CLS_GET_MACHINE_NAME(PSTRING text) {
  if (!text) return;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0 && name[0]) {
    CopyCut(text, name, 62);
    return;
  }
  CopyCut(text, "MacOS X", 62);
  if (gCLSDATA && gCLSDATA->hostName[0]) {
    STR_ADD_MAX(text, PStr(" - "), 62);
    STR_ADD_MAX(text, gCLSDATA->hostName, 62);
  }
}

void CLS_GET_USER_NAME(PSTRING text) {
  if (!text) return;
  text[0] = 0;
  passwd* pw = getpwuid(getuid());
  if (!pw) return;
  // The full name is the first field of the comment; the login name when
  // there is none.
  std::string full = pw->pw_gecos ? pw->pw_gecos : "";
  full = full.substr(0, full.find(','));
  CopyCut(text, full.empty() ? pw->pw_name : full.c_str(), 62);
}

u32 CLS_GET_HARDWARE_ADR(PSTRING text) {
  u32 hw = (gCLSDATA && gCLSDATA->tcpAvailable) ? gCLSDATA->hardwareAdr : 0;
  if (text) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", hw);
    CopyCut(text, buf, 8);
  }
  return hw;
}

u32 CLS_GET_LOCAL_IPADR(PSTRING text, PSTRING name) {
  if (!gCLSDATA || !gCLSDATA->tcpAvailable || !gCLSDATA->otStarted) return 0;
  if (text) CLS_IP2IPS(gCLSDATA->localIp, text);
  // The reverse look-up of an empty host name belongs to the resolver, which
  // fills gCLSDATA->hostName once it runs.
  if (name) STR_COPY(name, gCLSDATA->hostName);
  return gCLSDATA->localIp;
}
