/*
 * Keeps two tables: registered components, and open instances that refer to them by index. Opening
 * scans the components in registration order and hands out a numeric id, by which lookup and close
 * later find the instance. The enter count stands apart; no component call checks it.
 */
#include "platform/movie/movie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <vector>

namespace {

int gMovieEnterCount = 0;

struct Component {
  MOVIE_COMPONENT_DESC desc;
  MOVIE_COMPONENT_OPEN_PROC open;
  MOVIE_COMPONENT_CLOSE_PROC close;
  u32 refcon;
};
struct Instance {
  u32 id;
  // An index stays good when gComponents grows and moves its rows.
  size_t component;  // index in gComponents (rows are never removed one by one)
  void* instance;
};

std::vector<Component> gComponents;
std::vector<Instance> gInstances;
u32 gNextInstance = 1;
constexpr size_t kMaxComponents = 1024;

bool Matches(const MOVIE_COMPONENT_DESC& have, const MOVIE_COMPONENT_DESC& want) {
  if (want.type && have.type != want.type) return false;
  if (want.subtype && have.subtype != want.subtype) return false;
  if (want.manufacturer && have.manufacturer != want.manufacturer) return false;
  // Under mask 0x3 with flags 0x1, a component with 0x5 matches and one with 0x3 does not; mask 0
  // accepts any flags.
  return (have.flags & want.flagsMask) == (want.flags & want.flagsMask);
}

}  // namespace

u32 MOVIE_VERSION() { return 0x07608000u; }

i32 MOVIE_ENTER() {
  // A refused start leaves the count at 0, so it needs no MOVIE_EXIT and the next call checks
  // again.
  if (gMovieEnterCount == 0) {
    // The libraries must be the generation we were built against.
    if (AV_VERSION_MAJOR(avformat_version()) != LIBAVFORMAT_VERSION_MAJOR ||
        AV_VERSION_MAJOR(avcodec_version()) != LIBAVCODEC_VERSION_MAJOR)
      return -2093;
    av_log_set_level(AV_LOG_ERROR);
  }
  ++gMovieEnterCount;
  return 0;
}

void MOVIE_EXIT() {
  if (gMovieEnterCount > 0) --gMovieEnterCount;
}

u8 MOVIE_ENTERED() { return gMovieEnterCount > 0 ? 1 : 0; }

u8 MOVIE_COMPONENT_REGISTER(const MOVIE_COMPONENT_DESC& desc, MOVIE_COMPONENT_OPEN_PROC open,
                            MOVIE_COMPONENT_CLOSE_PROC close, u32 refcon) {
  if (!open || !close || gComponents.size() >= kMaxComponents) return 0;
  gComponents.push_back({desc, open, close, refcon});
  return 1;
}

void MOVIE_COMPONENT_UNREGISTER_ALL() {
  // Instances close while the rows holding their close procs and refcons still exist.
  for (auto& i : gInstances) gComponents[i.component].close(i.instance, gComponents[i.component].refcon);
  gInstances.clear();
  gComponents.clear();
}

u32 MOVIE_COMPONENT_OPEN(const MOVIE_COMPONENT_DESC& want) {
  for (size_t n = 0; n < gComponents.size(); ++n) {
    const Component& c = gComponents[n];
    if (!Matches(c.desc, want)) continue;
    void* inst = c.open(&c.desc, c.refcon);
    // A failed open ends the search; later matches are not tried.
    if (!inst) return 0;
    u32 id = gNextInstance++;
    // 0 means failure to callers, so it is skipped when the counter wraps.
    if (id == 0) id = gNextInstance++;
    gInstances.push_back({id, n, inst});
    return id;
  }
  return 0;
}

void* MOVIE_COMPONENT_INSTANCE(u32 component) {
  for (auto& i : gInstances)
    if (i.id == component) return i.instance;
  return nullptr;
}

void MOVIE_COMPONENT_CLOSE(u32 component) {
  for (auto it = gInstances.begin(); it != gInstances.end(); ++it) {
    if (it->id != component) continue;
    const Component& c = gComponents[it->component];
    c.close(it->instance, c.refcon);
    // Erasing invalidates the iterator, hence the return straight after.
    gInstances.erase(it);
    return;
  }
}
