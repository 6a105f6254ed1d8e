// USB HID devices: descriptors and reports of the independent device in
// tests/peers/hid_device.py through the simulated back-end, then the same
// device in the human-interface device layer.
#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/hid/hid.h"

namespace {

std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
std::vector<u8> Peer(const std::string& args) {
  const std::string h = Run("python3 " + std::string(ZK_TEST_PEERS_DIR) + "/hid_device.py " + args);
  std::vector<u8> b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(u8(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

class HidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PLAT_HID_SIM_USE(1);
    PLAT_HID_SIM_CLEAR();
  }
  void TearDown() override {
    PLAT_HID_SIM_CLEAR();
    PLAT_HID_SIM_USE(0);
  }
};

}  // namespace

TEST_F(HidTest, JogBoxElementsInDepthFirstOrder) {
  std::vector<PLAT_HID_ELEMENT> e;
  const std::vector<u8> d = Peer("descriptor jogbox");
  ASSERT_TRUE(PLAT_HID_PARSE(d.data(), u32(d.size()), &e));
  ASSERT_EQ(e.size(), 18u);  // 15 buttons, the dial, the wheel, the vendor field; padding none
  for (u32 n = 0; n < 15; ++n) {
    EXPECT_EQ(e[n].usagePage, 9u);
    EXPECT_EQ(e[n].usage, n + 1);
    EXPECT_EQ(e[n].cookie, n + 3);  // after the application and logical collections
    EXPECT_EQ(e[n].maximum, 1);
  }
  EXPECT_EQ(e[15].usage, 0x37u);
  EXPECT_EQ(e[15].cookie, 19u);  // after the physical collection
  EXPECT_EQ(e[15].minimum, 0);
  EXPECT_EQ(e[15].maximum, 255);
  EXPECT_EQ(e[16].usage, 0x38u);
  EXPECT_EQ(e[16].minimum, -127);
  EXPECT_EQ(e[16].maximum, 127);
  EXPECT_EQ(e[17].usagePage, 0xFF00u);
  // Malformed: an item running past the end, an unopened end of collection.
  const u8 shortItem[] = {0x05, 0x01, 0x26, 0xFF};
  const u8 unopened[] = {0xC0};
  std::vector<PLAT_HID_ELEMENT> none;
  EXPECT_FALSE(PLAT_HID_PARSE(shortItem, sizeof shortItem, &none));
  EXPECT_FALSE(PLAT_HID_PARSE(unopened, sizeof unopened, &none));
}

// Descriptors no device has: one that repeats a full usage range 600 times
// (millions of array elements) is cut at the bound, at once; one whose
// logical minimum is the largest value there is gives the array's first
// usage and no index past it.
TEST_F(HidTest, HostileDescriptorsAreBoundedAndTheirValuesChecked) {
  const std::vector<u8> repeated = Peer("descriptor flood");
  ASSERT_LE(repeated.size(), 4096u);
  std::vector<PLAT_HID_ELEMENT> e;
  EXPECT_EQ(PLAT_HID_PARSE(repeated.data(), u32(repeated.size()), &e), 2);
  EXPECT_EQ(e.size(), PLAT_HID_ELEMENTS_MAX);

  const u8 largestMinimum[] = {0x17, 0xFF, 0xFF, 0xFF, 0x7F, 0x09, 0x01, 0x09, 0x02, 0x81, 0x00};
  e.clear();
  EXPECT_EQ(PLAT_HID_PARSE(largestMinimum, sizeof largestMinimum, &e), 1);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].arrayIndex, INT32_MAX);
}

