// Outputs of simulated KONA 3 boards on the real-time clock, two frame
// stores to a board, opened in order.
#pragma once

#include <atomic>
#include <cstring>
#include <vector>

#include "capture/kona/kona.h"
#include "platform/kona/kona.h"

// The kit of a benchmark: `boards` KONA 3 boards, the frames shown not kept
// or hashed (the kit's own work, not the card's).
inline KONA_SIM_CONFIG BenchKit(u32 boards) {
  KONA_SIM_CONFIG c;
  c.boards.assign(boards, KONA_SIM_BOARD{BOARD_ID_KONA3});
  c.framePictures = false;
  return c;
}

// Output i is board i / 2, frame store i % 2 + 1, in frame buffer format and
// video format 1, fed by `source` with i as its refcon; served[i] starts at 0.
inline std::vector<_AJA_CNTRL_CHANNEL_*> OpenKonaOutputs(u32 n, AJA_FRAME_PROC source, std::atomic<u32>* served) {
  KONA_SIM_CONFIGURE(BenchKit((n + 1) / 2));
  KONA_SIM_USE_STEPPER(false);
  std::memset(&gAJAINFO, 0, sizeof gAJAINFO);
  AJA_CNTRL_INIT(&gAJAINFO, nullptr);
  std::vector<_AJA_CNTRL_CHANNEL_*> channels;
  for (u32 i = 0; i < n; ++i) {
    served[i] = 0;
    channels.push_back(AJA_CNTRL_OPEN_KONA_CHANNEL(0, &gAJAINFO, i16(i / 2), i16(i % 2 + 1), 1, 1, source, i, 0,
                                                   nullptr, 0, 0));
  }
  return channels;
}
