/*
 * Routes log lines from registered callers to registered listeners through a table of permitted
 * levels. Changes to the table take the writer lock and refresh each affected caller's cached
 * levels; the union of these is the global bitmap, recomputed on demand when dirty. A line passes
 * the cheap global test first, then the caller's cached levels, then each listener's crosspoint
 * and filter. Routing holds the reader lock while listeners run, so a listener may log again on
 * the same thread. One listener class turns lines into framework messages.
 */
#include "core/classes/logrouter.h"

#include <cstdio>
#include <cstring>

#include "core/msg/msg.h"

// Constant-initialised: both exist before any static constructor runs, and
// the router is never deleted, so a thread that logs during exit still finds
// it.
CLogRouter* CLogRouter::m_pLogRouter = nullptr;
int CLogRouterInit::m_UseCount = 0;
CApplicationManager* CApplicationManager::m_pApplicationManager = nullptr;
int CApplicationManagerInit::m_UseCount = 0;

// The header puts a counter into each file that includes it, ahead of that file's later static
// objects, so the router exists before they are constructed.
CLogRouterInit::CLogRouterInit() {
  if (++m_UseCount == 1 && !CLogRouter::m_pLogRouter) CLogRouter::m_pLogRouter = new CLogRouter;
}

// The last counter leaves the router in place: worker threads may still log
// while the static objects of the program are destroyed.
CLogRouterInit::~CLogRouterInit() { --m_UseCount; }

CApplicationManagerInit::CApplicationManagerInit() {
  if (++m_UseCount == 1 && !CApplicationManager::m_pApplicationManager)
    CApplicationManager::m_pApplicationManager = new CApplicationManager;
}

// Kept for the same reason as the router: the log listener reads it.
CApplicationManagerInit::~CApplicationManagerInit() { --m_UseCount; }

namespace {

// Indexed by the built-in caller id, so the order must follow the eLogCaller values.
const char* const kBuiltInCallers[7] = {"Unknown",      "Data Array",   "Unicode String", "Data File",
                                        "Ring Buffer",  "Image Global", "Cryptography"};

// Room for a routed line: at most 4094 characters.
constexpr size_t kLineRoom = 4095;

}  // namespace

CLogRouter::CLogRouter() {
  // On an empty list the index of each built-in caller equals its id. This puts "Unknown", whose
  // id is the null pointer, at index 0, which LogUnknown uses.
  for (uintptr_t id = 0; id < 7; ++id) AddCaller(LogCallerId(id), kBuiltInCallers[id], eLogError, true, nullptr);
  // Until this is set, LogV and LogUnknown drop their lines.
  m_Constructed = true;
}

CLogRouter::~CLogRouter() {
  m_Constructed = false;
  for (uintptr_t id = 0; id < 7; ++id) RemoveCaller(LogCallerId(id));
}

// Joins the names from the lowest bit up: 3 gives "Error,Warning", 9 gives "Error,Debug", and 0 an
// empty text.
std::string CLogRouter::LevelText(ELogBitmap levels) {
  static const char* const kNames[4] = {"Error", "Warning", "Info", "Debug"};
  std::string text;
  for (int bit = 0; bit < 4; ++bit) {
    if (!(u32(levels) & (1u << bit))) continue;
    if (!text.empty()) text += ',';
    text += kNames[bit];
  }
  return text;
}

// Searches in order of registration; the caller must hold the router's lock, as for FindListener.
int CLogRouter::FindCaller(const void* caller) const {
  for (size_t i = 0; i < m_Callers.size(); ++i)
    if (m_Callers[i].m_pCaller == caller) return int(i);
  return -1;
}

int CLogRouter::FindListener(const CLogListener* listener) const {
  for (size_t i = 0; i < m_Listeners.size(); ++i)
    if (m_Listeners[i].m_pListener == listener) return int(i);
  return -1;
}

