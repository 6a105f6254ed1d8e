// Shared by the codec-session tests: clips made by ffmpeg as data
// descriptions with their stored image descriptions, and the messages the
// sessions post.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core/core.h"
#include "core/msg/msg.h"
#include "media/qtcodec/imagedesc.h"
#include "support/av_clip.h"
#include "support/tempdir.h"

namespace qtcodectest {

inline std::string P2S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A clip's video as the movie layer describes it: QuickTime video of the
// clip's code and size, its image description stored.
inline _DEF_DATADESCRIPTION_ Describe(const zktest::AvClip& clip, u32 timeMode = 0) {
  _DEF_DATADESCRIPTION_ d{};
  DEF_DATADESCRIPTION_INIT(&d, DEF_KIND_VIDEO, FOURCC("cvid"), FOURCC("qtvi"), DEF_DD_VIDEO);
  d.timeMode = timeMode;
  ZK_QT_IMAGEDESC* desc = ZK_QT_IMAGEDESC_NEW(clip.fourcc, u16(clip.width), u16(clip.height), 24, PStr("clip"),
                                              clip.extra.data(), clip.extra.size());
  ZK_QT_QTIMAGEDESCRIPTION_2_DESC(desc, &d);
  ZK_QT_IMAGEDESC_DISPOSE(&desc);
  return d;
}

// A fixture with the core's message queue running and a temporary folder.
class QtCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_ZK_CORE_MAKE());
    ap.running = 1;
    gCORE->exiting = 0;
    gCORE->muted = 0;
    Messages();
  }
  // The message modules posted since the last call (repeats unfolded).
  static std::vector<std::string> Messages() {
    for (int i = 0; i < 100000 && ZK_CORE_MSG_WAITING(); ++i) _ZK_CORE_ERROR_IDLE();
    u16 n = 0;
    const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
    std::vector<std::string> out;
    for (u16 i = 0; i < n; ++i)
      for (u16 k = 0; k <= ring[i].repeat; ++k) out.push_back(P2S(ring[i].module));
    ZK_CORE_MSG_RING_CLEAR();
    return out;
  }
  static size_t Count(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  std::string Make(const std::string& name, const std::string& input, const std::string& args) {
    const std::string path = dir.str() + "/" + name;
    EXPECT_EQ(zktest::RunShell("ffmpeg -v error -y -f lavfi -i " + input + " " + args + " '" + path + "'"), 0);
    return path;
  }
  zktest::TempDir dir;
};

}  // namespace qtcodectest