TEST_F(HidTest, ReportsBecomeChangedFields) {
  PLAT_HID_SIM_ADD("/dev/hidraw3", "Jog Box", Peer("descriptor jogbox"), 1);
  const auto all = PLAT_HID_ENUMERATE();
  ASSERT_EQ(all.size(), 1u);
  PLAT_HID_DEVICE* d = PLAT_HID_OPEN(all[0]);
  ASSERT_NE(d, nullptr);
  // Button 2 and 15 down, the dial at 200, the wheel at -5, vendor 0.
  PLAT_HID_SIM_REPORT("/dev/hidraw3", Peer("report jogbox 16386 200 -5 0"));
  std::vector<std::pair<u32, i32>> got;
  u32 cookie;
  i32 value;
  while (PLAT_HID_NEXT_EVENT(d, &cookie, &value)) got.emplace_back(cookie, value);
  const std::vector<std::pair<u32, i32>> expect = {{4, 1}, {17, 1}, {19, 200}, {20, -5}};
  EXPECT_EQ(got, expect);
  // 70 unread reports: the queue keeps 64.
  std::vector<u8> report = Peer("report jogbox 16386 0 -5 0");
  for (int i = 1; i <= 70; ++i) {
    report[2] = u8(i);  // the dial's byte
    PLAT_HID_SIM_REPORT("/dev/hidraw3", report);
  }
  int n = 0;
  while (PLAT_HID_NEXT_EVENT(d, &cookie, &value)) ++n;
  EXPECT_EQ(n, 64);
  PLAT_HID_CLOSE(&d);
  EXPECT_EQ(d, nullptr);
  // Without permission: listed, not opened.
  PLAT_HID_SIM_ADD("/dev/hidraw4", "Locked", Peer("descriptor rotary"), 0);
  const auto two = PLAT_HID_ENUMERATE();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(PLAT_HID_OPEN(two[1]), nullptr);
}

TEST(HidKernel, VirtualDeviceThroughHidapi) {
  const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "/dev/uhid cannot be opened for writing here, so no virtual device can be made";
  const std::vector<u8> desc = Peer("descriptor jogbox");
  uhid_event ev{};
  ev.type = UHID_CREATE2;
  std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "Kernel Jog Box");
  ev.u.create2.rd_size = u16(desc.size());
  ev.u.create2.bus = BUS_USB;
  ev.u.create2.vendor = 0x1209;
  ev.u.create2.product = 0x0001;
  std::memcpy(ev.u.create2.rd_data, desc.data(), desc.size());
  ASSERT_EQ(write(fd, &ev, sizeof ev), ssize_t(sizeof ev));
  // The hidraw node appears once the kernel has bound the device.
  PLAT_HID_SIM_USE(0);
  PLAT_HID_DEVICE* d = nullptr;
  for (int tries = 0; tries < 100 && !d; ++tries) {
    for (const PLAT_HID_INFO& info : PLAT_HID_ENUMERATE())
      if (std::string(reinterpret_cast<const char*>(info.product + 1), info.product[0]) == "Kernel Jog Box") {
        EXPECT_EQ(info.elements.size(), 18u);
        d = PLAT_HID_OPEN(info);
        if (!d) GTEST_SKIP() << "the hidraw node of the virtual device is not readable";
      }
    if (!d) usleep(20000);
  }
  ASSERT_NE(d, nullptr);
  const std::vector<u8> report = Peer("report jogbox 1 0 0 0");
  uhid_event in{};
  in.type = UHID_INPUT2;
  in.u.input2.size = u16(report.size());
  std::memcpy(in.u.input2.data, report.data(), report.size());
  ASSERT_EQ(write(fd, &in, sizeof in), ssize_t(sizeof in));
  u32 cookie = 0;
  i32 value = 0;
  for (int tries = 0; tries < 100 && !PLAT_HID_NEXT_EVENT(d, &cookie, &value); ++tries) usleep(10000);
  EXPECT_EQ(cookie, 3u);
  EXPECT_EQ(value, 1);
  PLAT_HID_CLOSE(&d);
  uhid_event destroy{};
  destroy.type = UHID_DESTROY;
  EXPECT_EQ(write(fd, &destroy, sizeof destroy), ssize_t(sizeof destroy));
  close(fd);
}