// Collects the levels that at least one enabled listener would take from this caller. Crosspoint 1
// with filter 15 and crosspoint 7 with filter 2 give 1 | 2 = 3. Filters are read at this moment,
// so a later change of m_FilterLevels reaches the cache with the next recompute.
ELogBitmap CLogRouter::ComputeCached(size_t c) const {
  if (!m_Callers[c].m_Enabled) return eLogNone;
  u32 levels = 0;
  for (size_t j = 0; j < m_Listeners.size(); ++j)
    if (m_Listeners[j].m_Enabled) levels |= u32(m_CrossPoints[c][j]) & u32(m_Listeners[j].m_pListener->m_FilterLevels);
  return ELogBitmap(levels);
}

void CLogRouter::RecomputeCaller(size_t c) {
  ELogBitmap levels = ComputeCached(c);
  // An unchanged result leaves the global bitmap valid and saves a new union.
  if (levels != m_Callers[c].m_CachedLevels) {
    m_Callers[c].m_CachedLevels = levels;
    m_GlobalDirty = true;
  }
}

void CLogRouter::RecomputeAllCallers() {
  for (size_t c = 0; c < m_Callers.size(); ++c) RecomputeCaller(c);
}

ELogBitmap CLogRouter::UnionOfCached() const {
  u32 levels = 0;
  for (const CCallerInfo& c : m_Callers) levels |= u32(c.m_CachedLevels);
  return ELogBitmap(levels);
}

int CLogRouter::AddCaller(const void* caller, const char* name, ELogBitmap defaultLevels, bool enabled,
                          const void* copyFrom) {
  m_Lock.LockWriter();
  int index = FindCaller(caller);
  if (index < 0) {
    m_Callers.push_back({caller, {}, defaultLevels, enabled, eLogNone});
    // Each caller has one row with one entry per listener; both lists and the table must grow and
    // shrink together.
    m_CrossPoints.emplace_back(m_Listeners.size(), defaultLevels);
    index = int(m_Callers.size() - 1);
  }
  // Taken after the possible push_back, which may move the elements and leave an earlier reference
  // dangling.
  CCallerInfo& info = m_Callers[size_t(index)];
  info.m_Name = name ? name : "";
  info.m_DefaultLevels = defaultLevels;
  info.m_Enabled = enabled;
  info.m_CachedLevels = eLogNone;
  if (copyFrom) {
    int from = FindCaller(copyFrom);
    // Both rows have one entry per listener, so the whole row can be copied. An unregistered
    // copyFrom leaves the row as it was.
    if (from >= 0 && from != index) m_CrossPoints[size_t(index)] = m_CrossPoints[size_t(from)];
  }
  RecomputeCaller(size_t(index));
  // Needed besides RecomputeCaller because the cached levels were cleared above. When a caller
  // with cached level 1 is disabled, the recompute finds 0 equal to 0 and would not mark the union
  // as outdated.
  m_GlobalDirty = true;
  m_Lock.ReleaseWriter();
  return index;
}

bool CLogRouter::RemoveCaller(const void* caller) {
  m_Lock.LockWriter();
  int index = FindCaller(caller);
  if (index >= 0) {
    // Later callers move down by one, so indices handed out for them before no longer fit.
    m_Callers.erase(m_Callers.begin() + index);
    m_CrossPoints.erase(m_CrossPoints.begin() + index);
    m_GlobalDirty = true;
  }
  m_Lock.ReleaseWriter();
  return index >= 0;
}

int CLogRouter::GetCallerIndex(const void* caller, bool) const {
  m_Lock.LockReader();
  int index = FindCaller(caller);
  m_Lock.ReleaseReader();
  return index;
}

int CLogRouter::AddListener(CLogListener* listener) {
  m_Lock.LockWriter();
  int index = FindListener(listener);
  if (index >= 0) {
    m_Listeners[size_t(index)].m_Enabled = true;
  } else {
    m_Listeners.push_back({listener, true});
    // The new column takes each caller's default levels, even where SetAllCrossPoints has changed
    // the existing ones.
    for (size_t c = 0; c < m_Callers.size(); ++c) m_CrossPoints[c].push_back(m_Callers[c].m_DefaultLevels);
    index = int(m_Listeners.size() - 1);
  }
  RecomputeAllCallers();
  m_Lock.ReleaseWriter();
  return index;
}

