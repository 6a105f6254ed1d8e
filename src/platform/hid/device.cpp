// Devices, their event queues, the host back-end (hidapi over hidraw) and
// the simulated back-end.
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/hid/hid.h"

namespace {

struct SimDevice {
  std::string product;
  std::vector<u8> descriptor;
  u8 openable = 1;
  std::deque<std::vector<u8>> reports;
};
u8 gUseSim = 0;
std::map<std::string, SimDevice> gSim;

// hidapi's product names are wide; the layer keeps Windows Latin-1, and
// characters beyond it become '?'.
void Latin1FromWide(const wchar_t* w, u8* out) {
  out[0] = 0;
  if (!w) return;
  for (; *w && out[0] < 255; ++w) out[++out[0]] = *w < 256 ? u8(*w) : u8('?');
}

// The report descriptor of a hidraw node: sysfs needs no access to the node.
std::vector<u8> ReadDescriptor(const std::string& node) {
  std::vector<u8> bytes;
  const auto slash = node.rfind('/');
  const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
  std::ifstream in("/sys/class/hidraw/" + name + "/device/report_descriptor", std::ios::binary);
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!bytes.empty()) return bytes;
  const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return bytes;
  int size = 0;
  hidraw_report_descriptor rd{};
  if (ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
    rd.size = u32(size);
    if (ioctl(fd, HIDIOCGRDESC, &rd) == 0) bytes.assign(rd.value, rd.value + rd.size);
  }
  close(fd);
  return bytes;
}

i32 Field(const std::vector<u8>& report, u32 start, u32 bitOffset, u8 bits, u8 isSigned) {
  u32 v = 0;
  // Whole bytes (most axes) at once, little-endian.
  if (bitOffset % 8 == 0 && bits % 8 == 0 && start + (bitOffset + bits) / 8 <= report.size()) {
    const u8* p = report.data() + start + bitOffset / 8;
    for (u32 b = bits / 8; b-- > 0;) v = v << 8 | p[b];
    if (isSigned && bits > 0 && bits < 32 && (v >> (bits - 1)) & 1) v |= ~0u << bits;
    return i32(v);
  }
  for (u32 b = 0; b < bits; ++b) {
    const u32 at = start * 8 + bitOffset + b;
    if (at / 8 >= report.size()) break;
    v |= u32((report[at / 8] >> (at % 8)) & 1) << b;
  }
  if (isSigned && bits > 0 && bits < 32 && (v >> (bits - 1)) & 1) v |= ~0u << bits;
  return i32(v);
}

}  // namespace

struct PLAT_HID_DEVICE {
  std::string path;
  hid_device* host = nullptr;
  std::vector<PLAT_HID_ELEMENT> elements;
  std::vector<i32> last;    // the value of each element in the previous report
  std::vector<u8> seen;     // whether a report carried the element yet
  u8 numbered = 0;          // reports start with their id
  std::deque<std::pair<u32, i32>> queue;
};

namespace {

// Takes one report's changed fields into the queue; past its depth they
// are lost.
void TakeReport(PLAT_HID_DEVICE* d, const std::vector<u8>& report) {
  if (report.empty()) return;
  const u8 id = d->numbered ? report[0] : 0;
  const u32 start = d->numbered ? 1 : 0;
  for (size_t n = 0; n < d->elements.size(); ++n) {
    const PLAT_HID_ELEMENT& e = d->elements[n];
    if (e.reportId != id) continue;
    i32 v;
    if (e.arrayOf) {
      v = 0;
      for (u32 k = 0; k < e.arrayCount; ++k)
        if (Field(report, start, e.bitOffset + k * e.bitSize, e.bitSize, e.isSigned) == e.arrayIndex) v = 1;
    } else {
      v = Field(report, start, e.bitOffset, e.bitSize, e.isSigned);
    }
    if (d->seen[n] && d->last[n] == v) continue;
    d->seen[n] = 1;
    d->last[n] = v;
    if (d->queue.size() < PLAT_HID_QUEUE_DEPTH) d->queue.emplace_back(e.cookie, v);
  }
}

}  // namespace

