// Test support for the emulated disk recorder: the emulator on a pty pair
// (the test speaks on the master as the automation system), a device hook
// that records every request and answers status questions from a scripted
// player, and frame helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comms/cm_support.h"
#include "core/objurl/objurl.h"
#include "core/tools/tools.h"
#include "devices/vdcp/vdcp.h"
#include "platform/clock/clock.h"
#include "support/pty.h"

namespace vdcptest {

using Bytes = std::string;

// One request or question as the hook saw it.
struct Call {
  u32 event, code, request, clipRef;
  CLIPSPEC clipSpec;  // requests 10 and 15
  f32 speed;      // request 4
  i16 frames;     // request 8
};

// A frame as the automation system sends it: 02, count, command, code, data,
// and the checksum that makes command byte to checksum add up to 0.
inline Bytes Frame(u8 command, u8 code, const Bytes& data = {}) {
  Bytes f;
  f += char(0x02);
  f += char(u8(data.size() + 2));
  f += char(command);
  f += char(code);
  f += data;
  u8 sum = u8(command + code);
  for (char c : data) sum = u8(sum + u8(c));
  f += char(u8(-sum));
  return f;
}

inline Bytes B(std::initializer_list<int> v) {
  Bytes s;
  for (int x : v) s += char(u8(x));
  return s;
}

// The reply frame's data (type, code and checksum checked).
inline Bytes ReplyData(const Bytes& reply, u8 type, u8 code) {
  if (reply.size() < 5 || u8(reply[0]) != 0x02) {
    ADD_FAILURE() << "no reply frame";
    return {};
  }
  EXPECT_EQ(u8(reply[1]), reply.size() - 3);
  EXPECT_EQ(u8(reply[2]), u8(type << 4));
  EXPECT_EQ(u8(reply[3]), code);
  u8 sum = 0;
  for (size_t i = 2; i < reply.size(); ++i) sum = u8(sum + u8(reply[i]));
  EXPECT_EQ(sum, 0) << "checksum";
  return reply.substr(4, reply.size() - 5);
}

inline const Bytes kAck = B({0x04});
inline const Bytes kNak = B({0x05, 0x01});

inline Bytes Id8(const std::string& id) {
  Bytes s = id.substr(0, 8);
  s.resize(8, ' ');
  return s;
}
inline Bytes VarId(const std::string& id) { return char(u8(id.size())) + id; }

inline std::string P2S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class Emulator : public cmtest::Manager {
 protected:
  void SetUp() override {
    cmtest::Manager::SetUp();
    ASSERT_TRUE(pty.ok());
    Start("Auto=" + pty.slave());
    PLAT_CLOCK_FAKE_SET(1000000000, 1700000000, 0, 0);
    gUID = 5000;
    VDCP_INIT_PREFS(&prefs);
    prefs.adr.transport = CLS_KIND_SERIAL;
    STR_COPY(prefs.adr.serialPort, PStr("AUTO"));
    ZK_FSPEC folder;
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(dir.str().c_str(), &folder));
    ASSERT_TRUE(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&folder, prefs.recordUrl, 2));
  }
  void TearDown() override {
    VDCP_EMU_KILL(&emu);
    VDCP_EMU_SET_DESCRIBE_PROC(nullptr);
    cmtest::Manager::TearDown();
  }
  // Creates the emulator with the settings so far and lets its pipe open;
  // online: a first command has been answered.
  void Make(bool online = true) {
    emu = VDCP_EMU_NEW(&prefs, Hook, this);
    ASSERT_NE(emu, nullptr);
    for (int i = 0; i < 20 && !emu->pipeOpen; ++i) VDCP_EMU_IDLE(emu);
    ASSERT_TRUE(emu->pipeOpen);
    if (online) {
      ASSERT_EQ(Ask(Frame(0x30, 0x01, B({1, 0}))).size(), 6u);
    }
    calls.clear();
  }
  // Sends the bytes as the automation system and returns what comes back
  // (the emulator idled until the answer is complete, at most 20 s: longer
  // only on a busy machine).
  Bytes Ask(const Bytes& bytes, size_t atLeast = 1) {
    pty.Send(bytes);
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      VDCP_EMU_IDLE(emu);
      got += pty.Take(0);
      if (got.size() >= atLeast && Complete(got)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
  }
  static bool Complete(const Bytes& b) {
    if (b.empty()) return false;
    if (u8(b[0]) == 0x04) return true;
    if (u8(b[0]) == 0x05) return b.size() >= 2;
    if (u8(b[0]) == 0x02) return b.size() >= 2 && b.size() >= size_t(u8(b[1])) + 3;
    return true;
  }
  // A sense request's reply data.
  Bytes Sense(u8 command, u8 code, const Bytes& data = {}) {
    return ReplyData(Ask(Frame(command, code, data)), u8(command >> 4), u8(code + 0x80));
  }
  // The three bytes of the port status field and the error bytes (30.05, mask 0x05).
  Bytes Status(u8 mask) { return Sense(0x30, 0x05, B({mask})); }
  void Advance(u32 seconds) {
    PLAT_CLOCK_FAKE_ADVANCE(u64(seconds) * 1000000);
    VDCP_EMU_IDLE(emu);
  }
  std::vector<u32> Requests() const {
    std::vector<u32> out;
    for (const Call& c : calls)
      if (c.event == VDCP_EMU_EV_REQUEST) out.push_back(c.request);
    return out;
  }
  const Call* Last(u32 request) const {
    for (size_t i = calls.size(); i-- > 0;)
      if (calls[i].event == VDCP_EMU_EV_REQUEST && calls[i].request == request) return &calls[i];
    return nullptr;
  }
  // A movie file in the test folder.
  ZK_FSPEC File(const std::string& name, const std::string& bytes = "") {
    auto p = dir.Write(name, bytes);
    ZK_FSPEC file;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(p.c_str(), &file));
    return file;
  }
  void AddClip(const std::string& file, const std::string& id, SMPTERec duration, SMPTERec start = 0) {
    ZK_FSPEC f = File(file);
    Str255 name;
    STR_C2P(id.c_str(), name);
    VDCP_EMU_ADD_FILE(emu, &f, 0, name, &duration, &start);
  }

  static void Hook(void* e, u32 event, u32 code, u32 request, void* data, void* refcon, u32 clipRef) {
    auto* self = static_cast<Emulator*>(refcon);
    EXPECT_EQ(e, self->emu);
    Call c{event, code, request, clipRef, {}, 0, 0};
    if (event == VDCP_EMU_EV_REQUEST) {
      if ((request == VDCP_EMU_RQ_OPEN_PLAY || request == VDCP_EMU_RQ_OPEN_RECORD) && data)
        std::memcpy(&c.clipSpec, data, sizeof c.clipSpec);
      if (request == VDCP_EMU_RQ_SHUTTLE) c.speed = *static_cast<f32*>(data);
      if (request == VDCP_EMU_RQ_STEP) c.frames = *static_cast<i16*>(data);
      if (request == VDCP_EMU_RQ_MAY_CONTROL) *static_cast<u8*>(data) = self->mayControl;
    } else if (event == VDCP_EMU_EV_QUERY) {
      if (code == VDCP_EMU_Q_STATUS) *static_cast<u32*>(data) = self->statusWord;
      if (code == VDCP_EMU_Q_POSITION) *static_cast<SMPTERec*>(data) = self->position;
    }
    self->calls.push_back(c);
  }

  zktest::PtyPair pty;
  VDCP_PREFS prefs;
  VDCP_EMU_DEV* emu = nullptr;
  std::vector<Call> calls;
  u32 statusWord = VDCP_DS_IDLE;
  SMPTERec position = SMPTE_INVALID;
  u8 mayControl = 1;
};

}  // namespace vdcptest