bool CLogRouter::RemoveListener(CLogListener* listener) {
  m_Lock.LockWriter();
  int index = FindListener(listener);
  if (index >= 0) {
    m_Listeners.erase(m_Listeners.begin() + index);
    // Removes the same column from each row so that listener indices still match the table.
    for (auto& row : m_CrossPoints) row.erase(row.begin() + index);
    RecomputeAllCallers();
  }
  m_Lock.ReleaseWriter();
  return index >= 0;
}

int CLogRouter::GetListenerIndex(const CLogListener* listener, bool) const {
  m_Lock.LockReader();
  int index = FindListener(listener);
  m_Lock.ReleaseReader();
  return index;
}

void CLogRouter::SetAllCrossPoints(ELogBitmap levels) {
  m_Lock.LockWriter();
  // The callers' default levels stay as they are, so a listener added later starts from those and
  // not from this value.
  for (auto& row : m_CrossPoints)
    for (ELogBitmap& x : row) x = levels;
  RecomputeAllCallers();
  m_Lock.ReleaseWriter();
}

// Read under the reader lock; a dirty value is recomputed under the writer
// lock. A thread that already holds the reader lock from further out (a
// listener logging from inside a routed line) must not wait for the writer
// lock, which would wait for that very reader: it computes the union without
// storing it.
ELogBitmap CLogRouter::GetGlobalBitmap() const {
  m_Lock.LockReader();
  if (!m_GlobalDirty) {
    ELogBitmap levels = m_GlobalLevels;
    m_Lock.ReleaseReader();
    return levels;
  }
  // The depth includes the hold taken above, so more than 1 means an outer one exists. A thread
  // that is itself the writer can go on, because its LockWriter just nests.
  if (m_Lock.ReaderDepthOfThisThread() > 1 && !m_Lock.IsWriterThisThread()) {
    ELogBitmap levels = UnionOfCached();
    m_Lock.ReleaseReader();
    return levels;
  }
  // The reader hold is given up first: two threads that both kept theirs while asking for the
  // writer lock would wait for each other.
  m_Lock.ReleaseReader();
  m_Lock.LockWriter();
  // Tested again because another thread may have refreshed the value between the two locks.
  if (m_GlobalDirty) {
    m_GlobalLevels = UnionOfCached();
    m_GlobalDirty = false;
  }
  ELogBitmap levels = m_GlobalLevels;
  m_Lock.ReleaseWriter();
  return levels;
}

bool CLogRouter::IsAnyBodyInterested(ELogBitmap levels, const void* caller) const {
  // Most useful when nobody listens to these levels: the caller search is then skipped.
  if (!(u32(levels) & u32(GetGlobalBitmap()))) return false;
  m_Lock.LockReader();
  int index = FindCaller(caller);
  bool interested = index >= 0 && (u32(m_Callers[size_t(index)].m_CachedLevels) & u32(levels));
  m_Lock.ReleaseReader();
  return interested;
}

// Steps 3 to 5 of routing, under the reader lock the caller holds: the
// caller must be enabled and take one of the levels; the line is formatted
// once and offered to each listener whose crosspoint and filter pass.
void CLogRouter::Route(int index, const void* caller, const char* callerName, ELogBitmap levels, const char* format,
                       va_list args) {
  const CCallerInfo& info = m_Callers[size_t(index)];
  if (!info.m_Enabled || !(u32(info.m_CachedLevels) & u32(levels))) return;
  const CRealTime now = CRealTime::GetTheCurrentTime();
  char text[kLineRoom + 1];
  text[0] = 0;
  // The room includes the terminating zero, which gives the limit of 4094 characters. Formatting
  // stands before the loop because args can be read through only once.
  if (format) std::vsnprintf(text, kLineRoom, format, args);
  const std::string name = callerName ? callerName : info.m_Name;
  for (size_t j = 0; j < m_Listeners.size(); ++j) {
    const CListenerInfo& l = m_Listeners[j];
    if (!l.m_Enabled) continue;
    // Listeners are told just the levels that passed: a line with Error and Warning (3) at
    // crosspoint 1 and filter 15 arrives as "Error".
    const u32 pass = u32(levels) & u32(m_CrossPoints[size_t(index)][j]) & u32(l.m_pListener->m_FilterLevels);
    if (!pass) continue;
    l.m_pListener->Log(caller, now, LevelText(ELogBitmap(pass)).c_str(), name.c_str(), text);
  }
}

