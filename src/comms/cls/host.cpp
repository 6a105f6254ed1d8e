// The layer's shared record, its clock, and what it knows of this host:
// machine and user names, hardware and IPv4 address.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "comms/cls/cls.h"
#include "core/str/str.h"

CLS_DATA* gCLSDATA = nullptr;
ZKT gSRV_TIME{};

namespace {

// The interface of the default route, else the first one that is up and not
// the loopback.
std::string DefaultInterface() {
  std::ifstream route("/proc/net/route");
  std::string line;
  std::getline(route, line);  // column titles
  while (std::getline(route, line)) {
    char name[64];
    unsigned dest = 1;
    if (std::sscanf(line.c_str(), "%63s %x", name, &dest) == 2 && dest == 0) return name;
  }
  ifaddrs* list = nullptr;
  std::string found;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next)
      if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK)) {
        found = i->ifa_name;
        break;
      }
    freeifaddrs(list);
  }
  return found;
}

u32 InterfaceIp(const std::string& name) {
  ifaddrs* list = nullptr;
  u32 ip = 0;
  if (name.empty() || getifaddrs(&list) != 0) return 0;
  for (ifaddrs* i = list; i; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && name == i->ifa_name) {
      ip = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
      break;
    }
  freeifaddrs(list);
  return ip;
}

u32 InterfaceHardware(const std::string& name) {
  if (name.empty()) return 0;
  std::ifstream f("/sys/class/net/" + name + "/address");
  std::string text;
  unsigned b[6];
  if (!(f >> text) || std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return 0;
  return (u32(b[2]) << 24) | (u32(b[3]) << 16) | (u32(b[4]) << 8) | u32(b[5]);
}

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
  // Sockets are always there on this host.
  gCLSDATA->tcpAvailable = 1;
  gCLSDATA->otStarted = 1;
  std::string iface = DefaultInterface();
  gCLSDATA->localIp = InterfaceIp(iface);
  gCLSDATA->hardwareAdr = InterfaceHardware(iface);
  if (!CLS_TRANSPORT_GET(CLS_KIND_SERIAL)) CLS_TRANSPORT_REGISTER(CLS_KIND_SERIAL, &CLS_PIPE_CMTB_TRANSPORT);
  return 1;
}

void CLS_KILL() {
  delete gCLSDATA;
  gCLSDATA = nullptr;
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
