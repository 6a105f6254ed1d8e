// The port listing: sysfs's tty class and the configured list.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/serial/serial.h"

namespace {

// Merges two sources of serial ports into one list: the tty class folder, filtered by name prefix
// and UART type, and a text of name = path entries. The variables below hold the folder and that
// text; the setters change them and take effect at the next listing, since each listing scans and
// parses afresh. Sysfs entries go in first, so they win over a configured entry of the same name.
std::string gSysfsRoot = "/sys/class/tty";
std::string gConfigured;
// Tells a list set to empty text, which gives no configured ports, from one never set, which falls
// back to the environment.
bool gConfiguredSet = false;

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::string CutName(const std::string& name) {
  return name.size() > PLAT_SERIAL_NAME_MAX ? name.substr(0, PLAT_SERIAL_NAME_MAX) : name;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A ttyS entry stands for a real UART only when the serial core reports a
// port type other than 0 (unknown): most machines list ttyS0-31 regardless.
bool HasUart(const std::string& dir) {
  std::ifstream in(dir + "/type");
  long type = 0;
  return in && (in >> type) && type != 0;
}

// Name order with the trailing number compared as a number: ttyS2 < ttyS10.
bool NaturalLess(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    // Splits off the trailing digits: ttyS10 becomes {"ttyS", 10}. The pair compares the prefix
    // first, so ttyACM1 sorts before ttyS0.
    size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    unsigned long n = i < s.size() ? std::strtoul(s.c_str() + i, nullptr, 10) : 0;
    return std::make_pair(s.substr(0, i), n);
  };
  return split(a) < split(b);
}

}  // namespace

void PLAT_SERIAL_SET_SYSFS_ROOT(const std::string& root) { gSysfsRoot = root; }

void PLAT_SERIAL_SET_CONFIGURED(const std::string& list) {
  gConfigured = list;
  gConfiguredSet = true;
}

std::vector<PLAT_SERIAL_PORT_INFO> PLAT_SERIAL_LIST_PORTS() {
  std::vector<PLAT_SERIAL_PORT_INFO> ports;
  if (!gSysfsRoot.empty()) {
    std::vector<std::string> names;
    if (DIR* d = opendir(gSysfsRoot.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (StartsWith(n, "ttyUSB") || StartsWith(n, "ttyACM") ||
            (StartsWith(n, "ttyS") && HasUart(gSysfsRoot + "/" + n)))
          names.push_back(n);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const std::string& n : names) ports.push_back({CutName(n), "/dev/" + n});
  }
  std::string list = gConfigured;
  if (!gConfiguredSet) {
    const char* env = std::getenv("ZK_SERIAL_PORTS");
    list = env ? env : "";
  }
  size_t start = 0;
  // An entry ending at the text's end leaves start at size + 1, which stops the loop.
  while (start <= list.size()) {
    size_t end = list.find_first_of(";\n", start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    start = end + 1;
    // Only the first '=' separates, so a path may contain others.
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = CutName(Trim(entry.substr(0, eq))), path = Trim(entry.substr(eq + 1));
    if (name.empty() || path.empty()) continue;
    // Compares names already cut, and also catches a name repeated within the configured list.
    bool dup = std::any_of(ports.begin(), ports.end(), [&](const PLAT_SERIAL_PORT_INFO& p) { return p.name == name; });
    if (!dup) ports.push_back({name, path});
  }
  return ports;
}