void CLogRouter::LogV(const void* caller, ELogBitmap levels, const char* format, va_list args) {
  // Tested before the caller is looked up, so unwanted lines cost neither a search nor formatting.
  if (!m_Constructed || !(u32(levels) & u32(GetGlobalBitmap()))) return;
  // Held until all listeners have returned, which keeps the lists and listener entries unchanged
  // by other threads during routing.
  m_Lock.LockReader();
  int index = FindCaller(caller);
  // A null caller that is not registered counts as the first caller.
  if (index < 0 && !caller && !m_Callers.empty()) index = 0;
  if (index >= 0) Route(index, caller, nullptr, levels, format, args);
  m_Lock.ReleaseReader();
}

void CLogRouter::Log(const void* caller, ELogBitmap levels, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(caller, levels, format, args);
  va_end(args);
}

void CLogRouter::LogUnknown(const char* callerName, ELogBitmap levels, const char* format, ...) {
  if (!m_Constructed || !(u32(levels) & u32(GetGlobalBitmap()))) return;
  va_list args;
  va_start(args, format);
  m_Lock.LockReader();
  // The line is filtered by the caller at index 0; a null or empty name lets Route use that
  // caller's own name.
  if (!m_Callers.empty())
    Route(0, nullptr, (callerName && *callerName) ? callerName : nullptr, levels, format, args);
  m_Lock.ReleaseReader();
  va_end(args);
}

CLogListener::CLogListener() {
  // Runs before any derived constructor body; m_FilterLevels already has its default, so the
  // recompute reads a valid filter.
  if (CLogRouter::m_pLogRouter) CLogRouter::m_pLogRouter->AddListener(this);
}

CLogListener::~CLogListener() {
  // RemoveListener waits as a writer for lines being routed on other threads, so none of them is
  // still using the entry when it returns.
  if (CLogRouter::m_pLogRouter) CLogRouter::m_pLogRouter->RemoveListener(this);
}

// Does nothing, so a listener that does not override it discards its lines.
void CLogListener::Log(const void*, const CRealTime&, const char*, const char*, const char*) {}

CZkCoreLogListener::CZkCoreLogListener() { m_Name = "ZkCore Logger"; }

CZkCoreLogListener::CMessage CZkCoreLogListener::MakeMessage(const char* levelText, const char* callerName,
                                                           const char* text) {
  const char* levels = levelText ? levelText : "";
  CMessage m;
  // Gives for example "Data Array, Resize: Error allocating 12 bytes of memory". Null arguments
  // count as empty texts.
  m.m_Module = std::string(callerName ? callerName : "") + ", " + (text ? text : "");
  if (m.m_Module.size() > 255) m.m_Module.resize(255);
  const bool error = std::strstr(levels, "Error") != nullptr;
  m.m_Code = error ? -1 : 0;
  if (CApplicationManager::m_pApplicationManager) m.m_Tag = CApplicationManager::m_pApplicationManager->m_Strings[1];
  // The most severe name decides: "Warning,Info" gives level 0 with code 0, "Error" gives level 0
  // with code -1, and "Debug" or an empty text gives 3.
  if (error || std::strstr(levels, "Warning")) m.m_Level = 0;
  else if (std::strstr(levels, "Info")) m.m_Level = 1;
  else m.m_Level = 3;
  return m;
}

void CZkCoreLogListener::Log(const void*, const CRealTime&, const char* levelText, const char* callerName,
                             const char* text) {
  // The local keeps the strings alive while the call below uses their c_str() pointers.
  const CMessage m = MakeMessage(levelText, callerName, text);
  ZK_CORE_MESSAGE(PStr(m.m_Module.c_str()), m.m_Code, nullptr, PStr(m.m_Tag.c_str()), 0, m.m_Level);
}