std::vector<PLAT_HID_INFO> PLAT_HID_ENUMERATE() {
  std::vector<PLAT_HID_INFO> out;
  if (gUseSim) {
    for (auto& [path, s] : gSim) {
      PLAT_HID_INFO info{path, {0}, {}};
      const size_t n = std::min<size_t>(s.product.size(), 255);
      info.product[0] = u8(n);
      std::memcpy(info.product + 1, s.product.data(), n);
      info.capped = PLAT_HID_PARSE(s.descriptor.data(), u32(s.descriptor.size()), &info.elements) == 2;
      out.push_back(std::move(info));
    }
    return out;
  }
  if (hid_init() != 0) return out;
  hid_device_info* all = hid_enumerate(0, 0);
  // hidapi lists a node once per usage of its top collections: one device
  // per node.
  for (hid_device_info* i = all; i; i = i->next) {
    if (!i->path) continue;
    if (std::any_of(out.begin(), out.end(), [&](const PLAT_HID_INFO& o) { return o.path == i->path; })) continue;
    PLAT_HID_INFO info{i->path, {0}, {}};
    Latin1FromWide(i->product_string, info.product);
    const std::vector<u8> desc = ReadDescriptor(info.path);
    info.capped = PLAT_HID_PARSE(desc.data(), u32(desc.size()), &info.elements) == 2;
    out.push_back(std::move(info));
  }
  hid_free_enumeration(all);
  std::sort(out.begin(), out.end(), [](const PLAT_HID_INFO& a, const PLAT_HID_INFO& b) { return a.path < b.path; });
  return out;
}

PLAT_HID_DEVICE* PLAT_HID_OPEN(const PLAT_HID_INFO& info) {
  hid_device* host = nullptr;
  if (gUseSim) {
    auto it = gSim.find(info.path);
    if (it == gSim.end() || !it->second.openable) return nullptr;
  } else {
    host = hid_open_path(info.path.c_str());
    if (!host) return nullptr;
    hid_set_nonblocking(host, 1);
  }
  auto* d = new PLAT_HID_DEVICE;
  d->path = info.path;
  d->host = host;
  d->elements = info.elements;
  d->last.assign(d->elements.size(), 0);
  d->seen.assign(d->elements.size(), 1);  // fields start at 0
  d->numbered = std::any_of(d->elements.begin(), d->elements.end(), [](auto& e) { return e.reportId != 0; });
  return d;
}

u8 PLAT_HID_NEXT_EVENT(PLAT_HID_DEVICE* d, u32* cookie, i32* value) {
  if (!d) return 0;
  // Waiting reports are taken once the queue is drained; until then the
  // host (or the kernel's own report buffer) keeps them in order.
  if (!d->queue.empty()) {
  } else if (d->host) {
    u8 buf[1024];
    for (int n; (n = hid_read(d->host, buf, sizeof buf)) > 0;) TakeReport(d, std::vector<u8>(buf, buf + n));
  } else if (auto it = gSim.find(d->path); it != gSim.end()) {
    for (auto& r : it->second.reports) TakeReport(d, r);
    it->second.reports.clear();
  }
  if (d->queue.empty()) return 0;
  *cookie = d->queue.front().first;
  *value = d->queue.front().second;
  d->queue.pop_front();
  return 1;
}

void PLAT_HID_CLOSE(PLAT_HID_DEVICE** d) {
  if (!d || !*d) return;
  if ((*d)->host) hid_close((*d)->host);
  delete *d;
  *d = nullptr;
}

void PLAT_HID_SIM_USE(u8 on) { gUseSim = on; }
void PLAT_HID_SIM_ADD(const std::string& path, const std::string& product, const std::vector<u8>& descriptor,
                      u8 openable) {
  gSim[path] = SimDevice{product, descriptor, openable, {}};
}
void PLAT_HID_SIM_REPORT(const std::string& path, const std::vector<u8>& report) {
  auto it = gSim.find(path);
  if (it != gSim.end()) it->second.reports.push_back(report);
}
void PLAT_HID_SIM_CLEAR() { gSim.clear(); }
