// A consumer socket for transcoder tests: keeps every description and every
// data push with its flags, word, time, metadata, description and thread,
// under a lock (immediate pushes deliver on the pushing thread).
#pragma once

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/str/str.h"
#include "routing/gvr/gvr.h"

namespace gvrtest {

struct Got {
  std::string data;
  u32 flags = 0;
  u32 word = 0;
  bool timed = false;
  u8 time[8]{};
  bool hasMetadata = false;
  MEDIA_FRAME_METADATA metadata{};
  bool hasDescription = false;
  alignas(8) _DEF_DATADESCRIPTION_ description{};
  std::thread::id thread;
};

struct Sink {
  std::mutex mutex;
  std::vector<_DEF_DATADESCRIPTION_> descriptions;
  std::vector<Got> got;
  GVR_SOCKET* socket = nullptr;
  // Called inside the hook for each data push (on the delivering thread).
  std::function<void(const Got&)> onData;
  size_t Count() {
    std::lock_guard<std::mutex> l(mutex);
    return got.size();
  }
  std::vector<Got> Data() {
    std::lock_guard<std::mutex> l(mutex);
    return got;
  }
  std::vector<_DEF_DATADESCRIPTION_> Descriptions() {
    std::lock_guard<std::mutex> l(mutex);
    return descriptions;
  }
  std::string All() {
    std::string s;
    for (const Got& g : Data()) s += g.data;
    return s;
  }
};

inline u32 SinkHook(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ*,
                    uintptr_t userWord, const void* time, u32 word) {
  auto* s = reinterpret_cast<Sink*>(userWord);
  if (message == GVR_MSG_DESCRIPTION && data) {
    std::lock_guard<std::mutex> l(s->mutex);
    s->descriptions.push_back(*static_cast<const _DEF_DATADESCRIPTION_*>(data));
  }
  if (message != GVR_MSG_DATA) return 1;
  Got g;
  g.data.assign(static_cast<const char*>(data), *size);
  g.flags = flags;
  g.word = word;
  g.thread = std::this_thread::get_id();
  if (time && (flags & GVR_PUSH_HAS_TIME)) {
    g.timed = true;
    std::memcpy(g.time, time, 8);
  }
  if (desc->pushMetadata) g.hasMetadata = true, g.metadata = *desc->pushMetadata;
  if (desc->pushDescription) g.hasDescription = true, g.description = *desc->pushDescription;
  if (s->onData) s->onData(g);
  std::lock_guard<std::mutex> l(s->mutex);
  s->got.push_back(std::move(g));
  return 1;
}

// Sinks with stable addresses, each an input of the output's flavor
// connected to it.
struct Sinks {
  std::deque<Sink> all;
  Sink& Listen(GVR_SOCKET* output) {
    all.emplace_back();
    Sink& s = all.back();
    GVR_SOCKET_DESC d{};
    STR_C2P(("Sink " + std::to_string(all.size())).c_str(), d.name);
    d.flavor = output->desc.flavor;
    s.socket = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_INPUT, 0, &d, 0, SinkHook, uintptr_t(&s));
    GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, output, s.socket);
    return s;
  }
};

}  // namespace gvrtest
